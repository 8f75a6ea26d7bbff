// Index upkeep: rebuilds in steps that commit with reload (the result
// decoded by the independent B-tree reader; SIGTERM after the first commit
// does not stop them),
// the creator index with its four kinds of parts, completeness checks and
// repairs, sort settings, and the removal of records wholesale.

#include "db/HDBIndexUpkeep.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../odb/StoredTreeSupport.h"
#include "DBRecordSupport.h"
#include "db/HDBIndexMap.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRowSet.h"
#include "server/HSystem.h"

using namespace db_test;

namespace {

// Turns raw bytes into lower-case hex, so keys holding bytes above 0x7f can be compared and
// printed: "\x82\xa0" gives "82a0". The loop variable is an unsigned char; a signed one would make
// c >> 4 negative for such bytes and index before the digits.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A record's key in "WhatsNew": "MTime", or "CTime" without one.
HValue WhatsNewKey(HObject* record) {
    const HValue& modified = record->GetValue("MTime");
    // The key is returned as a copy, not a reference into the record, so a caller can keep it as
    // the old key while it changes the record's "MTime".
    return HValue(modified.IsEmpty() ? record->GetValue("CTime") : modified);
}

// Helpers for index tests. The creator index is reached as user ID, then part name ("Records",
// "WhatsNew", "CreateTime" or a field ID in decimal), then the holder's relation "Index".
// CommitRun begins a new run, so the tests look records and maps up again after it instead of
// keeping pointers across it.
class IndexUpkeepTest : public RecordsFixture {
protected:
    // Runs the call and gives the code of the HServerException it raised, or 0 when it returned
    // normally. An exception of another type is not caught here and fails the test.
    static int32_t Code(const std::function<void()>& call) {
        try {
            call();
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }
    // The relation "Index" of a creator's part, or null.
    HMap* Part(uint32_t uid, const std::string& key) {
        // Each step of the way may be missing: no creator index, no entry for the user, no such
        // part, a holder that is no target. All of them end in null, so a test can ask for a part
        // that was never made.
        HMap* creators = Map(Inner()->GetObject("CreatorIndex"));
        HValue id;
        // The creators are keyed by the user ID as a DWord, while the parts below are keyed by
        // text.
        id.SetDWord(uid);
        HMap* parts = creators != nullptr ? Map(creators->Lookup(id)) : nullptr;
        HObject* holder = parts != nullptr ? parts->Lookup(HValue(key.c_str())) : nullptr;
        auto* target = holder != nullptr ? static_cast<HTarget*>(holder->QueryType(HTYPE_TARGET))
                                         : nullptr;
        return target != nullptr ? Map(target->GetRelation("Index")) : nullptr;
    }
    int32_t PartCount(uint32_t uid, const std::string& key) {
        HMap* part = Part(uid, key);
        // -1 tells a missing part from one that exists and is empty, which gives 0.
        return part != nullptr ? Count(dynamic_cast<HObject*>(part)) : -1;
    }
    // Thirty records: every third is Hanako's, the rest Taro's; every fifth
    // has no "MTime"; the number field holds n % 7.
    void MakeCreatorRecords(uint32_t fid) {
        const int32_t now = system_->GetRequestTime();
        MakeRecords(1, 30, [&](uint32_t n, HDBRecord* record) {
            // Multiples of 3 go to user 1, so of the numbers 1 to 30 Hanako has 10 and Taro 20.
            // The part counts expected in the tests rest on this split.
            const size_t user = n % 3 == 0 ? 1 : 0;
            record->SetDWord("UID", UserID(user));
            record->SetString("Creater", user == 0 ? "Taro" : "Hanako");
            // The integer division gives neighbours the same time: records 2 and 3 both get now -
            // 1. The "WhatsNew" indexes therefore hold several records under one key, and an entry
            // has to be told apart by its object ID as well.
            if (n % 5 != 0) record->SetTimeStamp("MTime", now - static_cast<int32_t>(n) / 2);
            record->SetItem(fid, HValue(static_cast<int32_t>(n % 7)));
        });
        // Both maps are made after the records and are not filled here; a test that needs entries
        // in them adds or rebuilds them itself.
        GetOrCreateChild(Inner(), "CreateTimeIndex", HTYPE_MAP, "DBIndexMap");
        GetOrCreateChild(Inner(), "WhatsNew", HTYPE_MAP, "DBIndexMap");
    }
    std::string FieldKey(uint32_t fid) { return std::to_string(fid); }
};

// Follows one rebuild through its steps, then compares the stored tree with a table built from the
// records themselves. With 2500 records the steps cover 1 to 1000, 1001 to 2000 and 2001 to 2500.
TEST_F(IndexUpkeepTest, FieldIndexRebuildRunsInCommittedSteps) {
    REQUIRE_COMPONENT(ReaderAvailable(), "python3 and the B-tree reader");
    const uint32_t fid = AddField("String", true);
    const std::string texts[] = {"b", "1", "C", "a", "", "\x82\xa0", "\xb1", "zz", "Ab", "a\x82\xa0"};
    std::map<uint32_t, std::string> expected;  // record OID -> shown key
    MakeRecords(1, 2500, [&](uint32_t n, HDBRecord* record) {
        // Every eleventh record has no value for the field.
        if (n % 11 == 0) return;
        record->SetItem(fid, HValue(texts[n % 10].c_str()));
    });
    CommitRun();
    HDBRecords* records = Records();
    records->SetValue("CanIterate", HValue(1));
    for (HIterator* it = records->GetIterator(); it->HasNext();) {
        HObject* record = it->GetNext();
        const uint32_t n = record->GetValue("RNumber").GetDWord();
        const std::string& text = texts[n % 10];
        // The condition of the ?: is the whole "n % 11 == 0 || text.empty()". A record without a
        // value and one with an empty text are both expected as "e"; record 5 has "\x82\xa0" and
        // is expected as "s:82a0".
        expected[record->GetOID()] = n % 11 == 0 || text.empty() ? "e" : "s:" + Hex(text);
    }

    ReloadProbe probe;
    // The probe watches the record map: a step that commits with reload shows in Reloaded(), and
    // the last step must not show there.
    probe.Arm(Records());
    uint32_t position = 1;
    // A return of 1 asks for another call, with the position moved to the first record of the next
    // step. The last step returns 0 and leaves the position at 2001, so the return value, not the
    // position, ends a caller's loop.
    EXPECT_EQ(1, RebuildFieldIndexStep(did_, fid, &position));
    EXPECT_EQ(1001u, position);
    EXPECT_TRUE(probe.Reloaded());
    EXPECT_EQ(1, RebuildFieldIndexStep(did_, fid, &position));
    EXPECT_EQ(2001u, position);
    EXPECT_TRUE(probe.Reloaded());
    EXPECT_EQ(0, RebuildFieldIndexStep(did_, fid, &position));
    EXPECT_EQ(2001u, position);
    EXPECT_FALSE(probe.Reloaded()) << "the last step leaves the commit to the request";
    HObject* index = Field(fid)->GetObject("Index");
    EXPECT_EQ(2500, Count(index));
    const uint32_t indexOID = index->GetOID();
    // The run's commit closes the file: the independent reader sees it.
    system_->Commit();
    system_->Close();

    const StoredTree tree = ReadStoredTree(DatabaseFile(did_), indexOID);
    ASSERT_TRUE(tree.ran);
    EXPECT_TRUE(tree.errors.empty()) << tree.Errors();
    EXPECT_EQ("DBIndexMap", tree.className);
    EXPECT_EQ(2500, tree.count);
    std::map<uint32_t, std::string> stored;
    // Keyed by object ID, this map folds two entries of one record into one. The check that the
    // tree counts 2500 entries covers that case, and the comparison below covers missing records
    // and wrong keys.
    for (const auto& entry : tree.entries) stored[entry.oid] = entry.key;
    EXPECT_EQ(expected, stored);
    // The stored order (checked item by item by the reader) is the listing
    // order backwards: the double-byte text first, the empty values last.
    ASSERT_FALSE(tree.entries.empty());
    EXPECT_EQ("e", tree.entries.back().key);
    EXPECT_EQ("s:" + Hex("\x82\xa0"), tree.entries.front().key);
    Restart();
}

// A step must move the position forward or report that it is done. Otherwise a caller that loops
// until 0 would index the same records without end.
TEST_F(IndexUpkeepTest, StepWhosePositionCannotMoveReportsDone) {
    const uint32_t fid = AddField("Number", true);
    MakeRecords(1, 2100, nullptr);
    // A record whose stored number lies behind the position.
    RecordNumber(2001)->SetDWord("RNumber", 5);
    CommitRun();
    ReloadProbe probe;
    probe.Arm(Records());
    uint32_t position = 1001;
    EXPECT_EQ(0, RebuildFieldIndexStep(did_, fid, &position));
    EXPECT_EQ(1001u, position);
    EXPECT_FALSE(probe.Reloaded());
    // A field that is gone, and a map that is no stored "DBRecords", end
    // the steps at once.
    position = 1;
    EXPECT_EQ(0, RebuildFieldIndexStep(did_, fid + 100000, &position));
}

// Rebuilds in a child process that sends itself SIGTERM between two steps, then checks both how
// the child ended and what it stored.
TEST_F(IndexUpkeepTest, TerminationSignalAfterFirstCommitDoesNotStopRebuild) {
    const uint32_t fid = AddField("String", true);
    MakeRecords(1, 3000, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(fid, HValue(std::to_string(n % 97).c_str()));
    });
    CommitRun();
    // Closed before the fork so that parent and child do not share an open database. The child
    // opens its own run, and the parent opens one again after the child has ended.
    system_->Close();
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The signal's default would end the process; an earlier test of
        // this process may have left it ignored.
        signal(SIGTERM, SIG_DFL);
        int code = 3;
        try {
            Restart();
            uint32_t position = 1;
            int32_t commits = 0;
            while (RebuildFieldIndexStep(did_, fid, &position) != 0) {
                // Sent after the first committed step, when the index is partly built. If the
                // signal still had its default action here, the child would end at once and
                // WIFEXITED below would be false.
                if (++commits == 1) kill(getpid(), SIGTERM);
            }
            system_->Commit();
            system_->Close();
            // 3000 records take two steps that return 1 (positions 1001 and 2001) and a third that
            // returns 0, so two commits are counted. Exit code 2 means another number of steps, 4
            // an exception.
            code = commits == 2 ? 0 : 2;
        } catch (...) {
            code = 4;
        }
        // _exit leaves the child without running the parent's exit handlers or returning into the
        // test runner, which would otherwise go on with the remaining tests in both processes.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status));
    Restart();
    // Counted in the parent's new run, so this reads what the child committed.
    EXPECT_EQ(3000, Count(Field(fid)->GetObject("Index")));
}

// Covers the calls that keep an index in step with one record: adding, moving, adding where the
// old entry is missing, and the codes raised when an index is absent or an entry cannot be made.
TEST_F(IndexUpkeepTest, SingleRecordUpkeepAndItsRefusals) {
    const uint32_t fid = AddField("Number", true);
    const uint32_t plain = AddField("Number", false);
    MakeRecords(1, 3, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(fid, HValue(static_cast<int32_t>(n * 10)));
        record->SetDWord("UID", UserID(0));
    });
    GetOrCreateChild(Inner(), "CreateTimeIndex", HTYPE_MAP, "DBIndexMap");
    HObject* whatsNew = GetOrCreateChild(Inner(), "WhatsNew", HTYPE_MAP, "DBIndexMap");
    CommitRun();
    HObject* inner = Inner();
    HDBRecord* record = RecordNumber(1);
    // With a last argument of 1 the record is entered as new and the old value is left empty. The
    // later calls pass 0 together with the value the record had before.
    UpdateFieldIndex(inner, Field(fid), record, HValue::Empty, 1);
    UpdateCreateTimeIndex(inner, record, HValue::Empty, 1);
    // Copied, since it serves below as the old key of the "WhatsNew" entry and as the base of the
    // later time.
    const HValue created(record->GetValue("CTime"));
    SetIndexKey(inner, inner->GetObject("WhatsNew"), record, HValue::Empty, created);
    HMap* index = Map(Field(fid)->GetObject("Index"));
    EXPECT_EQ(1, index->Contains(HValue(10), record->GetOID()));
    // A changed value moves the entry.
    record->SetItem(fid, HValue(15));
    UpdateFieldIndex(inner, Field(fid), record, HValue(10), 0);
    EXPECT_EQ(1, index->Contains(HValue(15), record->GetOID()));
    // The count shows that the entry under 10 is gone; finding 15 alone would also pass if the
    // record were listed twice.
    EXPECT_EQ(1, Count(Field(fid)->GetObject("Index")));
    // A record whose old entry is missing is added under its value, whether
    // the value changed or not; the other entries stay.
    HDBRecord* second = RecordNumber(2);
    second->SetItem(fid, HValue(25));
    UpdateFieldIndex(inner, Field(fid), second, HValue(20), 0);
    EXPECT_EQ(1, index->Contains(HValue(25), second->GetOID()));
    EXPECT_EQ(0, index->Contains(HValue(20), second->GetOID()));
    HDBRecord* third = RecordNumber(3);
    // Old and new value are both 30, yet the entry has to be made. An update that returned early
    // on equal values would leave this record out of the index.
    UpdateFieldIndex(inner, Field(fid), third, HValue(30), 0);
    EXPECT_EQ(1, index->Contains(HValue(30), third->GetOID()));
    EXPECT_EQ(1, index->Contains(HValue(15), record->GetOID()));
    EXPECT_EQ(3, Count(Field(fid)->GetObject("Index")));
    index->RemoveEntry(HValue(25), second->GetOID());
    index->RemoveEntry(HValue(30), third->GetOID());
    HValue later;
    later.SetTimeStamp(created.GetInt() + 60);
    // Moves the entry from the creation time to one 60 seconds later. A count of 1 afterwards
    // shows that the old key did not stay behind.
    SetIndexKey(inner, inner->GetObject("WhatsNew"), record, created, later);
    EXPECT_EQ(1, Map(inner->GetObject("WhatsNew"))->Contains(later, record->GetOID()));
    EXPECT_EQ(1, Count(inner->GetObject("WhatsNew")));
    // Creator rights are off: no creator index is written.
    AddToCreatorIndex(inner, record);
    EXPECT_EQ(nullptr, inner->GetObject("CreatorIndex"));
    (void)whatsNew;

