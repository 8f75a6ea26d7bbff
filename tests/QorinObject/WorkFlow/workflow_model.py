#!/usr/bin/env python3
"""A reference model of a request's route: delivery on send, answers,
withdrawal, the status, the current step, CurrentTypes, Handle lists and
the Verify list, written from the rules of the workflow module's design
independently of its C++ code.

Input on stdin, one JSON object a line:
  {"seed": n, "requester": uid, "names": {"uid": name}, "max": n,
   "route": [{"kind": k, "decision": 0|1, "uids": [uid, ...]}, ...],
   "actions": [{"user": uid, "act": "approve"|"reject"|"confirm"|"cancel"}
               or {"act": "set", "step": i, "member": j, "result": r}],
   "observed": [state after send, state after each action]}
  state = {"code": n, "status": s, "current": step index or -1,
           "handle": [uid...], "ct": {"uid": type}, "verify": 0|1,
           "decision": 0|1, "results": [step Result...],
           "canceled": [step Canceled...], "text": current handler text
           with at most "max" names, "deciding": [users for whom
           IsDecidingUser answers 1]}
("code" is 0 for the send and the answer's error code otherwise.)
Output: one line per disagreement, "MISMATCH seed=N step=I field: model
... c++ ..." (the first 50), then "checked N, M disagree".
"""

import json
import sys

WRONG_STATE = 16319
NO_AGENT = 16304


class Work:
    def __init__(self, requester, route, names):
        self.requester = requester
        self.names = names
        self.users = sorted(int(u) for u in names)
        self.last_user = self.decision_user = ""
        self.steps = []
        for s in route:
            self.steps.append({
                "kind": s["kind"], "decision": s["decision"], "result": "",
                "canceled": 0,
                "members": [{"uid": u, "result": ""} for u in s["uids"]],
            })
        self.status = "WorkSend"
        self.canceled = 0
        self.decision = 0
        self.ct = {}
        self.handle = set()
        self.verify = 0

    # Handle list entry and the user's current type.
    def add_to_handle(self, uid, kind, decision, finished):
        self.handle.add(uid)
        if self.status.lower() in ("workcancel", "workreject"):
            finished = True
        if finished or kind == 4:
            self.ct[uid] = 2
        elif decision:
            self.ct[uid] = 1
        else:
            self.ct[uid] = 0

    def send(self):
        for step in self.steps:
            if step["decision"]:
                for m in step["members"]:
                    self.decision_user = self.last_user = self.names.get(str(m["uid"]), "")
        for step in self.steps:
            skipped = False
            for m in step["members"]:
                if m["uid"] != 0:
                    self.add_to_handle(m["uid"], step["kind"], step["decision"], False)
                else:
                    skipped = True
            if not skipped:
                break

    def compute_status(self):
        if self.canceled:
            return "WorkCancel"
        result = "WorkSend"
        rejected = decided = False
        last = len(self.steps) - 1
        for i, step in enumerate(self.steps):
            pending = False
            members = step["members"]
            for j, e in enumerate(members):
                r = e["result"].lower()
                if (r == "" or r == "reject") and e["uid"] != 0:
                    pending = True
                if i == last and r != "reject":
                    if j == len(members) - 1 and not pending:
                        result = "WorkApprove"
                    else:
                        result = "WorkDecision" if decided else "WorkSend"
                    continue
                if step["decision"] and r == "approve":
                    result = "WorkDecision"
                    decided = True
                    break
                if r == "reject":
                    result = "WorkReject"
                    rejected = True
                    break
            if rejected or pending:
                break
        self.status = result
        return result

    def current_step(self):
        for i, step in enumerate(self.steps):
            passed = blocked = False
            members = step["members"]
            for j, m in enumerate(members):
                if m["uid"] == 0:
                    passed = True
                    break
                r = m["result"]
                if r == "":
                    blocked = True
                    if step["kind"] != 2:
                        passed = False
                elif r.lower() == "reject":
                    blocked = True
                    passed = False
                elif (r == "Approve" and step["kind"] == 2) or (not blocked and j == len(members) - 1):
                    passed = True
            if passed and not step["canceled"]:
                continue
            return i
        return -1

    def deliver_current(self):
        for step in self.steps:
            passed = blocked = False
            kind = step["kind"]
            members = step["members"]
            for j, m in enumerate(members):
                if m["uid"] == 0:
                    passed = True
                    break
                r = m["result"]
                if r == "":
                    self.add_to_handle(m["uid"], kind, step["decision"], False)
                    blocked = True
                    if kind != 2:
                        passed = False
                elif r.lower() == "reject":
                    blocked = True
                    passed = False
                elif (r == "Approve" and kind == 2) or (not blocked and j == len(members) - 1):
                    passed = True
            if not (passed and not step["canceled"]):
                break

    def step_for_user(self, uid):
        for step in self.steps:
            pending = rejected = False
            for m in step["members"]:
                if m["uid"] == 0:
                    pending = False
                    break
                if m["result"] == "":
                    if m["uid"] == uid:
                        return step
                    pending = True
                elif m["result"].lower() == "reject":
                    # No answer here is given for another handler.
                    rejected = True
            if pending or rejected:
                return None
        return None

    def answer_mode(self, step, uid):
        own = False
        for m in step["members"]:
            if m["uid"] == 0:
                return -1
            if m["uid"] != uid:
                continue
            if m["result"] != "":
                return -1
            own = True
            break
        if not own:
            return -1
        if self.canceled:
            return 2
        kind = step["kind"]
        rejected = self.status.lower() == "workreject"
        if kind == 0:
            return 2 if rejected or self.decision else 0
        if kind == 1:
            if self.decision:
                return -1
            return 2 if rejected else 0
        if kind == 4:
            return 2
        return -1

    def complete_step(self, step):
        rejected = False
        complete = True
        for m in step["members"]:
            if m["uid"] == 0:
                break
            if m["result"] == "":
                complete = False
            elif m["result"].lower() == "reject":
                rejected = True
            elif m["result"] == "Approve" and step["kind"] == 2:
                if step["result"] == "":
                    step["result"] = "Next"
        if complete:
            step["result"] = "Done"
        return complete, rejected

    def answer(self, uid, act):
        step = self.step_for_user(uid)
        if step is None:
            return WRONG_STATE
        mode = self.answer_mode(step, uid)
        own = None
        for m in step["members"]:
            if m["uid"] == 0:
                break
            if m["uid"] == uid:
                if m["result"] == "":
                    if mode == -1:
                        return WRONG_STATE
                    if act == "approve":
                        if step["kind"] == 2 and step["result"] != "":
                            return WRONG_STATE
                        if mode != 0:
                            return WRONG_STATE
                    elif act == "reject":
                        if mode != 0:
                            return WRONG_STATE
                    elif mode != 2:
                        return WRONG_STATE
                    own = m
                else:
                    return NO_AGENT  # nothing was answered for this user
        if own is not None:
            own["result"] = {"approve": "Approve", "reject": "Reject", "confirm": "Confirm"}[act]
        self.handle.discard(uid)
        self.ct.pop(uid, None)
        done, rejected = self.complete_step(step)
        status = self.compute_status()
        self.deliver_current()
        decision = self.decision
        if act == "reject":
            self.last_user = self.names[str(uid)]
            for k in self.ct:
                self.ct[k] = 2
        if status != "WorkCancel" and (done or rejected):
            if status == "WorkApprove":
                if not rejected and decision != 1:
                    self.decision = 1
                if decision != 1 and (not rejected or act == "reject"):
                    self.verify = 1
            elif (status == "WorkDecision" or act == "reject") and decision != 1:
                if not rejected:
                    self.decision = 1
                self.verify = 1
        return 0

    # An answer written straight into a member, followed by the step
    # completion, the status and the delivery rules.
    def set_result(self, i, j, result):
        step = self.steps[i]
        step["members"][j]["result"] = result
        self.complete_step(step)
        self.compute_status()
        self.deliver_current()
        return 0

    def cancel(self, uid):
        if uid != self.requester:
            return 16308
        if self.status.lower() != "worksend":
            return WRONG_STATE
        i = self.current_step()
        if i >= 0:
            self.steps[i]["canceled"] = 1
        self.status = "WorkCancel"
        self.canceled = 1
        for k in self.ct:
            self.ct[k] = 2
        return 0

    def handler_text(self, most):
        if self.decision or self.status == "WorkCancel":
            return self.decision_user
        if self.status == "WorkReject":
            return self.last_user
        i = self.current_step()
        if i < 0:
            return ""
        names = []
        for m in self.steps[i]["members"]:
            if m["uid"] == 0:
                break
            if m["result"] == "" and self.names.get(str(m["uid"]), ""):
                names.append(self.names[str(m["uid"])])
        if not names:
            return ""
        shown = max(1, min(most, len(names)))
        return ", ".join(names[:shown]) + ("..." if shown < len(names) else "")

    def is_deciding(self, uid):
        if self.status == "WorkCancel":
            return 1 if uid == self.requester else 0
        if self.decision:
            for step in self.steps:
                if step["decision"]:
                    members = step["members"]
                    return 1 if members and members[0]["uid"] == uid else 0
            return 0
        i = self.current_step()
        if i < 0:
            return 0
        counted = []
        for m in self.steps[i]["members"]:
            if m["uid"] == 0:
                break
            if m["result"].lower() == "reject":
                return 1 if m["uid"] == uid else 0
            if m["result"] == "":
                counted.append(m["uid"])
        return 1 if counted == [uid] else 0

    def state(self, code, most):
        return {
            "code": code, "status": self.status, "current": self.current_step(),
            "handle": sorted(self.handle),
            "ct": {str(k): v for k, v in sorted(self.ct.items())},
            "verify": self.verify, "decision": self.decision,
            "results": [s["result"] for s in self.steps],
            "canceled": [s["canceled"] for s in self.steps],
            "text": self.handler_text(most),
            "deciding": [u for u in self.users if self.is_deciding(u)],
        }


