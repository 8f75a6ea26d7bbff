/*
 * Exercises a file-backed object database by creating, changing, committing and reopening real
 * files, then comparing the bytes on disk with what the object calls report. Most tests start from
 * MakeDatabase, which commits a root with numbered children and closes the file, and then reach
 * those children by name through Child and ValueOf. Because the open file is locked, a test closes
 * or destroys one database before another opens or compacts the same path. Later tests poke single
 * words or flag bytes into a closed file and expect the open or the load to refuse it.
 */
#include "odb/HOdbDatabase.h"

#include <gtest/gtest.h>

#include <string>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "odb/HTarget.h"
#include "tests/odb/BlockFileTestUtil.h"

namespace {

using namespace blockfile_test;

// Shared helpers. The root has ID 1 and the children are attached in order, so child Ci has ID i +
// 1: C3 is 4, and a database of 40 children ends at ID 41. The tests rely on these numbers.
class OdbTest : public TempDirTest {
protected:
    // Looks the name up from the root on each call. A missing name gives null, so a test that
    // expects the child must check before using it, or go through ValueOf.
    static HTarget* Child(HDatabase& db, const char* name) {
        HObject* object = db.GetRoot()->GetObject(name);
        return object == nullptr ? nullptr : static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
    }
    // A database with root children C1 ... Cn, each with property N = i.
    std::string MakeDatabase(const char* name, int n) {
        std::string path = PathOf(name);
        HOdbDatabase db;
        // EXPECT is needed here because a fatal ASSERT returns without a value, which does not
        // compile in a function that returns a string.
        EXPECT_EQ(db.Create(path.c_str(), 2), 1);
        for (int i = 1; i <= n; ++i) {
            HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
            db.GetRoot()->SetObject(("C" + std::to_string(i)).c_str(), child);
            child->SetInt("N", i);
        }
        EXPECT_EQ(db.Commit(1), 1);
        db.Close();
        return path;
    }
    // A missing child gives -1, which cannot be mistaken for a stored value because the tests
    // store only positive numbers in N.
    static int32_t ValueOf(HDatabase& db, int i) {
        HTarget* child = Child(db, ("C" + std::to_string(i)).c_str());
        return child == nullptr ? -1 : child->GetValue("N").GetInt();
    }
};

// The first layout of a new database, written by hand from the format.
TEST_F(OdbTest, CreateWritesTheExactFirstLayout) {
    std::string path = PathOf("new.odb");
    HOdbDatabase db;
    HDatabaseException error;
    ASSERT_EQ(db.Create(path.c_str(), 2, &error), 1);
    EXPECT_EQ(db.GetMode(), 2);
    ASSERT_NE(db.GetRoot(), nullptr);
    EXPECT_EQ(db.GetRoot()->GetOID(), 1u);
    EXPECT_EQ(db.GetRoot()->GetPosition(), 64);
    EXPECT_EQ(db.GetLastOID(), 1u);
    db.Close();

    // Each block is 12 bytes of header, its payload and a 4-byte tag repeating the block's start.
    // After the 16-byte file header come blocks of 36, 80, 3964, 4112 and 4080 bytes, starting at
    // 16, 52, 132, 4096 and 8208 and ending at exactly 12288.
    Bytes expected(12288, 0);
    // The second word is the payload of the first block, 16 + 12 = 28, and the third is the head
    // of the free list, 8208.
    PutWords(expected, 0, {0, 28, 8208, 0});
    PutWords(expected, 16, {20, 0, 0, 0, 1, 1, 4108, 0, 16});  // index header block
    // The payload begins at 52 + 12 = 64, the position the root reported above. It opens with its
    // capacity of 64, the object ID 1 and the class name's length of 6.
    PutWords(expected, 52, {64, 0, 0, 64, 1, 6});                // root record block
    const char name[] = "Object";
    for (int i = 0; i < 6; ++i) expected[76 + i] = static_cast<uint8_t>(name[i]);
    // Words are not aligned: the name's six bytes start at 76, so the next word is at 82.
    PutWords(expected, 82, {0, 0, 0});  // no properties, children or relations
    PutWord(expected, 128, 52);
    // The two free blocks link to each other: 8208 is the head and names 132 as next, while 132
    // names 8208 as previous. A link of -1 ends the list.
    PutWords(expected, 132, {3948, 8208, -1});
    PutWord(expected, 4092, 132);
    // The page's payload is at 4096 + 12 = 4108, the root offset held in the index header. Its one
    // entry pairs ID 1 at 4116 with record offset 64 at 4120.
    PutWords(expected, 4096, {4096, 0, 0, 1, 0, 1, 64});  // the leaf page
    PutWord(expected, 8204, 4096);
    PutWords(expected, 8208, {4064, -1, 132});
    PutWord(expected, 12284, 8208);
    EXPECT_EQ(ReadBytes(path), expected);
    if (HavePython()) {
        std::string walk = Walk(path);
        EXPECT_NE(walk.find("index 1 1 4108 0\npage 4108 level 0 n 1 1:64\nok\n"),
                  std::string::npos)
            << walk;
    }
}

TEST_F(OdbTest, CreateAndOpenRefusals) {
    std::string path = MakeDatabase("a.odb", 0);
    HOdbDatabase db;
    EXPECT_EQ(db.Create(path.c_str(), 2), 0);                  // exists
    EXPECT_EQ(db.Create(PathOf("b.odb").c_str(), 1), 0);       // read-only mode
    // A refused create must not leave an empty file behind.
    EXPECT_FALSE(HFileExists(PathOf("b.odb").c_str()));
    EXPECT_EQ(db.Open(PathOf("missing.odb").c_str(), 2), 0);
    ASSERT_EQ(db.Open(path.c_str(), 2), 1);
    // The refused second open does not drop the first: the file is still locked for the next
    // check.
    EXPECT_EQ(db.Open(path.c_str(), 2), 0);  // already open

    // Another open of the locked file: cause 11, no retry.
    HOdbDatabase other;
    HDatabaseException error;
    EXPECT_EQ(other.Open(path.c_str(), 1, &error), 0);
    EXPECT_EQ(error.GetCause(), HFileException::sharingViolation);
    db.Close();
    // The same object that was just refused can open the file once the writer has closed it.
    EXPECT_EQ(other.Open(path.c_str(), 1), 1);
    EXPECT_EQ(other.Commit(1), 0);  // read-only
    HOdbDatabase reader2;
    EXPECT_EQ(reader2.Open(path.c_str(), 1), 1);  // shared lock
    EXPECT_EQ(HOdbDatabase::GetFileMode(1), 0x8021u);
    EXPECT_EQ(HOdbDatabase::GetFileMode(3), 0x8013u);
    EXPECT_STREQ(HOdbDatabase::GetMirrorPath("/x/y").GetText(), "/x/y.mrr");
}

TEST_F(OdbTest, ChangedObjectMovesToANewBlockAndTheOldIsFreed) {
    std::string path = MakeDatabase("a.odb", 3);
    HOdbDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 2), 1);
    HTarget* child = Child(db, "C2");
    ASSERT_NE(child, nullptr);
    // Taken before the commit, since GetPosition follows the record to its new block.
    int32_t oldOffset = child->GetPosition();
    child->SetInt("N", 20);
    ASSERT_EQ(db.Commit(0), 1);
    int32_t newOffset = child->GetPosition();
    EXPECT_NE(newOffset, oldOffset);
    uint32_t oid = child->GetOID();
    EXPECT_EQ(db.GetIndex().Find(oid, nullptr), newOffset);
    // GetUsedBlockSize serves as a probe: it throws for an offset that no longer starts a used
    // block.
    EXPECT_THROW(db.GetBlockFile().GetUsedBlockSize(oldOffset), HDatabaseException);
    EXPECT_EQ(db.GetBlockFile().GetFlagWord(), 0u);

    // An attached object is in the index but has no record yet.
    HTarget* fresh = static_cast<HTarget*>(db.CreateObject("Object"));
    db.GetRoot()->SetObject("New", fresh);
    EXPECT_EQ(db.ContainsOID(fresh->GetOID()), 0);
    EXPECT_EQ(db.Commit(0), 1);
    EXPECT_EQ(db.ContainsOID(fresh->GetOID()), 1);
    uint32_t freshID = fresh->GetOID();
    // The root and C1 to C3 hold IDs 1 to 4, so the next one is 5.
    EXPECT_EQ(freshID, 5u);
    // Removed: gone from the index, its block freed at the next commit.
    int32_t freshOffset = fresh->GetPosition();
    db.GetRoot()->RemoveObject("New");
    EXPECT_EQ(db.Commit(1), 1);
    EXPECT_EQ(db.ContainsOID(freshID), 0);
    EXPECT_THROW(db.GetBlockFile().GetUsedBlockSize(freshOffset), HDatabaseException);
    db.Close();

    // Reopening makes the checks below read what was committed, not objects still in memory.
    ASSERT_EQ(db.Open(path.c_str(), 2), 1);
    EXPECT_EQ(ValueOf(db, 1), 1);
    EXPECT_EQ(ValueOf(db, 2), 20);
    EXPECT_EQ(db.Load(freshID), nullptr);
    // The last ID stays 5 although its object is gone, so the next object gets 6 and a removed ID
    // is not handed out again.
    EXPECT_EQ(db.GetLastOID(), 5u);
    HTarget* next = static_cast<HTarget*>(db.CreateObject("Object"));
    db.GetRoot()->SetObject("Next", next);
    EXPECT_EQ(next->GetOID(), 6u);
    // Unload and load again.
    HTarget* c3 = Child(db, "C3");
    ASSERT_NE(c3, nullptr);
    // c3 must not be used after this. Loading ID 4 then reads the record anew and sets loaded to
    // 1, while a second load returns the same object and sets it to 0.
    EXPECT_EQ(db.Unload(c3), 1);
    int32_t loaded = 0;
    HPersist* again = db.Load(4, &loaded);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(db.Load(4, &loaded), again);
    EXPECT_EQ(loaded, 0);
    db.Close();
    if (HavePython()) {
        std::string walk = Walk(path);
        EXPECT_EQ(walk.substr(walk.size() - 3), "ok\n") << walk;
    }
}