    // Three ways of having no index give code 501: a field made without one, a null map, and a
    // creation-time index that was removed just before the call.
    EXPECT_EQ(501, Code([&] { UpdateFieldIndex(inner, Field(plain), record, HValue::Empty, 1); }));
    EXPECT_EQ(501, Code([&] { SetIndexKey(inner, nullptr, record, HValue::Empty, later); }));
    inner->RemoveObject("CreateTimeIndex");
    EXPECT_EQ(501, Code([&] { UpdateCreateTimeIndex(inner, record, HValue::Empty, 1); }));
    // Turning creator rights on rebuilds the creator index; a number that
    // is there already is refused.
    CreatorRightsOn();
    // All three records carry Taro's user ID, so his "Records" part holds three and adding number
    // 1 again meets an existing key.
    EXPECT_EQ(3, PartCount(UserID(0), "Records"));
    EXPECT_EQ(101, Code([&] { AddToCreatorIndex(Inner(), RecordNumber(1)); }));
    // An unattached record is refused by the index.
    HObject* loose = NewObjectOfClass("DBRecord", Inner());
    EXPECT_EQ(101, Code([&] { UpdateFieldIndex(Inner(), Field(fid), loose, HValue::Empty, 1); }));
}

// Checks the size of each part for both creators, then follows a single record into its parts, and
// last asks for a field part with and without regard to who is signed in.
TEST_F(IndexUpkeepTest, CreatorIndexRebuildFillsAllFourKinds) {
    const uint32_t fid = AddField("Number", true);
    MakeCreatorRecords(fid);
    CreatorRightsOn();
    CommitRun();
    RebuildCreatorIndex(did_, 0);  // the catalogue's entry
    CommitRun();
    for (const std::string& key : {std::string("Records"), std::string("WhatsNew"),
                                   std::string("CreateTime"), FieldKey(fid)}) {
        EXPECT_EQ(20, PartCount(UserID(0), key)) << key;
        EXPECT_EQ(10, PartCount(UserID(1), key)) << key;
    }
    // A record without "MTime" is in "WhatsNew" under its "CTime".
    HDBRecord* record = RecordNumber(5);
    ASSERT_TRUE(record->GetValue("MTime").IsEmpty());
    EXPECT_EQ(1, Part(UserID(0), "WhatsNew")->Contains(record->GetValue("CTime"), record->GetOID()));
    EXPECT_EQ(1, Part(UserID(0), FieldKey(fid))->Contains(HValue(5), record->GetOID()));
    EXPECT_EQ(1, Part(UserID(0), "Records")->Contains(HValue(5), record->GetOID()));
    // The record itself also holds relations for its parts, named "Creator" plus the part name;
    // for a field that is "Creator" and the field ID.
    EXPECT_NE(nullptr, record->GetRelation("CreatorRecords"));
    EXPECT_NE(nullptr, record->GetRelation(("Creator" + FieldKey(fid)).c_str()));
    EXPECT_TRUE(AreCreatorIndexesComplete(Inner()));
    EXPECT_TRUE(HasCreatorFieldIndex(did_, fid, false));
    EXPECT_FALSE(HasCreatorFieldIndex(did_, fid + 1, false));
    SignIn(1);
    // With true the question is about the signed-in user's own entry, so the answer turns to false
    // after SignOut although the index is unchanged.
    EXPECT_TRUE(HasCreatorFieldIndex(did_, fid, true));
    EXPECT_NE(nullptr, GetCurrentUserCreatorEntry(Inner()));
    SignOut();
    EXPECT_EQ(nullptr, GetCurrentUserCreatorEntry(Inner()));
    EXPECT_FALSE(HasCreatorFieldIndex(did_, fid, true));
}

