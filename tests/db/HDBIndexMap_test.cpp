// Field indexes: the key order of index values in both directions, equal
// keys, node splits, key changes, removal that leaves the records, and the
// refusals of Add.

#include "db/HDBIndexMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <sstream>
#include <utility>

#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "VESKTools/HDate.h"
#include "odb/HObjectRegister.h"

using namespace db_test;

namespace {

class IndexMapTest : public DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        did_ = NewDatabase("Index");
    }
    HObject* Inner() { return HDBDatabase::GetInner(did_, 0); }
    HDBIndexMap* Index(const char* name = "Index", const char* className = "DBIndexMap") {
        return dynamic_cast<HDBIndexMap*>(GetOrCreateChild(Inner(), name, HTYPE_MAP, className));
    }
    // A stored record named by its position in the test.
    HObject* Record(const std::string& name) {
        HObject* record = NewObjectOfClass("Object", Inner());
        static_cast<HPersist*>(record->QueryType(HTYPE_PERSIST))->Attach();
        record->SetString("Name", name.c_str());
        return record;
    }
    static std::vector<std::string> Listing(HDBIndexMap* index) {
        std::vector<std::string> names;
        index->SetValue("CanIterate", HValue(1));
        for (HIterator* it = index->GetIterator(); it->HasNext();) {
            names.emplace_back(it->GetNext()->GetValue("Name").GetText());
        }
        return names;
    }
    uint32_t did_ = 0;
};

TEST(IndexOrderTest, CompareIndexValues) {
    const HValue a("a"), upper("C"), one("1"), empty(""), none;
    EXPECT_LT(CompareIndexValues(upper, a), 0);  // texts descend
    // Letters (case folded) come before every other single byte: "a"
    // before "1" in a listing, so "1" before "a" in the stored order.
    EXPECT_LT(CompareIndexValues(one, a), 0);
    EXPECT_EQ(0, CompareIndexValues(HValue("abc"), HValue("ABC")));
    EXPECT_LT(CompareIndexValues(HValue("_"), HValue("z")), 0);  // "_" lists after "z"
    // A text beginning with a double-byte character lists after every text
    // beginning with a single byte (half-width katakana included).
    EXPECT_LT(CompareIndexValues(HValue("\x82\xa0"), HValue("\xb1")), 0);
    EXPECT_LT(CompareIndexValues(a, empty), 0);
    EXPECT_GT(CompareIndexValues(none, a), 0);
    EXPECT_EQ(0, CompareIndexValues(empty, none));
    EXPECT_LT(CompareIndexValues(none, HValue(5)), 0);
    EXPECT_LT(CompareIndexValues(empty, HValue(5)), 0);
    EXPECT_LT(CompareIndexValues(HValue(2), HValue(10)), 0);
}

// The byte-at-a-time form of the index text order, as a reference for the
// word-wise passes of CompareIndexText.
int32_t ReferenceIndexText(const std::string& a, const std::string& b) {
    auto isLead = [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); };
    auto rank = [](unsigned char c) {
        if (c >= 'a' && c <= 'z') return c - 'a';
        if (c >= 'A' && c <= 'Z') return c - 'A';
        return 26 + c;
    };
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common;) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca == cb) {
            if (!isLead(ca)) {
                ++i;
                continue;
            }
            if (i + 1 >= common) break;
            const auto ta = static_cast<unsigned char>(a[i + 1]);
            const auto tb = static_cast<unsigned char>(b[i + 1]);
            if (ta != tb) return ta < tb ? -1 : 1;
            i += 2;
            continue;
        }
        if (isLead(ca)) return isLead(cb) && ca < cb ? -1 : 1;
        if (isLead(cb)) return -1;
        if (rank(ca) != rank(cb)) return rank(ca) - rank(cb);
        ++i;
    }
    return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
}

