// Follows, contents changes and deletion of pool messages, with the notices
// they leave on disk.

#include "QorinObject/Message/HDatabaseMessageChanges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Message/HMessageMarks.h"
#include "QorinObject/Message/PoolMessageTestSupport.h"
#include "server/HMultipart.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

using pool_test::Collection;
using pool_test::Values;
using pool_test::Vector;

class DatabaseMessageChangesTest : public pool_test::PoolMessageTest {
protected:
    // A pool message from user 0 to users 1 and 2; the next run is user 1's.
    void MakeMessage(bool confirm = false) {
        HObject* message = NewPoolMessage(0, {1, 2}, m_dbid);
        if (confirm) GetOrCreateChild(message, "ReadTimes", HTYPE_RECORD, "Record");
        m_id = message->GetOID();
        CommitAll(1);
    }
    HObject* Message() { return GetDatabaseMessage(m_dbid, m_id); }
    uint32_t Follow(const char* data, HMultiPart& uploads, int32_t time = kNow) {
        HProperties args;
        return AddDatabaseFollow(m_dbid, m_id, args, uploads, time, data, "", "", nullptr);
    }
    int32_t m_dbid = 0;
    uint32_t m_id = 0;
};

TEST_F(DatabaseMessageChangesTest, FollowTakesTheFirstUploadAndTellsEveryone) {
    MakeMessage();
    AddUpload("File", "one.txt", "text/plain", "first");
    AddUpload("File", "two.txt", "text/plain", "second");
    HProperties args;
    args.Add("All")->value.SetText("100");  // never reaches the file
    const uint32_t follow = AddDatabaseFollow(m_dbid, m_id, args, GetMultiPart(), kNow + 5,
                                              "count me in", "", "Sales", "http://example.jp/");
    HObject* message = Message();
    HObject* stored = Collection(message->GetObject("Follows"))->Lookup(follow);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetValue("UID").GetInt(), U(1));
    EXPECT_STREQ(stored->GetValue("Creator").GetText(), "Hanako");
    EXPECT_EQ(stored->GetValue("CTime").GetInt(), kNow + 5);
    const uint32_t file = stored->GetValue("FileID").GetDWord();
    ASSERT_NE(file, 0u);
    HRecord* access = AsRecord(GetCabinetFile(file)->GetObject("Access"));
    EXPECT_EQ(access->GetItem(UserID(0)).GetInt(), 10);
    EXPECT_EQ(access->GetItem(UserID(1)).GetInt(), 100);
    EXPECT_EQ(access->GetItem(UserID(2)).GetInt(), 10);
    EXPECT_TRUE(GetCabinetFile(file)->GetObject("Access")->GetValue("All").IsEmpty());
    EXPECT_STREQ(message->GetValue("Modifier").GetText(), "Hanako");
    EXPECT_EQ(message->GetValue("Version").GetInt(), kNow + 5);
    EXPECT_EQ(AsRecord(message->GetObject("LastFollowIDs"))->GetItem(UserID(1)).GetDWord(), follow);
    CommitAll(1);
    // Only the first upload became a cabinet file.
    EXPECT_EQ(GetCabinetFile(file)->GetValue("FileName").GetText(), std::string("one.txt"));
    const std::string m = NoticeName("m", m_dbid, m_id);
    for (size_t user : {0, 1, 2}) EXPECT_EQ(AlertNames(UserID(user)), m) << user;
    const std::string notice = ReadAlert(UserID(0), m);
    EXPECT_NE(notice.find("action=follow\n"), std::string::npos) << notice;
    EXPECT_NE(notice.find("\nData=count me in\n"), std::string::npos) << notice;
    // Neither text nor file: refused before anything is added.
    HMultiPart none;
    EXPECT_EQ(forum_test::CodeOf([&] { Follow(" \t", none); }), 14804);
    EXPECT_EQ(Collection(Message()->GetObject("Follows"))->GetCount(), 1);
}

TEST_F(DatabaseMessageChangesTest, ReadsOfFollowWriters) {
    MakeMessage(true);
    HMultiPart none;
    Follow("first", none);
    EXPECT_FALSE(AsRecord(Message()->GetObject("ReadTimes"))->GetItem(UserID(1)).IsEmpty());
    CommitAll(2);
    // Everybody has read it already: no read is recorded.
    Message()->SetValue("ReaderCount", Int(Message()->GetValue("UserCount").GetInt()));
    Follow("second", none);
    EXPECT_TRUE(AsRecord(Message()->GetObject("ReadTimes"))->GetItem(UserID(2)).IsEmpty());
}

TEST_F(DatabaseMessageChangesTest, DeletingFollows) {
    MakeMessage();
    HMultiPart none;
    const uint32_t older = Follow("older", none, kNow + 1);
    const uint32_t newer = Follow("newer", none, kNow + 2);
    CommitAll(1);
    std::filesystem::remove_all(DataDirectory() + "/notify");
    ASSERT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(kNow + 50)).c_str()), 1);
    const int32_t mtime = Message()->GetValue("MTime").GetInt();
    // Not the newest: "Version" only, no notice.
    EXPECT_EQ(DeleteDatabaseFollow(m_dbid, m_id, older, false), 1);
    EXPECT_EQ(Message()->GetValue("Version").GetInt(), kNow + 50);
    EXPECT_EQ(Message()->GetValue("MTime").GetInt(), mtime);
    EXPECT_EQ(DeleteDatabaseFollow(m_dbid, m_id, older, false), 0);
    CommitAll(1);
    EXPECT_EQ(AlertNames(UserID(2)), "(none)");
    // The last follow of a message whose contents changed: back to "CTime".
    Message()->SetValue("ContentsMTime", Time(kNow + 1));
    EXPECT_EQ(DeleteDatabaseFollow(m_dbid, m_id, newer, false), 1);
    HObject* message = Message();
    EXPECT_EQ(message->GetValue("MTime"), message->GetValue("CTime"));
    EXPECT_TRUE(message->GetValue("Modifier").IsEmpty());
    EXPECT_TRUE(message->GetValue("MID").IsEmpty());
    EXPECT_TRUE(AsRecord(message->GetObject("LastFollowIDs"))->GetItem(UserID(1)).IsEmpty());
    CommitAll(1);
    EXPECT_EQ(AlertNames(UserID(2)), NoticeName("m", m_dbid, m_id));
}

