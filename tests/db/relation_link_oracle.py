#!/usr/bin/env python3
"""Reads HTML on standard input and prints what html.parser finds in it, one
event a line: "S <tag> <name>=<value> ..." (attributes in document order),
"T <text>" and "E <tag>". Character references are decoded as a browser
would."""
import sys
from html.parser import HTMLParser


class Events(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.lines = []

    def handle_starttag(self, tag, attrs):
        parts = ["S", tag] + ["%s=%s" % (k, "" if v is None else v) for k, v in attrs]
        self.lines.append(" ".join(parts))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        self.lines.append("E " + tag)

    def handle_data(self, data):
        self.lines.append("T " + data)


def main():
    parser = Events()
    parser.feed(sys.stdin.buffer.read().decode("latin-1"))
    parser.close()
    sys.stdout.write("\n".join(parser.lines) + "\n")


if __name__ == "__main__":
    main()