// A record that changes hands must leave every part of the old creator and enter those of the new
// one, under its new keys, while the database's own "WhatsNew" follows the changed time.
TEST_F(IndexUpkeepTest, CreatorChangeMovesRecordBetweenCreators) {
    const uint32_t fid = AddField("Number", true);
    MakeCreatorRecords(fid);
    CreatorRightsOn();
    CommitRun();
    RebuildCreatorIndexInSteps(did_, 0);
    // The database's own indexes, as the record code keeps them.
    HObject* inner = Inner();
    for (uint32_t n = 1; n <= 30; ++n) {
        HDBRecord* record = RecordNumber(n);
        Map(inner->GetObject("WhatsNew"))->Add(WhatsNewKey(record), record);
    }
    CommitRun();

    HDBRecord* record = RecordNumber(1);
    // Taken before "MTime" is overwritten. Afterwards the record no longer tells under which key
    // its entries are stored, and the move needs that key to find them.
    const HValue oldKey(WhatsNewKey(record));
    record->SetDWord("UID", UserID(1));
    record->SetTimeStamp("MTime", system_->GetRequestTime());
    MoveRecordToCreator(Inner(), record, UserID(0), oldKey);
    for (const std::string& key : {std::string("Records"), std::string("WhatsNew"),
                                   std::string("CreateTime"), FieldKey(fid)}) {
        // One record has moved: 20 - 1 = 19 for Taro and 10 + 1 = 11 for Hanako, in all four
        // parts.
        EXPECT_EQ(19, PartCount(UserID(0), key)) << key;
        EXPECT_EQ(11, PartCount(UserID(1), key)) << key;
    }
    HValue now;
    now.SetTimeStamp(system_->GetRequestTime());
    EXPECT_EQ(1, Map(Inner()->GetObject("WhatsNew"))->Contains(now, record->GetOID()));
    EXPECT_EQ(1, Part(UserID(1), "WhatsNew")->Contains(now, record->GetOID()));
    EXPECT_TRUE(AreCreatorIndexesComplete(Inner()));

    // Without a part map of the old creator the record still reaches the
    // new creator's parts.
    RemoveCreatorIndex(Inner());
    HDBRecord* other = RecordNumber(2);
    other->SetDWord("UID", UserID(1));
    // The time of this record does not change, so the key computed now is still the old one.
    MoveRecordToCreator(Inner(), other, UserID(0), WhatsNewKey(other));
    EXPECT_EQ(1, PartCount(UserID(1), "Records"));
    EXPECT_EQ(1, PartCount(UserID(1), FieldKey(fid)));
    // -1, not 0: the move makes parts for the new creator and none for the old one.
    EXPECT_EQ(-1, PartCount(UserID(0), "Records"));
    CommitRun();
    EXPECT_EQ(1, PartCount(UserID(1), "CreateTime"));
}

