/*
 * Keeps a database's notification conditions and works out which operations they match and who is
 * to be told. The conditions live in a list under the inner object's "Notification" >
 * "Conditions", made on demand. For an operation, MatchesOperation tests a condition, building its
 * record search once; CollectUsers and the mail collectors then turn its entries into receivers.
 * The caller passes the same seen-user set and sent-address set from condition to condition, so a
 * receiver is taken once. The setters and CopyFrom do not look at sibling conditions: name and
 * duplicate rules hold only if the Check functions are called as well.
 */
#include "db/HDBNotificationCondition.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HVector.h"
#include "db/HDBCalculator.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBHelpers.h"
#include "db/HDBLibraryEntries.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBValueGetter.h"
#include "db/HDBValueSearchConditions.h"
#include "odb/HChangeCount.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerException.h"
#include "system/HQorinException.h"

// The registered names must stay equal to those answered by GetClassName and to those passed to
// GetOrCreateChild and NewNotificationCondition, because objects are created by these strings and
// then cast to the class.
static HObjectRegister<HDBNotificationConditionList> s_registerList("DBNotificationConditionList");
static HObjectRegister<HDBNotificationCondition> s_registerCondition("DBNotificationCondition");

namespace {

using C = HDBSearchCondition;

// Names are matched without regard to case, so "all" and "All" are the same entry, and "isvalid"
// reaches the computed properties.
bool Is(const char* a, const char* b) { return HStrCmpNoCase(a, b) == 0; }

// Answers 0 when nobody is logged in. The collectors then exclude no real user, as an ID of 0 is
// refused by the user lookup anyway.
uint32_t ActingUserID() {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    return user != nullptr ? user->GetOID() : 0;
}

HCollection* SystemList(const char* name) {
    return AsCollection(GetGeneralSystem()->GetObject(name));
}

// An ID of 0 means "no user" and is answered with null without a lookup, as is a missing user
// list, so callers can pass an unset creator or worker straight in.
HObject* FindUser(HCollection* users, uint32_t id) {
    return users != nullptr && id != 0 ? users->Lookup(id) : nullptr;
}

const HValue kTrue(1);

}  // namespace

HDBNotificationConditionList::~HDBNotificationConditionList() = default;

const char* HDBNotificationConditionList::GetClassName() { return "DBNotificationConditionList"; }

// The index decides whether the ID is new and the vector keeps the order of arrival; both must
// change together. The answer is true only for a first insertion, which lets callers append to
// their own list in the same step.
bool HDBUserIDSet::Add(uint32_t id) {
    if (!m_index.insert(id).second) return false;
    m_ids.push_back(id);
    return true;
}

// Dropping the users pointer is enough to void the "all users" note: HoldsAllUsers fails on it
// before the acting user or the change count can matter.
void HDBUserIDSet::Clear() {
    m_ids.clear();
    m_index.clear();
    m_allUsers = nullptr;
}

// Records under which circumstances the whole user list was taken: which list, which acting user
// was left out, and the change count at that moment.
void HDBUserIDSet::NoteAllUsers(const void* users, uint32_t acting) {
    m_allUsers = users;
    m_allActing = acting;
    m_allChanges = odb_changes::GetCount();
}

// The note holds while all three recorded values are unchanged. A different acting user matters
// because the earlier walk left that user out, and a new change count means the list may have
// changed. The null test is needed because a cleared set also holds a null pointer.
bool HDBUserIDSet::HoldsAllUsers(const void* users, uint32_t acting) const {
    return users != nullptr && m_allUsers == users && m_allActing == acting &&
           m_allChanges == odb_changes::GetCount();
}

HDBNotificationCondition::HDBNotificationCondition(HDatabase* database) : HTarget(database) {}

HDBNotificationCondition::~HDBNotificationCondition() = default;

const char* HDBNotificationCondition::GetClassName() { return "DBNotificationCondition"; }

// Three names are computed on demand instead of being read from storage; other names go to the
// base class. The getters below call HTarget::GetValue directly and so bypass this step.
const HValue& HDBNotificationCondition::GetValue(const char* name) {
    if (Is(name, "IsValid") || Is(name, "CheckAlive") || Is(name, "CheckCondition")) {
        const bool yes = Is(name, "IsValid") ? IsValid()
                         : Is(name, "CheckAlive") ? CheckAlive()
                                                  : CheckCondition();
        // The result is returned by reference, so it is kept in a member. A caller holding that
        // reference sees it change at the next query for one of the three names. True is the
        // integer 1, false an empty value.
        m_answer = yes ? kTrue : HValue();
        return m_answer;
    }
    return HTarget::GetValue(name);
}

// --- Properties. --------------------------------------------------------------------------

HString HDBNotificationCondition::GetName() { return HString(HTarget::GetValue("Name").GetText()); }

// Rejects null and blank names with 10204, but does not test whether a sibling has the same name;
// CheckNotificationConditionName does that.
void HDBNotificationCondition::SetName(const char* name) {
    if (name == nullptr || HMbsIsBlank(name)) HTHROW(HServerException, 10204);
    SetString("Name", name);
}

