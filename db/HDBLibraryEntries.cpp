/*
 * Stores personal data about each database: memo visibility, access times, the smart view field
 * and notices on single records. Almost everything goes through GetLibraryEntry, which finds the
 * entry by database ID and makes it, with the objects above it, when missing, so even a getter can
 * write to the store. Notices are not destroyed but move between an entry's own list and a pool
 * shared by all entries. RepairLibraryEntryIDs restores IDs missing inside entries from their map
 * keys.
 */
#include "db/HDBLibraryEntries.h"

#include "QorinObject/PersonalTools/HPersonalSettings.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDatabaseException.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerException.h"
#include "server/HSystem.h"

HObject* GetPersonalRoot() { return GetOrCreateChild(GetGeneralSystem(), "Personal", 0, nullptr); }

HTarget* GetLibraryEntry(uint32_t did) { return GetLibraryEntryIn(GetPersonalRoot(), did); }

// Never returns null. 501 means that an object of the wrong kind is already in place, 502 that a
// new entry could not be made or added.
HTarget* GetLibraryEntryIn(HObject* root, uint32_t did) {
    HObject* db = GetOrCreateChild(root, kDBLibraryRootName, HTYPE_TARGET, "Object");
    HObject* map = GetOrCreateChild(db, kDBLibrariesName, HTYPE_MAP, kDBLibrariesClass);
    auto* libraries = dynamic_cast<HDWordKeyedMap*>(map);
    if (libraries == nullptr) throw HServerException(501);

    // Keys are unique in "Libraries": an entry found under the key is the
    // user's entry whatever its "DID" holds.
    const HValue key(static_cast<int32_t>(did));
    if (HDWordItem* item = libraries->FindFirst(key)) {
        if (auto* found = dynamic_cast<HTarget*>(item->GetObject(libraries->GetDatabase()))) {
            return found;
        }
        // Going on from here would add a second item under a key that is already taken.
        throw HServerException(501);
    }

    HObject* created = NewObjectOfClass(kDBLibraryEntryClass, libraries);
    auto* entry = dynamic_cast<HTarget*>(created);
    if (entry == nullptr) throw HServerException(502);
    // The ID is stored before the entry joins the map, so a new entry is not reachable without it.
    entry->SetDWord(kDBLibraryEntryID, did);
    if (libraries->Add(key, entry) == 0) throw HServerException(502);
    return entry;
}

namespace {

// "Personal" > "DB", made when missing.
HObject* PersonalDB() {
    return GetOrCreateChild(GetPersonalRoot(), kDBLibraryRootName, HTYPE_TARGET, "Object");
}

HObject* RecordNotices(HObject* entry) {
    return GetOrCreateRelation(entry, "RecordNotices", 2, "Parent", "Relation");
}

// The pool hangs on "DB" and not on an entry, so a notice freed by one database can serve another.
HObject* NoticePool() {
    return GetOrCreateRelation(PersonalDB(), "RecordNoticesPool", 2, "Parent", "Relation");
}

// Items are keyed by record number, and the record is made on first use, even for a read.
HRecord* RecordAccessTimes(uint32_t did) {
    HObject* times =
        GetOrCreateChild(GetLibraryEntry(did), "RecordAccessTimes", HTYPE_RECORD, "LargeRecord");
    return static_cast<HRecord*>(times->QueryType(HTYPE_RECORD));
}

}  // namespace

void SetVisibleMemo(uint32_t did, int32_t value) {
    GetLibraryEntry(did)->SetInt("VisibleMemo", value);
}

int32_t GetVisibleMemo(uint32_t did, int32_t defaultValue) {
    const HValue& value = GetLibraryEntry(did)->GetValue("VisibleMemo");
    // The default applies when no value is stored, so each caller decides what an untouched entry
    // means.
    return value.IsEmpty() ? defaultValue : value.GetInt();
}

// The result is a reference; copy it if the old time is still needed after TouchViewAccessTime.
const HValue& GetViewAccessTime(uint32_t did) {
    return GetLibraryEntry(did)->GetValue("ViewAccessTime");
}

void TouchViewAccessTime(uint32_t did) {
    // The stamp is the request's time, as in TouchRecordAccessTime, so a view and a record touched
    // in one request carry the same time.
    GetLibraryEntry(did)->SetTimeStamp("ViewAccessTime", HSystem::GetSystem()->GetRequestTime());
}

const HValue& GetRecordAccessTime(uint32_t did, uint32_t rnumber) {
    return RecordAccessTimes(did)->GetItem(rnumber);
}

void TouchRecordAccessTime(uint32_t did, uint32_t rnumber) {
    HValue now;
    now.SetTimeStamp(HSystem::GetSystem()->GetRequestTime());
    RecordAccessTimes(did)->SetItem(rnumber, now);
}

// Walks the list from the start and returns the first notice with this record number, so the cost
// grows with the number of notices.
HObject* FindRecordNotice(uint32_t did, uint32_t rnumber) {
    HCollection* notices = AsCollection(RecordNotices(GetLibraryEntry(did)));
    if (notices == nullptr) return nullptr;
    for (HIterator* it = notices->GetIterator(); it->HasNext();) {
        HObject* notice = it->GetNext();
        if (notice != nullptr && notice->GetValue("RNumber").GetDWord() == rnumber) return notice;
    }
    return nullptr;
}

