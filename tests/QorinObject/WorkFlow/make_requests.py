#!/usr/bin/env python3
"""Writes a workflow store of many sent requests with Python's sqlite3 and
struct alone (the record writers of tools/make_sample.py), for the memory
test of the managers' page positions and its benchmark.

    make_requests.py PATH COUNT

Root (ID 1) "Object" with the children "WorkFlow" and "Users". "Users" is a
"TreeSet" holding one user ("Name" "manager"); "WorkFlow" holds
"Collection", a "WorkFlowCollection" (the "DWordMap" record) over COUNT
"WorkFlowWork" requests keyed by their object IDs, each with "UID",
"Subject", "TimeStamp" and, for all but every tenth request, "Status".
Prints the user's ID and the number of requests with a status.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "tools"))
import make_sample  # noqa: E402
import struct  # noqa: E402


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    s = make_sample.Store()
    root, workflow, users, collection = (s.new_oid() for _ in range(4))
    user = s.new_oid()
    s.put(user, "Object", make_sample.target([("Name", "manager")], []))
    make_sample.dword_map(s, users, [(user, user)])
    # The map record under the set's class name: count, root node.
    users_root = struct.unpack_from("<I", s.rows[users], 4 + 4 + 4 + len("DWordMap") + 4)[0]
    s.put(users, "TreeSet", struct.pack("<iI", 1, users_root))
    items, with_status = [], 0
    for n in range(count):
        oid = s.new_oid()
        props = [("UID", user), ("Subject", "request %d" % n),
                 ("TimeStamp", ("ts", 1700000000 + n))]
        if n % 10 != 9:
            props.append(("Status", "WorkSend"))
            with_status += 1
        s.put(oid, "WorkFlowWork", make_sample.target(props, []))
        items.append((oid, oid))
    make_sample.dword_map(s, collection, items)
    map_record = s.rows[collection]
    root_node = struct.unpack_from("<I", map_record, 4 + 4 + 4 + len("DWordMap") + 4)[0]
    s.put(collection, "WorkFlowCollection", struct.pack("<iI", count, root_node))
    s.put(workflow, "Object", make_sample.target([], [("Collection", collection)]))
    s.put(root, "Object", make_sample.target([], [("WorkFlow", workflow), ("Users", users)]))
    s.write(path)
    print(user, with_status)


if __name__ == "__main__":
    main()
