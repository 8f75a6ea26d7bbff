#!/usr/bin/env python3
"""Peer of the notification mail benchmark: Python's smtplib sending the same
five messages (one connection each, forty receivers each, a Shift_JIS text
sent as ISO-2022-JP like the library's) to the same loopback server.

  db_notify_mail_peer.py <port> <messages> <receivers per message>

Prints the seconds the sending took (message building and interpreter
start-up excluded).
"""
import smtplib
import sys
import time
from email.mime.text import MIMEText
from email.header import Header


def main():
    port, messages, per = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    built = []
    for m in range(messages):
        receivers = ["user%d@example.jp" % (m * per + r) for r in range(per)]
        body = ("「Orders」にレコード(No.1)を追加しました\n\n"
                "http://intra.example.jp/cgi-bin/q/q.cgi?page=DBRecord&did=1&rid=1\n")
        msg = MIMEText(body, "plain", "iso-2022-jp")
        msg["Subject"] = Header("Orders レコード追加", "iso-2022-jp").encode()
        msg["From"] = "orders@example.jp"
        msg["To"] = ",\n ".join(receivers)
        for name in ("App-Name", "App-Ver", "App-URL", "App-UniqueID", "Date", "Name",
                     "Digest"):
            msg["X-Brenla-Notify-" + name] = "value of " + name
        built.append((receivers, msg.as_bytes().replace(b"\n", b"\r\n")))
    start = time.perf_counter()
    for receivers, data in built:
        with smtplib.SMTP("127.0.0.1", port) as client:
            client.sendmail("orders@example.jp", receivers, data)
    print("%.6f" % (time.perf_counter() - start))


main()
