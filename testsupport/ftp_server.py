#!/usr/bin/python3
# A real FTP server on loopback for the package tests (pyftpdlib): anonymous read-only access to
# a folder, passive mode only.
#
# usage: ftp_server.py --root DIR --dir STATE [--host 127.0.0.1] [--port N] [--rate BYTES_PER_SECOND]
#                      [--cut BYTES] [--user NAME:PASSWORD]
# --user adds a login with full rights (read, write, append) on the root besides anonymous.
# --port 0 (the default) takes a free port. With --no-stdin it ends on SIGTERM only.
# --rate throttles every download; --cut ends the transfer of any file whose name holds "cut"
# after that many bytes (the server still announces the whole size).
# Once it listens it writes its port to STATE/port (written whole, then renamed into place).
# It ends on SIGTERM or when its standard input closes.
import argparse
import logging
import os
import signal
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class CutFile:
    def __init__(self, f, limit):
        self.f = f
        self.left = limit
        self.name = f.name
        self.closed = False

    def read(self, n=-1):
        if self.left <= 0:
            return b""
        data = self.f.read(min(n, self.left) if n >= 0 else self.left)
        self.left -= len(data)
        return data

    def seek(self, *a):
        return self.f.seek(*a)

    def close(self):
        self.closed = True
        self.f.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--rate", type=int, default=0)
    p.add_argument("--cut", type=int, default=-1)
    p.add_argument("--user", default="")
    p.add_argument("--no-stdin", action="store_true")
    a = p.parse_args()
    logging.basicConfig(level=logging.WARNING)

    class Fs(AbstractedFS):
        def open(self, filename, mode):
            f = super().open(filename, mode)
            if a.cut >= 0 and "cut" in os.path.basename(filename):
                return CutFile(f, a.cut)
            return f

    auth = DummyAuthorizer()
    auth.add_anonymous(a.root)
    if a.user:
        name, _, password = a.user.partition(":")
        auth.add_user(name, password, a.root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = auth
    handler.abstracted_fs = Fs
    handler.permit_foreign_addresses = False
    if a.rate > 0:
        dtp = ThrottledDTPHandler
        dtp.write_limit = a.rate
        handler.dtp_handler = dtp
    server = FTPServer((a.host, a.port), handler)
    port = server.socket.getsockname()[1]
    tmp = os.path.join(a.dir, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, os.path.join(a.dir, "port"))

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(1):
                pass
        finally:
            os.kill(os.getpid(), signal.SIGTERM)

    if not a.no_stdin:
        threading.Thread(target=watch_stdin, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *x: server.close_all() or os._exit(0))
    server.serve_forever()


if __name__ == "__main__":
    main()
