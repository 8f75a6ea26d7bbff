// Random routes and answer sequences against workflow_model.py, an
// independent model of delivery, answers, withdrawal, the status, the
// current step, CurrentTypes, Handle lists and the Verify list. Every
// request is sent from a form, answered through AnswerWork and withdrawn
// through CancelWork; its state after the send and after every action is
// written as one JSON line, and the model reports each case it disagrees
// with by its seed (rerun one case with WORKFLOW_MODEL_SEED=n, keep the
// cases with WORKFLOW_MODEL_KEEP=path).

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowAnswer.h"
#include "QorinObject/WorkFlow/HWorkFlowCurrentTypes.h"
#include "QorinObject/WorkFlow/HWorkFlowDraft.h"
#include "QorinObject/WorkFlow/HWorkFlowRoute.h"
#include "QorinObject/WorkFlow/WorkFlowFormFixture.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "TestComponents.h"
#include "odb/HTarget.h"

using namespace workflow_test;

namespace {

// Cases of a run; WORKFLOW_MODEL_CASES=n runs more (each costs a few
// milliseconds under the sanitizers).
constexpr int kCases = 1000;
// RandomRoute indexes a shuffled pool of this many users by member number, which reaches 2, so
// fewer than three would read past its end.
constexpr int kHandlers = 5;
// Cases whose Handle and Verify back links are checked against the work
// boxes' own lists (those lists grow with every case).
constexpr int kBoxChecks = 40;

// Only the quote and the backslash are escaped: a"b comes out as "a\"b". A line break or other
// control character would pass through raw and break the one-line JSON record, and text must not
// be null.
std::string Quote(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out + "\"";
}

// The fixture holds the cast that all cases of a run share. RunCase builds one case from it: a
// route is drawn, sent and read back, then each action is followed by StateJson, whose records
// pile up in the same line.
class WorkFlowRouteModelTest : public WorkFlowTest {
protected:
    void SetUp() override {
        WorkFlowTest::SetUp();
        m_requester = AddUser("R");
        for (int i = 0; i < kHandlers; ++i) {
            m_names.push_back("H" + std::to_string(i));
            m_users.push_back(AddUser(m_names.back().c_str()));
        }
        // The requester goes last in both m_everyone and m_names. RunCase pairs the two by index,
        // so H0 to H4 and then R must keep the same order in each.
        m_everyone = m_users;
        m_everyone.push_back(m_requester);
        m_names.push_back("R");
        // Back links lead to work boxes, not users. This map turns a box's OID into its user, and
        // a box left out would be reported as user 0.
        for (uint32_t id : m_everyone) m_boxOwner[GetWorkBox(id)->GetOID()] = id;
    }

    // A random route: 1-5 steps of kinds 0, 1, 2 and 4, one decision step
    // (never with an omitted handler), omitted handlers elsewhere.
    std::vector<FormStep> RandomRoute(std::mt19937& rng) {
        // Every draw comes from the case's one generator, so adding, dropping or reordering a draw
        // gives every seed a different case. The shuffle below also depends on the standard
        // library, so a seed repeats its case only with the same one.
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        const int kinds[] = {0, 1, 2, 4};
        const int count = 1 + pick(5);
        // The decision step is chosen before the loop, so exactly one step carries the flag
        // whatever the count.
        const int decision = pick(count);
        std::vector<FormStep> steps;
        for (int s = 0; s < count; ++s) {
            FormStep step;
            step.name = "S" + std::to_string(s);
            step.kind = kinds[pick(4)];
            step.decision = s == decision;
            const int members = step.kind == 0 ? 1 : 1 + pick(3);
            // The pool is fresh for each step: a user may appear in several steps of a route but
            // never twice in the same one.
            std::vector<uint32_t> pool = m_users;
            std::shuffle(pool.begin(), pool.end(), rng);
            for (int m = 0; m < members; ++m) {
                // A member is omitted about once in six, written as user 0. For the decision step
                // the test stops before the draw, so that step always names real users and a route
                // is never without a handler.
                const bool omit = !step.decision && pick(6) == 0;
                step.defaults.push_back(omit ? 0 : pool[m]);
            }
            steps.push_back(step);
        }
        return steps;
    }

