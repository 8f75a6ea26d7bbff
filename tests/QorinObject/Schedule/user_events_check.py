#!/usr/bin/env python3
"""Checks the shared calendar of a Calendar module store after a user's
events were removed, with Python's sqlite3 and struct and the stored
layouts alone.

  user_events_check.py PATH USER_ID KNOWN_ID...

Record (table vesk_main, column object_data): int32 capacity, uint32 object
ID, int32 n + n bytes class name, data. "SharedCalendarMap" data: int32
one-off count, uint32 one-off root node, int32 repeating count, uint32
repeating root node (0 = none). Node data ("SpotNode" / "RegularNode"):
int32 item count, items of 20 / 36 bytes whose first field is the uint32
object ID (a child node in an inner node, the event in a leaf), int32 level
(0 = leaf). "CalendarEvent" data: target (properties; owned objects as
name + uint32 ID; relations); its owned "Users" is an "Items" list: int32
count, values (int32 type, 1 = int32).

An event belongs to the user alone when its "Users" hold USER_ID and no
other of the KNOWN_IDs (the users and groups that exist).

Output lines:
  events N        "CalendarEvent" records in the store
  items N         leaf items of the two trees
  alone N         events that belong to the user alone
  dangling N      leaf items whose event record is missing or of another class
  unfiled N       event records no leaf item refers to
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "odb"))
from odb_records import RecordReader, open_record, store_rows  # noqa: E402

SIZE = {"SpotNode": 20, "RegularNode": 36}


class Reader(RecordReader):
    def value(self):
        return self.plain_value()


def main():
    path, user, known = sys.argv[1], int(sys.argv[2]), {int(a) for a in sys.argv[3:]}
    rows = dict(store_rows(path))
    classes = {}
    for oid, blob in rows.items():
        name, _ = open_record(blob, oid, Reader)
        classes[oid] = name

    def record(oid):
        return open_record(rows[oid], oid, Reader)

    leaves = []

    def walk(oid):
        name, r = record(oid)
        size = SIZE[name]
        count = r.take("<i")
        items = [r.data[r.pos + size * i:r.pos + size * (i + 1)] for i in range(count)]
        r.pos += size * count
        level = r.take("<i")
        for item in items:
            target = int.from_bytes(item[:4], "little")
            if level > 0:
                walk(target)
            else:
                leaves.append(target)

    maps = [oid for oid, name in classes.items() if name == "SharedCalendarMap"]
    for oid in maps:
        _, r = record(oid)
        _, spot, _, regular = r.take("<iIiI")
        for root in (spot, regular):
            if root:
                walk(root)

    events = [oid for oid, name in classes.items() if name == "CalendarEvent"]
    alone = 0
    for oid in events:
        _, r = record(oid)
        _, objects, _ = r.target()
        members = []
        for name, child in objects:
            if name == "Users" and child in rows:
                _, lr = record(child)
                members = [lr.plain_value() for _ in range(lr.take("<i"))]
        others = [m for m in members if m != user and m in known]
        if user in members and not others:
            alone += 1
    dangling = sum(1 for oid in leaves if classes.get(oid) != "CalendarEvent")
    unfiled = len(set(events) - set(leaves))
    print("events %d" % len(events))
    print("items %d" % len(leaves))
    print("alone %d" % alone)
    print("dangling %d" % dangling)
    print("unfiled %d" % unfiled)


if __name__ == "__main__":
    main()
