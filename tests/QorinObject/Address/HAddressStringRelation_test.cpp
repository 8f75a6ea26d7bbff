// The address key indexes: the stored order against an independent Python
// comparator and the independent B-tree reader, paging by head-index range
// with "First", "Prev" and "Next", the free-text and condition searches,
// readability by book, owner and mail, and damaged stored nodes.

#include "QorinObject/Address/HAddressStringRelation.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AddressTestSupport.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressStore.h"
#include "TestComponents.h"
#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HSjis.h"
#include "odb/HCollection.h"
#include "odb/HContainerList.h"
#include "odb/HDatabaseException.h"
#include "odb/HObjectPath.h"
#include "odb/HStoredRecord.h"
#include "odb/StoredTreeSupport.h"

namespace {

using address_test::AddArgument;
using address_test::AddressStoreTest;
using address_test::Bytes;
using address_test::Text;

// Going through unsigned char matters because plain char may be signed: byte 0xB1 would come out
// negative and c >> 4 would index before the digit table. As written, 0xB1 gives index 11 and then
// 1, so the text is "b1".
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Shared base of the index tests. SetUp takes the person key index and its row set from the store
// that AddressStoreTest prepares. AddPerson fills the index, Ask states a page request and Page,
// Value and Empty read the answer. The row set keeps its settings from one Ask to the next, so a
// test that changes "Mail", "SearchText" or "Pos" has to set it back or call Reset.
class AddressIndexTest : public AddressStoreTest {
protected:
    void SetUp() override {
        AddressStoreTest::SetUp();
        m_index = GetPersonKeyIndex();
        // A fatal failure here leaves SetUp before the null index is used, and GoogleTest then
        // skips the test body.
        ASSERT_NE(m_index, nullptr);
        m_rows = m_index->GetRowSet();
    }

    // A person card in the root's person "Cards", filed under key.
    HAddressPerson* AddPerson(const std::string& key, const char* mail = "x@example.com") {
        // The key is stored as "LastName" too, which is why the tests can compare Page() directly
        // with the keys they filed. A null mail leaves "Mail" unset, which is how the mail filter
        // gets a card to drop. The checks are EXPECT and not ASSERT because a function that
        // returns a value cannot hold a fatal GoogleTest assertion.
        auto* person = dynamic_cast<HAddressPerson*>(db.CreateObject("AddressPerson"));
        EXPECT_NE(person, nullptr);
        auto* cards = static_cast<HCollection*>(GetPersonCards()->QueryType(HTYPE_COLLECTION));
        EXPECT_EQ(1, cards->Add(person));
        person->SetValue("Key", Text(key));
        person->SetValue("LastName", Text(key));
        if (mail != nullptr) person->SetString("Mail", mail);
        EXPECT_EQ(1, m_index->Add(Text(key), person));
        return person;
    }

    // Requests a page of at most rows cards from head range head. The tests use three kinds of
    // first: 0 starts at the beginning of the range, -1 asks for the last page, and another value
    // is the object ID of the card that opens the page, normally taken from an earlier "Next".
    void Ask(int32_t head, int32_t rows, int32_t first) {
        m_rows->SetValue("First", HValue(first));
        m_rows->SetValue("Rows", HValue(rows));
        m_rows->SetValue("Head", HValue(head));
    }

    // The last names of the page's cards.
    std::vector<std::string> Page() {
        std::vector<std::string> out;
        HIterator* it = m_rows->GetIterator();
        while (it->HasNext()) out.push_back(it->GetNext()->GetValue("LastName").GetText());
        return out;
    }

    int32_t Value(const char* name) { return m_rows->GetValue(name).GetInt(); }
    // Paging values are checked for emptiness apart from their number, since a missing "Next"
    // means there is no further page, and reading it through Value would lose that difference.
    bool Empty(const char* name) { return m_rows->GetValue(name).IsEmpty(); }

    HAddressStringRelation* m_index = nullptr;
    HAddressCollection* m_rows = nullptr;
};

TEST(AddressKeyOrder, HandWrittenTable) {
    // The table covers the key classes in their order: a leading space, a double-byte character,
    // half-width kana, then ASCII with upper case before lower case. "AB CD" comes before "ABC"
    // because the third characters differ and the space is the lower one, while "AB" comes first
    // of the three as their prefix.
    std::vector<std::string> keys = {"ABC", "AB CD", "AB", "\xb1", "a", "\x82\xa0", " Z"};
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return CompareAddressKeys(a.c_str(), b.c_str()) < 0;
    });
    const std::vector<std::string> expected = {" Z", "\x82\xa0", "\xb1", "AB", "AB CD", "ABC", "a"};
    EXPECT_EQ(expected, keys);
}

