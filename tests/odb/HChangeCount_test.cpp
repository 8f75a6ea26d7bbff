// The change count's kept changes: each names the object changed or
// removed, a drop of every object names none, and a change too old to be
// kept is not answered, so that a holder of facts about some objects never
// takes a change it cannot see for none.

#include "odb/HChangeCount.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "VESKTools/HValue.h"
#include "odb/StoredTreeSupport.h"

namespace {

class ChangeCountTest : public SQLiteStoreTest {
protected:
    // The object the last change named; false when it named none.
    static bool LastChange(HDatabase** database, uint32_t* oid) {
        return odb_changes::GetChange(odb_changes::GetCount(), database, oid);
    }
};

TEST_F(ChangeCountTest, ChangesNameTheirObjectsUntilTooOld) {
    HTarget* object = NewObject();
    ASSERT_EQ(1, db.GetRoot()->SetObject("Child", object));
    const uint32_t oid = object->GetOID();
    ASSERT_EQ(1, db.Commit(0));

    const uint64_t before = odb_changes::GetCount();
    object->SetValue("Key", HValue(1));
    EXPECT_GT(odb_changes::GetCount(), before);
    HDatabase* database = nullptr;
    uint32_t named = 0;
    ASSERT_TRUE(LastChange(&database, &named));
    EXPECT_EQ(&db, database);
    EXPECT_EQ(oid, named);

    // A removal by ID, of an object not even loaded, names it too.
    ASSERT_EQ(1, db.Commit(0));
    ASSERT_EQ(1, object->Unload());
    ASSERT_EQ(1, db.RemoveByOID(oid));
    ASSERT_TRUE(LastChange(&database, &named));
    EXPECT_EQ(oid, named);

    // Dropping every object names none.
    const uint64_t drop = odb_changes::GetCount() + 1;
    ASSERT_EQ(1, db.Close());
    EXPECT_FALSE(odb_changes::GetChange(drop, &database, &named));

    // Numbers outside the kept changes.
    EXPECT_FALSE(odb_changes::GetChange(0, &database, &named));
    EXPECT_FALSE(odb_changes::GetChange(odb_changes::GetCount() + 1, &database, &named));
    ASSERT_EQ(1, db.Open(m_path.c_str(), HDatabase::kReadWrite));
    HTarget* root = db.GetRoot();
    root->SetValue("First", HValue(1));
    const uint64_t first = odb_changes::GetCount();
    ASSERT_TRUE(odb_changes::GetChange(first, &database, &named));
    for (uint64_t i = 0; i < odb_changes::kKeptChanges - 1; ++i) root->SetValue("Next", HValue(2));
    EXPECT_TRUE(odb_changes::GetChange(first, &database, &named));
    root->SetValue("Next", HValue(3));
    EXPECT_FALSE(odb_changes::GetChange(first, &database, &named));
}

}  // namespace
