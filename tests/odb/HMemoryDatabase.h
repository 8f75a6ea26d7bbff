/*
 * Keeps a database's records in a map that outlives the database object, so closing and opening
 * the same path reads back what was written. Load decodes a record into an object and caches it,
 * AssignOID numbers new objects, and Write encodes the modified ones back. New IDs and removals
 * stay in the database object until Write carries them to the store.
 */
#ifndef TESTS_ODB_HMEMORYDATABASE_H_
#define TESTS_ODB_HMEMORYDATABASE_H_

// An in-memory storage back end for tests of the database core, written from
// the back-end contract of HDatabase. Stores are process-wide, keyed by path,
// and keep each record as the exact bytes of the stored record format (the
// SQLite store's rule: the whole capacity, zero filler after the data).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "odb/HDatabase.h"
#include "odb/HDatabaseException.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "odb/internal/HObjectCache.h"

// lastOID is the highest ID handed out as of the last Write; Open continues counting from it.
struct HMemoryStore {
    std::map<uint32_t, std::vector<uint8_t>> records;
    uint32_t lastOID = 0;
};

class HMemoryDatabase : public HDatabase {
public:
    // A static inside the function gives one map to all source files that include this header.
    static std::map<std::string, HMemoryStore>& Stores() {
        static std::map<std::string, HMemoryStore> stores;
        return stores;
    }

    // Closing must happen here, while m_cache still exists and virtual calls still reach this
    // class.
    ~HMemoryDatabase() override {
        if (IsOpen()) Close(nullptr);
    }

    int32_t Open(const char* path, int32_t mode, HFileException* error = nullptr,
                 int32_t /*option*/ = 0, HDatabase* /*companion*/ = nullptr) override {
        if (IsOpen()) return 0;
        auto it = Stores().find(path);
        if (it == Stores().end()) {
            if (error != nullptr) error->SetCause(HFileException::fileNotFound);
            return 0;
        }
        // Path and mode are set before LoadRoot, because Load answers null on a closed database
        // and finds the store through m_path.
        m_path = path;
        m_lastOID = it->second.lastOID;
        SetMode(mode);
        HTarget* root = LoadRoot();
        if (root == nullptr) {
            Close(nullptr);
            if (error != nullptr) error->SetCause(HFileException::invalidFile);
            return 0;
        }
        SetRoot(root);
        return 1;
    }

    int32_t Create(const char* path, int32_t mode, HFileException* error = nullptr) override {
        if (IsOpen() || mode < kReadWrite || FileExists(path)) return 0;
        Stores()[path] = HMemoryStore();
        m_path = path;
        // Counting from 0 makes 1 the first ID handed out, the one LoadRoot reads. Closing and
        // opening again below means the root in use has been through the stored format.
        m_lastOID = 0;
        SetMode(mode);
        CreateRoot();
        if (!Commit(0)) return 0;
        Close(nullptr);
        return Open(path, mode, error);
    }

    // m_path is kept, since Reopen needs it after closing.
    int32_t Close(HFileException* /*error*/ = nullptr) override {
        ClearObjects();
        SetMode(kClosed);
        return 1;
    }

    int32_t FileExists(const char* path) override { return Stores().count(path) != 0; }

    int32_t Commit(int32_t /*option*/) override { return RunCommit(); }

    void Reopen() override {
        // Read before Close, which sets the mode to closed.
        int32_t mode = GetMode();
        Close(nullptr);
        Open(m_path.c_str(), mode);
    }

    // Looks at written records only: a new object is not found until Write, and a removed one is
    // found until then.
    int32_t ContainsOID(uint32_t oid) override {
        return IsOpen() && Store().records.count(oid) != 0;
    }

    // A cached null means the ID was removed, so the record is not read. newlyLoaded is set only
    // when a record is decoded; callers must initialise it.
    HPersist* Load(uint32_t oid, int32_t* newlyLoaded = nullptr) override {
        if (!IsOpen()) return nullptr;
        HPersist* cached = nullptr;
        if (m_cache.Find(oid, &cached)) return cached;
        auto it = Store().records.find(oid);
        if (it == Store().records.end()) return nullptr;
        int32_t capacity = 0;
        HPersist* object = DecodeRecord(oid, it->second.data(),
                                        static_cast<int32_t>(it->second.size()), true, &capacity);
        if (object == nullptr) return nullptr;
        m_cache.Set(oid, object);
        object->SetOID(oid);
        object->SetPosition(0);
        object->SetCapacity(capacity);
        object->AddRef();
        if (newlyLoaded != nullptr) *newlyLoaded = 1;
        return object;
    }

