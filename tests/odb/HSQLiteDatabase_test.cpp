#include "odb/HSQLiteDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "SQLiteTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPool.h"
#include "odb/HDWordMap.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "odb/HValues.h"
#include "odb/internal/HSQLiteMapping.h"

namespace {


// Hex text of a record: int32 capacity field, uint32 object ID, int32 name
// length field, the name bytes, zero bytes up to length bytes in all.
std::string RecordHex(int32_t capacity, uint32_t oid, int32_t nameLength, const std::string& name,
                      size_t length) {
    std::string bytes;
    for (uint32_t field :
         {static_cast<uint32_t>(capacity), oid, static_cast<uint32_t>(nameLength)}) {
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(field >> shift);
    }
    bytes += name;
    bytes.resize(length, '\0');
    std::string hex;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

using sqlite_test::OraclePath;
using sqlite_test::Quote;
using sqlite_test::RunOracle;

class SQLiteTest : public sqlite_test::SQLiteDirTest {
protected:

    std::string PathOf(const char* name) { return m_dir + "/" + name; }
    std::string Dump(const std::string& path) { return RunOracle("dump " + Quote(path)); }

    // Creates a store holding root child "A" (ID 2) with property N = 1.
    std::string MakeStore(const char* name) {
        std::string path = PathOf(name);
        HSQLiteDatabase db;
        EXPECT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
        HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
        db.GetRoot()->SetObject("A", child);
        child->SetInt("N", 1);
        EXPECT_EQ(db.Commit(1), 1);
        EXPECT_EQ(db.Close(), 1);
        return path;
    }

    static HTarget* Child(HDatabase& db, const char* name) {
        HObject* object = db.GetRoot()->GetObject(name);
        return object == nullptr ? nullptr : static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
    }
};

TEST_F(SQLiteTest, CreateWritesOneEmptyRootRecord) {
    std::string path = PathOf("new.odbx");
    HSQLiteDatabase db;
    HDatabaseException error;
    ASSERT_EQ(db.Create(path.c_str(), 3, &error), 1) << db.GetErrorText();
    EXPECT_EQ(db.GetMode(), 3);
    ASSERT_NE(db.GetRoot(), nullptr);
    EXPECT_EQ(db.GetRoot()->GetOID(), 1u);
    EXPECT_EQ(db.GetLastOID(), 1u);
    EXPECT_STREQ(db.GetErrorText(), "");
    EXPECT_EQ(error.GetCause(), 0);
    ASSERT_EQ(db.Close(), 1);
    // 12 header bytes, "Object", three zero counts, zero filler to 64.
    EXPECT_EQ(Dump(path),
              "row 1 64 64 1 Object - zero\n"
              "seq 1\n"
              "tables sqlite_sequence,vesk_main\n");
}

TEST_F(SQLiteTest, RefusedCreatesAndOpensLeaveTextsAndNoFile) {
    std::string path = PathOf("refused.odbx");
    HSQLiteDatabase db;
    HDatabaseException error;
    EXPECT_EQ(db.Create(path.c_str(), 1, &error), 0);
    EXPECT_FALSE(HFileExists(path.c_str()));
    EXPECT_EQ(db.Open(path.c_str(), 3, &error, 0, nullptr), 0);
    EXPECT_EQ(error.GetCause(), 0);
    std::string existing = MakeStore("existing.odbx");
    EXPECT_EQ(db.Create(existing.c_str(), 3, &error), 0);
    EXPECT_STREQ(db.GetErrorText(),
                 "Database create: Invalid access mode (1) (0)\n"
                 "Database open: Database file is not found (0)\n"
                 "Database create: Database already exists (0)");
    EXPECT_EQ(db.GetErrorCode(), 0);
    ASSERT_EQ(db.Open(existing.c_str(), 1, &error, 0, nullptr), 1);
    EXPECT_EQ(db.Open(existing.c_str(), 1, &error, 0, nullptr), 0);
    EXPECT_NE(std::string(db.GetErrorText()).find("Database open: Database is already open ("),
              std::string::npos);
    // Read-only: nothing to commit, the close rolls back and succeeds.
    EXPECT_EQ(db.Commit(1), 0);
    EXPECT_EQ(db.Close(), 1);
    EXPECT_EQ(db.Close(), 0);
}

TEST_F(SQLiteTest, EveryValueTypeAndChildReadsBackAfterReopen) {
    std::string path = PathOf("values.odbx");
    const HDate date(2024, 2, 29);
    const HTime time(23, 59, 58, 99);
    const HDateTime stamp(1999, 12, 31, 0, 0, 1, 5);
    const char sjis[] = "\x93\xfa\x96\x7b\x8c\xea text";  // Shift_JIS "Japanese" + ASCII
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(path.c_str(), 3), 1);
        HTarget* root = db.GetRoot();
        root->SetInt("Int", -2147483647 - 1);
        root->SetReal("Real", -1.5e300);
        root->SetString("Text", sjis);
        root->SetTimeStamp("Stamp", 2147483647);
        root->SetDate("Date", date);
        root->SetTime("Time", time);
        root->SetDateTime("DateTime", stamp);
        HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
        ASSERT_EQ(root->SetObject("Child", child), 1);
        HTarget* grandchild = static_cast<HTarget*>(db.CreateObject("Object"));
        ASSERT_EQ(child->SetObject("Grandchild", grandchild), 1);
        grandchild->SetString("Deep", "yes");
        ASSERT_EQ(db.Commit(1), 1);
        // A second commit after a change updates the inserted row.
        child->SetInt("Version", 2);
        ASSERT_EQ(db.Commit(1), 1);
        EXPECT_EQ(db.GetMode(), 3);
        ASSERT_EQ(db.Close(), 1);
    }
    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 1, nullptr, 0, nullptr), 1) << db.GetErrorText();
    HTarget* root = db.GetRoot();
    EXPECT_EQ(root->GetValue("int").GetInt(), -2147483647 - 1);
    EXPECT_EQ(root->GetValue("Real").GetReal(), -1.5e300);
    EXPECT_STREQ(root->GetValue("Text").GetText(), sjis);
    EXPECT_EQ(root->GetValue("Stamp").GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(root->GetValue("Stamp").GetInt(), 2147483647);
    EXPECT_TRUE(root->GetValue("Date").GetDate() == date);
    EXPECT_EQ(root->GetValue("Time").GetType(), HValue::TYPE_TIME);
    EXPECT_EQ(root->GetValue("DateTime").GetType(), HValue::TYPE_DATETIME);
    HValue expectedTime;
    expectedTime.SetTime(time);
    HValue expectedStamp;
    expectedStamp.SetDateTime(stamp);
    EXPECT_TRUE(root->GetValue("Time") == expectedTime);
    EXPECT_TRUE(root->GetValue("DateTime") == expectedStamp);
    HTarget* child = Child(db, "Child");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetValue("Version").GetInt(), 2);
    HObject* grandchild = child->GetObject("Grandchild");
    ASSERT_NE(grandchild, nullptr);
    EXPECT_STREQ(grandchild->GetValue("Deep").GetText(), "yes");
    EXPECT_EQ(db.GetLastOID(), 3u);
    db.Close();
    std::string dump = Dump(path);
    EXPECT_EQ(dump.find("row 1 "), 0u) << dump;
    EXPECT_NE(dump.find("\nseq 3\n"), std::string::npos) << dump;
}

TEST_F(SQLiteTest, RemovalsReopenAndNumbering) {
    std::string path = MakeStore("rows.odbx");
    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1);
    int32_t loaded = 0;
    EXPECT_EQ(db.Load(0, &loaded), nullptr);
    EXPECT_EQ(db.Load(77, &loaded), nullptr);
    EXPECT_EQ(loaded, 0);
    ASSERT_NE(db.Load(2, &loaded), nullptr);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(db.ContainsOID(2), 1);
    EXPECT_EQ(db.RemoveByOID(2), 1);
    EXPECT_EQ(db.RemoveByOID(2), 0);
    EXPECT_EQ(db.GetRemovedEntries().GetSize(), 1);
    EXPECT_EQ(db.ContainsOID(2), 0);
    EXPECT_EQ(db.Load(2), nullptr);
    ASSERT_EQ(db.Commit(1), 1);
    EXPECT_EQ(db.Load(2), nullptr);
    ASSERT_EQ(db.Close(), 1);
    EXPECT_EQ(Dump(path).find("row 2 "), std::string::npos);

    // Reopen rolls back what was written since the open.
    ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1);
    HTarget* lost = static_cast<HTarget*>(db.CreateObject("Object"));
    ASSERT_EQ(db.GetRoot()->SetObject("Lost", lost), 1);
    ASSERT_EQ(db.Commit(1), 1);
    db.Reopen();
    EXPECT_EQ(db.GetMode(), 3);
    ASSERT_NE(db.GetRoot(), nullptr);
    EXPECT_EQ(db.GetRoot()->GetObject("Lost"), nullptr);
    // A modified object stays cached.
    db.GetRoot()->SetInt("X", 1);
    EXPECT_EQ(db.Unload(db.GetRoot()), 0);
    db.Close();

    // New IDs continue from the sequence row.
    RunOracle("setseq " + Quote(path) + " 41");
    ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1);
    HPersist* fresh = db.CreateObject("Object");
    ASSERT_EQ(db.AssignOID(fresh), 1);
    EXPECT_EQ(fresh->GetOID(), 42u);
    EXPECT_EQ(fresh->GetPosition(), -1);
    db.Close();
}

