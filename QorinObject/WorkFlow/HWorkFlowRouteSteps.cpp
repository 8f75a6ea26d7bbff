/*
 * Builds and edits the approval route stored in a form's "Titles": it adds, changes, deletes and
 * reorders steps and gives a step's handlers as text. The insert functions keep a layout of
 * ordinary steps first, then at most one decision step, then the confirmation steps, and the move
 * and reorder functions work towards the same layout. Steps are read through StepsOf, so positions
 * mean route order, while changes go to the stored list itself. The editing functions check the
 * user's rights before touching the form and stamp it after a change.
 */
#include "QorinObject/WorkFlow/HWorkFlowRouteSteps.h"

#include <algorithm>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowDraft.h"
#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowForms.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/HWorkFlowWork.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowAdmin.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HServerException.h"
#include "odb/HObjectPath.h"

using namespace workflow_detail;

namespace {

// Handler text pieces: "省略", "、", "（", "）".
constexpr char kOmitted[] = "\x8f\xc8\x97\xaa";
constexpr char kSeparator[] = "\x81\x41";
constexpr char kOpenBracket[] = "\x81\x69";
constexpr char kCloseBracket[] = "\x81\x6a";
constexpr char kMore[] = "...";
// Names shown before "..." when the text is limited.
constexpr int32_t kLimitedNames = 3;

// An absent "Decision" reads like 0, so steps made without the flag are ordinary ones.
bool IsDecision(HObject* step) {
    const HValue& decision = step->GetValue("Decision");
    return !decision.IsEmpty() && decision.GetInt() != 0;
}

int32_t KindOf(HObject* step) { return step->GetValue("ParallelType").GetInt(); }

// The steps in route order, whatever direction the list walks.
std::vector<HObject*> StepsOf(HCollection* route) {
    std::vector<HObject*> steps;
    // The positions counted by the callers are turned into MoveUp and MoveDown calls, so a
    // backward walk would shift steps the wrong way.
    WithForwardWalk(route, [&] {
        WalkCollection(route, [&](HObject* step) {
            steps.push_back(step);
            return true;
        });
    });
    return steps;
}

// For callers that cannot go on without a list; the others use AsCollection and answer 0 or an
// empty text themselves.
HCollection* RouteOf(HObject* route) {
    HCollection* list = AsCollection(route);
    if (list == nullptr) throw HServerException(501);
    return list;
}

// Answers null when the list refuses the step. AddWorkFlowRouteStep turns that into 502.
HObject* NewStepAtEnd(HCollection* route, HObject* routeObject) {
    HObject* step = NewObjectOfClass("Object", routeObject);
    if (route->Add(step) == 0) return nullptr;
    return step;
}

// Each call moves the step one place, so places must not exceed the number of steps before it. The
// insert functions count it from the steps present before the new one was added.
void MoveUpPlaces(HCollection* route, HObject* step, int32_t places) {
    for (int32_t i = 0; i < places; ++i) route->MoveUp(step->GetOID());
}

HObject* FormByOID(uint32_t formID) {
    return GetChildByOID(GetWorkFlowForms(), formID, HTYPE_TARGET);
}

// The form's existing route (501 without one).
HObject* ExistingRoute(HObject* form) {
    HObject* route = form->GetObject("Titles");
    if (route == nullptr) throw HServerException(501);
    return route;
}

// A group step is not accepted here, although the insert functions and FindCurrentStep allow for
// that kind.
void RequireStepKind(int32_t type) {
    if (type != kStepSerial && type != kStepParallel && type != kStepConfirm) {
        throw HServerException(10204);
    }
}

// The entry of the workflow's step-name list at index; 10204 when it is
// empty or the index lies outside the list.
HString StepName(int32_t index) {
    HVector* titles = AsVector(GetStepTitles());
    HString name;
    if (titles != nullptr && index >= 0 && index < titles->GetCount()) {
        name = titles->GetAt(index).GetText();
    }
    if (name.IsEmpty()) throw HServerException(10204);
    return name;
}

// Adds to the members already there, so a caller that wants a fresh list empties it first. A null
// userIDs leaves the list as it is, but "Members" is made in either case.
void FillMembers(HObject* step, int32_t type, const uint32_t* userIDs, int32_t count) {
    HObject* members = GetOrCreateChild(step, "Members", HTYPE_COLLECTION, "List");
    HCollection* list = AsCollection(members);
    // The cut comes before the users are checked: a serial step given an unknown user and then
    // user 5 ends up with no member.
    if (type == kStepSerial && count > 1) count = 1;
    for (int32_t i = 0; i < count && userIDs != nullptr; ++i) {
        const uint32_t id = userIDs[i];
        // An ID of 0 is kept on purpose as the mark for an omitted handler; other IDs must belong
        // to a known user. In a parallel step 5, 5, 0 becomes the two members 5 and 0.
        if (id != 0 && FindUser(id) == nullptr) continue;
        const HValue value(static_cast<int32_t>(id));
        if (FindWorkFlowMemberByValue(members, "Default", value) != nullptr) continue;
        HObject* member = NewObjectOfClass("Object", members);
        if (list->Add(member) == 0) throw HServerException(502);
        member->SetValue("Default", value);
    }
}

bool Holds(const std::vector<uint32_t>& ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void Drop(std::vector<uint32_t>& ids, uint32_t id) {
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

std::vector<uint32_t> ToVector(const HDWordArray& ids) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < ids.GetCount(); ++i) out.push_back(ids.GetAt(i));
    return out;
}

}  // namespace

