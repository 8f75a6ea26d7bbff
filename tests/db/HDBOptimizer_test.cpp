// The optimizer compacts a database file (checked with the sqlite3 shell);
// the object list deletes what is left at exit, in creation order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "TestComponents.h"
#include "db/HDBOptimizer.h"

namespace {

namespace fs = std::filesystem;

class DBOptimizerTest : public db_test::DBFixture {
protected:
    std::string Shell(const std::string& path, const std::string& sql) {
        return test_components::CommandOutput("sqlite3 '" + path + "' \"" + sql + "\"");
    }
};

TEST_F(DBOptimizerTest, VacuumShrinksTheFile) {
    REQUIRE_COMPONENT(std::system("command -v sqlite3 >/dev/null 2>&1") == 0, "sqlite3");
    const std::string path = DatabaseFile(77);
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(0, std::system(("sqlite3 '" + path +
                              "' \"CREATE TABLE t(a); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                              "SELECT i+1 FROM n WHERE i<10000) INSERT INTO t SELECT "
                              "randomblob(200) FROM n; DELETE FROM t;\"")
                                 .c_str()));
    const auto before = fs::file_size(path);
    EXPECT_NE("0\n", Shell(path, "PRAGMA freelist_count;"));
    HDBTemplateOptimizer optimizer;
    HDBOptimizer& base = optimizer;
    base.Optimize(77, 0);
    EXPECT_LT(fs::file_size(path), before / 10);
    EXPECT_EQ("0\n", Shell(path, "PRAGMA freelist_count;"));
    EXPECT_EQ("ok\n", Shell(path, "PRAGMA integrity_check;"));

    // A missing file is not an error of the optimizer.
    base.OptimizeFile((root_ + "none/x.dbmx").c_str(), 0);
}

struct Counted : HDBObjectCreator {
    explicit Counted(std::string* log, char name) : log(log), name(name) {}
    ~Counted() override { *log += name; }
    std::string* log;
    char name;
};

TEST(DBObjectListTest, DestroysFromTheHeadAndDestroyDBObjectRemoves) {
    std::string log;
    HDBObjectCreator::HDBObjectList& list = HDBObjectCreator::List();
    const int32_t before = list.GetCount();
    new Counted(&log, 'a');
    auto* b = new Counted(&log, 'b');
    new Counted(&log, 'c');
    EXPECT_EQ(before + 3, list.GetCount());
    DestroyDBObject(b);
    EXPECT_EQ("b", log);
    EXPECT_EQ(before + 2, list.GetCount());
    list.DestroyAll();  // what the exit does
    EXPECT_EQ("bac", log);
    EXPECT_EQ(0, list.GetCount());
}

// An object whose deletion ends another one early, as a collection ending
// its own parts would.
struct Owning : Counted {
    Owning(std::string* log, char name, HDBObjectCreator* part) : Counted(log, name), part(part) {}
    ~Owning() override { DestroyDBObject(part); }
    HDBObjectCreator* part;
};

TEST(DBObjectListTest, RemovalFindsEveryEntryAsAWalkFromTheHeadWould) {
    std::string log;
    HDBObjectCreator::HDBObjectList& list = HDBObjectCreator::List();
    list.DestroyAll();
    auto* a = new Counted(&log, 'a');
    auto* owner = new Owning(&log, 'o', nullptr);
    auto* b = new Counted(&log, 'b');
    owner->part = b;
    // An entry held twice (a deleted object's address given to a new one):
    // each removal takes the first entry still there.
    list.Add(a);
    EXPECT_EQ(4, list.GetCount());
    EXPECT_TRUE(list.Remove(a));
    EXPECT_EQ(3, list.GetCount());
    EXPECT_TRUE(list.Remove(a));
    EXPECT_FALSE(list.Remove(a));
    EXPECT_EQ(2, list.GetCount());
    delete a;
    // Deleting the owner from the head ends its part, listed after it, on
    // the way; the walk then finds the list empty.
    list.DestroyAll();
    EXPECT_EQ("abo", log);
    EXPECT_EQ(0, list.GetCount());
    EXPECT_FALSE(list.Remove(b));
}