TEST_F(SQLiteTest, CorruptRowsRaiseAndTouchNothingElse) {
    std::string path = MakeStore("corrupt.odbx");
    std::string before = Dump(path);
    // Records under ID 2 with a capacity field other than the length, another
    // object ID, too short, a name running past the end, and garbage.
    const std::string blobs[] = {
        RecordHex(128, 2, 6, "Object", 64), RecordHex(64, 3, 6, "Object", 64),
        RecordHex(12, 2, 6, "", 8),         RecordHex(16, 2, 255, "", 16),
        "deadbeefdeadbeefdeadbeefdeadbeef",
    };
    for (const std::string& blob : blobs) {
        SCOPED_TRACE(blob);
        RunOracle("setblob " + Quote(path) + " 2 " + blob);
        HSQLiteDatabase db;
        ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1);
        try {
            db.Load(2);
            ADD_FAILURE() << "no exception";
        } catch (const HDatabaseException& e) {
            EXPECT_EQ(e.GetCause(), HFileException::invalidFile);
        } catch (const HException& e) {
            ADD_FAILURE() << e.GetClassName();
        }
        EXPECT_EQ(db.GetMode(), 3);
        EXPECT_EQ(db.Close(), 1);
    }
    std::string after = Dump(path);
    EXPECT_EQ(before.substr(0, before.find("row 2")), after.substr(0, after.find("row 2")));
    EXPECT_EQ(before.substr(before.find("seq")), after.substr(after.find("seq")));

    // A sound header over data that promises more than the record holds:
    // the object's own read raises; the database stays usable.
    std::string truncated = RecordHex(64, 2, 6, "Object", 64);
    truncated.replace(36, 2, "05");
    RunOracle("setblob " + Quote(path) + " 2 " + truncated);
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1);
        EXPECT_THROW(db.Load(2), HToolsException);
        EXPECT_EQ(db.ContainsOID(2), 1);
        EXPECT_NE(db.Load(1), nullptr);
        EXPECT_EQ(db.Close(), 1);
    }

    // A well-formed header naming an unregistered class loads as nothing.
    RunOracle("setblob " + Quote(path) + " 2 " + RecordHex(64, 2, 7, "NoClass", 64));
    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1);
    EXPECT_EQ(db.Load(2), nullptr);
    db.Close();

    // A corrupt root fails the open instead of crashing it.
    RunOracle("setblob " + Quote(path) + " 1 00");
    HDatabaseException error;
    EXPECT_EQ(db.Open(path.c_str(), 3, &error, 10, nullptr), 0);
    EXPECT_EQ(error.GetCause(), HFileException::genericException);
    EXPECT_NE(std::string(db.GetErrorText()).find("Database open: Failed to load root object"),
              std::string::npos);
    EXPECT_EQ(db.GetMode(), 0);
}

// Loads answer every row as the load statement reads it, in any order, with
// missing rows and columns that hold no blob among sound ones, and with
// commits in between: a sound record loads, a missing ID is nothing, and a
// NULL, an empty blob or a number is a corrupt record.
TEST_F(SQLiteTest, LoadsSeeEveryKindOfRowInAnyOrder) {
    std::string path = PathOf("rows");
    constexpr int kChildren = 12;
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
        for (int i = 0; i < kChildren; ++i) {
            auto* child = static_cast<HTarget*>(db.CreateObject("Object"));
            ASSERT_EQ(db.GetRoot()->SetObject(("C" + std::to_string(i)).c_str(), child), 1);
            child->SetInt("N", i + 2);
        }
        ASSERT_EQ(db.Commit(1), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    RunOracle("sql " + Quote(path) + " " +
              Quote("UPDATE vesk_main SET object_data = CASE oid WHEN 4 THEN NULL WHEN 5 THEN x'' "
                    "WHEN 6 THEN 7 END WHERE oid IN (4, 5, 6)"));
    RunOracle("sql " + Quote(path) + " " + Quote("DELETE FROM vesk_main WHERE oid = 8"));
    enum Kind { kSound, kMissing, kCorrupt };
    auto kindOf = [](uint32_t oid) {
        if (oid == 4 || oid == 5 || oid == 6) return kCorrupt;
        if (oid == 8 || oid > kChildren + 1) return kMissing;
        return kSound;
    };
    const std::vector<std::vector<uint32_t>> orders = {
        {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
        {8, 20, 30, 9, 4, 10, 5, 11, 6, 2},
        {13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2},
    };
    std::map<uint32_t, int32_t> written;
    for (size_t o = 0; o < orders.size(); ++o) {
        SCOPED_TRACE(o);
        HSQLiteDatabase db;
        ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1);
        for (size_t step = 0; step < orders[o].size(); ++step) {
            const uint32_t oid = orders[o][step];
            SCOPED_TRACE(oid);
            switch (kindOf(oid)) {
                case kSound: {
                    HPersist* object = db.Load(oid);
                    ASSERT_NE(object, nullptr);
                    auto* target = static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
                    ASSERT_NE(target, nullptr);
                    EXPECT_EQ(target->GetValue("N").GetInt(), static_cast<int32_t>(oid));
                    // A change written in between: the loads after it go on.
                    if (step % 3 == 0) {
                        target->SetInt("M", static_cast<int32_t>(o * 100 + step));
                        ASSERT_EQ(db.Commit(1), 1);
                        written[oid] = static_cast<int32_t>(o * 100 + step);
                    }
                    break;
                }
                case kMissing:
                    EXPECT_EQ(db.Load(oid), nullptr);
                    break;
                case kCorrupt:
                    try {
                        db.Load(oid);
                        ADD_FAILURE() << "no exception";
                    } catch (const HDatabaseException& e) {
                        EXPECT_EQ(e.GetCause(), HFileException::invalidFile);
                    }
                    break;
            }
        }
        EXPECT_EQ(db.Close(), 1) << db.GetErrorText();
    }
    // The changes reached the file, and the file is free for the next open.
    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 1, nullptr, 10, nullptr), 1);
    ASSERT_FALSE(written.empty());
    for (const auto& [oid, value] : written) {
        auto* target = static_cast<HTarget*>(db.Load(oid)->QueryType(HTYPE_TARGET));
        EXPECT_EQ(target->GetValue("M").GetInt(), value) << oid;
    }
    EXPECT_EQ(db.Close(), 1);
}

// Holds a store's file with BEGIN EXCLUSIVE (or, with "reserve", BEGIN
// IMMEDIATE) from another process until it goes out of scope.
class ForeignLock {
public:
    ForeignLock(const std::string& path, const std::string& ready, const char* kind = "lock") {
        std::string command = "python3 " + Quote(OraclePath()) + " " + kind + " " + Quote(path) +
                              " " + Quote(ready);
        m_pipe = popen(command.c_str(), "w");
        for (int i = 0; i < 1000 && !HFileExists(ready.c_str()); ++i) HSleepMilliseconds(10);
    }
    ~ForeignLock() { Release(); }
    void Release() {
        if (m_pipe != nullptr) pclose(m_pipe);
        m_pipe = nullptr;
    }
    // A forked child closes the pipe so that only Release ends the hold.
    void CloseInChild() {
        if (m_pipe != nullptr) close(fileno(m_pipe));
    }

private:
    FILE* m_pipe = nullptr;
};

TEST_F(SQLiteTest, FileLockedByAnotherProcessFailsWithCause12AfterTheTimeOut) {
    std::string path = MakeStore("locked.odbx");
    ForeignLock lock(path, PathOf("ready"));
    ASSERT_TRUE(HFileExists(PathOf("ready").c_str()));

    HSQLiteDatabase writer;
    HDatabaseException error;
    EXPECT_EQ(writer.Open(path.c_str(), 3, &error, 1, nullptr), 0);
    EXPECT_EQ(error.GetCause(), HFileException::lockViolation);
    EXPECT_EQ(writer.GetErrorCode(), SQLITE_BUSY);
    EXPECT_EQ(std::string(writer.GetErrorText())
                  .rfind("Database open: Failed to begin exclusive transaction (5)\n"
                         "Database open: Internal: ",
                         0),
              0u)
        << writer.GetErrorText();
    EXPECT_EQ(writer.GetMode(), 0);
    EXPECT_EQ(HSQLiteDatabase::GetBusyTimeout(), 0);

    HSQLiteDatabase reader;
    HDatabaseException readError;
    EXPECT_EQ(reader.Open(path.c_str(), 1, &readError, 1, nullptr), 0);
    EXPECT_EQ(readError.GetCause(), HFileException::lockViolation);
    EXPECT_EQ(std::string(reader.GetErrorText())
                  .rfind("Database open: Failed to parepare statements (5)", 0),
              0u)
        << reader.GetErrorText();
}

// Two processes open a store while a third is about to write it: both find
// the file readable but not writable and wait. Once the third lets go, one
// writer gets the file and the other waits for it, so both changes land
// (neither may keep a read lock while waiting, or each waits for the other
// until the time-out).
TEST_F(SQLiteTest, WritersOpeningTogetherTakeTurns) {
    std::string path = MakeStore("turns.odbx");
    ForeignLock reservation(path, PathOf("ready"), "reserve");
    ASSERT_TRUE(HFileExists(PathOf("ready").c_str()));
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            reservation.CloseInChild();
            HSQLiteDatabase db;
            if (db.Open(path.c_str(), 3, nullptr, 30, nullptr) != 1) _exit(2);
            HTarget* a = Child(db, "A");
            if (a == nullptr) _exit(3);
            a->SetInt("N", a->GetValue("N").GetInt() + 1);
            HSleepMilliseconds(100);
            if (db.Commit(1) != 1 || db.Close() != 1) _exit(4);
            _exit(0);
        }
    }
    HSleepMilliseconds(500);  // both children are waiting now (or soon)
    reservation.Release();
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 1, nullptr, 0, nullptr), 1) << db.GetErrorText();
    EXPECT_EQ(Child(db, "A")->GetValue("N").GetInt(), 3);
}