TEST_F(OdbTest, ProtectedCommitKeepsAMirrorInStep) {
    std::string path = MakeDatabase("a.odb", 3);
    std::string mirror = path + ".mrr";
    // The mirror is found by its name alone, and it has to start as an exact copy for the byte
    // comparisons to hold.
    ASSERT_TRUE(HCopyFile(path.c_str(), mirror.c_str(), false));
    HOdbDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 2), 1);
    for (int round = 0; round < 3; ++round) {
        Child(db, "C1")->SetInt("N", 100 + round);
        HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
        db.GetRoot()->SetObject(("R" + std::to_string(round)).c_str(), child);
        // Three hundred properties far outgrow a 64-byte record, so the mirror must also follow
        // large blocks and a growing file.
        for (int i = 0; i < 300; ++i) child->SetInt(("K" + std::to_string(i)).c_str(), i);
        ASSERT_EQ(db.Commit(1), 1);
        EXPECT_EQ(ReadBytes(mirror), ReadBytes(path)) << round;
    }
    // An unprotected commit leaves the flags alone and the mirror as it was.
    Bytes mirrorBefore = ReadBytes(mirror);
    Child(db, "C2")->SetInt("N", 7);
    ASSERT_EQ(db.Commit(0), 1);
    Bytes bytes = ReadBytes(path);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(ReadBytes(mirror), mirrorBefore);
    EXPECT_NE(ReadBytes(mirror), bytes);

    // A stale mirror (its byte 2 set) is left untouched.
    Bytes stale = ReadBytes(mirror);
    // Only the mirror is marked. The commit must still succeed on the database itself and leave
    // both of its own flag bytes at zero.
    stale[2] = 1;
    WriteBytes(mirror, stale);
    Child(db, "C3")->SetInt("N", 8);
    ASSERT_EQ(db.Commit(1), 1);
    EXPECT_EQ(ReadBytes(mirror), stale);
    EXPECT_EQ(ReadBytes(path)[2], 0);
    EXPECT_EQ(ReadBytes(path)[3], 0);

    // Without a mirror none is written.
    HRemoveFile(mirror.c_str());
    Child(db, "C3")->SetInt("N", 9);
    ASSERT_EQ(db.Commit(1), 1);
    EXPECT_FALSE(HFileExists(mirror.c_str()));
    db.Close();
}

