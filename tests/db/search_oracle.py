#!/usr/bin/env python3
"""Reference answers for the database searches, written from the rules of
the search conditions with Python's datetime, calendar and cp932 codec.

  search_oracle.py periods FILE   lines "y m d code fy fm fd ly lm ld"
  search_oracle.py dayspan FILE   lines "y m d code count ry rm rd"
  search_oracle.py sjis           lines "valuehex searchhex expected"

The first two check what the library wrote and print
"checked N mismatches M" (then the first mismatches); the third prints
cases for the library to answer.
"""
import calendar
import datetime
import sys


def period(today, code):
    one = datetime.timedelta(days=1)
    # weekday(): Monday 0 .. Sunday 6; weeks here begin on Sunday.
    sunday = today - datetime.timedelta(days=(today.weekday() + 1) % 7)
    if code == 0:
        return today, today
    if code == 1:
        return today - one, today - one
    if code == 2:
        return today + one, today + one
    if code == 3:
        return sunday, sunday + 6 * one
    if code == 4:
        return sunday - 7 * one, sunday - one
    if code == 5:
        return sunday + 7 * one, sunday + 13 * one
    if code in (6, 7, 8):
        y, m = today.year, today.month + {6: 0, 7: -1, 8: 1}[code]
        if m < 1:
            y, m = y - 1, 12
        if m > 12:
            y, m = y + 1, 1
        return (datetime.date(y, m, 1),
                datetime.date(y, m, calendar.monthrange(y, m)[1]))
    y = today.year + {9: 0, 10: -1, 11: 1}[code]
    return datetime.date(y, 1, 1), datetime.date(y, 12, 31)


def dayspan(start, code, count):
    if count <= 0:
        return start
    if code in (0, 1):
        return start + datetime.timedelta(days=count if code == 0 else -count)
    y, m, d = start.year, start.month, start.day
    if code in (2, 3):
        months = y * 12 + (m - 1) + (count if code == 2 else -count)
        y, m = divmod(months, 12)
        m += 1
    else:
        y += count if code == 4 else -count
    return datetime.date(y, m, min(d, calendar.monthrange(y, m)[1]))


def check(path, expect, width):
    checked = 0
    bad = []
    with open(path) as f:
        for line in f:
            n = [int(x) for x in line.split()]
            want = expect(n)
            got = tuple(n[width:])
            checked += 1
            if want != got:
                bad.append(f"{line.strip()} want {want}")
    print(f"checked {checked} mismatches {len(bad)}")
    for line in bad[:10]:
        print(line)


def flat(*dates):
    return tuple(v for d in dates for v in (d.year, d.month, d.day))


def main():
    what = sys.argv[1]
    if what == "periods":
        check(sys.argv[2],
              lambda n: flat(*period(datetime.date(n[0], n[1], n[2]), n[3])), 4)
    elif what == "dayspan":
        check(sys.argv[2],
              lambda n: flat(dayspan(datetime.date(n[0], n[1], n[2]), n[3], n[4])), 5)
    elif what == "sjis":
        # Every two-character value over a few characters whose trail bytes
        # are ASCII letters or lead bytes, searched for each of its byte
        # runs: found only when the run is whole characters of the value
        # (ASCII case ignored).
        chars = ["ア", "イ", "ャ", "A", "a", "ｱ", "\u30c3", "ー", "Ａ", "す"]
        for x in chars:
            for y in chars:
                value = (x + y).encode("cp932")
                for i in range(len(value)):
                    for j in range(i + 1, len(value) + 1):
                        run = value[i:j]
                        try:
                            text = run.decode("cp932")
                        except UnicodeDecodeError:
                            text = None
                        found = False
                        if text is not None:
                            # Whole characters: the run starts at a
                            # character boundary of the value.
                            starts = [0]
                            for c in x + y:
                                starts.append(starts[-1] + len(c.encode("cp932")))
                            fold = lambda s: "".join(
                                c.upper() if "a" <= c <= "z" else c for c in s)
                            found = any(
                                fold((x + y)[k:]).startswith(fold(text))
                                for k in range(3))
                        print(value.hex(), run.hex(), int(found))
    else:
        sys.exit("unknown check")


if __name__ == "__main__":
    main()
