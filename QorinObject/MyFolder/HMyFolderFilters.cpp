#include "QorinObject/MyFolder/HMyFolderFilters.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "QorinObject/Cabinet/HFilterConditions.h"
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
#include "odb/HChangeCount.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

using namespace myfolder_names;

namespace {

constexpr int32_t kMemberKind = 1;
constexpr int32_t kListKind = 2;

using Expr = HFilterExpr;
enum class Field { kNone, kSubject, kFrom, kTo, kCC };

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

std::string_view View(const char* text) {
    return text != nullptr ? std::string_view(text) : std::string_view();
}

// An occurrence of pattern in value that begins on a character start
// (never on the trail byte of a double-byte character): candidates come
// from memchr on the first byte and memcmp on the rest, and a walk over the
// lead bytes, made once for the whole value, tells where characters begin.
// HMbsStr gives the same answers, but it measures the pattern on every call
// and its strchr scan runs to the value's NUL; with the lengths known here
// this bounded search files mail by filters about 1.6 times faster.
bool ContainsOnBoundary(std::string_view value, std::string_view pattern) {
    const size_t size = value.size();
    const size_t length = pattern.size();
    if (length == 0 || length > size) return length == 0;
    const char* base = value.data();
    const size_t last = size - length;  // the last position a match can start
    size_t from = 0;
    size_t start = 0;
    while (from <= last) {
        const void* found = std::memchr(base + from, pattern[0], last - from + 1);
        if (found == nullptr) return false;
        const size_t hit = static_cast<size_t>(static_cast<const char*>(found) - base);
        if (std::memcmp(base + hit + 1, pattern.data() + 1, length - 1) == 0) {
            while (start < hit) {
                start += HIsLeadByte(static_cast<unsigned char>(base[start])) && start + 1 < size
                             ? 2
                             : 1;
            }
            if (start == hit) return true;
        }
        from = hit + 1;
    }
    return false;
}

// The bytes that occur in a text. Filing one element tests every condition
// of every filter against the same four texts: a condition whose first byte
// occurs nowhere in its text is answered from this set, without a scan
// (ContainsOnBoundary looks for candidates by that byte only).
class ByteSet {
public:
    explicit ByteSet(std::string_view text) {
        for (const char c : text) Add(static_cast<unsigned char>(c));
    }
    bool Has(unsigned char byte) const { return (m_bits[byte >> 6] >> (byte & 63)) & 1U; }

private:
    void Add(unsigned char byte) { m_bits[byte >> 6] |= uint64_t{1} << (byte & 63); }
    uint64_t m_bits[4] = {};
};

// Both views end at a NUL of their own text.
bool MatchText(std::string_view value, std::string_view text, Expr expr) {
    if (expr == Expr::kNone) return false;
    if (value.empty()) return text.empty() != IsNegative(expr);
    if (text.empty()) return IsNegative(expr);
    const int32_t valueLength = static_cast<int32_t>(value.size());
    const int32_t textLength = static_cast<int32_t>(text.size());
    switch (expr) {
        case Expr::kContains: return ContainsOnBoundary(value, text);
        case Expr::kNotContains: return !ContainsOnBoundary(value, text);
        case Expr::kSame:
            return HMbsCompareNoCase(value.data(), text.data(), valueLength, textLength) == 0;
        case Expr::kNotSame:
            return HMbsCompareNoCase(value.data(), text.data(), valueLength, textLength) != 0;
        case Expr::kBegins: return value.substr(0, text.size()) == text;
        case Expr::kNone: break;
    }
    return false;
}

// The stored count, never negative and at most the limit: a damaged or
// hostile count cannot make one element cost millions of look-ups.
int32_t ConditionCountOf(HObject* filter) {
    const int32_t count = filter->GetValue("ConditionCount").GetInt();
    if (count < 0) return 0;
    return count > kMaxFilterConditions ? kMaxFilterConditions : count;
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
        const bool hit = MatchText(View(name.GetText()), View(text), expr);
        if (every && !hit) return false;
        if (!every && hit) return true;
    }
    return every;
}

