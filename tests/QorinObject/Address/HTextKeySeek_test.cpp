// The key seek of the text-keyed B-trees (HBTreeNode<HStringItem>::Seek and
// HBTreeNode<HAddressItem>::Find) against a Python bisect model of the same
// sorted entries, the address key order, the address entry's stored form,
// and the paging values of the text-keyed row sets.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AddressTestSupport.h"
#include "QorinObject/Address/HAddressItem.h"
#include "TestComponents.h"
#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "odb/HDatabaseException.h"
#include "odb/HObjectRegister.h"
#include "odb/HStringMap.h"
#include "odb/StoredTreeSupport.h"

namespace {

using address_test::Text;

// A map of address entries, as the address indexes build on the templates.
class TestAddressNode : public HBTreeNode<HAddressItem> {
public:
    explicit TestAddressNode(HDatabase* database) : HBTreeNode<HAddressItem>(database) {}
    const char* GetClassName() override { return "TestAddressNode"; }
    // Describes this node to the level above: its ID, its pointer and its first key. An empty node
    // has no first key, so the parent's key is left as it was.
    void FillParentItem(HAddressItem* parent) override {
        parent->oid = GetOID();
        parent->object = this;
        HPosition head = GetItems().GetHeadPosition();
        if (head != nullptr) parent->key = GetItems().GetAt(head)->key;
    }
    // Keeps the parent's key at or below the keys beneath it. With parent key "b", an item "a"
    // lowers it to "a", while an item "c" changes nothing and doesn't mark the node as modified.
    void LowerParentKey(HAddressItem* parent, HAddressItem* item) override {
        if (CompareAddressKeys(item->key.GetText(), parent->key.GetText()) < 0) {
            parent->key = item->key;
            SetModified();
        }
    }
    // Negative when the item sorts before the key, zero when equal, positive when after. The node,
    // its items and the map must share this one order, or a search would go down the wrong branch.
    int32_t CompareKey(HAddressItem* item, const HValue& key) override {
        return CompareAddressKeys(item->key.GetText(), key.GetText());
    }
    int32_t CompareItems(HAddressItem* a, HAddressItem* b) override {
        return CompareAddressKeys(a->key.GetText(), b->key.GetText());
    }
};

class TestAddressMap : public HBTreeMap<HAddressItem> {
public:
    // The map starts in forward direction; the tests switch it through SetReverse.
    explicit TestAddressMap(HDatabase* database) : HBTreeMap<HAddressItem>(database) {
        m_reverse = 0;
    }
    const char* GetClassName() override { return "TestAddressMap"; }
    // Keys of other value types are turned down, because the comparisons here read keys as text.
    bool IsValidKey(const HValue& key) override { return key.GetType() == HValue::TYPE_STRING; }
    int32_t CompareKey(HAddressItem* item, const HValue& key) override {
        return CompareAddressKeys(item->key.GetText(), key.GetText());
    }
    void SetItemKey(HAddressItem* item, const HValue& key) override { item->key = key.GetText(); }
    // The node is made by class name through the database, so it depends on the registration
    // below; the cast gives null if another type comes back.
    Node* CreateNode() override {
        return dynamic_cast<Node*>(GetDatabase()->CreateObject("TestAddressNode"));
    }
};

// The registered names must match those returned by GetClassName and the one used in CreateNode.
// As static objects, the registrations are done before a test asks the database for either class.
HObjectRegister<TestAddressNode> s_registerNode("TestAddressNode");
HObjectRegister<TestAddressMap> s_registerMap("TestAddressMap");

std::string Hex(const std::string& raw) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    // An empty key is written as "-", since an empty field would vanish between the spaces that
    // separate the fields of a line.
    return out.empty() ? "-" : out;
}

// An owned copy of key and ID, independent of the tree's items and cursor.
struct Entry {
    std::string key;
    uint32_t oid;
};

// Walks the tree through its own cursor: an empty key with ID 0 places it at the first entry,
// SeekItem tells whether an entry is there, and Step hands it out and moves on. The map is left in
// forward direction.
template <class M>
std::vector<Entry> EntriesInOrder(M* map) {
    std::vector<Entry> out;
    map->SetReverse(0);
    auto* root = map->GetRoot();
    // A map without a root, or one where no first entry is found, gives an empty list.
    if (root == nullptr || !root->FindKey(HValue::Empty, 0)) return out;
    while (root->SeekItem(0)) {
        auto* item = root->Step(0);
        // The key is copied with its stored length rather than up to a terminator.
        out.push_back({std::string(item->key.GetText(), item->key.GetLength()), item->oid});
    }
    return out;
}

