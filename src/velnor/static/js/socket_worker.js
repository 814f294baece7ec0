// The terminal page's WebSocket, on a thread of its own: while the page's own thread parses and
// draws a flood, the socket's data keeps coming in here instead of waiting for that thread to
// be free, and reaches the page in the few large pieces it can take. Messages from the page:
// {open: [url, protocols]} and {send: text}; to the page: {open}, {data: ArrayBuffer} (moved,
// not copied), {close: reason}, {error}.
'use strict';
let socket = null;
onmessage = function (event) {
  const message = event.data;
  if (message.open) {
    socket = new WebSocket(message.open[0], message.open[1]);
    socket.binaryType = 'arraybuffer';
    socket.onopen = function () { postMessage({ open: true }); };
    socket.onmessage = function (e) { postMessage({ data: e.data }, [e.data]); };
    socket.onclose = function (e) { postMessage({ close: e.reason || '' }); };
    socket.onerror = function () { postMessage({ error: true }); };
  } else if (typeof message.send === 'string' && socket && socket.readyState === WebSocket.OPEN) {
    socket.send(message.send);
  }
};
