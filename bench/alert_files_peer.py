#!/usr/bin/env python3
"""Peer of the alert-file benchmark: the same files written the plain way.

  alert_files_peer.py <root> <items> <recipients per item> <users>

For item i the recipients are users (i * recipients + j) % users; each
user's directory <root>/vesk5/data/notify/<user>/ is made when the item is
queued, then every file is written as the library writes it: a temporary
name, write, fsync, close, os.replace onto "ra-Library-5-<i>.msg". Prints
the seconds taken (interpreter start-up excluded).
"""
import os
import sys
import time


def main():
    root, items, per_item, users = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    start = time.perf_counter()
    queued = []
    for i in range(items):
        content = ("add\nLibrary\n\n5\n%d\n3\nCreator\n1000\n4\nModifier\n1001\nSubject %d\n"
                   "Data of the record\n0\n0\nhttp://host/record?id=%d\nts.1000\n0\n" % (i, i, i))
        recipients = [(i * per_item + j) % users for j in range(per_item)]
        for user in recipients:
            os.makedirs("%s/vesk5/data/notify/%d" % (root, user), exist_ok=True)
        queued.append(("ra-Library-5-%d.msg" % i, content.encode("cp932"), recipients))
    for name, data, recipients in queued:
        for user in recipients:
            directory = "%s/vesk5/data/notify/%d/" % (root, user)
            temporary = directory + ".peer.tmp"
            with open(temporary, "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temporary, directory + name)
    print("%.6f" % (time.perf_counter() - start))


main()
