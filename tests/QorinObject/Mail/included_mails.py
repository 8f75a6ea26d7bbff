#!/usr/bin/env python3
"""Oracle of the included-mail and attachment-removal tests.

  included_mails.py make
      Builds the test mails with Python's email package and prints, one per
      line, NAME HEX pairs:
        FORWARD   the received mail carrying a forwarded message/rfc822 part
        INNER     the forwarded message's bytes as they stand in FORWARD
        SUBJECT   the forwarded message's Subject, decoded, in cp932
        FROM      its From, decoded, in cp932
        MESSAGEID its Message-ID
        TIMESTAMP its Date as seconds since the epoch (decimal, hex-encoded)
        ATTACHED  a received mail with a text body and two attachments
        NAMES     the two attachment names, "|"-joined
        TYPES     their main/sub types, "|"-joined
        BODYSIZE  the decoded size of the text body as received (decimal,
                  hex-encoded)

  included_mails.py read DATABASE NAME...
      Reads a committed personal database with sqlite3 and prints, for every
      target ("Mail" or "Object") holding one of the names, "OID CLASS" and
      the values of all names ("missing" when absent).
"""
import email.policy
import email.utils
import os
import sys
from email.message import EmailMessage

POLICY = email.policy.default.clone(linesep="\r\n")


def out(name, data):
    if isinstance(data, str):
        data = data.encode("cp932")
    print(name, data.hex())


def make():
    inner = EmailMessage(policy=POLICY)
    inner["From"] = "\u6b21\u90ce <jiro@example.jp>"
    inner["To"] = "taro@example.jp"
    inner["Subject"] = "\u8ee2\u9001\u306e\u4ef6 forwarded"
    inner["Date"] = "Thu, 10 Dec 2026 18:38:05 +0900"
    inner["Message-ID"] = "<fwd.1@example.jp>"
    inner.set_content("inner body line\r\n")

    outer = EmailMessage(policy=POLICY)
    outer["From"] = "hanako@example.jp"
    outer["To"] = "taro@example.jp"
    outer["Subject"] = "carrying a mail"
    outer.set_content("see the attached mail\r\n")
    outer.add_attachment(inner)
    raw = outer.as_bytes()
    inner_bytes = inner.as_bytes()
    assert inner_bytes in raw
    out("FORWARD", raw)
    out("INNER", inner_bytes)
    parsed = email.message_from_bytes(inner_bytes, policy=email.policy.default)
    out("SUBJECT", str(parsed["Subject"]))
    out("FROM", str(parsed["From"]))
    out("MESSAGEID", str(parsed["Message-ID"]))
    stamp = int(email.utils.parsedate_to_datetime(str(parsed["Date"])).timestamp())
    out("TIMESTAMP", str(stamp))

    m = EmailMessage(policy=POLICY)
    m["From"] = "hanako@example.jp"
    m["To"] = "taro@example.jp"
    m["Subject"] = "two attachments"
    m.set_content("the body text\r\nsecond line\r\n", cte="7bit")
    m.add_attachment(b"%PDF-1.4 fake" * 50, maintype="application", subtype="pdf",
                     filename="report.pdf")
    m.add_attachment(b"\x89PNG\r\n" * 30, maintype="image", subtype="png", filename="dot.png")
    out("ATTACHED", m.as_bytes())
    names, types, body = [], [], None
    received = email.message_from_bytes(m.as_bytes(), policy=email.policy.default)
    for part in received.iter_parts():
        if part.get_filename():
            names.append(part.get_filename())
            types.append(part.get_content_type())
        elif body is None and part.get_content_type() == "text/plain":
            body = part.get_payload(decode=True)
    out("NAMES", "|".join(names))
    out("TYPES", "|".join(types))
    out("BODYSIZE", str(len(body)))


def read(path, names):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "odb"))
    from relation_reader import Reader
    from odb_records import open_record, store_rows
    for oid, blob in store_rows(path, ordered=True):
        cls, r = open_record(blob, oid, Reader)
        if cls not in ("Mail", "Object"):
            continue
        props = {}
        for _ in range(r.take("<i")):
            name = r.text()
            props[name] = r.value()
        if not any(n in props for n in names):
            continue
        print("%d %s %s" % (oid, cls, " | ".join(props.get(n, "missing") for n in names)))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make()
    else:
        read(sys.argv[2], sys.argv[3:])
