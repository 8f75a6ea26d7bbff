#!/usr/bin/env python3
"""Builds notification mails of sibling products with Python's email package
and prints, for each, what an independent reading of them gives.

  notify_mail.py <shared digest text, hex>

For every mail:

  CASE <name>
  HEADER <hex of the header block, up to and with its blank line>
  BODY <hex of the body>
  INPUT <hex of the digest input: the raw values of the "X-Brenla-Notify"
         fields (compat32, folding kept) but the digest's, leading blanks
         removed, joined by "-">
  FIELD <name> <hex of the expected value in cp932>
  END

Signed mails carry "X-Brenla-Notify-Digest", the MD5 (lower-case hex) of the
digest input, "-" and the shared text. Values are decoded with
email.header.decode_header and make_header (after RFC 5322 unfolding),
dates with email.utils.parsedate_to_datetime, bodies with get_payload
(decode=True) and the part's charset.
"""
import email
import email.charset
import email.header
import email.message
import email.policy
import email.utils
import hashlib
import re
import sys

COMPAT = email.policy.compat32.clone(linesep="\r\n")
ICONS = {
    "brenla juvet": "notify_juvet16.png",
    "brenla tirovane": "notify_tirovane16.png",
    "brenla stravenlox": "notify_stravenlox16.png",
    "brenla pindrake": "notify_pindrake16.png",
    "brenla yarl": "notify_yarl16.png",
}
BLANKS = " \t\r\n\x0b\x0c"


def header(text, charset, encoding):
    """Encoded words of the text in that charset itself (the email package
    would otherwise send Shift_JIS and EUC-JP as ISO-2022-JP)."""
    cs = email.charset.Charset(charset)
    cs.header_encoding = encoding
    # The codec's name is the name the words carry; these MIME names are
    # Python codec names as well.
    cs.output_charset = cs.output_codec = cs.input_codec = charset
    return email.header.Header(text, cs)


def unfold(value):
    return re.sub(r"\r?\n(?=[ \t])", "", value)


def decoded(value):
    return str(email.header.make_header(email.header.decode_header(unfold(value)))).strip(BLANKS)


def cut(text, limit):
    out = b""
    for ch in text:
        b = ch.encode("cp932")
        if len(out) + len(b) > limit:
            break
        out += b
    return out


def build(fields, subject=None, sender="Taro Yamada <taro@example.jp>",
          date="Thu, 10 Dec 2026 18:38:05 +0900", body=None, sign=True):
    msg = email.message.Message(policy=COMPAT)
    if sender is not None:
        msg["From"] = sender
    msg["To"] = "hanako@example.jp"
    if subject is not None:
        msg["Subject"] = subject
    if date is not None:
        msg["Date"] = date
    for name, value in fields:
        msg[name] = value
    if body is not None:
        ctype, cte, payload = body
        if ctype is not None:
            msg["Content-Type"] = ctype
        if cte is not None:
            msg["Content-Transfer-Encoding"] = cte
        msg.set_payload(payload)
    data = msg.as_bytes(policy=COMPAT)
    head, sep, rest = data.partition(b"\r\n\r\n")
    head += b"\r\n"
    parsed = email.message_from_bytes(head + b"\r\n", policy=email.policy.compat32)
    values = []
    for name, value in parsed.items():
        lower = name.lower()
        if not lower.startswith("x-brenla-notify") or lower == "x-brenla-notify-digest":
            continue
        raw = value.encode("ascii", "surrogateescape")
        if raw:
            values.append(raw.lstrip(b" \t"))
    text = b"-".join(values)
    if sign:
        key = bytes.fromhex(sys.argv[1])
        digest = hashlib.md5(text + (b"-" if text else b"") + key).hexdigest()
        head += b"X-Brenla-Notify-Digest: " + digest.encode() + b"\r\n"
    return head + b"\r\n", rest, text


def expected(head, rest):
    msg = email.message_from_bytes(head + rest, policy=email.policy.compat32)
    raw = {name.lower(): value for name, value in msg.items()}

    def get(name):
        value = raw.get(name.lower())
        return None if value is None else decoded(value)

    out = {}
    for key in ("App-Name", "App-Ver", "App-UniqueID", "App-URL"):
        out[key] = get("X-Brenla-Notify-" + key) or ""
    name = get("X-Brenla-Notify-Name")
    out["Name"] = name if name is not None else (get("From") or "")
    subject = get("X-Brenla-Notify-Subject")
    out["Subject"] = subject if subject is not None else (get("Subject") or "")
    date = raw.get("x-brenla-notify-date", raw.get("date"))
    out["Date"] = str(int(email.utils.parsedate_to_datetime(date).timestamp()))
    abstract = get("X-Brenla-Notify-Abstract")
    if abstract is None:
        abstract = ""
        cte = (msg.get("Content-Transfer-Encoding") or "7bit").strip().lower()
        if msg.get("Content-Type") and msg.get_content_type() == "text/plain" and \
                cte in ("7bit", "base64", "quoted-printable"):
            charset = msg.get_content_charset() or "us-ascii"
            abstract = msg.get_payload(decode=True).decode(charset).strip(BLANKS)
        out["Abstract"] = cut(abstract, 128)
    else:
        out["Abstract"] = abstract
    icon = get("X-Brenla-Notify-Icon-URL")
    if icon is None and get("X-Brenla-Notify-App-Name") is not None:
        icon = ICONS.get(out["App-Name"].lower(), "")
    out["IconURL"] = icon or ""
    return out


