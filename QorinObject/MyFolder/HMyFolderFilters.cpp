#include "QorinObject/MyFolder/HMyFolderFilters.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderOperations.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "system/HQorinException.h"

using namespace myfolder_names;

namespace {

constexpr int32_t kMemberKind = 1;
constexpr int32_t kListKind = 2;

enum class Expr { kNone, kContains, kNotContains, kSame, kNotSame, kBegins };
enum class Field { kNone, kSubject, kFrom, kTo, kCC };

Expr ParseExpr(const char* expr) {
    if (expr == nullptr || *expr == '\0') return Expr::kNone;
    if (HStrCmpNoCase(expr, "CO") == 0) return Expr::kContains;
    if (HStrCmpNoCase(expr, "NCO") == 0) return Expr::kNotContains;
    if (HStrCmpNoCase(expr, "SA") == 0) return Expr::kSame;
    if (HStrCmpNoCase(expr, "NSA") == 0) return Expr::kNotSame;
    if (HStrCmpNoCase(expr, "BE") == 0) return Expr::kBegins;
    return Expr::kNone;
}

Field ParseField(const char* type) {
    if (type == nullptr || *type == '\0') return Field::kNone;
    if (HStrCmpNoCase(type, "Subject") == 0) return Field::kSubject;
    if (HStrCmpNoCase(type, "From") == 0) return Field::kFrom;
    if (HStrCmpNoCase(type, "To") == 0) return Field::kTo;
    if (HStrCmpNoCase(type, "CC") == 0) return Field::kCC;
    return Field::kNone;
}

// The negative tests hold where the positive ones fail.
bool IsNegative(Expr expr) { return expr == Expr::kNotContains || expr == Expr::kNotSame; }

bool MatchText(const char* value, const char* text, Expr expr) {
    if (expr == Expr::kNone) return false;
    if (*value == '\0') return (*text == '\0') != IsNegative(expr);
    if (*text == '\0') return IsNegative(expr);
    switch (expr) {
        case Expr::kContains: return HMbsStr(value, text) != nullptr;
        case Expr::kNotContains: return HMbsStr(value, text) == nullptr;
        case Expr::kSame: return HMbsCompareNoCase(value, text) == 0;
        case Expr::kNotSame: return HMbsCompareNoCase(value, text) != 0;
        case Expr::kBegins: return std::strncmp(value, text, std::strlen(text)) == 0;
        case Expr::kNone: break;
    }
    return false;
}

// The value of "<stem><index>" as text ("" when absent).
const char* IndexedText(HObject* object, const char* stem, int32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", stem, static_cast<int>(index));
    const HValue& value = object->GetValue(name);
    if (value.IsEmpty()) return "";
    const char* text = value.GetText();
    return text != nullptr ? text : "";
}

const char* TextOf(HObject* object, const char* name) {
    const HValue& value = object->GetValue(name);
    if (value.IsEmpty()) return "";
    const char* text = value.GetText();
    return text != nullptr ? text : "";
}

// The stored count, never negative and at most the limit: a damaged or
// hostile count cannot make one element cost millions of look-ups.
int32_t ConditionCountOf(HObject* filter) {
    const int32_t count = filter->GetValue("ConditionCount").GetInt();
    if (count < 0) return 0;
    return count > kMaxFilterConditions ? kMaxFilterConditions : count;
}

bool AppliesTo(HObject* filter, bool isMail, bool isMessage) {
    if (!isMail && !isMessage) return false;
    if (isMail && filter->GetValue("Mail").GetInt() == 0) return false;
    if (isMessage && filter->GetValue("Message").GetInt() == 0) return false;
    return true;
}

// The names of a message's recipients, or false when the message, its
// "UIDs" or its "Names" is missing.
bool RecipientNames(int32_t dbID, uint32_t eID, std::vector<HString>& names) {
    HObject* message = FindMessageIn(dbID, eID, 1);
    if (message == nullptr) return false;
    HObject* uidsObject = message->GetObject("UIDs");
    HObject* namesObject = message->GetObject("Names");
    auto* uids = uidsObject != nullptr ? static_cast<HVector*>(uidsObject->QueryType(HTYPE_VECTOR))
                                       : nullptr;
    auto* record = namesObject != nullptr
                       ? static_cast<HRecord*>(namesObject->QueryType(HTYPE_RECORD))
                       : nullptr;
    if (uids == nullptr || record == nullptr) return false;
    for (int32_t i = 0; i < uids->GetCount(); ++i) {
        const HValue& name = record->GetItem(uids->GetAt(i).GetDWord());
        names.emplace_back(name.IsEmpty() ? "" : name.GetText());
    }
    return true;
}

bool MatchRecipients(int32_t dbID, uint32_t eID, const char* text, Expr expr) {
    std::vector<HString> names;
    if (expr == Expr::kNone || !RecipientNames(dbID, eID, names)) return false;
    const bool every = IsNegative(expr);
    for (const HString& name : names) {
        const bool hit = MatchText(name.GetText(), text, expr);
        if (every && !hit) return false;
        if (!every && hit) return true;
    }
    return every;
}

bool IsEmptySubjectCondition(HObject* filter) {
    return HStrCmpNoCase(IndexedText(filter, "Type", 0), "Subject") == 0 &&
           *IndexedText(filter, "Text", 0) == '\0' &&
           HStrCmpNoCase(IndexedText(filter, "Expr", 0), "CO") == 0;
}

const HValue& Argument(HCGIArgs& args, const char* name) {
    HProperty* item = args.Find(name, nullptr);
    return item != nullptr ? item->value : HValue::Empty;
}

const HValue& IndexedArgument(HCGIArgs& args, const char* stem, int32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", stem, static_cast<int>(index));
    return Argument(args, name);
}

const char* ArgumentText(HCGIArgs& args, const char* name) {
    const HValue& value = Argument(args, name);
    const char* text = value.IsEmpty() ? "" : value.GetText();
    return text != nullptr ? text : "";
}

HTarget* FilterFolder(HObject* filter) {
    HTarget* target = AsTarget(filter);
    return target != nullptr ? AsTarget(target->GetRelationOfKind(kFolderLink, kMemberKind))
                             : nullptr;
}

}  // namespace

