/*
 * Keeps the settings by which a database turns received mail into records, and answers questions
 * about them. The settings object is the child "MailRecord" of a database's inner; the functions
 * at the end find, make or remove it, and its values, lists and kept mail IDs are stored beneath
 * it. Setters check field IDs against the database that owns the settings and throw on a missing
 * field or a wrong type. Entries for admitted senders hold either a user ID or an address, and
 * user entries count only while the settings are not older than the "DB" object's "ConnectTime".
 * Each change to the admitted list through the settings object therefore first deals with stale
 * user entries and then calls TouchTime. The login test reads the stored server values and reports
 * failure by exception only.
 */
#include "db/HDBMailRecordConf.h"

#include <cstring>
#include <vector>

#include "QorinObject/Mail/HMailException.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBHelpers.h"
#include "maillib/MailError.h"
#include "maillib/Pop3Client.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

// The registered names are the same strings that Child, Append and GetClassName use below, so a
// renamed class has to change in all of these places together.
static HObjectRegister<HDBMailRecordConf> s_registerConf("DBMailRecordConf");
static HObjectRegister<HDBMailRecordFieldConfList> s_registerFieldList("DBMailRecordFieldConfList");
static HObjectRegister<HDBMailRecordFieldConf> s_registerField("DBMailRecordFieldConf");
static HObjectRegister<HDBMailRecordAdmittedList> s_registerAdmittedList("DBMailRecordAdmittedList");
static HObjectRegister<HDBMailRecordAdmitted> s_registerAdmitted("DBMailRecordAdmitted");

namespace {

constexpr const char kChildName[] = "MailRecord";
constexpr const char kConfClass[] = "DBMailRecordConf";

// Field types (String, Text, DateTime, File).
constexpr int32_t kString = 0;
constexpr int32_t kText = 1;
constexpr int32_t kDateTime = 10;
constexpr int32_t kFile = 11;

// The six field roles, in the order HasNoField looks at them.
constexpr const char* kFieldNames[] = {"FromFieldID",    "SubjectFieldID", "DateFieldID",
                                       "ContentFieldID", "FileFieldID",    "MailSourceFieldID"};

// Made at the first call and never freed, so the slot can be used during start-up and exit
// whatever the order of static objects. An empty function in it means that no hook is set.
std::function<void(HString&, int32_t&)>& LoginAddressHook() {
    static auto* hook = new std::function<void(HString&, int32_t&)>();
    return *hook;
}

// Null for user ID 0, for an unknown ID and when there is no "Users" collection; callers have to
// test the answer.
HObject* FindUser(uint32_t uid) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    return users != nullptr && uid != 0 ? users->Lookup(uid) : nullptr;
}

// Null reads as an empty text, so callers can test IsEmpty alone to refuse null, empty and blank
// input.
HString Trimmed(const char* text) {
    HString out(text != nullptr ? text : "");
    out.TrimLeft();
    out.TrimRight();
    return out;
}

HString UserMail(HObject* user) { return Trimmed(user->GetValue("Mail").GetText()); }

// Gets the named child, making it when missing, and never answers null: a child of another C++
// type throws 501. Because it can create, code that only reads goes through HTarget::GetObject
// instead.
template <typename T>
T* Child(HObject* owner, const char* name, int32_t kind, const char* className) {
    auto* child = dynamic_cast<T*>(GetOrCreateChild(owner, name, kind, className));
    if (child == nullptr) HTHROW(HServerException, 501);
    return child;
}

// A new stored entry of the class appended to the list.
HObject* Append(HCollection* list, HObject* container, const char* className) {
    HObject* entry = NewObjectOfClass(className, container);
    if (list->Add(entry) != 1) HTHROW(HServerException, 502);
    return entry;
}

// Copies the member pointers before anyone works on them, so a caller may remove entries from the
// list during its loop, as RemoveUserEntries does. A null list gives an empty vector, which lets
// callers pass a failed AsCollection straight in.
std::vector<HObject*> Members(HCollection* list) {
    std::vector<HObject*> members;
    if (list == nullptr) return members;
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        if (HObject* member = it->GetNext()) members.push_back(member);
    }
    return members;
}

}  // namespace

