"""Reads the event-link HTML of the shared calendar (Shift_JIS) from a file
and prints what an HTML parser and a URL parser make of it: one line per
anchor (class, then the query's parameter names and values in order), then
one line per text run outside anchors."""
import html.parser
import sys
import urllib.parse


class Collect(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.out = []
        self.depth = 0

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.depth += 1
            a = dict(attrs)
            parts = urllib.parse.urlsplit(a.get("href", ""))
            query = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)
            self.out.append("A " + a.get("class", "") + " " + parts.path + " " +
                            " ".join(f"{k}={v}" for k, v in query))
        elif tag not in ("font", "li", "br"):
            self.out.append("TAG " + tag)

    def handle_endtag(self, tag):
        if tag == "a":
            self.depth -= 1

    def handle_data(self, data):
        self.out.append(("IN " if self.depth else "OUT ") + data)


p = Collect()
p.feed(open(sys.argv[1], "rb").read().decode("cp932"))
p.close()
print("\n".join(p.out))