def emit(name, built):
    head, rest, text = built
    print("CASE", name)
    print("HEADER", head.hex())
    print("BODY", rest.hex())
    print("INPUT", text.hex())
    for key, value in expected(head, rest).items():
        if isinstance(value, str):
            value = value.encode("cp932")
        print("FIELD", key, value.hex() if value else "-")
    print("END")


def words():
    """WORD <raw value> <expected cp932> <expected euc_jp>, all hex: encoded
    words of every charset in B and Q, a raw ISO-2022-JP value, and words
    that the email package folds over several lines."""
    text = "承認待ちの申請 一覧"
    for charset in ("iso-2022-jp", "shift_jis", "utf-8", "euc-jp"):
        for encoding in (email.charset.BASE64, email.charset.QP):
            raw = header(text, charset, encoding).encode()
            print("WORD", raw.encode().hex(), text.encode("cp932").hex(),
                  text.encode("euc_jp").hex())
    long_text = "会議の議事録を共有します" * 4
    raw = header(long_text, "utf-8", email.charset.BASE64).encode(linesep="\r\n")
    print("WORD", raw.encode().hex(), long_text.encode("cp932").hex(),
          long_text.encode("euc_jp").hex())
    value = "Re: " + long_text
    raw = b"Re: " + value[4:].encode("iso2022_jp")
    print("WORD", raw.hex(), value.encode("cp932").hex(), value.encode("euc_jp").hex())


def main():
    if len(sys.argv) > 2 and sys.argv[2] == "words":
        words()
        return
    jis = lambda s: header(s, "iso-2022-jp", email.charset.BASE64)
    long_subject = "週次レポートの承認依頼が届いています。" * 3
    base = [
        ("X-Brenla-Notify-App-Name", "Brenla Yarl"),
        ("X-Brenla-Notify-App-Ver", "3.2.1"),
        ("X-Brenla-Notify-App-URL", "http://yarl.example.jp/cgi-bin/yarl.cgi?id=7#top"),
    ]
    emit("signed_words", build(base + [
        ("x-brenla-notify-app-uniqueid", "yarl-0001-7"),
        ("X-Brenla-Notify-Date", "Wed, 09 Dec 2026 08:00:00 GMT"),
        ("X-Brenla-Notify-Name", jis("山田太郎")),
        ("X-Brenla-Notify-Subject", header(long_subject, "utf-8", email.charset.BASE64)),
        ("X-Brenla-Notify-Abstract", header("確認 お願いします", "utf-8", email.charset.QP)),
    ]))
    emit("signed_sjis_euc", build([
        ("x-brenla-notify-app-name", "Brenla Juvet"),
        ("X-Brenla-Notify-App-URL", "https://juvet.example.jp/"),
        ("X-Brenla-Notify-Name", header("佐藤花子", "shift_jis", email.charset.BASE64)),
        ("X-Brenla-Notify-Subject", header("会議室 予約", "euc-jp", email.charset.QP)),
        ("X-Brenla-Notify-Icon-URL", "https://juvet.example.jp/icon.png"),
    ], date="Wed, 01 Jan 2025 00:00:00 -0500"))
    emit("folded_plain", build(base + [
        ("X-Brenla-Notify-Abstract", "a plain text value that is long enough to be folded by "
                                     "the generator of the email package, more than once, at "
                                     "its blanks"),
        ("X-Brenla-Notify-Future", "  kept in the digest input"),
    ], subject="Weekly report", date="10 Dec 2026 09:38:05 EST"))
    emit("body_base64", build(base, subject="=?iso-2022-jp?B?GyRCJUYlOSVIGyhC?=", body=(
        'text/plain; charset="utf-8"', "base64",
        email.base64mime.body_encode("  本文の最初の行です。\n二行目\n".encode("utf-8")))))
    import quopri
    emit("body_qp", build(base, body=(
        "text/plain; charset=iso-2022-jp", "quoted-printable",
        quopri.encodestring("お知らせ: 承認されました。\n".encode("iso-2022-jp")).decode())))
    emit("body_8bit", build(base, body=("text/plain; charset=us-ascii", "8bit", "body text\n")))
    emit("body_no_type", build(base, body=(None, None, "body text\n")))
    emit("body_long", build(base, body=(
        "text/plain; charset=shift_jis", "base64",
        email.base64mime.body_encode(("あ" + "漢字かな交じりの文" * 20).encode("cp932")))))
    emit("unsigned", build(base, sign=False))


main()
