#!/usr/bin/env python3
"""An independent model of a form's route under the administration
operations, checked against the cases WorkFlowRouteOrder_test writes (one
JSON object per line: seed and operations, each with its answer and the
route after it as [step ID, ParallelType, Decision] triples).

Rules modelled: an added step of a type other than 0, 1 or 4 is refused
(10204); a second decision step is refused (16322); a decision step lands
before the trailing steps of type 2 or more; a "Confirm" step is appended;
any other step lands after the last ordinary step (before the decision step
and the confirmation steps). A move is refused for a step not in the route,
for the decision step, up from the first place or for a confirmation step
whose predecessor is no confirmation step, down from the last place, onto
the decision step or for a non-confirmation step followed by a confirmation
step. A reordering puts the given ordinary steps (then the others), the
decision step, then the confirmation steps. A route that was never made
answers 501. After every operation the route must keep the invariant:
ordinary steps, then the decision step, then the confirmation steps.

Prints "checked N cases" and one "MISMATCH seed=… op=…" line per
disagreement.
"""
import json
import sys


def decision_index(route):
    for i, (_, _, dec) in enumerate(route):
        if dec:
            return i
    return -1


def add(route, kind, kind_type, new_id):
    if kind_type not in (0, 1, 4):
        return -10204
    kind = kind.lower()
    if kind == "decision":
        if decision_index(route) >= 0:
            return -16322
        k = 0
        for _, t, _ in reversed(route):
            if t < 2:
                break
            k += 1
        route.insert(len(route) - k, [new_id, kind_type, 1])
    elif kind == "confirm":
        route.append([new_id, kind_type, 0])
    else:
        k = 0
        for _, t, dec in reversed(route):
            if dec:
                k += 1
                break
            if t < 2:
                break
            k += 1
        route.insert(len(route) - k, [new_id, kind_type, 0])
    return new_id


def move(route, up, step):
    ids = [s[0] for s in route]
    if step not in ids:
        return 0
    p = ids.index(step)
    d = decision_index(route)
    if p == d:
        return 0
    t = route[p][1]
    if up:
        if p == 0 or (t == 4 and route[p - 1][1] != 4):
            return 0
        route[p - 1], route[p] = route[p], route[p - 1]
    else:
        if p == len(route) - 1 or p + 1 == d or (t != 4 and route[p + 1][1] == 4):
            return 0
        route[p + 1], route[p] = route[p], route[p + 1]
    return 1


def order(route, a, d, b):
    a, b = list(a), list(b)
    decision = None
    for sid, t, dec in route:
        if t == 0 and dec:
            a = [x for x in a if x != sid]
            b = [x for x in b if x != sid]
            if decision is None:
                decision = sid
        elif t in (0, 1):
            if sid not in a:
                a.append(sid)
            b = [x for x in b if x != sid]
        elif t == 4:
            a = [x for x in a if x != sid]
            if sid not in b:
                b.append(sid)
    if decision is None:
        decision = d
    for sid in a + ([decision] if decision else []) + b:
        for i, s in enumerate(route):
            if s[0] == sid:
                route.append(route.pop(i))
                break
    return 1


def invariant_holds(route):
    # ordinary (0) < decision (1) < confirmation (2)
    ranks = [1 if dec else (2 if t == 4 else 0) for _, t, dec in route]
    return ranks == sorted(ranks) and ranks.count(1) <= 1


def check(case):
    route, made = [], False
    for number, op in enumerate(case["ops"]):
        answer = op["answer"]
        if op["op"] == "add":
            if op["type"] in (0, 1, 4):
                made = True
            expected = add(route, op["kind"], op["type"], answer if answer > 0 else None)
        elif not made:
            expected = -501
        elif op["op"] == "move":
            expected = move(route, op["up"], op["step"])
        elif op["op"] == "delete":
            route[:] = [s for s in route if s[0] != op["step"]]
            expected = op["step"]
        else:
            expected = order(route, op["a"], op["d"], op["b"])
        if expected is None or expected != answer or route != op["route"]:
            return "op=%d %s expected %s %s" % (number, json.dumps(op), expected, route)
        if not invariant_holds(route):
            return "op=%d invariant broken %s" % (number, route)
    return None


def main():
    checked = 0
    for line in sys.stdin:
        if not line.strip():
            continue
        case = json.loads(line)
        problem = check(case)
        if problem:
            print("MISMATCH seed=%d %s" % (case["seed"], problem))
        checked += 1
    print("checked %d cases" % checked)


if __name__ == "__main__":
    main()
