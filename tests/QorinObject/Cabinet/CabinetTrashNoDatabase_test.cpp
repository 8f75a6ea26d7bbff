// A long purge in a run whose system has no "Cabinet" database cannot
// commit its batches: HServerException 405 at the first one.

#include <gtest/gtest.h>

#include <string>

#include "CabinetTestSupport.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "VESKTools/HServerException.h"

namespace {

using cabinet_test::AsCollection;
using PurgeWithoutDatabaseTest = cabinet_test::CabinetTest;

TEST_F(PurgeWithoutDatabaseTest, APurgeWithoutACabinetDatabaseStopsAtItsFirstBatch) {
    HTarget* user = NewStored("User");
    ASSERT_EQ(AsCollection(db.GetRoot()->GetObject("Users"))->Link(user), 1);
    m_system->SetLoginUser(user);
    // A hidden folder: no name checks, so the 1,001 files are quick to add.
    const uint32_t folder = NewFolder(GetHiddenRoot(), "Message")->GetOID();
    for (int i = 0; i < 1001; ++i) {
        const std::string name = "f" + std::to_string(i);
        CreateCabinetFileRecord(name.c_str(), "", "", 0, "", "f.txt", 1, folder, true);
    }
    int32_t code = 0;
    try {
        int32_t counter = 0;
        RemoveFolderContents(folder, false, false, 2000000000, counter, true);
    } catch (const HServerException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(code, 405);
}

}  // namespace
