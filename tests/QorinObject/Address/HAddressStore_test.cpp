// The address store: its layout and accessors, the sign lookup with its
// zero-padding retry, mail address parsing, the upkeep of a card's links
// when it changes or goes, address books, and data-file transfers checked
// on disk by Python after the commit.

#include "QorinObject/Address/HAddressStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AddressTestSupport.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressCompanyList.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "QorinObject/Mail/HMailAddress.h"
#include "TestComponents.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "server/HDataPath.h"
#include "server/HSystem.h"
#include "system/HQorinException.h"

namespace fs = std::filesystem;

namespace {

using address_test::AddressStoreTest;
using address_test::Text;

HCollection* AsCollection(HObject* object) {
    return object == nullptr ? nullptr
                             : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

HTarget* AsTarget(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
}

// The seeded tests' draws: an index below n, and a word of `least` to
// least + spread - 1 letters taken from the alphabet's first `letters`.
size_t Pick(std::mt19937& random, size_t n) { return static_cast<size_t>(random() % n); }

std::string Word(std::mt19937& random, int least, int spread, int letters) {
    std::string text;
    for (int i = 0, n = least + static_cast<int>(random() % spread); i < n; ++i) {
        text += static_cast<char>('a' + random() % letters);
    }
    return text;
}

const char* ClassOf(HObject* object) {
    auto* persist = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    return persist == nullptr ? "" : persist->GetClassName();
}

HMap* AsMap(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HMap*>(object->QueryType(HTYPE_MAP));
}

std::string RunCommand(const std::string& command) {
    return test_components::CommandOutput(command + " 2>&1");
}

int32_t ServerCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// The person search text and the company's person search as they were made
// while each person's text read the address root and its settings again:
// the reference the walk with settings read once must match.
void AppendReferenceLine(std::string& text, const HValue& value) {
    if (value.IsEmpty()) return;
    text += value.GetText();
    text += '\n';
}

std::string ReferencePersonText(HRecord* person) {
    HSystem* system = HSystem::FindSystem();
    HObject* root = system == nullptr ? nullptr : system->GetObject("Address");
    if (root == nullptr) return "";
    HObject* settings = root->GetObject("Person");
    std::string text;
    text += person->GetValue("LastName").GetText();
    text += person->GetValue("FirstName").GetText();
    text += '\n';
    text += person->GetValue("LastYomi").GetText();
    text += person->GetValue("FirstYomi").GetText();
    text += '\n';
    for (const char* field : {"Post", "Tel", "Mail", "Memo"}) {
        HObject* child = settings == nullptr ? nullptr : settings->GetObject(field);
        if (child != nullptr && !child->GetValue("Disable").IsEmpty()) continue;
        AppendReferenceLine(text, person->GetValue(field));
    }
    HCollection* items = settings == nullptr ? nullptr : AsCollection(settings->GetObject("Items"));
    for (HIterator* it = items == nullptr ? nullptr : items->GetIterator(); it && it->HasNext();) {
        HObject* definition = it->GetNext();
        if (definition == nullptr ||
            HStrCmpNoCase(definition->GetValue("Type").GetText(), "File") == 0) {
            continue;
        }
        AppendReferenceLine(text, person->GetItem(definition->GetOID()));
    }
    return text;
}

void ReferenceRebuild(HObject* company) {
    HTarget* card = AsTarget(company);
    std::string publicText;
    std::vector<std::pair<uint32_t, std::string>> owners;
    HIterator* it = AsCollection(card->GetRelation("Persons"))->GetIterator();
    while (it->HasNext()) {
        HObject* person = it->GetNext();
        auto* address = dynamic_cast<HAddressPerson*>(person);
        const std::string text = address != nullptr ? ReferencePersonText(address)
                                                    : person->GetValue("SearchPerson").GetText();
        if (person->GetValue("Private").IsEmpty()) {
            publicText += text;
            continue;
        }
        const uint32_t owner = person->GetValue("UID").GetDWord();
        auto found = owners.begin();
        while (found != owners.end() && found->first != owner) ++found;
        if (found == owners.end()) {
            owners.emplace_back(owner, text);
        } else {
            found->second += text;
        }
    }
    card->RemoveValue("Search");
    if (publicText.empty()) publicText = "\n";
    card->SetValue("SearchPerson", Text(publicText));
    for (const auto& [owner, text] : owners) {
        card->SetValue(("Search" + std::to_string(owner)).c_str(), Text(text));
    }
}

// A card's properties in their stored order: name, type and text.
std::vector<std::string> Properties(HObject* card) {
    std::vector<std::string> out;
    HHashMapStringToValue& map = AsTarget(card)->GetProperties().m_map;
    for (HPosition pos = map.GetStartPosition(); pos != nullptr;) {
        auto* assoc = map.GetNextAssocNode(pos);
        const HValue& value = map.GetValueRefAt(assoc);
        out.push_back(std::string(map.GetKeyAt(assoc).GetText()) + " " +
                      std::to_string(value.GetType()) + " " + value.GetText());
    }
    return out;
}

class StoreTest : public AddressStoreTest {
protected:
    HAddressCompany* AddCompany(const char* sign = nullptr) {
        auto* company = dynamic_cast<HAddressCompany*>(db.CreateObject("AddressCompany"));
        EXPECT_EQ(1, AsCollection(GetAddressCards())->Add(company));
        if (sign != nullptr) {
            company->SetString("Sign", sign);
            EXPECT_EQ(1, AsMap(GetSignIndex())->Add(Text(sign), company));
        }
        return company;
    }
    HAddressPerson* AddPerson(const char* key, HAddressCompany* company = nullptr) {
        auto* person = dynamic_cast<HAddressPerson*>(db.CreateObject("AddressPerson"));
        EXPECT_EQ(1, AsCollection(GetPersonCards())->Add(person));
        person->SetString("Key", key);
        person->SetString("LastName", key);
        if (company != nullptr) {
            GetOrCreateRelation(company, "Persons", 2, "Company", "AddressPersonList");
            EXPECT_EQ(1, person->SetRelation("Company", company, "Persons", 1));
        }
        return person;
    }
    // The last names of a collection's members in order.
    static std::vector<std::string> Names(HObject* collection) {
        std::vector<std::string> out;
        for (HIterator* it = AsCollection(collection)->GetIterator(); it->HasNext();) {
            out.push_back(it->GetNext()->GetValue("LastName").GetText());
        }
        return out;
    }
};

TEST_F(StoreTest, LayoutOfTheRootAndItsAccessors) {
    struct Case {
        HObject* object;
        const char* className;
    } cases[] = {
        {GetCompanyRoot(), "Object"},
        {GetPersonRoot(), "Object"},
        {GetAddressCards(), "TreeSet"},
        {GetPersonCards(), "TreeSet"},
        {GetAddressItemList(0), "List"},
        {GetAddressItemList(1), "List"},
        {GetCompanyKeyIndex(), "AddressStringRelation"},
        {GetPersonKeyIndex(), "AddressStringRelation"},
        {GetSignIndex(), "AddressSignRelation"},
        {GetAddressQueries(), "List"},
        {GetAddressBooks(), "List"},
        {GetMailAddressMap(), "StringMap"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.object, nullptr) << c.className;
        EXPECT_STREQ(c.className, ClassOf(c.object));
    }
    EXPECT_EQ(GetCompanyRoot(), m_root->GetObject("Company"));
    EXPECT_EQ(GetAddressCards(), GetCompanyRoot()->GetObject("Cards"));
    EXPECT_EQ(GetAddressKindRoot(1), GetPersonRoot());
    // Relations: name, back link and kind.
    struct Link {
        const char* name;
        const char* backName;
    } links[] = {{"CompanyIndex", "AC"}, {"PersonIndex", "AP"}, {"SignIndex", "SignIndex"}};
    for (const Link& link : links) {
        HRelationItem* item = m_root->GetRelations().FindRelation(link.name);
        ASSERT_NE(item, nullptr) << link.name;
        EXPECT_STREQ(link.backName, item->backName.GetText());
        EXPECT_EQ(4, item->kind);
    }

    HTarget* me = NewUser();
    Login(me);
    HObject* mine = GetLoginUserAddressData(0);
    EXPECT_EQ(mine, GetUserAddressData(0, me->GetOID()));
    EXPECT_STREQ("DWordMap", ClassOf(m_root->GetObject("Users")));
    HAddressStringRelation* privateIndex = GetUserPrivatePersonIndex(me->GetOID());
    EXPECT_EQ(privateIndex, AsTarget(mine)->GetRelation("PersonIndex"));
    GetUserCompanyIndex(0, me->GetOID());
    const std::string back = "User" + std::to_string(me->GetOID());
    EXPECT_EQ(back, static_cast<HTarget*>(mine)->GetRelations().FindRelation("CompanyIndex")->backName.GetText());
    EXPECT_STREQ("List", ClassOf(GetPersonalGroups(0)));
    EXPECT_EQ(501, ServerCode([] { GetPersonalGroup(0, 12345); }));

    EXPECT_EQ(10201, ServerCode([] { GetAddressKindRoot(3); }));
    EXPECT_EQ(10201, ServerCode([] { GetAddressItemList(-1); }));
    // The user-list items sit in the system's settings, which must exist.
    EXPECT_EQ(501, ServerCode([] { GetUserListRoot(); }));
    HTarget* config = NewObject();
    ASSERT_EQ(1, db.GetRoot()->SetObject("Config", config));
    m_system->config = config;
    EXPECT_EQ(config->GetObject("UserList"), nullptr);
    HObject* userItems = GetAddressItemList(2);
    EXPECT_EQ(userItems, GetUserListRoot()->GetObject("Items"));
    EXPECT_EQ(config->GetObject("UserList"), GetAddressKindRoot(2));

    EXPECT_EQ(501, ServerCode([] { GetCompanyCard(999); }));
    HAddressCompany* company = AddCompany();
    EXPECT_EQ(company, GetCompanyCard(company->GetOID()));
    // Without the address root nothing is reached.
    m_system->address = nullptr;
    EXPECT_EQ(501, ServerCode([] { GetAddressRoot(); }));
    EXPECT_EQ(nullptr, FindAddressByKey("1", true));
}

TEST_F(StoreTest, FindAddressByKeyRetriesZeroPaddedDigits) {
    for (const char* sign : {"00042", "000000007", "012345678", "0123456789", "04a2", "0000", "x1"}) {
        AddCompany(sign);
    }
    struct Case {
        const char* key;
        bool retry;
        const char* found;  // the sign of the card found, or null
    } cases[] = {
        {"42", true, "00042"},         {"42", false, nullptr},       {"00042", false, "00042"},
        {"0042", true, "00042"},       {"7", true, "000000007"},     {"12345678", true, "012345678"},
        {"123456789", true, nullptr},  {"0123456789", false, "0123456789"},
        {"4a2", true, nullptr},        {"000", true, nullptr},       {"x1", true, "x1"},
        {"", true, nullptr},           {"0000000042", true, "00042"},
    };
    for (const Case& c : cases) {
        HObject* card = FindAddressByKey(c.key, c.retry);
        if (c.found == nullptr) {
            EXPECT_EQ(nullptr, card) << c.key;
        } else {
            ASSERT_NE(nullptr, card) << c.key;
            EXPECT_STREQ(c.found, card->GetValue("Sign").GetText()) << c.key;
        }
    }
}

TEST(ParseMailAddresses, Table) {
    struct Case {
        const char* text;
        std::vector<std::string> addresses;
    } cases[] = {
        {"A B, A", {"A", "B"}},
        {"Taro <a@x>", {"Taro", "a@x"}},
        {"A,,B", {"A", "B"}},
        {"a@x A@x a@x", {"a@x", "A@x"}},
        {"", {}},
        {" , ", {}},
        {"(Sales)a@x", {"a@x"}},
    };
    for (const Case& c : cases) {
        HStringList list;
        list.AddTailChars("stale");
        ParseMailAddresses(c.text, list);
        std::vector<std::string> got;
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            got.push_back(list.GetNext(pos).GetText());
        }
        EXPECT_EQ(c.addresses, got) << c.text;
    }
}

// Seeded texts of marks, blanks, separators and double-byte characters (a
// lead byte just before a separator among them) give the addresses of the
// split of a copy of each piece, as the list was made before.
TEST(ParseMailAddresses, SeededTextsAgreeWithTheSplitOfCopiedPieces) {
    const char* const pieces[] = {"<",        ">",     "(",     ")",    "\"", " ",
                                  ",",        ", ",    "a",     "B",    "@x", "\x82\xA0",
                                  "\x83\x3C", "\x83,", "\x83 ", "\x83", "\t"};
    std::mt19937 random(43);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 16);
        for (int i = 0; i < length; ++i) text += pieces[random() % std::size(pieces)];
        std::vector<std::string> expected;
        for (const char* p = text.c_str();;) {
            const size_t cut = std::strcspn(p, ", ");
            const HString piece(p, static_cast<int32_t>(cut));
            HString name;
            HString address;
            SplitMailAddress(piece.GetText(), name, address);
            const std::string found = address.GetText();
            if (!found.empty() &&
                std::find(expected.begin(), expected.end(), found) == expected.end()) {
                expected.push_back(found);
            }
            if (p[cut] == '\0') break;
            p += cut + 1;
        }
        HStringList list;
        ParseMailAddresses(text.c_str(), list);
        std::vector<std::string> got;
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            got.push_back(list.GetNext(pos).GetText());
        }
        ASSERT_EQ(expected, got) << text;
    }
}

