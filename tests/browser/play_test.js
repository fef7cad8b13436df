// The browser build played in headless Chromium against the real server: the page loads from the
// server's plain loopback listener, an autopilot run plays, the canvas shows a picture, the score
// reaches the server's board, a second tab is turned away, and a reload keeps the best score and
// the install id (IndexedDB).
//
// Then the same run twice, headless, natively and in the page: one seed with the autopilot, no
// servers reachable; the score, the log lines and the audio trace must match byte for byte.
//
//   node play_test.js --site DIR --server BINARY --game BINARY --settings SERVER.toml --game-settings GAME.toml
//
// Exit 0 when every check holds; otherwise 1 with the failed check on stderr.
'use strict';

const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const http = require('http');
const zlib = require('zlib');
const { chromium } = require('playwright-core');

const opts = {};
for (let i = 2; i < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const key of ['site', 'server', 'game', 'settings', 'game-settings']) {
  if (!opts[key]) { console.error(`play_test: --${key} is required`); process.exit(2); }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'driftace-browser-'));
const cleanups = [];
let watched = null;  // the page whose log a failure shows
const fail = (what) => { throw new Error(what); };
const check = (ok, what) => { if (!ok) fail(what); console.log(`ok: ${what}`); };

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    }).on('error', reject);
  });
}

// The browser reaches the server through this: it counts the bytes the server sends.
const proxy = { port: 0, target: 0, sent: 0 };
function startProxy() {
  const listener = net.createServer((client) => {
    const upstream = net.connect(proxy.target, '127.0.0.1');
    const close = () => { client.destroy(); upstream.destroy(); };
    upstream.on('data', (d) => { proxy.sent += d.length; });
    client.pipe(upstream);
    upstream.pipe(client);
    client.on('error', close).on('close', close);
    upstream.on('error', close).on('close', close);
  });
  cleanups.push(() => new Promise((resolve) => listener.close(() => resolve())));
  return new Promise((resolve) => listener.listen(0, '127.0.0.1', () => { proxy.port = listener.address().port; resolve(); }));
}
// The server on ephemeral ports, its web root a copy of the site with settings for this port.
function startServer() {
  const site = path.join(work, 'site');
  fs.mkdirSync(site);
  fs.cpSync(opts.site, site, { recursive: true });
  const env = {
    ...process.env,
    DRIFTACE_SERVER_MESSAGE_PORT: '0',
    DRIFTACE_SERVER_SCORE_PORT: '0',
    DRIFTACE_SERVER_HTTP_PORT: '0',
    DRIFTACE_SERVER_ADMIN_PORT: '0',  // beside other servers on this machine
    DRIFTACE_SERVER_WEB_ROOT: site,
  };
  // Every score ranks (runs of a local seed cannot replay against a seed the server signed);
  // checked ones are marked.
  const serverSettings = path.join(work, 'server.toml');
  fs.writeFileSync(serverSettings, fs.readFileSync(opts.settings, 'utf8').replace(/^verify = .*$/m, 'verify = "mark"'));
  const server = spawn(opts.server, ['--settings', serverSettings, '--data-dir', path.join(work, 'server')],
                       { env, stdio: ['ignore', 'pipe', 'pipe'] });
  cleanups.push(() => new Promise((resolve) => {
    if (server.exitCode !== null) return resolve();
    server.on('exit', resolve);
    server.kill('SIGTERM');
  }));
  server.stderr.on('data', (d) => fs.appendFileSync(path.join(work, 'server.log'), d));
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the server did not get ready')), 30000);
    server.on('exit', (code) => reject(new Error(`the server exited with ${code}`)));
    server.stdout.on('data', (d) => {
      out += d;
      const m = /ready .*http_port=(\d+)/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      const port = Number(m[1]);
      const origin = `http://127.0.0.1:${proxy.port}`;
      proxy.target = port;
      // The game's development settings with both endpoints on the page's own origin.
      const settings = fs.readFileSync(opts['game-settings'], 'utf8')
        .replace(/^message = .*$/m, `message = "${origin}"`)
        .replace(/^score = .*$/m, `score = "${origin}"`);
      fs.writeFileSync(path.join(site, 'driftace.toml'), settings);
      resolve(origin);
    });
  });
}

