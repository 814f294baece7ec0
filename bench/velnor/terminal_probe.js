// Runs inside the terminal page (Chromium through Playwright, or the program's web view through
// page_view): waits for the shell's prompt, types `window.velnorBenchCommand` and Enter as a
// person would, and times from the key until at least `window.velnorBenchBytes` of output were
// drawn and the prompt is back. Sets `window.velnorBenchResult` to "<ms> <bytes drawn>", or to
// "error <text>".
(function () {
  'use strict';
  const command = window.velnorBenchCommand;
  const atLeast = window.velnorBenchBytes || 0;
  const give = (text) => { window.velnorBenchResult = text; };
  const started = Date.now();

  function atPrompt(t) {
    const b = t.buffer.active;
    return /\$ $/.test(b.getLine(b.baseY + b.cursorY).translateToString(true).slice(0, b.cursorX));
  }

  function run(t) {
    let written = 0;
    const write = t.write.bind(t);
    // The output is ASCII: a character is a byte.
    t.write = (data, cb) => {
      written += data.length;
      return write(data, cb);
    };
    let t0 = 0;
    const watch = t.onWriteParsed(() => {
      if (written >= atLeast && atPrompt(t)) {
        watch.dispose();
        // Until the next frame: what was parsed is then on the screen too.
        requestAnimationFrame(() => give(Math.round(performance.now() - t0) + ' ' + written));
      }
    });
    t0 = performance.now();
    t.input(command + '\r');
  }

  (function wait() {
    const t = window.velnorTerminal;
    if (t && atPrompt(t)) return run(t);
    if (Date.now() - started > 60000) return give('error no prompt within 60 s');
    setTimeout(wait, 50);
  })();
})();
