// Mail-server snapshots read from the system's mail settings.

#include <gtest/gtest.h>

#include <string>

#include "DBTestSupport.h"
#include "db/HDBMailServer.h"
#include "system/HSystemSettings.h"

namespace {

class DBMailServerTest : public db_test::DBFixture {};

// Without an SMTP host the reading ends after the sender. The port and the POP3 host are set here
// to prove that they are left at zero and empty.
TEST_F(DBMailServerTest, EmptySMTPStopsAfterTheSender) {
    HObject* config = GetMailConfig();
    ASSERT_NE(nullptr, config);
    config->SetString("POP3", "pop.example.jp");
    config->SetInt("SMTPPort", 587);
    HDBMailServer* server = HDBMailServer::Create();
    // Null because "Mail" has not been set, not because of the missing host.
    EXPECT_EQ(nullptr, server->GetSender());
    EXPECT_EQ(nullptr, server->GetSMTPHost());
    EXPECT_EQ(0, server->GetSMTPPort());
    EXPECT_EQ(0, server->GetPOP3Port());
    EXPECT_EQ("", server->GetPOP3Host());
    DestroyDBObject(server);
}

TEST_F(DBMailServerTest, SettingsDefaultsAndNewSnapshotPerCall) {
    HObject* config = GetMailConfig();
    ASSERT_NE(nullptr, config);
    config->SetString("Mail", "db@example.jp");
    config->SetString("SMTP", "smtp.example.jp");
    config->SetString("POP3", "pop.example.jp");
    // Stored as text and read back below as the number 2.
    config->SetString("SMTPEncryptionType", "2");
    config->SetInt("APOP", 0);
    config->SetString("Name", "taro");
    config->SetString("_Password", "secret1");
    config->SetInt("SMTPAuth", 1);
    config->SetInt("SMTPType", 2);
    config->SetString("SMTPName", "smtpuser");
    config->SetString("_SMTPPassword", "secret2");
    const int32_t before = HDBObjectCreator::List().GetCount();
    HDBMailServer* a = HDBMailServer::Create();
    EXPECT_STREQ("db@example.jp", a->GetSender());
    EXPECT_STREQ("smtp.example.jp", a->GetSMTPHost());
    // Neither port has been set, so the defaults 25 and 110 apply.
    EXPECT_EQ(25, a->GetSMTPPort());
    EXPECT_EQ(110, a->GetPOP3Port());
    EXPECT_EQ(2, a->GetSMTPEncryptionType());
    EXPECT_EQ(0, a->GetAPOP());
    EXPECT_EQ("taro", a->GetPOP3User());
    EXPECT_EQ("secret1", a->GetPOP3Password());
    EXPECT_EQ(1, a->GetSMTPAuth());
    EXPECT_EQ(2, a->GetSMTPType());
    EXPECT_EQ("secret2", a->GetSMTPPassword());
    // Changed between the two calls: the second object reads 465 while the first keeps the 25 it
    // took when it was made.
    config->SetInt("SMTPPort", 465);
    HDBMailServer* b = HDBMailServer::Create();
    EXPECT_NE(a, b);
    EXPECT_EQ(465, b->GetSMTPPort());
    EXPECT_EQ(25, a->GetSMTPPort());
    // Each Create registers its object in the creator's list, which owns it until it is destroyed.
    EXPECT_EQ(before + 2, HDBObjectCreator::List().GetCount());
    // Frees both snapshots, so a and b must not be used after this line.
    HDBObjectCreator::List().DestroyAll();
    EXPECT_EQ(0, HDBObjectCreator::List().GetCount());
}

}  // namespace
