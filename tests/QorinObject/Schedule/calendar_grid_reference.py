#!/usr/bin/env python3
"""The hour grid of a listed day, written from the slot rules alone with
Python's datetime, as an independent reference for the calendar's grid.

Reads cases from standard input, one block per case:
  grid START_HOUR END_HOUR UNIT ALL_EVENTS
  ev START END BEFORE AFTER   (per listed event, in list order; END is "-"
                               without an end time; BEFORE / AFTER 1 when the
                               event starts on an earlier / ends on a later
                               day)
  end
and prints, per case, one line per element of the iteration:
  item INDEX span N      an element pointed at the INDEX-th listed event
  free HH:MM-HH:MM span N
then "end".
"""
import datetime
import sys

BASE = datetime.datetime(2000, 1, 1)


def at(hour, minute=0):
    return BASE + datetime.timedelta(hours=hour, minutes=minute)


def hhmm(t):
    minutes = int((t - BASE).total_seconds() // 60)
    return "%d:%02d" % (minutes // 60, minutes % 60)


def parse(text):
    h, m = text.split(":")
    return at(int(h), int(m))


def floor(t, unit):
    return t - datetime.timedelta(minutes=t.minute % unit)


def ceil(t, unit):
    # Up to the next multiple of unit; 60 minutes is the next full hour.
    return t + datetime.timedelta(minutes=(-t.minute) % unit)


def run(start_hour, end_hour, unit, all_events, events):
    step = datetime.timedelta(minutes=unit)
    end = at(end_hour)
    out = []
    state = {"cursor": 0, "item": None, "from": None, "to": None}
    grid = [at(start_hour)]

    def take(round_up):
        state["item"] = None
        while state["cursor"] < len(events):
            index = state["cursor"]
            state["cursor"] += 1
            s, e, before, after = events[index]
            begin = at(0) if before else floor(s, unit)
            if end <= begin:
                state["cursor"] = len(events)
                return False
            if after:
                finish = at(24)
            elif e is not None:
                finish = ceil(e, unit) if round_up else floor(e, unit)
            else:
                finish = begin
            if finish <= begin:
                finish = begin + step
            if finish > begin and finish > grid[0]:
                state["from"], state["to"], state["item"] = begin, finish, index
                return True
        return False

    def wrap(item, a, b):
        span = (b.hour - a.hour + 24 * (b.day - a.day)) * (60 // unit) + int(
            (b.minute - a.minute) / unit)
        if item is None:
            out.append("free %s-%s span %d" % (hhmm(a), hhmm(b), span))
        else:
            out.append("item %d span %d" % (item, span))

    if all_events:
        pending = True
        if not take(False):
            grid[0] = end
        while grid[0] < end:
            if pending:
                pending = False
                wrap(state["item"], max(state["from"] or grid[0], grid[0]),
                     min(state["to"] or end, end))
                continue
            if not take(False):
                grid[0] = end
            wrap(state["item"], state["from"], min(state["to"], end))
        return out

    if not take(True):
        state["from"] = state["to"] = end
    first = at(start_hour)
    while grid[0] < end:
        c = grid[0]
        if c == first or c == state["to"]:
            if c == state["to"] and not take(True):
                state["from"] = state["to"] = end
            if state["from"] > c:
                wrap(None, c, state["from"])
            else:
                wrap(state["item"], max(state["from"], c), min(state["to"], end))
        elif c == state["from"]:
            wrap(state["item"], c, min(state["to"], end))
        else:
            wrap(None, c, c)
        grid[0] = c + step
    return out


def main():
    case = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "grid":
            case = [int(w) for w in words[1:]] + [[]]
        elif words[0] == "ev":
            e = None if words[2] == "-" else parse(words[2])
            case[4].append((parse(words[1]), e, words[3] == "1", words[4] == "1"))
        elif words[0] == "end":
            for line_out in run(*case):
                print(line_out)
            print("end")


if __name__ == "__main__":
    main()
