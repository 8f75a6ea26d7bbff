#!/usr/bin/env python3
"""The peer of bench/vcard_bench.cpp: vobject parsing every vCard 2.1 text
of a file (cards end with "END:VCARD" CR LF; values are quoted-printable
Shift_JIS) and serialising each card again. Prints the seconds this took,
the interpreter's start and the file read left out.

  vcard_peer.py FILE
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
    start = time.perf_counter()
    written = 0
    for text in texts:
        card = vobject.readOne(io.StringIO(text), validate=False, allowQP=True)
        written += len(card.serialize())
    took = time.perf_counter() - start
    if written == 0:
        raise SystemExit("nothing serialised")
    print("%.6f" % took)


if __name__ == "__main__":
    main()
