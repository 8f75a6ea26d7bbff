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
date, "t<h>:<m>" time, "-" nothing.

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
import sqlite3
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("read past the end")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values[0] if len(values) == 1 else values

    def text(self):
        n = self.take("<i")
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("bad text length")
        if n == 0:
            return ""
        return self.take("<%ds" % n).decode("cp932")

    def value(self):
        kind = self.take("<i")
        if kind == 0:
            return "-"
        if kind == 1:
            return "i%d" % self.take("<i")
        if kind == 2:
            return "r%g" % self.take("<d")
        if kind == 3:
            return "s" + self.text()
        if kind == 4:
            return "ts%d" % self.take("<i")
        if kind == 5:
            return "d%d-%d-%d" % self.take("<hBB")
        if kind == 6:
            h, m, s, c = self.take("<BBBB")
            return "t%d:%02d" % (h, m)
        if kind == 7:
            return "dt%d-%d-%d %d:%d:%d.%d" % self.take("<hBBBBBB")
        raise ValueError("unknown value type %d" % kind)


def load(db, oid):
    row = db.execute("SELECT object_data FROM vesk_main WHERE oid=?", (oid,)).fetchone()
    if row is None:
        raise ValueError("no object %d" % oid)
    r = Reader(bytes(row[0]))
    capacity, record_oid = r.take("<iI")
    name = r.text()
    if record_oid != oid or capacity != len(row[0]):
        raise ValueError("bad header of object %d" % oid)
    return name, r


def target(r):
    props, objects, relations = [], {}, {}
    for _ in range(r.take("<i")):
        key = r.text()
        props.append((key, r.value()))
    for _ in range(r.take("<i")):
        key = r.text()
        objects[key] = r.take("<I")
    for _ in range(r.take("<i")):
        key = r.text()
        oid = r.take("<I")
        r.text()
        r.take("<i")
        r.value()
        relations[key] = oid
    return props, objects, relations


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