// Passing a field ID rebuilds that field's parts alone, while 0 and the repair cover all parts.
// Entries removed by hand from two parts show which of them a rebuild has touched.
TEST_F(IndexUpkeepTest, OneFieldRebuildLeavesTheOtherParts) {
    const uint32_t fid = AddField("Number", true);
    MakeCreatorRecords(fid);
    CreatorRightsOn();
    CommitRun();
    RebuildCreatorIndexInSteps(did_, 0);
    CommitRun();
    HDBRecord* record = RecordNumber(1);
    // Record 1 is Taro's, has an "MTime" and the field value 1 % 7 = 1, so it can be taken out of
    // both parts under known keys.
    ASSERT_EQ(1, Part(UserID(0), "WhatsNew")->RemoveEntry(record->GetValue("MTime"),
                                                          record->GetOID()));
    ASSERT_EQ(1, Part(UserID(0), FieldKey(fid))->RemoveEntry(HValue(1), record->GetOID()));
    EXPECT_FALSE(AreCreatorIndexesComplete(Inner()));
    RebuildCreatorIndexInSteps(did_, fid);
    EXPECT_EQ(20, PartCount(UserID(0), FieldKey(fid)));
    EXPECT_EQ(19, PartCount(UserID(0), "WhatsNew"));
    EXPECT_EQ(20, PartCount(UserID(0), "Records"));
    // Complete although Taro's "WhatsNew" part still lacks an entry: a gap there does not make
    // this check fail, while a gap in a field part does, as the next block shows.
    EXPECT_TRUE(AreCreatorIndexesComplete(Inner()));

    // A hand-removed field part entry makes the index incomplete; the
    // repair rebuilds every part.
    CommitRun();
    record = RecordNumber(4);
    ASSERT_EQ(1, Part(UserID(0), FieldKey(fid))->RemoveEntry(HValue(4), record->GetOID()));
    EXPECT_FALSE(AreCreatorIndexesComplete(Inner()));
    RepairCreatorIndex(did_);
    EXPECT_TRUE(AreCreatorIndexesComplete(Inner()));
    // The repair was called for by the field part, but it also brings back the "WhatsNew" entry
    // that was removed earlier.
    EXPECT_EQ(20, PartCount(UserID(0), "WhatsNew"));
    EXPECT_EQ(20, PartCount(UserID(0), FieldKey(fid)));
}

