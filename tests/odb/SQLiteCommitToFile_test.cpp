// What a long job leaves in the file between its batches: a commit and
// reload ends the SQLite transaction (for a database of its own or one
// attached to the transaction database), so that a process killed after it
// keeps the batch; and files deleted with their objects go only once the
// COMMIT carrying the removal ran, a death in between being finished by the
// next read-write open.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include "SQLiteTestSupport.h"
#include "VESKTools/HFileSystem.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace {

using sqlite_test::Quote;
using sqlite_test::RunOracle;

class CommitToFileTest : public sqlite_test::SQLiteDirTest {
protected:
    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }

    // A store whose root holds the children named, each an "Object" with
    // N = 1, in that order (object IDs 2, 3, ...).
    std::string MakeStore(const std::string& name, std::initializer_list<const char*> children) {
        const std::string path = PathOf(name);
        HSQLiteDatabase db;
        EXPECT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
        for (const char* child : children) {
            HTarget* object = static_cast<HTarget*>(db.CreateObject("Object"));
            db.GetRoot()->SetObject(child, object);
            object->SetInt("N", 1);
        }
        EXPECT_EQ(db.Commit(1), 1);
        EXPECT_EQ(db.Close(), 1);
        return path;
    }

    static HTarget* Child(HDatabase& db, const char* name) {
        HObject* object = db.GetRoot()->GetObject(name);
        return object == nullptr ? nullptr : static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
    }

    // N of the child as a fresh read-only open finds it (-1: no child).
    static int32_t StoredN(const std::string& path, const char* name) {
        HSQLiteDatabase check;
        if (check.Open(path.c_str(), 1, nullptr, 0, nullptr) != 1) return -2;
        HTarget* child = Child(check, name);
        return child == nullptr ? -1 : child->GetValue("N").GetInt();
    }

    std::string WriteFile(const std::string& name, const std::string& bytes = "content") {
        const std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// A job's batch done with CommitAndReload, its next batch written but not
// ended, then SIGKILL: the file holds the first batch and not the second,
// for a database of its own and for two sharing the transaction database's
// connection (one COMMIT ends both).
TEST_F(CommitToFileTest, ABatchCommittedAndReloadedOutlivesAKilledProcess) {
    for (const bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "attached" : "own connection");
        const std::string a = MakeStore(attached ? "a1.odbx" : "a0.odbx", {"A"});
        const std::string b = MakeStore(attached ? "b1.odbx" : "b0.odbx", {"A"});
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HSQLiteDatabase* parent = nullptr;
            if (attached) {
                HSQLiteDatabase::InitTransactionDatabase(PathOf("transaction").c_str(), nullptr);
                parent = HSQLiteDatabase::GetTransactionDatabase();
            }
            HSQLiteDatabase dbA;
            HSQLiteDatabase dbB;
            if (dbA.Open(a.c_str(), 3, nullptr, 10, parent) != 1 ||
                dbB.Open(b.c_str(), 3, nullptr, 10, parent) != 1) {
                _exit(3);
            }
            Child(dbB, "A")->SetInt("N", 5);
            if (dbB.Commit(1) != 1) _exit(4);
            Child(dbA, "A")->SetInt("N", 10);
            if (dbA.CommitAndReload(0) != 1) _exit(5);
            // The connection is in its next exclusive transaction.
            if (sqlite3_get_autocommit(dbA.GetConnection()) == 0) {
                Child(dbA, "A")->SetInt("N", 20);
                if (dbA.Commit(1) != 1) _exit(6);
            }
            raise(SIGKILL);
            _exit(7);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        EXPECT_EQ(RunOracle("integrity " + Quote(a)), "ok\n");
        EXPECT_EQ(StoredN(a, "A"), 10);
        // B's row was written into the connection's transaction: attached,
        // it went with A's COMMIT; on its own connection it died with it.
        EXPECT_EQ(StoredN(b, "A"), attached ? 5 : 1);
    }
}

