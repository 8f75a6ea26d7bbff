// Loads inside a walk of sequential loads (HSequentialLoads: rows read in
// windows of object IDs) against the same loads one look-up at a time: two
// copies of one store get the same random steps, one inside the walk and
// one outside it; every answer, every object's bytes and in the end both
// files must be the same. Two processes walking and committing on the same
// files in turn never wait on each other's locks.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPool.h"
#include "odb/HCollection.h"
#include "odb/HDWordMap.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HSearch.h"
#include "odb/HTarget.h"
#include "SQLiteTestSupport.h"
#include "TestComponents.h"

namespace {

using sqlite_test::Quote;
using sqlite_test::RunOracle;

// An object's class name and stored data in hex.
std::string Describe(HPersist* object) {
    HDatabaseBuffer buffer;
    buffer.Allocate(object->GetSize() + 64);
    object->Write(buffer);
    std::string text = object->GetClassName();
    text += ' ';
    char digits[3];
    for (int32_t i = 0; i < buffer.GetUsed(); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", buffer.GetData()[i]);
        text += digits;
    }
    return text;
}

// What a load answered: "-" for nothing, "!" for a corrupt row, else the
// object as Describe gives it.
std::string Answer(HDatabase& db, uint32_t oid) {
    HPersist* object = nullptr;
    try {
        object = db.Load(oid);
    } catch (const HDatabaseException& e) {
        return "!" + std::to_string(e.GetCause());
    } catch (const HException&) {
        return "!";
    }
    return object == nullptr ? "-" : Describe(object);
}

// Answers each request from a (one load at a time) and from b (in a walk)
// and expects the same; every unloadEvery-th request's object leaves memory
// on both sides and comes back from the rows. The walk must read windows.
void ExpectWalkAnswersAsOneLoadAtATime(HDatabase& a, HDatabase& b,
                                       const std::vector<uint32_t>& requests, size_t unloadEvery) {
    const int64_t rangeReads = HSQLiteDatabase::GetRangeReadCount();
    {
        HSequentialLoads walk(&b);
        for (size_t i = 0; i < requests.size(); ++i) {
            ASSERT_EQ(Answer(a, requests[i]), Answer(b, requests[i]))
                << "request " << i << " oid " << requests[i];
            if (i % unloadEvery == 0) {
                for (HDatabase* db : {&a, &b}) {
                    if (HPersist* object = db->Load(requests[i])) object->Unload();
                }
            }
        }
    }
    EXPECT_GT(HSQLiteDatabase::GetRangeReadCount() - rangeReads, 10);
}

class SequentialLoadsTest : public sqlite_test::SQLiteDirTest {
protected:

    // A store of n objects under the root's list "L" with random values,
    // some large enough to overflow a page, and every seventh one removed
    // again, so that the IDs have gaps.
    std::string MakeStore(const char* name, int n, std::mt19937& random) {
        const std::string path = m_dir + "/" + name;
        HSQLiteDatabase db;
        EXPECT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
        std::vector<HTarget*> made;
        for (int i = 0; i < n; ++i) {
            auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
            object->Attach();
            object->SetInt("N", static_cast<int32_t>(random()));
            object->SetString("S", std::string(random() % 7 == 0 ? 5000 : random() % 40, 'a' + i % 26)
                                       .c_str());
            made.push_back(object);
        }
        db.GetRoot()->SetInt("Count", n);
        for (size_t i = 0; i < made.size(); i += 7) made[i]->Remove();
        EXPECT_EQ(db.Commit(1), 1);
        EXPECT_EQ(db.Close(), 1);
        return path;
    }

