// The block file's page cache against the file written word by word: the
// same random changes and commits, through databases whose block files hold
// pages (the default, and a limit of two pages that forces early writes)
// and one that writes every word at once (page limit 0, the write path
// without cache), leave byte-identical files and mirrors after every
// commit. And a write that fails where the pages go out fails the commit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/internal/HSysCalls.h"
#include "odb/HOdbDatabase.h"
#include "odb/HTarget.h"
#include "tests/odb/BlockFileTestUtil.h"

namespace {

using namespace blockfile_test;

HTarget* Child(HDatabase& db, const std::string& name) {
    HObject* object = db.GetRoot()->GetObject(name.c_str());
    return object == nullptr ? nullptr : static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
}

class PageCacheTest : public TempDirTest {
protected:
    void TearDown() override {
        HSysReset();
        TempDirTest::TearDown();
    }
};

TEST_F(PageCacheTest, RandomCommitsLeaveTheSameBytesAsWordByWordWrites) {
    // Page limits: the reference first.
    const std::vector<int32_t> limits = {0, 2048, 2};
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<HOdbDatabase>> dbs;
    for (size_t i = 0; i < limits.size(); ++i) {
        paths.push_back(PathOf(("db" + std::to_string(i) + ".odb").c_str()));
        dbs.push_back(std::make_unique<HOdbDatabase>());
        ASSERT_EQ(dbs[i]->Create(paths[i].c_str(), 2), 1);
        ASSERT_TRUE(HCopyFile(paths[i].c_str(), (paths[i] + ".mrr").c_str(), false));
        dbs[i]->GetBlockFile().SetPageLimit(limits[i]);
    }
    std::mt19937 random(20261212);
    int names = 0;
    std::vector<int> live;
    for (int step = 0; step < 300; ++step) {
        uint32_t op = random() % 10;
        // Record sizes from a few bytes to several pages.
        std::string text(random() % 4 == 0 ? random() % 20000 : random() % 300,
                         static_cast<char>('a' + random() % 26));
        int pick = live.empty() ? -1 : live[random() % live.size()];
        uint32_t flag = random() % 2;
        for (auto& db : dbs) {
            if (op < 4 || pick < 0) {
                HTarget* child = static_cast<HTarget*>(db->CreateObject("Object"));
                db->GetRoot()->SetObject(("C" + std::to_string(names)).c_str(), child);
                child->SetString("T", text.c_str());
            } else if (op < 7) {
                Child(*db, "C" + std::to_string(pick))->SetString("T", text.c_str());
            } else if (op < 9) {
                db->GetRoot()->RemoveObject(("C" + std::to_string(pick)).c_str());
            } else {
                ASSERT_EQ(db->Commit(static_cast<int32_t>(flag)), 1) << step;
            }
        }
        if (op < 4 || pick < 0) {
            live.push_back(names++);
        } else if (op == 7 || op == 8) {
            live.erase(std::find(live.begin(), live.end(), pick));
        }
        if (op >= 9) {
            Bytes reference = ReadBytes(paths[0]);
            Bytes mirror = ReadBytes(paths[0] + ".mrr");
            for (size_t i = 1; i < dbs.size(); ++i) {
                ASSERT_EQ(ReadBytes(paths[i]), reference)
                    << "limit " << limits[i] << ", step " << step;
                ASSERT_EQ(ReadBytes(paths[i] + ".mrr"), mirror)
                    << "limit " << limits[i] << ", step " << step;
            }
        }
        if (step % 101 == 100) {
            for (size_t i = 0; i < dbs.size(); ++i) {
                ASSERT_EQ(dbs[i]->Commit(1), 1);
                dbs[i]->Close();
                ASSERT_EQ(dbs[i]->Open(paths[i].c_str(), 2), 1);
            }
        }
    }
    for (size_t i = 0; i < dbs.size(); ++i) {
        ASSERT_EQ(dbs[i]->Commit(0), 1);
        dbs[i]->Close();
    }
    for (size_t i = 1; i < dbs.size(); ++i) EXPECT_EQ(ReadBytes(paths[i]), ReadBytes(paths[0]));
    HOdbDatabase check;
    ASSERT_EQ(check.Open(paths[1].c_str(), 1), 1);
    for (int name : live) EXPECT_NE(Child(check, "C" + std::to_string(name)), nullptr) << name;
    if (HavePython()) {
        std::string walk = Walk(paths[1]);
        EXPECT_EQ(walk.substr(walk.size() - 3), "ok\n") << walk;
    }
}

// The pages of an unguarded commit go out at its end; a full disk there
// fails the commit and closes the database, as a failed write of a single
// word did.
TEST_F(PageCacheTest, FailedWriteOfThePagesFailsTheCommit) {
    std::string path = PathOf("full.odb");
    HOdbDatabase db;
    ASSERT_EQ(db.Create(path.c_str(), 2), 1);
    for (int i = 0; i < 50; ++i) {
        HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
        db.GetRoot()->SetObject(("C" + std::to_string(i)).c_str(), child);
        child->SetInt("N", i);
    }
    static int calls;
    calls = 0;
    HSys().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
        ++calls;
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(db.Commit(0), 0);
    HSysReset();
    EXPECT_EQ(calls, 1);  // nothing more is written after the failure
    EXPECT_EQ(db.GetMode(), 0);
}

}  // namespace
