// Person cards: the form's checks, private cards and their owner's index,
// the mail address map, group trimming when a card turns private, company
// links, and who may change another user's private card.

#include "QorinObject/Address/HAddressPersonCards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CardTestSupport.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressKeys.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "odb/HMap.h"
#include "server/HObjectPath.h"

namespace {

using namespace address_test;

HMap* AsMap(HObject* object) { return static_cast<HMap*>(object->QueryType(HTYPE_MAP)); }

class PersonCardTest : public CardTest {
protected:
    void Form(const std::string& last, const std::string& first, const std::string& lastYomi,
              const std::string& firstYomi) {
        NewRequest();
        Arg("LastName", last);
        Arg("FirstName", first);
        Arg("LastYomi", lastYomi);
        Arg("FirstYomi", firstYomi);
    }
    uint32_t Create(const char* last, const char* yomi, int32_t isPrivate = 0,
                    uint32_t company = 0) {
        Form(last, "", yomi, "");
        return CreatePerson(0, m_request, m_uploads, company, isPrivate, 0);
    }
    HObject* Card(uint32_t id) { return AsCollection(GetPersonCards())->Lookup(id); }
    int32_t CardCount() { return AsCollection(GetPersonCards())->GetCount(); }
    // The object IDs of the person's entries under the address.
    std::vector<uint32_t> MailEntries(const char* address, uint32_t person) {
        std::vector<uint32_t> out;
        HCollection* entries = AsCollection(AsMap(GetMailAddressMap())->Lookup(Text(address)));
        for (HIterator* it = entries == nullptr ? nullptr : entries->GetIterator();
             it != nullptr && it->HasNext();) {
            HObject* entry = it->GetNext();
            if (entry != nullptr && entry->GetValue("PID").GetDWord() == person) {
                out.push_back(entry->GetOID());
            }
        }
        return out;
    }
    // A personal group of the user (its "PersonIndex" made).
    HObject* NewGroup(uint32_t user) {
        HObject* groups = GetOrCreateChild(GetUserAddressData(0, user), "Groups", 5, "List");
        HObject* group = NewObjectOfClass("Object", groups);
        EXPECT_EQ(1, AsCollection(groups)->Add(group));
        GetOrCreateRelation(group, "PersonIndex", 3, "AUGPs", "AddressPersonList");
        return group;
    }
    static HCollection* Members(HObject* group) {
        return AsCollection(AsTarget(group)->GetRelationOfKind("PersonIndex", 3));
    }
    void Join(HObject* group, HObject* person) {
        GetOrCreateRelation(person, "AUGPs", 3, "PersonIndex", "Relation");
        EXPECT_EQ(1, Members(group)->Add(person));
    }
};

TEST_F(PersonCardTest, NamesAndReadings) {
    const std::string fullWidthBlank = Bytes("81 40");
    struct Case {
        std::string last, first, lastYomi, firstYomi;
        int32_t code;
    } cases[] = {
        {"", "Taro", "", "taro", 0},             // first name only
        {"Ito", "", "ito", "", 0},               // last name only
        {"", "", "123", "", 10204},              // no name: before the reading
        {" ", fullWidthBlank, "", "", 10204},    // blank names
        {"Ito", "Taro", "", "", 10204},          // "Yomi" is a single space
        {"Ito", "", "1to", "", 14003},           // not a reading
        {"Ito", "", Bytes("82 a0"), "", 0},      // hiragana
    };
    for (const Case& c : cases) {
        const int32_t before = CardCount();
        const int32_t indexed = GetPersonKeyIndex()->GetCount();
        Form(c.last, c.first, c.lastYomi, c.firstYomi);
        EXPECT_EQ(c.code, Code([&] { CreatePerson(0, m_request, m_uploads, 0, 0, 0); }))
            << "'" << c.last << "' '" << c.first << "' '" << c.lastYomi << "'";
        EXPECT_EQ(before + (c.code == 0 ? 1 : 0), CardCount());
        EXPECT_EQ(indexed + (c.code == 0 ? 1 : 0), GetPersonKeyIndex()->GetCount());
    }
    const uint32_t id = Create("Ito", "ito");
    EXPECT_STREQ("\n", Card(id)->GetValue("SearchCompany").GetText());
    EXPECT_EQ(m_system->GetRequestTime(), Card(id)->GetValue("Version").GetInt());
    // An image upload needs an image name.
    Form("Ito", "", "ito", "");
    Upload("Image", "photo.exe", "MZ");
    EXPECT_EQ(14002, Code([&] { ModifyPerson(id, m_request, m_uploads); }));
    EXPECT_TRUE(Card(id)->GetValue("Image").IsEmpty());
}

// A private card for a book is refused before anything is made: after the
// commit a second connection to the store finds no person card.
TEST_F(PersonCardTest, PrivateCardOfABookIsRefusedBeforeAnything) {
    if (!test_components::HavePython("sqlite3")) GTEST_SKIP() << "python3 sqlite3 missing";
    CreateAddressBook(Text("Book"));
    const uint32_t book = AsCollection(GetAddressBooks())->GetTail()->GetOID();
    Form("Ito", "", "ito", "");
    Arg("Mail", "ito@example.com");
    EXPECT_EQ(15123, Code([&] { CreatePerson(book, m_request, m_uploads, 0, 1, 0); }));
    const std::string out = CommitAndRun(
        "python3 -c \"import sqlite3,struct,sys\n"
        "db = sqlite3.connect(sys.argv[1])\n"
        "names = []\n"
        "for (blob,) in db.execute('SELECT object_data FROM vesk_main'):\n"
        "    n = struct.unpack_from('<i', blob, 8)[0]\n"
        "    names.append(bytes(blob[12:12 + n]).decode())\n"
        "print(names.count('AddressPerson'), names.count('StringMap'), len(names) > 0)\" '" +
        m_path + "'");
    EXPECT_EQ("0 0 True\n", out);
}

TEST_F(PersonCardTest, MailEntriesFollowTheMailText) {
    Form("Ito", "", "ito", "");
    Arg("Mail", "a@x,b@x, a@x");
    const uint32_t id = CreatePerson(0, m_request, m_uploads, 0, 0, 0);
    ASSERT_EQ(1u, MailEntries("a@x", id).size());
    const std::vector<uint32_t> b = MailEntries("b@x", id);
    ASSERT_EQ(1u, b.size());
    Form("Ito", "", "ito", "");
    Arg("Mail", "b@x c@x");
    ModifyPerson(id, m_request, m_uploads);
    EXPECT_TRUE(MailEntries("a@x", id).empty());
    EXPECT_EQ(b, MailEntries("b@x", id));  // kept, not made again
    EXPECT_EQ(1u, MailEntries("c@x", id).size());
    DeletePerson(id);
    EXPECT_TRUE(MailEntries("b@x", id).empty());
    EXPECT_TRUE(MailEntries("c@x", id).empty());
}

TEST_F(PersonCardTest, MakingACardPrivateTrimsItsGroups) {
    HTarget* other = NewUser();
    struct Case {
        std::vector<int> in;    // 0, 1: the owner's groups; 2: another user's
        std::vector<int> kept;  // the groups that list the card afterwards
    } cases[] = {
        {{0, 1, 2}, {0}},
        {{1, 2}, {1}},
        {{2}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        const uint32_t id = Create("Ito", "ito");
        HObject* card = Card(id);
        std::vector<HObject*> groups = {NewGroup(m_user->GetOID()), NewGroup(m_user->GetOID()),
                                        NewGroup(other->GetOID())};
        for (int g : c.in) Join(groups[g], card);
        EXPECT_EQ(1, MakePersonPrivate(id));
        EXPECT_EQ(0, MakePersonPrivate(id));
        for (int g = 0; g < 3; ++g) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), g) != c.kept.end();
            EXPECT_EQ(kept ? 1 : 0, Members(groups[g])->ContainsOID(id)) << "group " << g;
        }
        EXPECT_EQ(1, GetUserPrivatePersonIndex(m_user->GetOID())->Contains(card->GetValue("Key"), id));
        EXPECT_EQ(1, MakePersonPublic(id));
        EXPECT_EQ(0, GetUserPrivatePersonIndex(m_user->GetOID())->Contains(card->GetValue("Key"), id));
        EXPECT_TRUE(card->GetValue("Private").IsEmpty());
    }
}

