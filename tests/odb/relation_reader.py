#!/usr/bin/env python3
"""Reads every object row of an SQLite object store with Python's sqlite3
module and struct, written from the record layout alone, and prints the
relations, list members, record items and vector values it finds, one line
each, in object-ID order:

  OID CLASS relation NAME -> OID back BACKNAME kind KIND key VALUE
  OID CLASS object NAME -> OID
  OID CLASS member OID              (lists, in list order)
  OID CLASS item ID VALUE           (records)
  OID CLASS value VALUE             (value vectors)

Record: int32 capacity, uint32 object ID, int32 n + n bytes class name, then
the data. Targets ("Object", "Record"): properties (int32 count; name as
counted text, value), owned objects (int32 count; name, uint32 ID),
relations (int32 count; name, uint32 ID, back name, int32 kind, value); a
record then has int32 count and per item uint32 ID and value. Lists ("List",
"Relation", "RecycleList"): int32 count, uint32 IDs. "Items": int32 count,
values. "SharedFolder" is stored as a target, "Access" as a record,
"FileList" as a list (printed with its count: OID FileList list N); the maps
"TreeSet", "DWordMap" and "DWordRelation" (int32 count, uint32 root node)
print "OID CLASS map COUNT" and their nodes are skipped. Value: int32 type; 1 int32, 3 counted text, 4 int32 time stamp, 0 nothing (others are
not used by the test).
"""
import sys

from odb_records import RecordReader, open_record, store_rows


VALUE_TEXT = {0: "empty", 1: "int %d", 3: "string '%s'", 4: "ts %d"}


class Reader(RecordReader):
    def value(self):
        return self.value_as(VALUE_TEXT)


def target(r, head, out):
    for _ in range(r.take("<i")):
        r.text()
        r.value()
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
    # --skip-unknown: rows of other classes (a database application file's
    # fields, records and indexes) are passed over instead of refused.
    skip_unknown = "--skip-unknown" in sys.argv[2:]
    for oid, blob in store_rows(sys.argv[1], ordered=True):
        name, r = open_record(blob, oid, Reader)
        head = "%d %s" % (oid, name)
        if name in ("Object", "Record", "SharedFolder", "Access"):
            target(r, head, out)
            if name in ("Record", "Access"):
                for _ in range(r.take("<i")):
                    item = r.take("<I")
                    out.append("%s item %d %s" % (head, item, r.value()))
        elif name in ("List", "Relation", "RecycleList", "FileList"):
            count = r.take("<i")
            if name == "FileList":
                out.append("%s list %d" % (head, count))
            for _ in range(count):
                out.append("%s member %d" % (head, r.take("<I")))
        elif name in ("TreeSet", "DWordMap", "DWordRelation"):
            count, root = r.take("<iI")
            out.append("%s map %d" % (head, count))
        elif name == "DWordNode" or skip_unknown:
            continue
        elif name == "Items":
            for _ in range(r.take("<i")):
                out.append("%s value %s" % (head, r.value()))
        else:
            raise ValueError("unexpected class %s" % name)
        if any(r.data[r.pos:]):
            raise ValueError("data after the object in row %d" % oid)
    print("\n".join(out))


if __name__ == "__main__":
    main()
