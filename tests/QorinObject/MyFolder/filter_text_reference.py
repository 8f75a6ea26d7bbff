#!/usr/bin/env python3
"""Reference for the filter text test, written from the rule table alone.

Reads lines "VALUE<TAB>TEXT<TAB>EXPR" (VALUE and TEXT as hex of their
Shift_JIS bytes, "-" for none) and prints 1 or 0 per line:
  expr   empty value        value, empty text   both non-empty
  CO     text empty         false               text occurs in value (by characters)
  NCO    text non-empty     true                text does not occur
  SA     text empty         false               equal, ASCII letters folded
  NSA    text non-empty     true                not equal, ASCII letters folded
  BE     text empty         false               value's bytes begin with text's
Expression names ignore ASCII case; any other name, none, or a missing
value or text is false. Characters are compared after cp932 decoding, so
a match never starts on the trail byte of a double-byte character.
"""
import sys


def fold(s):
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in s)


def match(value, text, expr):
    if value is None or text is None or not expr:
        return False
    e = expr.upper()
    if e not in ("CO", "NCO", "SA", "NSA", "BE"):
        return False
    negative = e in ("NCO", "NSA")
    if value == b"":
        return (text != b"") if negative else (text == b"")
    if text == b"":
        return negative
    v = value.decode("cp932")
    t = text.decode("cp932")
    if e == "CO":
        return t in v
    if e == "NCO":
        return t not in v
    if e == "SA":
        return fold(v) == fold(t)
    if e == "NSA":
        return fold(v) != fold(t)
    return value.startswith(text)


def arg(field):
    return None if field == "-" else bytes.fromhex(field)


for line in open(sys.argv[1], encoding="ascii"):
    value, text, expr = line.rstrip("\n").split("\t")
    print(1 if match(arg(value), arg(text), "" if expr == "-" else expr) else 0)
