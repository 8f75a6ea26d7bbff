#!/usr/bin/env python3
"""A brute-force model of the top page's list of new mails and messages,
read from a committed personal store with sqlite3, the stored-record
decoder (tests/odb/odb_records.py) and the B-tree reader
(tests/odb/btree_reader.py), written from the list's rules alone.

  top_list_model.py DB MESSAGE_ROWS MAIL_ROWS MAP_OID...

MAP_OIDs are the folders' "WhatsNew" maps in source order. Every source is
read whole, newest entry first (the stored order reversed); the merge takes
the greatest element "MTime" among the sources' current entries (the earlier
source on a tie), at most 1000 times. Prints the listed element IDs, one a
line.
"""
import os
import sqlite3
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ODB = os.path.join(HERE, "..", "..", "odb")
sys.path.insert(0, ODB)
from odb_records import RecordReader, open_record  # noqa: E402


class Reader(RecordReader):
    def value(self):
        return self.plain_value()


def number(value):
    """A stored int or time stamp as a number; None for none."""
    if value is None:
        return None
    if isinstance(value, tuple):
        return value[0]
    return value


def entries(path, oid):
    run = subprocess.run([sys.executable, os.path.join(ODB, "btree_reader.py"), path, str(oid)],
                         capture_output=True, text=True, check=False)
    lines = run.stdout.splitlines()
    errors = [line for line in lines if line.startswith("error ")]
    if run.returncode != 0 or errors:
        raise SystemExit("btree_reader.py %d: %s %s" % (oid, errors[:3], run.stderr[-500:]))
    return [int(line.split()[1]) for line in lines if line.startswith("entry ")]


def main():
    path = sys.argv[1]
    message_rows, mail_rows = int(sys.argv[2]), int(sys.argv[3])
    db = sqlite3.connect(path)

    def element(oid):
        blob = db.execute("SELECT object_data FROM vesk_main WHERE oid=?", (oid,)).fetchone()[0]
        _, r = open_record(blob, oid, Reader)
        props, _, _ = r.target()
        return {name: value for name, value in props}

    sources = []
    for oid in sys.argv[4:]:
        ids = list(reversed(entries(path, int(oid))))
        sources.append([(i, element(i)) for i in ids])
    positions = [0] * len(sources)

    def flag(e, name):
        return bool(number(e.get(name)))

    listed, seen, messages, mails = [], set(), 0, 0
    for _ in range(1000):
        best = None
        for s, pos in enumerate(positions):
            if pos >= len(sources[s]):
                continue
            mtime = number(sources[s][pos][1].get("MTime")) or 0
            if best is None or mtime > best[1]:
                best = (s, mtime)
        if best is None:
            break
        s, mtime = best
        oid, e = sources[s][positions[s]]
        positions[s] += 1
        kind = e.get("ElementType")
        read = flag(e, "Read")
        atime = number(e.get("ATime"))
        seen_since = atime is not None and atime >= mtime
        candidate = None
        if kind == "Message" and flag(e, "Sent"):
            if not (number(e.get("CTime")) == mtime or flag(e, "Unsubscribe") or seen_since):
                candidate = "message"
        elif kind == "Message":
            if not read:
                candidate = "message"
            elif not (flag(e, "Unsubscribe") or flag(e, "Out") or
                      (e.get("OutTime") is None and e.get("DeleteTime") is None and seen_since)):
                candidate = "message"
        elif kind == "Mail" and not read:
            candidate = "mail"
        if candidate == "message":
            key = (str(e.get("DBID") or ""), number(e.get("EID")))
            if key in seen:
                candidate = None
            seen.add(key)
        if candidate == "message" and messages < message_rows:
            messages += 1
            listed.append(oid)
        elif candidate == "mail" and mails < mail_rows:
            mails += 1
            listed.append(oid)
        if len(listed) >= message_rows + mail_rows:
            break
    for oid in listed:
        print(oid)


if __name__ == "__main__":
    main()
