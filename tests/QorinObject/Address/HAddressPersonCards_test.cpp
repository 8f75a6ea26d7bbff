// Person cards: the form's checks, private cards and their owner's index,
// the mail address map, group trimming when a card turns private, company
// links, and who may change another user's private card.

#include "QorinObject/Address/HAddressPersonCards.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "CardTestSupport.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressFormValues.h"
#include "QorinObject/Address/HAddressItemSettings.h"
#include "QorinObject/Address/HAddressKeys.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "odb/HMap.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HRecordStamps.h"

namespace {

using namespace address_test;

HMap* AsMap(HObject* object) { return static_cast<HMap*>(object->QueryType(HTYPE_MAP)); }

// Every row of the store file at path, "oid hex-bytes", in object ID order.
std::vector<std::string> StoreRows(const std::string& path) {
    std::vector<std::string> rows;
    sqlite3* connection = nullptr;
    if (sqlite3_open(path.c_str(), &connection) != SQLITE_OK) {
        sqlite3_close(connection);
        return rows;
    }
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(connection, "SELECT oid, object_data FROM vesk_main ORDER BY oid", -1,
                       &select, nullptr);
    while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
        std::string row = std::to_string(sqlite3_column_int64(select, 0)) + " ";
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(select, 1));
        for (int i = 0, n = sqlite3_column_bytes(select, 1); i < n; ++i) {
            row += "0123456789abcdef"[blob[i] >> 4];
            row += "0123456789abcdef"[blob[i] & 15];
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(select);
    sqlite3_close(connection);
    return rows;
}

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

// The stored properties of a card in order: name, type and text of each.
std::string StoredProperties(HObject* card) {
    std::string out;
    HHashMapStringToValue& map = AsTarget(card)->GetProperties().m_map;
    for (HPosition pos = map.GetStartPosition(); pos != nullptr;) {
        auto* assoc = map.GetNextAssocNode(pos);
        out += assoc->key.GetText();
        out += ':' + std::to_string(assoc->value.GetType()) + ':';
        out += assoc->value.GetText();
        out += '\n';
    }
    return out;
}

// CreatePerson and ModifyPerson check the form once and then store it.
// Reference: the steps as they ran before, which checked the form again in
// the field step (CheckPersonRequest, then ApplyPersonRequest with its own
// checks). Seeded forms, good and bad (blank names, empty and invalid
// readings, a required field and a required item left empty, a disabled
// field), each made into a card both ways and then changed both ways: the
// same error or none, and the same stored properties in order, type and
// text.
TEST_F(PersonCardTest, CheckedOnceAgreesWithTheFormCheckedAgain) {
    NewRequest();
    Arg("CompanyName", "Acme");
    Arg("CompanyYomi", "acme");
    const uint32_t acme = CreateCompany(0, m_request, m_uploads, 0);
    HObject* company = AsCollection(GetAddressCards())->Lookup(acme);
    ASSERT_EQ(1, SetPersonFieldSettings("Post", 0, 1));
    ASSERT_EQ(1, SetPersonFieldSettings("Tel", 1, 1));
    const uint32_t item = AddPersonItem(Text("Extra"), Text("Text"), 1, Text(""));
    const uint32_t other = AddPersonItem(Text("Note"), Text("Text"), 0, Text(""));
    const char* const names[] = {"Yamada", "Ito", "Abe"};
    const char* const readings[] = {"yamada", "ito", "abe"};
    const char* const texts[] = {"a@x.example", "a@x.example, b@y.example", "chief", "x y"};
    // Texts that a check refuses where they are required or must be valid.
    const char* const bad[] = {"", " ", "!?"};
    std::mt19937 random(1216);
    // One time in eight a bad text, or no argument at all.
    const auto arg = [&](const char* name, const auto& good) {
        const unsigned roll = random() % 16;
        if (roll == 0) return;
        Arg(name, roll == 1 ? bad[random() % std::size(bad)] : good[random() % std::size(good)]);
    };
    const auto form = [&] {
        NewRequest();
        for (const char* name : {"LastName", "FirstName"}) arg(name, names);
        for (const char* name : {"LastYomi", "FirstYomi"}) arg(name, readings);
        for (const char* field : {"Post", "Tel", "Mail", "Memo"}) arg(field, texts);
        arg(std::to_string(item).c_str(), texts);
        arg(std::to_string(other).c_str(), texts);
    };
    const auto requestTime = [] {
        HValue time;
        time.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
        return time;
    };
    int stored = 0;
    int refused = 0;
    for (int round = 0; round < 200; ++round) {
        HObject* link = random() % 2 == 0 ? company : nullptr;
        form();
        uint32_t ours = 0;
        const int32_t cards = CardCount();
        const int32_t ourCode =
            Code([&] { ours = CreatePerson(0, m_request, m_uploads, link ? acme : 0, 0, 0); });
        const int32_t ourCards = CardCount() - cards;
        HObject* before = nullptr;
        const int32_t beforeCode = Code([&] {
            CheckPersonRequest(m_request, m_uploads);
            before = NewPersonCard();
            ApplyPersonRequest(before, m_request, m_uploads);
            IndexNewPerson(before, 0, false);
            LinkNewPersonToCompany(before, link);
        });
        ASSERT_EQ(beforeCode, ourCode) << round;
        // A refused form leaves no card behind either way.
        EXPECT_EQ(CardCount() - cards - ourCards, ourCards) << round;
        if (ourCode != 0) {
            ++refused;
            continue;
        }
        ASSERT_NE(nullptr, before);
        EXPECT_EQ(StoredProperties(before), StoredProperties(Card(ours))) << round;

        form();
        const std::string unchanged = StoredProperties(Card(ours));
        const int32_t changeCode = Code([&] { ModifyPerson(ours, m_request, m_uploads); });
        const int32_t changeBeforeCode = Code([&] {
            CheckPersonRequest(m_request, m_uploads);
            SetModifier(before, nullptr);
            before->SetValue("Version", requestTime());
            ApplyPersonRequest(before, m_request, m_uploads);
        });
        ASSERT_EQ(changeBeforeCode, changeCode) << round;
        if (changeCode != 0) {
            EXPECT_EQ(unchanged, StoredProperties(Card(ours))) << round;
            ++refused;
            continue;
        }
        EXPECT_EQ(StoredProperties(before), StoredProperties(Card(ours))) << round;
        ++stored;
    }
    // Both kinds of form came up.
    EXPECT_GT(stored, 10);
    EXPECT_GT(refused, 10);
}

// The person operations of a seeded run (cards made, changed, moved between
// companies, made private and public, deleted; values changed outside them;
// commits) answer the same, leave the companies' properties (their search
// texts) the same after every step and the same stored rows whether the
// companies' person search is rebuilt from kept member shares joined in one
// block, the form's fields are read once and looked up through an index,
// the search texts take their room at once, or every member and field is
// read again. Each way runs in a store of its
// own.
TEST_F(PersonCardTest, PersonStepsStoreTheSameThroughTheShortPaths) {
    const auto run = [&](const std::string& path, bool kept) {
        SetCompanySearchMemberShares(kept);
        SetCompanySearchSharesJoinedOnce(kept);
        SetPersonFormReadOnce(kept);
        SetAddressFormIndexed(kept);
        SetSearchTextsSized(kept);
        std::vector<int32_t> codes;
        std::vector<std::string> companyTexts;
        {
            HSQLiteDatabase store;
            CreateAddressStore(store, path);
            std::mt19937 random(2024);
            const auto word = [&](int length) {
                std::string text;
                for (int i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 6);
                return text;
            };
            std::vector<uint32_t> companies;
            for (int c = 0; c < 4; ++c) {
                NewRequest();
                Arg("CompanyName", "Company" + std::to_string(c));
                Arg("CompanyYomi", word(4));
                companies.push_back(CreateCompany(0, m_request, m_uploads, 0));
            }
            std::vector<uint32_t> persons;
            const auto form = [&] {
                Form(random() % 9 == 0 ? "" : "N" + word(2), word(1), word(3), "");
                Arg("Mail", "m" + word(1) + "@x.example, m" + word(1) + "@y.example");
                for (const char* field : {"Post", "Tel", "Memo"}) {
                    if (random() % 3 == 0) Arg(field, word(2));
                }
                if (random() % 3 == 0) Arg("Private", random() % 2 == 0 ? "1" : "0");
            };
            const auto anyPerson = [&] { return persons[random() % persons.size()]; };
            for (int step = 0; step < 300; ++step) {
                const unsigned kind = persons.empty() ? 0 : random() % 100;
                if (kind < 35) {
                    form();
                    const uint32_t company = random() % 5 == 0 ? 0 : companies[random() % 4];
                    uint32_t id = 0;
                    codes.push_back(Code([&] {
                        id = CreatePerson(0, m_request, m_uploads, company,
                                          random() % 6 == 0 ? 1 : 0, 0);
                    }));
                    if (id != 0) persons.push_back(id);
                } else if (kind < 65) {
                    form();
                    const uint32_t id = anyPerson();
                    codes.push_back(
                        Code([&] { codes.push_back(ModifyPerson(id, m_request, m_uploads)); }));
                } else if (kind < 75) {
                    const uint32_t id = anyPerson();
                    const uint32_t company = random() % 4 == 0 ? 0 : companies[random() % 4];
                    codes.push_back(Code([&] { codes.push_back(SetPersonCompany(id, company)); }));
                } else if (kind < 82) {
                    const uint32_t id = anyPerson();
                    const bool toPrivate = random() % 2 == 0;
                    codes.push_back(Code([&] {
                        codes.push_back(toPrivate ? MakePersonPrivate(id) : MakePersonPublic(id));
                    }));
                } else if (kind < 86) {
                    const size_t at = random() % persons.size();
                    codes.push_back(Code([&] { codes.push_back(DeletePerson(persons[at])); }));
                    persons.erase(persons.begin() + static_cast<std::ptrdiff_t>(at));
                } else if (kind < 92) {
                    // A change outside the operations, found by the next rebuild.
                    Card(anyPerson())->SetValue("FirstName", Text(word(2)));
                } else {
                    EXPECT_EQ(1, store.Commit(0));
                }
                for (uint32_t company : companies) {
                    companyTexts.push_back(
                        StoredProperties(AsCollection(GetAddressCards())->Lookup(company)));
                }
            }
            EXPECT_EQ(1, store.Commit(0));
            EXPECT_EQ(1, store.Close());
        }
        m_system->address = m_root;
        SetCompanySearchMemberShares(true);
        SetCompanySearchSharesJoinedOnce(true);
        SetPersonFormReadOnce(true);
        SetAddressFormIndexed(true);
        SetSearchTextsSized(true);
        return std::make_tuple(codes, StoreRows(path), companyTexts);
    };
    const auto kept = run(m_dir + "/kept.db", true);
    const auto walked = run(m_dir + "/walked.db", false);
    EXPECT_EQ(std::get<0>(kept), std::get<0>(walked));
    const std::vector<std::string>& keptTexts = std::get<2>(kept);
    ASSERT_EQ(keptTexts.size(), std::get<2>(walked).size());
    for (size_t i = 0; i < keptTexts.size(); ++i) {
        ASSERT_EQ(keptTexts[i], std::get<2>(walked)[i]) << "step " << i / 4;
    }
    const auto& keptRows = std::get<1>(kept);
    const auto& walkedRows = std::get<1>(walked);
    ASSERT_EQ(keptRows.size(), walkedRows.size());
    EXPECT_GT(keptRows.size(), 300u);
    for (size_t i = 0; i < keptRows.size(); ++i) {
        ASSERT_EQ(keptRows[i], walkedRows[i]) << "row " << i;
    }
    std::remove((m_dir + "/kept.db").c_str());
    std::remove((m_dir + "/walked.db").c_str());
}

// Seeded person creations, reading changes and removals filed through
// address nodes that search by their key hints and through nodes that call
// the full compare at every step: the same answers, the same index walk and
// the same stored rows. The readings share long prefixes and mix
// half-width kana and full-width kana (trail bytes that look like ASCII),
// both cases and spaces; enough persons for a tree of several levels.
TEST_F(PersonCardTest, PersonIndexFilesTheSameWithAndWithoutKeyHints) {
    const auto run = [&](const std::string& path, bool hints) {
        SetAddressNodeHints(hints);
        std::vector<int32_t> codes;
        std::vector<std::string> walk;
        {
            HSQLiteDatabase store;
            CreateAddressStore(store, path);
            std::mt19937 random(917);
            const std::vector<std::string> pieces = {
                "\xb1", "\xb6\xde", "\xc0", "\xc5", "\x83\x41", "\x83\x5c",
                "\x82\xa0", "\x83\x60", "A",      "a",        "Z",        " "};
            const auto reading = [&] {
                // A common start so that many keys share their first 8 bytes.
                std::string text = random() % 2 == 0 ? "\xb1\xb2\xb3\xb4\xb5\xb6" : "";
                for (int i = 0, n = 1 + static_cast<int>(random() % 5); i < n; ++i) {
                    text += pieces[random() % pieces.size()];
                }
                return text;
            };
            std::vector<uint32_t> persons;
            for (int step = 0; step < 420; ++step) {
                const unsigned kind = persons.empty() ? 0 : random() % 100;
                if (kind < 60) {
                    Form("N", "", reading(), random() % 3 == 0 ? reading() : "");
                    uint32_t id = 0;
                    codes.push_back(
                        Code([&] { id = CreatePerson(0, m_request, m_uploads, 0, 0, 0); }));
                    if (id != 0) persons.push_back(id);
                } else if (kind < 88) {
                    Form("N", "", reading(), "");
                    const uint32_t id = persons[random() % persons.size()];
                    codes.push_back(
                        Code([&] { codes.push_back(ModifyPerson(id, m_request, m_uploads)); }));
                } else if (kind < 95) {
                    const size_t at = random() % persons.size();
                    codes.push_back(Code([&] { codes.push_back(DeletePerson(persons[at])); }));
                    persons.erase(persons.begin() + static_cast<std::ptrdiff_t>(at));
                } else {
                    EXPECT_EQ(1, store.Commit(0));
                }
            }
            HAddressStringRelation* index = GetPersonKeyIndex();
            EXPECT_NE(index, nullptr);
            if (index != nullptr) index->SetValue("CanIterate", HValue(1));
            for (HIterator* it = index == nullptr ? nullptr : index->GetIterator();
                 it != nullptr && it->HasNext();) {
                HObject* card = it->GetNext();
                walk.push_back(std::to_string(card->GetOID()) + " " +
                               card->GetValue("Key").GetText());
            }
            EXPECT_EQ(1, store.Commit(0));
            EXPECT_EQ(1, store.Close());
        }
        m_system->address = m_root;
        SetAddressNodeHints(true);
        return std::make_tuple(codes, walk, StoreRows(path));
    };
    const auto hinted = run(m_dir + "/hinted.db", true);
    const auto compared = run(m_dir + "/compared.db", false);
    EXPECT_EQ(std::get<0>(hinted), std::get<0>(compared));
    EXPECT_EQ(std::get<1>(hinted), std::get<1>(compared));
    EXPECT_GT(std::get<1>(hinted).size(), 200u);
    const std::vector<std::string>& rows = std::get<2>(hinted);
    ASSERT_EQ(rows.size(), std::get<2>(compared).size());
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i], std::get<2>(compared)[i]) << "row " << i;
    }
    std::remove((m_dir + "/hinted.db").c_str());
    std::remove((m_dir + "/compared.db").c_str());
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

}  // namespace