// --- Building ---------------------------------------------------------------------

HObject* AppendWorkFlowStep(HObject* route) { return NewStepAtEnd(RouteOf(route), route); }

// Counts from the end how many steps must stay behind the new one: the trailing steps of kind
// kStepGroup or higher, and the decision step if it stands directly before them. For S1, S2, D,
// C1, C2 with C1 and C2 of such a kind, places is 3 and the result is S1, S2, new, D, C1, C2.
HObject* InsertWorkFlowStep(HObject* route) {
    HCollection* list = RouteOf(route);
    const std::vector<HObject*> steps = StepsOf(list);
    int32_t places = 0;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (IsDecision(*it)) {
            ++places;
            break;
        }
        // An ordinary step ends the count, so the new one lands directly after it.
        if (KindOf(*it) < kStepGroup) break;
        ++places;
    }
    HObject* step = NewStepAtEnd(list, route);
    if (step != nullptr) MoveUpPlaces(list, step, places);
    return step;
}

// Places the decision step before the trailing steps of kind kStepGroup or higher, so S1, C1
// becomes S1, D, C1.
HObject* InsertWorkFlowDecisionStep(HObject* route) {
    HCollection* list = RouteOf(route);
    const std::vector<HObject*> steps = StepsOf(list);
    int32_t places = 0;
    bool trailing = true;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        // The loop runs through the whole route even after trailing is false, so that an earlier
        // decision step is found before anything is added.
        if (IsDecision(*it)) throw HWorkFlowException(kWorkFlowSecondDecision);
        if (trailing && KindOf(*it) >= kStepGroup) {
            ++places;
        } else {
            trailing = false;
        }
    }
    HObject* step = NewStepAtEnd(list, route);
    if (step == nullptr) return nullptr;
    MoveUpPlaces(list, step, places);
    step->SetInt("Decision", 1);
    return step;
}

int32_t HasWorkFlowDecisionStep(HObject* route) {
    for (HObject* step : StepsOf(AsCollection(route))) {
        if (IsDecision(step)) return 1;
    }
    return 0;
}

// Answers the first match or null. FillMembers uses it to keep a user from being entered twice in
// one step.
HObject* FindWorkFlowMemberByValue(HObject* list, const char* name, const HValue& value) {
    HObject* found = nullptr;
    WalkCollection(AsCollection(list), [&](HObject* member) {
        if (member->GetValue(name) == value) {
            found = member;
            return false;
        }
        return true;
    });
    return found;
}

// --- Administration -----------------------------------------------------------

