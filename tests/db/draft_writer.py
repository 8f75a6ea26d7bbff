#!/usr/bin/env python3
"""Writes a search-draft file from JSON: [[or, fuzzy, [[fid, text, expr, span, spanExpr], ...]], ...]
Shift_JIS (cp932), LF; a tab line before group 2 only when it has conditions."""
import json
import sys

groups = json.loads(sys.argv[2])
out = []
for i, (or_flag, fuzzy, conds) in enumerate(groups):
    if i == 1:
        if not conds:
            break
        out.append("\t")
    out.append("1" if or_flag else "0")
    out.append("1" if fuzzy else "0")
    for fid, text, expr, span, span_expr in conds:
        out += ["", str(fid), text, expr, "%d" % span, span_expr]
with open(sys.argv[1], "wb") as f:
    f.write("".join(line + "\n" for line in out).encode("cp932"))
