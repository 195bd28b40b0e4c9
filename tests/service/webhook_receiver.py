#!/usr/bin/env python3
"""A webhook receiver for the tests, on a free loopback port.

Usage: webhook_receiver.py SECRET   ("" for none)

Prints "port=N" once it listens, then one line per POST as it arrives, before
answering it:
  PATH <tab> MONOTONIC_SECONDS <tab> CONTENT_TYPE <tab> SIGNATURE <tab> EXPECTED <tab> BODY_HEX
where SIGNATURE is the X-Liverec-Signature header ("-" when absent) and EXPECTED
the value this script computes with Python's hmac module from SECRET ("-" without
one). The answer depends on the path's first segment:
  /ok...          204
  /fail...        500
  /stall...       no answer until the script ends
  /slow-first...  the first request waits 1 s, then 200; later ones 200 at once
It ends when its standard input closes.
"""
import hashlib
import hmac
import http.server
import sys
import threading
import time

SECRET = sys.argv[1].encode() if len(sys.argv) > 1 else b""
stopping = threading.Event()
print_lock = threading.Lock()
seen_paths = set()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        expected = ("sha256=" + hmac.new(SECRET, body, hashlib.sha256).hexdigest()) if SECRET else "-"
        with print_lock:
            first = self.path not in seen_paths
            seen_paths.add(self.path)
            print("\t".join([self.path, "%.3f" % time.monotonic(),
                             self.headers.get("Content-Type", "-"),
                             self.headers.get("X-Liverec-Signature", "-"), expected, body.hex()]),
                  flush=True)
        if self.path.startswith("/stall"):
            stopping.wait(60)
            return
        if self.path.startswith("/slow-first") and first:
            stopping.wait(1)
        status = 500 if self.path.startswith("/fail") else 204 if self.path.startswith("/ok") else 200
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port=%d" % server.server_address[1], flush=True)
    sys.stdin.read()
    stopping.set()
    server.shutdown()


if __name__ == "__main__":
    main()