int32_t GetMaxFilterConditions() { return kMaxFilterConditions; }

HObject* GetFilterList() {
    return GetOrCreateChild(GetPersonalCabinet(), kFilters, HTYPE_COLLECTION, "List");
}

// --- Storing filters. ------------------------------------------------------------

void LinkFilterFolder(HObject* filter, uint32_t folderID, const char* name) {
    HTarget* target = AsTarget(filter);
    if (target == nullptr) throw HServerException(501);
    HTarget* current = FilterFolder(filter);
    if (current != nullptr && folderID != 0 && current->GetOID() == folderID) return;
    if (folderID == 0) folderID = CreateMyFolder(name, "", 0);
    HTarget* folder = GetMyFolderByID(folderID);
    GetOrCreateRelation(folder, kFilters, kListKind, kFolderLink, "Relation");
    if (target->SetRelation(kFolderLink, folder, kFilters, kMemberKind) == 0) {
        throw HServerException(101);
    }
}

void SetFilterFromArgs(HObject* filter, HCGIArgs& args, uint32_t folderID) {
    if (filter == nullptr) throw HServerException(501);
    // Every refusal comes before the first change: a run that commits in
    // batches would otherwise write a half-made filter.
    const HString name(ArgumentText(args, "Name"));
    if (HMbsIsBlank(name.GetText())) throw HServerException(10204);
    const int32_t mail = Argument(args, "FilterMail").GetInt();
    const int32_t message = Argument(args, "FilterMessage").GetInt();
    if (mail == 0 && message == 0) throw HServerException(10204);
    if (folderID != 0) {
        GetMyFolderByID(folderID);
        if (message != 0 && IsTrashFolder(folderID)) throw HQorinException(14606);
    }
    int32_t count = Argument(args, "ConditionCount").GetInt();
    if (count < 0) count = 0;
    if (count > kMaxFilterConditions) throw HQorinException(14607);
    const bool emptyOnly =
        count == 1 && HStrCmpNoCase(IndexedArgument(args, "Type", 0).GetText(), "Subject") == 0 &&
        IndexedArgument(args, "Text", 0).IsEmpty() &&
        HStrCmpNoCase(IndexedArgument(args, "Expr", 0).GetText(), "CO") == 0;

    filter->RemoveAllValues();
    filter->SetString("Name", name.GetText());
    if (HProperty* orArg = args.Find("OR", nullptr)) filter->SetValue("OR", orArg->value);
    if (!emptyOnly) {
        char key[32];
        for (int32_t i = 0; i < count; ++i) {
            for (const char* stem : {"Type", "Text", "Expr"}) {
                std::snprintf(key, sizeof key, "%s%d", stem, static_cast<int>(i));
                const HValue copy(Argument(args, key));
                filter->SetValue(key, copy);
            }
        }
        filter->SetInt("ConditionCount", count);
    }
    filter->SetInt("Mail", mail);
    filter->SetInt("Message", message);
    LinkFilterFolder(filter, folderID, name.GetText());
}