def check(case, out):
    work = Work(case["requester"], case["route"], case["names"])
    work.send()
    most = case["max"]
    model = [work.state(0, most)]
    for a in case["actions"]:
        if a["act"] == "set":
            code = work.set_result(a["step"], a["member"], a["result"])
        elif a["act"] == "cancel":
            code = work.cancel(a["user"])
        else:
            code = work.answer(a["user"], a["act"])
        model.append(work.state(code, most))
    observed = case["observed"]
    for i, (m, o) in enumerate(zip(model, observed)):
        for field in m:
            theirs = o.get(field)
            if field == "ct":
                theirs = {k: v for k, v in sorted(theirs.items())}
            if field in ("handle", "deciding"):
                theirs = sorted(theirs)
            if m[field] != theirs:
                out.append("MISMATCH seed=%d step=%d %s: model %s c++ %s" %
                           (case["seed"], i, field, json.dumps(m[field]), json.dumps(theirs)))
                return
    if len(model) != len(observed):
        out.append("MISMATCH seed=%d: %d states, c++ %d" % (case["seed"], len(model), len(observed)))


def main():
    out = []
    n = 0
    for line in sys.stdin:
        if line.strip():
            check(json.loads(line), out)
            n += 1
    for line in out[:50]:
        print(line)
    if len(out) > 50:
        print("MISMATCH and %d more cases" % (len(out) - 50))
    print("checked %d, %d disagree" % (n, len(out)))


if __name__ == "__main__":
    main()
