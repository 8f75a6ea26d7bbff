#!/usr/bin/env python3
"""Peer of the operation-log benchmark: Python appending the same lines to a
day's file the way the log does, one open, seek to the end, csv.writer
(every field quoted, LF line end) in cp932 and close per line.

  db_library_log_peer.py <file> <lines>

Prints the seconds the lines took (interpreter start-up excluded).
"""
import csv
import os
import sys
import time


def main():
    path, lines = sys.argv[1], int(sys.argv[2])
    row = ["2026/12/13", "09:00:00", "192.0.2.7", "taro", "山田 太郎", "レコード登録",
           "レコードID=1,ビュー=Entry",
           " / ".join("値%02d-0123456789..." % i for i in range(10))]
    start = time.perf_counter()
    for _ in range(lines):
        with open(path, "a", encoding="cp932", newline="") as f:
            f.seek(0, os.SEEK_END)
            csv.writer(f, quoting=csv.QUOTE_ALL, lineterminator="\n").writerow(row)
    print("%.6f" % (time.perf_counter() - start))


main()