    // A store of n objects, object i holding "N" = i and a text "S" of
    // sizeOf(i) bytes, with a copy of it to walk beside it; answers the
    // store's path, the copy's in *walked.
    std::string MakeSizedStore(int n, const std::function<size_t(int)>& sizeOf,
                               std::string* walked) {
        const std::string path = m_dir + "/one.odbx";
        {
            HSQLiteDatabase db;
            EXPECT_EQ(db.Create(path.c_str(), 3), 1) << db.GetErrorText();
            for (int i = 0; i < n; ++i) {
                auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
                object->Attach();
                object->SetInt("N", i);
                object->SetString("S", std::string(sizeOf(i), 'a' + i % 26).c_str());
            }
            EXPECT_EQ(db.Commit(1), 1);
            EXPECT_EQ(db.Close(), 1);
        }
        *walked = m_dir + "/walked.odbx";
        EXPECT_EQ(std::system(("cp " + Quote(path) + " " + Quote(*walked)).c_str()), 0);
        return path;
    }
};

// Random requests: mostly forwards by small steps, some repeats, jumps back
// and far ahead, IDs that were removed or never given.
std::vector<uint32_t> Requests(std::mt19937& random, uint32_t last, int count) {
    std::vector<uint32_t> out;
    uint32_t oid = 1;
    for (int i = 0; i < count; ++i) {
        const uint32_t kind = random() % 20;
        if (kind < 12) {
            oid += 1 + random() % 3;
        } else if (kind < 14) {
            oid += 60 + random() % 20;
        } else if (kind < 16) {
            oid = 1 + random() % (last + 5);
        } else if (kind == 16) {
            oid = last + 1 + random() % 100;
        }
        out.push_back(oid);
    }
    return out;
}

TEST_F(SequentialLoadsTest, SameObjectsBytesAndFilesAsOneLoadAtATime) {
    std::mt19937 random(20261213);
    const std::string one = MakeStore("one.odbx", 400, random);
    const std::string walked = m_dir + "/walked.odbx";
    ASSERT_EQ(std::system(("cp " + Quote(one) + " " + Quote(walked)).c_str()), 0);
    // A damaged row in both copies.
    const std::string damage = "40000000" "0a000000" "06000000" "4f626a656374" "ffffff7f";
    RunOracle("setblob " + Quote(one) + " 40 " + damage + std::string(100, '0'));
    RunOracle("setblob " + Quote(walked) + " 40 " + damage + std::string(100, '0'));

    // One copy stands alone, the other is attached to the transaction
    // database, as the data system opens its files.
    HSQLiteDatabase::InitTransactionDatabase((m_dir + "/transaction").c_str(), m_dir.c_str());
    HSQLiteDatabase a;
    HSQLiteDatabase b;
    ASSERT_EQ(a.Open(one.c_str(), 3, nullptr, 10, nullptr), 1) << a.GetErrorText();
    ASSERT_EQ(b.Open(walked.c_str(), 3, nullptr, 10, HSQLiteDatabase::GetTransactionDatabase()), 1)
        << b.GetErrorText();
    const uint32_t last = a.GetLastOID();
    ASSERT_EQ(b.GetLastOID(), last);

    int checked = 0;
    const int64_t rangeReads = HSQLiteDatabase::GetRangeReadCount();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        HSequentialLoads outer(&b);
        // Nested walks keep the rows read until the outermost ends.
        HSequentialLoads inner(round % 2 == 0 ? &b : nullptr);
        const std::vector<uint32_t> requests = Requests(random, last, 500);
        for (size_t i = 0; i < requests.size(); ++i) {
            const uint32_t oid = requests[i];
            ASSERT_EQ(Answer(a, oid), Answer(b, oid)) << "request " << i << " oid " << oid;
            ++checked;
            if (i % 50 == 25) {
                // Changes in the middle of the walk, written to both: an
                // update, a new object and a removal.
                for (HDatabase* db : {static_cast<HDatabase*>(&a), static_cast<HDatabase*>(&b)}) {
                    HPersist* object = db->Load(oid == 40 ? 41 : oid);
                    if (auto* target = object != nullptr
                                           ? static_cast<HTarget*>(object->QueryType(HTYPE_TARGET))
                                           : nullptr) {
                        target->SetInt("Changed", static_cast<int32_t>(i));
                    }
                    db->CreateObject("Object")->Attach();
                    if (i % 100 == 25) db->RemoveByOID(oid + 2 == 40 ? 42 : oid + 2);
                    ASSERT_EQ(db->Commit(1), 1);
                }
            } else if (i % 50 == 40) {
                // Objects leave memory and come back from the rows.
                for (HDatabase* db : {static_cast<HDatabase*>(&a), static_cast<HDatabase*>(&b)}) {
                    ASSERT_EQ(db->CommitAndReload(1), 1);
                }
            }
        }
        if (round == 3) {
            // A rollback: both drop what they wrote since their last close.
            a.Reopen();
            b.Reopen();
            ASSERT_EQ(a.GetMode(), 3);
            ASSERT_EQ(b.GetMode(), 3);
        }
    }
    EXPECT_GT(checked, 2000);
    // The walk did read windows (the comparison is not of look-ups alone).
    EXPECT_GT(HSQLiteDatabase::GetRangeReadCount() - rangeReads, 100);
    EXPECT_EQ(Answer(a, 40)[0], '!');
    EXPECT_EQ(a.Close(), 1) << a.GetErrorText();
    EXPECT_EQ(b.Close(), 1) << b.GetErrorText();
    HSQLiteDatabase::CloseTransactionDatabase();
    const std::string dumpA = RunOracle("dump " + Quote(one));
    EXPECT_NE(dumpA.find("row 3 "), std::string::npos);
    EXPECT_EQ(dumpA, RunOracle("dump " + Quote(walked)));
}

// A tree walk's order: blocks of nodes walked from the last block to the
// first; in a block a list comes before its first member, stored just before
// it, and members a few IDs behind the rows read come between the others.
TEST_F(SequentialLoadsTest, TreeWalkWithStepsBackAnswersAsOneLoadAtATime) {
    std::mt19937 random(108);
    const std::string one = MakeStore("one.odbx", 600, random);
    const std::string walked = m_dir + "/walked.odbx";
    ASSERT_EQ(std::system(("cp " + Quote(one) + " " + Quote(walked)).c_str()), 0);
    HSQLiteDatabase a;
    HSQLiteDatabase b;
    ASSERT_EQ(a.Open(one.c_str(), 1, nullptr, 0, nullptr), 1) << a.GetErrorText();
    ASSERT_EQ(b.Open(walked.c_str(), 1, nullptr, 0, nullptr), 1) << b.GetErrorText();
    std::vector<uint32_t> requests;
    for (uint32_t base = 560; base >= 20; base -= 30 + random() % 30) {
        requests.push_back(base);
        uint32_t oid = base + 3;
        for (int k = 0; k < 20; ++k) {
            requests.push_back(oid);
            const uint32_t kind = random() % 6;
            if (kind == 0) {
                requests.push_back(oid - 2);
            } else if (kind == 1 && oid > base + 9) {
                requests.push_back(oid - 9);
            }
            oid += 1 + random() % 3;
        }
    }
    ExpectWalkAnswersAsOneLoadAtATime(a, b, requests, 3);
    EXPECT_EQ(a.Close(), 1);
    EXPECT_EQ(b.Close(), 1);
}