// Anything but an integer from 1 to 11 reads as type 1: a stored 11 gives 11, while 12, 0, a text
// or a missing value gives 1. The switches further down therefore see only these codes.
int32_t HDBNotificationCondition::GetType() {
    const HValue& type = HTarget::GetValue("Type");
    const int32_t code = type.GetType() == HValue::TYPE_INT ? type.GetInt() : 0;
    return code >= 1 && code <= 11 ? code : 1;
}

void HDBNotificationCondition::SetType(int32_t type) { SetInt("Type", type); }
int32_t HDBNotificationCondition::GetFID() { return HTarget::GetValue("FID").GetInt(); }
void HDBNotificationCondition::SetFID(int32_t fid) { SetInt("FID", fid); }
const HValue& HDBNotificationCondition::GetValueProperty() { return HTarget::GetValue("Value"); }

void HDBNotificationCondition::SetConditionValue(const HValue& value) {
    HTarget::SetValue("Value", value);
}

// A condition stored without an operator compares for equality. Otherwise the text is parsed at
// each call, since the operator is stored by name and not by code.
int32_t HDBNotificationCondition::GetOperator() {
    const HValue& expr = HTarget::GetValue("Expr");
    if (expr.IsEmpty()) return C::kEQ;
    return C::ParseOperator(HString(expr.GetText()).GetText());
}

void HDBNotificationCondition::SetOperator(const char* name) { SetString("Expr", name != nullptr ? name : ""); }

// Switching a flag off stores an empty value and not the integer 0.
void HDBNotificationCondition::SetFlag(const char* name, bool on) {
    if (on) {
        SetInt(name, 1);
    } else {
        HTarget::SetValue(name, HValue());
    }
}

bool HDBNotificationCondition::IsCreatorNotified() { return HTarget::GetValue("Creator").GetInt() != 0; }
bool HDBNotificationCondition::IsWorkerNotified() { return HTarget::GetValue("Worker").GetInt() != 0; }
bool HDBNotificationCondition::IsInternalCreatorNotified() {
    return HTarget::GetValue("InternalCreator").GetInt() != 0;
}
bool HDBNotificationCondition::IsInternalWorkerNotified() {
    return HTarget::GetValue("InternalWorker").GetInt() != 0;
}
void HDBNotificationCondition::SetCreatorNotified(bool on) { SetFlag("Creator", on); }
void HDBNotificationCondition::SetWorkerNotified(bool on) { SetFlag("Worker", on); }
void HDBNotificationCondition::SetInternalCreatorNotified(bool on) { SetFlag("InternalCreator", on); }
void HDBNotificationCondition::SetInternalWorkerNotified(bool on) { SetFlag("InternalWorker", on); }
int32_t HDBNotificationCondition::GetEvent() { return HTarget::GetValue("Event").GetInt(); }
int32_t HDBNotificationCondition::GetURL() { return HTarget::GetValue("URL").GetInt(); }
int32_t HDBNotificationCondition::GetRecord() { return HTarget::GetValue("Record").GetInt(); }
int32_t HDBNotificationCondition::GetRecordComment() {
    return HTarget::GetValue("RecordComment").GetInt();
}
void HDBNotificationCondition::SetEvent(int32_t on) { SetInt("Event", on); }
void HDBNotificationCondition::SetURL(int32_t on) { SetInt("URL", on); }
void HDBNotificationCondition::SetRecord(int32_t on) { SetInt("Record", on); }
void HDBNotificationCondition::SetRecordComment(int32_t on) { SetInt("RecordComment", on); }
HString HDBNotificationCondition::GetSubject() { return HString(HTarget::GetValue("Subject").GetText()); }

// An empty subject is an error of its own (13897). Unlike the name, a subject made only of spaces
// passes this test.
void HDBNotificationCondition::SetSubject(const char* subject) {
    if (subject == nullptr || *subject == '\0') HTHROW(HQorinException, 13897);
    SetString("Subject", subject);
}

HString HDBNotificationCondition::GetFooter() { return HString(HTarget::GetValue("Footer").GetText()); }
void HDBNotificationCondition::SetFooter(const char* footer) { SetString("Footer", footer != nullptr ? footer : ""); }
int32_t HDBNotificationCondition::GetDaySpanValue() { return HTarget::GetValue("DaySpanValue").GetInt(); }
void HDBNotificationCondition::SetDaySpanValue(int32_t value) { SetInt("DaySpanValue", value); }
HString HDBNotificationCondition::GetDaySpanExpr() {
    return HString(HTarget::GetValue("DaySpanExpr").GetText());
}
void HDBNotificationCondition::SetDaySpanExpr(const char* expr) { SetString("DaySpanExpr", expr != nullptr ? expr : ""); }

// Reading a list creates it when it is missing, so callers get a vector without a null test, but
// even a plain query such as CheckAlive can add an empty list to the condition.
HVector* HDBNotificationCondition::List(const char* name) {
    return RequireVector(GetOrCreateChild(this, name, HTYPE_VECTOR, "Items"));
}
HVector* HDBNotificationCondition::GetInternalUIDs() { return List("InternalUIDs"); }
HVector* HDBNotificationCondition::GetUIDs() { return List("UIDs"); }
HVector* HDBNotificationCondition::GetAddresses() { return List("Addresses"); }
HVector* HDBNotificationCondition::GetFIDs() { return List("FIDs"); }

