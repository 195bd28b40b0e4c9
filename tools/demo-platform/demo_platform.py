#!/usr/bin/env python3
"""A local stand-in for the live platform, over TLS with a self-signed certificate.

It answers everything liverec asks of the platform:

  /s/<room>/                          share link: a short redirect page whose first
                                      quoted text is the share-page address and whose
                                      text holds the 19-digit room id
  /share/live/<room id>/              share page: live, or holding "直播已结束"
  /webcast/room/reflow/info/?room_id=<room id>&live_id=1
                                      room information, UTF-8 JSON with
                                      data.room.stream_url.rtmp_pull_url
  /stream/<room>.flv                  HTTP-FLV, paced in real time from a sample FLV
                                      that loops with continuous timestamps

Rooms (the <room> of a share link):

  live     streams without end
  ended    the share page says the live has ended (the room information still
           carries a pull URL)
  nourl    the room information has no pull URL
  error    the stream answers with an HTML error page
  drop     the stream ends after --drop-after seconds
  flaky    stays live, but each stream connection is cut (no clean end) after
           --flaky-after seconds; the next connection streams again from an FLV
           header
  silent   the stream sends --silent-after seconds of media, then nothing more
           while the connection stays open
  later    not live (the share page says the live has ended and the room
           information has no pull URL) until --live-after seconds after the
           room was first asked about; then live
  cycle    lives that end and start again: live for --cycle-live seconds, then
           ended for --cycle-off seconds, from the first question about the room;
           a stream ends when its live ends
  noanswer the room-information request is answered by closing the connection
  badjson  the room information is an HTML page instead of JSON
  stall    the share page sends its head, then one byte a second without end
  oddurl   the pull URL holds Chinese characters and a terminal escape character

A room's state can also be set by hand, which tests use instead of waiting:

  /control/<room>/live                the room is live from now on
  /control/<room>/end                 the live ends: the share page says so, the
                                      room information has no pull URL, and its
                                      open streams end
  /control/<room>/cut                 its open stream connections are cut now
  /control/<room>/auto                back to the room's own schedule
  /control/connections                JSON: stream connections served per room
  /control/requests                   JSON: share pages and room informations
                                      answered, {"share_page:<room>": n,
                                      "room_info:<room>": n}
  /control/streams                    JSON: every stream connection, [{"room",
                                      "start", "end"}] (seconds of the platform's
                                      monotonic clock; "end" null while open)

Distinct rooms of one kind: /s/<room>/?n=N (N up to 6 digits) is a room of its
own with the behaviour of <room>; its room id differs in its last six digits and
its streams are logged as "<room>#N".

Standard library only. Prints one line starting with "READY" when it serves.
"""

import argparse
import json
import os
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

HERE = os.path.dirname(os.path.abspath(__file__))

ROOMS = {
    "live": "7311111111111111111",
    "ended": "7322222222222222222",
    "nourl": "7333333333333333333",
    "error": "7344444444444444444",
    "drop": "7355555555555555555",
    "flaky": "7366666666666666666",
    "silent": "7377777777777777777",
    "later": "7388888888888888888",
    "cycle": "7399999999999999999",
    "noanswer": "7411111111111111111",
    "badjson": "7422222222222222222",
    "stall": "7433333333333333333",
    "oddurl": "7444444444444444444",
}
ROOM_BY_ID = {room_id: name for name, room_id in ROOMS.items()}
ROOM_ID_PREFIX = 13  # distinct for every room: the rest numbers copies (?n=N)


def copy_room_id(room, number):
    return ROOMS[room][:ROOM_ID_PREFIX] + f"{number:06d}"


def parse_room_id(room_id):
    """(room, copy number or None) of a room id, or (None, None)."""
    if room_id in ROOM_BY_ID:
        return ROOM_BY_ID[room_id], None
    for name, known in ROOMS.items():
        tail = room_id[ROOM_ID_PREFIX:]
        if room_id[:ROOM_ID_PREFIX] == known[:ROOM_ID_PREFIX] and len(tail) == 6 and tail.isdigit():
            return name, int(tail)
    return None, None

FLV_HEADER_SIZE = 9
TAG_HEADER_SIZE = 11
TAG_AUDIO, TAG_VIDEO, TAG_SCRIPT = 8, 9, 18


# ---------------------------------------------------------------------------
# FLV sample: parsed once into tags, replayed with shifted timestamps.