TEST(IndexOrderTest, TextOrderMatchesByteByByteReference) {
    // Long shared starts (so that whole words compare equal), case-only
    // differences, and double-byte characters at every offset of a word.
    std::mt19937 random(20261214);
    const std::string pieces[] = {"text ", "Text ", "a", "A", "z", "0", "9", "_", " ",
                                  "\xb1", "\x82\xa0", "\x82\xa1", "\xe0\x40", "\x7f"};
    auto make = [&](const std::string& start) {
        std::string s = start;
        for (int n = random() % 6; n > 0; --n) s += pieces[random() % std::size(pieces)];
        return s;
    };
    auto sign = [](int32_t v) { return (v > 0) - (v < 0); };
    for (int i = 0; i < 20000; ++i) {
        std::string start;
        for (int n = random() % 5; n > 0; --n) start += pieces[random() % std::size(pieces)];
        const std::string a = make(start);
        const std::string b = random() % 4 == 0 ? a : make(start);
        const int32_t got = CompareIndexText(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                             static_cast<int32_t>(b.size()));
        ASSERT_EQ(sign(ReferenceIndexText(a, b)), sign(got)) << a << " / " << b;
    }
    // Short texts of one kind, every length up to two words, that differ
    // (or not) at every position: the words that end at the last common
    // byte.
    const std::string alphabets[] = {"v0123456789", "aBz_ ", "\x82\xa0x", "a\xb1\x7f"};
    for (int i = 0; i < 20000; ++i) {
        const std::string& letters = alphabets[random() % std::size(alphabets)];
        std::string a;
        for (int n = random() % 17; n > 0; --n) a += letters[random() % letters.size()];
        std::string b = a.substr(0, random() % (a.size() + 1));
        for (int n = random() % 4; n > 0; --n) b += letters[random() % letters.size()];
        const int32_t got = CompareIndexText(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                             static_cast<int32_t>(b.size()));
        ASSERT_EQ(sign(ReferenceIndexText(a, b)), sign(got)) << a << " / " << b;
    }
}

TEST(IndexOrderTest, StoredEntryBytesAsIDAndValueWrites) {
    // An entry's stored bytes are its object ID's and its key's writes, also
    // where the room left or the string limit refuses the text: every key
    // kind, texts of every length around the entry's one-run size, in
    // buffers from too small to ample.
    std::vector<HValue> keys = {HValue(), HValue(0), HValue(-7), HValue(""), HValue("v12"),
                                HValue("\x82\xa0\x82\xa2 text")};
    HValue stamp;
    stamp.SetTimeStamp(1700000000);
    keys.push_back(stamp);
    for (int length : {200, 243, 244, 245, 256, 300, 5000}) {
        keys.emplace_back(std::string(length, 'x').c_str());
    }
    struct Limit {
        int32_t limit;
        ~Limit() { HDatabaseBuffer::SetStringLimit(limit); }
    } restore{HDatabaseBuffer::GetStringLimit()};
    for (int32_t limit : {-1, 3, 244}) {
        HDatabaseBuffer::SetStringLimit(limit);
        for (const HValue& key : keys) {
            HDBIndexItem item;
            item.oid = 0x8a4b0c0d;
            item.key = key;
            const int32_t size = item.GetSize();
            for (int32_t room : {0, 3, 4, 8, 11, size - 1, size, size + 9}) {
                if (room < 0) continue;
                HDatabaseBuffer got;
                HDatabaseBuffer expected;
                got.Allocate(room);
                expected.Allocate(room);
                item.Write(got);
                expected.WriteU32(item.oid);
                key.Write(expected);
                ASSERT_EQ(expected.GetUsed(), got.GetUsed()) << size << " in " << room;
                ASSERT_EQ(std::string(reinterpret_cast<char*>(expected.GetData()), room),
                          std::string(reinterpret_cast<char*>(got.GetData()), room))
                    << size << " in " << room << ", limit " << limit;
            }
        }
    }
}