// The notice comes back without values. The caller must set "RNumber", or FindRecordNotice will
// not find it, and should look for an existing notice first, as duplicates are not checked here.
HObject* NewRecordNotice(uint32_t did) {
    HCollection* notices = AsCollection(RecordNotices(GetLibraryEntry(did)));
    HCollection* pool = AsCollection(NoticePool());
    HObject* notice = nullptr;
    if (pool != nullptr && pool->GetCount() > 0) {
        notice = pool->GetHead();
        // It leaves the pool before it is used, so that the next call cannot hand out the same
        // object.
        if (notice != nullptr) pool->RemoveMember(notice);
    } else {
        HCollection* all =
            AsCollection(GetOrCreateChild(PersonalDB(), "RecordNoticesAll", HTYPE_COLLECTION, "List"));
        notice = all != nullptr ? NewObjectOfClass("Object", PersonalDB()) : nullptr;
        // Only a newly made notice is added to "RecordNoticesAll"; a pooled one joined it when it
        // was made and is not taken out on removal.
        if (notice != nullptr && all->Add(notice) == 0) notice = nullptr;
    }
    if (notice == nullptr || notices == nullptr) throw HServerException(501);
    // A reused object must not bring along values from its earlier record.
    notice->RemoveAllValues();
    if (notices->Add(notice) == 0) throw HServerException(502);
    return notice;
}

void RemoveRecordNotice(uint32_t did, uint32_t rnumber) {
    HObject* notice = FindRecordNotice(did, rnumber);
    if (notice == nullptr) return;
    // Emptied before it goes to the pool, so the old record number does not linger in an unused
    // object.
    notice->RemoveAllValues();
    HCollection* notices = AsCollection(RecordNotices(GetLibraryEntry(did)));
    // The list needs no null test here: FindRecordNotice returns a notice only when this same list
    // exists.
    notices->RemoveByOID(notice->GetOID());
    HCollection* pool = AsCollection(NoticePool());
    if (pool == nullptr || pool->Add(notice) == 0) throw HServerException(502);
}

void SetSmartViewField(uint32_t did, const HValue& value) {
    GetLibraryEntry(did)->SetValue("SmartViewField", value);
}

const HValue& GetSmartViewField(uint32_t did) {
    return GetLibraryEntry(did)->GetValue("SmartViewField");
}

void SetAlreadyAccess(uint32_t did) { GetLibraryEntry(did)->SetInt("AlreadyAccess", 1); }

// Kept in the personal configuration and not in an entry, so one setting serves all databases.
void SetLibraryImageView(int32_t value) { GetPersonalConfig()->SetInt("LibraryImageView", value); }

int32_t GetLibraryImageView() { return GetPersonalConfig()->GetValue("LibraryImageView").GetInt(); }

HDBPersonalServices& GetDBPersonalServices() {
    // Made on first use and never deleted, so it can be filled during static initialization and
    // still be used while the process shuts down.
    static HDBPersonalServices* services = new HDBPersonalServices();
    return *services;
}

bool BuildMobileLoginURL(HObject* user, HString& out, int32_t flags) {
    // Cleared first, so that without a registered service the caller gets false and an empty text.
    out = "";
    HDBPersonalServices& services = GetDBPersonalServices();
    return services.buildMobileLoginURL ? services.buildMobileLoginURL(user, out, flags) : false;
}

HValue GetSmartMailAddress(HObject* user) {
    HDBPersonalServices& services = GetDBPersonalServices();
    return services.smartMail ? services.smartMail(user) : HValue();
}

// Uses the map's own iterator, so it must not be called while another walk over the same map is
// under way.
bool RepairLibraryEntryIDs(HDWordKeyedMap* libraries) {
    if (libraries == nullptr) return false;
    HDatabase* database = libraries->GetDatabase();
    bool changed = false;
    // In this mode HasNext moves past every item whose object record does
    // not load, so a damaged entry is passed over rather than stopping the
    // walk; the root's StepForward then hands out the current item, whose
    // key is the entry's database ID.
    const int32_t iterate = libraries->GetCanIterate();
    libraries->SetCanIterate(1);
    libraries->GetIterator();
    for (;;) {
        bool more;
        try {
            more = libraries->HasNext() != 0;
        } catch (const HDatabaseException&) {
            // An entry whose record is damaged cannot be loaded either: the
            // walk stands on it, so step past it and go on. A damaged node
            // (nothing to step to) still ends the repair with the error.
            if (libraries->GetRoot() == nullptr ||
                libraries->GetRoot()->StepForward(nullptr) == nullptr) {
                throw;
            }
            continue;
        }
        if (!more) break;
        HDWordItem* item = libraries->GetRoot()->StepForward(nullptr);
        if (item == nullptr) break;
        HPersist* entry = item->GetObject(database);
        if (entry == nullptr) continue;
        // Only an absent or zero ID is filled in: an entry under key 42 with no ID gets 42, while
        // an ID that differs from its key is left as it is.
        if (entry->GetValue(kDBLibraryEntryID).GetDWord() == 0) {
            // Setting a value marks only the entry modified; the map and
            // the walk stay as they are.
            entry->SetDWord(kDBLibraryEntryID, item->key);
            changed = true;
        }
    }
    libraries->SetCanIterate(iterate);
    // True when at least one entry was changed, which tells the caller that there is something to
    // store.
    return changed;
}
