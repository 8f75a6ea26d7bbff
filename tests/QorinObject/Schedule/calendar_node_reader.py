#!/usr/bin/env python3
"""Reads the nodes of a calendar event tree out of an SQLite object store
with Python's sqlite3 and struct, written from the stored layouts alone, and
prints them depth first.

  calendar_node_reader.py PATH ROOT_OID

Record (table vesk_main, column object_data): int32 capacity, uint32 object
ID, int32 n + n bytes class name, data, zero filler up to the capacity.
Node data ("SpotNode" / "RegularNode"): int32 item count, the items, int32
level (0 = leaf). Items, little-endian, fields back to back:
  SpotNode     uint32 OID; start: int16 year, 6 bytes month day hour minute
               second hundredths; end: the same
  RegularNode  the same 20 bytes, then repeat start (int16 year, month,
               day), repeat end (same), int32 kind, int32 value

Output lines:
  node OID CLASS LEVEL COUNT
  item F1 F2 ...       every field of the item, as decimal numbers
  error TEXT           a broken rule (exit status 1)
"""
import sqlite3
import struct
import sys

ITEM = {"SpotNode": "<Ih6Bh6B", "RegularNode": "<Ih6Bh6BhBBhBBii"}


def main():
    path, root = sys.argv[1], int(sys.argv[2])
    db = sqlite3.connect(path)
    records = dict(db.execute("SELECT oid, object_data FROM vesk_main"))
    errors = []

    def walk(oid, expected_level):
        blob = bytes(records[oid])
        capacity, stored_oid, n = struct.unpack_from("<iIi", blob, 0)
        if capacity != len(blob) or stored_oid != oid:
            errors.append("record %d: bad header" % oid)
        name = blob[12:12 + n].decode("ascii")
        data = blob[12 + n:]
        fmt = ITEM[name]
        size = struct.calcsize(fmt)
        count, = struct.unpack_from("<i", data, 0)
        if count < 0 or 4 + count * size + 4 > len(data):
            errors.append("node %d: count %d does not fit" % (oid, count))
            return
        level, = struct.unpack_from("<i", data, 4 + count * size)
        print("node %d %s %d %d" % (oid, name, level, count))
        if expected_level is not None and level != expected_level:
            errors.append("node %d: level %d, expected %d" % (oid, level, expected_level))
        for i in range(count):
            fields = struct.unpack_from(fmt, data, 4 + i * size)
            print("item " + " ".join(str(f) for f in fields))
            if level > 0:
                walk(fields[0], level - 1)

    walk(root, None)
    for e in errors:
        print("error " + e)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
