#!/usr/bin/env python3
"""Reference order of the cabinet file list, written from the sorting rules
alone. Reads one file per line on standard input:

  ID SUBJECT FILENAME CREATOR MODIFIER MTIME CTIME SIZE

texts as hexadecimal Shift_JIS bytes ("-" for empty), times as integers
("-" when the value is not a time stamp or is missing, "" never occurs).
Prints one line per key, "KEY id id ...", in ascending order.

Texts compare character by character: a single byte before a double-byte
character, single bytes with ASCII letters folded to lower case, double-byte
characters by their two bytes (a trail byte is never folded); equal prefixes
put the shorter text first.
"""
import sys


def unhex(field):
    return b"" if field == "-" else bytes.fromhex(field)


def is_lead(b):
    return 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC


def text_key(raw):
    key = []
    i = 0
    while i < len(raw):
        b = raw[i]
        if is_lead(b) and i + 1 < len(raw):
            key.append((1, b, raw[i + 1]))
            i += 2
        else:
            if 0x41 <= b <= 0x5A:
                b += 0x20
            key.append((0, b, 0))
            i += 1
    return key


def main():
    files = []
    for line in sys.stdin:
        if not line.strip():
            continue
        fid, subject, name, creator, modifier, mtime, ctime, size = line.split()
        subject, name = unhex(subject), unhex(name)
        modified = mtime != "-"
        files.append({
            "id": int(fid),
            "Subject": text_key(subject if subject else name),
            "FileName": text_key(name),
            "User": text_key(unhex(modifier) if modified else unhex(creator)),
            "TimeStamp": int(mtime) if modified else (0 if ctime == "-" else int(ctime)),
            "Size": int(size),
        })
    for key in ("Subject", "FileName", "User", "TimeStamp", "Size"):
        ordered = sorted(files, key=lambda f: f[key])
        print(key, " ".join(str(f["id"]) for f in ordered))


if __name__ == "__main__":
    main()
