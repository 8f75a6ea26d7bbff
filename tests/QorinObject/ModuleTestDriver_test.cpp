// The module test driver itself: the data tree, the login, request values,
// uploads, and that a committed run keeps what an aborted run loses.

#include "ModuleTestDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using module_test::ModuleTest;

// Three runs follow one another on the same data tree. CommitRun and AbortRun both end by making a
// new data system without a login user, so Login(1) has to come again before Personal() answers an
// object.
TEST_F(ModuleTest, LoginValuesUploadsAndTheEndOfTheRun) {
    EXPECT_EQ(Personal(), nullptr) << "nobody logged in";
    HTarget* user = Login(1);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetOID(), UserID(1));
    EXPECT_STREQ(user->GetValue("Mail").GetText(), "hanako@example.jp");
    ASSERT_NE(Personal(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(PersonalPath(1)));

    AddArgument("Count", "12");
    // The value is added as "Count" and found as "count", so the lookup ignores case; its text
    // "12" reads back as the number 12.
    EXPECT_EQ(GetCGIArgs().Find("count", nullptr)->value.GetInt(), 12);
    HFileItem* upload = AddUpload("File", "a.txt", "text/plain", "abc");
    EXPECT_EQ(GetMultiPart().Find("file", nullptr), upload);
    // The size is the three bytes of "abc", and mainType holds the part of "text/plain" before the
    // slash.
    EXPECT_EQ(upload->size, 3);
    EXPECT_STREQ(upload->mainType.GetText(), "text");

    Personal()->SetString("Kept", "yes");
    CommitRun();
    EXPECT_EQ(GetCGIArgs().Find("Count", nullptr), nullptr) << "a new run has no values";
    EXPECT_EQ(GetMultiPart().Find("File", nullptr), nullptr);
    Login(1);
    EXPECT_STREQ(Personal()->GetValue("Kept").GetText(), "yes");
    Personal()->SetString("Lost", "yes");
    AbortRun();
    Login(1);
    // "Lost" was set after the commit and goes with the aborted run.
    EXPECT_EQ(Personal()->GetValue("Lost").GetType(), HValue::TYPE_EMPTY);
    EXPECT_STREQ(Personal()->GetValue("Kept").GetText(), "yes");

    const std::string path = WriteDataFile({"Personal", "7", "8"}, "data");
    EXPECT_EQ(path, FileDirectory() + "/Personal/7/8");
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