TEST_F(SQLiteTest, AttachedDatabasesCommitTogether) {
    std::string a = MakeStore("a.odbx");
    std::string b = MakeStore("b`quote.odbx");
    std::string transactionDir = PathOf("data/transaction");
    HSQLiteDatabase::InitTransactionDatabase(transactionDir.c_str(), m_dir.c_str());
    HSQLiteDatabase* transaction = HSQLiteDatabase::GetTransactionDatabase();
    ASSERT_NE(transaction, nullptr);
    std::string transactionFile = transactionDir + "/" + std::to_string(getpid());
    EXPECT_EQ(std::string(transaction->GetPath().GetText()), transactionFile);
    EXPECT_FALSE(HFileExists(transactionFile.c_str()));

    HSQLiteDatabase dbA;
    HSQLiteDatabase dbB;
    ASSERT_EQ(dbA.Open(a.c_str(), 3, nullptr, 10, transaction), 1) << dbA.GetErrorText();
    EXPECT_TRUE(HFileExists(transactionFile.c_str()));
    ASSERT_EQ(dbB.Open(b.c_str(), 3, nullptr, 10, transaction), 1) << dbB.GetErrorText();
    EXPECT_EQ(dbA.GetAttachKey(), 1);
    EXPECT_EQ(dbB.GetAttachKey(), 2);
    EXPECT_EQ(dbB.GetConnection(), dbA.GetConnection());

    Child(dbA, "A")->SetInt("N", 10);
    Child(dbB, "A")->SetInt("N", 20);
    ASSERT_EQ(dbA.Commit(1), 1);
    ASSERT_EQ(dbB.Commit(1), 1);
    EXPECT_EQ(transaction->GetCommitPending(), 1);
    ASSERT_EQ(dbA.Close(), 1) << dbA.GetErrorText();
    // The other database is in an exclusive transaction again.
    EXPECT_EQ(sqlite3_get_autocommit(dbB.GetConnection()), 0);
    EXPECT_EQ(transaction->GetCommitPending(), 0);

    // Tearing the shared connection down rolls back: what B holds now was
    // committed by A's close.
    HSQLiteDatabase::CloseTransactionDatabase();
    EXPECT_EQ(dbB.GetMode(), 0);
    EXPECT_FALSE(HFileExists(transactionFile.c_str()));
    for (const std::string& path : {a, b}) {
        HSQLiteDatabase check;
        ASSERT_EQ(check.Open(path.c_str(), 1, nullptr, 0, nullptr), 1) << path;
        EXPECT_EQ(Child(check, "A")->GetValue("N").GetInt(), path == a ? 10 : 20) << path;
    }
}

TEST_F(SQLiteTest, FailedWriteRollsBackTheSharedTransactionAndSiblingsReportIt) {
    std::string a = MakeStore("a.odbx");
    std::string b = MakeStore("b.odbx");
    RunOracle("sql " + Quote(a) +
              " \"CREATE TRIGGER refuse BEFORE INSERT ON vesk_main WHEN NEW.oid = 3 "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END\"");
    HSQLiteDatabase::InitTransactionDatabase(PathOf("transaction").c_str(), nullptr);
    HSQLiteDatabase* transaction = HSQLiteDatabase::GetTransactionDatabase();
    HSQLiteDatabase dbA;
    HSQLiteDatabase dbB;
    ASSERT_EQ(dbA.Open(a.c_str(), 3, nullptr, 10, transaction), 1) << dbA.GetErrorText();
    ASSERT_EQ(dbB.Open(b.c_str(), 3, nullptr, 10, transaction), 1) << dbB.GetErrorText();
    Child(dbB, "A")->SetInt("N", 99);
    ASSERT_EQ(dbB.Commit(1), 1);

    dbA.GetRoot()->SetObject("New", dbA.CreateObject("Object"));
    EXPECT_EQ(dbA.Commit(1), 0);
    EXPECT_EQ(dbA.GetMode(), 0);
    EXPECT_EQ(std::string(dbA.GetErrorText())
                  .rfind("Database write: Failed to write modified objects to database (19)", 0),
              0u)
        << dbA.GetErrorText();
    EXPECT_EQ(transaction->GetCommitPending(), 0);

    // B's written row went with the rollback: B must not report success.
    EXPECT_EQ(dbB.GetMode(), 3);
    EXPECT_EQ(dbB.Commit(1), 0);
    EXPECT_EQ(dbB.GetMode(), 0);
    EXPECT_NE(std::string(dbB.GetErrorText()).find("shared transaction"), std::string::npos);
    HSQLiteDatabase::CloseTransactionDatabase();
    HSQLiteDatabase check;
    ASSERT_EQ(check.Open(b.c_str(), 1, nullptr, 0, nullptr), 1);
    EXPECT_EQ(Child(check, "A")->GetValue("N").GetInt(), 1);
}

TEST_F(SQLiteTest, FailedCommitAtCloseIsReportedHereAndInTheSharedSiblings) {
    std::string a = MakeStore("a.odbx");
    std::string b = MakeStore("b.odbx");
    HSQLiteDatabase::InitTransactionDatabase(PathOf("transaction").c_str(), nullptr);
    HSQLiteDatabase* transaction = HSQLiteDatabase::GetTransactionDatabase();
    HSQLiteDatabase dbA;
    HSQLiteDatabase dbB;
    ASSERT_EQ(dbA.Open(a.c_str(), 3, nullptr, 10, transaction), 1) << dbA.GetErrorText();
    ASSERT_EQ(dbB.Open(b.c_str(), 3, nullptr, 10, transaction), 1) << dbB.GetErrorText();
    Child(dbB, "A")->SetInt("N", 2);
    ASSERT_EQ(dbB.Commit(1), 1);
    // About a megabyte that stays in SQLite's page cache until the COMMIT,
    // which then meets a file-size limit.
    std::string big(1 << 20, 'x');
    Child(dbA, "A")->SetString("Big", big.c_str());
    ASSERT_EQ(dbA.Commit(1), 1);

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    HDatabaseException error;
    int32_t closed = dbA.Close(&error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(closed, 0);
    EXPECT_EQ(dbA.GetMode(), 0);
    EXPECT_NE(error.GetCause(), 0);
    EXPECT_NE(
        std::string(dbA.GetErrorText()).find("Database close: Failed to exec COMMIT (attached) ("),
        std::string::npos)
        << dbA.GetErrorText();
    // B is again in a transaction, but its written row is gone: its close
    // must not report success.
    EXPECT_EQ(sqlite3_get_autocommit(dbB.GetConnection()), 0);
    EXPECT_EQ(dbB.Close(), 0);
    EXPECT_NE(std::string(dbB.GetErrorText()).find("shared transaction"), std::string::npos);
    HSQLiteDatabase::CloseTransactionDatabase();
    for (const std::string& path : {a, b}) {
        HSQLiteDatabase check;
        ASSERT_EQ(check.Open(path.c_str(), 1, nullptr, 0, nullptr), 1) << path;
        EXPECT_EQ(Child(check, "A")->GetValue("N").GetInt(), 1) << path;
        EXPECT_EQ(Child(check, "A")->GetValue("Big").GetType(), HValue::TYPE_EMPTY) << path;
    }
}

// An attached open that fails after its ATTACH step ended the shared
// transaction begins that transaction again and leaves nothing attached: the
// sibling goes on writing inside a transaction, and its close commits.
TEST_F(SQLiteTest, FailedAttachedOpenBeginsTheSharedTransactionAgain) {
    std::string a = MakeStore("a.odbx");
    std::string bad = PathOf("bad.odbx");
    {
        std::ofstream out(bad, std::ios::binary);
        out << std::string(4096, 'x');
    }
    HSQLiteDatabase::InitTransactionDatabase(PathOf("transaction").c_str(), nullptr);
    HSQLiteDatabase* transaction = HSQLiteDatabase::GetTransactionDatabase();
    HSQLiteDatabase dbA;
    ASSERT_EQ(dbA.Open(a.c_str(), 3, nullptr, 10, transaction), 1) << dbA.GetErrorText();
    Child(dbA, "A")->SetInt("N", 5);
    ASSERT_EQ(dbA.Commit(1), 1);

    HSQLiteDatabase dbBad;
    HDatabaseException error(0);
    EXPECT_EQ(dbBad.Open(bad.c_str(), 3, &error, 0, transaction), 0);
    EXPECT_EQ(std::string(dbBad.GetErrorText()).rfind("Database open: Failed to exec ATTACH", 0),
              0u)
        << dbBad.GetErrorText();
    EXPECT_NE(error.GetCause(), 0);
    EXPECT_EQ(dbBad.GetMode(), 0);
    EXPECT_EQ(dbBad.GetConnection(), nullptr);
    EXPECT_EQ(dbBad.GetAttachKey(), 0);

    // The ATTACH step committed A's pending rows; A is in a transaction again.
    EXPECT_EQ(transaction->GetCommitPending(), 0);
    EXPECT_EQ(sqlite3_get_autocommit(dbA.GetConnection()), 0);
    Child(dbA, "A")->SetInt("N", 6);
    ASSERT_EQ(dbA.Commit(1), 1);
    ASSERT_EQ(dbA.Close(), 1) << dbA.GetErrorText();
    HSQLiteDatabase::CloseTransactionDatabase();
    HSQLiteDatabase check;
    ASSERT_EQ(check.Open(a.c_str(), 1, nullptr, 0, nullptr), 1);
    EXPECT_EQ(Child(check, "A")->GetValue("N").GetInt(), 6);
}

TEST_F(SQLiteTest, TransactionDirectoryThatCannotBeMadeRaises) {
    std::string file = PathOf("plain");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    try {
        HSQLiteDatabase::InitTransactionDatabase((file + "/transaction").c_str(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), HFileException::genericException);
    }
    EXPECT_NE(HSQLiteDatabase::GetTransactionDatabase(), nullptr);
}

// PRAGMA <schema>.mmap_size on a connection: the bytes of the store read
// through a memory mapping.
int64_t MappedBytes(sqlite3* connection, const std::string& schema) {
    std::string quoted;
    for (char c : schema) quoted += c == '`' ? std::string("``") : std::string(1, c);
    sqlite3_stmt* pragma = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(connection, ("PRAGMA `" + quoted + "`.mmap_size").c_str(), -1,
                                 &pragma, nullptr),
              SQLITE_OK);
    const int64_t bytes =
        sqlite3_step(pragma) == SQLITE_ROW ? sqlite3_column_int64(pragma, 0) : -1;
    sqlite3_finalize(pragma);
    return bytes;
}