uint32_t AddWorkFlowRouteStep(uint32_t formID, const char* kindText, int32_t titleIndex,
                              int32_t type, const uint32_t* userIDs, int32_t count) {
    RequireLoginUserID();
    RequireStepKind(type);
    RequireWorkFlowManagement(formID);
    HObject* form = FormByOID(formID);
    HObject* route = GetRouteSteps(form, "List");
    const bool decision = Is(kindText, "Decision");
    // Checked before StepName, so a second decision is reported as such even when the title index
    // is wrong too.
    if (decision && HasWorkFlowDecisionStep(route) != 0) {
        throw HWorkFlowException(kWorkFlowSecondDecision);
    }
    // The name is checked first, so that a refused step is never left made.
    const HString name = StepName(titleIndex);
    HObject* step = nullptr;
    if (decision) {
        step = InsertWorkFlowDecisionStep(route);
    } else if (Is(kindText, "Confirm")) {
        // Confirmation steps belong at the end, so no place has to be counted.
        step = AppendWorkFlowStep(route);
    } else {
        step = InsertWorkFlowStep(route);
    }
    if (step == nullptr) throw HServerException(502);
    step->SetValue("Name", HValue(name.GetText()));
    step->SetInt("ParallelType", type);
    FillMembers(step, type, userIDs, count);
    StampWorkFlowForm(form);
    return step->GetOID();
}

void ModifyWorkFlowRouteStep(uint32_t formID, uint32_t stepID, int32_t titleIndex, int32_t type,
                             const uint32_t* userIDs, int32_t count) {
    RequireStepKind(type);
    RequireWorkFlowManagement(formID);
    HObject* form = FormByOID(formID);
    HObject* step = GetChildByOID(ExistingRoute(form), stepID, 0);
    // Read before the first change, so a wrong title index leaves the step as it was.
    const HString name = StepName(titleIndex);
    step->SetValue("Name", HValue(name.GetText()));
    step->SetInt("ParallelType", type);
    // A decision step has to be serial, so another kind takes the flag away. Changing back to
    // serial does not restore it.
    if (type != kStepSerial) step->SetInt("Decision", 0);
    HCollection* members = AsCollection(step->GetObject("Members"));
    // The handlers are replaced, not merged; without this, users missing from the new list would
    // stay.
    if (members != nullptr) members->RemoveAll();
    FillMembers(step, type, userIDs, count);
    StampWorkFlowForm(form);
}

uint32_t DeleteWorkFlowRouteStep(uint32_t formID, uint32_t stepID) {
    RequireWorkFlowManagement(formID);
    HObject* form = FormByOID(formID);
    AsCollection(GetRouteSteps(form, nullptr))->RemoveByOID(stepID);
    StampWorkFlowForm(form);
    // The ID comes back as given, whether or not the route held such a step.
    return stepID;
}

// Moves a step one place and answers 0 when the move would break the layout. In S1, S2, D, C1, C2
// the moves S2 down, C1 up and D either way are refused, while S1 down and C2 up go through.
int32_t MoveWorkFlowRouteStep(int32_t up, uint32_t formID, uint32_t stepID) {
    RequireLoginUserID();
    RequireWorkFlowManagement(formID);
    HObject* form = FormByOID(formID);
    HCollection* route = AsCollection(ExistingRoute(form));
    if (route == nullptr) return 0;
    const std::vector<HObject*> steps = StepsOf(route);
    const int32_t count = static_cast<int32_t>(steps.size());
    int32_t decision = -1;
    int32_t position = -1;
    for (int32_t i = 0; i < count; ++i) {
        if (decision < 0 && IsDecision(steps[i])) decision = i;
        if (position < 0 && steps[i]->GetOID() == stepID) position = i;
    }
    // Covers a step that is not in the route as well as the decision step, which stays where it
    // is.
    if (position < 0 || position == decision) return 0;
    const int32_t kind = KindOf(steps[position]);
    int32_t moved = 0;
    if (up != 0) {
        if (position == 0) return 0;
        if (kind == kStepConfirm && KindOf(steps[position - 1]) != kStepConfirm) return 0;
        moved = route->MoveUp(stepID);
    } else {
        // Without a decision step, decision is -1 and position + 1 cannot equal it, so the test
        // then has no effect.
        if (position == count - 1 || position + 1 == decision) return 0;
        if (kind != kStepConfirm && KindOf(steps[position + 1]) == kStepConfirm) return 0;
        moved = route->MoveDown(stepID);
    }
    // The form is stamped only when the list really changed.
    if (moved == 0) return 0;
    StampWorkFlowForm(form);
    return 1;
}

