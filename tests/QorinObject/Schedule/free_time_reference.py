#!/usr/bin/env python3
"""Brute-force reference of the schedule's free-time search.

Reads a description of a calendar and of searches from the file named on
the command line and prints, for each search, one line "<id>:" followed by
its free periods " <facility>/<YYYY-MM-DD>/<h:mm>-<h:mm>". Each member's
day is a minute array (1 = busy): the minutes of the member's timed events
(repeating ones expanded with dateutil's rrule), the hours outside the
window, the exclusion hours and, in day modes 0 and 2, whole days. A grid
slot is busy when any of its minutes is; the slots of a user's events are
widened by the margin (rounded up to whole slots) across midnight. Periods
are listed greedily from the window's start, as the search lists them.

Lines of the input:
  holiday Y M D
  spot <members,> Y M D h m Y M D h m
  regular <members,> <day|week|weekday> <weekday> Y M D Y M D h m h m
  search <id> Y M D Y M D mode start end unit duration <users,> <facilities,>
         limit margin exclusion exstart exend sor
(a member list "-" is empty).
"""
import datetime
import sys

from dateutil import rrule

DAY = 1440


def ids(text):
    return [] if text == "-" else [int(x) for x in text.split(",")]


def main():
    holidays = set()
    events = []
    searches = []
    with open(sys.argv[1]) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "holiday":
                holidays.add(datetime.date(*map(int, w[1:4])))
            elif w[0] == "spot":
                n = list(map(int, w[2:12]))
                events.append(("spot", set(ids(w[1])),
                               datetime.datetime(*n[0:5]), datetime.datetime(*n[5:10])))
            elif w[0] == "regular":
                n = list(map(int, w[4:14]))
                start, until = datetime.date(*n[0:3]), datetime.date(*n[3:6])
                kw = dict(dtstart=datetime.datetime.combine(start, datetime.time()),
                          until=datetime.datetime.combine(until, datetime.time()))
                if w[2] == "day":
                    rule = rrule.rrule(rrule.DAILY, **kw)
                elif w[2] == "week":
                    rule = rrule.rrule(rrule.WEEKLY, byweekday=(int(w[3]) + 6) % 7, **kw)
                else:
                    rule = rrule.rrule(rrule.DAILY, byweekday=range(5), **kw)
                days = {d.date() for d in rule}
                events.append(("regular", set(ids(w[1])), days, n[6] * 60 + n[7], n[8] * 60 + n[9]))
            elif w[0] == "search":
                searches.append(w[1:])
    for s in searches:
        print(search(s, holidays, events))


def working(day, holidays):
    return day.weekday() < 5 and day not in holidays


def event_minutes(event, member, day):
    """The busy minute ranges of the member's event on the day."""
    if member not in event[1]:
        return []
    if event[0] == "spot":
        s, e = event[2], event[3]
        if not (s.date() <= day <= e.date()):
            return []
        a = 0 if s.date() < day else s.hour * 60 + s.minute
        b = DAY if e.date() > day else e.hour * 60 + e.minute
    else:
        if day not in event[2]:
            return []
        a, b = event[3], event[4]
    return [(a, max(b, a + 1))]


def member_slots(member, days, mode, start, end, unit, events, holidays, margin, excl):
    """Busy flags of every slot of the days (day before .. day after)."""
    per = DAY // unit
    fixed = [0] * (per * len(days))
    busy = [0] * (per * len(days))
    for i, day in enumerate(days):
        row = i * per
        if mode in (0, 2) and working(day, holidays) == (mode == 2):
            fixed[row:row + per] = [1] * per
            continue
        # Hours are whole slots: the window and the exclusion hours are
        # marked by minute ranges turned into the slots they touch.
        ranges = [(0, start * 60), (end * 60, DAY)]
        if excl:
            ranges.append((excl[0] * 60, excl[1] * 60))
        for a, b in ranges:
            for m in range(a, b):
                fixed[row + m // unit] = 1
        for ev in events:
            for a, b in event_minutes(ev, member, day):
                for m in range(a, min(b, DAY)):
                    busy[row + m // unit] = 1
    widen = -(-margin // unit) if margin > 0 else 0
    wide = list(busy)
    for k, b in enumerate(busy):
        if b:
            for j in range(max(0, k - widen), min(len(busy), k + widen + 1)):
                wide[j] = 1
    return [x | y for x, y in zip(fixed, wide)]


def collect(grid, days, start, end, unit, needed, fid, limit, out):
    per = DAY // unit
    for i in range(1, len(days) - 1):
        c = start * 60 // unit
        while c < end * 60 // unit:
            if c + needed > per:
                break
            if any(grid[i * per + c + k] for k in range(needed)):
                c += 1
                continue
            out.append("%d/%s/%s-%s" % (fid, days[i].isoformat(), hm(c * unit), hm((c + needed) * unit)))
            c += needed
            if len(out) == limit:
                return True
    return False


def hm(m):
    return "%d:%02d" % (m // 60, m % 60)


def search(s, holidays, events):
    first = datetime.date(*map(int, s[1:4]))
    last = datetime.date(*map(int, s[4:7]))
    mode, start, end, unit, duration = map(int, s[7:12])
    users, facilities = ids(s[12]), ids(s[13])
    limit, margin, excl, exs, exe, sor = map(int, s[14:20])
    days = [first + datetime.timedelta(days=k) for k in range(-1, (last - first).days + 2)]
    needed = max(duration // unit, 1)
    size = (DAY // unit) * len(days)
    grid = [0] * size
    for u in users:
        g = member_slots(u, days, mode, start, end, unit, events, holidays, margin,
                         (exs, exe) if excl else None)
        grid = [x | y for x, y in zip(grid, g)]
    out = []
    if facilities and sor:
        for f in facilities:
            g = member_slots(f, days, mode, start, end, unit, events, holidays, 0, None)
            if collect([x | y for x, y in zip(grid, g)], days, start, end, unit, needed, f, limit, out):
                break
            if len(out) >= limit:
                break
    else:
        for f in facilities:
            g = member_slots(f, days, mode, start, end, unit, events, holidays, 0, None)
            grid = [x | y for x, y in zip(grid, g)]
        collect(grid, days, start, end, unit, needed, 0, limit, out)
    return s[0] + ":" + "".join(" " + p for p in out)


if __name__ == "__main__":
    main()
