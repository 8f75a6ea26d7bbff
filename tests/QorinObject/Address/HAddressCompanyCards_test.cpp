// Company cards: the form's checks, sign numbering (against a Python model
// of the padding rule), typed signs, and the indexes that follow a change
// (read back from the committed B-tree nodes by tests/odb/btree_reader.py).

#include "QorinObject/Address/HAddressCompanyCards.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "QorinObject/Address/HAddressAccess.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressKeys.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "VESKTools/HVector.h"
#include "odb/HMap.h"
#include "server/HObjectPath.h"

namespace {

using namespace address_test;

// The cast result is not checked, so the object must exist and answer to the map type; lookups on
// the sign index go through here.
HMap* AsMap(HObject* object) { return static_cast<HMap*>(object->QueryType(HTYPE_MAP)); }

// Writes two lower-case digits for a byte, high half first, so that keys can be searched for in
// the Python reader's output. Reading through unsigned char keeps bytes from 0x80 up in the digit
// table: 0xb1 gives "b1", where a signed char would index below zero.
std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class CompanyCardTest : public CardTest {
protected:
    // The company form with a name, a reading and optional extras.
    void Form(const char* name, const char* yomi) {
        // Extras such as "CompanySign" go in after Form, because it begins a new request.
        NewRequest();
        Arg("CompanyName", name);
        Arg("CompanyYomi", yomi);
    }
    uint32_t Create(const char* name, const char* yomi, const char* sign = nullptr) {
        Form(name, yomi);
        // A null sign leaves the argument out of the form, while "" sends it empty. The check for
        // required signs in TypedSigns uses the second.
        if (sign != nullptr) Arg("CompanySign", sign);
        return CreateCompany(0, m_request, m_uploads, 0);
    }
    HObject* Card(uint32_t id) { return AsCollection(GetAddressCards())->Lookup(id); }
    // The card must exist, since the lookup's answer is dereferenced at once.
    std::string Sign(uint32_t id) { return Card(id)->GetValue("Sign").GetText(); }
    int32_t CardCount() { return AsCollection(GetAddressCards())->GetCount(); }
};

TEST_F(CompanyCardTest, NumberingTable) {
    struct Case {
        const char* manual;  // "Manual" (null: numbered)
        int32_t max;
        // Width of the padded number, where 0 stands for five digits: 41 with order 0 gives
        // "00042". A number wider than the order is not cut, so 999 with order 3 gives "1000".
        int32_t order;
        std::vector<std::string> typed;  // signs other cards hold
        const char* sign;                // expected sign of the new card
        // "Max" ends at the number actually used, including the ones skipped: from 41, with
        // "00042" and "00043" held, it becomes 44.
        int32_t maxAfter;
    } cases[] = {
        {nullptr, 41, 0, {}, "00042", 42},
        {nullptr, 999, 3, {}, "1000", 1000},
        {nullptr, 41, 0, {"00042", "00043"}, "00044", 44},
        {nullptr, 7, 2, {"8"}, "08", 8},  // "8" is not the padded "08"
        {nullptr, 0, 1, {}, "1", 1},
    };
    int serial = 0;
    for (const Case& c : cases) {
        HObject* settings = GetSignSettings();
        settings->SetValue("Manual", HValue::Empty);
        for (const std::string& sign : c.typed) Create("typed", "a", sign.c_str());
        // Set after the typed cards are made, so that whatever their creation does to the settings
        // cannot change the case's starting point.
        settings->SetValue("Max", HValue(c.max));
        settings->SetValue("Order", HValue(c.order));
        const uint32_t id = Create(("numbered" + std::to_string(++serial)).c_str(), "a");
        EXPECT_EQ(c.sign, Sign(id)) << c.max << "/" << c.order;
        EXPECT_EQ(c.maxAfter, settings->GetValue("Max").GetInt());
        // The index has to lead back to the card by the exact padded text, not by the number's
        // value.
        EXPECT_EQ(Card(id), AsMap(GetSignIndex())->Lookup(Text(c.sign)));
        // Clear the index for the next case.
        for (uint32_t card = id; card != 0;) {
            // Deleting comes before asking for the head, otherwise the head could be the card just
            // handled. The numbered card goes first, then the typed ones from the front, until an
            // empty collection gives 0 and ends the loop.
            DeleteCompany(card);
            HObject* head = AsCollection(GetAddressCards())->GetHead();
            card = head == nullptr ? 0 : head->GetOID();
        }
    }
}

// 200 random cases of "Max", "Order" and signs already held, numbered by
// AssignNextSign and by an independent Python model of the padding rule.
TEST_F(CompanyCardTest, PaddingRuleMatchesAPythonModel) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 missing";
    // The fixed seed repeats the same cases in each run, so a reported case number can be looked
    // up again.
    std::mt19937 random(88);
    std::ostringstream input;
    std::vector<std::string> ours;
    for (int i = 0; i < 200; ++i) {
        // About one case in six draws from a far larger range. The cast comes before the
        // subtraction, so the result can be negative: a "Max" of -2 makes -1 the first number
        // tried, which the model writes as "0000-1" at width 5.
        const int32_t max = static_cast<int32_t>(random() % 6 == 0 ? random() % 3000000 : random() % 1200) - 2;
        // Runs from -1 to 12. The model turns 0 into 5, and both -1 and 1 give no padding at all.
        const int32_t order = static_cast<int32_t>(random() % 14) - 1;
        // Typed signs: the next numbers written with random widths, so that
        // some equal the padded sign and some only look like it.
        std::vector<std::string> typed;
        // The limit is drawn again on each pass, so short lists are more likely than long ones and
        // four signs is the most a case can get.
        for (int k = 0; k < static_cast<int>(random() % 5); ++k) {
            const std::string digits = std::to_string(max + 1 + static_cast<int32_t>(random() % 3));
            // Zero to seven zeros in front. With "Max" 41 and order 0, "00042" blocks the first
            // number, but "042" does not.
            typed.push_back(std::string(random() % 8, '0') + digits);
        }
        // A holder per case gives it an index and settings of its own, so nothing has to be
        // cleared between cases.
        HTarget* holder = NewObject();
        ASSERT_EQ(1, db.GetRoot()->SetObject(("Holder" + std::to_string(i)).c_str(), holder));
        HObject* index = GetOrCreateRelation(holder, "Signs", 4, "Signs", "AddressSignRelation");
        HTarget* settings = NewObject();
        ASSERT_EQ(1, holder->SetObject("Settings", settings));
        settings->SetValue("Max", HValue(max));
        settings->SetValue("Order", HValue(order));
        for (const std::string& sign : typed) {
            // Two draws can give the same text, and the map takes it once. The repeat still goes
            // into the model's input, where a set absorbs it.
            if (AsMap(index)->ContainsKey(Text(sign))) continue;
            HTarget* other = NewObject();
            ASSERT_EQ(1, holder->SetObject(("T" + sign).c_str(), other));
            ASSERT_EQ(1, AsMap(index)->Add(Text(sign), other));
        }
        HTarget* card = NewObject();
        ASSERT_EQ(1, holder->SetObject("Card", card));
        AssignNextSign(card, index, settings);
        // Same layout as the model's print(s, n), so the two results can be compared as whole
        // lines.
        ours.push_back(std::string(card->GetValue("Sign").GetText()) + " " +
                       std::to_string(settings->GetValue("Max").GetInt()));
        EXPECT_EQ(card, AsMap(index)->Lookup(card->GetValue("Sign")));
        input << max << " " << order;
        for (const std::string& sign : typed) input << " " << sign;
        input << "\n";
    }
    // For "41 0 00042", d becomes 5 and n becomes 42. Of 10, 100, 1000 and 10000 three are greater
    // than 42, so s is "00042". That is held, and the next round prints "00043 43".
    const std::string model =
        "import sys\n"
        "for line in sys.stdin:\n"
        "    f = line.split()\n"
        "    n, d, held = int(f[0]), int(f[1]) or 5, set(f[2:])\n"
        "    while True:\n"
        "        n += 1\n"
        "        s = '0' * sum(1 for k in range(1, d) if n < 10 ** k) + str(n)\n"
        "        if s not in held: break\n"
        "    print(s, n)\n";
    const std::string dir = m_dir + "/model";
    std::filesystem::create_directories(dir);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(dir + "/model.py") << model;
    std::ofstream(dir + "/cases.txt") << input.str();
    std::istringstream out(test_components::CommandOutput("python3 '" + dir + "/model.py' < '" +
                                                          dir + "/cases.txt'"));
    std::vector<std::string> theirs;
    for (std::string line; std::getline(out, line);) theirs.push_back(line);
    // Removed before the checks, so a failed assertion does not leave the directory behind.
    std::filesystem::remove_all(dir);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // number. A model that failed to run shows up here as missing lines.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(theirs[i], ours[i]) << "case " << i;
}