// The hinted compare of the address nodes (the 8-byte hints first, the full
// compare only on equal hints) against the full compare, sign for sign, over
// seeded keys built from pieces that share prefixes: half-width kana, kana
// and kanji whose trail bytes look like ASCII (0x41, 0x5C, 0x60),
// both cases, spaces, control bytes, DEL and the empty key.
TEST(AddressKeyOrder, HintsOrderAsTheFullCompare) {
    const std::vector<std::string> pieces = {
        "\xb1", "\xb6", "\xc0", "\xde", "\xdf", "A", "a", "Z", "z", " ", "0", "~", "\x7f", "\x01",
        "\x1f", "!", "\x82\xa0", "\x83\x41", "\x88\x9f", "\x95\x5c", "\x83\x60", "\xe0\x40",
        "\xb1\xb2\xb3\xb4"};
    std::mt19937 random(4711);
    // Fixed keys around the edges of the hint: the empty key, single bytes from the upper half,
    // and keys of eight and nine bytes. "ABCDEFGH" and "ABCDEFGHI" agree in the first eight bytes,
    // so the difference lies beyond what an eight-byte hint can cover.
    std::vector<std::string> keys = {"", " ", "\x80", "\xff", "ABCDEFGH", "ABCDEFGHI", "ABCDEFG "};
    for (int i = 0; i < 600; ++i) {
        std::string key;
        // Zero to six pieces, so empty keys turn up here as well. With the seven fixed keys and
        // two keys from each of the 600 rounds the list has 1,207 entries, which makes 1,456,849
        // ordered pairs below.
        const int length = static_cast<int>(random() % 7);
        for (int k = 0; k < length; ++k) key += pieces[random() % pieces.size()];
        keys.push_back(key);
        // The same key with one more piece: equal prefixes across the 8 bytes.
        keys.push_back(key + pieces[random() % pieces.size()]);
    }
    // Reduces both compares to -1, 0 or 1, because only the sign of the full compare is its answer
    // and the size of the number may differ from pair to pair.
    const auto sign = [](int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    int decidedByHints = 0;
    for (const std::string& a : keys) {
        for (const std::string& b : keys) {
            const int full = sign(CompareAddressKeys(a.c_str(), b.c_str()));
            const uint64_t ha = AddressKeyHint(a.c_str());
            const uint64_t hb = AddressKeyHint(b.c_str());
            // Equal hints decide nothing: the keys may be the same or may differ further on, and
            // the full compare has to settle it. Such pairs are passed over and not counted.
            if (ha == hb) continue;
            ++decidedByHints;
            // Different hints must imply different keys. A full result of 0 fails here too,
            // because the expected value is then -1 or 1.
            ASSERT_EQ(full, ha < hb ? -1 : 1) << Hex(a) << " " << Hex(b);
        }
    }
    // Guards the loop against passing for lack of work: a hint function that gave one value for
    // most keys would skip nearly all pairs. More than a million of the 1,456,849 pairs have to be
    // settled by the hints alone.
    EXPECT_GT(decidedByHints, 1000000);
    EXPECT_EQ(AddressKeyHint(nullptr), AddressKeyHint(""));
    EXPECT_EQ(0u, AddressKeyHint(""));
}

// A range runs from its start byte up to, but not including, its end byte. Index 1 covers 0xB1 to
// 0xB5, and 0xB6 already belongs to index 2. From index 11 on a range covers a single kana, so
// index 46 is 0xB1 + 35 = 0xD4. Index 56 ends before 0x7B and so takes in the letters up to "z".
// Index 0 is open and has no bounds; 47, 49, 57 and negative indexes are invalid.
TEST(AddressHeadRanges, TableOfTheHeadIndex) {
    struct Case {
        int32_t index;
        bool valid;
        bool open;
        unsigned start;
        unsigned end;
    } cases[] = {
        {0, true, true, 0, 0},         {1, true, false, 0xB1, 0xB6}, {9, true, false, 0xD7, 0xDC},
        {10, true, false, 0xDC, 0xDE}, {11, true, false, 0xB1, 0xB2}, {46, true, false, 0xD4, 0xD5},
        {47, false, false, 0, 0},      {48, true, false, 0xD5, 0xD6}, {49, false, false, 0, 0},
        {50, true, false, 0xD6, 0xD7}, {51, true, false, 0xD7, 0xD8}, {55, true, false, 0xDB, 0xDC},
        {56, true, false, 0x41, 0x7B}, {57, false, false, 0, 0},      {-1, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        const HAddressKeyRange range = AddressHeadRange(c.index);
        EXPECT_EQ(c.valid, range.valid) << c.index;
        EXPECT_EQ(c.open, range.open) << c.index;
        // The casts keep bytes from 0x80 up positive. With a signed char, 0xB1 would be compared
        // as a negative number converted to unsigned and never equal the table's value.
        EXPECT_EQ(c.start, static_cast<unsigned char>(range.start[0])) << c.index;
        EXPECT_EQ(c.end, static_cast<unsigned char>(range.end[0])) << c.index;
    }
}

// 5,000 random Shift_JIS keys filed in a stored index: the committed
// nodes, read back by the independent reader, hold at most 100 items in the
// order that a Python comparator written from the key order gives.
TEST_F(AddressIndexTest, StoredOrderMatchesAnIndependentComparator) {
    if (!ReaderAvailable()) GTEST_SKIP() << "python3 missing";
    // The seed is fixed, so a failure shows up again with the same keys, and the index and hex key
    // printed by the assertion below are enough to find the case.
    std::mt19937 random(85);
    auto pick = [&](int n) { return static_cast<int>(random() % n); };
    std::vector<std::string> keys;
    // The members must be stored to carry their back links.
    auto* members = static_cast<HCollection*>(
        GetOrCreateChild(db.GetRoot(), "Members", 5, "List")->QueryType(HTYPE_COLLECTION));
    for (int i = 0; i < 5000; ++i) {
        std::string key;
        const int length = 1 + pick(6);
        for (int k = 0; k < length; ++k) {
            switch (pick(4)) {
                case 0:
                    // The literal holds exactly 22 characters, which pick(22) must match. The two
                    // spaces at its end double the chance of a space, and the signs between "Z"
                    // and "a" test the order around the letters.
                    key += static_cast<char>("ABCDEFGHXYZabxyz[]_`  "[pick(22)]);
                    break;
                case 1:
                    key += static_cast<char>(0xA6 + pick(0xDF - 0xA6 + 1));
                    break;
                case 2: {
                    // Lead bytes come from the two Shift_JIS ranges, 0x81 to 0x9F and 0xE0 to
                    // 0xEF. The gap between them is where the half-width kana of the case above
                    // lie.
                    const int lead = pick(2) == 0 ? 0x81 + pick(0x1F) : 0xE0 + pick(0x10);
                    int trail = 0x40 + pick(0xBD);
                    if (trail >= 0x7F) ++trail;
                    key += static_cast<char>(lead);
                    key += static_cast<char>(trail);
                    break;
                }
                default:
                    key += static_cast<char>('0' + pick(10));
            }
        }
        // No key starts with a space; spaces further inside the key stay and still take part in
        // the order.
        if (key[0] == ' ') key[0] = 'Q';
        keys.push_back(key);
        HTarget* member = NewObject();
        ASSERT_EQ(1, members->Add(member));
        ASSERT_EQ(1, m_index->Add(Text(key), member)) << i << " " << Hex(key);
    }
    // The keys go to the script as hex, one to a line. Raw keys can hold spaces at the end and
    // bytes that are no valid text in another encoding, and neither would survive reading and
    // trimming lines reliably.
    const std::string listPath = m_dir + "/keys.txt";
    {
        std::ofstream out(listPath);
        for (const std::string& key : keys) out << Hex(key) << "\n";
    }
    std::string command = std::string("python3 '") + std::getenv("QORIN_SOURCE_DIR") +
                          "/tests/QorinObject/Address/address_key_order.py' '" + listPath + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> sorted;
    // A key has at most six characters of two bytes, so a line is at most 24 hex digits plus its
    // line end and fits the buffer in one read.
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        sorted.push_back(text);
    }
    // The exit status is checked before the lines are used: a script that stopped halfway would
    // otherwise look like a wrong order in the index.
    ASSERT_EQ(0, pclose(pipe));
    std::remove(listPath.c_str());
    // Random short keys repeat, and repeated keys must stay separate entries. Both the script's
    // list and the stored tree therefore have to hold as many entries as were filed.
    ASSERT_EQ(keys.size(), sorted.size());

    const StoredTree tree = CommitAndRead(m_index->GetOID());
    ASSERT_TRUE(tree.ran);
    EXPECT_TRUE(tree.errors.empty()) << tree.Errors();
    EXPECT_EQ("AddressStringRelation", tree.className);
    EXPECT_EQ(5000, tree.count);
    ASSERT_EQ(keys.size(), tree.entries.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
        // Only the keys are compared, position by position, so members filed under equal keys may
        // stand in either order here.
        ASSERT_EQ(sorted[i], tree.entries[i].key) << i;
    }
    for (const StoredTree::Node& node : tree.nodes) EXPECT_LE(node.items, 100);
    // With at most 100 items in a node, 5,000 entries need 50 nodes at the least. Going beyond
    // that shows that the index really split into a tree and that the item limit was put to work.
    EXPECT_GT(tree.nodes.size(), 50u);
}

TEST_F(AddressIndexTest, InterfacesLookupAndBackLinks) {
    // Callers cast the result of QueryType straight to the type they asked for, so it has to be
    // the address of that base within the object. With several bases these addresses can differ,
    // hence a cast to the matching base in each expectation.
    EXPECT_EQ(static_cast<HRelation*>(m_index), m_index->QueryType(HTYPE_RELATION));
    EXPECT_EQ(static_cast<HMap*>(m_index), m_index->QueryType(HTYPE_MAP));
    EXPECT_EQ(static_cast<HPersist*>(m_index), m_index->QueryType(HTYPE_PERSIST));
    EXPECT_EQ(m_rows, m_index->GetObject("RowSet"));
    // A key that is a number is refused with 0. The count of 4 further down confirms that the
    // refused member was not filed.
    EXPECT_EQ(0, m_index->Add(HValue(5), NewObject()));

    HTarget* me = NewUser();
    HTarget* other = NewUser();
    Login(me);
    // Three cards share the key "Sato": a public one, a private one of another user and a private
    // one of the user logged in. "Satoh" is there to show that the lookup takes the whole key and
    // not a prefix.
    HAddressPerson* a = AddPerson("Sato");
    HAddressPerson* hidden = AddPerson("Sato");
    hidden->SetString("Private", "1");
    hidden->SetInt("UID", static_cast<int32_t>(other->GetOID()));
    HAddressPerson* mine = AddPerson("Sato");
    mine->SetString("Private", "1");
    mine->SetInt("UID", static_cast<int32_t>(me->GetOID()));
    AddPerson("Satoh");
    EXPECT_EQ(4, m_index->GetValue("Count").GetInt());
    EXPECT_EQ(m_root, a->GetRelation("AP"));

    // The exact-key lookup lists every card of the key its reader may see:
    // another user's private card stays out.
    auto* found = static_cast<HCollection*>(m_index->Lookup(Text("Sato"))->QueryType(HTYPE_COLLECTION));
    std::vector<uint32_t> oids;
    for (HIterator* it = found->GetIterator(); it->HasNext();) oids.push_back(it->GetNext()->GetOID());
    // Cards under the same key are expected in the order in which they were filed, with the hidden
    // card between them left out.
    EXPECT_EQ((std::vector<uint32_t>{a->GetOID(), mine->GetOID()}), oids);
}

TEST_F(AddressIndexTest, PagesByHeadRange) {
    // The last three keys test the bounds of range 56: "[" is 0x5B and lies inside, "{" is 0x7B
    // and is the excluded end, and "0" is 0x30, below the start. The range thus holds eight of
    // these cards, which makes pages of 3, 3 and 2.
    for (const char* key : {"Ab", "Ac", "Ad", "Ae", "Af", "Ag", "Ah", "[x", "{x", "0x"}) AddPerson(key);
    AddPerson(Bytes("B1 41"));
    AddPerson(Bytes("B6"));
    AddPerson(Bytes("82 A0"));

    // Range 56: letters and the signs between Z and a, three a page.
    Ask(56, 3, 0);
    EXPECT_EQ((std::vector<std::string>{"Ab", "Ac", "Ad"}), Page());
    EXPECT_TRUE(Empty("Prev"));
    EXPECT_TRUE(Empty("PID"));
    EXPECT_TRUE(Empty("NID"));
    // "Next" names the card that opens the following page, here "Ae". It has to be kept before the
    // next Ask, which replaces the paging values.
    const int32_t next = Value("Next");
    Ask(56, 3, next);
    EXPECT_EQ((std::vector<std::string>{"Ae", "Af", "Ag"}), Page());
    EXPECT_EQ("Ae", std::string(m_rows->Lookup(next)->GetValue("LastName").GetText()));
    const int32_t third = Value("Next");
    const int32_t prev = Value("Prev");
    // "Prev" is the first card of the page before, so from the page that starts at "Ae" it goes
    // back three cards to "Ab". Handing it to Ask as first would show that page again.
    EXPECT_EQ("Ab", std::string(static_cast<HObject*>(db.Load(prev))->GetValue("LastName").GetText()));
    Ask(56, 3, third);
    EXPECT_EQ((std::vector<std::string>{"Ah", "[x"}), Page());
    EXPECT_TRUE(Empty("Next"));
    // The last page is counted back from the end and not in steps from the start: it holds the
    // last three cards, where paging forward ended with only two. "Prev" then lies three cards
    // before "Ag", at "Ad".
    Ask(56, 3, -1);
    EXPECT_EQ((std::vector<std::string>{"Ag", "Ah", "[x"}), Page());
    EXPECT_EQ("Ad", std::string(static_cast<HObject*>(db.Load(Value("Prev")))->GetValue("LastName").GetText()));

    // A range that fits one page: the last page's "Prev" is its own first.
    Ask(1, 5, -1);
    ASSERT_EQ(1u, Page().size());
    EXPECT_EQ(Bytes("B1 41"), Page()[0]);
    EXPECT_EQ(static_cast<int32_t>(m_rows->GetHead()->GetOID()), Value("Prev"));
    Ask(2, 5, 0);
    EXPECT_EQ((std::vector<std::string>{Bytes("B6")}), Page());
    // Invalid heads give an empty page from both ends. The -1 request is tried as well because it
    // finds its starting point from the end of the range.
    for (int32_t head : {47, 49, 57, -3}) {
        Ask(head, 5, 0);
        EXPECT_TRUE(Page().empty()) << head;
        Ask(head, 5, -1);
        EXPECT_TRUE(Page().empty()) << head;
    }
    // The whole index: Shift_JIS first, then kana, then ASCII.
    Ask(0, 4, 0);
    EXPECT_EQ((std::vector<std::string>{Bytes("82 A0"), Bytes("B1 41"), Bytes("B6"), "0x"}), Page());
    Ask(0, 0, 0);
    EXPECT_TRUE(Page().empty());
}

// The five cards differ in one respect each from a plain readable card: "A2" has no mail, "A3" is
// in a book, "A4" is in a book and private to another user, and "A5" is private to another user
// without a book.
TEST_F(AddressIndexTest, ReadabilityByBookOwnerAndMail) {
    HTarget* me = NewUser();
    HTarget* other = NewUser();
    Login(me);
    AddPerson("A1");
    AddPerson("A2", nullptr);
    HAddressPerson* inBook = AddPerson("A3");
    HAddressPerson* privateInBook = AddPerson("A4");
    privateInBook->SetString("Private", "1");
    privateInBook->SetInt("UID", static_cast<int32_t>(other->GetOID()));
    HAddressPerson* othersPrivate = AddPerson("A5");
    othersPrivate->SetString("Private", "1");
    othersPrivate->SetInt("UID", static_cast<int32_t>(other->GetOID()));
    CreateAddressBook(Text("Clients"));
    const uint32_t book = static_cast<HCollection*>(GetAddressBooks()->QueryType(HTYPE_COLLECTION))
                              ->GetHead()
                              ->GetOID();
    AddPersonToBook(book, inBook);
    AddPersonToBook(book, privateInBook);

    // Without a book ID, with "0" and with an empty text, the page holds only cards that are in no
    // book. "-1" adds the cards in books, but the private cards of the other user stay out. "-2"
    // lists nothing. Mail 1 drops "A2", the card without an address.
    struct Case {
        const char* bid;  // null: no argument
        int32_t mail;
        std::vector<std::string> page;
    } cases[] = {
        {nullptr, 0, {"A1", "A2"}},
        {"0", 0, {"A1", "A2"}},
        {"0", 1, {"A1"}},
        {"-1", 0, {"A1", "A2", "A3"}},
        {"-2", 0, {}},
        {"", 0, {"A1", "A2"}},
    };
    std::string bookText = std::to_string(book);
    for (const Case& c : cases) {
        // The arguments belong to the whole test and not to one request, so the previous case's
        // "BID" has to go first. The case with null depends on this, since it stands for a request
        // with no argument at all.
        GetCGIArgs().RemoveAll();
        if (c.bid != nullptr) AddArgument("BID", c.bid);
        m_rows->SetValue("Mail", HValue(c.mail));
        Ask(56, 10, 0);
        EXPECT_EQ(c.page, Page()) << (c.bid ? c.bid : "none") << " mail " << c.mail;
    }
    // A named book lists its own cards, private ones included.
    GetCGIArgs().RemoveAll();
    AddArgument("BID", bookText.c_str());
    m_rows->SetValue("Mail", HValue(0));
    Ask(56, 10, 0);
    EXPECT_EQ((std::vector<std::string>{"A3", "A4"}), Page());
    // A book whose access denies reading lists nothing.
    HObject* access = GetOrCreateChild(GetBookObject(book), "Access", 2, "Object");
    // "BID" is still the same book and the cards have not changed, so the access entry alone turns
    // the page of two cards into an empty one.
    access->SetValue("DenyRead", HValue(1));
    Ask(56, 10, 0);
    EXPECT_TRUE(Page().empty());
}

TEST_F(AddressIndexTest, SearchNumBoundsTheCardsExaminedPerRun) {
    // The cards with an even number, from "K00" to "K24", carry the text that is searched. Their
    // keys and mail addresses do not contain "even", so the memo alone decides a match.
    for (int i = 0; i < 25; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "K%02d", i);
        HAddressPerson* person = AddPerson(key);
        person->SetString("Memo", i % 2 == 0 ? "even" : "odd");
    }
    m_rows->GetSearchItems().GetNames().AddTailChars("All");
    m_rows->SetValue("SearchText", Text("even"));
    // The bound counts cards looked at, not cards found. Ten examined cards are "K00" to "K09", of
    // which five match, although Rows would allow 100. "Pos" ends at 10, and "Next" stays empty
    // even though later cards match too.
    m_rows->SetValue("SearchNum", HValue(10));
    Ask(0, 100, 0);
    EXPECT_EQ((std::vector<std::string>{"K00", "K02", "K04", "K06", "K08"}), Page());
    EXPECT_EQ(10, Value("Pos"));
    EXPECT_TRUE(Empty("Next"));
    EXPECT_FALSE(m_rows->GetValue("Initialized").IsEmpty());
    // With Rows 2 the page ends at two matches and "Next" names the third.
    m_rows->SetValue("SearchNum", HValue(0));
    // "Pos" still holds 10 from the run before, so it is set back along with the bound. A
    // "SearchNum" of 0 lets the search run on until the page is full.
    m_rows->SetValue("Pos", HValue(0));
    Ask(0, 2, 0);
    EXPECT_EQ((std::vector<std::string>{"K00", "K02"}), Page());
    EXPECT_EQ("K04", std::string(static_cast<HObject*>(db.Load(Value("Next")))->GetValue("LastName").GetText()));
    // Examined: K00 to K04, the last one only to find "Next".
    EXPECT_EQ(5, Value("Pos"));
}