    // The requester must be logged in first, as the form is written and the request sent in that
    // name. Clearing the arguments keeps those of the previous case out, and the draft has to be
    // started before SendWork, which is given nothing itself.
    void Send(const std::vector<FormStep>& steps) {
        Login(m_requester);
        HObject* form = WriteForm("F", steps);
        GetCGIArgs().RemoveAll();
        GetCGIArgs().Add("ID")->value.SetInt(static_cast<int32_t>(form->GetOID()));
        StartDraftFromForm(GetCGIArgs());
        SendWork();
    }

    // The route as stored on the request.
    std::string RouteJson(HObject* work) {
        // The model is given what was stored, not the FormStep list that was asked for. A step of
        // kind 1 with users 5 and 0 reads {"kind":1,"decision":0,"uids":[5,0]}; a step without a
        // member collection gets an empty list.
        std::ostringstream out;
        out << "[";
        HIterator* steps = AsCollection(work->GetObject("Titles"))->GetIterator();
        bool firstStep = true;
        while (steps->HasNext()) {
            HObject* step = steps->GetNext();
            out << (firstStep ? "" : ",") << "{\"kind\":" << step->GetValue("ParallelType").GetInt()
                << ",\"decision\":" << (step->GetValue("Decision").GetInt() != 0 ? 1 : 0) << ",\"uids\":[";
            firstStep = false;
            HCollection* members = AsCollection(step->GetObject("Members"));
            bool firstMember = true;
            if (members != nullptr) {
                HIterator* it = members->GetIterator();
                while (it->HasNext()) {
                    out << (firstMember ? "" : ",") << it->GetNext()->GetValue("UID").GetInt();
                    firstMember = false;
                }
            }
            out << "]}";
        }
        out << "]";
        return out.str();
    }

    // The callers use kind 3 for "Handle" and kind 2 for "Verify". A box that has no such relation
    // yet counts as an empty list.
    std::vector<uint32_t> BoxList(uint32_t user, const char* name, int32_t kind) {
        std::vector<uint32_t> ids;
        HCollection* list =
            AsCollection(static_cast<HTarget*>(GetWorkBox(user))->GetRelationOfKind(name, kind));
        if (list == nullptr) return ids;
        HIterator* it = list->GetIterator();
        while (it->HasNext()) ids.push_back(it->GetNext()->GetOID());
        return ids;
    }
    static bool Holds(const std::vector<uint32_t>& ids, uint32_t id) {
        for (uint32_t each : ids) {
            if (each == id) return true;
        }
        return false;
    }

    // The users whose Handle list holds the request, through its back links.
    std::vector<uint32_t> HandleHolders(HObject* work) {
        std::vector<uint32_t> users;
        // The users come in the order of the relation. RunCase picks one by index, so that order
        // is part of what a seed reproduces.
        HCollection* back = AsCollection(static_cast<HTarget*>(work)->GetRelationOfKind("Handler", 3));
        if (back == nullptr) return users;
        HIterator* it = back->GetIterator();
        while (it->HasNext()) users.push_back(m_boxOwner[it->GetNext()->GetOID()]);
        return users;
    }

