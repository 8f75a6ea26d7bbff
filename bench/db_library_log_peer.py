#!/usr/bin/env python3
"""Peer of the operation-log benchmark: Python appending the same lines to a
day's file the way the log does, one open, seek to the end, csv.writer
(every field quoted, LF line end) in cp932 and close per line.

  db_library_log_peer.py <file>

The program reads requests on its standard input, one line "<lines>" a
round: it appends that many lines and answers with one line "<seconds>",
the time the lines took (time.perf_counter around the loop, as the
benchmark times its own side). It ends at the end of its input.
"""
import csv
import os
import sys
import time


def main():
    path = sys.argv[1]
    row = ["2026/12/13", "09:00:00", "192.0.2.7", "taro", "山田 太郎", "レコード登録",
           "レコードID=1,ビュー=Entry",
           " / ".join("値%02d-0123456789..." % i for i in range(10))]
    for request in iter(sys.stdin.readline, ""):
        lines = int(request)
        start = time.perf_counter()
        for _ in range(lines):
            with open(path, "a", encoding="cp932", newline="") as f:
                f.seek(0, os.SEEK_END)
                csv.writer(f, quoting=csv.QUOTE_ALL, lineterminator="\n").writerow(row)
        print("%.6f" % (time.perf_counter() - start), flush=True)


main()
