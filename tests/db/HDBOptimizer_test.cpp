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

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TEST_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define TEST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define TEST_POISON(p, n) ((void)(p), (void)(n))
#define TEST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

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

// An object made in one of a few fixed places, so that a new object often
// takes the address of one deleted before it. A deleted object's place is
// poisoned until it is used again: a list that looked at an object it no
// longer holds would be reported.
struct Placed : HDBObjectCreator {
    Placed(std::vector<int>* log, int id) : log(log), id(id) {}
    ~Placed() override { log->push_back(id); }
    static void* operator new(size_t, void* place) { return place; }
    static void operator delete(void* place) {
        TEST_POISON(place, sizeof(Placed));
    }
    std::vector<int>* log;
    int id;
};

// The list's rules, kept plainly: entries in order; a removal takes the
// first entry of the address; the exit deletes from the head.
class ListModel {
public:
    struct Entry {
        const void* address;
        int id;
    };
    void Add(const void* address, int id) { m_entries.push_back({address, id}); }
    bool Remove(const void* address) {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->address != address) continue;
            m_entries.erase(it);
            return true;
        }
        return false;
    }
    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// Random work against the model: objects made and removed, entered again,
// deleted without removal while their entry stays (and their address given
// to a new object), addresses no longer listed removed, runs of many
// objects made after one that is then removed (a search's collection and
// its results), sometimes long enough that the list files its entries.
// Every removal answers as the model does; the exit deletes in its order.
TEST(DBObjectListTest, RandomWorkAgainstAPlainModel) {
    HDBObjectCreator::HDBObjectList& list = HDBObjectCreator::List();
    list.DestroyAll();
    constexpr int kPlaces = 400;
    struct alignas(Placed) Place {
        unsigned char bytes[sizeof(Placed)];
    };
    std::vector<Place> places(kPlaces);
    std::vector<int> live(kPlaces, -1);  // id of the object in each place
    for (Place& place : places) TEST_POISON(&place, sizeof(Place));
    std::vector<int> log;
    ListModel model;
    std::mt19937 random(23);
    int nextID = 0;
    auto at = [&](int place) { return static_cast<void*>(&places[static_cast<size_t>(place)]); };
    auto make = [&](int place) {
        TEST_UNPOISON(at(place), sizeof(Place));
        live[static_cast<size_t>(place)] = nextID;
        new (at(place)) Placed(&log, nextID);
        model.Add(at(place), nextID++);
    };
    auto object = [&](int place) {
        return static_cast<HDBObjectCreator*>(static_cast<Placed*>(at(place)));
    };
    auto freePlace = [&]() {
        for (int tries = 0; tries < 50; ++tries) {
            const int place = static_cast<int>(random() % kPlaces);
            if (live[static_cast<size_t>(place)] < 0) return place;
        }
        return -1;
    };
    auto livePlace = [&]() {
        for (int tries = 0; tries < 50; ++tries) {
            const int place = static_cast<int>(random() % kPlaces);
            if (live[static_cast<size_t>(place)] >= 0) return place;
        }
        return -1;
    };
    for (int step = 0; step < 6000; ++step) {
        const int kind = static_cast<int>(random() % 100);
        if (kind < 40) {
            const int place = freePlace();
            if (place >= 0) make(place);
        } else if (kind < 44) {
            const int place = livePlace();
            if (place < 0) continue;
            list.Add(object(place));
            model.Add(at(place), live[static_cast<size_t>(place)]);
        } else if (kind < 64) {
            // Any address, listed or not, alive or not.
            const int place = static_cast<int>(random() % kPlaces);
            const bool expected = model.Remove(at(place));
            ASSERT_EQ(expected, list.Remove(object(place))) << "step " << step;
        } else if (kind < 84) {
            const int place = livePlace();
            if (place < 0) continue;
            model.Remove(at(place));
            DestroyDBObject(object(place));
            live[static_cast<size_t>(place)] = -1;
        } else if (kind < 90) {
            // Deleted while listed: the entry stays behind.
            const int place = livePlace();
            if (place < 0) continue;
            delete static_cast<Placed*>(object(place));
            live[static_cast<size_t>(place)] = -1;
        } else {
            // A collection, then its results, then the collection goes.
            const int head = freePlace();
            if (head < 0) continue;
            make(head);
            const int results = static_cast<int>(random() % 300);
            for (int n = 0; n < results; ++n) {
                const int place = freePlace();
                if (place >= 0) make(place);
            }
            const bool expected = model.Remove(at(head));
            ASSERT_TRUE(expected);
            ASSERT_TRUE(list.Remove(object(head)));
            delete static_cast<Placed*>(object(head));
            live[static_cast<size_t>(head)] = -1;
        }
        ASSERT_EQ(static_cast<int32_t>(model.Entries().size()), list.GetCount());
    }
    // Before the exit, the entries whose object is gone and the second
    // entries of an object are taken out, so that each object is deleted
    // once; each removal still answers as the model does.
    std::vector<ListModel::Entry> entries = model.Entries();
    std::set<int> kept;
    for (const ListModel::Entry& entry : entries) {
        const int place = static_cast<int>(static_cast<const Place*>(entry.address) - places.data());
        if (live[static_cast<size_t>(place)] == entry.id && kept.insert(entry.id).second) continue;
        ASSERT_TRUE(model.Remove(entry.address));
        ASSERT_TRUE(list.Remove(object(place)));
    }
    std::vector<int> expected;
    for (const ListModel::Entry& entry : model.Entries()) expected.push_back(entry.id);
    log.clear();
    list.DestroyAll();
    EXPECT_EQ(expected, log);
    EXPECT_EQ(0, list.GetCount());
}

}  // namespace