// A store larger than a connection's page cache (2,000 KiB) is read through
// a mapping of up to 256 MiB, opened on its own connection (read-only or
// read-write) and attached to the shared one; a smaller store is read by
// read calls, and other SQLite connections of the process keep SQLite's
// default of no mapping. Through the mapping the store reads the same.
TEST_F(SQLiteTest, OnlyStoresLargerThanThePageCacheAreReadThroughAMapping) {
    constexpr int64_t kMapped = 256 << 20;
    const std::string small = MakeStore("small.odbx");
    const std::string large = MakeStore("large`quote.odbx");
    const std::string text(100000, 'x');
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Open(large.c_str(), 3, nullptr, 10, nullptr), 1) << db.GetErrorText();
        for (int i = 0; i < 30; ++i) {
            HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
            db.GetRoot()->SetObject(("Pad" + std::to_string(i)).c_str(), child);
            child->SetString("Text", (std::to_string(i) + text).c_str());
        }
        ASSERT_EQ(db.Commit(1), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    struct stat info {};
    ASSERT_EQ(stat(large.c_str(), &info), 0);
    ASSERT_GT(info.st_size, 2000 << 10);

    for (int mode : {1, 3}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        for (const std::string& path : {small, large}) {
            HSQLiteDatabase db;
            ASSERT_EQ(db.Open(path.c_str(), mode, nullptr, 10, nullptr), 1) << db.GetErrorText();
            EXPECT_EQ(MappedBytes(db.GetConnection(), "main"), path == large ? kMapped : 0);
            if (path == large) {
                HTarget* child = Child(db, "Pad29");
                ASSERT_NE(child, nullptr);
                EXPECT_EQ(std::string(child->GetValue("Text").GetText()), "29" + text);
            }
            EXPECT_EQ(db.Close(), 1);
        }
    }

    const std::string transactionDir = PathOf("data/transaction");
    HSQLiteDatabase::InitTransactionDatabase(transactionDir.c_str(), m_dir.c_str());
    HSQLiteDatabase* transaction = HSQLiteDatabase::GetTransactionDatabase();
    ASSERT_NE(transaction, nullptr);
    HSQLiteDatabase smallDB;
    HSQLiteDatabase largeDB;
    ASSERT_EQ(smallDB.Open(small.c_str(), 3, nullptr, 10, transaction), 1);
    ASSERT_EQ(largeDB.Open(large.c_str(), 3, nullptr, 10, transaction), 1);
    sqlite3* shared = largeDB.GetConnection();
    EXPECT_EQ(MappedBytes(shared, "main"), 0);
    EXPECT_EQ(MappedBytes(shared, small), 0);
    EXPECT_EQ(MappedBytes(shared, large), kMapped);
    EXPECT_EQ(std::string(Child(largeDB, "Pad0")->GetValue("Text").GetText()), "0" + text);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(large.c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(MappedBytes(other, "main"), 0);
    sqlite3_close(other);
}

// Whether the process maps the file at path: a line of /proc/self/maps
// ends with its name (the map shows the path without doubled slashes).
bool IsFileMapped(const std::string& path) {
    const std::string name = path.substr(path.rfind('/'));
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    bool found = false;
    char line[4096];
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        found = text.size() >= name.size() &&
                text.compare(text.size() - name.size(), name.size(), name) == 0;
    }
    std::fclose(maps);
    return found;
}

// A new store at path whose root holds count objects "P<i>", each with its
// "Text" textOf(i), committed and closed.
template <class TextOf>
void FillStore(const std::string& path, int count, TextOf textOf) {
    HSQLiteDatabase db;
    ASSERT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
    for (int i = 0; i < count; ++i) {
        HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
        db.GetRoot()->SetObject(("P" + std::to_string(i)).c_str(), child);
        child->SetString("Text", textOf(i).c_str());
    }
    ASSERT_EQ(db.Commit(1), 1);
    ASSERT_EQ(db.Close(), 1);
}

// A large store is mapped only once its connection has read as many pages
// as its page cache holds: a connection that reads a few pages reads them
// by read calls and never maps the file; one that reads on past the cache
// maps it, on its own connection (read-only or read-write) and attached to
// the shared one. Both ways every object reads back the same.
TEST_F(SQLiteTest, LargeStoresAreMappedOnlyOnceTheirReadsPassThePageCache) {
    constexpr int kObjects = 700;  // one page each: 700 pages, more than 500
    const std::string path = PathOf("lazy.odbx");
    auto textOf = [](int i) { return std::to_string(i) + std::string(3000, 'a' + i % 26); };
    FillStore(path, kObjects, textOf);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    ASSERT_GT(info.st_size, 2000 << 10);

    const std::string transactionDir = PathOf("data/transaction");
    HSQLiteDatabase::InitTransactionDatabase(transactionDir.c_str(), m_dir.c_str());
    for (int way : {1, 3, 4}) {
        SCOPED_TRACE("way " + std::to_string(way));
        HSQLiteDatabase db;
        HDatabase* parent = way == 4 ? HSQLiteDatabase::GetTransactionDatabase() : nullptr;
        ASSERT_EQ(db.Open(path.c_str(), way == 4 ? 3 : way, nullptr, 10, parent), 1)
            << db.GetErrorText();
        for (int i = 0; i < 10; ++i) {
            HTarget* child = Child(db, ("P" + std::to_string(i)).c_str());
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(std::string(child->GetValue("Text").GetText()), textOf(i));
        }
        EXPECT_FALSE(IsFileMapped(path));
        for (int i = 0; i < kObjects; ++i) {
            HTarget* child = Child(db, ("P" + std::to_string(i)).c_str());
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(std::string(child->GetValue("Text").GetText()), textOf(i));
        }
        EXPECT_TRUE(IsFileMapped(path));
        EXPECT_EQ(db.Close(), 1);
        EXPECT_FALSE(IsFileMapped(path));
    }
}

// A walk of sequential loads whose windows have widened to the most reads
// the rest of a large store through the mapping, on its own connection and
// attached to the shared one, long before its reads would fill the page
// cache; a short walk, the same loads outside a walk, or walks reading as
// other loads do, leave it unmapped. A small store is never mapped. Every
// object reads back the same each way.
TEST_F(SQLiteTest, ALongWalkReadsALargeStoreThroughTheMapping) {
    constexpr int kObjects = 6000;  // about 600 pages
    constexpr int kWalked = 1200;   // about 120 pages, far fewer than 500
    const std::string large = PathOf("walked.odbx");
    const std::string small = PathOf("small.odbx");
    auto textOf = [](int i) { return std::to_string(i) + std::string(360, 'a' + i % 26); };
    FillStore(large, kObjects, textOf);
    FillStore(small, kWalked, textOf);
    struct stat info {};
    ASSERT_EQ(stat(large.c_str(), &info), 0);
    ASSERT_GT(info.st_size, 2000 << 10);
    ASSERT_EQ(stat(small.c_str(), &info), 0);
    ASSERT_LT(info.st_size, 2000 << 10);

    const std::string transactionDir = PathOf("data/transaction");
    HSQLiteDatabase::InitTransactionDatabase(transactionDir.c_str(), m_dir.c_str());
    struct Way {
        int mode;
        bool walk;
        int loads;
        bool mapAtOnce;
    };
    for (const std::string& path : {large, small}) {
        for (const Way way :
             {Way{3, true, kWalked, true}, Way{4, true, kWalked, true}, Way{1, true, kWalked, true},
              Way{3, true, 10, true}, Way{3, false, kWalked, true}, Way{4, true, kWalked, false}}) {
            SCOPED_TRACE(path + " mode " + std::to_string(way.mode) + " walk " +
                         std::to_string(way.walk) + " loads " + std::to_string(way.loads) +
                         " at once " + std::to_string(way.mapAtOnce));
            odb_internal::SetWalksMapAtOnce(way.mapAtOnce);
            HSQLiteDatabase db;
            HDatabase* parent = way.mode == 4 ? HSQLiteDatabase::GetTransactionDatabase() : nullptr;
            ASSERT_EQ(db.Open(path.c_str(), way.mode == 4 ? 3 : way.mode, nullptr, 10, parent), 1)
                << db.GetErrorText();
            ASSERT_NE(db.GetRoot(), nullptr);
            {
                std::optional<HSequentialLoads> walk;
                if (way.walk) walk.emplace(&db);
                for (int i = 0; i < way.loads; ++i) {
                    HTarget* child = Child(db, ("P" + std::to_string(i)).c_str());
                    ASSERT_NE(child, nullptr);
                    ASSERT_EQ(std::string(child->GetValue("Text").GetText()), textOf(i));
                }
                EXPECT_EQ(IsFileMapped(path),
                          path == large && way.walk && way.loads == kWalked && way.mapAtOnce);
            }
            EXPECT_EQ(db.Close(), 1);
            EXPECT_FALSE(IsFileMapped(path));
        }
    }
    odb_internal::SetWalksMapAtOnce(true);
}

