#!/usr/bin/env python3
"""A TLS stream server for the capture tests, driven by a conversation file.

For every connection it accepts, the server reads the request (up to its empty
line), records what it saw into the record folder (request.bin, client-cert.txt
with the client certificate's subject, sni.txt with the host name of the
handshake), then plays the conversation's server lines in order:

    send: BYTES            one write of the bytes (escapes: \\r \\n \\t \\\\ \\xHH)
    send-chunk: BYTES      the bytes as one chunk of a chunked body
    send-pattern: COUNT    COUNT bytes of the test pattern (byte i is i % 251)
    send-file: PATH        the file's bytes, in writes of 64 KiB
    send-file-chunked: PATH  the file's bytes as chunks of 16 KiB of a chunked body
    pause: MILLISECONDS
    mark: NAME             writes an empty file NAME into the record folder, so that
                           a test knows that everything before it has been sent
    close                  closes the connection at once
    reset                  resets the connection (TCP RST) at once

Without "close" the connection stays open until the client closes it. The line
"client-cert: required" makes the handshake ask for a client certificate and
accept only one signed by --client-ca. Every other line (expectations, comments)
is for the test and ignored here. "ready" is printed once the server listens.
"""

import argparse
import codecs
import os
import socket
import ssl
import struct
import sys
import threading
import time


def unescape(text):
    return codecs.escape_decode(text.encode("latin-1"))[0]


def pattern(count):
    block = bytes(i % 251 for i in range(251))
    return (block * (count // 251 + 1))[:count]


def load_script(path):
    steps, options = [], set()
    with open(path, encoding="latin-1") as handle:
        for raw in handle:
            line = raw.rstrip("\n")
            key, _, value = line.partition(":")
            value = value[1:] if value.startswith(" ") else value
            if line in ("close", "reset"):
                steps.append((line, None))
            elif key == "send":
                steps.append(("send", unescape(value)))
            elif key == "send-chunk":
                data = unescape(value)
                steps.append(("send", b"%x\r\n" % len(data) + data + b"\r\n"))
            elif key == "send-pattern":
                steps.append(("send", pattern(int(value))))
            elif key in ("send-file", "send-file-chunked"):
                with open(value, "rb") as source:
                    data = source.read()
                size = 16384 if key == "send-file-chunked" else 65536
                for at in range(0, len(data), size):
                    piece = data[at:at + size]
                    if key == "send-file-chunked":
                        piece = b"%x\r\n" % len(piece) + piece + b"\r\n"
                    steps.append(("send", piece))
            elif key == "pause":
                steps.append(("pause", int(value)))
            elif key == "mark":
                steps.append(("mark", value))
            elif key == "client-cert" and value == "required":
                options.add("client-cert")
    return steps, options


def read_request(conn):
    data = b""
    conn.settimeout(10)
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            break
        data += piece
    return data


def write_record(folder, name, data):
    # Each connection's thread writes under a name of its own, so that connections
    # served at once do not take each other's file away.
    path = os.path.join(folder, name)
    temporary = "%s.%d.tmp" % (path, threading.get_ident())
    with open(temporary, "wb") as handle:
        handle.write(data)
    os.replace(temporary, path)


def serve(conn, steps, record, sni):
    try:
        request = read_request(conn)
        certificate = conn.getpeercert()
        subject = ""
        if certificate:
            subject = ",".join("%s=%s" % pair for rdn in certificate.get("subject", ()) for pair in rdn)
        write_record(record, "client-cert.txt", subject.encode())
        write_record(record, "sni.txt", (sni.get(id(conn)) or "").encode())
        write_record(record, "request.bin", request)
        for kind, value in steps:
            if kind == "send":
                conn.sendall(value)
            elif kind == "pause":
                time.sleep(value / 1000.0)
            elif kind == "mark":
                write_record(record, value, b"")
            elif kind == "close":
                conn.close()
                return
            elif kind == "reset":
                # Linger with a zero timeout: closing sends a reset instead of a FIN.
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
                return
        conn.settimeout(60)
        while conn.recv(65536):
            pass
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--client-ca")
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    args = parser.parse_args()

    steps, options = load_script(args.script)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    if "client-cert" in options:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(args.client_ca)
    sni = {}

    def remember_name(sslobj, name, _context):
        sni[id(sslobj)] = name

    context.sni_callback = remember_name

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, args.port))
    listener.listen(64)
    print("ready", flush=True)
    while True:
        plain, _ = listener.accept()
        try:
            plain.settimeout(10)
            conn = context.wrap_socket(plain, server_side=True)
        except (OSError, ssl.SSLError):
            plain.close()
            continue
        threading.Thread(target=serve, args=(conn, steps, args.record, sni), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
