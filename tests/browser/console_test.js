// The operator's console in headless Chromium against the real server: the page loads from the
// admin listener, the operator logs in with the admin token, sees a posted score on the weekly
// board with its whole install uid, removes it, and the game's own board (/l.get) no longer has
// it. A name made of markup shows as text.
//
//   node console_test.js --server BINARY --settings SERVER.toml [--shots DIR]
//
// The page is 1280 pixels wide, as on an operator's laptop; with --shots it saves full-page
// screenshots there (after login, and with a search's results).
//
// Exit 0 when every check holds; otherwise 1 with the failed check on stderr.
'use strict';

const { spawn, execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const https = require('https');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const opts = {};
for (let i = 2; i < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const key of ['server', 'settings']) {
  if (!opts[key]) { console.error(`console_test: --${key} is required`); process.exit(2); }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'driftace-console-'));
const fail = (what) => { throw new Error(what); };
const check = (ok, what) => { if (!ok) fail(what); console.log(`ok: ${what}`); };

// The development settings on ephemeral ports; the app's credentials and the token from the file.
const settingsText = fs.readFileSync(opts.settings, 'utf8');
const value = (key) => {
  const m = settingsText.match(new RegExp(`^${key}\\s*=\\s*"([^"]*)"`, 'm'));
  if (!m) fail(`${key} missing from ${opts.settings}`);
  return m[1];
};
const apiKey = value('api_key');
const secret = value('secret');
const token = value('admin_token');
// The scores posted here carry no run record: the app ranks them as posted.
fs.writeFileSync(path.join(work, 'server.toml'),
  settingsText.replace(/^(message_port|score_port|admin_port)\s*=.*$/mg, '$1 = 0')
    .replace(/^verify\s*=.*$/mg, 'verify = "off"'));

function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(opts.server, ['--settings', path.join(work, 'server.toml'), '--data-dir', path.join(work, 'data')],
                        { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/ready message_port=(\d+) score_port=(\d+) admin_port=(\d+)/);
      if (m) resolve({ child, message: Number(m[1]), score: Number(m[2]), admin: Number(m[3]) });
    });
    child.on('exit', (code) => reject(new Error(`the server exited with ${code} before it was ready`)));
  });
}

function call(port, method, target, body) {
  return new Promise((resolve, reject) => {
    const req = https.request({ host: '127.0.0.1', port, method, path: target, ca: fs.readFileSync(path.join(work, 'data/ca.pem')) },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => { text += c; });
        res.on('end', () => resolve({ status: res.statusCode, body: text }));
      });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// A score record as the game writes it, with its keyed hash over today's UTC date.
function scoreRecord(install, name, score) {
  const now = new Date();
  const date = String(now.getUTCFullYear() % 100).padStart(2, '0') + String(now.getUTCMonth() + 1).padStart(2, '0') +
               String(now.getUTCDate()).padStart(2, '0');
  const input = `0:${apiKey}1:${secret}2:53:24:${score}5:06:${name}7:${date}`;
  const hash = crypto.createHash('sha1').update(input, 'utf8').digest().subarray(0, 5).toString('hex').toUpperCase();
  const escaped = name.replace(/=/g, '%3D').replace(/,/g, '%2C').replace(/\|/g, '%7C');
  return `t=r,n=${escaped},iu=${install},g=5,m=2,v=${score},v2=0,h=${hash},p=1`;
}

async function boardNames(port, type) {
  const reply = await call(port, 'GET', `/l.get?t=${type}&g=5&m=2`);
  if (reply.status !== 200) fail(`/l.get answered ${reply.status}`);
  return JSON.parse(reply.body).i.map((row) => row.n);
}

function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    try { return execFileSync('which', [name], { encoding: 'utf8' }).trim(); } catch (e) { /* next */ }
  }
  fail('no chromium on PATH');
}