TEST_F(CompanyCardTest, TypedSigns) {
    GetSignSettings()->SetValue("Manual", HValue(1));
    const uint32_t a = Create("A", "a", "S-1");
    const uint32_t b = Create("B", "b", "S-2");
    EXPECT_EQ(15102, Code([&] { Create("C", "c", "S-1"); }));
    EXPECT_EQ(2, CardCount());  // refused before the card was made

    // Change: the card's own sign passes; another card's is refused with
    // nothing changed.
    Form("A", "a");
    Arg("CompanySign", "S-1");
    EXPECT_EQ(1, ModifyCompany(a, m_request, m_uploads));
    Form("A2", "a");
    Arg("CompanySign", "S-2");
    EXPECT_EQ(15102, Code([&] { ModifyCompany(a, m_request, m_uploads); }));
    EXPECT_STREQ("A", Card(a)->GetValue("Name").GetText());
    EXPECT_EQ("S-1", Sign(a));

    // Moving to a free sign moves the index entry.
    Form("A", "a");
    Arg("CompanySign", "S-3");
    ModifyCompany(a, m_request, m_uploads);
    EXPECT_EQ(nullptr, AsMap(GetSignIndex())->Lookup(Text("S-1")));
    EXPECT_EQ(Card(a), AsMap(GetSignIndex())->Lookup(Text("S-3")));

    // Clearing a typed sign: refused while signs are required, else the
    // sign is free for another company.
    GetSignSettings()->SetValue("Necessary", HValue(1));
    Form("B", "b");
    Arg("CompanySign", " ");
    EXPECT_EQ(10204, Code([&] { ModifyCompany(b, m_request, m_uploads); }));
    EXPECT_EQ(10204, Code([&] { Create("D", "d", ""); }));
    GetSignSettings()->SetValue("Necessary", HValue::Empty);
    // The request in hand is the one the refused Create filled in, with D's name and reading and
    // an empty sign. The empty sign is what clears "S-2".
    ModifyCompany(b, m_request, m_uploads);
    EXPECT_TRUE(Card(b)->GetValue("Sign").IsEmpty());
    const uint32_t d = Create("D", "d", "S-2");
    EXPECT_EQ(Card(d), AsMap(GetSignIndex())->Lookup(Text("S-2")));

    // Numbering on change: a card without a sign gets one, a signed one
    // keeps it.
    GetSignSettings()->SetValue("Manual", HValue::Empty);
    // The next number is then 5, padded to five digits as "00005".
    GetSignSettings()->SetValue("Max", HValue(4));
    Form("B", "b");
    ModifyCompany(b, m_request, m_uploads);
    EXPECT_EQ("00005", Sign(b));
    Form("D", "d");
    ModifyCompany(d, m_request, m_uploads);
    EXPECT_EQ("S-2", Sign(d));
}