// Distinct colours of a PNG (8-bit RGB or RGBA, not interlaced), counted up to `limit`.
function pngColours(png, limit) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < png.length) {
    const len = png.readUInt32BE(at), type = png.toString('ascii', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0); height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[12] !== 0) fail('unexpected PNG format');
      channels = { 2: 3, 6: 4 }[data[9]] || fail('unexpected PNG colour type');
    } else if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels, prev = Buffer.alloc(stride), row = Buffer.alloc(stride);
  const colours = new Set();
  for (let y = 0; y < height; ++y) {
    const base = y * (stride + 1), filter = raw[base];
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? row[x - channels] : 0, b = prev[x], c = x >= channels ? prev[x - channels] : 0;
      const v = raw[base + 1 + x];
      let p;
      switch (filter) {
        case 0: p = v; break;
        case 1: p = v + a; break;
        case 2: p = v + b; break;
        case 3: p = v + ((a + b) >> 1); break;
        default: {
          const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
          p = v + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
        }
      }
      row[x] = p & 255;
    }
    for (let x = 0; x < stride; x += channels) colours.add(row.readUIntBE(x, 3));
    if (colours.size >= limit) return colours.size;
    row.copy(prev);
  }
  return colours.size;
}

// The preference store's values, read from the page's data folder with Python's SQLite.
async function storedPrefs(page, folder = '/data') {
  const bytes = await page.evaluate((f) => Array.from(FS.readFile(`${f}/prefs.sqlite3`)), folder);
  const file = path.join(work, `prefs-${Date.now()}.sqlite3`);
  fs.writeFileSync(file, Buffer.from(bytes));
  const out = execFileSync('python3', ['-c',
    'import json,sqlite3,sys; c=sqlite3.connect(sys.argv[1]); ' +
    'print(json.dumps({k: v for k, v in c.execute("SELECT key, value FROM prefs")}))', file]);
  return JSON.parse(out.toString());
}

async function waitForLog(page, pattern, timeout) {
  await page.waitForFunction((source) => (window.driftaceLog || []).some((l) => new RegExp(source).test(l)),
                             pattern.source, { timeout, polling: 250 });
}

// No servers: both builds refuse the requests before sending, alike, so neither waits on a network.
const kNoServer = '';
const kRun = ['--headless', '--seed', '7', '--autopilot', '30', '--frames', '2400'];

async function sameRunEverywhere(context, origin) {
  const settings = fs.readFileSync(opts['game-settings'], 'utf8')
    .replace(/^message = .*$/m, `message = "${kNoServer}"`)
    .replace(/^score = .*$/m, `score = "${kNoServer}"`);
  const offline = path.join(work, 'offline.toml');
  fs.writeFileSync(offline, settings);
  fs.copyFileSync(offline, path.join(work, 'site', 'offline.toml'));
  const native = path.join(work, 'native');
  fs.mkdirSync(native);
  const env = { ...process.env };
  for (const key of Object.keys(env)) if (key.startsWith('DRIFTACE_')) delete env[key];
  execFileSync(opts.game, [...kRun, '--settings', offline, '--data-dir', path.join(native, 'data'),
                           '--log', path.join(native, 'log.txt'), '--audio-trace', path.join(native, 'audio.jsonl')],
               { env, stdio: ['ignore', 'ignore', 'pipe'] });

  // A fresh page of its own (another store), the run in the page's first task.
  const page = await context.newPage();
  watched = page;
  const args = [...kRun, '--data-dir', '/run', '--log', '/run.log', '--audio-trace', '/run-audio.jsonl'].join(' ');
  await page.goto(`${origin}/?settings=offline.toml&args=${encodeURIComponent(args)}`);
  // The headless run holds the page's thread until it ends, so this first looks once it has.
  await page.waitForFunction(() => typeof FS !== 'undefined' && FS.analyzePath('/run-audio.jsonl').exists &&
                                   (window.driftaceLog || []).some((l) => /postData:/.test(l)),
                             null, { timeout: 240000, polling: 500 });
  const read = (file) => page.evaluate((f) => FS.readFile(f, { encoding: 'utf8' }), file);
  const webLog = await read('/run.log'), webAudio = await read('/run-audio.jsonl');
  await page.close();
  const nativeLog = fs.readFileSync(path.join(native, 'log.txt'), 'utf8');
  const nativeAudio = fs.readFileSync(path.join(native, 'audio.jsonl'), 'utf8');
  const score = (log) => (/postData:.*,v=(\d+),/.exec(log) || [])[1];
  check(score(nativeLog) !== undefined && score(webLog) === score(nativeLog),
        `seed 7 scores ${score(nativeLog)} natively and ${score(webLog)} in the browser`);
  if (webLog !== nativeLog) {
    const a = nativeLog.split('\n'), b = webLog.split('\n');
    const at = a.findIndex((line, i) => line !== b[i]);
    fail(`the logs part at line ${at + 1}: native "${a[at]}", browser "${b[at]}"`);
  }
  check(true, `the log is the same, ${nativeLog.split('\n').length - 1} lines`);
  if (webAudio !== nativeAudio) {
    const a = nativeAudio.split('\n'), b = webAudio.split('\n');
    const at = a.findIndex((line, i) => line !== b[i]);
    fail(`the audio traces part at line ${at + 1}: native ${a[at]}, browser ${b[at]}`);
  }
  check(true, `the audio trace is the same, ${nativeAudio.split('\n').length - 1} calls`);
}

