#!/usr/bin/env python3
"""Reads and changes SQLite object stores with Python's own sqlite3 module
and struct, written from the file format alone, for the SQLite store tests.

  dump PATH              one line per row: "row OID LENGTH CAPACITY RECORD_OID
                         CLASS DATA_HEX_UP_TO_FILLER FILLER", then
                         "seq N" (or "seq none") and "tables NAMES"
  setblob PATH OID HEX   replaces the blob of a row (nothing else)
  setseq PATH N          sets the sequence row of vesk_main
  sql PATH STATEMENT     runs one statement and commits
  integrity PATH         prints the first line of PRAGMA integrity_check
  lock PATH READYFILE    BEGIN EXCLUSIVE, writes READYFILE, holds the lock
                         until standard input ends
  reserve PATH READYFILE the same with BEGIN IMMEDIATE: others may still
                         read, nobody else may begin writing
Record: int32 capacity, uint32 object ID, int32 n, n bytes class name, data,
zero filler up to the capacity (little-endian).
"""
import sqlite3
import struct
import sys


def connect(path):
    return sqlite3.connect(path, isolation_level=None, timeout=0)


def dump(path):
    db = connect(path)
    tables = sorted(r[0] for r in db.execute(
        "SELECT name FROM sqlite_master WHERE type='table'"))
    for oid, blob in db.execute(
            "SELECT oid, object_data FROM vesk_main ORDER BY oid"):
        blob = bytes(blob)
        if len(blob) < 12:
            print("row %d %d short" % (oid, len(blob)))
            continue
        capacity, record_oid, n = struct.unpack_from("<iIi", blob, 0)
        name = blob[12:12 + n].decode("cp932")
        data = blob[12 + n:]
        used = len(data.rstrip(b"\0"))
        filler = "zero" if data[used:] == bytes(len(data) - used) else "bad"
        print("row %d %d %d %d %s %s %s" % (oid, len(blob), capacity,
                                             record_oid, name,
                                             data[:used].hex() or "-", filler))
    seq = db.execute(
        "SELECT seq FROM sqlite_sequence WHERE name='vesk_main'").fetchall()
    print("seq %s" % (seq[0][0] if seq else "none"))
    print("tables " + ",".join(tables))


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "dump":
        dump(path)
    elif command == "setblob":
        db = connect(path)
        db.execute("UPDATE vesk_main SET object_data=? WHERE oid=?",
                   (bytes.fromhex(sys.argv[4]), int(sys.argv[3])))
    elif command == "setseq":
        db = connect(path)
        db.execute("UPDATE sqlite_sequence SET seq=? WHERE name='vesk_main'",
                   (int(sys.argv[3]),))
    elif command == "sql":
        db = connect(path)
        db.execute(sys.argv[3])
    elif command == "integrity":
        print(connect(path).execute("PRAGMA integrity_check").fetchone()[0])
    elif command in ("lock", "reserve"):
        db = connect(path)
        db.execute("BEGIN EXCLUSIVE" if command == "lock" else "BEGIN IMMEDIATE")
        db.execute("SELECT COUNT(*) FROM vesk_main").fetchall()
        with open(sys.argv[3], "w") as ready:
            ready.write("locked\n")
        sys.stdin.read()
        db.execute("ROLLBACK")
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