TEST_F(StoreTest, PersonsAndCompaniesKeepTheirSearchTexts) {
    HTarget* me = NewUser();
    HTarget* other = NewUser();
    Login(me);
    HAddressCompany* company = AddCompany();
    HAddressPerson* pub = AddPerson("Abe", company);
    HAddressPerson* mine = AddPerson("Baba", company);
    mine->SetString("Private", "1");
    mine->SetInt("UID", static_cast<int32_t>(me->GetOID()));
    HAddressPerson* others = AddPerson("Chiba", company);
    others->SetString("Private", "1");
    others->SetInt("UID", static_cast<int32_t>(other->GetOID()));
    HAddressPerson* mine2 = AddPerson("Doi", company);
    mine2->SetString("Private", "1");
    mine2->SetInt("UID", static_cast<int32_t>(me->GetOID()));
    company->SetString("Search", "stale");

    RebuildCompanyPersonSearch(company);
    EXPECT_STREQ("Abe\n\n", company->GetValue("SearchPerson").GetText());
    const std::string own = "Search" + std::to_string(me->GetOID());
    const std::string theirs = "Search" + std::to_string(other->GetOID());
    EXPECT_STREQ("Baba\n\nDoi\n\n", company->GetValue(own.c_str()).GetText());
    EXPECT_STREQ("Chiba\n\n", company->GetValue(theirs.c_str()).GetText());
    EXPECT_TRUE(company->GetValue("Search").IsEmpty());

    // Deleting the last public person: "SearchPerson" becomes "\n".
    RemovePersonLinks(pub);
    EXPECT_EQ(nullptr, pub->GetRelation("Company"));
    EXPECT_STREQ("\n", company->GetValue("SearchPerson").GetText());
    EXPECT_EQ((std::vector<std::string>{"Baba", "Chiba", "Doi"}), Names(company->GetRelation("Persons")));

    // Deleting the company: every person's "SearchCompany" is "\n" and its
    // "Version" the request time.
    RemoveCompanyLinks(company);
    for (HAddressPerson* person : {mine, others, mine2}) {
        EXPECT_STREQ("\n", person->GetValue("SearchCompany").GetText());
        EXPECT_EQ(HValue::TYPE_TIMESTAMP, person->GetValue("Version").GetType());
        EXPECT_EQ(m_system->GetRequestTime(), person->GetValue("Version").GetInt());
    }
    EXPECT_TRUE(pub->GetValue("Version").IsEmpty());
    SetPersonsCompanyText(AddCompany(), "x");  // no persons: nothing happens
}