uint32_t AddMyFolderFilter(HCGIArgs& args, uint32_t folderID) {
    HObject* list = GetFilterList();
    HObject* filter = NewObjectOfClass("Object", list);
    HCollection* filters = AsCollection(list);
    if (filters == nullptr || filters->Add(filter) == 0) throw HServerException(502);
    SetFilterFromArgs(filter, args, folderID);
    return filter->GetOID();
}

int32_t ModifyMyFolderFilter(uint32_t filterID, HCGIArgs& args, uint32_t folderID) {
    SetFilterFromArgs(GetChildByOID(GetFilterList(), filterID, HTYPE_TARGET), args, folderID);
    return 1;
}

int32_t DeleteMyFolderFilter(uint32_t filterID) {
    HCollection* filters = AsCollection(GetFilterList());
    return filters != nullptr ? filters->RemoveByOID(filterID) : 0;
}

// --- Matching. -------------------------------------------------------------------

// Table of MatchFilterText:
//   expr   empty value        value, empty text   both non-empty
//   CO     text empty         false               Shift_JIS substring, case kept
//   NCO    text non-empty     true                no such substring
//   SA     text empty         false               equal, ASCII case ignored (a
//                                                  double-byte character only
//                                                  equals itself)
//   NSA    text non-empty     true                different, ASCII case ignored
//   BE     text empty         false               value begins with text's bytes
bool MatchFilterText(const char* value, const char* text, const char* expr) {
    if (value == nullptr || text == nullptr) return false;
    return MatchText(value, text, ParseExpr(expr));
}

bool MatchFilterConditions(bool isMail, bool isMessage, const char* subject, const char* from,
                           const char* to, const char* cc, int32_t dbID, uint32_t eID,
                           HObject* filter) {
    if (filter == nullptr || !AppliesTo(filter, isMail, isMessage)) return false;
    const int32_t count = ConditionCountOf(filter);
    if (count < 1 || (count == 1 && IsEmptySubjectCondition(filter))) return false;
    const bool all = filter->GetValue("OR").GetInt() == 0;
    for (int32_t i = 0; i < count; ++i) {
        // Each look-up is used before the next: the text of a non-text
        // value lives in a buffer that the next look-up overwrites.
        const Field field = ParseField(IndexedText(filter, "Type", i));
        const Expr expr = ParseExpr(IndexedText(filter, "Expr", i));
        bool holds = false;
        if (field != Field::kNone && expr != Expr::kNone) {
            const HString text(IndexedText(filter, "Text", i));
            switch (field) {
                case Field::kSubject:
                    holds = subject != nullptr && MatchText(subject, text.GetText(), expr);
                    break;
                case Field::kFrom:
                    holds = from != nullptr && MatchText(from, text.GetText(), expr);
                    break;
                case Field::kTo:
                    holds = isMessage ? MatchRecipients(dbID, eID, text.GetText(), expr)
                                      : to != nullptr && MatchText(to, text.GetText(), expr);
                    break;
                case Field::kCC:
                    holds = !isMessage && cc != nullptr && MatchText(cc, text.GetText(), expr);
                    break;
                case Field::kNone:
                    break;
            }
        }
        if (!holds && all) return false;
        if (holds && !all) return true;
    }
    return all;
}

