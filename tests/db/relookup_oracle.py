#!/usr/bin/env python3
"""Reference for the re-lookup, written from the rules alone: decodes the
stored records of two database files (SQLite table vesk_main) and checks
every record of the first against the related record of the second.

  relookup_oracle.py OWNFILE RELATEDFILE K S1 N1 D1 D2 C RK NUM DT

K is the own key field, RK the related key field. The related record is the
one whose RK equals K. With one: S1 = "%.2f" of NUM, N1 = NUM rounded to 2
places, D1 = the date DT as "Y/M/D", D2 = DT; without one all four are
empty. C = N1 + N1 (an empty N1 counts 0), rounded to 2 places. Prints
"checked N found F mismatches M", then the first mismatches.
"""
import os
import sqlite3
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from calc_oracle import calculate, record_items  # noqa: E402


def all_items(path):
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    out = []
    for (blob,) in db.execute("SELECT object_data FROM vesk_main"):
        items = record_items(bytes(blob))
        if items is not None:
            out.append(items)
    return out


def main():
    own_path, related_path = sys.argv[1], sys.argv[2]
    k, s1, n1, d1, d2, c, rk, num, dt = (int(a) for a in sys.argv[3:12])
    related = {}
    for items in all_items(related_path):
        related.setdefault(items.get(rk), items)
    checked, found, bad = 0, 0, []
    for items in all_items(own_path):
        checked += 1
        rel = related.get(items.get(k))
        if rel is None:
            want = {s1: None, n1: None, d1: None, d2: None}
        else:
            found += 1
            year, month, day = struct.unpack("<hBB", rel[dt])
            want = {s1: "%.2f" % rel[num], n1: float("%.2f" % rel[num]),
                    d1: "%d/%d/%d" % (year, month, day), d2: rel[dt]}
        want[c] = calculate(want[n1], want[n1], 2, 2, 2, "Plus", False)
        for fid, value in want.items():
            if items.get(fid) != value:
                bad.append("key=%r field %d want %r got %r" % (items.get(k), fid, value,
                                                                 items.get(fid)))
    print("checked %d found %d mismatches %d" % (checked, found, len(bad)))
    print("\n".join(bad[:5]))


if __name__ == "__main__":
    main()