// RebuildCompanyPersonSearch reads the "Person" settings once for all the
// company's persons. Twin companies, each person of one with a twin of the
// same values and items in the other, one rebuilt by the function and one
// by the reference that asked the settings for every person: the same
// properties in the same order, under settings that switch fields off
// ("0" too), item definitions of kinds "File"/"file" left out, owners
// interleaved, a member of another class, a stale owner text, and without
// an address root.
TEST_F(StoreTest, CompanyPersonSearchMatchesTheReferenceWalk) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> disabled;  // field, "Disable"
        std::vector<const char*> itemTypes;
        bool root;
        // The class of "Persons": a plain relation list also takes a member
        // that is no person card.
        const char* listClass;
    } cases[] = {
        {"no settings", {}, {}, true, "AddressPersonList"},
        {"fields off", {{"Post", "1"}, {"Mail", "0"}, {"Tel", ""}}, {}, true, "Relation"},
        {"items", {{"Memo", "x"}}, {"Text", "File", "file", "Number"}, true, "AddressPersonList"},
        {"no root", {{"Post", "1"}}, {"Text"}, false, "Relation"},
    };
    std::mt19937 random(7);
    auto word = [&random] { return Word(random, 0, 4, 26); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [field, value] : c.disabled) Disable("Person", field, Text(value));
        std::vector<uint32_t> items;
        if (!c.itemTypes.empty()) {
            HObject* list = NewObjectOfClass("List", Settings("Person"));
            ASSERT_EQ(Settings("Person")->SetObject("Items", list), 1);
            for (const char* type : c.itemTypes) {
                HObject* definition = NewObjectOfClass("Object", list);
                ASSERT_EQ(AsCollection(list)->Add(definition), 1);
                definition->SetString("Type", type);
                items.push_back(definition->GetOID());
            }
        }
        HAddressCompany* ours = AddCompany();
        HAddressCompany* reference = AddCompany();
        for (HAddressCompany* company : {ours, reference}) {
            company->SetString("Search7", "stale owner");
            company->SetString("Search", "cache");
            ASSERT_NE(GetOrCreateRelation(company, "Persons", 2, "Company", c.listClass), nullptr);
        }
        for (int i = 0; i < 40; ++i) {
            std::vector<std::pair<const char*, std::string>> values;
            for (const char* field : {"LastName", "FirstName", "LastYomi", "FirstYomi", "Post",
                                      "Tel", "Mail", "Memo"}) {
                values.emplace_back(field, word());
            }
            std::vector<std::string> itemValues;
            for (size_t k = 0; k < items.size(); ++k) itemValues.push_back(word());
            const bool isPrivate = random() % 3 == 0;
            const int32_t owner = static_cast<int32_t>(100 + random() % 5);
            for (HAddressCompany* company : {ours, reference}) {
                HAddressPerson* person = AddPerson("k", company);
                for (const auto& [field, text] : values) person->SetValue(field, Text(text));
                for (size_t k = 0; k < items.size(); ++k) {
                    person->SetItem(items[k], Text(itemValues[k]));
                }
                if (isPrivate) {
                    person->SetString("Private", "1");
                    person->SetInt("UID", owner);
                }
            }
        }
        // A member of the list that is no person card answers its own text.
        const bool plainList = std::string(c.listClass) == "Relation";
        for (HAddressCompany* company : {ours, reference}) {
            if (!plainList) break;
            HTarget* other = NewObject();
            const std::string name =
                std::string("Other of ") + c.name + (company == ours ? "1" : "2");
            ASSERT_EQ(db.GetRoot()->SetObject(name.c_str(), other), 1);
            other->SetString("SearchPerson", "other\n");
            ASSERT_EQ(other->SetRelation("Company", company, "Persons", 1), 1);
        }
        m_system->address = c.root ? m_root : nullptr;
        RebuildCompanyPersonSearch(ours);
        ReferenceRebuild(reference);
        m_system->address = m_root;
        EXPECT_EQ(Properties(ours), Properties(reference));
        EXPECT_EQ(std::string(ours->GetValue("Search7").GetText()), "stale owner");
        EXPECT_EQ(std::string(ours->GetValue("SearchPerson").GetText()).find("other\n") !=
                      std::string::npos,
                  plainList);
        // Each person's own text is the reference's too.
        m_system->address = c.root ? m_root : nullptr;
        for (HIterator* it = AsCollection(ours->GetRelation("Persons"))->GetIterator();
             it->HasNext();) {
            if (auto* person = dynamic_cast<HAddressPerson*>(it->GetNext())) {
                EXPECT_EQ(std::string(person->GetValue("SearchPerson").GetText()),
                          ReferencePersonText(person));
            }
        }
        m_system->address = m_root;
        m_root->RemoveObject("Person");
    }
}

// A long person list keeps its members' shares of the company's texts
// between rebuilds: after every one of seeded changes (fields, items,
// privacy and owners, the settings' switches and item definitions, members
// added, taken out, moved, deleted from the store while listed, members of
// another class and their texts, the walk's direction, the address root,
// commits, reloads, unloads), one or several between two rebuilds, the
// rebuild writes what the walk of every person writes, property by
// property in stored order.
TEST_F(StoreTest, CompanyPersonSearchKeptBetweenRebuildsIsTheWalks) {
    m_system->addressStore = &db;
    std::mt19937 random(11);
    auto pick = [&random](size_t n) { return Pick(random, n); };
    auto word = [&random] { return Word(random, 0, 4, 5); };
    HObject* items = NewObjectOfClass("List", Settings("Person"));
    ASSERT_EQ(Settings("Person")->SetObject("Items", items), 1);
    const uint32_t itemsOID = items->GetOID();
    std::vector<uint32_t> definitions;
    const uint32_t companyOID = AddCompany()->GetOID();
    auto company = [&] { return dynamic_cast<HAddressCompany*>(db.Load(companyOID)); };
    for (int i = 0; i < 40; ++i) AddPerson(("k" + word()).c_str(), company());
    auto list = [&] { return AsCollection(company()->GetRelation("Persons")); };
    auto member = [&]() -> HObject* {
        std::vector<uint32_t> ids;
        dynamic_cast<HContainerList*>(company()->GetRelation("Persons"))->GetEntryIDs(ids);
        return ids.empty() ? nullptr : db.Load(ids[pick(ids.size())]);
    };
    const char* const fields[] = {"LastName", "FirstName", "LastYomi", "FirstYomi",
                                  "Post",     "Tel",       "Mail",     "Memo"};
    for (int step = 0; step < 1200; ++step) {
        HObject* person = member();
        const size_t kind = pick(100);
        if (kind < 30) {
            if (person != nullptr) person->SetValue(fields[pick(8)], Text(word()));
        } else if (kind < 36) {
            if (person != nullptr) person->RemoveValue(fields[pick(8)]);
        } else if (kind < 44) {
            if (person != nullptr && pick(2) == 0) {
                person->SetString("Private", "1");
                person->SetInt("UID", static_cast<int32_t>(100 + pick(3)));
            } else if (person != nullptr) {
                person->RemoveValue("Private");
            }
        } else if (kind < 50) {
            auto* record = dynamic_cast<HRecord*>(person);
            if (record != nullptr && !definitions.empty()) {
                record->SetItem(definitions[pick(definitions.size())], Text(word()));
            }
        } else if (kind < 53) {
            Disable("Person", fields[4 + pick(4)], pick(2) == 0 ? HValue() : Text("1"));
        } else if (kind < 55) {
            HObject* definition = NewObjectOfClass("Object", db.Load(itemsOID));
            ASSERT_EQ(AsCollection(db.Load(itemsOID))->Add(definition), 1);
            definition->SetString("Type", pick(3) == 0 ? "File" : "Text");
            definitions.push_back(definition->GetOID());
        } else if (kind < 56) {
            if (!definitions.empty()) {
                db.Load(definitions[pick(definitions.size())])->SetString("Type", pick(2) ? "File" : "Text");
            }
        } else if (kind < 66) {
            AddPerson(("k" + word()).c_str(), company());
        } else if (kind < 69) {
            if (person != nullptr) list()->RemoveByOID(person->GetOID());
        } else if (kind < 71) {
            if (person != nullptr) list()->MoveToHead(person->GetOID());
        } else if (kind < 72) {
            if (person != nullptr) db.RemoveByOID(person->GetOID());
        } else if (kind < 74) {
            HTarget* other = NewObject();
            ASSERT_EQ(1, db.GetRoot()->SetObject(("Other" + std::to_string(step)).c_str(), other));
            other->SetString("Key", "k");
            other->SetString("SearchPerson", (word() + "\n").c_str());
            if (pick(2) == 0) {
                other->SetString("Private", "1");
                other->SetInt("UID", 101);
            }
            list()->Add(other);
        } else if (kind < 76) {
            if (person != nullptr && dynamic_cast<HAddressPerson*>(person) == nullptr) {
                person->SetValue("SearchPerson", Text(word() + "\n"));
            }
        } else if (kind < 78) {
            company()->GetRelation("Persons")->SetValue("Reverse", HValue(static_cast<int32_t>(pick(2))));
        } else if (kind < 80) {
            // This rebuild without an address root.
            m_system->addressStore = nullptr;
            m_system->address = nullptr;
        } else if (kind < 84) {
            ASSERT_EQ(1, db.Commit(0));
        } else if (kind < 86) {
            ASSERT_EQ(1, db.CommitAndReload(0));
            m_root = static_cast<HTarget*>(db.GetRoot()->GetObject("Address"));
        } else if (kind < 90) {
            ASSERT_EQ(1, db.Commit(0));
            if (HObject* unloaded = member()) static_cast<HPersist*>(unloaded->QueryType(HTYPE_PERSIST))->Unload();
        }
        // Several changes often come between two rebuilds.
        if (pick(2) == 0 && m_system->addressStore != nullptr) continue;
        RebuildCompanyPersonSearch(company());
        const std::vector<std::string> ours = Properties(company());
        ReferenceRebuild(company());
        ASSERT_EQ(Properties(company()), ours) << "step " << step << " kind " << kind;
        m_system->addressStore = &db;
    }
}

