"""Reads operation-log files as a CSV reader would, for the log tests.

rows PATH    every row of PATH (read as cp932 with csv's defaults): one
             output line per row, "<field count>" and then each field as
             the hex of its UTF-8 bytes ("-" for an empty field).
mode PATH    the permission bits of PATH (os.stat), in octal.
sha PATH N   the SHA-256 of the first N bytes of PATH (hashlib).
A file that csv cannot read, or a row that does not end in one LF, exits 1.
"""
import csv
import hashlib
import os
import sys


def rows(path):
    with open(path, 'rb') as raw:
        data = raw.read()
    if data and not data.endswith(b'\n') or b'\r' in data:
        sys.exit('line end is not a single LF')
    with open(path, encoding='cp932', newline='') as f:
        for row in csv.reader(f, strict=True):
            fields = [field.encode('utf-8').hex() or '-' for field in row]
            print(len(row), *fields)


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == 'rows':
        rows(path)
    elif command == 'mode':
        print(oct(os.stat(path).st_mode & 0o777))
    elif command == 'sha':
        with open(path, 'rb') as f:
            print(hashlib.sha256(f.read(int(sys.argv[3]))).hexdigest())


if __name__ == '__main__':
    main()
