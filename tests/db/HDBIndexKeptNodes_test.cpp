// Index nodes kept in memory across a commit and reload against nodes read
// back from the file every time: the same random script of additions,
// removals, key changes, finds and walks over a field index (texts with
// long runs of equal keys, empty values and numbers), with a commit and
// reload every few steps and now and then a rollback (Reopen) or a close
// and open, runs once with keeping switched off and once with it on. Both
// runs must give the same answers, the same walks and the same database
// files, byte for byte, and a rollback must bring back the stored nodes,
// not the kept ones.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "db/HDBIndexMap.h"
#include "odb/HKeptObjects.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "TraceCompare.h"

namespace {

// Keeping on or off for one scope.
class KeepObjects {
public:
    explicit KeepObjects(bool on) { odb_kept::SetKeeping(on); }
    ~KeepObjects() { odb_kept::SetKeeping(true); }
    KeepObjects(const KeepObjects&) = delete;
    KeepObjects& operator=(const KeepObjects&) = delete;
};

// A key of the script: mostly one of a few hundred texts, else the empty
// value, an empty text or a number.
HValue ScriptKey(std::mt19937& random) {
    const uint32_t kind = random() % 20;
    if (kind == 0) return HValue();
    if (kind == 1) return HValue("");
    if (kind == 2) return HValue(static_cast<int32_t>(random() % 50));
    return HValue(("k" + std::to_string(random() % 300)).c_str());
}

std::string KeyText(const HValue& key) {
    return std::to_string(key.GetType()) + ":" + std::string(key.GetText());
}

struct ScriptResult {
    std::string trace;
    bool keptAny = false;
};

ScriptResult RunScript(const std::string& path, uint32_t seed) {
    ScriptResult result;
    std::ostringstream trace;
    std::mt19937 random(seed);
    HSQLiteDatabase db;
    EXPECT_EQ(db.Create(path.c_str(), HDatabase::kReadWrite), 1);
    HDBIndexMap* index = nullptr;
    auto findIndex = [&] {
        index = dynamic_cast<HDBIndexMap*>(db.GetRoot()->GetObject("Index"));
        EXPECT_NE(index, nullptr);
        return index != nullptr;
    };
    index = dynamic_cast<HDBIndexMap*>(db.CreateObject("DBIndexMap"));
    db.GetRoot()->SetObject("Index", index);
    EXPECT_EQ(db.Commit(0), 1);
    EXPECT_EQ(db.Close(), 1);
    EXPECT_EQ(db.Open(path.c_str(), HDatabase::kReadWrite), 1);
    if (!findIndex()) return result;
    // Entries by record ID: their key; the entries as of the last commit to
    // the file, a commit and reload or a close (a rollback goes back to
    // them).
    std::map<uint32_t, HValue> model;
    std::map<uint32_t, HValue> closed;
    auto pick = [&] {
        auto at = model.begin();
        std::advance(at, static_cast<std::ptrdiff_t>(random() % model.size()));
        return at->first;
    };
    for (int32_t op = 0; op < 12000; ++op) {
        const uint32_t what = random() % 1000;
        if (model.empty() || what < 450) {
            HPersist* record = db.CreateObject("Object");
            record->Attach();
            const HValue key = ScriptKey(random);
            EXPECT_EQ(index->Add(key, record), 1);
            model[record->GetOID()] = key;
            trace << "add " << record->GetOID() << ' ' << KeyText(key) << '\n';
        } else if (what < 600) {
            const uint32_t oid = pick();
            const int32_t removed = index->RemoveEntry(model[oid], oid);
            EXPECT_EQ(removed, 1) << "remove " << oid;
            model.erase(oid);
            trace << "remove " << oid << ' ' << removed << '\n';
        } else if (what < 700) {
            const uint32_t oid = pick();
            const HValue key = ScriptKey(random);
            const int32_t changed = index->ChangeKey(model[oid], oid, key);
            EXPECT_EQ(changed, 1) << "change " << oid;
            model[oid] = key;
            trace << "change " << oid << ' ' << KeyText(key) << ' ' << changed << '\n';
        } else if (what < 850) {
            const uint32_t oid = pick();
            const int32_t there = index->Contains(model[oid], oid);
            const int32_t first = index->ContainsKey(model[oid]);
            EXPECT_EQ(there, 1) << "find " << oid;
            EXPECT_EQ(first, 1) << "find " << oid;
            trace << "find " << oid << ' ' << there << first << '\n';
        } else if (what < 950) {
            // Twenty entries from a key on, in the listing's direction.
            const HValue key = ScriptKey(random);
            trace << "walk " << KeyText(key) << ':';
            if (index->LoadRoot() && index->GetRoot()->FindKey(key, 0)) {
                for (int32_t n = 0; n < 20 && index->HasNext(); ++n) {
                    trace << ' ' << index->GetRoot()->StepForward()->oid;
                }
            }
            trace << '\n';
        } else if (what < 990) {
            EXPECT_EQ(db.CommitAndReload(0), 1);
            closed = model;
            if (odb_kept::GetKeptCount(&db) > 0) result.keptAny = true;
            if (!findIndex()) return result;
            trace << "reload\n";
        } else if (what < 995) {
            db.Reopen();
            EXPECT_EQ(odb_kept::GetKeptCount(&db), 0u);
            model = closed;
            if (!findIndex()) return result;
            trace << "rollback\n";
        } else {
            EXPECT_EQ(db.Commit(0), 1);
            EXPECT_EQ(db.Close(), 1);
            EXPECT_EQ(odb_kept::GetKeptCount(&db), 0u);
            EXPECT_EQ(db.Open(path.c_str(), HDatabase::kReadWrite), 1);
            closed = model;
            if (!findIndex()) return result;
            trace << "reopen\n";
        }
    }
    // Every entry of the model is there, and the walk holds them all.
    for (const auto& [oid, key] : model) EXPECT_EQ(index->Contains(key, oid), 1) << oid;
    EXPECT_EQ(index->GetCount(), static_cast<int32_t>(model.size()));
    size_t walked = 0;
    if (index->LoadRoot()) {
        index->GetRoot()->FindKey(HValue::Empty, 0);
        for (; index->HasNext(); ++walked) trace << index->GetRoot()->StepForward()->oid << ' ';
    }
    EXPECT_EQ(walked, model.size());
    EXPECT_EQ(db.Commit(0), 1);
    EXPECT_EQ(db.Close(), 1);
    result.trace = trace.str();
    return result;
}

TEST(IndexKeptNodesTest, KeptNodesGiveTheAnswersAndFilesOfReadNodes) {
    std::string dir = ::testing::TempDir() + "/index_kept_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    for (uint32_t seed : {5u, 6u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string readPath = dir + "/read.db";
        const std::string keptPath = dir + "/kept.db";
        ScriptResult read;
        {
            KeepObjects keep(false);
            read = RunScript(readPath, seed);
        }
        EXPECT_FALSE(read.keptAny);
        const ScriptResult kept = RunScript(keptPath, seed);
        EXPECT_TRUE(kept.keptAny);
        ASSERT_FALSE(read.trace.empty());
        EXPECT_EQ(FirstDifference(kept.trace, read.trace), "");
        const std::string readBytes = ReadBytes(readPath);
        ASSERT_FALSE(readBytes.empty());
        EXPECT_TRUE(ReadBytes(keptPath) == readBytes) << "database files differ";
        std::remove(readPath.c_str());
        std::remove(keptPath.c_str());
    }
    rmdir(dir.c_str());
}