// Short person lists take over the shares of members unchanged since they
// were read, across the rebuilds of every company: after every one of
// seeded changes (fields, items, privacy and owners, the settings' switches,
// members moving between companies, taken out, deleted from the store while
// listed, members of another class and their texts, the walk's direction,
// the address root, commits, reloads, unloads), one or several between two
// rebuilds, the rebuild of a company writes what the walk writes, what the
// rebuild without kept shares writes and what the kept shares appended one
// by one write, property by property in stored order.
TEST_F(StoreTest, ShortListsRebuiltFromKeptMemberSharesAreTheWalks) {
    m_system->addressStore = &db;
    std::mt19937 random(31);
    auto pick = [&random](size_t n) { return Pick(random, n); };
    auto word = [&random] { return Word(random, 0, 4, 5); };
    HObject* items = NewObjectOfClass("List", Settings("Person"));
    ASSERT_EQ(Settings("Person")->SetObject("Items", items), 1);
    HObject* definition = NewObjectOfClass("Object", items);
    ASSERT_EQ(AsCollection(items)->Add(definition), 1);
    definition->SetString("Type", "Text");
    const uint32_t item = definition->GetOID();
    std::vector<uint32_t> companies;
    for (int c = 0; c < 4; ++c) {
        const uint32_t oid = AddCompany()->GetOID();
        companies.push_back(oid);
        for (int i = 0; i < 3 + c * 4; ++i) {
            AddPerson(("k" + word()).c_str(), dynamic_cast<HAddressCompany*>(db.Load(oid)));
        }
    }
    auto company = [&](size_t c) { return dynamic_cast<HAddressCompany*>(db.Load(companies[c])); };
    auto list = [&](size_t c) { return AsCollection(company(c)->GetRelation("Persons")); };
    auto member = [&](size_t c) -> HObject* {
        std::vector<uint32_t> ids;
        dynamic_cast<HContainerList*>(company(c)->GetRelation("Persons"))->GetEntryIDs(ids);
        return ids.empty() ? nullptr : db.Load(ids[pick(ids.size())]);
    };
    const char* const fields[] = {"LastName", "FirstName", "LastYomi", "FirstYomi",
                                  "Post",     "Tel",       "Mail",     "Memo"};
    for (int step = 0; step < 1500; ++step) {
        const size_t c = pick(companies.size());
        HObject* person = member(c);
        const size_t kind = pick(100);
        if (kind < 30) {
            if (person != nullptr) person->SetValue(fields[pick(8)], Text(word()));
        } else if (kind < 35) {
            if (person != nullptr) person->RemoveValue(fields[pick(8)]);
        } else if (kind < 42) {
            if (person != nullptr && pick(2) == 0) {
                person->SetString("Private", "1");
                person->SetInt("UID", static_cast<int32_t>(100 + pick(3)));
            } else if (person != nullptr) {
                person->RemoveValue("Private");
            }
        } else if (kind < 47) {
            if (auto* record = dynamic_cast<HRecord*>(person)) record->SetItem(item, Text(word()));
        } else if (kind < 49) {
            Disable("Person", fields[4 + pick(4)], pick(2) == 0 ? HValue() : Text("1"));
        } else if (kind < 58) {
            if (list(c)->GetCount() < 30) AddPerson(("k" + word()).c_str(), company(c));
        } else if (kind < 62) {
            // Into another company: both lists change.
            auto* target = dynamic_cast<HTarget*>(person);
            const size_t to = pick(companies.size());
            if (target != nullptr && dynamic_cast<HAddressPerson*>(person) != nullptr &&
                list(to)->GetCount() < 30) {
                ASSERT_EQ(1, target->SetRelation("Company", company(to), "Persons", 1));
                RebuildCompanyPersonSearch(company(to));
            }
        } else if (kind < 64) {
            if (person != nullptr && list(c)->GetCount() > 1) {
                list(c)->RemoveByOID(person->GetOID());
            }
        } else if (kind < 65) {
            if (person != nullptr && list(c)->GetCount() > 1) db.RemoveByOID(person->GetOID());
        } else if (kind < 67) {
            HTarget* other = NewObject();
            ASSERT_EQ(1, db.GetRoot()->SetObject(("Other" + std::to_string(step)).c_str(), other));
            other->SetString("Key", "k");
            other->SetString("SearchPerson", (word() + "\n").c_str());
            if (list(c)->GetCount() < 30) list(c)->Add(other);
        } else if (kind < 69) {
            if (person != nullptr && dynamic_cast<HAddressPerson*>(person) == nullptr) {
                person->SetValue("SearchPerson", Text(word() + "\n"));
            }
        } else if (kind < 71) {
            company(c)->GetRelation("Persons")->SetValue("Reverse",
                                                         HValue(static_cast<int32_t>(pick(2))));
        } else if (kind < 73) {
            // This rebuild without an address root.
            m_system->addressStore = nullptr;
            m_system->address = nullptr;
        } else if (kind < 78) {
            ASSERT_EQ(1, db.Commit(0));
        } else if (kind < 80) {
            ASSERT_EQ(1, db.CommitAndReload(0));
            m_root = static_cast<HTarget*>(db.GetRoot()->GetObject("Address"));
        } else if (kind < 84) {
            ASSERT_EQ(1, db.Commit(0));
            if (HObject* unloaded = member(c)) {
                static_cast<HPersist*>(unloaded->QueryType(HTYPE_PERSIST))->Unload();
            }
        }
        // Several changes often come between two rebuilds.
        if (pick(2) == 0 && m_system->addressStore != nullptr) continue;
        RebuildCompanyPersonSearch(company(c));
        const std::vector<std::string> ours = Properties(company(c));
        // The same kept shares appended one by one.
        SetCompanySearchSharesJoinedOnce(false);
        RebuildCompanyPersonSearch(company(c));
        SetCompanySearchSharesJoinedOnce(true);
        ASSERT_EQ(Properties(company(c)), ours) << "step " << step << " kind " << kind;
        SetCompanySearchMemberShares(false);
        RebuildCompanyPersonSearch(company(c));
        SetCompanySearchMemberShares(true);
        ASSERT_EQ(Properties(company(c)), ours) << "step " << step << " kind " << kind;
        ReferenceRebuild(company(c));
        ASSERT_EQ(Properties(company(c)), ours) << "step " << step << " kind " << kind;
        m_system->addressStore = &db;
    }
}