// --- Entries and lists. -------------------------------------------------------------------

HDBMailRecordFieldConf::~HDBMailRecordFieldConf() = default;
const char* HDBMailRecordFieldConf::GetClassName() { return "DBMailRecordFieldConf"; }
HDBMailRecordFieldConfList::~HDBMailRecordFieldConfList() = default;
const char* HDBMailRecordFieldConfList::GetClassName() { return "DBMailRecordFieldConfList"; }
HDBMailRecordAdmitted::~HDBMailRecordAdmitted() = default;
const char* HDBMailRecordAdmitted::GetClassName() { return "DBMailRecordAdmitted"; }
HDBMailRecordAdmittedList::~HDBMailRecordAdmittedList() = default;
const char* HDBMailRecordAdmittedList::GetClassName() { return "DBMailRecordAdmittedList"; }

// The two kinds of entry compare differently. An address entry (UID 0) matches when its text
// occurs anywhere in the sender, with case respected, so a stored part of an address is enough. A
// user entry must equal the whole sender with case ignored, and reads the user's "Mail" at the
// time of the call, so a changed address takes effect without touching the list.
bool HDBMailRecordAdmitted::Matches(const char* sender, bool userEntriesValid) {
    if (sender == nullptr) return false;
    const uint32_t uid = GetValue("UID").GetDWord();
    if (uid == 0) {
        // An empty stored address would admit every sender.
        const char* address = GetValue("Address").GetText();
        return *address != '\0' && std::strstr(sender, address) != nullptr;
    }
    // Stale user entries match nobody, but address entries were already decided above and do not
    // depend on this flag.
    if (!userEntriesValid) return false;
    HObject* user = FindUser(uid);
    return user != nullptr && HStrCmpNoCase(user->GetValue("Mail").GetText(), sender) == 0;
}

// One matching entry is enough. Members of another class are passed over, and an empty list admits
// nobody.
bool HDBMailRecordAdmittedList::IsAdmitted(const char* sender, bool userEntriesValid) {
    for (HObject* member : Members(this)) {
        auto* entry = dynamic_cast<HDBMailRecordAdmitted*>(member);
        if (entry != nullptr && entry->Matches(sender, userEntriesValid)) return true;
    }
    return false;
}

// Answers the entry of that user, the existing one when the user is already listed, so a user is
// held once. The user is checked first: an unknown one throws 501 and one without a mail address
// throws 13688, even if an entry exists.
HObject* HDBMailRecordAdmittedList::AddUser(uint32_t uid) {
    HObject* user = FindUser(uid);
    if (user == nullptr) HTHROW(HServerException, 501);
    if (UserMail(user).IsEmpty()) HTHROW(HQorinException, 13688);
    for (HObject* member : Members(this)) {
        if (member->GetValue("UID").GetDWord() == uid) return member;
    }
    HObject* entry = Append(this, this, "DBMailRecordAdmitted");
    entry->SetDWord("UID", uid);
    return entry;
}

// Stores the trimmed text and answers the entry. A text that differs only in case from a listed
// address gets the existing entry back, with its stored spelling unchanged; a blank text throws
// 13689.
HObject* HDBMailRecordAdmittedList::AddAddress(const char* text) {
    const HString address = Trimmed(text);
    if (address.IsEmpty()) HTHROW(HQorinException, 13689);
    for (HObject* member : Members(this)) {
        // The UID test keeps user entries out of the comparison, since they are stored without an
        // "Address".
        if (member->GetValue("UID").GetDWord() == 0 &&
            HStrCmpNoCase(member->GetValue("Address").GetText(), address.GetText()) == 0) {
            return member;
        }
    }
    HObject* entry = Append(this, this, "DBMailRecordAdmitted");
    entry->SetString("Address", address.GetText());
    return entry;
}

void HDBMailRecordAdmittedList::RemoveUserEntries() {
    for (HObject* member : Members(this)) {
        if (member->GetValue("UID").GetDWord() != 0) RemoveMember(member);
    }
}