// A store that grows past the page cache while it is open (made small,
// then filled) is read through the mapping after the commit that grew it,
// on its own connection and attached to the shared one; a commit that
// leaves a store small leaves it read by read calls. Through the mapping
// every object reads back as it was written, before and after the file's
// transaction ends.
TEST_F(SQLiteTest, AStoreThatGrowsPastThePageCacheIsMappedAfterTheCommit) {
    constexpr int64_t kMapped = 256 << 20;
    constexpr int kObjects = 1500;  // 3 KB each: well past the 2,000 KiB cache
    auto textOf = [](int i) { return std::to_string(i) + std::string(3000, 'a' + i % 26); };
    const std::string transactionDir = PathOf("data/transaction");
    HSQLiteDatabase::InitTransactionDatabase(transactionDir.c_str(), m_dir.c_str());
    for (bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "attached" : "own connection");
        const std::string path = PathOf(attached ? "grown-attached.odbx" : "grown.odbx");
        const std::string small = PathOf(attached ? "small-attached.odbx" : "small.odbx");
        MakeStore(attached ? "grown-attached.odbx" : "grown.odbx");
        MakeStore(attached ? "small-attached.odbx" : "small.odbx");
        HDatabase* shared = attached ? HSQLiteDatabase::GetTransactionDatabase() : nullptr;
        HSQLiteDatabase db;
        HSQLiteDatabase smallDB;
        ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, shared), 1) << db.GetErrorText();
        ASSERT_EQ(smallDB.Open(small.c_str(), 3, nullptr, 10, shared), 1);
        const std::string schema = attached ? path : "main";
        const std::string smallSchema = attached ? small : "main";
        EXPECT_EQ(MappedBytes(db.GetConnection(), schema), 0);
        for (int i = 0; i < kObjects; ++i) {
            HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
            db.GetRoot()->SetObject(("P" + std::to_string(i)).c_str(), child);
            child->SetString("Text", textOf(i).c_str());
        }
        Child(smallDB, "A")->SetInt("N", 2);
        ASSERT_EQ(smallDB.Commit(1), 1);
        ASSERT_EQ(db.Commit(1), 1);
        EXPECT_EQ(MappedBytes(db.GetConnection(), schema), kMapped);
        EXPECT_EQ(MappedBytes(smallDB.GetConnection(), smallSchema), 0);
        // Every object dropped and read again, from the file through the
        // mapping, inside the transaction and after it ended.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(db.CommitAndReload(1), 1) << db.GetErrorText();
            EXPECT_EQ(MappedBytes(db.GetConnection(), schema), kMapped);
            for (int i = 0; i < kObjects; ++i) {
                HTarget* child = Child(db, ("P" + std::to_string(i)).c_str());
                ASSERT_NE(child, nullptr);
                ASSERT_EQ(std::string(child->GetValue("Text").GetText()), textOf(i));
            }
        }
        EXPECT_EQ(Child(smallDB, "A")->GetValue("N").GetInt(), 2);
        EXPECT_EQ(smallDB.Close(), 1);
        EXPECT_EQ(db.Close(), 1);
        HSQLiteDatabase check;
        ASSERT_EQ(check.Open(path.c_str(), 1, nullptr, 0, nullptr), 1);
        EXPECT_EQ(std::string(Child(check, "P1499")->GetValue("Text").GetText()), textOf(1499));
        EXPECT_EQ(check.Close(), 1);
    }
}

// A file of the stores' layer, opened as a journal and as a store, answers
// reads, sizes and truncations exactly as SQLite's own file after the same
// writes (most continuing the one before, as a journal's and a commit's
// do, others anywhere, some past the end, some nearly the largest SQLite
// takes), whatever it holds back; once both are closed the two files are
// equal byte for byte.
TEST_F(SQLiteTest, FileLayerAnswersAsSQLitesOwnFileWhateverItHoldsBack) {
    sqlite3_vfs* layer = sqlite3_vfs_find(odb_internal::StoreVfsName());
    sqlite3_vfs* own = sqlite3_vfs_find(nullptr);
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer, own);
    for (int kind : {SQLITE_OPEN_MAIN_JOURNAL, SQLITE_OPEN_MAIN_DB}) {
        SCOPED_TRACE(kind == SQLITE_OPEN_MAIN_DB ? "store" : "journal");
        struct Side {
            sqlite3_vfs* vfs;
            sqlite3_filename name;
            std::string path;
            std::vector<char> block;
            sqlite3_file* file;
        };
        Side sides[2] = {{layer, nullptr, "", {}, nullptr}, {own, nullptr, "", {}, nullptr}};
        for (int i = 0; i < 2; ++i) {
            Side& side = sides[i];
            const std::string store = PathOf(i == 0 ? "layer.db" : "own.db");
            std::ofstream(store).close();
            side.name = sqlite3_create_filename(store.c_str(), (store + "-journal").c_str(),
                                                (store + "-wal").c_str(), 0, nullptr);
            ASSERT_NE(side.name, nullptr);
            side.path = kind == SQLITE_OPEN_MAIN_DB ? store : store + "-journal";
            const char* name =
                kind == SQLITE_OPEN_MAIN_DB ? side.name : sqlite3_filename_journal(side.name);
            side.block.assign(static_cast<size_t>(side.vfs->szOsFile), 0);
            side.file = reinterpret_cast<sqlite3_file*>(side.block.data());
            int out = 0;
            ASSERT_EQ(side.vfs->xOpen(side.vfs, name, side.file,
                                      kind | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &out),
                      SQLITE_OK);
        }
        std::mt19937 random(kind);
        const int kAmounts[] = {4, 4, 512, 4096, 4096, 4104, 60000, 126976};
        int64_t end = 0;       // the end of the last write
        int64_t furthest = 0;  // the furthest byte written
        std::vector<char> bytes;
        std::vector<char> read[2];
        for (int step = 0; step < 3000; ++step) {
            const int what = static_cast<int>(random() % 20);
            if (what < 12) {
                const int amount = kAmounts[random() % std::size(kAmounts)];
                const int64_t offset =
                    random() % 10 < 8 ? end : static_cast<int64_t>(random() % (furthest + 20000));
                bytes.resize(static_cast<size_t>(amount));
                for (char& c : bytes) c = static_cast<char>(random());
                for (Side& side : sides) {
                    ASSERT_EQ(side.file->pMethods->xWrite(side.file, bytes.data(), amount, offset),
                              SQLITE_OK)
                        << step;
                }
                end = offset + amount;
                furthest = std::max(furthest, end);
            } else if (what < 17) {
                const int amount = kAmounts[random() % std::size(kAmounts)];
                const int64_t offset = static_cast<int64_t>(random() % (furthest + 10000));
                int results[2];
                for (int i = 0; i < 2; ++i) {
                    read[i].assign(static_cast<size_t>(amount), 'x');
                    results[i] =
                        sides[i].file->pMethods->xRead(sides[i].file, read[i].data(), amount, offset);
                }
                ASSERT_EQ(results[0], results[1]) << step;
                ASSERT_TRUE(read[0] == read[1]) << step << " at " << offset << " for " << amount;
            } else if (what < 18) {
                sqlite3_int64 sizes[2];
                for (int i = 0; i < 2; ++i) {
                    ASSERT_EQ(sides[i].file->pMethods->xFileSize(sides[i].file, &sizes[i]),
                              SQLITE_OK);
                }
                ASSERT_EQ(sizes[0], sizes[1]) << step;
            } else if (what < 19) {
                const int64_t size = static_cast<int64_t>(random() % (furthest + 1));
                for (Side& side : sides) {
                    ASSERT_EQ(side.file->pMethods->xTruncate(side.file, size), SQLITE_OK);
                }
                furthest = size;
                end = std::min(end, size);
            } else {
                for (Side& side : sides) {
                    ASSERT_EQ(side.file->pMethods->xSync(side.file, SQLITE_SYNC_NORMAL), SQLITE_OK);
                }
            }
        }
        for (Side& side : sides) {
            EXPECT_EQ(side.file->pMethods->xClose(side.file), SQLITE_OK);
            sqlite3_free_filename(side.name);
        }
        std::ifstream layerFile(sides[0].path, std::ios::binary);
        std::ifstream ownFile(sides[1].path, std::ios::binary);
        const std::string layerBytes((std::istreambuf_iterator<char>(layerFile)), {});
        const std::string ownBytes((std::istreambuf_iterator<char>(ownFile)), {});
        EXPECT_EQ(layerBytes.size(), ownBytes.size());
        EXPECT_TRUE(layerBytes == ownBytes);
    }
}