// A long list that took one member since the last rebuild has that
// member's share written into the public text the company still holds.
// Two companies take the same members and changes, seeded: members added
// at the end (keys in order), at the head and between, private ones, a
// holder of the old text, the company's texts replaced meanwhile, members
// changed in a searched value or in another, members taken out, commits and
// reloads, several changes between two rebuilds. After every rebuild the
// company's properties are those the reference walk writes into the other;
// a holder's text never changes; and members added at the end one at a time
// find the text growing in its own block.
TEST_F(StoreTest, CompanyPersonSearchWithOneMemberAddedIsTheWalks) {
    m_system->addressStore = &db;
    std::mt19937 random(23);
    auto pick = [&random](size_t n) { return Pick(random, n); };
    auto word = [&random] { return Word(random, 1, 3, 6); };
    const uint32_t oursOID = AddCompany()->GetOID();
    const uint32_t referenceOID = AddCompany()->GetOID();
    auto ours = [&] { return dynamic_cast<HAddressCompany*>(db.Load(oursOID)); };
    auto reference = [&] { return dynamic_cast<HAddressCompany*>(db.Load(referenceOID)); };
    // Members as pairs: ours, the reference's.
    std::vector<std::pair<uint32_t, uint32_t>> members;
    int ascending = 0;
    auto add = [&](const std::string& key, bool isPrivate) {
        const std::string last = word();
        std::pair<uint32_t, uint32_t> pair;
        for (HAddressCompany* company : {ours(), reference()}) {
            HAddressPerson* person = AddPerson(key.c_str(), company);
            person->SetString("LastName", last.c_str());
            if (isPrivate) {
                person->SetString("Private", "1");
                person->SetInt("UID", 100 + static_cast<int32_t>(ascending % 3));
            }
            (company->GetOID() == oursOID ? pair.first : pair.second) = person->GetOID();
        }
        members.push_back(pair);
    };
    auto atEnd = [&] {
        char key[16];
        std::snprintf(key, sizeof key, "z%05d", ascending++);
        return std::string(key);
    };
    auto rebuilt = [&] {
        RebuildCompanyPersonSearch(ours());
        ReferenceRebuild(reference());
        const std::vector<std::string> expected = Properties(reference());
        std::vector<std::string> got = Properties(ours());
        EXPECT_EQ(got, expected);
        return got == expected;
    };
    for (int i = 0; i < 40; ++i) add(atEnd(), i % 5 == 0);
    ASSERT_TRUE(rebuilt());
    std::vector<std::pair<HString, std::string>> holders;
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        const size_t kind = pick(100);
        const auto& [mine, theirs] = members[pick(members.size())];
        if (kind < 35) {
            add(atEnd(), false);
        } else if (kind < 50) {
            add((pick(2) == 0 ? "a" : "m") + word(), false);
        } else if (kind < 56) {
            add(pick(2) == 0 ? atEnd() : "m" + word(), true);
        } else if (kind < 62) {
            HString held(ours()->GetValue("SearchPerson").GetString());
            holders.emplace_back(held, held.GetText());
        } else if (kind < 65) {
            for (HAddressCompany* company : {ours(), reference()}) {
                company->SetString(pick(2) == 0 ? "SearchPerson" : "Search100", "replaced");
            }
        } else if (kind < 72) {
            const std::string text = word();
            for (uint32_t oid : {mine, theirs})
                db.Load(oid)->SetString("SearchCompany", text.c_str());
        } else if (kind < 78) {
            const std::string text = word();
            for (uint32_t oid : {mine, theirs}) db.Load(oid)->SetString("FirstName", text.c_str());
        } else if (kind < 80) {
            if (members.size() > 40) {
                AsCollection(ours()->GetRelation("Persons"))->RemoveByOID(mine);
                AsCollection(reference()->GetRelation("Persons"))->RemoveByOID(theirs);
            }
        } else if (kind < 84) {
            ASSERT_EQ(1, db.Commit(0));
        } else if (kind < 86) {
            ASSERT_EQ(1, db.CommitAndReload(0));
            m_root = static_cast<HTarget*>(db.GetRoot()->GetObject("Address"));
        }
        if (pick(3) == 0) continue;
        ASSERT_TRUE(rebuilt()) << "kind " << kind;
        for (const auto& [held, text] : holders) ASSERT_EQ(std::string(held.GetText()), text);
    }
    int inPlace = 0;
    for (int i = 0; i < 20; ++i) {
        const char* before = ours()->GetValue("SearchPerson").GetString().GetText();
        add(atEnd(), false);
        ASSERT_TRUE(rebuilt());
        inPlace += ours()->GetValue("SearchPerson").GetString().GetText() == before ? 1 : 0;
    }
    EXPECT_GE(inPlace, 10);
}

// A member whose record cannot be read while a rebuild follows the list's
// entries fails that rebuild without leaving shares half followed: once the
// record reads again, the next rebuild writes what the walk writes, though
// the list has not changed since the failed one.
TEST_F(StoreTest, CompanyPersonSearchAfterAFailedMemberReadIsTheWalks) {
    m_system->addressStore = &db;
    HAddressCompany* company = AddCompany();
    std::vector<uint32_t> persons;
    for (int i = 0; i < 40; ++i) {
        persons.push_back(AddPerson(("k" + std::to_string(100 + i)).c_str(), company)->GetOID());
    }
    RebuildCompanyPersonSearch(company);
    ASSERT_EQ(1, db.Commit(0));
    sqlite3* connection = db.GetConnection();
    auto record = [&](uint32_t oid) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(connection, "SELECT object_data FROM vesk_main WHERE oid = ?", -1,
                           &select, nullptr);
        sqlite3_bind_int64(select, 1, oid);
        std::vector<uint8_t> bytes;
        if (sqlite3_step(select) == SQLITE_ROW) {
            const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
            bytes.assign(blob, blob + sqlite3_column_bytes(select, 0));
        }
        sqlite3_finalize(select);
        return bytes;
    };
    auto write = [&](uint32_t oid, const std::vector<uint8_t>& bytes) {
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(connection, "UPDATE vesk_main SET object_data = ? WHERE oid = ?", -1,
                           &update, nullptr);
        sqlite3_bind_blob(update, 1, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(update, 2, oid);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        sqlite3_finalize(update);
    };
    const uint32_t moved = persons[20];
    const std::vector<uint8_t> sound = record(moved);
    ASSERT_GT(sound.size(), 16u);
    // The property count promises more entries than the record holds.
    std::vector<uint8_t> damaged = sound;
    const size_t data = 12 + damaged[8];
    ASSERT_LT(data + 4, damaged.size());
    for (size_t i = 0; i < 4; ++i) damaged[data + i] = i == 3 ? 0x7f : 0xff;
    static_cast<HPersist*>(db.Load(moved)->QueryType(HTYPE_PERSIST))->Unload();
    write(moved, damaged);
    // The moved member's share is made anew, after the others were taken over.
    ASSERT_EQ(1, AsCollection(company->GetRelation("Persons"))->MoveToTail(moved));
    EXPECT_ANY_THROW(RebuildCompanyPersonSearch(company));
    write(moved, sound);
    RebuildCompanyPersonSearch(company);
    const std::vector<std::string> ours = Properties(company);
    ReferenceRebuild(company);
    EXPECT_EQ(Properties(company), ours);
}

