// The company name index with its paged name search, and the sign index:
// back links, paging against a model of the readable cards of a name,
// readability by book and owner, the last page, and the committed nodes
// read back by the independent B-tree reader.

#include "QorinObject/Address/HAddressCompanyRelation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AddressTestSupport.h"
#include "TestComponents.h"
#include "odb/HObjectPath.h"
#include "odb/StoredTreeSupport.h"

namespace {

using address_test::AddArgument;
using address_test::AddressStoreTest;
using address_test::Text;

// One row of the model the paging test compares with. Its key and object ID are the two parts that
// Show() and Page() join as "key:oid", so a model row and a collected row compare as plain
// strings.
struct Card {
    std::string key;
    uint32_t oid;
};

// Fixture for the company name index. A test files cards with AddCompany(), stores a request with
// Ask() and reads the answer with Page(); the paging values such as "Size", "Next" and "PID" are
// read after Page(), for the same request. The index hangs under the owner object, which is itself
// the "Company" of the address root.
class CompanyIndexTest : public AddressStoreTest {
protected:
    void SetUp() override {
        // The base set-up has to come first: the root that takes the owner two lines down belongs
        // to it.
        AddressStoreTest::SetUp();
        m_owner = NewObject();
        ASSERT_EQ(1, m_root->SetObject("Company", m_owner));
        // "ACI" is the name under which each filed card keeps its link back to the owner. The cast
        // gives null for an index of another class, and the assertion then ends the set-up before
        // the row set is fetched through it.
        m_index = dynamic_cast<HAddressCompanyRelation*>(
            GetOrCreateRelation(m_owner, "Index", 4, "ACI", "AddressCompanyRelation"));
        ASSERT_NE(m_index, nullptr);
        m_rows = m_index->GetRowSet();
    }

    // A company filed under key; withNameKey also stores the key as its
    // "NameKey" (the name search finds a page's first card through it).
    HAddressCompany* AddCompany(const std::string& key, bool withNameKey = true) {
        auto* company = NewCard<HAddressCompany>("AddressCompany");
        if (withNameKey) company->SetString("NameKey", key.c_str());
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // do not compile in a function that returns one.
        EXPECT_EQ(1, m_index->Add(Text(key), company));
        return company;
    }

    // "key:oid" of the collected page.
    std::vector<std::string> Page() {
        std::vector<std::string> out;
        // Cards and row items come from two separate sequences walked in step: the iterator
        // decides when to stop, and the position in the item list advances once per card.
        HIterator* it = m_rows->GetIterator();
        HPtrList& items = m_rows->GetRowItems();
        HPosition pos = items.GetHeadPosition();
        while (it->HasNext()) {
            HObject* card = it->GetNext();
            auto* item = static_cast<HStringItem*>(items.GetNext(pos));
            // Catches the two sequences drifting apart: the ID stored in the row must be that of
            // the card delivered with it.
            EXPECT_EQ(item->oid, card->GetOID());
            out.push_back(std::string(item->key.GetText()) + ":" + std::to_string(item->oid));
        }
        return out;
    }

    // Shows the half-open range [from, to) and clips it at the end of the list, so a caller may
    // ask past the end: from 8 to 12 of 10 cards gives two strings.
    static std::vector<std::string> Show(const std::vector<Card>& cards, size_t from, size_t to) {
        std::vector<std::string> out;
        for (size_t i = from; i < to && i < cards.size(); ++i) {
            out.push_back(cards[i].key + ":" + std::to_string(cards[i].oid));
        }
        return out;
    }

    // "HID" chooses the page: 0 the first one, -1 the last one, otherwise the ID of the card that
    // opens it. A positive "Rows" is the page size; 0 and -1 both list the whole name.
    void Ask(const char* head, int32_t rows, int32_t hid) {
        m_rows->SetValue("Rows", HValue(rows));
        m_rows->SetValue("Head", Text(head));
        m_rows->SetValue("HID", HValue(hid));
    }

