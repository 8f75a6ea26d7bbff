#!/usr/bin/env python3
"""Checks a stored banner tree against a model of its ranges, reading the
SQLite object store with Python's sqlite3 and struct from the stored layout
alone.

  banner_tree_check.py STORE ROOT_OID MODEL

Record (table vesk_main, column object_data): int32 capacity, uint32 object
ID, int32 n + n bytes class name, data. "BannerNode" data: int32 item count,
items of 12 bytes (uint32 ID; start int16 year, month, day; end the same),
int32 level (0 = leaf). MODEL holds one line "ID Y M D Y M D" per banner.

Prints "ok COUNT" when the leaves hold exactly the model's ranges, no day is
covered twice, and every inner item's bounds cover its child; otherwise one
"error ..." line per broken rule.
"""
import datetime
import sqlite3
import struct
import sys


def main():
    path, root, model_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rows = dict(sqlite3.connect(path).execute("SELECT oid, object_data FROM vesk_main"))
    errors = []
    leaves = []

    def day(y, m, d):
        return datetime.date(y, m, d).toordinal()

    def walk(oid, level_expected):
        blob = bytes(rows[oid])
        _, stored, n = struct.unpack_from("<iIi", blob, 0)
        name = blob[12:12 + n].decode("ascii")
        data = blob[12 + n:]
        if name != "BannerNode" or stored != oid:
            errors.append("record %d is %s" % (oid, name))
            return None
        count, = struct.unpack_from("<i", data, 0)
        level, = struct.unpack_from("<i", data, 4 + 12 * count)
        if level_expected is not None and level != level_expected:
            errors.append("node %d level %d" % (oid, level))
        items = [struct.unpack_from("<IhBBhBB", data, 4 + 12 * i) for i in range(count)]
        low, high = None, None
        for item_id, y1, m1, d1, y2, m2, d2 in items:
            start, end = day(y1, m1, d1), day(y2, m2, d2)
            if level == 0:
                leaves.append((item_id, start, end))
            else:
                bounds = walk(item_id, level - 1)
                if bounds and (bounds[0] < start or bounds[1] > end):
                    errors.append("inner item of %d does not cover its child" % item_id)
            low = start if low is None else min(low, start)
            high = end if high is None else max(high, end)
        return (low, high) if items else None

    walk(root, None)
    model = sqlite3.connect(":memory:")
    model.execute("CREATE TABLE model(id, start, end)")
    model.execute("CREATE TABLE tree(id, start, end)")
    with open(model_path) as f:
        for line in f:
            i, y1, m1, d1, y2, m2, d2 = map(int, line.split())
            model.execute("INSERT INTO model VALUES(?, ?, ?)", (i, day(y1, m1, d1), day(y2, m2, d2)))
    model.executemany("INSERT INTO tree VALUES(?, ?, ?)", leaves)
    for a, b in (("model", "tree"), ("tree", "model")):
        for row in model.execute("SELECT * FROM %s EXCEPT SELECT * FROM %s" % (a, b)):
            errors.append("only in %s: %s" % (a, row))
    ordered = sorted(leaves, key=lambda r: r[1])
    for prev, cur in zip(ordered, ordered[1:]):
        if cur[1] <= prev[2]:
            errors.append("banners %d and %d share a day" % (prev[0], cur[0]))
    for e in errors:
        print("error", e)
    if not errors:
        print("ok", len(leaves))


if __name__ == "__main__":
    main()
