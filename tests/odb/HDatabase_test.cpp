/*
 * Checks the database core on an in-memory store: the class registry, record sizes, the lists of
 * new and modified objects, commit, reload and close, and the exact bytes of stored records. An
 * object starts on the new-objects list without an ID, gets one when it is attached, and reaches
 * the store at the next commit. The tests follow that path and then look either at objects loaded
 * again or at the raw records. Loaded pointers do not outlast a close or reload, so IDs and
 * children are picked up again afterwards.
 */
#include "odb/HDatabase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPool.h"
#include "odb/HCollectionItem.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "odb/HMemoryDatabase.h"
#include "TestComponents.h"

namespace {

// A fresh store per test, created through the database core.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = std::string("mem:") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The stores are static and outlive db, so an old one of this name is dropped before
        // Create.
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
    }
    void TearDown() override { HMemoryDatabase::Stores().erase(m_path); }

    // The object is on the new-objects list of db but has no ID, so a commit does not write it
    // until something attaches it.
    HTarget* NewTarget() { return static_cast<HTarget*>(db.CreateObject("Object")); }

    std::string m_path;
    HMemoryDatabase db;
};

// ---- registry ----

class OtherTarget : public HTarget {
public:
    using HTarget::HTarget;
};

TEST_F(DatabaseTest, RegistryNamesAreCaseSensitive) {
    EXPECT_EQ(HObjectRegisterBase::CreateByName(&db, "object"), nullptr);
    HPersist* made = HObjectRegisterBase::CreateByName(&db, "Object");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->QueryType(HTYPE_TARGET), nullptr);
    EXPECT_EQ(made->GetDatabase(), &db);
    EXPECT_EQ(made->GetOID(), 0u);
    EXPECT_EQ(made->GetRefCount(), 0);
    // An object made straight from the registry has no references and belongs to the caller.
    delete made;
    EXPECT_EQ(db.CreateObject("NoSuchClass"), nullptr);
    EXPECT_GE(HObjectRegisterBase::GetMaxClassNameLength(), 6);

    // This switch is static and applies to the whole process, so it has to be set back below or
    // later tests would get exceptions where they expect null.
    HObjectRegisterBase::SetThrowOnUnknown(1);
    try {
        HObjectRegisterBase::CreateByName(&db, "object");
        ADD_FAILURE() << "no exception";
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), 6);
    }
    HObjectRegisterBase::SetThrowOnUnknown(0);
}

TEST_F(DatabaseTest, LaterRegistrationReplacesEarlier) {
    // The registry keeps hold of the registration object, as Unregister taking its address shows,
    // so both are static and do not end with the test body.
    static HObjectRegister<HTarget> first("TestReplaced");
    HPersist* a = HObjectRegisterBase::CreateByName(&db, "TestReplaced");
    // Both classes behave alike, and the cast is what tells which registration made the object.
    EXPECT_EQ(dynamic_cast<OtherTarget*>(a), nullptr);
    delete a;
    static HObjectRegister<OtherTarget> second("TestReplaced");
    HPersist* b = HObjectRegisterBase::CreateByName(&db, "TestReplaced");
    EXPECT_NE(dynamic_cast<OtherTarget*>(b), nullptr);
    delete b;
    HObjectRegisterBase::Unregister(&second);
    // Removing the later registration does not bring the earlier one back, and the name is then
    // unknown.
    EXPECT_EQ(HObjectRegisterBase::CreateByName(&db, "TestReplaced"), nullptr);
}

// ---- persist ----