// The browser's back button is the game's back key: the first opens the menu, the second (in
// the menu) quits, and the page shows its "thanks for playing" state.
async function backKeyQuits(context, origin) {
  const page = await context.newPage();
  watched = page;
  await page.goto(`${origin}/?args=${encodeURIComponent('--autopilot 3')}`);
  await waitForLog(page, /ProcessScores/, 120000);
  await page.waitForTimeout(5000);  // the autopilot's few seconds: past the first popups
  await page.goBack();
  await page.waitForTimeout(1000);
  await page.goBack();
  await page.waitForFunction(() => /Thanks for playing/.test(document.getElementById('message-text').textContent),
                             null, { timeout: 30000 });
  check(page.url().startsWith(origin), 'two presses of back open the menu and quit into "Thanks for playing!"');
  // The page steps back over its own entry as it shows the thanks.
  await page.waitForFunction(() => history.state === null, null, { timeout: 5000 });
  await page.goBack();
  check(page.url() === 'about:blank', `back past the thanks leaves the page (${page.url()})`);
  await page.close();
}

// The widgets of the last frame of a page's GUI trace (--gui-trace /gui.jsonl).
async function lastWidgets(page) {
  const trace = await page.evaluate(() => FS.readFile('/gui.jsonl', { encoding: 'utf8' }));
  const lines = trace.trim().split('\n').map((l) => JSON.parse(l));
  const last = lines[lines.length - 1].frame;
  return lines.filter((l) => l.frame === last);
}

// A tap on the widget of the GUI showing `text`, where a finger would put it.
async function tapWidget(page, text) {
  let widget;
  await page.waitForFunction(() => true);
  for (let i = 0; i < 40 && !widget; ++i) {
    widget = (await lastWidgets(page)).find((w) => w.text === text && w.kind !== 'label');
    if (!widget) await page.waitForTimeout(250);
  }
  if (!widget) fail(`no "${text}" on the screen`);
  const box = await page.locator('#canvas').boundingBox();
  const scale = box.width / await page.evaluate(() => document.getElementById('canvas').width);
  const [x, y, w, h] = widget.rect;
  await page.touchscreen.tap(box.x + (x + w / 2) * scale, box.y + (y + h / 2) * scale);
  await page.waitForTimeout(600);
}

// Every button and text field of the screen takes a press over at least 44x44 CSS pixels (its
// drawing, or the target grown around it); `ratio` is the canvas's pixels to a CSS pixel.
async function targetsFitAThumb(page, ratio, screen, small) {
  let widgets = [];
  for (let i = 0; i < 40; ++i) {
    widgets = (await lastWidgets(page)).filter((w) => ['button', 'image_button', 'text_field'].includes(w.kind));
    if (widgets.some((w) => w.text === screen)) break;
    await page.waitForTimeout(250);
  }
  if (!widgets.some((w) => w.text === screen)) fail(`no "${screen}" on the screen`);
  for (const w of widgets) {
    const [, , width, height] = w.target || w.rect;
    const css = [width / ratio, height / ratio];
    if (Math.min(...css) < 44 - 0.01) fail(`"${w.text}" takes presses over ${css.map((v) => v.toFixed(1)).join('x')} CSS px`);
    small.push(w.text || w.kind);
  }
}

