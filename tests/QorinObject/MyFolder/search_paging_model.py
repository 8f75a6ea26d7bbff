#!/usr/bin/env python3
"""Reference model of the personal-folder search's paging over a hit list.

Input (JSON file, argv[1]):
  {"term": "...", "rows": N,
   "folders": [{"id": F, "elements": [{"subject": S, "mtime": T}, ...]}, ...],
   "requests": [[head, hfid], ...]}
Folders are given in search order. Within a folder the elements are read
newest first (by "mtime"); each element's position is its index in that
order. An element is a hit when its subject contains the term, ASCII case
ignored. For each request one line is printed:
  page S1|S2|...; prev P PF; next N NF
The page starts at the first hit at or after (hfid, head) in reading order
(head -1: the first hit), holds `rows` hits; "prev" is the hit `rows` before
the page start (the first hit when fewer), "next" the hit after the page;
-1 0 when there is none.
"""
import json
import sys


def main():
    spec = json.load(open(sys.argv[1], encoding="utf-8"))
    term = spec["term"].lower()
    rows = spec["rows"]
    order = [f["id"] for f in spec["folders"]]
    hits = []  # (folder index, folder id, position, subject)
    for index, folder in enumerate(spec["folders"]):
        elements = sorted(folder["elements"], key=lambda e: -e["mtime"])
        for position, element in enumerate(elements):
            if term in element["subject"].lower():
                hits.append((index, folder["id"], position, element["subject"]))
    for head, hfid in spec["requests"]:
        if head == -1:
            start = 0
        else:
            key_folder = order.index(hfid) if hfid in order else 0
            start = len(hits)
            for i, (index, _, position, _) in enumerate(hits):
                if index > key_folder or (index == key_folder and position >= head):
                    start = i
                    break
        page = hits[start:start + rows]
        prev = hits[max(0, start - rows)] if start > 0 else None
        nxt = hits[start + rows] if start + rows < len(hits) else None
        print("page %s; prev %d %d; next %d %d" % (
            "|".join(h[3] for h in page),
            prev[2] if prev else -1, prev[1] if prev else 0,
            nxt[2] if nxt else -1, nxt[1] if nxt else 0))


if __name__ == "__main__":
    main()