    HTarget* m_owner = nullptr;
    HAddressCompanyRelation* m_index = nullptr;
    HAddressCompanyCollection* m_rows = nullptr;
};

TEST_F(CompanyIndexTest, InterfacesAndBackLinks) {
    // With several base classes, each base can sit at its own address inside the object. Comparing
    // with the cast pointer checks that the answer is the address of the interface asked for.
    EXPECT_EQ(static_cast<HRelation*>(m_index), m_index->QueryType(HTYPE_RELATION));
    EXPECT_EQ(static_cast<HMap*>(m_index), m_index->QueryType(HTYPE_MAP));
    EXPECT_EQ(static_cast<HPersist*>(m_index), m_index->QueryType(HTYPE_PERSIST));
    EXPECT_STREQ("AddressCompanyRelation", m_index->GetClassName());
    EXPECT_EQ(m_rows, m_index->GetObject("RowSet"));

    HAddressCompany* company = AddCompany("acme");
    HRelationItem* link = company->GetRelations().FindRelation("ACI");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(5, link->kind);
    EXPECT_STREQ("acme", link->key.GetText());
    // The link leads to the object that owns the index, not to the index itself.
    EXPECT_EQ(m_owner, company->GetRelation("ACI"));
    // A name can hold several cards, so the entry is picked by key and ID together. The card's own
    // link must take the new key too, and the removal below has to name the entry by that new key.
    ASSERT_EQ(1, m_index->ChangeKey(Text("acme"), company->GetOID(), Text("acme2")));
    EXPECT_STREQ("acme2", company->GetRelations().FindRelation("ACI")->key.GetText());
    ASSERT_EQ(1, m_index->RemoveEntry(Text("acme2"), company->GetOID()));
    EXPECT_EQ(nullptr, company->GetRelation("ACI"));
    // The relation keeps its card: removing the entry does not delete it.
    EXPECT_EQ(company, db.Load(company->GetOID()));
}

// Pages of 4 through the readable cards of one name, forward from the first
// page and back from the last, against the list of those cards.
TEST_F(CompanyIndexTest, PagesThroughTheReadableCardsOfAName) {
    HTarget* me = NewUser();
    HTarget* other = NewUser();
    Login(me);
    std::vector<Card> expected;
    const char* keys[] = {"acme b", "acme a", "beta",   "acme c", "acme a", "ac",
                          "acmf",   "acme d", "acme e", "acme a", "acme f", "acme g",
                          "acme h", "acme h", "ab",     "acme i", "acme j", "acme k"};
    int n = 0;
    for (const char* key : keys) {
        // Every third card has no "NameKey": the page start is then found
        // by walking the name's range.
        HAddressCompany* company = AddCompany(key, n % 3 != 0);
        // Private cards of another user are left out; those of the login
        // user are listed.
        if (n % 5 == 1) {
            company->SetInt("Private", 1);
            company->SetDWord("UID", (n % 2 == 0 ? me : other)->GetOID());
        }
        // Private cards are n = 1, 6, 11 and 16. The odd ones, "acme a" (1) and "acme g" (11),
        // belong to the other user and drop out; 6 and 16 are the login user's own and stay
        // readable.
        const bool readable = n % 5 != 1 || n % 2 == 0;
        // A find that may only start at position 0 is a prefix test: "acme b" passes, "acmf" and
        // "ac" do not. That leaves 12 cards in the model.
        if (readable && std::string(key).rfind("acme", 0) == 0) {
            expected.push_back({key, company->GetOID()});
        }
        ++n;
    }
    // The sort must be stable: cards with equal keys are expected in the order they were added, as
    // with the two readable "acme a" cards, n = 4 before n = 9.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Card& a, const Card& b) { return a.key < b.key; });
    // Ten cards or more make at least three pages of 4, so one page has neighbours on both sides.
    // It also keeps total - 2 * rows, an unsigned subtraction further down, from wrapping.
    ASSERT_GT(expected.size(), 9u);
    const size_t rows = 4;

    // Forward: each page's "NID" opens the next one.
    int32_t hid = 0;
    for (size_t start = 0; start < expected.size(); start += rows) {
        // The head is in capitals while the keys are stored in small letters, so the search has to
        // fold case to find anything.
        Ask("ACME", static_cast<int32_t>(rows), hid);
        EXPECT_EQ(Show(expected, start, start + rows), Page()) << start;
        EXPECT_EQ(static_cast<int32_t>(std::min(rows, expected.size() - start)),
                  m_rows->GetValue("Size").GetInt());
        // "Prev" names the first card of the page before, so for start 4 it is card 0. The first
        // page is treated apart because start - rows would wrap around.
        const std::vector<std::string> prev = start == 0
                                                  ? std::vector<std::string>{}
                                                  : Show(expected, start - rows, start - rows + 1);
        EXPECT_EQ(prev.empty() ? "" : prev[0].substr(0, prev[0].find(':')),
                  m_rows->GetValue("Prev").GetText())
            << start;
        EXPECT_EQ(start == 0 ? 0 : static_cast<int32_t>(expected[start - rows].oid),
                  m_rows->GetValue("PID").GetInt());
        if (start + rows < expected.size()) {
            EXPECT_EQ(expected[start + rows].key, m_rows->GetValue("Next").GetText());
            // The ID carries the paging, since a key alone can be ambiguous: the third page opens
            // at the second of two "acme h" cards, whose twin ended the page before.
            hid = m_rows->GetValue("NID").GetInt();
            EXPECT_EQ(static_cast<int32_t>(expected[start + rows].oid), hid);
        } else {
            EXPECT_TRUE(m_rows->GetValue("Next").IsEmpty());
            EXPECT_TRUE(m_rows->GetValue("NID").IsEmpty());
        }
    }

    // The last page: the final "Rows" cards, "Prev" on the page before it.
    Ask("acme", static_cast<int32_t>(rows), -1);
    const size_t total = expected.size();
    EXPECT_EQ(Show(expected, total - rows, total), Page());
    // With 12 cards the last page holds 8 to 11, and the page before it opens at card 4.
    EXPECT_EQ(static_cast<int32_t>(expected[total - 2 * rows].oid),
              m_rows->GetValue("PID").GetInt());
    EXPECT_EQ(expected[total - 2 * rows].key, m_rows->GetValue("Prev").GetText());

    // Rows 0 lists every readable card of the name.
    Ask("acme", 0, 0);
    EXPECT_EQ(Show(expected, 0, total), Page());
    // A name key with no cards, and heads that give no key, list nothing.
    for (const char* head : {"zzz", "", "\x82"}) {
        Ask(head, 4, 0);
        EXPECT_TRUE(Page().empty()) << head;
        EXPECT_EQ(0, m_rows->GetValue("Size").GetInt()) << head;
    }
}

TEST_F(CompanyIndexTest, PrefixesAndSuffixesOfTheRequestShapeTheHead) {
    HAddressCompany* company = AddCompany("tanaka");
    AddArgument("PrefixSuffix", "kk");
    // The stored key is plain "tanaka", so the search must drop the listed prefix and the space
    // after it, and fold the case, before it looks up the name.
    Ask("KK Tanaka", 10, 0);
    EXPECT_EQ(std::vector<std::string>{"tanaka:" + std::to_string(company->GetOID())}, Page());
}

TEST_F(CompanyIndexTest, BooksSelectTheListedCards) {
    HTarget* book = NewObject();
    HTarget* closed = NewObject();
    ASSERT_EQ(1, db.GetRoot()->SetObject("Book", book));
    ASSERT_EQ(1, db.GetRoot()->SetObject("Closed", closed));
    HTarget* access = NewObject();
    ASSERT_EQ(1, closed->SetObject("Access", access));
    // The denial sits on the book's "Access" object, not on the card: "acme 3" itself is not
    // private, yet its book lists nothing.
    access->SetInt("DenyRead", 1);
    HAddressCompany* plain = AddCompany("acme 1");
    HAddressCompany* inBook = AddCompany("acme 2");
    HAddressCompany* inClosed = AddCompany("acme 3");
    ASSERT_EQ(1, inBook->SetRelation("Book", book, "Cards", 0));
    ASSERT_EQ(1, inClosed->SetRelation("Book", closed, "Cards", 0));
    struct Case {
        const char* bid;  // null: no argument
        std::vector<HAddressCompany*> listed;
    };
    // The case table keeps only the character pointers of these strings, so they must be named
    // variables that outlive the loop.
    const std::string bookID = std::to_string(book->GetOID());
    const std::string closedID = std::to_string(closed->GetOID());
    // Without a "BID", or with "0", only cards that are in no book are listed, not the cards of
    // all books.
    const Case cases[] = {
        {nullptr, {plain}},
        {"0", {plain}},
        {bookID.c_str(), {inBook}},
        {closedID.c_str(), {}},
    };
    for (const Case& c : cases) {
        // Arguments stay set between cases; without clearing them, an earlier "BID" would still be
        // there for the next one.
        HServerContext::Instance().Args().RemoveAll();
        if (c.bid != nullptr) AddArgument("BID", c.bid);
        std::vector<std::string> want;
        for (HAddressCompany* company : c.listed) {
            want.push_back(std::string(company->GetValue("NameKey").GetText()) + ":" +
                           std::to_string(company->GetOID()));
        }
        // Paged, whole-range and last-page fetches test alike.
        for (int32_t rows : {10, 0, -1}) {
            Ask("acme", rows, 0);
            EXPECT_EQ(want, Page()) << (c.bid ? c.bid : "none") << " rows " << rows;
        }
        Ask("acme", 10, -1);
        EXPECT_EQ(want, Page()) << (c.bid ? c.bid : "none") << " last page";
    }
}

TEST_F(CompanyIndexTest, RefusedCardsAreUnloadedWhenTheIndexAllows) {
    AddCompany("acme 1");
    HAddressCompany* theirs = AddCompany("acme 2");
    theirs->SetInt("Private", 1);
    theirs->SetDWord("UID", 999);
    // Saved before the store is reopened. From then on the test fetches its objects anew, and the
    // ID is what still identifies the refused card.
    const uint32_t theirsOID = theirs->GetOID();
    m_root = Reopen<HTarget>("Address");
    ASSERT_NE(m_root, nullptr);
    m_system->address = m_root;
    m_owner = static_cast<HTarget*>(m_root->GetObject("Company"));
    m_index = dynamic_cast<HAddressCompanyRelation*>(
        GetOrCreateRelation(m_owner, "Index", 4, "ACI", "AddressCompanyRelation"));
    ASSERT_NE(m_index, nullptr);
    m_rows = m_index->GetRowSet();
    // Set before the page is collected, because refused cards are unloaded while the search tests
    // them.
    m_index->SetValue("CanDeactivate", HValue(1));
    Ask("acme", 10, 0);
    ASSERT_EQ(1u, Page().size());
    // The refused card left the cache; the listed one stays with its row.
    int loaded = 0;
    // Looks at the entries of the root node directly; this covers the whole index only because two
    // entries fit in that one node. A null object means the entry is still filed but its card is
    // not loaded.
    HPtrList& items = m_index->GetRoot()->GetItems().GetList();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HStringItem*>(items.GetNext(pos));
        if (item->oid == theirsOID) {
            EXPECT_EQ(nullptr, item->object);
        } else {
            EXPECT_NE(nullptr, item->object);
            ++loaded;
        }
    }
    EXPECT_EQ(1, loaded);
}

