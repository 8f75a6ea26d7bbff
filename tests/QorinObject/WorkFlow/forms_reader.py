#!/usr/bin/env python3
"""Prints a stored workflow form with its items and route, read from the
SQLite object store with sqlite3 and struct alone, from the record layout.

    forms_reader.py PATH FORM_OID

Record: int32 capacity, uint32 object ID, int32 n + n bytes class name, then
the data. "Object": properties (int32 count; name as counted text, value),
owned objects (int32 count; name, uint32 ID), relations (int32 count; name,
uint32 ID, back name, int32 kind, value). "List": int32 count, then one
uint32 member ID each. Value: int32 type; 1 int32, 2 double, 3 counted
text, 4 int32 seconds, 5 int16 + 2 bytes, 6 4 bytes, 7 8 bytes.
Output: "form NAME items TYPE:NAME ... route NAME/TYPE/DECISION:UID,UID ..."
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "odb"))
from odb_records import RecordReader  # noqa: E402


class Reader(RecordReader):
    """take() always gives a tuple here."""

    def take(self, fmt):
        return self.fields(fmt)

    def value(self):
        return self.plain_value()


def record(db, oid):
    row = db.execute("SELECT object_data FROM vesk_main WHERE oid=?", (oid,)).fetchone()
    r = Reader(bytes(row[0]))
    r.take("<iI")
    return r.text(), r


def target(db, oid):
    cls, r = record(db, oid)
    props, objects = {}, {}
    for _ in range(r.take("<i")[0]):
        key = r.text()
        props[key] = r.value()
    for _ in range(r.take("<i")[0]):
        key = r.text()
        objects[key] = r.take("<I")[0]
    return props, objects


def members(db, oid):
    cls, r = record(db, oid)
    assert cls in ("List", "Relation"), cls
    (count,) = r.take("<i")
    return [r.take("<I")[0] for _ in range(count)]


def main():
    db = sqlite3.connect(sys.argv[1])
    props, objects = target(db, int(sys.argv[2]))
    out = ["form", props["Name"], "items"]
    for item in members(db, objects["Items"]):
        p, _ = target(db, item)
        out.append("%s:%s" % (p["Type"], p["Name"]))
    out.append("route")
    for step in members(db, objects["Titles"]):
        p, o = target(db, step)
        uids = [str(target(db, m)[0]["Default"]) for m in members(db, o["Members"])]
        out.append("%s/%d/%d:%s" % (p["Name"], p["ParallelType"], p.get("Decision") or 0,
                                   ",".join(uids)))
    print(" ".join(out))


if __name__ == "__main__":
    main()
