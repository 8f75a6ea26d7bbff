#!/usr/bin/env python3
"""Peer of the alert-import benchmark: the same files read and stored plainly.

  alert_import_peer.py <directory> <database>

Reads every "*.msg" file of the directory in name order (cp932 text, one
value a line as the library writes them), inserts one row per file into the
table "alerts" of the SQLite database (which already holds the store's other
alerts) in one transaction, removes the files and prints the seconds taken
(interpreter start-up excluded).
"""
import os
import sqlite3
import sys
import time


def main():
    directory, database = sys.argv[1], sys.argv[2]
    start = time.perf_counter()
    names = sorted(n for n in os.listdir(directory) if ".msg" in n)
    rows = []
    for name in names:
        with open(os.path.join(directory, name), "rb") as f:
            lines = f.read().decode("cp932").split("\n")
        # add, application, sub-kind, DB key, OID, creator ID, creator, time,
        # modifier ID, modifier, time, subject, data, file count, delay, URL
        rows.append(("Internal", lines[3], int(lines[4]), lines[1], int(lines[13] or 0),
                     int(lines[14] or 0), lines[11], lines[12], lines[15], lines[9],
                     int(lines[8] or 0), int(lines[10] or 0), lines[6], int(lines[5] or 0),
                     int(lines[7] or 0)))
    db = sqlite3.connect(database, isolation_level=None)
    db.execute("BEGIN")
    db.executemany("INSERT INTO alerts(AlertDataType, DBKey, OID, AppName, FileCount, Delay, "
                   "Subject, Data, URL, Modifier, ModifierID, MTime, Creator, CreateorID, "
                   "CTime) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", rows)
    db.execute("COMMIT")
    db.close()
    for name in names:
        os.remove(os.path.join(directory, name))
    print("%.6f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
