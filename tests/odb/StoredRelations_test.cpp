// Relations, lists, records and vectors written to an SQLite store, read
// back by the library after reopening and by an independent Python reader
// of the rows.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HFileSystem.h"
#include "odb/HContainerList.h"
#include "odb/HMap.h"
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

// Seeded steps on the three container kinds of a few objects (list, set and
// keyed-map memberships added and removed, keys changed, links that join a
// list from the member's side, relations taken away, commits, dropped
// changes, and containers used while their owner is unloaded, so that the
// hook loads it), run once with each hook fetching the owner twice and once
// with the owner fetched once: the answers, the stored rows and the rows
// as an independent reader sees them are the same.
TEST_F(StoredRelationsTest, HooksFetchingTheOwnerOnceStoreTheSameRows) {
    struct Outcome {
        std::vector<int32_t> answers;
        std::map<uint32_t, std::string> rows;
        std::string read;
    };
    auto run = [this](bool once) {
        odb_internal::SetRelationOwnerFetchedOnceForTesting(once);
        const std::string path = m_dir + (once ? "/once.odbx" : "/twice.odbx");
        Outcome out;
        HSQLiteDatabase db;
        EXPECT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
        std::vector<uint32_t> ids;
        for (int i = 0; i < 8; ++i) {
            auto* target = static_cast<HTarget*>(db.CreateObject("Object"));
            EXPECT_EQ(db.GetRoot()->SetObject(("T" + std::to_string(i)).c_str(), target), 1);
            ids.push_back(target->GetOID());
        }
        EXPECT_EQ(db.Commit(1), 1);
        auto load = [&db](uint32_t oid) { return static_cast<HTarget*>(db.Load(oid)); };
        auto collection = [](HObject* container) {
            return container == nullptr
                       ? nullptr
                       : static_cast<HCollection*>(container->QueryType(HTYPE_COLLECTION));
        };
        auto members = [&](HTarget* owner) {
            return collection(GetOrCreateRelation(owner, "Members", 2, "Group", "Relation"));
        };
        auto friends = [&](HTarget* owner) {
            return collection(GetOrCreateRelation(owner, "Friends", 3, "Friends", "Relation"));
        };
        auto keyed = [](HTarget* owner) {
            return static_cast<HMap*>(
                GetOrCreateRelation(owner, "Keyed", 4, "KeyedBy", "DWordRelation")
                    ->QueryType(HTYPE_MAP));
        };
        auto key = [](uint32_t k) { return HValue(static_cast<int32_t>(k)); };
        const char* const names[] = {"Members", "Friends", "Keyed"};
        std::mt19937 random(4242);
        for (int step = 0; step < 1500; ++step) {
            // Every draw in its own statement: the two runs draw alike.
            const uint32_t op = random() % 14;
            HTarget* owner = load(ids[random() % ids.size()]);
            HTarget* member = load(ids[random() % ids.size()]);
            const uint32_t k1 = random() % 3;
            const uint32_t k2 = random() % 3;
            const char* name = names[random() % std::size(names)];
            int32_t answer = -1;
            try {
                switch (op) {
                case 0: case 1: answer = members(owner)->Add(member); break;
                case 2: answer = members(owner)->RemoveMember(member); break;
                case 3: answer = friends(owner)->Add(member); break;
                case 4: answer = friends(owner)->RemoveMember(member); break;
                case 5: case 6: answer = keyed(owner)->Add(key(k1), member); break;
                case 7: answer = keyed(owner)->ChangeKey(key(k1), member->GetOID(), key(k2)); break;
                case 8: answer = keyed(owner)->RemoveEntry(key(k1), member->GetOID()); break;
                case 9: answer = member->SetRelation("Group", owner, "Members", 1); break;
                case 10: answer = owner->RemoveRelation(name); break;
                case 11: {
                    // The container outlives its owner's copy in memory: its
                    // hooks load the owner again.
                    answer = db.Commit(1);
                    HObject* container = owner->GetRelation(name);
                    const uint32_t memberID = member->GetOID();
                    if (container == nullptr || db.Unload(owner) == 0) break;
                    // The member may have been the owner.
                    member = load(memberID);
                    if (HCollection* list = collection(container)) {
                        answer = 10 + list->Add(member) + 2 * list->RemoveMember(load(ids[0]));
                    } else if (auto* map = static_cast<HMap*>(container->QueryType(HTYPE_MAP))) {
                        answer = 20 + map->Add(key(k1), member) +
                                 2 * map->ChangeKey(key(k1), member->GetOID(), key(k2));
                    }
                    break;
                }
                case 12: answer = db.Commit(1); break;
                default:
                    // Uncommitted changes dropped: the store reads its file again.
                    EXPECT_EQ(db.Close(), 1);
                    EXPECT_EQ(db.Open(path.c_str(), 3), 1);
                    answer = 0;
                    break;
                }
            } catch (const HException&) {
                answer = -2;
            }
            out.answers.push_back(answer);
        }
        EXPECT_EQ(db.Commit(1), 1);
        EXPECT_EQ(db.Close(), 1);
        out.rows = sqlite_test::ObjectRows(path);
        out.read = ReadRows(path);
        return out;
    };
    const Outcome twice = run(false);
    const Outcome once = run(true);
    odb_internal::SetRelationOwnerFetchedOnceForTesting(true);
    EXPECT_EQ(once.answers, twice.answers);
    EXPECT_TRUE(once.rows == twice.rows);
    EXPECT_EQ(once.read, twice.read);
    // The run met the cases it is about: accepted and refused memberships,
    // and adds through a container whose owner was unloaded.
    auto count = [&](int32_t answer) {
        return std::count(twice.answers.begin(), twice.answers.end(), answer);
    };
    EXPECT_GT(count(1), 100);
    EXPECT_GT(count(0), 100);
    EXPECT_GT(count(11) + count(13) + count(21) + count(23), 5);
    EXPECT_NE(twice.read.find("kind 5"), std::string::npos);
    EXPECT_NE(twice.read.find("kind 3"), std::string::npos);
}

}  // namespace
