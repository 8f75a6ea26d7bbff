/*
 * Stores the scripts of a database, each a named combination of a query, a view and a sort
 * setting, as members of the "Scripts" list under the database's inner object. Creating and
 * editing both end in SetDBScript, which checks the name before it writes any setting. A script
 * holds only the IDs of its query and view, so whether it is denied or still alive is worked out
 * from the database's current views and queries at each read.
 */
#include "db/HDBScript.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBHelpers.h"
#include "db/HDBQuery.h"
#include "db/HDBView.h"
#include "db/internal/HDBStoredSettings.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HServerException.h"
#include "system/HQorinException.h"

// The registered names must stay equal to what GetClassName answers and to the names passed to
// NewObjectOfClass, GetOrCreateChild and FindDBChildOfClass below.
static HObjectRegister<HDBScripts> s_registerScripts("DBScripts");
static HObjectRegister<HDBScript> s_registerScript("DBScript");

namespace {

// Throws 10204 for a blank name and 13880 when another script of the list
// has it (exceptID: the script being written, 0 for a new one).
void CheckScriptName(HObject* scripts, const char* name, uint32_t exceptID) {
    if (name == nullptr || HMbsIsBlank(name)) HTHROW(HServerException, 10204);
    HCollection* list = AsCollection(scripts);
    // Without a list there is nothing to collide with, so a name that is not blank passes.
    if (list == nullptr) return;
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        HObject* member = it->GetNext();
        // Leaving out the script being written lets an edit keep its own name. With exceptID 0
        // every member is compared.
        if (member == nullptr || (exceptID != 0 && member->GetOID() == exceptID)) continue;
        // The comparison is byte for byte: "Sales" and "sales" can stand side by side.
        if (std::strcmp(member->GetValue("Name").GetText(), name) == 0) {
            HTHROW(HQorinException, 13880);
        }
    }
}

// Unlike GetDBScripts, this makes the list when the database has none yet.
HObject* ScriptsOf(HObject* inner) {
    return GetOrCreateChild(inner, "Scripts", HTYPE_COLLECTION, "DBScripts");
}

}  // namespace

// --- The classes. ------------------------------------------------------------------------

HDBScripts::~HDBScripts() = default;

const char* HDBScripts::GetClassName() { return "DBScripts"; }

HDBScript::~HDBScript() = default;

const char* HDBScript::GetClassName() { return "DBScript"; }

// "Deny" and "CheckAlive" are computed and answer True or Empty, never a stored value; other names
// go to HTarget. The getters below call HTarget::GetValue directly and so skip these two tests.
const HValue& HDBScript::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "Deny") == 0) {
        return IsDenied() ? HValue::True : HValue::Empty;
    }
    if (name != nullptr && HStrCmpNoCase(name, "CheckAlive") == 0) {
        return IsAlive() ? HValue::True : HValue::Empty;
    }
    return HTarget::GetValue(name);
}

const char* HDBScript::GetName() { return HTarget::GetValue("Name").GetText(); }
uint32_t HDBScript::GetQuery() { return HTarget::GetValue("Query").GetDWord(); }
uint32_t HDBScript::GetView() { return HTarget::GetValue("View").GetDWord(); }
const HValue& HDBScript::GetSortField() { return HTarget::GetValue("SortField"); }
int32_t HDBScript::GetOrder() { return HTarget::GetValue("Order").GetInt(); }

// A view or query ID of 0 names none in particular, so it needs access to all of them. With view 5
// and query 0, view 5 must exist and not be disabled, and every query must be accessible. A named
// view or query that no longer exists also denies the script.
bool HDBScript::IsDenied() {
    HObject* inner = GetDBInnerOf(this);
    const uint32_t viewID = GetView();
    if (viewID != 0) {
        HDBView* view = FindDBView(GetDBViews(inner), viewID);
        if (view == nullptr || view->IsDisabled(false)) return true;
    } else if (!AllViewsAccessible(inner)) {
        return true;
    }
    const uint32_t queryID = GetQuery();
    if (queryID == 0) return !AllQueriesAccessible(inner);
    HDBQuery* query = FindDBQuery(GetDBQueries(inner), queryID);
    return query == nullptr || query->IsDenied();
}

// Tests existence only, not rights: a script can be alive and still denied. An ID of 0 refers to
// nothing that could be deleted, so it passes.
bool HDBScript::IsAlive() {
    HObject* inner = GetDBInnerOf(this);
    const uint32_t viewID = GetView();
    if (viewID != 0 && FindDBView(GetDBViews(inner), viewID) == nullptr) return false;
    const uint32_t queryID = GetQuery();
    return queryID == 0 || FindDBQuery(GetDBQueries(inner), queryID) != nullptr;
}

