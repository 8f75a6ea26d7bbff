#!/usr/bin/env python3
"""Writes a sample installation of the suite for the repair tool: the
"vesk5/" tree with its data, file, session, tmp, log, thumbnail, res, page
and module directories, "qorin.ini", the main database "vesk5/data/
tamvik.odbx" with its "Users" list, and one personal database per user under
"vesk5/data/personal/<user ID>.odbx".

  make_sample.py ROOT [--case NAME] [--users N] [--entries N] [--seed S]

Cases:
  mixed    (default) users with entries whose "DID" is good, 0 or missing,
           a user without "DB", a user with "DB" but no "Libraries", a user
           without a personal file, and an entry whose object is missing
  nousers  an empty "Users" list
  bulk     N users, each with N entries (--entries) of which every third
           has "DID" 0 and every fifth none (benchmarks)
  corrupt  the mixed case, and the second user's personal file replaced by
           the text given with --corrupt (notsqlite, truncated, badroot)
  tail     one user with N entries (--entries) that all hold their key as
           "DID" but the last, whose "DID" is 0: the repair changes only
           the file's last page
  crash    N users spread over the whole run: every third (from the second)
           without a personal file, which the repair creates, every
           seventh (from the sixth) without "DB", the others with N entries
           as in bulk (crash trials)

The files are SQLite object stores in the record format of the object
database, written here with Python's sqlite3 and struct alone:

  table vesk_main(oid INTEGER PRIMARY KEY AUTOINCREMENT, object_data BLOB)
  record  int32 capacity (the blob's length: a power of two, at least 64),
          uint32 object ID, int32 n + n bytes class name, data, zero filler
  "Object", "User": properties (int32 count; counted name, value), owned
          objects (int32 count; counted name, uint32 ID), relations (int32
          count, here 0)
  value   int32 type; 1 int32, 3 counted text, 4 int32 time stamp
  "List", "Users": int32 count, uint32 member IDs in list order
  "DWordMap": int32 entry count, uint32 root node ID
  "DWordNode": int32 item count, items (uint32 object ID, uint32 key) in key
          order, int32 level (0 = leaf)
The root object of every file has ID 1.

Prints one line per user: "user ID NAME personal KIND entries KEY:DID,..."
with "-" for a missing "DID" and "x" for an entry whose object is missing.
"""
import argparse
import os
import random
import sqlite3
import struct

MAX_ITEMS = 100  # most items of one B-tree node
SPLIT_AT = 50


def counted(text):
    raw = text.encode("cp932")
    return struct.pack("<i", len(raw)) + raw


def value(v):
    if isinstance(v, tuple) and v[0] == "ts":
        return struct.pack("<ii", 4, v[1])
    if isinstance(v, int):
        return struct.pack("<ii", 1, v)
    return struct.pack("<i", 3) + counted(v)


def record(oid, class_name, data):
    header = struct.pack("<I", oid) + counted(class_name)
    used = 4 + len(header) + len(data)
    capacity = 64
    while capacity < used:
        capacity <<= 1
    blob = struct.pack("<i", capacity) + header + data
    return blob + bytes(capacity - len(blob))


def target(properties, children):
    out = struct.pack("<i", len(properties))
    for name, v in properties:
        out += counted(name) + value(v)
    out += struct.pack("<i", len(children))
    for name, oid in children:
        out += counted(name) + struct.pack("<I", oid)
    return out + struct.pack("<i", 0)


class Store:
    """Objects of one file, keyed by object ID."""

    def __init__(self):
        self.rows = {}
        self.next = 1

    def new_oid(self):
        oid = self.next
        self.next += 1
        return oid

    def put(self, oid, class_name, data):
        self.rows[oid] = record(oid, class_name, data)

    def write(self, path):
        if os.path.exists(path):
            os.remove(path)
        db = sqlite3.connect(path)
        # A generated sample needs no crash safety: no fsync per file.
        db.execute("PRAGMA synchronous=OFF")
        db.execute("CREATE TABLE IF NOT EXISTS vesk_main( oid INTEGER PRIMARY "
                   "KEY AUTOINCREMENT, object_data BLOB );")
        db.executemany("INSERT INTO vesk_main(oid, object_data) VALUES (?, ?)",
                       sorted(self.rows.items()))
        db.commit()
        db.close()


def dword_map(store, oid, items):
    """Stores a B-tree over (key, object ID) pairs under map ID oid."""
    items = sorted(items)
    level, nodes = 0, []
    chunk = SPLIT_AT if len(items) > MAX_ITEMS else MAX_ITEMS
    for i in range(0, len(items), chunk):
        part = items[i:i + chunk]
        node = store.new_oid()
        nodes.append((part[0][0], node, part))
    while True:
        for key, node, part in nodes:
            data = struct.pack("<i", len(part))
            for k, o in part:
                data += struct.pack("<II", o, k)
            store.put(node, "DWordNode", data + struct.pack("<i", level))
        if len(nodes) <= 1:
            break
        level += 1
        parents = []
        for i in range(0, len(nodes), SPLIT_AT):
            part = [(k, n) for k, n, _ in nodes[i:i + SPLIT_AT]]
            parents.append((part[0][0], store.new_oid(), part))
        nodes = parents
    root = nodes[0][1] if nodes else 0
    store.put(oid, "DWordMap", struct.pack("<iI", len(items), root))