class TextKeySeekTest : public SQLiteStoreTest {
protected:
    // Fills the map with count entries of random keys over an alphabet of
    // ASCII letters, a space, half-width kana and a double-byte character.
    template <class M>
    void Fill(M* map, int count) {
        // The mix has a space and bytes above 0x7f, which sort differently depending on whether
        // bytes are taken as signed and whether the space gets a rank of its own.
        const std::vector<std::string> pieces = {"a", "b", "B", " ", "\xb1", "\xb2", "\x82\xa0"};
        // A fixed seed gives the same keys on each run. Taking the remainder directly avoids the
        // standard distributions, whose results may differ between libraries.
        std::mt19937 random(84);
        for (int i = 0; i < count; ++i) {
            std::string key;
            // One to three pieces per key. About a third of the draws fall on just seven one-piece
            // keys, so several entries share a key, which is what makes seeking by key and ID
            // worth checking.
            const int length = 1 + static_cast<int>(random() % 3);
            for (int j = 0; j < length; ++j) key += pieces[random() % pieces.size()];
            ASSERT_EQ(map->Add(Text(key), NewObject()), 1);
        }
    }

    // Every seek of the list answered by the node against the model.
    template <class M, class SeekFn>
    void CheckAgainstModel(M* map, const char* order, SeekFn seek) {
        REQUIRE_COMPONENT(ReaderAvailable(), "python3");
        // The model works on the entries in the order in which the tree itself walks them.
        const std::vector<Entry> entries = EntriesInOrder(map);
        ASSERT_GT(entries.size(), 100u) << "the tree must have inner nodes";
        // A level above 0 means the root holds child nodes, so each seek has to go down the tree
        // and not merely search one list.
        ASSERT_GT(map->GetRoot()->GetLevel(), 0);
        // The direction is 'f' for forward or 'r' for reverse; an oid of 0 names no particular
        // entry.
        struct Query {
            char direction;
            std::string key;
            uint32_t oid;
        };
        std::vector<Query> queries;
        // The set drops repeated keys, so each distinct key is asked for once per direction.
        std::set<std::string> keys;
        for (const Entry& e : entries) keys.insert(e.key);
        // An ID from the middle of the list; for a key other than its own it is an ID that exists
        // but is filed elsewhere.
        const uint32_t someOID = entries[entries.size() / 2].oid;
        for (char direction : {'f', 'r'}) {
            queries.push_back({direction, "", 0});
            // With signed bytes this sorts behind each generated key; with unsigned bytes the kana
            // and double-byte keys come after it.
            queries.push_back({direction, "\x7f\x7f", 0});
            for (const std::string& key : keys) {
                queries.push_back({direction, key, 0});
                // Between this key and the next one, and before it.
                queries.push_back({direction, key + "\x01", 0});
                // Keys have at least one byte, so the length can't go below zero. "a" becomes the
                // empty key, and a key ending in the double-byte character is left with a lone
                // lead byte.
                queries.push_back({direction, key.substr(0, key.size() - 1), 0});
                // An ID filed under this key, and one filed under another.
                for (const Entry& e : entries) {
                    if (e.key == key) {
                        queries.push_back({direction, key, e.oid});
                        // Among entries sharing the key, the first one's ID is enough.
                        break;
                    }
                }
                queries.push_back({direction, key, someOID});
            }
        }
        const std::string path = m_dir + "/seek.txt";
        {
            // The inner block closes the stream, so the file is fully written before the script
            // starts. "E" lines carry the entries and "Q" lines the questions, with keys in hex.
            std::ofstream out(path);
            for (const Entry& e : entries) out << "E " << Hex(e.key) << " " << e.oid << "\n";
            for (const Query& q : queries) {
                out << "Q " << q.direction << " " << Hex(q.key) << " " << q.oid << "\n";
            }
        }
        // The environment must hold QORIN_SOURCE_DIR, from which the path of the model script is
        // built.
        const std::string command = std::string("python3 '") + std::getenv("QORIN_SOURCE_DIR") +
                                    "/tests/QorinObject/Address/seek_model.py' '" + path + "' " +
                                    order;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
        // The output has been read to its end before the pipe is closed, so the script can't block
        // on a full pipe. A non-zero exit status ends the check with that output as the message.
        ASSERT_EQ(pclose(pipe), 0) << output;
        std::remove(path.c_str());
        std::istringstream lines(output);
        std::string expected;
        size_t i = 0;
        while (std::getline(lines, expected)) {
            // The model answers one line per query in the order written. This catches surplus
            // lines, and the count after the loop catches missing ones.
            ASSERT_LT(i, queries.size());
            const Query& q = queries[i++];
            // The direction is a state of the map and not an argument of the seek, so it has to be
            // set before each query.
            map->SetReverse(q.direction == 'r' ? 1 : 0);
            auto* root = map->GetRoot();
            std::string got = "none";
            // A successful seek leaves the cursor on the entry found, which is then read back as
            // ID and hex key, the form the model prints. Otherwise the answer stays "none".
            if (seek(root, Text(q.key), q.oid)) {
                auto* item = root->GetCurrent();
                got = std::to_string(item->oid) + " " +
                      Hex(std::string(item->key.GetText(), item->key.GetLength()));
            }
            EXPECT_EQ(expected, got) << q.direction << " key " << Hex(q.key) << " oid " << q.oid;
        }
        EXPECT_EQ(queries.size(), i);
        map->SetReverse(0);
    }
};

