#!/usr/bin/env python3
"""Lists the pages of a text search over a stored request list ("Handle"
box), read from the SQLite object store with sqlite3 and struct alone.

    box_listing.py PATH LIST_OID TERM ROWS

A request matches when TERM occurs, ignoring ASCII case, in the "Value" of
one of its form values ("Items") whose "Type" is "String", "Text" or
"Select" (ASCII case ignored). Pages hold ROWS matches in list order; each
line is "page ID... pid P nid N" with P the first match of the page before
and N the first of the page after (0 for none).

Record: int32 capacity, uint32 object ID, int32 n + n bytes class name, then
the data. Targets: properties (int32 count; counted name, value), owned
objects (int32 count; name, uint32 ID), relations. Lists: int32 count, then
uint32 member IDs. Value: int32 type; 1 int32, 2 double, 3 counted text
(Shift_JIS), 4 int32, 5 4 bytes, 6 4 bytes, 7 8 bytes.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "odb"))
from odb_records import RecordReader  # noqa: E402

TEXT_TYPES = ("string", "text", "select")


class Reader(RecordReader):
    """take() always gives a tuple here."""

    def take(self, fmt):
        return self.fields(fmt)

    def value(self):
        return self.plain_value()


def record(db, oid):
    row = db.execute("SELECT object_data FROM vesk_main WHERE oid=?", (oid,)).fetchone()
    r = Reader(bytes(row[0]))
    r.take("<iI")
    return r.text(), r


def target(db, oid):
    _, r = record(db, oid)
    props, objects = {}, {}
    for _ in range(r.take("<i")[0]):
        key = r.text()
        props[key] = r.value()
    for _ in range(r.take("<i")[0]):
        key = r.text()
        objects[key] = r.take("<I")[0]
    return props, objects


def members(db, oid):
    _, r = record(db, oid)
    (count,) = r.take("<i")
    return [r.take("<I")[0] for _ in range(count)]


def matches(db, work, term):
    _, objects = target(db, work)
    if "Items" not in objects:
        return False
    for value_id in members(db, objects["Items"]):
        props, _ = target(db, value_id)
        kind = props.get("Type")
        value = props.get("Value")
        if isinstance(kind, str) and kind.lower() in TEXT_TYPES and isinstance(value, str):
            if term.lower() in value.lower():
                return True
    return False


def main():
    db = sqlite3.connect(sys.argv[1])
    term, rows = sys.argv[3], int(sys.argv[4])
    found = [w for w in members(db, int(sys.argv[2])) if matches(db, w, term)]
    pages = [found[i:i + rows] for i in range(0, len(found), rows)] or [[]]
    for k, page in enumerate(pages):
        pid = pages[k - 1][0] if k > 0 else 0
        nid = pages[k + 1][0] if k + 1 < len(pages) else 0
        print(" ".join(["page"] + [str(i) for i in page] + ["pid", str(pid), "nid", str(nid)]))


if __name__ == "__main__":
    main()