TEST_F(DatabaseMessageChangesTest, ChangesAndDeletionOfTheMessage) {
    MakeMessage();
    HProperties args;
    // Only the writer changes the contents.
    EXPECT_EQ(forum_test::CodeOf([&] {
                  ModifyDatabaseMessage(args, m_dbid, m_id, kNow + 5, "S", "D", "", "");
              }),
              14817);
    CommitAll(0);
    EXPECT_EQ(ModifyDatabaseMessage(args, m_dbid, m_id, kNow + 5, "New subject", "D", "", ""), m_id);
    CommitAll(0);
    const std::string m = NoticeName("m", m_dbid, m_id);
    EXPECT_NE(ReadAlert(UserID(1), m).find("action=modify\n"), std::string::npos);
    Vector(GetOrCreateChild(Message(), "OutUIDs", HTYPE_VECTOR, "Items"))->Add(Int(U(3)));
    EXPECT_EQ(DeleteDatabaseMessage(m_dbid, m_id, false), 1);
    EXPECT_EQ(DeleteDatabaseMessage(m_dbid, m_id, false), 0);
    CommitAll(0);
    EXPECT_EQ(FindDatabaseMessage(m_dbid, m_id), nullptr);
    const std::string d = NoticeName("d", m_dbid, m_id);
    // The writer, the recipients and the user who left are told.
    for (size_t user : {0, 2}) EXPECT_NE(AlertNames(UserID(user)).find(d), std::string::npos);
    for (size_t user : {1, 3}) {
        const std::string notice = ReadAlert(UserID(user), d);
        EXPECT_NE(notice.find("action=delete\n"), std::string::npos) << user << notice;
        EXPECT_NE(notice.find("\nSubject=New subject\n"), std::string::npos) << notice;
    }
}

// Five users, so that the message's writer and two recipients leave two
// users with no part in it.
class DatabaseMessageDeletionTest : public DatabaseMessageChangesTest {
protected:
    std::vector<module_test::UserSpec> Users() const override {
        std::vector<module_test::UserSpec> users = DatabaseMessageChangesTest::Users();
        users.push_back({"Shiro", "shiro@example.jp"});
        return users;
    }
    // Deletes as a web request (not the command line) of the login user.
    int32_t DeleteFromPage(int32_t dbid, uint32_t id) {
        HServer server;  // not run: a request, not the command line
        HServerContext::Instance().SetServer(&server);
        const int32_t code = forum_test::CodeOf([&] { DeleteDatabaseMessage(dbid, id, false); });
        HServerContext::Instance().SetServer(nullptr);
        return code;
    }
    std::string AllAlertNames() const {
        std::string out;
        for (size_t user = 0; user < 5; ++user) out += AlertNames(UserID(user)) + ";";
        return out;
    }
};

TEST_F(DatabaseMessageDeletionTest, APageDeletesOnlyForAUserWithAPartInTheMessage) {
    // From U3 to U4 and U5; U2 has no part in either message.
    int32_t dbid = 0;
    int32_t secondDBID = 0;
    const uint32_t first = NewPoolMessage(2, {3, 4}, dbid)->GetOID();
    const uint32_t second = NewPoolMessage(2, {3, 4}, secondDBID)->GetOID();
    CommitAll(1);
    EXPECT_EQ(DeleteFromPage(dbid, first), 10103);
    CommitAll(1);
    // In the next request: the message and its values are there, nobody
    // was told.
    ASSERT_NE(FindDatabaseMessage(dbid, first), nullptr);
    EXPECT_STREQ(FindDatabaseMessage(dbid, first)->GetValue("Subject").GetText(), "Lunch");
    EXPECT_EQ(AllAlertNames(), "(none);(none);(none);(none);(none);");

    // The command line is never refused.
    EXPECT_EQ(DeleteDatabaseMessage(secondDBID, second, false), 1);
    // A recipient who has removed the message for good is gone from it and
    // may still delete it (the last participant to remove a message deletes
    // it).
    CommitAll(3);
    SetMessageDeletedForUser(GetDatabaseMessage(dbid, first), Time(kNow), true, true);
    HServer server;
    HServerContext::Instance().SetServer(&server);
    EXPECT_EQ(DeleteDatabaseMessage(dbid, first, false), 1);
    HServerContext::Instance().SetServer(nullptr);
    CommitAll(1);
    EXPECT_EQ(FindDatabaseMessage(dbid, first), nullptr);
    EXPECT_EQ(FindDatabaseMessage(secondDBID, second), nullptr);
    EXPECT_NE(AlertNames(UserID(2)).find(NoticeName("d", dbid, first)), std::string::npos);
    EXPECT_NE(AlertNames(UserID(2)).find(NoticeName("d", secondDBID, second)), std::string::npos);
    EXPECT_EQ(AlertNames(UserID(1)), "(none)");
}

}  // namespace
