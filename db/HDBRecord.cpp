/*
 * Implements the edit lock of a database record and the walk over a record map. The lock is three
 * stored values: ETime, the request time at which it was taken, and either EID for a logged-in
 * user or SSID for a visitor's session text. Nothing clears them on expiry; validity is computed
 * from ETime at each question, so an expired lock still tells who held it last. TryEditLock writes
 * the values, CheckEditLock throws unless the caller holds the lock or held it last, and the
 * release methods remove them.
 */
#include "db/HDBRecord.h"

#include <cstring>
#include <typeinfo>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "db/HDBDatabase.h"
#include "db/HDBRecordComment.h"
#include "odb/HCollection.h"
#include "odb/HObjectRegister.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"
#include "system/HQorinException.h"

// The registered names equal what GetClassName answers for each class, so the two have to be
// changed together.
static HObjectRegister<HDBRecord> s_registerRecord("DBRecord");
static HObjectRegister<HDBRecords> s_registerRecords("DBRecords");
static HObjectRegister<HDBRecordsRelation> s_registerRecordsRelation("RecordsRelation");

namespace {

// Without a "LockTime" of 1 to 30 minutes a lock holds five minutes.
constexpr int32_t kDefaultLockSpan = 300;
constexpr int32_t kMaxLockMinutes = 30;

bool Is(const char* name, const char* expected) {
    return name != nullptr && HStrCmpNoCase(name, expected) == 0;
}

HObject* FindUser(uint32_t id) {
    if (id == 0) return nullptr;
    HObject* users = GetGeneralSystem()->GetObject("Users");
    auto* list = users != nullptr ? static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION))
                                  : nullptr;
    return list != nullptr ? list->Lookup(id) : nullptr;
}

HObject* LoginUser() { return GetGeneralSystem()->GetLoginUser(); }

bool SameSession(const HValue& stored, const char* sessionText) {
    // An empty session text never names a locker: a visitor without a
    // session would otherwise hold every lock taken by another such visitor.
    if (stored.IsEmpty() || sessionText == nullptr || *sessionText == '\0') return false;
    return std::strcmp(stored.GetText(), sessionText) == 0;
}

}  // namespace

HDBRecord::~HDBRecord() = default;

const char* HDBRecord::GetClassName() { return "DBRecord"; }

// The test is for the exact type because a derived class may hold members that ClearRecord knows
// nothing of. Such an object is left unchanged and 0 is answered.
int32_t HDBRecord::ClearForReuse() {
    // The record's members are all there is.
    if (typeid(*this) != typeid(HDBRecord)) return 0;
    ClearRecord();
    return 1;
}

const HValue& HDBRecord::GetValue(const char* name) {
    if (Is(name, "EditSession")) {
        // The base class is asked directly here and in the lock methods: this override answers the
        // empty value for SSID, so going through it would lose the stored session text.
        return IsEditLockValid() ? HRecord::GetValue("SSID") : HValue::Empty;
    }
    if (Is(name, "LastSession")) {
        return HRecord::GetValue("ETime").GetInt() != 0 ? HRecord::GetValue("SSID")
                                                       : HValue::Empty;
    }
    // The session text of a visitor's lock identifies the visitor's session;
    // the two names above are the only way it is shown.
    if (Is(name, "SSID")) return HValue::Empty;
    return HRecord::GetValue(name);
}

HObject* HDBRecord::GetObject(const char* name) {
    if (Is(name, "Editor")) return GetEditor();
    if (Is(name, "LastLocker")) return GetLastLocker();
    return HRecord::GetObject(name);
}

int32_t HDBRecord::GetLockSpan(HObject* inner) {
    if (inner == nullptr) return kDefaultLockSpan;
    const int32_t minutes = inner->GetValue("LockTime").GetInt();
    // A LockTime of 10 gives 600 seconds; 0, a negative number or 31 falls back to 300.
    return minutes >= 1 && minutes <= kMaxLockMinutes ? minutes * 60 : kDefaultLockSpan;
}

bool HDBRecord::IsEditLockValid() {
    const int32_t taken = HRecord::GetValue("ETime").GetInt();
    if (taken == 0) return false;
    // Widened to 64 bits before subtracting, so that no pair of times can overflow.
    const int64_t age = static_cast<int64_t>(HSystem::GetSystem()->GetRequestTime()) - taken;
    // The last second still counts: with a span of 300, a lock taken at 1000 holds at 1300 and has
    // expired at 1301.
    return GetLockSpan(GetDBInnerOf(this)) >= age;
}

HObject* HDBRecord::GetEditor() {
    return IsEditLockValid() ? FindUser(HRecord::GetValue("EID").GetDWord()) : nullptr;
}

// Unlike GetEditor this ignores the age of the lock, so it still names the user after expiry,
// until the lock is removed or taken by someone else.
HObject* HDBRecord::GetLastLocker() {
    if (HRecord::GetValue("ETime").GetInt() == 0) return nullptr;
    return FindUser(HRecord::GetValue("EID").GetDWord());
}

// Both halves are needed: the editor covers locks taken by users, the session text those taken by
// visitors. A user lock whose EID is no longer found in Users counts as not locked.
bool IsRecordLockedBySession(HDBRecord* record) {
    return record != nullptr &&
           (record->GetEditor() != nullptr || !record->GetValue("EditSession").IsEmpty());
}

bool IsRecordLockedByCaller(HDBRecord* record, const char* sessionText) {
    if (record == nullptr) return false;
    // A logged-in caller is matched by object ID alone and the session text is ignored, so the
    // same user keeps the lock across sessions. Only callers without a login are matched by
    // session.
    if (HObject* user = LoginUser()) {
        HObject* editor = record->GetEditor();
        return editor != nullptr && editor->GetOID() == user->GetOID();
    }
    return SameSession(record->GetValue("EditSession"), sessionText);
}