// The indexes are made after their records or left unfilled, so the checks first fail and pass
// after the repair or rebuild. The second field begins without an index, which does not keep the
// field check from passing.
TEST_F(IndexUpkeepTest, FieldIndexChecksRepairsAndSortSettings) {
    const uint32_t sorted = AddField("Number", true);
    const uint32_t other = AddField("String", false);
    MakeRecords(1, 40, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(sorted, HValue(static_cast<int32_t>(n)));
        record->SetItem(other, HValue(std::to_string(n).c_str()));
    });
    CommitRun();
    EXPECT_FALSE(AreFieldIndexesComplete(Inner()));  // the index is empty
    RepairFieldIndexes(did_);
    EXPECT_TRUE(AreFieldIndexesComplete(Inner()));
    EXPECT_EQ(1, Field(sorted)->GetValue("ValidIndex").GetInt());
    EXPECT_EQ(40, Count(Field(sorted)->GetObject("Index")));

    // Sorting asked for: the index is built and "Sort" set; not asked for:
    // "Sort" goes, the index stays.
    UpdateFieldSort(did_, Field(other), 1, 0);
    EXPECT_EQ(1, Field(other)->GetValue("Sort").GetInt());
    EXPECT_EQ(40, Count(Field(other)->GetObject("Index")));
    UpdateFieldSort(did_, Field(other), 0, 0);
    // Switching sorting off removes the value instead of storing 0, so a reader finds "Sort"
    // either set or absent.
    EXPECT_TRUE(Field(other)->GetValue("Sort").IsEmpty());
    EXPECT_EQ(1, Field(other)->GetValue("ValidIndex").GetInt());

    // The first listed field takes sortFirst, the others their own "Sort".
    Field(sorted)->RemoveValue("Sort");
    // A stored 0 counts as not sorted: the call below removes it. The first field has no "Sort" of
    // its own and takes the 1 passed as the last argument.
    Field(other)->SetInt("Sort", 0);
    ApplyFieldSortFlags(did_, {sorted, other}, 1);
    EXPECT_EQ(1, Field(sorted)->GetValue("Sort").GetInt());
    EXPECT_TRUE(Field(other)->GetValue("Sort").IsEmpty());
    RebuildSortedFieldIndexes(did_, {sorted, other});
    EXPECT_EQ(40, Count(Field(sorted)->GetObject("Index")));

    // The creation-time index.
    GetOrCreateChild(Inner(), "CreateTimeIndex", HTYPE_MAP, "DBIndexMap");
    EXPECT_FALSE(IsCreateTimeIndexComplete(Inner()));
    RebuildCreateTimeIndex(did_);
    EXPECT_TRUE(IsCreateTimeIndexComplete(Inner()));
    EXPECT_EQ(40, Count(Inner()->GetObject("CreateTimeIndex")));
}

