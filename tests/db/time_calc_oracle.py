#!/usr/bin/env python3
"""Reference for time calculations, written from the rules step by step
(day by day, month by month, calendar.isleap for leap years), and checked
on the way against datetime/timedelta and dateutil.relativedelta wherever
their years (1-9999) reach. A disagreement between the two is printed as
"oracle-disagree", so it fails the calling test.

Input, one case per line: KIND1|VALUE1|OP|KIND2|VALUE2 with OP "+" or "-"
and the kinds date ("y-m-d"), time ("h:m:s"), datetime ("y-m-d h:m:s"),
timespan (seconds) and datespan ("y,m,d", any text). Output, one line per
case: "date y-m-d", "time h:m:s", "datetime y-m-d h:m:s", "timespan n" or
"empty".
"""
import calendar
import datetime
import re
import sys

from dateutil.relativedelta import relativedelta

DAY = 86400
LENGTHS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
INT32 = (-(2**31), 2**31 - 1)
disagreements = []


def dim(y, m):
    return 29 if m == 2 and calendar.isleap(y) else LENGTHS[m - 1]


def valid_date(d):
    y, m, dd = d
    return y != -32768 and 1 <= m <= 12 and 1 <= dd <= dim(y, m)


def valid_time(t):
    h, mi, s = t
    if h == 24:
        return mi == 0 and s == 0
    return 0 <= h <= 23 and 0 <= mi <= 59 and 0 <= s <= 59


def next_day(d):
    y, m, dd = d
    if dd < dim(y, m):
        return (y, m, dd + 1)
    return (y + 1, 1, 1) if m == 12 else (y, m + 1, 1)


def prev_day(d):
    y, m, dd = d
    if dd > 1:
        return (y, m, dd - 1)
    if m == 1:
        return (y - 1, 12, 31)
    return (y, m - 1, dim(y, m - 1))


def step_days(d, n):
    for _ in range(abs(n)):
        d = next_day(d) if n > 0 else prev_day(d)
    return d


def in_calendar(d):
    return d if 0 <= d[0] <= 32767 else None


def cross_check(what, ours, theirs):
    if ours != theirs:
        disagreements.append("%s: %r vs %r" % (what, ours, theirs))


