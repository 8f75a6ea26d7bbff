#!/usr/bin/env python3
"""Reads the address book's sorted lists out of an SQLite object store with
Python's sqlite3 and struct, written from the stored layouts alone, and
checks that the members stand in the list's order.

  address_reader.py PATH OID

Record (table vesk_main, column object_data): int32 capacity, uint32 object
ID, int32 n + n bytes class name, data, zero filler up to the capacity.
Lists ("AddressCompanyList", "AddressPersonList", "AddressDateList"): int32
count, uint32 member IDs. Members are targets: properties (int32 count;
name as int32 n + n bytes, value), owned objects (int32 count; name, uint32
ID), relations (int32 count; name, uint32 ID, back name, int32 kind,
value), and for records int32 count, per item uint32 ID and value. Value:
int32 type; 0 nothing, 1 int32, 2 double, 3 counted text, 4 int32 seconds,
5 int16 year, uint8 month, uint8 day, 6 four bytes, 7 the date and four
bytes of time.

Sort values: "CompanyKey" ascending by bytes, "Key" ascending in the
address key order (an ASCII space before every other byte, then signed
bytes, a shorter prefix first), "SetDate" descending.

Output: "member OID VALUE" per member in list order (texts as hex, dates
as Y-M-D), "error TEXT" for a broken rule (exit status 1).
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
            return None
        if kind in (1, 4):
            return self.take("<i")
        if kind == 2:
            return self.take("<d")
        if kind == 3:
            return self.raw_text()
        if kind == 5:
            return self.take("<hBB")
        if kind == 6:
            return self.take("<4s")
        if kind == 7:
            # A date-time sorts by its date.
            return self.take("<hBB4x")
        raise ValueError("unknown value type %d" % kind)


def split(records, oid):
    r = Reader(records[oid])
    capacity, stored = r.take("<iI")
    if capacity != len(records[oid]) or stored != oid:
        raise ValueError("record %d: bad header" % oid)
    return r.raw_text().decode("cp932"), r


def properties(records, oid):
    _, r = split(records, oid)
    out = {}
    for _ in range(r.take("<i")):
        name = r.raw_text().decode("cp932")
        out[name] = r.value()
    return out


def address_order(raw):
    return tuple(-129 if b == 0x20 else (b - 256 if b >= 128 else b) for b in raw)


def main():
    path, oid = sys.argv[1], int(sys.argv[2])
    db = sqlite3.connect(path)
    records = {o: bytes(b) for o, b in db.execute("SELECT oid, object_data FROM vesk_main")}
    cls, r = split(records, oid)
    members = [r.take("<I") for _ in range(r.take("<i"))]
    if any(r.data[r.pos:]):
        print("error data after the members")
    name, order, descending = {
        "AddressCompanyList": ("CompanyKey", lambda v: v, False),
        "AddressPersonList": ("Key", address_order, False),
        "AddressDateList": ("SetDate", lambda v: v, True),
    }[cls]
    errors, previous = [], None
    for member in members:
        value = properties(records, member).get(name)
        if value is None:
            errors.append("member %d without %s" % (member, name))
            continue
        shown = "%d-%d-%d" % value if name == "SetDate" else value.hex()
        print("member %d %s" % (member, shown))
        k = order(value)
        if previous is not None and (k > previous if descending else k < previous):
            errors.append("member %d out of order" % member)
        previous = k
    for e in errors:
        print("error " + e)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