// Byte 2 of the header marks a protected commit that did not finish. Setting it by hand stands in
// for a crash, and the refused open must leave the database object closed, with mode 0.
TEST_F(OdbTest, InterruptedProtectedCommitRefusesTheOpen) {
    std::string path = MakeDatabase("a.odb", 1);
    Bytes bytes = ReadBytes(path);
    bytes[2] = 1;
    WriteBytes(path, bytes);
    HOdbDatabase db;
    HDatabaseException error;
    EXPECT_EQ(db.Open(path.c_str(), 2, &error), 0);
    EXPECT_EQ(error.GetCause(), HFileException::invalidFile);
    EXPECT_EQ(db.GetMode(), 0);
    // Byte 3 alone (a mirror copy cut short) is no obstacle.
    bytes[2] = 0;
    bytes[3] = 1;
    WriteBytes(path, bytes);
    EXPECT_EQ(db.Open(path.c_str(), 2), 1);
}

TEST_F(OdbTest, CompactKeepsIDsAndRecordsAndRebuildsTheMirror) {
    std::string path = MakeDatabase("a.odb", 40);
    std::string mirror = path + ".mrr";
    {
        // The scope destroys this database before the file is copied and compacted, because
        // Compact refuses a file that is open.
        HOdbDatabase db;
        ASSERT_EQ(db.Open(path.c_str(), 2), 1);
        // C39 and C40 hold the two highest IDs, 40 and 41. Removing them shows whether the last ID
        // is kept as such or worked out from the objects that remain.
        for (int i : {3, 5, 7, 39, 40}) db.GetRoot()->RemoveObject(("C" + std::to_string(i)).c_str());
        ASSERT_EQ(db.Commit(1), 1);
        // Make the file bigger than it needs to be.
        for (int round = 0; round < 5; ++round) {
            // A changed record goes to a new block and its old one is freed, so repeated commits
            // leave free space for Compact to remove.
            Child(db, "C1")->SetInt(("P" + std::to_string(round)).c_str(), round);
            for (int i = 0; i < 200; ++i) Child(db, "C2")->SetInt(("Q" + std::to_string(i)).c_str(), i);
            ASSERT_EQ(db.Commit(0), 1);
        }
        EXPECT_EQ(db.GetLastOID(), 41u);
    }
    ASSERT_TRUE(HCopyFile(path.c_str(), mirror.c_str(), false));
    size_t before = ReadBytes(path).size();

    HOdbDatabase db;
    ASSERT_EQ(db.Compact(path.c_str()), 1);
    EXPECT_EQ(db.GetMode(), 0);
    EXPECT_FALSE(HFileExists((path + ".dup").c_str()));
    EXPECT_FALSE(HFileExists((mirror + ".dup").c_str()));
    Bytes after = ReadBytes(path);
    EXPECT_LT(after.size(), before);
    EXPECT_EQ(ReadBytes(mirror), after);

    ASSERT_EQ(db.Open(path.c_str(), 2), 1);
    for (int i = 1; i <= 40; ++i) {
        // Must name the same children as the removal loop above.
        bool removed = i == 3 || i == 5 || i == 7 || i == 39 || i == 40;
        EXPECT_EQ(ValueOf(db, i), removed ? -1 : i) << i;
    }
    EXPECT_EQ(Child(db, "C2")->GetValue("Q199").GetInt(), 199);
    // IDs 40 and 41 were removed: the last ID is carried over.
    EXPECT_EQ(db.GetLastOID(), 41u);
    HTarget* next = static_cast<HTarget*>(db.CreateObject("Object"));
    db.GetRoot()->SetObject("Next", next);
    EXPECT_EQ(next->GetOID(), 42u);
    db.Close();
    if (HavePython()) {
        std::string walk = Walk(path);
        EXPECT_EQ(walk.substr(walk.size() - 3), "ok\n") << walk;
    }

    // An open database is not compacted.
    HOdbDatabase holder;
    ASSERT_EQ(holder.Open(path.c_str(), 2), 1);
    HOdbDatabase compactor;
    EXPECT_EQ(compactor.Compact(path.c_str()), 0);
    EXPECT_EQ(compactor.Compact(PathOf("missing.odb").c_str()), 0);
}

