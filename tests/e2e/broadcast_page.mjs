// Text broadcast to "全部会话" shows in the host's terminal page, in a real Chromium: the page
// takes over the shell of a registered session (the driver's), and what the broadcast writes
// into that shell runs there and appears on the page.
//   node tests/e2e/broadcast_page.mjs --driver build/bin/broadcast_page_driver
import { chromium } from 'playwright-core';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const driverArg = process.argv.indexOf('--driver');
const driverBin = path.resolve(driverArg > 0 ? process.argv[driverArg + 1]
                                             : path.join(repo, 'build/bin/broadcast_page_driver'));
const WAIT = 30000;

const env = {};
for (const line of execFileSync(path.join(repo, 'scripts/lab'), ['env'], { encoding: 'utf8' }).split('\n')) {
  const eq = line.indexOf('=');
  if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
}

const port = await new Promise((resolve, reject) => {
  const s = net.createServer();
  s.once('error', reject);
  s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
});
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'broadcast-e2e-'));
fs.writeFileSync(path.join(work, 'config.ini'), `[deskora]\nwssh_port = ${port}\n`);
const driver = spawn(driverBin, [env.LAB_CONTROLLER, env.LAB_SSH_PORT, env.LAB_USER, env.LAB_USER_PWD],
                     { cwd: work, stdio: ['pipe', 'pipe', 'inherit'] });
const replies = readline.createInterface({ input: driver.stdout });
const pending = [];
const early = [];
replies.on('line', (line) => (pending.length ? pending.shift()(line) : early.push(line)));
const reply = () => new Promise((resolve, reject) => {
  if (early.length) return resolve(early.shift());
  const timer = setTimeout(() => reject(new Error('the driver did not answer')), WAIT);
  pending.push((line) => { clearTimeout(timer); resolve(line); });
});
const ask = (request) => { driver.stdin.write(request + '\n'); return reply(); };

async function screen(page) {
  return page.evaluate(() => {
    const t = window.velnorTerminal;
    if (!t) return [];
    const b = t.buffer.active;
    const lines = [];
    for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
    return lines;
  });
}
async function waitFor(what, test) {
  const end = Date.now() + WAIT;
  let last;
  while (Date.now() < end) {
    last = await test();
    if (last === true) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('no ' + what + (typeof last === 'string' ? ':\n' + last : ''));
}

let context;
let failed = true;
try {
  const ready = await reply();
  if (!ready.startsWith('url ')) throw new Error('driver: ' + ready);
  context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run'],
  });
  const page = await context.newPage();
  await page.goto(ready.slice(4));
  await waitFor('take-over of the session', async () => (await ask('console')) === 'console 1');
  await waitFor('prompt', async () => (await screen(page)).some((l) => /\$ ?$/.test(l)) || 'no prompt yet');
  // The shell computes the mark, so only a run of the sent line can put it on the page.
  const sent = await ask('send echo broadcast-$((6*7))');
  if (sent !== 'sent 1') throw new Error('driver: ' + sent);
  await waitFor('"broadcast-42" on the page', async () => {
    const lines = await screen(page);
    return lines.some((l) => l.trim() === 'broadcast-42') || lines.filter((l) => l).join('\n');
  });
  console.log('ok - text sent to every session shows in the host\'s terminal page');
  failed = false;
} catch (e) {
  console.log('not ok - text sent to every session shows in the host\'s terminal page\n  ' +
              String(e.stack || e).replace(/\n/g, '\n  '));
} finally {
  if (context) await context.close();
  driver.stdin.end();
  driver.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