TEST_F(TextKeySeekTest, StringMapSeekMatchesTheBisectModel) {
    auto* map = AddChild<HStringMap>("StringMap", "Map");
    Fill(map, 260);
    // The lambda gives Seek the same shape as Find in the next test, so both run through one check
    // and differ only in the order named to the model.
    CheckAgainstModel(map, "bytes",
                      [](HBTreeNode<HStringItem>* root, const HValue& key, uint32_t oid) {
                          return root->Seek(key, oid) == 1;
                      });
}

TEST_F(TextKeySeekTest, AddressFindMatchesTheBisectModel) {
    auto* map = AddChild<TestAddressMap>("TestAddressMap", "Map");
    Fill(map, 260);
    CheckAgainstModel(map, "address",
                      [](HBTreeNode<HAddressItem>* root, const HValue& key, uint32_t oid) {
                          return root->Find(key, oid) == 1;
                      });
}

TEST_F(TextKeySeekTest, SeekOnAnEmptyNodeAnswersZero) {
    auto* map = AddChild<HStringMap>("StringMap", "Map");
    auto* node = dynamic_cast<HStringNode*>(db.CreateObject("StringNode"));
    ASSERT_NE(node, nullptr);
    // This node is created outside the map's tree, so it has to be tied by hand to the map whose
    // direction it is tested under.
    node->SetMap(map);
    for (int32_t reverse : {0, 1}) {
        map->SetReverse(reverse);
        EXPECT_EQ(0, node->Seek(Text("a"), 0));
        EXPECT_EQ(0, node->Seek(HValue::Empty, 0));
        // A failed seek must leave no cursor behind, in either direction.
        EXPECT_EQ(nullptr, node->GetCursor());
    }
}

TEST_F(TextKeySeekTest, MissingChildNodeRaisesToolsException1) {
    auto* map = AddChild<HStringMap>("StringMap", "Map");
    for (int i = 0; i < 150; ++i) {
        char key[16];
        // Zero-padded numbers make text order equal number order, so k149 is the greatest key.
        std::snprintf(key, sizeof key, "k%03d", i);
        ASSERT_EQ(map->Add(Text(key), NewObject()), 1);
    }
    ASSERT_GT(map->GetRoot()->GetLevel(), 0);
    // In a root above level 0 an item's oid is that of a child node; the tail item leads to the
    // child holding the greatest keys.
    HPosition last = map->GetRoot()->GetItems().GetTailPosition();
    const uint32_t leaf = map->GetRoot()->GetItems().GetAt(last)->oid;
    // Reopening replaces the map pointer, which is why the child's ID was saved as a plain number.
    // The child is removed only afterwards, so that the seek has to fetch it from the store.
    map = Reopen<HStringMap>("Map");
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(db.RemoveByOID(leaf), 1);
    ASSERT_TRUE(map->LoadRoot());
    try {
        // The greatest key lies under the removed child, so the way down must meet the gap and
        // raise code 1 rather than answer "not found".
        map->GetRoot()->Seek(Text("k149"), 0);
        FAIL() << "no exception";
    } catch (const HToolsException& e) {
        EXPECT_EQ(1, e.GetCode());
    }
}