TEST_F(CompanyCardTest, FormChecksComeBeforeAnyCard) {
    HTarget* settings = Settings("Company");
    HTarget* tel = NewObject();
    ASSERT_EQ(1, settings->SetObject("Tel", tel));
    tel->SetValue("Necessary", HValue(1));
    struct Case {
        std::string name;
        std::string yomi;
        std::string url;
        std::string tel;
        // Zero means the form is accepted; the other values are the expected error codes.
        int32_t code;
    } cases[] = {
        {"  ", "a", "", "1", 10204},                     // blank name
        {"Acme", "", "", "1", 10204},                    // empty reading
        {"Acme", "123", "", "1", 14003},                 // digits are no reading
        {"Acme", "acme", "javascript:alert(1)", "1", 14005},
        {"Acme", "acme", " JaVaScRiPt:x", "1", 14005},
        {"Acme", "acme", "https://acme.example/", "", 10204},  // required "Tel"
        {"Acme", "acme", "https://acme.example/", "1", 0},      // Latin reading
        {"Acme", Bytes("b1 b2"), "ftp://x", "1", 0},             // half-width kana
    };
    for (const Case& c : cases) {
        // Both counts are taken before the call, so a refused form is caught whether it leaves a
        // card or just an index entry behind.
        const int32_t before = CardCount();
        const int32_t indexed = GetCompanyKeyIndex()->GetCount();
        Form(c.name.c_str(), c.yomi.c_str());
        Arg("CompanyURL", c.url);
        Arg("CompanyTel", c.tel);
        EXPECT_EQ(c.code, Code([&] { CreateCompany(0, m_request, m_uploads, 0); }))
            << "'" << c.name << "' '" << c.yomi << "' '" << c.url << "'";
        EXPECT_EQ(before + (c.code == 0 ? 1 : 0), CardCount());
        EXPECT_EQ(indexed + (c.code == 0 ? 1 : 0), GetCompanyKeyIndex()->GetCount());
    }
    // A refused change leaves the card and its index entries as they were.
    tel->SetValue("Necessary", HValue::Empty);
    const uint32_t id = Create("Keep", "keep");
    Form("Changed", "changed");
    Arg("CompanyURL", "javascript:void(0)");
    EXPECT_EQ(14005, Code([&] { ModifyCompany(id, m_request, m_uploads); }));
    EXPECT_STREQ("Keep", Card(id)->GetValue("Name").GetText());
    HString key;
    ASSERT_TRUE(MakeReadingKey("keep", key));
    EXPECT_EQ(1, GetCompanyKeyIndex()->Contains(Text(key.GetText()), id));
    // The request still carries the refused URL, yet the answer is 501, so an unknown card is
    // reported ahead of the form's checks.
    EXPECT_EQ(501, Code([&] { ModifyCompany(987654, m_request, m_uploads); }));
}

