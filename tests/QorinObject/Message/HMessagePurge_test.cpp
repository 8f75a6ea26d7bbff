// Purging old messages: private messages in batches of 100 over the default
// database and the pool (the stored messages counted from the committed
// file by Python's sqlite3 between calls), counting, the request method and
// the forum purges.

#include "QorinObject/Message/HMessagePurge.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "QorinObject/Message/HDatabaseMessageChanges.h"
#include "QorinObject/Message/HMessageSending.h"
#include "QorinObject/Message/PoolMessageTestSupport.h"
#include "VESKTools/HDWordArray.h"
#include "server/HGeneralServer.h"
#include "server/HMultipart.h"

namespace {

using pool_test::Collection;
using pool_test::Vector;

constexpr int32_t kLimit = 1600000000;

class MessagePurgeTest : public pool_test::PoolMessageTest {
protected:
    void TearDown() override {
        HServerContext::Instance().SetServer(nullptr);
        PoolMessageTest::TearDown();
    }
    // Private messages of the default database, created in order with the
    // given last-change time.
    void AddPrivate(int n, int32_t mtime) {
        HObject* set = GetMessages(1);
        for (int i = 0; i < n; ++i) {
            HObject* message = NewObjectOfClass("Message", set);
            ASSERT_EQ(Collection(set)->Add(message), 1);
            message->SetValue("UID", Int(U(0)));
            message->SetValue("CTime", Time(mtime));
            message->SetValue("MTime", Time(mtime));
            Vector(GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, "Items"))->Add(Int(U(1)));
        }
    }
    // "Message" records stored in a committed database file.
    int StoredMessages(const std::string& file) {
        return std::atoi(Python("import sqlite3,struct,sys\n"
                                "n=0\n"
                                "for (b,) in sqlite3.connect(sys.argv[1]).execute("
                                "'SELECT object_data FROM vesk_main'):\n"
                                "    k=struct.unpack_from('<i',b,8)[0]\n"
                                "    n+=b[12:12+k]==b'Message'\n"
                                "print(n)\n",
                                Quote(DataDirectory() + "/" + file))
                             .c_str());
    }
};

TEST_F(MessagePurgeTest, PrivateMessagesGoInBatchesOfOneHundred) {
    AddPrivate(250, kLimit - 10);
    AddPrivate(3, kLimit + 10);  // newer than the limit: they stay
    CommitAll();
    EXPECT_EQ(StoredMessages("message.odbx"), 253);
    int32_t more = -1;
    EXPECT_EQ(PurgeOldPrivateMessages(kLimit, 0, &more), 1);
    const struct {
        int32_t deleted;
        int32_t more;
        int stored;
    } calls[] = {{100, 1, 153}, {100, 1, 53}, {50, 0, 3}, {0, 0, 3}};
    for (const auto& call : calls) {
        EXPECT_EQ(PurgeOldPrivateMessages(kLimit, 1, &more), call.deleted);
        EXPECT_EQ(more, call.more);
        // Each database is committed inside the call.
        EXPECT_EQ(StoredMessages("message.odbx"), call.stored);
        CommitAll();
    }
    EXPECT_EQ(PurgeOldPrivateMessages(kLimit, 0, &more), 0);
}