// --- The settings. ------------------------------------------------------------------------

HDBMailRecordConf::~HDBMailRecordConf() = default;

const char* HDBMailRecordConf::GetClassName() { return kConfClass; }

// Adds two computed names to the stored values: "NoField" and "IsValidAdmittedUser" read 1 when
// true and empty when false. Both answers share m_answer, so the reference is good only until the
// next such call. The methods of this class read stored values through HTarget::GetValue and so
// bypass this override.
const HValue& HDBMailRecordConf::GetValue(const char* name) {
    if (name != nullptr && std::strcmp(name, "NoField") == 0) {
        if (!HasNoField()) return HValue::Empty;
        m_answer.SetInt(1);
        return m_answer;
    }
    if (name != nullptr && std::strcmp(name, "IsValidAdmittedUser") == 0) {
        if (!IsAdmittedUserValid()) return HValue::Empty;
        m_answer.SetInt(1);
        return m_answer;
    }
    return HTarget::GetValue(name);
}

// Looked up once and then kept. A null result is not kept, so the search is repeated at the next
// call, and callers must handle null.
HObject* HDBMailRecordConf::GetInner() {
    if (m_inner == nullptr) m_inner = GetDBInnerOf(this);
    return m_inner;
}

uint32_t HDBMailRecordConf::FieldID(const char* name) { return HTarget::GetValue(name).GetDWord(); }

// Off is stored as no value at all rather than 0. CopyFrom relies on this difference: an empty
// value in the source removes the value in the target.
void HDBMailRecordConf::SetFlag(const char* name, bool on) {
    if (on) {
        SetInt(name, 1);
    } else {
        RemoveValue(name);
    }
}

// Switches the settings off and sets the values named here back to their defaults. Lists are
// emptied in place through HTarget::GetObject, so a list that was never made is not created just
// to be cleared.
void HDBMailRecordConf::Reset() {
    SetFlag("IsValid", false);
    for (const char* name : {"POP3Server", "POP3Port", "POP3Account", "_POP3Password"}) {
        SetString(name, "");
    }
    SetFlag("APOP", false);
    for (const char* name : kFieldNames) RemoveValue(name);
    SetFlag("ReceiveAdmittedAddress", false);
    SetInt("LimittedMailSize", kDefaultMailSize);
    SetFlag("NotDeleteServerMail", false);
    SetFlag("DeleteServerMailNotAdmitted", false);
    for (const char* name : {"FieldHeaders", "Admitted"}) {
        if (HCollection* list = AsCollection(HTarget::GetObject(name))) list->RemoveAll();
    }
    // The kept mail IDs go as well, so after a reset IsNotDeletedMailUID answers false for every
    // ID.
    if (HVector* uids = AsVector(HTarget::GetObject("NotDeletedMailUIDs"))) uids->RemoveAll();
}

