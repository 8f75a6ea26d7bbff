// Random sequences of route-step insertions, moves, deletions and
// reorderings against route_order_model.py, an independent model of where
// each step lands, which moves are refused and the order invariant
// (ordinary steps, the decision step, confirmation steps). Every case is one
// JSON line with each operation, its answer and the route after it; the
// model names the cases it disagrees with by their seed (rerun one with
// ROUTE_ORDER_SEED=n, keep the cases with ROUTE_ORDER_KEEP=path).

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowForms.h"
#include "QorinObject/WorkFlow/HWorkFlowRouteSteps.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HDWordArray.h"

using namespace workflow_test;

namespace {

// Seeds run from 7000 up to 7000 + kCases - 1, so raising this adds cases without changing the
// existing ones. Changing kOperations changes the length of every case, though the shorter
// sequence stays the start of the longer one.
constexpr int kCases = 2000;
constexpr int kOperations = 14;

// All cases of a run share one store, one logged-in user and one step title. Each case adds a form
// of its own, so the routes of different cases do not mix.
class WorkFlowRouteOrderTest : public WorkFlowTest {
protected:
    void SetUp() override {
        WorkFlowTest::SetUp();
        m_user = AddUser("U");
        Login(m_user);
        AsVector(GetStepTitles())->Add(HValue("Step"));
    }

    // Steps in route order. A form with no "Titles" child gives an empty list, which RouteJson
    // prints as [] and PickStep answers with an ID that is no step.
    std::vector<HObject*> Steps(uint32_t form) {
        std::vector<HObject*> steps;
        HObject* route = AsCollection(GetWorkFlowForms())->Lookup(form)->GetObject("Titles");
        if (route == nullptr) return steps;
        HIterator* it = AsCollection(route)->GetIterator();
        while (it->HasNext()) steps.push_back(it->GetNext());
        return steps;
    }

    // One [object ID, ParallelType, Decision] triple per step, in route order. A route with a
    // plain step 12 and a confirmation step 15 reads [[12,0,0],[15,4,0]].
    std::string RouteJson(uint32_t form) {
        std::ostringstream out;
        out << "[";
        bool first = true;
        for (HObject* step : Steps(form)) {
            out << (first ? "" : ",") << "[" << step->GetOID() << ","
                << step->GetValue("ParallelType").GetInt() << ","
                << step->GetValue("Decision").GetInt() << "]";
            first = false;
        }
        return out.str() + "]";
    }

    // One random step of the route (0 for an empty route, sometimes an ID
    // that is no step).
    uint32_t PickStep(std::mt19937& random, uint32_t form) {
        std::vector<HObject*> steps = Steps(form);
        // The empty check comes first: it keeps the modulo below from dividing by zero, and an
        // empty route takes no number from the generator. Otherwise about one pick in ten gives
        // 424242, to exercise an unknown step.
        if (steps.empty() || random() % 10 == 0) return 424242;
        return steps[random() % steps.size()]->GetOID();
    }

