#!/usr/bin/python3
"""Small TCP servers of the lab's fault and network fixtures.

  tcptool.py delay LISTEN_HOST:PORT TARGET_HOST:PORT DELAY_MS [RATE]
      forwards every connection to the target and delivers each chunk of data
      DELAY_MS milliseconds after it arrived, in both directions, keeping order; with a
      RATE (bytes per second, 0 for none) each direction of each connection carries at most
      that much, as a link of that speed would;
  tcptool.py silent HOST:PORT
      accepts connections, reads and discards what arrives, never sends a byte;
  tcptool.py open HOST PORT [PORT...]
      accepts connections on each port and closes them at once (open ports for scans);
  tcptool.py frames IFACE BYTES
      sends raw Ethernet frames of a local experimental type out of IFACE, BYTES bytes in all
      (as the interface counts them: headers included), so that its transmitted bytes, and its
      peer's received bytes, grow by exactly BYTES.
"""
import asyncio
import socket
import sys
import time


def split_addr(text):
    host, _, port = text.rpartition(":")
    return host, int(port)


async def pump(reader, writer, delay, rate=0):
    """Copy reader to writer, holding every chunk until `delay` seconds after its arrival; with a
    rate, a chunk also waits for the chunks before it to pass at `rate` bytes per second."""
    # Bounded, so that a slow receiver slows the sender down as TCP would (at most 16 MiB held).
    queue = asyncio.Queue(maxsize=256)
    # With a rate: chunks of about 20 ms of the link, and no more read than the link carries in
    # the next 50 ms, so that the sender feels the cap at once (pausing a transfer stops it).
    size = max(1024, min(65536, int(rate / 50))) if rate else 65536
    free_at = time.monotonic()  # when the link has sent everything taken so far

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()

    sender = asyncio.ensure_future(deliver())
    try:
        while True:
            if rate:
                ahead = free_at - time.monotonic()
                if ahead > 0.05:
                    await asyncio.sleep(ahead - 0.05)
            data = await reader.read(size)
            if not data:
                break
            now = time.monotonic()
            if rate:
                free_at = max(now, free_at) + len(data) / rate
                await queue.put((free_at + delay, data))
            else:
                await queue.put((now + delay, data))
    except (ConnectionError, OSError):
        pass
    await queue.put((time.monotonic() + delay, None))
    try:
        await sender
    except (ConnectionError, OSError):
        pass


async def delay_proxy(listen, target, delay_ms, rate=0.0):
    delay = delay_ms / 1000.0
    thost, tport = split_addr(target)
    # With a cap, the kernel's buffers are kept small too, so that little is in flight beyond it.
    buf = max(16384, int(rate / 10)) if rate else 0

    async def handle(creader, cwriter):
        try:
            if buf:
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buf)
                s.setblocking(False)
                await asyncio.get_running_loop().sock_connect(s, (thost, tport))
                sreader, swriter = await asyncio.open_connection(sock=s)
            else:
                sreader, swriter = await asyncio.open_connection(thost, tport)
        except OSError:
            cwriter.close()
            return
        await asyncio.gather(pump(creader, swriter, delay, rate), pump(sreader, cwriter, delay, rate))
        for w in (cwriter, swriter):
            w.close()

    host, port = split_addr(listen)
    if buf:
        ls = socket.socket()
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buf)  # inherited by accepted connections
        ls.bind((host, port))
        server = await asyncio.start_server(handle, sock=ls)
    else:
        server = await asyncio.start_server(handle, host, port, reuse_address=True)
    async with server:
        await server.serve_forever()


async def silent(listen):
    async def handle(reader, writer):
        try:
            while await reader.read(65536):
                pass
        except (ConnectionError, OSError):
            pass
        writer.close()

    host, port = split_addr(listen)
    server = await asyncio.start_server(handle, host, port, reuse_address=True)
    async with server:
        await server.serve_forever()


async def open_ports(host, ports):
    async def handle(reader, writer):
        writer.close()

    servers = [await asyncio.start_server(handle, host, p, reuse_address=True) for p in ports]
    await asyncio.gather(*(s.serve_forever() for s in servers))


ETH_HEADER, ETH_MAX = 14, 1514
ETHERTYPE_LOCAL = 0x88B5  # IEEE 802 local experimental: nothing on the machine takes it up


def frame_sizes(total):
    """Frame lengths adding up to total, each between a bare header and a full frame."""
    if total == 0:
        return []
    count = -(-total // ETH_MAX)
    if total < ETH_HEADER * count:
        raise ValueError(f"{total} bytes cannot be sent as Ethernet frames (at least {ETH_HEADER})")
    base, extra = divmod(total, count)
    return [base + 1] * extra + [base] * (count - extra)


def send_frames(iface, total):
    with open(f"/sys/class/net/{iface}/address") as f:
        src = bytes.fromhex(f.read().strip().replace(":", ""))
    head = b"\xff" * 6 + src + ETHERTYPE_LOCAL.to_bytes(2, "big")
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as s:
        s.bind((iface, 0))
        for size in frame_sizes(total):
            s.send(head + b"\x00" * (size - ETH_HEADER))


def main(argv):
    if len(argv) in (4, 5) and argv[0] == "delay":
        asyncio.run(delay_proxy(argv[1], argv[2], float(argv[3]), float(argv[4]) if len(argv) == 5 else 0.0))
    elif len(argv) == 2 and argv[0] == "silent":
        asyncio.run(silent(argv[1]))
    elif len(argv) >= 3 and argv[0] == "open":
        asyncio.run(open_ports(argv[1], [int(p) for p in argv[2:]]))
    elif len(argv) == 3 and argv[0] == "frames" and argv[2].isdigit():
        try:
            send_frames(argv[1], int(argv[2]))
        except (OSError, ValueError) as e:
            print(f"tcptool frames: {e}", file=sys.stderr)
            sys.exit(1)
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv[1:])