// Damaged files: the open refuses with cause 6, or a load raises
// HDatabaseException 6; nothing crashes, loops or reads out of bounds.
TEST_F(OdbTest, CorruptBlockFilesAreRefused) {
    std::string path = MakeDatabase("a.odb", 2);
    Bytes good = ReadBytes(path);
    HOdbDatabase probe;
    ASSERT_EQ(probe.Open(path.c_str(), 1), 1);
    // The offsets are asked of the database, since commits move changed records and the root is no
    // longer at 64.
    int32_t rootOffset = probe.GetRoot()->GetPosition();
    int32_t page = probe.GetIndex().GetRootOffset();
    int32_t c1 = Child(probe, "C1")->GetPosition();
    probe.Close();

    // Each case replaces one 32-bit word at a byte offset. Relative to a record's payload, -12 is
    // the block size, 0 the capacity, 4 the ID and 8 the class name's length; page + 12 is the
    // record offset of the first entry, the root. Damage to the block list, index or root fails
    // the open, while damage to C1 shows only when C1 is loaded.
    struct Case {
        const char* what;
        size_t offset;
        int32_t value;
        bool openFails;
    } cases[] = {
        {"first-block offset past the end", 4, 1 << 28, true},
        {"first-block offset inside a block", 4, 40, true},
        {"free-list head inside a block", 8, 70, true},
        {"negative page count", static_cast<size_t>(page), -3, true},
        {"page count 512", static_cast<size_t>(page), 512, true},
        {"root level 40", 28 + 16, 40, true},
        {"root record capacity too big", static_cast<size_t>(rootOffset), 1 << 27, true},
        {"root record capacity below the header", static_cast<size_t>(rootOffset), 4, true},
        {"root record offset into free space", static_cast<size_t>(page + 12), 200, true},
        {"root record offset past the end", static_cast<size_t>(page + 12), 1 << 29, true},
        {"root class name length negative", static_cast<size_t>(rootOffset + 8), -1, true},
        {"root class name too long", static_cast<size_t>(rootOffset + 8), 1000, true},
        {"record block size past the end", static_cast<size_t>(c1 - 12), 1 << 30, false},
        {"record block tag wrong", static_cast<size_t>(c1 + 64), 5, false},
        {"record of another ID", static_cast<size_t>(c1 + 4), 77, false},
    };
    for (const Case& c : cases) {
        // Starting from the good bytes keeps the damage of one case out of the next.
        Bytes bytes = good;
        PutWord(bytes, c.offset, c.value);
        WriteBytes(path, bytes);
        // Read-only goes first because the read-write pass commits, and the file is written only
        // once per case.
        for (int mode : {1, 2}) {
            HOdbDatabase db;
            HDatabaseException error;
            int32_t opened = db.Open(path.c_str(), mode, &error);
            if (c.openFails) {
                EXPECT_EQ(opened, 0) << c.what;
                EXPECT_EQ(error.GetCause(), HFileException::invalidFile) << c.what;
                continue;
            }
            ASSERT_EQ(opened, 1) << c.what;
            // Both a null child and an exception with the right cause count as a refusal.
            try {
                EXPECT_EQ(Child(db, "C1"), nullptr) << c.what;
            } catch (const HFileException& e) {
                EXPECT_EQ(e.GetCause(), HFileException::invalidFile) << c.what;
            }
            // The rest of the database still works.
            EXPECT_EQ(ValueOf(db, 2), 2) << c.what;
            if (mode == 2) {
                Child(db, "C2")->SetInt("N", 3);
                // The commit must succeed although C1 cannot be read, so saving C2 may not depend
                // on loading its siblings.
                EXPECT_EQ(db.Commit(1), 1) << c.what;
            }
        }
    }
    // A file of a few bytes, and an empty one.
    WriteBytes(path, Bytes{1, 2, 3});
    HOdbDatabase db;
    HDatabaseException error;
    EXPECT_EQ(db.Open(path.c_str(), 2, &error), 0);
    EXPECT_EQ(error.GetCause(), HFileException::invalidFile);
    WriteBytes(path, Bytes{});
    EXPECT_EQ(db.Open(path.c_str(), 2, &error), 0);
}