TEST_F(IndexMapTest, StringAndIntegerOrders) {
    HDBIndexMap* texts = Index("TextIndex");
    const char* keys[] = {"b", "1", "C", "a", ""};
    for (const char* key : keys) ASSERT_EQ(1, texts->Add(HValue(key), Record(key)));
    ASSERT_EQ(1, texts->Add(HValue(), Record("none")));
    EXPECT_EQ((std::vector<std::string>{"none", "", "a", "b", "C", "1"}), Listing(texts));
    EXPECT_EQ(6, texts->GetValue("count").GetInt());

    HDBIndexMap* numbers = Index("NumberIndex");
    for (int key : {2, 9, 10}) {
        ASSERT_EQ(1, numbers->Add(HValue(key), Record(std::to_string(key))));
    }
    ASSERT_EQ(1, numbers->Add(HValue(), Record("none")));
    EXPECT_EQ((std::vector<std::string>{"10", "9", "2", "none"}), Listing(numbers));
    numbers->SetValue("Reverse", HValue(0));
    EXPECT_EQ((std::vector<std::string>{"none", "2", "9", "10"}), Listing(numbers));
}

TEST_F(IndexMapTest, EqualKeysSplitsAndChanges) {
    HDBIndexMap* index = Index();
    HObject* first = Record("first");
    HObject* second = Record("second");
    HObject* third = Record("third");
    for (HObject* record : {first, second, third}) ASSERT_EQ(1, index->Add(HValue(7), record));
    HDBIndexItem* found = index->FindFirst(HValue(7));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(third->GetOID(), found->oid);
    EXPECT_EQ((std::vector<std::string>{"third", "second", "first"}), Listing(index));

    // A missing entry is not moved; an equal key is no change.
    EXPECT_EQ(0, index->ChangeKey(HValue(8), first->GetOID(), HValue(9)));
    EXPECT_EQ(1, index->ChangeKey(HValue(7), 999999, HValue(7)));
    EXPECT_EQ(3, index->GetCount());
    EXPECT_EQ(1, index->ChangeKey(HValue(7), first->GetOID(), HValue(1)));
    EXPECT_EQ(3, index->GetCount());
    EXPECT_EQ(1, index->Contains(HValue(1), first->GetOID()));
    EXPECT_EQ(0, index->Contains(HValue(7), first->GetOID()));
    EXPECT_EQ(first, index->LookupItem(HValue(1), first->GetOID()));

    // An unattached record and a record without a stored map are refused.
    HObject* loose = NewObjectOfClass("Object", Inner());
    EXPECT_EQ(0, index->Add(HValue(3), loose));
    EXPECT_EQ(3, index->GetCount());
}

TEST_F(IndexMapTest, EntryKeysHoldTheirOwnCopyOfTheText) {
    // An entry's key is the added key (kind and bytes), and a text key
    // does not share the caller's text: an index outlives the records whose
    // values it was given. One index per key: the order of keys of mixed
    // kinds is not transitive.
    HValue stamp;
    stamp.SetTimeStamp(1700000000);
    const std::vector<HValue> keys = {HValue(), HValue(""), HValue(-3), stamp, HValue("v12"),
                                      HValue(std::string(300, 'k').c_str()),
                                      HValue("\x82\xa0 a"), HValue(HString("x\0y", 3))};
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i);
        HDBIndexMap* index = Index(("KeyIndex" + std::to_string(i)).c_str());
        HObject* record = Record(std::to_string(i));
        ASSERT_EQ(1, index->Add(keys[i], record));
        ASSERT_EQ(1, index->GetCount());
        HDBIndexItem* item = index->FindFirst(keys[i]);
        ASSERT_NE(nullptr, item);
        ASSERT_EQ(record->GetOID(), item->oid);
        EXPECT_EQ(keys[i].GetType(), item->key.GetType());
        EXPECT_EQ(0, keys[i].Compare(item->key));
        const HBaseString& given = keys[i].GetString();
        const HBaseString& held = item->key.GetString();
        ASSERT_EQ(given.GetLength(), held.GetLength());
        EXPECT_EQ(std::string(given.GetText(), given.GetLength()),
                  std::string(held.GetText(), held.GetLength()));
        if (given.GetLength() > 0) {
            EXPECT_NE(given.GetText(), held.GetText());
        }
    }
}

