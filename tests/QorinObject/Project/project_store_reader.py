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
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "odb"))
from odb_records import RecordReader, open_record, store_rows  # noqa: E402

TARGETS = {"Object", "ProjectDoc"}
RECORDS = {"Record", "Project", "ProjectTheme", "ProjectTask", "ProjectObject"}
LISTS = {"List", "Relation", "ProjectList", "ProjectRelationList", "ProjectTaskRelation"}
VECTORS = {"Items", "ProjectValues"}
MAPS = {"TreeSet", "DWordMap", "ProjectThemeSet", "ProjectTaskSet", "ProjectDocSet",
        "DateMap"}
NODES = {"DWordNode", "DateNode"}


VALUE_TEXT = {0: "empty", 1: "int:%d", 2: "real:%g", 3: "text:%s", 4: "ts:%d",
              5: "date:%d-%d-%d", 6: "time:%d:%d:%d.%d", 7: "datetime:%d-%d-%d_%d:%d:%d.%d"}


class Reader(RecordReader):
    def value(self):
        return self.value_as(VALUE_TEXT)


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
    out = []
    for oid, blob in store_rows(sys.argv[1], ordered=True):
        name, r = open_record(blob, oid, Reader)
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