bool IsRecordLastLockedByCaller(HDBRecord* record, const char* sessionText) {
    if (record == nullptr) return false;
    if (HObject* user = LoginUser()) {
        HObject* locker = record->GetLastLocker();
        return locker != nullptr && locker->GetOID() == user->GetOID();
    }
    return SameSession(record->GetValue("LastSession"), sessionText);
}

int32_t HDBRecord::TryEditLock(const char* sessionText) {
    // A valid lock of the caller's own also ends here, so a repeated call does not renew ETime.
    if (IsRecordLockedBySession(this)) return 1;
    SetTimeStamp("ETime", HSystem::GetSystem()->GetRequestTime());
    if (HObject* user = LoginUser()) {
        SetDWord("EID", user->GetOID());
        // Each branch removes the other kind of identity. An EID left from an earlier user would
        // make GetEditor name that user as holder of a visitor's new lock.
        RemoveValue("SSID");
    } else {
        RemoveValue("EID");
        SetString("SSID", sessionText != nullptr ? sessionText : "");
    }
    return 0;
}

void HDBRecord::CheckEditLock(const char* sessionText) {
    // The order decides the outcome. The current holder passes; a valid lock of someone else gives
    // 13720; with no valid lock, the last holder passes too, so a caller whose lock ran out may go
    // on as long as nobody took it in between. After a removal there is no last holder, which
    // gives 13721.
    if (IsRecordLockedByCaller(this, sessionText)) return;
    if (IsRecordLockedBySession(this)) HTHROW(HQorinException, 13720);
    if (!IsRecordLastLockedByCaller(this, sessionText)) HTHROW(HQorinException, 13721);
}

void HDBRecord::RemoveLock() {
    RemoveValue("ETime");
    RemoveValue("EID");
    RemoveValue("SSID");
}

void HDBRecord::ReleaseEditLock(const char* sessionText) {
    // The caller's own lock is removed whether still valid or expired. When another caller has
    // taken it since, nothing happens and no error is raised.
    if (IsRecordLockedByCaller(this, sessionText) ||
        (!IsRecordLockedBySession(this) && IsRecordLastLockedByCaller(this, sessionText))) {
        RemoveLock();
    }
}

int32_t HDBRecord::ForceReleaseEditLock(uint32_t did) {
    if (!IsDatabaseAdministrator(did)) return 0;
    RemoveLock();
    return 1;
}

int32_t ForceReleaseEditLock(HDBRecord* record, uint32_t did) {
    return record != nullptr ? record->ForceReleaseEditLock(did) : 0;
}

HDBRecordComments* HDBRecord::GetComments() {
    return dynamic_cast<HDBRecordComments*>(HRecord::GetObject("Comments"));
}

HDBRecord* AsDBRecord(HObject* object) {
    // Searches ask this of every record they list: a record of the class
    // itself is told by its type alone, without the hierarchy walk.
    if (object != nullptr && typeid(*object) == typeid(HDBRecord)) {
        return static_cast<HDBRecord*>(object);
    }
    return dynamic_cast<HDBRecord*>(object);
}

// --- The record map. ------------------------------------------------------------------

HDBRecords::HDBRecords(HDatabase* database) : HDWordMap(database), m_rows(this) {}

HDBRecords::~HDBRecords() = default;

const char* HDBRecords::GetClassName() { return "DBRecords"; }

const HValue& HDBRecords::GetValue(const char* name) {
    if (Is(name, "Count")) {
        // The answer is a reference to the shared result value, so it has to be copied if it is
        // needed after that value is written again.
        SharedResult.SetInt(GetCount());
        return SharedResult;
    }
    return HValue::Empty;
}

HObject* HDBRecords::GetRowSet() { return &m_rows; }

HObject* HDBRecords::GetNext() {
    if (!IsIterating() || LoadedRoot() == nullptr) HTHROW(HToolsException, 1);
    // The remembered item is touched only while the change count is the one noted with it. After
    // any change to the map the earlier record simply stays loaded, since its item pointer can no
    // longer be relied on.
    if (GetCanDeactivate() != 0 && m_lastItem != nullptr && m_lastChange == GetChangeCount()) {
        UnloadItemObject(m_lastItem);
    }
    m_lastItem = m_root->StepForward(nullptr);
    m_lastChange = GetChangeCount();
    return GetItemObject(m_lastItem);
}

HDBRecordsRelation::HDBRecordsRelation(HDatabase* database)
    : HDBRecords(database), HRelation(this) {
    EnableBackLinks(1);
}

HDBRecordsRelation::~HDBRecordsRelation() = default;

void* HDBRecordsRelation::QueryType(int32_t type) {
    // The cast matters because the class has two bases at different addresses: the caller gets a
    // void pointer and can only cast it back to the very type asked for.
    if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
    if (type == HTYPE_MAP) return static_cast<HMap*>(this);
    return HPersist::QueryType(type);
}

const char* HDBRecordsRelation::GetClassName() { return "RecordsRelation"; }

bool HDBRecordsRelation::OnAdd(HPersist* object, const HValue& key) {
    return AddBackLink(object, key) != 0;
}

bool HDBRecordsRelation::OnRemove(HPersist* object) { return RemoveBackLink(object) != 0; }

// The back link is updated along with the item's key; an answer of 0 is reported as false, as in
// the two methods above.
bool HDBRecordsRelation::OnChangeKey(HDWordItem* item, const HValue& newKey) {
    return UpdateBackLink(item, newKey) != 0;
}
