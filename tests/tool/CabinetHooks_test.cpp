// The command system's removal of a user's data finds the user's hidden
// cabinet folder through the cabinet store.

#include "QorinObject/Cabinet/CabinetTestSupport.h"
#include "tool/HCommandSystem.h"

using namespace cabinet_test;

namespace {

TEST_F(CabinetTest, CommandSystemFindsTheUsersHiddenFolder) {
    auto& find = HCommandSystem::Hooks().findHiddenFolder;
    ASSERT_TRUE(static_cast<bool>(find));
    EXPECT_EQ(find("Personal", 9), 0u);
    HSharedFolder* personal = NewFolder(GetHiddenRoot(), "Personal");
    HSharedFolder* mine = NewFolder(personal, "9");
    HObject* map = GetOrCreateRelation(personal, "FolderMap", 4, "FolderMapRoot", "DWordRelation");
    ASSERT_EQ(static_cast<HMap*>(map->QueryType(HTYPE_MAP))->Add(HValue(9), mine), 1);
    EXPECT_EQ(find("personal", 9), mine->GetOID());
    EXPECT_EQ(find("Personal", 10), 0u);
    // A run without a cabinet has no hidden folders.
    db.GetRoot()->RemoveObject("Cabinet");
    EXPECT_EQ(find("Personal", 9), 0u);
}

}  // namespace
