#!/usr/bin/python3
"""Takes docs/serve.png: the dashboard of `zoprt serve` in headless chromium.

Usage: scripts/serve-screenshot.py ZOPRT OUTPUT.png [zoprt options...] [-- serve options...]
It runs `ZOPRT [options] serve [serve options] --listen 127.0.0.1:0`, opens the printers
page once every card is live, saves the screenshot and stops the server.
"""

import os
import re
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def main():
    zoprt, output, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
    serve_options = []
    if "--" in extra:
        at = extra.index("--")
        extra, serve_options = extra[:at], extra[at + 1:]
    server = subprocess.Popen([zoprt] + extra + ["serve"] + serve_options +
                              ["--listen", "127.0.0.1:0", "--quiet"],
                              stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        url = re.search(r"http://\S+/", line).group(0)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1280,820",
                     "--user-data-dir=" + tempfile.mkdtemp(prefix="zoprt-shot-")):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            driver.get(url)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                states = driver.execute_script(
                    "return Array.from(document.querySelectorAll('.state'), e => e.dataset.state)")
                if states and "starting" not in states:
                    break
                time.sleep(0.1)
            time.sleep(0.5)
            driver.save_screenshot(output)
        finally:
            driver.quit()
    finally:
        server.terminate()
        server.wait(timeout=20)


if __name__ == "__main__":
    main()