TEST_F(PersonCardTest, CompanyLinksKeepTheSearchTexts) {
    NewRequest();
    Arg("CompanyName", "Acme");
    Arg("CompanyYomi", "acme");
    const uint32_t acme = CreateCompany(0, m_request, m_uploads, 0);
    NewRequest();
    Arg("CompanyName", "Bolt");
    Arg("CompanyYomi", "bolt");
    const uint32_t bolt = CreateCompany(0, m_request, m_uploads, 0);
    HObject* acmeCard = AsCollection(GetAddressCards())->Lookup(acme);
    HObject* boltCard = AsCollection(GetAddressCards())->Lookup(bolt);
    const uint32_t ito = Create("Ito", "ito", 0, acme);
    const uint32_t abe = Create("Abe", "abe", 0, acme);
    // The person list is sorted by reading key.
    EXPECT_STREQ("Abe\nabe\nIto\nito\n", acmeCard->GetValue("SearchPerson").GetText());
    EXPECT_NE(nullptr, strstr(Card(ito)->GetValue("SearchCompany").GetText(), "Acme"));

    // Moving a person: both companies rebuild their texts.
    EXPECT_EQ(1, SetPersonCompany(ito, bolt));
    EXPECT_STREQ("Abe\nabe\n", acmeCard->GetValue("SearchPerson").GetText());
    EXPECT_STREQ("Ito\nito\n", boltCard->GetValue("SearchPerson").GetText());
    EXPECT_NE(nullptr, strstr(Card(ito)->GetValue("SearchCompany").GetText(), "Bolt"));
    EXPECT_EQ(1, SetPersonCompany(ito, 0));
    EXPECT_STREQ("\n", boltCard->GetValue("SearchPerson").GetText());
    EXPECT_STREQ("\n", Card(ito)->GetValue("SearchCompany").GetText());
    EXPECT_EQ(501, Code([&] { SetPersonCompany(ito, 987654); }));

    // Deleting a person rebuilds its company's text.
    EXPECT_NE(0, DeletePerson(abe));
    EXPECT_STREQ("\n", acmeCard->GetValue("SearchPerson").GetText());
    EXPECT_EQ(0, DeletePerson(abe));
    EXPECT_EQ(501, Code([&] { Create("X", "x", 0, 987654); }));
}

