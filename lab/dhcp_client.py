#!/usr/bin/env python3
"""A DHCP client for lab tests that speaks for many hardware addresses at once.

Run it in the client namespace (ip netns exec hxlab-dhcpc lab/dhcp_client.py ...). For each
client address it broadcasts a DISCOVER from 0.0.0.0:68 and, with --request, a REQUEST for
the offered address (naming the offering server, or --server), through a packet socket on the interface (the interface has no address,
and replies go to the broadcast address). Prints one JSON object per client and message:

  {"mac": "02:48:58:20:00:01", "sent": "discover", "reply": {"type": 2, "yiaddr": ...,
   "siaddr": ..., "length": 274, "options": [[53, "02"], [54, "c0a88901"], ...]}}

with "reply": null when nothing came within --timeout seconds. Configures nothing.
"""
import argparse
import json
import os
import select
import socket
import struct
import sys
import time

ETH_P_IP = 0x0800
DISCOVER, OFFER, REQUEST, ACK = 1, 2, 3, 5


def mac_bytes(text):
    parts = text.split(":")
    if len(parts) != 6:
        raise ValueError(f"not a MAC address: {text}")
    return bytes(int(p, 16) for p in parts)


def mac_text(raw):
    return ":".join(f"{b:02x}" for b in raw)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def dhcp_message(mac, xid, kind, requested=None, server=None):
    header = struct.pack("!BBBBIHH4s4s4s4s16s64s128s", 1, 1, 6, 0, xid, 0, 0x8000, bytes(4), bytes(4), bytes(4),
                         bytes(4), mac + bytes(10), bytes(64), bytes(128))
    options = b"\x63\x82\x53\x63" + bytes([53, 1, kind])
    options += bytes([61, 7, 1]) + mac
    if requested:
        options += bytes([50, 4]) + socket.inet_aton(requested)
    if server:
        options += bytes([54, 4]) + socket.inet_aton(server)
    options += bytes([55, 6, 1, 3, 6, 51, 66, 67, 255])
    return header + options


def frame(mac, payload):
    udp = struct.pack("!HHHH", 68, 67, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0, bytes(4),
                     b"\xff\xff\xff\xff")
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return b"\xff" * 6 + mac + struct.pack("!H", ETH_P_IP) + ip + udp


def parse_options(raw):
    options, pos = [], 0
    while pos < len(raw):
        tag = raw[pos]
        pos += 1
        if tag == 0:
            continue
        if tag == 255 or pos >= len(raw):
            break
        length = raw[pos]
        options.append([tag, raw[pos + 1:pos + 1 + length].hex()])
        pos += 1 + length
    return options


def reply_of(packet, xid):
    """The DHCP reply in an Ethernet frame, or None when it is something else."""
    if len(packet) < 14 + 20 + 8 or struct.unpack("!H", packet[12:14])[0] != ETH_P_IP:
        return None
    ihl = (packet[14] & 0x0F) * 4
    if packet[14 + 9] != socket.IPPROTO_UDP:
        return None
    udp = 14 + ihl
    sport, dport, length = struct.unpack("!HHH", packet[udp:udp + 6])
    if sport != 67 or dport != 68:
        return None
    dhcp = packet[udp + 8:udp + length]
    if len(dhcp) < 240 or dhcp[0] != 2 or struct.unpack("!I", dhcp[4:8])[0] != xid:
        return None
    options = parse_options(dhcp[240:])
    kind = next((int(v[:2], 16) for t, v in options if t == 53 and v), None)
    return {"type": kind, "yiaddr": socket.inet_ntoa(dhcp[16:20]), "siaddr": socket.inet_ntoa(dhcp[20:24]),
            "chaddr": dhcp[28:44].hex(), "length": len(dhcp), "options": options,
            "source": socket.inet_ntoa(packet[14 + 12:14 + 16])}


def exchange(sock, mac, xid, message, wanted, timeout):
    sock.send(frame(mac, message))
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        if not select.select([sock], [], [], left)[0]:
            return None
        reply = reply_of(sock.recv(4096), xid)
        if reply and reply["type"] == wanted:
            return reply


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iface", required=True)
    parser.add_argument("--mac", action="append", default=[], help="a client address (repeatable)")
    parser.add_argument("--base", help="first of --count consecutive client addresses")
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--request", action="store_true", help="request the offered address too")
    parser.add_argument("--timeout", type=float, default=2.0, help="seconds to wait for each reply")
    parser.add_argument("--server", help="the server the request names (option 54) instead of the offer's")
    args = parser.parse_args()
    macs = [mac_bytes(m) for m in args.mac]
    if args.base:
        first = int.from_bytes(mac_bytes(args.base), "big")
        macs += [(first + i).to_bytes(6, "big") for i in range(args.count)]
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
    sock.bind((args.iface, 0))
    for mac in macs:
        xid = int.from_bytes(os.urandom(4), "big")
        offer = exchange(sock, mac, xid, dhcp_message(mac, xid, DISCOVER), OFFER, args.timeout)
        print(json.dumps({"mac": mac_text(mac), "sent": "discover", "reply": offer}), flush=True)
        if args.request and offer:
            server = args.server or next(
                (socket.inet_ntoa(bytes.fromhex(v)) for t, v in offer["options"] if t == 54), None)
            ack = exchange(sock, mac, xid, dhcp_message(mac, xid, REQUEST, offer["yiaddr"], server), ACK,
                           args.timeout)
            print(json.dumps({"mac": mac_text(mac), "sent": "request", "reply": ack}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