// A walk that jumps to a node, loads the row stored just before it (a list
// entry), then goes on past it with lists loaded before their members, over
// rows small and large: a window read around the first two loads of a block
// (and one that fills up before it reaches the load's own row) answers as one
// look-up at a time.
TEST_F(SequentialLoadsTest, WalkAroundANodeAndTheRowBeforeItAnswersAsOneLoadAtATime) {
    std::mt19937 random(1108);
    std::string walked;
    // A run of rows of 200 KB: a window fills after a few of them.
    const std::string one = MakeSizedStore(
        150,
        [&random](int i) {
            return i >= 60 && i < 80 ? size_t{200000} : static_cast<size_t>(random() % 60);
        },
        &walked);
    ASSERT_FALSE(HasFailure());
    HSQLiteDatabase a;
    HSQLiteDatabase b;
    ASSERT_EQ(a.Open(one.c_str(), 1, nullptr, 0, nullptr), 1) << a.GetErrorText();
    ASSERT_EQ(b.Open(walked.c_str(), 1, nullptr, 0, nullptr), 1) << b.GetErrorText();
    std::vector<uint32_t> requests;
    for (uint32_t base = 140; base >= 20; base -= 10 + random() % 15) {
        requests.push_back(base);
        requests.push_back(base - 1);
        uint32_t oid = base + 1;
        for (int k = 0; k < 12; ++k) {
            const uint32_t kind = random() % 5;
            if (kind == 0) {
                // A list, then its first member stored before it.
                requests.push_back(oid + 3);
                requests.push_back(oid + 1);
            } else if (kind == 1) {
                requests.push_back(oid > 12 ? oid - 12 : oid);
            }
            requests.push_back(oid);
            oid += 1 + random() % 4;
        }
    }
    // After a jump, two loads whose window fills with large rows before it
    // reaches the higher one.
    for (uint32_t oid : {140u, 62u, 65u, 66u, 64u}) requests.push_back(oid);
    ExpectWalkAnswersAsOneLoadAtATime(a, b, requests, 2);
    EXPECT_EQ(a.Close(), 1);
    EXPECT_EQ(b.Close(), 1);
}

// Windows that fill up with large rows, walked upwards and downwards in a
// read-write store on the shared connection: a window read stopped when
// full answers as one look-up at a time, and rows written into the open
// transaction before the walk are kept by the COMMIT after it.
TEST_F(SequentialLoadsTest, FullWindowsBothWaysAnswerAsOneLoadAtATimeAndKeepTheTransaction) {
    std::string walked;
    // Runs of rows of 100 KB between small ones.
    const std::string one = MakeSizedStore(
        400,
        [](int i) { return i % 100 >= 40 && i % 100 < 60 ? size_t{100000} : size_t(20 + i % 30); },
        &walked);
    ASSERT_FALSE(HasFailure());
    HSQLiteDatabase::InitTransactionDatabase((m_dir + "/transaction").c_str(), m_dir.c_str());
    HSQLiteDatabase a;
    HSQLiteDatabase b;
    ASSERT_EQ(a.Open(one.c_str(), 1, nullptr, 0, nullptr), 1) << a.GetErrorText();
    ASSERT_EQ(b.Open(walked.c_str(), 3, nullptr, 10, HSQLiteDatabase::GetTransactionDatabase()), 1)
        << b.GetErrorText();
    b.GetRoot()->SetInt("Walked", 1);
    ASSERT_EQ(b.Commit(1), 1);
    std::vector<uint32_t> requests;
    for (uint32_t oid = 2; oid <= 401; ++oid) requests.push_back(oid);
    for (uint32_t oid = 401; oid >= 2; --oid) requests.push_back(oid);
    ExpectWalkAnswersAsOneLoadAtATime(a, b, requests, 5);
    EXPECT_EQ(a.Close(), 1);
    EXPECT_EQ(b.Close(), 1) << b.GetErrorText();
    HSQLiteDatabase::CloseTransactionDatabase();
    HSQLiteDatabase check;
    ASSERT_EQ(check.Open(walked.c_str(), 1, nullptr, 0, nullptr), 1) << check.GetErrorText();
    EXPECT_EQ(check.GetRoot()->GetValue("Walked").GetInt(), 1);
    HPersist* object = check.Load(350);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(static_cast<HTarget*>(object->QueryType(HTYPE_TARGET))->GetValue("N").GetInt(), 348);
}

