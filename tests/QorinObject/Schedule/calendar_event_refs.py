#!/usr/bin/env python3
"""Lists the schedule event records of an SQLite object store that no item
of a calendar tree refers to, using Python's sqlite3 and struct and the
stored layouts alone.

  calendar_event_refs.py PATH ROOT_OID...

Record (table vesk_main, column object_data): int32 capacity, uint32 object
ID, int32 n + n bytes class name, data. Node data ("SpotNode" /
"RegularNode"): int32 item count, items of 20 / 36 bytes whose first field
is the uint32 object ID (a child node in an inner node, the event in a
leaf), int32 level (0 = leaf). A root of 0 is an empty tree.

Output: "events N referenced M", then "orphan OID" per unreferenced
"CalendarEvent" record.
"""
import sqlite3
import struct
import sys

SIZE = {"SpotNode": 20, "RegularNode": 36}


def record(records, oid):
    blob = bytes(records[oid])
    n, = struct.unpack_from("<i", blob, 8)
    return blob[12:12 + n].decode("ascii"), blob[12 + n:]


def main():
    path, roots = sys.argv[1], [int(a) for a in sys.argv[2:]]
    db = sqlite3.connect(path)
    records = dict(db.execute("SELECT oid, object_data FROM vesk_main"))
    referenced = set()

    def walk(oid):
        name, data = record(records, oid)
        size = SIZE[name]
        count, = struct.unpack_from("<i", data, 0)
        level, = struct.unpack_from("<i", data, 4 + count * size)
        for i in range(count):
            target, = struct.unpack_from("<I", data, 4 + i * size)
            if level > 0:
                walk(target)
            else:
                referenced.add(target)

    for root in roots:
        if root:
            walk(root)
    events = sorted(oid for oid in records if record(records, oid)[0] == "CalendarEvent")
    print("events %d referenced %d" % (len(events), len(referenced)))
    for oid in events:
        if oid not in referenced:
            print("orphan %d" % oid)


if __name__ == "__main__":
    main()
