// The system log as the administration pages read it, and the change texts
// that modules write into log entries.

#include "system/HLogRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "SettingsTestSupport.h"
#include "VESKTools/HString.h"
#include "server/HMessageCatalog.h"
#include "system/HSystemSettings.h"

using namespace settings_test;

namespace {

class ChangeTextTest : public SettingsFixture {};

TEST_F(ChangeTextTest, AppendsOnePiecePerChange) {
    MakeSystem();
    Catalogue("logger/system/useredit.ini", "Mail=E-mail\n");
    HMessageCatalog* section = FindMessageCatalog("Logger.System.UserEdit");
    ASSERT_NE(nullptr, section);
    HObject* user = GetTamvikObject();
    const struct {
        const char* current;  // null: no value
        const char* next;
        bool appended;
        const char* piece;
    } cases[] = {
        {"a@example.jp", "b@example.jp", true, "(E-mail)[a@example.jp]b@example.jp"},
        {"a@example.jp", "", true, "(E-mail)[a@example.jp]"},
        {"a@example.jp", nullptr, true, "(E-mail)[a@example.jp]"},
        {nullptr, "b@example.jp", true, "(E-mail)b@example.jp"},
        {"", "b@example.jp", true, "(E-mail)b@example.jp"},
        {"a@example.jp", "a@example.jp", false, ""},
        {"a@example.jp", "A@example.jp", true, "(E-mail)[a@example.jp]A@example.jp"},
        {nullptr, "", false, ""},
        {nullptr, nullptr, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current ? c.current : "(none)") + " -> " + (c.next ? c.next : "(null)"));
        if (c.current == nullptr) {
            user->RemoveValue("Mail");
        } else {
            user->SetString("Mail", c.current);
        }
        HString out("before:");
        EXPECT_EQ(c.appended, AppendChangeText(user, "Mail", c.next, section, out));
        EXPECT_EQ(std::string("before:") + c.piece, out.GetText());
    }
}

TEST_F(ChangeTextTest, LabelFallsBackToParentsAndToNothing) {
    MakeSystem();
    Catalogue("logger/system.ini", "Tel=Telephone\n");
    HObject* target = GetTamvikObject();
    target->SetString("Tel", "03");
    target->SetString("Fax", "04");
    HString out;
    // Found in the parent catalogue.
    EXPECT_TRUE(AppendChangeText(target, "Tel", "05", FindMessageCatalog("Logger.System.UserEdit"), out));
    // Missing everywhere, and no catalogue at all: an empty label.
    EXPECT_TRUE(AppendChangeText(target, "Fax", "06", FindMessageCatalog("Logger.System.UserEdit"), out));
    EXPECT_TRUE(AppendChangeText(target, "Fax", "", nullptr, out));
    EXPECT_STREQ("(Telephone)[03]05()[04]06()[04]", out.GetText());
}

}  // namespace