TEST_F(PersonCardTest, AnotherUsersPrivateCard) {
    HTarget* owner = NewUser();
    HTarget* me = m_user;
    Login(owner);
    const uint32_t id = Create("Ito", "ito", 1);
    const uint32_t shared = Create("Abe", "abe");
    EXPECT_EQ(owner->GetOID(), Card(id)->GetValue("UID").GetDWord());
    Login(me);
    AsRequest();
    Form("Changed", "", "changed", "");
    EXPECT_EQ(10103, Code([&] { ModifyPerson(id, m_request, m_uploads); }));
    EXPECT_EQ(10103, Code([&] { DeletePerson(id); }));
    EXPECT_EQ(10103, Code([&] { MakePersonPublic(id); }));
    EXPECT_EQ(10103, Code([&] { SetPersonCompany(id, 0); }));
    // Only the owner makes a card private, also through a change.
    EXPECT_EQ(10103, Code([&] { MakePersonPrivate(shared); }));
    Form("Abe", "", "abe", "");
    Arg("Private", "1");
    EXPECT_EQ(10103, Code([&] { ModifyPerson(shared, m_request, m_uploads); }));
    EXPECT_TRUE(Card(shared)->GetValue("Private").IsEmpty());
    EXPECT_STREQ("Ito", Card(id)->GetValue("LastName").GetText());

    // An administrator changes it; the key moves in the owner's index, not
    // in his own.
    m_system->administrator = true;
    Form("Ito", "", "zed", "");
    Arg("Private", "1");
    EXPECT_EQ(1, ModifyPerson(id, m_request, m_uploads));
    HString key;
    ASSERT_TRUE(MakeReadingKey("zed", key));
    EXPECT_EQ(1, GetUserPrivatePersonIndex(owner->GetOID())->Contains(Text(key.GetText()), id));
    EXPECT_EQ(0, GetUserPrivatePersonIndex(me->GetOID())->GetCount());
    EXPECT_EQ(1, GetPersonKeyIndex()->Contains(Text(key.GetText()), id));
    // Made public by the request's "Private" 0: the owner's entry goes.
    Form("Ito", "", "zed", "");
    Arg("Private", "0");
    EXPECT_EQ(1, ModifyPerson(id, m_request, m_uploads));
    EXPECT_EQ(0, GetUserPrivatePersonIndex(owner->GetOID())->GetCount());
    EXPECT_NE(0, DeletePerson(id));
}