TEST_F(SequentialLoadsTest, RowsReadAreDroppedForTheSharedTransactionAndClose) {
    std::mt19937 random(7);
    const std::string first = MakeStore("first.odbx", 50, random);
    const std::string second = MakeStore("second.odbx", 50, random);
    HSQLiteDatabase::InitTransactionDatabase((m_dir + "/transaction").c_str(), m_dir.c_str());
    HSQLiteDatabase* transaction = HSQLiteDatabase::GetTransactionDatabase();
    HSQLiteDatabase a;
    HSQLiteDatabase b;
    ASSERT_EQ(a.Open(first.c_str(), 3, nullptr, 10, transaction), 1) << a.GetErrorText();
    ASSERT_EQ(b.Open(second.c_str(), 3, nullptr, 10, transaction), 1) << b.GetErrorText();
    {
        HSequentialLoads walk(&a);
        ASSERT_NE(a.Load(3), nullptr);
        // The sibling commits and closes (COMMIT, DETACH, BEGIN on the
        // shared connection) in the middle of the walk.
        b.GetRoot()->SetInt("Seen", 1);
        ASSERT_EQ(b.Commit(1), 1);
        EXPECT_EQ(b.Close(), 1) << b.GetErrorText();
        ASSERT_NE(a.Load(4), nullptr);
        ASSERT_EQ(a.Load(9), nullptr);  // removed when the store was made
        ASSERT_NE(a.Load(11), nullptr);
        // Closing inside the walk drops the rows read too.
        EXPECT_EQ(a.Close(), 1) << a.GetErrorText();
    }
    HSQLiteDatabase check;
    ASSERT_EQ(check.Open(second.c_str(), 1, nullptr, 0, nullptr), 1);
    EXPECT_EQ(check.GetRoot()->GetValue("Seen").GetInt(), 1);
}

// Detached loads (a count's walk) against Load on a copy of the same store:
// the same objects, bytes and errors, inside a walk and outside it; a
// detached object never enters the cache, an object already loaded is
// answered as it is in memory, and one changed before its release is kept
// and written like a loaded one.
TEST_F(SequentialLoadsTest, DetachedLoadsAnswerAsLoadWithoutCaching) {
    std::mt19937 random(45);
    const std::string one = MakeStore("one.odbx", 300, random);
    const std::string detached = m_dir + "/detached.odbx";
    ASSERT_EQ(std::system(("cp " + Quote(one) + " " + Quote(detached)).c_str()), 0);
    const std::string damage = "40000000" "0a000000" "06000000" "4f626a656374" "ffffff7f";
    RunOracle("setblob " + Quote(one) + " 40 " + damage + std::string(100, '0'));
    RunOracle("setblob " + Quote(detached) + " 40 " + damage + std::string(100, '0'));
    HSQLiteDatabase a;
    HSQLiteDatabase b;
    ASSERT_EQ(a.Open(one.c_str(), 3, nullptr, 10, nullptr), 1) << a.GetErrorText();
    ASSERT_EQ(b.Open(detached.c_str(), 3, nullptr, 10, nullptr), 1) << b.GetErrorText();
    // What a detached load answered, in Answer's form; the object goes back
    // at once.
    auto answerDetached = [&](uint32_t oid) -> std::string {
        bool isDetached = false;
        HPersist* object = nullptr;
        try {
            object = b.LoadDetached(oid, &isDetached);
        } catch (const HDatabaseException& e) {
            return "!" + std::to_string(e.GetCause());
        } catch (const HException&) {
            return "!";
        }
        if (object == nullptr) return "-";
        EXPECT_TRUE(isDetached) << oid;
        const std::string text = Describe(object);
        EXPECT_EQ(object->GetOID(), oid);
        EXPECT_EQ(b.ReleaseDetached(object), nullptr);
        return text;
    };
    const uint32_t last = a.GetLastOID();
    for (int walk = 0; walk < 2; ++walk) {
        HSequentialLoads loads(walk == 1 ? &b : nullptr);
        for (uint32_t oid = 2; oid <= last + 3; ++oid) {
            ASSERT_EQ(Answer(a, oid), answerDetached(oid)) << "oid " << oid;
        }
    }
    EXPECT_EQ(answerDetached(40)[0], '!');
    // Nothing entered the cache: a load now reads the row.
    int32_t fresh = 0;
    HPersist* loaded = b.Load(50, &fresh);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(fresh, 1);
    // A loaded object is answered as it is, not detached.
    auto* target = static_cast<HTarget*>(loaded->QueryType(HTYPE_TARGET));
    target->SetInt("InMemory", 5);
    bool isDetached = true;
    EXPECT_EQ(b.LoadDetached(50, &isDetached), loaded);
    EXPECT_FALSE(isDetached);
    // A detached object changed before its release stays, as a load would
    // (52: every seventh object from 2 on was removed).
    HPersist* changed = b.LoadDetached(52, &isDetached);
    ASSERT_TRUE(isDetached);
    static_cast<HTarget*>(changed->QueryType(HTYPE_TARGET))->SetInt("Changed", 7);
    EXPECT_EQ(b.ReleaseDetached(changed), changed);
    fresh = 0;
    EXPECT_EQ(b.Load(52, &fresh), changed);
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(b.Commit(1), 1);
    EXPECT_EQ(b.Close(), 1) << b.GetErrorText();
    EXPECT_EQ(a.Close(), 1);
    HSQLiteDatabase check;
    ASSERT_EQ(check.Open(detached.c_str(), 1, nullptr, 0, nullptr), 1);
    EXPECT_EQ(check.Load(52)->GetValue("Changed").GetInt(), 7);
    EXPECT_EQ(check.Load(50)->GetValue("InMemory").GetInt(), 5);
}


