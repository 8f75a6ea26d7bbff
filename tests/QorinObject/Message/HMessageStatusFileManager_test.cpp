// Read marks as empty files: names and paths, marks queued and committed,
// the merge into the message record, the reader list and its orders, and
// the data system's commit order.

#include "QorinObject/Message/HMessageStatusFileManager.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "MessageTestSupport.h"

namespace {

using message_test::AsRecord;
using message_test::AsVector;
using message_test::CodeOf;
using message_test::RunCommand;
namespace fs = std::filesystem;

// 2024-01-02 12:34:56 in Tokyo.
constexpr int32_t kReadTime = 1704166496;

// Each row is parsed twice, first with null output pointers and then asking for ID and time. The
// two expected results differ just for user 0: its name is well formed, but a caller that wants
// the ID is refused.
TEST(ParseReaderFileNameTest, Names) {
    struct Case {
        const char* name;
        bool accepted;       // without asking for the user ID
        bool acceptedAsked;  // asking for it (0 refused)
        int32_t id;
        // Compared only in rows with acceptedAsked, as the loop leaves the other rows once both
        // return values are checked.
        bool timed;
    };
    // The rows sit on the borders of the format. 2147483648 is one above the int32_t range, "-0"
    // is refused, 13 digits are one too few for a time, and 30 February has the right length but
    // is no date. Leading zeros and a tail after the 14 digits, as in ".bak", are accepted.
    const Case cases[] = {
        {"0", true, false, 0, false},
        {"7", true, true, 7, false},
        {"0000000007", true, true, 7, false},
        {"2147483647", true, true, 2147483647, false},
        {"2147483648", false, false, 0, false},
        {"-2147483648", true, true, INT32_MIN, false},
        {"-0", false, false, 0, false},
        {"12345678901", false, false, 0, false},
        {"7.2024010212345", false, false, 0, true},
        {"7.20240230101010", false, false, 0, true},
        {"7.20240102123456", true, true, 7, true},
        {"7.20240102123456.bak", true, true, 7, true},
        {"0.20240102123456", true, false, 0, true},
        {"x.20240101000000", false, false, 0, true},
        {".5", false, false, 0, true},
        {"7.", false, false, 0, true},
        {"7x", false, false, 0, false},
        {"", false, false, 0, false},
    };
    for (const Case& c : cases) {
        bool timed = false;
        EXPECT_EQ(ParseReaderFileName(c.name, nullptr, nullptr, &timed), c.accepted) << c.name;
        int32_t id = 0;
        int32_t time = 0;
        EXPECT_EQ(ParseReaderFileName(c.name, &id, &time, &timed), c.acceptedAsked) << c.name;
        if (!c.acceptedAsked) continue;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(timed, c.timed) << c.name;
        if (c.timed) {
            // The digits of a name are local time. 12:34:56 equals kReadTime, which is 03:34:56
            // UTC, only while the process runs nine hours ahead of UTC.
            EXPECT_EQ(time, kReadTime) << c.name;
        }
    }
}

// The tests watch the same marks in two places: in the manager's queues before a commit, and as
// names on disk below files_ after it.
class StatusFilesTest : public message_test::MessageTest {
protected:
    void SetUp() override {
        MessageTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check MakePool would run on a half-built system.
        if (HasFatalFailure()) return;
        MakePool();
    }

    HMessageStatusFileManager& Files() { return GetMessageStatusFileManager(); }

    // Joins text and touches no disk, so it also serves for paths that are expected to be missing.
    std::string Dir(const std::string& relative) const { return files_ + "/" + relative; }

    // Creates the parent directories as needed and leaves an empty file. The content plays no
    // part: the reader and the time are in the name, or the time is the file's own change time.
    void Touch(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path).close();
    }

