// Integrity check, VACUUM compaction and the conversion of block files into
// SQLite stores, checked with Python's sqlite3 module.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPool.h"
#include "odb/HDatabaseException.h"
#include "odb/HOdbDatabase.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "tests/odb/BlockFileTestUtil.h"

namespace {

using namespace blockfile_test;

// Prints "rows N", "seq S", then per row "OID HEX" of the blob.
const char kDumpScript[] =
    "import sqlite3,sys\n"
    "db=sqlite3.connect(sys.argv[1])\n"
    "rows=db.execute('SELECT oid,object_data FROM vesk_main ORDER BY oid').fetchall()\n"
    "print('rows',len(rows))\n"
    "print('seq',db.execute(\"SELECT seq FROM sqlite_sequence WHERE name='vesk_main'\").fetchone()[0])\n"
    "for oid,blob in rows: print(oid,blob.hex())\n";

// Two lower-case digits per byte, high nibble first, which is the form Python's blob.hex() prints,
// so slots and dumped blobs compare as plain text: 0x5A becomes "5a".
std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The dump is made by a separate Python process, so it shows what has reached the file and not
// what a database object still holds in memory.
class MaintenanceTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        HSQLiteDatabase::ConfigureMemory();
        // GTEST_SKIP returns from SetUp and the test body is not run, so no test goes on without
        // the interpreter.
        if (!HavePython()) GTEST_SKIP() << "python3 or QORIN_SOURCE_DIR missing";
        std::string script = PathOf("dump.py");
        // sizeof counts the terminating NUL of the literal; the - 1 keeps it out of the script.
        WriteBytes(script, Bytes(kDumpScript, kDumpScript + sizeof kDumpScript - 1));
    }
    // Prints the rows in ascending ID order after the two header lines; the tests rely on that
    // order when they compare prefixes and tails of the text.
    std::string Dump(const std::string& path) {
        return RunCommand("python3 " + Quote(PathOf("dump.py")) + " " + Quote(path));
    }
    // Block file with last ID 40: root children C2 ... C40 (N = i), IDs 5
    // and 7 removed.
    std::string MakeBlockFile() {
        // Checks in this helper are EXPECT and not ASSERT, since a fatal gtest assertion needs a
        // function that returns void.
        std::string path = PathOf("session.odb");
        HOdbDatabase db;
        EXPECT_EQ(db.Create(path.c_str(), 2), 1);
        // The root holds ID 1, so starting at 2 makes name, N and ID agree: C20 is object 20 with
        // N = 20.
        for (int i = 2; i <= 40; ++i) {
            HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
            db.GetRoot()->SetObject(("C" + std::to_string(i)).c_str(), child);
            child->SetInt("N", i);
        }
        // The children are committed before two are removed, so the second commit leaves real
        // gaps: 38 records under a last ID that stays 40.
        EXPECT_EQ(db.Commit(1), 1);
        db.GetRoot()->RemoveObject("C5");
        db.GetRoot()->RemoveObject("C7");
        EXPECT_EQ(db.Commit(1), 1);
        EXPECT_EQ(db.GetLastOID(), 40u);
        return path;
    }
    // Writes lastID into the header of the block file; its bytes after.
    Bytes SetLastID(const std::string& block, uint32_t lastID) {
        int32_t header = 0;
        {
            // The inner scope ends the use of the database before the file is rewritten as plain
            // bytes below; the header position is asked for because it is not a fixed offset here.
            HOdbDatabase odb;
            EXPECT_EQ(odb.Open(block.c_str(), 1), 1);
            header = odb.GetBlockFile().GetFirstBlockOffset();
            odb.Close();
        }
        Bytes bytes = ReadBytes(block);
        // The last ID lies 8 bytes into the header block. The cast keeps the bit pattern, so
        // 4000000000 is written as -294967296 and reads back unchanged as unsigned.
        PutWord(bytes, static_cast<size_t>(header) + 8, static_cast<int32_t>(lastID));
        WriteBytes(block, bytes);
        return bytes;
    }
};