// The stored rows of the file at path as SQLite holds them, by object ID.
std::map<uint32_t, std::string> StoredRows(const std::string& path) {
    sqlite3* connection = nullptr;
    std::map<uint32_t, std::string> rows;
    if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(connection, "SELECT oid, object_data FROM vesk_main", -1, &select,
                           nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select, 1));
            rows[static_cast<uint32_t>(sqlite3_column_int64(select, 0))].assign(
                bytes == nullptr ? "" : bytes, static_cast<size_t>(sqlite3_column_bytes(select, 1)));
        }
        sqlite3_finalize(select);
    }
    sqlite3_close(connection);
    return rows;
}

// A look at the stored bytes (LookUpStored) in a walk answers the row a
// load decodes (the file's own bytes) for an object not loaded and for one
// loaded without changes, answers a changed one as loaded, or leaves the
// object to a load; outside a walk it reads no bytes. Loads between the
// looks answer as one load at a time.
TEST_F(SequentialLoadsTest, LookUpStoredAnswersTheRowsALoadDecodes) {
    using Placed = HDatabase::Placed;
    std::mt19937 random(4549);
    const std::string one = MakeStore("one.odbx", 500, random);
    const std::string looked = m_dir + "/looked.odbx";
    ASSERT_EQ(std::system(("cp " + Quote(one) + " " + Quote(looked)).c_str()), 0);
    const std::map<uint32_t, std::string> rows = StoredRows(one);
    ASSERT_GT(rows.size(), 400u);
    HSQLiteDatabase a;
    HSQLiteDatabase b;
    ASSERT_EQ(a.Open(one.c_str(), 3, nullptr, 10, nullptr), 1) << a.GetErrorText();
    ASSERT_EQ(b.Open(looked.c_str(), 3, nullptr, 10, nullptr), 1) << b.GetErrorText();
    const uint32_t last = a.GetLastOID();
    const uint8_t* record = nullptr;
    int32_t length = 0;
    for (uint32_t oid : {2u, 3u, 4u}) {
        EXPECT_EQ(b.LookUpStored(oid, &record, &length), Placed::kUnknown);
    }
    std::set<uint32_t> changed;
    int counts[4] = {};
    {
        HSequentialLoads walk(&b);
        for (int round = 0; round < 3; ++round) {
            std::vector<uint32_t> requests;
            if (round == 0) {
                for (uint32_t oid = 2; oid <= last + 3; ++oid) requests.push_back(oid);
            } else {
                requests = Requests(random, last, 600);
            }
            for (size_t i = 0; i < requests.size(); ++i) {
                const uint32_t oid = requests[i];
                SCOPED_TRACE("round " + std::to_string(round) + " oid " + std::to_string(oid));
                const Placed placed = b.LookUpStored(oid, &record, &length);
                ++counts[static_cast<int>(placed)];
                if (placed == Placed::kStored || placed == Placed::kLoadedAsStored) {
                    ASSERT_EQ(rows.count(oid), 1u);
                    ASSERT_EQ(std::string(reinterpret_cast<const char*>(record),
                                          static_cast<size_t>(length)),
                              rows.at(oid));
                }
                // The look loaded nothing.
                int32_t fresh = 0;
                HPersist* object = b.Load(oid, &fresh);
                const bool wasLoaded = placed == Placed::kLoaded || placed == Placed::kLoadedAsStored;
                if (object != nullptr) {
                    EXPECT_EQ(fresh, wasLoaded ? 0 : 1);
                }
                if (changed.count(oid) != 0) {
                    EXPECT_EQ(placed, Placed::kLoaded);
                    continue;
                }
                ASSERT_EQ(Answer(a, oid), Answer(b, oid));
                if (object == nullptr) continue;
                // Some objects leave memory again; after the first round
                // (no object changed: nothing on the modified list) some
                // are changed in memory.
                if (round > 0 && i % 11 == 0) {
                    static_cast<HTarget*>(object->QueryType(HTYPE_TARGET))->SetInt("Changed", 1);
                    changed.insert(oid);
                } else if (i % 3 == 0) {
                    object->Unload();
                }
            }
        }
    }
    // Every answer occurred; most looks of the upward walk read the rows.
    EXPECT_GT(counts[static_cast<int>(Placed::kStored)], static_cast<int>(last) / 2);
    EXPECT_GT(counts[static_cast<int>(Placed::kLoadedAsStored)], 50);
    EXPECT_GT(counts[static_cast<int>(Placed::kLoaded)], 2);
    EXPECT_GT(counts[static_cast<int>(Placed::kUnknown)], 2);
    // Outside a walk no bytes are read: loaded objects are loaded, others
    // are left to a load.
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(b.LookUpStored(*changed.begin(), &record, &length), Placed::kLoaded);
    uint32_t unchanged = 3;
    while (changed.count(unchanged) != 0 || rows.count(unchanged) == 0) ++unchanged;
    HPersist* object = b.Load(unchanged);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(b.LookUpStored(unchanged, &record, &length), Placed::kLoaded);
    EXPECT_EQ(object->Unload(), 1);
    EXPECT_EQ(b.LookUpStored(unchanged, &record, &length), Placed::kUnknown);
    EXPECT_EQ(a.Close(), 1);
    EXPECT_EQ(b.Close(), 1) << b.GetErrorText();
}

