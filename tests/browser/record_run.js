// Plays one autopilot run of the browser build in headless Chromium and prints its run record
// (what --record wrote into the page's file system), for the table of records in tests/records.
//
//   node record_run.js --site DIR --seed N [--autopilot SECONDS]
//
// DIR holds driftace.html, .js, .wasm and .data. Exit 0 with the record on stdout.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { execFileSync } = require('child_process');
const { chromium } = require('playwright-core');

const opts = { autopilot: '15' };
for (let i = 2; i < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!opts.site || !opts.seed) {
  console.error('record_run: --site and --seed are required');
  process.exit(2);
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };

async function main() {
  const server = http.createServer((req, res) => {
    const name = path.basename(new URL(req.url, 'http://x').pathname) || 'driftace.html';
    const file = path.join(opts.site, name);
    if (!fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'driftace-record-'));
  const executablePath =
    process.env.DRIFTACE_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
  const context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath,
    headless: true,
    viewport: { width: 405, height: 720 },
    deviceScaleFactor: 1,
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist', '--no-first-run'],
  });
  try {
    const page = context.pages()[0] || await context.newPage();
    const args = `--seed ${opts.seed} --autopilot ${opts.autopilot} --record /data/run.txt`;
    await page.goto(`${origin}/driftace.html?args=${encodeURIComponent(args)}`);
    const record = await page.waitForFunction(() => {
      try {
        const text = FS.readFile('/data/run.txt', { encoding: 'utf8' });
        return text.length > 0 ? text : null;
      } catch (e) {
        return null;
      }
    }, null, { timeout: 300000, polling: 500 });
    process.stdout.write(await record.jsonValue());
  } finally {
    await context.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`record_run: ${e.message}`);
  process.exit(1);
});
