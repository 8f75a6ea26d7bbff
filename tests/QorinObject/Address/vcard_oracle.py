#!/usr/bin/env python3
"""Outside references for the vCard tests, from Python's own libraries.

  vcard_oracle.py part KIND HEXBODY
      A MIME part (header and body) of type text/x-vcard made by Python's
      email package, printed as hex. KIND: "7bit" (ASCII body), "base64" and
      "quoted-printable" (the body's bytes as they are, no charset),
      "iso-2022-jp" (the body is UTF-8 text, sent as ISO-2022-JP), "utf-8"
      (UTF-8 text, base64) and "utf-8-qp" (UTF-8 text, quoted-printable).

  vcard_oracle.py card FILE
      Parses the vCard 2.1 text in FILE with vobject and prints one line per
      property: "NAME PARAMS HEX", PARAMS the sorted parameter names and
      values joined with "," ("-" for none) and HEX the value's bytes after
      quoted-printable decoding (quopri), read as cp932 and written back in
      cp932 (structured values joined with ";"). A text vobject does not
      take as vCard 2.1, or bytes that are not cp932, exit with status 1.

  vcard_oracle.py qp HEXVALUE
      quopri's decoding of the hex text, printed as hex.

  vcard_oracle.py qpencode HEXVALUE...
      The writer's quoted-printable form of each value's bytes, one hex line
      each, from its rule alone:
      "!" to "~" except "=" as they are, every other byte "=" and two
      upper-case hex digits; once more than 76 characters stand on the
      current line, a soft break "=" CR LF before the next byte.
"""
import codecs
import io
import quopri
import sys


def make_part(kind, body):
    from email import charset as email_charset
    from email import encoders, policy
    from email.mime.nonmultipart import MIMENonMultipart
    from email.mime.text import MIMEText

    if kind == "7bit":
        part = MIMENonMultipart("text", "x-vcard")
        part.set_payload(body.decode("ascii"))
        encoders.encode_7or8bit(part)
    elif kind == "base64":
        part = MIMENonMultipart("text", "x-vcard")
        part.set_payload(body)
        encoders.encode_base64(part)
    elif kind == "quoted-printable":
        part = MIMENonMultipart("text", "x-vcard")
        part.set_payload(body)
        encoders.encode_quopri(part)
    elif kind == "iso-2022-jp":
        part = MIMEText(body.decode("utf-8"), "x-vcard", "iso-2022-jp")
    elif kind == "utf-8":
        part = MIMEText(body.decode("utf-8"), "x-vcard", "utf-8")
    elif kind == "utf-8-qp":
        charset = email_charset.Charset("utf-8")
        charset.body_encoding = email_charset.QP
        part = MIMENonMultipart("text", "x-vcard")
        part.set_payload(body.decode("utf-8"), charset)
    else:
        raise SystemExit("unknown kind " + kind)
    return part.as_bytes(policy=policy.SMTP)


class _Latin1Bytes(bytes):
    """Decoded quoted-printable bytes that vobject turns into text: kept
    byte for byte (latin-1), whatever charset vobject assumes, so that the
    cp932 bytes can be taken back."""

    def decode(self, encoding="utf-8", errors="strict"):
        return bytes.decode(self, "latin-1")


class _Codecs:
    """The codecs module as vobject's content lines see it: its
    quoted-printable decoding (binascii, as quopri) answers _Latin1Bytes."""

    def __getattr__(self, name):
        return getattr(codecs, name)

    @staticmethod
    def decode(data, encoding, errors="strict"):
        out = codecs.decode(data, encoding, errors)
        return _Latin1Bytes(out) if encoding == "quoted-printable" else out


def value_bytes(line):
    value = line.value
    if hasattr(value, "street"):  # an address: its fields, trailing empty ones left out
        fields = [value.box, value.extended, value.street, value.city, value.region,
                  value.code, value.country]
        value = ";".join(",".join(f) if isinstance(f, list) else f for f in fields).rstrip(";")
    if isinstance(value, (list, tuple)):
        value = ";".join(value)
    elif not isinstance(value, str):
        value = str(value)
    raw = value.encode("latin-1")
    raw.decode("cp932")  # must be Shift_JIS text
    return raw


def check_card(path):
    import vobject
    import vobject.base

    with open(path, "rb") as f:
        text = f.read().decode("ascii")
    vobject.base.codecs = _Codecs()
    card = vobject.readOne(io.StringIO(text), validate=False, allowQP=True)
    if card.name != "VCARD" or card.contents["version"][0].value != "2.1":
        raise SystemExit("not a vCard 2.1")
    for name in sorted(card.contents):
        for line in card.contents[name]:
            params = sorted(line.singletonparams) + sorted(
                "%s=%s" % (k, ",".join(v)) for k, v in line.params.items()
            )
            print(name.upper(), ",".join(params) or "-", value_bytes(line).hex() or "-")


def qp_encode(data):
    out, column = bytearray(), 0
    for byte in data:
        if column > 76:
            out += b"=\r\n"
            column = 0
        if 33 <= byte <= 126 and byte != ord("="):
            out.append(byte)
            column += 1
        else:
            out += b"=%02X" % byte
            column += 3
    return bytes(out)


def main():
    mode = sys.argv[1]
    if mode == "part":
        sys.stdout.write(make_part(sys.argv[2], bytes.fromhex(sys.argv[3])).hex())
    elif mode == "card":
        check_card(sys.argv[2])
    elif mode == "qp":
        sys.stdout.write(quopri.decodestring(bytes.fromhex(sys.argv[2])).hex())
    elif mode == "qpencode":
        for value in sys.argv[2:]:
            print(qp_encode(bytes.fromhex(value)).hex())
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