TEST_F(CompanyCardTest, ReadingChangeMovesEveryIndexOnDisk) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 missing";
    HTarget* member = NewUser();
    Form("Acme", "abc");
    Arg("CompanyURL", "http://acme.example");
    const uint32_t id = CreateCompany(0, m_request, m_uploads, 0);
    HObject* card = Card(id);
    // Two member users list the card in their personal company indexes.
    HObject* users = GetOrCreateChild(card, "Users", 3, "Items");
    auto* list = static_cast<HVector*>(users->QueryType(HTYPE_VECTOR));
    for (HTarget* user : {m_user, member}) {
        // Both sides are set up by hand: the card's list names the user, and that user's index
        // holds the card under its present "Key". The change has to find and move these entries
        // too.
        list->Add(HValue(static_cast<int32_t>(user->GetOID())));
        ASSERT_EQ(1, GetUserCompanyIndex(0, user->GetOID())->Add(card->GetValue("Key"), card));
    }
    NewRequest();
    Arg("LastName", "Ito");
    Arg("LastYomi", "ito");
    const uint32_t person = CreatePerson(0, m_request, m_uploads, id, 0, 0);

    // Name and URL stay the same, so the moved entries can come from the new reading alone.
    Form("Acme", "xyz");
    Arg("CompanyURL", "http://acme.example");
    ASSERT_EQ(1, ModifyCompany(id, m_request, m_uploads));
    EXPECT_NE(nullptr, strstr(AsCollection(GetPersonCards())->Lookup(person)->GetValue("SearchCompany").GetText(), "xyz"));
    HString oldKey;
    HString newKey;
    ASSERT_TRUE(MakeReadingKey("abc", oldKey));
    ASSERT_TRUE(MakeReadingKey("xyz", newKey));
    const uint32_t indexes[] = {GetCompanyKeyIndex()->GetOID(),
                                GetUserCompanyIndex(0, m_user->GetOID())->GetOID(),
                                GetUserCompanyIndex(0, member->GetOID())->GetOID()};
    std::string command;
    for (uint32_t index : indexes) {
        // Needs QORIN_SOURCE_DIR in the environment. The semicolon lets the later readers run even
        // if one fails, and their output is searched as one text.
        command += "python3 '" + std::string(std::getenv("QORIN_SOURCE_DIR")) +
                   "/tests/odb/btree_reader.py' '" + m_path + "' " + std::to_string(index) + "; ";
    }
    const std::string out = CommitAndRun(command);
    const std::string moved = "entry " + std::to_string(id) + " " + Hex(newKey.GetText());
    const std::string stale = "entry " + std::to_string(id) + " " + Hex(oldKey.GetText());
    size_t count = 0;
    for (size_t at = out.find(moved); at != std::string::npos; at = out.find(moved, at + 1)) ++count;
    // One entry under the new key for the shared index and one for each of the two personal
    // indexes.
    EXPECT_EQ(3u, count) << out;
    EXPECT_EQ(std::string::npos, out.find(stale)) << out;
    EXPECT_EQ(std::string::npos, out.find("error")) << out;
}