TEST(AddressKeyOrder, SpaceFirstThenSignedBytes) {
    // AB < AB CD < ABC; half-width kana and Shift_JIS before ASCII; the
    // shorter text first.
    const std::vector<std::string> sorted = {"\x82\xa0", "\xb1", "AB", "AB CD", "ABC", "a"};
    // Each pair is compared in both orders and with itself, and only the sign counts. As signed
    // bytes 0x82 is -126, 0xb1 is -79 and 'A' is 65, which gives the order of the list; "AB CD"
    // precedes "ABC" because the space ranks before 'C'.
    for (size_t i = 0; i < sorted.size(); ++i) {
        for (size_t j = 0; j < sorted.size(); ++j) {
            const int32_t c = CompareAddressKeys(sorted[i].c_str(), sorted[j].c_str());
            EXPECT_EQ(i < j   ? -1
                      : i > j ? 1
                              : 0,
                      c < 0   ? -1
                      : c > 0 ? 1
                              : 0)
                << sorted[i] << " / " << sorted[j];
        }
    }
    // A null text compares as an empty one, so it equals "" and precedes "a".
    EXPECT_EQ(0, CompareAddressKeys(nullptr, ""));
    EXPECT_LT(CompareAddressKeys(nullptr, "a"), 0);
}

TEST(AddressItem, StoredFormAndCorruptLengths) {
    HAddressItem item;
    item.oid = 0x01020304;
    item.key = "\xb1 A";
    // Four bytes of ID, four of key length and three of key make 11; no terminator is stored.
    EXPECT_EQ(11, item.GetSize());
    HDatabaseBuffer buffer;
    buffer.Allocate(item.GetSize());
    item.Write(buffer);
    // Both numbers are stored low byte first: 0x01020304 becomes 4, 3, 2, 1 and the length 3
    // becomes 3, 0, 0, 0.
    const std::vector<uint8_t> expected = {4, 3, 2, 1, 3, 0, 0, 0, 0xb1, 0x20, 0x41};
    ASSERT_EQ(11, buffer.GetUsed());
    EXPECT_EQ(expected, std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + 11));
    HDatabaseBuffer in;
    in.SetData(expected.data(), 11);
    HAddressItem read;
    read.Read(in);
    EXPECT_EQ(item.oid, read.oid);
    EXPECT_STREQ(item.key.GetText(), read.key.GetText());

    // A negative length, one that exceeds the single key byte present, and the greatest 32-bit
    // value: each must be refused with cause 6 before key bytes are taken.
    for (int32_t length : {-1, 4, 0x7FFFFFFF}) {
        std::vector<uint8_t> bytes = {1, 0, 0, 0};
        // Writes the length low byte first as in the stored form, so 4 becomes 04 00 00 00 and -1
        // becomes four bytes ff.
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(length >> (8 * k)));
        bytes.push_back('x');
        HDatabaseBuffer bad;
        bad.SetData(bytes.data(), static_cast<int32_t>(bytes.size()));
        HAddressItem corrupt;
        try {
            corrupt.Read(bad);
            ADD_FAILURE() << "length " << length << " read";
        } catch (const HDatabaseException& e) {
            EXPECT_EQ(6, e.GetCause()) << length;
        }
    }
}

// The paging values of a string map's row set over 25 keys, 10 per page.
class TextKeyPagingTest : public SQLiteStoreTest {
protected:
    void SetUp() override {
        SQLiteStoreTest::SetUp();
        map = AddChild<HStringMap>("StringMap", "Map");
        for (int i = 0; i < 25; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "k%02d", i);
            HObject* object = NewObject();
            ASSERT_EQ(map->Add(Text(key), object), 1);
            // The ID at index i belongs to the key with number i, which lets the cases name
            // expected IDs by index.
            oids.push_back(object->GetOID());
        }
        rows = map->GetRowSet();
        rows->SetValue("Rows", HValue(10));
    }

    HStringMap* map = nullptr;
    HBTreeCollection<HStringItem>* rows = nullptr;
    std::vector<uint32_t> oids;
};

