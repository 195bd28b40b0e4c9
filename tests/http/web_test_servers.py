#!/usr/bin/env python3
"""Loopback servers for the web request tests.

Usage: web_test_servers.py WORKDIR

Generates the test certificates in WORKDIR with openssl, starts on 127.0.0.1:
  http           the origin server (routes below)
  https_self     the same routes over TLS with a self-signed certificate
  https_expired  ... with a certificate that expired in 2021
  https_wrong    ... with a certificate issued for wrong.example
  proxy          a forward proxy (absolute-form requests and CONNECT tunnels)
  closed         a port nobody listens on
prints one line "name=port ..." on stdout and runs until stdin closes.

Origin routes (any method; an unknown path echoes):
  /echo          text: "METHOD TARGET", the request header lines as received, an
                 empty line, then the request body
  /cookies       Set-Cookie a=1 (with Path), Set-Cookie b=2, set-cookie c=3
  /redirect      302 to /target?via=redirect with a body of its own
  /target        "target reached by METHOD"
  /redirect-loop 302 to itself
  /meta-utf8 /meta-gbk /meta-late /meta-big5 /meta-unknown   pages with charset tags
  /zero          "abc", a zero byte, "def"
  /drop          announces 100000 bytes, sends 5000, closes the connection
  /stall-body    announces 100 bytes, sends 10, then stays silent
  /silent        reads the request and never answers
  /hangup        reads the request and closes the connection
  /deaf          reads no request body and never answers
  /slow          answers "slow answer" after one second
  /status        404 with the reason phrase "Not Here At All"
  /peer          the client's port: requests over one connection get the same
  /chunked       3 MB in chunked transfer encoding (bytes i % 251)
  /body?size=N&announce=1   N bytes "x", with a Content-Length line when announce
                 is 1, else in chunked transfer encoding
  /announce-only?size=N     announces N bytes, sends none and stays silent
  /endless       chunks of 64 KiB without end (until the client goes away)
  /dribble       announces 1000 bytes and sends one every 200 ms
"""

import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

STOP = threading.Event()
VERBS = ["GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"]

META_UTF8 = '<html><head><meta charset="utf-8"></head><body>中文页面</body></html>'.encode("utf-8")
# Declares gbk but holds UTF-8 bytes: only an untouched body keeps them.
META_GBK = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=gbk">'
            '</head><body>中文</body></html>').encode("utf-8")
META_LATE = b"<html>" + b" " * 1100 + '<meta charset="utf-8">中文</html>'.encode("utf-8")
META_BIG5 = b'<meta charset="big5">' + "中文".encode("big5")
META_UNKNOWN = b'<meta charset="x-no-such-charset">' + "中文".encode("gbk")
CHUNKED_SIZE = 3 * 1024 * 1024


