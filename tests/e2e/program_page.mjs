// Who may use the program's web terminal server, in a real Chromium against the server as the
// program runs it (the driver) and the lab's sshd:
// - a program that holds `wssh_port` first gets no request: the program serves on a port of
//   its own, and its tabs go there;
// - a second local program, which knows no key, cannot have the server log in to a listener
//   of its own as the VDI user (whose shells get the root password), nor open a WebSocket;
// - the program's own tab still logs in, root switch included, and works.
//   node tests/e2e/program_page.mjs --driver build/bin/program_page_driver
import { chromium } from 'playwright-core';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const driverArg = process.argv.indexOf('--driver');
const driverBin = path.resolve(driverArg > 0 ? process.argv[driverArg + 1]
                                             : path.join(repo, 'build/bin/program_page_driver'));
const WAIT = 30000;

const env = {};
for (const line of execFileSync(path.join(repo, 'scripts/lab'), ['env'], { encoding: 'utf8' }).split('\n')) {
  const eq = line.indexOf('=');
  if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
}

// A listener that counts what reaches it and never answers.
async function listener() {
  const seen = { connections: 0, bytes: 0 };
  const server = net.createServer((socket) => {
    seen.connections++;
    socket.on('data', (d) => { seen.bytes += d.length; });
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, seen, port: server.address().port };
}

function request(port, method, target, headers = {}, body = '') {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target,
                               headers: { Host: `127.0.0.1:${port}`, ...headers } }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { data += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// A WebSocket upgrade's status line (101 when accepted).
function upgrade(port, target, extra = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, headers: {
      Host: `127.0.0.1:${port}`, Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': Buffer.from('0123456789abcdef').toString('base64'), ...extra } });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', reject);
    req.end();
  });
}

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
async function waitForLine(page, test, what) {
  const end = Date.now() + WAIT;
  let lines = [];
  while (Date.now() < end) {
    lines = await screen(page);
    if (lines.some(test)) return;
    await page.waitForTimeout(50);
  }
  throw new Error('no line ' + what + ' on the screen:\n' + lines.filter((l) => l).join('\n'));
}

const results = [];
async function check(name, body) {
  try {
    await body();
    results.push(['ok', name]);
    console.log('ok - ' + name);
  } catch (e) {
    results.push(['not ok', name]);
    console.log('not ok - ' + name + '\n  ' + String(e.stack || e).replace(/\n/g, '\n  '));
  }
}

const squatter = await listener();
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'program-page-e2e-'));
fs.writeFileSync(path.join(work, 'config.ini'),
                 `[ssh]\ntimeout = 10\n\n[deskora]\nwssh_port = ${squatter.port}\n` +
                 `vdi_user = ${env.LAB_VDI_USER}\nvdi_root_pwd = ${env.LAB_ROOT_PWD}\n`);
const driver = spawn(driverBin, [env.LAB_CONTROLLER, env.LAB_SSH_PORT, env.LAB_VDI_USER, env.LAB_VDI_USER_PWD],
                     { cwd: work, stdio: ['pipe', 'pipe', 'inherit'],
                       env: { ...process.env, HARBIX_DATA_DIR: path.join(work, 'keys') } });
const lines = readline.createInterface({ input: driver.stdout })[Symbol.asyncIterator]();
const next = async () => {
  const timer = new Promise((_, reject) => setTimeout(() => reject(new Error('the driver did not answer')), WAIT));
  const { value } = await Promise.race([lines.next(), timer]);
  return value || '';
};

let context;
try {
  const portLine = await next();
  const urlLine = await next();
  if (!portLine.startsWith('port ') || !urlLine.startsWith('url ')) throw new Error('driver: ' + portLine + urlLine);
  const port = Number(portLine.slice(5));
  const url = urlLine.slice(4);

  await check('the program serves on a port of its own when another program holds wssh_port', async () => {
    if (port === squatter.port) throw new Error('it claims the squatter\'s port');
    if (!url.startsWith(`http://127.0.0.1:${port}/?`)) throw new Error('the tab goes elsewhere: ' + url.replace(/password=[^&#]*/, 'password=…'));
    if (!/#secret=[0-9a-f]{64}$/.test(url)) throw new Error('no key in the fragment');
    if ((await request(port, 'GET', '/')).status !== 200) throw new Error('nothing serves there');
  });

  await check('a second local program cannot have the server log in to its listener as the VDI user', async () => {
    const trap = await listener();
    try {
      const page = await request(port, 'GET', '/');
      const cookie = page.headers['set-cookie'][0].split(';')[0];
      const token = /data-xsrf="([0-9a-f]+)"/.exec(page.body)[1];
      for (const guess of [null, '', '0'.repeat(64)]) {
        const fields = { hostname: '127.0.0.1', port: String(trap.port), username: env.LAB_VDI_USER,
                         password: 'anything', _xsrf: token };
        if (guess !== null) fields._secret = guess;
        const reply = await request(port, 'POST', '/', { Cookie: cookie,
            'Content-Type': 'application/x-www-form-urlencoded' }, new URLSearchParams(fields).toString());
        const status = JSON.parse(reply.body).status;
        if (status !== 'Login refused: not a page of this program.') throw new Error('reply: ' + reply.body);
      }
      // The login is refused before anything connects; a login that went on would have
      // reached the listener before its reply.
      if (trap.seen.connections !== 0) throw new Error(`its listener got ${trap.seen.connections} connection(s)`);
      for (const extra of [{}, { 'Sec-WebSocket-Protocol': 'velnor' },
                           { 'Sec-WebSocket-Protocol': 'velnor, velnor.key.' + '0'.repeat(64) }]) {
        const status = await upgrade(port, '/ws?id=1234567890123456789', extra);
        if (status !== 403) throw new Error('WebSocket ' + JSON.stringify(extra) + ': ' + status);
      }
    } finally {
      trap.server.close();
    }
  });

  context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run'],
  });

  await check('the program\'s own tab logs in as the VDI user, becomes root and works', async () => {
    const page = await context.newPage();
    await page.goto(url);
    await waitForLine(page, (l) => /# ?$/.test(l), 'with a root prompt');
    if (page.url().includes('secret') || page.url().includes('password')) throw new Error('the address kept: ' + page.url());
    await page.keyboard.type('echo "$(id -un)-$((6*7))"');
    await page.keyboard.press('Enter');
    await waitForLine(page, (l) => l.trim() === 'root-42', '"root-42"');
    await page.close();
  });

  await check('the same address without its key logs in nowhere', async () => {
    const page = await context.newPage();
    await page.goto(url.slice(0, url.indexOf('#')));
    await page.waitForFunction(() => document.getElementById('status').textContent.length > 0, null, { timeout: WAIT });
    const text = await page.textContent('#status');
    if (text !== 'Login refused: not a page of this program.') throw new Error('status: ' + text);
    await page.close();
  });

  await check('the program that holds wssh_port got no request', async () => {
    if (squatter.seen.connections !== 0) throw new Error(`it got ${squatter.seen.connections} connection(s)`);
  });
} finally {
  if (context) await context.close();
  driver.stdin.end();
  driver.kill('SIGTERM');
  squatter.server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
const failed = results.filter((r) => r[0] !== 'ok').length;
console.log(`${results.length - failed}/${results.length} passed`);
process.exit(failed || results.length === 0 ? 1 : 0);