class FlvTag:
    __slots__ = ("kind", "timestamp_ms", "payload", "is_config")

    def __init__(self, kind, timestamp_ms, payload):
        self.kind = kind
        self.timestamp_ms = timestamp_ms
        self.payload = payload
        # Codec configuration (AVC sequence header, AAC specific config) and
        # metadata go out once, at the start of a stream, not on every loop.
        self.is_config = (kind == TAG_SCRIPT
                          or (kind == TAG_VIDEO and len(payload) > 1
                              and payload[0] & 0x0F == 7 and payload[1] == 0)
                          or (kind == TAG_AUDIO and len(payload) > 1
                              and payload[0] >> 4 == 10 and payload[1] == 0))

    def encode(self, timestamp_ms):
        ts = timestamp_ms & 0xFFFFFFFF
        size = len(self.payload)
        head = bytes([self.kind, (size >> 16) & 0xFF, (size >> 8) & 0xFF, size & 0xFF,
                      (ts >> 16) & 0xFF, (ts >> 8) & 0xFF, ts & 0xFF, (ts >> 24) & 0xFF,
                      0, 0, 0])
        return head + self.payload + struct.pack(">I", TAG_HEADER_SIZE + size)


def live_metadata(payload):
    """A live stream has no length: the metadata's duration and file size become 0."""
    for name in (b"duration", b"filesize"):
        key = struct.pack(">H", len(name)) + name + b"\x00"   # AMF0 number follows
        at = payload.find(key)
        if at >= 0:
            start = at + len(key)
            payload = payload[:start] + struct.pack(">d", 0.0) + payload[start + 8:]
    return payload


class FlvSample:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:3] != b"FLV":
            raise ValueError(f"{path} is no FLV file")
        header_size = struct.unpack(">I", data[5:9])[0]
        self.header = data[:header_size] + b"\0\0\0\0"
        self.tags = []
        pos = header_size + 4
        while pos + TAG_HEADER_SIZE <= len(data):
            kind = data[pos] & 0x1F
            size = int.from_bytes(data[pos + 1:pos + 4], "big")
            ts = int.from_bytes(data[pos + 4:pos + 7], "big") | (data[pos + 7] << 24)
            end = pos + TAG_HEADER_SIZE + size
            if end + 4 > len(data):
                break
            payload = data[pos + TAG_HEADER_SIZE:end]
            if kind == TAG_SCRIPT:
                payload = live_metadata(payload)
            self.tags.append(FlvTag(kind, ts, payload))
            pos = end + 4
        # One loop lasts up to the last frame plus one frame interval, so the
        # first frame of the next loop follows the last one at the usual pace.
        self.loop_ms = 0
        for kind in (TAG_VIDEO, TAG_AUDIO):
            times = [t.timestamp_ms for t in self.tags if t.kind == kind and not t.is_config]
            if len(times) >= 2:
                self.loop_ms = max(self.loop_ms, times[-1] + times[-1] - times[-2])
        if self.loop_ms <= 0:
            raise ValueError(f"{path} holds too few media tags")
        self.byte_rate = len(data) * 1000 // max(self.loop_ms, 1)

    def stream(self):
        """Yields (due_ms, bytes): the header first, then every tag, looping forever
        with timestamps that keep growing."""
        yield 0, self.header
        loop = 0
        while True:
            offset = loop * self.loop_ms
            for tag in self.tags:
                if loop > 0 and tag.is_config:
                    continue
                ts = tag.timestamp_ms + offset
                yield ts, tag.encode(ts)
            loop += 1


def ensure_sample(cache_dir, kbps):
    path = os.path.join(cache_dir, f"sample-{kbps}k.flv")
    if not os.path.exists(path):
        subprocess.run([os.path.join(HERE, "make-sample.sh"), path, str(kbps), "10"], check=True)
    return path


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=liverec demo platform", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


# ---------------------------------------------------------------------------
# Room state: which rooms are live, and the stream connections to end or cut.

