#!/usr/bin/python3
"""The web page in a real browser: headless Chromium driven by Selenium.

It opens the page, signs in when a token is given, adds a room through the form,
sees the room's row appear with its state, sees the running recording's size grow
from the event stream, presses Stop, finds the file in the history with a
download link that serves its bytes (and a range of them), and removes the room (its recording stays). Finally the page must fit a phone's width
(360 px) without scrolling sideways.

Against any running service:
    web_page_test.py --base-url http://127.0.0.1:8423/ --link https://127.0.0.1/s/live/ [--token TOKEN]
or against a program it starts, which prints its base URL on its first line
(tests/service/web_page_server; with --token it is started with a token file):
    web_page_test.py --server build/tests/service/web_page_server [--token TOKEN]

Exit status: 0 passed, 1 failed, 77 skipped (no Selenium, Chromium or chromedriver).
"""

import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77


def log(text):
    print("web_page_test: " + text, flush=True)


def parse_size(text):
    """Bytes from the page's "12.3 MB, 800 kbit/s" or "512 B"; None when there is none."""
    match = re.match(r"\s*([0-9.]+) (B|KB|MB|GB|TB)", text or "")
    if not match:
        return None
    power = ["B", "KB", "MB", "GB", "TB"].index(match.group(2))
    return float(match.group(1)) * (1024 ** power)


class Failure(Exception):
    pass


def wait_for(what, condition, seconds):
    """The first true value of condition() within `seconds`, else Failure naming `what`."""
    deadline = time.monotonic() + seconds
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # a row re-rendered under our feet: try again
            last_error = error
        time.sleep(0.2)
    raise Failure("timed out waiting for " + what + (f" (last error: {last_error})" if last_error else ""))


def start_server(program, token_file):
    """Starts `program` (with --token-file when there is a token) and returns
    (process, base URL from its first line), within 20 s."""
    argv = [program] + (["--token-file", token_file] if token_file else [])
    process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([process.stdout], [], [], 20)
    line = process.stdout.readline().strip() if ready else ""
    if not line.startswith("http://"):
        process.kill()
        process.wait()
        raise Failure("the server did not say where it serves")
    return process, line


