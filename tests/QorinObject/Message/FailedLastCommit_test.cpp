// A run whose last COMMIT the system refuses (a lowered file-size limit
// stands in for a full disk): the run reports HServerException 403 before it
// could pass as done, every store keeps what it held before the run (read
// back by Python's sqlite3), and the next run does not see the message.

#include <gtest/gtest.h>

#include <string>

#include "FileSizeLimit.h"
#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/Message/HMessageSending.h"
#include "QorinObject/Message/HMessageStore.h"
#include "server/HMultipart.h"

namespace {

using forum_test::CodeOf;

class FailedLastCommitTest : public forum_test::ForumTest {
protected:
    // PRAGMA integrity_check's answer and every row (object ID, digest of
    // the record), as the next process would read the file.
    std::string Rows(const std::string& path) {
        return Python(
            "import sqlite3,sys,hashlib; d=sqlite3.connect(sys.argv[1]); "
            "print(d.execute('PRAGMA integrity_check').fetchone()[0]); "
            "[print(o, hashlib.sha256(b).hexdigest()[:16]) for o, b in "
            "d.execute('SELECT oid, object_data FROM vesk_main ORDER BY oid')]",
            Quote(path));
    }
    std::string StoresAsRead() {
        return Rows(DataDirectory() + "/message.odbx") + Rows(DataDirectory() + "/cabinet.odbx") +
               Rows(PersonalPath(0));
    }
};

TEST_F(FailedLastCommitTest, RefusedMessageCommitReports403AndKeepsTheStores) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 is missing";
    // A run before makes the sender's personal file.
    ASSERT_NE(Personal(), nullptr);
    Commit();
    const std::string before = StoresAsRead();
    ASSERT_EQ(before.rfind("ok\n", 0), 0u) << before;

    HMultiPart none;
    HProperties args;
    Arg(args, "Subject", "Large");
    const uint32_t recipients[] = {UserID(1)};
    const uint32_t id = SendMessage(args, none, recipients, 1);
    // Larger than the store's pages: its commit must grow message.odbx.
    GetMessage(id, 1)->SetString("Note", std::string(40000, 'n').c_str());

    int32_t storeCommit = -1;
    int32_t commit = -1;
    int32_t close = -1;
    {
        test_components::LoweredFileSizeLimit limit(1);
        ASSERT_TRUE(limit.IsLowered());
        storeCommit = CodeOf([] { CommitMessageStore(1); });
        commit = CodeOf([&] { System().Commit(); });
        close = CodeOf([&] { System().Close(); });
    }
    // The store's own commit only writes into its transaction; the run's
    // commit is the COMMIT the limit refuses.
    EXPECT_TRUE(storeCommit == 0 || storeCommit == 403) << storeCommit;
    EXPECT_EQ(commit, 403);
    EXPECT_TRUE(close == 0 || close == 403) << close;
    EXPECT_EQ(StoresAsRead(), before);

    Abort();
    EXPECT_EQ(message_test::AsCollection(GetMessages(1))->Lookup(id), nullptr);
}

}  // namespace
