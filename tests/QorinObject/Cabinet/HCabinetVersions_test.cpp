// File versions in real runs: the keeping rule checked on disk after each
// commit against an independent Python model, rollback, locking, and
// corrupt histories.

#include "QorinObject/Cabinet/HCabinetVersions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CabinetRunSupport.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HTarget.h"

namespace {

using cabinet_run::CodeOf;
using cabinet_run::Collection;

// Adds shorthand for updating a file and reading its log back. Update lets a thrown error pass
// through, so it can run inside CodeOf as well as be compared with 1. Both log readers fix the
// walk direction first, because the tests pick entries by position.
class CabinetVersionsTest : public cabinet_run::CabinetRunTest {
protected:
    void SetCabinet(const char* name, int32_t value) { GetCabinet()->SetInt(name, value); }
    int32_t Update(uint32_t file, const std::string& bytes) {
        HFileItem* upload = AddUpload("File", "b.txt", "text/plain", bytes);
        return UpdateCabinetFile(file, "G", "changed", upload);
    }
    // The IDs of the file's log entries with "Back", oldest first.
    std::vector<uint32_t> KeptEntries(uint32_t file) {
        std::vector<uint32_t> ids;
        HObject* logs = File(file)->GetObject("Logs");
        // The direction is a value stored on the list object and is not put back, so it still
        // applies to later walks over the same list.
        logs->SetValue("Reverse", HValue(0));
        HIterator* walk = Collection(logs)->GetIterator();
        while (walk->HasNext()) {
            HObject* entry = walk->GetNext();
            if (entry->GetValue("Back").GetInt() == 1) ids.push_back(entry->GetOID());
        }
        return ids;
    }
    // The file's log entries, oldest first.
    std::vector<HObject*> Entries(uint32_t file) {
        std::vector<HObject*> out;
        HObject* logs = File(file)->GetObject("Logs");
        logs->SetValue("Reverse", HValue(0));
        HIterator* walk = Collection(logs)->GetIterator();
        while (walk->HasNext()) out.push_back(walk->GetNext());
        return out;
    }
};

// After each commit the Python script gets the whole step history so far, so a mismatch shows up
// at the step that caused it and not at the end of the case.
TEST_F(CabinetVersionsTest, KeepingRuleMatchesTheModelOnDisk) {
    struct Step {
        int32_t useBack;
        const char* content;
    };
    struct Case {
        const char* name;
        // The file's own limit of kept contents. "expected" describes the disk after the last
        // step; the steps before it are judged by the model alone.
        int32_t backs;
        std::vector<Step> updates;
        const char* expected;
    };
    // "UseBack" decides whether the content being replaced is kept. In the last case the limit is
    // 1: c1 arrives and c0 is kept, c2 arrives with keeping off and c1 is lost, c3 arrives and c2
    // is kept. The missing c1 ends the walk back from the newest entry, so c0 stays as well and
    // two contents remain despite the limit. In "switched off", c2 and c3 are lost while the older
    // c0 and c1 stay untouched.
    const Case cases[] = {
        {"two kept", 2, {{1, "c1"}, {1, "c2"}, {1, "c3"}}, "current=c3 kept=c1,c2"},
        {"none kept", 0, {{1, "c1"}, {1, "c2"}, {1, "c3"}}, "current=c3 kept="},
        {"negative is none", -4, {{1, "c1"}, {1, "c2"}}, "current=c2 kept="},
        {"switched off", 2, {{1, "c1"}, {1, "c2"}, {0, "c3"}, {0, "c4"}},
         "current=c4 kept=c0,c1"},
        {"gap stops the walk", 1, {{1, "c1"}, {0, "c2"}, {1, "c3"}}, "current=c3 kept=c0,c2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file count at the end of the case takes in the whole directory, so leftovers of the
        // previous case would be counted as kept contents.
        std::filesystem::remove_all(CabinetDirectory());
        const uint32_t folder = NewFolder(c.name);
        const uint32_t file = AddFile(folder, "Plan", "c0", c.backs);
        Commit();
        // The script receives the directory, the file ID, the limit and the first content, then
        // one "useBack:content" word per step, such as "1:c1". Spaces separate the words, so the
        // contents must not contain any.
        std::string args = CabinetDirectory() + " " + std::to_string(file) + " " +
                           std::to_string(c.backs) + " c0";
        for (const Step& step : c.updates) {
            SetCabinet("UseBack", step.useBack);
            ASSERT_EQ(Update(file, step.content), 1);
            Commit();
            args += std::string(" ") + std::to_string(step.useBack) + ":" + step.content;
            const std::string out = Python("version_model.py", args);
            const size_t model = out.find("model ");
            const size_t disk = out.find("disk ");
            ASSERT_TRUE(model != std::string::npos && disk != std::string::npos) << out;
            // Cuts both lines after their labels, 6 characters for "model " and 5 for "disk ",
            // leaving text like "current=c3 kept=c1,c2" to compare.
            EXPECT_EQ(out.substr(model + 6, out.find('\n', model) - model - 6),
                      out.substr(disk + 5, out.find('\n', disk) - disk - 5))
                << out;
        }
        const std::string out = Python("version_model.py", args);
        // The closing newline matters for "kept=": without it, a line that goes on with "kept=c0"
        // would match too.
        EXPECT_NE(out.find(std::string("disk ") + c.expected + "\n"), std::string::npos) << out;
        // Exactly the kept contents' entries carry "Back".
        int32_t keptFiles = 0;
        for (const auto& entry : std::filesystem::directory_iterator(CabinetDirectory())) {
            // The current content is stored under the file's own ID and a kept one under its log
            // entry's ID, so other names are kept contents.
            if (entry.path().filename() != std::to_string(file)) ++keptFiles;
        }
        EXPECT_EQ(static_cast<int32_t>(KeptEntries(file).size()), keptFiles);
        for (uint32_t id : KeptEntries(file)) {
            EXPECT_NE(Content(CabinetFile(id)), "<missing>") << id;
        }
        // The contents are two bytes long, and the folder total counts the current one alone: with
        // c1 and c2 kept it is still 2, not 6.
        EXPECT_EQ(File(file)->GetValue("Size").GetInt(), 2);
        EXPECT_STREQ(File(file)->GetValue("FileName").GetText(), "b.txt");
        EXPECT_EQ(Folder(folder)->GetValue("TotalSize").GetInt(), 2);
    }
}

TEST_F(CabinetVersionsTest, RollbackPutsAKeptContentBack) {
    SetCabinet("UseBack", 1);
    const uint32_t folder = NewFolder("Docs");
    const uint32_t file = AddFile(folder, "Plan", "c0", 2);
    Commit();
    for (const char* content : {"content one", "c2", "c3"}) {
        ASSERT_EQ(Update(file, content), 1);
        Commit();
    }
    // One entry from adding the file and three from the updates. An entry belongs to the content
    // that came in with it, so entries[1] stands for "content one" and entries[3] for the current
    // c3.
    std::vector<HObject*> entries = Entries(file);
    ASSERT_EQ(entries.size(), 4u);
    const uint32_t e1 = entries[1]->GetOID();
    const uint32_t e3 = entries[3]->GetOID();
    EXPECT_EQ(Content(CabinetFile(e1)), "content one");
    // Differs from the "G" passed to the rollback, to show that the new entry takes its group from
    // the entry put back.
    entries[1]->SetValue("Group", HValue("Sales"));

    EXPECT_EQ(RollbackCabinetFile(file, e1, "G"), 1);
    Commit(kNow + 60);
    // The contents trade places: the kept one moves under the file's ID, c3 moves under its own
    // entry, and nothing is left under e1.
    EXPECT_EQ(Content(CabinetFile(file)), "content one");
    EXPECT_EQ(Content(CabinetFile(e3)), "c3");
    EXPECT_EQ(Content(CabinetFile(e1)), "<missing>");
    entries = Entries(file);
    ASSERT_EQ(entries.size(), 5u);
    HObject* rollback = entries[4];
    EXPECT_STREQ(rollback->GetValue("Command").GetText(), "Rollback");
    EXPECT_STREQ(rollback->GetValue("Group").GetText(), "Sales");
    // The two entries point at each other: the new one holds the ID and time of the entry put
    // back, which in turn holds the ID and time of the rollback.
    EXPECT_EQ(rollback->GetValue("BID").GetDWord(), e1);
    EXPECT_EQ(rollback->GetValue("BTime").GetInt(), entries[1]->GetValue("TimeStamp").GetInt());
    EXPECT_EQ(entries[1]->GetValue("RID").GetDWord(), rollback->GetOID());
    EXPECT_EQ(entries[1]->GetValue("RTime").GetInt(), kNow);
    EXPECT_EQ(entries[1]->GetValue("Back").GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(entries[3]->GetValue("Back").GetInt(), 1);
    EXPECT_EQ(File(file)->GetValue("Size").GetInt(), 11);
    EXPECT_EQ(Folder(folder)->GetValue("TotalSize").GetInt(), 11);

    // The entry lost its "Back" mark, so it has no content left to give. The rollback's own entry
    // stands for the current content and is refused the same way.
    EXPECT_EQ(CodeOf([&] { RollbackCabinetFile(file, e1, ""); }), 14904) << "again";
    EXPECT_EQ(CodeOf([&] { RollbackCabinetFile(file, rollback->GetOID(), ""); }), 14904);
    // The next update passes over the entry put back and counts the rest.
    ASSERT_EQ(Update(file, "c5"), 1);
    Commit();
    EXPECT_EQ(Content(CabinetFile(file)), "c5");
    // With a limit of 2, the content just replaced and c3 fill the places, so c3 must still be on
    // disk.
    EXPECT_EQ(Content(CabinetFile(e3)), "c3");
}

TEST_F(CabinetVersionsTest, LockingAndCorruptHistories) {
    SetCabinet("UseLock", 1);
    SetCabinet("UseBack", 1);
    const uint32_t folder = NewFolder("Docs");
    const uint32_t file = AddFile(folder, "Plan", "c0", 1);
    Commit();
    EXPECT_EQ(CodeOf([&] { Update(file, "x"); }), 14903) << "nobody holds the lock";
    // Abort(kNow, 1) switches to the user who takes the lock. The plain Commit() after locking
    // leaves that user again, which is why the next update is refused until the second Abort(kNow,
    // 1).
    Abort(kNow, 1);
    ASSERT_EQ(LockCabinetFile(file), 1);
    Commit();
    EXPECT_EQ(CodeOf([&] { Update(file, "x"); }), 14902) << "another user holds it";
    Abort(kNow, 1);
    EXPECT_EQ(Update(file, "c1"), 1);
    // A successful update releases the lock, so a further one would need a new lock.
    EXPECT_EQ(File(file)->GetValue("Editor").GetType(), HValue::TYPE_EMPTY);
    Commit();
    EXPECT_EQ(Content(CabinetFile(file)), "c1");

    // An entry of another kind with "Back", an entry of another file, and
    // a file without "Logs" never name a content.
    HObject* log = AddFileLog(File(file), "Text", "note", nullptr);
    log->SetValue("Back", HValue(1));
    const uint32_t other = AddFile(folder, "Other", "o0", 1);
    HObject* foreign = Collection(File(other)->GetObject("Logs"))->GetHead();
    foreign->SetValue("Back", HValue(1));
    EXPECT_EQ(CodeOf([&] { RollbackCabinetFile(file, log->GetOID(), ""); }), 501);
    EXPECT_EQ(CodeOf([&] { RollbackCabinetFile(file, foreign->GetOID(), ""); }), 501);
    EXPECT_EQ(CodeOf([&] { RollbackCabinetFile(file, 0, ""); }), 501);
    File(other)->RemoveObject("Logs");
    // Nobody has locked this file, so the lock rule is turned off to let the missing "Logs" be the
    // reason for the refusal.
    SetCabinet("UseLock", 0);
    EXPECT_EQ(CodeOf([&] { Update(other, "x"); }), 501);
    Abort();
    EXPECT_EQ(Content(CabinetFile(file)), "c1");
    EXPECT_EQ(CodeOf([&] { UpdateCabinetFile(file, "", "", nullptr); }), 10201);
    Logout();
    EXPECT_EQ(CodeOf([&] { Update(file, "x"); }), 10102);
}

TEST_F(CabinetVersionsTest, DeletingStoredContentsQueuesEveryKeptVersion) {
    SetCabinet("UseBack", 1);
    const uint32_t folder = NewFolder("Docs");
    const uint32_t file = AddFile(folder, "Plan", "c0", 3);
    Commit();
    for (const char* content : {"c1", "c2"}) {
        ASSERT_EQ(Update(file, content), 1);
        Commit();
    }
    // Two updates under a limit of 3 drop nothing: c0 and c1 are kept beside the current c2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(CabinetDirectory()),
                            std::filesystem::directory_iterator()),
              3);
    DeleteStoredFileContents(File(file));
    Commit();
    EXPECT_TRUE(std::filesystem::is_empty(CabinetDirectory()));
}

}  // namespace