TEST_F(CompanyIndexTest, LastPageIsCountedOverTheWholeIndex) {
    std::vector<uint32_t> ids;
    for (const char* key : {"a1", "a2", "a3", "a4", "a5", "b1", "b2", "b3"}) {
        ids.push_back(AddCompany(key)->GetOID());
    }
    Ask("a", 2, 0);
    ASSERT_EQ(2u, Page().size());
    // Two rows from the end of the whole index, not of the "a" range.
    EXPECT_STREQ("b2", m_rows->GetValue("Last").GetText());
    // Eight entries less two rows is position 6, the card "b2".
    EXPECT_EQ(static_cast<int32_t>(ids[6]), m_rows->GetValue("LID").GetInt());
    // On the name's last page there is no next page and no last page.
    Ask("a", 2, static_cast<int32_t>(ids[4]));
    ASSERT_EQ(1u, Page().size());
    EXPECT_TRUE(m_rows->GetValue("Last").IsEmpty());
}

TEST_F(CompanyIndexTest, CommittedNodesReadBackInOrder) {
    REQUIRE_COMPONENT(ReaderAvailable(), "python3");
    for (int i = 0; i < 230; ++i) {
        char key[16];
        // 37 and 200 share no factor, so the first 200 keys are all different and arrive out of
        // order. The last 30 repeat the first 30 (i = 0 and i = 200 both give "co 000"), which
        // puts equal keys into the tree as well.
        std::snprintf(key, sizeof key, "co %03d", (i * 37) % 200);
        AddCompany(key);
    }
    const uint32_t oid = m_index->GetOID();
    m_system->address = nullptr;
    StoredTree tree = CommitAndRead(oid);
    ASSERT_TRUE(tree.ran);
    EXPECT_TRUE(tree.errors.empty()) << tree.Errors();
    EXPECT_EQ("AddressCompanyRelation", tree.className);
    EXPECT_EQ(230, tree.count);
    EXPECT_EQ(230u, tree.entries.size());
    // More than two nodes proves that the tree has split, so the order is checked across nodes and
    // not just within one.
    EXPECT_GT(tree.nodes.size(), 2u);
    m_root = nullptr;
}

