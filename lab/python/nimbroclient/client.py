"""The platform client: c.compute.get_instance_vnc_console(uuid) gives the console of a desktop.

The reply prints like the platform's own (a Python 2 dictionary with unicode strings). The
console is served by the controller; container installations serve it over https, traditional
ones over http, so the scheme follows the SSH port the caller's session came in on.
"""
import hashlib
import json
import os
import re

_HOST = "/usr/local/etc/lab/host.json"
_UUID = re.compile(r"^[0-9a-fA-F-]{8,64}$")


class ConsoleReply(dict):
    def __repr__(self):
        c = self["console"]
        return ("{u'console': {u'type': u'%s', u'url': u'%s', u'password': u'%s', u'port': %d}}"
                % (c["type"], c["url"], c["password"], c["port"]))


class Compute:
    def get_instance_vnc_console(self, instance_id):
        if not isinstance(instance_id, str) or not _UUID.match(instance_id):
            raise ValueError("Instance %r could not be found." % (instance_id,))
        with open(_HOST, encoding="utf-8") as f:
            host = json.load(f)
        conn = os.environ.get("SSH_CONNECTION", "").split()
        docker = len(conn) == 4 and conn[3] == str(host["docker_port"])
        digest = hashlib.sha1(instance_id.encode()).hexdigest()
        scheme = "https" if docker else "http"
        url = "%s://%s:6080/vnc_lite.html?token=%s" % (scheme, host["controller"], digest[:32])
        return ConsoleReply(console={"type": "novnc", "url": url, "password": digest[-8:],
                                     "port": 5900 + int(digest[:2], 16) % 64})


class Client:
    def __init__(self):
        self.compute = Compute()


client = Client()