TEST_F(DatabaseTest, CapacityRule) {
    // A target of class "Object" with one string property of n bytes has
    // size 18 + 12 + (4 + 1 + 8 + n) = 43 + n.
    struct Case {
        int32_t size;
        int32_t capacity;
    };
    // Sizes are rounded up to a power of two, with 64 as the smallest: 64 stays 64, 65 becomes 128
    // and 129 becomes 256.
    const Case cases[] = {{64, 64}, {65, 128}, {128, 128}, {129, 256}, {1000, 1024}};
    for (const Case& c : cases) {
        HTarget* t = NewTarget();
        // The fixed part with property "p" takes 43 bytes, so a size of 64 needs a text of 21.
        std::string text(c.size - 43, 'x');
        t->SetString("p", text.c_str());
        // Despite its name, ComputeCapacity answers the exact size in bytes. GetCapacity gives the
        // rounded value.
        EXPECT_EQ(t->ComputeCapacity(), c.size);
        EXPECT_EQ(t->GetCapacity(), c.capacity) << c.size;
    }
    HTarget* empty = NewTarget();
    // 18 bytes of header with the class name and 12 for the rest of an empty target.
    EXPECT_EQ(empty->GetSize(), 30);
    EXPECT_EQ(empty->ComputeCapacity(), 30);
    EXPECT_EQ(empty->GetCapacity(), 64);
}

TEST_F(DatabaseTest, CapacityAbove64MiBRaisesCode5AndCommitWritesNothing) {
    HTarget* root = db.GetRoot();
    // Makes the size 67108865, one byte above the limit of 67108864.
    std::string big(67108865 - 43, 'x');
    root->SetString("p", big.c_str());
    try {
        root->ComputeCapacity();
        FAIL();
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), 5);
    }
    EXPECT_THROW(db.Commit(1), HToolsException);
    EXPECT_TRUE(db.IsOpen());  // PrepareCommit is not guarded
    EXPECT_EQ(db.HasChanges(), 1);
    // Exactly 64 MiB is still accepted, and being a power of two it is not rounded further.
    big.resize(67108864 - 43);
    root->SetString("p", big.c_str());
    EXPECT_EQ(root->ComputeCapacity(), 67108864);
    EXPECT_EQ(root->GetCapacity(), 67108864);
}

TEST_F(DatabaseTest, ModifiedListBookkeeping) {
    HTarget* root = db.GetRoot();
    EXPECT_EQ(root->IsStored(), 1);
    root->SetModified();
    // Marking an object twice must not list it twice.
    root->SetModified();
    EXPECT_EQ(db.GetModifiedObjects().GetCount(), 1);
    EXPECT_EQ(root->Unload(), 0);  // modified objects stay loaded
    EXPECT_EQ(db.Commit(1), 1);
    EXPECT_EQ(db.GetModifiedObjects().GetCount(), 0);
    EXPECT_EQ(root->IsStored(), 1);

    HTarget* fresh = NewTarget();
    fresh->SetInt("x", 1);  // no ID: only the flag
    EXPECT_EQ(db.GetModifiedObjects().GetCount(), 0);
    EXPECT_EQ(fresh->Remove(), 0);  // stays on the new-objects list
    EXPECT_EQ(db.GetNewObjects().GetCount(), 1);
    // Attaching assigns the ID and moves the object from the new list to the modified list, so the
    // next commit writes it.
    EXPECT_EQ(fresh->Attach(), 1);
    EXPECT_EQ(db.GetNewObjects().GetCount(), 0);
    EXPECT_EQ(db.GetModifiedObjects().GetCount(), 1);
    // The root has ID 1, so the first object attached after it gets 2.
    EXPECT_EQ(fresh->GetOID(), 2u);
}

// ---- database ----

TEST_F(DatabaseTest, LoadCachesAndCountsReferences) {
    HTarget* child = NewTarget();
    ASSERT_EQ(db.SetRootChild(child, "Child"), 1);
    // The ID is kept because the reload below makes the child pointer unusable.
    uint32_t oid = child->GetOID();
    ASSERT_EQ(db.CommitAndReload(1), 1);

    // Load sets this to 1 when it reads the object from the store. It is cleared before the second
    // call to show that a cached object leaves it alone.
    int32_t fresh = 0;
    HPersist* a = db.Load(oid, &fresh);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(a->GetRefCount(), 1);
    fresh = 0;
    EXPECT_EQ(db.Load(oid, &fresh), a);
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(db.Load(0), nullptr);
    EXPECT_EQ(db.Load(999), nullptr);

    // Two items of the same ID hold the same object, one reference each.
    HCollectionItem one(oid), two(oid);
    EXPECT_EQ(one.GetObject(&db), a);
    EXPECT_EQ(two.GetObject(&db), a);
    // One reference since the first load, none added by the second, and one for each of the two
    // items.
    EXPECT_EQ(a->GetRefCount(), 3);
    HCollectionItem missing(12345);
    EXPECT_EQ(missing.GetObject(&db), nullptr);
    // An ID that cannot be loaded stays in the item and is not reset to 0.
    EXPECT_EQ(missing.oid, 12345u);
}