// The file layer holds writes back and writes runs of them at once; they
// must reach the file before anything needs them there. A change larger
// than the page cache makes SQLite write pages to the file in the middle of
// its transaction: reading every page back in that transaction finds them,
// a process killed before its commit leaves the store as it was (the
// journal rolls it back), and one killed right after its commit leaves
// every change, each checked with Python's sqlite3 as well.
TEST_F(SQLiteTest, HeldWritesReachTheFileBeforeReadsAndAtCommit) {
    constexpr int kObjects = 700;  // about a page each: past the 2,000 KiB cache
    const std::string path = MakeStore("held.odbx");
    auto textOf = [](int i, char c) { return std::to_string(i) + std::string(3000, c); };
    auto fill = [&](HSQLiteDatabase& db, char c) {
        for (int i = 0; i < kObjects; ++i) {
            const std::string name = "P" + std::to_string(i);
            HTarget* child = Child(db, name.c_str());
            if (child == nullptr) {
                child = static_cast<HTarget*>(db.CreateObject("Object"));
                db.GetRoot()->SetObject(name.c_str(), child);
            }
            child->SetString("Text", textOf(i, c).c_str());
        }
    };
    // The texts the store holds now, read by a fresh connection (which
    // rolls back a journal left behind) and by Python.
    auto expectTexts = [&](char c) {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1) << db.GetErrorText();
        for (int i = 0; i < kObjects; ++i) {
            HTarget* child = Child(db, ("P" + std::to_string(i)).c_str());
            ASSERT_NE(child, nullptr) << i;
            ASSERT_EQ(std::string(child->GetValue("Text").GetText()), textOf(i, c)) << i;
        }
        EXPECT_EQ(db.Close(), 1);
        EXPECT_EQ(RunOracle("integrity " + Quote(path)), "ok\n");
    };
    // A child process fills the store and dies by SIGKILL, before or right
    // after its commit.
    auto fillAndDie = [&](char c, bool commit) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HSQLiteDatabase db;
            if (db.Open(path.c_str(), 3, nullptr, 10, nullptr) != 1) _exit(2);
            fill(db, c);
            if (db.Commit(1) != 1) _exit(3);
            if (commit && db.Close() != 1) _exit(4);
            raise(SIGKILL);
            _exit(5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    };

    fillAndDie('a', true);
    expectTexts('a');
    fillAndDie('b', false);
    ASSERT_TRUE(HFileExists((path + "-journal").c_str()));
    expectTexts('a');

    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1) << db.GetErrorText();
    // A small cache: pages written in the transaction are soon evicted and
    // read back from the file.
    ASSERT_EQ(sqlite3_exec(db.GetConnection(), "PRAGMA cache_size = 20", nullptr, nullptr, nullptr),
              SQLITE_OK);
    fill(db, 'c');
    ASSERT_EQ(db.Commit(1), 1);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.GetConnection(),
                                 "SELECT count(*) FROM vesk_main WHERE "
                                 "instr(object_data, CAST('cccccccccc' AS BLOB)) > 0",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), kObjects);
    sqlite3_finalize(statement);
    ASSERT_EQ(sqlite3_prepare_v2(db.GetConnection(), "PRAGMA integrity_check", -1, &statement,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "ok");
    sqlite3_finalize(statement);
    ASSERT_EQ(db.Close(), 1) << db.GetErrorText();
    expectTexts('c');
}

// Stores read through the shared connection fill their caches; another
// store's write transaction, larger than its own cache, must still write
// its changed pages out in runs, a journal sync for each run. Were the
// process's page buffers taken by the others' caches, SQLite would keep
// the writer's cache at a few pages and write each changed page out alone,
// syncing the journal before each.
TEST_F(SQLiteTest, FullCachesOfOtherStoresLeaveTheWriterItsCache) {
    constexpr int kStores = 4;
    constexpr int kRead = 300;     // a page each: 900 pages cached by the readers
    constexpr int kWritten = 1500;  // three times the writer's cache
    auto textOf = [](int i, char c) { return std::to_string(i) + std::string(3000, c); };
    std::vector<std::string> paths;
    for (int s = 0; s < kStores; ++s) {
        paths.push_back(PathOf(("cached" + std::to_string(s) + ".odbx").c_str()));
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(paths.back().c_str(), 3), 1) << db.GetErrorText();
        for (int i = 0; i < (s == 0 ? kWritten : kRead); ++i) {
            HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
            db.GetRoot()->SetObject(("P" + std::to_string(i)).c_str(), child);
            child->SetString("Text", textOf(i, 'a').c_str());
        }
        ASSERT_EQ(db.Commit(1), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    HSQLiteDatabase::InitTransactionDatabase(PathOf("data/transaction").c_str(), m_dir.c_str());
    HSQLiteDatabase* transaction = HSQLiteDatabase::GetTransactionDatabase();
    std::vector<std::unique_ptr<HSQLiteDatabase>> stores;
    for (int s = 0; s < kStores; ++s) {
        stores.push_back(std::make_unique<HSQLiteDatabase>());
        ASSERT_EQ(stores.back()->Open(paths[s].c_str(), 3, nullptr, 10, transaction), 1)
            << stores.back()->GetErrorText();
        for (int i = 0; s > 0 && i < kRead; ++i) {
            ASSERT_NE(Child(*stores.back(), ("P" + std::to_string(i)).c_str()), nullptr);
        }
    }
    HSQLiteDatabase& writer = *stores.front();
    const int64_t before = odb_internal::StoreSyncCount();
    // In steps of 500 objects, each written to the file (as a long run
    // commits its steps), all in the one transaction of the shared
    // connection.
    for (int step = 0; step < kWritten; step += 500) {
        for (int i = step; i < step + 500; ++i) {
            HTarget* child = Child(writer, ("P" + std::to_string(i)).c_str());
            ASSERT_NE(child, nullptr);
            child->SetString("Text", textOf(i, 'b').c_str());
        }
        ASSERT_EQ(writer.Commit(1), 1);
    }
    // A handful of runs (6 here); a sync per page would be some 750.
    EXPECT_LT(odb_internal::StoreSyncCount() - before, 50);
    for (auto& store : stores) EXPECT_EQ(store->Close(), 1) << store->GetErrorText();
    HSQLiteDatabase check;
    ASSERT_EQ(check.Open(paths.front().c_str(), 1, nullptr, 0, nullptr), 1);
    EXPECT_EQ(std::string(Child(check, "P7")->GetValue("Text").GetText()), textOf(7, 'b'));
    EXPECT_EQ(std::string(Child(check, "P1499")->GetValue("Text").GetText()), textOf(1499, 'b'));
}

// A long run commits its steps inside one transaction: once it committed a
// step, its changed pages stay in the page cache, up to 16 MiB, instead of
// going to the file (and again after each later change) once they fill
// SQLite's default cache of 2,000 KiB; past that limit they go to the file,
// so the cache stays bounded. A transaction's first step spills as SQLite
// has it. On its own connection and on the shared one alike.
TEST_F(SQLiteTest, LongTransactionsHoldChangedPagesUntilTheirLimit) {
    auto sizeOf = [](const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
    };
    auto textOf = [](int i) { return std::to_string(i) + std::string(3000, 'h'); };
    HSQLiteDatabase::InitTransactionDatabase(PathOf("held").c_str(), m_dir.c_str());
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared connection" : "own connection");
        const std::string path = MakeStore(shared ? "held-shared.odbx" : "held-own.odbx");
        const int64_t before = sizeOf(path);
        HSQLiteDatabase db;
        ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10,
                          shared ? HSQLiteDatabase::GetTransactionDatabase() : nullptr),
                  1)
            << db.GetErrorText();
        // A page per object, a commit every 250: 2,000 objects are four
        // times the default cache.
        auto fill = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
                db.GetRoot()->SetObject(("P" + std::to_string(i)).c_str(), child);
                child->SetString("Text", textOf(i).c_str());
                if (i % 250 == 249) {
                    ASSERT_EQ(db.Commit(1), 1);
                }
            }
        };
        fill(0, 2000);
        EXPECT_EQ(sizeOf(path), before);
        fill(2000, 6000);
        EXPECT_GT(sizeOf(path), before + (4 << 20));
        ASSERT_EQ(db.Close(), 1) << db.GetErrorText();
        HSQLiteDatabase check;
        ASSERT_EQ(check.Open(path.c_str(), 1, nullptr, 0, nullptr), 1);
        for (int i : {0, 1999, 5999}) {
            HTarget* child = Child(check, ("P" + std::to_string(i)).c_str());
            ASSERT_NE(child, nullptr) << i;
            EXPECT_EQ(std::string(child->GetValue("Text").GetText()), textOf(i));
        }
    }
    // One step of the same 2,000 objects: written out while it runs.
    const std::string path = MakeStore("one-step.odbx");
    const int64_t before = sizeOf(path);
    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1) << db.GetErrorText();
    for (int i = 0; i < 2000; ++i) {
        HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
        db.GetRoot()->SetObject(("P" + std::to_string(i)).c_str(), child);
        child->SetString("Text", textOf(i).c_str());
    }
    ASSERT_EQ(db.Commit(1), 1);
    EXPECT_GT(sizeOf(path), before + (4 << 20));
    ASSERT_EQ(db.Close(), 1) << db.GetErrorText();
    HSQLiteDatabase::CloseTransactionDatabase();
}

TEST_F(SQLiteTest, SQLiteAllocatesFromThePool) {
    void* p = sqlite3_malloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HPoolBlockSize(p), 112);
    EXPECT_EQ(static_cast<const uint32_t*>(p)[-1], kHPoolMarker);
    sqlite3_free(p);
}

// The rows of a store file: (object ID, record bytes) in ID order.
std::vector<std::pair<int64_t, std::string>> ReadRows(const std::string& path) {
    std::vector<std::pair<int64_t, std::string>> rows;
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, "SELECT oid, object_data FROM vesk_main ORDER BY oid", -1,
                                 &select, nullptr),
              SQLITE_OK);
    while (sqlite3_step(select) == SQLITE_ROW) {
        const char* blob = static_cast<const char*>(sqlite3_column_blob(select, 1));
        rows.emplace_back(sqlite3_column_int64(select, 0),
                          std::string(blob, blob + sqlite3_column_bytes(select, 1)));
    }
    sqlite3_finalize(select);
    sqlite3_close(raw);
    return rows;
}