    // The request's state in the model's words.
    std::string StateJson(HObject* work, int32_t code, int32_t most, bool checkBoxes) {
        auto* target = static_cast<HTarget*>(work);
        std::ostringstream out;
        out << "{\"code\":" << code << ",\"status\":" << Quote(work->GetValue("Status").GetText());
        HObject* titles = work->GetObject("Titles");
        HObject* current = FindCurrentStep(titles);
        // The index stays -1 when no step of the route is the current one.
        int index = -1, i = 0;
        // Both arrays are opened here and closed only where they are written out, after the walk
        // over the steps has filled them together.
        std::string results = "[", canceled = "[";
        HIterator* steps = AsCollection(titles)->GetIterator();
        while (steps->HasNext()) {
            HObject* step = steps->GetNext();
            if (step == current) index = i;
            results += (i == 0 ? "" : ",") + Quote(step->GetValue("Result").GetText());
            canceled += std::string(i == 0 ? "" : ",") + (step->GetValue("Canceled").GetInt() != 0 ? "1" : "0");
            ++i;
        }
        out << ",\"current\":" << index << ",\"results\":" << results << "],\"canceled\":" << canceled
            << "]";
        const std::vector<uint32_t> handlers = HandleHolders(work);
        out << ",\"handle\":[";
        for (size_t h = 0; h < handlers.size(); ++h) out << (h == 0 ? "" : ",") << handlers[h];
        out << "],\"ct\":{";
        bool first = true;
        for (uint32_t id : m_everyone) {
            // Users with type -1 are left out of "ct", so the model sees only those who have a
            // type for this request.
            const int32_t type = GetWorkFlowCurrentType(work, id);
            if (type == -1) continue;
            out << (first ? "" : ",") << "\"" << id << "\":" << type;
            first = false;
        }
        const bool verify = target->GetRelation("Verifier") != nullptr;
        out << "},\"verify\":" << (verify ? 1 : 0)
            << ",\"decision\":" << (work->GetValue("Decision").GetInt() != 0 ? 1 : 0);
        // The current handlers as the requester sees them, and the users
        // whose action settles the request (each asking for themselves).
        Login(m_requester);
        HString text;
        // A refusal is part of the state: code 501 would be written as the text "#501" instead of
        // ending the case.
        const int32_t failed = CodeOf([&] { text = GetCurrentHandlerText(work->GetOID(), most); });
        out << ",\"text\":" << (failed != 0 ? "\"#" + std::to_string(failed) + "\"" : Quote(text.GetText()))
            << ",\"deciding\":[";
        bool firstDeciding = true;
        // The question is about the logged-in user, hence a login for each. The requester is last
        // in m_everyone and so is the one still logged in when this method returns. A user whose
        // question throws keeps 0 and is not listed.
        for (uint32_t id : m_everyone) {
            Login(id);
            int32_t deciding = 0;
            CodeOf([&] { deciding = IsDecidingUser(work->GetOID()); });
            if (deciding == 1) {
                out << (firstDeciding ? "" : ",") << id;
                firstDeciding = false;
            }
        }
        out << "]}";
        if (checkBoxes) {
            for (uint32_t id : m_everyone) {
                // Each link is read from both ends: the box's own list must hold the request
                // exactly when the request's back links name that user.
                EXPECT_EQ(Holds(BoxList(id, "Handle", 3), work->GetOID()), Holds(handlers, id))
                    << "Handle list of user " << id << " and the request's back links differ";
            }
            EXPECT_EQ(Holds(BoxList(m_requester, "Verify", 2), work->GetOID()), verify)
                << "the Verify list and the request's back link differ";
        }
        return out.str();
    }

