// The terminal page in Debian's Chromium (Playwright): a new page per run logs in to the host,
// and bench/velnor/terminal_probe.js types COMMAND and times it until at least BYTES of its
// output are drawn and the prompt is back. Prints "<ms> <bytes drawn>" per run.
//   node bench/velnor/terminal_page.mjs PORT HOST USER RUNS BYTES COMMAND   (password in VELNOR_BENCH_PWD)
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [port, host, user, runs, bytes, command] = process.argv.slice(2);
const probe = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'terminal_probe.js'), 'utf8');
const pwd = Buffer.from(process.env.VELNOR_BENCH_PWD || '', 'utf8').toString('base64');
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velnor-page-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run'],
});
try {
  for (let i = 0; i < Number(runs); i++) {
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}/?hostname=${host}&port=22&username=${user}&password=${pwd}`);
    await page.evaluate(([c, b]) => { window.velnorBenchCommand = c; window.velnorBenchBytes = Number(b); }, [command, bytes]);
    await page.evaluate(probe);
    const result = await page.waitForFunction(() => window.velnorBenchResult, null, { timeout: 300000, polling: 200 });
    console.log(await result.jsonValue());
    await page.close();
  }
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