// A rebuild hands the joined texts to the company's properties instead of
// copying them into the blocks those held. For a walked list and a long one
// whose shares are kept: the texts are the walk's, a rebuild after a commit
// marks the card as setting the values does, a holder of a stored text and
// the card change apart, and a text set over the stored one in place leaves
// the next rebuild's texts as they were.
TEST_F(StoreTest, CompanyPersonSearchHandedToTheCardStaysApartFromItsHolders) {
    m_system->addressStore = &db;
    for (int count : {3, 40}) {
        SCOPED_TRACE(count);
        HAddressCompany* company = AddCompany();
        std::vector<HAddressPerson*> persons;
        for (int i = 0; i < count; ++i) {
            persons.push_back(AddPerson(("k" + std::to_string(i)).c_str(), company));
            if (i % 3 != 1) continue;
            persons.back()->SetString("Private", "1");
            persons.back()->SetInt("UID", 100);
        }
        auto rebuilt = [&] {
            RebuildCompanyPersonSearch(company);
            const std::vector<std::string> ours = Properties(company);
            ReferenceRebuild(company);
            EXPECT_EQ(Properties(company), ours);
            return ours;
        };
        RebuildCompanyPersonSearch(company);
        ASSERT_EQ(1, db.Commit(0));
        ASSERT_FALSE(company->IsModified());
        RebuildCompanyPersonSearch(company);
        EXPECT_TRUE(company->IsModified());
        const std::vector<std::string> first = rebuilt();

        HString publicHeld(company->GetValue("SearchPerson").GetString());
        const HString ownerHeld(company->GetValue("Search100").GetString());
        const std::string publicBefore = publicHeld.GetText();
        const std::string ownerBefore = ownerHeld.GetText();
        publicHeld += "held";
        EXPECT_EQ(Properties(company), first);
        persons[0]->SetString("LastName", "changed");
        persons[1]->SetString("LastName", "changed");
        const std::vector<std::string> changed = rebuilt();
        EXPECT_NE(changed, first);
        EXPECT_EQ(std::string(publicHeld.GetText()), publicBefore + "held");
        EXPECT_EQ(std::string(ownerHeld.GetText()), ownerBefore);

        company->SetString("SearchPerson", "overwritten");
        company->SetString("Search100", "overwritten");
        EXPECT_EQ(rebuilt(), changed);
    }
}

// The base directories of one test, under the store's directory; the data
// tree goes with the scope.
class FileDirectoryScope {
public:
    explicit FileDirectoryScope(const std::string& root) : m_root(root) {
        ResetBaseDirectories();
        RootDirectory() = (root + "/").c_str();
        SetStandardBaseDirectories();
    }
    ~FileDirectoryScope() {
        ResetBaseDirectories();
        RootDirectory() = "";
        std::error_code ignored;
        std::filesystem::remove_all(m_root + "/vesk5", ignored);
    }
    FileDirectoryScope(const FileDirectoryScope&) = delete;
    FileDirectoryScope& operator=(const FileDirectoryScope&) = delete;

private:
    std::string m_root;
};

TEST_F(StoreTest, RemovingAPersonDropsItsMailEntriesAndItsFilesWithTheCard) {
    FileDirectoryScope directories(m_dir);
    HAddressPerson* sato = AddPerson("Sato");
    HAddressPerson* kato = AddPerson("Kato");
    sato->SetString("Mail", "Sato <s@x>, shared@x");
    HObject* mails = GetMailAddressMap();
    auto addEntry = [&](const char* address, HAddressPerson* person) {
        HObject* entry = NewObjectOfClass("Object", mails);
        EXPECT_EQ(1, AsMap(mails)->Add(Text(address), entry));
        entry->SetValue("PID", HValue(static_cast<int32_t>(person->GetOID())));
        return entry;
    };
    addEntry("s@x", sato);
    addEntry("shared@x", kato);
    HObject* shared = addEntry("shared@x", sato);
    EXPECT_EQ(shared, FindMailEntry(mails, "shared@x", sato->GetOID()));
    EXPECT_EQ(nullptr, FindMailEntry(mails, "nobody@x", sato->GetOID()));
    HObject* files = GetOrCreateChild(sato, "Files", 5, "List");
    HObject* file = NewObjectOfClass("Object", files);
    ASSERT_EQ(1, AsCollection(files)->Add(file));
    HDataPath path;
    ASSERT_TRUE(path.SetWithIDs("Address", static_cast<int32_t>(file->GetOID()), 0));
    std::filesystem::create_directories(std::filesystem::path(path.GetText()).parent_path());
    std::ofstream(path.GetText()) << "attached";

    HServerFileActions& actions = m_system->GetFileActions();
    const int32_t queued = actions.GetCount();
    const uint32_t satoID = sato->GetOID();
    RemovePersonLinks(sato);
    EXPECT_EQ(nullptr, FindMailEntry(mails, "s@x", satoID));
    EXPECT_EQ(nullptr, FindMailEntry(mails, "shared@x", satoID));
    EXPECT_NE(nullptr, FindMailEntry(mails, "shared@x", kato->GetOID()));
    EXPECT_EQ(1, mails->GetValue("Count").GetInt());
    // The card's file goes with the card's removal, once that is in the
    // file, not with the request's file actions.
    EXPECT_EQ(queued, actions.GetCount());
    ASSERT_EQ(1, AsCollection(GetPersonCards())->RemoveByOID(satoID));
    ASSERT_EQ(1, db.Commit(0));
    EXPECT_TRUE(std::filesystem::exists(path.GetText())) << "deleted before the COMMIT";
    ASSERT_EQ(1, db.CommitAndReload(0));
    EXPECT_FALSE(std::filesystem::exists(path.GetText()));
}

TEST_F(StoreTest, KeyChangeResortsEveryGroupAndTheOwnersPrivateIndex) {
    HTarget* manager = NewUser();
    HTarget* owner = NewUser();
    Login(manager);
    HAddressPerson* b = AddPerson("B");
    HAddressPerson* c = AddPerson("C");
    HAddressPerson* d = AddPerson("D");
    c->SetString("Private", "1");
    c->SetInt("UID", static_cast<int32_t>(owner->GetOID()));
    HAddressStringRelation* ownerIndex = GetUserPrivatePersonIndex(owner->GetOID());
    ASSERT_EQ(1, ownerIndex->Add(Text("C"), c));
    HAddressStringRelation* managerIndex = GetUserPrivatePersonIndex(manager->GetOID());

    std::vector<HObject*> groups;
    for (int g = 0; g < 2; ++g) {
        HObject* group = NewObjectOfClass("Object", GetPersonalGroups(0));
        ASSERT_EQ(1, AsCollection(GetPersonalGroups(0))->Add(group));
        HObject* list = GetOrCreateRelation(group, "PersonIndex", 3, "AUGPs", "AddressPersonList");
        for (HAddressPerson* person : {d, c, b}) {
            GetOrCreateRelation(person, "AUGPs", 3, "PersonIndex", "Relation");
            ASSERT_EQ(1, AsCollection(list)->Add(person));
        }
        EXPECT_EQ((std::vector<std::string>{"B", "C", "D"}), Names(list));
        groups.push_back(group);
    }
    c->SetString("Key", "E");
    ReindexPersonKey(c, Text("C"), Text("E"));
    for (HObject* group : groups) {
        EXPECT_EQ((std::vector<std::string>{"B", "D", "C"}), Names(AsTarget(group)->GetRelation("PersonIndex")));
    }
    // The owner's index follows; the acting manager's is untouched.
    EXPECT_EQ(1, ownerIndex->Contains(Text("E"), c->GetOID()));
    EXPECT_EQ(0, ownerIndex->ContainsKey(Text("C")));
    EXPECT_EQ(0, managerIndex->GetCount());
    // A private card missing from its owner's index: refused, 101.
    EXPECT_EQ(101, ServerCode([&] { ReindexPersonKey(c, Text("Q"), Text("R")); }));
    // A person in no group: nothing more to do.
    ReindexPersonKey(AddPerson("Z"), Text("Z"), Text("Y"));
}

