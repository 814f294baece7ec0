#!/usr/bin/python3
"""Small TCP servers of the lab's fault and network fixtures.

  tcptool.py delay LISTEN_HOST:PORT TARGET_HOST:PORT DELAY_MS
      forwards every connection to the target and delivers each chunk of data
      DELAY_MS milliseconds after it arrived, in both directions, keeping order;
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


async def pump(reader, writer, delay):
    """Copy reader to writer, holding every chunk until `delay` seconds after its arrival."""
    # Bounded, so that a slow receiver slows the sender down as TCP would (at most 16 MiB held).
    queue = asyncio.Queue(maxsize=256)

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
            data = await reader.read(65536)
            if not data:
                break
            await queue.put((time.monotonic() + delay, data))
    except (ConnectionError, OSError):
        pass
    await queue.put((time.monotonic() + delay, None))
    try:
        await sender
    except (ConnectionError, OSError):
        pass


async def delay_proxy(listen, target, delay_ms):
    delay = delay_ms / 1000.0
    thost, tport = split_addr(target)

    async def handle(creader, cwriter):
        try:
            sreader, swriter = await asyncio.open_connection(thost, tport)
        except OSError:
            cwriter.close()
            return
        await asyncio.gather(pump(creader, swriter, delay), pump(sreader, cwriter, delay))
        for w in (cwriter, swriter):
            w.close()

    host, port = split_addr(listen)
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
    if len(argv) == 4 and argv[0] == "delay":
        asyncio.run(delay_proxy(argv[1], argv[2], float(argv[3])))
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
