#!/usr/bin/python3
"""Opens the live-timing page in headless Chromium through the DevTools
protocol and checks that standings rows appear and then change; saves
screenshots at phone and television sizes.

Usage: browser-check.py PAGE_URL OUT_DIR      Exit 0 passed, 1 failed.
Needs Debian's chromium, python3 and python3-websocket (run with
/usr/bin/python3).
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

import websocket

DEADLINE_S = 90
DEBUG_PORT = 9333


def until(what, check):
    end = time.monotonic() + DEADLINE_S
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.2)


class DevTools:
    def __init__(self, url):
        self.ws = websocket.create_connection(url, timeout=DEADLINE_S)
        self.next_id = 1

    def send(self, method, **params):
        ident = self.next_id
        self.next_id += 1
        self.ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:  # events in between are passed over
            message = json.loads(self.ws.recv())
            if message.get("id") == ident:
                if "error" in message:
                    raise RuntimeError(message["error"].get("message", "DevTools error"))
                return message.get("result", {})

    def evaluate(self, expression):
        return self.send("Runtime.evaluate", expression=expression, returnByValue=True)["result"].get("value")

    def screenshot(self, width, height, path):
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=width < 600)
        time.sleep(0.5)
        shot = self.send("Page.captureScreenshot", format="png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))


def main():
    page_url, out_dir = sys.argv[1], sys.argv[2]
    profile = tempfile.mkdtemp(prefix="zz-chromium-")
    browser = subprocess.Popen(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
         f"--remote-debugging-port={DEBUG_PORT}", f"--user-data-dir={profile}", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tools = None
    try:
        def page_target():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{DEBUG_PORT}/json", timeout=2) as r:
                    return next((t for t in json.load(r) if t.get("type") == "page"), None)
            except OSError:
                return None
        tools = DevTools(until("the browser", page_target)["webSocketDebuggerUrl"])
        tools.send("Page.enable")
        tools.send("Page.navigate", url=page_url)
        rows_text = ('Array.from(document.querySelectorAll("#standings tbody tr"))'
                     '.map((tr) => Array.from(tr.cells).map((c) => c.textContent).join("|")).join("\\n")')
        first = until("standings rows", lambda: tools.evaluate(rows_text))
        print("rows at first:\n" + first)
        changed = until("the standings to change",
                        lambda: (lambda now: now if now and now != first else None)(tools.evaluate(rows_text)))
        print("rows later:\n" + changed)
        # The screenshots with laps on the board: most karts have a best lap.
        until("laps", lambda: (tools.evaluate(
            'Array.from(document.querySelectorAll("#standings tbody td.num:nth-child(6)"))'
            '.filter((c) => c.textContent).length') or 0) >= 10)
        print("header: " + tools.evaluate('document.querySelector("header").innerText.replace(/\\s+/g, " ")'))
        tools.screenshot(390, 844, os.path.join(out_dir, "web-phone.png"))
        tools.screenshot(1920, 1080, os.path.join(out_dir, "web-tv.png"))
        # The program goes away (the script stops it on this file): the page
        # must say that it has no link.
        link_shown = 'getComputedStyle(document.getElementById("link")).display !== "none"'
        if tools.evaluate(link_shown):
            raise RuntimeError("the no-link notice shows while linked")
        open(os.path.join(out_dir, "stop-program"), "w").close()
        until("the no-link notice", lambda: tools.evaluate(link_shown))
        print("no link: " + tools.evaluate('document.getElementById("link").textContent'))
        tools.screenshot(390, 844, os.path.join(out_dir, "web-phone-no-link.png"))
        return 0
    except Exception as e:  # any failure is the test's failure, told plainly
        print("browser check failed: " + str(e), file=sys.stderr)
        return 1
    finally:
        if tools is not None:
            tools.ws.close()
        browser.kill()
        browser.wait()
        subprocess.run(["rm", "-rf", profile], check=False)


if __name__ == "__main__":
    sys.exit(main())
