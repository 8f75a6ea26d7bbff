/*
 * Extends the object database's list search so that users can also be matched on their profile
 * items. GetUserSearch clears the one shared instance and gives it a list as content;
 * ExecuteSearch then runs the inherited walk over it. The judging, matching and value overrides
 * each pick out one special case and hand the rest to HListSearch. Since the instance is shared,
 * another GetUserSearch call wipes the previous search, so finish with one before starting the
 * next.
 */
#include "system/HUserSearch.h"

#include "VESKTools/HObject.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HRecord.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HDataSystemServices.h"

namespace {

// The address module's kind of item list that defines the users' profile
// items.
constexpr int32_t kUserItemDefinitions = 2;

// The process's one user search, made before main runs.
HUserSearch g_userSearch;

// Null for a null user, a missing child or a child that is no record, so callers test one pointer.
HRecord* ItemsRecord(HObject* user) {
    HObject* items = user != nullptr ? user->GetObject("Items") : nullptr;
    return items != nullptr ? static_cast<HRecord*>(items->QueryType(HTYPE_RECORD)) : nullptr;
}

}  // namespace

HUserSearch::~HUserSearch() = default;

void HUserSearch::ResetAll() {
    Reset();
    m_terms.RemoveAll();
    m_rows = 0;
    m_pos = 0;
    m_searchNum = 0;
    m_collected = 0;
    m_reverse = 0;
    m_searchAND = 1;
}

void HUserSearch::ExecuteSearch() {
    HGeneralSystem* system = GetGeneralSystem();
    // Read afresh on each run and set before the walk starts; null without a general system.
    m_noDeactivate = system != nullptr ? system->GetLoginUser() : nullptr;
    HListSearch::ExecuteSearch();
}

int32_t HUserSearch::JudgeObject(HObject* object, HDetailedSearchCondition* condition,
                                 int32_t containerMode) {
    if (object == nullptr || condition == nullptr) return 0;
    const HValue& iid = condition->GetIID();
    if (iid.GetType() != HValue::TYPE_INT || iid.IsEmpty()) {
        return HListSearch::JudgeObject(object, condition, containerMode);
    }
    HRecord* items = ItemsRecord(object);
    // A user without the record is still compared, as an empty value, so the condition decides
    // whether that matches.
    const HValue value = items != nullptr ? items->GetItem(iid.GetDWord()) : HValue();
    return CompareValue(value, condition);
}

int32_t HUserSearch::MatchField(HObject* object, const char* name, const char* term) {
    if (name == nullptr || HStrCmpNoCase(name, "Items") != 0) {
        return HListSearch::MatchField(object, name, term);
    }
    HRecord* items = ItemsRecord(object);
    if (items == nullptr || term == nullptr) return 0;
    HObject* definitions = FindAddressItemList(kUserItemDefinitions);
    auto* list = definitions != nullptr
                     ? static_cast<HCollection*>(definitions->QueryType(HTYPE_COLLECTION))
                     : nullptr;
    if (list == nullptr || list->IsEmpty()) return 0;
    // The definitions drive the loop: a definition with object ID 7 reads item 7, and items
    // without a definition are not searched.
    for (HIterator* it = list->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* definition = it->GetNext();
        if (definition == nullptr) continue;
        if (HStrCmpNoCase(definition->GetValue("Type").GetText(), "File") == 0) continue;
        const HValue& value = items->GetItem(definition->GetOID());
        if (value.IsEmpty()) continue;
        const HString text(value.GetText());
        // A hit at the very start is position 0, hence >= 0.
        if (HMbsFindNoCase(text.GetText(), term) >= 0) return 1;
    }
    return 0;
}

HValue HUserSearch::GetObjectValue(HObject* object, const char* name) {
    if (object == nullptr || name == nullptr || HStrCmpNoCase(name, "NotifyMail") != 0) {
        return HListSearch::GetObjectValue(object, name);
    }
    if (object->GetValue("NotifySmart").GetInt() == 0) return object->GetValue("Mail");
    HObject* smart = object->GetObject("Smart");
    // No fallback to the user's own "Mail" here.
    return smart != nullptr ? smart->GetValue("Mail") : HValue();
}

HUserSearch* GetUserSearch(HObject* list) {
    g_userSearch.ResetAll();
    if (list == nullptr || list->QueryType(HTYPE_COLLECTION) == nullptr) return nullptr;
    g_userSearch.SetObject("Content", list);
    // Points to the static instance; callers must not delete it.
    return &g_userSearch;
}
