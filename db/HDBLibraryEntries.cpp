#include "db/HDBLibraryEntries.h"

#include "VESKTools/HValue.h"
#include "odb/HDatabaseException.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerException.h"

HObject* GetPersonalRoot() { return GetOrCreateChild(GetGeneralSystem(), "Personal", 0, nullptr); }

HTarget* GetLibraryEntry(uint32_t did) {
    HObject* root = GetPersonalRoot();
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
        throw HServerException(501);
    }

    HObject* created = NewObjectOfClass(kDBLibraryEntryClass, libraries);
    auto* entry = dynamic_cast<HTarget*>(created);
    if (entry == nullptr) throw HServerException(502);
    entry->SetDWord(kDBLibraryEntryID, did);
    if (libraries->Add(key, entry) == 0) throw HServerException(502);
    return entry;
}

bool RepairLibraryEntryIDs(HDWordKeyedMap* libraries) {
    if (libraries == nullptr) return false;
    HDatabase* database = libraries->GetDatabase();
    bool changed = false;
    // In this mode HasNext moves past every item whose object record does
    // not load, so a damaged entry is passed over rather than stopping the
    // walk; the root's StepForward then hands out the current item, whose
    // key is the entry's database ID.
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
        if (entry->GetValue(kDBLibraryEntryID).GetDWord() == 0) {
            // Setting a value marks only the entry modified; the map and
            // the walk stay as they are.
            entry->SetDWord(kDBLibraryEntryID, item->key);
            changed = true;
        }
    }
    libraries->SetCanIterate(0);
    return changed;
}
