#!/usr/bin/env python3
"""Prints the object IDs of the stored requests ("WorkFlowWork" records) of
a SQLite object store, read with sqlite3 and struct alone, one line:

    purge_rows.py PATH  ->  "works OID OID ..."

Record: int32 capacity, uint32 object ID, int32 n + n bytes class name,
then the class's data (not needed here).
"""
import sqlite3
import struct
import sys


def class_name(blob):
    if len(blob) < 12:
        return ""
    (n,) = struct.unpack_from("<i", blob, 8)
    if n < 0 or 12 + n > len(blob):
        return ""
    return blob[12:12 + n].rstrip(b"\0").decode("latin-1")


def main():
    db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
    oids = [oid for oid, data in db.execute("SELECT oid, object_data FROM vesk_main ORDER BY oid")
            if class_name(bytes(data)) == "WorkFlowWork"]
    print("works " + " ".join(str(o) for o in oids))


main()
