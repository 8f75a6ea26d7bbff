#!/usr/bin/env python3
"""Decodes one stored object record of class "Object" with struct, written
from the record layout alone, and prints it as text for the record test.

Record: int32 capacity, uint32 object ID, int32 n + n bytes class name, then
the data: properties (int32 count; name as counted text, value), owned
objects (int32 count; name, uint32 ID), relations (int32 count; name, uint32
ID, back name, int32 kind, value), then zero filler up to the capacity.
Value: int32 type; 1 int32, 2 double, 3 counted text, 4 int32 seconds,
5 int16 year + uint8 month + uint8 day, 6 uint8 hour/minute/second/hundredths,
7 date then time.
"""
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("read past the end")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values

    def text(self):
        (n,) = self.take("<i")
        if n <= 0:
            return ""
        (raw,) = self.take("<%ds" % n)
        return raw.decode("cp932")

    def value(self):
        (kind,) = self.take("<i")
        if kind == 0:
            return "empty"
        if kind == 1:
            return "int %d" % self.take("<i")
        if kind == 2:
            return "real %g" % self.take("<d")
        if kind == 3:
            return "string " + self.text()
        if kind == 4:
            return "timestamp %d" % self.take("<i")
        if kind == 5:
            return "date %d-%d-%d" % self.take("<hBB")
        if kind == 6:
            return "time %d:%d:%d.%d" % self.take("<BBBB")
        if kind == 7:
            return "datetime %d-%d-%d %d:%d:%d.%d" % self.take("<hBBBBBB")
        raise ValueError("unknown type %d" % kind)


def main():
    data = open(sys.argv[1], "rb").read()
    r = Reader(data)
    capacity, oid = r.take("<iI")
    name = r.text()
    out = ["capacity %d oid %d class %s" % (capacity, oid, name)]
    if capacity != len(data):
        raise ValueError("capacity differs from the record length")
    (count,) = r.take("<i")
    for _ in range(count):
        key = r.text()
        out.append("property %s %s" % (key, r.value()))
    (count,) = r.take("<i")
    for _ in range(count):
        key = r.text()
        out.append("object %s %d" % (key, r.take("<I")[0]))
    (count,) = r.take("<i")
    out.append("relations %d" % count)
    for _ in range(count):
        r.text(), r.take("<I"), r.text(), r.take("<i"), r.value()
    rest = data[r.pos:]
    out.append("filler zero" if rest == bytes(len(rest)) else "filler not zero")
    print("\n".join(out))


if __name__ == "__main__":
    main()