TEST_F(CompanyIndexTest, SeekEntryAndTheWholeNameOfFetchPage) {
    HAddressCompany* a1 = AddCompany("acme 1");
    HAddressCompany* a2 = AddCompany("acme 2", false);
    HAddressCompany* other = AddCompany("beta");
    // Never sought itself; it is there to be left out of the count at the end.
    HAddressCompany* hidden = AddCompany("acme 3");
    hidden->SetInt("Private", 1);
    hidden->SetDWord("UID", 999);
    // With reverse order off, the start of the name is its lowest key, "acme 1".
    m_index->SetReverse(0);
    const HString prefix("acme");
    struct Case {
        const char* what;
        uint32_t oid;
        int32_t answer;
        uint32_t current;  // 0: not checked
    };
    const Case cases[] = {
        {"no ID: the start of the name", 0, 0, a1->GetOID()},
        {"a card of the name", a2->GetOID(), 1, a2->GetOID()},
        {"a card found through its name key", a1->GetOID(), 1, a1->GetOID()},
        {"a card of another name", other->GetOID(), 0, 0},
    };
    for (const Case& c : cases) {
        // The answer says whether the card asked for was found, not whether the index has a
        // position: ID 0 answers 0 and still leaves the index at the first entry of the name.
        EXPECT_EQ(c.answer, m_rows->SeekEntry(Text("acme"), c.oid, prefix)) << c.what;
        if (c.current != 0) {
            EXPECT_EQ(c.current, m_index->GetRoot()->GetCurrent()->oid) << c.what;
        }
    }
    // Negative "Rows": the whole name, readable cards only.
    m_rows->SetValue("Rows", HValue(-1));
    m_rows->FetchPage(prefix);
    // Three cards carry the name, and the private "acme 3" is refused, which leaves two.
    EXPECT_EQ(2, m_rows->GetCount());
}