// Deletes by a searched text in two batches and checks that the record map, the three indexes and
// the file directories agree afterwards.
TEST_F(IndexUpkeepTest, DeleteRecordsBatchRemovesSelectedPages) {
    const uint32_t text = AddField("String", true);
    const uint32_t file = AddField("File", false);
    GetOrCreateChild(Inner(), "CreateTimeIndex", HTYPE_MAP, "DBIndexMap");
    GetOrCreateChild(Inner(), "WhatsNew", HTYPE_MAP, "DBIndexMap");
    const std::string fileDir = std::string(GetFileDirectory()) + "/DB/" + std::to_string(did_) +
                                "/" + std::to_string(file) + "/";
    MakeRecords(1, 2000, [&](uint32_t n, HDBRecord* record) {
        // Every fourth record stays: 500 of 2000 are kept and 1500 are to be deleted.
        record->SetItem(text, HValue(n % 4 == 0 ? "keep" : "delete"));
        // Numbers such as 1, 50, 51, 100 and 101 get a file. Multiples of 100 among them are kept,
        // the others deleted, so both outcomes are tested on directories.
        if (n % 50 <= 1) {
            record->SetItem(file, HValue("a.txt"));
            std::filesystem::create_directories(fileDir + std::to_string(n));
            std::ofstream(fileDir + std::to_string(n) + "/a.txt") << "x";
        }
    });
    CommitRun();
    HObject* inner = Inner();
    for (uint32_t n = 1; n <= 2000; ++n) {
        HDBRecord* record = RecordNumber(n);
        SetIndexKey(inner, inner->GetObject("WhatsNew"), record, HValue::Empty,
                    record->GetValue("CTime"));
    }
    CommitRun();
    RebuildFieldIndex(did_, Field(text));
    RebuildCreateTimeIndex(did_);
    CommitRun();
    EXPECT_EQ(2000, Count(Field(text)->GetObject("Index")));

    // The search condition factory's stand-in: the text occurs in the
    // record's value of the text field.
    struct Contains : HDBRowSetCondition {
        uint32_t fid;
        std::string text;
        bool Match(HObject* object) override {
            auto* record = static_cast<HRecord*>(object->QueryType(HTYPE_RECORD));
            return record != nullptr &&
                   std::string(record->GetItem(fid).GetText()).find(text) != std::string::npos;
        }
    };
    // The captured "text" is the ID of the text field, whereas the condition's member "text" is
    // the searched string.
    GetDBConditionServices().build = [text](uint32_t did, int32_t access, const HStringList*,
                                            HObject*, const char* searched) {
        EXPECT_EQ(1, access);  // the rights flag is on
        (void)did;
        auto* condition = new Contains();
        condition->fid = text;
        condition->text = searched;
        return static_cast<HDBRowSetCondition*>(condition);
    };
    ReloadProbe probe;
    probe.Arm(Inner()->GetObject("WhatsNew"));
    HValue position;
    // An empty position starts at the beginning. The first call removes 1000 of the 1500 matches,
    // commits and returns 1 with the position set; the second goes on from there, removes the
    // other 500 and returns 0.
    EXPECT_EQ(1, DeleteRecordsBatch(did_, "delete", nullptr, 0, position));
    EXPECT_TRUE(probe.Reloaded());
    EXPECT_FALSE(position.IsEmpty());
    EXPECT_EQ(1000, Count(Records()));
    EXPECT_EQ(0, DeleteRecordsBatch(did_, "delete", nullptr, 0, position));
    EXPECT_EQ(500, Count(Records()));
    for (const char* name : {"WhatsNew", "CreateTimeIndex"}) {
        EXPECT_EQ(500, Count(Inner()->GetObject(name))) << name;
    }
    EXPECT_EQ(500, Count(Field(text)->GetObject("Index")));
    // The files are looked at after this commit, as their removal takes effect with it and not
    // with the deletion of the record.
    CommitRun();
    for (uint32_t n = 1; n <= 2000; ++n) {
        if (n % 50 > 1) continue;
        EXPECT_EQ(n % 4 == 0, std::filesystem::exists(fileDir + std::to_string(n))) << n;
    }
    EXPECT_EQ(500, Count(Records()));
    EXPECT_TRUE(AreFieldIndexesComplete(Inner()));

    GetDBConditionServices() = HDBConditionServices();
    // A selection that names a missing query deletes nothing.
    HValue start;
    // The call with neither text nor query selects every record, so a query ID that leads nowhere
    // must be told apart from 0. Treating it as no selection would empty the database.
    EXPECT_EQ(0, DeleteRecordsBatch(did_, nullptr, nullptr, 12345, start));
    EXPECT_EQ(500, Count(Records()));
}

