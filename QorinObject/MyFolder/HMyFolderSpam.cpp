/*
 * Decides whether a mail goes into the spam folder and maintains the personal filter used for that
 * decision. Each public entry point except SetSpamFilterConditions begins by fetching the filter
 * through GetSpamFilter, which creates it on first use, and the filing paths then follow its
 * folder link to find the destination. Incoming mail is tested against the system header
 * conditions first and the personal filter second. Reporting a mail adds its sender as a condition
 * and moves the mail. Both paths depend on the trash setting when the link leads to Trash.
 */
#include "QorinObject/MyFolder/HMyFolderSpam.h"

#include "QorinObject/Cabinet/HFilterConditions.h"
#include "QorinObject/Mail/HMailAddress.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderFilters.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

using namespace myfolder_names;

namespace {

// The two ends of a filter's folder link: kind 1 on the filter, kind 2 for the folder's list of
// filters.
constexpr int32_t kMemberKind = 1;
constexpr int32_t kListKind = 2;
// Most stored occurrences of one header looked at.
constexpr int32_t kMaxHeaderOccurrences = 10000;

HTarget* SpamFolder(HObject* filter) {
    HTarget* target = AsTarget(filter);
    return target != nullptr ? AsTarget(target->GetRelationOfKind(kFolderLink, kMemberKind))
                             : nullptr;
}

// The prefix test covers the whole family, so "Resent-From" and "resent-to" both count as
// repeated.
bool IsRepeatedHeader(const char* name) {
    return HStrCmpNoCase(name, "Received") == 0 || HStrNCmpNoCase(name, "Resent", 6) == 0;
}

// 1 matched, 0 not, -1 the check ends without a match (only when not any).
int32_t MatchHeaderCondition(HObject* element, const char* type, const char* text,
                             const char* expr, bool any) {
    // With any set, an unusable condition is passed over (0); otherwise it ends the whole check
    // (-1).
    const int32_t missing = any ? 0 : -1;
    // An incomplete condition or an unknown expression is treated just like a header the mail
    // lacks.
    if (*type == '\0' || *text == '\0' || ParseFilterExpr(expr) == HFilterExpr::kNone) {
        return missing;
    }
    if (!IsRepeatedHeader(type)) {
        const char* value = FilterValueText(element, type);
        if (*value == '\0') return missing;
        return MatchFilterText(value, text, expr) ? 1 : 0;
    }
    HString name;
    name.Format("%s:%s", type, "Count");
    int32_t count = element->GetValue(name.GetText()).GetInt();
    if (count > kMaxHeaderOccurrences) count = kMaxHeaderOccurrences;
    // A "Received" count of 3 reads "Received:0" to "Received:2" and stops at the first match. A
    // gap in the numbering ends the loop, so later occurrences are not looked at.
    for (int32_t j = 0; j < count; ++j) {
        name.Format("%s:%d", type, static_cast<int>(j));
        const char* value = FilterValueText(element, name.GetText());
        if (*value == '\0') return missing;
        if (MatchFilterText(value, text, expr)) return 1;
    }
    // Occurrences that were read but did not match give 0 in either mode; only a count of zero or
    // less means the header is missing.
    return count > 0 ? 0 : missing;
}

bool MatchSystemConditions(HObject* element, HObject* conditions) {
    if (conditions == nullptr) return false;
    const bool any = conditions->GetValue("OR").GetInt() != 0;
    int32_t count = conditions->GetValue("ConditionCount").GetInt();
    if (count > kMaxFilterConditions) count = kMaxFilterConditions;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t result =
            MatchHeaderCondition(element, FilterConditionText(conditions, "Type", i),
                                 FilterConditionText(conditions, "Text", i),
                                 FilterConditionText(conditions, "Expr", i), any);
        // The first match decides in both modes; "OR" only changes what a missing header or
        // unusable condition does.
        if (result == 1) return true;
        if (result < 0) return false;
    }
    return false;
}

}  // namespace

HObject* GetSpamFilter() {
    HTarget* cabinet = GetPersonalCabinet();
    // An existing filter is returned untouched, so switching the trash on later does not link it
    // to Trash here.
    if (HObject* existing = cabinet->GetObject(kSpamFilter)) return existing;
    HTarget* filter = AsTarget(GetOrCreateChild(cabinet, kSpamFilter, HTYPE_TARGET, "Object"));
    if (filter == nullptr) throw HServerException(501);
    if (IsTrashUsed()) {
        HTarget* trash = GetTrashFolder();
        GetOrCreateRelation(trash, kFilters, kListKind, kFolderLink, "Relation");
        if (filter->SetRelation(kFolderLink, trash, kFilters, kMemberKind) == 0) {
            throw HServerException(101);
        }
    }
    return filter;
}

