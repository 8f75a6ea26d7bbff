#!/usr/bin/env python3
"""Flattens stored project trees in the project search's walk order, read
with Python's sqlite3 and the record decoder of tests/odb/odb_records.py.

  search_tree_oracle.py PATH PROJECT_OID ...

For each project record, in the order given, prints one line per node in
walk order: the project, its documents, then each theme of its "Themes"
(the theme, its documents, each task of its "Tasks" with the task's
documents, then its own "Themes" the same way):

  KIND OID PID TID KID BID HIT STATUS

KIND 1 project, 2 theme, 4 task, 8 document; the path is the node's
project, innermost theme, task and document ID (0 where none); HIT is 1
when the stored "Name" holds "hit" (projects: "-", their name is kept in the
main list); STATUS is the task's status from its flags ("Finish", "Late",
else "OK" when started; "-" otherwise), documents of a task carry it too.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "odb"))
from odb_records import RecordReader, open_record  # noqa: E402


class Reader(RecordReader):
    def value(self):
        return self.plain_value()


def load(db, oid):
    row = db.execute("SELECT object_data FROM vesk_main WHERE oid=?", (oid,)).fetchone()
    if row is None:
        raise ValueError("no object %d" % oid)
    return open_record(row[0], oid, Reader)


def node(db, oid):
    _, r = load(db, oid)
    props, _, relations = r.target()
    return dict(props), {name: target for name, target, _, _, _ in relations}


def related(db, relations, name):
    if name not in relations or relations[name] == 0:
        return []
    _, r = load(db, relations[name])
    return [r.take("<I") for _ in range(r.take("<i"))]


def hit(props):
    name = props.get("Name")
    return "1" if isinstance(name, str) and "hit" in name else "0"


def status(props):
    if props.get("Finish") not in (None, ""):
        return "Finish"
    if props.get("Late") not in (None, ""):
        return "Late"
    if props.get("Start") not in (None, ""):
        return "OK"
    return "-"


def emit(out, kind, oid, path, flag, state):
    out.append("%d %d %d %d %d %d %s %s" % ((kind, oid) + tuple(path) + (flag, state)))


def documents(db, relations, path, state, out):
    for d in related(db, relations, "Documents"):
        props, _ = node(db, d)
        emit(out, 8, d, path[:3] + [d], hit(props), state)


def theme(db, oid, path, out, depth=0):
    if depth > 64:
        raise ValueError("themes nested too deep")
    props, relations = node(db, oid)
    here = [path[0], oid, 0, 0]
    emit(out, 2, oid, here, hit(props), "-")
    documents(db, relations, here, "-", out)
    for k in related(db, relations, "Tasks"):
        kprops, krelations = node(db, k)
        state = status(kprops)
        emit(out, 4, k, [path[0], oid, k, 0], hit(kprops), state)
        documents(db, krelations, [path[0], oid, k, 0], state, out)
    for child in related(db, relations, "Themes"):
        theme(db, child, here, out, depth + 1)


def main():
    db = sqlite3.connect(sys.argv[1])
    out = []
    for p in (int(a) for a in sys.argv[2:]):
        _, relations = node(db, p)
        emit(out, 1, p, [p, 0, 0, 0], "-", "-")
        documents(db, relations, [p, 0, 0, 0], "-", out)
        for t in related(db, relations, "Themes"):
            theme(db, t, [p, 0, 0, 0], out)
    print("\n".join(out))


if __name__ == "__main__":
    main()