// Closing a store deletes every loaded object, each a few objects after its
// memory was fetched. Objects of every shape (0-4 properties of each kind,
// children, relations), with unloaded ones among them, are loaded and
// dropped by two closes, and read back unchanged.
TEST_F(SQLiteTest, ClosingDeletesLoadedObjectsOfEveryShape) {
    std::string path = PathOf("shapes");
    constexpr int kObjects = 60;
    auto text = [](int i, int p) { return "text " + std::to_string(i * 10 + p); };
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
        HTarget* previous = nullptr;
        for (int i = 0; i < kObjects; ++i) {
            auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
            ASSERT_EQ(db.GetRoot()->SetObject(("C" + std::to_string(i)).c_str(), object), 1);
            // 0 to 4 properties: texts, numbers and empty values in turn.
            for (int p = 0; p < i % 5; ++p) {
                std::string name = "P" + std::to_string(p);
                if (p % 3 == 0) object->SetString(name.c_str(), text(i, p).c_str());
                if (p % 3 == 1) object->SetInt(name.c_str(), i * 10 + p);
                if (p % 3 == 2) object->SetValue(name.c_str(), HValue());
            }
            if (i % 7 == 0) {
                auto* child = static_cast<HTarget*>(db.CreateObject("Object"));
                ASSERT_EQ(object->SetObject("Inner", child), 1);
                child->SetString("Name", text(i, 9).c_str());
            }
            if (i % 11 == 0 && previous != nullptr) {
                ASSERT_EQ(object->SetRelation("Link", previous, "Back", 0), 1);
            }
            previous = object;
        }
        ASSERT_EQ(db.Commit(1), 1) << db.GetErrorText();
        ASSERT_EQ(db.Close(), 1) << db.GetErrorText();
    }
    for (int pass = 0; pass < 2; ++pass) {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Open(path.c_str(), 1), 1) << db.GetErrorText();
        const uint32_t last = db.GetLastOID();
        ASSERT_GT(last, static_cast<uint32_t>(kObjects));
        for (uint32_t oid = 2; oid <= last; ++oid) ASSERT_NE(db.Load(oid), nullptr) << oid;
        // Unloaded objects leave gaps in the walk over the loaded ones.
        for (uint32_t oid = 5 + pass; oid <= last; oid += 9) {
            EXPECT_EQ(db.Unload(db.Load(oid)), 1) << oid;
        }
        for (int i = 0; i < kObjects; ++i) {
            HTarget* object = Child(db, ("C" + std::to_string(i)).c_str());
            ASSERT_NE(object, nullptr) << i;
            for (int p = 0; p < i % 5; ++p) {
                const HValue& value = object->GetValue(("P" + std::to_string(p)).c_str());
                switch (p % 3) {
                    case 0: EXPECT_STREQ(value.GetText(), text(i, p).c_str()); break;
                    case 1: EXPECT_EQ(value.GetInt(), i * 10 + p); break;
                    default: EXPECT_EQ(value.GetType(), HValue::TYPE_EMPTY); break;
                }
            }
            EXPECT_EQ(object->GetObject("Inner") != nullptr, i % 7 == 0) << i;
        }
        EXPECT_EQ(db.Close(), 1) << db.GetErrorText();
    }
}

// Commit encodes the records while it sizes the objects (up to a byte
// limit, past which Write encodes them); a write that does not go through
// Commit encodes every record itself. The same random changes, made both
// ways over three rounds (new objects, values changed to other sizes,
// removals, records large enough to pass the limit), leave the same rows.
TEST_F(SQLiteTest, CommitWritesTheRowsOfAPlainWrite) {
    auto build = [&](const char* name, bool commit) {
        std::string path = PathOf(name);
        std::mt19937 random(26);
        HSQLiteDatabase db;
        EXPECT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
        std::vector<HTarget*> objects;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 300; ++i) {
                auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
                object->Attach();
                objects.push_back(object);
            }
            for (size_t i = 0; i < objects.size(); ++i) {
                HTarget* object = objects[i];
                if (object == nullptr || random() % 3 != 0) continue;
                if (random() % 10 == 0 && round > 0) {
                    object->Remove();
                    objects[i] = nullptr;
                    continue;
                }
                object->SetInt("Number", static_cast<int32_t>(random()));
                // Mostly small records; one in fifteen near 1 MB (capacity
                // 2 MB), so that the later rounds pass the staging limit.
                size_t length = random() % 15 == 0 ? 1000000 + random() % 40000 : random() % 200;
                std::string text(length, static_cast<char>('a' + i % 26));
                object->SetString("Text", text.c_str());
            }
            if (commit) {
                EXPECT_EQ(db.Commit(1), 1) << db.GetErrorText();
            } else {
                db.PrepareCommit();
                db.Write();
            }
        }
        EXPECT_EQ(db.Close(), 1) << db.GetErrorText();
        return ReadRows(path);
    };
    auto committed = build("committed", true);
    auto written = build("written", false);
    ASSERT_GT(committed.size(), 700u);
    ASSERT_EQ(committed.size(), written.size());
    for (size_t i = 0; i < committed.size(); ++i) {
        EXPECT_EQ(committed[i].first, written[i].first);
        EXPECT_TRUE(committed[i].second == written[i].second) << "object " << committed[i].first;
    }
}

// Write gives the rows of a commit to statements a batch at a time (new
// rows and changed rows apart, up to 32 rows a statement) or, switched
// off, a statement each. The same random rounds, made both ways, leave the
// same store after every commit: the same rows and sequence as Python's
// sqlite3 reads them, and the same file bytes. Each round interleaves new
// objects, changes (records that grow, shrink or keep their size, now and
// then past a page) and removals, in counts on both sides of the batch
// sizes; one round writes records past the staging limit, which go one by
// one between batches.
TEST_F(SQLiteTest, BatchedRowWritesLeaveTheSameStoreAsOneStatementPerRow) {
    auto fileBytes = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    struct BatchesOn {
        ~BatchesOn() { HSQLiteDatabase::SetBatchedWrites(true); }
    } restore;
    const int kNew[] = {1, 31, 32, 33, 64, 65, 97, 0, 12};
    const int kRounds = static_cast<int>(sizeof kNew / sizeof kNew[0]);
    auto build = [&](const char* name, bool batched) {
        HSQLiteDatabase::SetBatchedWrites(batched);
        std::string path = PathOf(name);
        {
            HSQLiteDatabase db;
            EXPECT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
            EXPECT_EQ(db.Close(), 1);
        }
        std::mt19937 random(58);
        std::vector<uint32_t> live;
        std::vector<std::pair<std::string, std::string>> states;
        for (int round = 0; round < kRounds; ++round) {
            HSQLiteDatabase db;
            EXPECT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1) << db.GetErrorText();
            std::string plan(static_cast<size_t>(kNew[round]), 'n');
            plan.append(live.empty() ? 0 : 20 + random() % 60, 'c');
            plan.append(live.size() < 40 ? 0 : random() % 8, 'r');
            std::shuffle(plan.begin(), plan.end(), random);
            const bool large = round == 5;
            for (char step : plan) {
                HTarget* object = nullptr;
                if (step == 'n') {
                    object = static_cast<HTarget*>(db.CreateObject("Object"));
                    object->Attach();
                    live.push_back(object->GetOID());
                } else {
                    const size_t at = random() % live.size();
                    object = static_cast<HTarget*>(db.Load(live[at]));
                    EXPECT_NE(object, nullptr) << live[at];
                    if (object == nullptr) continue;
                    if (step == 'r') {
                        object->Remove();
                        live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
                        continue;
                    }
                }
                object->SetInt("Number", static_cast<int32_t>(random()));
                size_t length = random() % 300;
                if (random() % 30 == 0) length = 2000 + random() % 6000;
                if (large && random() % 8 == 0) length = 1000000 + random() % 40000;
                object->SetString(
                    "Text", std::string(length, static_cast<char>('a' + length % 26)).c_str());
            }
            EXPECT_EQ(db.Commit(1), 1) << db.GetErrorText();
            EXPECT_EQ(db.Close(), 1) << db.GetErrorText();
            states.emplace_back(Dump(path), fileBytes(path));
        }
        return states;
    };
    const auto batched = build("batched.odbx", true);
    const auto single = build("single.odbx", false);
    ASSERT_EQ(batched.size(), single.size());
    for (size_t round = 0; round < batched.size(); ++round) {
        EXPECT_EQ(batched[round].first, single[round].first) << "round " << round;
        EXPECT_TRUE(batched[round].second == single[round].second) << "file bytes, round " << round;
    }
    EXPECT_NE(batched.back().first.find("seq "), std::string::npos);
}

