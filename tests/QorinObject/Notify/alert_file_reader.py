#!/usr/bin/env python3
"""Reads alert files as their format describes them, independently of the
library: Shift_JIS text (decoded with the cp932 codec), one field per line,
every line ended by one LF and no CR anywhere.

Internal file "<code>-<application>[-<key>]-<OID>.msg", lines:
  1 action  2 AppName  3 DBType  4 DBKey  5 OID  6 CreateorID  7 Creator
  8 CTime  9 ModifierID  10 Modifier  11 MTime  12 Subject  13 Data
  14 FileCount  15 Delay  16 URL  17.. extra lines
"NA-..." file: action, UniqueID, AppName, Type, Delay, Subject, Data,
  Creator, Time, URL.
"ND-..." file: action, UniqueID, AppName, Time.

Prints "<field>=<text>" per line (extra lines as "extra=<text>"), then
"lines=<count>". Number fields must be decimal. Any breach of the format
prints "error <what>" and exits 1.
"""
import re
import sys

INTERNAL = ["action", "AppName", "DBType", "DBKey", "OID", "CreateorID", "Creator",
            "CTime", "ModifierID", "Modifier", "MTime", "Subject", "Data",
            "FileCount", "Delay", "URL"]
INTERNAL_NUMBERS = {"CreateorID", "CTime", "ModifierID", "MTime", "FileCount", "Delay"}
NOTIFY_ADD = ["action", "UniqueID", "AppName", "Type", "Delay", "Subject", "Data",
              "Creator", "Time", "URL"]
NOTIFY_DEL = ["action", "UniqueID", "AppName", "Time"]
NOTIFY_NUMBERS = {"Type", "Delay", "Time"}


def fail(what):
    print("error " + what)
    sys.exit(1)


def main():
    path = sys.argv[1]
    raw = open(path, "rb").read()
    if b"\r" in raw:
        fail("CR in file")
    if not raw.endswith(b"\n"):
        fail("last line without LF")
    text = raw.decode("cp932")
    lines = text.split("\n")[:-1]
    name = path.rsplit("/", 1)[-1]
    if name.startswith("NA-"):
        fields, numbers, extra = NOTIFY_ADD, NOTIFY_NUMBERS, False
    elif name.startswith("ND-"):
        fields, numbers, extra = NOTIFY_DEL, NOTIFY_NUMBERS, False
    else:
        fields, numbers, extra = INTERNAL, INTERNAL_NUMBERS, True
    if len(lines) < len(fields) or (not extra and len(lines) != len(fields)):
        fail("line count %d" % len(lines))
    out = []
    for field, line in zip(fields, lines):
        if field in numbers and not re.fullmatch(r"-?[0-9]+", line):
            fail("%s is not a number: %r" % (field, line))
        out.append("%s=%s" % (field, line))
    for line in lines[len(fields):]:
        out.append("extra=" + line)
    out.append("lines=%d" % len(lines))
    sys.stdout.write("".join(s + "\n" for s in out))


main()
