"""Shared helpers of the lab's command shims: the host description written by scripts/lab."""
import json

HOST_FILE = "/usr/local/etc/lab/host.json"


def host():
    with open(HOST_FILE, encoding="utf-8") as f:
        return json.load(f)