// What a keyboard sends for a name: a composing one (Android's, an IME) sends each word again at
// every step until it commits it; a plain one inserts each character.
async function typeName(page, cdp, name, composing) {
  const parts = name.match(/\S+|\s+/gu);
  for (const part of parts) {
    if (!composing || /\s/u.test(part)) {
      for (const ch of part) await cdp.send('Input.insertText', { text: ch });
      continue;
    }
    // A Japanese keyboard composes the reading and commits the word it stands for.
    const steps = part === '日本語' ? ['に', 'にほ', 'にほん', 'にほんご', '日本語'] : [...part].map((_, i, all) => all.slice(0, i + 1).join(''));
    for (const step of steps) {
      await cdp.send('Input.imeSetComposition', { text: step, selectionStart: step.length, selectionEnd: step.length });
    }
    await cdp.send('Input.insertText', { text: part });
  }
  await page.waitForTimeout(500);
}

// A phone's first minute: the name typed through a composing keyboard and a plain one gives the
// same name; every target a thumb must hit is large enough; pictures at two phones' sizes.
async function phones(browser, origin) {
  const shots = process.env.DRIFTACE_BROWSER_SHOTS;
  const phoneSizes = [
    { name: 'small', viewport: { width: 360, height: 640 }, deviceScaleFactor: 2 },
    { name: 'tall', viewport: { width: 412, height: 915 }, deviceScaleFactor: 2.625 },
  ];
  for (const phone of phoneSizes) {
    const context = await browser.newContext({ viewport: phone.viewport, deviceScaleFactor: phone.deviceScaleFactor,
                                               isMobile: true, hasTouch: true });
    const page = await context.newPage();
    watched = page;
    const consoleLines = [];
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
    await page.goto(`${origin}/?args=${encodeURIComponent('--gui-trace /gui.jsonl')}`);
    await waitForLog(page, /CheckBlankName/, 120000);
    const ratio = Math.min(phone.deviceScaleFactor, 2);
    const targets = [];
    await targetsFitAThumb(page, ratio, 'Ski', targets);
    await tapWidget(page, 'Ski');
    await targetsFitAThumb(page, ratio, 'OK', targets);
    if (shots) fs.writeFileSync(path.join(shots, `${phone.name}-help.png`), await page.screenshot());
    await tapWidget(page, 'OK');
    await page.goBack();  // the menu
    await targetsFitAThumb(page, ratio, 'Settings', targets);
    await tapWidget(page, 'Settings');
    await targetsFitAThumb(page, ratio, 'User Name Not Set', targets);
    await tapWidget(page, 'User Name Not Set');
    await targetsFitAThumb(page, ratio, 'Cancel', targets);
    await tapWidget(page, 'Cancel');
    check(true, `at ${phone.viewport.width}x${phone.viewport.height} every target takes at least 44x44 CSS px (${targets.length} seen)`);
    const cdp = await context.newCDPSession(page);
    const names = phone.name === 'small' ? ['Zoë Ñandú 😀', 'Ana Lía', '日本語 Ana'] : [];
    for (const name of names) {
      for (const composing of [true, false]) {
        await tapWidget(page, 'User Name Not Set');
        await typeName(page, cdp, name, composing);
        const field = (await lastWidgets(page)).find((w) => w.kind === 'text_field');
        check(field && field.text === name, `${composing ? 'a composing' : 'a plain'} keyboard types "${name}" (${field && field.text})`);
        await tapWidget(page, 'Cancel');
      }
    }
    if (phone.name === 'small') {
      await tapWidget(page, 'User Name Not Set');
      await typeName(page, cdp, 'Zoë 😀', true);
      await tapWidget(page, 'OK');
      const stored = await storedPrefs(page);
      check(stored.DriftAce === 'Zoë 😀', `the typed name is stored (${stored.DriftAce})`);
    }
    if (shots) fs.writeFileSync(path.join(shots, `${phone.name}-settings.png`), await page.screenshot());
    check(consoleLines.length === 0, `the page writes nothing to the console (${consoleLines.join('; ')})`);
    await context.close();
  }
}

