#!/usr/bin/env python3
"""Python model of the notice history, the peer of notice_history_bench.

  notice_history_peer.py

A list of dicts of the 14 history fields with a limit of 100 and a spare
list: each write searches the newest entries first for the same item,
otherwise recycles the head when it is a day old (or appends), cuts subject
and data to 100 bytes and stores the fields. Each round of sorts sorts the
list by the four sort keys (modifier, event time, time stamp, subject; ties
by list position) and walks each order. The data are those of the benchmark.

The model writes its first 100 notices, then answers one command a line on
its standard input, one line each on its standard output, until the input
ends:
  write N   writes the next N notices; answers the processor seconds they
            took (time.process_time)
  sort R    runs R rounds of sorts; answers the processor seconds they took
            and the number of entries walked
The benchmark sends each command right before or after timing the same work
of its own, so that both sides are timed under the same load.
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


KEYS = [
    lambda p: (p[1]["HistoryModifier"].lower(), p[0]),
    lambda p: (p[1]["HistoryEventTime"], p[0]),
    lambda p: (p[1]["HistoryTimeStamp"], p[0]),
    lambda p: (p[1]["HistorySubject"].lower(), p[0]),
]


def main():
    entries, spare = [], []
    for i in range(LIMIT):
        write(entries, spare, *notice(i))
    following = LIMIT
    for line in sys.stdin:
        command, count = line.split()
        count = int(count)
        if command == "write":
            start = time.process_time()
            for i in range(following, following + count):
                write(entries, spare, *notice(i))
            took = time.process_time() - start
            following += count
            print("%.9f" % took, flush=True)
        elif command == "sort":
            start = time.process_time()
            walked = 0
            for _ in range(count):
                for key in KEYS:
                    for _, entry in sorted(enumerate(entries), key=key):
                        walked += entry["HistoryOID"] != 0
            took = time.process_time() - start
            print("%.9f %d" % (took, walked), flush=True)
        else:
            sys.exit("unknown command: " + command)


main()
