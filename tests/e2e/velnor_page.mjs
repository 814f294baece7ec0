// The terminal page in a real Chromium against the standalone server and the lab's sshd:
// the URL as the program builds it, typing, resizing, the find bar, a GBK session, a failed
// login, the login form.
//   node tests/e2e/velnor_page.mjs --server build/bin/velnor-server
import { chromium } from 'playwright-core';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const serverArg = process.argv.indexOf('--server');
const serverBin = path.resolve(serverArg > 0 ? process.argv[serverArg + 1] : path.join(repo, 'build/bin/velnor-server'));
const WAIT = 30000;

function labEnv() {
  const out = execFileSync(path.join(repo, 'scripts/lab'), ['env'], { encoding: 'utf8' });
  const env = {};
  for (const line of out.split('\n')) {
    const eq = line.indexOf('=');
    if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return env;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitForPort(port) {
  const end = Date.now() + WAIT;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => { c.end(); resolve(true); });
      c.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the server did not start listening');
}

// The terminal's lines as text, from xterm.js's buffer.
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
    const hit = lines.find(test);
    if (hit !== undefined) return hit;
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

const env = labEnv();
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velnor-e2e-'));
const port = await freePort();
fs.writeFileSync(path.join(work, 'config.ini'), `[ssh]\ntimeout = 10\n\n[deskora]\nwssh_port = ${port}\n`);
const server = spawn(serverBin, [], { cwd: work, stdio: 'inherit' });
let context;
try {
  await waitForPort(port);
  context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run'],
  });
  const b64 = (s) => Buffer.from(s, 'utf8').toString('base64');
  // The program puts the values into the query as they are.
  const url = (pwd) => `http://127.0.0.1:${port}/?hostname=${env.LAB_CONTROLLER}&port=${env.LAB_SSH_PORT}` +
      `&username=${env.LAB_USER}&password=${b64(pwd)}`;
  const page = await context.newPage();

  await check('the page logs in and shows the remote prompt', async () => {
    await page.goto(url(env.LAB_USER_PWD));
    await waitForLine(page, (l) => /\$ ?$/.test(l), 'with a prompt');
    if (page.url().includes('password')) throw new Error('the password stayed in the address: ' + page.url());
  });

  await check('typed Chinese text comes back', async () => {
    // Through the shell's own line editor, one key at a time, as a person types.
    await page.keyboard.type('echo 你好');
    await page.keyboard.press('Enter');
    await waitForLine(page, (l) => l.trim() === '你好', '"你好"');
  });

  await check('a flood of output is drawn whole and in order', async () => {
    // More than any window of the flow control: the page must acknowledge to see it all.
    const seen = page.evaluate(() => new Promise((resolve) => {
      const t = window.velnorTerminal;
      const write = t.write.bind(t);
      let text = '';
      t.write = (data, cb) => {
        text += data;
        return write(data, cb);
      };
      const watch = t.onWriteParsed(() => {
        if (!text.includes('flood-done-42')) return;
        watch.dispose();
        t.write = write;
        let want = '';
        for (let i = 1; i <= 400000; i++) want += i + '\r\n';
        resolve(text.includes(want));
      });
    }));
    await page.keyboard.type('seq 1 400000; echo flood-done-$((6*7))');
    await page.keyboard.press('Enter');
    if (!(await seen)) throw new Error('the output of seq was not drawn whole and in order');
  });

  await check('Ctrl+Shift+F finds and highlights a word printed 30 screens up', async () => {
    const rows = await page.evaluate(() => window.velnorTerminal.rows);
    // The word as the shell prints it is not the word as the command line shows it.
    await page.keyboard.type(`echo needle-$((6*7))-word; seq 1 ${rows * 30}; echo end-of-hay`);
    await page.keyboard.press('Enter');
    await waitForLine(page, (l) => l.trim() === 'end-of-hay', '"end-of-hay"');
    const where = () => page.evaluate(() => {
      const b = window.velnorTerminal.buffer.active;
      let at = -1;
      for (let i = 0; i < b.length; i++) if (b.getLine(i).translateToString(true).trim() === 'needle-42-word') at = i;
      return { at, top: b.viewportY, selection: window.velnorTerminal.getSelection() };
    });
    const before = await where();
    if (before.at < 0) throw new Error('the word is not in the scrollback');
    if (before.top - before.at < rows * 29) throw new Error(`the word is only ${before.top - before.at} lines up`);

    await page.keyboard.press('Control+Shift+F');
    await page.waitForSelector('#findbar', { state: 'visible', timeout: WAIT });
    await page.keyboard.type('needle-42-word');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.velnorTerminal.getSelection() === 'needle-42-word', null, { timeout: WAIT });
    const found = await where();
    if (found.at < found.top || found.at >= found.top + rows) throw new Error('the match is not scrolled into view: ' + JSON.stringify(found));
    if (await page.textContent('#findbar .findbar-count') !== '1/1') throw new Error('count: ' + await page.textContent('#findbar .findbar-count'));
    await page.waitForSelector('.xterm-find-active-result-decoration', { state: 'attached', timeout: WAIT });
    // Backwards finds the same one match.
    await page.keyboard.press('Shift+Enter');
    if ((await where()).selection !== 'needle-42-word') throw new Error('previous lost the match');

    // Case and whole word, through the bar's own check boxes.
    const retype = async (text) => {
      await page.fill('#findbar input[name=find]', text);
      await page.press('#findbar input[name=find]', 'Enter');
      return page.textContent('#findbar .findbar-count');
    };
    if (await retype('NEEDLE-42-WORD') !== '1/1') throw new Error('case-blind search missed');
    await page.click('#findbar input[name=case]');
    if (await retype('NEEDLE-42-WORD') !== '无结果') throw new Error('case-sensitive search matched');
    if (await retype('needle-42-wor') !== '1/1') throw new Error('part of a word missed');
    await page.click('#findbar input[name=word]');
    if (await retype('needle-42-wor') !== '无结果') throw new Error('whole-word search matched part of a word');
    // Without "全部高亮" the current match is still selected, with no marks drawn.
    await page.click('#findbar input[name=all]');
    await retype('needle-42-word');
    if ((await where()).selection !== 'needle-42-word') throw new Error('without highlight-all nothing is selected');
    if (await page.$('.xterm-find-result-decoration, .xterm-find-active-result-decoration')) throw new Error('marks drawn without highlight-all');

    // Esc closes the bar and gives the keys back to the shell.
    await page.keyboard.press('Escape');
    await page.waitForSelector('#findbar', { state: 'hidden', timeout: WAIT });
    await page.keyboard.type('echo after-$((5*5))');
    await page.keyboard.press('Enter');
    await waitForLine(page, (l) => l.trim() === 'after-25', '"after-25"');
  });

  await check('a GBK session shows the host\'s GBK bytes and types GBK', async () => {
    const gbk = await context.newPage();
    await gbk.goto(url(env.LAB_USER_PWD) + '&encoding=gbk');
    await waitForLine(gbk, (l) => /\$ ?$/.test(l), 'with a prompt');
    // "中文" as GBK bytes, whatever the host's locale is.
    await gbk.keyboard.type("printf '\\326\\320\\316\\304-gbk\\n'");
    await gbk.keyboard.press('Enter');
    await waitForLine(gbk, (l) => l.trim() === '中文-gbk', '"中文-gbk"');
    // What the page types reaches the shell as GBK: 你好 is c4e3 bac3 there. Read by od straight
    // from the terminal (this host's shell would read it as UTF-8).
    await gbk.keyboard.type('od -An -tx1 -N4');
    await gbk.keyboard.press('Enter');
    await gbk.waitForTimeout(300);
    await gbk.keyboard.type('你好');
    await gbk.keyboard.press('Enter');
    await waitForLine(gbk, (l) => l.trim() === 'c4 e3 ba c3', '"c4 e3 ba c3"');
    await gbk.close();
  });

  await check('the remote terminal follows the window size', async () => {
    for (const [width, height] of [[900, 500], [1200, 700]]) {
      const before = await page.evaluate(() => [window.velnorTerminal.cols, window.velnorTerminal.rows]);
      await page.setViewportSize({ width, height });
      // The page refits the terminal on the window's resize event and reports the new size.
      const changed = await page.waitForFunction(
          ([c, r]) => window.velnorTerminal.cols !== c || window.velnorTerminal.rows !== r, before, { timeout: WAIT });
      await changed.dispose();
      const { cols, rows } = await page.evaluate(() => ({ cols: window.velnorTerminal.cols, rows: window.velnorTerminal.rows }));
      const tag = `sz${width}`;
      await page.keyboard.type(`echo ${tag} $(stty size)`);
      await page.keyboard.press('Enter');
      await waitForLine(page, (l) => l.trim() === `${tag} ${rows} ${cols}`, `"${tag} ${rows} ${cols}"`);
    }
  });

  await check('Ctrl+Shift+V and the context menu paste the clipboard', async () => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: `http://127.0.0.1:${port}` });
    await page.evaluate(() => navigator.clipboard.writeText('echo pasted-by-keys-$((2*21))'));
    await page.keyboard.press('Control+Shift+V');
    await waitForLine(page, (l) => l.endsWith('echo pasted-by-keys-$((2*21))'), 'with the pasted command');
    await page.keyboard.press('Enter');
    await waitForLine(page, (l) => l.trim() === 'pasted-by-keys-42', '"pasted-by-keys-42"');
    await page.evaluate(() => navigator.clipboard.writeText('echo pasted-by-menu-$((3*3))'));
    await page.click('#terminal', { button: 'right' });
    await page.click('#menu li[data-action=paste]');
    await waitForLine(page, (l) => l.endsWith('echo pasted-by-menu-$((3*3))'), 'with the pasted command');
    await page.keyboard.press('Enter');
    await waitForLine(page, (l) => l.trim() === 'pasted-by-menu-9', '"pasted-by-menu-9"');
  });

  await check('a wrong password shows the status text', async () => {
    const other = await context.newPage();
    await other.goto(url('not-the-password'));
    await other.waitForFunction(() => document.getElementById('status').textContent.length > 0, null, { timeout: WAIT });
    const text = await other.textContent('#status');
    if (text !== 'Authentication failed.') throw new Error('status: ' + text);
    await other.close();
  });

  await check('a link on another site opens the login form instead of logging in', async () => {
    // localhost and 127.0.0.1 are different sites, as any other web site is.
    const site = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<a id="go" href="${url(env.LAB_USER_PWD)}">terminal</a>`);
    });
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
    const other = await context.newPage();
    try {
      await other.goto(`http://localhost:${site.address().port}/`);
      await other.click('#go');
      await other.waitForURL(`http://127.0.0.1:${port}/**`, { timeout: WAIT });
      await other.waitForSelector('#login', { state: 'visible', timeout: WAIT });
      if (await other.evaluate(() => window.velnorTerminal !== undefined)) throw new Error('the page logged in');
      const text = await other.textContent('#status');
      if (text !== '') throw new Error('status: ' + text);
    } finally {
      await other.close();
      site.close();
    }
  });

  await check('without a host the page shows its login form', async () => {
    const bare = await context.newPage();
    await bare.goto(`http://127.0.0.1:${port}/`);
    await bare.waitForSelector('#login', { state: 'visible', timeout: WAIT });
    await bare.fill('input[name=hostname]', env.LAB_CONTROLLER);
    await bare.fill('input[name=username]', env.LAB_USER);
    await bare.fill('input[name=password]', env.LAB_USER_PWD);
    await bare.click('#login button');
    await waitForLine(bare, (l) => /\$ ?$/.test(l), 'with a prompt');
    await bare.close();
  });
} finally {
  if (context) await context.close();
  server.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
}
const failed = results.filter((r) => r[0] !== 'ok').length;
console.log(`${results.length - failed}/${results.length} passed`);
process.exit(failed || results.length === 0 ? 1 : 0);