TEST_F(DatabaseTest, PersistentItemListStoresCountAndIDs) {
    HPersistItems<HCollectionItem> items;
    for (uint32_t id : {5u, 6u, 7u}) items.NewItem()->oid = id;
    // 4 bytes for the count and 4 for each of the three IDs.
    EXPECT_EQ(items.GetSize(), 16);
    HDatabaseBuffer buffer;
    buffer.Allocate(16);
    items.Write(buffer);
    const uint8_t expect[16] = {3, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + 16),
              std::vector<uint8_t>(expect, expect + 16));
}

TEST_F(DatabaseTest, CommitAndReopenKeepsOnlyAttachedObjects) {
    HTarget* kept = NewTarget();
    kept->SetString("Title", "kept");
    db.SetRootChild(kept, "Kept");
    HTarget* lost = NewTarget();  // never attached
    lost->SetString("Title", "lost");
    // The highest ID given out is part of the stored state, so it has to survive the close and
    // reopen.
    uint32_t last = db.GetLastOID();
    EXPECT_EQ(db.Commit(1), 1);
    EXPECT_EQ(db.GetNewObjects().GetCount(), 1);  // a commit leaves it there
    db.Close();
    EXPECT_EQ(db.GetRootChild("Kept"), nullptr);  // closed
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    EXPECT_EQ(db.GetLastOID(), last);
    // The root and "Kept". The object that was never attached has no record.
    EXPECT_EQ(db.Store().records.size(), 2u);
    HObject* back = db.GetRootChild("Kept");
    ASSERT_NE(back, nullptr);
    // The property was set as "Title", and property names are looked up without regard to case.
    EXPECT_STREQ(back->GetValue("title").GetText(), "kept");
}

TEST_F(DatabaseTest, CloseWithoutCommitLosesChanges) {
    db.GetRoot()->SetString("A", "1");
    db.Commit(1);
    // Changes the loaded object only, and the close then drops it with the change.
    db.GetRoot()->SetString("A", "2");
    db.Close();
    db.Open(m_path.c_str(), HDatabase::kReadWrite);
    EXPECT_STREQ(db.GetRoot()->GetValue("A").GetText(), "1");
}

TEST_F(DatabaseTest, CommitAndReloadShowsTheChange) {
    HTarget* child = NewTarget();
    db.SetRootChild(child, "C");
    db.Commit(1);
    child->SetInt("N", 42);
    EXPECT_EQ(db.CommitAndReload(1), 1);
    HObject* back = db.GetRootChild("C");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetValue("N").GetInt(), 42);
}

TEST_F(DatabaseTest, EditsAreBuiltInTheSlabUntilTheFirstReload) {
    // Reads the 32-bit word just ahead of an allocated block, which holds a marker telling whether
    // the slab or the general pool made it.
    const auto marker = [](const void* block) { return static_cast<const uint32_t*>(block)[-1]; };
    // Allocates a block while the given slab is in force and reports its marker. The marker is
    // read before the block is freed, and a null slab leads to the general pool.
    const auto madeIn = [&](HPoolArena* slab) {
        HPoolArenaScope scope(slab);
        void* block = HPoolAlloc(40);
        const uint32_t made = marker(block);
        HPoolFree(block);
        return made;
    };
    ASSERT_NE(db.SlabForEdits(), nullptr);
    EXPECT_EQ(madeIn(db.SlabForEdits()), kHPoolArenaMarker);
    // After a reload objects may be kept, and what is built for them must
    // not hold on to slab chunks: the pool again.
    ASSERT_EQ(db.CommitAndReload(1), 1);
    EXPECT_EQ(db.SlabForEdits(), nullptr);
    EXPECT_EQ(madeIn(db.SlabForEdits()), kHPoolMarker);
    db.Close();
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    // A fresh open has had no reload yet, so edits are built in a slab again.
    EXPECT_NE(db.SlabForEdits(), nullptr);
}

