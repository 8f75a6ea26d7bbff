#!/usr/bin/env python3
"""Reference answers for task databases, written from the rules of task
lists and task counts with Python's cp932 codec and datetime.

  task_oracle.py draft FILE
      Reads a search-draft file (cp932, LF lines: OR flag, fuzzy flag, then
      per condition an empty line, field ID, text, operator, day span, day
      span operator; a tab line before group 2) and prints one line per
      group "group G or O" followed by "  FID EXPR TEXT" per condition.
  task_oracle.py filter RECORDS ARGS
      Prints the record numbers (ascending, one line) of the task list the
      arguments ask for (none when they ask for no condition at all).
  task_oracle.py counts RECORDS USERS TODAY OTHER
      Prints "name open due_today due_other" per user name.

RECORDS: cp932 lines "number<TAB>worker<TAB>status<TAB>deadline" (deadline
"y-m-d" or empty), preceded by a line "done<TAB>name<TAB>name..." listing
the done statuses. ARGS: cp932 lines "name<TAB>value" for uid (already the
user's name when numeric: "=name"), utext, status, stext, sdate, edate.
USERS: cp932 user names, one per line. Dates are "y-m-d".
"""
import datetime
import sys


def lines(path):
    with open(path, "rb") as f:
        return f.read().decode("cp932").split("\n")


def read_records(path):
    rows = lines(path)
    done = [n for n in rows[0].split("\t")[1:] if n]
    records = []
    for row in rows[1:]:
        if not row:
            continue
        number, worker, status, deadline = row.split("\t")
        day = datetime.date.fromisoformat(deadline) if deadline else None
        records.append((int(number), worker, status, day))
    return done, records


def draft(path):
    rows = lines(path)
    if rows and rows[-1] == "":
        rows.pop()
    group, i, out = 1, 0, []
    while i < len(rows):
        out.append("group %d or %s" % (group, rows[i]))
        i += 2
        while i < len(rows) and rows[i] == "":
            fid, text, expr = rows[i + 1], rows[i + 2], rows[i + 3]
            out.append("  %s %s %s" % (fid, expr, text))
            i += 6
        if i < len(rows) and rows[i] == "\t":
            group, i = 2, i + 1
    print("\n".join(out))


def task_filter(records_path, args_path):
    done, records = read_records(records_path)
    args = {}
    for row in lines(args_path):
        if row:
            name, value = row.split("\t", 1)
            args[name] = value
    uid, utext = args.get("uid", ""), args.get("utext", "")
    status, stext = args.get("status", ""), args.get("stext", "")
    start = datetime.date.fromisoformat(args["sdate"]) if args.get("sdate") else None
    end = datetime.date.fromisoformat(args["edate"]) if args.get("edate") else None
    worker = None
    if uid == "no":
        worker = ""
    elif uid.startswith("="):
        worker = uid[1:]
    elif uid == "" and utext:
        worker = utext
    # A list without any condition is an empty search draft, which the
    # record search answers with no records.
    narrowed = (worker is not None or start is not None or end is not None
                or (status in ("a", "d") and done) or status == "no"
                or (status == "" and stext))
    picked = []
    for number, who, state, day in records if narrowed else []:
        if worker is not None and who != worker:
            continue
        if start is not None and (day is None or day < start):
            continue
        if end is not None and (day is None or day > end):
            continue
        if status == "a" and state in done:
            continue
        if status == "d" and done and state not in done:
            continue
        if status == "no" and state != "":
            continue
        if status == "" and stext and state != stext:
            continue
        picked.append(number)
    print(" ".join(str(n) for n in sorted(picked)))


def counts(records_path, users_path, today, other):
    done, records = read_records(records_path)
    today = datetime.date.fromisoformat(today)
    other = datetime.date.fromisoformat(other)
    for name in lines(users_path):
        if not name:
            continue
        mine = [r for r in records if r[1] == name and r[2] not in done]
        due_today = sum(1 for r in mine if r[3] is not None and r[3] <= today)
        due_other = sum(1 for r in mine if r[3] == other)
        print("%s %d %d %d" % (name.encode("cp932").hex(), len(mine), due_today, due_other))


def main():
    if sys.argv[1] == "draft":
        draft(sys.argv[2])
    elif sys.argv[1] == "filter":
        task_filter(sys.argv[2], sys.argv[3])
    else:
        counts(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])


if __name__ == "__main__":
    main()