// A walk of detached loads reads each record into the object the record
// before it left behind (one emptied object per class): against Load on a
// copy of the same store, every answer must be the same over objects of
// two classes with different properties, many items and few (the item
// index), owned children loaded during the look, relations, and damaged
// rows between them; nothing of one record may show in the next.
TEST_F(SequentialLoadsTest, DetachedLoadsLeaveNothingOfOneRecordInTheNext) {
    std::mt19937 random(4545);
    const std::string one = m_dir + "/mixed.odbx";
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(one.c_str(), 3), 1) << db.GetErrorText();
        HTarget* previous = nullptr;
        for (int i = 0; i < 240; ++i) {
            const bool record = random() % 3 == 0;
            auto* object = static_cast<HTarget*>(db.CreateObject(record ? "Record" : "Object"));
            object->Attach();
            for (int name = 0; name < 6; ++name) {
                const std::string key = "P" + std::to_string(name);
                switch (random() % 4) {
                    case 0: object->SetInt(key.c_str(), static_cast<int32_t>(random())); break;
                    case 1: object->SetString(key.c_str(), std::string(random() % 30, 'k').c_str()); break;
                    case 2: object->SetReal(key.c_str(), random() / 7.0); break;
                    default: break;
                }
            }
            if (record) {
                // Past 16 items a record keeps an index of them.
                const uint32_t items = random() % 2 == 0 ? 1 + random() % 3 : 17 + random() % 8;
                for (uint32_t k = 0; k < items; ++k) {
                    static_cast<HRecord*>(object->QueryType(HTYPE_RECORD))
                        ->SetItem(1 + random() % 30, HValue(static_cast<int32_t>(k + 1)));
                }
            }
            if (random() % 4 == 0) {
                auto* child = static_cast<HTarget*>(db.CreateObject("Object"));
                ASSERT_EQ(object->SetObject("C", child), 1);
                child->SetInt("Child", i);
            }
            if (previous != nullptr && random() % 5 == 0) {
                ASSERT_EQ(object->SetRelation("Link", previous, "Back", 0), 1);
            }
            previous = object;
        }
        ASSERT_EQ(db.Commit(1), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    const std::string detached = m_dir + "/mixed-detached.odbx";
    ASSERT_EQ(std::system(("cp " + Quote(one) + " " + Quote(detached)).c_str()), 0);
    // Damaged rows: a count beyond the data after a good property (the
    // object's Read fails half-way), and a header of another object ID.
    // (64 bytes: 39 of them written, the filler after).
    const std::string halfRead = "40000000" "1e000000" "06000000" "4f626a656374"
                                 "01000000" "01000000" "41" "01000000" "07000000" "ffffff7f";
    const std::string otherID = "40000000" "63000000" "06000000" "4f626a656374";
    for (const std::string& path : {one, detached}) {
        RunOracle("setblob " + Quote(path) + " 30 " + halfRead + std::string(50, '0'));
        RunOracle("setblob " + Quote(path) + " 31 " + otherID + std::string(92, '0'));
    }
    HSQLiteDatabase a;
    HSQLiteDatabase b;
    ASSERT_EQ(a.Open(one.c_str(), 3, nullptr, 10, nullptr), 1) << a.GetErrorText();
    ASSERT_EQ(b.Open(detached.c_str(), 3, nullptr, 10, nullptr), 1) << b.GetErrorText();
    // An object as Describe gives it, with the answers of its names and
    // items and the value of its child (loaded here, unloaded on release).
    auto describe = [](HPersist* object) {
        std::string text = Describe(object);
        for (const char* name : {"P0", "P1", "P2", "P3", "P4", "P5", "Link", "C"}) {
            text += std::string(" ") + name + "=" + object->GetValue(name).GetText();
        }
        if (auto* record = static_cast<HRecord*>(object->QueryType(HTYPE_RECORD))) {
            for (uint32_t id = 1; id <= 30; ++id) text += "," + std::to_string(record->GetItem(id).GetInt());
        }
        HObject* child = object->GetObject("C");
        text += " child=" + (child != nullptr ? std::to_string(child->GetValue("Child").GetInt()) : "-");
        return text;
    };
    auto answer = [&](HDatabase& db, uint32_t oid, bool detach) -> std::string {
        HPersist* object = nullptr;
        bool isDetached = false;
        try {
            object = detach ? db.LoadDetached(oid, &isDetached) : db.Load(oid);
        } catch (const HDatabaseException& e) {
            return "!" + std::to_string(e.GetCause());
        } catch (const HException&) {
            return "!";
        }
        if (object == nullptr) return "-";
        const std::string text = describe(object);
        if (detach) {
            EXPECT_TRUE(isDetached) << oid;
            EXPECT_EQ(db.ReleaseDetached(object), nullptr) << oid;
        }
        return text;
    };
    const uint32_t last = a.GetLastOID();
    for (int walk = 0; walk < 2; ++walk) {
        HSequentialLoads loads(walk == 1 ? &b : nullptr);
        for (uint32_t oid = 2; oid <= last + 2; ++oid) {
            // The children are loaded in a and stay: each is asked for once
            // per walk, in a before b, so a's copy is already loaded.
            ASSERT_EQ(answer(a, oid, false), answer(b, oid, true)) << "oid " << oid;
        }
    }
    EXPECT_EQ(answer(b, 30, true), answer(a, 30, false));
    EXPECT_EQ(answer(b, 31, true)[0], '!');
    EXPECT_EQ(b.Close(), 1) << b.GetErrorText();
    EXPECT_EQ(a.Close(), 1);
}

