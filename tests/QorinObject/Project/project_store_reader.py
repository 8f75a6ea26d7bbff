#!/usr/bin/env python3
"""Reads every object row of an SQLite object store with Python's sqlite3
module and struct, written from the record layout alone, and prints what the
project tests compare, one line each, in object-ID order:

  OID CLASS prop NAME VALUE            (targets: properties)
  OID CLASS object NAME -> OID         (targets: owned objects)
  OID CLASS relation NAME -> OID kind KIND
  OID CLASS item ID VALUE              (records: value items)
  OID CLASS member OID                 (lists, in list order)
  OID CLASS value VALUE                (value vectors, in order)
  OID CLASS map COUNT                  (maps and sets; nodes are skipped)

Record: int32 capacity, uint32 object ID, int32 n + n bytes class name, then
the data. Targets: properties (int32 count; name as counted text, value),
owned objects (int32 count; name, uint32 ID), relations (int32 count; name,
uint32 ID, back name, int32 kind, value); a record ("Record" and the three
project tree records) then has int32 count and per item uint32 ID and value.
Lists: int32 count, uint32 IDs. Vectors: int32 count, values. Maps: int32
count, uint32 root node. Value: int32 type; 1 int32, 2 double, 3 counted
text, 4 int32 time stamp, 5 int16 year + uint8 month + uint8 day, 6 four
uint8, 7 date then time, 0 nothing.
"""
import sqlite3
import struct
import sys

TARGETS = {"Object", "ProjectDoc"}
RECORDS = {"Record", "Project", "ProjectTheme", "ProjectTask", "ProjectObject"}
LISTS = {"List", "Relation", "ProjectList", "ProjectRelationList", "ProjectTaskRelation"}
VECTORS = {"Items", "ProjectValues"}
MAPS = {"TreeSet", "DWordMap", "ProjectThemeSet", "ProjectTaskSet", "ProjectDocSet",
        "DateMap"}
NODES = {"DWordNode", "DateNode"}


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
        if n <= 0:
            return ""
        return self.take("<%ds" % n).decode("cp932")

    def value(self):
        kind = self.take("<i")
        if kind == 0:
            return "empty"
        if kind == 1:
            return "int:%d" % self.take("<i")
        if kind == 2:
            return "real:%g" % self.take("<d")
        if kind == 3:
            return "text:%s" % self.text()
        if kind == 4:
            return "ts:%d" % self.take("<i")
        if kind == 5:
            return "date:%d-%d-%d" % self.take("<hBB")
        if kind == 6:
            return "time:%d:%d:%d.%d" % self.take("<BBBB")
        if kind == 7:
            return "datetime:%d-%d-%d_%d:%d:%d.%d" % self.take("<hBBBBBB")
        raise ValueError("unexpected value type %d" % kind)


def target(r, head, out):
    for _ in range(r.take("<i")):
        name = r.text()
        out.append("%s prop %s %s" % (head, name, r.value()))
    for _ in range(r.take("<i")):
        name = r.text()
        out.append("%s object %s -> %d" % (head, name, r.take("<I")))
    for _ in range(r.take("<i")):
        name = r.text()
        oid = r.take("<I")
        r.text()
        kind = r.take("<i")
        r.value()
        out.append("%s relation %s -> %d kind %d" % (head, name, oid, kind))


def main():
    db = sqlite3.connect(sys.argv[1])
    out = []
    for oid, blob in db.execute("SELECT oid, object_data FROM vesk_main ORDER BY oid"):
        r = Reader(bytes(blob))
        capacity, record_oid = r.take("<iI")
        name = r.text()
        if record_oid != oid:
            raise ValueError("bad header in row %d" % oid)
        head = "%d %s" % (oid, name)
        if name in TARGETS or name in RECORDS:
            target(r, head, out)
            if name in RECORDS:
                for _ in range(r.take("<i")):
                    item = r.take("<I")
                    out.append("%s item %d %s" % (head, item, r.value()))
        elif name in LISTS:
            for _ in range(r.take("<i")):
                out.append("%s member %d" % (head, r.take("<I")))
        elif name in VECTORS:
            for _ in range(r.take("<i")):
                out.append("%s value %s" % (head, r.value()))
        elif name in MAPS:
            count, _root = r.take("<iI")
            out.append("%s map %d" % (head, count))
        elif name in NODES:
            continue
        else:
            out.append("%s other" % head)
    print("\n".join(out))


if __name__ == "__main__":
    main()