def personal_file(path, kind, entries):
    """kind: "full", "nodb", "nolibraries". entries: (key, did or None,
    loadable)."""
    s = Store()
    root, personal = s.new_oid(), s.new_oid()
    s.put(root, "Object", target([], [("Personal", personal)]))
    if kind == "nodb":
        s.put(personal, "Object", target([("LibraryImageView", 1)], []))
        s.write(path)
        return
    db = s.new_oid()
    s.put(personal, "Object", target([], [("DB", db)]))
    if kind == "nolibraries":
        s.put(db, "Object", target([], []))
        s.write(path)
        return
    libraries = s.new_oid()
    s.put(db, "Object", target([], [("Libraries", libraries)]))
    items = []
    for key, did, loadable in entries:
        oid = s.new_oid()
        items.append((key, oid))
        if not loadable:
            continue  # the map refers to an object that is not stored
        props = []
        if did is not None:
            props.append(("DID", did))
        props += [("VisibleMemo", 1), ("ViewAccessTime", ("ts", 1300000000 + key)),
                  ("SmartViewField", "F%d" % key), ("AlreadyAccess", 1)]
        s.put(oid, "Object", target(props, []))
    dword_map(s, libraries, items)
    s.write(path)


NAMES = ["佐藤 花子", "鈴木 一郎", "高橋 健", "田中 美咲", "伊藤 翼",
         "渡辺 直樹", "山本 陽子", "中村 大輔"]


def main_database(path, users):
    s = Store()
    root, users_oid = s.new_oid(), s.new_oid()
    s.put(root, "Object", target([], [("Users", users_oid)]))
    oids = []
    for uid, name in users:
        assert uid == s.next, "user IDs follow the list"
        oid = s.new_oid()
        oids.append(oid)
        s.put(oid, "User", target([("Name", name), ("Account", "user%d" % uid),
                                   ("Mail", "user%d@example.jp" % uid)], []))
    s.put(users_oid, "Users", struct.pack("<i", len(oids)) +
          b"".join(struct.pack("<I", o) for o in oids))
    s.write(path)


INI = """[PAPI]
log_file=
[Server]
[Env]
[Cookie]
"""


def make_tree(root):
    for d in ["data/personal", "file", "session", "tmp", "log", "thumbnail",
              "res", "page/binary", "module"]:
        os.makedirs(os.path.join(root, "vesk5", d), exist_ok=True)
    with open(os.path.join(root, "qorin.ini"), "w") as f:
        f.write(INI)


def describe(entries):
    out = []
    for key, did, loadable in entries:
        out.append("%d:%s" % (key, "x" if not loadable else
                              ("-" if did is None else did)))
    return ",".join(out) or "none"


def bulk_entries(count):
    """Keys 10, 20, ...: every fifth entry without "DID", every third with
    "DID" 0, the others with their key as "DID"."""
    entries = []
    for k in range(1, count + 1):
        did = None if k % 5 == 0 else (0 if k % 3 == 0 else k * 10)
        entries.append((k * 10, did, True))
    return entries


def main():
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("--case", default="mixed")
    p.add_argument("--users", type=int, default=1000)
    p.add_argument("--entries", type=int, default=5)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--corrupt", default="notsqlite")
    a = p.parse_args()
    random.seed(a.seed)
    make_tree(a.root)
    data = os.path.join(a.root, "vesk5", "data")

    # (personal kind, entries); the user IDs are 3, 4, ... (root 1, list 2).
    plan = []
    if a.case in ("mixed", "corrupt"):
        plan = [
            ("full", [(12, 0, True), (15, None, True), (20, 20, True)]),
            ("nodb", []),
            ("full", [(7, 7, True), (9, 9, True)]),
            ("nolibraries", []),
            ("missing", []),
            ("full", [(3, 0, True), (5, 0, False), (8, 8, True)]),
            ("full", [(101, 999, True), (102, 0, True)]),
        ]
    elif a.case == "bulk":
        for _ in range(a.users):
            plan.append(("full", bulk_entries(a.entries)))
    elif a.case == "tail":
        entries = [(k, k, True) for k in range(1, a.entries)]
        plan.append(("full", entries + [(a.entries, 0, True)]))
    elif a.case == "crash":
        for i in range(a.users):
            if i % 3 == 1:
                plan.append(("missing", []))
            elif i % 7 == 5:
                plan.append(("nodb", []))
            else:
                plan.append(("full", bulk_entries(a.entries)))
    elif a.case != "nousers":
        raise SystemExit("unknown case " + a.case)

    users = [(3 + i, NAMES[i % len(NAMES)]) for i in range(len(plan))]
    main_database(os.path.join(data, "tamvik.odbx"), users)
    for (uid, name), (kind, entries) in zip(users, plan):
        path = os.path.join(data, "personal", "%d.odbx" % uid)
        if kind != "missing":
            personal_file(path, kind, entries)
        if a.case not in ("bulk", "crash"):
            print("user %d %s personal %s entries %s" % (uid, name, kind,
                                                         describe(entries)))
    if a.case == "corrupt":
        path = os.path.join(data, "personal", "%d.odbx" % users[1][0])
        if a.corrupt == "notsqlite":
            with open(path, "w") as f:
                f.write("this is not a database\n" * 20)
        elif a.corrupt == "truncated":
            personal_file(path, "full", [(1, 0, True)])
            with open(path, "r+b") as f:
                f.truncate(1000)
        elif a.corrupt == "badroot":
            personal_file(path, "full", [(1, 0, True)])
            db = sqlite3.connect(path)
            db.execute("UPDATE vesk_main SET object_data=? WHERE oid=1",
                       (b"\xff" * 80,))
            db.commit()
            db.close()


if __name__ == "__main__":
    main()