TEST_F(DatabaseTest, RemovedObjectsLeaveTheStoreAtCommit) {
    HTarget* child = NewTarget();
    db.SetRootChild(child, "C");
    db.Commit(1);
    // Taken before the removal, since the object must not be used after it.
    uint32_t oid = child->GetOID();
    EXPECT_EQ(db.ContainsOID(oid), 1);
    EXPECT_EQ(db.RemoveRootChild("C"), 1);
    EXPECT_EQ(db.Load(oid), nullptr);  // removed IDs load as nothing
    EXPECT_EQ(db.Commit(1), 1);
    EXPECT_EQ(db.ContainsOID(oid), 0);
    EXPECT_EQ(db.RemoveRootChild("C"), 0);
}

TEST_F(DatabaseTest, ReadOnlyAndClosedDatabasesRefuse) {
    db.Close();
    EXPECT_EQ(db.Commit(1), 0);
    EXPECT_EQ(db.Load(1), nullptr);
    EXPECT_EQ(db.GetLastOID(), 0u);
    HTarget t(&db);
    EXPECT_EQ(db.SetRootChild(&t, "x"), 0);
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadOnly), 1);
    // A read-only database lets the loaded object change in memory, and the refusal comes at the
    // commit.
    db.GetRoot()->SetInt("x", 1);
    EXPECT_EQ(db.Commit(1), 0);
    EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadOnly), 0);  // already open
    EXPECT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 0);
}

TEST_F(DatabaseTest, FailedWriteClosesTheDatabase) {
    db.GetRoot()->SetInt("x", 1);
    HTarget* child = NewTarget();
    db.SetRootChild(child, "C");
    // The root and the child are both waiting to be written, so a limit of one write stops the
    // commit halfway. The counter is cleared so that earlier writes do not count.
    db.failAfterWrites = 1;
    db.writesDone = 0;
    EXPECT_EQ(db.Commit(1), 0);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.GetRoot(), nullptr);
}

TEST_F(DatabaseTest, OpenFailsWhenTheRootCannotBeLoaded) {
    db.Close();
    // The root has ID 1, and its record is taken out while the database is closed, so the next
    // open finds a store without a root.
    HMemoryDatabase::Stores()[m_path].records.erase(1);
    HDatabaseException error;
    EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite, &error), 0);
    EXPECT_EQ(error.GetCause(), HFileException::invalidFile);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.Open("mem:nowhere", HDatabase::kReadWrite, &error), 0);
}

// ---- stored records ----

std::vector<uint8_t> RecordOf(HMemoryDatabase& db, uint32_t oid) { return db.Store().records[oid]; }

TEST_F(DatabaseTest, EmptyTargetRecordIsByteExact) {
    // Marks the root without changing it, so that the commit writes its record.
    db.GetRoot()->SetModified();
    db.Commit(1);
    std::vector<uint8_t> expect(64, 0);
    // Little-endian capacity 64, object ID 1, name length 6 and the name, 18 bytes in all. What
    // follows in an empty target is zero up to the capacity.
    const uint8_t head[] = {64, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 'O', 'b', 'j', 'e', 'c', 't'};
    std::copy(head, head + sizeof head, expect.begin());
    EXPECT_EQ(RecordOf(db, 1), expect);
}