// Replaces these settings by those of another database, or does nothing for null or itself. Values
// go straight across, but field IDs pass through the checking setters and must exist with a
// fitting type in this object's database. A failed check throws in the middle, with everything
// copied up to then left in place.
void HDBMailRecordConf::CopyFrom(HDBMailRecordConf* other) {
    if (other == nullptr || other == this) return;
    for (const char* name : {"IsValid", "POP3Server", "POP3Port", "POP3Account", "_POP3Password",
                             "POP3EncryptionType", "APOP"}) {
        const HValue value(other->HTarget::GetValue(name));
        if (value.GetType() == HValue::TYPE_EMPTY) {
            RemoveValue(name);
        } else {
            SetValue(name, value);
        }
    }
    // An ID of 0 in the source removes the role here, so no role of the former settings survives a
    // complete copy.
    SetFromFieldID(other->GetFromFieldID());
    SetSubjectFieldID(other->GetSubjectFieldID());
    SetDateFieldID(other->GetDateFieldID());
    SetContentFieldID(other->GetContentFieldID());
    SetFileFieldID(other->GetFileFieldID());
    SetMailSourceFieldID(other->GetMailSourceFieldID());
    for (const char* name : {"ReceiveAdmittedAddress", "LimittedMailSize", "NotDeleteServerMail",
                             "DeleteServerMailNotAdmitted"}) {
        const HValue value(other->HTarget::GetValue(name));
        if (value.GetType() == HValue::TYPE_EMPTY) {
            RemoveValue(name);
        } else {
            SetValue(name, value);
        }
    }

    // Both lists are emptied before they are filled, so the source replaces the old entries
    // instead of being added to them.
    ClearFieldHeaders();
    if (HCollection* headers = AsCollection(other->HTarget::GetObject("FieldHeaders"))) {
        for (HObject* entry : Members(headers)) {
            AddFieldHeader(entry->GetValue("FID").GetDWord(), entry->GetValue("Header").GetText());
        }
    }
    ClearAdmitted();
    if (HCollection* admitted = AsCollection(other->HTarget::GetObject("Admitted"))) {
        // Staleness is judged by the source's own times, since ClearAdmitted has just marked this
        // object as valid. Stale user entries are left out, while address entries are copied in
        // either case.
        const bool usersValid = other->IsAdmittedUserValid();
        for (HObject* entry : Members(admitted)) {
            const uint32_t uid = entry->GetValue("UID").GetDWord();
            if (uid == 0) {
                AddAdmittedAddress(entry->GetValue("Address").GetText());
            } else if (usersValid) {
                AddAdmittedUser(uid);
            }
        }
    }
}

// --- Getters. -----------------------------------------------------------------------------

bool HDBMailRecordConf::IsValid() { return HTarget::GetValue("IsValid").GetInt() != 0; }
const char* HDBMailRecordConf::GetPOP3Server() { return HTarget::GetValue("POP3Server").GetText(); }
const char* HDBMailRecordConf::GetPOP3Account() { return HTarget::GetValue("POP3Account").GetText(); }
const char* HDBMailRecordConf::GetPOP3Password() {
    return HTarget::GetValue("_POP3Password").GetText();
}
const char* HDBMailRecordConf::GetPOP3Port() { return HTarget::GetValue("POP3Port").GetText(); }
int32_t HDBMailRecordConf::GetPOP3EncryptionType() {
    return HTarget::GetValue("POP3EncryptionType").GetInt();
}
const char* HDBMailRecordConf::GetSMTPPassword() {
    return HTarget::GetValue("_SMTPPassword").GetText();
}
bool HDBMailRecordConf::GetAPOP() { return HTarget::GetValue("APOP").GetInt() != 0; }
uint32_t HDBMailRecordConf::GetFromFieldID() { return FieldID("FromFieldID"); }
uint32_t HDBMailRecordConf::GetSubjectFieldID() { return FieldID("SubjectFieldID"); }
uint32_t HDBMailRecordConf::GetDateFieldID() { return FieldID("DateFieldID"); }
uint32_t HDBMailRecordConf::GetContentFieldID() { return FieldID("ContentFieldID"); }
uint32_t HDBMailRecordConf::GetFileFieldID() { return FieldID("FileFieldID"); }
uint32_t HDBMailRecordConf::GetMailSourceFieldID() { return FieldID("MailSourceFieldID"); }
bool HDBMailRecordConf::GetReceiveAdmittedAddress() {
    return HTarget::GetValue("ReceiveAdmittedAddress").GetInt() != 0;
}
int32_t HDBMailRecordConf::GetLimittedMailSize() {
    return HTarget::GetValue("LimittedMailSize").GetInt();
}
bool HDBMailRecordConf::GetNotDeleteServerMail() {
    return HTarget::GetValue("NotDeleteServerMail").GetInt() != 0;
}
bool HDBMailRecordConf::GetDeleteServerMailNotAdmitted() {
    return HTarget::GetValue("DeleteServerMailNotAdmitted").GetInt() != 0;
}

