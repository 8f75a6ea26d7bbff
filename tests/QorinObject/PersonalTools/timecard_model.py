#!/usr/bin/env python3
"""A model of the time card's punch table, written from its rules alone, for
the marker-file tests. Reads cases from the file sys.argv[1], one per line:

  <files, comma-separated, or -> | <punch> | <punch> ...

each punch "<action> <YYYY-MM-DD> <hh:mm> <day-change hour>" (the working
day, the clock time). Every punch is committed before the next: its removals
come from the files on disk before it, then its file is created. Prints one
line per case: the final names, sorted, separated by blanks ("-" for none).
Then, for each further argument (a directory), a line with what os.listdir
finds there in the same form ("-" also for a missing directory).
"""
import datetime
import os
import sys

CODES = {"pin": "01", "pout": "02", "out": "03"}


def hour_key(day, hour):
    return "%04d%02d%02d%02d" % (day.year, day.month, day.day, hour)


def punch(files, action, day, hh, mm, hour):
    action = action.lower()
    if action not in ("pin", "pout", "out", "in"):
        return files
    cut_off = hour_key(day + datetime.timedelta(days=1), hour)
    older = {n for n in files if n[:10] < cut_off}
    if action == "pin":
        removed = older
    else:
        code = "02" if action == "pout" else "03"
        removed = {n for n in older if n.endswith("." + code)}
    files = files - removed
    if action in CODES:
        date = day if hh >= hour else day + datetime.timedelta(days=1)
        files = files | {"%04d%02d%02d%02d%02d.%s" % (date.year, date.month, date.day, hh, mm,
                                                     CODES[action])}
    return files


def main():
    for line in open(sys.argv[1]):
        line = line.strip()
        if not line:
            continue
        parts = [p.strip() for p in line.split("|")]
        files = set() if parts[0] == "-" else set(parts[0].split(","))
        for step in parts[1:]:
            action, day, time, hour = step.split()
            hh, mm = (int(x) for x in time.split(":"))
            files = punch(files, action, datetime.date.fromisoformat(day), hh, mm, int(hour))
        print(" ".join(sorted(files)) if files else "-")
    for directory in sys.argv[2:]:
        names = sorted(os.listdir(directory)) if os.path.isdir(directory) else []
        print(" ".join(names) if names else "-")


main()
