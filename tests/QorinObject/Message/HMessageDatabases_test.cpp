// The message database pool: the manager's life, the choice of a data file
// for new data, roots and their errors, the maximum, and the containers of a
// data file.

#include "QorinObject/Message/HMessageDatabases.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "MessageTestSupport.h"

namespace {

using message_test::AsCollection;
using message_test::CodeOf;
using message_test::ForeignLocks;
using message_test::RunCommand;
namespace fs = std::filesystem;

// Exercises a pool of numbered message data files through free functions that share one manager
// per process. A test typically makes the pool, asks for a root or container, commits, and calls
// NextRun to start a later run that reads the state afresh. The functions that pick a file for new
// data report its number through their reference argument, and that number is needed with an
// object number to find the data again. Get functions raise an error where the matching Find
// functions return null; CodeOf turns the raised error into its number, with 0 for none.
class MessageDatabasesTest : public message_test::MessageTest {};

TEST_F(MessageDatabasesTest, WithoutManagerGetsRaise501AndTheRestDoesNothing) {
    DestroyMessageDatabaseManager();
    ASSERT_EQ(GetMessageDatabaseManager(), nullptr);
    int32_t dbid = 0;
    EXPECT_EQ(CodeOf([] { GetMessageDatabaseRoot(1); }), 501);
    EXPECT_EQ(CodeOf([&] { GetNewMessageDatabaseRoot(dbid); }), 501);
    EXPECT_EQ(CodeOf([] { GetDatabaseMessage(1, 5); }), 501);
    EXPECT_EQ(CodeOf([] { GetMessageDatabaseMax(); }), 501);
    // From here on nothing raises: the look-ups answer null, and the commit, close and mode calls
    // simply return, so callers need no check for a manager of their own.
    EXPECT_EQ(FindMessageDatabaseRoot(1), nullptr);
    EXPECT_EQ(GetFollowCalendar(1), nullptr);
    CommitMessageDatabases();
    FinishMessageDatabasesCommit();
    CloseMessageDatabases(0);
    SetMessageDatabaseAccessMode(HValue(), 1);
    EXPECT_FALSE(fs::exists(data_ + "/message")) << "nothing touched the disk";

    // The data system's construction makes it, with its names.
    CreateMessageDatabaseManager();
    HDistDatabaseManager* pool = GetMessageDatabaseManager();
    ASSERT_NE(pool, nullptr);
    // On disk these names appear in lower case: the other tests find the manager store at
    // message/messagemgr.odbx and data file 4 at message/message4.odbx.
    EXPECT_STREQ(pool->GetManagerName().GetText(), "MessageMgr");
    EXPECT_STREQ(pool->GetManagerDirectory().GetText(), "Message");
    EXPECT_STREQ(pool->GetFilePrefix().GetText(), "Message");
    EXPECT_STREQ(pool->GetFileDirectory().GetText(), "Message");
    EXPECT_STREQ(pool->GetFileRootName().GetText(), "Message");
    CreateMessageDatabaseManager();
    EXPECT_EQ(GetMessageDatabaseManager(), pool) << "made once per process";
}

// Missing files are made first, one per request and from the highest number down. Only when none
// is missing does the modification time decide.
TEST_F(MessageDatabasesTest, NewDataFillsMissingFilesFromTheHighestThenTheOldest) {
    MakePool();
    int32_t dbid = 0;
    HObject* root = GetNewMessageDatabaseRoot(dbid);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(dbid, 10);
    EXPECT_TRUE(fs::exists(PoolFile(10)));
    // The root handed out for new data is the same object that a look-up by number returns in this
    // run.
    EXPECT_EQ(root, GetMessageDatabaseRoot(10));
    CommitMessageDatabases();

    NextRun();
    EXPECT_NE(GetNewMessageDatabaseRoot(dbid), nullptr);
    EXPECT_EQ(dbid, 9) << "a later run takes the next missing file";

    // Once all ten exist the file modified longest ago is taken (times set
    // by Python's os.utime): file 4.
    for (int key = 1; key <= 10; ++key) {
        // Files 10 and 9 exist already, so eight requests are left for files 8 to 1. The key
        // merely counts the requests; the pool picks the file.
        if (key == 9 || key == 10) continue;
        EXPECT_NE(GetNewMessageDatabaseRoot(dbid), nullptr);
    }
    NextRun();
    for (int key = 1; key <= 10; ++key) ASSERT_TRUE(fs::exists(PoolFile(key))) << key;
    // File k gets the time 1700000000 + k*100, and file 4 a further 1000 less. File 4 thus has
    // 1699999400 and file 1 has 1700000100, which makes 4 the oldest and 1 the next.
    std::string script = "import os,sys\nfor k in range(1,11):\n"
                         " os.utime(sys.argv[1]+'/message%d.odbx'%k,(0,1700000000+k*100-(k==4)*1000))\n";
    // The script is passed to the shell in double quotes, so it may use only single quotes itself.
    EXPECT_EQ(RunCommand("python3 -c \"" + script + "\" '" + data_ + "/message'"), "");
    // A new run is begun so that the choice is made with the new times and with no file tried yet.
    NextRun();
    EXPECT_NE(GetNewMessageDatabaseRoot(dbid), nullptr);
    EXPECT_EQ(dbid, 4);
    EXPECT_NE(GetNewMessageDatabaseRoot(dbid), nullptr);
    EXPECT_EQ(dbid, 1) << "then the next oldest not tried in this run";
}

// Once all ten files exist, a run that asks for new data more often than
// there are files gets a file it holds open for writing again, whether or
// not it read file 1 first; a file it opened for reading only is never
// handed out for new data.
TEST_F(MessageDatabasesTest, MoreNewDataThanFilesReusesFilesOpenForWriting) {
    HDistDatabaseManager* pool = MakePool();
    int32_t dbid = 0;
    // Each run makes one missing file, so ten runs leave all ten in place before the cases start.
    for (int run = 0; run < 10; ++run) {
        ASSERT_NE(GetNewMessageDatabaseRoot(dbid), nullptr);
        CommitMessageDatabases();
        pool = NextRun();
    }
    for (int key = 1; key <= 10; ++key) ASSERT_TRUE(fs::exists(PoolFile(key))) << key;

    struct Case {
        const char* name;
        int32_t readFirst;  // a file the run reads before it asks; 0: none
        bool readOnly;      // that file opened for reading only
    };
    // The cases run one after another on the same ten files, so messages written by an earlier
    // case are still there in the next.
    for (const Case& c : {Case{"nothing read", 0, false}, Case{"file 1 read", 1, false},
                          Case{"file 3 read read-only", 3, true}}) {
        // The mode is set before the read below, so that the file is opened for reading only in
        // the first place.
        if (c.readOnly) SetMessageDatabaseAccessMode(HValue(c.readFirst), HQorinDataSystem::kKindReadOnly);
        if (c.readFirst != 0) {
            ASSERT_NE(FindMessageDatabaseRoot(c.readFirst), nullptr) << c.name;
        }
        std::vector<std::pair<int32_t, uint32_t>> written;
        // Fifteen requests meet ten files, or nine when file 3 is read-only, so at least five of
        // them can be served only by a file already handed out in this run.
        for (int i = 0; i < 15; ++i) {
            int32_t file = 0;
            HObject* messages = nullptr;
            ASSERT_EQ(CodeOf([&] { messages = GetNewDatabasePrivateMessages(file); }), 0)
                << c.name << ", request " << i;
            EXPECT_TRUE(file >= 1 && file <= 10) << c.name;
            if (c.readOnly) {
                EXPECT_NE(file, c.readFirst) << c.name;
            }
            HObject* message = NewObjectOfClass("Object", messages);
            ASSERT_EQ(AsCollection(messages)->Add(message), 1);
            message->SetInt("N", i);
            // The file number is kept with the object number because the look-up after the commit
            // takes both.
            written.emplace_back(file, message->GetOID());
        }
        CommitMessageDatabases();
        pool = NextRun();
        // Read back in a new run, so the messages come from the committed files. A reused file
        // that lost an earlier message would show up as a null or a wrong "N".
        for (size_t i = 0; i < written.size(); ++i) {
            HObject* message = FindDatabaseMessage(written[i].first, written[i].second);
            ASSERT_NE(message, nullptr) << c.name << ", message " << i;
            EXPECT_EQ(message->GetValue("N").GetInt(), static_cast<int32_t>(i)) << c.name;
        }
        // Another run drops the files the check has just opened; otherwise the next case would not
        // start from "nothing read".
        pool = NextRun();
    }
    (void)pool;
}

TEST_F(MessageDatabasesTest, RootsOutsideTheListedFilesAre401OrNull) {
    MakePool();
    int32_t dbid = 0;
    GetNewMessageDatabaseRoot(dbid);
    ASSERT_EQ(dbid, 10);
    // Only file 10 has been made. 11 lies above the maximum, 4 is in range but has no file yet,
    // and 0 and -1 lie below the range; all four get the same answer.
    for (int32_t bad : {11, 4, 0, -1}) {
        EXPECT_EQ(CodeOf([&] { GetMessageDatabaseRoot(bad); }), 401) << bad;
        EXPECT_EQ(FindMessageDatabaseRoot(bad), nullptr) << bad;
        EXPECT_EQ(CodeOf([&] { GetDatabasePrivateMessages(bad); }), 401) << bad;
    }
    EXPECT_FALSE(fs::exists(PoolFile(4))) << "a look-up never creates a file";
    EXPECT_NE(FindMessageDatabaseRoot(10), nullptr);
}

TEST_F(MessageDatabasesTest, EveryFileBusyUntilTheWaitLimitIs102) {
    // A manager store that says three files, made before the pool reads it.
    DestroyMessageDatabaseManager();
    {
        HDistDatabaseManager maker;
        maker.SetManagerNames("MessageMgr", "Message", "MessageMgr");
        // Set before the root is asked for, so that the manager store is opened for writing and
        // can take the new maximum.
        maker.GetManagerFile().accessKind = HQorinDataSystem::kKindReadWrite;
        maker.GetManagerRoot()->SetInt("DatabaseMax", 3);
        ASSERT_EQ(maker.CommitAll(), 1);
        // Closed before the pool is made, as the pool has to read this store itself.
        maker.CloseAll();
    }
    // Three files made by one run, then held by another process.
    HDistDatabaseManager* pool = MakePool();
    int32_t dbid = 0;
    for (int i = 0; i < 3; ++i) GetNewMessageDatabaseRoot(dbid);
    CommitMessageDatabases();
    // The new run starts without the files held here, which leaves them free for the other process
    // to lock, and it reads the maximum of 3.
    pool = NextRun();
    ASSERT_EQ(GetMessageDatabaseMax(), 3);
    ForeignLocks locks({PoolFile(1), PoolFile(2), PoolFile(3)});
    // Without the locks in place the request below would simply find a free file and raise
    // nothing.
    ASSERT_TRUE(locks.IsReady());
    // A clock that a second passes at every pause: the ten-second limit is
    // reached after a few rounds without real waiting.
    int32_t now = 1700000000;
    int32_t pauses = 0;
    // The first function tells the time and the second stands in for sleeping. Both work on this
    // test's local variables by reference, so the pool can use them only while the test runs.
    pool->SetWaitClock([&] { return now; },
                       [&](int32_t ms) {
                           EXPECT_GE(ms, 200);
                           EXPECT_LE(ms, 499);
                           ++pauses;
                           now += 1;
                       });
    EXPECT_EQ(CodeOf([&] { GetNewMessageDatabaseRoot(dbid); }), 102);
    // At one second per pause, ten seconds take ten pauses; up to 12 leaves room for how the limit
    // is compared and for a last round.
    EXPECT_GE(pauses, 10);
    EXPECT_LE(pauses, 12);
}

TEST_F(MessageDatabasesTest, DatabaseMaxOnlyRisesAndCountsFromTheNextRun) {
    MakePool();
    EXPECT_EQ(GetMessageDatabaseMax(), 10);
    // Setting the present value again is allowed; a lower or negative one raises 101.
    EXPECT_EQ(CodeOf([] { SetMessageDatabaseMax(10); }), 0);
    EXPECT_EQ(CodeOf([] { SetMessageDatabaseMax(9); }), 101);
    EXPECT_EQ(CodeOf([] { SetMessageDatabaseMax(-1); }), 101);
    SetMessageDatabaseMax(12);
    EXPECT_EQ(GetMessageDatabaseMax(), 10) << "this run keeps what it read";
    CommitMessageDatabases();
    // Committed and closed first, so that the reader below finds the new value in the file and not
    // just in this process.
    CloseMessageDatabases(0);

    // The manager store's root child, decoded by the independent reader.
    std::string out = ReadRecord(data_ + "/message/messagemgr.odbx", 2);
    EXPECT_NE(out.find("property DatabaseMax int 12"), std::string::npos) << out;
    NextRun();
    EXPECT_EQ(GetMessageDatabaseMax(), 12);
}

TEST_F(MessageDatabasesTest, ContainersOfADataFile) {
    MakePool();
    int32_t dbid = 0;
    HObject* messages = GetNewDatabasePrivateMessages(dbid);
    ASSERT_EQ(dbid, 10);
    EXPECT_STREQ(dynamic_cast<HPersist*>(messages)->GetClassName(), "TreeSet");
    EXPECT_EQ(GetDatabasePrivateMessages(10), messages);

    // The follow look-up answers null while the file has no "Calendar" child, and the next line
    // confirms that asking did not make one. GetMessageDatabaseCalendar does make it, after which
    // both return the same object.
    EXPECT_EQ(GetFollowCalendar(10), nullptr) << "never created by the follow look-up";
    EXPECT_EQ(GetMessageDatabaseRoot(10)->GetObject("Calendar"), nullptr);
    HObject* calendar = GetMessageDatabaseCalendar(10);
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(GetFollowCalendar(10), calendar);

    // An unknown message in an existing file raises 501, whereas a number without a file raises
    // 401.
    EXPECT_EQ(CodeOf([] { GetDatabaseMessage(10, 12345); }), 501);
    EXPECT_EQ(FindDatabaseMessage(10, 12345), nullptr);
    HObject* message = NewObjectOfClass("Object", messages);
    ASSERT_EQ(AsCollection(messages)->Add(message), 1);
    EXPECT_EQ(GetDatabaseMessage(10, message->GetOID()), message);
    EXPECT_EQ(FindDatabaseMessage(10, message->GetOID()), message);

    int32_t next = 0;
    // File 10 is open and already has a calendar, yet new data goes to file 9, because missing
    // files come first.
    EXPECT_NE(GetNewMessageDatabaseCalendar(next), nullptr);
    EXPECT_EQ(next, 9);
}

TEST_F(MessageDatabasesTest, CloseByNumberAndAll) {
    HDistDatabaseManager* pool = MakePool();
    int32_t dbid = 0;
    GetNewMessageDatabaseRoot(dbid);
    GetNewMessageDatabaseRoot(dbid);
    // The file records are fetched once and still asked after closing: a close shuts the database
    // but keeps the record in the pool's list.
    HDatabaseFileInfo* ten = pool->FindFileByKey(HValue(10));
    HDatabaseFileInfo* nine = pool->FindFileByKey(HValue(9));
    ASSERT_TRUE(ten->database.IsOpen() && nine->database.IsOpen());
    CloseMessageDatabases(5);
    EXPECT_TRUE(ten->database.IsOpen() && nine->database.IsOpen()) << "no file 5 open";
    CloseMessageDatabases(9);
    EXPECT_TRUE(ten->database.IsOpen());
    EXPECT_FALSE(nine->database.IsOpen());
    // 0 is no file number; it closes every open data file and the manager store as well.
    CloseMessageDatabases(0);
    EXPECT_FALSE(ten->database.IsOpen());
    EXPECT_FALSE(pool->GetManagerDatabase().IsOpen());
}

TEST_F(MessageDatabasesTest, TheDataSystemSetsModesAndClosesThePool) {
    HDistDatabaseManager* pool = MakePool();
    // Gives the access kinds in list order, so index 2 is file 3. All ten files are listed with a
    // kind even though none has been made on disk yet.
    auto kinds = [&] {
        std::vector<int32_t> out;
        HPosition pos = pool->GetFiles().GetHeadPosition();
        while (pos != nullptr) out.push_back(pool->GetFiles().GetNext(pos)->accessKind);
        return out;
    };
    EXPECT_EQ(kinds(), std::vector<int32_t>(10, 2));
    SetMessageDatabaseAccessMode(HValue(3), 1);
    EXPECT_EQ(kinds()[2], 1);
    EXPECT_EQ(kinds()[3], 2);
    // Switching the application database "Message" to read-only switches
    // every pool file with it.
    ASSERT_EQ(system_->SetDatabaseKind("Message", HQorinDataSystem::kKindReadOnly), 1);
    EXPECT_EQ(kinds(), std::vector<int32_t>(10, 1));

    // An empty key addresses every file. The kind has to go back to 2 before the request below,
    // since a file for reading only is not handed out for new data.
    SetMessageDatabaseAccessMode(HValue(), 2);
    int32_t dbid = 0;
    GetNewMessageDatabaseRoot(dbid);
    HDatabaseFileInfo* file = pool->FindFileByKey(HValue(dbid));
    ASSERT_TRUE(file->database.IsOpen());
    // Closing the data system alone has to close the pool's data file and manager store; no pool
    // function is called here.
    system_->Close();
    EXPECT_FALSE(file->database.IsOpen());
    EXPECT_FALSE(pool->GetManagerDatabase().IsOpen());
}

}  // namespace
