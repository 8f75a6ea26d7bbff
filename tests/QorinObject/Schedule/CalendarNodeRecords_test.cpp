// The stored node records of the calendar trees: written through SQLite and
// decoded by an independent reader (calendar_node_reader.py), and corrupt
// records refused with the database's exception.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "QorinObject/Schedule/HRegularMap.h"
#include "QorinObject/Schedule/HSpotMap.h"
#include "QorinObject/Schedule/ScheduleTestSupport.h"
#include "TestComponents.h"
#include "odb/StoredTreeSupport.h"

namespace {

// Checks the stored records of calendar trees from outside the node classes. One test commits a
// spot and a regular tree to SQLite, prints the nodes in memory as text and compares that with
// what a Python reader finds in the file. The other tests overwrite bytes of committed records in
// a memory store, reopen it and expect the listing of a day to raise an exception for the damaged
// record. The text lines must keep the reader's field order, and the repeat dates, kind and value
// are compiled in only for HRegularItem.
template <class Item>
void ItemFields(std::ostringstream& out, Item* item) {
    auto dateTime = [&](const HDateTime& t) {
        out << ' ' << t.date.year << ' ' << int(t.date.month) << ' ' << int(t.date.day) << ' '
            << int(t.time.hour) << ' ' << int(t.time.minute) << ' ' << int(t.time.second) << ' '
            << int(t.time.hundredths);
    };
    out << "item " << item->oid;
    dateTime(item->start);
    dateTime(item->end);
    if constexpr (std::is_same_v<Item, HRegularItem>) {
        for (const HDate& d : {item->repeatStart, item->repeatEnd}) {
            out << ' ' << d.year << ' ' << int(d.month) << ' ' << int(d.day);
        }
        out << ' ' << item->kind << ' ' << item->value;
    }
    out << '\n';
}

// The reader's lines, made from the tree in memory.
template <class Node>
void Describe(std::ostringstream& out, Node* node) {
    // Prints depth first: the node's line, then each item followed at once by the whole subtree
    // below it.
    out << "node " << node->GetOID() << ' ' << node->GetClassName() << ' ' << node->GetLevel()
        << ' ' << node->GetItemCount() << '\n';
    for (HPosition pos = node->GetItems().GetHeadPosition(); pos;) {
        auto* item = node->GetItems().GetNext(pos);
        ItemFields(out, item);
        // Above level 0 an item's ID names a child node; at level 0 it names an event, which must
        // not be loaded as a node.
        if (node->GetLevel() > 0) Describe(out, node->LoadChild(item));
    }
}

class NodeRecordTest : public SQLiteStoreTest {
protected:
    HTarget* Event() {
        HTarget* event = NewObject();
        event->Attach();
        return event;
    }
};

TEST_F(NodeRecordTest, NodesReadByAnIndependentReader) {
    REQUIRE_COMPONENT(!SourceDir().empty() && test_components::PythonHas("sqlite3"),
                      "python3 with sqlite3");
    auto spots = std::make_unique<HSpotMap>(&db);
    auto regulars = std::make_unique<HRegularMap>(&db);
    // 101 items are enough to split the root: the size check below expects two items in it.
    for (int32_t i = 0; i < 101; ++i) {
        HSpotItem* item = spots->MakeItem(Event());
        // The fields vary independently, so a swapped or misplaced one shows up. Item 100 starts
        // on 17 June at 4:40.
        item->start = HDateTime(2013, 6, 1 + i % 28, i % 24, i % 60, 0, i % 100);
        item->end = i % 3 ? HDateTime(2013, 7, 1 + i % 28, 23, 59, 59, 99)
                          : HDateTime(HDate(2013, 7, 1), HTime());
        spots->AddItem(item);
    }
    for (int32_t i = 0; i < 3; ++i) {
        HRegularItem* item = regulars->MakeItem(Event());
        item->start.time = HTime(8 + i, 0, 0);
        item->end.time = HTime(9 + i, 30, 0);
        item->repeatStart = HDate(2013, 6, 3);
        // The middle series gets an empty end date, so that the stored form of an empty date is
        // compared too.
        item->repeatEnd = i == 1 ? HDate() : HDate(2014, 1, i + 1);
        item->kind = i == 2 ? 8 : 1;
        item->value = i == 2 ? 31 : 1;
        regulars->AddItem(item);
    }
    ASSERT_EQ(db.Commit(0), 1);
    std::ostringstream spotLines, regularLines;
    // The expected lines and the root IDs are taken while the database is still open, as Describe
    // loads child nodes through it.
    Describe(spotLines, static_cast<HSpotNode*>(spots->GetRoot()));
    Describe(regularLines, static_cast<HRegularNode*>(regulars->GetRoot()));
    const uint32_t spotRoot = spots->GetRootOID();
    const uint32_t regularRoot = regulars->GetRootOID();
    // The terms are the 12-byte header, the class name (8 letters in SpotNode, 11 in RegularNode),
    // the item count, the items of 20 or 36 bytes, and the level. That gives 68 and 139 bytes.
    EXPECT_EQ(static_cast<HSpotNode*>(spots->GetRoot())->GetSize(), 12 + 8 + 4 + 2 * 20 + 4);
    EXPECT_EQ(static_cast<HRegularNode*>(regulars->GetRoot())->GetSize(), 12 + 11 + 4 + 3 * 36 + 4);
    ASSERT_EQ(db.Close(), 1);
    const std::string reader = "python3 '" + SourceDir() +
                               "/tests/QorinObject/Schedule/calendar_node_reader.py' '" + m_path +
                               "' ";
    std::string spotOut = spotLines.str(), regularOut = regularLines.str();
    // Describe ends its text with a newline, which the command output is expected not to have.
    spotOut.pop_back();
    regularOut.pop_back();
    EXPECT_EQ(RunCommand(reader + std::to_string(spotRoot)), spotOut);
    EXPECT_EQ(RunCommand(reader + std::to_string(regularRoot)), regularOut);
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    // And read back by the nodes themselves.
    HPtrList list;
    // Each item starts on 28 June or earlier and ends on 1 July or later, so this day must list
    // all 101.
    spots->CollectDay(list, HDate(2013, 6, 28));
    EXPECT_EQ(list.GetCount(), 101);
    list.RemoveAll();
    // Monday 1 July: the two weekly series, not the one on the 31st.
    regulars->CollectDay(list, HDate(2013, 7, 1), 1);
    EXPECT_EQ(list.GetCount(), 2);
    list.RemoveAll();
    spots.reset();
    regulars.reset();
}

// SetUp stores a two-level tree and keeps the IDs of its root, the first leaf and the first event
// in that leaf. It leaves the database closed, so a test can edit the records and then have
// ListDay read them.
class CorruptNodeTest : public MemoryStoreTest {
protected:
    void SetUp() override {
        MemoryStoreTest::SetUp();
        map = std::make_unique<HSpotMap>(&db);
        for (int32_t i = 0; i < 101; ++i) {
            HSpotItem* item = map->MakeItem(NewEvent());
            item->start = item->end = HDateTime(2013, 6, 3, 9, 0, 0);
            map->AddItem(item);
        }
        ASSERT_EQ(db.Commit(1), 1);
        root = map->GetRootOID();
        HSpotNode* rootNode = static_cast<HSpotNode*>(map->GetRoot());
        leaf = rootNode->GetItems().GetAt(rootNode->GetItems().GetHeadPosition())->oid;
        HSpotNode* child =
            rootNode->LoadChild(rootNode->GetItems().GetAt(rootNode->GetItems().GetHeadPosition()));
        event = child->GetItems().GetAt(child->GetItems().GetHeadPosition())->oid;
        db.Close();
    }
    void TearDown() override {
        // The map was built on the database, so it goes before the base fixture is torn down.
        map.reset();
        MemoryStoreTest::TearDown();
    }

