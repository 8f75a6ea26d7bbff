#!/usr/bin/env python3
"""Downloads of data files through the loopback web server, read raw with
http.client and checked with Python's own parsers: the header lines as sent
(one nosniff line, the content type, Content-Length), the body byte for
byte, the Content-Disposition line through the email package, and that a
POST download ends with the file's bytes.

    download_check.py CGI-PROGRAM INSTALLATION-ROOT

Prints one "FAIL ..." line per failed check and "done" at the end.
"""

import email
import http.client
import os
import random
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cgi_harness import CgiHarness  # noqa: E402

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)


def fetch(web, method, target, body=None, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", web.port, timeout=60)
    connection.request(method, "/qorin.cgi" + target, body=body, headers=dict(headers or {}))
    answer = connection.getresponse()
    result = answer.status, answer.getheaders(), answer.read()
    connection.close()
    return result


def query(**fields):
    return "?" + urllib.parse.urlencode(fields, encoding="shift_jis")


def values(headers, name):
    return [v for k, v in headers if k.lower() == name.lower()]


def disposition(headers):
    """(disposition, file name) as the email package reads the line; the
    plain filename= form carries raw Shift_JIS bytes, which http.client hands
    over as latin-1."""
    lines = values(headers, "Content-Disposition")
    if len(lines) != 1:
        return None, None
    message = email.message_from_string("Content-Disposition: " + lines[0] + "\n\n")
    name = message.get_filename()
    if name is not None:
        name = name.encode("latin-1").decode("shift_jis")
    return message.get_content_disposition(), name


def expect_file(web, label, target, data, content_type, expected_disposition, expected_name,
                method="GET", body=None):
    if method == "GET":
        status, headers, got = fetch(web, "GET", target)
    else:
        status, headers, got = fetch(web, "POST", target, body,
                                     {"Content-Type": "application/x-www-form-urlencoded"})
    check(status == 200, "%s: status %d" % (label, status))
    check(values(headers, "X-Content-Type-Options") == ["nosniff"],
          "%s: nosniff lines %r" % (label, values(headers, "X-Content-Type-Options")))
    check(values(headers, "Content-Type") == [content_type + ";"],
          "%s: Content-Type %r" % (label, values(headers, "Content-Type")))
    check(values(headers, "Content-Length") == [str(len(data))],
          "%s: Content-Length %r for %d bytes" % (label, values(headers, "Content-Length"),
                                                   len(data)))
    check(values(headers, "Location") == [], "%s: Location %r" % (label, values(headers, "Location")))
    check(got == data, "%s: body of %d bytes differs from the file's %d" % (label, len(got),
                                                                            len(data)))
    kind, name = disposition(headers)
    check((kind, name) == (expected_disposition, expected_name),
          "%s: disposition %r %r" % (label, kind, name))


def main():
    cgi, root = sys.argv[1], sys.argv[2]
    files = os.path.join(root, "vesk5", "file", "mod")
    os.makedirs(os.path.join(files, "7"), exist_ok=True)
    text = b"plain text\r\nsecond line\n"
    binary = bytes(random.Random(34).getrandbits(8) for _ in range(10000))
    page = b"<html><script>alert(1)</script></html>"
    svg = (b'<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>')
    for name, data in (("5", text), ("6", binary), ("7/8", page), ("7/9", svg)):
        with open(os.path.join(files, name), "wb") as f:
            f.write(data)
    sjis_name = "\u5831\u544a\u66f8 1.png"
    env = {"TZ": "Asia/Tokyo", "ASAN_OPTIONS": "detect_leaks=0"}
    with CgiHarness(cgi, env) as web:
        expect_file(web, "default type", query(page="Dl", ct=1, m="mod", i=5, fn="plain.txt"),
                    text, "text/plain", "attachment", "plain.txt")
        # Query-string values reach templates undecoded, so the Shift_JIS
        # name travels in a form body.
        expect_file(web, "image inline", "?page=Dl", binary, "image/png", "inline", sjis_name,
                    method="POST",
                    body=query(t="image", s="png", m="mod", i=6, fn=sjis_name,
                               d="inline")[1:].encode("ascii"))
        expect_file(web, "html forced to attachment",
                    query(page="Dl", ct=1, t="text", s="html", m="mod", i=7, j=8, fn="p.html",
                          d="inline"),
                    page, "text/html", "attachment", "p.html")
        # A type that is not exactly one type/subtype goes out as a plain
        # download: the browser would pick HTML or SVG out of it and run
        # the file's script in the site's origin. (Query values reach the
        # template still encoded; a form body is decoded, as is a type
        # stored from an upload.)
        for subtype, number in (("html,x", 8), ("html,", 8), ("plain,text/html", 8),
                                ("xml,", 9)):
            expect_file(web, "text/" + subtype, "?page=Dl", page if number == 8 else svg,
                        "application/octet-stream", "attachment", "f", method="POST",
                        body=query(t="text", s=subtype, m="mod", i=7, j=number, fn="f",
                                   d="inline")[1:].encode("ascii"))
        # Types are judged without case; a well-formed type keeps its text.
        expect_file(web, "HTML in capitals",
                    "?page=Dl&ct=1&t=TEXT&s=Html&m=mod&i=7&j=8&fn=p&d=inline", page, "TEXT/Html",
                    "attachment", "p")
        # After a POST the run would add its redirect: the file's bytes must
        # end the response.
        expect_file(web, "POST", query(page="Dl", ct=1, m="mod", i=5, fn="post.txt"), text,
                    "text/plain", "attachment", "post.txt", method="POST", body=b"x=1")
        # nginx drops bytes past Content-Length and says so in its log.
        check("more data than specified" not in web.logs(),
              "bytes followed the file: " + web.logs())
        status, headers, got = fetch(web, "GET", query(page="Dl", ct=1, m="mod", i=9, fn="x"))
        check(values(headers, "X-Brenla-Error") == ["10302"],
              "missing file: %d %r" % (status, headers))
    for failure in FAILURES:
        print("FAIL " + failure)
    print("done")


if __name__ == "__main__":
    main()