TEST_F(AddressIndexTest, FreeTextFieldsAndMailMode) {
    HAddressPerson* sato = AddPerson("Sato");
    sato->SetString("Tel", "03-1234");
    HAddressPerson* suzuki = AddPerson("Suzuki", nullptr);
    suzuki->SetString("Tel", "03-9999");
    HAddressPerson* tanaka = AddPerson("Tanaka");
    tanaka->SetString("SearchCompany", "Acme Corp\n");
    // Reset comes first because AddTailChars appends to the list of searched names: without it
    // "All" would be added again on every call. It also drops the paging values and text of the
    // search before, so the expectations do not depend on their order.
    auto search = [&](const char* text, int32_t mail) {
        m_rows->Reset();
        m_rows->GetSearchItems().GetNames().AddTailChars("All");
        m_rows->SetValue("Mail", HValue(mail));
        m_rows->SetValue("SearchText", Text(text));
        Ask(0, 10, 0);
        return Page();
    };
    EXPECT_EQ((std::vector<std::string>{"Sato", "Suzuki"}), search("03", 0));
    EXPECT_EQ((std::vector<std::string>{"Sato"}), search("03", 1));
    EXPECT_EQ((std::vector<std::string>{"Tanaka"}), search("acme", 0));
    // A disabled standard field is not searched.
    Disable("Person", "Tel", Text("1"));
    EXPECT_TRUE(search("03", 0).empty());
}