class RoomState:
    """Whether each room is live now, by its schedule or by hand (/control/...),
    and a generation counter per room that open streams watch: a new generation
    ends (or cuts) them. Shared by the handler threads; guarded by `lock`."""

    def __init__(self, options):
        self.options = options
        self.lock = threading.Lock()
        self.first_asked = {}    # room -> monotonic time of the first question
        self.forced = {}         # room -> True (live) / False (ended) set by hand
        self.generation = {}     # room -> counter bumped by an end or a cut
        self.cut_pending = {}    # room -> True when the last bump was a cut
        self.connections = {}    # room -> stream connections served
        self.streams = []        # every stream connection: {"room", "start", "end"}
        self.requests = {}       # "share_page:<room>" / "room_info:<room>" -> requests answered

    def _age(self, room):
        now = time.monotonic()
        return now - self.first_asked.setdefault(room, now)

    def is_live(self, room):
        with self.lock:
            if room in self.forced:
                return self.forced[room]
            if room == "ended":
                return False
            if room == "later":
                return self._age(room) >= self.options.live_after
            if room == "cycle":
                period = self.options.cycle_live + self.options.cycle_off
                return self._age(room) % period < self.options.cycle_live
            return True

    def control(self, room, action):
        with self.lock:
            if action == "live":
                self.forced[room] = True
            elif action == "end":
                self.forced[room] = False
                self.generation[room] = self.generation.get(room, 0) + 1
                self.cut_pending[room] = False
            elif action == "cut":
                self.generation[room] = self.generation.get(room, 0) + 1
                self.cut_pending[room] = True
            elif action == "auto":
                self.forced.pop(room, None)
            else:
                return False
            return True

    def open_stream(self, room):
        with self.lock:
            self.connections[room] = self.connections.get(room, 0) + 1
            return self.generation.get(room, 0)

    def interrupted(self, room, generation):
        """None while the stream may go on; "end" or "cut" once it must stop."""
        with self.lock:
            if self.generation.get(room, 0) == generation:
                return None
            return "cut" if self.cut_pending.get(room) else "end"

    def connection_counts(self):
        with self.lock:
            return dict(self.connections)

    def count_request(self, kind, room):
        with self.lock:
            key = f"{kind}:{room}"
            self.requests[key] = self.requests.get(key, 0) + 1

    def request_counts(self):
        with self.lock:
            return dict(self.requests)

    def stream_began(self, label):
        with self.lock:
            entry = {"room": label, "start": time.monotonic(), "end": None}
            self.streams.append(entry)
            return entry

    def stream_ended(self, entry):
        with self.lock:
            entry["end"] = time.monotonic()

    def stream_log(self):
        with self.lock:
            return [dict(entry) for entry in self.streams]


