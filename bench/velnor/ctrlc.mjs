// Time from pressing Ctrl+C in the terminal page until the shell prompt is back, while
// `yes` floods the page, in Debian's Chromium, and the bytes the page drew meanwhile (a figure
// that does not depend on how fast the machine draws). Prints "<ms> <bytes>" per run.
//   node bench/velnor/ctrlc.mjs PORT HOST USER RUNS   (password in VELNOR_BENCH_PWD)
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [port, host, user, runs] = process.argv.slice(2);
const pwd = Buffer.from(process.env.VELNOR_BENCH_PWD || '', 'utf8').toString('base64');
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velnor-ctrlc-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run'],
});
try {
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/?hostname=${host}&port=22&username=${user}&password=${pwd}`);
  const promptBack = () => page.evaluate(() => new Promise((resolve) => {
    const t = window.velnorTerminal;
    const atPrompt = () => {
      const b = t.buffer.active;
      return /\$ $/.test(b.getLine(b.baseY + b.cursorY).translateToString(true).slice(0, b.cursorX));
    };
    window.velnorWritten = 0;
    if (!window.velnorCounting) {
      window.velnorCounting = true;
      const write = t.write.bind(t);
      const utf8 = new TextEncoder();
      t.write = (data, cb) => {
        window.velnorWritten += typeof data === 'string' ? utf8.encode(data).length : data.length;
        return write(data, cb);
      };
    }
    if (atPrompt()) return resolve([Date.now(), 0]);
    const d = t.onWriteParsed(() => {
      if (atPrompt()) {
        d.dispose();
        resolve([Date.now(), window.velnorWritten]);
      }
    });
  }));
  await page.waitForFunction(() => window.velnorTerminal, null, { timeout: 30000 });
  await promptBack();
  for (let i = 0; i < Number(runs); i++) {
    await page.keyboard.type('yes');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(1500);  // let the flood fill every buffer on the way
    const back = promptBack();
    const t0 = Date.now();
    await page.keyboard.press('Control+C');
    const [t1, written] = await back;
    console.log(`${t1 - t0} ${written}`);
  }
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