// Besides the records and their indexes, clearing resets the counters: the numbering field returns
// from 60 to its "Start" of 5, and "LastNumber" is removed.
TEST_F(IndexUpkeepTest, ClearAllRecordsEmptiesEverything) {
    const uint32_t sorted = AddField("Number", true);
    const uint32_t numbering = AddField("Numbering", false);
    Field(numbering)->SetInt("Start", 5);
    Field(numbering)->SetInt("NextNumber", 60);
    Inner()->SetInt("LastNumber", 40);
    GetOrCreateChild(Inner(), "CreateTimeIndex", HTYPE_MAP, "DBIndexMap");
    MakeRecords(1, 40, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(sorted, HValue(static_cast<int32_t>(n)));
    });
    CommitRun();
    RebuildFieldIndex(did_, Field(sorted));
    RebuildCreateTimeIndex(did_);
    // Gives the comment index an entry, so that its count of 0 after the clearing says something.
    UpdateCommentTimeIndex(Inner(), RecordNumber(3), system_->GetRequestTime());
    const std::string dir = std::string(GetFileDirectory()) + "/DB/" + std::to_string(did_);
    std::filesystem::create_directories(dir + "/7/3");
    std::ofstream(dir + "/7/3/f.txt") << "x";
    // A link in the directory is removed, never followed.
    const std::string outside = root_ + "outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/keep.txt") << "x";
    std::filesystem::create_directory_symlink(outside, dir + "/link");
    CommitRun();

    ClearAllRecords(did_, Inner(), 1);
    for (const char* name : {"Records", "WhatsNew", "CreateTimeIndex", "CommentTimeIndex"}) {
        EXPECT_EQ(0, Count(Inner()->GetObject(name))) << name;
    }
    EXPECT_EQ(0, Count(Field(sorted)->GetObject("Index")));
    EXPECT_EQ(5, Field(numbering)->GetValue("NextNumber").GetInt());
    EXPECT_TRUE(Inner()->GetValue("LastNumber").IsEmpty());
    // The directory is still there after the call and gone after the commit. Files cannot be
    // rolled back as stored objects can, so they have to wait for the commit.
    EXPECT_TRUE(std::filesystem::exists(dir));
    CommitRun();
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_TRUE(std::filesystem::exists(outside + "/keep.txt"));
    EXPECT_EQ(0, Count(Records()));
}

