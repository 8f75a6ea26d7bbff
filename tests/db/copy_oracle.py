#!/usr/bin/env python3
"""Reference tables and number reading for the value-converter and record
copy tests, typed from the field-type rules alone.

  copy_oracle.py lookup        20 lines of 20 digits: 1 when a field of the
                               row's type may look up a field of the
                               column's type
  copy_oracle.py pairs RESULT  20 lines of 20 digits: 1 when a field of the
                               row's type may be copied into the column's
                               type (a TimeCalc row counts as RESULT, its
                               calculation's result type)
  copy_oracle.py strtod TEXT.. the C library's strtod of each text, "%.17g"
"""
import ctypes
import sys

LOOKUP = {
    0: {0, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16},
    1: {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16},
    2: {0, 2, 13},
    3: {0, 3, 5, 6, 12},
    4: {4},
    8: {8},
    9: {9},
    10: {10},
    12: {0, 3, 5, 6, 12},
    15: {15},
    17: set(range(20)) - {17, 18, 19},
}

PAIRS = {
    0: {0, 1, 2, 3, 12}, 1: {1}, 2: {0, 1, 2}, 3: {0, 1, 3, 12}, 4: {4},
    5: {0, 1, 3, 5, 12}, 6: {0, 1, 3, 6, 12}, 7: {0, 1, 7}, 8: {0, 1, 8}, 9: {0, 1, 9},
    10: {0, 1, 10}, 11: {11}, 12: {0, 1, 3, 12}, 13: {0, 1, 2}, 14: {0, 1}, 15: {0, 1, 15},
}


def matrix(allowed):
    for row in range(20):
        print("".join("1" if col in allowed(row) else "0" for col in range(20)))


def main():
    if sys.argv[1] == "lookup":
        matrix(lambda row: LOOKUP.get(row, set()))
    elif sys.argv[1] == "pairs":
        result = int(sys.argv[2])
        def allowed(row):
            if row == 16:
                return PAIRS.get(result, set()) if result in (8, 9, 10, 15) else set()
            return PAIRS.get(row, set())
        matrix(allowed)
    elif sys.argv[1] == "strtod":
        libc = ctypes.CDLL(None)
        libc.strtod.restype = ctypes.c_double
        libc.strtod.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        for text in sys.argv[2:]:
            print("%.17g" % libc.strtod(text.encode(), None))


if __name__ == "__main__":
    main()