TEST_F(IndexMapTest, SplitAndRemoveAllKeepRecords) {
    HDBIndexMap* index = Index();
    std::vector<uint32_t> oids;
    for (int i = 0; i < 101; ++i) {
        HObject* record = Record("r" + std::to_string(i));
        oids.push_back(record->GetOID());
        ASSERT_EQ(1, index->Add(HValue(i), record));
    }
    CommitRun();
    index = Index();
    ASSERT_TRUE(index->LoadRoot());
    auto* root = index->GetRoot();
    EXPECT_EQ(1, root->GetLevel());
    std::vector<int32_t> sizes;
    for (HPosition p = root->GetItems().GetHeadPosition(); p != nullptr;) {
        auto* child = root->GetChild(root->GetItems().GetNext(p));
        ASSERT_NE(nullptr, child);
        EXPECT_EQ(0, child->GetLevel());
        sizes.push_back(child->GetItems().GetCount());
    }
    EXPECT_EQ((std::vector<int32_t>{50, 51}), sizes);
    EXPECT_EQ(101, index->GetCount());

    index->RemoveAll();
    EXPECT_EQ(0, index->GetCount());
    CommitRun();
    HObject* inner = Inner();
    auto* persist = static_cast<HPersist*>(inner->QueryType(HTYPE_PERSIST));
    for (uint32_t oid : oids) EXPECT_NE(nullptr, persist->GetDatabase()->Load(oid)) << oid;
}

// Across kinds the index order goes round (texts before the empty value,
// the empty value before numbers, numbers before texts), so a node can hold
// items that no single order sorts. A new entry must still go where a later
// search looks for it: entries of mixed kinds, numbers and texts arriving in
// their listing order as time stamps do, are all found again, by key and
// object ID and by key alone, and a walk holds every one.
TEST_F(IndexMapTest, MixedKindEntriesAreFoundWhereTheyWereAdded) {
    // Seed 1 adds entries that a tail-first placement puts where the
    // bisection of a later find does not look.
    for (uint32_t seed : {1u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        HDBIndexMap* index = Index(("Mixed" + std::to_string(seed)).c_str());
        ASSERT_NE(nullptr, index);
        std::mt19937 random(seed);
        std::vector<std::pair<HValue, uint32_t>> entries;
        for (int32_t i = 0; i < 400; ++i) {
            HValue key;
            switch (random() % 4) {
                case 0: key = HValue(i); break;
                case 1: key = HValue(("k" + std::to_string(1000 - i)).c_str()); break;
                case 2: key = HValue(""); break;
                default: break;
            }
            HObject* record = Record("r" + std::to_string(i));
            ASSERT_EQ(1, index->Add(key, record));
            entries.emplace_back(key, record->GetOID());
        }
        for (const auto& [key, oid] : entries) {
            EXPECT_EQ(1, index->Contains(key, oid)) << key.GetText() << " " << oid;
            EXPECT_EQ(1, index->ContainsKey(key)) << key.GetText();
        }
        EXPECT_EQ(entries.size(), Listing(index).size());
    }
}

TEST_F(IndexMapTest, RelationKeepsBackLinks) {
    HObject* owner = Record("owner");
    auto* relation = dynamic_cast<HDBIndexRelation*>(GetOrCreateRelation(
        owner, "Index", 4, "CreatorPart", "IndexRelation"));
    ASSERT_NE(nullptr, relation);
    EXPECT_NE(nullptr, relation->QueryType(HTYPE_RELATION));
    EXPECT_NE(nullptr, relation->QueryType(HTYPE_MAP));
    HObject* member = Record("member");
    ASSERT_EQ(1, relation->Add(HValue(5), member));
    auto* target = static_cast<HTarget*>(member->QueryType(HTYPE_TARGET));
    EXPECT_NE(nullptr, target->GetRelation("CreatorPart"));
    EXPECT_EQ(0, relation->Link(HValue(6), Record("linked")));
    EXPECT_EQ(1, relation->ChangeKey(HValue(5), member->GetOID(), HValue(8)));
    EXPECT_EQ(1, relation->Contains(HValue(8), member->GetOID()));
    relation->RemoveAll();
    EXPECT_EQ(0, relation->GetCount());
    EXPECT_EQ(nullptr, target->GetRelation("CreatorPart"));
    EXPECT_STREQ("member", member->GetValue("Name").GetText());
}

}  // namespace