TEST_F(MaintenanceTest, ConversionCopiesEveryRecordSlotAndTheLastID) {
    std::string block = MakeBlockFile();
    std::string target = PathOf("converted.odbx");
    // An old target and its journal go first.
    WriteBytes(target, Bytes{'o', 'l', 'd'});
    WriteBytes(target + "-journal", Bytes{'j'});
    Bytes blockBefore = ReadBytes(block);
    int calls = 0;
    HSQLiteDatabase db;
    ASSERT_EQ(db.ConvertFromBlockFile(block.c_str(), target.c_str(),
                                      [](void* n) { ++*static_cast<int*>(n); }, &calls),
              1)
        << db.GetErrorText();
    // One call per copied record: 40 IDs less the removed 5 and 7.
    EXPECT_EQ(calls, 38);
    EXPECT_EQ(db.GetMode(), 0);
    EXPECT_STREQ(db.GetErrorText(), "");
    EXPECT_FALSE(HFileExists((target + "-journal").c_str()));
    EXPECT_EQ(ReadBytes(block), blockBefore);

    std::string dump = Dump(target);
    // rfind with position 0 can match only at the start, so this is a prefix test. The sequence
    // must be 40 although there are only 38 rows, because it comes from the last ID and not from a
    // count.
    EXPECT_EQ(dump.rfind("rows 38\nseq 40\n", 0), 0u) << dump;
    // Every blob is the record slot of the block file.
    HOdbDatabase odb;
    ASSERT_EQ(odb.Open(block.c_str(), 1), 1);
    for (uint32_t oid = 1; oid <= 40; ++oid) {
        int32_t offset = odb.GetIndex().Find(oid, nullptr);
        if (oid == 5 || oid == 7) {
            EXPECT_EQ(offset, -1);
            // The newline before and the space after pin the whole ID; a bare "5" would also match
            // row 15 or the digits of a blob.
            EXPECT_EQ(dump.find("\n" + std::to_string(oid) + " "), std::string::npos);
            continue;
        }
        std::vector<uint8_t> slot;
        odb.ReadRecord(offset, slot);
        // The hex text is closed by a newline, so a blob with an extra or missing byte at its end
        // fails as well.
        EXPECT_NE(dump.find("\n" + std::to_string(oid) + " " + Hex(slot) + "\n"), std::string::npos)
            << oid;
    }
    odb.Close();

    // Reads the result through the library too: a converted object must load with its value, and a
    // new one must get 41, the ID after the carried-over sequence.
    HSQLiteDatabase reader;
    ASSERT_EQ(reader.Open(target.c_str(), 3, nullptr, 10, nullptr), 1) << reader.GetErrorText();
    HTarget* c40 = static_cast<HTarget*>(reader.GetRoot()->GetObject("C40"));
    ASSERT_NE(c40, nullptr);
    EXPECT_EQ(c40->GetValue("N").GetInt(), 40);
    HTarget* next = static_cast<HTarget*>(reader.CreateObject("Object"));
    reader.GetRoot()->SetObject("Next", next);
    EXPECT_EQ(next->GetOID(), 41u);
    reader.Close();
}