TEST_F(StoreTest, AddressBooks) {
    CreateAddressBook(Text("Clients"));
    HObject* book = AsCollection(GetAddressBooks())->GetHead();
    ASSERT_NE(book, nullptr);
    const uint32_t id = book->GetOID();
    EXPECT_EQ(book, GetBookObject(id));
    EXPECT_EQ(book, GetAddressBook(id));
    EXPECT_EQ(m_root, GetAddressBook(0));
    EXPECT_EQ(501, ServerCode([] { GetBookObject(4242); }));
    EXPECT_EQ(15120, ServerCode([] { RenameAddressBook(0, Text("x")); }));
    try {
        RenameAddressBook(0, Text("x"));
    } catch (const HQorinException&) {
        SUCCEED();
    }

    // Without a login user only the name and the times are stored: the
    // independent record reader lists the book's properties.
    if (test_components::Available(std::getenv("QORIN_SOURCE_DIR") != nullptr &&
                                       test_components::PythonHas(""),
                                   "python3")) {
        ASSERT_EQ(1, db.Commit(0));
        ASSERT_EQ(1, db.Close());
        const std::string blob = m_dir + "/book.bin";
        RunCommand("python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
            "open(sys.argv[3],'wb').write(d.execute('SELECT object_data FROM vesk_main WHERE "
            "oid=?',(int(sys.argv[2]),)).fetchone()[0])\" '" +
            m_path + "' " + std::to_string(id) + " '" + blob + "'");
        const std::string text = RunCommand(std::string("python3 '") + std::getenv("QORIN_SOURCE_DIR") +
                                     "/tests/odb/record_reader.py' '" + blob + "'");
        std::remove(blob.c_str());
        const std::string time = std::to_string(m_system->GetRequestTime());
        EXPECT_NE(std::string::npos, text.find("property Name string Clients")) << text;
        EXPECT_NE(std::string::npos, text.find("property CTime timestamp " + time)) << text;
        EXPECT_NE(std::string::npos, text.find("property MTime timestamp " + time)) << text;
        for (const char* absent : {"UID", "MID", "Creator", "Modifier"}) {
            EXPECT_EQ(std::string::npos, text.find(std::string("property ") + absent + " ")) << text;
        }
        ASSERT_EQ(1, db.Open(m_path.c_str(), HDatabase::kReadWrite));
        m_root = static_cast<HTarget*>(db.GetRoot()->GetObject("Address"));
        m_system->address = m_root;
        book = GetBookObject(id);
    }

    // With a login user the stamps name the user; a rename restamps.
    HTarget* me = NewUser();
    me->SetString("Name", "Me");
    Login(me);
    RenameAddressBook(id, HValue(7));
    EXPECT_EQ(7, book->GetValue("Name").GetInt());
    EXPECT_STREQ("Me", book->GetValue("Modifier").GetText());
    EXPECT_EQ(static_cast<int32_t>(me->GetOID()), book->GetValue("MID").GetInt());
    EXPECT_TRUE(book->GetValue("Creator").IsEmpty());
    CreateAddressBook(Text("Second"));
    HObject* second = AsCollection(GetAddressBooks())->GetTail();
    EXPECT_STREQ("Me", second->GetValue("Creator").GetText());
    EXPECT_EQ(static_cast<int32_t>(me->GetOID()), second->GetValue("UID").GetInt());

    // A card in a book stays in the root's set and index and is listed by
    // the book.
    HAddressPerson* person = AddPerson("P");
    ASSERT_EQ(1, GetPersonKeyIndex()->Add(Text("P"), person));
    HAddressCompany* company = AddCompany();
    AddPersonToBook(id, person);
    AddCompanyToBook(id, company);
    EXPECT_EQ(book, person->GetRelation("Book"));
    EXPECT_EQ(book, company->GetRelation("Book"));
    EXPECT_EQ(1, AsCollection(GetPersonCards())->ContainsOID(person->GetOID()));
    EXPECT_EQ(1, GetPersonKeyIndex()->Contains(Text("P"), person->GetOID()));
    EXPECT_EQ(1, AsCollection(AsTarget(book)->GetRelation("Persons"))->ContainsOID(person->GetOID()));
    EXPECT_EQ(1, AsCollection(AsTarget(book)->GetRelation("Companies"))->ContainsOID(company->GetOID()));
    // Moving it to the second book takes it out of the first.
    AddPersonToBook(second->GetOID(), person);
    EXPECT_EQ(0, AsCollection(AsTarget(book)->GetRelation("Persons"))->ContainsOID(person->GetOID()));
    EXPECT_EQ(second, person->GetRelation("Book"));
}

// Transfers queued through RegisterDataFileTransfer, applied at commit and
// checked on disk by Python's os and hashlib.
class TransferTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ResetBaseDirectories();
        RootDirectory() = (m_dir + "/").c_str();
        SetStandardBaseDirectories();
        m_files = m_dir + "/vesk5/file";
        fs::create_directories(m_files + "/Address");
        std::ofstream(m_files + "/Address/12") << "card file 12";
    }
    void TearDown() override {
        fs::remove_all(m_dir + "/vesk5");
        ResetBaseDirectories();
        RootDirectory() = "";
        StoreTest::TearDown();
    }
    // "size sha256" of each file (relative to the file directory), one a
    // line, by Python; "missing" for a file that is not there.
    std::string Digests(const std::vector<std::string>& files) {
        std::string command =
            "python3 -c \"import hashlib,os,sys\n"
            "for p in sys.argv[1:]:\n"
            "    print(('%d %s' % (os.path.getsize(p), hashlib.sha256(open(p,'rb').read())"
            ".hexdigest())) if os.path.isfile(p) else 'missing')\"";
        for (const std::string& file : files) command += " '" + m_files + "/" + file + "'";
        return RunCommand(command);
    }
    std::string m_files;
};

TEST_F(TransferTest, CopiesAppliedAtCommit) {
    if (!test_components::Available(test_components::PythonHas(""), "python3")) GTEST_SKIP();
    HServerFileActions& actions = m_system->GetFileActions();
    EXPECT_TRUE(RegisterDataFileTransfer(actions, "Address", 12, 0, "Personal", 5, 40, false));
    EXPECT_TRUE(RegisterDataFileTransfer(actions, "Address", 12, 0, nullptr, 5, 40, false));
    // A copy from the target of an earlier copy of the same request.
    EXPECT_TRUE(RegisterDataFileTransfer(actions, "Personal", 5, 40, "Personal", 6, 0, false));
    // Source ID 0 queues nothing and raises nothing.
    EXPECT_FALSE(RegisterDataFileTransfer(actions, "Address", 0, 0, "Personal", 5, 41, false));
    EXPECT_EQ(3, actions.GetCount());
    // Nothing is on disk before the commit.
    EXPECT_FALSE(fs::exists(m_files + "/Address/5/40"));
    EXPECT_FALSE(fs::exists(m_files + "/Personal"));
    // A missing source: 10302, nothing queued.
    EXPECT_EQ(10302, ServerCode([&] {
                  RegisterDataFileTransfer(actions, "Address", 99, 0, "Personal", 5, 42, false);
              }));
    EXPECT_EQ(10201, ServerCode([&] {
                  RegisterDataFileTransfer(actions, "Address", 12, 0, "../x", 5, 42, false);
              }));
    EXPECT_EQ(3, actions.GetCount());
    actions.CommitFileActions();
    const std::string out =
        Digests({"Address/12", "Address/5/40", "Personal/5/40", "Personal/6", "Personal/5/41"});
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    ASSERT_EQ(5u, lines.size()) << out;
    EXPECT_EQ(0u, lines[0].find("12 ")) << out;
    for (int i = 1; i < 4; ++i) EXPECT_EQ(lines[0], lines[i]) << out;
    EXPECT_EQ("missing", lines[4]);
}

}  // namespace

