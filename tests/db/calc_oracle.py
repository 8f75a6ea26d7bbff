#!/usr/bin/env python3
"""Reference for calculated fields, written from the rules alone, with
Python's own '%.*f' formatting (correctly rounded, like the C library's).

  calc_oracle.py cases < lines
      Each line: "a b da db dc op rd": operand values (a float or "empty"
      for an empty Number field, which counts 0), the operands' and the
      result's decimal places, the operator (Plus, Minus, Multi, Div) and
      1 when the result is cut off instead of rounded. Prints one result
      per line: repr of the float, or "empty".

  calc_oracle.py records DBFILE FA FB FC DA DB DC OP
      Decodes every stored "Record" of the object file DBFILE (SQLite table
      vesk_main) from the record layout, recomputes item FC = FA OP FB (FB
      "=x" is the constant x, used unrounded) and prints "checked N
      mismatches M", then the first mismatches.
"""
import os
import sqlite3
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "odb"))
from record_reader import Reader  # noqa: E402

TRUNCATE_PLACES = 11


def round_places(x, places, truncate=False):
    if not truncate:
        return float("%.*f" % (places, x))
    text = "%.*f" % (TRUNCATE_PLACES, x)
    dot = text.find(".")
    text = text[:dot] if places == 0 else text[: dot + 1 + places]
    return float(text)


def calculate(a, b, da, db, dc, op, rd, b_constant=False):
    a = round_places(0.0 if a is None else a, da)
    if not b_constant:
        b = round_places(0.0 if b is None else b, db)
    if op == "Plus":
        r = a + b
    elif op == "Minus":
        r = a - b
    elif op == "Multi":
        r = a * b
    elif op == "Div":
        if b == 0:
            return None
        r = a / b
    else:
        return None
    return round_places(r, dc, rd)


def parse_value(text):
    return None if text == "empty" else float(text)


def cases():
    out = []
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        a, b = parse_value(parts[0]), parse_value(parts[1])
        da, db, dc = int(parts[2]), int(parts[3]), int(parts[4])
        r = calculate(a, b, da, db, dc, parts[5], parts[6] == "1")
        out.append("empty" if r is None else repr(r))
    print("\n".join(out))


def value(r):
    (kind,) = r.take("<i")
    if kind == 0:
        return None
    if kind in (1, 4):
        return r.take("<i")[0]
    if kind == 2:
        return r.take("<d")[0]
    if kind == 3:
        return r.text()
    if kind in (5, 6):
        return r.take("<4s")[0]
    if kind == 7:
        return r.take("<8s")[0]
    raise ValueError("unknown type %d" % kind)


def record_items(data):
    r = Reader(data)
    r.take("<iI")
    if r.text() != "Record":
        return None
    (count,) = r.take("<i")
    for _ in range(count):
        r.text()
        value(r)
    (count,) = r.take("<i")
    for _ in range(count):
        r.text()
        r.take("<I")
    (count,) = r.take("<i")
    for _ in range(count):
        r.text(), r.take("<I"), r.text(), r.take("<i"), value(r)
    (count,) = r.take("<i")
    items = {}
    for _ in range(count):
        (fid,) = r.take("<I")
        items[fid] = value(r)
    return items


def records(path, fa, fb, fc, da, db, dc, op):
    db_ = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    checked, bad = 0, []
    for (blob,) in db_.execute("SELECT object_data FROM vesk_main"):
        items = record_items(bytes(blob))
        if items is None:
            continue
        checked += 1
        b = fb if isinstance(fb, float) else items.get(fb)
        want = calculate(items.get(fa), b, da, db, dc, op, False, isinstance(fb, float))
        got = items.get(fc)
        if want != got:
            bad.append("a=%r b=%r want=%r got=%r" % (items.get(fa), b, want, got))
    print("checked %d mismatches %d" % (checked, len(bad)))
    print("\n".join(bad[:5]))


if __name__ == "__main__":
    if sys.argv[1] == "cases":
        cases()
    else:
        path = sys.argv[2]
        fb = float(sys.argv[4][1:]) if sys.argv[4].startswith("=") else int(sys.argv[4])
        fa, fc, da, db, dc = (int(sys.argv[i]) for i in (3, 5, 6, 7, 8))
        records(path, fa, fb, fc, da, db, dc, sys.argv[9])
