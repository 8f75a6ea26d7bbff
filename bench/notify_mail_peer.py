#!/usr/bin/env python3
"""Peer of the notification mail benchmark: Python's email package reading
the same generated mails as the benchmark reads.

  notify_mail_peer.py <mails file> <shared digest text>

The file holds the mails one after another, each as "<header length>
<body length>\\n" followed by the header block and the body. For every mail:
email.message_from_bytes (compat32), the "X-Brenla-Notify" values collected
for the digest, decode_header of each of them and of From and Subject, the
MD5 digest compared with the received one, the date parsed, and the text
body decoded. Prints the seconds the reading took (loading the file and
interpreter start-up excluded) and the number of mails whose digest matched.
"""
import email
import email.header
import email.policy
import email.utils
import hashlib
import sys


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
    import time
    begin = time.perf_counter()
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
    print("%.6f %d" % (time.perf_counter() - begin, passed))


main()