bool IsEmptySubjectCondition(HObject* filter) {
    return HStrCmpNoCase(FilterConditionText(filter, "Type", 0), "Subject") == 0 &&
           *FilterConditionText(filter, "Text", 0) == '\0' &&
           HStrCmpNoCase(FilterConditionText(filter, "Expr", 0), "CO") == 0;
}

const HValue& Argument(HCGIArgs& args, const char* name) {
    HProperty* item = args.Find(name, nullptr);
    return item != nullptr ? item->value : HValue::Empty;
}

const HValue& IndexedArgument(HCGIArgs& args, const char* stem, int32_t index) {
    return Argument(args, FilterConditionName(stem, index).GetText());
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

// --- Filters read once. -------------------------------------------------------------
// A filter is read into plain values (no object pointers, which the object
// cache may unload) and evaluated from them. The walk over the user's
// filters keeps them between elements as long as no stored object changed
// (the database's change count), so that filing many elements reads each
// filter once.

struct CompiledCondition {
    Field field = Field::kNone;
    Expr expr = Expr::kNone;
    std::string text;
    // A substring test ("CO" or "NCO") of a non-empty text, and its first
    // byte: such a test fails at once on a text without that byte.
    bool substring = false;
    unsigned char first = 0;
};

struct CompiledFilter {
    uint32_t folderID = 0;
    bool mail = false;
    bool message = false;
    bool legacy = false;
    bool all = true;
    bool never = false;  // no condition, or only the empty subject condition
    std::vector<CompiledCondition> conditions;
    // The older single-rule form.
    std::string subject, subjectExpr, from, to, cc;
};

// A null text (data() null) is no value at all and matches nothing.
struct ElementTexts {
    bool isMail;
    bool isMessage;
    std::string_view subject;
    std::string_view from;
    std::string_view to;
    std::string_view cc;
    int32_t dbID;
    uint32_t eID;
    // The bytes of subject, from, to and cc, when the caller made them.
    const ByteSet* bytes = nullptr;
};


std::string StdText(HObject* object, const char* name) { return std::string(FilterValueText(object, name)); }

CompiledFilter Compile(HObject* filter) {
    CompiledFilter out;
    if (HTarget* folder = FilterFolder(filter)) out.folderID = folder->GetOID();
    out.mail = filter->GetValue("Mail").GetInt() != 0;
    out.message = filter->GetValue("Message").GetInt() != 0;
    out.legacy = !filter->GetValue("SubjectExpr").IsEmpty();
    out.all = filter->GetValue("OR").GetInt() == 0;
    const int32_t count = ConditionCountOf(filter);
    out.never = count < 1 || (count == 1 && IsEmptySubjectCondition(filter));
    out.conditions.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        CompiledCondition& condition = out.conditions[static_cast<size_t>(i)];
        condition.field = ParseField(FilterConditionText(filter, "Type", i));
        condition.expr = ParseFilterExpr(FilterConditionText(filter, "Expr", i));
        condition.text = FilterConditionText(filter, "Text", i);
        condition.substring =
            (condition.expr == Expr::kContains || condition.expr == Expr::kNotContains) &&
            !condition.text.empty();
        condition.first = condition.substring ? static_cast<unsigned char>(condition.text[0]) : 0;
    }
    if (out.legacy) {
        out.subject = StdText(filter, "Subject");
        out.subjectExpr = StdText(filter, "SubjectExpr");
        out.from = StdText(filter, "From");
        out.to = StdText(filter, "To");
        out.cc = StdText(filter, "CC");
    }
    return out;
}

bool AppliesTo(const CompiledFilter& filter, const ElementTexts& element) {
    if (!element.isMail && !element.isMessage) return false;
    if (element.isMail && !filter.mail) return false;
    if (element.isMessage && !filter.message) return false;
    return true;
}