// True when no configured ID leads to a field that still exists, so an ID left behind by a deleted
// field counts as none. The six roles are tried first, then the header list; without an inner the
// answer is true.
bool HDBMailRecordConf::HasNoField() {
    HObject* inner = GetInner();
    if (inner == nullptr) return true;
    for (const char* name : kFieldNames) {
        const uint32_t fid = FieldID(name);
        if (fid != 0 && HDBField::FindByID(inner, fid) != nullptr) return false;
    }
    for (HObject* entry : Members(AsCollection(HTarget::GetObject("FieldHeaders")))) {
        const uint32_t fid = entry->GetValue("FID").GetDWord();
        if (fid != 0 && HDBField::FindByID(inner, fid) != nullptr) return false;
    }
    return true;
}

// --- Setters. -----------------------------------------------------------------------------

void HDBMailRecordConf::SetValid(bool on) { SetFlag("IsValid", on); }
void HDBMailRecordConf::SetPOP3Server(const char* text) { SetString("POP3Server", text); }
void HDBMailRecordConf::SetPOP3Account(const char* text) { SetString("POP3Account", text); }
void HDBMailRecordConf::SetPOP3Password(const char* text) { SetString("_POP3Password", text); }
void HDBMailRecordConf::SetPOP3Port(const char* text) { SetString("POP3Port", text); }
void HDBMailRecordConf::SetSMTPPassword(const char* text) { SetString("_SMTPPassword", text); }
void HDBMailRecordConf::SetAPOP(bool on) { SetFlag("APOP", on); }

// Common path of the six role setters. ID 0 clears the role without a check; otherwise the field
// must exist (501) and have one of the two types (the caller's code). Nothing is stored when a
// check throws, so the former ID stays. A role with one allowed type passes it twice.
void HDBMailRecordConf::SetCheckedField(const char* name, uint32_t fid, int32_t typeA,
                                        int32_t typeB, int32_t code) {
    if (fid == 0) {
        RemoveValue(name);
        return;
    }
    HDBField* field = GetInner() != nullptr ? HDBField::FindByID(GetInner(), fid) : nullptr;
    if (field == nullptr) HTHROW(HServerException, 501);
    const int32_t type = field->GetType();
    if (type != typeA && type != typeB) HTHROW(HQorinException, code);
    SetDWord(name, fid);
}

void HDBMailRecordConf::SetFromFieldID(uint32_t fid) {
    SetCheckedField("FromFieldID", fid, kString, kString, 13681);
}
void HDBMailRecordConf::SetSubjectFieldID(uint32_t fid) {
    SetCheckedField("SubjectFieldID", fid, kString, kString, 13682);
}
void HDBMailRecordConf::SetDateFieldID(uint32_t fid) {
    // The one role with two types: a field of type 0 or 10 is accepted, while type 1, for example,
    // throws 13683.
    SetCheckedField("DateFieldID", fid, kString, kDateTime, 13683);
}
void HDBMailRecordConf::SetContentFieldID(uint32_t fid) {
    SetCheckedField("ContentFieldID", fid, kText, kText, 13685);
}
void HDBMailRecordConf::SetFileFieldID(uint32_t fid) {
    SetCheckedField("FileFieldID", fid, kFile, kFile, 13686);
}
void HDBMailRecordConf::SetMailSourceFieldID(uint32_t fid) {
    SetCheckedField("MailSourceFieldID", fid, kFile, kFile, 13687);
}
void HDBMailRecordConf::SetReceiveAdmittedAddress(bool on) { SetFlag("ReceiveAdmittedAddress", on); }
void HDBMailRecordConf::SetLimittedMailSize(int32_t size) { SetInt("LimittedMailSize", size); }
void HDBMailRecordConf::SetNotDeleteServerMail(bool on) { SetFlag("NotDeleteServerMail", on); }
void HDBMailRecordConf::SetDeleteServerMailNotAdmitted(bool on) {
    SetFlag("DeleteServerMailNotAdmitted", on);
}
void HDBMailRecordConf::SetPOP3EncryptionType(int32_t type) { SetInt("POP3EncryptionType", type); }

// --- Header list. -------------------------------------------------------------------------