// A tab closed in the very frame of the game over keeps that run's best score, and a tab opened
// at once after it runs (the closed one let go of the store as it went).
async function closedAtGameOver(browser, origin) {
  const context = await browser.newContext();
  const page = await context.newPage();
  watched = page;
  await page.goto(`${origin}/?args=${encodeURIComponent('--autopilot 20 --seed 7')}`);
  await page.waitForFunction(() => (window.driftaceLog || []).some((l) => /postData:/.test(l)), null,
                             { timeout: 120000, polling: 'raf' });
  const posted = await page.evaluate(() => window.driftaceLog.find((l) => /postData:/.test(l)));
  await page.close();
  const again = await context.newPage();
  watched = again;
  await again.goto(`${origin}/`);
  await waitForLog(again, /CheckBlankName/, 120000);
  check(!/another tab/.test(await again.locator('#message-text').textContent()), 'a tab opened right after a closed one runs');
  const score = Number((/,v=(\d+),/.exec(posted) || [])[1]);
  const stored = await storedPrefs(again);
  check(score > 0 && stored.BestScore === score, `a tab closed at the game over keeps its best score ${score} (${stored.BestScore})`);
  await context.close();
}

// Without WebGL 2 the page says so, with what to try, and downloads nothing.
async function noWebGl2(browser, origin) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => {
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return kind === 'webgl2' ? null : original.call(this, kind, ...rest);
    };
  });
  const asked = [];
  page.on('request', (r) => asked.push(new URL(r.url()).pathname));
  await page.goto(`${origin}/`);
  const text = await page.locator('#message').innerText();
  check(text.startsWith('Your browser cannot show DriftAce: WebGL 2 is off or missing') && /hardware acceleration/.test(text),
        'without WebGL 2 the page says so and what to try');
  check(!asked.some((p) => /\.wasm$/.test(p)), 'and downloads no program');
  await context.close();
}

const kChromiumArgs = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];

// The picture quality controller reads the page's own frame clock: with the CPU slowed down 20
// times, frames miss the display's refresh and it steps the picture down, saying so once a step.
async function qualityStepsWhenThrottled(context, origin) {
  const page = await context.newPage();
  watched = page;
  await page.goto(`${origin}/?args=${encodeURIComponent('--autopilot 60 --seed 7')}`);
  await waitForLog(page, /CheckBlankName|ProcessScores/, 120000);
  const cdp = await context.newCDPSession(page);
  const before = await page.evaluate(() => (window.driftaceLog || []).length);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 20 });
  await page.waitForFunction(
    (from) => (window.driftaceLog || []).slice(from).some((l) => /Picture quality \d+ of \d+/.test(l)),
    before, { timeout: 120000, polling: 500 });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  const steps = await page.evaluate(() => (window.driftaceLog || []).filter((l) => /Picture quality/.test(l)));
  check(steps.length > 0, `at 20x CPU throttling the picture steps down: "${steps[steps.length - 1]}"`);
  await page.close();
}