def date_plus_seconds(d, span):
    if not valid_date(d):
        return None
    if span < 0:
        return date_minus_seconds(d, -span)
    out = in_calendar(step_days(d, span // DAY))
    if out and 1 <= d[0] <= 9999 and 1 <= out[0] <= 9999:
        t = datetime.datetime(*d) + datetime.timedelta(seconds=span)
        cross_check("date+span", out, (t.year, t.month, t.day))
    return out


def date_minus_seconds(d, span):
    if not valid_date(d):
        return None
    if span < 0:
        return date_plus_seconds(d, -span)
    # A part of a day reaches back into the day before.
    out = in_calendar(step_days(d, -(span // DAY + (1 if span % DAY else 0))))
    if out and 1 <= d[0] <= 9999 and 1 <= out[0] <= 9999:
        t = datetime.datetime(*d) - datetime.timedelta(seconds=span)
        cross_check("date-span", out, (t.year, t.month, t.day))
    return out


def seconds(t):
    return t[0] * 3600 + t[1] * 60 + t[2]


def time_of(s):
    return (s // 3600, s // 60 % 60, s % 60)


def time_plus(t, span):
    return time_of((seconds(t) + span) % DAY) if valid_time(t) else None


def time_minus(t, span):
    if not valid_time(t):
        return None
    r = seconds(t) - span % DAY
    if r < 0:
        r += DAY
    return time_of(r % DAY)


def datetime_plus(d, t, span):
    if not (valid_date(d) and valid_time(t)):
        return None
    if span < 0:
        return datetime_minus(d, t, -span)
    r = span % DAY
    days = span // DAY + (1 if seconds(t) + r >= DAY else 0)
    out = in_calendar(step_days(d, days))
    return (out, time_of((seconds(t) + r) % DAY)) if out else None


def datetime_minus(d, t, span):
    if not (valid_date(d) and valid_time(t)):
        return None
    if span < 0:
        return datetime_plus(d, t, -span)
    r = span % DAY
    days = span // DAY + (1 if seconds(t) < r else 0)
    out = in_calendar(step_days(d, -days))
    s = seconds(t) - r
    return (out, time_of(s + DAY if s < 0 else s)) if out else None


def parse_span(text):
    if not re.fullmatch(r"-?[0-9]+,-?[0-9]+,-?[0-9]+", text):
        return None
    return [max(min(int(x), 2**31 - 1), -(2**31 - 1)) for x in text.split(",")]


def date_plus_datespan(d, text):
    span = parse_span(text)
    if span is None or not valid_date(d):
        return None
    years, months, days = span
    y = d[0] + years
    if y > 32766:
        y = 32767
    m, dd = d[1], d[2]
    for _ in range(max(months, 0)):
        if y > 32766:
            break  # the end is 32767-12-31 whatever follows
        y, m = (y + 1, 1) if m == 12 else (y, m + 1)
    date = (y, m, min(dd, dim(y, m)))
    for _ in range(max(days, 0)):
        if date[0] > 32766:
            break
        date = next_day(date)
    if date[0] > 32766:
        return (32767, 12, 31)
    if date[0] < 0:
        return (0, 1, 1)
    if 1 <= d[0] <= 9999 and 1 <= date[0] <= 9999 and years >= 0:
        r = datetime.date(*d) + relativedelta(years=years, months=max(months, 0))
        r += datetime.timedelta(days=max(days, 0))
        cross_check("date+datespan", date, (r.year, r.month, r.day))
    return date


def date_minus_datespan(d, text):
    span = parse_span(text)
    if span is None or not valid_date(d):
        return None
    years, months, days = span
    if d[0] < years:
        return (0, 1, 1)
    y = d[0] - years
    m, dd = d[1], d[2]
    for _ in range(max(months, 0)):
        if y < 0:
            break
        y, m = (y - 1, 12) if m == 1 else (y, m - 1)
    date = (y, m, min(dd, dim(y, m)))
    for _ in range(max(days, 0)):
        if date[0] < 0:
            break
        date = prev_day(date)
    if date[0] < 0:
        return (0, 1, 1)
    if date[0] > 32767:
        return (32767, 12, 31)
    if 1 <= d[0] <= 9999 and 1 <= date[0] <= 9999 and years >= 0:
        r = datetime.date(*d) - relativedelta(years=years, months=max(months, 0))
        r -= datetime.timedelta(days=max(days, 0))
        cross_check("date-datespan", date, (r.year, r.month, r.day))
    return date


def year_length(y):
    return 366 if calendar.isleap(y) else 365


def day_of_year(d):
    return sum(dim(d[0], m) for m in range(1, d[1])) + d[2]


def difference(d1, t1, d2, t2):
    """Seconds from the second moment to the first: day of year x 86400 plus
    the seconds of the time, plus the lengths of the years between."""
    if not (valid_date(d1) and valid_date(d2) and valid_time(t1) and valid_time(t2)):
        return None
    m1 = day_of_year(d1) * DAY + seconds(t1)
    m2 = day_of_year(d2) * DAY + seconds(t2)
    if d1[0] >= d2[0]:
        m1 += DAY * sum(year_length(y) for y in range(d2[0], d1[0]))
    else:
        m2 += DAY * sum(year_length(y) for y in range(d1[0], d2[0]))
    out = m1 - m2
    if all(1 <= d[0] <= 9999 for d in (d1, d2)) and t1[0] < 24 and t2[0] < 24:
        delta = datetime.datetime(*d1, *t1) - datetime.datetime(*d2, *t2)
        cross_check("difference", out, delta.days * DAY + delta.seconds)
    return out if INT32[0] <= out <= INT32[1] else None


def parse(kind, text):
    if kind == "date":
        return tuple(int(x) for x in text.split("-"))
    if kind == "time":
        return tuple(int(x) for x in text.split(":"))
    if kind == "datetime":
        d, t = text.split(" ")
        return (parse("date", d), parse("time", t))
    if kind == "timespan":
        return int(text)
    return text


def show(kind, value):
    if value is None:
        return "empty"
    if kind == "date":
        return "date %d-%d-%d" % value
    if kind == "time":
        return "time %d:%d:%d" % value
    if kind == "datetime":
        return "datetime %d-%d-%d %d:%d:%d" % (value[0] + value[1])
    if INT32[0] <= value <= INT32[1]:
        return "timespan %d" % value
    return "empty"


def calculate(k1, a, op, k2, b):
    plus = op == "+"
    sign = 1 if plus else -1
    if k1 == "date" and k2 == "timespan":
        return show("date", date_plus_seconds(a, b) if plus else date_minus_seconds(a, b))
    if k1 == "date" and k2 == "datespan":
        return show("date", date_plus_datespan(a, b) if plus else date_minus_datespan(a, b))
    if k1 == "time" and k2 == "timespan":
        return show("time", time_plus(a, b) if plus else time_minus(a, b))
    if k1 == "datetime" and k2 == "timespan":
        r = datetime_plus(a[0], a[1], b) if plus else datetime_minus(a[0], a[1], b)
        return show("datetime", r)
    if k1 == "datetime" and k2 == "datespan":
        if not valid_time(a[1]):
            return "empty"
        d = date_plus_datespan(a[0], b) if plus else date_minus_datespan(a[0], b)
        return show("datetime", (d, a[1]) if d else None)
    if k1 == "timespan" and k2 == "timespan":
        return show("timespan", a + sign * b)
    if not plus and k1 in ("date", "datetime") and k2 in ("date", "datetime"):
        d1, t1 = (a, (0, 0, 0)) if k1 == "date" else a
        d2, t2 = (b, (0, 0, 0)) if k2 == "date" else b
        return show("timespan", difference(d1, t1, d2, t2))
    if not plus and k1 == "time" and k2 == "time":
        ok = valid_time(a) and valid_time(b)
        return show("timespan", seconds(a) - seconds(b) if ok else None)
    return "empty"


def main():
    out = []
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        k1, v1, op, k2, v2 = line.split("|")
        out.append(calculate(k1, parse(k1, v1), op, k2, parse(k2, v2)))
    for d in disagreements[:5]:
        out.append("oracle-disagree " + d)
    print("\n".join(out))


if __name__ == "__main__":
    main()