namespace {

// The key order written out independently in Python (sqlite3 collation over
// "kind|payload" texts: E empty, I integer, S string bytes as latin-1), the
// rows listed by key and insertion order.
constexpr const char* kOracle = R"PY(
import sqlite3, sys
def lead(c): return 0x81 <= c <= 0x9f or 0xe0 <= c <= 0xfc
def fold(c):
    if 0x61 <= c <= 0x7a: return c - 0x61
    if 0x41 <= c <= 0x5a: return c - 0x41
    return 26 + c
def keytext(a, b):
    n = min(len(a), len(b)); i = 0
    while i < n:
        x, y = a[i], b[i]
        if lead(x):
            if x == y:
                if i + 1 >= n: break
                if a[i + 1] != b[i + 1]: return -1 if a[i + 1] < b[i + 1] else 1
                i += 2; continue
            return (-1 if x < y else 1) if lead(y) else 1
        if lead(y): return -1
        if fold(x) != fold(y): return fold(x) - fold(y)
        i += 1
    return len(a) - len(b)
CODE = {'E': 0, 'I': 1, 'S': 3}
def parse(t):
    kind, payload = t[0], t[2:]
    if kind == 'S' and payload == '': kind = 'E'
    return kind, payload
def idx(s, t):
    (ka, pa), (kb, pb) = parse(s), parse(t)
    if ka == 'S' and kb == 'S': return -keytext(pa.encode('latin-1'), pb.encode('latin-1'))
    if ka == 'S' and kb == 'E': return -len(pa.encode('latin-1'))
    if ka == 'E' and kb == 'S': return len(pb.encode('latin-1'))
    if ka == 'E' and kb == 'E': return 0
    if ka != kb: return CODE[ka] - CODE[kb]
    a, b = int(pa), int(pb)
    return (a > b) - (a < b)
db = sqlite3.connect(':memory:')
db.create_collation('idx', idx)
db.execute('create table t(key text, oid integer)')
for line in open(sys.argv[1], encoding='latin-1'):
    key, oid = line.rstrip('\n').rsplit('\t', 1)
    db.execute('insert into t values (?, ?)', (key, int(oid)))
print(' '.join(str(r[0]) for r in db.execute('select oid from t order by key collate idx, rowid')))
)PY";

// One index holds one kind of value and empty values: texts sort before the
// empty values and numbers after them, so mixing both kinds in one index
// has no consistent order (a field's values are of one kind).
class IndexOracleTest : public IndexMapTest, public testing::WithParamInterface<bool> {};

