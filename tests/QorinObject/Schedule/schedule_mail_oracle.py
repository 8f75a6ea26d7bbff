# Reads delivered messages with Python's email package, independently of the
# mail library that wrote them, and prints one line per message of
# tab-separated name=value fields (backslash, tab, CR and LF in a value
# written as \\, \t, \r and \n):
#   to, bcc     whether the header is present
#   subject     the decoded subject
#   charset     the body's declared charset
#   body        the body decoded with that charset (Python's codec)
#   crlf        whether every line of the raw body ends with CR LF
# Usage: schedule_mail_oracle.py message-file...
import email
import email.header
import sys


def decoded_subject(message):
    raw = message.get("Subject")
    if raw is None:
        return None
    return str(email.header.make_header(email.header.decode_header(raw)))


def escape(value):
    if isinstance(value, bool):
        return "1" if value else "0"
    text = "" if value is None else str(value)
    return (text.replace("\\", "\\\\").replace("\t", "\\t")
            .replace("\r", "\\r").replace("\n", "\\n"))


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        message = email.message_from_bytes(data)
        charset = message.get_content_charset() or "us-ascii"
        payload = message.get_payload(decode=True) or b""
        raw_body = data.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in data else b""
        lines = raw_body.split(b"\n")[:-1]
        fields = {
            "to": message.get("To") is not None,
            "bcc": message.get("Bcc") is not None,
            "subject": decoded_subject(message),
            "charset": charset,
            "body": payload.decode(charset),
            "crlf": all(line.endswith(b"\r") for line in lines),
            "mailer": message.get("X-Mailer"),
        }
        print("\t".join("%s=%s" % (name, escape(value)) for name, value in fields.items()))


main()
