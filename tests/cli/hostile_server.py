#!/usr/bin/env python3
"""Hostile stand-ins for the live platform: one misbehaviour per case, for the
hostile table of the command line (hostile_test.cpp, tools/bench/hostile.sh).

Usage: hostile_server.py --address A --record-dir DIR [--exit-with-stdin]

Listens with TLS on A:443 (the test certificate of tests/capture, issued for
another name: liverec does not check certificates), with plain HTTP on A:80, with
plain HTTP on a second loopback address on port 443 and, on a third, with a
listener that never completes a handshake. Prints "READY plain=B silent=C" once it
serves.

Every case serves the road liverec takes, each step well-behaved unless the case
replaces it:

  /s/<case>/                 share link: a redirect whose first quoted text is the
                             share page and whose text holds the case's room id
  /share/<case>/             share page of a live room
  /webcast/room/reflow/info/?room_id=<id>
                             room information with the pull URL
                             https://A/stream/<case>/live.flv
  /stream/<case>/...         two seconds of a real FLV, sent at once, then a
                             clean close

The FLV bytes sent on each stream connection (after any chunked framing) go to
DIR/sent-NNN-<case>.flv, for the tests to compare with what was recorded.
"""

import argparse
import importlib.util
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def load_demo_platform():
    """The demo platform's FLV sample (a real H.264 + AAC stream) and its reader."""
    path = os.path.join(SOURCE, "tools", "demo-platform", "demo_platform.py")
    spec = importlib.util.spec_from_file_location("demo_platform", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


demo = load_demo_platform()


def response(status="200 OK", headers=(), body=b"", length=True):
    head = b"HTTP/1.1 " + status.encode() + b"\r\n"
    for name, value in headers:
        head += name.encode() + b": " + (value if isinstance(value, bytes) else value.encode()) + b"\r\n"
    if length:
        head += b"Content-Length: %d\r\n" % len(body)
    return head + b"Connection: close\r\n\r\n" + body


def page(text, content_type="text/html; charset=utf-8", status="200 OK"):
    body = text if isinstance(text, bytes) else text.encode("utf-8")
    return response(status, [("Content-Type", content_type)], body)


FLV_HEAD = response("200 OK", [("Content-Type", "video/x-flv")], length=False)
CHUNKED_HEAD = response("200 OK", [("Content-Type", "video/x-flv"), ("Transfer-Encoding", "chunked")],
                        length=False)


def chunk(data):
    return b"%x\r\n" % len(data) + data + b"\r\n"


class Exchange:
    """One request of liverec and what the case answers: raw bytes on the
    connection, and the FLV bytes of a stream recorded as sent."""

    def __init__(self, server, conn, case, request):
        self.server = server
        self.conn = conn
        self.case = case
        self.request = request
        self.record = None

    def send(self, data):
        self.conn.sendall(data)

    def send_flv(self, wire, flv=None):
        """Sends `wire` and counts `flv` (the FLV bytes it carries; all of it by
        default) as sent once the socket took it."""
        self.conn.sendall(wire)
        if self.record is None:
            self.record = self.server.open_record(self.case)
        self.record.write(wire if flv is None else flv)
        self.record.flush()

    def stream_url(self, name="live.flv"):
        return f"https://{self.server.host}/stream/{self.case}/{name}"

    def hold(self, seconds=60):
        """Keeps the connection open and quiet until the client goes away."""
        self.conn.settimeout(seconds)
        try:
            while self.conn.recv(4096):
                pass
        except OSError:
            pass

    def reset(self):
        self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


# ---------------------------------------------------------------------------
# The well-behaved steps.

def share_link(ex):
    target = f"https://{ex.server.host}/share/{ex.case}/?room_id={ex.server.room_id(ex.case)}"
    ex.send(response("302 Found", [("Location", target), ("Content-Type", "text/html")],
                     f'<a href="{target}">Found</a>.'.encode()))


def share_page(ex):
    ex.send(page("<html><body><p>直播中</p></body></html>"))


def room_info_with(url):
    def answer(ex):
        doc = {"status_code": 0, "data": {"room": {"status": 2, "stream_url": {"rtmp_pull_url": url(ex)}}}}
        ex.send(page(json.dumps(doc, ensure_ascii=False), "application/json"))
    return answer


room_info = room_info_with(lambda ex: ex.stream_url())


def json_answer(text):
    body = text if isinstance(text, bytes) else text.encode("utf-8")
    return lambda ex: ex.send(page(body, "application/json"))


def stream(ex):
    ex.send(FLV_HEAD)
    ex.send_flv(ex.server.flv(2))


def live_stream(ex):
    """Without end, paced in real time, until the client goes away."""
    ex.send(FLV_HEAD)
    started = time.monotonic()
    for due_ms, piece in ex.server.sample.stream():
        wait = started + due_ms / 1000 - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        ex.send_flv(piece)


# ---------------------------------------------------------------------------
# The misbehaving ones.

def dribble(ex):
    ex.send(response("200 OK", [("Content-Type", "text/html"), ("Content-Length", str(1 << 20))], length=False))
    for _ in range(1 << 20):
        ex.send(b" ")
        time.sleep(1)


def redirect_to_itself(ex):
    here = f"https://{ex.server.host}/share/{ex.case}/"
    ex.send(response("302 Found", [("Location", here)], b""))


def huge_page(ex):
    # Announced, then sent without end: the cap, not the announcement, must stop it.
    ex.send(response("200 OK", [("Content-Type", "text/html"), ("Content-Length", str(64 << 20))], length=False))
    block = b"<p>" + b"x" * 65532 + b"</p>"
    while True:
        ex.send(block)


def deep_json(ex):
    depth = 200000
    ex.send(page(b'{"data":' + b"[" * depth + b"]" * depth + b"}", "application/json"))


def big_json(size):
    """A valid answer of `size` bytes whose pull URL comes after the padding."""
    def answer(ex):
        head = b'{"padding":"'
        tail = ('","data":{"room":{"stream_url":{"rtmp_pull_url":"' + ex.stream_url() + '"}}}}').encode()
        ex.send(page(head + b"a" * (size - len(head) - len(tail)) + tail, "application/json"))
    return answer


def crlf_guard(ex):
    """The stream of a pull URL that tries to add a header line: refused when the
    line arrived as a header."""
    lines = ex.request.split(b"\r\n")
    if any(line.lower().startswith(b"x-injected:") for line in lines[1:]):
        ex.send(page("header injected", status="400 Bad Request"))
    else:
        stream(ex)


def head_then(head, body_seconds=2):
    def answer(ex):
        ex.send(head)
        ex.send_flv(ex.server.flv(body_seconds))
    return answer


def head_only(head):
    def answer(ex):
        ex.send(head)
        ex.hold()
    return answer


def bytewise(ex):
    data = FLV_HEAD + ex.server.flv(2)
    split = len(FLV_HEAD) + 400
    for at in range(split):
        ex.send(data[at:at + 1])
        time.sleep(0.001)
    ex.send(data[split:])
    ex.record = ex.server.open_record(ex.case)
    ex.record.write(data[len(FLV_HEAD):])


def huge_head(ex):
    ex.send(b"HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n")
    for n in range(20000):
        ex.send(b"X-Filler-%d: %s\r\n" % (n, b"y" * 60))
    ex.send(b"\r\n" + ex.server.flv(2))


def chunked_then(trailer, close=True):
    """Two good chunks of FLV, then `trailer` on the wire."""
    def answer(ex):
        flv = ex.server.flv(2)
        half = len(flv) // 2
        ex.send(CHUNKED_HEAD)
        ex.send_flv(chunk(flv[:half]), flv[:half])
        ex.send_flv(chunk(flv[half:]), flv[half:])
        ex.send(trailer)
        if not close:
            ex.hold()
    return answer


def partial_chunk(ex):
    """A chunk announces 64 KiB and brings the last 50 KiB of the FLV, then silence."""
    flv = ex.server.flv(2)
    at = len(flv) - 50000
    ex.send(CHUNKED_HEAD)
    ex.send_flv(chunk(flv[:at]), flv[:at])
    ex.send_flv(b"10000\r\n" + flv[at:], flv[at:])
    ex.hold()


def cut_mid_tag(ex):
    flv = ex.server.flv(2)
    ex.send(FLV_HEAD)
    ex.send_flv(flv[:len(flv) - 777])


def reset_mid_stream(ex):
    ex.send(FLV_HEAD)
    ex.send_flv(ex.server.flv(2))
    time.sleep(0.2)
    ex.reset()


def stall_mid_stream(ex):
    ex.send(FLV_HEAD)
    ex.send_flv(ex.server.flv(2))
    ex.hold()


def elsewhere(host_key):
    """A pull URL on another of the server's addresses."""
    return room_info_with(lambda ex: f"https://{ex.server.hosts[host_key]}/stream/{ex.case}/live.flv")


def silent(ex):
    ex.hold()


def close_at_once(ex):
    pass


# Each case: the steps it replaces.
CASES = {
    "good": {},
    "live": {"stream": live_stream},
    # Pages
    "share-no-redirect": {"share": lambda ex: ex.send(page("<html><body>你好</body></html>"))},
    "share-invalid-utf8": {"share": lambda ex: ex.send(page(b"\xff\xfe\xc0\xaf\"\xfe\xff\" 12345678901234567890"))},
    "share-silent": {"share": silent},
    "share-hangup": {"share": close_at_once},
    "page-redirect-loop": {"page": redirect_to_itself},
    "page-huge": {"page": huge_page},
    "page-dribble": {"page": dribble},
    "page-ended-as-octets": {"page": lambda ex: ex.send(page('<meta charset="utf-8"><p>直播已结束</p>',
                                                             "application/octet-stream"))},
    "page-invalid-utf8": {"page": lambda ex: ex.send(page(b"<p>\xff\xc0\xaf\xed\xa0\x80 live</p>"))},
    # Room information
    "json-truncated": {"info": json_answer('{"data":{"room":{"stream_url":{"rtmp_pull_url":"https://')},
    "json-deep": {"info": deep_json},
    "json-big": {"info": big_json(7 << 20)},
    "json-too-big": {"info": big_json(9 << 20)},
    "json-url-number": {"info": json_answer('{"data":{"room":{"stream_url":{"rtmp_pull_url":12345}}}}')},
    "json-url-object": {"info": json_answer('{"data":{"room":{"stream_url":{"rtmp_pull_url":{"a":[1]}}}}}')},
    "json-data-string": {"info": json_answer('{"data":"room"}')},
    "json-empty-object": {"info": json_answer("{}")},
    "json-invalid-utf8": {"info": json_answer(b'{"data":{"room":{"title":"\xff\xfe\xc0","stream_url":'
                                              b'{"rtmp_pull_url":"https://\xed\xa0\x80/x.flv"}}}}')},
    "json-url-spaces": {"info": room_info_with(lambda ex: ex.stream_url("a b\"c'<d>.flv"))},
    "json-url-crlf": {"info": room_info_with(lambda ex: ex.stream_url("live.flv HTTP/1.1\r\nX-Injected: 1\r\nX:")),
                      "stream": crlf_guard},
    "json-url-nul": {"info": room_info_with(lambda ex: ex.stream_url("a\u0000b.flv"))},
    "json-url-file": {"info": json_answer('{"data":{"room":{"stream_url":{"rtmp_pull_url":"file:///etc/passwd"}}}}')},
    "json-url-no-host": {"info": json_answer('{"data":{"room":{"stream_url":{"rtmp_pull_url":"https:///x.flv"}}}}')},
    "json-silent": {"info": silent},
    # Stream heads
    "head-garbage": {"stream": head_then(b"\x00\x01garbage\xff\r\n\r\n")},
    "head-html": {"stream": lambda ex: ex.send(page("<html><body>" + "维护中" * 100 + "</body></html>"))},
    "head-redirect": {"stream": lambda ex: ex.send(response("302 Found", [("Location", ex.stream_url("x.flv"))]))},
    "head-huge": {"stream": huge_head},
    "head-bytewise": {"stream": bytewise},
    "head-length-short": {"stream": head_then(response("200 OK", [("Content-Type", "video/x-flv"),
                                                                   ("Content-Length", "1000")], length=False))},
    "head-length-long": {"stream": head_then(response("200 OK", [("Content-Type", "video/x-flv"),
                                                                  ("Content-Length", str(1 << 30))], length=False))},
    "head-unfinished": {"stream": head_only(b"HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n")},
    "head-silent": {"stream": silent},
    "head-none": {"stream": head_then(b"")},
    "head-http10": {"stream": head_then(b"HTTP/1.0 200 OK\r\n\r\n")},
    "head-error-with-flv": {"stream": head_then(b"HTTP/1.1 500 Internal Server Error\r\n\r\n")},
    # Framing
    "chunk-bad-size": {"stream": chunked_then(b"zz\r\n" + b"x" * 100)},
    "chunk-size-overflow": {"stream": chunked_then(b"fffffffffffffffffffffffff\r\n" + b"x" * 100)},
    "chunk-no-last": {"stream": chunked_then(b"")},
    "chunk-partial-stall": {"stream": partial_chunk},
    "cut-mid-tag": {"stream": cut_mid_tag},
    "reset-mid-stream": {"stream": reset_mid_stream},
    "stall-mid-stream": {"stream": stall_mid_stream},
    # TLS
    "tls-plain-stream": {"info": elsewhere("plain")},
    "tls-silent-stream": {"info": elsewhere("silent")},
    "tls-alert-stream": {"info": elsewhere("alert")},
}


def steps_of(case):
    steps = {"share": share_link, "page": share_page, "info": room_info, "stream": stream}
    steps.update(CASES[case])
    return steps


# ---------------------------------------------------------------------------
# Serving

def read_request(conn):
    data = b""
    conn.settimeout(10)
    while b"\r\n\r\n" not in data and len(data) < 65536:
        piece = conn.recv(4096)
        if not piece or piece[:1] == b"\x16":
            return data + piece
        data += piece
    return data


def drain(conn, seconds=5):
    """Reads what the client still sends until it closes, as web servers linger
    before they close: a request longer than read_request reads (a huge link)
    would otherwise stay unread, and closing with unread bytes resets the
    connection, which can reach the client before the answer it was sent."""
    conn.settimeout(seconds)
    try:
        while conn.recv(65536):
            pass
    except (OSError, ssl.SSLError):
        pass


class HostileServer:
    def __init__(self, options):
        self.host = options.address
        self.record_dir = options.record_dir
        self.sample = demo.FlvSample(demo.ensure_sample(options.cache, 400))
        self._flv = {}
        self.count = 0
        self.lock = threading.Lock()   # guards count and _flv
        self.hosts = {}
        self.ids = {case: "75%017d" % number for number, case in enumerate(sorted(CASES))}
        self.cases_by_id = {room_id: case for case, room_id in self.ids.items()}

    def room_id(self, case):
        return self.ids[case]

    def flv(self, seconds):
        """The sample's first `seconds` of media: header, metadata, sequence headers
        and whole tags."""
        with self.lock:
            if seconds not in self._flv:
                data = b""
                for due_ms, piece in self.sample.stream():
                    if due_ms >= seconds * 1000:
                        break
                    data += piece
                self._flv[seconds] = data
            return self._flv[seconds]

    def open_record(self, case):
        with self.lock:
            self.count += 1
            number = self.count
        return open(os.path.join(self.record_dir, f"sent-{number:03d}-{case}.flv"), "wb")

    def route(self, request):
        """(case, step) of a request, or None."""
        line = request.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        if len(parts) < 2:
            return None
        target = urllib.parse.urlsplit(parts[1])
        segments = [s for s in target.path.split("/") if s]
        if len(segments) == 2 and segments[0] == "s":
            return segments[1], "share"
        if len(segments) == 2 and segments[0] == "share":
            return segments[1], "page"
        if target.path == "/webcast/room/reflow/info/":
            room_id = urllib.parse.parse_qs(target.query).get("room_id", [""])[0]
            return self.cases_by_id.get(room_id), "info"
        if len(segments) >= 2 and segments[0] == "stream":
            return segments[1], "stream"
        return None

    def serve(self, conn):
        try:
            request = read_request(conn)
            if request[:1] == b"\x16":
                # A TLS handshake sent to plain HTTP: refused at once, as web servers do.
                conn.sendall(page("plain HTTP here", status="400 Bad Request"))
                return
            routed = self.route(request)
            if routed is None or routed[0] not in CASES:
                conn.sendall(page("no such case", status="404 Not Found"))
                drain(conn)
                return
            case, step = routed
            exchange = Exchange(self, conn, case, request)
            try:
                steps_of(case)[step](exchange)
            finally:
                if exchange.record:
                    exchange.record.close()
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def accept_loop(self, listener, context):
        while True:
            plain, _ = listener.accept()
            threading.Thread(target=self.start_connection, args=(plain, context), daemon=True).start()

    def start_connection(self, plain, context):
        if context is None:
            return self.serve(plain)
        try:
            plain.settimeout(10)
            conn = context.wrap_socket(plain, server_side=True)
        except (OSError, ssl.SSLError):
            plain.close()
            return
        self.serve(conn)

    def alert_loop(self, listener):
        """Answers every handshake with a fatal handshake-failure alert."""
        while True:
            conn, _ = listener.accept()
            try:
                conn.settimeout(5)
                conn.recv(4096)
                conn.sendall(b"\x15\x03\x03\x00\x02\x02\x28")
            except OSError:
                pass
            conn.close()


def listen(address, port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(64)
    return listener


def listen_near(address, taken):
    """Port 443 on a free loopback address after `address`."""
    octets = [int(part) for part in address.split(".")]
    for step in range(1, 200):
        candidate = ".".join(map(str, octets[:3] + [2 + (octets[3] + step - 2) % 252]))
        if candidate in taken:
            continue
        try:
            return candidate, listen(candidate, 443)
        except OSError:
            continue
    raise OSError(f"no free loopback address near {address}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--address", required=True)
    parser.add_argument("--record-dir", required=True)
    parser.add_argument("--cache", default=os.path.join("/tmp", "liverec-demo-cache"))
    parser.add_argument("--exit-with-stdin", action="store_true")
    options = parser.parse_args()
    os.makedirs(options.record_dir, exist_ok=True)
    server = HostileServer(options)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    capture_tests = os.path.join(SOURCE, "tests", "capture")
    context.load_cert_chain(os.path.join(capture_tests, "server-cert.pem"),
                            os.path.join(capture_tests, "server-key.pem"))
    try:
        main_listener = listen(options.address, 443)
        plain_listener = listen(options.address, 80)
        taken = {options.address}
        for key in ("plain", "silent", "alert"):
            server.hosts[key], listener = listen_near(options.address, taken)
            taken.add(server.hosts[key])
            if key == "plain":
                threading.Thread(target=server.accept_loop, args=(listener, None), daemon=True).start()
            elif key == "alert":
                threading.Thread(target=server.alert_loop, args=(listener,), daemon=True).start()
            else:
                server.silent_listener = listener   # kept open, never accepted
    except OSError as error:
        sys.exit(f"hostile_server: cannot listen: {error}")
    threading.Thread(target=server.accept_loop, args=(plain_listener, None), daemon=True).start()
    if options.exit_with_stdin:
        def watch_stdin():
            sys.stdin.buffer.read()
            os._exit(0)
        threading.Thread(target=watch_stdin, daemon=True).start()
    print("READY " + " ".join(f"{key}={host}" for key, host in server.hosts.items()), flush=True)
    server.accept_loop(main_listener, context)


if __name__ == "__main__":
    main()
