#!/usr/bin/python3
"""The web page of the real `liverec serve`, in headless Chromium.

Starts the demo platform on a free 127.x.y.z address (port 443) and
`liverec serve` on a store and an output folder of its own, reads the address
serve prints, and runs web_page_test.py's steps against it with the demo
platform's room "live": add it through the page, see it record and grow, stop
it, download its file (whole and a range), remove the room. Then the served
/metrics of a serve that has recorded must pass `promtool check metrics` and
count the written bytes and file. Everything started is stopped at the end,
also on failure.

    serve_browser_test.py --liverec build/liverec --demo tools/demo-platform/demo_platform.py

Exit status: 0 passed, 1 failed, 77 skipped (no Selenium, Chromium, chromedriver
or promtool).
"""

import argparse
import os
import random
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_page_test  # noqa: E402

SKIP = 77
START_LIMIT = 30  # seconds for each server to say it is ready


def log(text):
    print("serve_browser_test: " + text, flush=True)


def first_line(process, stream, pattern, seconds):
    """The first line of `stream` matching `pattern` within `seconds`, else None."""
    deadline = time.monotonic() + seconds
    buffered = b""
    fd = stream.fileno()
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        buffered += chunk
        for line in buffered.decode(errors="replace").splitlines():
            match = re.search(pattern, line)
            if match:
                return match
    log(f"no line matching {pattern!r} came; it said: {buffered.decode(errors='replace')[-2000:]}")
    return None


def start_demo(script, record_dir):
    """(process, host) of the demo platform on a free loopback address, or (None, "")."""
    for _ in range(8):
        value = random.randrange(1, 250 * 256 * 250)
        host = f"127.{1 + value % 250}.{value // 250 % 256}.{1 + value // 64000 % 250}"
        process = subprocess.Popen(
            ["python3", script, "--address", host, "--record-dir", record_dir, "--exit-with-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if first_line(process, process.stdout, r"^READY", START_LIMIT):
            return process, host
        web_page_test.stop_server(process)
    return None, ""


def check_metrics(base_url):
    """The served metrics pass promtool and count what was recorded."""
    with urllib.request.urlopen(base_url + "metrics", timeout=30) as answer:
        text = answer.read().decode()
    checked = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True,
                             timeout=60)
    if checked.returncode != 0:
        raise web_page_test.Failure("promtool rejects /metrics: " + checked.stdout + checked.stderr)
    values = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, _, value = line.rpartition(" ")
            values[name] = float(value)
    if values.get("liverec_written_bytes_total", 0) <= 0 or values.get("liverec_files_written_total", 0) < 1:
        raise web_page_test.Failure("the metrics count no bytes or file written:\n" + text)
    log(f"/metrics passes promtool ({len(values)} samples, "
        f"{values['liverec_written_bytes_total']:.0f} bytes written)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--liverec", required=True)
    parser.add_argument("--demo", required=True, help="tools/demo-platform/demo_platform.py")
    parser.add_argument("--timeout", type=float, default=40, help="seconds to wait for each step")
    args = parser.parse_args()

    try:
        import selenium  # noqa: F401
    except ImportError:
        log("skipped: python3-selenium is not installed")
        return SKIP
    if not shutil.which("chromium") or not shutil.which("chromedriver") or not shutil.which("promtool"):
        log("skipped: chromium, chromium-driver or promtool is not installed")
        return SKIP

    work = tempfile.mkdtemp(prefix="liverec-serve-browser-")
    demo = serve = browser = None
    try:
        demo, host = start_demo(args.demo, os.path.join(work, "sent"))
        if demo is None:
            raise web_page_test.Failure("the demo platform did not start")
        environment = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
                           XDG_CONFIG_HOME=os.path.join(work, "config"))
        serve = subprocess.Popen(
            [args.liverec, "serve", "--database", os.path.join(work, "liverec.db"), "--listen", "127.0.0.1:0",
             "--api-host", host, "-o", os.path.join(work, "out"), "--poll", "1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
        serving = first_line(serve, serve.stderr, r"(http://[0-9.:]+/)", START_LIMIT)
        if serving is None:
            raise web_page_test.Failure("serve did not say where it serves")
        base_url = serving.group(1)
        log("serve is on " + base_url + ", the demo platform on " + host)
        # Its later messages go nowhere, so that a full pipe never holds it.
        drain(serve.stderr)
        browser = web_page_test.make_browser(os.path.join(work, "chromium"))
        web_page_test.run(browser, base_url, f"https://{host}/s/live/", "", args.timeout)
        check_metrics(base_url)
        serve.terminate()
        code = serve.wait(timeout=30)
        if code != 0:
            raise web_page_test.Failure(f"serve exited with {code} on SIGTERM")
        log("passed")
        return 0
    except (web_page_test.Failure, subprocess.TimeoutExpired, OSError) as failure:
        log("FAILED: " + str(failure))
        if browser is not None:
            log("the page said:\n" + browser.find_element("tag name", "body").text[:3000])
        return 1
    finally:
        if browser is not None:
            browser.quit()
        web_page_test.stop_server(serve)
        web_page_test.stop_server(demo)
        shutil.rmtree(work, ignore_errors=True)


def drain(stream):
    """Reads `stream` to its end on a thread of its own, into nothing."""
    threading.Thread(target=lambda: shutil.copyfileobj(stream, open(os.devnull, "wb")), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