async function main() {
  await startProxy();
  const origin = await startServer();
  const executablePath = process.env.DRIFTACE_CHROMIUM || 'chromium';
  const resolved = executablePath.includes('/') ? executablePath
    : execFileSync('sh', ['-c', `command -v ${executablePath}`]).toString().trim();
  const context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: resolved,
    headless: true,
    viewport: { width: 405, height: 720 },
    deviceScaleFactor: 1,
    args: kChromiumArgs,
  });
  cleanups.unshift(() => context.close());
  const page = context.pages()[0] || await context.newPage();
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  watched = page;

  await page.goto(`${origin}/?args=${encodeURIComponent('--autopilot 20 --seed 7')}`);
  await waitForLog(page, /ScoreCallback Delivered:/, 240000);
  console.log('ok: an autopilot run posted its score');

  const shot = await page.locator('#canvas').screenshot();
  // For a look by a person: DRIFTACE_BROWSER_SHOTS=DIR keeps the pictures.
  const shots = process.env.DRIFTACE_BROWSER_SHOTS;
  if (shots) fs.writeFileSync(path.join(shots, 'game-over.png'), shot);
  check(pngColours(shot, 16) >= 16, 'the canvas shows a picture, not one colour');

  const first = await storedPrefs(page);
  check(first.BestScore > 0, `the best score ${first.BestScore} is stored`);
  check(typeof first.UniqueUidKey === 'string' && first.UniqueUidKey.length === 36, 'the install id is stored');
  // Rows carry the value as "v"; the one of this run is there once the server has replayed its
  // run (its verifiers check runs in the background).
  let board, values = [];
  for (let i = 0; i < 120 && !values.includes(first.BestScore); ++i) {
    if (i) await new Promise((resolve) => setTimeout(resolve, 500));
    board = await get(`${origin}/l.get?t=a&g=5&m=2`);
    values = [];
    if (board.status === 200) JSON.parse(board.body, (key, value) => { if (key === 'v') values.push(value); return value; });
  }
  check(board.status === 200, 'the all-time board answers');
  check(values.includes(first.BestScore), `the board holds the score ${first.BestScore} (${values.join(', ')})`);

  const second = await context.newPage();
  await second.goto(`${origin}/`);
  await second.waitForFunction(() => /another tab/.test(document.getElementById('message-text').textContent),
                               null, { timeout: 30000 });
  console.log('ok: a second tab says the game runs in another one');
  await second.close();

  // The second visit: the offline copy (sw.js) has the program, so only the page and its
  // settings come again.
  const worker = await page.evaluate(() => navigator.serviceWorker.ready.then((r) => !!r.active));
  check(worker, 'the offline copy is installed');
  proxy.sent = 0;
  await page.goto(`${origin}/`);
  await waitForLog(page, /CheckBlankName|ProcessScores/, 120000);
  check(proxy.sent < 10000, `a second visit sends ${proxy.sent} B, under 10 kB`);
  if (shots) {
    await page.waitForTimeout(3000);
    fs.writeFileSync(path.join(shots, 'reloaded.png'), await page.screenshot());
  }
  const again = await storedPrefs(page);
  check(again.BestScore === first.BestScore, 'a reload keeps the best score');
  check(again.UniqueUidKey === first.UniqueUidKey, 'a reload keeps the install id');

  // Offline: the kept copy starts the game (scores wait in the game's queue meanwhile).
  await context.setOffline(true);
  await page.goto(`${origin}/`);
  await waitForLog(page, /CheckBlankName/, 120000);
  await page.waitForTimeout(2000);
  check(pngColours(await page.locator('#canvas').screenshot(), 16) >= 16, 'offline, the page starts from its kept copy and draws');
  await context.setOffline(false);
  await page.close();  // its Web Lock goes with it
  await sameRunEverywhere(context, origin);
  await backKeyQuits(context, origin);
  await qualityStepsWhenThrottled(context, origin);

  const browser = await chromium.launch({ executablePath: resolved, headless: true, args: kChromiumArgs });
  cleanups.unshift(() => browser.close());
  await noWebGl2(browser, origin);
  await closedAtGameOver(browser, origin);
  await phones(browser, origin);
}

main().then(() => 0, async (e) => {
  console.error(`play_test: FAILED: ${e.message}`);
  const lines = watched && !watched.isClosed()
    ? await watched.evaluate(() => (window.driftaceLog || []).slice(-15)).catch(() => []) : [];
  if (lines.length) console.error(`the page's last log lines:\n  ${lines.join('\n  ')}`);
  const said = watched && !watched.isClosed()
    ? await watched.evaluate(() => document.getElementById('message').innerText).catch(() => '') : '';
  if (said) console.error(`the page says: ${said}`);
  const waiting = watched && !watched.isClosed()
    ? await watched.evaluate(() => JSON.stringify(Module.driftacePage.waiting)).catch(() => '') : '';
  if (waiting) console.error(`its start waits for: ${waiting}`);
  const log = path.join(work, 'server.log');
  if (fs.existsSync(log)) console.error(fs.readFileSync(log, 'utf8').split('\n').slice(-10).join('\n'));
  return 1;
}).then(async (code) => {
  for (const cleanup of cleanups) await cleanup().catch(() => {});
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(code);
});
