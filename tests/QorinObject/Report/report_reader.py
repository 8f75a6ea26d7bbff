#!/usr/bin/env python3
"""Reads one stored object of the report database with Python's sqlite3 and
struct, written from the record layouts alone, following paths of child
and relation names from starting objects, and prints what it finds.

  report_reader.py PATH QUERY ...

A QUERY is "OID" or "OID/NAME/NAME...": each NAME steps from a target to
its owned object or related object of that name. For each query the object
reached is printed on one line:
  Items                    "values V V ..."
  List, Relation, ReportRelationList  "members OID OID ..."
  LargeRecord              "items ID=V ID=V ..." (walked through its
                           LargeRecordNode tree, in item-ID order)
  Object, Report           "properties NAME=V ..." then, for a Report,
                           " items ID=V ..."
Values: "i<n>" int, "ts<n>" time stamp, "s<text>" string, "d<y>-<m>-<d>"
date, "t<h>:<mm>:<ss>.<hh>" time, "-" nothing.

Record (table vesk_main, column object_data): int32 capacity, uint32 object
ID, int32 n + n bytes class name, then the data. Targets: properties (int32
count; counted name, value), owned objects (int32 count; counted name,
uint32 ID), relations (int32 count; counted name, uint32 ID, counted back
name, int32 kind, value); a record ("Report") then int32 count and per item
uint32 ID and value. Lists: int32 count, uint32 IDs. "Items": int32 count,
values. "LargeRecord": int32 entry count, uint32 root node ID (0 = none);
"LargeRecordNode": int32 item count, items (uint32 OID, int32 item ID,
value), int32 level (0 = leaf; an inner item's OID is its child).
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "odb"))
from odb_records import RecordReader, open_record  # noqa: E402

VALUE_FORMATS = {0: "-", 1: "i%d", 2: "r%g", 3: "s%s", 4: "ts%d", 5: "d%d-%d-%d",
                 6: "t%d:%02d:%02d.%02d", 7: "dt%d-%d-%d %d:%d:%d.%d"}


class Reader(RecordReader):
    def value(self):
        return self.value_as(VALUE_FORMATS)


def load(db, oid):
    row = db.execute("SELECT object_data FROM vesk_main WHERE oid=?", (oid,)).fetchone()
    if row is None:
        raise ValueError("no object %d" % oid)
    return open_record(row[0], oid, Reader)


def target(r):
    props, objects, relations = r.target()
    return props, dict(objects), {name: oid for name, oid, _, _, _ in relations}


def large_items(db, oid, out, depth=0):
    if depth > 32:
        raise ValueError("tree too deep")
    name, r = load(db, oid)
    if name != "LargeRecordNode":
        raise ValueError("unexpected node class %s" % name)
    items = []
    for _ in range(r.take("<i")):
        child = r.take("<I")
        item = r.take("<i")
        items.append((child, item, r.value()))
    level = r.take("<i")
    for child, item, value in items:
        if level == 0:
            out.append("%d=%s" % (item, value))
        else:
            large_items(db, child, out, depth + 1)


def describe(db, oid):
    name, r = load(db, oid)
    if name == "Items":
        return "values " + " ".join(r.value() for _ in range(r.take("<i")))
    if name in ("List", "Relation", "ReportRelationList"):
        return "members " + " ".join(str(r.take("<I")) for _ in range(r.take("<i")))
    if name == "LargeRecord":
        count, root = r.take("<iI")
        out = []
        if root:
            large_items(db, root, out)
        if len(out) != count:
            raise ValueError("count %d differs from %d items" % (count, len(out)))
        return "items " + " ".join(out)
    if name in ("Object", "Report"):
        props, _, _ = target(r)
        text = "properties " + " ".join("%s=%s" % p for p in props)
        if name == "Report":
            items = []
            for _ in range(r.take("<i")):
                item = r.take("<I")
                items.append("%d=%s" % (item, r.value()))
            text += " items " + " ".join(items)
        return text
    raise ValueError("unexpected class %s" % name)


def query(db, text):
    parts = text.split("/")
    oid = int(parts[0])
    for step in parts[1:]:
        name, r = load(db, oid)
        if name not in ("Object", "Report"):
            raise ValueError("cannot step into %s" % name)
        _, objects, relations = target(r)
        if step in objects:
            oid = objects[step]
        elif step in relations:
            oid = relations[step]
        else:
            raise ValueError("no child or relation %s" % step)
    return describe(db, oid)


def main():
    db = sqlite3.connect(sys.argv[1])
    for text in sys.argv[2:]:
        print(query(db, text))


if __name__ == "__main__":
    main()
