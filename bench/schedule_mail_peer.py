# Peer of bench/schedule_mail_bench.cpp: Python's email package building the
# same schedule notification message from the same texts (Shift_JIS subject
# and body, a sender, 50 blind-copy addresses parsed from one list) and
# serialising it, `rounds` times. Prints the processor seconds per message.
# Usage: schedule_mail_peer.py subject-file body-file sender addresses rounds
import sys
import time
from email.header import Header
from email.mime.text import MIMEText
from email.utils import formatdate, getaddresses, make_msgid


def build(subject, body, sender, addresses):
    message = MIMEText(body, "plain", "iso-2022-jp")
    message["From"] = sender
    message["Subject"] = Header(subject, "iso-2022-jp")
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid()
    message["X-Mailer"] = "Brenla Tamvik 9.0"
    recipients = [address for _, address in getaddresses([addresses])]
    return recipients, message.as_bytes()


def main():
    with open(sys.argv[1], "rb") as f:
        subject_bytes = f.read()
    with open(sys.argv[2], "rb") as f:
        body_bytes = f.read()
    sender, addresses, rounds = sys.argv[3], sys.argv[4], int(sys.argv[5])
    start = time.process_time()
    for _ in range(rounds):
        # The texts arrive as Shift_JIS, as they leave our composer.
        # CP932 reads 0x8160 as U+FF5E, which the ISO-2022-JP codec has no
        # code for; JIS has it as the wave dash U+301C.
        subject = subject_bytes.decode("cp932").replace("\uff5e", "\u301c")
        body = body_bytes.decode("cp932").replace("\uff5e", "\u301c")
        recipients, data = build(subject, body, sender, addresses)
        assert len(recipients) == 50 and data
    print((time.process_time() - start) / rounds)


main()