HDBMailRecordFieldConfList* HDBMailRecordConf::GetFieldHeaders() {
    return Child<HDBMailRecordFieldConfList>(this, "FieldHeaders", HTYPE_COLLECTION,
                                             "DBMailRecordFieldConfList");
}

// Appends a pair of field and mail header. Field 0 and a null or empty header are ignored without
// an error, while a missing field throws 501 and a type other than String or Text throws 13684.
// The list is fetched only after the checks, so a refused call does not create it.
void HDBMailRecordConf::AddFieldHeader(uint32_t fid, const char* header) {
    if (fid == 0 || header == nullptr || *header == '\0') return;
    HDBField* field = GetInner() != nullptr ? HDBField::FindByID(GetInner(), fid) : nullptr;
    if (field == nullptr) HTHROW(HServerException, 501);
    const int32_t type = field->GetType();
    if (type != kString && type != kText) HTHROW(HQorinException, 13684);
    HDBMailRecordFieldConfList* list = GetFieldHeaders();
    HObject* entry = Append(list, list, "DBMailRecordFieldConf");
    entry->SetDWord("FID", fid);
    entry->SetString("Header", header);
}

void HDBMailRecordConf::ClearFieldHeaders() { GetFieldHeaders()->RemoveAll(); }

// The first entry of the field wins. AddFieldHeader does not look for duplicates, so with "X-A"
// and then "X-B" added for one field the answer is "X-A". Null means that the field has no entry.
const char* HDBMailRecordConf::GetFieldHeader(uint32_t fid) {
    for (HObject* entry : Members(AsCollection(HTarget::GetObject("FieldHeaders")))) {
        if (entry->GetValue("FID").GetDWord() == fid) return entry->GetValue("Header").GetText();
    }
    return nullptr;
}

// --- Admitted senders. ------------------------------------------------------------------

HDBMailRecordAdmittedList* HDBMailRecordConf::GetAdmitted() {
    return Child<HDBMailRecordAdmittedList>(this, "Admitted", HTYPE_COLLECTION,
                                            "DBMailRecordAdmittedList");
}

// Tells whether user entries may still be used. They are stale when both times are timestamps and
// "MTime" is earlier than "ConnectTime": 100 against 200 is stale, 200 against 200 is not, and a
// missing time counts as valid. The result is worked out once while m_userValid is negative, and
// then kept until DropStaleUserEntries or ClearAdmitted sets it to 1.
bool HDBMailRecordConf::IsAdmittedUserValid() {
    if (m_userValid < 0) {
        HObject* root = GetGeneralSystem()->GetObject("DB");
        const HValue& connect = root != nullptr ? root->GetValue("ConnectTime") : HValue::Empty;
        const HValue& changed = HTarget::GetValue("MTime");
        const bool stale = connect.GetType() == HValue::TYPE_TIMESTAMP &&
                           changed.GetType() == HValue::TYPE_TIMESTAMP &&
                           changed.GetInt() < connect.GetInt();
        m_userValid = stale ? 0 : 1;
    }
    return m_userValid == 1;
}

// Has to run before any other change of the admitted list calls TouchTime. A fresh "MTime" over
// stale user entries still in the list would make them count again. After the removal the list
// holds no stale entry, so the kept result can be set to valid directly.
void HDBMailRecordConf::DropStaleUserEntries() {
    if (IsAdmittedUserValid()) return;
    GetAdmitted()->RemoveUserEntries();
    TouchTime(this);
    m_userValid = 1;
}

// Looks the list up without making it; with no list, nobody is admitted.
bool HDBMailRecordConf::IsAdmitted(const char* sender) {
    auto* list = dynamic_cast<HDBMailRecordAdmittedList*>(HTarget::GetObject("Admitted"));
    return list != nullptr && list->IsAdmitted(sender, IsAdmittedUserValid());
}

// Unlike AddUser of the list, this passes over an unknown user or one without a mail address
// silently, which lets CopyFrom go on past such entries. Stale user entries are dropped even when
// nothing is added.
void HDBMailRecordConf::AddAdmittedUser(uint32_t uid) {
    DropStaleUserEntries();
    HObject* user = FindUser(uid);
    if (user == nullptr || UserMail(user).IsEmpty()) return;
    GetAdmitted()->AddUser(uid);
    TouchTime(this);
}

