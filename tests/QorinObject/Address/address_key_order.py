#!/usr/bin/env python3
"""Sorts address keys in the address book's key order, written from its
description alone:

  1. walk both texts while the bytes are equal and neither has ended;
  2. a text that ended sorts first (equal when both ended);
  3. at the first differing byte an ASCII space sorts first, otherwise the
     bytes compare as signed 8-bit values (0x80-0xFF before ASCII).

  address_key_order.py FILE

FILE holds one key a line in hexadecimal; the sorted keys are printed the
same way (a stable sort: equal keys keep their input order).
"""
import functools
import sys


def signed(b):
    return b - 256 if b >= 128 else b


def compare(a, b):
    i = 0
    while i < len(a) and i < len(b) and a[i] == b[i]:
        i += 1
    if i == len(a):
        return 0 if i == len(b) else -1
    if i == len(b):
        return 1
    if a[i] == 0x20:
        return -1
    if b[i] == 0x20:
        return 1
    return -1 if signed(a[i]) < signed(b[i]) else 1


def main():
    with open(sys.argv[1]) as f:
        keys = [bytes.fromhex(line.strip()) for line in f if line.strip() != ""]
    for key in sorted(keys, key=functools.cmp_to_key(compare)):
        print(key.hex())


if __name__ == "__main__":
    main()