// Seeded person cards whose properties make every case of the one-walk
// value reading: names in any case, missing values, values of other types,
// double-byte texts and names, a name held twice, maps past their bucket
// threshold, case-sensitive maps.
class PersonValuesTest : public AddressIndexTest {
protected:
    // The order matters to the callers: Find fills its array in the order of these names, and the
    // test reads entry n as the value of kNames[n].
    static constexpr const char* kNames[] = {"LastName", "FirstName", "LastYomi", "FirstYomi",
                                             "Post",     "Tel",       "Mail",     "Memo",
                                             "SearchCompany"};

    static std::string Pick(std::mt19937& random, const std::vector<std::string>& from) {
        return from[random() % from.size()];
    }

    // Gives the name in lower case, in upper case, with letters raised at random, or unchanged.
    // Stored names are matched without regard to case, so a search for "Tel" has to find "tEL" as
    // well. The names are plain ASCII, which keeps the byte-wise case functions within their
    // range.
    static std::string Cased(std::mt19937& random, const std::string& name) {
        std::string out = name;
        switch (random() % 4) {
            case 0: for (char& c : out) c = static_cast<char>(std::tolower(c)); break;
            case 1: for (char& c : out) c = static_cast<char>(std::toupper(c)); break;
            case 2:
                for (char& c : out) c = static_cast<char>(random() % 2 ? std::toupper(c) : c);
                break;
            default: break;
        }
        return out;
    }

    // A person card filed under key with random stored values.
    HAddressPerson* Seeded(std::mt19937& random, const std::string& key) {
        static const std::vector<std::string> kTexts = {
            "Sato", "tanaka", "AB", "03-1234", "ab@example.com", "",
            "\x83\x5e\x83\x69\x83\x4a",  // double-byte katakana
            "\x83\x41\x83\x43",          // second bytes that read as 'A', 'C'
            "x\n\x82\x60\x82\x61"};
        // The card is made without a mail address, so "Mail" exists only if the loop below stores
        // it.
        HAddressPerson* person = AddPerson(key, nullptr);
        HHashMapStringToValue& map = person->GetProperties().m_map;
        for (const char* name : kNames) {
            // One name in four is left alone. For "LastName" this does not mean missing: the key
            // that AddPerson stored there remains.
            if (random() % 4 == 0) continue;  // missing
            const std::string stored = Cased(random, name);
            if (random() % 8 == 0) {
                person->SetInt(stored.c_str(), static_cast<int32_t>(random() % 2000));
            } else {
                person->SetValue(stored.c_str(), Text(Pick(random, kTexts)));
            }
        }
        switch (random() % 6) {
            case 0:  // past the bucket threshold
                for (int i = 0; i < 20; ++i) person->SetInt(("X" + std::to_string(i)).c_str(), i);
                break;
            case 1:  // double-byte names, one of each searched length
                person->SetString("\x82\x6f\x82\x6e", "AB");
                // The literal is split because "e" is a hex digit: written in one piece, the
                // escape would run on into the letter and no longer be the byte 0x73.
                person->SetString("\x82\x73" "el", "AB");
                break;
            case 2:  // a name held twice under the folding comparison
                // The switch makes the map treat "TEL" and "tel" as two names. Without it the
                // second call would replace the value of the first, and the state this case is
                // about would never arise. Folding is turned on again afterwards, with both
                // entries left in place.
                map.SetCaseSensitive(true);
                person->SetString("TEL", "AB-2");
                person->SetString("tel", "03");
                map.SetCaseSensitive(false);
                break;
            case 3:  // a case-sensitive map
                // The map stays case-sensitive here, so a lookup of "Memo" no longer finds the
                // "memo" stored next. A walk that folds names would give another answer.
                map.SetCaseSensitive(true);
                person->SetString("memo", "ab");
                break;
            default:
                break;
        }
        return person;
    }

    // The old person "All" test, each value looked up by name, for a card
    // without a company: every term in the joined names, the joined
    // readings, an enabled standard field or a non-empty "SearchCompany".
    static bool Reference(HObject* card, const std::vector<std::string>& terms,
                          const std::vector<const char*>& fields) {
        auto contains = [](const HValue& value, const std::string& term) {
            // The find is aware of double-byte characters and returns a position, with negative
            // values for nothing found. The katakana text 0x83 0x41 therefore does not contain
            // "A", although its second byte is that letter.
            return !value.IsEmpty() && HMbsFindNoCase(value.GetText(), term.c_str(), -1, -1) >= 0;
        };
        for (const std::string& term : terms) {
            bool found = false;
            for (auto [first, second] : {std::pair{"LastName", "FirstName"},
                                         std::pair{"LastYomi", "FirstYomi"}}) {
                // The two parts are joined before searching, so a term may run across the border:
                // last name "AB" and first name "03-1234" give "AB03-1234", which contains "b03".
                // Searching the parts one by one would miss it.
                HString joined = card->GetValue(first).GetText();
                joined += card->GetValue(second).GetText();
                found = found || (!joined.IsEmpty() &&
                                  HMbsFindNoCase(joined.GetText(), term.c_str(), -1, -1) >= 0);
            }
            for (const char* field : fields) found = found || contains(card->GetValue(field), term);
            if (!found) {
                const HValue company = card->GetValue("SearchCompany");
                found = contains(company, term);
            }
            if (!found) return false;
        }
        return true;
    }
};

