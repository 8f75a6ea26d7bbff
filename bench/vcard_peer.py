#!/usr/bin/env python3
"""The peer of bench/vcard_bench.cpp: vobject parsing vCard 2.1 texts of a
file (cards end with "END:VCARD" CR LF; values are quoted-printable
Shift_JIS) and serialising each card again, a slice of the cards at a time.

  vcard_peer.py FILE

Reads the file, then a line "FIRST COUNT" at a time from standard input:
parses and serialises cards FIRST to FIRST + COUNT - 1 and prints the
seconds this took on a line of its own, the same way for every slice (the
interpreter's start, the file read and the wait for the next line left
out). Ends at the end of its input.
"""
import codecs
import io
import sys
import time

import vobject
import vobject.base


class _Latin1Bytes(bytes):
    # Decoded quoted-printable bytes kept byte for byte: vobject would read
    # them as UTF-8, which Shift_JIS text is not.
    def decode(self, encoding="utf-8", errors="strict"):
        return bytes.decode(self, "latin-1")


class _Codecs:
    def __getattr__(self, name):
        return getattr(codecs, name)

    @staticmethod
    def decode(data, encoding, errors="strict"):
        out = codecs.decode(data, encoding, errors)
        return _Latin1Bytes(out) if encoding == "quoted-printable" else out


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read().decode("ascii")
    texts = [t + "END:VCARD\r\n" for t in data.split("END:VCARD\r\n") if t]
    vobject.base.codecs = _Codecs()
    for line in sys.stdin:
        first, count = (int(x) for x in line.split())
        cards = texts[first:first + count]
        start = time.perf_counter()
        written = 0
        for text in cards:
            card = vobject.readOne(io.StringIO(text), validate=False, allowQP=True)
            written += len(card.serialize())
        took = time.perf_counter() - start
        if len(cards) != count or written == 0:
            raise SystemExit("slice %d+%d: cards missing or nothing serialised" % (first, count))
        print("%.6f" % took, flush=True)


if __name__ == "__main__":
    main()