async function main() {
  const server = await startServer();
  let browser;
  try {
    const cheat = 'aaaaaaaa-1111-4111-8111-111111111111';
    const honest = 'bbbbbbbb-2222-4222-8222-222222222222';
    const markup = '<img src=x onerror=alert(1)>';
    for (const [install, name, score] of [[cheat, 'Cheater', 999], [honest, 'Honest', 40], [honest, markup, 30]]) {
      const reply = await call(server.message, 'POST', `/msg.q?t=3005&a=${apiKey}`, scoreRecord(install, name, score));
      check(reply.status === 200 && reply.body === '1', `score of ${name} accepted`);
    }
    check((await boardNames(server.score, 'w')).includes('Cheater'), 'the weekly board shows the score');
    for (let i = 0; i < 3; ++i) await call(server.message, 'POST', `/msg.q?t=3005&a=${apiKey}`, 'garbage');
    await call(server.message, 'POST', '/msg.q?t=3005&a=unknown', 'x');
    // For the pictures, the refusal counts first reach the store (every ten seconds).
    if (opts.shots) await new Promise((resolve) => setTimeout(resolve, 11000));

    browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: ['--no-sandbox'] });
    // The development certificate's authority is made at test time; only this context skips its check.
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const dialogs = [];
    page.on('dialog', async (dialog) => {
      dialogs.push(dialog.type());
      if (dialog.type() === 'prompt') await dialog.accept('caught by the browser test'); else await dialog.dismiss();
    });
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));

    await page.goto(`https://127.0.0.1:${server.admin}/console`);
    check(await page.locator('#login').isVisible(), 'the console asks for the token');
    await page.fill('#token', 'not-the-token-at-all');
    await page.click('#login button[type=submit]');
    await page.waitForFunction(() => document.getElementById('login-error').textContent.length > 0);
    check(await page.locator('#main').isHidden(), 'a wrong token shows nothing');

    await page.fill('#token', token);
    await page.click('#login button[type=submit]');
    await page.locator('#main').waitFor({ state: 'visible' });
    check(!page.url().includes(token), 'the token is not in the address');

    await page.selectOption('#board-mode', '2');
    await page.selectOption('#board-type', 'w');
    await page.click('#board-form button[type=submit]');
    const row = page.locator('#board-rows tr', { hasText: 'Cheater' });
    await row.waitFor({ timeout: 10000 }).catch(async (e) => {
      fail(`no board row: status "${await page.locator('#status').textContent()}", errors ${pageErrors.join('; ')}`);
    });
    check((await row.locator('code').textContent()) === cheat, 'the row shows the whole install uid');
    const markupRow = page.locator('#board-rows tr', { hasText: markup });
    check(await markupRow.count() === 1, 'a name of markup shows as its text');
    check(await page.locator('#board-rows img').count() === 0, 'no element was made from a name');
    check(await page.locator('#daily-chart polyline').count() === 4, 'the chart has a line per record kind');
    // Refusals come one row a reason (the counts reach the page once the server stored them; the
    // table has five columns whatever the number of reasons).
    check(await page.locator('#refusals').locator('xpath=..').locator('thead th').count() === 5,
          'the refusal table has five columns');
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    check(wide <= 1280, `the page fits 1280 pixels (${wide})`);
    if (opts.shots) {
      fs.mkdirSync(opts.shots, { recursive: true });
      await page.screenshot({ path: path.join(opts.shots, 'console-1280.png'), fullPage: true });
    }

    await page.fill('#search-text', 'HON');
    await page.click('#search-form button[type=submit]');
    await page.locator('#search-rows tr', { hasText: 'Honest' }).waitFor();
    check(await page.locator('#search-rows tr').count() === 1, 'a search by part of a name finds that player');
    await page.fill('#search-text', cheat);
    await page.click('#search-form button[type=submit]');
    await page.locator('#search-rows tr', { hasText: 'Cheater' }).waitFor();
    check(true, 'a search by install uid finds its scores');
    if (opts.shots) await page.screenshot({ path: path.join(opts.shots, 'console-search-1280.png'), fullPage: true });

    await row.getByRole('button', { name: 'Remove score' }).click();
    await row.waitFor({ state: 'detached' });
    check(dialogs.includes('prompt'), 'the removal asked for a note');
    const removal = page.locator('#removals tr', { hasText: 'caught by the browser test' });
    await removal.waitFor();
    check(true, 'the removal is in the audit list');
    check((await removal.textContent()).includes('Cheater \u2014 999'), 'the removal names the score by name and value');
    if (opts.shots) await page.screenshot({ path: path.join(opts.shots, 'console-removal-1280.png'), fullPage: true });

    for (const type of ['w', 'a']) {
      const names = await boardNames(server.score, type);
      check(!names.includes('Cheater') && names.includes('Honest'), `/l.get t=${type} no longer has the removed score`);
    }
    check(!dialogs.includes('alert'), 'no script ran from a name');
    check(pageErrors.length === 0, `no script errors (${pageErrors.join('; ')})`);
  } finally {
    if (browser) await browser.close();
    server.child.kill('SIGTERM');
    await new Promise((resolve) => server.child.on('exit', resolve));
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().then(() => { console.log('console_test: all checks passed'); },
            (e) => { console.error(`console_test: ${e.message}`); process.exitCode = 1; });
