#!/usr/bin/env python3
"""Checks the content directory of one cabinet file against a model of the
version keeping rule.

  version_model.py DIR FILE_ID BACKS CONTENT0 [USEBACK:CONTENT ...]

CONTENT0 is what the file was created with; each further argument is one
update with the cabinet's "UseBack" at the time (0 or 1). The model: with
"UseBack" on and B = max(BACKS, 0), an update keeps the replaced content and
the B - 1 newest of the contents kept before it, counted back to the first
content that was not kept (B = 0 keeps nothing); with it off the kept
contents stay as they were. Contents are told apart by SHA-256 of their
bytes; the names of kept files (log entry IDs) are not modelled.

Prints "model current=X kept=A,B" and "disk current=X kept=A,B", the kept
labels sorted; "?" stands for a file whose bytes are no given content.
"""
import hashlib
import os
import sys


def main():
    directory, file_id, backs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    contents = [sys.argv[4]] + [a.split(":", 1)[1] for a in sys.argv[5:]]
    labels = {hashlib.sha256(c.encode()).hexdigest(): "c%d" % i
              for i, c in enumerate(contents)}

    # The history newest last: [content, kept]. An update with "UseBack"
    # on walks it newest first: the current content is kept when B > 0; of
    # the kept ones before it (up to the first one not kept) the B - 1
    # newest stay.
    history = [["c0", False]]
    for i, arg in enumerate(sys.argv[5:], start=1):
        if arg.split(":", 1)[0] == "1":
            b = max(backs, 0)
            history[-1][1] = b > 0
            counted = 0
            for entry in reversed(history[:-1]):
                if not entry[1]:
                    break
                counted += 1
                if counted >= b:
                    entry[1] = False
        history.append(["c%d" % i, False])
    current = history[-1][0]
    kept = [content for content, back in history if back]
    print("model current=%s kept=%s" % (current, ",".join(sorted(kept))))

    disk_current, disk_kept = "-", []
    for name in os.listdir(directory) if os.path.isdir(directory) else []:
        with open(os.path.join(directory, name), "rb") as f:
            label = labels.get(hashlib.sha256(f.read()).hexdigest(), "?")
        if name == file_id:
            disk_current = label
        else:
            disk_kept.append(label)
    print("disk current=%s kept=%s" % (disk_current, ",".join(sorted(disk_kept))))


if __name__ == "__main__":
    main()