TEST_F(CompanyCardTest, DeleteLeavesPersonsWithoutCompanyText) {
    const uint32_t id = Create("Acme", "acme");
    NewRequest();
    Arg("LastName", "Ito");
    Arg("LastYomi", "ito");
    const uint32_t person = CreatePerson(0, m_request, m_uploads, id, 0, 0);
    HObject* card = AsCollection(GetPersonCards())->Lookup(person);
    // Checked before the deletion, so that the text's later absence shows a real change.
    EXPECT_NE(nullptr, strstr(card->GetValue("SearchCompany").GetText(), "Acme"));
    EXPECT_NE(0, DeleteCompany(id));
    // The cleared text is a single line break, not an empty string.
    EXPECT_STREQ("\n", card->GetValue("SearchCompany").GetText());
    EXPECT_EQ(nullptr, Card(id));
    EXPECT_EQ(0, GetCompanyKeyIndex()->GetCount());
    // The card is already gone, and a second deletion answers 0 without raising an error.
    EXPECT_EQ(0, DeleteCompany(id));
}

TEST_F(CompanyCardTest, BooksAndPrivateCardsAreGuarded) {
    EXPECT_EQ(15120, Code([&] { Form("A", "a"); CreateCompany(4242, m_request, m_uploads, 0); }));
    CreateAddressBook(Text("Book"));
    const uint32_t book = AsCollection(GetAddressBooks())->GetTail()->GetOID();
    // The card is made before the access setting below, which would refuse its creation with
    // 15122.
    const uint32_t inBook = [&] {
        Form("In book", "a");
        return CreateCompany(book, m_request, m_uploads, 0);
    }();
    EXPECT_EQ(book, AsTarget(Card(inBook))->GetRelation("Book")->GetOID());
    GetOrCreateChild(GetBookObject(book), "Access", 2, "Access")->SetValue("All", HValue(10));
    EXPECT_EQ(15122, Code([&] { Form("B", "b"); CreateCompany(book, m_request, m_uploads, 0); }));
    EXPECT_EQ(15122, Code([&] { Form("C", "c"); ModifyCompany(inBook, m_request, m_uploads); }));
    EXPECT_EQ(15122, Code([&] { DeleteCompany(inBook); }));

    // Another user's private card: refused to a request, allowed to an
    // administrator.
    HTarget* other = NewUser();
    const uint32_t id = Create("Private", "p");
    Card(id)->SetValue("Private", HValue(1));
    Card(id)->SetValue("UID", HValue(static_cast<int32_t>(other->GetOID())));
    AsRequest();
    Form("Mine now", "m");
    EXPECT_EQ(10103, Code([&] { ModifyCompany(id, m_request, m_uploads); }));
    EXPECT_EQ(10103, Code([&] { DeleteCompany(id); }));
    EXPECT_STREQ("Private", Card(id)->GetValue("Name").GetText());
    m_system->administrator = true;
    // The form is still the one refused above; the administrator flag alone makes the difference.
    EXPECT_EQ(1, ModifyCompany(id, m_request, m_uploads));
    EXPECT_NE(0, DeleteCompany(id));
}

}  // namespace
