// The page's offline copy: the page, its program, data and icons kept in the browser's cache, so
// the game starts without a network. The program's files carry the hash of their content in
// their names (scripts/web_site.sh), so a kept one never goes stale; the page and the site's
// settings are asked for each time and the kept copy used only when the network fails.
'use strict';

const VERSION = /*DRIFTACE_VERSION*/'dev';
const KEPT = /*DRIFTACE_KEPT*/[];
const CACHE = `driftace-${VERSION}`;
// Answers of the servers: never kept (scores queue in the game itself while offline).
const ENDPOINTS = new Set(['/msg.q', '/l.get', '/s.get', '/healthz', '/readyz', '/metrics', '/stats']);

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then(async (cache) => {
    await cache.addAll(['./', ...KEPT]);
    // The site's own settings are optional.
    await cache.add('driftace.toml').catch(() => {});
  }).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('driftace-') && k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

// The page's address without its query (?args=...) is the one page.
const keyOf = (request, url) => (request.mode === 'navigate' ? new URL('./', self.registration.scope).href : url.href);

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin || ENDPOINTS.has(url.pathname)) return;
  const scope = new URL(self.registration.scope).pathname;
  const name = url.pathname.startsWith(scope) ? url.pathname.slice(scope.length) : url.pathname;
  const fresh = request.mode === 'navigate' || name === '' || name === 'index.html' || name.endsWith('.toml');
  const key = keyOf(request, url);
  if (fresh) {
    // The network first; the kept copy when it fails.
    event.respondWith(fetch(request).then((response) => {
      if (response.ok) {
        const copy = response.clone();
        caches.open(CACHE).then((cache) => cache.put(key, copy)).catch(() => {});
      }
      return response;
    }).catch(() => caches.match(key, { ignoreSearch: true }).then((kept) => kept || Response.error())));
    return;
  }
  event.respondWith(caches.match(key).then((kept) => kept || fetch(request).then((response) => {
    if (response.ok && KEPT.includes(name)) {
      const copy = response.clone();
      caches.open(CACHE).then((cache) => cache.put(key, copy)).catch(() => {});
    }
    return response;
  })));
});
