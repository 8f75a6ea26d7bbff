#!/usr/bin/env python3
"""Loads one page of the test CGI program in headless chromium and prints
the DOM after the page's scripts ran.

    chromium_dom.py --cgi PROGRAM [--env NAME=VALUE ...] TARGET

TARGET is "?query" (or "/path?query") on the loopback server of
cgi_harness.py, which serves the program through nginx and fcgiwrap for as
long as chromium runs. chromium is started as a child in its own process
group with a time-out and stopped by its process ID (with the helpers it
forked); its profile lives in a temporary directory. Exit status 2 when
chromium did not finish in time.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cgi_harness import CgiHarness, _stop  # noqa: E402

TIMEOUT = 120


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cgi", required=True)
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("target")
    args = parser.parse_args()
    env = dict(item.split("=", 1) for item in args.env)
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("chromium is missing", file=sys.stderr)
        return 1
    profile = tempfile.mkdtemp(prefix="qorin-chromium-")
    try:
        with CgiHarness(args.cgi, env) as web:
            dom_file = os.path.join(profile, "dom.html")
            with open(dom_file, "wb") as out:
                browser = subprocess.Popen(
                    [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--user-data-dir=" + os.path.join(profile, "profile"),
                     "--virtual-time-budget=10000", "--dump-dom", web.url(args.target)],
                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                    start_new_session=True)
                try:
                    browser.wait(timeout=TIMEOUT)
                except subprocess.TimeoutExpired:
                    _stop(browser)
                    print("chromium did not finish", file=sys.stderr)
                    return 2
                _stop(browser)
            with open(dom_file, "rb") as f:
                sys.stdout.buffer.write(f.read())
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
