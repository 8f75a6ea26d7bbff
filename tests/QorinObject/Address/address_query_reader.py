#!/usr/bin/env python3
"""Reads a stored address search out of an SQLite object store with
Python's sqlite3 and struct, written from the stored layouts alone.

  address_query_reader.py PATH OID

Record (table vesk_main, column object_data): int32 capacity, uint32 object
ID, int32 n + n bytes class name, then the data. A target ("Object"):
properties (int32 count; name as int32 n + n bytes, value), then owned
objects (int32 count; name, uint32 ID). A list ("List"): int32 count, uint32
member IDs. An item list ("Items"): int32 count, values. Value: int32 type;
0 nothing, 1 int32, 2 double, 3 counted text, 4 int32 seconds, 5 int16
year, uint8 month, uint8 day, 6 four bytes, 7 the date and four bytes.

Output, one line each: "value NAME TYPE SHOWN" for the search's properties
in stored order; "user TYPE SHOWN" per "Users" item; "condition I NAME TYPE
SHOWN" per property of the I-th member of "Conditions". SHOWN: integers and
seconds in decimal, reals with repr, texts as hex ("-" when empty), dates
Y-M-D, nothing as "-".
"""
import sqlite3
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("read past the end")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values[0] if len(values) == 1 else values

    def raw_text(self):
        n = self.take("<i")
        if n < 0:
            raise ValueError("negative length")
        return self.take("<%ds" % n) if n else b""

    def value(self):
        kind = self.take("<i")
        if kind == 0:
            return kind, "-"
        if kind in (1, 4):
            return kind, str(self.take("<i"))
        if kind == 2:
            return kind, repr(self.take("<d"))
        if kind == 3:
            return kind, self.raw_text().hex() or "-"
        if kind == 5:
            return kind, "%d-%d-%d" % self.take("<hBB")
        if kind == 6:
            return kind, self.take("<4s").hex()
        if kind == 7:
            return kind, "%d-%d-%d" % self.take("<hBB4x")
        raise ValueError("unknown value type %d" % kind)


def open_record(records, oid, expected):
    r = Reader(records[oid])
    capacity, stored = r.take("<iI")
    if capacity != len(records[oid]) or stored != oid:
        raise ValueError("record %d: bad header" % oid)
    cls = r.raw_text().decode("cp932")
    if cls != expected:
        raise ValueError("record %d: class %s, not %s" % (oid, cls, expected))
    return r


def target(records, oid):
    r = open_record(records, oid, "Object")
    values = [(r.raw_text().decode("cp932"), r.value()) for _ in range(r.take("<i"))]
    children = {}
    for _ in range(r.take("<i")):
        name = r.raw_text().decode("cp932")
        children[name] = r.take("<I")
    return values, children


def main():
    path, oid = sys.argv[1], int(sys.argv[2])
    db = sqlite3.connect(path)
    records = {o: bytes(b) for o, b in db.execute("SELECT oid, object_data FROM vesk_main")}
    values, children = target(records, oid)
    for name, (kind, shown) in values:
        print("value %s %d %s" % (name, kind, shown))
    if "Users" in children:
        r = open_record(records, children["Users"], "Items")
        for _ in range(r.take("<i")):
            print("user %d %s" % r.value())
    if "Conditions" in children:
        r = open_record(records, children["Conditions"], "List")
        for i, member in enumerate([r.take("<I") for _ in range(r.take("<i"))]):
            for name, (kind, shown) in target(records, member)[0]:
                print("condition %d %s %d %s" % (i, name, kind, shown))


if __name__ == "__main__":
    main()