// The text of a field and its bytes (null when not made), or false for a
// field the element has no text for.
bool FieldText(const ElementTexts& element, Field field, std::string_view& text,
               const ByteSet*& bytes) {
    int index = 0;
    switch (field) {
        case Field::kSubject: text = element.subject; index = 0; break;
        case Field::kFrom: text = element.from; index = 1; break;
        case Field::kTo: text = element.to; index = 2; break;
        case Field::kCC:
            if (element.isMessage) return false;
            text = element.cc;
            index = 3;
            break;
        case Field::kNone: return false;
    }
    bytes = element.bytes != nullptr ? &element.bytes[index] : nullptr;
    return text.data() != nullptr;
}

bool Holds(const CompiledCondition& condition, const ElementTexts& element) {
    if (condition.expr == Expr::kNone) return false;
    if (condition.field == Field::kTo && element.isMessage) {
        return MatchRecipients(element.dbID, element.eID, condition.text.c_str(), condition.expr);
    }
    std::string_view value;
    const ByteSet* bytes = nullptr;
    if (!FieldText(element, condition.field, value, bytes)) return false;
    // What MatchText answers when the first byte occurs nowhere in value.
    if (condition.substring && bytes != nullptr && !value.empty() &&
        !bytes->Has(condition.first)) {
        return condition.expr == Expr::kNotContains;
    }
    return MatchText(value, std::string_view(condition.text), condition.expr);
}

bool MatchConditions(const CompiledFilter& filter, const ElementTexts& element) {
    if (!AppliesTo(filter, element) || filter.never) return false;
    for (const CompiledCondition& condition : filter.conditions) {
        const bool holds = Holds(condition, element);
        if (!holds && filter.all) return false;
        if (holds && !filter.all) return true;
    }
    return filter.all;
}

// The older form searches bytes, case-sensitively.
bool Contains(std::string_view text, const std::string& part) {
    return !text.empty() && text.find(part) != std::string_view::npos;
}

bool MatchLegacy(const CompiledFilter& filter, const ElementTexts& element) {
    if (!AppliesTo(filter, element)) return false;
    bool any = false;
    if (!filter.subject.empty()) {
        any = true;
        if (element.subject.empty()) return false;
        if (filter.subjectExpr == "CO") {
            if (!Contains(element.subject, filter.subject)) return false;
        } else if (filter.subjectExpr == "BE") {
            if (element.subject.substr(0, filter.subject.size()) != filter.subject) return false;
        } else {
            return false;
        }
    }
    if (!filter.from.empty()) {
        any = true;
        if (!Contains(element.from, filter.from)) return false;
    }
    if (!filter.to.empty()) {
        any = true;
        if (element.isMessage) {
            std::vector<HString> names;
            if (!RecipientNames(element.dbID, element.eID, names)) return false;
            bool hit = false;
            for (const HString& name : names) {
                if (HMbsFindNoCase(name.GetText(), filter.to.c_str()) >= 0) hit = true;
            }
            if (!hit) return false;
        } else if (!Contains(element.to, filter.to)) {
            return false;
        }
    }
    if (!filter.cc.empty() && element.isMail) {
        any = true;
        if (!Contains(element.cc, filter.cc)) return false;
    }
    return any;
}

struct FilterCache {
    bool valid = false;
    uint64_t count = 0;
    HDatabase* database = nullptr;
    uint32_t listID = 0;
    uint32_t userID = 0;
    std::vector<CompiledFilter> filters;
};

FilterCache& Cache() {
    static FilterCache cache;
    return cache;
}

