#!/usr/bin/env python3
"""Python model of the notice history, the peer of notice_history_bench.

  notice_history_peer.py <writes> <rounds>

A list of dicts of the 14 history fields with a limit of 100 and a spare
list: each write searches the newest entries first for the same item,
otherwise recycles the head when it is a day old (or appends), cuts subject
and data to 100 bytes and stores the fields. Each round then sorts the list
by the four sort keys (modifier, event time, time stamp, subject; ties by
list position) and walks each order. The data are those of the benchmark.
Prints the seconds taken by the writes and by the sorts.
"""
import sys
import time

NOW = 1700000000
LIMIT = 100


def cut(text):
    data = text.encode("cp932")
    return data if len(data) <= 100 else data[:100] + b"..."


def write(entries, spare, type_, oid, subject, modifier, event, stamp):
    found = None
    for entry in reversed(entries):
        if entry["HistoryDataType"] == type_ and entry["HistoryOID"] and entry["HistoryOID"] == oid:
            found = entry
            break
    if found is not None:
        entries.remove(found)
        found.clear()
        entry = found
    else:
        while len(entries) >= LIMIT and entries and NOW - entries[0]["HistoryTimeStamp"] >= 86400:
            head = entries.pop(0)
            head.clear()
            spare.append(head)
        entry = spare.pop() if spare else {}
    entry.update({
        "HistoryDataType": type_, "HistoryOID": oid, "HistorySubject": cut(subject),
        "HistoryData": cut("data of the notice"), "HistoryEventTime": event,
        "HistoryTimeStamp": stamp, "HistoryCTime": event, "HistoryUID": 3,
        "HistoryCreator": "Creator", "HistoryMID": 4, "HistoryModifier": modifier,
        "HistoryAID1": 0, "HistoryAID2": 0, "HistoryOperation": 1,
    })
    entries.append(entry)


def item(i):
    # Every third notice names one of 20 items that come back every 60
    # notices, so they are still listed; the others name a new item.
    return 1 + (i // 3) % 20 if i % 3 == 0 else 1000 + i


def notice(i):
    # The same numbers as notice_history_bench.cpp's Notice().
    return (0, item(i), "Subject %05d" % ((i * 7919) % 1000), "Modifier%03d" % ((i * 31) % 97),
            NOW - (i * 37) % 5000, NOW - 2 * 86400 + i)


def main():
    writes, rounds = int(sys.argv[1]), int(sys.argv[2])
    entries, spare = [], []
    for i in range(LIMIT):
        write(entries, spare, *notice(i))
    start = time.perf_counter()
    for i in range(LIMIT, LIMIT + writes):
        write(entries, spare, *notice(i))
    write_s = time.perf_counter() - start
    keys = [
        lambda p: (p[1]["HistoryModifier"].lower(), p[0]),
        lambda p: (p[1]["HistoryEventTime"], p[0]),
        lambda p: (p[1]["HistoryTimeStamp"], p[0]),
        lambda p: (p[1]["HistorySubject"].lower(), p[0]),
    ]
    start = time.perf_counter()
    walked = 0
    for _ in range(rounds):
        for key in keys:
            for _, entry in sorted(enumerate(entries), key=key):
                walked += entry["HistoryOID"] != 0
    sort_s = time.perf_counter() - start
    print("%.6f %.6f %d" % (write_s, sort_s, walked))


main()