TEST_P(IndexOracleTest, OrderAgainstIndependentCollation) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    const bool texts = GetParam();
    std::mt19937 random(20241213);
    const std::string pieces[] = {"a", "B", "z", "0", "9", "_", "\xb1", "\xdf", "\x82\xa0",
                                  "\x82\xa1", "\x88\x9f", "\xe0\x40", "\x83\x41"};
    HDBIndexMap* index = Index();
    const std::string listPath = root_ + "index_keys.txt";
    std::string lines;
    std::vector<std::pair<HValue, uint32_t>> entries;
    for (int i = 0; i < 5000; ++i) {
        HValue key;
        std::string text;
        const uint32_t pick = random() % 4;
        switch (pick == 3 ? 3 : (texts ? 0 : 2)) {
            case 0: {
                std::string s;
                for (int n = random() % 4; n > 0; --n) s += pieces[random() % std::size(pieces)];
                key.SetChars(s.data(), static_cast<int32_t>(s.size()));
                text = "S|" + s;
                break;
            }
            case 2: {
                const int32_t number = static_cast<int32_t>(random() % 200) - 100;
                key.SetInt(number);
                text = "I|" + std::to_string(number);
                break;
            }
            default: text = "E|"; break;
        }
        HObject* record = Record(std::to_string(i));
        ASSERT_EQ(1, index->Add(key, record));
        entries.emplace_back(key, record->GetOID());
        lines += text + "\t" + std::to_string(record->GetOID()) + "\n";
    }
    {
        FILE* out = std::fopen(listPath.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        std::fwrite(lines.data(), 1, lines.size(), out);
        std::fclose(out);
    }
    const std::string script = root_ + "index_oracle.py";
    {
        FILE* out = std::fopen(script.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        std::fputs(kOracle, out);
        std::fclose(out);
    }
    std::vector<uint32_t> expected;
    {
        std::istringstream in(
            test_components::CommandOutput("python3 '" + script + "' '" + listPath + "'"));
        for (uint32_t oid; in >> oid;) expected.push_back(oid);
    }
    ASSERT_EQ(entries.size(), expected.size());
    CommitRun();
    index = Index();
    auto oidsOf = [&](int32_t reverse) {
        std::vector<uint32_t> oids;
        index->SetValue("Reverse", HValue(reverse));
        index->SetValue("CanIterate", HValue(1));
        for (HIterator* it = index->GetIterator(); it->HasNext();) {
            oids.push_back(static_cast<HPersist*>(it->GetNext()->QueryType(HTYPE_PERSIST))->GetOID());
        }
        return oids;
    };
    EXPECT_EQ(expected, oidsOf(0));
    std::vector<uint32_t> backwards(expected.rbegin(), expected.rend());
    EXPECT_EQ(backwards, oidsOf(1));
    // FindFirst answers the last inserted of equal keys: the last of its run
    // in the listing by key and insertion order.
    for (int i = 0; i < 50; ++i) {
        const auto& [key, oid] = entries[random() % entries.size()];
        HDBIndexItem* found = index->FindFirst(key);
        ASSERT_NE(nullptr, found);
        uint32_t last = 0;
        for (const auto& [other, otherOID] : entries) {
            if (CompareIndexValues(other, key) == 0) last = otherOID;
        }
        EXPECT_EQ(last, found->oid);
        EXPECT_EQ(1, index->Contains(key, oid));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexOracleTest, testing::Values(true, false));

}  // namespace

namespace {

// The stock index node under a class of its own, which the index does not
// trust with the order of time stamps: it places every key by bisection,
// as every key was placed before time stamps were tried from the end.
class BisectingIndexNode : public HDBIndexNode {
public:
    using HDBIndexNode::HDBIndexNode;
    const char* GetClassName() override { return "IndexTestBisectingNode"; }
};

class BisectingIndexMap : public HDBIndexMap {
public:
    using HDBIndexMap::HDBIndexMap;
    const char* GetClassName() override { return "IndexTestBisectingMap"; }
    Node* CreateNode() override {
        return dynamic_cast<Node*>(GetDatabase()->CreateObject("IndexTestBisectingNode"));
    }
};

HObjectRegister<BisectingIndexNode> s_registerBisectingNode("IndexTestBisectingNode");
HObjectRegister<BisectingIndexMap> s_registerBisectingMap("IndexTestBisectingMap");

// Every node of the tree, depth first, with its level and its entries'
// kinds and keys; leaf entries with their object IDs (an inner entry's is
// its child node's, which differs between two trees).
void DumpTree(HBTreeNode<HDBIndexItem>* node, std::ostringstream& out) {
    out << "node " << node->GetLevel() << ':';
    const HPtrList& items = node->GetItemList();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HDBIndexItem*>(items.GetNext(pos));
        out << ' ' << item->key.GetType() << '/' << item->key.GetText();
        if (node->GetLevel() == 0) out << '#' << item->oid;
    }
    out << '\n';
    if (node->GetLevel() == 0) return;
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        DumpTree(node->GetChild(static_cast<HDBIndexItem*>(items.GetNext(pos))), out);
    }
}