// Stored words at the extremes of their range: a first-block offset of
// INT32_MIN (header bytes 00000000 00000080 ffffffff 00000000) and an index
// count of INT32_MAX in an empty database are refused with cause 6, and
// under the sanitizers nothing overflows on the way.
TEST_F(OdbTest, ExtremeStoredWordsAreRefusedWithoutOverflow) {
    std::string path = PathOf("extreme.odb");
    WriteBytes(path, Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
    for (int mode : {1, 2}) {
        HOdbDatabase db;
        HDatabaseException error;
        EXPECT_EQ(db.Open(path.c_str(), mode, &error), 0);
        EXPECT_EQ(error.GetCause(), HFileException::invalidFile);
    }

    path = MakeDatabase("empty.odb", 0);
    Bytes bytes = ReadBytes(path);
    // The index header's payload starts at 28 and its count is the second word, at 32.
    ASSERT_EQ(Word(bytes, 32), 1);  // the root object alone
    // Words are stored low byte first, so ff ff ff 7f reads as 0x7fffffff, or INT32_MAX.
    for (size_t i = 0; i < 4; ++i) bytes[32 + i] = i < 3 ? 0xff : 0x7f;
    WriteBytes(path, bytes);
    for (int mode : {1, 2}) {
        HOdbDatabase db;
        HDatabaseException error;
        EXPECT_EQ(db.Open(path.c_str(), mode, &error), 0);
        EXPECT_EQ(error.GetCause(), HFileException::invalidFile);
    }
    // A refused open leaves the file byte for byte as it was, in read-write mode too.
    EXPECT_EQ(ReadBytes(path), bytes);
}

}  // namespace
