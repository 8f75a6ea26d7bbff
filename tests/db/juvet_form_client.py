#!/usr/bin/env python3
"""Posts multipart forms with http.client to the web tests' CGI program
(served on loopback by tests/web/cgi_harness.py) that add records through
the web-form record editor, then reads the records back from the database
file with sqlite3 and a decoder of the stored record layout, and checks them.

  juvet_form_client.py CGI ROOT

Prints "ok" when every check held, else one line per failed check.
"""
import http.client
import os
import sqlite3
import sys
import uuid
from html.parser import HTMLParser

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "web"))
sys.path.insert(0, HERE)
from cgi_harness import CgiHarness  # noqa: E402
from calc_oracle import value  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "odb"))
from record_reader import Reader  # noqa: E402

RAW_HTML = "<p>a<script>x()</script>b</p>"


def multipart(fields):
    boundary = "----form" + uuid.uuid4().hex
    lines = []
    for name, text in fields:
        lines.append("--" + boundary)
        lines.append('Content-Disposition: form-data; name="%s"' % name)
        lines.append("")
        lines.append(text)
    lines.append("--" + boundary + "--")
    lines.append("")
    return "\r\n".join(lines).encode("latin-1"), "multipart/form-data; boundary=" + boundary


def post(port, query, fields):
    body, content_type = multipart(fields)
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.request("POST", "/qorin.cgi?" + query, body=body,
                       headers={"Content-Type": content_type})
    answer = connection.getresponse()
    text = answer.read().decode("latin-1")
    connection.close()
    return answer.status, text.strip()


def decode(blob):
    r = Reader(blob)
    r.take("<iI")
    cls = r.text()
    props, owned, items = {}, {}, {}
    (count,) = r.take("<i")
    for _ in range(count):
        name = r.text()
        props[name] = value(r)
    (count,) = r.take("<i")
    for _ in range(count):
        name = r.text()
        owned[name] = r.take("<I")[0]
    (count,) = r.take("<i")
    for _ in range(count):
        r.text(), r.take("<I"), r.text(), r.take("<i"), value(r)
    if cls in ("Record", "DBRecord"):
        (count,) = r.take("<i")
        for _ in range(count):
            (fid,) = r.take("<I")
            items[fid] = value(r)
    return cls, props, owned, items


def records(path):
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    objects = {}
    for oid, blob in db.execute("SELECT oid, object_data FROM vesk_main"):
        try:
            objects[oid] = decode(bytes(blob))
        except Exception:  # other stored classes
            continue
    out = {}
    for cls, props, owned, items in objects.values():
        if cls != "DBRecord":
            continue
        hidden = objects.get(owned.get("Hidden1"), (None, {}, {}, {}))[3]
        out[props.get("RNumber")] = (items, hidden)
    return out


class Tags(HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags = []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)


def main():
    cgi, root = sys.argv[1], sys.argv[2]
    failures = []

    def check(what, condition):
        if not condition:
            failures.append(what)

    with CgiHarness(cgi, {"TZ": "Asia/Tokyo", "ASAN_OPTIONS": "detect_leaks=0"}) as web:
        status, text = post(web.port, "TestMakeDB=1",
                            [("Type", t) for t in
                             ("String", "Text", "Date", "DateTime", "Boolean", "Date!")])
        words = text.split()
        if status != 200 or len(words) != 8 or words[0] != "did":
            print("database not made: %d %r %s" % (status, text, web.logs()))
            return
        did = words[1]
        s, t, d, dt, b, req = words[2:]
        required = [(req + ".Year", "2024"), (req + ".Month", "1"), (req + ".Day", "2")]

        def add(fields):
            return post(web.port, "TestRecordEdit=1&DID=" + did, fields)[1]

        results = {
            "all": add([(s, "plain"), (t, RAW_HTML), (d + ".Year", "2024"), (d + ".Month", "3"),
                        (d + ".Day", "5"), (dt + ".Year", "2024"), (dt + ".Month", "3"),
                        (dt + ".Day", "5"), (dt + ".Hour", "9"), (dt + ".Minute", "30"),
                        (dt + ".Second", ""), (b, "1")] + required),
            "html": add([(t, RAW_HTML), ("EditMode" + t, "1")] + required),
            "year": add([(d + ".Year", "2024"), (d + ".Month", ""), (d + ".Day", "")] + required),
            "required": add([(req + ".Year", ""), (req + ".Month", ""), (req + ".Day", "")]),
            "text": add([("Text" + d, ""), (d + ".Year", "2024"), (d + ".Month", "3"),
                         (d + ".Day", "5")] + required),
            "word": add([(b, "on")] + required),
        }
    check("year only: %r" % results["year"], results["year"] == "error 10401")
    check("required date: %r" % results["required"], results["required"] == "error 10204")
    numbers = {}
    for name in ("all", "html", "text", "word"):
        parts = results[name].split()
        check("%s added: %r" % (name, results[name]), len(parts) == 2 and parts[0] == "record")
        if len(parts) == 2 and parts[0] == "record":
            numbers[name] = int(parts[1])
    stored = records(os.path.join(root, "vesk5", "data", "db", did + ".dbmx"))
    s, t, d, dt, b = (int(w) for w in (s, t, d, dt, b))
    if "all" in numbers:
        items, hidden = stored.get(numbers["all"], ({}, {}))
        check("all: string %r" % items.get(s), items.get(s) == "plain")
        check("all: raw text %r" % items.get(t), items.get(t) == RAW_HTML)
        check("all: no html %r" % hidden.get(t), hidden.get(t) in (None, ""))
        check("all: date %r" % items.get(d), items.get(d) == b"\xe8\x07\x03\x05")
        check("all: date-time without seconds %r" % items.get(dt),
              items.get(dt) is not None and items.get(dt)[:4] == b"\xe8\x07\x03\x05"
              and items.get(dt)[4:6] == b"\x09\x1e")
        check("all: boolean %r" % items.get(b), items.get(b) == 1)
    if "html" in numbers:
        items, hidden = stored.get(numbers["html"], ({}, {}))
        html = hidden.get(t) or ""
        tags = Tags()
        tags.feed(html)
        check("html: sanitized %r" % html, "script" not in tags.tags and "p" in tags.tags)
        check("html: plain value %r" % items.get(t),
              isinstance(items.get(t), str) and "x()" not in items.get(t)
              and "a" in items.get(t) and "<" not in items.get(t))
    if "text" in numbers:
        items, _ = stored.get(numbers["text"], ({}, {}))
        check("text: empty typed date wins %r" % items.get(d), items.get(d) is None)
    if "word" in numbers:
        items, _ = stored.get(numbers["word"], ({}, {}))
        check("word: not checked %r" % items.get(b), items.get(b) is None)
    print("\n".join(failures) if failures else "ok")


if __name__ == "__main__":
    main()
