#!/usr/bin/env python3
"""Parses HTML fragments with Python's html.parser and prints, per input
line, the elements with their attribute names and values and the text, so
a test can see that names and request values stay text or attribute values
and never become elements or attributes of their own.

stdin: one fragment per line. stdout per fragment: one line
  TAG[attr=value,...] ... | TEXT
"""
import html.parser
import sys


class Collector(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.text = []

    def handle_starttag(self, tag, attrs):
        self.parts.append("%s[%s]" % (tag, ",".join("%s=%s" % (k, v) for k, v in attrs)))

    def handle_endtag(self, tag):
        self.parts.append("/" + tag)

    def handle_data(self, data):
        self.text.append(data)


for line in sys.stdin:
    c = Collector()
    c.feed(line.rstrip("\n"))
    c.close()
    print(" ".join(c.parts) + " | " + "".join(c.text))