    int32_t Remove(HPersist* object) override {
        if (object == nullptr || object->GetDatabase() != this || object->GetOID() == 0) return 0;
        uint32_t oid = object->GetOID();
        RemoveByOID(oid);
        delete object;
        return 1;
    }

    // The record itself stays in the store until Write erases it.
    int32_t RemoveByOID(uint32_t oid) override {
        if (!IsOpen() || oid == 0) return 0;
        // A removed ID loads as nothing until the database is cleared.
        m_cache.Set(oid, nullptr);
        GetRemovedEntries().Add(oid);
        return 1;
    }

    // Modified objects are refused because their changes exist only in memory. The cache entry is
    // erased, not set to null as for a removal, so the next Load reads the record again.
    int32_t Unload(HPersist* object) override {
        if (object == nullptr || object->GetDatabase() != this || object->IsModified()) return 0;
        m_cache.Erase(object->GetOID());
        delete object;
        return 1;
    }

    int32_t AssignOID(HPersist* object) override {
        if (!IsOpen() || object == nullptr || object->GetOID() != 0) return 0;
        TakeOffNewList(object);
        object->SetOID(++m_lastOID);
        // -1 marks an object with no stored record yet; Load and Write set 0.
        object->SetPosition(-1);
        m_cache.Set(m_lastOID, object);
        return 1;
    }

    int32_t Compact(const char* /*path*/) override { return IsOpen(); }

    uint32_t GetLastOID() override { return IsOpen() ? m_lastOID : 0; }

    void Write() override {
        if (!HasChanges()) return;
        HPtrList& modified = GetModifiedObjects();
        HPosition pos = modified.GetHeadPosition();
        while (pos != nullptr) {
            HPersist* object = static_cast<HPersist*>(modified.GetNext(pos));
            // With failAfterWrites at 2 and writesDone at 0, two records are stored and the third
            // object throws, before removals or lastOID reach the store.
            if (failAfterWrites >= 0 && writesDone >= failAfterWrites) {
                throw HDatabaseException(__FILE__, __LINE__, HFileException::diskFull);
            }
            // EncodeRecord leaves the bytes in the buffer, so they are copied out before the next
            // object is encoded.
            int32_t capacity = EncodeRecord(object);
            const uint8_t* data = GetBuffer().GetData();
            Store().records[object->GetOID()].assign(data, data + capacity);
            ++writesDone;
            object->ClearModified();
            object->SetListPosition(nullptr);
            object->SetPosition(0);
        }
        modified.RemoveAll();
        // Removals come after the writes, so an ID that is both modified and removed ends without
        // a record.
        HDWordArray& removed = GetRemovedEntries();
        for (int32_t i = 0; i < removed.GetSize(); ++i) Store().records.erase(removed[i]);
        removed.SetSize(0);
        Store().lastOID = m_lastOID;
    }

    void UnloadAll() override {
        // In ascending ID order, as the real stores do.
        m_cache.ForEach([](uint32_t, HPersist* object) { delete object; });
        m_cache.Clear();
    }

    HTarget* LoadRoot() override {
        HPersist* object = Load(1);
        if (object == nullptr) return nullptr;
        return static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
    }

    // Test access.
    HMemoryStore& Store() { return Stores()[m_path]; }
    using HDatabase::DecodeRecord;
    using HDatabase::EncodeRecord;

    // writesDone runs on across commits, so to fail the second write from now, set this to
    // writesDone + 1.
    int32_t failAfterWrites = -1;  // >= 0: the write after that many records fails
    int32_t writesDone = 0;

private:
    std::string m_path;
    uint32_t m_lastOID = 0;
    HObjectCache m_cache;  // the real stores' cache of loaded objects
};

#endif  // TESTS_ODB_HMEMORYDATABASE_H_