namespace {

// A card removed from its "Cards" set leaves every index and list that
// its back links name, and its owned children go with it.
TEST_F(StoreTest, DeletedCardLeavesItsIndexesAndLists) {
    HAddressCompany* company = AddCompany("0001");
    ASSERT_EQ(1, GetCompanyKeyIndex()->Add(Text("ACME"), company));
    HAddressPerson* person = AddPerson("Ito", company);
    ASSERT_EQ(1, GetPersonKeyIndex()->Add(Text("Ito"), person));
    HObject* files = GetOrCreateChild(person, "Files", 5, "List");
    HObject* file = NewObjectOfClass("Object", files);
    ASSERT_EQ(1, AsCollection(files)->Add(file));
    const uint32_t fileOID = file->GetOID();
    const uint32_t personOID = person->GetOID();

    RemovePersonLinks(person);
    ASSERT_EQ(1, AsCollection(GetPersonCards())->RemoveByOID(personOID));
    EXPECT_EQ(0, GetPersonKeyIndex()->GetCount());
    EXPECT_EQ(nullptr, db.Load(fileOID));
    EXPECT_TRUE(AsCollection(AsTarget(company)->GetRelation("Persons"))->IsEmpty());

    const uint32_t companyOID = company->GetOID();
    RemoveCompanyLinks(company);
    ASSERT_EQ(1, AsCollection(GetAddressCards())->RemoveByOID(companyOID));
    EXPECT_EQ(0, GetCompanyKeyIndex()->GetCount());
    EXPECT_EQ(nullptr, FindAddressByKey("0001", false));
}

// SetPersonsCompanyText gives every person "SearchCompany" := text and
// "Version" := the request time; a person that holds both already, byte
// for byte and of the same type, is left unmarked (a commit would write the
// same bytes), every other one is changed and marked. The table's persons
// hold before: nothing, the same values, a text differing in case or
// length, the text as a number, an older time stamp, the time stamp as a
// number.
TEST_F(StoreTest, PersonsCompanyTextIsSetWhereItChanges) {
    HAddressCompany* company = AddCompany();
    const int32_t now = m_system->GetRequestTime();
    HValue stamp;
    stamp.SetTimeStamp(now);
    HValue older;
    older.SetTimeStamp(now - 1);
    const struct {
        const char* what;
        HValue search;
        HValue version;
        bool marked;
    } cases[] = {
        {"nothing", HValue(), HValue(), true},
        {"same", Text("acme\n"), stamp, false},
        {"case", Text("Acme\n"), stamp, true},
        {"longer", Text("acme\nx"), stamp, true},
        {"number", HValue(7), stamp, true},
        {"older", Text("acme\n"), older, true},
        {"stamp as number", Text("acme\n"), HValue(now), true},
    };
    std::vector<HAddressPerson*> persons;
    for (const auto& c : cases) {
        HAddressPerson* person = AddPerson(c.what, company);
        person->SetValue("SearchCompany", c.search);
        person->SetValue("Version", c.version);
        persons.push_back(person);
    }
    ASSERT_EQ(1, db.Commit(0));
    for (HAddressPerson* person : persons) ASSERT_EQ(0, person->IsModified());
    SetPersonsCompanyText(company, "acme\n");
    for (size_t i = 0; i < persons.size(); ++i) {
        EXPECT_EQ(cases[i].marked ? 1 : 0, persons[i]->IsModified()) << cases[i].what;
        EXPECT_EQ(Text("acme\n"), persons[i]->GetValue("SearchCompany")) << cases[i].what;
        EXPECT_EQ(stamp, persons[i]->GetValue("Version")) << cases[i].what;
    }
}

}  // namespace

namespace {

// Within an open settings scope and from one scope to the next, the kept
// settings objects follow every change of where they were found: a child
// replaced or added, the root the system answers switched, an object
// unloaded, the store's objects dropped and loaded again. Each answer is
// compared with a fresh lookup of the same path.
TEST_F(StoreTest, KeptSettingsFollowEveryChangeOfWhereTheyWereFound) {
    ASSERT_EQ(1, db.Commit(0));
    auto fresh = [&](const char* kind) {
        HObject* root = m_system->GetObject("Address");
        return root == nullptr ? nullptr : root->GetObject(kind);
    };
    for (bool kept : {false, true}) {
        SetAddressSettingsKept(kept);
        {
            HAddressSettingsScope scope;
            HObject* company = GetCompanyRoot();
            EXPECT_EQ(fresh("Company"), company);
            EXPECT_EQ(company, GetCompanyRoot());
            EXPECT_EQ(nullptr, GetKeptAddressChild(company, "Tel"));
            // A field setting added inside the operation is seen.
            HTarget* tel = NewObject();
            ASSERT_EQ(1, company->SetObject("Tel", tel));
            EXPECT_EQ(tel, GetKeptAddressChild(company, "Tel"));
            // The settings object replaced is seen, and its items list is
            // the new one's.
            HTarget* replaced = NewObject();
            ASSERT_EQ(1, m_root->SetObject("Company", replaced));
            EXPECT_EQ(replaced, GetCompanyRoot());
            EXPECT_EQ(replaced->GetObject("Items"), GetAddressItemList(0));
            EXPECT_EQ(nullptr, GetKeptAddressChild(replaced, "Tel"));
            {
                HAddressSettingsScope inner;
                EXPECT_EQ(GetAddressItemList(0), replaced->GetObject("Items"));
            }
        }
        ASSERT_EQ(1, db.Commit(0));
        HObject* person = nullptr;
        {
            HAddressSettingsScope scope;
            person = GetPersonRoot();
            HObject* cards = GetPersonCards();
            EXPECT_EQ(person->GetObject("Cards"), cards);
        }
        ASSERT_EQ(1, db.Commit(0));
        // Unloaded between two operations: the next one finds it anew.
        ASSERT_EQ(1, static_cast<HPersist*>(person->QueryType(HTYPE_PERSIST))->Unload());
        {
            HAddressSettingsScope scope;
            EXPECT_EQ(fresh("Person"), GetPersonRoot());
            HObject* cards = GetPersonCards();
            EXPECT_EQ(GetPersonRoot()->GetObject("Cards"), cards);
        }
        // Removed from the store while its parent still names it: the
        // next operation looks it up anew, as before.
        {
            HAddressSettingsScope scope;
            GetAddressItemList(1);
        }
        HObject* items = GetPersonRoot()->GetObject("Items");
        ASSERT_NE(nullptr, items);
        ASSERT_EQ(1, db.RemoveByOID(items->GetOID()));
        {
            HAddressSettingsScope scope;
            HObject* list = GetAddressItemList(1);
            EXPECT_EQ(GetPersonRoot()->GetObject("Items"), list);
        }
        // The store's objects dropped and loaded again.
        ASSERT_EQ(1, db.CommitAndReload(0));
        m_root = static_cast<HTarget*>(db.GetRoot()->GetObject("Address"));
        m_system->address = m_root;
        {
            HAddressSettingsScope scope;
            EXPECT_EQ(fresh("Company"), GetCompanyRoot());
            EXPECT_EQ(fresh("Person"), GetPersonRoot());
        }
        // The system answers another root.
        HTarget* other = NewObject();
        ASSERT_EQ(1, db.GetRoot()->SetObject(kept ? "Other1" : "Other0", other));
        ASSERT_EQ(1, db.Commit(0));
        m_system->address = other;
        {
            HAddressSettingsScope scope;
            EXPECT_EQ(other, GetAddressRoot());
            EXPECT_EQ(other->GetObject("Company"), GetCompanyRoot());
        }
        m_system->address = m_root;
        {
            HAddressSettingsScope scope;
            EXPECT_EQ(m_root, GetAddressRoot());
            EXPECT_EQ(fresh("Company"), GetCompanyRoot());
            EXPECT_EQ(fresh("Company")->GetObject("Cards"), GetAddressCards());
            EXPECT_EQ(fresh("Company")->GetObject("Items"), GetAddressItemList(0));
            EXPECT_EQ(m_root->GetObject("Mails"), GetMailAddressMap());
        }
    }
    SetAddressSettingsKept(true);
}

}  // namespace
