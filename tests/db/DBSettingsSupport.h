#ifndef TESTS_DB_DBSETTINGSSUPPORT_H_
#define TESTS_DB_DBSETTINGSSUPPORT_H_

// A user-defined database with the objects that per-database settings
// name: list views, input form views and saved queries, each with its own
// access list, and a database administered by Hanako alone (so Taro's
// rights come from the lists). The stored rows of the database file are
// read back with Python's sqlite3 module.

#include <gtest/gtest.h>

#include <string>

#include "DBRecordSupport.h"
#include "TestComponents.h"
#include "db/HDBAccess.h"
#include "db/HDBQuery.h"
#include "odb/HObjectPath.h"

namespace db_test {

class DBSettingsFixture : public RecordsFixture {
protected:
    // A view in the inner's "Views" (bits: its "Access" list's "All"; -1
    // none), kept as the list-view code stores them.
    uint32_t MakeView(int32_t bits) { return MakeMember("Views", "DBViews", "DBView", bits); }
    uint32_t MakeFormView(int32_t bits) {
        return MakeMember("FormViews", "DBFormViews", "DBFormView", bits);
    }
    uint32_t MakeQuery(int32_t bits) {
        HDBQuery* query = NewDBQuery(GetOrCreateDBQueries(Inner()));
        if (bits >= 0) GetOrCreateDBAccess(query)->SetInt("All", bits);
        return query->GetOID();
    }
    void RemoveMember(const char* list, uint32_t oid) {
        ASSERT_EQ(1, Collection(Inner()->GetObject(list))->RemoveByOID(oid));
    }
    // Only Hanako administers the database.
    void HanakoAdministers() {
        HDBAccess* edit =
            GetOrCreateDBAccessChild(HDBApplication::GetDatabaseOrThrow(did_), "EditAccess");
        edit->SetItem(UserID(1), HValue(15));
    }
    // The shared lists that say who sees every view / query.
    void SetAllViewsBits(int32_t bits) {
        GetOrCreateDBAllAccess(Inner())->GetOrCreateViewAccess()->SetInt("All", bits);
    }
    void SetAllQueriesBits(int32_t bits) {
        GetOrCreateDBAllAccess(Inner())->GetOrCreateQueryAccess()->SetInt("All", bits);
    }
    // Every stored row of the database file as "oid hex" lines, read with
    // Python's sqlite3 after the run is committed (a new run follows).
    std::string StoredRows() {
        CommitRun();
        return test_components::CommandOutput(
            "python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
            "[print(o, bytes(b).hex()) for o, b in d.execute('SELECT oid, object_data FROM "
            "vesk_main ORDER BY oid')]\" '" +
            DatabaseFile(did_) + "' 2>&1");
    }
    // One stored object decoded by tests/odb/record_reader.py (the run is
    // committed and a new one started).
    std::string StoredObject(uint32_t oid) {
        CommitRun();
        const std::string blob = root_ + "blob.bin";
        const std::string command =
            "python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
            "open(sys.argv[3],'wb').write(d.execute('SELECT object_data FROM vesk_main WHERE "
            "oid=?',(int(sys.argv[2]),)).fetchone()[0])\" '" +
            DatabaseFile(did_) + "' " + std::to_string(oid) + " '" + blob + "' && python3 '" +
            SourceDir() + "/tests/odb/record_reader.py' '" + blob + "' 2>&1";
        std::string out = test_components::CommandOutput(command);
        std::remove(blob.c_str());
        return out;
    }
    static bool Has(const std::string& text, const std::string& line) {
        return text.find(line + "\n") != std::string::npos;
    }

private:
    uint32_t MakeMember(const char* list, const char* listClass, const char* memberClass,
                        int32_t bits) {
        HObject* inner = Inner();
        HObject* members = GetOrCreateChild(inner, list, HTYPE_COLLECTION, listClass);
        HObject* member = NewObjectOfClass(memberClass, inner);
        EXPECT_EQ(1, Collection(members)->Add(member));
        if (bits >= 0) GetOrCreateDBAccess(member)->SetInt("All", bits);
        return member->GetOID();
    }
};

}  // namespace db_test

#endif  // TESTS_DB_DBSETTINGSSUPPORT_H_
