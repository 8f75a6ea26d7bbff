// The per-user database entries: the repair walk over "Libraries" and the
// entry look-up through the data system's personal database.

#include "db/HDBLibraryEntries.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "TestComponents.h"
#include "odb/HCollection.h"
#include "odb/HObjectRegister.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "system/HQorinDataSystem.h"

namespace {

// MakeFile, Repair and Entries each open the file with a database object of their own and close it
// again, so what one sees of another's work is only what was committed.
class LibraryEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        HPersist* map = HObjectRegisterBase::CreateByName(nullptr, "DWordMap");
        delete map;
        // The entries live in a DWORD map; without its class there is
        // nothing to test.
        REQUIRE_COMPONENT(map != nullptr, "class \"DWordMap\"");
        char dir[] = "/tmp/qorin_libraries_XXXXXX";
        // mkdtemp writes the final name over the X's, which is why dir is a writable array and not
        // a pointer to a literal.
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = std::string(dir) + "/";
        path_ = root_ + "personal.odbx";
    }
    void TearDown() override {
        // An empty root_ means SetUp stopped before the directory was made, so there is nothing to
        // delete.
        if (root_.empty()) return;
        if (std::system(("rm -rf '" + root_ + "'").c_str()) != 0) ADD_FAILURE() << "cleanup";
    }

    // A personal file whose "Libraries" holds entries by key: value -1 means
    // no "DID", -2 an entry whose row is removed afterwards.
    void MakeFile(const std::map<uint32_t, int>& entries) {
        // The cases of one test reuse the same path, so the file of the previous case has to go
        // first.
        std::remove(path_.c_str());
        HSQLiteDatabase db;
        ASSERT_EQ(1, db.Create(path_.c_str(), 3));
        HObject* personal = db.CreateObject("Object");
        ASSERT_EQ(1, db.SetRootChild(personal, "Personal"));
        HObject* dbObject = db.CreateObject("Object");
        ASSERT_EQ(1, personal->SetObject("DB", dbObject));
        auto* map = dynamic_cast<HDWordKeyedMap*>(db.CreateObject("DWordMap"));
        ASSERT_NE(nullptr, map);
        ASSERT_EQ(1, dbObject->SetObject("Libraries", map));
        std::vector<HPersist*> gone;
        for (const auto& [key, did] : entries) {
            HObject* entry = db.CreateObject("Object");
            // A DID of 0 is written as such; only the negative markers leave the value out.
            if (did >= 0) entry->SetInt("DID", did);
            entry->SetString("SmartViewField", "F");
            ASSERT_EQ(1, map->Add(HValue(static_cast<int32_t>(key)), entry));
            if (did == -2) gone.push_back(static_cast<HPersist*>(entry));
        }
        ASSERT_EQ(1, db.Commit(0));
        // The entry is removed only after the map was committed with it, so the map keeps a key
        // whose object can no longer be loaded.
        for (HPersist* entry : gone) ASSERT_EQ(1, db.Remove(entry));
        ASSERT_EQ(1, db.Commit(0));
        db.Close();
    }

    // Follows the path MakeFile built. Callers use the map before they close db.
    HDWordKeyedMap* Libraries(HSQLiteDatabase& db) {
        HObject* personal = db.GetRootChild("Personal");
        return dynamic_cast<HDWordKeyedMap*>(personal->GetObject("DB")->GetObject("Libraries"));
    }

    // "key:DID" of every loadable entry, in key order ("-" without DID).
    std::string Entries() {
        HSQLiteDatabase db;
        // This is EXPECT and not ASSERT because ASSERT returns without a value, which a function
        // returning a string does not allow.
        EXPECT_EQ(1, db.Open(path_.c_str(), 1));
        HDWordKeyedMap* map = Libraries(db);
        std::string out;
        // Direction and iteration are set up before the walk starts; the string compared by the
        // tests depends on ascending keys.
        map->SetReverse(0);
        map->SetCanIterate(1);
        map->GetIterator();
        while (map->HasNext()) {
            HDWordItem* item = map->GetRoot()->StepForward(nullptr);
            HPersist* entry = item->GetObject(&db);
            const HValue& did = entry->GetValue("DID");
            // A stored 0 prints as "0" and only a missing value as "-", so the two kinds of lost
            // ID can be told apart.
            out += std::to_string(item->key) + ":" +
                   (did.GetType() == HValue::TYPE_EMPTY ? std::string("-") : did.GetText()) + " ";
        }
        db.Close();
        return out;
    }

    bool Repair() {
        HSQLiteDatabase db;
        EXPECT_EQ(1, db.Open(path_.c_str(), 2));
        bool changed = RepairLibraryEntryIDs(Libraries(db));
        // The commit runs even when nothing changed, so a wrong "false" from the repair would
        // still show up in Entries.
        EXPECT_EQ(1, db.Commit(0));
        db.Close();
        return changed;
    }

    std::string root_;
    std::string path_;
};