    // Subdirectories are listed too. The names are sorted because a directory iterator gives no
    // fixed order.
    std::vector<std::string> Listing(const std::string& directory) {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a missing directory gives an empty list instead of an exception, so
        // the caller's comparison fails with a readable message.
        for (const auto& item : fs::directory_iterator(directory, ec)) {
            names.push_back(item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The expected timed name, from Python's datetime in the test's zone.
    std::string TimedName(int32_t user, int32_t time) {
        // Python formats the time so that the expected name does not come from the date code under
        // test. For user 7 and kReadTime it prints 7.20240102123456.
        std::string out = RunCommand(
            "python3 -c \"import datetime,sys; t=datetime.datetime.fromtimestamp(int(sys.argv[2])); "
            "print(sys.argv[1]+'.'+t.strftime('%Y%m%d%H%M%S'),end='')\" " +
            std::to_string(user) + " " + std::to_string(time));
        return out;
    }

    // A stored message of the default database with "ReadTimes" and
    // "UIDs", or a pool message of file `dbid`.
    HObject* NewReadMessage(uint32_t writer, const std::vector<uint32_t>& recipients,
                            int32_t dbid = 0) {
        // The message starts with an empty "ReadTimes" and no "ReaderCount". Tests that put
        // readers into the record set the count themselves, as the two have to agree for a merge.
        HObject* message = NewPrivateMessage(writer, recipients);
        GetOrCreateChild(message, "ReadTimes", HTYPE_RECORD, "Record");
        // The writer is not counted here unless the caller lists it. A merge compares
        // "ReaderCount" with this number to decide that everybody has read.
        message->SetInt("UserCount", static_cast<int32_t>(recipients.size()));
        // These two values make the manager look for the status directory under the pool file's
        // number instead of directly under Message.
        if (dbid != 0) {
            message->SetString("DatabaseType", "Distributed");
            message->SetInt("DBID", dbid);
        }
        return message;
    }
};

// Both marks concern OID 57 and user 7 and differ in the database alone, so the two directories
// below show that equal OIDs of different databases do not collide.
TEST_F(StatusFilesTest, MarksBecomeTimedFilesInTheMessagesDirectoryAtCommit) {
    HSetCurrentTime(kReadTime);
    HDataObjectInfo plain(0, HValue(), 57);
    HDataObjectInfo pooled(1, HValue(3), 57);
    Files().MarkMessageRead(plain, 7);
    Files().MarkMessageRead(pooled, 7);
    EXPECT_EQ(Files().GetCreateQueue().GetCount(), 2);
    EXPECT_FALSE(fs::exists(Dir("Message"))) << "nothing before the commit";
    CommitMessageStatusFiles();
    // Taken after the commit, this is the upper bound for the time in the file name, as kReadTime
    // is the lower one.
    const int32_t committed = HGetCurrentTime();

    // The set clock keeps running, so a slow machine may stamp a later second.
    std::vector<std::string> written = Listing(Dir("Message/57"));
    ASSERT_EQ(written.size(), 1u);
    int32_t id = 0;
    int32_t stamp = 0;
    bool timed = false;
    ASSERT_TRUE(ParseReaderFileName(written[0].c_str(), &id, &stamp, &timed)) << written[0];
    EXPECT_EQ(id, 7);
    EXPECT_TRUE(timed);
    EXPECT_GE(stamp, kReadTime);
    EXPECT_LE(stamp, committed);
    // The name is built again from the parsed time by Python, so a mistake shared by the manager's
    // writing and parsing would still show. The length is 16: "7." and 14 digits.
    std::string name = TimedName(7, stamp);
    ASSERT_EQ(name.size(), 16u) << name;
    EXPECT_EQ(Listing(Dir("Message/57")), std::vector<std::string>{name});
    // The pool message's file is expected to bear the same second as the other one, though two
    // files were written.
    EXPECT_EQ(Listing(Dir("Message/Confirmed/3/57")), std::vector<std::string>{name});

    // A second mark, with a timed file or with a plain one, queues nothing.
    ResetMessageStatusFileManager();
    // User 7 has the timed file from the commit, user 8 gets a plain one, and user 9 has none, so
    // the queue stays at 0 for the first two and goes to 1 for the third.
    Files().MarkMessageRead(plain, 7);
    Touch(Dir("Message/57/8"));
    Files().MarkMessageRead(plain, 8);
    EXPECT_EQ(Files().GetCreateQueue().GetCount(), 0);
    Files().MarkMessageRead(plain, 9);
    EXPECT_EQ(Files().GetCreateQueue().GetCount(), 1);
}

// Marks queued by a run that never commits are dropped when the data system
// closes: the next run's commit must not write them.
TEST_F(StatusFilesTest, AFailedRunsMarksAreDroppedAtClose) {
    HDataObjectInfo plain(0, HValue(), 57);
    Files().MarkMessageRead(plain, 7);
    ASSERT_EQ(Files().GetCreateQueue().GetCount(), 1);
    system_->Close();
    EXPECT_EQ(Files().GetCreateQueue().GetCount(), 0);
    // The queue's count is 0 already; the commit shows on disk as well that no mark was kept
    // elsewhere.
    CommitMessageStatusFiles();
    EXPECT_FALSE(fs::exists(Dir("Message")));
}

// The DBID becomes a path component, so a value that is not a valid pool number must give no path,
// no queue entry and no look-up result, and do so without an exception.
TEST_F(StatusFilesTest, OnlyAPoolNumberNamesADirectory) {
    HValue text;
    HValue empty;
    std::vector<HValue> bad;
    // The text "3" is refused as well, although the number 3 names a directory in the commit test:
    // the type of the value counts, not how it reads.
    for (const char* t : {"../x", "3/..", "", "3"}) {
        text.SetCString(t);
        bad.push_back(text);
    }
    // The empty value goes with the default database, where other tests use it with a first
    // argument of 0; for a pool message it is refused.
    bad.push_back(empty);
    bad.push_back(HValue(0));
    // 11 is one above 10, the pool number that GetNewDatabasePrivateMessages hands out in the last
    // test.
    bad.push_back(HValue(11));
    bad.push_back(HValue(-3));
    for (const HValue& dbid : bad) {
        HDataObjectInfo message(1, dbid, 57);
        HStringList path;
        EXPECT_FALSE(Files().BuildStatusDirectoryPath(path, message)) << dbid.GetText();
        // A refused path must stay empty: components left in it could be taken by a caller for a
        // shorter but valid path, such as that of the parent directory.
        EXPECT_EQ(path.GetCount(), 0);
        Files().MarkMessageRead(message, 7);
        HFileStatus entry;
        EXPECT_FALSE(Files().FindMessageReaderFile(entry, 1, dbid, 57, 7));
    }
    // The same rule for identities read from a message object, on the removal side. With "../.."
    // taken into the path, the directory removed would lie above the status files.
    HObject* message = NewReadMessage(1, {2, 3});
    // The lower-case type still has to count as a pool message. Taken for one of the default
    // database, it would have its own directory queued, and the tree queue below would hold an
    // entry.
    message->SetString("DatabaseType", "distributed");
    message->SetString("DBID", "../..");
    Files().RemoveStatusDirectory(message);
    Files().RemoveReaderFile(message, 2, 0);
    EXPECT_EQ(Files().ReadStatusDirectory(message), false);
    EXPECT_EQ(Files().GetCreateQueue().GetCount(), 0);
    EXPECT_EQ(Files().GetRemoveQueue().GetCount(), 0);
    EXPECT_EQ(Files().GetRemoveTreeQueue().GetCount(), 0);
    HStringList other;
    // OID 0 names no directory in the default database either.
    EXPECT_FALSE(Files().BuildStatusDirectoryPath(other, HDataObjectInfo(0, HValue(), 0)));
    CommitMessageStatusFiles();
    EXPECT_FALSE(fs::exists(Dir("Message")));
}

// A read time has three sources: the message's record, the time in a file name, and the change
// time of a plain file. Each of users 2, 3 and 4 has one of them, and user 5 has none that is
// valid.
TEST_F(StatusFilesTest, ReadTimesFromRecordPlainFileAndTimedFile) {
    HObject* message = NewReadMessage(1, {2, 3, 4, 5});
    uint32_t oid = message->GetOID();
    std::string dir = Dir("Message/" + std::to_string(oid));
    HRecord* readTimes = AsRecord(message->GetObject("ReadTimes"));
    HValue recorded;
    recorded.SetTimeStamp(1700000000);
    readTimes->SetItem(2, recorded);
    Touch(dir + "/3");
    Touch(dir + "/4.20240102123456");
    Touch(dir + "/5.2024010212345");  // 13 digits: no read
    // User 45 is not in "UIDs", so this valid reader file must not raise the count of 3 below.
    Touch(dir + "/45.20240102123456");

    HDataObjectInfo identity(0, HValue(), oid);
    EXPECT_TRUE(Files().HasReaderRead(readTimes, identity, 2));
    // With a null record just the files are asked, and user 2 is in the record alone.
    EXPECT_FALSE(Files().HasReaderRead(nullptr, identity, 2));
    EXPECT_TRUE(Files().HasReaderRead(nullptr, identity, 3));
    EXPECT_TRUE(Files().HasReaderRead(nullptr, identity, 4));
    EXPECT_FALSE(Files().HasReaderRead(nullptr, identity, 5));

    HValue none;
    EXPECT_EQ(Files().GetReaderReadTime(readTimes, 0, none, oid, HValue(2)).GetInt(), 1700000000);
    HValue timed = Files().GetReaderReadTime(readTimes, 0, none, oid, HValue(4));
    EXPECT_EQ(timed.GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(timed.GetInt(), kReadTime);
    struct stat status;
    // A plain name holds no time, so the expected value has to come from the file system. It is
    // st_ctime, cut to 32 bits as the manager's times are.
    ASSERT_EQ(stat((dir + "/3").c_str(), &status), 0);
    EXPECT_EQ(Files().GetReaderReadTime(readTimes, 0, none, oid, HValue(3)).GetInt(),
              static_cast<int32_t>(status.st_ctime));
    // An unread message gives an empty value rather than a time of 0, so callers can tell the two
    // apart.
    EXPECT_TRUE(Files().GetReaderReadTime(readTimes, 0, none, oid, HValue(5)).IsEmpty());

    // Readers among "UIDs" (2, 3, 4), plus the writer when not in it.
    EXPECT_EQ(Files().CountMessageReaders(message), 3);
    Touch(dir + "/1");
    // Reset after the new file, so that the next count rests on the directory as it is now and not
    // on what the look-ups above have read.
    ResetMessageStatusFileManager();
    EXPECT_EQ(Files().CountMessageReaders(message), 4);
    // The files of readers 1, 3 and 4 are still on disk, but a message without "ReadTimes" keeps
    // no read marks and counts 0.
    message->RemoveObject("ReadTimes");
    EXPECT_EQ(Files().CountMessageReaders(message), 0);
}

// The numbers are chosen so that one new reader completes the message: 2 of 3 have read, user 3's
// file adds nobody, and user 4's file brings the count to 3.
TEST_F(StatusFilesTest, MergeFoldsFilesIntoTheRecordAndRemovesThem) {
    HObject* message = NewReadMessage(1, {2, 3, 4});
    uint32_t oid = message->GetOID();
    std::string dir = Dir("Message/" + std::to_string(oid));
    HRecord* readTimes = AsRecord(message->GetObject("ReadTimes"));
    HValue earlier;
    earlier.SetTimeStamp(1700000000);
    readTimes->SetItem(2, earlier);
    readTimes->SetItem(3, earlier);
    message->SetInt("ReaderCount", 2);
    Touch(dir + "/3.20231101000000");  // already in the record
    Touch(dir + "/4.20240102123456");
    Touch(dir + "/junk.txt");

    // The 1 tells that the merge ran, not how many readers it added; a merge that finds no reader
    // file returns 1 as well.
    EXPECT_EQ(Files().MergeReaderFiles(message), 1);
    EXPECT_EQ(message->GetValue("ReaderCount").GetInt(), 3);
    EXPECT_EQ(readTimes->GetItem(4).GetInt(), kReadTime);
    EXPECT_EQ(readTimes->GetItem(3).GetInt(), 1700000000) << "the record's time stays";
    // User 3's file is queued though the record had that reader already, since a merged file has
    // no further use. The junk file is no reader name and gets no entry.
    EXPECT_EQ(Files().GetRemoveQueue().GetCount(), 2);
    // "ReaderCount" 3 has reached "UserCount" 3, so the whole directory goes, and the junk file
    // with it.
    EXPECT_EQ(Files().GetRemoveTreeQueue().GetCount(), 1) << "everybody has read";
    CommitMessageStatusFiles();
    EXPECT_FALSE(fs::exists(dir));

    // Not everybody: the files go, the directory and the junk stay.
    ResetMessageStatusFileManager();
    HObject* second = NewReadMessage(1, {2, 3, 4});
    std::string secondDir = Dir("Message/" + std::to_string(second->GetOID()));
    // "0007" is read as user 7. That user is not in "UIDs", yet the merge records and counts it:
    // the merge goes by the file names and does not check them against the recipients.
    Touch(secondDir + "/0007.20240102123456");
    Touch(secondDir + "/junk");
    // Four digits are no time, so user 2 is not merged from this name and the file survives the
    // commit.
    Touch(secondDir + "/2.2024");
    EXPECT_EQ(Files().MergeReaderFiles(second), 1);
    EXPECT_EQ(second->GetValue("ReaderCount").GetInt(), 1);
    EXPECT_EQ(AsRecord(second->GetObject("ReadTimes"))->GetItem(7).GetInt(), kReadTime);
    CommitMessageStatusFiles();
    EXPECT_EQ(Listing(secondDir), (std::vector<std::string>{"2.2024", "junk"}));

    // "UIDs" of the wrong kind is as good as missing: 101 for a merge or a
    // load, 0 readers for a count.
    HObject* corrupt = NewReadMessage(1, {2});
    corrupt->RemoveObject("UIDs");
    // The child has the right name but is a record, so code that looks it up by name alone would
    // go on with the wrong type.
    GetOrCreateChild(corrupt, "UIDs", HTYPE_RECORD, "Record");
    EXPECT_EQ(CodeOf([&] { Files().MergeReaderFiles(corrupt); }), 101);
    EXPECT_EQ(CodeOf([&] { Files().LoadMessageStatuses(corrupt); }), 101);
    EXPECT_EQ(Files().CountMessageReaders(corrupt), 0);

    // Without "ReadTimes" nothing; without "UIDs" 101.
    second->RemoveObject("ReadTimes");
    // Returns 0 without an error, while "UIDs" is still in place.
    EXPECT_EQ(Files().MergeReaderFiles(second), 0);
    second->RemoveObject("UIDs");
    // Both children are gone now, and the merge still ends in 101: it looks for "UIDs" before
    // "ReadTimes".
    EXPECT_EQ(CodeOf([&] { Files().MergeReaderFiles(second); }), 101);
    // Loading looks in the other order. The missing "ReadTimes" ends it without an error before
    // "UIDs" is asked for, whereas the corrupt message above still had "ReadTimes" and gave 101.
    EXPECT_EQ(CodeOf([&] { Files().LoadMessageStatuses(second); }), 0);
}

// The merge against the plain way over random directories: every listed
// name read on its own with ParseReaderFileName and examined with lstat, in
// readdir order. Same record items, count, removal queue (in order) and
// listing times.
TEST_F(StatusFilesTest, MergeMatchesThePlainReadingOfEachName) {
    // A fixed seed makes a failure repeatable. The values are reduced with % because the standard
    // fixes the generator's output, but not that of its distributions.
    std::mt19937 random(20261213);
    // 30 February and hour 24 have the right length but are no plain dates, and 1900 lies before
    // December 1901, the earliest time an int32_t can hold.
    const char* times[] = {"20240102123456", "20231101000000", "20240230101010",
                           "20240102240000", "20241231235959", "19000101000000"};
    for (int round = 0; round < 6; ++round) {
        ResetMessageStatusFileManager();
        std::vector<uint32_t> recipients;
        for (uint32_t user = 1; user <= 40; ++user) recipients.push_back(user);
        HObject* message = NewReadMessage(100, recipients);
        HRecord* readTimes = AsRecord(message->GetObject("ReadTimes"));
        HValue earlier;
        earlier.SetTimeStamp(1700000000);
        readTimes->SetItem(5, earlier);
        // Must match the one reader put into the record above, as the merge adds to this count and
        // does not derive it from the record.
        message->SetInt("ReaderCount", 1);
        std::string dir = Dir("Message/" + std::to_string(message->GetOID()));
        // A directory must be skipped even though its name ends in a valid time.
        fs::create_directories(dir + "/sub.20240102123456");
        // With 120 names for users 0 to 44, many users get several files, such as "7", "007" and
        // "7.20231101000000". They all name user 7, so it matters which one is listed first.
        for (int i = 0; i < 120; ++i) {
            int user = static_cast<int>(random() % 45);
            std::string id = std::to_string(user);
            switch (random() % 6) {
                case 0: id = "00" + id; break;
                case 1: id = "-" + id; break;
                default: break;
            }
            std::string name = id;
            switch (random() % 5) {
                case 0: break;
                case 1: name += ".junk"; break;
                // The tail holds "..", which the removal queue is not expected to contain; see the
                // rebuilt names below.
                case 2: name += std::string(".") + times[random() % 6] + "..x"; break;
                default: name += std::string(".") + times[random() % 6]; break;
            }
            // The letter in front makes an otherwise good name unreadable, so the file is listed
            // but neither merged nor removed.
            if (random() % 10 == 0) name = "x" + name;
            Touch(dir + "/" + name);
        }

        // The plain way, before the merge touches anything.
        std::vector<std::pair<int32_t, int32_t>> expectedItems;  // user, time
        std::vector<std::string> expectedRemovals;
        std::vector<std::tuple<std::string, int32_t, int32_t, int32_t>> expectedListing;
        // The user's time by ID, starting with the reader already in the record. The count starts
        // at 1 for the same reason.
        std::map<int32_t, int32_t> record{{5, 1700000000}};
        int32_t count = 1;
        // Read in readdir order and left unsorted, because the first file listed for a user gives
        // the recorded time and the removal queue follows the same order.
        DIR* listing = opendir(dir.c_str());
        ASSERT_NE(listing, nullptr);
        const std::string relative = "Message/" + std::to_string(message->GetOID());
        while (const dirent* item = readdir(listing)) {
            std::string name = item->d_name;
            if (name == "." || name == "..") continue;
            struct stat status;
            ASSERT_EQ(lstat((dir + "/" + name).c_str(), &status), 0);
            if (S_ISDIR(status.st_mode)) continue;
            int32_t nameTime = 0;
            bool timed = false;
            // Parsed without asking for the ID, so that a timed name of user 0 still passes its
            // time on to the listing, although that file is not merged.
            bool parsed = ParseReaderFileName(name.c_str(), nullptr, &nameTime, &timed);
            int32_t change = parsed && timed ? nameTime : static_cast<int32_t>(status.st_ctime);
            expectedListing.emplace_back(name, change, static_cast<int32_t>(status.st_atime),
                                         static_cast<int32_t>(status.st_mtime));
            int32_t user = 0;
            if (!ParseReaderFileName(name.c_str(), &user, nullptr, &timed)) continue;
            // emplace fails for a user who is present, which leaves the earlier time in place and
            // the count unchanged.
            if (record.emplace(user, change).second) ++count;
            // A name with ".." is queued under a name rebuilt from ID and time.
            // "007.20240102123456..x" is expected as "7.20240102123456", without the leading zeros
            // and the tail.
            if (name.find("..") == std::string::npos) {
                expectedRemovals.push_back(relative + "/" + name);
            } else {
                HString rebuilt;
                if (timed) {
                    HDateTime local;
                    // Turns the time back into local date fields, the reverse of what the parser
                    // did with the 14 digits.
                    ASSERT_TRUE(local.SetFromTimeT(change));
                    rebuilt.Format("%d.%04d%02d%02d%02d%02d%02d", user, local.date.year,
                                   local.date.month, local.date.day, local.time.hour,
                                   local.time.minute, local.time.second);
                } else {
                    rebuilt.Format("%d", user);
                }
                expectedRemovals.push_back(relative + "/" + rebuilt.GetText());
            }
        }
        closedir(listing);

        EXPECT_EQ(Files().MergeReaderFiles(message), 1);
        EXPECT_EQ(message->GetValue("ReaderCount").GetInt(), count) << "round " << round;
        // The range takes in the negative IDs as well. The record is keyed by uint32_t, so user -7
        // is looked up as 4294967289, and each user without a file must have an empty item.
        for (int32_t user = -45; user <= 45; ++user) {
            auto it = record.find(user);
            const HValue& item = readTimes->GetItem(static_cast<uint32_t>(user));
            if (it == record.end()) {
                EXPECT_TRUE(item.IsEmpty()) << user;
            } else {
                EXPECT_EQ(item.GetInt(), it->second) << user;
            }
        }
        std::vector<std::string> removals;
        HPosition pos = Files().GetRemoveQueue().GetHeadPosition();
        while (pos != nullptr) {
            // A queue entry holds its path as separate components. They are joined here to compare
            // them with the plain text built above.
            const HStringList& components = Files().GetRemoveQueue().GetNext(pos)->GetComponents();
            std::string joined;
            HPosition part = components.GetHeadPosition();
            while (part != nullptr) {
                if (!joined.empty()) joined += "/";
                joined += components.GetNext(part).GetText();
            }
            removals.push_back(joined);
        }
        EXPECT_EQ(removals, expectedRemovals) << "round " << round;
        std::vector<std::tuple<std::string, int32_t, int32_t, int32_t>> listed;
        pos = Files().GetListing().GetHeadPosition();
        while (pos != nullptr) {
            HFileStatus* entry = Files().GetListing().GetNext(pos);
            listed.emplace_back(entry->GetFileName().GetText(), entry->GetChangeTime(),
                                entry->GetAccessTime(), entry->GetModifyTime());
        }
        EXPECT_EQ(listed, expectedListing) << "round " << round;
        std::error_code ec;
        // The queued removals are not committed in this test, so the directory is removed by hand;
        // the reset at the start of the next round deals with the queues.
        fs::remove_all(dir, ec);
    }
}

// The merge against the way it read the directory before, every entry
// examined (lstat) as it was listed, over seeded damaged directories: reader
// names of every form, subdirectories and links named like readers, links
// to nothing, names with a backslash (refused for removal, which ends the
// merge), readers who are in the record already, and counts that reach
// "UserCount" during the merge or before it. Same record, count, queues (in
// order), listing (paths and times) and error, the count also when the
// merge ends on an error.
TEST_F(StatusFilesTest, MergeMatchesTheMergeThatExaminedEveryListedFile) {
    using Listed = std::tuple<std::string, std::string, int32_t, int32_t, int32_t>;
    // Everything a merge leaves behind. One is filled by the reference reading and one from the
    // manager, and they are compared field by field so that a failure names the part that differs.
    struct Outcome {
        std::map<int32_t, int32_t> items;
        int32_t count = 0;
        std::vector<std::string> removals, trees;
        std::vector<Listed> listing;
        // The class name of the exception, or empty when the merge ran to its end.
        std::string error;
    };
    // Puts a slash after each component, the last one too, which is why the expected paths below
    // end in "/".
    auto joined = [](HItems<HServerFileItem>& queue) {
        std::vector<std::string> paths;
        HPosition pos = queue.GetHeadPosition();
        while (pos != nullptr) {
            const HStringList& components = queue.GetNext(pos)->GetComponents();
            std::string path;
            HPosition part = components.GetHeadPosition();
            while (part != nullptr) path += std::string(components.GetNext(part).GetText()) + "/";
            paths.push_back(path);
        }
        return paths;
    };
    const char* times[] = {"20240102123456", "20231101000000", "20240230101010",
                           "20240102240000"};
    char cwd[1024];
    // The working directory is part of the expected path of an entry that cannot be examined.
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    for (const uint32_t seed : {3u, 11u, 29u, 64u, 90u}) {
        std::mt19937 random(seed);
        ResetMessageStatusFileManager();
        std::vector<uint32_t> recipients;
        for (uint32_t user = 1; user <= 40; ++user) recipients.push_back(user);
        HObject* message = NewReadMessage(100, recipients);
        HRecord* readTimes = AsRecord(message->GetObject("ReadTimes"));
        Outcome expected;
        // Steps of 1 to 9 leave gaps, so some readers are in the record and others are not. Each
        // has a time of its own, 1700000000 plus the ID, so items swapped between users would
        // show.
        for (int32_t user = 1; user <= 40; user += 1 + static_cast<int32_t>(random() % 9)) {
            HValue earlier;
            earlier.SetTimeStamp(1700000000 + user);
            readTimes->SetItem(static_cast<uint32_t>(user), earlier);
            expected.items[user] = 1700000000 + user;
        }
        expected.count = static_cast<int32_t>(expected.items.size());
        // A count stored as text in one run: read as its number.
        if (seed == 64) {
            message->SetString("ReaderCount", std::to_string(expected.count).c_str());
        } else {
            message->SetInt("ReaderCount", expected.count);
        }
        // Sometimes everybody has read already; otherwise the count may
        // reach "UserCount" during the merge.
        const auto more = static_cast<int32_t>(random() % 4 == 0 ? 0 : 1 + random() % 60);
        // With 5 recorded readers and more at 0 the message is complete before the merge starts;
        // with more at 12 it takes 12 new readers to complete it.
        message->SetInt("UserCount", expected.count + more);
        const std::string relative = "Message/" + std::to_string(message->GetOID());
        const std::string dir = Dir(relative);
        fs::create_directories(dir);
        for (int i = 0; i < 90; ++i) {
            // IDs from -3 to 44: negative ones, 0, recipients, and users who are not among the 40.
            std::string name = std::to_string(static_cast<int>(random() % 48) - 3);
            if (random() % 7 == 0) name = "0" + name;
            switch (random() % 5) {
                case 0: break;
                case 1: name += ".junk"; break;
                case 2: name += std::string(".") + times[random() % 4] + "..x"; break;
                default: name += std::string(".") + times[random() % 4]; break;
            }
            // A backslash in some runs only: the first one ends the merge.
            if (seed % 3 == 0 && random() % 30 == 0) name += "\\x";
            const std::string path = dir + "/" + name;
            // symlink_status looks at the link itself. A plain exists() would report a link to
            // nothing as missing, and Touch would then create the file it points to.
            if (fs::exists(fs::symlink_status(path))) continue;
            // One in twelve each becomes a directory, a link to nothing and a link to a directory.
            // Only the first is left out of the reading, since lstat reports both links as links.
            switch (random() % 12) {
                case 0: fs::create_directory(path); break;
                case 1: fs::create_symlink(dir + "/nowhere", path); break;
                case 2: fs::create_directory_symlink(Dir("Message"), path); break;
                default: Touch(path); break;
            }
        }

        // The former reading: each entry examined when listed.
        const int32_t users = message->GetValue("UserCount").GetInt();
        std::vector<std::pair<Listed, int32_t>> entries;  // with the user ID (0: not merged)
        DIR* listing = opendir(dir.c_str());
        ASSERT_NE(listing, nullptr);
        while (const dirent* item = readdir(listing)) {
            const std::string name = item->d_name;
            if (name == "." || name == "..") continue;
            struct stat status;
            // The values for an entry that lstat cannot examine: zero times and a path below the
            // working directory. A successful lstat replaces them.
            Listed entry{name, std::string(cwd) + "/" + name, 0, 0, 0};
            if (lstat((dir + "/" + name).c_str(), &status) == 0) {
                if (S_ISDIR(status.st_mode)) continue;
                entry = Listed{name, dir + "/" + name, static_cast<int32_t>(status.st_ctime),
                               static_cast<int32_t>(status.st_atime),
                               static_cast<int32_t>(status.st_mtime)};
            }
            int32_t nameTime = 0, user = 0;
            bool timed = false;
            // The time in the name takes the place of the change time, also for user 0, who is
            // listed but not merged.
            if (ParseReaderFileName(name.c_str(), nullptr, &nameTime, &timed) && timed) {
                std::get<2>(entry) = nameTime;
            }
            // 0 can mark a name that is not merged because the parser refuses the ID 0 when it is
            // asked for.
            if (!ParseReaderFileName(name.c_str(), &user, nullptr, &timed)) user = 0;
            entries.emplace_back(entry, user);
        }
        closedir(listing);
        // A message that is complete beforehand has its directory queued without being read, so
        // the expected listing, record and removals stay as they were.
        if (expected.count >= users) {
            expected.trees.push_back(relative + "/0/");
        } else {
            // The listing is filled before the merging begins, so it is complete even when a name
            // ends the merge early.
            for (const auto& [entry, user] : entries) expected.listing.push_back(entry);
            for (const auto& [entry, user] : entries) {
                if (user == 0) continue;
                const std::string& name = std::get<0>(entry);
                const int32_t change = std::get<2>(entry);
                // The reader is recorded and counted before the name is checked for removal. The
                // reader whose name ends the merge is therefore still in the record and in the
                // count.
                if (expected.items.emplace(user, change).second) ++expected.count;
                // Asked before the backslash: "7.20240102123456..x\x" is replaced by a rebuilt
                // name that holds neither, so it does not end the merge.
                if (name.find("..") != std::string::npos) {
                    // Only timed names hold a ".": the name rebuilt from the
                    // ID and the time is removed instead.
                    HDateTime local;
                    if (!local.SetFromTimeT(change)) continue;
                    HString rebuilt;
                    rebuilt.Format("%d.%04d%02d%02d%02d%02d%02d", user, local.date.year,
                                   local.date.month, local.date.day, local.time.hour,
                                   local.time.minute, local.time.second);
                    expected.removals.push_back(relative + "/" + rebuilt.GetText() + "/");
                } else if (name.find('\\') != std::string::npos) {
                    // Entries after this one are neither recorded nor queued, while removals
                    // queued before it stay.
                    expected.error = "InvalidArgumentException";
                    break;
                } else {
                    expected.removals.push_back(relative + "/" + name + "/");
                }
            }
            // The directory is queued only after a merge without an error, even if the count had
            // been reached when it stopped.
            if (expected.error.empty() && expected.count >= users) {
                expected.trees.push_back(relative + "/0/");
            }
        }

        Outcome merged;
        try {
            EXPECT_EQ(Files().MergeReaderFiles(message), 1);
        } catch (const HException& e) {
            // The exception is kept as a result, because the state it leaves is compared below
            // just like that of a full merge.
            merged.error = e.GetClassName();
        }
        for (int32_t user = -5; user <= 50; ++user) {
            const HValue& item = readTimes->GetItem(static_cast<uint32_t>(user));
            if (!item.IsEmpty()) merged.items[user] = item.GetInt();
        }
        // Read after an exception as well: the count has to be stored in the message on that path
        // too, or it would disagree with the readers recorded so far.
        merged.count = message->GetValue("ReaderCount").GetInt();
        merged.removals = joined(Files().GetRemoveQueue());
        merged.trees = joined(Files().GetRemoveTreeQueue());
        HPosition pos = Files().GetListing().GetHeadPosition();
        while (pos != nullptr) {
            const HFileStatus* entry = Files().GetListing().GetNext(pos);
            merged.listing.emplace_back(entry->GetFileName().GetText(),
                                        entry->GetFullPath().GetText(), entry->GetChangeTime(),
                                        entry->GetAccessTime(), entry->GetModifyTime());
        }
        EXPECT_EQ(merged.error, expected.error) << seed;
        EXPECT_EQ(merged.items, expected.items) << seed;
        EXPECT_EQ(merged.count, expected.count) << seed;
        EXPECT_EQ(merged.removals, expected.removals) << seed;
        EXPECT_EQ(merged.trees, expected.trees) << seed;
        EXPECT_EQ(merged.listing, expected.listing) << seed;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

// The reader look-ups over one pass of the directory against the former
// index, which kept every reader name as a string in two maps (plain and
// first timed name per canonical ID, in readdir order) and read the timed
// name at each look-up, over seeded directories: names of every form,
// sub-directories and links named like readers, readers in the record,
// the writer in "UIDs" or not, a missing directory and a link in its place.
// Same count, reads, found paths and times, and loaded list.
TEST_F(StatusFilesTest, ReaderLookUpsMatchTheFormerNameMaps) {
    // The path and the three times of a look-up's result, with a comparison of all four.
    struct Found {
        std::string path;
        int32_t change = 0, access = 0, modify = 0;
        bool operator==(const Found&) const = default;
    };
    // The former index and look-up, kept here as the reference.
    auto formerLookUp = [](const std::string& dir) {
        std::map<int32_t, std::string> plain, timed;
        bool exists = false;
        struct stat status;
        // opendir would follow a link, so the link is ruled out first and the directory then
        // counts as missing.
        if (!(lstat(dir.c_str(), &status) == 0 && S_ISLNK(status.st_mode))) {
            if (DIR* listing = opendir(dir.c_str())) {
                exists = true;
                while (const dirent* item = readdir(listing)) {
                    const std::string name = item->d_name;
                    if (name == "." || name == "..") continue;
                    // A link has a type of its own here, so one that points to a directory passes
                    // as a reader file.
                    if (item->d_type == DT_DIR) continue;
                    const std::string id = name.substr(0, name.find('.'));
                    // An ID is canonical when its number prints back as the same text: "7" is,
                    // "007" is not. The range check stands first because the conversions after it
                    // would throw on text that is no number or too large.
                    const bool canonical =
                        !id.empty() && IsInt32Text(id.c_str(), static_cast<int32_t>(id.size())) &&
                        std::to_string(std::stol(id)) == id;
                    if (!canonical) continue;
                    auto& names = name.find('.') == std::string::npos ? plain : timed;
                    // emplace keeps the first name listed for a user and drops later ones.
                    names.emplace(std::stoi(id), name);
                }
                closedir(listing);
            }
        }
        // Captures by copy, as the maps are locals of the outer lambda and the look-up is used
        // after it has returned.
        return [=](int32_t user, Found* found) {
            if (!exists) return false;
            std::string name;
            int32_t nameTime = 0;
            bool isTimed = false;
            // A plain name wins over a timed one, and its time is then the file's change time.
            if (auto it = plain.find(user); it != plain.end()) {
                name = it->second;
            } else if (auto it2 = timed.find(user); it2 != timed.end()) {
                name = it2->second;
                int32_t named = 0;
                // Only the first timed name is tried. If "7.junk" is listed before
                // "7.20240102123456", user 7 counts as not having read. Parsing asks for the ID,
                // so a timed name of user 0 is refused here, while a plain "0" is found above
                // without parsing.
                if (name.size() <= 2 ||
                    !ParseReaderFileName(name.c_str(), &named, &nameTime, &isTimed)) {
                    return false;
                }
            } else {
                return false;
            }
            const std::string full = dir + "/" + name;
            struct stat status;
            *found = Found{full, 0, 0, 0};
            // stat follows a link, unlike the lstat of the merge. A link to nothing fails here and
            // keeps zero times, but its reader still counts as found.
            if (stat(full.c_str(), &status) == 0) {
                *found = Found{full, static_cast<int32_t>(status.st_ctime),
                               static_cast<int32_t>(status.st_atime),
                               static_cast<int32_t>(status.st_mtime)};
            }
            // Applied after the stat, so the name's time stands even where the file could not be
            // examined.
            if (isTimed) found->change = nameTime;
            return true;
        };
    };
    const char* times[] = {"20240102123456", "20231101000000", "20240230101010",
                           "20240102240000", "2024010212345",  "20241231235959"};
    for (const uint32_t seed : {1u, 7u, 18u, 33u, 52u, 75u}) {
        std::mt19937 random(seed);
        ResetMessageStatusFileManager();
        std::vector<uint32_t> recipients;
        for (uint32_t user = 1; user <= 40; ++user) recipients.push_back(user);
        // The writer 7 is one of the recipients in some runs.
        const uint32_t writer = seed % 2 == 0 ? 7 : 45;
        HObject* message = NewReadMessage(writer, recipients);
        const uint32_t oid = message->GetOID();
        HRecord* readTimes = AsRecord(message->GetObject("ReadTimes"));
        // Runs up to 46 so that the writer 45 may be in the record too.
        for (uint32_t user = 1; user <= 46; user += 1 + random() % 12) {
            HValue earlier;
            earlier.SetTimeStamp(static_cast<int32_t>(1700000000 + user));
            readTimes->SetItem(user, earlier);
        }
        const std::string dir = Dir("Message/" + std::to_string(oid));
        // The file behind the link names user 3, a recipient, so following the link could change
        // the count, the look-ups and the list.
        if (seed == 75) {
            // A link where the directory should be is never followed.
            Touch(Dir("elsewhere/3"));
            fs::create_directories(Dir("Message"));
            fs::create_directory_symlink(Dir("elsewhere"), dir);
        } else if (seed != 52) {
            // Seed 52 creates nothing at all, which is the run with a missing directory.
            fs::create_directories(dir);
            // A timed name of user 0, which is no reader.
            Touch(dir + "/0.20240102123456");
            for (int i = 0; i < 150; ++i) {
                std::string name = std::to_string(static_cast<int>(random() % 52) - 3);
                switch (random() % 9) {
                    // "07" is not canonical, so a look-up of user 7 passes it by, although a merge
                    // would read it as user 7.
                    case 0: name = "0" + name; break;
                    case 1: name = "x" + name; break;
                    // Values from 2147483640 to 2147483655: those up to 2147483647 fit an int32_t,
                    // and the rest must be refused instead of wrapping to another user.
                    case 2: name = std::to_string(2147483640 + random() % 16); break;
                    default: break;
                }
                switch (random() % 6) {
                    case 0: break;
                    case 1: name += ".junk"; break;
                    case 2: name += std::string(".") + times[random() % 6] + "..x"; break;
                    default: name += std::string(".") + times[random() % 6]; break;
                }
                const std::string path = dir + "/" + name;
                // Looks at the link itself, so that a link to nothing counts as taken and is not
                // written through.
                if (fs::exists(fs::symlink_status(path))) continue;
                switch (random() % 12) {
                    case 0: fs::create_directory(path); break;
                    case 1: fs::create_symlink(dir + "/nowhere", path); break;
                    case 2: fs::create_directory_symlink(Dir("Message"), path); break;
                    default: Touch(path); break;
                }
            }
        }
        const auto former = formerLookUp(dir);
        auto recorded = [&](int32_t user) {
            return !readTimes->GetItem(static_cast<uint32_t>(user)).IsEmpty();
        };
        int32_t expectedCount = 0;
        std::vector<std::pair<int32_t, int32_t>> expectedList;  // user, time (0: unread)
        for (const uint32_t user : recipients) {
            const auto id = static_cast<int32_t>(user);
            Found found;
            int32_t time = 0;
            // The record goes before the files: a user with both keeps the recorded time and is
            // counted once.
            if (recorded(id)) {
                time = readTimes->GetItem(user).GetInt();
            } else if (former(id, &found)) {
                time = found.change;
            }
            if (recorded(id) || former(id, &found)) ++expectedCount;
            // The writer is moved to the head of the list, and the other recipients keep their
            // order in "UIDs".
            auto at = id == static_cast<int32_t>(writer) ? expectedList.begin() : expectedList.end();
            expectedList.insert(at, {id, time});
        }
        Found unused;
        // A writer outside "UIDs" is added to the list and counts as a reader if there is a mark.
        // The entry itself shows no time, even when one is recorded.
        if (writer == 45) {
            if (recorded(45) || former(45, &unused)) ++expectedCount;
            expectedList.insert(expectedList.begin(), {45, 0});
        }

        EXPECT_EQ(Files().CountMessageReaders(message), expectedCount) << seed;
        const HDataObjectInfo identity(0, HValue(), oid);
        // Reaches past both ends of the plain IDs, so users without a file are asked as well.
        for (int32_t user = -4; user <= 50; ++user) {
            Found expected, found;
            const bool expectRead = former(user, &expected);
            EXPECT_EQ(Files().HasReaderRead(nullptr, identity, user), expectRead) << seed << user;
            HFileStatus entry;
            // Must agree with HasReaderRead for each user, as both answer the same question and
            // this one also fills the entry.
            ASSERT_EQ(Files().FindMessageReaderFile(entry, 0, HValue(), oid, user), expectRead)
                << seed << " " << user;
            if (!expectRead) continue;
            found = Found{entry.GetFullPath().GetText(), entry.GetChangeTime(),
                          entry.GetAccessTime(), entry.GetModifyTime()};
            EXPECT_EQ(found, expected) << seed << " " << user << " " << expected.path;
        }
        ASSERT_EQ(Files().LoadMessageStatuses(message), 1);
        std::vector<std::pair<int32_t, int32_t>> list;
        HPosition pos = Files().GetEntries().GetHeadPosition();
        while (pos != nullptr) {
            HMessageStatus* entry = Files().GetEntries().GetNext(pos);
            list.emplace_back(entry->GetValue("UID").GetInt(),
                              entry->GetValue("TimeStamp").GetInt());
        }
        EXPECT_EQ(list, expectedList) << seed;
        std::error_code ec;
        // Where the path is a link this removes just the link, so its target needs a removal of
        // its own.
        fs::remove_all(dir, ec);
        fs::remove_all(Dir("elsewhere"), ec);
    }
}

TEST_F(StatusFilesTest, RecordMessageReadCountsEachReaderOnce) {
    HObject* message = NewReadMessage(1, {2, 3});
    HValue time;
    time.SetTimeStamp(kReadTime);
    Files().RecordMessageRead(message, HValue(2), time);
    // The second call finds the reader in the record and must leave the count at 1.
    Files().RecordMessageRead(message, HValue(2), time);
    EXPECT_EQ(message->GetValue("ReaderCount").GetInt(), 1);
    HRecord* readTimes = AsRecord(message->GetObject("ReadTimes"));
    // Returns the new reader count, 2, and not a success flag. Without a record it returns 0 and
    // counts nobody.
    EXPECT_EQ(Files().AddReaderTime(message, readTimes, HValue(3), time), 2);
    EXPECT_EQ(Files().AddReaderTime(message, nullptr, HValue(3), time), 0);
    message->RemoveObject("ReadTimes");
    // Without "ReadTimes" the call leaves the message alone, and the count stays at the 2 reached
    // above.
    Files().RecordMessageRead(message, HValue(3), time);
    EXPECT_EQ(message->GetValue("ReaderCount").GetInt(), 2);
}

TEST_F(StatusFilesTest, ReaderListOrders) {
    // Two readers, two who have not read, and a writer outside "UIDs", so that each order below
    // has to place all three kinds.
    HObject* message = NewReadMessage(1, {10, 11, 20, 21});
    HRecord* readTimes = AsRecord(message->GetObject("ReadTimes"));
    HValue ten;
    ten.SetTimeStamp(1704157200);  // 10:00
    HValue eleven;
    eleven.SetTimeStamp(1704160800);  // 11:00
    readTimes->SetItem(10, ten);
    readTimes->SetItem(11, eleven);
    HMessageStatusFileManager& files = Files();
    ASSERT_EQ(files.LoadMessageStatuses(message), 1);
    EXPECT_EQ(files.GetValue("Size").GetInt(), 5) << "readers, non-readers and the writer";
    EXPECT_EQ(files.GetReaderCount(), 2);
    EXPECT_EQ(files.CountMessageReaders(message), 2);

    // Asks for a new iterator each time, so that a changed "Sort" or "Reverse" takes effect. The
    // key is "uid" here and "UID" elsewhere: case does not matter.
    auto walk = [&] {
        std::vector<int32_t> ids;
        HCollection* collection = static_cast<HCollection*>(files.QueryType(HTYPE_COLLECTION));
        HIterator* it = collection->GetIterator();
        while (it->HasNext()) ids.push_back(it->GetNext()->GetValue("uid").GetInt());
        return ids;
    };
    EXPECT_EQ(walk(), (std::vector<int32_t>{1, 10, 11, 20, 21})) << "writer at the head";
    files.SetValue("Reverse", HValue(1));
    EXPECT_EQ(walk(), (std::vector<int32_t>{21, 20, 11, 10, 1}));
    files.SetValue("Sort", HValue("timestamp"));
    files.SetValue("Reverse", HValue(0));
    // By time the latest reader comes first. Entries without a time follow in list order, which
    // puts the writer before 20 and 21.
    EXPECT_EQ(walk(), (std::vector<int32_t>{11, 10, 1, 20, 21}));
    files.SetInt("Reverse", 1);
    // The exact mirror of the order above, with the unread entries now in front.
    EXPECT_EQ(walk(), (std::vector<int32_t>{21, 20, 1, 10, 11}));

    files.SetValue("Sort", HValue("List"));
    files.SetInt("Reverse", 0);
    HIterator* it = files.GetIterator();
    while (it->HasNext()) it->GetNext();
    // Stepping past the end throws instead of giving null, so callers have to ask HasNext first.
    EXPECT_THROW(it->GetNext(), HInvalidArgumentException);
    // The manager offers itself as a collection but not as a target, and answers an unsupported
    // type with null.
    EXPECT_EQ(files.QueryType(HTYPE_TARGET), nullptr);

    // Counting another message leaves the loaded list's count alone.
    HObject* counted = NewReadMessage(40, {41});
    // Counting reads another message's marks while the list of the first is loaded; the two must
    // not share their result.
    EXPECT_EQ(files.CountMessageReaders(counted), 0);
    EXPECT_EQ(files.CountMessageReaders(message), 2);

    // A second message gets its own list.
    HObject* other = NewReadMessage(30, {31});
    ASSERT_EQ(files.LoadMessageStatuses(other), 1);
    // Nothing of the first list is left, and its sort settings are back at list order from above.
    EXPECT_EQ(walk(), (std::vector<int32_t>{30, 31}));
    EXPECT_EQ(files.GetReaderCount(), 0);
}

TEST_F(StatusFilesTest, RemovalNeverFollowsAPlantedLink) {
    HObject* message = NewReadMessage(1, {2});
    std::string dir = Dir("Message/" + std::to_string(message->GetOID()));
    // The target lies outside files_, so a file missing there afterwards could only have been
    // reached through the link.
    std::string target = root_ + "/elsewhere";
    Touch(target + "/keep");
    fs::create_directories(Dir("Message"));
    fs::create_directory_symlink(target, dir);
    // Reading through the link is refused: the reader file in the target
    // neither counts nor is merged away.
    Touch(target + "/2.20240102123456");
    // Set above any count reached here, so the merge does not queue the directory as complete.
    // What removes the link below is the explicit call.
    message->SetInt("UserCount", 5);
    EXPECT_FALSE(Files().HasReaderRead(nullptr, HDataObjectInfo(0, HValue(), message->GetOID()), 2));
    EXPECT_FALSE(Files().ReadStatusDirectory(message));
    // The merge itself succeeds: a refused directory is treated like one without reader files.
    EXPECT_EQ(Files().MergeReaderFiles(message), 1);
    EXPECT_EQ(Files().GetRemoveQueue().GetCount(), 0);
    Files().RemoveStatusDirectory(message);
    CommitMessageStatusFiles();
    // symlink_status shows that the link itself is gone. A plain exists() would follow it and
    // answer for the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
    EXPECT_TRUE(fs::exists(target + "/keep"));
    EXPECT_TRUE(fs::exists(target + "/2.20240102123456"));
}

// The data system has to write the databases before the status files. In the other order a read
// mark could reach the disk for a message that was never stored.
TEST_F(StatusFilesTest, AFailedPoolCommitStopsBeforeTheStatusFiles) {
    int32_t dbid = 0;
    HObject* messages = GetNewDatabasePrivateMessages(dbid);
    ASSERT_EQ(dbid, 10);
    HObject* message = NewObjectOfClass("Object", messages);
    // The message is in the pool file's collection, so the commit has a database write to do for
    // it.
    ASSERT_EQ(message_test::AsCollection(messages)->Add(message), 1);
    HDataObjectInfo identity(1, HValue(dbid), message->GetOID());
    Files().MarkMessageRead(identity, 7);
    ASSERT_EQ(Files().GetCreateQueue().GetCount(), 1);

    // The file cannot take the write: SQLite's page limit stands for a full
    // disk.
    HDatabaseFileInfo* file = GetMessageDatabaseManager()->FindFileByKey(HValue(10));
    // The limit set below belongs to this connection, so it must be open already.
    ASSERT_NE(file->database.GetConnection(), nullptr);
    // SQLite does not lower the limit below the pages a database already has, so the file keeps
    // its present size and cannot grow.
    ASSERT_EQ(sqlite3_exec(file->database.GetConnection(), "PRAGMA max_page_count=1", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // 50 texts of 2000 characters are about 100,000 bytes, more than the free room in the existing
    // pages is expected to hold.
    for (int i = 0; i < 50; ++i) message->SetString(("Text" + std::to_string(i)).c_str(),
                                                    std::string(2000, 'x').c_str());
    EXPECT_EQ(CodeOf([&] { system_->Commit(); }), 403);
    // The queued mark would have created this directory, so its absence shows that the commit
    // stopped at the database error.
    EXPECT_FALSE(fs::exists(Dir("Message/Confirmed"))) << "no status file after the failure";
}

}  // namespace
