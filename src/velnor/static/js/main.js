// The terminal page: logs in through the server that served it, then shows the shell of
// the worker it gets over a WebSocket. Query keys (as the program builds the URL):
// hostname, port, username, password (standard Base64 of UTF-8), totp, encoding (the tab's
// choice for its shell, else the server's); the fragment carries
// "secret=<key>", the key of the program's pages, which the browser never sends on its own.
(function () {
  'use strict';

  const app = document.getElementById('app');
  const statusBox = document.getElementById('status');
  const form = document.getElementById('login');
  const menu = document.getElementById('menu');
  const xsrf = app.dataset.xsrf;
  // Off when another site sent the browser here: its query is no login of ours to make.
  const autoLogin = app.dataset.autologin !== 'false';
  const ACK_EVERY = 32 * 1024;

  function showStatus(text) {
    statusBox.textContent = text || '';
  }

  // The program puts values into the query as they are, so "+" is a plus, not a blank.
  function readQuery() {
    const out = {};
    const query = window.location.search.replace(/^\?/, '');
    if (!query) return out;
    for (const pair of query.split('&')) {
      if (!pair) continue;
      const eq = pair.indexOf('=');
      const key = eq < 0 ? pair : pair.slice(0, eq);
      const raw = eq < 0 ? '' : pair.slice(eq + 1);
      let value = raw;
      try { value = decodeURIComponent(raw); } catch (e) { value = raw; }
      if (!(key in out)) out[key] = value;
    }
    return out;
  }

  function decodeBase64Utf8(text) {
    try {
      const binary = atob(text);
      const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch (e) {
      return text;
    }
  }

  function makeDecoder(encoding) {
    // A browser reads "ascii" as windows-1252; UTF-8 decodes ASCII the same and keeps any
    // UTF-8 a C-locale shell passes through intact.
    if (!encoding || /^(us-)?ascii$/i.test(encoding)) encoding = 'utf-8';
    try {
      return new TextDecoder(encoding || 'utf-8');
    } catch (e) {
      return new TextDecoder('utf-8');
    }
  }

  async function postLogin(body) {
    body.append('_xsrf', xsrf);
    if (secret) body.append('_secret', secret);
    let reply;
    try {
      const response = await fetch('/', { method: 'POST', body: body, credentials: 'same-origin' });
      reply = await response.json();
    } catch (e) {
      showStatus('无法连接终端服务: ' + e);
      return;
    }
    if (reply.status !== null && reply.status !== undefined) {
      showStatus(reply.status);
      form.querySelectorAll('button').forEach((b) => { b.disabled = false; });
      return;
    }
    showStatus('');
    form.hidden = true;
    openTerminal(reply.id, reply.encoding);
  }

  function loadFont() {
    const family = app.dataset.fontFamily;
    const url = app.dataset.fontUrl;
    if (!family || !url) return null;
    const style = document.createElement('style');
    style.textContent = '@font-face { font-family: "' + family.replace(/"/g, '') + '"; src: url("' +
        url.replace(/"/g, '') + '"); }';
    document.head.appendChild(style);
    return family;
  }

  function openTerminal(id, encoding) {
    const family = loadFont();
    const term = new Terminal(Object.assign({ cursorBlink: true }, VelnorLook.options(app.dataset.look, family)));
    const fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    term.open(document.getElementById('terminal'));
    window.velnorTerminal = term;
    VelnorFind.attach(term);

    const scheme = window.location.protocol === 'https:' ? 'wss://' : 'ws://';
    // The key goes as a subprotocol, a header: never into the request line.
    const protocols = secret ? ['velnor', 'velnor.key.' + secret] : ['velnor'];
    const ws = new WebSocket(scheme + window.location.host + '/ws?id=' + encodeURIComponent(id), protocols);
    ws.binaryType = 'arraybuffer';
    let decoder = makeDecoder(encoding);
    let unacked = 0;

    function send(message) {
      if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
    }
    function sendSize() {
      send({ resize: [term.cols, term.rows] });
    }

    ws.onopen = function () {
      // Tells the server that this page acknowledges what it has shown (flow control).
      send({ ack: 0 });
      fit.fit();
      sendSize();
      term.focus();
    };
    // Output is written with a callback; the server holds further output back until the
    // terminal has caught up, so a flood never piles up in the page.
    ws.onmessage = function (event) {
      const bytes = new Uint8Array(event.data);
      term.write(decoder.decode(bytes, { stream: true }), function () {
        unacked += bytes.length;
        if (unacked >= ACK_EVERY) {
          send({ ack: unacked });
          unacked = 0;
        }
      });
    };
    ws.onclose = function (event) {
      showStatus(event.reason || '连接已断开');
      term.options.cursorBlink = false;
    };
    ws.onerror = function () {
      showStatus('连接已断开');
    };

    // The program switches a tab's encoding while it runs ("GBK编码" in the tab's menu): the
    // page reads what comes next in it, the server types in it.
    window.velnorSetEncoding = function (name) {
      decoder = makeDecoder(name);
      send({ encoding: name });
    };
    term.onData(function (data) { send({ data: data }); });
    term.onBinary(function (data) { send({ data: data }); });
    term.onResize(function () { sendSize(); });
    term.onTitleChange(function (title) { if (title) document.title = title; });
    window.addEventListener('resize', function () { fit.fit(); });

    function paste() {
      if (!navigator.clipboard || !navigator.clipboard.readText) return;
      navigator.clipboard.readText().then(function (text) { if (text) term.paste(text); }).catch(function () {});
    }
    function copy() {
      const text = term.getSelection();
      if (text && navigator.clipboard) navigator.clipboard.writeText(text).catch(function () {});
    }
    term.attachCustomKeyEventHandler(function (e) {
      if (e.type === 'keydown' && e.ctrlKey && e.shiftKey && (e.key === 'V' || e.key === 'v')) {
        paste();
        e.preventDefault();
        return false;
      }
      if (e.type === 'keydown' && e.ctrlKey && e.shiftKey && (e.key === 'C' || e.key === 'c')) {
        copy();
        e.preventDefault();
        return false;
      }
      return true;
    });
    document.getElementById('terminal').addEventListener('contextmenu', function (e) {
      e.preventDefault();
      menu.style.left = e.clientX + 'px';
      menu.style.top = e.clientY + 'px';
      menu.hidden = false;
    });
    menu.addEventListener('click', function (e) {
      const action = e.target.dataset.action;
      menu.hidden = true;
      if (action === 'paste') paste();
      if (action === 'copy') copy();
      term.focus();
    });
    document.addEventListener('click', function (e) {
      if (!menu.contains(e.target)) menu.hidden = true;
    });
  }

  function readSecret() {
    const hash = window.location.hash.replace(/^#/, '');
    for (const pair of hash.split('&')) {
      if (pair.startsWith('secret=')) {
        const value = pair.slice(7);
        return /^[A-Za-z0-9_-]+$/.test(value) ? value : '';
      }
    }
    return '';
  }

  const query = readQuery();
  const secret = readSecret();
  // The address holds the password and the key: take them out of the history as soon as read.
  if (window.location.search || window.location.hash) window.history.replaceState(null, '', window.location.pathname);

  if (query.hostname && autoLogin) {
    const body = new URLSearchParams();
    body.append('hostname', query.hostname);
    body.append('port', query.port || '');
    body.append('username', query.username || '');
    body.append('password', decodeBase64Utf8(query.password || ''));
    if (query.totp) body.append('totp', query.totp);
    if (query.encoding) body.append('encoding', query.encoding);
    postLogin(body);
  } else {
    form.hidden = false;
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      form.querySelectorAll('button').forEach((b) => { b.disabled = true; });
      postLogin(new FormData(form));
    });
  }
})();