    std::string RunCase(uint32_t seed) {
        // The seed fixes the whole case. std::mt19937 yields the same numbers on every platform,
        // and plain modulo is used where the standard distributions may differ between libraries.
        // Steps are drawn by position, not by ID, so a case rerun alone takes the same choices
        // although its object IDs differ.
        std::mt19937 random(seed);
        const uint32_t form = AddWorkFlowForm("F", 0, "");
        std::ostringstream out;
        out << "{\"seed\":" << seed << ",\"ops\":[";
        for (int i = 0; i < kOperations; ++i) {
            std::ostringstream op;
            int32_t answer = 0;
            // Of ten values, 0 to 4 add a step, 5 to 7 move one, 8 deletes one and 9 reorders, so
            // routes tend to grow while they are being rearranged.
            const uint32_t pick = random() % 10;
            try {
                if (pick < 5) {
                    // Two spellings of the decision kind check that case does not matter; "Other"
                    // is a kind that is neither decision nor confirmation.
                    static const char* const kKinds[] = {"", "Decision", "decision", "Confirm",
                                                         "Other"};
                    const char* kind = kKinds[random() % 5];
                    int32_t type = int32_t(random() % 2);
                    if (HStrCmpNoCase(kind, "Confirm") == 0) type = 4;
                    if (HStrCmpNoCase(kind, "Decision") == 0) type = 0;
                    // Comes after the kind has set its type, so that it can override it: 2 + 0 * 3
                    // gives 2 and 2 + 1 * 3 gives 5.
                    if (random() % 12 == 0) type = 2 + int32_t(random() % 2) * 3;  // refused
                    // The operation is written before the call, here and in the other branches, so
                    // a refused call still leaves its full description in the line.
                    op << "\"op\":\"add\",\"kind\":\"" << kind << "\",\"type\":" << type;
                    answer = static_cast<int32_t>(AddWorkFlowRouteStep(form, kind, 0, type, &m_user, 1));
                } else if (pick < 8) {
                    const int32_t up = int32_t(random() % 2);
                    const uint32_t step = PickStep(random, form);
                    op << "\"op\":\"move\",\"up\":" << up << ",\"step\":" << step;
                    answer = MoveWorkFlowRouteStep(up, form, step);
                } else if (pick < 9) {
                    const uint32_t step = PickStep(random, form);
                    op << "\"op\":\"delete\",\"step\":" << step;
                    answer = static_cast<int32_t>(DeleteWorkFlowRouteStep(form, step));
                } else {
                    // A reordering from random parts of the route.
                    HDWordArray first, last;
                    std::ostringstream a, b;
                    for (HObject* step : Steps(form)) {
                        if (random() % 2 == 0) continue;
                        HDWordArray& target = random() % 2 == 0 ? first : last;
                        // The position is 0 to GetCount() - 1, and 0 for an empty list, where the
                        // modulo would divide by zero. The IDs therefore arrive in an order unlike
                        // the route's, with about half the steps left out.
                        target.InsertAt(target.GetCount() == 0 ? 0 : int32_t(random() % target.GetCount()),
                                        step->GetOID());
                    }
                    for (int32_t k = 0; k < first.GetCount(); ++k) a << (k ? "," : "") << first.GetAt(k);
                    for (int32_t k = 0; k < last.GetCount(); ++k) b << (k ? "," : "") << last.GetAt(k);
                    // About two in three reorderings name no decision step. A picked one may also
                    // be in one of the two lists, or be no step at all.
                    const uint32_t decision = random() % 3 == 0 ? PickStep(random, form) : 0;
                    op << "\"op\":\"order\",\"a\":[" << a.str() << "],\"d\":" << decision << ",\"b\":["
                       << b.str() << "]";
                    answer = SetWorkFlowRouteOrder(first, decision, last, form);
                }
            } catch (const HServerException& e) {
                // A refusal shares the answer field with normal results and is told apart by its
                // sign: code 501 is written as -501.
                answer = -e.GetCode();
            }
            // Reached after a refusal too, so the model also sees what the route looks like when
            // an operation was turned down.
            out << (i ? "," : "") << "{" << op.str() << ",\"answer\":" << answer
                << ",\"route\":" << RouteJson(form) << "}";
        }
        return out.str() + "]}";
    }

    uint32_t m_user = 0;
};

TEST_F(WorkFlowRouteOrderTest, RandomSequencesAgreeWithTheModel) {
    REQUIRE_COMPONENT(test_components::PythonHas("json"), "python3");
    std::vector<uint32_t> seeds;
    if (const char* one = std::getenv("ROUTE_ORDER_SEED")) {
        // Text that is not a number becomes seed 0 and still runs one case.
        seeds.push_back(static_cast<uint32_t>(std::strtoul(one, nullptr, 10)));
    } else {
        for (int i = 0; i < kCases; ++i) seeds.push_back(static_cast<uint32_t>(7000 + i));
    }
    // ROUTE_ORDER_KEEP=path keeps the cases in that file.
    const char* keep = std::getenv("ROUTE_ORDER_KEEP");
    const std::string input = keep != nullptr ? std::string(keep) : m_dir + "/route_order_cases.jsonl";
    {
        // The inner block closes the stream before Python reads the file; without it the last
        // buffered cases could be missing.
        std::ofstream out(input);
        for (uint32_t seed : seeds) out << RunCase(seed) << "\n";
    }
    const std::string output = RunCommand("python3 '" + Source() +
                                          "/tests/QorinObject/WorkFlow/route_order_model.py' < '" +
                                          input + "'");
    // The space after the count matters: "checked 200 " is not found in "checked 2000 ". The line
    // also catches a script that stops early and so prints no mismatch.
    EXPECT_NE(output.find("checked " + std::to_string(seeds.size()) + " "), std::string::npos)
        << output;
    EXPECT_EQ(output.find("MISMATCH"), std::string::npos) << output;
    if (keep == nullptr) std::remove(input.c_str());
}

}  // namespace