// The caller's lists are wishes that are matched against the route first: a step in the wrong list
// is dropped from it, and one that was left out is added at the end of the right one.
int32_t SetWorkFlowRouteOrder(const HDWordArray& ordinary, uint32_t decisionID,
                              const HDWordArray& confirmation, uint32_t formID) {
    RequireLoginUserID();
    RequireWorkFlowManagement(formID);
    HObject* form = FormByOID(formID);
    HCollection* route = AsCollection(ExistingRoute(form));
    if (route == nullptr) return 0;
    std::vector<uint32_t> first = ToVector(ordinary);
    std::vector<uint32_t> last = ToVector(confirmation);
    uint32_t decision = 0;
    bool routeHasDecision = false;
    for (HObject* step : StepsOf(route)) {
        const uint32_t id = step->GetOID();
        const int32_t kind = KindOf(step);
        if (kind == kStepSerial && IsDecision(step)) {
            Drop(first, id);
            Drop(last, id);
            // The route's own decision step takes precedence; decisionID is used only when the
            // route has none.
            if (!routeHasDecision) decision = id;
            routeHasDecision = true;
        } else if (kind == kStepSerial || kind == kStepParallel) {
            if (!Holds(first, id)) first.push_back(id);
            Drop(last, id);
        } else if (kind == kStepConfirm) {
            Drop(first, id);
            if (!Holds(last, id)) last.push_back(id);
        }
    }
    if (!routeHasDecision) decision = decisionID;
    // Sending the steps to the tail one after another leaves them in that order. For a route 1, 2,
    // 3 (decision), 4 (confirmation) with ordinary holding just 2 and confirmation empty, first
    // becomes 2, 1 and last becomes 4, so the route ends as 2, 1, 3, 4.
    for (uint32_t id : first) route->MoveToTail(id);
    if (decision != 0) route->MoveToTail(decision);
    for (uint32_t id : last) route->MoveToTail(id);
    StampWorkFlowForm(form);
    return 1;
}

int32_t IsWorkFlowDecisionStep(uint32_t formID, uint32_t stepID) {
    HObject* form = FormByOID(formID);
    for (HObject* step : StepsOf(AsCollection(ExistingRoute(form)))) {
        // The first decision step settles the answer, so the walk ends there whichever ID it has.
        if (IsDecision(step)) return step->GetOID() == stepID ? 1 : 0;
    }
    return 0;
}

HString GetWorkFlowRouteStepText(uint32_t formID, uint32_t stepID, int32_t limit,
                                 int32_t brackets) {
    RequireLoginUserID();
    HObject* form = FormByOID(formID);
    HCollection* route = AsCollection(ExistingRoute(form));
    HString text;
    if (route == nullptr) return text;
    HObject* step = route->Lookup(stepID);
    if (step == nullptr) return text;
    int32_t names = 0;
    WalkCollection(AsCollection(step->GetObject("Members")), [&](HObject* member) {
        const uint32_t id = member->GetValue("Default").GetDWord();
        // One omitted handler stands for the whole step: names collected so far are thrown away
        // and the text is just the omitted mark.
        if (id == 0) {
            text = brackets != 0 ? kOpenBracket : "";
            text += kOmitted;
            if (brackets != 0) text += kCloseBracket;
            return false;
        }
        HObject* user = FindUser(id);
        if (user == nullptr) return true;
        // Tested after unknown users are skipped, so they do not use up the limit. With a limit,
        // three known users are shown plainly and a fourth adds "..." in place of the name.
        if (limit != 0 && names >= kLimitedNames) {
            text += kMore;
            return false;
        }
        if (!text.IsEmpty()) text += kSeparator;
        text += user->GetValue("Name").GetText();
        ++names;
        return true;
    });
    return text;
}

// With flag 0 the draft's step name is removed. Otherwise, unlike StepName, an index outside the
// list is no error and stores an empty name.
void SetDraftRouteStepName(int32_t flag, int32_t titleIndex) {
    HObject* title = GetOrCreateChild(GetDraftObject(), "Title", 0, "Object");
    if (flag == 0) {
        title->RemoveValue("Name");
        return;
    }
    HVector* titles = AsVector(GetStepTitles());
    HString name;
    if (titles != nullptr && titleIndex >= 0 && titleIndex < titles->GetCount()) {
        name = titles->GetAt(titleIndex).GetText();
    }
    title->SetValue("Name", HValue(name.GetText()));
}