// A damaged node whose entry names the database's own root object (found
// by fuzzing the template import): the entry goes and the root stays, with
// the record map it holds (removing the root freed the map in the middle of
// its own walk).
TEST_F(IndexUpkeepTest, ClearAllRecordsLeavesAnObjectADamagedEntryNames) {
    MakeRecords(1, 3, [](uint32_t, HDBRecord*) {});
    CommitRun();
    const uint32_t root = Inner()->GetOID();
    HValue key;
    key.SetDWord(2);
    HDWordItem* item = Records()->FindFirst(key);
    ASSERT_NE(item, nullptr);
    item->oid = root;
    // With the cached pointer cleared, the entry has nothing but the object ID to lead to its
    // object, as it would when freshly read from a damaged node.
    item->object = nullptr;

    ClearAllRecords(did_, Inner(), 1);
    EXPECT_EQ(0, Count(Records()));
    EXPECT_EQ(root, Inner()->GetOID());
    CommitRun();
    // Asked again after the commit, since a removal of the root might show only in the stored
    // state.
    EXPECT_EQ(root, Inner()->GetOID());
    EXPECT_EQ(0, Count(Records()));
}

// Values with a script scheme are emptied, those with http or with no scheme stay. "&#106;" is the
// HTML character reference for "j", so the fourth value is the second in disguise and must be
// recognised too.
TEST_F(IndexUpkeepTest, DisallowedURLValuesAreRemoved) {
    const uint32_t url = AddField("URL", true);
    const char* values[] = {"http://example.jp/", "javascript:alert(1)", "www.example.jp",
                            "&#106;avascript:alert(1)"};
    MakeRecords(1, 4, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(url, HValue(values[n - 1]));
    });
    CommitRun();
    RebuildFieldIndex(did_, Field(url));
    RemoveDisallowedURLValues(Inner());
    EXPECT_STREQ(values[0], RecordNumber(1)->GetItem(url).GetText());
    EXPECT_TRUE(RecordNumber(2)->GetItem(url).IsEmpty());
    EXPECT_STREQ(values[2], RecordNumber(3)->GetItem(url).GetText());
    EXPECT_TRUE(RecordNumber(4)->GetItem(url).IsEmpty());
    EXPECT_TRUE(AreFieldIndexesComplete(Inner()));
    // The entry of an emptied value is moved to the empty key, not dropped, so the index still
    // lists all four records and passes the completeness check.
    EXPECT_EQ(1, Map(Field(url)->GetObject("Index"))
                     ->Contains(HValue::Empty, RecordNumber(2)->GetOID()));
}

}  // namespace

namespace {

TEST_F(IndexUpkeepTest, DeleteRecordsBatchPassesOverEntriesThatAreNoRecords) {
    AddField("String", false);  // the record search lists databases that have fields
    MakeRecords(1, 2, nullptr);
    // Adds numbers 4 and 5 and leaves 3 free for the stray object. It lies between records, so the
    // deletion has to step past it to reach the last two.
    MakeRecords(4, 2, nullptr);
    HObject* stray = NewObjectOfClass("Object", Inner());
    HValue three;
    three.SetDWord(3);
    ASSERT_EQ(1, Records()->Add(three, stray));
    CommitRun();
    HValue position;
    // Without text or query all records are selected. The walk has to end with 0 although an entry
    // remains; returning 1 for it would keep a caller's loop running.
    EXPECT_EQ(0, DeleteRecordsBatch(did_, nullptr, nullptr, 0, position));
    // Every record is gone; the stray entry stays where it was.
    EXPECT_EQ(1, Count(Records()));
    EXPECT_NE(nullptr, Records()->Lookup(three));
}

}  // namespace