    // Returns a reference into the store itself, so an edit is what the next open reads.
    std::vector<uint8_t>& Record(uint32_t oid) {
        return HMemoryDatabase::Stores()[m_path].records[oid];
    }

    // Copies the bytes because the offset need not be aligned. The caller must keep all four bytes
    // inside the record.
    static void PutI32(std::vector<uint8_t>& record, size_t at, int32_t value) {
        std::memcpy(record.data() + at, &value, 4);
    }

    // Lists the day; answers the object ID of the HDatabaseException raised,
    // -1 for HToolsException 1, 0 when nothing was raised.
    int64_t ListDay() {
        EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        // The 64-bit type keeps -1 apart from any 32-bit object ID.
        int64_t outcome = 0;
        try {
            HPtrList list;
            map->CollectDay(list, HDate(2013, 6, 3));
        } catch (const HDatabaseException& e) {
            EXPECT_EQ(e.GetCause(), HFileException::invalidFile);
            outcome = e.GetOID();
        } catch (const HToolsException& e) {
            EXPECT_EQ(e.GetCode(), 1);
            outcome = -1;
        }
        db.Close();
        return outcome;
    }

    std::unique_ptr<HSpotMap> map;
    uint32_t root = 0, leaf = 0, event = 0;
};

// Node data starts after the header and "SpotNode": byte 20.
constexpr size_t kData = 20;

TEST_F(CorruptNodeTest, BadCountsAndLevelsNameTheRecord) {
    const std::vector<uint8_t> good = Record(leaf);
    ASSERT_EQ(ListDay(), 0);
    // The leaf holds 50 items of 20 bytes, so its level follows the count and the items at byte 20
    // + 4 + 1000 = 1024. The root is at level 1, so its child must be at level 0, and a stored 1
    // is refused.
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
    } cases[] = {
        {"negative count", kData, -1},
        {"more items than bytes", kData, 60},
        {"above the node capacity", kData, 101},
        {"level above the limit", kData + 4 + 50 * 20, 33},
        {"level not one below the parent", kData + 4 + 50 * 20, 1},
    };
    for (const Case& c : cases) {
        Record(leaf) = good;
        if (std::string(c.what) == "more items than bytes") {
            // A record just long enough for its 50 items (no filler).
            Record(leaf).resize(kData + 4 + 50 * 20 + 4);
            // The record begins with its own size, which has to follow the cut to 1028 bytes.
            // Sixty items would need 1228, so the count no longer fits.
            PutI32(Record(leaf), 0, static_cast<int32_t>(Record(leaf).size()));
        }
        PutI32(Record(leaf), c.at, c.value);
        EXPECT_EQ(ListDay(), leaf) << c.what;
    }
    Record(leaf) = good;
    EXPECT_EQ(ListDay(), 0);
}

