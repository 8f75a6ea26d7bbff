// The message catalogue over fixture ini files in a primary and a secondary
// resource directory.

#include "server/HMessageCatalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Gives each test a fresh temporary tree of ini files and no catalogue, so nothing cached by one
// test reaches the next. SetUp writes the tree but leaves the directories unset; a test calls
// SetDirs when lookups should work, and one test relies on that gap. Lookups then run from the
// root catalogue along a dotted key into nested files, and the text that comes back shows which
// file, or which line of it, supplied the answer.
class MessageCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyMessageCatalog();
        // mkdtemp replaces the X characters in place, so the template must be a writable array;
        // afterwards it holds the real path.
        char dir[] = "/tmp/qorin_catalog_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        primary_ = dir_ + "/res";
        secondary_ = dir_ + "/shared";
        // Each line tries one parsing rule. Of the two dup lines the later wins, "Equals=a=b"
        // splits at its first "=", and the Spaced line yields "Value" without its blanks or the
        // carriage return.
        Write(primary_ + "/logger.ini",
              "; a comment=not an entry\n"
              "[Section headers are ignored]\n"
              "Name = LoggerName \n"
              "=no key\n"
              "   = blank key\n"
              "  Spaced   =   Value  \r\n"
              "dup=first\n"
              "dup=second\n"
              "lower=from lower\n"
              "Empty=\n"
              "Equals=a=b\n");
        Write(primary_ + "/logger/system.ini", "Title=SystemTitle\n");
        Write(primary_ + "/logger/system/userdelete.ini", "Title=UserDeleteTitle\n");
        // This has the same relative path as the primary logger.ini. OnlyShared exists only here,
        // which tells shadowing a whole file from merging two.
        Write(secondary_ + "/logger.ini", "OnlyShared=shared\nName=SharedName\n");
        Write(secondary_ + "/mail.ini", "Subject=SharedSubject\n");
    }
    void TearDown() override {
        DestroyMessageCatalog();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    static void Write(const std::string& path, const std::string& text) {
        // An output stream creates no directories, so the parents are made first.
        std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    void SetDirs() { ASSERT_TRUE(SetMessageCatalogDirs(primary_.c_str(), secondary_.c_str())); }

    std::string dir_, primary_, secondary_;
};

TEST_F(MessageCatalogTest, DottedKeysReadNestedFilesAndFallBackToParents) {
    SetDirs();
    struct Case {
        const char* key;
        const char* text;
    } const cases[] = {
        {"Logger.System.UserDelete.Name", "LoggerName"},  // only in logger.ini
        {"Logger.System.UserDelete.Title", "UserDeleteTitle"},
        {"Logger.System.Title", "SystemTitle"},
        {"LOGGER.system.USERDELETE.name", "LoggerName"},  // case ignored
        {"Logger.LOWER", "from lower"},
        {"Logger.Spaced", "Value"},
        {"Logger.dup", "second"},
        {"Logger.Equals", "a=b"},
        {"Logger.Empty", ""},
        {"Logger.OnlyShared", ""},          // the primary file shadows the secondary one
        {"Mail.Subject", "SharedSubject"},  // no primary file: the secondary one
        {"Logger.System.UserDelete.Missing", ""},
        {"Logger.", ""},
        {"Logger", ""},
        {"Logger..Name", ""},
        {".Name", ""},
        {"Logger/../logger.Name", ""},  // names never leave the resource directory
        {"Logger\\x.Name", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // With true as the last argument, a key missing in the deepest file is sought upwards:
        // userdelete.ini and system.ini have no Name, so logger.ini answers.
        EXPECT_STREQ(c.text, HMessageCatalog::Get(GetMessageCatalog(), c.key, true)) << c.key;
    }
    // With false the search stops at userdelete.ini, which holds only a Title.
    EXPECT_STREQ("",
                 HMessageCatalog::Get(GetMessageCatalog(), "Logger.System.UserDelete.Name", false));
    EXPECT_STREQ("", HMessageCatalog::Get(nullptr, "Logger.Name", true));

    // Get returns "" both for an empty entry and for none; the result of TryGet separates them.
    // The seed text shows that a found empty value overwrites the output.
    HString out("stale");
    EXPECT_TRUE(HMessageCatalog::TryGet(GetMessageCatalog(), "Logger.Empty", out, true));
    EXPECT_STREQ("", out.GetText());
    EXPECT_FALSE(HMessageCatalog::TryGet(GetMessageCatalog(), "Logger.Nope", out, true));
    EXPECT_TRUE(HMessageCatalog::TryGet(GetMessageCatalog(), "Logger.System.Name", out, true));
    EXPECT_STREQ("LoggerName", out.GetText());

    EXPECT_STREQ("UserDeleteTitle",
                 GetMessageText("%s.%s.%s.%s", "Logger", "System", "UserDelete", "Title"));
    HMessageCatalog* section = FindMessageCatalog("%s.%s.%s", "Logger", "System", "UserDelete");
    ASSERT_NE(nullptr, section);
    EXPECT_STREQ("UserDelete", section->GetName().GetText());
    // A section's directory is the one its own file lies in, so UserDelete reports logger/system,
    // in lower case.
    EXPECT_EQ(primary_ + "/logger/system", section->GetPrimaryDirectory().GetText());
    EXPECT_EQ(secondary_ + "/logger/system", section->GetSecondaryDirectory().GetText());
    EXPECT_STREQ("LoggerName", HMessageCatalog::Get(section, "Name", true));
    // The same pointer comes back for another spelling, so a section exists once.
    EXPECT_EQ(section, FindSubCatalog(GetMessageCatalog(), "logger.SYSTEM.userdelete", false));
    EXPECT_EQ(nullptr, FindSubCatalog(GetMessageCatalog(), "Logger.Other", false));
}

TEST_F(MessageCatalogTest, EachFileIsReadOnce) {
    SetDirs();
    // This lookup loads system.ini, so the rewrite comes too late: Title keeps its old text and
    // Added stays unknown.
    EXPECT_STREQ("SystemTitle", GetMessageText("Logger.System.Title"));
    Write(primary_ + "/logger/system.ini", "Title=Changed\nAdded=new\n");
    EXPECT_STREQ("SystemTitle", GetMessageText("Logger.System.Title"));
    EXPECT_STREQ("", GetMessageText("Logger.System.Added"));
    // Setting the directories again reads only the root again.
    SetDirs();
    EXPECT_STREQ("SystemTitle", GetMessageText("Logger.System.Title"));
    // Destroying the catalogue drops the nested sections too, so the next lookup reads the changed
    // file.
    DestroyMessageCatalog();
    SetDirs();
    EXPECT_STREQ("Changed", GetMessageText("Logger.System.Title"));
}

TEST_F(MessageCatalogTest, NothingIsFoundBeforeTheDirectoriesAreSet) {
    EXPECT_STREQ("", GetMessageText("Logger.Name"));
    EXPECT_EQ(nullptr, FindMessageCatalog("Logger"));
    // A missing secondary directory is "none", never the file system's root.
    ASSERT_TRUE(SetMessageCatalogDirs(primary_.c_str(), nullptr));
    // mail.ini exists only in the shared directory, which was not given.
    EXPECT_STREQ("", GetMessageText("Mail.Subject"));
    EXPECT_STREQ("LoggerName", GetMessageText("Logger.Name"));
    // Appending "/logger" to an empty parent would name a real path, so the child's directory has
    // to stay empty as well.
    EXPECT_EQ("", std::string(FindMessageCatalog("Logger.System")->GetSecondaryDirectory()));
    // Only the root takes directories.
    EXPECT_FALSE(SetMessageCatalogDirs(FindMessageCatalog("Logger"), "/x", "/y"));
}

}  // namespace