// Adds nothing to the base; the separate type gives the sign tests a suite of their own, without
// the company index being built first.
class SignIndexTest : public AddressStoreTest {};

TEST_F(SignIndexTest, LookupFindsTheFirstCardOfAnExactSign) {
    HTarget* owner = NewObject();
    ASSERT_EQ(1, m_root->SetObject("Company", owner));
    auto* signs = dynamic_cast<HAddressSignRelation*>(
        GetOrCreateRelation(owner, "Signs", 4, "ACS", "AddressSignRelation"));
    ASSERT_NE(signs, nullptr);
    EXPECT_STREQ("AddressSignRelation", signs->GetClassName());
    EXPECT_EQ(static_cast<HRelation*>(signs), signs->QueryType(HTYPE_RELATION));
    auto* first = NewCard<HAddressCompany>("AddressCompany");
    auto* second = NewCard<HAddressCompany>("AddressCompany");
    auto* longer = NewCard<HAddressCompany>("AddressCompany");
    ASSERT_EQ(1, signs->Add(Text("AC"), first));
    ASSERT_EQ(1, signs->Add(Text("AC"), second));
    ASSERT_EQ(1, signs->Add(Text("ACX"), longer));
    // Equal signs keep the order in which they were added, so the lookup answers with the earlier
    // card.
    EXPECT_EQ(first, signs->Lookup(Text("AC")));
    EXPECT_EQ(longer, signs->Lookup(Text("ACX")));
    // A sign that only begins stored signs finds nothing.
    EXPECT_EQ(nullptr, signs->Lookup(Text("A")));
    // Signs are compared with their case, unlike the heads of the company name search.
    EXPECT_EQ(nullptr, signs->Lookup(Text("ac")));
    // The same lookup through the map interface must reach the exact-sign search too.
    HMap* map = static_cast<HMap*>(signs->QueryType(HTYPE_MAP));
    EXPECT_EQ(first, map->Lookup(Text("AC")));

    EXPECT_EQ(owner, first->GetRelation("ACS"));
    // One call removes one entry, the first of that sign, and clears that card's back link. The
    // second card then answers the lookup, and once both are gone a further call returns 0.
    EXPECT_EQ(1, map->RemoveKey(Text("AC")));
    EXPECT_EQ(nullptr, first->GetRelation("ACS"));
    EXPECT_EQ(second, signs->Lookup(Text("AC")));
    EXPECT_EQ(1, signs->RemoveKey(Text("AC")));
    EXPECT_EQ(0, signs->RemoveKey(Text("AC")));
    EXPECT_EQ(nullptr, signs->Lookup(Text("AC")));
    // Only "ACX" is left, so removing "AC" did not touch a longer sign that begins with it.
    EXPECT_EQ(1, signs->GetCount());
}

}  // namespace