TEST_F(MaintenanceTest, FailedConversionLeavesNoNewFileAndTheBlockFileAsItWas) {
    // C20's index entry points past the end of the file (a bad seek, 9), or
    // its record's capacity runs past the end of the file (a short read, 14).
    struct Case {
        bool capacity;
        const char* line;
    } cases[] = {
        {false, "Database convert: FileException occurred, OID=20 (9)"},
        {true, "Database convert: FileException occurred, OID=20 (14)"},
    };
    std::string target = PathOf("converted.odbx");
    for (const Case& c : cases) {
        // The file of the previous round is damaged, so each case builds its own from nothing.
        HRemoveFile(PathOf("session.odb").c_str());
        std::string block = MakeBlockFile();
        {
            HOdbDatabase odb;
            ASSERT_EQ(odb.Open(block.c_str(), 2), 1);
            int32_t offset = odb.GetIndex().Find(20, nullptr);
            ASSERT_TRUE(offset > 0);
            if (c.capacity) {
                odb.GetBlockFile().Seek(offset, 0);
                // The record starts with its capacity word. With a file length of 5000 and an
                // offset of 3000 this writes 2001, one more than the bytes left from the offset.
                odb.GetFile().WriteInt(odb.GetBlockFile().GetLength() - offset + 1);
            } else {
                // 1 << 29 is 536870912, far beyond the end of this small file. The changed entry
                // has to be flushed to the file, because the conversion opens the file by its
                // path.
                odb.GetIndex().SetPosition(20, 1 << 29);
                odb.GetIndex().Flush(odb.GetBlockFile().GetFirstBlockOffset());
            }
            // Pushes the damage out before ReadBytes takes the snapshot; otherwise the later
            // comparison could differ for a reason that has nothing to do with the conversion.
            odb.GetFile().Flush();
        }
        Bytes blockBefore = ReadBytes(block);
        HSQLiteDatabase db;
        EXPECT_EQ(db.ConvertFromBlockFile(block.c_str(), target.c_str(), nullptr, nullptr), 0);
        EXPECT_NE(std::string(db.GetErrorText()).find(c.line), std::string::npos)
            << db.GetErrorText();
        EXPECT_FALSE(HFileExists(target.c_str()));
        EXPECT_EQ(ReadBytes(block), blockBefore);
        EXPECT_EQ(db.GetMode(), 0);
    }

    // The last two failures come before any record is read: a source that does not exist, and 100
    // bytes of 7 that do not open as a block file. Their messages therefore name no OID.
    HSQLiteDatabase missing;
    EXPECT_EQ(missing.ConvertFromBlockFile(PathOf("none.odb").c_str(), target.c_str(), nullptr,
                                           nullptr),
              0);
    EXPECT_EQ(std::string(missing.GetErrorText()).rfind("Database convert: Failed to stat (2)", 0),
              0u)
        << missing.GetErrorText();
    HSQLiteDatabase notBlock;
    WriteBytes(PathOf("junk.odb"), Bytes(100, 7));
    EXPECT_EQ(notBlock.ConvertFromBlockFile(PathOf("junk.odb").c_str(), target.c_str(), nullptr,
                                            nullptr),
              0);
    EXPECT_EQ(std::string(notBlock.GetErrorText())
                  .rfind("Database convert: Failed to open odb database (6)", 0),
              0u)
        << notBlock.GetErrorText();
}

