#!/usr/bin/env python3
"""Builds the received mails of the mail tests with Python's email package
(policy default, CRLF line ends) into the directory named by sys.argv[1], and
prints for each what an independent reader makes of it:

  MAIL <name>
  DATA <hex>                  the text body by the mail module's rule, in
                              Shift_JIS (codec cp932, the geta mark 0x81AC for
                              characters cp932 lacks); '-' when there is none
  LEAF <type> <hex name> <n>  each leaf of a multipart mail in document order (multipart
                              containers entered, message/rfc822 a leaf): the
                              type, the file name (get_filename with blanks
                              and tabs as '_', else notitle / notitle.eml) and
                              the decoded size (text parts in Shift_JIS)

The text of a part ends with the line break before its boundary, as
get_payload gives it; the body of a single-part mail loses its final line
break (the mail module's reader cuts it off).
"""
import codecs
import email
import email.policy
import os
import sys
from email.message import EmailMessage

codecs.register_error("geta", lambda e: ("\u3013", e.end))
POLICY = email.policy.default.clone(linesep="\r\n")
BIG = bytes((i * 7 + 3) % 256 for i in range(200 * 1024))


def new(subject):
    m = EmailMessage(policy=POLICY)
    m["From"] = "Taro Yamada <taro@example.jp>"
    m["To"] = "hanako@example.jp"
    m["Subject"] = subject
    return m


def mails():
    out = {}
    m = new("alternative")
    m.set_content("plain text\nsecond line\n")
    m.add_alternative("<p>html</p>\n", subtype="html")
    out["alternative"] = m

    m = new("html first")
    m.set_content("<p>only html</p>\n", subtype="html")
    m.add_attachment("later plain\n", filename="later.txt")
    out["htmlfirst"] = m

    m = new("nested")
    m.set_content("body text\n")
    m.add_alternative("<b>b</b>\n", subtype="html")
    m.add_attachment(BIG, maintype="application", subtype="octet-stream",
                     filename="big file name.bin")
    m.add_attachment(b"\xff\xd8\xff\xe0jpeg", maintype="image", subtype="jpeg")
    inner = EmailMessage(policy=POLICY)
    inner["Subject"] = "inner"
    inner.set_content("inner body\n")
    m.add_attachment(inner)
    out["nested"] = m

    m = new("jis")
    m.set_content("日本語のテキスト\n二行目\n", charset="iso-2022-jp")
    out["jis"] = m

    m = new("件名 😀")
    m.set_content("本文 😀 です\n二行目\n")
    out["utf8"] = m

    m = new("utf8 part")
    m.set_content("ascii first\n")
    m.add_attachment("添付 😀\n", filename="note\ttab.txt")
    out["utf8part"] = m
    return out


def text_of(part, top):
    data = part.get_payload(decode=True) or b""
    if top and data.endswith(b"\r\n"):
        data = data[:-2]
    elif top and data.endswith(b"\n"):
        data = data[:-1]
    charset = part.get_content_charset()
    if charset is None:
        return data
    return data.decode(charset).encode("cp932", "geta")


def body(msg, top=True):
    kind = msg.get_content_type()
    if kind == "text/plain":
        return text_of(msg, top)
    if msg.get_content_maintype() != "multipart":
        return None
    for sub in msg.get_payload():
        sub_kind = sub.get_content_type()
        if sub_kind in ("text/plain", "multipart/alternative"):
            return body(sub, False)
        if kind != "multipart/alternative":
            return None
    return None


def leaves(msg):
    if msg.get_content_maintype() == "multipart":
        for sub in msg.get_payload():
            yield from leaves(sub)
    else:
        yield msg


def main():
    directory = open(sys.argv[1]).read().strip()
    for name, msg in mails().items():
        raw = msg.as_bytes(policy=POLICY)
        with open(os.path.join(directory, name), "wb") as f:
            f.write(raw)
        parsed = email.message_from_bytes(raw, policy=POLICY)
        print("MAIL", name)
        data = body(parsed)
        print("DATA", data.hex() if data else "-")
        if parsed.get_content_maintype() != "multipart":
            continue
        for leaf in leaves(parsed):
            kind = leaf.get_content_type()
            filename = leaf.get_filename()
            if filename is None:
                filename = "notitle.eml" if kind == "message/rfc822" else "notitle"
            filename = filename.replace(" ", "_").replace("\t", "_")
            if kind == "message/rfc822":
                size = len(leaf.get_payload(0).as_bytes(policy=POLICY))
            elif leaf.get_content_maintype() == "text":
                size = len(text_of(leaf, False))
            else:
                size = len(leaf.get_payload(decode=True))
            print("LEAF", kind, filename.encode("cp932").hex() or "-", size)


if __name__ == "__main__":
    main()