void SetSpamFilterConditions(HObject* filter, HCGIArgs& args, uint32_t folderID,
                             bool systemFilter) {
    if (filter == nullptr) throw HServerException(501);
    if (!systemFilter) {
        // Refusals before the first change (the stored step removes every
        // value first).
        HProperty* count = args.Find("ConditionCount", nullptr);
        const int32_t n = count != nullptr ? count->value.GetInt() : 0;
        // A filter already stored above the limit may be saved again at its present size or
        // smaller, but may not grow: with limit + 5 stored, limit + 5 passes and limit + 6 is
        // refused.
        if (n > kMaxFilterConditions && n > filter->GetValue("ConditionCount").GetInt()) {
            throw HQorinException(14607);
        }
        if (folderID != 0) {
            // Called only for its exception: an unknown folder ID fails with 501 while the filter
            // is still unchanged.
            GetMyFolderByID(folderID);
        } else {
            // Folder 0 asks for a new folder named like the filter.
            HProperty* name = args.Find("Name", nullptr);
            if (name == nullptr || name->value.IsEmpty() || HMbsIsBlank(name->value.GetText())) {
                throw HServerException(10204);
            }
        }
    }
    StoreFilterConditions(filter, args, folderID, systemFilter);
    if (systemFilter) return;
    // Must follow the store, which would remove the flag again.
    if (!filter->GetValue("ConditionCount").IsEmpty()) filter->SetString("Enabled", "1");
    HProperty* name = args.Find("Name", nullptr);
    // An empty name can only get here with a nonzero folderID, since folder 0 was refused above
    // without a name.
    LinkFilterFolder(filter, folderID, name != nullptr ? name->value.GetText() : "");
}

void SetSpamFilterFromArgs(HCGIArgs& args, uint32_t folderID) {
    SetSpamFilterConditions(GetSpamFilter(), args, folderID, false);
}

HObject* AddSenderToSpamFilter(uint32_t elementID) {
    HObject* spam = GetSpamFilter();
    int32_t count = spam->GetValue("ConditionCount").GetInt();
    // The count becomes the index of the new condition, so it must not be negative.
    if (count < 0) count = 0;
    // Throws 501 for an ID that is not a filed element, before any condition is written.
    HTarget* element = GetMyFolderElementByID(elementID);
    HString displayName;
    HString address;
    SplitMailAddress(FilterValueText(element, "From"), displayName, address);
    const int32_t seen = count > kMaxFilterConditions ? kMaxFilterConditions : count;
    for (int32_t i = 0; i < seen; ++i) {
        if (HStrCmpNoCase(FilterConditionText(spam, "Type", i), "From") == 0 &&
            HStrCmpNoCase(FilterConditionText(spam, "Text", i), address.GetText()) == 0 &&
            HStrCmpNoCase(FilterConditionText(spam, "Expr", i), "CO") == 0) {
            return spam;
        }
    }
    // Tested after the duplicate search, so a full filter still accepts a sender it already has.
    if (count >= kMaxFilterConditions) throw HQorinException(14607);
    // Indexes start at 0: with 3 conditions stored as 0 to 2, the new one is written at 3 and the
    // count becomes 4.
    spam->SetString(FilterConditionName("Type", count).GetText(), "From");
    spam->SetString(FilterConditionName("Text", count).GetText(), address.GetText());
    spam->SetString(FilterConditionName("Expr", count).GetText(), "CO");
    spam->SetString("Enabled", "1");
    // The flag belongs to the whole filter, so it also replaces the mode chosen for the earlier
    // conditions.
    spam->SetString("OR", "1");
    spam->SetString("Mail", "1");
    spam->SetString("Message", "0");
    spam->SetValue("MTime", RequestTimeValue());
    spam->SetInt("ConditionCount", count + 1);
    return spam;
}

int32_t ReportElementAsSpam(uint32_t elementID) {
    HTarget* target = SpamFolder(GetSpamFilter());
    // Checked before the sender is added, so a report without a usable folder leaves the
    // conditions as they were.
    if (target == nullptr || (IsTrashFolder(target->GetOID()) && !IsTrashUsed())) {
        throw HServerException(501);
    }
    const uint32_t targetID = target->GetOID();
    AddSenderToSpamFilter(elementID);
    MoveElementToFolderID(elementID, targetID);
    return 1;
}

int32_t FileMailBySpamFilter(HObject* element, HObject* systemConditions) {
    if (element == nullptr) throw HServerException(501);
    HObject* spam = GetSpamFilter();
    HTarget* target = SpamFolder(spam);
    // Without a folder nothing is tested, so the system conditions have no effect either; the same
    // holds for Trash while the trash is off. Unlike a report, this returns 0 instead of throwing,
    // and the mail can still be filed elsewhere.
    if (target == nullptr) return 0;
    const bool toTrash = IsTrashFolder(target->GetOID());
    if (toTrash && !IsTrashUsed()) return 0;
    bool match = MatchSystemConditions(element, systemConditions);
    // The personal filter is consulted only when no system condition matched.
    if (!match) {
        match = MatchFilterConditions(
            true, false, FilterValueText(element, "Subject"), FilterValueText(element, "From"),
            FilterValueText(element, "To"), FilterValueText(element, "CC"), 0, 0, spam);
    }
    if (!match) return 0;
    // Trash has its own filing call, which also takes the inbox's ID; other folders use the
    // ordinary one.
    if (toTrash) {
        FileElementIntoTrash(element, GetInboxFolder()->GetOID(), true);
    } else {
        FileElementInFolder(element, target, true);
    }
    return 1;
}