TEST_F(DatabaseTest, MalformedRecordsLoadAsNothing) {
    std::vector<uint8_t> good = RecordOf(db, 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // The three header numbers take 12 bytes, so 11 is one too few.
    cases.push_back({"short header", std::vector<uint8_t>(good.begin(), good.begin() + 11)});
    std::vector<uint8_t> b = good;
    b[0] = 128;
    cases.push_back({"capacity differs from length", b});
    b = good;
    b[4] = 9;
    cases.push_back({"another object ID", b});
    b = good;
    b[8] = 0xFF, b[9] = 0xFF, b[10] = 0xFF, b[11] = 0xFF;
    cases.push_back({"negative name length", b});
    b = good;
    // The name starts at byte 12, and 12 + 60 is 72, past the 64 bytes of the record.
    b[8] = 60;
    cases.push_back({"name past the record", b});
    b = good;
    b[12] = 'o';
    cases.push_back({"unregistered class", b});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(db.DecodeRecord(1, c.bytes.data(), static_cast<int32_t>(c.bytes.size()), true,
                                  nullptr),
                  nullptr);
    }
}

TEST_F(DatabaseTest, TruncatedDataRaisesAndLoadsNothing) {
    // A property count promising more than the record holds.
    std::vector<uint8_t> rec = RecordOf(db, 1);
    // Byte 18 follows the header and the name, and is the low byte of the property count.
    rec[18] = 5;
    EXPECT_THROW(db.DecodeRecord(1, rec.data(), 64, true, nullptr), HToolsException);
    // The stored bytes cut inside a property.
    HTarget* child = NewTarget();
    child->SetString("Name", "value");
    db.SetRootChild(child, "C");
    db.Commit(1);
    std::vector<uint8_t> full = RecordOf(db, child->GetOID());
    // The property ends at byte 43: 18 of header, 4 of count, 8 for the name with its length and
    // 13 for the value, of which 5 are the text. Cuts from 19 to 42 fall inside the count or the
    // property.
    for (int32_t cut = 19; cut < 18 + 4 + 8 + 13; ++cut) {
        // With false the record may be shorter than its stated capacity, so decoding runs into the
        // cut and raises. With true a length that differs from the capacity is answered with null,
        // as in the test above.
        EXPECT_THROW(db.DecodeRecord(child->GetOID(), full.data(), cut, false, nullptr),
                     HToolsException)
            << cut;
    }
}