std::string TreeOf(HDBIndexMap* index) {
    std::ostringstream out;
    out << "count " << index->GetCount() << '\n';
    if (index->LoadRoot()) DumpTree(index->GetRoot(), out);
    return out.str();
}

// Keys as a "WhatsNew" index meets them (the stamp of now, rising in steps,
// so long runs of one key; older stamps) among the other kinds, whose
// order goes round: texts, the empty value, numbers, dates.
HValue MixedStampKey(std::mt19937& random, int32_t now) {
    HValue key;
    switch (random() % 10) {
        case 0: key = HValue(("k" + std::to_string(random() % 300)).c_str()); break;
        case 1: key = HValue(""); break;
        case 2: key = HValue(static_cast<int32_t>(random() % 50)); break;
        case 3: key = HValue(HDate(2024, 1 + static_cast<int32_t>(random() % 12), 1)); break;
        case 4: key.SetTimeStamp(now - static_cast<int32_t>(random() % 500)); break;
        default: key.SetTimeStamp(now); break;
    }
    return key;
}

// Time stamps placed by one compare per node against the same script on
// nodes that bisect: every answer and every node's entries are the same,
// through splits, emptied leaves, key changes into and inside the tree,
// long runs of equal stamps over many leaves, and reloads after commits.
TEST_F(IndexMapTest, StampsPlacedFromTheEndAsByBisection) {
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string fastName = "Fast" + std::to_string(seed);
        const std::string plainName = "Plain" + std::to_string(seed);
        HDBIndexMap* fast = Index(fastName.c_str());
        HDBIndexMap* plain = Index(plainName.c_str(), "IndexTestBisectingMap");
        ASSERT_NE(nullptr, fast);
        ASSERT_NE(nullptr, plain);
        ASSERT_EQ(nullptr, dynamic_cast<BisectingIndexMap*>(fast));
        std::mt19937 random(seed);
        std::vector<std::pair<HValue, uint32_t>> entries;
        int32_t now = 1700000000;
        for (int32_t op = 0; op < 20000; ++op) {
            if (random() % 200 == 0) now += 1 + static_cast<int32_t>(random() % 3);
            const uint32_t what = random() % 100;
            if (entries.empty() || what < 45) {
                const HValue key = MixedStampKey(random, now);
                HObject* record = Record("r" + std::to_string(op));
                ASSERT_EQ(plain->Add(key, record), fast->Add(key, record));
                entries.emplace_back(key, record->GetOID());
            } else if (what < 82) {
                // Mostly re-keyed to now, as a touched record is.
                auto& entry = entries[random() % entries.size()];
                HValue key;
                if (random() % 4 != 0) {
                    key.SetTimeStamp(now);
                } else {
                    key = MixedStampKey(random, now);
                }
                ASSERT_EQ(plain->ChangeKey(entry.first, entry.second, key),
                          fast->ChangeKey(entry.first, entry.second, key));
                entry.first = key;
            } else if (what < 90) {
                const size_t at = random() % entries.size();
                const auto [key, oid] = entries[at];
                ASSERT_EQ(plain->RemoveEntry(key, oid), fast->RemoveEntry(key, oid));
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
            } else if (what < 99) {
                const auto& [key, oid] = entries[random() % entries.size()];
                HDBIndexItem* a = plain->FindFirst(key);
                HDBIndexItem* b = fast->FindFirst(key);
                ASSERT_EQ(a == nullptr ? 0 : a->oid, b == nullptr ? 0 : b->oid);
                ASSERT_EQ(plain->Contains(key, oid), fast->Contains(key, oid));
            } else {
                ASSERT_EQ(TreeOf(plain), TreeOf(fast));
                CommitRun();
                fast = Index(fastName.c_str());
                plain = Index(plainName.c_str(), "IndexTestBisectingMap");
                ASSERT_NE(nullptr, fast);
                ASSERT_NE(nullptr, plain);
            }
        }
        EXPECT_EQ(TreeOf(plain), TreeOf(fast));
        EXPECT_EQ(Listing(plain), Listing(fast));
        // Three levels: moves passed inner nodes below the root too.
        ASSERT_TRUE(fast->LoadRoot());
        EXPECT_EQ(2, fast->GetRoot()->GetLevel());
    }
}

