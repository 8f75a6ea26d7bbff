// Relations, lists, records and vectors written to an SQLite store, read
// back by the library after reopening and by an independent Python reader
// of the rows.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "VESKTools/HFileSystem.h"
#include "odb/HContainerList.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "odb/HValues.h"
#include "odb/internal/HRelationUpkeep.h"
#include "SQLiteTestSupport.h"
#include "TestComponents.h"

namespace {

std::string ReadRows(const std::string& path) {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return test_components::CommandOutput(
        "python3 " + sqlite_test::Quote(std::string(source) + "/tests/odb/relation_reader.py") +
        " " + sqlite_test::Quote(path) + " 2>&1");
}

class StoredRelationsTest : public sqlite_test::SQLiteDirTest {
protected:
    static HTarget* Child(HDatabase& db, const char* name) {
        HObject* object = db.GetRootChild(name);
        return object == nullptr ? nullptr : static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
    }
};

TEST_F(StoredRelationsTest, BothEndsReadBackAfterReopen) {
    std::string path = m_dir + "/relations.odbx";
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
        HTarget* root = db.GetRoot();
        HTarget* a = static_cast<HTarget*>(db.CreateObject("Object"));  // 2
        HRecord* b = static_cast<HRecord*>(db.CreateObject("Record"));  // 3
        HTarget* c = static_cast<HTarget*>(db.CreateObject("Object"));  // 4
        ASSERT_EQ(root->SetObject("A", a), 1);
        ASSERT_EQ(root->SetObject("B", b), 1);
        ASSERT_EQ(root->SetObject("C", c), 1);
        ASSERT_EQ(a->SetRelation("Manager", b, "Staff", 0), 1);
        HObject* members = GetOrCreateRelation(a, "Members", 2, "Group", "Relation");  // 5
        auto* list = static_cast<HCollection*>(members->QueryType(HTYPE_COLLECTION));
        ASSERT_EQ(list->Add(b), 1);
        ASSERT_EQ(c->SetRelation("Group", a, "Members", 1), 1);
        b->SetItem(10, HValue(42));
        HValue text;
        text.SetChars("x", -1);
        b->SetItem(3, text);
        HValues* values = static_cast<HValues*>(db.CreateObject("Items"));  // 6
        ASSERT_EQ(c->SetObject("Values", values), 1);
        values->Add(HValue(1));
        values->Add(text);
        ASSERT_EQ(db.Commit(1), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    EXPECT_EQ(ReadRows(path),
              "1 Object object A -> 2\n"
              "1 Object object B -> 3\n"
              "1 Object object C -> 4\n"
              "2 Object relation Manager -> 3 back Staff kind 0 key empty\n"
              "2 Object relation Members -> 5 back Group kind 2 key empty\n"
              "3 Record relation Staff -> 2 back Manager kind 0 key empty\n"
              "3 Record relation Group -> 2 back Members kind 1 key empty\n"
              "3 Record item 10 int 42\n"
              "3 Record item 3 string 'x'\n"
              "4 Object object Values -> 6\n"
              "4 Object relation Group -> 2 back Members kind 1 key empty\n"
              "5 Relation member 3\n"
              "5 Relation member 4\n"
              "6 Items value int 1\n"
              "6 Items value string 'x'\n");

    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 3), 1) << db.GetErrorText();
    HTarget* a = Child(db, "A");
    HTarget* b = Child(db, "B");
    HTarget* c = Child(db, "C");
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    EXPECT_EQ(a->GetRelation("Manager"), b);
    EXPECT_EQ(b->GetRelation("Staff"), a);
    EXPECT_EQ(b->GetRelationOfKind("Group", 1), a);
    EXPECT_EQ(c->GetRelationOfKind("Group", 1), a);
    HObject* members = a->GetRelationOfKind("Members", 2);
    ASSERT_NE(members, nullptr);
    auto* list = static_cast<HCollection*>(members->QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetHead(), b);
    EXPECT_EQ(static_cast<HRecord*>(b)->GetItem(10).GetInt(), 42);

    // Taking the list away removes the members' back links in the store.
    ASSERT_EQ(a->RemoveRelation("Members"), 1);
    ASSERT_EQ(db.Commit(1), 1);
    ASSERT_EQ(db.Close(), 1);
    std::string rows = ReadRows(path);
    EXPECT_EQ(rows.find("Members"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("5 Relation"), std::string::npos) << rows;
}

// Objects with children and relations of the kinds an add makes (links,
// list memberships with their back links, many-to-many), some removed
// again, made once with a copy of each member name per entry and once with
// the names shared through the store: the stored rows are the same.
TEST_F(StoredRelationsTest, SharedMemberNamesStoreTheSameRows) {
    auto build = [](bool share, const std::string& path) {
        odb_internal::SetShareMemberNamesForTesting(share);
        HSQLiteDatabase db;
        EXPECT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
        HTarget* root = db.GetRoot();
        std::vector<HTarget*> targets;
        for (int i = 0; i < 12; ++i) {
            auto* target = static_cast<HTarget*>(db.CreateObject("Object"));
            EXPECT_EQ(root->SetObject(("T" + std::to_string(i)).c_str(), target), 1);
            target->SetValue("Name", HValue("n"));
            EXPECT_EQ(target->SetObject("Logs", db.CreateObject("List")), 1);
            targets.push_back(target);
        }
        auto* members = static_cast<HCollection*>(
            GetOrCreateRelation(targets[0], "Members", 2, "Group", "Relation")
                ->QueryType(HTYPE_COLLECTION));
        for (int i = 1; i < 12; ++i) {
            EXPECT_EQ(members->Add(targets[i]), 1);
            EXPECT_EQ(targets[i]->SetRelation("Manager", targets[i - 1], "Staff", 0), 1);
            // A name already taken on the other side is refused either way.
            EXPECT_EQ(targets[i]->SetRelation("Name", targets[0], "Other", 0), 0);
        }
        for (int i = 1; i < 5; ++i) {
            GetOrCreateRelation(targets[i], "Friends", 3, "Friends", "Relation");
        }
        auto* friends = static_cast<HCollection*>(
            targets[1]->GetRelation("Friends")->QueryType(HTYPE_COLLECTION));
        for (int i = 2; i < 5; ++i) EXPECT_EQ(friends->Add(targets[i]), 1);
        EXPECT_EQ(members->RemoveMember(targets[3]), 1);
        EXPECT_EQ(targets[5]->RemoveRelation("Manager"), 1);
        EXPECT_EQ(root->RemoveObject("T7"), 1);
        EXPECT_EQ(db.Commit(1), 1);
        EXPECT_EQ(db.Close(), 1);
    };
    build(false, m_dir + "/copied.odbx");
    build(true, m_dir + "/shared.odbx");
    odb_internal::SetShareMemberNamesForTesting(true);
    const std::map<uint32_t, std::string> copied = sqlite_test::ObjectRows(m_dir + "/copied.odbx");
    EXPECT_GT(copied.size(), 20u);
    EXPECT_TRUE(copied == sqlite_test::ObjectRows(m_dir + "/shared.odbx"));
    EXPECT_EQ(ReadRows(m_dir + "/shared.odbx"), ReadRows(m_dir + "/copied.odbx"));
}

}  // namespace