TEST_F(MessagePurgeTest, PoolFilesAndCountingStopEarly) {
    int32_t dbid = 0;
    HObject* old = NewPoolMessage(0, {1}, dbid);
    old->SetValue("CTime", Time(kLimit - 100));
    old->SetValue("MTime", Time(kLimit - 100));
    const uint32_t oldID = old->GetOID();
    AddPrivate(1, kLimit - 5);
    CommitAll();
    int32_t more = -1;
    // Counting stops at the default database.
    HDWordArray none;
    EXPECT_EQ(PurgeOldMessagesOfDatabase(0, 100, 0, kLimit, 0, &more, none), 1);
    EXPECT_EQ(PurgeOldPrivateMessages(kLimit, 1, &more), 2);
    EXPECT_EQ(more, 0);
    CommitAll();
    EXPECT_EQ(FindDatabaseMessage(dbid, oldID), nullptr);
    // A pool file whose first message is newer than the limit is passed.
    HObject* fresh = NewPoolMessage(0, {1}, dbid);
    fresh->SetValue("CTime", Time(kLimit + 5));
    fresh->SetValue("MTime", Time(kLimit - 100));
    CommitAll();
    HDWordArray skip;
    EXPECT_EQ(PurgeOldMessagesOfDatabase(0, 100, dbid, kLimit, 1, &more, skip), 0);
    EXPECT_EQ(PurgeOldMessagesOfDatabase(0, 100, 99, kLimit, 1, &more, skip), 0);
}

TEST_F(MessagePurgeTest, RequestMethodAndAdministrator) {
    AddPrivate(2, kLimit - 10);
    CommitAll();
    HGeneralServer server;
    HServerContext::Instance().SetServer(&server);
    int32_t more = -1;
    server.SetRequestMethod(HServer::kMethodGet);
    EXPECT_EQ(PurgeOldPrivateMessages(kLimit, 1, &more), 0);
    EXPECT_EQ(PurgeOldForumPosts(0, 0, 0, kLimit, 1), 0);
    server.SetRequestMethod(HServer::kMethodPost);
    EXPECT_EQ(forum_test::CodeOf([&] { PurgeOldPrivateMessages(kLimit, 1, &more); }), 10104);
    EXPECT_EQ(forum_test::CodeOf([&] { PurgeOldForumPosts(0, 0, 0, kLimit, 0); }), 10104);
    HServerContext::Instance().SetServer(nullptr);
    CommitAll();
    EXPECT_EQ(StoredMessages("message.odbx"), 2);
    EXPECT_EQ(GetPurgeBatchLimit(1), 100);
    EXPECT_EQ(GetPurgeBatchLimit(0), 10000);
}

TEST_F(MessagePurgeTest, ForumPosts) {
    HMultiPart none;
    HProperties args;
    const int32_t times[] = {kLimit - 30, kLimit + 30, kLimit + 40};
    uint32_t ids[3] = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(times[i])).c_str()), 1);
        ids[i] = PostForumMessage(args, none, 0, 0);
    }
    // The third post is the newest by activity, but its own "MTime" says
    // old: a box count stops at the second post and never sees it.
    GetMessage(ids[2], 0)->SetValue("MTime", Time(kLimit - 20));
    EXPECT_EQ(PurgeOldBoxPosts(0, 0, kLimit, 0), 1);
    EXPECT_EQ(PurgeOldForumPosts(2, 0, 0, kLimit, 0), 1);
    EXPECT_EQ(PurgeOldForumPosts(0, 0, 0, kLimit, 0), 2);
    EXPECT_EQ(PurgeOldForumPosts(7, 0, 0, kLimit, 0), 0);
    EXPECT_EQ(PurgeOldBoxPosts(0, 0, kLimit, 1), 1);
    EXPECT_EQ(FindMessage(ids[0], 0), nullptr);
    EXPECT_EQ(PurgeOldForumPosts(0, 0, 0, kLimit, 1), 1);
    EXPECT_EQ(FindMessage(ids[2], 0), nullptr);
    EXPECT_NE(FindMessage(ids[1], 0), nullptr);
    EXPECT_EQ(forum_test::CodeOf([&] { PurgeOldBoxPosts(0, 987654, kLimit, 0); }), 14814);
}