// --- List entries. ------------------------------------------------------------------------

void HDBNotificationCondition::AddInternalUID(const HValue& id) {
    // Entries are kept as values because they come in two kinds: integer IDs of users or groups,
    // and the words "All" and "Worker" that CollectUsers expands.
    HVector* list = GetInternalUIDs();
    if (!list->Contains(id)) list->Add(id);
}

// The ID is wrapped with SetDWord both for the search and for storing, so that Contains compares
// like with like. AddUID and RemoveUID do the same.
void HDBNotificationCondition::AddFID(uint32_t fid) {
    HValue value;
    value.SetDWord(fid);
    HVector* list = GetFIDs();
    if (!list->Contains(value)) list->Add(value);
}

// Counts mail receivers: user IDs, addresses, and one each for the creator and worker flags. With
// 3 users, 2 addresses and the creator flag the count is 6. Internal receivers are not counted.
bool HDBNotificationCondition::HasTooManyRecipients() {
    int32_t count = GetUIDs()->GetCount() + GetAddresses()->GetCount();
    if (IsCreatorNotified()) ++count;
    if (IsWorkerNotified()) ++count;
    return count > kMaxRecipients;
}

// An ID already present returns before the limit is tested, so repeating an entry is harmless even
// when the list is full.
void HDBNotificationCondition::AddUID(uint32_t uid) {
    HValue value;
    value.SetDWord(uid);
    HVector* list = GetUIDs();
    if (list->Contains(value)) return;
    if (HasTooManyRecipients()) HTHROW(HQorinException, 13894);
    list->Add(value);
}

// Accepts a text of 1 to 254 bytes without a comma, semicolon or line break: 254 bytes pass, 255
// do not. It tests for a single entry of sensible length, not for the full syntax of a mail
// address. The collectors apply it again to addresses read from storage and from user objects.
bool HDBNotificationCondition::IsSingleAddress(const char* address) {
    if (address == nullptr || *address == '\0') return false;
    const size_t length = std::strlen(address);
    if (length > 254) return false;
    return std::strpbrk(address, ",;\r\n") == nullptr;
}

// Null is treated as an empty text for the search and is then refused by IsSingleAddress. A
// malformed address and a full list give the same error, 13894.
void HDBNotificationCondition::AddAddress(const char* address) {
    const HValue value(address != nullptr ? address : "");
    HVector* list = GetAddresses();
    if (list->Contains(value)) return;
    // One entry is one receiver: the mail library would split a list.
    if (!IsSingleAddress(address) || HasTooManyRecipients()) HTHROW(HQorinException, 13894);
    list->Add(value);
}

void HDBNotificationCondition::RemoveInternalUID(const HValue& id) { GetInternalUIDs()->RemoveEqual(id); }

void HDBNotificationCondition::RemoveUID(uint32_t uid) {
    HValue value;
    value.SetDWord(uid);
    GetUIDs()->RemoveEqual(value);
}

void HDBNotificationCondition::RemoveAddress(const char* address) {
    GetAddresses()->RemoveEqual(HValue(address != nullptr ? address : ""));
}

// --- Whole conditions. ----------------------------------------------------------------------

void HDBNotificationCondition::CopyFrom(HDBNotificationConditionSource& source, bool internalOnly) {
    // The name is set first, so a blank one throws before the condition has been changed. The
    // modification time is stamped at the very end, after the fields and lists are in place.
    SetName(source.GetName().GetText());
    SetType(source.GetType());
    SetFID(source.GetFID());
    SetConditionValue(source.GetValue());
    SetOperator(source.GetExpr().GetText());
    // The creator and worker flags must be set before the receivers are added below, because
    // HasTooManyRecipients counts them; otherwise the limit would be tested against the old flags.
    SetCreatorNotified(source.GetCreator());
    SetWorkerNotified(source.GetWorker());
    SetInternalCreatorNotified(source.GetInternalCreator());
    SetInternalWorkerNotified(source.GetInternalWorker());
    SetDaySpanValue(source.GetDaySpanValue());
    SetDaySpanExpr(source.GetDaySpanExpr().GetText());
    // The internal list is replaced, not merged. A source that answers no iterator leaves it
    // empty.
    GetInternalUIDs()->RemoveAll();
    if (HVectorIterator* it = source.GetInternalUIDs()) {
        while (it->HasNext()) AddInternalUID(it->GetNext());
    }
    // With internalOnly set, the mail settings, the mail receivers and the field list keep their
    // present values.
    if (!internalOnly) {
        SetEvent(source.GetEvent());
        SetURL(source.GetURL());
        SetRecord(source.GetRecord());
        SetRecordComment(source.GetRecordComment());
        SetSubject(source.GetSubject().GetText());
        SetFooter(source.GetFooter().GetText());
        // Both receiver lists are emptied before either is filled. If the old addresses were still
        // there while users are added, they would count towards the limit and could make a valid
        // input fail.
        GetUIDs()->RemoveAll();
        GetAddresses()->RemoveAll();
        if (HVectorIterator* it = source.GetUIDs()) {
            while (it->HasNext()) AddUID(it->GetNext().GetDWord());
        }
        if (HVectorIterator* it = source.GetAddresses()) {
            while (it->HasNext()) AddAddress(HString(it->GetNext().GetText()).GetText());
        }
        GetFIDs()->RemoveAll();
        if (HVectorIterator* it = source.GetFIDs()) {
            while (it->HasNext()) AddFID(it->GetNext().GetDWord());
        }
    }
    ::TouchTime(this, "MTime");
}

