#!/usr/bin/env python3
"""Day counts of a project row over its view window, computed with Python's
datetime and calendar modules from the rules alone (not from our code).

stdin: one case per line, blank-separated:
  VIEWDATE VIEWMONTH SETDATE ENDDATE START FINISH TODAY
dates as YYYY-MM-DD or "-" for none. stdout per case:
  PreSpan Span PostSpan RPreSpan RSpan RPostSpan  ("-" for the empty value)
"""
import calendar
import datetime
import sys


def day(text):
    if text == "-":
        return None
    y, m, d = map(int, text.split("-"))
    return datetime.date(y, m, d)


def window(view, months):
    start = view.replace(day=1)
    months = max(months, 1)
    y, m = start.year, start.month + months - 1
    y += (m - 1) // 12
    m = (m - 1) % 12 + 1
    return start, datetime.date(y, m, calendar.monthrange(y, m)[1])


def count(a, b, inclusive):
    n = (b - a).days + (1 if inclusive else 0)
    return max(n, 0)


LOW = datetime.date.min  # an unset date sorts before every real date


def spans(first, last, vs, ve):
    first = first or LOW
    last = last or LOW
    whole = count(vs, ve, True)
    pre = None if first <= vs else (whole if first > ve else count(vs, first, False))
    mid = None if last < vs or first > ve else count(max(vs, first), min(ve, last), True)
    post = None if last >= ve else (count(last, ve, False) if last >= vs else whole)
    return pre, mid, post


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        vs, ve = window(day(f[0]), int(f[1]))
        plan = spans(day(f[2]), day(f[3]), vs, ve)
        start, finish, today = day(f[4]), day(f[5]), day(f[6])
        if start is None:
            actual = (count(vs, ve, True), None, None)
        else:
            actual = spans(start, finish or today, vs, ve)
        print(" ".join("-" if v is None else str(v) for v in plan + actual))


if __name__ == "__main__":
    main()
