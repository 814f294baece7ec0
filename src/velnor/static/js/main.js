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
  // Acknowledgements go once per animation frame; a page that gets no frames (hidden) still
  // acknowledges this often, so that its shell is not held back for good.
  const ACK_LATEST_MS = 100;
  const LOST_TEXT = '连接已断开，按回车键重连';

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

  // The login's fields as first posted, so that a page whose link was lost logs in again with
  // them; its terminal (and the scrollback in it) stays.
  let loginFields = null;
  let reconnectShell = null;  // set once a terminal is open: logs in again and reattaches

  function copyFields(body) {
    const copy = new body.constructor();
    for (const [key, value] of body) copy.append(key, value);
    return copy;
  }

  // Posts the login; the reply's worker id and encoding, or null (the status says why).
  async function login(body) {
    body.append('_xsrf', xsrf);
    if (secret) body.append('_secret', secret);
    let reply;
    try {
      const response = await fetch('/', { method: 'POST', body: body, credentials: 'same-origin' });
      reply = await response.json();
    } catch (e) {
      showStatus('无法连接终端服务: ' + e);
      return null;
    }
    if (reply.status !== null && reply.status !== undefined) {
      showStatus(reply.status);
      return null;
    }
    showStatus('');
    return reply;
  }

  async function postLogin(body) {
    loginFields = copyFields(body);
    const reply = await login(body);
    if (!reply) {
      form.querySelectorAll('button').forEach((b) => { b.disabled = false; });
      return;
    }
    form.hidden = true;
    openTerminal(reply.id, reply.encoding);
  }

  // The page's WebSocket, opened by socket_worker.js on a thread of its own where the page can
  // have one; either way with the WebSocket's own surface (readyState, send, the four events,
  // binary messages as ArrayBuffer).
  function openSocket(url, protocols) {
    let worker = null;
    try {
      worker = new Worker('static/js/socket_worker.js');
    } catch (e) {
      worker = null;
    }
    if (!worker) {
      const direct = new WebSocket(url, protocols);
      direct.binaryType = 'arraybuffer';
      return direct;
    }
    const socket = {
      readyState: WebSocket.CONNECTING,
      send: function (text) { worker.postMessage({ send: text }); },
      onopen: null, onmessage: null, onclose: null, onerror: null,
    };
    const fire = function (name, event) { if (socket[name]) socket[name](event); };
    worker.onmessage = function (event) {
      const m = event.data;
      if (m.data) {
        fire('onmessage', { data: m.data });
      } else if (m.open) {
        socket.readyState = WebSocket.OPEN;
        fire('onopen', {});
      } else if (m.close !== undefined) {
        socket.readyState = WebSocket.CLOSED;
        fire('onclose', { reason: m.close });
      } else if (m.error) {
        fire('onerror', {});
      }
    };
    worker.onerror = function () {
      socket.readyState = WebSocket.CLOSED;
      fire('onclose', { reason: '' });
    };
    worker.postMessage({ open: [url, protocols] });
    return socket;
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
    let ws = null;
    let lost = false;       // the link ended: Enter logs in again
    let reconnecting = false;
    let setDecoder = null;  // the encoding of the shell attached now

    function send(message) {
      if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
    }
    function sendSize() {
      send({ resize: [term.cols, term.rows] });
    }

    // Flow control: the server sends at most a window of output ahead of what the terminal
    // has parsed, sized to the pace at which this page acknowledges, so a flood never piles
    // up here and Ctrl+C is not stuck behind it. The terminal gets one piece at a time: what
    // arrived while it parsed and drew the last one, up to about PIECE_MS of its parsing (a
    // key pressed meanwhile waits for the piece). In a flood the pieces grow, and with them
    // the share of time spent parsing rather than drawing frames; a key's echo still goes
    // out alone, at once.
    const PIECE_MS = 80;
    let bytesPerMs = 0;  // the terminal's parsing, measured on large pieces, across shells

    // A shell's socket on this terminal: the first, and each one a reconnect brings.
    function attach(workerId, workerEncoding) {
      const socket = openSocket(scheme + window.location.host + '/ws?id=' + encodeURIComponent(workerId), protocols);
      let decoder = makeDecoder(workerEncoding);
      setDecoder = function (name) { decoder = makeDecoder(name); };
      let parsed = 0;
      let frame = 0;
      let timer = 0;
      let queued = [];
      let writing = false;
      ws = socket;
      lost = false;
      document.body.classList.remove('lost');
      function acknowledge() {
        if (frame) cancelAnimationFrame(frame);
        if (timer) clearTimeout(timer);
        frame = timer = 0;
        if (parsed > 0 && ws === socket) send({ ack: parsed });
        parsed = 0;
      }
      function writeQueued() {
        if (writing || queued.length === 0) return;
        const most = Math.max(65536, bytesPerMs * PIECE_MS);
        let take = 0;
        let size = 0;
        while (take < queued.length && (take === 0 || size + queued[take].bytes <= most)) size += queued[take++].bytes;
        const pieces = queued.splice(0, take);
        const text = pieces.length === 1 ? pieces[0].text : pieces.map(function (p) { return p.text; }).join('');
        const started = performance.now();
        writing = true;
        term.write(text, function () {
          const ms = performance.now() - started;
          if (size >= 65536 && ms > 1) bytesPerMs = bytesPerMs ? 0.7 * bytesPerMs + 0.3 * size / ms : size / ms;
          writing = false;
          parsed += size;
          if (!frame) frame = requestAnimationFrame(acknowledge);
          if (!timer) timer = setTimeout(acknowledge, ACK_LATEST_MS);
          writeQueued();
        });
      }
      socket.onopen = function () {
        // Tells the server that this page acknowledges what it has shown (flow control).
        send({ ack: 0 });
        fit.fit();
        sendSize();
        term.options.cursorBlink = true;
        term.focus();
      };
      socket.onmessage = function (event) {
        queued.push({ text: decoder.decode(new Uint8Array(event.data), { stream: true }), bytes: event.data.byteLength });
        writeQueued();
      };
      socket.onclose = function (event) {
        if (ws !== socket) return;
        showStatus(event.reason || '连接已断开');
        markLost();
      };
      socket.onerror = function () {
        if (ws === socket) showStatus('连接已断开');
      };
    }

    // The page says it in the terminal itself, below what the shell printed, which stays.
    function markLost() {
      if (lost) return;
      lost = true;
      document.body.classList.add('lost');
      term.options.cursorBlink = false;
      term.write('\r\n\x1b[31m' + LOST_TEXT + '\x1b[0m\r\n');
    }
    // Logs in again with the page's login (the server brings the session's shell back) and
    // attaches the new shell to this same terminal. True when it did.
    reconnectShell = async function () {
      if (reconnecting || !loginFields) return false;
      reconnecting = true;
      showStatus('正在重连…');
      try {
        const reply = await login(copyFields(loginFields));
        if (!reply) {
          term.write('\x1b[31m' + LOST_TEXT + '\x1b[0m\r\n');
          return false;
        }
        attach(reply.id, reply.encoding);
        return true;
      } finally {
        reconnecting = false;
      }
    };
    // The program calls it when the session came back without the page ("重连" in the tree, or
    // the setting that reconnects by itself).
    window.velnorReconnect = function () { if (lost) reconnectShell(); };
    // The program switches a tab's encoding while it runs ("GBK编码" in the tab's menu): the
    // page reads what comes next in it, the server types in it.
    window.velnorSetEncoding = function (name) {
      if (setDecoder) setDecoder(name);
      send({ encoding: name });
    };
    attach(id, encoding);

    term.onData(function (data) {
      if (lost) {
        if (data === '\r') reconnectShell();
        return;
      }
      send({ data: data });
    });
    term.onBinary(function (data) { if (!lost) send({ data: data }); });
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