struct Numbered : HDBObjectCreator {
    Numbered(std::vector<int>* log, int number) : log(log), number(number) {}
    ~Numbered() override { log->push_back(number); }
    std::vector<int>* log;
    int number;
};

// Thousands of objects, some listed twice, removed in random order: every
// removal answers as a walk of the list from the head would (a std::list
// as the reference), and the exit deletes the rest in list order.
TEST(DBObjectListTest, ManyRemovalsAgainstAListReference) {
    std::vector<int> log;
    HDBObjectCreator::HDBObjectList& list = HDBObjectCreator::List();
    list.DestroyAll();
    std::vector<Numbered*> all;
    std::list<HDBObjectCreator*> reference;
    for (int n = 0; n < 3000; ++n) {
        all.push_back(new Numbered(&log, n));
        reference.push_back(all.back());
        if (n % 7 == 0) {
            list.Add(all.back());
            reference.push_back(all.back());
        }
    }
    std::mt19937 random(11);
    auto removeFirst = [&](HDBObjectCreator* object) {
        auto it = std::find(reference.begin(), reference.end(), object);
        const bool listed = it != reference.end();
        if (listed) reference.erase(it);
        EXPECT_EQ(listed, list.Remove(object));
    };
    for (int i = 0; i < 5000; ++i) removeFirst(all[random() % all.size()]);
    EXPECT_EQ(static_cast<int32_t>(reference.size()), list.GetCount());
    // One entry per object left, so that the exit deletes each once.
    for (Numbered* object : all) {
        if (std::count(reference.begin(), reference.end(), object) == 2) removeFirst(object);
    }
    std::vector<int> expected;
    for (HDBObjectCreator* object : reference) {
        expected.push_back(static_cast<Numbered*>(object)->number);
    }
    std::set<HDBObjectCreator*> left(reference.begin(), reference.end());
    list.DestroyAll();
    EXPECT_EQ(expected, log);
    EXPECT_EQ(0, list.GetCount());
    for (Numbered* object : all) {
        if (left.count(object) == 0) delete object;
    }
}

// Thousands of owners, each ending a part listed far behind it, with
// objects removed early before the exit: the exit still deletes each object
// once, owners in list order, while the removals during it leave gaps
// enough for the list to close them up under the walk.
TEST(DBObjectListTest, ExitWithRemovalsDuringTheWalk) {
    std::string log;
    std::vector<int> order;
    HDBObjectCreator::HDBObjectList& list = HDBObjectCreator::List();
    list.DestroyAll();
    constexpr int kOwners = 3000;
    std::vector<Owning*> owners;
    for (int n = 0; n < kOwners; ++n) owners.push_back(new Owning(&log, 'o', nullptr));
    std::vector<Numbered*> parts;
    for (int n = 0; n < kOwners; ++n) {
        parts.push_back(new Numbered(&order, n));
        owners[static_cast<size_t>(n)]->part = parts.back();
    }
    // Every third owner goes early, with its part.
    for (int n = 0; n < kOwners; n += 3) DestroyDBObject(owners[static_cast<size_t>(n)]);
    EXPECT_EQ(kOwners * 2 - 2 * (kOwners / 3), list.GetCount());
    list.DestroyAll();
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(static_cast<size_t>(kOwners), log.size());
    // The parts went with their owners: first the early ones, then the
    // others in the owners' order.
    std::vector<int> expected;
    for (int n = 0; n < kOwners; n += 3) expected.push_back(n);
    for (int n = 0; n < kOwners; ++n) {
        if (n % 3 != 0) expected.push_back(n);
    }
    EXPECT_EQ(expected, order);
}

}  // namespace