TEST_F(TextKeyPagingTest, FirstMiddleAndLastPage) {
    struct Case {
        const char* head;
        // The same convention holds for the other index fields: -1 stands for an expected ID of 0,
        // next to an empty key.
        int hidIndex;  // -1: HID 0
        const char* prev;
        int pid;
        const char* next;
        int nid;
        const char* last;
        int lid;
        int count;
    };
    // With 25 keys and 10 rows, the last full page starts at 25 - 10 = 15, hence k15. From k10 the
    // neighbours are 10 - 10 = k00 and 10 + 10 = k20; from k20 only k20 to k24 remain, so the
    // count is 5.
    const Case cases[] = {
        {"", -1, "", -1, "k10", 10, "k15", 15, 10},
        {"k10", 10, "k00", 0, "k20", 20, "k15", 15, 10},
        // Between two keys the page starts at the greater one.
        {"k09x", -1, "k00", 0, "k20", 20, "k15", 15, 10},
        // The last page: no next page, so no last page to name either.
        {"k20", 20, "k10", 10, "", -1, "", -1, 5},
    };
    for (const Case& c : cases) {
        rows->SetValue("Head", Text(c.head));
        rows->SetValue("HID", HValue(c.hidIndex < 0 ? 0 : static_cast<int32_t>(oids[c.hidIndex])));
        // Reading a paging value after the head was set fills the page anew, so this comes before
        // the row count is checked.
        EXPECT_STREQ(c.next, rows->GetValue("Next").GetText()) << c.head;
        EXPECT_EQ(c.nid < 0 ? 0 : static_cast<int32_t>(oids[c.nid]), rows->GetValue("NID").GetInt())
            << c.head;
        EXPECT_STREQ(c.prev, rows->GetValue("Prev").GetText()) << c.head;
        EXPECT_EQ(c.pid < 0 ? 0 : static_cast<int32_t>(oids[c.pid]), rows->GetValue("PID").GetInt())
            << c.head;
        EXPECT_STREQ(c.last, rows->GetValue("Last").GetText()) << c.head;
        EXPECT_EQ(c.lid < 0 ? 0 : static_cast<int32_t>(oids[c.lid]), rows->GetValue("LID").GetInt())
            << c.head;
        EXPECT_EQ(c.count, rows->GetCount()) << c.head;
    }
    // Names that are no paging value read as empty, and "Initialized" is treated the same way.
    EXPECT_TRUE(rows->GetValue("Other").IsEmpty());
    EXPECT_TRUE(rows->GetValue("Initialized").IsEmpty());
}

TEST_F(TextKeyPagingTest, WhichInputsEmptyThePage) {
    for (const char* name : {"Rows", "Head", "HID"}) {
        // Each pass starts from the same filled page, so an emptied one can only come from the
        // single value set below.
        rows->SetValue("Rows", HValue(10));
        rows->SetValue("Head", HValue::Empty);
        rows->SetValue("HID", HValue(0));
        // Read for its effect: it fills the page, which the count alone doesn't do.
        rows->GetValue("Next");
        ASSERT_EQ(10, rows->GetCount());
        // "Rows" is set to the 10 it already has, so the act of setting empties the page even when
        // the value doesn't change.
        rows->SetValue(name, name[0] == 'R' ? HValue(10) : HValue::Empty);
        EXPECT_EQ(0, rows->GetCount()) << name;
    }
    // Setting these search inputs keeps the filled page, and the same holds for "SearchText" after
    // the loop.
    for (const char* name : {"SearchNum", "Pos", "SearchAND"}) {
        rows->GetValue("Next");
        ASSERT_EQ(10, rows->GetCount());
        rows->SetValue(name, HValue(0));
        EXPECT_EQ(10, rows->GetCount()) << name;
    }
    rows->SetValue("SearchText", HValue::Empty);
    EXPECT_EQ(10, rows->GetCount());
}

}  // namespace