// A file given to DeleteWithObject stays until the COMMIT that carries its
// object's removal; one whose object is still stored waits, listed, until
// the close drops it with the list.
TEST_F(CommitToFileTest, AFileGoesOnlyAfterTheCommitOfItsObjectsRemoval) {
    const std::string path = MakeStore("store.odbx", {"X", "Y"});
    const std::string x = WriteFile("x");
    const std::string y = WriteFile("y");
    const std::string list = path + "-deletions";
    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1);
    const uint32_t xID = Child(db, "X")->GetOID();
    const uint32_t yID = Child(db, "Y")->GetOID();
    EXPECT_TRUE(db.DeleteWithObject(xID, x.c_str()));
    EXPECT_TRUE(db.DeleteWithObject(yID, y.c_str()));
    EXPECT_FALSE(db.DeleteWithObject(0, x.c_str()));
    EXPECT_FALSE(db.DeleteWithObject(xID, "a\nb"));
    ASSERT_EQ(db.RemoveRootChild("X"), 1);
    ASSERT_EQ(db.Commit(0), 1);
    // Written, not yet committed: nothing is deleted, nothing listed.
    EXPECT_EQ(Read(x), "content");
    EXPECT_FALSE(HFileExists(list.c_str()));
    ASSERT_EQ(db.CommitAndReload(0), 1);
    EXPECT_EQ(Read(x), "<missing>");
    EXPECT_EQ(Read(y), "content");
    EXPECT_EQ(Read(list), std::to_string(yID) + "\t" + y + "\n");
    ASSERT_EQ(db.Close(), 1);
    EXPECT_EQ(Read(y), "content");
    EXPECT_FALSE(HFileExists(list.c_str()));

    // A removal rolled back keeps its file.
    ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1);
    EXPECT_TRUE(db.DeleteWithObject(yID, y.c_str()));
    ASSERT_EQ(db.RemoveRootChild("Y"), 1);
    ASSERT_EQ(db.Commit(0), 1);
    db.Reopen();
    EXPECT_NE(Child(db, "Y"), nullptr);
    EXPECT_EQ(Read(y), "content");
    ASSERT_EQ(db.Close(), 1);
    EXPECT_EQ(Read(y), "content");
    EXPECT_FALSE(HFileExists(list.c_str()));
}

// Attached to the transaction database, a database's files go with the
// shared COMMIT, whichever database's close or commit runs it.
TEST_F(CommitToFileTest, ASharedCommitDeletesTheFilesOfEveryDatabaseInIt) {
    const std::string a = MakeStore("a.odbx", {"X"});
    const std::string b = MakeStore("b.odbx", {"A"});
    const std::string x = WriteFile("x");
    HSQLiteDatabase::InitTransactionDatabase(PathOf("transaction").c_str(), nullptr);
    HSQLiteDatabase* transaction = HSQLiteDatabase::GetTransactionDatabase();
    HSQLiteDatabase dbA;
    HSQLiteDatabase dbB;
    ASSERT_EQ(dbA.Open(a.c_str(), 3, nullptr, 10, transaction), 1) << dbA.GetErrorText();
    ASSERT_EQ(dbB.Open(b.c_str(), 3, nullptr, 10, transaction), 1) << dbB.GetErrorText();
    EXPECT_TRUE(dbA.DeleteWithObject(Child(dbA, "X")->GetOID(), x.c_str()));
    ASSERT_EQ(dbA.RemoveRootChild("X"), 1);
    ASSERT_EQ(dbA.Commit(0), 1);
    Child(dbB, "A")->SetInt("N", 2);
    ASSERT_EQ(dbB.Commit(0), 1);
    EXPECT_EQ(Read(x), "content");
    ASSERT_EQ(dbB.Close(), 1);
    EXPECT_EQ(Read(x), "<missing>");
    EXPECT_FALSE(HFileExists((a + "-deletions").c_str()));
    ASSERT_EQ(dbA.Close(), 1);
    EXPECT_EQ(StoredN(a, "X"), -1);
}

// The list a process killed between its COMMIT and the deletions leaves:
// a read-only open leaves it; a read-write open deletes the files of rows
// that are gone (a directory with its contents), keeps those of rows still
// stored and of lines it cannot read (a last line without its end, a bad
// object ID), and removes the list.
TEST_F(CommitToFileTest, AReadWriteOpenFinishesTheDeletionsOfADeadProcess) {
    const std::string path = MakeStore("store.odbx", {"A", "X"});
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1);
        ASSERT_EQ(db.RemoveRootChild("X"), 1);
        ASSERT_EQ(db.Commit(0), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    const std::string gone = PathOf("gone");
    ASSERT_TRUE(HMakeDirectory(gone.c_str(), false));
    WriteFile("gone/inside");
    const std::string kept = WriteFile("kept");
    const std::string bad = WriteFile("bad");
    const std::string cut = WriteFile("cut");
    const std::string list = path + "-deletions";
    std::ofstream(list, std::ios::binary)
        << "3\t" << gone << "\n2\t" << kept << "\nx3\t" << bad << "\n3\t" << cut;
    {
        HSQLiteDatabase reader;
        ASSERT_EQ(reader.Open(path.c_str(), 1, nullptr, 0, nullptr), 1);
        ASSERT_EQ(reader.Close(), 1);
    }
    EXPECT_TRUE(HDirectoryExists(gone.c_str()));
    EXPECT_TRUE(HFileExists(list.c_str()));
    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1);
    EXPECT_FALSE(HDirectoryExists(gone.c_str()));
    EXPECT_EQ(Read(kept), "content");
    EXPECT_EQ(Read(bad), "content");
    EXPECT_EQ(Read(cut), "content");
    EXPECT_FALSE(HFileExists(list.c_str()));
    ASSERT_EQ(db.Close(), 1);
}

}  // namespace
