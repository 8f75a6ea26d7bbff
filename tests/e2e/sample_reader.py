#!/usr/bin/env python3
"""Reads the personal databases of a sample installation with Python's
sqlite3 and struct alone, written from the record layout, and prints what
the repair tool must leave there:

  user UID missing                  no personal file
  user UID nodb                     "Personal" has no "DB"
  user UID nolibraries              "DB" has no "Libraries"
  user UID entries K:D,...          the "Libraries" map in key order; D is
                                    the entry's "DID", "-" when it has none,
                                    "x" when the entry's row is missing,
                                    "!" when it does not decode
  user UID corrupt                  the file cannot be read as an object store
  row UID OID SHA1                  every row of the file (byte-for-byte checks)

With --check, also (crash trials):

  integrity NAME RESULT             PRAGMA integrity_check of every database
                                    file of the data directory and of
                                    personal/ (after any hot journal was
                                    rolled back); RESULT "ok" when sound
  leftover NAME                     a temporary file of a database creation
                                    left in personal/

With --accounts, only the users and groups of the main database:

  user OID NAME groups=G,... top=T  a user of "Users" in list order, the
                                    members of its "Groups" set and the
                                    object of its "Group" relation ("-")
  group OID NAME users=U,... tops=U,...
                                    a group of "Groups", its "Users" set and
                                    its "Tops" list
  deleted OID NAME users=... tops=...
                                    the same for "Config" > "DeleteGroups"

  sample_reader.py ROOT [--check | --accounts]

Record: int32 capacity, uint32 object ID, int32 n + n bytes class name, data.
"Object": properties (int32 count; counted name, value), owned objects
(int32 count; counted name, uint32 ID), relations (int32 count; counted
name, uint32 ID, counted back name, int32 kind, value). Value: int32 type;
0 nothing, 1 int32, 2 double, 3 counted text, 4 int32, 5 date (4 bytes),
6 time (4 bytes), 7 date-time (8 bytes). "DWordMap": int32 count, uint32
root node ID. "DWordNode": int32 item count, items (uint32 ID, uint32 key),
int32 level.
"""
import hashlib
import os
import sqlite3
import struct
import sys

SIZES = {1: 4, 2: 8, 4: 4, 5: 4, 6: 4, 7: 8}


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("read past the end")
        v = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return v[0] if len(v) == 1 else v

    def text(self):
        n = self.take("<i")
        return self.take("<%ds" % n).decode("cp932") if n > 0 else ""

    def value(self):
        kind = self.take("<i")
        if kind == 0:
            return None
        if kind == 3:
            return self.text()
        if kind == 1:
            return self.take("<i")
        self.take("<%ds" % SIZES[kind])
        return ("type", kind)


def header(blob):
    r = Reader(blob)
    r.take("<iI")
    return r.text(), r


def target(blob):
    name, r = header(blob)
    props, children = {}, {}
    for _ in range(r.take("<i")):
        key = r.text()
        props[key] = r.value()
    for _ in range(r.take("<i")):
        key = r.text()
        children[key] = r.take("<I")
    return name, props, children


def relations(blob):
    """The relations of a target: {name: (ID, back name, kind)}."""
    name, r = header(blob)
    for _ in range(r.take("<i")):
        r.text()
        r.value()
    for _ in range(r.take("<i")):
        r.text()
        r.take("<I")
    out = {}
    for _ in range(r.take("<i")):
        key = r.text()
        oid = r.take("<I")
        back = r.text()
        kind = r.take("<i")
        r.value()
        out[key] = (oid, back, kind)
    return out


def members(rows, oid):
    """The member IDs of a stored list or relation list."""
    _, r = header(rows[oid])
    return [r.take("<I") for _ in range(r.take("<i"))]


def print_accounts(rows, children):
    def ids(rel, key):
        if key not in rel:
            return "-"
        return ",".join(str(m) for m in members(rows, rel[key][0])) or "-"

    for uid in members(rows, children["Users"]):
        _, props, _ = target(rows[uid])
        rel = relations(rows[uid])
        top = rel["Group"][0] if "Group" in rel else "-"
        print("user %d %s groups=%s top=%s" % (uid, props.get("Name"), ids(rel, "Groups"), top))
    lists = [("group", children["Groups"])]
    _, _, config = target(rows[children["Config"]]) if "Config" in children else (0, 0, {})
    if "DeleteGroups" in config:
        lists.append(("deleted", config["DeleteGroups"]))
    for word, list_id in lists:
        for gid in members(rows, list_id):
            _, props, _ = target(rows[gid])
            rel = relations(rows[gid])
            print("%s %d %s users=%s tops=%s" % (word, gid, props.get("Name"), ids(rel, "Users"),
                                                 ids(rel, "Tops")))