// The object a detached load reads into keeps the properties and items of
// the record before it and reads over them: against Load on a copy of the
// same store, every answer must be the same where the names come in
// another order or fewer, a value changes type or length (strings longer
// and shorter, empty ones), a record has more properties or items than are
// kept, or fewer, or none.
TEST_F(SequentialLoadsTest, DetachedLoadsReadOverTheRecordBeforeInAnyOrder) {
    std::mt19937 random(4546);
    const std::string one = m_dir + "/over.odbx";
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(one.c_str(), 3), 1) << db.GetErrorText();
        for (int i = 0; i < 300; ++i) {
            auto* record = static_cast<HRecord*>(db.CreateObject("Record"));
            record->Attach();
            std::vector<std::string> names;
            for (int name = 0; name < 6; ++name) names.push_back("P" + std::to_string(name));
            if (random() % 8 == 0) {
                for (int name = 0; name < 14; ++name) names.push_back("Q" + std::to_string(name));
            }
            std::shuffle(names.begin(), names.end(), random);
            names.resize(random() % (names.size() + 1));
            for (const std::string& name : names) {
                if (random() % 2 == 0) {
                    record->SetInt(name.c_str(), static_cast<int32_t>(random()));
                } else {
                    record->SetString(name.c_str(), std::string(random() % 40, 'a' + i % 26).c_str());
                }
            }
            const uint32_t kind = random() % 6;
            const uint32_t items = kind == 0 ? 0 : kind == 1 ? 65 + random() % 20 : random() % 20;
            for (uint32_t k = 0; k < items; ++k) {
                const uint32_t id = 1 + random() % 100;
                if (random() % 2 == 0) {
                    record->SetItem(id, HValue(static_cast<int32_t>(k + 1)));
                } else {
                    record->SetItem(id, HValue(std::string(random() % 50, 'A' + k % 26).c_str()));
                }
            }
        }
        ASSERT_EQ(db.Commit(1), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    const std::string detached = m_dir + "/over-detached.odbx";
    ASSERT_EQ(std::system(("cp " + Quote(one) + " " + Quote(detached)).c_str()), 0);
    HSQLiteDatabase a;
    HSQLiteDatabase b;
    ASSERT_EQ(a.Open(one.c_str(), 3, nullptr, 10, nullptr), 1) << a.GetErrorText();
    ASSERT_EQ(b.Open(detached.c_str(), 3, nullptr, 10, nullptr), 1) << b.GetErrorText();
    // The stored form, then the answers of every name (in another case too)
    // and every item.
    auto describe = [](HPersist* object) {
        std::string text = Describe(object);
        for (int name = 0; name < 14; ++name) {
            for (const char* prefix : {"P", "q"}) {
                const std::string key = prefix + std::to_string(name);
                text += " " + key + "=" + object->GetValue(key.c_str()).GetText();
            }
        }
        auto* record = static_cast<HRecord*>(object->QueryType(HTYPE_RECORD));
        for (uint32_t id = 1; id <= 101 && record != nullptr; ++id) {
            text += "," + std::string(record->GetItem(id).GetText());
        }
        return text;
    };
    const uint32_t last = a.GetLastOID();
    HSequentialLoads loads(&b);
    for (uint32_t oid = 2; oid <= last; ++oid) {
        HPersist* loaded = a.Load(oid);
        ASSERT_NE(loaded, nullptr) << oid;
        bool isDetached = false;
        HPersist* object = b.LoadDetached(oid, &isDetached);
        ASSERT_NE(object, nullptr) << oid;
        EXPECT_TRUE(isDetached) << oid;
        ASSERT_EQ(describe(loaded), describe(object)) << "oid " << oid;
        EXPECT_EQ(b.ReleaseDetached(object), nullptr) << oid;
    }
    EXPECT_EQ(b.Close(), 1) << b.GetErrorText();
    EXPECT_EQ(a.Close(), 1);
}