# ---------------------------------------------------------------------------
# HTTP side

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "demo-platform"
    # Each write leaves at once, as a real server sends it. With Nagle's algorithm
    # an answer's body would wait for the client's delayed acknowledgement of its
    # head (about 40 ms per web request), and a stream's piece would wait too, so
    # that a cut (an abortive close) would throw it away after the record of the
    # stream counted it as sent.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        if self.server.options.verbose:
            sys.stderr.write("demo-platform: " + (fmt % args) + "\n")

    def do_GET(self):
        # A stream request carries the whole URL as its target.
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        query = urllib.parse.parse_qs(parts.query)
        segments = [s for s in path.split("/") if s]
        if len(segments) == 2 and segments[0] == "s" and segments[1] in ROOMS:
            number = query.get("n", [""])[0]
            copy = int(number) if number.isdigit() and len(number) <= 6 else None
            return self.share_link(segments[1], copy)
        if len(segments) == 3 and segments[:2] == ["share", "live"] and parse_room_id(segments[2])[0]:
            return self.share_page(parse_room_id(segments[2])[0])
        if path == "/webcast/room/reflow/info/":
            return self.room_info(query.get("room_id", [""])[0])
        if len(segments) == 2 and segments[0] == "stream" and segments[1].endswith(".flv"):
            number = query.get("n", [""])[0]
            return self.stream(segments[1][:-4], int(number) if number.isdigit() else None)
        if segments == ["control", "connections"]:
            return self.answer(200, "application/json", json.dumps(self.server.rooms.connection_counts()))
        if segments == ["control", "requests"]:
            return self.answer(200, "application/json", json.dumps(self.server.rooms.request_counts()))
        if segments == ["control", "streams"]:
            return self.answer(200, "application/json", json.dumps(self.server.rooms.stream_log()))
        if len(segments) == 3 and segments[0] == "control" and segments[1] in ROOMS:
            if self.server.rooms.control(segments[1], segments[2]):
                return self.answer(200, "text/plain; charset=utf-8", "ok\n")
        self.answer(404, "text/html; charset=utf-8", "<html><body>404 Not Found</body></html>")

    def answer(self, status, content_type, text, extra_headers=()):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def base(self):
        return f"https://{self.server.options.host}"

    def share_link(self, room, copy=None):
        room_id = ROOMS[room] if copy is None else copy_room_id(room, copy)
        target = f"{self.base()}/share/live/{room_id}/?from=share&room={room}"
        self.answer(302, "text/html; charset=utf-8",
                    f'<a href="{target}">Found</a>.\n', [("Location", target)])

    def share_page(self, room):
        self.server.rooms.count_request("share_page", room)
        if room == "stall":
            return self.dribble()
        if not self.server.rooms.is_live(room):
            state = "<p class=\"state\">直播已结束</p>"
        else:
            state = "<p class=\"state\">直播中</p>"
        self.answer(200, "text/html; charset=utf-8",
                    f"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>演示直播间</title>"
                    f"</head><body><h1>演示直播间 {room}</h1>{state}</body></html>")

    def room_info(self, room_id):
        room, copy = parse_room_id(room_id)
        self.server.rooms.count_request("room_info", room)
        copy_query = "" if copy is None else f"?n={copy}"
        if room == "noanswer":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if room == "badjson":
            return self.answer(200, "text/html; charset=utf-8", "<html><body>服务繁忙</body></html>")
        if room is None:
            doc = {"status_code": 10011, "data": {"prompts": "房间不存在"}}
        else:
            live = self.server.rooms.is_live(room)
            info = {"id_str": room_id, "title": f"演示直播间 {room}", "status": 2 if live else 4}
            # A room that is not live has no pull URL, except "ended", whose answer
            # keeps one so that the share page alone decides.
            if room == "oddurl":
                info["stream_url"] = {"rtmp_pull_url": f"https://{self.server.options.host}/stream/直播\x1b[31m.flv"}
            elif room != "nourl" and (live or room == "ended"):
                info["stream_url"] = {
                    "rtmp_pull_url": f"https://{self.server.options.host}/stream/{room}.flv{copy_query}",
                    "hls_pull_url": f"https://{self.server.options.host}/stream/{room}.m3u8",
                }
            doc = {"status_code": 0, "data": {"room": info}}
        self.answer(200, "application/json; charset=utf-8", json.dumps(doc, ensure_ascii=False))

    def dribble(self):
        """Announces a page of a megabyte and sends it one byte a second."""
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(1 << 20))
        self.end_headers()
        self.close_connection = True
        try:
            for _ in range(1 << 20):
                self.wfile.write(b" ")
                self.wfile.flush()
                time.sleep(1)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass  # the client went away

    def stream(self, room, copy=None):
        if room not in ROOMS or room == "error":
            self.answer(404, "text/html; charset=utf-8",
                        "<html><head><title>404</title></head><body><h1>404 Not Found</h1>"
                        "<p>stream not found</p></body></html>")
            return
        options = self.server.options
        rooms = self.server.rooms
        if room != "ended" and not rooms.is_live(room):
            self.answer(404, "text/html; charset=utf-8",
                        "<html><body><h1>404 Not Found</h1><p>the live has ended</p></body></html>")
            return
        generation = rooms.open_stream(room)
        self.send_response(200)
        self.send_header("Content-Type", "video/x-flv")
        self.send_header("Cache-Control", "no-cache")
        if options.chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True

        limit_ms = {"drop": options.drop_after * 1000,
                    "flaky": options.flaky_after * 1000}.get(room)
        silent_ms = options.silent_after * 1000 if room == "silent" else None
        record = self.server.open_record(room)
        logged = rooms.stream_began(room if copy is None else f"{room}#{copy}")
        started = time.monotonic()
        ending = "end"
        try:
            pending = []
            for due_ms, piece in self.server.sample.stream():
                if limit_ms is not None and due_ms >= limit_ms:
                    ending = "cut" if room == "flaky" else "end"
                    break
                if silent_ms is not None and due_ms >= silent_ms:
                    ending = "silence"
                    break
                wait = started + due_ms / 1000 - time.monotonic()
                if wait > 0 and pending:
                    self.send_piece(b"".join(pending), record)
                    pending = []
                interrupted = self.sleep_watching(room, generation, wait)
                if interrupted:
                    ending = interrupted
                    pending = []
                    break
                pending.append(piece)
            if pending:
                self.send_piece(b"".join(pending), record)
            if ending == "silence":
                # The connection stays open and quiet until the room is ended or cut.
                while not rooms.interrupted(room, generation):
                    time.sleep(0.1)
                ending = rooms.interrupted(room, generation)
            if ending == "cut":
                self.cut_connection()
            elif options.chunked:
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass  # the recorder went away
        finally:
            rooms.stream_ended(logged)
            if record:
                record.close()

    def sleep_watching(self, room, generation, seconds):
        """Sleeps `seconds`, waking every 50 ms to see whether the room's live has
        ended or its streams are cut; returns "end"/"cut" then, else None. The
        schedule of "cycle" ends its streams too."""
        deadline = time.monotonic() + max(seconds, 0)
        while True:
            interrupted = self.server.rooms.interrupted(room, generation)
            if interrupted:
                return interrupted
            if room == "cycle" and not self.server.rooms.is_live(room):
                return "end"
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            time.sleep(min(left, 0.05))

    def cut_connection(self):
        """Ends the connection abruptly: a TCP reset, without a TLS close or the
        chunked terminator, as a network fault would."""
        sock = self.connection
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.close_connection = True
        try:
            sock.close()
        except OSError:
            pass

    def send_piece(self, data, record):
        if self.server.options.chunked:
            self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
        else:
            self.wfile.write(data)
        self.wfile.flush()
        # Only what the socket took counts as sent.
        if record:
            record.write(data)
            record.flush()


class DemoServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, options, sample, context):
        self.options = options
        self.sample = sample
        self.context = context
        self.connection_count = 0
        self.count_lock = threading.Lock()
        self.rooms = RoomState(options)
        super().__init__((options.address, options.port), Handler)

    def get_request(self):
        sock, peer = self.socket.accept()
        # The handshake runs on the connection's own thread, at its first read.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), peer

    def handle_error(self, request, client_address):
        if self.options.verbose:
            super().handle_error(request, client_address)

    def open_record(self, room):
        """A file that receives exactly the FLV bytes sent on one stream connection."""
        if not self.options.record_dir:
            return None
        with self.count_lock:
            self.connection_count += 1
            number = self.connection_count
        return open(os.path.join(self.options.record_dir, f"sent-{number:03d}-{room}.flv"), "wb")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--address", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--host", help="host name put into links and stream URLs (default: the address)")
    parser.add_argument("--bitrate", type=int, default=400, help="sample bitrate in kbit/s (default 400)")
    parser.add_argument("--sample", help="FLV file to stream instead of a generated sample")
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "liverec-demo-cache"),
                        help="folder for generated samples")
    parser.add_argument("--drop-after", type=int, default=8, help="seconds after which room 'drop' ends")
    parser.add_argument("--flaky-after", type=float, default=6,
                        help="seconds after which each stream of room 'flaky' is cut")
    parser.add_argument("--silent-after", type=float, default=4,
                        help="seconds after which room 'silent' stops sending")
    parser.add_argument("--live-after", type=float, default=20,
                        help="seconds after its first question that room 'later' goes live")
    parser.add_argument("--cycle-live", type=float, default=20, help="seconds each live of room 'cycle' lasts")
    parser.add_argument("--cycle-off", type=float, default=10, help="seconds between the lives of room 'cycle'")
    parser.add_argument("--chunked", action="store_true", help="send streams with chunked transfer encoding")
    parser.add_argument("--record-dir", help="write the FLV bytes sent on each stream connection here")
    parser.add_argument("--exit-with-stdin", action="store_true",
                        help="end when standard input closes (when the process that started it ends)")
    parser.add_argument("--verbose", action="store_true")
    options = parser.parse_args()
    options.host = options.host or options.address
    if options.record_dir:
        os.makedirs(options.record_dir, exist_ok=True)

    sample = FlvSample(options.sample or ensure_sample(options.cache, options.bitrate))
    with tempfile.TemporaryDirectory(prefix="liverec-demo-") as tls_dir:
        cert, key = make_certificate(tls_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        try:
            server = DemoServer(options, sample, context)
        except OSError as error:
            sys.exit(f"demo-platform: cannot listen on {options.address}:{options.port}: {error}")
    if options.exit_with_stdin:
        def watch_stdin():
            sys.stdin.buffer.read()
            os._exit(0)
        threading.Thread(target=watch_stdin, daemon=True).start()
    print(f"READY https://{options.host}/s/live/ api-host={options.host} "
          f"rooms={','.join(ROOMS)} bitrate={sample.byte_rate * 8 // 1000}kbit/s", flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