def chunked_payload():
    return bytes(i % 251 for i in range(CHUNKED_SIZE))


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class OriginHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send_raw(self, status_line, headers, body, declared_length=None):
        lines = [status_line] + ["%s: %s" % pair for pair in headers]
        length = len(body) if declared_length is None else declared_length
        lines.append("Content-Length: %d" % length)
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        try:
            self.wfile.write(head if self.command == "HEAD" else head + body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client refused the answer and went away

    def route(self):
        parts = urlsplit(self.path)
        path = parts.path
        query = {name: values[0] for name, values in parse_qs(parts.query).items()}
        if path == "/deaf":
            STOP.wait(10)
            self.close_now()
            return
        body = self.read_body()
        page = {
            "/meta-utf8": META_UTF8, "/meta-gbk": META_GBK, "/meta-late": META_LATE,
            "/meta-big5": META_BIG5, "/meta-unknown": META_UNKNOWN, "/zero": b"abc\0def",
        }.get(path)
        if page is not None:
            self.send_raw("HTTP/1.1 200 OK", [("Content-Type", "text/html")], page)
        elif path == "/cookies":
            self.send_raw("HTTP/1.1 200 OK", [("Set-Cookie", "a=1; Path=/"), ("Set-Cookie", "b=2"),
                                              ("set-cookie", "c=3")], b"cookies set")
        elif path == "/redirect":
            self.send_raw("HTTP/1.1 302 Found", [("Location", "/target?via=redirect")],
                          b'<a href="/target">moved</a>')
        elif path == "/redirect-loop":
            self.send_raw("HTTP/1.1 302 Found", [("Location", "/redirect-loop")], b"again")
        elif path == "/target":
            self.send_raw("HTTP/1.1 200 OK", [], ("target reached by " + self.command).encode())
        elif path == "/status":
            self.send_raw("HTTP/1.1 404 Not Here At All", [], b"missing")
        elif path == "/peer":
            self.send_raw("HTTP/1.1 200 OK", [], str(self.client_address[1]).encode())
        elif path == "/drop":
            self.send_raw("HTTP/1.1 200 OK", [], b"x" * 5000, declared_length=100000)
            self.close_now()
        elif path == "/stall-body":
            self.send_raw("HTTP/1.1 200 OK", [], b"0123456789", declared_length=100)
            STOP.wait(10)
            self.close_now()
        elif path == "/hangup":
            self.close_now()
        elif path == "/silent":
            STOP.wait(10)
            self.close_now()
        elif path == "/slow":
            time.sleep(1.0)
            self.send_raw("HTTP/1.1 200 OK", [], b"slow answer")
        elif path == "/chunked":
            self.send_chunked(chunked_payload())
        elif path == "/body":
            payload = b"x" * int(query["size"])
            if query.get("announce") == "1":
                self.send_raw("HTTP/1.1 200 OK", [], payload)
            else:
                self.send_chunked(payload)
        elif path == "/announce-only":
            self.send_raw("HTTP/1.1 200 OK", [], b"", declared_length=int(query["size"]))
            STOP.wait(10)
            self.close_now()
        elif path == "/endless":
            self.send_endless()
        elif path == "/dribble":
            self.send_raw("HTTP/1.1 200 OK", [], b"", declared_length=1000)
            self.send_slowly(b"d" * 1000, 0.2)
        else:
            self.echo(body)

    def echo(self, body):
        lines = ["%s %s" % (self.command, self.path)]
        lines += ["%s: %s" % pair for pair in self.headers.items()]
        text = ("\n".join(lines) + "\n\n").encode("latin-1") + body
        self.send_raw("HTTP/1.1 200 OK", [("Content-Type", "text/plain")], text)

    def send_chunked(self, payload):
        self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        for start in range(0, len(payload), 65536):
            piece = payload[start:start + 65536]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def send_endless(self):
        self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        piece = b"e" * 65536
        try:
            while not STOP.is_set():
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        except OSError:
            pass  # the client went away
        self.close_now()

    def send_slowly(self, payload, interval):
        try:
            for index in range(len(payload)):
                if STOP.wait(interval):
                    break
                self.wfile.write(payload[index:index + 1])
                self.wfile.flush()
        except OSError:
            pass  # the client went away
        self.close_now()

    def close_now(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


for verb in VERBS:
    setattr(OriginHandler, "do_" + verb, OriginHandler.route)


class ProxyHandler(BaseHTTPRequestHandler):
    """Forwards absolute-form requests (adding X-Proxy-* lines to the answer) and
    tunnels CONNECT; GET /last-connect tells what the last CONNECT carried."""
    protocol_version = "HTTP/1.1"
    last_connect = "none"

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        ProxyHandler.last_connect = "%s | %s" % (self.requestline,
                                                 self.headers.get("Proxy-Authorization", "-"))
        host, port = self.path.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        self.relay(upstream)

    def relay(self, upstream):
        sockets = [self.connection, upstream]
        try:
            while not STOP.is_set():
                readable, _, _ = select.select(sockets, [], [], 0.2)
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()
            self.close_connection = True

    def forward(self):
        if not self.path.startswith("http://"):
            text = ProxyHandler.last_connect.encode("latin-1")
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(text) + text)
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = urlsplit(self.path)
        target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
        lines = ["%s %s HTTP/1.1" % (self.command, target)]
        lines += ["%s: %s" % (n, v) for n, v in self.headers.items()
                  if n.lower() not in ("proxy-authorization", "proxy-connection", "connection")]
        lines.append("Connection: close")
        with socket.create_connection((parts.hostname, parts.port or 80)) as upstream:
            upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
            answer = b""
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                answer += data
        status_end = answer.index(b"\r\n") + 2
        extra = "X-Proxy-Authorization: %s\r\nX-Proxy-Request: %s\r\n" % (
            self.headers.get("Proxy-Authorization", "-"), self.requestline)
        self.wfile.write(answer[:status_end] + extra.encode("latin-1") + answer[status_end:])
        self.wfile.flush()
        self.close_connection = True


for verb in VERBS:
    if verb != "CONNECT":
        setattr(ProxyHandler, "do_" + verb, ProxyHandler.forward)


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(workdir):
    """Writes self.pem, wrong.pem and expired.pem (certificate and key in one file)."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "self.key", "-out", "self.crt", "-days", "30",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", cwd=workdir)
    openssl("req", "-x509", *ec, "-keyout", "wrong.key", "-out", "wrong.crt", "-days", "30",
            "-subj", "/CN=wrong.example", "-addext", "subjectAltName=DNS:wrong.example", cwd=workdir)
    # A certificate valid only in 2020: signed with `openssl ca`, which takes explicit dates.
    with open(os.path.join(workdir, "ca.cnf"), "w") as config:
        config.write("[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\nnew_certs_dir = .\n"
                     "serial = serial\ndefault_md = sha256\npolicy = p\n[p]\ncommonName = supplied\n")
    open(os.path.join(workdir, "index.txt"), "w").close()
    with open(os.path.join(workdir, "serial"), "w") as serial:
        serial.write("01\n")
    openssl("req", "-new", *ec, "-keyout", "expired.key", "-out", "expired.csr",
            "-subj", "/CN=127.0.0.1", cwd=workdir)
    openssl("ca", "-batch", "-notext", "-selfsign", "-config", "ca.cnf", "-keyfile", "expired.key",
            "-in", "expired.csr", "-out", "expired.crt",
            "-startdate", "20200101000000Z", "-enddate", "20210101000000Z", cwd=workdir)


def start(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def tls_server(workdir, name):
    server = QuietServer(("127.0.0.1", 0), OriginHandler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(workdir, name + ".crt"), os.path.join(workdir, name + ".key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    workdir = sys.argv[1]
    make_certificates(workdir)
    ports = {
        "http": start(QuietServer(("127.0.0.1", 0), OriginHandler)),
        "https_self": start(tls_server(workdir, "self")),
        "https_expired": start(tls_server(workdir, "expired")),
        "https_wrong": start(tls_server(workdir, "wrong")),
        "proxy": start(QuietServer(("127.0.0.1", 0), ProxyHandler)),
        "closed": closed_port(),
    }
    print(" ".join("%s=%d" % item for item in ports.items()), flush=True)
    sys.stdin.read()
    STOP.set()
    os._exit(0)


if __name__ == "__main__":
    main()
