#!/usr/bin/env python3
"""Peer of the folder-listing benchmark: Python reading the "DB" object store
with sqlite3, decoding the folder rows with struct (tests/odb/odb_records.py)
and walking the visible tree depth first, as the listing does: sub-folders
in filing order, into open folders only, no deeper than depth 10, with each
folder's path (" > "-joined names below the root, built from the parent's)
and whether its "Access" list gives nobody rights.

  db_folders_peer.py <DB.odbx> <open IDs, ":"-joined>

Prints the seconds the walk took (reading included, interpreter start-up
excluded) and the number of folders listed.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "odb"))
from odb_records import RecordReader, open_record, store_rows  # noqa: E402

VALUES = {0: None, 1: "%d", 2: "%g", 3: "%s", 4: "%d", 5: "%d-%d-%d", 6: "%d:%d:%d.%d",
          7: "%d-%d-%d %d:%d:%d.%d"}


class Reader(RecordReader):
    def value(self):
        kind, payload = self.typed_value()
        if kind == 3:
            return payload.decode("cp932")
        if kind in (1, 4):
            return payload[0]
        return payload


def main():
    path, opened = sys.argv[1], sys.argv[2]
    start = time.perf_counter()
    open_ids = {int(x) for x in opened.split(":") if x}
    folders, lists, access = {}, {}, {}
    for oid, blob in store_rows(path):
        name, r = open_record(blob, oid, Reader)
        if name == "DBFolder":
            props, objects, relations = r.target()
            folders[oid] = (dict(props), dict(objects), {n: (o, k) for n, o, _, k, _ in relations})
        elif name == "Relation":
            (count,) = r.fields("<i")
            lists[oid] = list(r.fields("<%dI" % count)) if count > 0 else []
        elif name == "DBAccess":
            props, _, _ = r.target()
            access[oid] = dict(props)

    def denied(folder):
        acc = folder[1].get("Access")
        if acc is None or acc not in access:
            return 0
        values = access[acc]
        bits = [values.get(n) for n in ("All", "User", "Guest")]
        return 0 if any(isinstance(b, int) and b != 0 for b in bits) else 1

    root = next(oid for oid, f in folders.items() if "Parent" not in f[2])
    listed = []

    def walk(oid, rank, path):
        members = folders[oid][2].get("Folders")
        for child in lists.get(members[0], []) if members else []:
            folder = folders.get(child)
            if folder is None:
                continue
            name = folder[0].get("Name", "")
            child_path = name if rank == 0 else path + " > " + name
            deny = denied(folder)
            listed.append((child_path, deny))
            if rank + 1 < 10 and not deny and child in open_ids:
                walk(child, rank + 1, child_path)

    walk(root, 0, "")
    print("%.6f %d" % (time.perf_counter() - start, len(listed)))


main()