// A public person joining a company has its text put at its place in the
// company's person search text when the stored text is the one last
// written for the same members; the texts must be those of the full rebuild
// at every join. The same seeded sequences of creating, changing, moving,
// deleting and privatising persons over five companies (readings of few
// letters, so that a new person lands first, last and between), with
// settings switched, a company text overwritten by another writer and a
// member changed and its company rebuilt by another thread in between, run
// once as they are and once with the written texts forgotten before every
// step (so every join rebuilds): the companies' "Search..." values, in
// stored order, are the same bytes after every step.
class CompanySearchSequenceTest : public PersonCardTest {
protected:
    // One run of the sequence; the log holds every step's outcome and texts.
    std::vector<std::string> Run(uint32_t seed, bool rebuildEveryJoin) {
        std::vector<std::string> log;
        // Rights are checked as in a request: another user's private card
        // is refused alike in both runs.
        AsRequest();
        std::mt19937 random(seed);
        auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
        auto reading = [&] {
            std::string text;
            for (size_t i = 0, n = 1 + pick(2); i < n; ++i) text += static_cast<char>('a' + pick(3));
            return text;
        };
        auto form = [&] {
            const std::string yomi = reading();
            Form("N" + std::to_string(pick(1000)), pick(2) ? "F" : "", yomi, pick(3) ? "" : "y");
            if (pick(2)) Arg("Memo", "m" + std::to_string(pick(100)));
            if (pick(3) == 0) Arg("Tel", "t" + std::to_string(pick(100)));
        };
        HTarget* other = NewUser();
        HTarget* owners[] = {m_user, other};
        std::vector<uint32_t> companies;
        for (const char* name : {"Acme", "Bolt", "Cole", "Dale", "Eton"}) {
            NewRequest();
            Arg("CompanyName", name);
            Arg("CompanyYomi", name);
            companies.push_back(CreateCompany(0, m_request, m_uploads, 0));
        }
        std::vector<uint32_t> persons;
        for (int step = 0; step < 150; ++step) {
            if (rebuildEveryJoin) ForgetCompanyPersonSearchTexts();
            const size_t what = pick(40);
            std::string outcome = std::to_string(what);
            if (what < 24 || persons.empty()) {
                Login(owners[pick(2)]);
                form();
                const uint32_t company = pick(6) == 0 ? 0 : companies[pick(companies.size())];
                const int32_t isPrivate = pick(10) == 0 ? 1 : 0;
                uint32_t id = 0;
                outcome += " " + std::to_string(Code([&] {
                    id = CreatePerson(0, m_request, m_uploads, company, isPrivate, 0);
                }));
                if (id != 0) persons.push_back(id);
            } else if (what < 28) {
                const uint32_t id = persons[pick(persons.size())];
                Login(m_user);
                m_system->administrator = true;
                form();
                if (pick(4) == 0) Arg("Private", "1");
                outcome += " " + std::to_string(Code([&] { ModifyPerson(id, m_request, m_uploads); }));
                m_system->administrator = false;
            } else if (what < 32) {
                const uint32_t id = persons[pick(persons.size())];
                const uint32_t company = pick(4) == 0 ? 0 : companies[pick(companies.size())];
                outcome += " " + std::to_string(Code([&] { SetPersonCompany(id, company); }));
            } else if (what < 34) {
                const size_t at = pick(persons.size());
                outcome += " " + std::to_string(Code([&] { DeletePerson(persons[at]); }));
                persons.erase(persons.begin() + static_cast<std::ptrdiff_t>(at));
            } else if (what < 36) {
                const uint32_t id = persons[pick(persons.size())];
                Login(owners[pick(2)]);
                outcome += " " + std::to_string(Code([&] {
                    if (pick(2)) {
                        MakePersonPrivate(id);
                    } else {
                        MakePersonPublic(id);
                    }
                }));
            } else if (what < 37) {
                Disable("Person", pick(2) ? "Memo" : "Tel", Text(pick(2) ? "1" : ""));
            } else if (what < 38) {
                // Another writer, or a text from before this process.
                HObject* company = AsCollection(GetAddressCards())->Lookup(companies[pick(companies.size())]);
                company->SetValue("SearchPerson", Text(pick(2) ? "x\n" : ""));
            } else if (what < 39) {
                // Another thread changes a member and rebuilds its company:
                // this thread's last written text is no longer the stored one.
                HObject* person = Card(persons[pick(persons.size())]);
                person->SetValue("Memo", Text("other thread " + std::to_string(step)));
                if (HObject* company = AsTarget(person)->GetRelation("Company")) {
                    std::thread([company] { RebuildCompanyPersonSearch(company); }).join();
                }
            } else {
                Commit();
            }
            log.push_back(outcome);
            for (uint32_t id : companies) {
                HTarget* company = AsTarget(AsCollection(GetAddressCards())->Lookup(id));
                HHashMapStringToValue& map = company->GetProperties().m_map;
                std::string texts;
                for (HPosition pos = map.GetStartPosition(); pos != nullptr;) {
                    auto* assoc = map.GetNextAssocNode(pos);
                    const std::string name = map.GetKeyAt(assoc).GetText();
                    if (name.rfind("Search", 0) != 0) continue;
                    const HValue& value = map.GetValueRefAt(assoc);
                    texts += name + " " + std::to_string(value.GetType()) + " [" +
                             value.GetText() + "] ";
                }
                log.push_back(texts);
            }
        }
        return log;
    }
};

TEST_F(CompanySearchSequenceTest, ExtendedTextsAreTheRebuiltOnes) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        ForgetCompanyPersonSearchTexts();
        const std::vector<std::string> extended = Run(seed, false);
        TearDown();
        SetUp();
        const std::vector<std::string> rebuilt = Run(seed, true);
        TearDown();
        SetUp();
        ASSERT_EQ(extended.size(), rebuilt.size());
        for (size_t i = 0; i < extended.size(); ++i) {
            ASSERT_EQ(extended[i], rebuilt[i]) << "entry " << i;
        }
    }
}

}  // namespace
