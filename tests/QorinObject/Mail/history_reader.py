#!/usr/bin/env python3
"""Reads the mail histories of a committed personal database with Python's
sqlite3 module and the record decoder of tests/odb/relation_reader.py:
for the history record of an address (a stored "Object" whose "Mail" is
that text), prints the member count of its "Elements" relation and then the
"CTime" of every member, sorted ascending, one line:

  COUNT: CTIME CTIME ...

Usage: history_reader.py DATABASE ADDRESS
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "odb"))
from relation_reader import Reader  # noqa: E402


def properties(r):
    out = {}
    for _ in range(r.take("<i")):
        name = r.text()
        out[name] = r.value()
    return out


def relations(r):
    for _ in range(r.take("<i")):
        r.text()
        r.take("<I")
    out = {}
    for _ in range(r.take("<i")):
        name = r.text()
        oid = r.take("<I")
        r.text()
        r.take("<i")
        r.value()
        out[name] = oid
    return out


def row(db, oid):
    blob = db.execute("SELECT object_data FROM vesk_main WHERE oid=?", (oid,)).fetchone()
    if blob is None:
        return None, None
    r = Reader(bytes(blob[0]))
    r.take("<iI")
    return r.text(), r


def main():
    db = sqlite3.connect(sys.argv[1])
    wanted = "string '%s'" % sys.argv[2]
    for oid, in db.execute("SELECT oid FROM vesk_main ORDER BY oid").fetchall():
        name, r = row(db, oid)
        if name != "Object":
            continue
        try:
            props = properties(r)
        except ValueError:
            continue  # values of types the records here do not use
        if props.get("Mail") != wanted or "CTime" not in props:
            continue
        rels = relations(r)
        kind, rel = row(db, rels["Elements"])
        assert kind == "Relation", kind
        members = [rel.take("<I") for _ in range(rel.take("<i"))]
        times = []
        for member in members:
            kind, m = row(db, member)
            times.append(int(properties(m)["CTime"].split()[1]))
        print("%d: %s" % (len(members), " ".join(str(t) for t in sorted(times))))
        return
    print("none")


if __name__ == "__main__":
    main()
