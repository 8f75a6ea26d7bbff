#!/usr/bin/env python3
"""Peer of the notification mail benchmark: Python's email package reading
the same generated mails as the benchmark reads.

  notify_mail_peer.py <mails file> <shared digest text>

The file holds the mails one after another, each as "<header length>
<body length>\\n" followed by the header block and the body. For every mail:
email.message_from_bytes (compat32), the "X-Brenla-Notify" values collected
for the digest, decode_header of each of them and of From and Subject, the
MD5 digest compared with the received one, the date parsed, and the text
body decoded.

The program loads the file, then reads requests on its standard input, one
line "<first> <count>" a round: it reads the mails first .. first+count-1
and answers with one line "<seconds> <passed>": the processor time that
reading took (time.thread_time around the loop, as the benchmark times its
own side) and the number of those mails whose digest matched. It ends at
the end of its input.
"""
import email
import email.header
import email.policy
import email.utils
import hashlib
import sys
import time


def read(mails, secret):
    passed = 0
    for raw in mails:
        msg = email.message_from_bytes(raw, policy=email.policy.compat32)
        values, given, decoded = [], None, {}
        for name, value in msg.items():
            lower = name.lower()
            if lower.startswith("x-brenla-notify"):
                if lower == "x-brenla-notify-digest":
                    given = value.strip()
                    continue
                if value:
                    values.append(value.lstrip(" \t").encode("ascii", "surrogateescape"))
            if lower.startswith("x-brenla-") or lower in ("from", "subject"):
                decoded[lower] = str(email.header.make_header(email.header.decode_header(value)))
        text = b"-".join(values)
        digest = hashlib.md5(text + (b"-" if text else b"") + secret).hexdigest()
        if digest == given:
            passed += 1
        date = decoded.get("x-brenla-notify-date") or msg.get("Date")
        email.utils.parsedate_to_datetime(date)
        if msg.get_content_type() == "text/plain":
            msg.get_payload(decode=True).decode(msg.get_content_charset() or "us-ascii").strip()
    return passed


def main():
    data = open(sys.argv[1], "rb").read()
    secret = sys.argv[2].encode()
    mails = []
    pos = 0
    while pos < len(data):
        end = data.index(b"\n", pos)
        head, body = (int(n) for n in data[pos:end].split())
        start = end + 1
        mails.append(data[start:start + head + body])
        pos = start + head + body
    for line in iter(sys.stdin.readline, ""):
        first, count = (int(n) for n in line.split())
        chunk = mails[first:first + count]
        start = time.thread_time()
        passed = read(chunk, secret)
        print("%.6f %d" % (time.thread_time() - start, passed), flush=True)


main()
