#!/usr/bin/env python3
"""Reads the record of a stored calendar ("CalendarMap") out of an SQLite
object store with Python's sqlite3 and struct, written from the stored
layout alone.

  calendar_header_reader.py PATH CALENDAR_OID

Record (table vesk_main, column object_data): int32 capacity, uint32 object
ID, int32 n + n bytes class name, data, zero filler up to the capacity.
Calendar data: int32 one-off count, uint32 one-off root ID, int32 repeating
count, uint32 repeating root ID.

Prints "class NAME", "spot COUNT ROOT_CLASS" and "regular COUNT ROOT_CLASS"
(ROOT_CLASS is the class name stored in the root's record, "-" for root 0).
"""
import sqlite3
import struct
import sys


def record(rows, oid):
    blob = bytes(rows[oid])
    capacity, stored, n = struct.unpack_from("<iIi", blob, 0)
    assert capacity == len(blob) and stored == oid, "bad header of %d" % oid
    return blob[12:12 + n].decode("ascii"), blob[12 + n:]


def main():
    path, oid = sys.argv[1], int(sys.argv[2])
    rows = dict(sqlite3.connect(path).execute("SELECT oid, object_data FROM vesk_main"))
    name, data = record(rows, oid)
    print("class", name)
    fields = struct.unpack_from("<iIiI", data, 0)
    for label, count, root in (("spot",) + fields[:2], ("regular",) + fields[2:]):
        print(label, count, record(rows, root)[0] if root else "-")


if __name__ == "__main__":
    main()
