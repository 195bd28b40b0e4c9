"""What the cluster test does on the network, each as a command of its own:

  proxy PORT TARGET_PORT   forwards 127.0.0.1:PORT (0: a free one) to
                           127.0.0.1:TARGET_PORT; prints "PORT N" once it listens.
                           Killing it cuts every connection through it at once.
  events URL FILE          appends each line of the event stream URL to FILE.
  delete URL               sends DELETE URL; prints the status.
  get URL EXPRESSION       prints EXPRESSION of the JSON answer `v` of URL.
  streams HOST             prints the demo platform's stream log, one connection a
                           line: ROOM START END (END -1 while open).

Standard library only."""

import json
import socket
import ssl
import sys
import threading
import urllib.request


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def proxy(port, target_port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    print(f"PORT {listener.getsockname()[1]}", flush=True)
    while True:
        client, _ = listener.accept()
        try:
            server = socket.create_connection(("127.0.0.1", target_port), timeout=5)
            server.settimeout(None)
        except OSError:
            client.close()
            continue
        threading.Thread(target=pump, args=(client, server), daemon=True).start()
        threading.Thread(target=pump, args=(server, client), daemon=True).start()


def events(url, path):
    with urllib.request.urlopen(url, timeout=600) as answer, open(path, "a", encoding="utf-8") as out:
        for line in answer:
            out.write(line.decode("utf-8", "replace"))
            out.flush()


def delete(url):
    request = urllib.request.Request(url, method="DELETE")
    with urllib.request.urlopen(request, timeout=10) as answer:
        print(answer.status)


def get(url, expression):
    with urllib.request.urlopen(url, timeout=10) as answer:
        v = json.load(answer)
    print(eval(expression, {"v": v}))


def streams(host):
    context = ssl._create_unverified_context()
    with urllib.request.urlopen(f"https://{host}/control/streams", context=context, timeout=10) as answer:
        for entry in json.load(answer):
            end = -1 if entry["end"] is None else entry["end"]
            print(entry["room"], entry["start"], end)


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "proxy":
        proxy(int(args[0]), int(args[1]))
    elif command == "events":
        events(args[0], args[1])
    elif command == "delete":
        delete(args[0])
    elif command == "get":
        get(args[0], args[1])
    elif command == "streams":
        streams(args[0])
    else:
        sys.exit(f"unknown command {command}")
