#!/usr/bin/env python3
"""A model of the to-do list's sort orders, written from the rules alone.

Input (standard input), one record per line:
  item OID|CATEGORY|LIMIT|END|PRIORITY      (dates as YYYY-MM-DD, "-" none)
  case KIND|CAT1,CAT2,...                   (KIND 0-5; the user's categories)
Items come in list order. For every case, prints the item OIDs in the
sorted order, one line per case. Remaining ties keep list order.

Keys: category (empty last; names not in the user's list before listed
ones; unlisted by bytes, listed by their place), limit date ascending (none
last), end date descending (none last), priority descending, OID
descending (newer first).
"""
import functools
import sys


def cmp(a, b):
    return (a > b) - (a < b)


def category(a, b, places):
    ca, cb = a["cat"], b["cat"]
    if not ca or not cb:
        return cmp(not ca, not cb)
    ia, ib = places.get(ca, -1), places.get(cb, -1)
    if ia < 0 and ib < 0:
        return cmp(ca.encode("cp932"), cb.encode("cp932"))
    if ia < 0 or ib < 0:
        return -1 if ia < 0 else 1
    return cmp(ia, ib)


def limit(a, b):
    if (a["limit"] is None) != (b["limit"] is None):
        return -1 if a["limit"] is not None else 1
    return cmp(a["limit"], b["limit"]) if a["limit"] else 0


def end(a, b):
    if (a["end"] is None) != (b["end"] is None):
        return -1 if a["end"] is not None else 1
    return cmp(b["end"], a["end"]) if a["end"] else 0


def priority(a, b):
    return cmp(b["prio"], a["prio"])


def newer(a, b):
    return cmp(b["oid"], a["oid"])


KINDS = {
    0: [category, newer],
    1: [limit, priority, newer],
    2: [priority, limit, newer],
    3: [end, priority],
    4: [category, end],
    5: [priority, end],
}


def main():
    items, cases = [], []
    for line in sys.stdin.read().splitlines():
        tag, _, rest = line.partition(" ")
        fields = rest.split("|")
        if tag == "item":
            items.append({"oid": int(fields[0]), "cat": fields[1],
                          "limit": None if fields[2] == "-" else fields[2],
                          "end": None if fields[3] == "-" else fields[3],
                          "prio": int(fields[4])})
        elif tag == "case":
            names = [n for n in fields[1].split(",") if n]
            places = {}
            for i, n in enumerate(names):
                places.setdefault(n, i)
            cases.append((int(fields[0]), places))
    for kind, places in cases:
        keys = [functools.partial(category, places=places) if k is category else k
                for k in KINDS[kind]]

        def compare(a, b):
            for key in keys:
                order = key(a, b)
                if order:
                    return order
            return 0
        print(" ".join(str(i["oid"]) for i in sorted(items, key=functools.cmp_to_key(compare))))


if __name__ == "__main__":
    main()