def stop_server(process):
    """Ends a child: SIGTERM, then SIGKILL after 10 s; nothing when it is gone."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def make_browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--disable-dev-shm-usage", "--user-data-dir=" + profile, "--window-size=1200,900"):
        options.add_argument(flag)
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


# What the page shows, read in one step so that no row re-rendered between two
# reads can leave a stale element behind.
SNAPSHOT = """
function cells(row, css) { var c = row.querySelector(css); return c ? c.textContent : ""; }
return {
  rooms: Array.from(document.querySelectorAll("#rooms tr")).map(function (row) {
    return { id: row.dataset.roomId, text: row.textContent, state: cells(row, ".state"),
             progress: cells(row, ".progress") };
  }),
  history: Array.from(document.querySelectorAll("#history tr")).map(function (row) {
    var link = row.querySelector("a.download");
    return { id: row.dataset.recordingId, room: row.children[1].textContent, size: cells(row, ".size"),
             reason: cells(row, ".reason"), href: link ? link.href : "", name: link ? link.textContent : "" };
  })
};
"""


def run(browser, base_url, link, token, timeout):
    from selenium.webdriver.common.by import By

    def find(css):
        return browser.find_element(By.CSS_SELECTOR, css)

    def snapshot():
        return browser.execute_script(SNAPSHOT)

    def room():
        return next((r for r in snapshot()["rooms"] if link in r["text"]), None)

    def recording(recording_id):
        return next((r for r in snapshot()["history"] if r["id"] == recording_id), None)

    def click(css):
        find(css).click()
        return True

    browser.get(base_url)
    if token:
        wait_for("the sign-in form", lambda: find("#login").is_displayed(), timeout)
        find("#login-token").send_keys(token)
        find("#login-button").click()
        wait_for("the sign-in form to go", lambda: not find("#login").is_displayed(), timeout)
    wait_for("the event stream", lambda: find("#connection").text == "live", timeout)

    log("adding " + link)
    find("#add-link").send_keys(link)
    find("#add-button").click()
    listed = wait_for("the room's row", room, timeout)
    room_id = listed["id"]
    log(f"room {room_id} is listed, {listed['state']}")
    if listed["state"] not in ("waiting", "recording", "reconnecting", "stopped", "failed"):
        raise Failure("the room's state is not shown: " + repr(listed["state"]))
    wait_for("the room to record", lambda: room()["state"] == "recording", timeout)

    running = wait_for("the running recording in the history", lambda: next(
        (r for r in snapshot()["history"] if r["room"] == room_id and r["reason"] == "recording"), None), timeout)
    recording_id = running["id"]
    first = wait_for("a size", lambda: parse_size(recording(recording_id)["size"]), timeout)
    grown = wait_for("the size to grow",
                     lambda: (parse_size(recording(recording_id)["size"]) or 0) > first and
                     parse_size(recording(recording_id)["size"]), timeout)
    progress = room()["progress"]
    log(f"recording {recording_id} grew from {first:.0f} to {grown:.0f} bytes ({progress})")
    if "kbit/s" not in progress:
        raise Failure("the room's row shows no bit rate: " + repr(progress))

    log("stopping")
    wait_for("the Stop button", lambda: click(f"#rooms tr[data-room-id='{room_id}'] button.stop"), timeout)
    ended = wait_for("the recording to end in the history",
                     lambda: recording(recording_id)["reason"] not in ("", "recording") and recording(recording_id),
                     timeout)
    log(f"the history lists {ended['name']} ({ended['reason']}): {ended['href']}")
    if f"/api/recordings/{recording_id}/file" not in ended["href"]:
        raise Failure("the download link names no file of the recording: " + ended["href"])
    with urllib.request.urlopen(ended["href"], timeout=30) as answer:
        data = answer.read()
    # An FLV, or the MP4 a remux made of it.
    if answer.status != 200 or not (data.startswith(b"FLV") or data[4:8] == b"ftyp"):
        raise Failure(f"the download gave {answer.status} and {len(data)} bytes")
    log(f"the download serves {len(data)} bytes")
    # A player seeks with a range.
    ranged = urllib.request.Request(ended["href"], headers={"Range": "bytes=3-12"})
    with urllib.request.urlopen(ranged, timeout=30) as answer:
        part = answer.read()
    if answer.status != 206 or part != data[3:13]:
        raise Failure(f"the range 3-12 gave {answer.status} and {part!r}, not {data[3:13]!r}")

    log("removing the room")
    wait_for("the Remove button", lambda: click(f"#rooms tr[data-room-id='{room_id}'] button.remove"), timeout)
    wait_for("the question", lambda: browser.switch_to.alert, timeout).accept()
    wait_for("the room's row to go", lambda: room() is None, timeout)
    if recording(recording_id) is None:
        raise Failure("removing the room took its recording out of the history")
    log("the room is gone, its recording stays in the history")

    browser.set_window_size(360, 740)
    time.sleep(0.5)
    width = browser.execute_script("return document.documentElement.scrollWidth")
    viewport = browser.execute_script("return window.innerWidth")
    if width > viewport:
        raise Failure(f"at a phone's width the page scrolls sideways ({width} px in {viewport})")
    log(f"fits a phone's width ({width} px)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base-url", help="the service's page, e.g. http://127.0.0.1:8423/")
    parser.add_argument("--link", help="the share link of a room that is live")
    parser.add_argument("--token", default="", help="the service's token, when it has one")
    parser.add_argument("--server", help="a program to start that prints its base URL")
    parser.add_argument("--timeout", type=float, default=30, help="seconds to wait for each step")
    args = parser.parse_args()
    if not args.server and not args.base_url:
        parser.error("give --base-url or --server")

    try:
        import selenium  # noqa: F401
    except ImportError:
        log("skipped: python3-selenium is not installed")
        return SKIP
    if not (shutil.which("chromium") or os.path.exists("/usr/bin/chromium")) or not shutil.which("chromedriver"):
        log("skipped: chromium or chromium-driver is not installed")
        return SKIP

    server = None
    browser = None
    profile = tempfile.mkdtemp(prefix="liverec-chromium-")
    try:
        base_url = args.base_url
        link = args.link or "https://127.0.0.1/s/live-" + str(os.getpid()) + "/"
        if args.server:
            token_file = ""
            if args.token:
                token_file = os.path.join(profile, "token")
                with open(token_file, "w") as file:
                    file.write(args.token + "\n")
            server, base_url = start_server(args.server, token_file)
        browser = make_browser(profile)
        run(browser, base_url, link, args.token, args.timeout)
        log("passed")
        return 0
    except Failure as failure:
        log("FAILED: " + str(failure))
        if browser is not None:
            body = browser.find_element("tag name", "body").text
            log("the page said:\n" + body[:3000])
        return 1
    finally:
        if browser is not None:
            browser.quit()
        if server is not None:
            stop_server(server)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
