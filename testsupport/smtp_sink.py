#!/usr/bin/python3
# A real SMTP server on loopback for the mail tests: it stores every message it accepts as
# NNNN.eml (the bytes as sent), NNNN.parsed (what Python's mail parser reads from it) and, last,
# NNNN.env (envelope, TLS and login) in the given folder.
#
# usage: smtp_sink.py --dir DIR [--host 127.0.0.1] [--refuse ADDR]... [--starttls]
#                     [--auth USER:PASSWORD] [--hold-ms N]
# With --hold-ms each message is held that long after its data before it is answered (a slow
# mail server); other connections are served meanwhile.
# Once it listens it writes its port to DIR/port (written whole, then renamed into place).
# It ends on SIGTERM or when its standard input closes.
import argparse
import asyncio
import email
import email.policy
import logging
import os
import signal
import ssl
import subprocess
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class Sink:
    def __init__(self, folder, refused, hold_ms=0):
        self.folder = folder
        self.refused = {a.lower() for a in refused}
        self.hold_ms = hold_ms
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.hold_ms > 0:
            await asyncio.sleep(self.hold_ms / 1000.0)
        self.count += 1
        base = os.path.join(self.folder, "%04d" % self.count)
        content = envelope.original_content or envelope.content
        if isinstance(content, str):
            content = content.encode("utf-8", "surrogateescape")
        write_atomic(base + ".eml", content)
        login = session.auth_data.login if isinstance(session.auth_data, LoginPassword) else b""
        lines = ["from=%s" % envelope.mail_from]
        lines += ["to=%s" % r for r in envelope.rcpt_tos]
        lines.append("tls=%s" % ("yes" if session.ssl else "no"))
        lines.append("auth=%s" % (login.decode("utf-8", "replace") if login else ""))
        lines.append("helo=%s" % (session.host_name or ""))
        try:
            parsed = describe(content)
        except Exception as e:  # the test sees why
            parsed = "error\t" + escape(repr(e)) + "\n"
        write_atomic(base + ".parsed", parsed.encode("utf-8"))
        write_atomic(base + ".env", ("\n".join(lines) + "\n").encode("utf-8"))
        return "250 Message accepted"


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


# What Python's own mail parser reads from the message, so that the tests do not check the
# encoder against a decoder of the same hand: one line per header (raw and decoded) and per part.
def describe(raw):
    out = []
    head = raw.split(b"\r\n\r\n", 1)[0]
    for line in head.split(b"\r\n"):
        out.append("rawline\t" + escape(line.decode("latin-1")))
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    for name, value in msg.items():
        out.append("header\t%s\t%s" % (escape(name), escape(str(value))))
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        out.append("part\t%s\t%s\t%s\t%s" % (part.get_content_type(), part.get_content_charset() or "",
                                            escape(part.get_filename() or ""), payload.hex()))
    return "\n".join(out) + "\n"


def make_tls_context(folder):
    key = os.path.join(folder, "sink.key")
    crt = os.path.join(folder, "sink.crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", crt, "-days", "1", "-subj", "/CN=localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(crt, key)
    return ctx


def main():
    # Only the messages speak; aiosmtpd's own warnings and session logs would clutter the tests.
    warnings.simplefilter("ignore")
    logging.disable(logging.CRITICAL)
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--refuse", action="append", default=[])
    p.add_argument("--starttls", action="store_true")
    p.add_argument("--auth", default="")
    p.add_argument("--hold-ms", type=int, default=0)
    a = p.parse_args()

    handler = Sink(a.dir, a.refuse, a.hold_ms)
    kwargs = {"hostname": "sink.test"}
    if a.starttls:
        kwargs["tls_context"] = make_tls_context(a.dir)
    if a.auth:
        user, _, password = a.auth.partition(":")

        def authenticator(server, session, envelope, mechanism, data):
            ok = (isinstance(data, LoginPassword) and data.login == user.encode()
                  and data.password == password.encode())
            return AuthResult(success=ok, auth_data=data if ok else None)

        kwargs["authenticator"] = authenticator
        kwargs["auth_require_tls"] = False
        kwargs["auth_required"] = True

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(handler, **kwargs), host=a.host, port=0))
    port = server.sockets[0].getsockname()[1]
    write_atomic(os.path.join(a.dir, "port"), str(port).encode())

    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_reader(sys.stdin.fileno(), lambda: loop.stop() if not os.read(sys.stdin.fileno(), 4096) else None)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