TEST_F(LibraryEntriesTest, RepairGivesLostIDsTheirKeys) {
    struct Case {
        std::map<uint32_t, int> entries;
        bool changed;
        std::string after;
    };
    // A DID that is 0 or missing takes the entry's key: 12 with 0 becomes 12, and 15 without one
    // becomes 15. A DID other than 0 is kept even if it differs from the key, as 999 under 9. An
    // entry that cannot be loaded does not count as a change, nor does it stop the walk before 8.
    const Case cases[] = {
        {{{12, 0}, {15, -1}, {20, 20}}, true, "12:12 15:15 20:20 "},
        {{{7, 7}, {9, 999}}, false, "7:7 9:999 "},
        {{{3, 0}, {5, -2}, {8, 8}}, true, "3:3 8:8 "},  // 5 cannot be loaded
        {{{5, -2}}, false, ""},
        {{}, false, ""},
    };
    for (const Case& c : cases) {
        MakeFile(c.entries);
        EXPECT_EQ(c.changed, Repair());
        EXPECT_EQ(c.after, Entries());
        EXPECT_FALSE(Repair());  // nothing left
    }
}

TEST_F(LibraryEntriesTest, RepairWalksEveryNodeOfALargeMap) {
    std::map<uint32_t, int> entries;
    std::string expected;
    for (uint32_t key = 1; key <= 750; ++key) {
        // Even keys start with 0 and odd keys with their own number, so 375 of the 750 entries
        // need the repair and all must end up equal to their key.
        entries[key] = key % 2 == 0 ? 0 : static_cast<int>(key);
        expected += std::to_string(key) + ":" + std::to_string(key) + " ";
    }
    MakeFile(entries);
    EXPECT_TRUE(Repair());
    EXPECT_EQ(expected, Entries());
}

TEST_F(LibraryEntriesTest, RepairOfNoMapChangesNothing) {
    EXPECT_FALSE(RepairLibraryEntryIDs(nullptr));
}

// Through the data system: the login user's personal database is created
// on first use, and the entry with it.
TEST_F(LibraryEntriesTest, GetLibraryEntryCreatesOnceAndFindsByKey) {
    // GetLibraryEntry receives nothing but the key and finds the rest through shared state, so
    // leftovers of other tests are cleared first.
    HServerContext::Instance().Reset();
    ResetGeneralObjects();
    ASSERT_EQ(0, std::system(("mkdir -p " + root_ + "vesk5/data/personal").c_str()));
    ProgramDirectory().AssignChars(root_.c_str(), -1);
    RootDirectory().AssignChars(root_.c_str(), -1);
    {
        // A minimal main database with one user. It is committed and closed before the data system
        // is created over the same directory.
        HSQLiteDatabase main;
        ASSERT_EQ(1, main.Create((root_ + "vesk5/data/tamvik.odbx").c_str(), 3));
        HObject* users = main.CreateObject("Users");
        ASSERT_EQ(1, main.SetRootChild(users, "Users"));
        auto* list = static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION));
        ASSERT_EQ(1, list->Add(main.CreateObject("User")));
        ASSERT_EQ(1, main.Commit(0));
        main.Close();
    }
    auto system = std::make_unique<HQorinDataSystem>();
    auto* users =
        static_cast<HCollection*>(system->GetObject("Users")->QueryType(HTYPE_COLLECTION));
    auto* user = dynamic_cast<HTarget*>(users->GetHead());
    ASSERT_NE(nullptr, user);
    // The login user decides whose personal database is used, so it is set before the first
    // look-up.
    system->SetLoginUser(user);

    HTarget* entry = GetLibraryEntry(12);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(12, entry->GetValue("DID").GetInt());
    // The second look-up must return the very same object and not add another.
    EXPECT_EQ(entry, GetLibraryEntry(12));
    entry->SetInt("DID", 0);  // as stored by older versions
    HTarget* other = GetLibraryEntry(30);
    EXPECT_NE(entry, other);
    // Commit first, then close the personal file, so that Entries can read the stored state
    // through its own connection.
    system->Commit();
    system->GetDatabase("Personal")->Close();

    // The file is named after the user's object ID. path_ is redirected to it because Entries
    // opens whatever path_ names.
    path_ = root_ + "vesk5/data/personal/" + std::to_string(user->GetOID()) + ".odbx";
    EXPECT_EQ("12:0 30:30 ", Entries());
    // The personal database was closed, so this look-up has to open it again. It goes by the map
    // key: the entry is found although its DID is 0, and looking it up does not repair it.
    HTarget* again = GetLibraryEntry(12);
    EXPECT_EQ(0, again->GetValue("DID").GetInt());  // found unchanged
    // The user is taken off before the system closes, and the shared objects are reset only once
    // the system is gone.
    system->SetLoginUser(nullptr);
    system->Close();
    system.reset();
    ResetGeneralObjects();
    HServerContext::Instance().Reset();
}

}  // namespace
