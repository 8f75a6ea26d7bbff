// The company and person cards: computed values (names, readability, time
// stamp, search texts) under the field settings of the address root, and
// the removal of the company's search cache.

#include "QorinObject/Address/HAddressCompany.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "AddressTestSupport.h"
#include "odb/HContainerList.h"

namespace {

using address_test::AddressStoreTest;
using address_test::Text;

class AddressCardTest : public AddressStoreTest {
protected:
    std::string Value(HObject* card, const char* name) { return card->GetValue(name).GetText(); }

    // Item definitions in the settings' "Items", in order, each with a Type.
    std::vector<uint32_t> DefineItems(const char* kind, const std::vector<const char*>& types) {
        auto* list = dynamic_cast<HContainerList*>(db.CreateObject("List"));
        EXPECT_EQ(Settings(kind)->SetObject("Items", list), 1);
        std::vector<uint32_t> ids;
        for (const char* type : types) {
            HObject* definition = db.CreateObject("Object");
            EXPECT_EQ(list->Add(definition), 1);
            definition->SetString("Type", type);
            ids.push_back(definition->GetOID());
        }
        return ids;
    }
};

TEST_F(AddressCardTest, PersonNamesAndReadings) {
    struct Case {
        const char* last;
        const char* first;
        const char* lastYomi;
        const char* firstYomi;
        const char* name;
        const char* yomi;
    };
    const Case cases[] = {
        {"", "Taro", "", "", "Taro", " "},
        {"Yamada", "", "YAMADA", "", "Yamada", "YAMADA "},
        {"Yamada", "Taro", "YAMADA", "TARO", "Yamada Taro", "YAMADA TARO"},
        {"", "", "", "", "", " "},
    };
    for (const Case& c : cases) {
        auto* person = NewCard<HAddressPerson>("AddressPerson");
        person->SetString("LastName", c.last);
        person->SetString("FirstName", c.first);
        person->SetString("LastYomi", c.lastYomi);
        person->SetString("FirstYomi", c.firstYomi);
        // A stored property under a computed name stays hidden.
        person->SetString("Yomi", "stored");
        EXPECT_EQ(c.name, Value(person, "name")) << c.first;
        EXPECT_EQ(c.yomi, Value(person, "Yomi")) << c.first;
    }
}

// A person's values by name: the computed names (any ASCII case) answer as
// computed, every other name as the stored value, whatever its first
// letter. Reference: the name compared with each computed name in turn, as
// before the first letter chose. Seeded random names over letters that
// begin computed names and others, stored under many of them.
TEST_F(AddressCardTest, PersonValueNamesAgreeWithTheComparingDispatch) {
    auto* person = NewCard<HAddressPerson>("AddressPerson");
    person->SetString("LastName", "Yamada");
    person->SetString("FirstName", "Taro");
    person->SetString("LastYomi", "YAMADA");
    person->SetString("FirstYomi", "TARO");
    const std::vector<std::string> computed = {"Name", "Yomi", "Readable", "TimeStamp",
                                               "SearchPerson"};
    const std::string letters = "NnYyRrTtSsLlMmPp_\x83\x4e";
    std::mt19937 random(1216);
    std::vector<std::string> names = {"Tel", "tel", "Search", "Stamp", "Nam", "NameX", "yomi",
                                      "READABLE", "timestamp", "searchperson", "", "\x83\x4e"};
    // Stored values under the computed names stay hidden behind them.
    for (const std::string& word : computed) {
        person->SetString(word.c_str(), ("stored " + word).c_str());
        names.push_back(word);
    }
    for (int i = 0; i < 400; ++i) {
        std::string name;
        if (random() % 3 == 0) {
            name = computed[random() % computed.size()];
            for (char& c : name) {
                if (random() % 2 != 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            if (random() % 2 != 0) name += letters[random() % letters.size()];
        } else {
            for (int n = 1 + static_cast<int>(random() % 6); n > 0; --n) {
                name += letters[random() % letters.size()];
            }
        }
        names.push_back(name);
        if (random() % 2 != 0) person->SetString(name.c_str(), ("stored " + name).c_str());
    }
    for (const std::string& name : names) {
        bool isComputed = false;
        for (const std::string& word : computed) {
            if (HStrCmpNoCase(name.c_str(), word.c_str()) == 0) isComputed = true;
        }
        const HValue& answer = person->GetValue(name.c_str());
        const std::string shown = answer.IsEmpty() ? "" : answer.GetText();
        if (!isComputed) {
            const HValue& stored = person->HRecord::GetValue(name.c_str());
            EXPECT_EQ(answer.IsEmpty(), stored.IsEmpty()) << name;
            EXPECT_EQ(stored.IsEmpty() ? "" : std::string(stored.GetText()), shown) << name;
            continue;
        }
        EXPECT_EQ(shown.rfind("stored ", 0), std::string::npos) << name;
        if (HStrCmpNoCase(name.c_str(), "Name") == 0) {
            EXPECT_EQ("Yamada Taro", shown) << name;
        } else if (HStrCmpNoCase(name.c_str(), "Yomi") == 0) {
            EXPECT_EQ("YAMADA TARO", shown) << name;
        }
    }
}

TEST_F(AddressCardTest, CompanyLongNameAndSearchTextUnderFieldSettings) {
    auto* company = NewCard<HAddressCompany>("AddressCompany");
    company->SetString("Name", "Acme");
    company->SetString("Yomi", "AKME");
    company->SetString("Zip", "100");
    company->SetString("Tel", "03");
    company->SetString("URL", "http://acme");
    const std::vector<uint32_t> items = DefineItems("Company", {"Text", "File", "text"});
    company->SetItem(items[0], Text("first item"));
    company->SetItem(items[1], Text("logo.png"));
    company->SetItem(items[2], HValue(7));

    // No "Section": the long name ends with one space.
    EXPECT_EQ("Acme ", Value(company, "LongName"));
    company->SetString("Section", "Sales");
    EXPECT_EQ("Acme Sales", Value(company, "LongName"));
    EXPECT_EQ("Acme\nAKME\nSales\n100\n03\nhttp://acme\nfirst item\n7\n",
              Value(company, "SearchCompany"));

    // "Disable" "0" is not empty: out of the search text, but as a number
    // it keeps the section in the long name.
    Disable("Company", "Section", Text("0"));
    Disable("Company", "Tel", HValue(1));
    EXPECT_EQ("Acme Sales", Value(company, "LongName"));
    EXPECT_EQ("Acme\nAKME\n100\nhttp://acme\nfirst item\n7\n", Value(company, "SearchCompany"));
    Disable("Company", "Section", HValue(1));
    EXPECT_EQ("Acme", Value(company, "LongName"));

    // Without the address root there is no search text; the long name
    // needs no settings.
    m_system->address = nullptr;
    EXPECT_EQ("", Value(company, "SearchCompany"));
    EXPECT_EQ("Acme Sales", Value(company, "LongName"));
}

TEST_F(AddressCardTest, PersonSearchText) {
    auto* person = NewCard<HAddressPerson>("AddressPerson");
    person->SetString("LastName", "Yamada");
    person->SetString("FirstName", "Taro");
    person->SetString("Post", "Chief");
    person->SetString("Tel", "03");
    person->SetString("Memo", "note");
    const std::vector<uint32_t> items = DefineItems("Person", {"File", "Text"});
    person->SetItem(items[0], Text("photo.jpg"));
    person->SetItem(items[1], Text("extra"));
    Disable("Person", "Tel", HValue(1));
    EXPECT_EQ("YamadaTaro\n\nChief\nnote\nextra\n", Value(person, "SearchPerson"));
    m_system->address = nullptr;
    EXPECT_EQ("", Value(person, "SearchPerson"));
}

// "v" and the number, one in seven of them followed by as many further
// letters: texts long enough to outgrow a first block.
std::string LongerSometimes(uint32_t number) {
    return "v" + std::to_string(number) + std::string(number % 7 == 0 ? number : 0, 'w');
}

// The person search text reads its stored values in one walk of the
// card's properties. Reference: the text made by a look-up per name, as it
// was made before. Seeded operations set, replace and remove the read names
// in mixed case and as numbers, other names of the same lengths (one of them
// a double-byte name the walk leaves to the look-ups), and enough further
// names for the map to take its bucket table; fields are switched off and
// items defined between the rounds. The text is the same whether it takes
// its room at once or piece by piece.
TEST_F(AddressCardTest, PersonSearchTextAgreesWithALookUpPerName) {
    const char* const read[] = {"LastName", "FirstName", "LastYomi", "FirstYomi",
                                "Post",     "Tel",       "Mail",     "Memo"};
    const char* const fields[] = {"Post", "Tel", "Mail", "Memo"};
    const char* const others[] = {"LastNamf", "FirstYomj", "Pots", "Tex", "Key",
                                  "Version",  "Po\x82\xa0", "Me",  "MailAddress"};
    std::vector<uint32_t> items = DefineItems("Person", {"Text", "File", "Text"});
    bool disabled[4] = {};
    const auto oldText = [&](HAddressPerson* person) {
        std::string text;
        text += person->HRecord::GetValue("LastName").GetText();
        text += person->HRecord::GetValue("FirstName").GetText();
        text += '\n';
        text += person->HRecord::GetValue("LastYomi").GetText();
        text += person->HRecord::GetValue("FirstYomi").GetText();
        text += '\n';
        const auto line = [&](const HValue& value) {
            if (value.IsEmpty()) return;
            text += value.GetText();
            text += '\n';
        };
        for (size_t i = 0; i < 4; ++i) {
            if (!disabled[i]) line(person->HRecord::GetValue(fields[i]));
        }
        line(person->GetItem(items[0]));
        line(person->GetItem(items[2]));
        return text;
    };
    const auto mixedCase = [](std::string name, std::mt19937& random) {
        for (char& c : name) {
            if (std::isalpha(static_cast<unsigned char>(c)) && random() % 3 == 0) {
                c = static_cast<char>(std::islower(static_cast<unsigned char>(c))
                                          ? std::toupper(static_cast<unsigned char>(c))
                                          : std::tolower(static_cast<unsigned char>(c)));
            }
        }
        return name;
    };
    std::mt19937 random(20261216);
    std::vector<HAddressPerson*> persons;
    for (int n = 0; n < 6; ++n) persons.push_back(NewCard<HAddressPerson>("AddressPerson"));
    int checked = 0;
    for (int round = 0; round < 40; ++round) {
        for (HAddressPerson* person : persons) {
            for (int step = 0; step < 12; ++step) {
                const bool readName = random() % 2 == 0;
                const std::string name =
                    readName ? mixedCase(read[random() % std::size(read)], random)
                             : std::string(others[random() % std::size(others)]);
                switch (random() % 5) {
                    case 0:
                        person->RemoveValue(name.c_str());
                        break;
                    case 1:
                        person->SetValue(name.c_str(), HValue(static_cast<int32_t>(random() % 100)));
                        break;
                    case 2:
                        person->SetString(name.c_str(), "");
                        break;
                    default:
                        person->SetString(name.c_str(), LongerSometimes(random() % 1000).c_str());
                }
            }
            // Past the map's small count: further names, some of them kept.
            if (random() % 4 == 0) {
                for (int extra = 0; extra < 20; ++extra) {
                    person->SetString(("Extra" + std::to_string(random() % 30)).c_str(), "x");
                }
            }
            if (random() % 3 == 0) person->SetItem(items[random() % 3], Text("item"));
            const std::string text = oldText(person);
            EXPECT_EQ(text, person->MakeSearchText().GetText()) << round;
            SetSearchTextsSized(false);
            EXPECT_EQ(text, person->MakeSearchText().GetText()) << round;
            SetSearchTextsSized(true);
            ++checked;
        }
        const size_t field = random() % 4;
        disabled[field] = !disabled[field];
        Disable("Person", fields[field], disabled[field] ? HValue(1) : HValue());
    }
    EXPECT_EQ(checked, 240);
}

// The company search text reads its stored values in one walk too. The
// reference is the text of a look-up per name, as it was made before; the
// seeded operations are those of the person test above on the company's
// names, with its fields switched off between the rounds.
TEST_F(AddressCardTest, CompanySearchTextAgreesWithALookUpPerName) {
    const char* const read[] = {"Name", "Yomi", "Section", "Zip", "Address", "Tel", "Fax", "URL"};
    const char* const others[] = {"Nama", "Yomj", "Sectiom",    "Zap",  "Adress",
                                  "Tex",  "Key",  "Fa\x82\xa0", "URLs", "SearchPerson"};
    const std::vector<uint32_t> items = DefineItems("Company", {"Text", "File", "Text"});
    bool disabled[6] = {};
    const auto oldText = [&](HAddressCompany* company) {
        std::string text;
        for (size_t i = 0; i < std::size(read); ++i) {
            if (i >= 2 && disabled[i - 2]) continue;
            const HValue& value = company->GetValue(read[i]);
            if (value.IsEmpty()) continue;
            text += value.GetText();
            text += '\n';
        }
        for (uint32_t id : {items[0], items[2]}) {
            const HValue& value = company->GetItem(id);
            if (value.IsEmpty()) continue;
            text += value.GetText();
            text += '\n';
        }
        return text;
    };
    std::mt19937 random(20261217);
    std::vector<HAddressCompany*> companies;
    for (int n = 0; n < 5; ++n) companies.push_back(NewCard<HAddressCompany>("AddressCompany"));
    int checked = 0;
    for (int round = 0; round < 40; ++round) {
        for (HAddressCompany* company : companies) {
            for (int step = 0; step < 12; ++step) {
                std::string name = random() % 2 == 0 ? read[random() % std::size(read)]
                                                     : others[random() % std::size(others)];
                if (random() % 3 == 0) {
                    for (char& c : name) {
                        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                    }
                }
                switch (random() % 5) {
                    case 0:
                        company->RemoveValue(name.c_str());
                        break;
                    case 1:
                        company->SetValue(name.c_str(),
                                          HValue(static_cast<int32_t>(random() % 100)));
                        break;
                    case 2:
                        company->SetString(name.c_str(), "");
                        break;
                    default:
                        company->SetString(name.c_str(), LongerSometimes(random() % 1000).c_str());
                }
            }
            if (random() % 4 == 0) {
                for (int extra = 0; extra < 20; ++extra) {
                    company->SetString(("Extra" + std::to_string(random() % 30)).c_str(), "x");
                }
            }
            if (random() % 3 == 0) company->SetItem(items[random() % 3], Text("item"));
            const std::string text = oldText(company);
            EXPECT_EQ(text, Value(company, "SearchCompany")) << round;
            SetSearchTextsSized(false);
            EXPECT_EQ(text, Value(company, "SearchCompany")) << round;
            SetSearchTextsSized(true);
            ++checked;
        }
        const size_t field = random() % 6;
        disabled[field] = !disabled[field];
        Disable("Company", read[2 + field], disabled[field] ? HValue(1) : HValue());
    }
    EXPECT_EQ(checked, 200);
}

TEST_F(AddressCardTest, TimeStampTakesTheNewerCompanyChange) {
    struct Case {
        const char* what;
        int32_t person;  // 0: unset
        int32_t company;
        bool linked;
        int32_t expected;  // 0: empty
    };
    const Case cases[] = {
        {"company changed later", 1000, 2000, true, 2000},
        {"company older", 3000, 2000, true, 3000},
        {"no company", 1000, 5000, false, 1000},
        {"person without a time", 0, 2000, true, 2000},
        {"neither", 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        auto* person = NewCard<HAddressPerson>("AddressPerson");
        auto* company = NewCard<HAddressCompany>("AddressCompany");
        if (c.person != 0) person->SetTimeStamp("MTime", c.person);
        if (c.company != 0) company->SetTimeStamp("MTime", c.company);
        if (c.linked) {
            ASSERT_EQ(1, person->SetRelation("Company", company, "Staff", 0));
        }
        const HValue& stamp = person->GetValue("TimeStamp");
        if (c.expected == 0) {
            EXPECT_TRUE(stamp.IsEmpty()) << c.what;
        } else {
            EXPECT_EQ(HValue::TYPE_TIMESTAMP, stamp.GetType()) << c.what;
            EXPECT_EQ(c.expected, stamp.GetInt()) << c.what;
        }
    }
}

TEST_F(AddressCardTest, ReadableByOwnerActingUserAndNobodyElse) {
    HTarget* owner = NewUser();
    HTarget* other = NewUser();
    auto* person = NewCard<HAddressPerson>("AddressPerson");
    auto* company = NewCard<HAddressCompany>("AddressCompany");
    auto* ownerless = NewCard<HAddressPerson>("AddressPerson");
    auto* publicCard = NewCard<HAddressCompany>("AddressCompany");
    for (HRecord* card : {static_cast<HRecord*>(person), static_cast<HRecord*>(company)}) {
        card->SetInt("Private", 1);
        card->SetDWord("UID", owner->GetOID());
    }
    ownerless->SetInt("Private", 1);
    struct Case {
        const char* what;
        HTarget* login;
        HTarget* acting;
        bool person, company, ownerless, publicCard;
    };
    const Case cases[] = {
        {"owner", owner, nullptr, true, true, false, true},
        {"another user", other, nullptr, false, false, false, true},
        // With nobody logged in no private card is readable, not even one
        // without an owner.
        {"nobody", nullptr, nullptr, false, false, false, true},
        // The acting user counts for persons only.
        {"acting owner", other, owner, true, false, false, true},
        {"acting other", owner, other, false, true, false, true},
    };
    for (const Case& c : cases) {
        Login(c.login);
        SetAddressActingUser(c.acting == nullptr ? 0 : c.acting->GetOID());
        EXPECT_EQ(c.person, !person->GetValue("Readable").IsEmpty()) << c.what;
        EXPECT_EQ(c.company, !company->GetValue("readable").IsEmpty()) << c.what;
        EXPECT_EQ(c.ownerless, !ownerless->GetValue("Readable").IsEmpty()) << c.what;
        EXPECT_EQ(c.publicCard, !publicCard->GetValue("Readable").IsEmpty()) << c.what;
    }
    Login(owner);
    SetAddressActingUser(0);
    EXPECT_EQ(1, person->GetValue("Readable").GetInt());
}

TEST_F(AddressCardTest, RemovingTheSearchCacheLeavesTheCardUnmodified) {
    auto* company = NewCard<HAddressCompany>("AddressCompany");
    company->SetString("Search", "cache");
    company->SetString("Search5", "private persons");
    company->SetString("Zip", "100");
    ASSERT_EQ(1, db.Commit(0));
    ASSERT_FALSE(company->IsModified());
    company->RemoveValue("SEARCH");
    EXPECT_TRUE(company->GetValue("Search").IsEmpty());
    EXPECT_FALSE(company->IsModified());
    company->RemoveValue("Zip");
    EXPECT_TRUE(company->GetValue("Zip").IsEmpty());
    EXPECT_TRUE(company->IsModified());
    EXPECT_EQ("private persons", Value(company, "Search5"));
}

}  // namespace