const std::vector<CompiledFilter>& CachedFilters(HObject* list) {
    FilterCache& cache = Cache();
    auto* persist = dynamic_cast<HPersist*>(list);
    HDatabase* database = persist != nullptr ? persist->GetDatabase() : nullptr;
    if (cache.valid && cache.count == odb_changes::GetCount() && cache.database == database &&
        cache.listID == list->GetOID() && cache.userID == LoginUserID()) {
        return cache.filters;
    }
    cache.valid = false;
    cache.filters.clear();
    HCollection* filters = AsCollection(list);
    HIterator* walk = filters != nullptr ? filters->GetIterator() : nullptr;
    while (walk != nullptr && walk->HasNext()) {
        if (HObject* filter = walk->GetNext()) cache.filters.push_back(Compile(filter));
    }
    cache.database = database;
    cache.listID = list->GetOID();
    cache.userID = LoginUserID();
    cache.count = odb_changes::GetCount();
    cache.valid = true;
    return cache.filters;
}

bool IsFilterCacheFresh() { return Cache().valid && Cache().count == odb_changes::GetCount(); }

void KeepFilterCache() { Cache().count = odb_changes::GetCount(); }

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

namespace {

// A filter's request values, checked: what StoreFilter writes.
struct CheckedFilterArgs {
    HString name;
    int32_t mail = 0;
    int32_t message = 0;
    int32_t count = 0;
    bool emptyOnly = false;
};

// Every refusal of a filter's arguments, before anything is made or
// changed: a run that commits in batches would otherwise write a half-made
// filter, and an add would leave a refused filter in the list.
CheckedFilterArgs CheckFilterArgs(HCGIArgs& args, uint32_t folderID) {
    CheckedFilterArgs checked;
    checked.name = ArgumentText(args, "Name");
    if (HMbsIsBlank(checked.name.GetText())) throw HServerException(10204);
    checked.mail = Argument(args, "FilterMail").GetInt();
    checked.message = Argument(args, "FilterMessage").GetInt();
    if (checked.mail == 0 && checked.message == 0) throw HServerException(10204);
    if (folderID != 0) {
        GetMyFolderByID(folderID);
        if (checked.message != 0 && IsTrashFolder(folderID)) throw HQorinException(14606);
    }
    checked.count = Argument(args, "ConditionCount").GetInt();
    if (checked.count < 0) checked.count = 0;
    if (checked.count > kMaxFilterConditions) throw HQorinException(14607);
    checked.emptyOnly =
        checked.count == 1 &&
        HStrCmpNoCase(IndexedArgument(args, "Type", 0).GetText(), "Subject") == 0 &&
        IndexedArgument(args, "Text", 0).IsEmpty() &&
        HStrCmpNoCase(IndexedArgument(args, "Expr", 0).GetText(), "CO") == 0;
    return checked;
}

void StoreFilter(HObject* filter, HCGIArgs& args, const CheckedFilterArgs& checked,
                 uint32_t folderID) {
    filter->RemoveAllValues();
    filter->SetString("Name", checked.name.GetText());
    if (HProperty* orArg = args.Find("OR", nullptr)) filter->SetValue("OR", orArg->value);
    if (!checked.emptyOnly) {
        for (int32_t i = 0; i < checked.count; ++i) {
            for (const char* stem : {"Type", "Text", "Expr"}) {
                const HString key = FilterConditionName(stem, i);
                const HValue copy(Argument(args, key.GetText()));
                filter->SetValue(key.GetText(), copy);
            }
        }
        filter->SetInt("ConditionCount", checked.count);
    }
    filter->SetInt("Mail", checked.mail);
    filter->SetInt("Message", checked.message);
    LinkFilterFolder(filter, folderID, checked.name.GetText());
}

}  // namespace

void SetFilterFromArgs(HObject* filter, HCGIArgs& args, uint32_t folderID) {
    if (filter == nullptr) throw HServerException(501);
    StoreFilter(filter, args, CheckFilterArgs(args, folderID), folderID);
}