// A blank text is ignored here, before the list's AddAddress could throw 13689 for it.
void HDBMailRecordConf::AddAdmittedAddress(const char* text) {
    DropStaleUserEntries();
    if (Trimmed(text).IsEmpty()) return;
    GetAdmitted()->AddAddress(text);
    TouchTime(this);
}

// The ID is that of the list entry, not of the user.
void HDBMailRecordConf::RemoveAdmitted(uint32_t entryID) {
    DropStaleUserEntries();
    GetAdmitted()->RemoveByOID(entryID);
    TouchTime(this);
}

// Needs no DropStaleUserEntries first, because no user entry is left that could be stale.
void HDBMailRecordConf::ClearAdmitted() {
    GetAdmitted()->RemoveAll();
    TouchTime(this);
    m_userValid = 1;
}

// --- Kept mails. ----------------------------------------------------------------------------

HObject* HDBMailRecordConf::GetNotDeletedMailUIDs() {
    return GetOrCreateChild(this, "NotDeletedMailUIDs", HTYPE_VECTOR, "Items");
}

// Binary search over the mail IDs, which must be in strcmp order. Answers the index of the ID, or
// the place where it belongs when it is missing. With "a", "c", "e" and the ID "d", "c" is
// smaller, so low becomes 2; "e" is larger, so high becomes 2, and the answer is 2 with found
// false. A missing list answers 0 and false.
int32_t HDBMailRecordConf::FindUID(HObject* list, const char* uid, bool* found) {
    HVector* uids = AsVector(list);
    *found = false;
    int32_t low = 0;
    int32_t high = uids != nullptr ? uids->GetCount() : 0;
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        const int order = std::strcmp(uids->GetAt(mid).GetText(), uid);
        if (order == 0) {
            *found = true;
            return mid;
        }
        if (order < 0) {
            low = mid + 1;
        } else {
            // The middle stays a possible insertion place, so high becomes mid and not mid - 1.
            high = mid;
        }
    }
    return low;
}

// Asks without creating the list; null and a missing list answer false.
bool HDBMailRecordConf::IsNotDeletedMailUID(const char* uid) {
    bool found = false;
    if (uid != nullptr) FindUID(HTarget::GetObject("NotDeletedMailUIDs"), uid, &found);
    return found;
}

// Inserts at the place FindUID gives, which keeps the order its search depends on; appending
// instead would make later searches miss IDs. An ID already listed is not stored twice.
void HDBMailRecordConf::AddNotDeletedMailUID(const char* uid) {
    if (uid == nullptr) return;
    HObject* list = GetNotDeletedMailUIDs();
    bool found = false;
    const int32_t at = FindUID(list, uid, &found);
    if (found) return;
    HValue value;
    value.SetCString(uid);
    AsVector(list)->InsertAt(at, value);
}

void HDBMailRecordConf::RemoveNotDeletedMailUID(const char* uid) {
    HObject* list = HTarget::GetObject("NotDeletedMailUIDs");
    bool found = false;
    // For a null ID found stays false, so the index 0 is never used and nothing is removed.
    const int32_t at = uid != nullptr ? FindUID(list, uid, &found) : 0;
    if (found) AsVector(list)->RemoveAt(at);
}

void HDBMailRecordConf::ClearNotDeletedMailUIDs() {
    if (HVector* uids = AsVector(HTarget::GetObject("NotDeletedMailUIDs"))) uids->RemoveAll();
}

// --- Login test. ------------------------------------------------------------------------

