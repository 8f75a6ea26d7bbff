#!/usr/bin/env python3
"""Expected results of the workflow's number rules, from Python's decimal
module and '%' formatting, for the calculation tests. One case per input
line, one answer per output line:

  round X P cut|round   -> "int N", "real X" (repr) or "empty"
  calc OP A B P         -> the same for a computed item: OP is sum, plus,
                           minus, multi or div; the result is cut
  format X P            -> format(X, ',.Pf')

Rounding: cut takes the 11-decimal text of X and drops the digits after P
decimals (ROUND_DOWN of that text); otherwise '%.*f' rounds. A whole result
becomes an integer when its integer text has at most 9 characters (a minus
sign included); a longer one keeps X itself.
"""
import math
import sys
from decimal import ROUND_DOWN, Decimal


def rounded(x, places, cut):
    if not math.isfinite(x):
        return "empty"
    places = max(0, min(places, 100))
    if cut:
        text = "%.11f" % x
        d = Decimal(text)
        q = Decimal(1).scaleb(-places) if places > 0 else Decimal(1)
        d = d.quantize(q, rounding=ROUND_DOWN)
        if places == 0:
            # The integer part of the text, its sign kept ("-0" for -0.5).
            t = text.split(".")[0]
        else:
            t = format(d, "f")
            if text.startswith("-") and not t.startswith("-"):
                t = "-" + t
    else:
        t = "%.*f" % (places, x)
    if "." not in t:
        return "int %d" % int(t) if len(t) <= 9 else "real %r" % x
    whole, fraction = t.split(".")
    if fraction.strip("0") == "":
        return "int %d" % int(whole) if 1 <= len(whole) <= 9 else "real %r" % x
    return "real %r" % float(t)


def calc(op, a, b, places):
    if op == "sum" or op == "plus":
        x = a + b
    elif op == "minus":
        x = a - b
    elif op == "multi":
        x = a * b
    else:
        if b == 0:
            return "empty"
        x = a / b
    if x >= 1e15 or x <= -1e15:
        return "empty"
    return rounded(x, places, True)


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "round":
            print(rounded(float(words[1]), int(words[2]), words[3] == "cut"))
        elif words[0] == "calc":
            print(calc(words[1], float(words[2]), float(words[3]), int(words[4])))
        elif words[0] == "format":
            print(format(float(words[1]), ",.%df" % int(words[2])))


if __name__ == "__main__":
    main()
