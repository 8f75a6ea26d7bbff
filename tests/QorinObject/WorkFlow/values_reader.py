#!/usr/bin/env python3
"""Prints the values of stored "Items" value lists, read from an SQLite
object store with sqlite3 and struct alone.

    values_reader.py PATH OID...

Record: int32 capacity, uint32 object ID, int32 n + n bytes class name, then
int32 count and count values (int32 type; 1 int32, 2 double, 3 counted
text). One line per list: "OID CLASS v1 v2 ..." (texts as t:TEXT).
"""
import sqlite3
import struct
import sys


def main():
    db = sqlite3.connect(sys.argv[1])
    for arg in sys.argv[2:]:
        oid = int(arg)
        row = db.execute("SELECT object_data FROM vesk_main WHERE oid=?", (oid,)).fetchone()
        if row is None:
            print(oid, "missing")
            continue
        data = bytes(row[0])
        pos = 8
        (n,) = struct.unpack_from("<i", data, pos)
        pos += 4
        cls = data[pos:pos + n].decode("ascii")
        pos += n
        (count,) = struct.unpack_from("<i", data, pos)
        pos += 4
        out = [str(oid), cls]
        for _ in range(count):
            (kind,) = struct.unpack_from("<i", data, pos)
            pos += 4
            if kind == 1:
                out.append(str(struct.unpack_from("<i", data, pos)[0]))
                pos += 4
            elif kind == 2:
                out.append(repr(struct.unpack_from("<d", data, pos)[0]))
                pos += 8
            elif kind == 3:
                (length,) = struct.unpack_from("<i", data, pos)
                pos += 4
                out.append("t:" + data[pos:pos + length].decode("cp932"))
                pos += length
            else:
                out.append("type%d" % kind)
                break
        print(" ".join(out))


if __name__ == "__main__":
    main()
