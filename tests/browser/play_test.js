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

// The server on ephemeral ports, its web root a copy of the site with settings for this port.
function startServer() {
  const site = path.join(work, 'site');
  fs.mkdirSync(site);
  for (const name of fs.readdirSync(opts.site)) fs.copyFileSync(path.join(opts.site, name), path.join(site, name));
  const env = {
    ...process.env,
    DRIFTACE_SERVER_MESSAGE_PORT: '0',
    DRIFTACE_SERVER_SCORE_PORT: '0',
    DRIFTACE_SERVER_HTTP_PORT: '0',
    DRIFTACE_SERVER_ADMIN_PORT: '0',  // beside other servers on this machine
    DRIFTACE_SERVER_WEB_ROOT: site,
  };
  const server = spawn(opts.server, ['--settings', opts.settings, '--data-dir', path.join(work, 'server')],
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
      const origin = `http://127.0.0.1:${port}`;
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
async function storedPrefs(page) {
  const bytes = await page.evaluate(() => Array.from(FS.readFile('/data/prefs.sqlite3')));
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
  await page.close();
}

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
  const origin = await startServer();
  const executablePath = process.env.DRIFTACE_CHROMIUM || 'chromium';
  const resolved = executablePath.includes('/') ? executablePath
    : execFileSync('sh', ['-c', `command -v ${executablePath}`]).toString().trim();
  const context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: resolved,
    headless: true,
    viewport: { width: 405, height: 720 },
    deviceScaleFactor: 1,
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
           '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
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
  const board = await get(`${origin}/l.get?t=a&g=5&m=2`);
  check(board.status === 200, 'the all-time board answers');
  // Rows carry the value as "v"; the one of this run is there.
  const values = [];
  JSON.parse(board.body, (key, value) => { if (key === 'v') values.push(value); return value; });
  check(values.includes(first.BestScore), `the board holds the score ${first.BestScore} (${values.join(', ')})`);

  const second = await context.newPage();
  await second.goto(`${origin}/`);
  await second.waitForFunction(() => /another tab/.test(document.getElementById('message-text').textContent),
                               null, { timeout: 30000 });
  console.log('ok: a second tab says the game runs in another one');
  await second.close();

  await page.goto(`${origin}/`);
  await waitForLog(page, /CheckBlankName|ProcessScores/, 120000);
  if (shots) {
    await page.waitForTimeout(3000);
    fs.writeFileSync(path.join(shots, 'reloaded.png'), await page.screenshot());
  }
  const again = await storedPrefs(page);
  check(again.BestScore === first.BestScore, 'a reload keeps the best score');
  check(again.UniqueUidKey === first.UniqueUidKey, 'a reload keeps the install id');
  await page.close();  // its Web Lock goes with it
  await sameRunEverywhere(context, origin);
  await backKeyQuits(context, origin);
  await qualityStepsWhenThrottled(context, origin);
}

main().then(() => 0, async (e) => {
  console.error(`play_test: FAILED: ${e.message}`);
  const lines = watched && !watched.isClosed()
    ? await watched.evaluate(() => (window.driftaceLog || []).slice(-15)).catch(() => []) : [];
  if (lines.length) console.error(`the page's last log lines:\n  ${lines.join('\n  ')}`);
  const log = path.join(work, 'server.log');
  if (fs.existsSync(log)) console.error(fs.readFileSync(log, 'utf8').split('\n').slice(-10).join('\n'));
  return 1;
}).then(async (code) => {
  for (const cleanup of cleanups) await cleanup().catch(() => {});
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(code);
});
