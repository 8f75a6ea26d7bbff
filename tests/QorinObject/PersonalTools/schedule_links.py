#!/usr/bin/env python3
"""Oracle of the schedule-link test.

  schedule_links.py make
      Prints the test's mail texts, encoded with Python's cp932 codec, one
      per line: NAME MARKER_HEX TEXT_HEX.

  schedule_links.py parse FILE
      FILE holds lines NAME OUTPUT_HEX (the marked-up Shift_JIS text). Each
      output is parsed with html.parser; per case one line:
        NAME TAGS=<start tags in order, comma-separated>
             LINKS=<href>|<label text, cp932 hex>;...
             BRBR=<1 when every link is directly followed by <br><br>>
             TEXT=<hex of all text data in cp932>
"""
import sys
from html.parser import HTMLParser

MARKER = "-----SCHEDULE-----"
DATE = "\u65e5\u4ed8\u3000\u3000\u3000:"
TIME = "\u6642\u523b\u3000\u3000\u3000:"
EVENT = "\u4e88\u5b9a\u3000\u3000\u3000:"
COMPANY = "\u4f1a\u793e\u60c5\u5831\u3000:"
PARTNERS = "\u76f8\u624b\u53c2\u52a0\u8005:"
DAY = "2026\u5e7412\u670810\u65e5\uff08\u6728\uff09"       # 20 bytes
HOURS = "09\u664200\u5206\uff5e17\u664230\u5206"            # 18 bytes


def block(*lines):
    return "".join(line + "\n" for line in lines)


def cases():
    head = "Dear Taro,\n" + MARKER + "\n"
    tail = MARKER + "\nregards <script>alert(1)</script>\n"
    good = block("proposal <b>&amp;</b>", "schedule:", DATE + DAY, TIME + HOURS,
                 EVENT + "Review", COMPANY + "ACME & Co", PARTNERS + "a,,b,")
    yield "example", head + good + tail
    yield "time17", head + block("schedule:", DATE + DAY, TIME + HOURS[:-1] + "x",
                                 EVENT + "Seventeen") + tail
    yield "time19", head + block("schedule:", DATE + DAY, TIME + HOURS + "x", EVENT + "Nineteen") + tail
    yield "once", "no block here\n" + MARKER + "\nschedule:\n"
    yield "blanks", head + block("SCHEDULE:  ", DATE + DAY, TIME + HOURS) + tail
    yield "lastpiece", head + block("schedule:", DATE + DAY, TIME + HOURS) + "dropped piece" + tail


def make():
    for name, text in cases():
        print(name, MARKER.encode("cp932").hex(), text.encode("cp932").hex())


class Collector(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.tags, self.links, self.text, self.events = [], [], [], []
        self.label = None

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.events.append(tag)
        if tag == "a":
            self.label = []
            self.href = dict(attrs).get("href")

    def handle_endtag(self, tag):
        self.events.append("/" + tag)
        if tag == "a" and self.label is not None:
            self.links.append((self.href, "".join(self.label)))
            self.label = None

    def handle_data(self, data):
        self.text.append(data)
        self.events.append("data")
        if self.label is not None:
            self.label.append(data)

    def handle_entityref(self, name):
        self.handle_data("&%s;" % name)

    def handle_charref(self, name):
        self.handle_data("&#%s;" % name)


def parse(path):
    for line in open(path):
        name, hexed = (line.split() + [""])[:2]
        html = bytes.fromhex(hexed).decode("cp932")
        c = Collector()
        c.feed(html)
        c.close()
        brbr = all(c.events[i + 1:i + 3] == ["br", "br"]
                   for i, e in enumerate(c.events) if e == "/a")
        links = ";".join("%s|%s" % (h, l.encode("cp932").hex()) for h, l in c.links)
        print("%s TAGS=%s LINKS=%s BRBR=%d TEXT=%s" % (
            name, ",".join(c.tags), links, 1 if brbr else 0,
            "".join(c.text).encode("cp932").hex()))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make()
    else:
        parse(sys.argv[2])
