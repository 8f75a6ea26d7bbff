#ifndef TESTS_DB_DBRECORDSUPPORT_H_
#define TESTS_DB_DBRECORDSUPPORT_H_

// A user-defined database with fields and records made by the library, the
// index upkeep in its slots, and a probe of the database file's commits
// with reload.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DBTestSupport.h"
#include "db/HDBField.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBRecord.h"
#include "odb/HMap.h"
#include "server/HServerContext.h"

namespace db_test {

// Tells whether a database file was committed with reload since it was
// armed: the object it was armed with has left the file's cache. (Within a
// run the SQLite store keeps one exclusive transaction from open to close;
// a step's commit writes into it and drops every loaded object, and a
// second connection sees the changes once the run's commit closes the
// file.)
class ReloadProbe {
public:
    void Arm(HObject* object) {
        auto* persist = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
        m_file = persist->GetDatabase();
        m_oid = persist->GetOID();
    }
    // True when the object had been dropped; it is loaded again (and the
    // probe armed with it).
    bool Reloaded() {
        int32_t fresh = 0;
        m_file->Load(m_oid, &fresh);
        return fresh == 1;
    }

private:
    HDatabase* m_file = nullptr;
    uint32_t m_oid = 0;
};

class RecordsFixture : public DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        RegisterIndexUpkeepServices();
        did_ = NewDatabase("Records");
    }
    void TearDown() override {
        GetDBRecordServices() = HDBRecordServices();
        GetCGIArgs().RemoveAll();
        DBFixture::TearDown();
    }

    HObject* Inner() { return HDBDatabase::GetInner(did_, 0); }
    HDBRecords* Records() {
        return dynamic_cast<HDBRecords*>(
            GetOrCreateChild(Inner(), "Records", HTYPE_MAP, "DBRecords"));
    }
    static HMap* Map(HObject* object) {
        return object != nullptr ? static_cast<HMap*>(object->QueryType(HTYPE_MAP)) : nullptr;
    }
    static int32_t Count(HObject* map) {
        return map != nullptr ? map->GetValue("Count").GetInt() : -1;
    }
    HDBField* Field(uint32_t fid) { return HDBField::FindByID(Inner(), fid); }
    // A field of the type in database did (named after its type).
    uint32_t AddFieldTo(uint32_t did, const char* type) {
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
        HObject* field = NewObjectOfClass("DBField", inner);
        EXPECT_EQ(1, Collection(fields)->Add(field));
        field->SetString("Type", type);
        field->SetString("Name", type);
        return field->GetOID();
    }
    // A field of the type in this database; a sorted one gets its (empty)
    // "Index".
    uint32_t AddField(const char* type, bool sorted) {
        const uint32_t fid = AddFieldTo(did_, type);
        if (sorted) {
            HDBField* field = Field(fid);
            field->SetInt("Sort", 1);
            GetOrCreateChild(field, "Index", HTYPE_MAP, "DBIndexMap");
        }
        return fid;
    }
    // Records first .. first + count - 1 with "RNumber", "CTime" (request
    // time minus the number) and whatever fill sets.
    void MakeRecords(uint32_t first, uint32_t count,
                     const std::function<void(uint32_t, HDBRecord*)>& fill) {
        const int32_t now = system_->GetRequestTime();
        MakeRecordsOf(did_, first, count, [&](uint32_t n, HObject* record) {
            record->SetTimeStamp("CTime", now - static_cast<int32_t>(n));
            if (fill) fill(n, AsDBRecord(record));
        });
    }
    // Records first .. first + count - 1 of database did with "RNumber" and
    // whatever fill sets.
    void MakeRecordsOf(uint32_t did, uint32_t first, uint32_t count,
                       const std::function<void(uint32_t, HObject*)>& fill) {
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HMap* map = Map(GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords"));
        for (uint32_t n = first; n < first + count; ++n) {
            HObject* record = NewObjectOfClass("DBRecord", inner);
            HValue key;
            key.SetDWord(n);
            ASSERT_EQ(1, map->Add(key, record));
            record->SetDWord("RNumber", n);
            if (fill) fill(n, record);
        }
    }
    HDBRecord* RecordNumber(uint32_t n) {
        HValue key;
        key.SetDWord(n);
        return AsDBRecord(Records()->Lookup(key));
    }
    // Creator rights: the database list grants everybody everything and the
    // creator too.
    void CreatorRightsOn() {
        SetDBAccessRight(did_, HValue("All"), true, true, true, true);
        SetDBAccessRight(did_, HValue("Creator"), true, true, true, true);
        ASSERT_TRUE(AreCreatorRightsOn(Inner()));
    }
    uint32_t UserID(size_t index) { return userIDs.at(index); }

    uint32_t did_ = 0;
};

}  // namespace db_test

#endif  // TESTS_DB_DBRECORDSUPPORT_H_
