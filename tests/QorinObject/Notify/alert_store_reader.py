#!/usr/bin/env python3
"""Prints the properties of stored objects of a personal database, read
straight from its SQLite file (table vesk_main, column object_data) and
decoded with the record reader of tests/odb, which is written from the
record layout alone.

  alert_store_reader.py <file> <object ID>...

One line per property, "<name>=<type> <value>" in stored order, after a
line "oid <ID>"; "missing" for an object ID without a row.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "odb"))
from record_reader import Reader  # noqa: E402


def main():
    db = sqlite3.connect(sys.argv[1])
    out = []
    for oid in sys.argv[2:]:
        out.append("oid " + oid)
        row = db.execute("SELECT object_data FROM vesk_main WHERE oid=?", (int(oid),)).fetchone()
        if row is None:
            out.append("missing")
            continue
        r = Reader(bytes(row[0]))
        r.take("<iI")
        r.text()
        (count,) = r.take("<i")
        for _ in range(count):
            key = r.text()
            out.append("%s=%s" % (key, r.value()))
    sys.stdout.write("".join(s + "\n" for s in out))


main()