// Nodes kept after removals hold the index without the removed entries;
// entries written into the stored nodes afterwards and rolled back leave
// the nodes as the file holds them, so no kept one may outlive the
// rollback. A removed node is never handed out again either.
TEST(IndexKeptNodesTest, KeptNodesDoNotOutliveARollbackOrARemoval) {
    std::string dir = ::testing::TempDir() + "/index_rollback_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/rollback.db";
    HSQLiteDatabase db;
    ASSERT_EQ(db.Create(path.c_str(), HDatabase::kReadWrite), 1);
    auto* index = dynamic_cast<HDBIndexMap*>(db.CreateObject("DBIndexMap"));
    ASSERT_NE(index, nullptr);
    db.GetRoot()->SetObject("Index", index);
    std::vector<uint32_t> oids;
    for (int32_t i = 0; i < 600; ++i) {
        HPersist* record = db.CreateObject("Object");
        record->Attach();
        ASSERT_EQ(index->Add(HValue(("k" + std::to_string(i % 7)).c_str()), record), 1);
        oids.push_back(record->GetOID());
    }
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
    ASSERT_EQ(db.Open(path.c_str(), HDatabase::kReadWrite), 1);
    auto openIndex = [&] {
        index = dynamic_cast<HDBIndexMap*>(db.GetRoot()->GetObject("Index"));
        return index != nullptr;
    };
    // Objects are kept from the second reload of an open on: the first
    // one's were made in the database's slab.
    auto reload = [&] {
        EXPECT_EQ(db.CommitAndReload(0), 1);
        return openIndex();
    };
    ASSERT_TRUE(openIndex());
    ASSERT_TRUE(reload());
    EXPECT_EQ(odb_kept::GetKeptCount(&db), 0u);
    auto keyOf = [&](size_t i) { return HValue(("k" + std::to_string(i % 7)).c_str()); };
    for (size_t i = 200; i < 400; ++i) ASSERT_EQ(index->RemoveEntry(keyOf(i), oids[i]), 1);
    ASSERT_EQ(db.CommitAndReload(0), 1);
    EXPECT_GT(odb_kept::GetKeptCount(&db), 0u);
    ASSERT_TRUE(openIndex());
    EXPECT_EQ(index->Contains(keyOf(200), oids[200]), 0);
    EXPECT_EQ(index->GetCount(), 400);
    // Entries added back, written into the transaction only; the rollback
    // goes back to the last commit to the file.
    std::vector<uint32_t> added;
    for (size_t i = 0; i < 200; ++i) {
        HPersist* record = db.CreateObject("Object");
        record->Attach();
        ASSERT_EQ(index->Add(keyOf(i), record), 1);
        added.push_back(record->GetOID());
    }
    ASSERT_EQ(db.Commit(0), 1);
    db.Reopen();
    EXPECT_EQ(odb_kept::GetKeptCount(&db), 0u);
    ASSERT_TRUE(reload());
    EXPECT_EQ(index->GetCount(), 400);
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(index->Contains(keyOf(i), added[i]), 0) << i;
    for (size_t i = 200; i < 400; ++i) EXPECT_EQ(index->Contains(keyOf(i), oids[i]), 0) << i;
    for (size_t i = 400; i < 600; ++i) EXPECT_EQ(index->Contains(keyOf(i), oids[i]), 1) << i;
    // Every node kept by a reload, then the whole index removed: no load of
    // a node's ID answers a node any more.
    ASSERT_EQ(db.CommitAndReload(0), 1);
    ASSERT_TRUE(openIndex());
    const size_t kept = odb_kept::GetKeptCount(&db);
    EXPECT_GT(kept, 0u);
    ASSERT_TRUE(index->LoadRoot());
    const uint32_t rootOID = index->GetRootOID();
    index->RemoveAll();
    EXPECT_EQ(odb_kept::GetKeptCount(&db), 0u);
    EXPECT_EQ(db.Load(rootOID), nullptr);
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

// A sibling database's failed write rolls back the transaction the
// databases share, and with it the rows of the index nodes written since
// the reload that kept nodes: the kept ones go at once, not at the next
// commit.
TEST(IndexKeptNodesTest, KeptNodesGoWithARollbackOfTheSharedTransaction) {
    std::string dir = ::testing::TempDir() + "/index_shared_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string a = dir + "/a.db";
    const std::string b = dir + "/b.db";
    for (const std::string& path : {a, b}) {
        HSQLiteDatabase made;
        ASSERT_EQ(made.Create(path.c_str(), HDatabase::kReadWrite), 1);
        ASSERT_EQ(made.Close(), 1);
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(a.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TRIGGER refuse BEFORE INSERT ON vesk_main WHEN NEW.oid = 3 "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    HSQLiteDatabase::InitTransactionDatabase((dir + "/transaction").c_str(), nullptr);
    HSQLiteDatabase* transaction = HSQLiteDatabase::GetTransactionDatabase();
    {
        HSQLiteDatabase dbA;
        HSQLiteDatabase dbB;
        ASSERT_EQ(dbA.Open(a.c_str(), 3, nullptr, 10, transaction), 1) << dbA.GetErrorText();
        ASSERT_EQ(dbB.Open(b.c_str(), 3, nullptr, 10, transaction), 1) << dbB.GetErrorText();
        auto* index = dynamic_cast<HDBIndexMap*>(dbB.CreateObject("DBIndexMap"));
        ASSERT_NE(index, nullptr);
        dbB.GetRoot()->SetObject("Index", index);
        for (int32_t i = 0; i < 300; ++i) {
            HPersist* record = dbB.CreateObject("Object");
            record->Attach();
            ASSERT_EQ(index->Add(HValue(("k" + std::to_string(i % 13)).c_str()), record), 1);
        }
        // The second reload of an open is the first that keeps objects.
        ASSERT_EQ(dbB.CommitAndReload(0), 1);
        index = dynamic_cast<HDBIndexMap*>(dbB.GetRoot()->GetObject("Index"));
        ASSERT_NE(index, nullptr);
        ASSERT_TRUE(index->LoadRoot());
        ASSERT_EQ(dbB.CommitAndReload(0), 1);
        EXPECT_GT(odb_kept::GetKeptCount(&dbB), 0u);
        index = dynamic_cast<HDBIndexMap*>(dbB.GetRoot()->GetObject("Index"));
        ASSERT_NE(index, nullptr);
        HPersist* late = dbB.CreateObject("Object");
        late->Attach();
        ASSERT_EQ(index->Add(HValue("k0"), late), 1);
        ASSERT_EQ(dbB.Commit(1), 1);
        // Object IDs 2 and 3: the trigger refuses the second row.
        dbA.GetRoot()->SetObject("New", dbA.CreateObject("Object"));
        dbA.GetRoot()->SetObject("Other", dbA.CreateObject("Object"));
        EXPECT_EQ(dbA.Commit(1), 0);
        EXPECT_EQ(odb_kept::GetKeptCount(&dbB), 0u);
        EXPECT_EQ(dbB.Commit(1), 0);
    }
    HSQLiteDatabase::CloseTransactionDatabase();
    std::remove(a.c_str());
    std::remove(b.c_str());
    rmdir(dir.c_str());
}

}  // namespace
