#!/usr/bin/env python3
"""The report views' expected answers, computed from the stored rows with
Python's sqlite3 and the record decoder of report_reader.py.

  report_views_oracle.py PATH < COMMANDS

One command a line; the answers of each end with a line "--".

  page LIST_OID ROWS HEAD
      The received list's page without a search: the list's members in
      stored order, sliced as the list view pages them. HEAD is "-" (none),
      "-1" (the last page) or a report ID. Prints "page ID ...", "prev ID"
      and "next ID" ("prev -" / "next -" when there is none).

  query LIST_OID LOGIN_UID QUERY_OID
      The reports of the list that the login user may read and that the
      stored query's conditions select ("Subject" and other plain names:
      operators 1 and 2 on the value; "Member" and "Comment": the list rules
      over the entries' "Name" / "Contents"). Prints "match ID ..." sorted.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report_reader import load, target  # noqa: E402


def members(db, oid):
    name, r = load(db, oid)
    if name not in ("List", "Relation", "ReportRelationList"):
        raise ValueError("not a list: %s" % name)
    return [r.take("<I") for _ in range(r.take("<i"))]


def props_of(db, oid):
    _, r = load(db, oid)
    props, objects, relations = target(r)
    return dict(props), objects, relations


def text_of(value):
    return value[1:] if value and value[0] == "s" else ""


def page(db, list_oid, rows, head):
    ids = members(db, list_oid)
    start = 0
    if head != "-":
        if int(head) == -1:
            target_id = ids[len(ids) - rows] if len(ids) >= rows else None
        else:
            target_id = int(head)
        if target_id in ids:
            start = ids.index(target_id)
    prev = None
    if start > 0:
        prev = ids[max(0, start - rows)]
    shown = ids[start:start + rows]
    nxt = ids[start + rows] if start + rows < len(ids) else None
    print("page " + " ".join(str(i) for i in shown))
    print("prev %s" % ("-" if prev is None else prev))
    print("next %s" % ("-" if nxt is None else nxt))


def contains(value, term):
    return term.lower() in value.lower()


def holds(op, value, term):
    if op == 1:
        return contains(value, term)
    if op == 2:
        return not contains(value, term)
    raise ValueError("operator %d not modelled" % op)


def entry_values(db, objects, list_name, value_name):
    if list_name not in objects:
        return None
    return [text_of(props_of(db, e)[0].get(value_name, "-")) for e in members(db, objects[list_name])]


def condition_holds(db, props, objects, name, op, term):
    if name in ("Member", "Comment"):
        values = entry_values(db, objects, "Members" if name == "Member" else "Comments",
                              "Name" if name == "Member" else "Contents")
        if name == "Comment" and not values:
            return op == 1 if term == "" else op == 2
        if name == "Comment" and term == "":
            return op == 2
        if term == "" or values is None:
            return False
        for value in values:
            passed = holds(op, value, term)
            if passed and op == 1:
                return True
            if not passed and op == 2:
                return False
        return op == 2
    return holds(op, text_of(props.get(name, "-")), term)


def readable(db, props, objects, login):
    if props.get("Private", "-") in ("-", "s"):
        return True
    if props.get("UID") == "i%d" % login:
        return True
    if "Members" in objects:
        for e in members(db, objects["Members"]):
            if props_of(db, e)[0].get("UID") == "i%d" % login:
                return True
    return False


def query(db, list_oid, login, query_oid):
    qprops, qobjects, _ = props_of(db, query_oid)
    conditions = []
    for c in members(db, qobjects["Conditions"]):
        cp = props_of(db, c)[0]
        expr = int(cp.get("Expr", "i0")[1:] or 0)
        if expr == 0:
            continue
        conditions.append((text_of(cp.get("IID", "-")), expr, text_of(cp.get("Text", "-"))))
    use_and = qprops.get("OR", "i0") in ("i0", "-")
    found = []
    for oid in members(db, list_oid):
        props, objects, _ = props_of(db, oid)
        if not readable(db, props, objects, login) or not conditions:
            continue
        results = [condition_holds(db, props, objects, n, op, t) for n, op, t in conditions]
        if (all(results) if use_and else any(results)):
            found.append(oid)
    print("match " + " ".join(str(i) for i in sorted(found)))


def main():
    db = sqlite3.connect(sys.argv[1])
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "page":
            page(db, int(words[1]), int(words[2]), words[3])
        else:
            query(db, int(words[1]), int(words[2]), int(words[3]))
        print("--")


if __name__ == "__main__":
    main()