// Compares the condition's last change with the application's "ConnectTime". When either is not a
// timestamp the condition counts as valid. With a connect time of 1000, a change at 1000 or later
// is valid and one at 999 is not.
bool HDBNotificationCondition::IsValid() {
    const HValue& connect = HDBApplication::GetRoot()->GetValue("ConnectTime");
    if (connect.GetType() != HValue::TYPE_TIMESTAMP) return true;
    const HValue& changed = HTarget::GetValue("MTime");
    if (changed.GetType() != HValue::TYPE_TIMESTAMP) return true;
    return changed.GetInt() >= connect.GetInt();
}

// True while each field in "FIDs" still exists in the database; one missing field is enough for
// false, and an empty list gives true. The field the condition itself tests is left to
// CheckCondition.
bool HDBNotificationCondition::CheckAlive() {
    HObject* inner = GetDBInnerOf(this);
    HVector* fids = GetFIDs();
    const int32_t count = fids->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        if (HDBField::FindByID(inner, fids->GetAt(i).GetDWord()) == nullptr) return false;
    }
    return true;
}

// Checks what the type depends on: 8 and 9 need their field, 11 needs the database's "TaskRoot".
// The other types refer to nothing that could be deleted.
bool HDBNotificationCondition::CheckCondition() {
    HObject* inner = GetDBInnerOf(this);
    switch (GetType()) {
        case 8:
        case 9:
            return HDBField::FindByID(inner, static_cast<uint32_t>(GetFID())) != nullptr;
        case 11:
            return inner != nullptr && inner->GetObject("TaskRoot") != nullptr;
        default:
            return true;
    }
}

// --- Matching. ---------------------------------------------------------------------------------

namespace {

bool Listed(const std::vector<uint32_t>& ids, uint32_t id) {
    for (uint32_t each : ids) {
        if (each == id) return true;
    }
    return false;
}

}  // namespace

// A new record has no list of changed fields, so type 8 depends on the record's values alone, and
// type 9, which asks for a changed field, does not match here.
bool HDBNotificationCondition::MatchesAddedRecord(HObject* inner, HObject* record) {
    switch (GetType()) {
        case 1:
            return true;
        case 8: {
            HDBSearchCondition* search = PrepareSearchCondition(inner);
            return search != nullptr && search->Match(record);
        }
        default:
            return false;
    }
}

bool HDBNotificationCondition::MatchesModifiedRecord(HObject* inner, HObject* record,
                                                     const std::vector<uint32_t>& changedFIDs) {
    switch (GetType()) {
        case 2:
            return true;
        case 8: {
            // Type 8 needs its own field among the changed ones before the values are compared.
            // With field 7 and changes {3, 7} the search runs; with {3} the answer is false even
            // if the record fits, so edits elsewhere do not notify again.
            if (!Listed(changedFIDs, static_cast<uint32_t>(GetFID()))) return false;
            HDBSearchCondition* search = PrepareSearchCondition(inner);
            return search != nullptr && search->Match(record);
        }
        case 9:
            // Type 9 asks just whether the field was changed, whatever its new value is.
            return Listed(changedFIDs, static_cast<uint32_t>(GetFID()));
        default:
            return false;
    }
}

// Single adds and edits look at the record; the other kinds are decided by the condition's type
// alone. Types 8 and 9 are therefore evaluated per record only for those two kinds. An unknown
// kind matches nothing.
bool HDBNotificationCondition::MatchesOperation(int32_t kind, HObject* inner, HObject* record,
                                                const std::vector<uint32_t>& changedFIDs) {
    switch (kind) {
        case kNotifyAddRecord:
            return MatchesAddedRecord(inner, record);
        case kNotifyModifyRecord:
            return MatchesModifiedRecord(inner, record, changedFIDs);
        case kNotifyDeleteRecord:
        case kNotifyBulkDeleteRecords:
            return IsDeleteType();
        case kNotifyReplaceRecords:
        case kNotifyReLookup:
            return IsEditType();
        case kNotifyImportCSV:
        case kNotifyCopyRecords:
        case kNotifyImportMail:
            return IsAddType();
        case kNotifyAddComment:
            return IsCommentType();
        case kNotifyAssignWorker:
            return IsWorkerAssignType();
        default:
            return false;
    }
}

