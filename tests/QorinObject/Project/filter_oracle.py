#!/usr/bin/env python3
"""A brute-force tree filter written from the rules alone: which rows of a
project tree a page shows for a user and a kind, with the "Enable",
"Child" and "Next" marks.

stdin: first line "TODAY"; then one node per line:
  theme ID PARENT ENDDATE
  task ID PARENT MEMBERS FINISH LATE SETDATE ENDDATE START
(MEMBERS comma-separated user IDs or "-"; dates YYYY-MM-DD or "-"; LATE 0/1;
the root is ID 0 and children are listed in order, tasks before themes.)
and then one line "query USER KIND" per filter run. stdout per query: one
line per node in input order, "ID enable child next".
"""
import sys


def run(lines, today, user, kind):
    nodes = {0: {"type": "root", "end": "-", "tasks": [], "themes": []}}
    order = []
    for f in lines:
        if f[0] == "theme":
            node = {"type": "theme", "end": f[3], "tasks": [], "themes": []}
            nodes[int(f[2])]["themes"].append(int(f[1]))
        else:
            node = {"type": "task", "members": [] if f[3] == "-" else [int(x) for x in f[3].split(",")],
                    "finish": f[4], "late": f[5] == "1", "set": f[6], "end": f[7], "start": f[8]}
            nodes[int(f[2])]["tasks"].append(int(f[1]))
        node.update(enable=True, child=False, next=False)
        nodes[int(f[1])] = node
        order.append(int(f[1]))

    def status(t):
        if t["finish"] != "-":
            return "Finish"
        if t["late"]:
            return "Late"
        if t["end"] == "-" or t["end"] < today:
            return "Late"
        if t["start"] != "-":
            return "OK"
        if t["set"] != "-" and t["set"] >= today:
            return None
        return "Late"

    def task_passes(t):
        if user and user not in t["members"]:
            return False
        if kind == 1:
            return status(t) == "Late"
        if kind == 2:
            return t["finish"] == "-"
        if kind == 3:
            return t["finish"] != "-"
        return True

    def visit(nid):
        node = nodes[nid]
        shown = []
        for tid in node["tasks"]:
            t = nodes[tid]
            if task_passes(t):
                t["enable"] = True
                shown.append(tid)
            else:
                t["enable"] = False
        for hid in node["themes"]:
            if visit(hid):
                shown.append(hid)
        for a, b in zip(shown, shown[1:]):
            nodes[a]["next"] = True
        if shown:
            nodes[shown[-1]]["next"] = False
            node["child"] = True
            node["enable"] = True
            return True
        node["child"] = False
        if user:
            result = False
        elif kind == 1:
            result = False
        elif kind == 2:
            result = node["end"] != "-" and node["end"] >= today
        elif kind == 3:
            result = node["end"] == "-" or node["end"] < today
        else:
            result = True
        if not result:
            node["enable"] = False
        return result

    visit(0)
    for nid in order:
        n = nodes[nid]
        print(nid, int(n["enable"]), int(n["child"]), int(n["next"]))


def main():
    lines = [l.split() for l in sys.stdin if l.strip()]
    today = lines[0][0]
    tree = [f for f in lines[1:] if f[0] != "query"]
    for f in lines[1:]:
        if f[0] == "query":
            run(tree, today, int(f[1]), int(f[2]))


if __name__ == "__main__":
    main()
