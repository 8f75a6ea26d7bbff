#!/usr/bin/env python3
"""Reads a sent notification mail (the file named by argv[1]) with Python's
email package and checks its "X-Brenla-Notify-" fields by the receiving
rule, with the fixed text hex-encoded in argv[2]. Prints one line each:

  NAMES <the notify field names in header order, comma-separated>
  DIGEST <md5 recomputed> <the digest field's value, or "none">
  FIELD <name> <hex of the raw value> <hex of the decoded value in cp932>
  BCC <number of Bcc, Cc and Reply-To fields>
  DATE <the Date field read as seconds since the epoch, or "none">

The raw value is the value as the compat32 parser gives it: the text after
the colon without leading blanks, continuation lines kept.
"""
import email
import email.header
import email.policy
import email.utils
import hashlib
import sys


def decoded(value):
    text = str(email.header.make_header(email.header.decode_header(value)))
    return text.encode("cp932")


def main():
    data = open(sys.argv[1], "rb").read()
    fixed = bytes.fromhex(sys.argv[2]).decode("ascii")
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    names, values, given = [], [], None
    for name, value in msg.items():
        if not name.lower().startswith("x-brenla-notify"):
            continue
        if name.lower() == "x-brenla-notify-digest":
            given = value
            continue
        names.append(name)
        print("FIELD", name, value.encode("ascii", "surrogateescape").hex(), decoded(value).hex())
        if value != "":
            values.append(value.lstrip(" \t"))
    text = "-".join(values)
    if text:
        text += "-"
    text += fixed
    print("NAMES", ",".join(names))
    print("DIGEST", hashlib.md5(text.encode("ascii", "surrogateescape")).hexdigest(),
          given if given is not None else "none")
    print("BCC", sum(1 for n in msg.keys() if n.lower() in ("bcc", "cc", "reply-to")))
    date = msg.get("X-Brenla-Notify-Date")
    print("DATE", int(email.utils.parsedate_to_datetime(date).timestamp()) if date else "none")


main()
