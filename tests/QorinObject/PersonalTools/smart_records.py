#!/usr/bin/env python3
"""Prints the mobile access records of a committed main database, read with
Python's sqlite3 module and struct from the record layout alone: for every
"User" record that owns a "Smart" object, one line per property of that
object, in stored order:

  USERID NAME TYPE VALUE         (TYPE: int, string, ts)

  smart_records.py MAIN_DATABASE
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "odb"))
from odb_records import RecordReader, open_record, store_rows  # noqa: E402

VALUE_TEXT = {0: "empty -", 1: "int %d", 3: "string %s", 4: "ts %d"}


class Reader(RecordReader):
    def value(self):
        return self.value_as(VALUE_TEXT)


def main():
    rows = dict(store_rows(sys.argv[1]))
    for oid in sorted(rows):
        name, r = open_record(rows[oid], oid, Reader)
        if name != "User":
            continue
        _, objects, _ = r.target()
        for child, child_id in objects:
            if child != "Smart":
                continue
            kind, s = open_record(rows[child_id], child_id, Reader)
            if kind != "Object":
                raise ValueError("Smart of %d is a %s" % (oid, kind))
            props, _, _ = s.target()
            for key, value in props:
                print("%d %s %s" % (oid, key, value))


main()