def walk_node(rows, oid, out, depth=0):
    if depth > 32 or oid not in rows:
        raise ValueError("bad node %d" % oid)
    name, r = header(rows[oid])
    if name != "DWordNode":
        raise ValueError("not a node")
    items = [r.take("<II") for _ in range(r.take("<i"))]
    level = r.take("<i")
    for child, key in items:
        if level > 0:
            walk_node(rows, child, out, depth + 1)
        else:
            out.append((key, child))


def read_user(path, uid):
    if not os.path.exists(path):
        return ["user %d missing" % uid]
    try:
        # Opened for writing like any SQLite client, so that a hot journal
        # left by a killed writer is rolled back before the rows are read.
        db = sqlite3.connect(path)
        rows = {oid: bytes(blob) for oid, blob in
                db.execute("SELECT oid, object_data FROM vesk_main")}
        db.close()
    except sqlite3.DatabaseError:
        return ["user %d corrupt" % uid]
    lines = []
    try:
        _, _, children = target(rows[1])
        _, _, personal = target(rows[children["Personal"]])
        if "DB" not in personal:
            lines.append("user %d nodb" % uid)
        else:
            _, _, db_children = target(rows[personal["DB"]])
            if "Libraries" not in db_children:
                lines.append("user %d nolibraries" % uid)
            else:
                name, r = header(rows[db_children["Libraries"]])
                assert name == "DWordMap", name
                count, root = r.take("<iI")
                items = []
                if root:
                    walk_node(rows, root, items)
                assert count == len(items), (count, len(items))
                shown = []
                for key, oid in sorted(items):
                    if oid not in rows:
                        shown.append("%d:x" % key)
                        continue
                    try:
                        _, props, _ = target(rows[oid])
                    except (ValueError, KeyError, struct.error):
                        shown.append("%d:!" % key)
                        continue
                    did = props.get("DID")
                    shown.append("%d:%s" % (key, "-" if did is None else did))
                lines.append("user %d entries %s" % (uid, ",".join(shown) or "none"))
    except (KeyError, ValueError, struct.error):
        lines.append("user %d corrupt" % uid)
    for oid in sorted(rows):
        lines.append("row %d %d %s" % (uid, oid, hashlib.sha1(rows[oid]).hexdigest()))
    return lines


def check_files(data):
    names = sorted(n for n in os.listdir(data) if n.endswith(".odbx"))
    personal = os.path.join(data, "personal")
    names += sorted(os.path.join("personal", n) for n in os.listdir(personal)
                    if n.endswith(".odbx"))
    for name in names:
        try:
            db = sqlite3.connect(os.path.join(data, name))
            result = db.execute("PRAGMA integrity_check").fetchone()[0]
            db.close()
        except sqlite3.DatabaseError as e:
            result = "error " + str(e)
        print("integrity %s %s" % (name, result.replace("\n", " ")))
    for name in sorted(os.listdir(personal)):
        if ".odbx.tmp" in name:
            print("leftover %s" % os.path.join("personal", name))


def main():
    root = sys.argv[1]
    data = os.path.join(root, "vesk5", "data")
    if "--check" in sys.argv[2:]:
        check_files(data)
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(data, "tamvik.odbx"), uri=True)
    rows = {oid: bytes(blob) for oid, blob in db.execute("SELECT oid, object_data FROM vesk_main")}
    _, _, children = target(rows[1])
    if "--accounts" in sys.argv[2:]:
        print_accounts(rows, children)
        return
    name, r = header(rows[children["Users"]])
    users = [r.take("<I") for _ in range(r.take("<i"))]
    for uid in users:
        print("\n".join(read_user(os.path.join(data, "personal", "%d.odbx" % uid), uid)))


if __name__ == "__main__":
    main()