    // One case: its JSON line.
    std::string RunCase(uint32_t seed, bool checkBoxes) {
        std::mt19937 rng(seed);
        const std::vector<FormStep> route = RandomRoute(rng);
        Send(route);
        // The new request is found as the one with the highest OID in the collection, which also
        // holds the requests of all earlier cases.
        HObject* work = nullptr;
        HIterator* it = AsCollection(GetWorkCollection())->GetIterator();
        while (it->HasNext()) {
            HObject* each = it->GetNext();
            if (work == nullptr || each->GetOID() > work->GetOID()) work = each;
        }
        EXPECT_NE(work, nullptr);
        // EXPECT_NE records the failure but does not leave the method, so this return keeps the
        // null from being used.
        if (work == nullptr) return std::string();
        const int32_t most = static_cast<int32_t>(rng() % 4);
        std::ostringstream line;
        line << "{\"seed\":" << seed << ",\"requester\":" << m_requester << ",\"max\":" << most
             << ",\"names\":{";
        for (size_t u = 0; u < m_everyone.size(); ++u) {
            line << (u == 0 ? "" : ",") << "\"" << m_everyone[u] << "\":" << Quote(m_names[u].c_str());
        }
        line << "}"
             << ",\"route\":" << RouteJson(work) << ",\"actions\":[";
        // The first state is the one after the send, before any action, so "observed" always has
        // one entry more than "actions".
        std::string states = StateJson(work, 0, most, checkBoxes);
        // Answers mostly come from the handlers who hold the request, in
        // the kind of answer their current type calls for, sometimes from
        // anyone; the requester now and then withdraws.
        std::vector<uint32_t> handlers;
        // A user named in several steps is entered once for each, and is drawn that much more
        // often below. The list cannot be empty, since the decision step has no omitted member;
        // the modulo by its size relies on that.
        for (const FormStep& step : route) {
            for (uint32_t id : step.defaults) {
                if (id != 0) handlers.push_back(id);
            }
        }
        const int actions = 1 + static_cast<int>(rng() % 10);
        // The order matches act: 0 approves, 1 rejects, 2 confirms and 3 withdraws.
        const char* names[] = {"approve", "reject", "confirm", "cancel"};
        for (int a = 0; a < actions; ++a) {
            // Handlers of a kind-2 step have no answer mode, so AnswerWork
            // never passes such a step; now and then a member of one gets
            // its answer written directly, followed by the step, status and
            // delivery rules.
            if (rng() % 100 < 8) {
                // Open members are gathered from all kind-2 steps, not just the current one, so an
                // answer may be written ahead of its turn. Omitted members and those already
                // answered are passed over. If none is open, the round goes on as an ordinary
                // action.
                std::vector<std::pair<int, int>> open;  // step, member
                HIterator* steps = AsCollection(work->GetObject("Titles"))->GetIterator();
                std::vector<HObject*> stepList;
                for (int s = 0; steps->HasNext(); ++s) {
                    HObject* step = steps->GetNext();
                    stepList.push_back(step);
                    if (step->GetValue("ParallelType").GetInt() != 2) continue;
                    HIterator* it = AsCollection(step->GetObject("Members"))->GetIterator();
                    for (int m = 0; it->HasNext(); ++m) {
                        HObject* member = it->GetNext();
                        if (member->GetValue("UID").GetInt() != 0 && member->GetValue("Result").IsEmpty()) {
                            open.emplace_back(s, m);
                        }
                    }
                }
                if (!open.empty()) {
                    const auto [s, m] = open[rng() % open.size()];
                    const char* result = rng() % 100 < 85 ? "Approve" : "Reject";
                    HIterator* it = AsCollection(stepList[s]->GetObject("Members"))->GetIterator();
                    // The first GetNext gives member 0, so m further calls reach member m: for m =
                    // 2, three calls in all.
                    HObject* member = it->GetNext();
                    for (int i = 0; i < m; ++i) member = it->GetNext();
                    member->SetValue("Result", HValue(result));
                    int32_t rejected = 0;
                    // The order matters: the step is settled from the member's new answer, the
                    // request's status from its steps, and only then is the step that is now
                    // current delivered.
                    CompleteStep(stepList[s], &rejected);
                    ComputeWorkStatus(work);
                    DeliverCurrentStep(work);
                    line << (a == 0 ? "" : ",") << "{\"act\":\"set\",\"step\":" << s << ",\"member\":" << m
                         << ",\"result\":\"" << result << "\"}";
                    states += "," + StateJson(work, 0, most, checkBoxes);
                    // The round is complete with its action and state written; going on would add
                    // a second action to it.
                    continue;
                }
            }
            std::vector<uint32_t> holders = HandleHolders(work);
            // These defaults are the withdrawal, which stands in about 5 of 100 rounds; otherwise
            // both are replaced.
            uint32_t user = m_requester;
            int act = 3;
            if (rng() % 100 >= 5) {
                // Four times in five a user who holds the request answers. The rest, and all
                // rounds where nobody holds it, draw from the route's handlers or, one time in
                // four, from everyone including the requester, so that refusals are covered too.
                if (!holders.empty() && rng() % 5 != 0) {
                    user = holders[rng() % holders.size()];
                } else {
                    user = rng() % 4 == 0 ? m_everyone[rng() % m_everyone.size()]
                                          : handlers[rng() % handlers.size()];
                }
                // Type 2 calls for a confirmation. A roll of 85 makes such a user approve, which
                // is the wrong kind of answer, and makes any other user reject.
                const bool confirming = GetWorkFlowCurrentType(work, user) == 2;
                const unsigned roll = rng() % 100;
                if (confirming) {
                    act = roll < 80 ? 2 : roll < 90 ? 0 : 1;
                } else {
                    act = roll < 75 ? 0 : roll < 88 ? 1 : 2;
                }
            }
            Login(user);
            // A refused action does not end the case: its code goes into the next state, and the
            // model has to agree with the refusal and with what the request looks like after it.
            const int32_t code = CodeOf([&] {
                if (act == 3) {
                    CancelWork(work->GetOID(), HValue("withdrawn"));
                } else {
                    AnswerWork(work->GetOID(), act == 0, act == 1, act == 2, HValue("ok"), 0);
                }
            });
            line << (a == 0 ? "" : ",") << "{\"user\":" << user << ",\"act\":\"" << names[act] << "\"}";
            states += "," + StateJson(work, code, most, checkBoxes);
        }
        line << "],\"observed\":[" << states << "]}";
        return line.str();
    }

