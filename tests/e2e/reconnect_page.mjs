// A terminal page whose link is lost says so in the page and comes back on Enter, in a real
// Chromium: the page shows the shell of a registered session (the driver's, logged in through a
// fault relay); the relay freezes and the keepalive gives the link up; the page then says
// "连接已断开，按回车键重连" below what the shell printed; with the relay passing again, Enter logs
// the same session in again and gives the same terminal a new shell, the scrollback above intact.
//   node tests/e2e/reconnect_page.mjs --driver build/bin/reconnect_page_driver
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
                                             : path.join(repo, 'build/bin/reconnect_page_driver'));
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
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'reconnect-e2e-'));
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

const LOST = '连接已断开，按回车键重连';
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
  await page.click('#terminal');
  // Scrollback: more lines than the screen holds, and a mark only the shell can compute.
  await page.keyboard.type('seq 1 120; echo before-$((6*7))\n');
  await waitFor('"before-42"', async () => (await screen(page)).some((l) => l.trim() === 'before-42') || 'not yet');

  if ((await ask('freeze')) !== 'ok') throw new Error('relay');
  await waitFor('the lost state in the page', async () => {
    const lines = await screen(page);
    return lines.some((l) => l.trim() === LOST) || lines.filter((l) => l).slice(-5).join('\n');
  });
  if ((await ask('connected')) !== 'connected 0') throw new Error('the session still counts as connected');
  // Typing while lost sends nothing anywhere; Enter with the relay passing logs in again.
  if ((await ask('pass')) !== 'ok') throw new Error('relay');
  await page.keyboard.press('Enter');
  await waitFor('the session logged in again', async () => (await ask('connected')) === 'connected 1');
  await waitFor('a prompt below the lost state', async () => {
    const lines = (await screen(page)).map((l) => l.trimEnd());
    const at = lines.findIndex((l) => l.trim() === LOST);
    return (at >= 0 && lines.slice(at + 1).some((l) => /\$$/.test(l))) || lines.filter((l) => l).slice(-5).join('\n');
  });
  await page.keyboard.type('echo after-$((6*7))\n');
  await waitFor('"after-42"', async () => (await screen(page)).some((l) => l.trim() === 'after-42') || 'not yet');
  const lines = (await screen(page)).map((l) => l.trim());
  for (const kept of ['1', '60', '120', 'before-42'])
    if (!lines.includes(kept)) throw new Error('the scrollback lost "' + kept + '"');
  if (lines.indexOf('before-42') > lines.indexOf(LOST) || lines.indexOf(LOST) > lines.indexOf('after-42'))
    throw new Error('out of order:\n' + lines.filter((l) => l).join('\n'));
  if ((await ask('console')) !== 'console 1') throw new Error('the page does not show the session\'s shell');
  console.log('ok - a lost terminal page says so and comes back on Enter with its scrollback');
  failed = false;
} catch (e) {
  console.log('not ok - a lost terminal page says so and comes back on Enter with its scrollback\n  ' +
              String(e.stack || e).replace(/\n/g, '\n  '));
} finally {
  if (context) await context.close();
  driver.stdin.end();
  driver.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