void HDBScript::SetName(const char* name) { SetString("Name", name != nullptr ? name : ""); }
void HDBScript::SetQuery(uint32_t queryID) { SetDWord("Query", queryID); }
void HDBScript::SetView(uint32_t viewID) { SetDWord("View", viewID); }
void HDBScript::SetSortField(uint32_t fieldID) { SetDWord("SortField", fieldID); }
// Shares the "SortField" value with SetSortField: a number is a field ID, a text is an item name.
void HDBScript::SetSortItem(const char* itemName) { SetString("SortField", itemName); }
void HDBScript::RemoveSortField() { RemoveValue("SortField"); }

// Descending or not is kept by presence: false removes the value instead of storing 0.
void HDBScript::SetOrder(bool order) {
    if (order) {
        SetInt("Order", 1);
    } else {
        RemoveValue("Order");
    }
}

// --- Functions. --------------------------------------------------------------------------

HDBScripts* GetDBScripts(HObject* inner) {
    // Answers null when the list does not exist or has another class; nothing is created.
    return dynamic_cast<HDBScripts*>(FindDBChildOfClass(inner, "Scripts", "DBScripts"));
}

HDBScripts* GetDBScripts(uint32_t did) { return GetDBScripts(HDBDatabase::GetInner(did, 0)); }

// Null for a missing list, ID 0, an unknown ID or a member that is not an HDBScript.
HDBScript* FindDBScript(HObject* scripts, uint32_t scriptID) {
    HCollection* list = AsCollection(scripts);
    HObject* member = list != nullptr && scriptID != 0 ? list->Lookup(scriptID) : nullptr;
    return dynamic_cast<HDBScript*>(member);
}

void SetDBScript(HObject* scripts, HDBScript* script, const char* name, uint32_t queryID,
                 uint32_t viewID, const char* sortField, bool order) {
    // Must come before the first setter: a refused name throws here and leaves the script's old
    // settings whole.
    CheckScriptName(scripts, name, script->GetOID());
    script->SetName(name);
    script->SetQuery(queryID);
    script->SetView(viewID);
    if (sortField == nullptr || *sortField == '\0') {
        script->RemoveSortField();
    } else {
        bool stored = false;
        if (HIsDigits(sortField)) {
            // strtoull reports overflow only through errno and does not reset it, so an earlier
            // error would otherwise be taken for one. "12" is stored as the number 12;
            // "4294967296" is one above the limit and stays text.
            errno = 0;
            const unsigned long long id = std::strtoull(sortField, nullptr, 10);
            // Digits beyond a field ID stay text, so they never name the
            // wrong field.
            if (errno == 0 && id <= 0xFFFFFFFFull) {
                script->SetSortField(static_cast<uint32_t>(id));
                stored = true;
            }
        }
        if (!stored) script->SetSortItem(sortField);
    }
    script->SetOrder(order);
}

HDBScript* CreateDBScript(uint32_t did, const char* name, uint32_t queryID, uint32_t viewID,
                          const char* sortField, bool order) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HObject* scripts = ScriptsOf(inner);
    // The name is judged before the script is appended, so a refused name
    // leaves no nameless script in the list.
    CheckScriptName(scripts, name, 0);
    auto* script = dynamic_cast<HDBScript*>(NewObjectOfClass("DBScript", inner));
    // The script must be in the list before its settings are written; any answer but 1 from Add
    // ends the creation with 502.
    if (script == nullptr || AsCollection(scripts)->Add(script) != 1) {
        HTHROW(HServerException, 502);
    }
    TouchTime(inner);
    // The name is checked a second time here, now with the new script in the list; its own ID
    // keeps it from being compared with itself.
    SetDBScript(scripts, script, name, queryID, viewID, sortField, order);
    return script;
}

void EditDBScript(uint32_t did, uint32_t scriptID, const char* name, uint32_t queryID,
                  uint32_t viewID, const char* sortField, bool order) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBScripts* scripts = GetDBScripts(inner);
    HDBScript* script = FindDBScript(scripts, scriptID);
    if (script == nullptr) HTHROW(HServerException, 501);
    // A refused name throws out of this call, so TouchTime is reached only after a completed edit.
    SetDBScript(scripts, script, name, queryID, viewID, sortField, order);
    TouchTime(inner);
}

void DeleteDBScript(uint32_t did, uint32_t scriptID) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    // ScriptsOf is used because GetDBScripts can answer null for a database without scripts.
    AsCollection(ScriptsOf(inner))->RemoveByOID(scriptID);
    TouchTime(inner);
}
