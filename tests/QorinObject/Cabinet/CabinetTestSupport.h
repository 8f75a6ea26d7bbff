#ifndef TESTS_QORINOBJECT_CABINET_CABINETTESTSUPPORT_H_
#define TESTS_QORINOBJECT_CABINET_CABINETTESTSUPPORT_H_

// Shared by the cabinet tests: an SQLite store in a temporary directory
// (tests/odb/StoredTreeSupport.h) whose root children "Cabinet", "Config",
// "Groups" and "Users" the run's system object answers, and the independent
// readers of tests/odb that decode the committed file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HFileList.h"
#include "QorinObject/Cabinet/HSharedFolder.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDWordMap.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "odb/StoredTreeSupport.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "TestComponents.h"

namespace cabinet_test {

class TestSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "CABINETTEST"; }
    HObject* GetObject(const char* name) override {
        if (name == nullptr || store == nullptr) return nullptr;
        for (const char* root : {"Cabinet", "Config", "Groups", "Users", "Personal"}) {
            if (HStrCmpNoCase(name, root) == 0) return store->GetRoot()->GetObject(root);
        }
        return nullptr;
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}

    HDatabase* store = nullptr;
};

// Output of a command.
inline std::string RunCommand(const std::string& command) {
    return test_components::CommandOutput(command + " 2>&1");
}

inline std::string Source() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return source == nullptr ? std::string() : std::string(source);
}

inline HCollection* AsCollection(HObject* object) {
    return object == nullptr ? nullptr
                             : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

class CabinetTest : public SQLiteStoreTest {
protected:
    void SetUp() override {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        SQLiteStoreTest::SetUp();
        m_system = std::make_unique<TestSystem>();
        m_system->store = &db;
        ASSERT_EQ(db.GetRoot()->SetObject("Cabinet", NewObject()), 1);
        ASSERT_EQ(db.GetRoot()->SetObject("Config", NewObject()), 1);
        AddChild<HTreeSet>("TreeSet", "Groups");
        AddChild<HTreeSet>("TreeSet", "Users");
    }
    void TearDown() override {
        m_system.reset();
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        SQLiteStoreTest::TearDown();
    }

    // Commits, closes and reopens the store: pointers taken before are
    // invalid afterwards.
    void CommitAndReopen() {
        ASSERT_EQ(db.Commit(0), 1);
        ASSERT_EQ(db.Close(), 1);
        ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    }

    // The relation reader's lines for the committed file (the store is
    // closed while it reads).
    std::string ReadRelations() {
        EXPECT_EQ(db.Commit(0), 1);
        EXPECT_EQ(db.Close(), 1);
        std::string out =
            RunCommand("python3 '" + Source() + "/tests/odb/relation_reader.py' '" + m_path + "'");
        EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        return out;
    }

    // The record reader's text of one committed object.
    std::string ReadRecord(uint32_t oid) {
        EXPECT_EQ(db.Commit(0), 1);
        EXPECT_EQ(db.Close(), 1);
        std::string blob = m_dir + "/record.bin";
        std::string extract = "python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
                              "open(sys.argv[3],'wb').write(d.execute('SELECT object_data FROM "
                              "vesk_main WHERE oid=?',(int(sys.argv[2]),)).fetchone()[0])\" '" +
                              m_path + "' " + std::to_string(oid) + " '" + blob + "'";
        std::string out = RunCommand(extract);
        out += RunCommand("python3 '" + Source() + "/tests/odb/record_reader.py' '" + blob + "'");
        std::remove(blob.c_str());
        EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        return out;
    }

    // A new shared folder in the cabinet's "Folders", below parent (none:
    // a top folder without "Parent").
    HSharedFolder* NewFolder(HTarget* parent, const char* name) {
        auto* folder = dynamic_cast<HSharedFolder*>(db.CreateObject("SharedFolder"));
        EXPECT_NE(folder, nullptr);
        EXPECT_EQ(AsCollection(GetCabinetFolders())->Add(folder), 1);
        if (name != nullptr) folder->SetValue("Name", HValue(name));
        if (parent != nullptr) {
            HObject* list = GetOrCreateRelation(parent, "Folders", 2, "Parent", "Relation");
            EXPECT_EQ(AsCollection(list)->Add(folder), 1);
        }
        return folder;
    }

    // A stored plain object kept under the root (a user, group or record).
    HTarget* NewStored(const char* prefix) {
        HTarget* object = NewObject();
        EXPECT_EQ(db.GetRoot()->SetObject((prefix + std::to_string(++m_count)).c_str(), object),
                  1);
        return object;
    }

    // An access record child of target with "All" = level.
    HObject* SetAccess(HTarget* target, int32_t level) {
        HObject* access = GetOrCreateChild(target, "Access", 0, "Access");
        access->SetValue("All", HValue(level));
        return access;
    }

    std::unique_ptr<TestSystem> m_system;
    int m_count = 0;
};

}  // namespace cabinet_test

#endif  // TESTS_QORINOBJECT_CABINET_CABINETTESTSUPPORT_H_
