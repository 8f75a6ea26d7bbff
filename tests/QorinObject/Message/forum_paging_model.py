#!/usr/bin/env python3
"""A plain model of the forum-wide page links, written from their
description alone: walk the list in order, count the posts that may be
shown (stopping once the count passes start + rows), then

  previous: start < rows -> 0 when start > 0, else none;
            otherwise start - rows when the count passes start - rows,
            else 0 when fewer than rows were counted, else count - rows
  next:     start + rows when the count passes start + rows, else none

with none printed as -1 and a count of 0 giving none for both.

    forum_paging_model.py FLAGS START:ROWS [START:ROWS ...]

FLAGS lists the posts in walking order, 1 shown and 0 hidden ("1101...");
one line "previous next" is printed per page asked.
"""
import sys


def page(flags, start, rows):
    if rows < 1:
        return -1, -1
    count = 0
    for shown in flags:
        if not shown:
            continue
        count += 1
        if count > start + rows:
            break
    if count == 0:
        return -1, -1
    if start < rows:
        previous = 0 if start > 0 else -1
    elif count > start - rows:
        previous = start - rows
    elif count < rows:
        previous = 0
    else:
        previous = count - rows
    nxt = start + rows if count > start + rows else -1
    return previous, nxt


def main():
    flags = [c == "1" for c in sys.argv[1]]
    for pair in sys.argv[2:]:
        start, rows = pair.split(":")
        previous, nxt = page(flags, int(start), int(rows))
        print(previous, nxt)


if __name__ == "__main__":
    main()