// Records touched in turn, as a re-lookup touches them: a long run of one
// stamp (some records entered twice under it, keys of other kinds between)
// moved entry by entry to the stamp of now, oldest first and then newest
// first, some entries removed on the way, with commits between. Stamps
// placed down the last children give the answers and the nodes of nodes
// that place every key by bisection.
TEST_F(IndexMapTest, StampRunsMovedInTurnAsByBisection) {
    for (uint32_t seed : {3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string fastName = "TouchFast" + std::to_string(seed);
        const std::string plainName = "TouchPlain" + std::to_string(seed);
        HDBIndexMap* fast = Index(fastName.c_str());
        HDBIndexMap* plain = Index(plainName.c_str(), "IndexTestBisectingMap");
        ASSERT_NE(nullptr, fast);
        ASSERT_NE(nullptr, plain);
        auto reopen = [&] {
            ASSERT_EQ(TreeOf(plain), TreeOf(fast));
            CommitRun();
            fast = Index(fastName.c_str());
            plain = Index(plainName.c_str(), "IndexTestBisectingMap");
            ASSERT_NE(nullptr, fast);
            ASSERT_NE(nullptr, plain);
        };
        std::mt19937 random(seed);
        int32_t now = 1700000000;
        std::vector<std::pair<HValue, uint32_t>> entries;
        for (int32_t i = 0; i < 3000; ++i) {
            HValue key;
            key.SetTimeStamp(now);
            if (random() % 25 == 0) key = MixedStampKey(random, now);
            HObject* record = Record("r" + std::to_string(i));
            for (int32_t times = random() % 30 == 0 ? 2 : 1; times > 0; --times) {
                ASSERT_EQ(plain->Add(key, record), fast->Add(key, record));
                entries.emplace_back(key, record->GetOID());
            }
        }
        ASSERT_NO_FATAL_FAILURE(reopen());
        for (int32_t pass = 0; pass < 2; ++pass) {
            ++now;
            if (pass == 1) std::reverse(entries.begin(), entries.end());
            for (size_t k = 0; k < entries.size(); ++k) {
                auto& [key, oid] = entries[k];
                if (k % 700 == 699) ++now;
                if (random() % 12 == 0) {
                    ASSERT_EQ(plain->RemoveEntry(key, oid), fast->RemoveEntry(key, oid)) << k;
                    key = HValue();
                    continue;
                }
                HValue to;
                to.SetTimeStamp(now);
                ASSERT_EQ(plain->ChangeKey(key, oid, to), fast->ChangeKey(key, oid, to)) << k;
                key = to;
                if (k % 400 == 399) {
                    ASSERT_NO_FATAL_FAILURE(reopen());
                }
            }
        }
        EXPECT_EQ(TreeOf(plain), TreeOf(fast));
        EXPECT_EQ(Listing(plain), Listing(fast));
    }
}

}  // namespace