// The record is also read by a Python struct decoder written from the
// layout, independent of our reader.
TEST_F(DatabaseTest, RecordDecodedByIndependentReader) {
    HTarget* t = NewTarget();
    t->SetString("Title", "abc");
    t->SetInt("Count", -3);
    t->SetReal("Ratio", 0.5);
    t->SetTimeStamp("When", 1700000000);
    t->SetDate("Day", HDate(2024, 2, 29));
    t->SetTime("At", HTime(9, 30, 0, 5));
    t->SetDateTime("Moment", HDateTime(2023, 12, 31, 23, 59, 58));
    HTarget* kid = NewTarget();
    t->SetObject("Kid", kid);
    db.SetRootChild(t, "T");
    db.Commit(1);
    std::vector<uint8_t> rec = RecordOf(db, t->GetOID());

    const char* source = std::getenv("QORIN_SOURCE_DIR");
    REQUIRE_COMPONENT(source != nullptr, "QORIN_SOURCE_DIR");
    std::string dir = ::testing::TempDir();
    std::string in = dir + "/odb_record.bin", out = dir + "/odb_record.txt";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before Python reads it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(rec.data()),
                                              static_cast<std::streamsize>(rec.size()));
    std::string cmd = std::string("python3 ") + source + "/tests/odb/record_reader.py " + in +
                      " > " + out;
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream text(out);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string decoded((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    char expect[512];
    // Properties are expected in the order they were set above, and the two IDs are filled in from
    // the live objects.
    std::snprintf(expect, sizeof expect,
                  "capacity 256 oid %u class Object\n"
                  "property Title string abc\n"
                  "property Count int -3\n"
                  "property Ratio real 0.5\n"
                  "property When timestamp 1700000000\n"
                  "property Day date 2024-2-29\n"
                  "property At time 9:30:0.5\n"
                  "property Moment datetime 2023-12-31 23:59:58.0\n"
                  "object Kid %u\n"
                  "relations 0\n"
                  "filler zero\n",
                  t->GetOID(), kid->GetOID());
    EXPECT_EQ(decoded, expect);
}


// ---- shared property names ----

// Shared names against a plain model: whatever order the names come in (runs
// of one record layout, layouts mixed, names out of order, names differing
// only in case or by a prefix), each text gets one shared copy, the first one
// handed out for it, and a close forgets them all.
TEST_F(DatabaseTest, SharedNamesMatchAPlainModel) {
    const std::vector<std::string> names = {"Number", "Name", "name", "Nam", "Names",
                                            "Title",  "Date", "N",    "Numbe"};
    // A fixed seed gives the same sequence of names on each run with the same C library.
    std::srand(26);
    for (int round = 0; round < 2; ++round) {
        // Starts empty in each round, because the pointers from the round before end with the
        // close.
        std::map<std::string, const HString*> model;
        for (int step = 0; step < 4000; ++step) {
            // Mostly whole layouts in their order, sometimes a random name.
            size_t index = static_cast<size_t>(std::rand()) % names.size();
            // In about three steps out of four the index follows step % 3, which runs through
            // "Number", "Name" and "name" in turn.
            if (std::rand() % 4 != 0) index = static_cast<size_t>(step) % 3;
            const std::string& name = names[index];
            // Not NUL-terminated at the length: the text runs on.
            std::string text = name + "tail";
            const HString* shared = db.ShareName(text.data(), static_cast<int32_t>(name.size()));
            ASSERT_NE(shared, nullptr);
            ASSERT_EQ(std::string(shared->GetText(), static_cast<size_t>(shared->GetLength())),
                      name);
            // emplace leaves an existing entry alone, so found.first holds the first copy handed
            // out for this name and later ones must equal it.
            auto found = model.emplace(name, shared);
            ASSERT_EQ(found.first->second, shared) << name << " at step " << step;
        }
        std::set<const HString*> distinct;
        for (const auto& entry : model) distinct.insert(entry.second);
        // Equal counts mean that no two names were given the same copy, not even "Name" and
        // "name".
        EXPECT_EQ(distinct.size(), model.size());
        db.Close();
        ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    }
}

// Properties set on the objects of a database are keyed with its shared copy
// of each name, as loaded ones are: one text block per name, however many
// objects hold it. An object of no database keeps its own copy.
TEST_F(DatabaseTest, SetPropertiesKeyWithSharedNames) {
    std::vector<HTarget*> targets;
    for (int i = 0; i < 3; ++i) {
        HTarget* target = NewTarget();
        target->Attach();
        target->SetInt("Number", i);
        target->SetString("Name", "small object");
        targets.push_back(target);
    }
    for (const char* name : {"Number", "Name"}) {
        const HString* shared = db.ShareName(name, static_cast<int32_t>(std::strlen(name)));
        ASSERT_NE(shared, nullptr);
        for (HTarget* target : targets) {
            auto* assoc = target->GetProperties().m_map.FindAssocChars(name);
            ASSERT_NE(assoc, nullptr) << name;
            // Compares the addresses of the texts and not their contents, since equal contents
            // would not show that the block is shared.
            EXPECT_EQ(assoc->key.GetText(), shared->GetText()) << name;
        }
    }
    EXPECT_EQ(targets[2]->GetValue("Number").GetInt(), 2);
    EXPECT_STREQ(targets[1]->GetValue("Name").GetText(), "small object");

    // No database means no shared names to draw on, yet setting and reading properties must still
    // work.
    HTarget loose(nullptr);
    loose.SetInt("Number", 7);
    auto* assoc = loose.GetProperties().m_map.FindAssocChars("Number");
    ASSERT_NE(assoc, nullptr);
    EXPECT_NE(assoc->key.GetText(), db.ShareName("Number", 6)->GetText());
    EXPECT_EQ(loose.GetValue("Number").GetInt(), 7);
}

}  // namespace