// Write puts new rows and changed rows into the same batches, or, switched
// off, into batches of one kind each. Seeded rounds over objects of several
// classes (plain objects under a map whose nodes split and change as keys
// come and go, records with items, value lists; new, changed, removed, some
// records past a staging chunk) leave, after every commit and reopen, the
// same rows byte for byte, the same sequence and the same file, and the
// stores read back the same objects.
TEST_F(SQLiteTest, MixedRowBatchesLeaveTheSameStoreAsBatchesByKind) {
    struct Restore {
        ~Restore() { HSQLiteDatabase::SetMixedRowBatches(true); }
    } restore;
    auto fileBytes = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    constexpr int kRounds = 6;
    struct State {
        std::vector<std::pair<int64_t, std::string>> rows;
        std::string dump;
        std::string file;
    };
    auto build = [&](const char* name, bool mixed) -> std::vector<State> {
        HSQLiteDatabase::SetMixedRowBatches(mixed);
        const std::string path = PathOf(name);
        {
            HSQLiteDatabase db;
            EXPECT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
            EXPECT_NE(db.GetRoot()->SetObject("Map", db.CreateObject("DWordMap")), 0);
            EXPECT_EQ(db.Commit(1), 1) << db.GetErrorText();
            EXPECT_EQ(db.Close(), 1);
        }
        std::mt19937 random(91);
        std::vector<int32_t> keys;
        std::vector<uint32_t> others;
        std::vector<State> states;
        auto text = [&](size_t length) { return std::string(length, static_cast<char>('a' + length % 26)); };
        for (int round = 0; round < kRounds; ++round) {
            HSQLiteDatabase db;
            EXPECT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1) << db.GetErrorText();
            auto* map = static_cast<HDWordMap*>(db.GetRoot()->GetObject("Map"));
            EXPECT_NE(map, nullptr);
            if (map == nullptr) break;
            const int steps = round == 2 ? 5 : 150 + static_cast<int>(random() % 250);
            for (int step = 0; step < steps; ++step) {
                const uint32_t what = random() % 10;
                size_t length = random() % 400;
                if (random() % 40 == 0) length = 3000 + random() % 5000;
                if (random() % 150 == 0) length = 300000 + random() % 20000;
                if (what < 4 || keys.empty()) {
                    const auto key = static_cast<int32_t>(random() % 100000);
                    auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
                    if (map->Add(HValue(key), object) == 0) {
                        object->Remove();
                        continue;
                    }
                    keys.push_back(key);
                    object->SetString("Text", text(length).c_str());
                } else if (what < 6) {
                    auto* object =
                        dynamic_cast<HPersist*>(db.CreateObject(what == 4 ? "Record" : "Items"));
                    EXPECT_NE(object, nullptr);
                    if (object == nullptr) continue;
                    object->Attach();
                    others.push_back(object->GetOID());
                    if (what == 4) {
                        static_cast<HRecord*>(object)->SetItem(random() % 60, HValue(text(length).c_str()));
                    } else {
                        static_cast<HValues*>(object)->Add(HValue(static_cast<int32_t>(random())));
                    }
                } else if (what < 8) {
                    const size_t at = random() % keys.size();
                    auto* object = static_cast<HTarget*>(map->Lookup(HValue(keys[at])));
                    EXPECT_NE(object, nullptr) << keys[at];
                    if (object != nullptr) object->SetString("Text", text(length).c_str());
                } else if (what == 8 && !others.empty()) {
                    HPersist* object = db.Load(others[random() % others.size()]);
                    EXPECT_NE(object, nullptr);
                    if (auto* record = dynamic_cast<HRecord*>(object)) {
                        record->SetItem(random() % 60, HValue(text(length).c_str()));
                    } else if (auto* values = dynamic_cast<HValues*>(object)) {
                        values->Add(HValue(text(length % 50).c_str()));
                    }
                } else {
                    const size_t at = random() % keys.size();
                    EXPECT_EQ(map->RemoveKey(HValue(keys[at])), 1) << keys[at];
                    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
                }
            }
            EXPECT_EQ(db.Commit(1), 1) << db.GetErrorText();
            EXPECT_EQ(db.Close(), 1) << db.GetErrorText();
            states.push_back({ReadRows(path), Dump(path), fileBytes(path)});
        }
        return states;
    };
    const auto mixed = build("mixed.odbx", true);
    const auto byKind = build("bykind.odbx", false);
    ASSERT_EQ(mixed.size(), static_cast<size_t>(kRounds));
    ASSERT_EQ(byKind.size(), mixed.size());
    for (size_t round = 0; round < mixed.size(); ++round) {
        EXPECT_TRUE(mixed[round].rows == byKind[round].rows) << "rows, round " << round;
        EXPECT_EQ(mixed[round].dump, byKind[round].dump) << "round " << round;
        EXPECT_TRUE(mixed[round].file == byKind[round].file) << "file bytes, round " << round;
    }
    EXPECT_GT(mixed.back().rows.size(), 600u);
    // Read back: every ID loads (or not) alike, as the same class with the
    // same text.
    HSQLiteDatabase one;
    HSQLiteDatabase two;
    ASSERT_EQ(one.Open(PathOf("mixed.odbx").c_str(), 1, nullptr, 10, nullptr), 1);
    ASSERT_EQ(two.Open(PathOf("bykind.odbx").c_str(), 1, nullptr, 10, nullptr), 1);
    ASSERT_EQ(one.GetLastOID(), two.GetLastOID());
    for (uint32_t oid = 1; oid <= one.GetLastOID(); ++oid) {
        HPersist* a = one.Load(oid);
        HPersist* b = two.Load(oid);
        ASSERT_EQ(a == nullptr, b == nullptr) << oid;
        if (a == nullptr) continue;
        EXPECT_STREQ(a->GetClassName(), b->GetClassName()) << oid;
        auto* ta = static_cast<HTarget*>(a->QueryType(HTYPE_TARGET));
        auto* tb = static_cast<HTarget*>(b->QueryType(HTYPE_TARGET));
        if (ta != nullptr && tb != nullptr) {
            EXPECT_EQ(ta->GetValue("Text").Compare(tb->GetValue("Text")), 0) << oid;
        }
    }
}

// A store whose sequence lies below a stored row (damaged) hands out the
// row's ID to a new object: its insert fails as it always did, with the
// same error, whether or not batches may mix new and changed rows, and the
// rows stay as they were.
TEST_F(SQLiteTest, NewRowOnAStoredIDFailsAsBefore) {
    struct Restore {
        ~Restore() { HSQLiteDatabase::SetMixedRowBatches(true); }
    } restore;
    auto attempt = [&](const char* name, bool mixed) {
        HSQLiteDatabase::SetMixedRowBatches(mixed);
        const std::string path = PathOf(name);
        {
            HSQLiteDatabase db;
            EXPECT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
            for (int i = 0; i < 40; ++i) {
                auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
                object->Attach();
                object->SetInt("N", i);
            }
            EXPECT_EQ(db.Commit(1), 1) << db.GetErrorText();
            EXPECT_EQ(db.Close(), 1);
        }
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(raw, "UPDATE sqlite_sequence SET seq = 30", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
        const auto before = ReadRows(path);
        HSQLiteDatabase db;
        EXPECT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1) << db.GetErrorText();
        // Changed rows before and after the new ones, all in one commit.
        for (uint32_t oid = 2; oid < 12; ++oid) {
            static_cast<HTarget*>(db.Load(oid))->SetInt("N", 100);
        }
        for (int i = 0; i < 5; ++i) static_cast<HTarget*>(db.CreateObject("Object"))->Attach();
        for (uint32_t oid = 12; oid < 20; ++oid) {
            static_cast<HTarget*>(db.Load(oid))->SetInt("N", 100);
        }
        const int32_t committed = db.Commit(1);
        const std::string error = db.GetErrorText();
        db.Close();
        EXPECT_TRUE(ReadRows(path) == before);
        return std::make_pair(committed, error);
    };
    const auto mixed = attempt("mixed.odbx", true);
    const auto byKind = attempt("bykind.odbx", false);
    EXPECT_EQ(mixed.first, 0);
    EXPECT_EQ(mixed, byKind);
}

// A closed connection's page buffers stay with the process for the next
// connection: reading the same store again through a new connection takes
// no fresh memory for its cache (a few page faults, not one per page), and
// the same bytes as ever reach the file.
TEST_F(SQLiteTest, ClosedConnectionsLeaveTheirPagesToTheNext) {
    std::string path = PathOf("paged");
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
        for (int i = 0; i < 2000; ++i) {
            auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
            object->Attach();
            object->SetString("Text", std::string(1000, 'a' + i % 26).c_str());
        }
        ASSERT_EQ(db.Commit(1), 1) << db.GetErrorText();
        EXPECT_EQ(db.Close(), 1) << db.GetErrorText();
    }
    // Reads every row (about 500 pages, the whole cache) through a new
    // connection and answers the page faults it took.
    auto readAll = [&]() -> long {
        HSQLiteDatabase db;
        EXPECT_EQ(db.Open(path.c_str(), 1, nullptr, 10, nullptr), 1) << db.GetErrorText();
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db.GetConnection(),
                                     "SELECT sum(length(object_data)) FROM vesk_main", -1,
                                     &statement, nullptr),
                  SQLITE_OK);
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
        EXPECT_GT(sqlite3_column_int64(statement, 0), 2000 * 1000);
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        sqlite3_finalize(statement);
        EXPECT_EQ(db.Close(), 1);
        return after.ru_minflt - before.ru_minflt;
    };
    readAll();
    EXPECT_LT(readAll(), 100);
    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 1, nullptr, 10, nullptr), 1) << db.GetErrorText();
    EXPECT_EQ(db.GetLastOID(), 2001u);
    auto* last = static_cast<HTarget*>(db.Load(2001));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::string(last->GetValue("Text").GetText()), std::string(1000, 'a' + 1999 % 26));
}

// SQLite's memory comes from the pool even while a database's slab serves
// the objects being loaded or built: a statement prepared then lives as
// long as its connection, not as the objects of that database.
TEST_F(SQLiteTest, SQLiteMemoryNeverComesFromAnOpenSlab) {
    HPoolArena slab;
    HPoolArenaScope scope(&slab);
    const auto marker = [](const void* block) { return static_cast<const uint32_t*>(block)[-1]; };
    void* block = HSQLiteMalloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(marker(block), kHPoolMarker);
    block = HSQLiteRealloc(block, 300);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(marker(block), kHPoolMarker);
    HSQLiteFree(block);
    void* ours = HPoolAlloc(100);
    EXPECT_EQ(marker(ours), kHPoolArenaMarker);
    HPoolFree(ours);
}

}  // namespace