// Builds the search on first use and keeps it for the records that follow. Null is a valid result
// and means that no record can match.
HDBSearchCondition* HDBNotificationCondition::PrepareSearchCondition(HObject* inner) {
    if (m_prepared) return m_search.get();
    // Set before the field is looked up, so a missing field or an unsupported value is remembered
    // too and not tried again for each record.
    m_prepared = true;
    HDBField* field = HDBField::FindByID(inner, static_cast<uint32_t>(GetFID()));
    if (field == nullptr) return nullptr;
    m_search.reset(BuildSearchCondition(inner, field->GetType(), field));
    return m_search.get();
}

// Handles a date stored as a keyword instead of a fixed day. The keyword is parsed to a code,
// which picks the kind of search.
HDBSearchCondition* HDBNotificationCondition::BuildDateKeywordCondition(const HValue& value,
                                                                        int32_t op,
                                                                        HObject* field) {
    HDBValueGetterFactory& getters = GetDBValueGetterFactory();
    const int32_t code = HDBDateSearch::ParseExpr(HString(value.GetText()).GetText());
    // Code 12 is the one that needs more than the keyword: the number and the expression come from
    // the "DaySpanValue" and "DaySpanExpr" properties.
    if (code == 12) {
        return HDBDateDaySpanSearchCondition::Create(
            GetDaySpanValue(), C::ParseDaySpanExpr(GetDaySpanExpr().GetText()), op,
            getters.CreateFieldGetter(field));
    }
    // These codes have no search here, so the condition matches no record. Codes 0 to 11 and 14 go
    // on to the expression search.
    if (code == 13 || code == 15 || code < 0 || code > 15) return nullptr;
    return HDBDateExprSearchCondition::Create(code, op, getters.CreateFieldGetter(field));
}

HDBSearchCondition* HDBNotificationCondition::BuildSearchCondition(HObject* inner,
                                                                   int32_t fieldType,
                                                                   HObject* field) {
    // The field type is passed apart from the field, so a calculated field can be searched by the
    // type of its result while the getter still reads the calculated field itself.
    HDBValueGetterFactory& getters = GetDBValueGetterFactory();
    const HValue value(GetValueProperty());
    const int32_t op = GetOperator();
    const HString text(value.IsEmpty() ? "" : value.GetText());
    // For most types an empty value asks whether the field is empty, with the operator giving the
    // sense of the test, instead of comparing with 0 or "".
    auto empty = [&]() -> HDBSearchCondition* {
        return HDBEmptySearchCondition::Create(op, getters.CreateFieldGetter(field));
    };
    switch (fieldType) {
        case 0: case 1: case 5: case 6: case 7: case 11: case 12:
            if (value.IsEmpty()) return empty();
            return HDBStringSearchCondition::Create(text.GetText(), op,
                                                    getters.CreateFieldGetter(field), false);
        case 2: case 13: case 15:
            if (value.IsEmpty()) return empty();
            return HDBNumberSearchCondition::Create(value.GetReal(), op,
                                                    getters.CreateFieldGetter(field), false);
        case 3:
            return HDBURLSearchCondition::Create(text.GetText(), op, getters.CreateURLGetter(field),
                                                 false);
        case 4:
            // The stored value is not used for this type; the operator alone carries the
            // condition.
            return HDBBooleanSearchCondition::Create(op, getters.CreateFieldGetter(field));
        case 8:
            if (value.IsEmpty()) return empty();
            if (value.GetType() == HValue::TYPE_DATE) {
                return HDBDateSearchCondition::Create(value.GetDate(), op,
                                                      getters.CreateFieldGetter(field));
            }
            return BuildDateKeywordCondition(value, op, field);
        case 9:
            if (value.IsEmpty()) return empty();
            // A value of another type cannot be compared as a time, so it yields no search. The
            // date cases differ: there a value of another type is read as a keyword.
            if (value.GetType() != HValue::TYPE_TIME) return nullptr;
            return HDBTimeSearchCondition::Create(value.GetTime(),
                                                  field->GetValue("Second").GetInt() != 0, op,
                                                  getters.CreateFieldGetter(field));
        case 10:
            if (value.IsEmpty()) return empty();
            if (value.GetType() == HValue::TYPE_DATETIME) {
                return HDBDateTimeSearchCondition::Create(
                    value.GetDateTime(), field->GetValue("Second").GetInt() != 0, op,
                    getters.CreateFieldGetter(field));
            }
            return BuildDateKeywordCondition(value, op, field);
        case 14:
            if (value.IsEmpty()) return empty();
            return CreateNumberingSearchCondition(value.GetInt(), op,
                                                  getters.CreateNumberingGetter(field));
        case 16: {
            // A calculated field is searched by its result type. A negative result gives no
            // search, and a result of 16 is refused because it would lead back to this case
            // without end.
            const int32_t result = HDBCalculator::GetFieldResultType(inner, field);
            if (result < 0 || result == 16) return nullptr;
            return BuildSearchCondition(inner, result, field);
        }
        case 18: case 19:
            return HDBApplicationSearchCondition::Create(
                text.GetText(), op, getters.CreateApplicationGetter(field), false);
        default:
            return nullptr;
    }
}

// --- Receivers. ------------------------------------------------------------------------------

