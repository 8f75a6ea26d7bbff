#!/usr/bin/env python3
"""Reads the received mails of a committed personal database with Python's
sqlite3 module and the record decoder of tests/odb/relation_reader.py: for
every stored "Mail" that has an "ElementType" (a folder element, not an
"ErrMails" entry), in object ID order, one line with its object ID and the
named values as the record holds them ("missing" when absent):

  OID: VALUE | VALUE | ...

Usage: mail_rows_reader.py DATABASE NAME...
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "odb"))
from relation_reader import Reader  # noqa: E402


def main():
    db = sqlite3.connect(sys.argv[1])
    names = sys.argv[2:]
    for oid, blob in db.execute("SELECT oid, object_data FROM vesk_main ORDER BY oid").fetchall():
        r = Reader(bytes(blob))
        r.take("<iI")
        if r.text() != "Mail":
            continue
        props = {}
        for _ in range(r.take("<i")):
            name = r.text()
            props[name] = r.value()
        if "ElementType" not in props:
            continue
        print("%d: %s" % (oid, " | ".join(props.get(n, "missing") for n in names)))


if __name__ == "__main__":
    main()