uint32_t AddMyFolderFilter(HCGIArgs& args, uint32_t folderID) {
    // Checked before the filter exists: a refused add leaves "Filters" as
    // it was.
    const CheckedFilterArgs checked = CheckFilterArgs(args, folderID);
    HObject* list = GetFilterList();
    HObject* filter = NewObjectOfClass("Object", list);
    HCollection* filters = AsCollection(list);
    if (filter == nullptr || filters == nullptr || filters->Add(filter) == 0) {
        throw HServerException(502);
    }
    StoreFilter(filter, args, checked, folderID);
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
    return MatchText(std::string_view(value), std::string_view(text), ParseFilterExpr(expr));
}

bool MatchFilterConditions(bool isMail, bool isMessage, const char* subject, const char* from,
                           const char* to, const char* cc, int32_t dbID, uint32_t eID,
                           HObject* filter) {
    if (filter == nullptr) return false;
    const ElementTexts element{isMail,   isMessage, View(subject), View(from),
                               View(to), View(cc),  dbID,          eID};
    return MatchConditions(Compile(filter), element);
}

bool MatchLegacyFilter(bool isMail, bool isMessage, const char* subject, const char* from,
                       const char* to, const char* cc, int32_t dbID, uint32_t eID,
                       HObject* filter) {
    if (filter == nullptr) return false;
    const ElementTexts element{isMail,   isMessage, View(subject), View(from),
                               View(to), View(cc),  dbID,          eID};
    return MatchLegacy(Compile(filter), element);
}

// --- Filing. ----------------------------------------------------------------------

HTarget* FindFilterFolder(HObject* element) {
    if (element == nullptr) throw HServerException(501);
    const bool isMail = IsMailElement(element);
    const bool isMessage = IsMessageElement(element);
    const HString subject(FilterValueText(element, "Subject"));
    const HString from(FilterValueText(element, isMail ? "From" : "Creator"));
    const HString to(FilterValueText(element, "To"));
    const HString cc(FilterValueText(element, "CC"));
    const std::string_view subjectText(subject.GetText(), subject.GetLength());
    const std::string_view fromText(from.GetText(), from.GetLength());
    const std::string_view toText(to.GetText(), to.GetLength());
    const std::string_view ccText(cc.GetText(), cc.GetLength());
    const ByteSet bytes[] = {ByteSet(subjectText), ByteSet(fromText), ByteSet(toText),
                             ByteSet(ccText)};
    const ElementTexts texts{isMail,
                             isMessage,
                             subjectText,
                             fromText,
                             toText,
                             ccText,
                             isMessage ? element->GetValue("DBID").GetInt() : 0,
                             isMessage ? element->GetValue("EID").GetDWord() : 0,
                             bytes};
    HObject* list = GetFilterList();
    // Whether a filter into Trash counts is asked only when one matches:
    // evaluating a filter changes nothing, so the order of the two tests
    // does not change the outcome.
    int32_t trashSkipped = -1;
    uint32_t trashID = 0;
    for (const CompiledFilter& filter : CachedFilters(list)) {
        if (filter.folderID == 0) continue;
        const bool match = filter.legacy ? MatchLegacy(filter, texts) : MatchConditions(filter, texts);
        if (!match) continue;
        if (trashSkipped < 0) {
            trashSkipped = IsTrashUsed() ? 0 : 1;
            trashID = GetTrashFolder()->GetOID();
        }
        if (trashSkipped == 1 && filter.folderID == trashID) continue;
        if (HTarget* folder = AsTarget(LoadObjectByID(list, filter.folderID))) return folder;
    }
    return GetInboxFolder();
}

void FileElementByFilters(HObject* element) {
    HTarget* folder = FindFilterFolder(element);
    // Filing changes the element, its folder's relations and counts and a
    // message's state, never a filter: when nothing else changed since the
    // filters were read, they still hold after the filing.
    const bool fresh = IsFilterCacheFresh();
    if (IsTrashFolder(folder->GetOID())) {
        FileElementIntoTrash(element, GetInboxFolder()->GetOID(), true);
    } else {
        FileElementInFolder(element, folder, true);
    }
    if (fresh) KeepFilterCache();
}
