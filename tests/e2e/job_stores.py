#!/usr/bin/env python3
"""Checks every object store of an installation with Python's sqlite3, for
the long jobs' crash trials, from the stored format alone.

  job_stores.py ROOT [--contents DIRECTORY=STORE]...

For every *.odbx, *.odbx.bak and *.dbmx file under ROOT/vesk5/data (the transaction
directory left out) the store is opened as the next run would open it (a
hot journal left by a killed process is rolled back) and prints:
  "store NAME ROWS" when PRAGMA integrity_check answers "ok" and every row
  is a whole record (its capacity field equals the blob's length, its
  object ID the row's), else "bad store NAME ..." or "bad row NAME ...";
  "class NAME CLASS COUNT" for every stored class name.
With --contents, every file directly in ROOT/vesk5/file/DIRECTORY is named
by the object ID of its record in STORE: a file whose row is gone must be
listed in STORE's "-deletions" list (the deletions a killed process left
for the next open), else "bad orphan DIRECTORY/NAME"; "contents DIRECTORY
COUNT" counts the files.
Record: int32 capacity, uint32 object ID, int32 n, n bytes class name, the
object's data, zero filler up to the capacity (little-endian).
"""
import collections
import os
import sqlite3
import struct
import sys


def stores(root):
    data = os.path.join(root, "vesk5", "data")
    for directory, names, files in os.walk(data):
        names[:] = sorted(n for n in names if n != "transaction")
        for name in sorted(files):
            # The backups are stores too: one half written under its name
            # would pass for a whole one.
            if name.endswith((".odbx", ".dbmx", ".odbx.bak")):
                path = os.path.join(directory, name)
                yield os.path.relpath(path, data), path


def check_store(name, path):
    db = sqlite3.connect(path, isolation_level=None, timeout=10)
    try:
        result = db.execute("PRAGMA integrity_check").fetchall()
    except sqlite3.DatabaseError as error:
        print("bad store %s %s" % (name, error))
        return set()
    if result != [("ok",)]:
        print("bad store %s %s" % (name, result[0][0]))
        return set()
    classes = collections.Counter()
    oids = set()
    for oid, blob in db.execute("SELECT oid, object_data FROM vesk_main"):
        blob = bytes(blob or b"")
        oids.add(oid)
        if len(blob) < 12:
            print("bad row %s %d short" % (name, oid))
            continue
        capacity, record_oid, n = struct.unpack_from("<iIi", blob, 0)
        if capacity != len(blob) or record_oid != oid or n < 1 or 12 + n > len(blob):
            print("bad row %s %d header" % (name, oid))
            continue
        classes[blob[12:12 + n].decode("cp932", "replace")] += 1
    db.close()
    print("store %s %d" % (name, len(oids)))
    for cls in sorted(classes):
        print("class %s %s %d" % (name, cls, classes[cls]))
    return oids


def listed(path):
    """Object IDs and paths of a store's list of waiting deletions."""
    entries = set()
    try:
        with open(path + "-deletions", "rb") as f:
            text = f.read().decode("cp932", "replace")
    except OSError:
        return entries
    for line in text.split("\n")[:-1]:
        oid, _, target = line.partition("\t")
        if oid.isdigit():
            entries.add((int(oid), target))
    return entries


def main():
    root = sys.argv[1]
    contents = []
    args = sys.argv[2:]
    while args:
        option, value = args[0], args[1]
        args = args[2:]
        if option != "--contents":
            raise SystemExit("unknown option " + option)
        contents.append(value.split("=", 1))
    rows = {}
    paths = {}
    for name, path in stores(root):
        rows[name] = check_store(name, path)
        paths[name] = path
    for directory, store in contents:
        folder = os.path.join(root, "vesk5", "file", directory)
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        waiting = {target for _, target in listed(paths.get(store, ""))}
        for file_name in names:
            target = os.path.join(folder, file_name)
            if not file_name.isdigit():
                print("bad stray %s/%s" % (directory, file_name))
            elif int(file_name) not in rows.get(store, set()) and \
                    os.path.normpath(target) not in {os.path.normpath(t) for t in waiting}:
                print("bad orphan %s/%s" % (directory, file_name))
        print("contents %s %d" % (directory, len(names)))


if __name__ == "__main__":
    main()
