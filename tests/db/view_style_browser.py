#!/usr/bin/env python3
"""Loads one HTML file in headless chromium and prints the DOM after the
page's scripts ran.

    view_style_browser.py FILE

chromium runs as a child in its own process group with a time-out and is
stopped by its process ID (with the helpers it forked); its profile lives
in a temporary directory. Exit status 2 when chromium did not finish.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

TIMEOUT = 120


def stop(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def main():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("chromium is missing", file=sys.stderr)
        return 1
    profile = tempfile.mkdtemp(prefix="qorin-chromium-")
    try:
        browser = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--user-data-dir=" + os.path.join(profile, "profile"),
             "--virtual-time-budget=5000", "--dump-dom", "file://" + os.path.abspath(sys.argv[1])],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True)
        try:
            out, _ = browser.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            stop(browser)
            print("chromium did not finish", file=sys.stderr)
            return 2
        stop(browser)
        sys.stdout.buffer.write(out)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