// Two processes, each with its own transaction database, take turns on the
// same two files as the data system's requests do: open the first file,
// walk its objects, open the second in the middle of the walk (a COMMIT,
// ATTACH and BEGIN on the shared connection), change and close it, walk
// on, change and close the first. Every open must succeed well within the
// busy time-out, and every change must be kept.
TEST_F(SequentialLoadsTest, TwoProcessesWalkingAndCommittingNeverWaitOnEachOther) {
    std::mt19937 random(49);
    const std::string first = MakeStore("first.odbx", 300, random);
    const std::string second = MakeStore("second.odbx", 50, random);
    constexpr int kTurns = 5;
    auto child = [&](int id) -> int {
        HSQLiteDatabase::InitTransactionDatabase((m_dir + "/transaction").c_str(),
                                                 m_dir.c_str());
        HSQLiteDatabase* transaction = HSQLiteDatabase::GetTransactionDatabase();
        for (int turn = 0; turn < kTurns; ++turn) {
            HSQLiteDatabase a;
            if (a.Open(first.c_str(), 3, nullptr, 20, transaction) != 1) {
                std::fprintf(stderr, "process %d: %s\n", id, a.GetErrorText());
                return 10;
            }
            {
                HSequentialLoads walk(&a);
                for (uint32_t oid = 2; oid < a.GetLastOID(); ++oid) {
                    a.Load(oid);
                    if (oid == 150) {
                        HSQLiteDatabase b;
                        if (b.Open(second.c_str(), 3, nullptr, 20, transaction) != 1) {
                            std::fprintf(stderr, "process %d: %s\n", id, b.GetErrorText());
                            return 11;
                        }
                        HTarget* root = b.GetRoot();
                        root->SetInt("Turns", root->GetValue("Turns").GetInt() + 1);
                        if (b.Commit(1) != 1 || b.Close() != 1) return 12;
                    }
                }
                HTarget* root = a.GetRoot();
                root->SetInt("Turns", root->GetValue("Turns").GetInt() + 1);
                root->SetInt(id == 0 ? "Zero" : "One", turn + 1);
                if (a.Commit(1) != 1) return 13;
            }
            if (a.Close() != 1) return 14;
            // The other process, polling the lock every 10 ms, takes its
            // turn now.
            HSleepMilliseconds(40);
        }
        HSQLiteDatabase::CloseTransactionDatabase();
        return 0;
    };
    pid_t children[2];
    for (int id = 0; id < 2; ++id) {
        children[id] = fork();
        ASSERT_GE(children[id], 0);
        if (children[id] == 0) {
            int code = 20;
            try {
                code = child(id);
            } catch (const HException& e) {
                char message[256] = "";
                e.GetErrorMessage(message, sizeof message);
                std::fprintf(stderr, "process %d: %s %s\n", id, e.GetClassName(), message);
            } catch (...) {
                std::fprintf(stderr, "process %d: exception\n", id);
            }
            _exit(code);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    for (const std::string& path : {first, second}) {
        HSQLiteDatabase check;
        ASSERT_EQ(check.Open(path.c_str(), 1, nullptr, 0, nullptr), 1) << path;
        EXPECT_EQ(check.GetRoot()->GetValue("Turns").GetInt(), 2 * kTurns) << path;
        EXPECT_EQ(check.Close(), 1);
    }
}

}  // namespace

namespace {

// Search pages and last pages of a map's row set, with "CanDeactivate",
// read with range reads and again with one look-up per object: the same
// rows and paging values, both walking directions, over a store whose IDs
// follow the keys in runs and jump between them.
class SequentialWalkTest : public SequentialLoadsTest {};

std::string PageOf(HObject* rowSet, int32_t rows, const HValue& head, const char* text) {
    rowSet->SetValue("Rows", HValue(rows));
    rowSet->SetValue("Head", head);
    rowSet->SetValue("HID", HValue());
    rowSet->SetValue("SearchText", HValue(text));
    std::string out;
    auto* collection = static_cast<HCollection*>(rowSet->QueryType(HTYPE_COLLECTION));
    for (HIterator* it = collection->GetIterator(); it->HasNext();) {
        out += std::to_string(it->GetNext()->GetOID()) + ",";
    }
    for (const char* name : {"Prev", "PID", "Next", "NID", "Pos", "Last", "LID"}) {
        out += std::string(" ") + name + "=" + rowSet->GetValue(name).GetText();
    }
    return out;
}

TEST_F(SequentialWalkTest, SearchPagesAreTheSameWithAndWithoutRangeReads) {
    std::mt19937 random(45);
    const std::string path = m_dir + "/walk.odbx";
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(path.c_str(), 3), 1);
        HObject* map = db.CreateObject("DWordMap");
        db.GetRoot()->SetObject("Map", map);
        auto* asMap = static_cast<HMap*>(map->QueryType(HTYPE_MAP));
        uint32_t key = 0;
        std::set<uint32_t> used;
        for (int i = 0; i < 900; ++i) {
            key = random() % 5 == 0 ? random() % 100000 : key + 1 + random() % 3;
            if (!used.insert(key).second) continue;
            auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
            object->SetString("S", ("w" + std::to_string(random() % 12)).c_str());
            ASSERT_EQ(asMap->Add(HValue(static_cast<int32_t>(key)), object), 1);
        }
        ASSERT_EQ(db.Commit(1), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), 3, nullptr, 10, nullptr), 1);
    int withRows = 0;
    int withNext = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const int32_t rows = std::vector<int32_t>{1, 5, 20, 0}[round % 4];
        HValue head;
        if (round % 3 != 0) head = HValue(static_cast<int32_t>(random() % 100000));
        const std::string text = "w" + std::to_string(random() % 12);
        std::string answers[2];
        for (int way = 0; way < 2; ++way) {
            HSQLiteDatabase::SetRangeReads(way == 0);
            // Each way starts from the file: nothing loaded.
            ASSERT_EQ(db.CommitAndReload(1), 1);
            HObject* map = db.GetRoot()->GetObject("Map");
            auto* tree = dynamic_cast<HDWordMap*>(map);
            ASSERT_NE(tree, nullptr);
            tree->SetReverse(round % 2);
            tree->SetCanDeactivate(1);
            HObject* rowSet = tree->GetRowSet();
            ASSERT_NE(rowSet, nullptr);
            static_cast<HSearchItems*>(rowSet->GetObject("SearchItems"))->Add(HValue("S"));
            answers[way] = PageOf(rowSet, rows, head, text.c_str());
        }
        HSQLiteDatabase::SetRangeReads(true);
        EXPECT_EQ(answers[0], answers[1]);
        if (answers[0].find(',') != std::string::npos) ++withRows;
        if (answers[0].find("Next= ") == std::string::npos) ++withNext;
    }
    // The cases are not empty: most pages hold rows, some have a next page.
    EXPECT_GT(withRows, 15);
    EXPECT_GT(withNext, 5);
    EXPECT_EQ(db.Close(), 1);
}

}  // namespace
