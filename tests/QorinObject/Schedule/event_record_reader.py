#!/usr/bin/env python3
"""Reads one added schedule event out of an SQLite object store with
Python's sqlite3 and struct, written from the stored layouts alone.

  event_record_reader.py PATH EVENT_OID MAP_OID ROOT_OID

Record (table vesk_main, column object_data): int32 capacity, uint32 object
ID, int32 n + n bytes class name, data, zero filler up to the capacity.
Target data ("CalendarEvent", the root "Object"): properties (int32 count;
name as counted text, value), owned objects (int32 count; name, uint32 ID),
relations (int32 count; name, uint32 ID, back name, int32 kind, value).
"Items": int32 count, values. Value: int32 type; 0 nothing, 1 int32,
3 counted text (cp932), 4 int32 time stamp, 7 int16 year + 6 bytes month day
hour minute second hundredths. Calendar map data starts with int32 one-off
count, uint32 one-off root ID. Calendar nodes ("SpotNode"): int32 item
count, items of 20 bytes (uint32 event ID, start and end as int16 year + 6
bytes), int32 level (0 = leaf). "RelationSet": int32 count, uint32 root
node; "DWordNode": int32 count, items of uint32 OID + uint32 key, int32
level.

Output lines, in this order:
  class NAME                           of the event
  property NAME VALUE                  the event's properties, stored order
  list NAME V1|V2|...                  each owned "Items" list
  relation NAME kind KIND back BACK    each relation of the event
  spot COUNT                           the map's one-off count
  item OID HEX                         every leaf item of the one-off tree
  eventlist kind KIND back BACK class CLASS count N members OID,...
  events N                             "CalendarEvent" rows in the store
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "odb"))
from odb_records import RecordReader, open_record, store_rows  # noqa: E402

VALUE_TEXT = {0: "empty", 1: "int %d", 3: "string %s", 4: "ts %d",
              7: "datetime %d-%d-%d %d:%d:%d.%d"}


class Reader(RecordReader):
    def value(self):
        return self.value_as(VALUE_TEXT)


def main():
    path, event_oid, map_oid, root_oid = sys.argv[1], *map(int, sys.argv[2:5])
    rows = dict(store_rows(path))

    def record(oid):
        return open_record(rows[oid], oid, Reader)

    out = []
    name, r = record(event_oid)
    out.append("class " + name)
    props, objects, relations = r.target()
    out += ["property %s %s" % p for p in props]
    for list_name, oid in objects:
        cls, lr = record(oid)
        if cls != "Items":
            out.append("object %s %s" % (list_name, cls))
            continue
        values = [lr.value() for _ in range(lr.take("<i"))]
        out.append("list %s %s" % (list_name, "|".join(values)))
    out += ["relation %s kind %d back %s" % (n, k, b) for n, _, b, k, _ in relations]

    cls, mr = record(map_oid)
    count, node = mr.take("<iI")
    out.append("spot %d" % count)

    def walk(oid):
        cls, nr = record(oid)
        n = nr.take("<i")
        items = [nr.data[nr.pos + 20 * i:nr.pos + 20 * (i + 1)] for i in range(n)]
        nr.pos += 20 * n
        level = nr.take("<i")
        for item in items:
            child, = struct.unpack_from("<I", item, 0)
            if level > 0:
                walk(child)
            else:
                out.append("item %d %s" % (child, item.hex()))

    if node:
        walk(node)

    _, rr = record(root_oid)
    _, _, root_relations = rr.target()
    for n, oid, back, kind, _ in root_relations:
        if n != "EventList":
            continue
        cls, sr = record(oid)
        members = []

        def walk_set(node_oid):
            _, nr = record(node_oid)
            n = nr.take("<i")
            pairs = [nr.take("<II") for _ in range(n)]
            level = nr.take("<i")
            for child, key in pairs:
                if level > 0:
                    walk_set(child)
                else:
                    members.append(child)

        set_count, set_root = sr.take("<iI")
        if set_root:
            walk_set(set_root)
        out.append("eventlist kind %d back %s class %s count %d members %s"
                   % (kind, back, cls, set_count, ",".join(map(str, members))))
    out.append("events %d" % sum(1 for oid in rows if record(oid)[0] == "CalendarEvent"))
    print("\n".join(out))


if __name__ == "__main__":
    main()