void HDBNotificationCondition::AddNotifiedUserOrGroup(uint32_t id, uint32_t acting,
                                                      std::vector<uint32_t>& newUsers,
                                                      HDBUserIDSet& seenUsers) {
    // Skips an unset ID, the acting user, who needs no notice of their own operation, and users
    // already taken. The seen set and the new list grow together, so newUsers receives just those
    // added by this condition.
    auto take = [&](uint32_t user) {
        if (user == 0 || user == acting || seenUsers.Contains(user)) return;
        seenUsers.Add(user);
        newUsers.push_back(user);
    };
    // The ID is tried as a user first and as a group only when no such user exists. An ID that
    // names neither adds nobody.
    if (FindUser(SystemList("Users"), id) != nullptr) {
        take(id);
        return;
    }
    HCollection* groups = SystemList("Groups");
    HTarget* group = groups != nullptr && id != 0 ? AsTarget(groups->Lookup(id)) : nullptr;
    HCollection* members = group != nullptr ? AsCollection(group->GetRelation("Users")) : nullptr;
    if (members == nullptr) return;
    // The member IDs are gathered before any is taken, so the iterator is finished by the time
    // further work is done.
    std::vector<uint32_t> ids;
    for (HIterator* it = members->GetIterator(); it->HasNext();) {
        if (HObject* member = it->GetNext()) ids.push_back(member->GetOID());
    }
    for (uint32_t member : ids) take(member);
}

// Adds this condition's internal receivers to newUsers, leaving out the acting user and those in
// seenUsers. Listed entries are expanded first, then the creator and worker flags are applied.
void HDBNotificationCondition::CollectUsers(HObject* inner, uint32_t creatorUID, uint32_t workerUID,
                                            std::vector<uint32_t>& newUsers,
                                            HDBUserIDSet& seenUsers) {
    const uint32_t acting = ActingUserID();
    HVector* entries = GetInternalUIDs();
    const int32_t count = entries->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const HValue entry(entries->GetAt(i));
        if (entry.GetType() == HValue::TYPE_INT) {
            AddNotifiedUserOrGroup(entry.GetDWord(), acting, newUsers, seenUsers);
            continue;
        }
        if (entry.GetType() != HValue::TYPE_STRING) continue;
        const HString text(entry.GetText());
        if (Is(text.GetText(), "All")) {
            // The same collection and acting user are used for the note and for the test, so a
            // second condition listing "All" in the same operation can skip the walk.
            HCollection* users = SystemList("Users");
            // Several conditions of one operation may each list "All": the
            // users are walked once, the later walks would find them seen.
            if (seenUsers.HoldsAllUsers(users, acting)) break;
            std::vector<uint32_t> all;
            if (users != nullptr) {
                for (HIterator* it = users->GetIterator(); it->HasNext();) {
                    if (HObject* user = it->GetNext()) all.push_back(user->GetOID());
                }
            }
            for (uint32_t id : all) {
                if (id != acting && seenUsers.Add(id)) newUsers.push_back(id);
            }
            seenUsers.NoteAllUsers(users, acting);
            // Later entries can add nobody once all users are taken, so the entry loop ends here.
            // The creator and worker steps after it still run and find their users already seen.
            break;
        }
        // "Worker" means those listed in the "UIDs" of the task root's "WorkerField", groups
        // included, and not the worker of the current record; the workerUID argument serves the
        // separate flag below. Any missing link in this chain simply adds nobody.
        if (Is(text.GetText(), "Worker")) {
            HTarget* root = inner != nullptr ? AsTarget(inner->GetObject("TaskRoot")) : nullptr;
            HObject* field = root != nullptr ? root->GetRelation("WorkerField") : nullptr;
            HObject* uids = field != nullptr ? field->GetObject("UIDs") : nullptr;
            HVector* list = uids != nullptr ? AsVector(uids) : nullptr;
            const int32_t workers = list != nullptr ? list->GetCount() : 0;
            std::vector<uint32_t> ids;
            for (int32_t w = 0; w < workers; ++w) ids.push_back(list->GetAt(w).GetDWord());
            for (uint32_t id : ids) AddNotifiedUserOrGroup(id, acting, newUsers, seenUsers);
        }
    }
    HCollection* users = SystemList("Users");
    // Creator and worker IDs come from the record and may name a user deleted since, so they are
    // looked up before being added. Groups are not expanded here.
    auto direct = [&](uint32_t id) {
        if (id == 0 || id == acting || FindUser(users, id) == nullptr) return;
        if (seenUsers.Add(id)) newUsers.push_back(id);
    };
    if (IsInternalCreatorNotified()) direct(creatorUID);
    if (IsInternalWorkerNotified()) direct(workerUID);
}

namespace {

// The smart-phone address of a user: "Smart"."Mail".
HString SmartAddress(HObject* user) {
    // The address answered by GetSmartMailAddress comes first; the stored "Mail" of the "Smart"
    // object is used only when that one is empty. A user with neither gives an empty text, which
    // the collector skips.
    const HValue address = GetSmartMailAddress(user);
    if (!address.IsEmpty()) return HString(address.GetText());
    HObject* smart = user->GetObject("Smart");
    return HString(smart != nullptr ? smart->GetValue("Mail").GetText() : "");
}

}  // namespace