void HDBMailRecordConf::TestLogin() {
    if (!IsNetworkAvailable()) HTHROW(HMailException, 1121);
    // The port as a decimal 16-bit number read from the start; 0 (or no
    // number) is POP3's own port.
    uint32_t port = 0;
    for (const char* p = GetPOP3Port(); *p >= '0' && *p <= '9'; ++p) {
        // The mask keeps the number within 16 bits after each digit: "995" gives 995, and "65646"
        // wraps to 110. Reading stops at the first other character, so "110x" gives 110 and a
        // leading blank gives 0, hence the default port.
        port = (port * 10 + static_cast<uint32_t>(*p - '0')) & 0xFFFFu;
    }
    int32_t effectivePort = port != 0 ? static_cast<int32_t>(port) : kDefaultPOP3Port;
    // A copy, because the hook takes the host by reference and may replace it; the stored server
    // name stays as it is.
    HString host(GetPOP3Server());
    if (LoginAddressHook()) LoginAddressHook()(host, effectivePort);

    // The client's copies of the login are wiped when the scope frees it.
    Pop3ClientScope session;
    if (!Pop3ClientSetServer(&session.client, GetPOP3Account(), GetPOP3Password(),
                             host.GetText(), effectivePort, GetPOP3EncryptionType())) {
        HTHROW(HToolsException, 2);
    }
    if (Pop3ClientTestLogin(&session.client, GetAPOP() ? 1 : 0)) return;
    switch (session.client.error) {
        case kMailErrNetwork:
            HTHROW(HMailException, 1101);
        case kMailErrResolve:
            HTHROW(HMailException, 1122);
        // A refused user name and a refused password share one code, so the caller cannot tell
        // which of the two was wrong.
        case kMailErrPop3User:
        case kMailErrPop3Pass:
            HTHROW(HMailException, 11102);
        default:
            HTHROW(HQorinException, 13893);
    }
}

// --- Look-up. ---------------------------------------------------------------------------

HDBMailRecordConf* FindDBMailRecordConf(HObject* inner) {
    HObject* child = inner != nullptr ? inner->GetObject(kChildName) : nullptr;
    auto* conf = dynamic_cast<HDBMailRecordConf*>(child);
    if (conf == nullptr || HStrCmpNoCase(conf->GetClassName(), kConfClass) != 0) return nullptr;
    return conf;
}

HDBMailRecordConf* FindDBMailRecordConfByID(uint32_t did) {
    return FindDBMailRecordConf(HDBDatabase::GetInner(did, 0));
}

// Makes the child when missing; a "MailRecord" child of another type throws 501 and is not
// replaced.
HDBMailRecordConf* GetOrCreateDBMailRecordConf(HObject* inner) {
    return Child<HDBMailRecordConf>(inner, kChildName, HTYPE_TARGET, kConfClass);
}

HDBMailRecordConf* GetOrCreateDBMailRecordConfByID(uint32_t did) {
    return GetOrCreateDBMailRecordConf(HDBDatabase::GetInner(did, 0));
}

// Does nothing for a null inner or when there is no such child, so it can be called repeatedly.
void RemoveDBMailRecordConf(HObject* inner) {
    if (inner != nullptr && inner->GetObject(kChildName) != nullptr) inner->RemoveObject(kChildName);
}

void RemoveDBMailRecordConfByID(uint32_t did) { RemoveDBMailRecordConf(HDBDatabase::GetInner(did, 0)); }

// The settings must exist already, else 501 is thrown; only "ReceivedInfo" below them is made on
// demand. As it hangs under the settings child, its place in the tree goes with
// RemoveDBMailRecordConf.
HObject* GetDBMailReceivedInfo(HObject* inner) {
    HObject* conf = inner != nullptr ? inner->GetObject(kChildName) : nullptr;
    if (conf == nullptr) HTHROW(HServerException, 501);
    return GetOrCreateChild(conf, "ReceivedInfo", HTYPE_TARGET, "Object");
}

HObject* GetDBMailReceivedInfoByID(uint32_t did) {
    return GetDBMailReceivedInfo(HDBDatabase::GetInner(did, 0));
}

// Replaces the former hook; passing an empty function switches it off, and TestLogin then uses the
// stored host and port unchanged.
void SetDBMailRecordLoginAddressHook(std::function<void(HString& host, int32_t& port)> hook) {
    LoginAddressHook() = std::move(hook);
}
