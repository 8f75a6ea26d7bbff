#!/usr/bin/env python3
"""Loads page outputs of the new-mail script in headless chromium and prints
the URLs each page passed to window.open.

    mailcheck_browser.py FILE...

Each FILE holds one page output (bytes). It is placed in a page shell whose
head replaces window.open by a recorder; after the page's scripts ran, the
recorded URLs and the number of <b> elements in the body (markup that a URL
would have injected) are written into the page. chromium runs headless with
a time-out, in its own process group, and is stopped by its process ID.
Prints per file: "page <n>: <count of b elements>" and one "open <url>" line
per call (the URL with backslash escapes for control bytes).
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

TIMEOUT = 120
HEAD = (b"<!doctype html><html><head><meta charset=\"utf-8\"><script>"
        b"window.__opened=[];window.open=function(u){window.__opened.push(String(u));return null;};"
        b"</script></head><body>")
TAIL = (b"<script>var r=document.createElement('pre');r.id='report';"
        b"r.textContent=JSON.stringify({opened:window.__opened,"
        b"b:document.getElementsByTagName('b').length});"
        b"document.documentElement.appendChild(r);</script></body></html>")


def load(chromium, profile, page):
    browser = subprocess.Popen(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--user-data-dir=" + profile, "--virtual-time-budget=5000", "--dump-dom",
         "file://" + page],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        start_new_session=True)
    try:
        out, _ = browser.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(browser.pid, signal.SIGKILL)
        browser.wait()
        return None
    try:
        os.killpg(browser.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return out.decode("utf-8", "replace")


def main():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("chromium is missing", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="qorin-mailcheck-")
    try:
        for n, name in enumerate(sys.argv[1:]):
            with open(name, "rb") as f:
                body = f.read()
            page = os.path.join(work, "page-%d.html" % n)
            with open(page, "wb") as f:
                f.write(HEAD + body + TAIL)
            dom = load(chromium, os.path.join(work, "profile-%d" % n), page)
            if dom is None:
                print("page %d: chromium did not finish" % n)
                continue
            m = re.search(r'<pre id="report">(.*?)</pre>', dom, re.S)
            if m is None:
                print("page %d: no report" % n)
                continue
            text = m.group(1).replace("&lt;", "<").replace("&gt;", ">").replace(
                "&quot;", '"').replace("&amp;", "&")
            report = json.loads(text)
            print("page %d: %d" % (n, report["b"]))
            for url in report["opened"]:
                print("open " + url.encode("unicode_escape").decode("ascii"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