void HDBNotificationCondition::CollectNotificationMailAddresses(
    HObject* users, uint32_t creatorUID, uint32_t workerUID, HStringList& plainAddresses,
    HStringList& smartAddresses, std::vector<uint32_t>& smartUIDs,
    std::set<std::string>& sentAddresses) {
    HCollection* list = AsCollection(users);
    const uint32_t acting = ActingUserID();
    // Takes the address; true when the collection must stop.
    auto take = [&](const HString& address, HStringList& into, uint32_t smartUID) {
        // Empty or malformed addresses are passed over without an error and without being marked
        // as sent.
        if (address.IsEmpty() || !IsSingleAddress(address.GetText())) return false;
        // Addresses are compared as exact text, so the same address reached through two users, or
        // through a user and the extra list, is taken once. Two spellings differing in case count
        // as two.
        if (!sentAddresses.insert(address.GetText()).second) return false;
        into.AddTail(address);
        // The user ID is pushed in step with the address, so the entries added to smartUIDs and
        // smartAddresses follow the same order. Plain addresses carry no ID.
        if (&into == &smartAddresses) smartUIDs.push_back(smartUID);
        // The limit applies to the list just extended, not to both together, and counts what
        // earlier calls left in it. Passing it in either list ends the whole collection.
        return into.GetCount() > kMaxRecipients;
    };
    auto takeUser = [&](uint32_t id) {
        HObject* user = FindUser(list, id);
        if (user == nullptr) return false;
        // A user goes to exactly one of the two lists. With "NotifySmart" set, a missing smart
        // address does not fall back to the ordinary one.
        if (user->GetValue("NotifySmart").GetInt() != 0) {
            return take(SmartAddress(user), smartAddresses, id);
        }
        return take(HString(user->GetValue("Mail").GetText()), plainAddresses, 0);
    };
    // The order decides who is kept when the limit cuts the collection short: creator, worker,
    // listed users, then extra addresses.
    if (IsCreatorNotified() && takeUser(creatorUID)) return;
    // The worker is skipped when acting, while the creator above is mailed even for their own
    // operation; listed users are not compared with the acting user either.
    if (IsWorkerNotified() && workerUID != 0 && workerUID != acting && takeUser(workerUID)) return;
    HVector* uids = GetUIDs();
    for (int32_t i = 0, n = uids->GetCount(); i < n; ++i) {
        if (takeUser(uids->GetAt(i).GetDWord())) return;
    }
    HVector* addresses = GetAddresses();
    for (int32_t i = 0, n = addresses->GetCount(); i < n; ++i) {
        if (take(HString(addresses->GetAt(i).GetText()), plainAddresses, 0)) return;
    }
}

void HDBNotificationCondition::CollectMailAddresses(HObject* users, uint32_t creatorUID,
                                                    uint32_t workerUID, HStringList& addresses) {
    HCollection* list = AsCollection(users);
    const uint32_t acting = ActingUserID();
    // Seeded from the list passed in, so repeated calls with the same list add no address twice.
    // The plain variant needs no separate set from its caller.
    std::set<std::string> listed;
    for (HPosition pos = addresses.GetHeadPosition(); pos != nullptr;) {
        listed.insert(addresses.GetNext(pos).GetText());
    }
    auto take = [&](const HString& address) {
        if (address.IsEmpty() || !IsSingleAddress(address.GetText())) return false;
        if (!listed.insert(address.GetText()).second) return false;
        addresses.AddTail(address);
        return addresses.GetCount() > kMaxRecipients;
    };
    // Uses the ordinary "Mail" address for each user and pays no heed to "NotifySmart", unlike
    // CollectNotificationMailAddresses; the order of receivers and the stop rule are the same.
    auto takeUser = [&](uint32_t id) {
        HObject* user = FindUser(list, id);
        return user != nullptr && take(HString(user->GetValue("Mail").GetText()));
    };
    if (IsCreatorNotified() && takeUser(creatorUID)) return;
    if (IsWorkerNotified() && workerUID != 0 && workerUID != acting && takeUser(workerUID)) return;
    HVector* uids = GetUIDs();
    for (int32_t i = 0, n = uids->GetCount(); i < n; ++i) {
        if (takeUser(uids->GetAt(i).GetDWord())) return;
    }
    HVector* extra = GetAddresses();
    for (int32_t i = 0, n = extra->GetCount(); i < n; ++i) {
        if (take(HString(extra->GetAt(i).GetText()))) return;
    }
}

// --- The list and its checks. ----------------------------------------------------------------

HDBNotificationConditionList* GetNotificationConditions(HObject* inner) {
    // A missing step on the path, or a list object of another class, gives null, and nothing is
    // created. Use the GetOrCreate variant before adding a condition.
    HObject* notification = inner != nullptr ? inner->GetObject("Notification") : nullptr;
    HObject* list = notification != nullptr ? notification->GetObject("Conditions") : nullptr;
    return dynamic_cast<HDBNotificationConditionList*>(list);
}