TEST_F(CorruptNodeTest, AChildOfAnotherClassOrMissing) {
    // The root's first inner item names an event object.
    std::vector<uint8_t>& record = Record(root);
    const std::vector<uint8_t> good = record;
    // The first item's ID comes right after the four-byte count. The exception names the object
    // found there, not the root that refers to it.
    std::memcpy(record.data() + kData + 4, &event, 4);
    EXPECT_EQ(ListDay(), event);
    Record(root) = good;
    uint32_t missing = 100000;
    std::memcpy(Record(root).data() + kData + 4, &missing, 4);
    EXPECT_EQ(ListDay(), -1);
    Record(root) = good;
    // A loaded node of the other tree is not a child either.
    std::vector<uint8_t>& leafRecord = Record(leaf);
    // A hand-built record: size, object ID, name length 11, the name, then zeros for count and
    // level. An empty node at level 0 would suit this place in the tree, so the class name is what
    // gets it refused. The ID and the size are filled in below, the size after padding to 64
    // bytes.
    std::vector<uint8_t> regular = {0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0};
    regular.insert(regular.end(),
                   {'R', 'e', 'g', 'u', 'l', 'a', 'r', 'N', 'o', 'd', 'e', 0, 0, 0, 0, 0, 0, 0, 0});
    std::memcpy(regular.data() + 4, &leaf, 4);
    regular.resize(64, 0);
    PutI32(regular, 0, 64);
    leafRecord = regular;
    EXPECT_EQ(ListDay(), leaf);
}

}  // namespace
