// A change of size of the login user's own hidden "Personal" folder stamps
// "FTime" on his personal cabinet; any other folder's change does not. Runs
// on the real data system (main, personal and cabinet databases).

#include <gtest/gtest.h>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HSharedFolder.h"
#include "QorinObject/Message/MessageTestSupport.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HString.h"

namespace {

using message_test::AsCollection;
using message_test::AsMap;

class PersonalFolderStampTest : public message_test::MessageTest {
protected:
    void SetUp() override {
        MessageTest::SetUp();
        if (HasFatalFailure()) return;
        MakeStore("cabinet.odbx", "Cabinet");
        system_->SetDatabaseKind("Cabinet", HQorinDataSystem::kKindReadWrite);
        ASSERT_TRUE(system_->LoginByPassword(users_[0], HString()));
    }

    // A hidden folder below parent (a named one when name is given).
    HSharedFolder* NewHidden(HTarget* parent, const char* name) {
        HObject* folders = GetCabinetFolders();
        auto* folder = dynamic_cast<HSharedFolder*>(NewObjectOfClass("SharedFolder", folders));
        EXPECT_NE(folder, nullptr);
        EXPECT_EQ(AsCollection(folders)->Add(folder), 1);
        if (name != nullptr) folder->SetValue("Name", HValue(name));
        HObject* list = GetOrCreateRelation(parent, "Folders", 2, "Parent", "Relation");
        EXPECT_EQ(AsCollection(list)->Add(folder), 1);
        return folder;
    }
};

TEST_F(PersonalFolderStampTest, OnlyTheUsersOwnPersonalFolderStamps) {
    HSharedFolder* personal = NewHidden(GetHiddenRoot(), "Personal");
    HSharedFolder* mine = NewHidden(personal, "1");
    HSharedFolder* theirs = NewHidden(personal, "2");
    HObject* map = GetOrCreateRelation(personal, "FolderMap", 4, "FolderMapRoot", "DWordRelation");
    ASSERT_EQ(AsMap(map)->Add(HValue(static_cast<int32_t>(users_[0])), mine), 1);
    ASSERT_EQ(AsMap(map)->Add(HValue(static_cast<int32_t>(users_[1])), theirs), 1);
    ASSERT_EQ(FindHiddenFolder("Personal", users_[0]), mine);

    AddFolderTotalSize(theirs, 10);
    EXPECT_TRUE(GetPersonalCabinet()->GetValue("FTime").IsEmpty());
    AddFolderTotalSize(mine, 10);
    const HValue& stamp = GetPersonalCabinet()->GetValue("FTime");
    EXPECT_EQ(stamp.GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(stamp.GetInt(), system_->GetRequestTime());
    EXPECT_EQ(mine->GetValue("TotalSize").GetInt(), 10);
}

}  // namespace