HDBNotificationConditionList* GetNotificationConditionsOf(uint32_t did) {
    // Called for its exception: a missing database is reported here, before its inner object is
    // requested.
    HDBApplication::GetDatabaseOrThrow(did);
    return GetNotificationConditions(HDBDatabase::GetInner(did, 0));
}

// Makes both levels when missing: first the plain "Notification" object, then the typed list
// inside it.
HDBNotificationConditionList* GetOrCreateNotificationConditions(HObject* inner) {
    HObject* notification = GetOrCreateChild(inner, "Notification", 0, "Object");
    return dynamic_cast<HDBNotificationConditionList*>(GetOrCreateChild(
        notification, "Conditions", HTYPE_COLLECTION, "DBNotificationConditionList"));
}

HDBNotificationConditionList* GetOrCreateNotificationConditionsOf(uint32_t did) {
    HDBApplication::GetDatabaseOrThrow(did);
    return GetOrCreateNotificationConditions(HDBDatabase::GetInner(did, 0));
}

HDBNotificationCondition* NewNotificationCondition(HObject* list) {
    auto* condition =
        dynamic_cast<HDBNotificationCondition*>(NewObjectOfClass("DBNotificationCondition", list));
    // The object must be of the right class and the list must report exactly one addition;
    // otherwise 502 is thrown, so callers never receive null. The new condition has no name or
    // type yet, and reads as type 1 until one is set.
    if (condition == nullptr || RequireCollection(list)->Add(condition) != 1) {
        HTHROW(HServerException, 502);
    }
    return condition;
}

namespace {

// Calls f for each condition of the list, ignoring objects of other classes; a missing list means
// no calls. The pointers are collected first, so f does not run while the iterator is in use. An
// exception from f ends the walk, which the checks below rely on.
template <class F>
void ForEachCondition(HObject* list, F f) {
    HCollection* conditions = list != nullptr ? AsCollection(list) : nullptr;
    if (conditions == nullptr) return;
    std::vector<HDBNotificationCondition*> all;
    for (HIterator* it = conditions->GetIterator(); it->HasNext();) {
        if (auto* c = dynamic_cast<HDBNotificationCondition*>(it->GetNext())) all.push_back(c);
    }
    for (HDBNotificationCondition* c : all) f(c);
}

// The duplicate rule between a stored condition and (type, fid, value, op).
bool Duplicates(HDBNotificationCondition* c, int32_t type, int32_t fid, const HValue& value,
                int32_t op) {
    // Types other than 8 and 9 may occur once per list, since a second one would match the same
    // operations. Type 9 may occur once per field. Type 8 clashes only when field, value and
    // operator all agree: field 5 equal to "A" and field 5 equal to "B" can stand side by side.
    if (c->GetType() != type) return false;
    if (type == 9) return c->GetFID() == fid;
    if (type == 8) {
        return c->GetFID() == fid && c->GetValueProperty().Compare(value) == 0 &&
               c->GetOperator() == op;
    }
    return true;
}

}  // namespace

// Names must be unique within the list by exact, case-sensitive comparison. The condition with
// exceptID is left out, so one can be saved again under its own name.
void CheckNotificationConditionName(HObject* list, const char* name, uint32_t exceptID) {
    if (name == nullptr || HMbsIsBlank(name)) HTHROW(HServerException, 10204);
    ForEachCondition(list, [&](HDBNotificationCondition* c) {
        if (c->GetOID() != exceptID && std::strcmp(c->GetName().GetText(), name) == 0) {
            HTHROW(HQorinException, 13895);
        }
    });
}

// Checks a condition already in the list against its siblings. The first pass finds it, with 501
// when the ID is not there; the second compares the others with its settings and throws 13896 on a
// clash.
void CheckDuplicateCondition(HObject* list, uint32_t conditionID) {
    HDBNotificationCondition* self = nullptr;
    ForEachCondition(list, [&](HDBNotificationCondition* c) {
        if (c->GetOID() == conditionID) self = c;
    });
    if (self == nullptr) HTHROW(HServerException, 501);
    const int32_t type = self->GetType();
    const int32_t fid = self->GetFID();
    const HValue value(self->GetValueProperty());
    const int32_t op = self->GetOperator();
    ForEachCondition(list, [&](HDBNotificationCondition* c) {
        if (c != self && Duplicates(c, type, fid, value, op)) HTHROW(HQorinException, 13896);
    });
}

// Applies the same rule to input that is not stored yet, so a clash is found before anything is
// written. A condition being edited passes its own ID as exceptID, so that its old settings do not
// count against it.
void CheckDuplicateConditionInput(HObject* list, HDBNotificationConditionSource& source,
                                  uint32_t exceptID) {
    const int32_t type = source.GetType();
    // Type 0 is refused as missing input, whereas a stored condition with that value would read as
    // type 1.
    if (type == 0) HTHROW(HServerException, 10204);
    const int32_t fid = source.GetFID();
    const HValue value(source.GetValue());
    const int32_t op = HDBSearchCondition::ParseOperator(source.GetExpr().GetText());
    ForEachCondition(list, [&](HDBNotificationCondition* c) {
        if (c->GetOID() != exceptID && Duplicates(c, type, fid, value, op)) {
            HTHROW(HQorinException, 13896);
        }
    });
}
