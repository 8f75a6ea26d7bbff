#!/usr/bin/env python3
"""A model of the key seek of the text-keyed B-trees, written from the
ordering rules alone with Python's bisect over the sorted entries.

  seek_model.py FILE ORDER      ORDER: "bytes" or "address"

FILE lines:
  E KEYHEX OID                 the map's entries in key order (equal keys
                               in the order they were added)
  Q DIR KEYHEX OID             a seek: DIR "f" forward or "r" reverse;
                               KEYHEX "-" is the empty key (the edge)
Output, one line per query: "OID KEYHEX" of the entry the seek stands on,
or "none".

Orders: "bytes" compares unsigned bytes (shorter prefix first); "address"
puts an ASCII space before every other byte and then compares bytes as
signed values (shorter prefix first).
"""
import bisect
import sys


def order_key(order, raw):
    if order == "bytes":
        return raw
    return tuple(-129 if b == 0x20 else (b - 256 if b >= 128 else b) for b in raw)


def main():
    path, order = sys.argv[1], sys.argv[2]
    entries, queries = [], []
    for line in open(path):
        parts = line.split()
        if not parts:
            continue
        raw = b"" if parts[-2] == "-" else bytes.fromhex(parts[-2])
        if parts[0] == "E":
            entries.append((order_key(order, raw), raw, int(parts[2])))
        else:
            queries.append((parts[1], raw, int(parts[3])))
    keys = [e[0] for e in entries]
    if keys != sorted(keys):
        print("error entries out of order")
        sys.exit(1)
    for direction, raw, oid in queries:
        k = order_key(order, raw)
        found = None
        if not raw:
            if entries:
                found = 0 if direction == "f" else len(entries) - 1
        elif direction == "f":
            i = bisect.bisect_left(keys, k)
            while i < len(entries):
                if entries[i][0] > k or oid == 0 or entries[i][2] == oid:
                    found = i
                    break
                i += 1
        else:
            i = bisect.bisect_right(keys, k) - 1
            while i >= 0:
                if entries[i][0] < k or oid == 0 or entries[i][2] == oid:
                    found = i
                    break
                i -= 1
        if found is None:
            print("none")
        else:
            print("%d %s" % (entries[found][2], entries[found][1].hex() or "-"))


if __name__ == "__main__":
    main()
