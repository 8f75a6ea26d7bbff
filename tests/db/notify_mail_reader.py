"""Reads the notification mails an SMTP test server saved and prints one line
per mail (file name order) of tab-separated key=value pairs: addresses, the notification header values
(MIME-decoded), subject and body as cp932 hex, the digest and whether it
passes the receiving check (MD5 of the X-Brenla-Notify* values as they stand
in the header, leading blanks removed, joined by "-", then "-" and the shared
text)."""
import email
import email.policy
import hashlib
import pathlib
import sys

directory, secret = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else ""
for path in sorted(pathlib.Path(directory).glob("*.eml")):
    data = path.read_bytes()
    decoded = email.message_from_bytes(data, policy=email.policy.default)
    raw = email.message_from_bytes(data, policy=email.policy.compat32)
    values = []
    digest = None
    for name, value in raw.items():
        if not name.lower().startswith("x-brenla-notify"):
            continue
        value = "".join(value.splitlines()).lstrip(" \t")
        if name.lower() == "x-brenla-notify-digest":
            digest = value
        elif value:
            values.append(value)
    check = hashlib.md5(("-".join(values) + "-" + secret).encode("ascii")).hexdigest()
    body = decoded.get_body(("plain",)).get_content().replace("\r\n", "\n").rstrip("\n")

    def header(name):
        v = decoded.get(name)
        return None if v is None else str(v)

    fields = {
        "file": path.name,
        "from": header("From"),
        "to": sorted(a.addr_spec for a in decoded["To"].addresses),
        "app": header("X-Brenla-Notify-App-Name"),
        "ver": header("X-Brenla-Notify-App-Ver"),
        "url": header("X-Brenla-Notify-App-URL"),
        "uid": header("X-Brenla-Notify-App-UniqueID"),
        "date": header("X-Brenla-Notify-Date"),
        "name": header("X-Brenla-Notify-Name"),
        "mailer": header("X-Mailer"),
        "subject": str(decoded["Subject"]).encode("cp932").hex(),
        "body": body.encode("cp932").hex(),
        "digest": digest,
        "digest_ok": "1" if digest is not None and digest == check else "0",
    }
    fields["to"] = ",".join(fields["to"])
    print("\t".join("%s=%s" % (k, "" if v is None else v) for k, v in sorted(fields.items())))