// The converted store takes its final name only whole: a failed conversion
// leaves an earlier target as it was (and nothing under the temporary
// name), and the leftover of an interrupted one (the temporary store and
// its hot journal) is discarded before the next conversion starts again.
TEST_F(MaintenanceTest, ConvertedStoreTakesItsNameOnlyWhole) {
    std::string target = PathOf("converted.odbx");
    std::string block = MakeBlockFile();
    // Kept so that the second half can put the undamaged block file back and convert under the
    // same names.
    Bytes good = ReadBytes(block);
    {
        HOdbDatabase odb;
        ASSERT_EQ(odb.Open(block.c_str(), 2), 1);
        odb.GetIndex().SetPosition(20, 1 << 29);
        odb.GetIndex().Flush(odb.GetBlockFile().GetFirstBlockOffset());
        odb.GetFile().Flush();
    }
    // Three bytes that are no store: any write to the target or replacement of it would show in
    // the comparison.
    WriteBytes(target, Bytes{'o', 'l', 'd'});
    HSQLiteDatabase failing;
    EXPECT_EQ(failing.ConvertFromBlockFile(block.c_str(), target.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(ReadBytes(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(HFileExists((target + ".tmp").c_str()));

    WriteBytes(block, good);
    WriteBytes(target + ".tmp", Bytes(600, 'x'));
    // SQLite looks for a rollback journal under the database name plus "-journal", so a leftover
    // must go together with the temporary store it belongs to.
    WriteBytes(target + ".tmp-journal", Bytes(600, 'j'));
    HSQLiteDatabase db;
    ASSERT_EQ(db.ConvertFromBlockFile(block.c_str(), target.c_str(), nullptr, nullptr), 1)
        << db.GetErrorText();
    EXPECT_FALSE(HFileExists((target + ".tmp").c_str()));
    EXPECT_FALSE(HFileExists((target + ".tmp-journal").c_str()));
    std::string dump = Dump(target);
    EXPECT_EQ(dump.rfind("rows 38\nseq 40\n", 0), 0u) << dump;
}

// A header's last ID is taken only when the index can go on from it: the
// copy walks the index's own entries (a last ID of four billion converts a
// small file at once), and a last ID that would hand out an ID again (2^32 - 1
// wraps to 0 and then to the root's 1; 39 is below the held ID 40) is
// refused before the existing target is touched.
TEST_F(MaintenanceTest, LastIDOfTheBlockHeaderIsTakenOnlyWhenTheIndexCanGoOn) {
    const struct Case {
        uint32_t lastID;
        bool converts;
    } cases[] = {{UINT32_MAX, false}, {39, false}, {4000000000u, true}};
    std::string target = PathOf("converted.odbx");
    for (const Case& c : cases) {
        // One body serves all cases, so the trace puts the last ID into each failure message.
        SCOPED_TRACE(c.lastID);
        HRemoveFile(PathOf("session.odb").c_str());
        std::string block = MakeBlockFile();
        const Bytes bytes = SetLastID(block, c.lastID);
        WriteBytes(target, Bytes{'o', 'l', 'd'});
        HSQLiteDatabase db;
        const int32_t result = db.ConvertFromBlockFile(block.c_str(), target.c_str(), nullptr,
                                                       nullptr);
        // Holds for both outcomes: the source is only read, even when its header is refused.
        EXPECT_EQ(ReadBytes(block), bytes);
        EXPECT_EQ(db.GetMode(), 0);
        if (!c.converts) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(std::string(db.GetErrorText())
                          .rfind("Database convert: Failed to open odb database (6)", 0),
                      0u)
                << db.GetErrorText();
            EXPECT_EQ(ReadBytes(target), (Bytes{'o', 'l', 'd'}));
            continue;
        }
        ASSERT_EQ(result, 1) << db.GetErrorText();
        std::string dump = Dump(target);
        // The sequence follows the header and not the highest row, so 4000000000 is expected
        // although the highest ID in the file is 40.
        EXPECT_EQ(dump.rfind("rows 38\nseq " + std::to_string(c.lastID) + "\n", 0), 0u) << dump;
        HSQLiteDatabase reader;
        ASSERT_EQ(reader.Open(target.c_str(), 3, nullptr, 10, nullptr), 1);
        HTarget* next = static_cast<HTarget*>(reader.CreateObject("Object"));
        reader.GetRoot()->SetObject("Next", next);
        EXPECT_EQ(next->GetOID(), c.lastID + 1);
        reader.Close();
    }
}

// The last of the 2^32 - 1 IDs is handed out; after it the store raises
// instead of wrapping to 0 and to the root's 1, and what it holds stays.
TEST_F(MaintenanceTest, AStoreWithoutIDsLeftRefusesNewObjects) {
    std::string block = MakeBlockFile();
    // 4294967294 leaves exactly one ID to hand out.
    SetLastID(block, UINT32_MAX - 1);
    std::string target = PathOf("converted.odbx");
    HSQLiteDatabase converter;
    ASSERT_EQ(converter.ConvertFromBlockFile(block.c_str(), target.c_str(), nullptr, nullptr), 1)
        << converter.GetErrorText();
    const std::string before = Dump(target);

    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(target.c_str(), 3, nullptr, 10, nullptr), 1);
    HPersist* last = db.CreateObject("Object");
    // The ID is assigned directly instead of by attaching the object to the root, so the root's
    // record does not change and the old rows can be compared byte for byte. SetModified then
    // marks the object for the commit.
    ASSERT_EQ(db.AssignOID(last), 1);
    EXPECT_EQ(last->GetOID(), UINT32_MAX);
    last->SetModified();
    // Two attempts, because a refusal must not move the counter either: if the first one wrapped
    // it to 0, the second would be given an ID that is taken.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HPersist* more = db.CreateObject("Object");
        EXPECT_THROW(db.AssignOID(more), HDatabaseException);
        EXPECT_EQ(more->GetOID(), 0u);
        EXPECT_EQ(db.GetLastOID(), UINT32_MAX);
    }
    EXPECT_EQ(db.Commit(1), 1);
    EXPECT_EQ(db.Close(), 1);
    std::string after = Dump(target);
    // The rows before, and the one object that got the last ID.
    EXPECT_EQ(after.rfind("rows 39\nseq 4294967295\n", 0), 0u) << after;
    EXPECT_EQ(after.find("\n0 "), std::string::npos);
    // Cutting at row 1 drops the "rows" and "seq" lines, which do change (38 to 39, 4294967294 to
    // 4294967295). Rows are sorted by ID, so the new one comes last and the old ones must be an
    // unchanged prefix.
    const std::string rowsBefore = before.substr(before.find("\n1 "));
    EXPECT_EQ(after.substr(after.find("\n1 "), rowsBefore.size()), rowsBefore);
    EXPECT_NE(after.find("\n" + std::to_string(UINT32_MAX) + " "), std::string::npos);
}

TEST_F(MaintenanceTest, IntegrityCheckAndVacuum) {
    HSQLiteDatabase closed;
    // Without an open store the check answers false and leaves the result code at 0, so false
    // alone does not prove a damaged file.
    EXPECT_FALSE(closed.CheckIntegrity());
    EXPECT_EQ(closed.GetResultCode(), 0);

    std::string path = PathOf("store.odbx");
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(path.c_str(), 3), 1);
        for (int i = 0; i < 50; ++i) {
            HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
            db.GetRoot()->SetObject(("C" + std::to_string(i)).c_str(), child);
            child->SetInt("N", i);
        }
        ASSERT_EQ(db.Commit(1), 1);
        EXPECT_TRUE(db.CheckIntegrity());
        ASSERT_EQ(db.Close(), 1);
    }
    std::string before = Dump(path);
    HSQLiteDatabase vacuum;
    HDatabaseException error;
    EXPECT_EQ(vacuum.Compact(path.c_str(), &error), 1);
    EXPECT_EQ(error.GetCause(), 0);
    EXPECT_EQ(vacuum.GetMode(), 0);
    // Compaction may lay the pages out anew, so the rows and the sequence are compared and not the
    // bytes of the file.
    EXPECT_EQ(Dump(path), before);

    // A damaged file is not vacuumed: cause 1.
    Bytes bytes = ReadBytes(path);
    // The first 4096 bytes, with SQLite's file header, stay intact, so the damage lies in content
    // further on. The size bound keeps the loop inside a shorter file.
    for (size_t i = 4096; i < bytes.size() && i < 4096 + 200; ++i) bytes[i] = 0x5A;
    WriteBytes(path, bytes);
    HSQLiteDatabase damaged;
    HDatabaseException damagedError;
    EXPECT_EQ(damaged.Compact(path.c_str(), &damagedError), 0);
    EXPECT_EQ(damagedError.GetCause(), HFileException::genericException);
    EXPECT_EQ(ReadBytes(path), bytes);
}