TEST_F(PersonValuesTest, OneWalkReadsWhatEachLookUpAnswers) {
    HStoredValueNames names(kNames, std::size(kNames));
    std::mt19937 random(1421);
    int walked = 0;
    for (int i = 0; i < 300; ++i) {
        HAddressPerson* person = Seeded(random, "V" + std::to_string(1000 + i));
        const HValue* values[std::size(kNames)];
        // A refusal is a valid answer that sends the caller to the lookups by name, so refused
        // cards are not failures. They are left out because the array is only meaningful after a
        // walk that succeeded.
        if (!names.Find(person, values)) continue;
        ++walked;
        for (size_t n = 0; n < std::size(kNames); ++n) {
            // Addresses are compared, not contents. The walk must hand out the very value that
            // GetValue refers to, which also settles which entry it picked and what it gives for a
            // missing name.
            EXPECT_EQ(values[n], &person->GetValue(kNames[n])) << i << " " << kNames[n];
        }
    }
    // Without this floor the test would also pass if Find refused all 300 cards.
    EXPECT_GT(walked, 150);
    // The walk is refused exactly where one walk cannot decide.
    const struct {
        const char* what;
        std::function<void(HAddressPerson*)> make;
        bool found;
    } cases[] = {
        {"plain", [](HAddressPerson* p) { p->SetString("tEL", "1"); }, true},
        {"another name of a searched length",
         [](HAddressPerson* p) { p->SetString("Tex", "1"); }, true},
        {"double-byte name", [](HAddressPerson* p) { p->SetString("\x82\x73" "el", "1"); }, false},
        {"case-sensitive",
         [](HAddressPerson* p) { p->GetProperties().m_map.SetCaseSensitive(true); }, false},
        {"held twice",
         [](HAddressPerson* p) {
             HHashMapStringToValue& map = p->GetProperties().m_map;
             map.SetCaseSensitive(true);
             p->SetString("Memo", "1");
             p->SetString("MEMO", "2");
             map.SetCaseSensitive(false);
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        HAddressPerson* person = AddPerson("W" + std::to_string(n++), nullptr);
        // Each row changes a new card with just one peculiarity, so the result can be put down to
        // that alone. Another name of the same length as a searched one must not cause a refusal,
        // while double-byte names, case-sensitive maps and names held twice must.
        c.make(person);
        const HValue* values[std::size(kNames)];
        EXPECT_EQ(c.found, names.Find(person, values)) << c.what;
    }
}

TEST_F(PersonValuesTest, FreeTextSearchFindsWhatPerNameLookUpsFind) {
    std::mt19937 random(142);
    std::vector<HAddressPerson*> persons;
    for (int i = 0; i < 120; ++i) {
        char key[16];
        // Keys rise with the loop counter and none repeats, so the order of persons is also the
        // index order. The expected list can then be compared with the page without sorting.
        std::snprintf(key, sizeof key, "K%03d", i);
        persons.push_back(Seeded(random, key));
    }
    // "A" and "c" look for letters that also occur as second bytes of the seeded katakana and must
    // not be found there. "\x83\x69" is a character from the middle of a double-byte text, and "1"
    // also reaches values stored as numbers.
    const std::vector<std::vector<std::string>> searches = {
        {"ab"}, {"sato"}, {"03"}, {"TANAKA", "ab"}, {"\x83\x69"}, {"A"}, {"c"},
        {"example"}, {"\x82\x60\x82\x61"}, {"1"}, {"x\n"}, {"zz"}};
    // Only the standard fields that can be disabled stand here. Reference tries names, readings
    // and "SearchCompany" by itself.
    std::vector<const char*> fields = {"Post", "Tel", "Mail", "Memo"};
    int hits = 0;
    // The enabled round has to run first, since nothing in the loop takes the disabling back.
    for (bool disabled : {false, true}) {
        if (disabled) {
            Disable("Person", "Mail", Text("1"));
            fields = {"Post", "Tel", "Memo"};
        }
        for (const auto& terms : searches) {
            std::string text;
            for (const std::string& term : terms) text += (text.empty() ? "" : " ") + term;
            m_rows->Reset();
            m_rows->GetSearchItems().GetNames().AddTailChars("All");
            m_rows->SetValue("SearchText", Text(text));
            // More rows than there are cards, so the page is the complete result.
            Ask(0, 1000, 0);
            std::vector<std::string> page, expected;
            for (HIterator* it = m_rows->GetIterator(); it->HasNext();) {
                page.push_back(it->GetNext()->GetValue("Key").GetText());
            }
            for (HAddressPerson* person : persons) {
                const bool match = Reference(person, terms, fields);
                // The judgement of a single card is checked besides the page. If only the page
                // differs, the fault lies in the walk over the index and not in the matching.
                EXPECT_EQ(match ? 1 : 0, m_rows->MatchesSearch(person))
                    << text << " " << person->GetValue("Key").GetText();
                if (match) expected.push_back(person->GetValue("Key").GetText());
            }
            EXPECT_EQ(expected, page) << text << " disabled " << disabled;
            hits += static_cast<int>(page.size());
        }
    }
    EXPECT_GT(hits, 100);
}

class ConditionTest : public AddressIndexTest {
protected:
    // A stored search with the conditions (IID, Text, Expr) and "OR".
    HObject* Query(const std::vector<std::pair<const char*, const char*>>& conditions, bool orMode) {
        HTarget* query = NewObject();
        EXPECT_EQ(1, db.GetRoot()->SetObject(("Query" + std::to_string(++m_queries)).c_str(), query));
        if (orMode) query->SetValue("OR", HValue(1));
        HObject* list = GetOrCreateChild(query, "Conditions", 5, "List");
        auto* collection = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
        for (const auto& [iid, text] : conditions) {
            HObject* condition = NewObjectOfClass("Object", list);
            EXPECT_EQ(1, collection->Add(condition));
            condition->SetValue("IID", Text(iid));
            condition->SetValue("Text", Text(text));
            // Under this value the tests expect "03" to match "03-1" and "VIP" to match "vip", so
            // part of the field is enough and case does not count.
            condition->SetValue("Expr", HValue(1));
        }
        return query;
    }
    int m_queries = 0;
};

TEST_F(ConditionTest, AndOrTableOverThreeConditions) {
    // Each card holds a subset of the three matching values.
    struct Card {
        // The subsets run from none to all three values. With "and" only C3 matches; with "or" C1
        // to C5 do, and these are the page sizes of 1 and 5 checked below.
        const char* key;
        bool tel, post, memo;
    } cards[] = {{"C0", false, false, false}, {"C1", true, false, false}, {"C2", true, true, false},
                 {"C3", true, true, true},    {"C4", false, true, true},  {"C5", false, false, true}};
    std::vector<HAddressPerson*> persons;
    for (const Card& c : cards) {
        HAddressPerson* person = AddPerson(c.key);
        person->SetString("Tel", c.tel ? "03-1" : "06-1");
        person->SetString("Post", c.post ? "Sales" : "Desk");
        person->SetString("Memo", c.memo ? "vip" : "-");
        persons.push_back(person);
    }
    const std::vector<std::pair<const char*, const char*>> three = {
        {"Tel", "03"}, {"Post", "sales"}, {"Memo", "VIP"}};
    for (bool orMode : {false, true}) {
        // Clears what the previous round left in the row set, so the count of three conditions
        // belongs to this query alone.
        m_rows->Reset();
        ASSERT_EQ(1, m_rows->SetObject("SearchExpr", Query(three, orMode)));
        EXPECT_EQ(3u, m_rows->GetConditionCount());
        for (size_t i = 0; i < persons.size(); ++i) {
            const Card& c = cards[i];
            const bool expected = orMode ? (c.tel || c.post || c.memo) : (c.tel && c.post && c.memo);
            EXPECT_EQ(expected ? 1 : 0, m_rows->MatchesSearch(persons[i])) << c.key << " or " << orMode;
        }
        Ask(0, 10, 0);
        EXPECT_EQ(orMode ? 5u : 1u, Page().size());
    }
    // A condition on a disabled standard field never matches, also as
    // "does not contain"; a hidden name never matches.
    Disable("Person", "Tel", Text("1"));
    m_rows->Reset();
    m_rows->SetObject("SearchExpr", Query({{"Tel", "03"}}, false));
    Ask(0, 10, 0);
    EXPECT_TRUE(Page().empty());
    m_rows->Reset();
    // An empty text in "or" mode is about the easiest condition to meet, so a result of 0 for
    // these cards comes from the hidden name.
    m_rows->SetObject("SearchExpr", Query({{"_Password", ""}}, true));
    for (HAddressPerson* person : persons) EXPECT_EQ(0, m_rows->MatchesSearch(person));
    // No conditions: nothing is searched.
    m_rows->Reset();
    // A search without conditions must not be taken for one that everything passes: the page stays
    // empty and does not list the index.
    m_rows->SetObject("SearchExpr", Query({}, false));
    Ask(0, 10, 0);
    EXPECT_TRUE(Page().empty());
    // The row set takes its search under "SearchExpr" only; a name it does not know is answered
    // with 0.
    EXPECT_EQ(0, m_rows->SetObject("Other", nullptr));
}

TEST_F(AddressIndexTest, DamagedStoredNodeRaisesDatabaseException) {
    // One node reads all three buffers in turn, so each later read starts from whatever the failed
    // one before it left behind.
    HAddressNode node(nullptr);
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{1, 0, 0, 0, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
          std::vector<uint8_t>{1, 0, 0, 0, 9, 0, 0, 0, 50, 0, 0, 0, 'a', 'b'},
          std::vector<uint8_t>{0xFF, 0, 0, 0}}) {
        HDatabaseBuffer buffer;
        buffer.SetData(bytes.data(), static_cast<int32_t>(bytes.size()));
        EXPECT_THROW(node.Read(buffer), HDatabaseException);
    }
}

// The free-text search decides person cards in memory nowhere from their
// stored records; the walk that loads every card is the reference. Seeded
// persons and companies with unusual stored values, some cards changed in
// memory, and a table of searches, each run both ways on the store as
// committed: the same cards in the same order, the same positions.
class StoredSearchTest : public PersonValuesTest {
protected:
    // One row describes a complete request: the search, the page, and the setting it runs in, such
    // as login, acting user, book and disabled field. Search applies the whole row each time, so
    // rows do not depend on their place in a table.
    struct Case {
        const char* text;
        int32_t searchNum;
        int first;  // 0 none, -1 the last page, -2 no such card, k > 0 the k-th person
        int32_t rows;
        const char* bid;  // null: no argument; "book": the book's ID
        int32_t mail;
        int32_t searchAll;
        bool login;
        bool acting;
        bool disableTel;
    };

    // Fills the store and writes it to the file: first the users, item definitions, book and
    // companies, because the persons refer to them, then the persons. A fatal assertion in here
    // only leaves this function, so the tests check HasFailure() straight after the call.
    void Build(std::mt19937& random) {
        static const std::vector<std::string> kTexts = {
            "Sato", "tanaka", "AB", "ab-03", "03-1234", "", "Acme", "12",
            "\x83\x5e\x83\x69\x83\x4a",  // double-byte katakana
            "\x83\x41\x83\x43",          // second bytes that read as 'A', 'C'
            "x\n\x82\x60\x82\x61", std::string("\0AB", 3), std::string("x\0AB", 4)};
        static const char* const kNames[] = {"LastName", "FirstName", "LastYomi",
                                              "FirstYomi", "Post",      "Tel",
                                              "Mail",     "Memo",      "SearchCompany"};
        m_system->addressStore = &db;
        // Object IDs are kept and not pointers, because the store is closed and opened again at
        // the end and the searches reopen it, after which earlier pointers are no longer valid.
        m_me = NewUser()->GetOID();
        m_other = NewUser()->GetOID();
        auto* items = dynamic_cast<HContainerList*>(db.CreateObject("List"));
        ASSERT_EQ(Settings("Person")->SetObject("Items", items), 1);
        std::vector<uint32_t> itemIDs;
        // A "File" item stands between two "Text" items, and the persons get values for all three
        // kinds of places. The two ways of searching must agree on which of them count.
        for (const char* type : {"Text", "File", "Text"}) {
            HObject* definition = db.CreateObject("Object");
            ASSERT_EQ(items->Add(definition), 1);
            definition->SetString("Type", type);
            itemIDs.push_back(definition->GetOID());
        }
        CreateAddressBook(Text("Clients"));
        m_book = static_cast<HCollection*>(GetAddressBooks()->QueryType(HTYPE_COLLECTION))
                     ->GetHead()
                     ->GetOID();
        std::vector<HAddressCompany*> companies;
        for (int i = 0; i < 6; ++i) {
            auto* company = NewCard<HAddressCompany>("AddressCompany");
            // Companies 1, 3 and 5 are always named "Acme", so the searches for that name have
            // companies to meet whatever the random texts are.
            company->SetValue("Name", Text(i % 2 ? "Acme" : Pick(random, kTexts)));
            company->SetValue("Yomi", Text(Pick(random, kTexts)));
            company->SetValue("Tel", Text(Pick(random, kTexts)));
            if (i == 3) company->SetInt("Address", 12);
            GetOrCreateRelation(company, "Persons", 2, "Company", "AddressPersonList");
            companies.push_back(company);
        }
        for (int i = 0; i < 300; ++i) {
            char key[8];
            // 300 persons share 250 possible keys, so some keys are bound to repeat and pages can
            // begin or end among cards of equal key.
            std::snprintf(key, sizeof key, "S%03d", static_cast<int>(random() % 250));
            HAddressPerson* person = AddPerson(key, nullptr);
            m_persons.push_back(person->GetOID());
            HHashMapStringToValue& map = person->GetProperties().m_map;
            for (const char* name : kNames) {
                if (random() % 4 == 0) {
                    // AddPerson has already stored a last name, so a missing value has to be
                    // removed here and not merely left out.
                    person->RemoveValue(name);
                    continue;
                }
                const std::string stored = Cased(random, name);
                if (random() % 24 == 0) {
                    person->SetInt(stored.c_str(), static_cast<int32_t>(random() % 200));
                } else {
                    person->SetValue(stored.c_str(), Text(Pick(random, kTexts)));
                }
            }
            switch (random() % 9) {
                case 0:
                    for (int k = 0; k < 20; ++k) {
                        person->SetInt(("X" + std::to_string(k)).c_str(), k);
                    }
                    break;
                case 1:  // double-byte names of searched lengths
                    person->SetString("\x82\x6f\x82\x6e", "AB");
                    person->SetString("\x82\x73l", "AB");
                    break;
                case 2:  // names held twice under the folding comparison
                    map.SetCaseSensitive(true);
                    person->SetString("TEL", "AB-2");
                    person->SetString("tel", "03");
                    // The two entries for the private mark contradict each other, one empty and
                    // one set. Whichever of them a lookup by name answers with, the stored record
                    // has to be judged by the same one.
                    person->SetString("PRIVATE", "");
                    person->SetString("private", "1");
                    map.SetCaseSensitive(false);
                    break;
                case 3:
                    person->SetString("Private", "1");
                    if (random() % 3 == 0) {
                        // The owner is stored as text on some cards and as a number on others, so
                        // the comparison with the user must give the same result for both forms.
                        person->SetString("UID", std::to_string(m_me).c_str());
                    } else {
                        person->SetInt("UID", static_cast<int32_t>(random() % 2 ? m_me : m_other));
                    }
                    break;
                case 4:  // a number is never empty: private
                    person->SetInt("Private", 0);
                    person->SetInt("UID", static_cast<int32_t>(m_other));
                    break;
                case 5:
                    person->SetString("Private", "");
                    break;
                case 6:  // empty as loaded: its first byte is null
                    person->SetValue("Private", Text(std::string("\0x", 2)));
                    break;
                default:
                    break;
            }
            for (uint32_t id : itemIDs) {
                if (random() % 3 != 0) continue;
                person->SetItem(id, random() % 6 == 0 ? HValue(static_cast<int32_t>(random() % 20))
                                                      : Text(Pick(random, kTexts)));
            }
            if (random() % 3 == 0) {
                HAddressCompany* company = companies[random() % companies.size()];
                ASSERT_EQ(1, person->SetRelation("Company", company, "Persons", 1));
            }
            if (random() % 10 == 0) AddPersonToBook(m_book, person);
            // About one card in twelve is noted for ChangeInMemory, which leaves most cards to be
            // judged from their stored records.
            if (random() % 12 == 0) m_changed.push_back(person->GetOID());
        }
        // Cards of other classes filed under person keys.
        for (const char* className : {"Object", "AddressCompany"}) {
            auto* odd = static_cast<HTarget*>(db.CreateObject(className));
            ASSERT_EQ(db.GetRoot()->SetObject(className, odd), 1);
            // Both objects hold text that a search for "ab" would match. If one way judged them by
            // their names and the other by their class, the two pages would differ.
            odd->SetString("LastName", "ABodd");
            odd->SetString("Name", "ABodd");
            ASSERT_EQ(1, m_index->Add(Text("S100"), odd));
        }
        // Written through to the file: a reopening drops what is not.
        ASSERT_EQ(db.Commit(0), 1);
        ASSERT_EQ(db.Close(), 1);
        ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    }

    // Changes in memory only, the same on every run: names, fields,
    // owners and items of some cards.
    void ChangeInMemory() {
        for (size_t i = 0; i < m_changed.size(); ++i) {
            auto* person = dynamic_cast<HAddressPerson*>(db.Load(m_changed[i]));
            ASSERT_NE(person, nullptr);
            switch (i % 4) {
                case 0: person->SetString("LastName", "ABchanged"); break;
                case 1: person->RemoveValue("LastName"); person->RemoveValue("Tel"); break;
                case 2: person->SetString("Private", "1"); break;
                default: person->SetValue("Memo", HValue(3)); break;
            }
        }
    }

    // One search on the store as committed plus the changes in memory:
    // the page's cards, then the paging values, then "Last" and "LID".
    std::vector<std::string> Run(const Case& c, bool stored) {
        // Drops the memory changes of the run before, so two runs of one case start from the same
        // state and can differ only in how they read.
        db.Reopen();
        return Search(c, stored, true);
    }

    // The search of Run on the store as it is in memory now; changes:
    // make the changes in memory first.
    std::vector<std::string> Search(const Case& c, bool stored, bool changes) {
        // The objects may have been dropped since the last search, so root, user, index and row
        // set are fetched anew each time.
        m_root = static_cast<HTarget*>(db.GetRoot()->GetObject("Address"));
        m_system->address = m_root;
        Login(c.login ? static_cast<HTarget*>(db.Load(m_me)) : nullptr);
        SetAddressActingUser(c.acting ? m_other : 0);
        GetCGIArgs().RemoveAll();
        const std::string book = std::to_string(m_book);
        if (c.bid != nullptr) {
            AddArgument("BID", std::string(c.bid) == "book" ? book.c_str() : c.bid);
        }
        if (c.disableTel) Disable("Person", "Tel", Text("1"));
        if (changes) ChangeInMemory();
        m_index = GetPersonKeyIndex();
        m_rows = m_index->GetRowSet();
        // Without a reopening the row set can be the one of the previous search and still hold its
        // names, text and position. After a reopening it is newly loaded.
        if (!changes) m_rows->Reset();
        // Chooses between judging unloaded cards by their stored records and loading each card.
        // The setting outlives this call, so it is turned on again before returning.
        SetAddressSearchStoredReads(stored);
        m_rows->GetSearchItems().GetNames().AddTailChars("All");
        // An odd bound also adds the same name in another case, so one row of the table searches
        // with "All" given twice.
        if (c.searchNum % 2 == 1) m_rows->GetSearchItems().GetNames().AddTailChars("ALL");
        m_rows->SetValue("SearchText", Text(c.text));
        m_rows->SetValue("SearchNum", HValue(c.searchNum));
        m_rows->SetValue("Mail", HValue(c.mail));
        m_rows->SetValue("SearchAll", HValue(c.searchAll));
        int32_t first = 0;
        if (c.first == -1) first = -1;
        // An ID that no card has, for a request whose starting card does not exist.
        if (c.first == -2) first = 999999;
        // The number is used as an index from zero: 100 takes m_persons[100]. The list is in
        // creation order and not in key order, so the page may start anywhere in the index.
        if (c.first > 0) first = static_cast<int32_t>(m_persons[static_cast<size_t>(c.first)]);
        Ask(0, c.rows, first);
        std::vector<std::string> out;
        for (HIterator* it = m_rows->GetIterator(); it->HasNext();) {
            out.push_back(std::to_string(it->GetNext()->GetOID()));
        }
        // The five paging values follow the card IDs, each with its name in front. Comparing the
        // list therefore covers paging as well, and the tests subtract 5 to count the cards.
        for (const char* name : {"Prev", "Next", "Pos", "Last", "LID"}) {
            out.push_back(std::string(name) + "=" + m_rows->GetValue(name).GetText());
        }
        SetAddressSearchStoredReads(true);
        SetAddressActingUser(0);
        return out;
    }

    uint32_t m_me = 0;
    uint32_t m_other = 0;
    uint32_t m_book = 0;
    std::vector<uint32_t> m_persons;
    std::vector<uint32_t> m_changed;
};

TEST_F(StoredSearchTest, StoredRecordsFindWhatLoadedCardsFind) {
    std::mt19937 random(4711);
    Build(random);
    ASSERT_FALSE(HasFailure());
    // The rows vary one thing at a time around a plain search: several terms, "SearchAll", a
    // bound, a starting card, the last page, books, mail, no login, an acting user and a disabled
    // field. The last literal is split so that the digit 0 is not taken into the hex escape before
    // it; it has a double-byte space between its terms.
    const Case cases[] = {
        {"ab", 0, 0, 20, nullptr, 0, 0, true, false, false},
        {"AB", 0, 0, 1000, nullptr, 0, 0, true, false, false},
        {"03", 0, 0, 15, nullptr, 0, 0, true, false, false},
        {"ab 03", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"\x83\x5e", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"\x83\x69\x83\x4a tanaka", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"c", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"x\n", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"acme", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"acme", 0, 0, 50, nullptr, 0, 1, true, false, false},
        {"acme ab", 0, 0, 50, nullptr, 0, 1, true, false, false},
        {"sato tanaka", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"\"ab-0\"", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"zz", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"1", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"12 ab", 0, 0, 50, nullptr, 0, 1, true, false, false},
        {"AB", 31, 0, 5, nullptr, 0, 0, true, false, false},
        {"ab", 50, 100, 10, nullptr, 0, 0, true, false, false},
        {"ab", 0, 150, 8, nullptr, 0, 0, true, false, false},
        {"ab", 0, -1, 7, nullptr, 0, 0, true, false, false},
        {"sato", 0, -1, 3, nullptr, 0, 1, true, false, false},
        {"ab", 0, -2, 7, nullptr, 0, 0, true, false, false},
        {"ab", 0, 0, 0, nullptr, 0, 0, true, false, false},
        {"ab", 0, 0, 50, "-1", 0, 0, true, false, false},
        {"ab", 0, 0, 50, "0", 1, 0, true, false, false},
        {"ab", 0, 0, 50, "book", 0, 0, true, false, false},
        {"ab", 0, 0, 50, "-2", 0, 0, true, false, false},
        {"ab", 0, 0, 50, nullptr, 1, 0, false, false, false},
        {"ab", 0, 0, 50, nullptr, 0, 0, true, true, false},
        {"03", 0, 0, 50, nullptr, 0, 0, true, false, true},
        {"ab\x81\x40" "03", 0, 0, 50, nullptr, 0, 0, true, false, false},
    };
    size_t listed = 0;
    for (const Case& c : cases) {
        const std::vector<std::string> loaded = Run(c, false);
        const std::vector<std::string> stored = Run(c, true);
        EXPECT_EQ(loaded, stored) << c.text << " first " << c.first << " rows " << c.rows
                                  << " num " << c.searchNum << " bid " << (c.bid ? c.bid : "-");
        listed += loaded.size() - 5;
    }
    // Two empty pages are equal as well, so the rows together have to list enough cards for the
    // comparison to mean something.
    EXPECT_GT(listed, 150u);
}

// The stored records judged with the names found in the read's own walk
// against the read followed by a walk of its own for them (the reads'
// reference setting): the same pages, paging values and counts.
TEST_F(StoredSearchTest, NamesFoundInTheReadAnswerAsASecondWalk) {
    // The setting is static and would carry over into later tests. The destructor puts it back
    // even when an assertion leaves the test early.
    struct Restore {
        ~Restore() { HStoredRecord::SetQuickReads(true); }
    } restore;
    std::mt19937 random(1216);
    Build(random);
    ASSERT_FALSE(HasFailure());
    const Case cases[] = {
        {"AB", 0, 0, 1000, nullptr, 0, 0, true, false, false},
        {"ab 03", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"\x83\x69\x83\x4a tanaka", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"acme ab", 0, 0, 50, nullptr, 0, 1, true, false, false},
        {"1", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"ab", 0, -1, 7, nullptr, 0, 0, true, false, false},
        {"ab", 0, 0, 50, "-1", 0, 0, true, false, false},
        {"ab", 0, 0, 50, nullptr, 1, 0, false, false, false},
        {"ab", 0, 0, 50, nullptr, 0, 0, true, true, false},
        {"03", 0, 0, 50, nullptr, 0, 0, true, false, true},
    };
    size_t listed = 0;
    for (const Case& c : cases) {
        // Both runs read stored records; only this setting differs, so a difference between them
        // points to the way the names are found.
        HStoredRecord::SetQuickReads(false);
        const std::vector<std::string> apart = Run(c, true);
        HStoredRecord::SetQuickReads(true);
        const std::vector<std::string> once = Run(c, true);
        EXPECT_EQ(apart, once) << c.text << " first " << c.first << " rows " << c.rows << " num "
                               << c.searchNum;
        listed += apart.size() - 5;
    }
    EXPECT_GT(listed, 100u);
}

// Searches one after another in one session, page after page as a paged
// search runs, with the leaves the walks pass kept loaded and with every
// leaf unloaded as it is passed (a bound of nothing): the same cards and
// paging values, also when the index and the cards change between the
// searches (cards filed, a card renamed, a commit, a reload that drops
// every object); and the leaves are kept indeed.
TEST_F(StoredSearchTest, KeptLeavesFindWhatReloadedLeavesFind) {
    // Puts the bound back to -1, the value that keeps passed leaves, however the test ends.
    struct Restore {
        ~Restore() { hbtree::SetPassedLeafBound(-1); }
    } restore;
    std::mt19937 random(2612);
    Build(random);
    ASSERT_FALSE(HasFailure());
    // The order of the rows is part of the test: the changes between the searches are tied to
    // their index, and the leaves are counted after row 8, the search for "zz".
    const Case cases[] = {
        {"AB", 0, 0, 40, nullptr, 0, 0, true, false, false},
        {"ab", 40, 30, 40, nullptr, 0, 0, true, false, false},
        {"ab", 40, 60, 40, nullptr, 0, 0, true, false, false},
        {"03", 0, 0, 60, nullptr, 0, 0, true, false, false},
        {"AB", 0, 0, 1000, nullptr, 0, 0, true, false, false},
        {"ab 03", 120, 90, 50, nullptr, 0, 0, true, false, false},
        {"ab", 0, -1, 7, nullptr, 0, 0, true, false, false},
        {"acme", 0, 0, 50, nullptr, 0, 1, true, false, false},
        {"zz", 0, 0, 50, nullptr, 0, 0, true, false, false},
        {"AB", 200, 5, 30, nullptr, 0, 0, true, false, false},
        {"ab", 0, 0, 50, "-1", 0, 0, true, false, false},
        {"AB", 0, 0, 1000, nullptr, 0, 0, true, false, false},
    };
    // Between the searches: changes of the index and of the store.
    auto change = [&](size_t step) {
        switch (step) {
            case 1: {
                HAddressPerson* filed = AddPerson("S120", nullptr);
                filed->SetString("FirstName", "ABfiled");
                break;
            }
            case 3: {
                AddPerson("S030", nullptr)->SetString("Tel", "03-ab");
                auto* person = db.Load(m_persons[41]);
                ASSERT_NE(person, nullptr);
                person->SetString("LastName", "ABrenamed");
                break;
            }
            case 5: ASSERT_EQ(db.Commit(0), 1); break;
            case 7: ASSERT_EQ(db.CommitAndReload(0), 1); break;
            default: break;
        }
    };
    // Each way starts from the file as built: the reload commits.
    ASSERT_EQ(db.Close(), 1);
    const std::string saved = m_path + ".saved";
    std::filesystem::copy_file(m_path, saved);
    // Refers to the path declared before it, which is destroyed later, so the name is still valid
    // when the copy is removed.
    struct Remove {
        const std::string& path;
        ~Remove() { std::remove(path.c_str()); }
    } remove{saved};
    // After the search that finds nothing, which loads no card it keeps:
    // the leaves below the index's root that are in memory.
    auto loadedLeaves = [&] {
        HAddressStringRelation* index = GetPersonKeyIndex();
        int loaded = 0;
        std::vector<HBTreeNode<HAddressItem>*> nodes = {index->GetRoot()};
        while (!nodes.empty()) {
            HBTreeNode<HAddressItem>* node = nodes.back();
            nodes.pop_back();
            if (node == nullptr || node->GetLevel() == 0) continue;
            for (HPosition pos = node->GetItemList().GetHeadPosition(); pos != nullptr;) {
                // GetNext returns the item and moves pos on, which is why the loop header has no
                // step of its own.
                auto* item = static_cast<HAddressItem*>(node->GetItemList().GetNext(pos));
                auto* child = static_cast<HBTreeNode<HAddressItem>*>(item->object);
                if (child != nullptr && child->GetLevel() == 0) ++loaded;
                if (child != nullptr) nodes.push_back(child);
            }
        }
        return loaded;
    };
    int kept[2] = {};
    std::vector<std::string> answers[2];
    for (bool keep : {false, true}) {
        hbtree::SetPassedLeafBound(keep ? -1 : 0);
        // In the first round the store is already closed from making the copy; in the second it is
        // open from the first round and must be closed before its file is replaced.
        if (db.IsOpen()) {
            ASSERT_EQ(db.Close(), 1);
        }
        std::filesystem::copy_file(saved, m_path, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        bool first = true;
        for (size_t i = 0; i < std::size(cases); ++i) {
            // Only the first search makes the changes in memory. The later ones go on with the
            // session as it stands, so kept leaves, filed cards and renamed cards carry over from
            // search to search.
            std::vector<std::string> page = Search(cases[i], true, first);
            first = false;
            answers[keep].insert(answers[keep].end(), page.begin(), page.end());
            // Row 8 finds nothing and has no bound, so its walk passes the whole index.
            if (i == 8) kept[keep] = loadedLeaves();
            change(i);
            ASSERT_FALSE(HasFailure()) << i;
        }
    }
    EXPECT_EQ(answers[0], answers[1]);
    // The twelve searches add 60 paging values by themselves, so more than 100 entries means that
    // over 40 cards were listed too.
    EXPECT_GT(answers[1].size(), 100u);
    // Equal answers would also result if the bound had no effect. These two counts show that the
    // rounds really differed: no leaf stayed loaded with a bound of 0, and several did with -1.
    EXPECT_EQ(kept[0], 0);
    EXPECT_GT(kept[1], 1);
}

}  // namespace
