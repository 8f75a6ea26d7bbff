#!/usr/bin/env python3
"""Reads every object row of a committed personal database with Python's
sqlite3 module and struct, written from the record layout alone, and prints
one line per stored fact, in object-ID order:

  OID CLASS value NAME VALUE
  OID CLASS object NAME -> OID
  OID CLASS relation NAME -> OID back BACKNAME kind KIND key VALUE
  OID CLASS member OID                    (lists, in list order)
  OID CLASS map COUNT root OID            (B-tree maps)
  OID CLASS entry OID at TIME level L     (time-stamp nodes, per item)
  OID CLASS value VALUE                   (value lists)
  OID CLASS ?                             (a class this reader does not know)

Record: int32 capacity, uint32 object ID, counted class name, then the data.
Targets: properties (int32 count; counted name, value), owned objects (int32
count; counted name, uint32 ID), relations (int32 count; counted name,
uint32 ID, counted back name, int32 kind, value). Maps: int32 count, uint32
root. Time-stamp nodes: int32 n, n x (uint32 ID, int32 time), int32 level.
Lists: int32 count, uint32 IDs. "Items": int32 count, values. Value: int32
type; 0 nothing, 1 int32, 3 counted text, 4 int32 time stamp.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "odb"))
from odb_records import RecordReader, open_record, store_rows  # noqa: E402

TARGETS = ("Object", "MyFolder", "MyFolderElement", "Message")
MAPS = ("MyFolderMap", "MyFolderRelation", "TimeStampMap", "TimeStampRelation",
        "UniqueTimeStampMap", "DWordMap", "DWordRelation", "TreeSet")
LISTS = ("List", "Relation")


VALUE_TEXT = {0: "empty", 1: "int %d", 3: "string '%s'", 4: "ts %d"}


class Reader(RecordReader):
    def value(self):
        return self.value_as(VALUE_TEXT)


def target(r, head, out):
    for _ in range(r.take("<i")):
        name = r.text()
        out.append("%s value %s %s" % (head, name, r.value()))
    for _ in range(r.take("<i")):
        name = r.text()
        out.append("%s object %s -> %d" % (head, name, r.take("<I")))
    for _ in range(r.take("<i")):
        name = r.text()
        oid = r.take("<I")
        back = r.text()
        kind = r.take("<i")
        key = r.value()
        out.append("%s relation %s -> %d back %s kind %d key %s"
                   % (head, name, oid, back, kind, key))


def main():
    out = []
    for oid, blob in store_rows(sys.argv[1], ordered=True):
        name, r = open_record(blob, oid, Reader)
        head = "%d %s" % (oid, name)
        if name in TARGETS:
            target(r, head, out)
        elif name in MAPS:
            count, root = r.take("<iI")
            out.append("%s map %d root %d" % (head, count, root))
        elif name == "TimeStampNode":
            n = r.take("<i")
            items = [r.take("<Ii") for _ in range(n)]
            level = r.take("<i")
            for item_oid, stamp in items:
                out.append("%s entry %d at %d level %d" % (head, item_oid, stamp, level))
        elif name in LISTS:
            for _ in range(r.take("<i")):
                out.append("%s member %d" % (head, r.take("<I")))
        elif name == "Items":
            for _ in range(r.take("<i")):
                out.append("%s value %s" % (head, r.value()))
        else:
            out.append("%s ?" % head)
            continue
        if any(r.data[r.pos:]):
            raise ValueError("data after the object in row %d" % oid)
    print("\n".join(out))


if __name__ == "__main__":
    main()