TEST_F(MaintenanceTest, VacuumOfAFileHeldByAnotherProcessFailsWithCause12) {
    std::string path = PathOf("held.odbx");
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(path.c_str(), 3), 1);
        db.Close();
    }
    std::string ready = PathOf("ready");
    std::string command = "python3 " + Quote(SourceFile("sqlite_oracle.py")) + " lock " +
                          Quote(path) + " " + Quote(ready);
    // Opened for writing, so the child's standard input is a pipe that stays open until pclose,
    // which then waits for the child to exit.
    FILE* holder = popen(command.c_str(), "w");
    ASSERT_NE(holder, nullptr);
    // Waits up to 10 seconds (1000 times 10 ms) for the file the other process is told to use as
    // its signal; compacting earlier could run before the lock is held.
    for (int i = 0; i < 1000 && !HFileExists(ready.c_str()); ++i) HSleepMilliseconds(10);
    ASSERT_TRUE(HFileExists(ready.c_str()));
    HSQLiteDatabase db;
    HDatabaseException error;
    EXPECT_EQ(db.Compact(path.c_str(), &error), 0);
    EXPECT_EQ(error.GetCause(), HFileException::lockViolation);
    EXPECT_EQ(db.GetMode(), 0);
    // Comes after the checks, so the other process is still there while Compact runs.
    pclose(holder);
}

}  // namespace
