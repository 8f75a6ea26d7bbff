#!/usr/bin/env python3
"""Builds the mails of the forwarding test with Python's email package and
prints, per mail, what forwarding must copy out of it:

  MAIL <hex of the raw message>
  FILE <hex of the file name> <hex of get_payload(decode=True)>   (each
       attachment with bytes, in document order)

The text body (a text/plain and text/html alternative, or a first text/html
part) is not copied; an empty attachment is not copied either.
"""
import email.policy
from email.message import EmailMessage

POLICY = email.policy.default.clone(linesep="\r\n")


def new(subject):
    m = EmailMessage(policy=POLICY)
    m["From"] = "Taro <taro@example.jp>"
    m["To"] = "hanako@example.jp"
    m["Subject"] = subject
    return m


def show(m, files):
    print("MAIL", m.as_bytes().hex())
    for part in m.walk():
        if part.is_multipart() or part.get_filename() not in files:
            continue
        print("FILE", part.get_filename().encode().hex(), part.get_payload(decode=True).hex())


m = new("alternative with attachments")
m.set_content("plain body\r\n")
m.add_alternative("<p>html body</p>\r\n", subtype="html")
m.add_attachment(bytes(range(256)) * 3, maintype="application", subtype="octet-stream",
                 filename="table.bin")
m.add_attachment("\u3042 text note\r\n".encode("utf-8"), maintype="application",
                 subtype="octet-stream", filename="note.dat")
m.add_attachment(b"", maintype="application", subtype="octet-stream", filename="empty.bin")
show(m, {"table.bin", "note.dat"})

m = new("html first")
m.set_content("<p>only html</p>\r\n", subtype="html")
m.add_attachment(b"\x00\x01PNG" * 40, maintype="image", subtype="png", filename="dot.png")
show(m, {"dot.png"})
