// How the terminal looks, as the program's settings say: the page carries them in data-look
// (JSON: font_family, font_size, scrollback, foreground, background), read when the terminal
// is made. Missing or malformed values keep the page's own defaults.
(function () {
  'use strict';

  const DEFAULT_SCROLLBACK = 10000;
  const FALLBACK_FONTS = 'Consolas, "DejaVu Sans Mono", monospace';

  function colour(text) {
    return typeof text === 'string' && /^#[0-9a-fA-F]{6}$/.test(text) ? text : null;
  }

  function quoted(family) {
    return '"' + family.replace(/["\\]/g, '') + '"';
  }

  // xterm.js options; `serverFont` is the family of the font file the server offers, if any.
  function options(lookText, serverFont) {
    let look = {};
    try {
      look = JSON.parse(lookText || '{}') || {};
    } catch (e) {
      look = {};
    }
    const families = [];
    if (typeof look.font_family === 'string' && look.font_family.trim()) families.push(quoted(look.font_family.trim()));
    if (serverFont) families.push(quoted(serverFont));
    const out = { fontFamily: families.concat([FALLBACK_FONTS]).join(', '), scrollback: DEFAULT_SCROLLBACK };
    if (Number.isInteger(look.font_size) && look.font_size >= 6 && look.font_size <= 72) out.fontSize = look.font_size;
    if (Number.isInteger(look.scrollback) && look.scrollback >= 0) out.scrollback = look.scrollback;
    const fg = colour(look.foreground), bg = colour(look.background);
    if (fg || bg) {
      out.theme = {};
      if (fg) out.theme.foreground = out.theme.cursor = fg;
      if (bg) {
        out.theme.background = out.theme.cursorAccent = bg;
        document.documentElement.style.setProperty('--terminal-background', bg);
      }
    }
    return out;
  }

  window.VelnorLook = { options: options };
})();
