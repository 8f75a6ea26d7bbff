#!/usr/bin/env python3
"""A model of the mail body wrapping, written from its five steps.

Standard input: one case per line, "WIDTH SPLIT HEX" (the text as hex
bytes). Prints the wrapped text of each case as hex, one line per case.

Steps: scan byte by byte with a flag set while the previous byte was a
Shift_JIS lead byte (0x81-0x9F, 0xE0-0xFC; the flag toggles at a lead byte
and the byte after it); a line feed ends a line; a line of at least WIDTH
bytes ends before the current byte when the flag is clear or SPLIT is set
(one byte earlier when the flag is set) and a line feed is inserted; a CR
LF right at such a break is absorbed; the rest is copied at the end.
"""
import sys


def lead(b):
    return 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC


def wrap(text, width, split):
    out = bytearray()
    start, i, after_lead = 0, 0, False
    while i < len(text):
        c = text[i]
        if c == 0x0A:
            out += text[start:i + 1]
            start, after_lead = i + 1, False
            i += 1
            continue
        if width > 0 and i - start >= width and (not after_lead or split):
            end = i - 1 if after_lead else i
            out += text[start:end] + b"\n"
            start = end
            if text[start:start + 2] == b"\r\n":
                start += 2
                i, after_lead = start, False
                continue
        after_lead = (not after_lead) and lead(c)
        i += 1
    out += text[start:]
    return bytes(out)


for line in sys.stdin.read().splitlines():
    width, split, hexed = line.split(" ")
    print(wrap(bytes.fromhex(hexed), int(width), split == "1").hex())