bool MatchLegacyFilter(bool isMail, bool isMessage, const char* subject, const char* from,
                       const char* to, const char* cc, int32_t dbID, uint32_t eID,
                       HObject* filter) {
    if (filter == nullptr || !AppliesTo(filter, isMail, isMessage)) return false;
    auto present = [](const char* text) { return text != nullptr && *text != '\0'; };
    bool any = false;
    const HString wantSubject(TextOf(filter, "Subject"));
    if (!wantSubject.IsEmpty()) {
        any = true;
        const HString how(TextOf(filter, "SubjectExpr"));
        if (!present(subject)) return false;
        if (how == "CO") {
            if (std::strstr(subject, wantSubject.GetText()) == nullptr) return false;
        } else if (how == "BE") {
            if (std::strncmp(subject, wantSubject.GetText(), wantSubject.GetLength()) != 0) {
                return false;
            }
        } else {
            return false;
        }
    }
    const HString wantFrom(TextOf(filter, "From"));
    if (!wantFrom.IsEmpty()) {
        any = true;
        if (!present(from) || std::strstr(from, wantFrom.GetText()) == nullptr) return false;
    }
    const HString wantTo(TextOf(filter, "To"));
    if (!wantTo.IsEmpty()) {
        any = true;
        if (isMessage) {
            std::vector<HString> names;
            if (!RecipientNames(dbID, eID, names)) return false;
            bool hit = false;
            for (const HString& name : names) {
                if (HMbsFindNoCase(name.GetText(), wantTo.GetText()) >= 0) hit = true;
            }
            if (!hit) return false;
        } else if (!present(to) || std::strstr(to, wantTo.GetText()) == nullptr) {
            return false;
        }
    }
    const HString wantCC(TextOf(filter, "CC"));
    if (!wantCC.IsEmpty() && isMail) {
        any = true;
        if (!present(cc) || std::strstr(cc, wantCC.GetText()) == nullptr) return false;
    }
    return any;
}

// --- Filing. ----------------------------------------------------------------------

HTarget* FindFilterFolder(HObject* element) {
    if (element == nullptr) throw HServerException(501);
    const bool isMail = IsMailElement(element);
    const bool isMessage = IsMessageElement(element);
    const HString subject(TextOf(element, "Subject"));
    const HString from(TextOf(element, isMail ? "From" : "Creator"));
    const HString to(TextOf(element, "To"));
    const HString cc(TextOf(element, "CC"));
    const int32_t dbID = isMessage ? element->GetValue("DBID").GetInt() : 0;
    const uint32_t eID = isMessage ? element->GetValue("EID").GetDWord() : 0;
    HCollection* filters = AsCollection(GetFilterList());
    HIterator* walk = filters != nullptr ? filters->GetIterator() : nullptr;
    const bool trashUsed = IsTrashUsed();
    while (walk != nullptr && walk->HasNext()) {
        HObject* filter = walk->GetNext();
        if (filter == nullptr) continue;
        HTarget* folder = FilterFolder(filter);
        if (folder == nullptr || (!trashUsed && IsTrashFolder(folder->GetOID()))) continue;
        const bool legacy = !filter->GetValue("SubjectExpr").IsEmpty();
        const bool match =
            legacy ? MatchLegacyFilter(isMail, isMessage, subject.GetText(), from.GetText(),
                                       to.GetText(), cc.GetText(), dbID, eID, filter)
                   : MatchFilterConditions(isMail, isMessage, subject.GetText(), from.GetText(),
                                           to.GetText(), cc.GetText(), dbID, eID, filter);
        if (match) return folder;
    }
    return GetInboxFolder();
}

void FileElementByFilters(HObject* element) {
    HTarget* folder = FindFilterFolder(element);
    if (IsTrashFolder(folder->GetOID())) {
        FileElementIntoTrash(element, GetInboxFolder()->GetOID(), true);
    } else {
        FileElementInFolder(element, folder, true);
    }
}
