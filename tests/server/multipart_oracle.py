#!/usr/bin/env python3
"""Independent producer and reader of multipart/form-data bodies for the
upload reader's tests.

  build DIR   writes DIR/body and DIR/boundary: a form built with the
              standard library's email.mime (its own boundary, CR LF lines)
  parse FILE BOUNDARY
              reads the body with email.parser.BytesParser under a synthetic
              Content-Type header and prints one line per part:
              name TAB filename TAB content-type TAB payload as hex
"""
import email.encoders
import re
import email.parser
import email.policy
import sys
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText


def field(name, value):
    part = MIMEText(value, "plain", "utf-8")
    for header in ("Content-Type", "MIME-Version", "Content-Transfer-Encoding"):
        del part[header]
    part.set_payload(value)
    part["Content-Disposition"] = 'form-data; name="%s"' % name
    return part


def upload(name, filename, data, content_type="application/octet-stream"):
    part = MIMEApplication(data, _encoder=email.encoders.encode_noop)
    for header in ("Content-Type", "MIME-Version", "Content-Transfer-Encoding"):
        del part[header]
    part["Content-Disposition"] = 'form-data; name="%s"; filename="%s"' % (name, filename)
    if content_type is not None:
        part["Content-Type"] = content_type
    return part


def build(directory):
    form = MIMEMultipart("form-data")
    form.attach(field("count", "123"))
    form.attach(field("when", "da.2011.4.1"))
    form.attach(field("Password", "007"))
    form.attach(field("tag", "first"))
    form.attach(field("tag", "second"))
    form.attach(field("empty", ""))
    form.attach(field("lines", "one\r\ntwo"))
    form.attach(upload("doc", "C:\\Users\\me\\my report.txt", b"line 1\r\nline 2\r\n", "text/plain"))
    form.attach(upload("raw", "data.bin", bytes(range(256)) * 3, None))
    form.attach(upload("none", "empty.dat", b""))
    body = form.as_bytes(policy=email.policy.HTTP)
    # The body starts after the top-level headers.
    body = body[body.index(b"\r\n\r\n") + 4:]
    with open(directory + "/body", "wb") as out:
        out.write(body)
    with open(directory + "/boundary", "w") as out:
        out.write(form.get_boundary())


def parse(path, boundary):
    with open(path, "rb") as f:
        body = f.read()
    head = b'Content-Type: multipart/form-data; boundary="' + boundary.encode() + b'"\r\n\r\n'
    message = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(head + body)
    for part in message.get_payload():
        disposition = part.get("Content-Disposition", "")
        # Parameters as sent: the standard unquoting would drop backslashes.
        name = re.search(r'(?:^|[ ;])name="([^"]*)"', disposition)
        filename = re.search(r'filename="([^"]*)"', disposition)
        payload = part.get_payload(decode=True) or b""
        ctype = part.get("Content-Type", "")
        print("%s\t%s\t%s\t%s" % (name.group(1) if name else "",
                                  filename.group(1) if filename else "", ctype, payload.hex()))


if __name__ == "__main__":
    if sys.argv[1] == "build":
        build(sys.argv[2])
    else:
        parse(sys.argv[2], sys.argv[3])