// Old and new private messages over the default database and every pool
// file (some confirmed, some with a follow holding an uploaded file, some
// without "MTime", one file whose first message is new), purged call by
// call as a page would, once with each pool message looked up on its own
// and once through the set found when its file's step began: the answers,
// the committed files, the data files and the notices are the same.
TEST_F(MessagePurgeTest, PoolSetFoundOnceDeletesAsLookUpsDid) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    struct Restore {
        ~Restore() { SetPurgeSetFoundOnceForTesting(true); }
    } restore;
    struct Outcome {
        std::vector<int32_t> answers;
        std::string stored;
    };
    auto run = [&](bool once) {
        SetPurgeSetFoundOnceForTesting(once);
        std::vector<int32_t> files;
        std::vector<uint32_t> firsts;
        for (int f = 0; f < 10; ++f) {
            int32_t dbid = 0;
            HObject* message = NewPoolMessage(0, {1}, dbid);
            message->SetValue("CTime", Time(kLimit - 900));
            files.push_back(dbid);
            firsts.push_back(message->GetOID());
        }
        CommitAll();
        std::mt19937 random(4242);
        for (int i = 0; i < 300; ++i) {
            const int32_t dbid = files[random() % files.size()];
            HObject* set = GetDatabasePrivateMessages(dbid);
            HObject* message = NewObjectOfClass("Message", set);
            EXPECT_EQ(Collection(set)->Add(message), 1);
            message->SetValue("DBID", Int(dbid));
            message->SetString("DatabaseType", "Distributed");
            message->SetValue("UID", Int(U(random() % 3)));
            message->SetValue("CTime", Time(kLimit - 800 + i));
            const uint32_t kind = random() % 10;
            if (kind != 0) message->SetValue("MTime", Time(kLimit + (kind < 7 ? -5 : 5)));
            Vector(GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, "Items"))->Add(Int(U(1)));
            if (random() % 5 == 0) GetOrCreateChild(message, "ReadTimes", HTYPE_RECORD, "Record");
        }
        AddPrivate(40, kLimit - 10);
        CommitAll();
        // Follows, one with an upload kept in a hidden cabinet folder; the
        // follow makes the message new, so its time is set back.
        for (int f : {5, 2}) {
            if (f == 2) AddUpload("File", "a.txt", "text/plain", "attached");
            HProperties args;
            EXPECT_NE(AddDatabaseFollow(files[f], firsts[f], args, GetMultiPart(), kNow, "me too",
                                        "", "", nullptr),
                      0u);
            GetDatabaseMessage(files[f], firsts[f])->SetValue("MTime", Time(kLimit - 5));
        }
        // A file whose first message is newer than the limit is passed over.
        GetDatabaseMessage(files[7], firsts[7])->SetValue("CTime", Time(kLimit + 1));
        CommitAll();
        Outcome out;
        int32_t more = 1;
        for (int call = 0; more != 0 && call < 10; ++call) {
            out.answers.push_back(PurgeOldPrivateMessages(kLimit, 1, &more));
            out.answers.push_back(more);
            CommitAll();
        }
        out.stored = Python(
            "import os,sqlite3,sys\n"
            "for top in sys.argv[1:]:\n"
            "    for d,ds,fs in sorted(os.walk(top)):\n"
            "        ds.sort()\n"
            "        for f in sorted(fs):\n"
            "            p=os.path.join(d,f); print(os.path.relpath(p,top))\n"
            "            if p.endswith('.odbx'):\n"
            "                for r in sqlite3.connect(p).execute("
            "'SELECT * FROM vesk_main ORDER BY 1'): print(repr(r))\n",
            Quote(DataDirectory()) + " " + Quote(FileDirectory()));
        return out;
    };
    const Outcome looked = run(false);
    TearDown();
    SetUp();
    const Outcome once = run(true);
    EXPECT_EQ(once.answers, looked.answers);
    EXPECT_TRUE(once.stored == looked.stored) << "the stored files differ";
    ASSERT_GE(looked.answers.size(), 6u);
    EXPECT_EQ(looked.answers[0], 100);
    EXPECT_EQ(looked.answers[1], 1);
    EXPECT_GT(looked.stored.size(), 1000u);
}

}  // namespace
