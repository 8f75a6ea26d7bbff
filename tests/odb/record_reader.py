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

  record_reader.py FILE [--items]

With --items the relations are followed by the items of a "Record" (int32
count; per item uint32 item ID and a value), printed as "item ID VALUE".
"""
import sys

from odb_records import RecordReader


VALUE_TEXT = {0: "empty", 1: "int %d", 2: "real %g", 3: "string %s", 4: "timestamp %d",
              5: "date %d-%d-%d", 6: "time %d:%d:%d.%d", 7: "datetime %d-%d-%d %d:%d:%d.%d"}


class Reader(RecordReader):
    """take() always gives a tuple here (callers unpack it)."""

    def take(self, fmt):
        return self.fields(fmt)

    def value(self):
        return self.value_as(VALUE_TEXT)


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
    if "--items" in sys.argv[2:]:
        (count,) = r.take("<i")
        out.append("items %d" % count)
        for _ in range(count):
            (item,) = r.take("<I")
            out.append("item %d %s" % (item, r.value()))
    rest = data[r.pos:]
    out.append("filler zero" if rest == bytes(len(rest)) else "filler not zero")
    print("\n".join(out))


if __name__ == "__main__":
    main()