    uint32_t m_requester = 0;
    std::vector<uint32_t> m_users, m_everyone;
    std::vector<std::string> m_names;  // of m_everyone
    // Maps a work box's OID to the user it belongs to.
    std::map<uint32_t, uint32_t> m_boxOwner;
};

TEST_F(WorkFlowRouteModelTest, RandomRoutesAgreeWithTheModel) {
    REQUIRE_COMPONENT(test_components::PythonHas("json"), "python3");
    std::vector<uint32_t> seeds;
    // A single seed takes precedence over the number of cases. It becomes case 0, so its work box
    // lists are checked as well, whatever its place in a full run.
    if (const char* one = std::getenv("WORKFLOW_MODEL_SEED")) {
        seeds.push_back(static_cast<uint32_t>(std::strtoul(one, nullptr, 10)));
    } else {
        const char* many = std::getenv("WORKFLOW_MODEL_CASES");
        const int cases = many != nullptr ? std::atoi(many) : kCases;
        // Case i has seed 1000 + i, so the default run covers 1000 to 1999.
        for (int i = 0; i < cases; ++i) seeds.push_back(static_cast<uint32_t>(1000 + i));
    }
    // WORKFLOW_MODEL_KEEP=path keeps the cases in that file.
    const char* keep = std::getenv("WORKFLOW_MODEL_KEEP");
    const std::string input = keep != nullptr ? std::string(keep) : m_dir + "/model_cases.jsonl";
    {
        std::ofstream out(input);
        for (size_t i = 0; i < seeds.size(); ++i) {
            out << RunCase(seeds[i], i < static_cast<size_t>(kBoxChecks)) << "\n";
        }
        // Buffered output may fail only when it is flushed, so the file is closed before its state
        // is tested, and before the model reads it.
        out.close();
        ASSERT_FALSE(out.fail()) << "could not write the cases to " << input;
    }
    // The path stands in single quotes in the command, so a path given through WORKFLOW_MODEL_KEEP
    // must not contain one.
    const std::string output = RunCommand("python3 '" + Source() +
                                          "/tests/QorinObject/WorkFlow/workflow_model.py' < '" + input + "'");
    // The absence of mismatches alone would also hold for a model that stopped early or never ran,
    // so the count must match too. The comma ends the number: "checked 100, " is not found in
    // "checked 1000, ".
    EXPECT_NE(output.find("checked " + std::to_string(seeds.size()) + ", "), std::string::npos) << output;
    EXPECT_EQ(output.find("MISMATCH"), std::string::npos) << output;
    // Only the file in the test's own directory is removed; one that was asked for stays.
    if (keep == nullptr) std::remove(input.c_str());
}

}  // namespace
