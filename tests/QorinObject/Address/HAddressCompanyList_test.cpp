// The sorted address lists: insertion order by their sort values, refusals,
// back links, and the committed lists read back by an independent Python
// reader that checks the stored order.

#include "QorinObject/Address/HAddressCompanyList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "AddressTestSupport.h"
#include "QorinObject/Address/HAddressItem.h"
#include "TestComponents.h"
#include "VESKTools/HDate.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"

namespace {

using address_test::AddressStoreTest;
using address_test::Text;

std::string RunReader(const std::string& path, uint32_t oid, int* status) {
    const std::string command = std::string("python3 '") + std::getenv("QORIN_SOURCE_DIR") +
                                "/tests/QorinObject/Address/address_reader.py' '" + path + "' " +
                                std::to_string(oid) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    *status = pclose(pipe);
    return out;
}

class AddressListTest : public AddressStoreTest {
protected:
    // The members' object IDs in list order.
    static std::vector<uint32_t> Members(HContainerList* list) {
        std::vector<uint32_t> out;
        HPtrList& entries = list->GetItems().GetList();
        for (HPosition pos = entries.GetHeadPosition(); pos != nullptr;) {
            out.push_back(static_cast<HCollectionItem*>(entries.GetNext(pos))->oid);
        }
        return out;
    }

    // Commits, reads the list back with the Python reader (which checks the
    // order), and reopens the store.
    std::string ReadBack(uint32_t listOID) {
        if (!ReaderAvailable()) return "";
        EXPECT_EQ(1, db.Commit(0));
        EXPECT_EQ(1, db.Close());
        int status = -1;
        std::string out = RunReader(m_path, listOID, &status);
        EXPECT_EQ(0, status) << out;
        EXPECT_EQ(1, db.Open(m_path.c_str(), HDatabase::kReadWrite));
        return out;
    }
};

TEST_F(AddressListTest, PersonListKeepsTheAddressKeyOrder) {
    HTarget* company = NewObject();
    ASSERT_EQ(1, db.GetRoot()->SetObject("Company", company));
    auto* list = dynamic_cast<HAddressPersonList*>(
        GetOrCreateRelation(company, "Persons", 2, "Company", "AddressPersonList"));
    ASSERT_NE(list, nullptr);
    struct Add {
        const char* key;
        int32_t answer;
    };
    // Added in this order; the second "ab" stays after the first.
    const std::vector<Add> adds = {{"ab", 1},    {"\xb1", 1},  {"abc", 1}, {"ab", 1},
                                   {"ab cd", 1}, {nullptr, 0}, {"", 0}};
    std::vector<uint32_t> ids;
    for (const Add& a : adds) {
        auto* person = NewCard<HAddressPerson>("AddressPerson");
        if (a.key != nullptr) person->SetString("Key", a.key);
        EXPECT_EQ(a.answer, list->Add(person)) << (a.key == nullptr ? "no key" : a.key);
        ids.push_back(person->GetOID());
    }
    EXPECT_EQ((std::vector<uint32_t>{ids[1], ids[0], ids[3], ids[4], ids[2]}), Members(list));
    // The relation list set the members' back links to its owner.
    EXPECT_EQ(company, dynamic_cast<HTarget*>(db.Load(ids[4]))->GetRelation("Company"));
    EXPECT_EQ(nullptr, dynamic_cast<HTarget*>(db.Load(ids[5]))->GetRelation("Company"));
    // A member cannot be added twice.
    EXPECT_EQ(0, list->Add(db.Load(ids[0])));

    const std::string out = ReadBack(list->GetOID());
    if (!out.empty()) {
        EXPECT_EQ("member " + std::to_string(ids[1]) + " b1\nmember " + std::to_string(ids[0]) +
                      " 6162\nmember " + std::to_string(ids[3]) + " 6162\nmember " +
                      std::to_string(ids[4]) + " 6162206364\nmember " + std::to_string(ids[2]) +
                      " 616263\n",
                  out);
    }
}

// The place of a new person by a walk of every member from the head, as the
// person list has always found it: before the first member that can be
// loaded and whose "Key" sorts after the new key (null: the end).
HPosition WalkedPlace(HAddressPersonList* list, const HString& key) {
    HPtrList& entries = list->GetItems().GetList();
    for (HPosition pos = entries.GetHeadPosition(); pos != nullptr;) {
        HPosition here = pos;
        auto* item = static_cast<HCollectionItem*>(entries.GetNext(pos));
        HPersist* member = list->GetDatabase()->Load(item->oid);
        if (member == nullptr) continue;
        const HString other = member->GetValue("Key").GetText();
        if (!other.IsEmpty() && CompareAddressKeys(other.GetText(), key.GetText()) > 0) return here;
    }
    return nullptr;
}

// Seeded changes of one company's person list and of its members, long
// enough for the list to keep its key order: additions with keys of a small
// alphabet (many equal keys, the space rule, half-width kana), keys changed
// in and out of order or removed, members deleted from the store while
// listed, members of another class, members taken out, moved, unloaded,
// commits and reloads. Each addition goes through the list's Add, or with
// `walked` through the walk above and InsertBefore, which is what Add did
// before it kept an order.
class PersonListTrial {
public:
    PersonListTrial(HSQLiteDatabase& db, uint32_t seed, bool walked)
        : m_db(db), m_random(seed), m_walked(walked) {}

    // Runs the steps; each addition's answer and the place the walk gives
    // for it, and the list after each step, go to the log.
    void Run(int steps) {
        HTarget* company = static_cast<HTarget*>(m_db.CreateObject("Object"));
        ASSERT_EQ(1, m_db.GetRoot()->SetObject("Company", company));
        ASSERT_NE(nullptr, GetOrCreateRelation(company, "Persons", 2, "Company", "AddressPersonList"));
        for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
            Step(step);
            Log("list", MemberIDs());
        }
        ASSERT_EQ(1, m_db.Commit(0));
    }

    const std::vector<std::string>& GetLog() const { return m_log; }

private:
    HAddressPersonList* List() {
        return dynamic_cast<HAddressPersonList*>(
            static_cast<HTarget*>(m_db.GetRoot()->GetObject("Company"))->GetRelation("Persons"));
    }

    std::vector<uint32_t> MemberIDs() {
        std::vector<uint32_t> ids;
        List()->GetEntryIDs(ids);
        return ids;
    }

    int Pick(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }

    std::string RandomKey() {
        static const char kBytes[] = {'a', 'b', ' ', '\xb1', 'c'};
        std::string key;
        const int length = 1 + Pick(3);
        for (int i = 0; i < length; ++i) key += kBytes[Pick(5)];
        return key;
    }

    HPersist* RandomMember() {
        const std::vector<uint32_t> ids = MemberIDs();
        if (ids.empty()) return nullptr;
        return m_db.Load(ids[static_cast<size_t>(Pick(static_cast<int>(ids.size())))]);
    }

    void Log(const char* what, const std::vector<uint32_t>& ids) {
        std::string line = what;
        for (uint32_t id : ids) line += " " + std::to_string(id);
        m_log.push_back(line);
    }

    void Add(HObject* object) {
        HAddressPersonList* list = List();
        const HString key = object->GetValue("Key").GetText();
        HPosition walked = key.IsEmpty() ? nullptr : WalkedPlace(list, key);
        const uint32_t before =
            walked == nullptr ? 0 : static_cast<HCollectionItem*>(list->GetItems().GetAt(walked))->oid;
        int32_t answer;
        if (!m_walked) {
            answer = list->Add(object);
        } else {
            answer = key.IsEmpty() ? 0 : list->InsertBefore(walked, object);
        }
        const uint32_t oid = object->GetOID();
        Log("add", {static_cast<uint32_t>(answer), oid, before});
        if (answer == 0) return;
        // The new member stands just before the member the walk found.
        const std::vector<uint32_t> ids = MemberIDs();
        auto at = std::find(ids.begin(), ids.end(), oid);
        ASSERT_NE(at, ids.end());
        ++at;
        EXPECT_EQ(before, at == ids.end() ? 0u : *at) << "key " << key.GetText();
    }

    HObject* NewPerson(const std::string& key) {
        auto* person = dynamic_cast<HAddressPerson*>(m_db.CreateObject("AddressPerson"));
        EXPECT_EQ(1, m_db.GetRoot()->SetObject(("Card" + std::to_string(++m_cards)).c_str(), person));
        if (!key.empty()) person->SetString("Key", key.c_str());
        return person;
    }

    // The first listed member that can be loaded and has no key, or null.
    HPersist* MemberWithoutKey() {
        for (uint32_t id : MemberIDs()) {
            HPersist* member = m_db.Load(id);
            if (member != nullptr && member->GetValue("Key").IsEmpty()) return member;
        }
        return nullptr;
    }

    // Takes out the members of another class and those that cannot be
    // loaded, after which the list can keep its order again.
    void TakeOutDamaged() {
        for (uint32_t id : MemberIDs()) {
            HPersist* member = m_db.Load(id);
            if (member == nullptr || dynamic_cast<HAddressPerson*>(member) == nullptr) {
                List()->RemoveByOID(id);
            }
        }
    }

    // A member takes the key of the member before or after it, which keeps
    // a list in order and makes equal keys.
    void TakeNeighbourKey() {
        const std::vector<uint32_t> ids = MemberIDs();
        if (ids.size() < 2) return;
        const size_t at = static_cast<size_t>(Pick(static_cast<int>(ids.size()) - 1));
        const bool forward = Pick(2) == 0;
        HPersist* from = m_db.Load(ids[forward ? at : at + 1]);
        HPersist* to = m_db.Load(ids[forward ? at + 1 : at]);
        if (from == nullptr || to == nullptr) return;
        const HString key = from->GetValue("Key").GetText();
        if (!key.IsEmpty()) to->SetValue("Key", Text(key.GetText()));
    }

    // Every member taken out and added again, in list order.
    void Resort() {
        const std::vector<uint32_t> ids = MemberIDs();
        for (uint32_t id : ids) List()->RemoveByOID(id);
        for (uint32_t id : ids) {
            if (HPersist* member = m_db.Load(id)) Add(member);
        }
    }

    void Step(int step) {
        const int kind = step < 60 ? 0 : Pick(100);
        HPersist* member = kind >= 50 ? RandomMember() : nullptr;
        if (kind < 40) {
            Add(NewPerson(RandomKey()));
        } else if (kind < 42) {
            Add(NewPerson(""));
        } else if (kind < 44) {
            // A member already listed is refused.
            if (HPersist* again = RandomMember()) Add(again);
        } else if (kind < 45) {
            // A card of another class, with a key.
            HTarget* other = static_cast<HTarget*>(m_db.CreateObject("Object"));
            ASSERT_EQ(1, m_db.GetRoot()->SetObject(("Other" + std::to_string(++m_cards)).c_str(), other));
            other->SetString("Key", RandomKey().c_str());
            Add(other);
        } else if (kind < 47) {
            ASSERT_EQ(1, m_db.Commit(0));
        } else if (kind < 48) {
            ASSERT_EQ(1, m_db.CommitAndReload(0));
        } else if (kind < 50) {
            TakeOutDamaged();
        } else if (member == nullptr) {
            return;
        } else if (kind < 53) {
            // Mostly out of order: the list keeps no order until re-sorted.
            member->SetValue("Key", Text(RandomKey()));
        } else if (kind < 64) {
            TakeNeighbourKey();
        } else if (kind < 66) {
            Resort();
        } else if (kind < 72) {
            member->RemoveValue("Key");
        } else if (kind < 78) {
            // A member passed over so far gets a key.
            if (HPersist* keyless = MemberWithoutKey()) keyless->SetValue("Key", Text(RandomKey()));
        } else if (kind < 80) {
            // Deleted from the store while the list still names it.
            m_db.RemoveByOID(member->GetOID());
        } else if (kind < 84) {
            List()->RemoveByOID(member->GetOID());
        } else if (kind < 86) {
            List()->MoveToHead(member->GetOID());
        } else if (kind < 90) {
            ASSERT_EQ(1, m_db.Commit(0));
            member = RandomMember();
            if (member != nullptr) member->Unload();
        } else {
            // An unchanged key set again.
            const HString key = member->GetValue("Key").GetText();
            if (!key.IsEmpty()) member->SetValue("Key", Text(key.GetText()));
        }
    }

    HSQLiteDatabase& m_db;
    std::mt19937 m_random;
    bool m_walked;
    int m_cards = 0;
    std::vector<std::string> m_log;
};

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every addition lands where the walk of every member puts it, with the
// walk's answer, and the stores written the two ways are the same bytes.
TEST_F(AddressListTest, PersonListAddsWhereTheWalkOfEveryMemberDoes) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        std::vector<std::string> logs[2];
        std::string bytes[2];
        for (int way = 0; way < 2; ++way) {
            const std::string path = m_dir + (way == 0 ? "/ours.db" : "/walked.db");
            {
                HSQLiteDatabase store;
                ASSERT_EQ(1, store.Create(path.c_str(), HDatabase::kReadWrite));
                PersonListTrial trial(store, seed, way == 1);
                trial.Run(500);
                ASSERT_FALSE(HasFatalFailure()) << "seed " << seed;
                ASSERT_EQ(1, store.Close());
                logs[way] = trial.GetLog();
            }
            bytes[way] = FileBytes(path);
            std::remove(path.c_str());
            std::remove((path + "-journal").c_str());
        }
        EXPECT_EQ(logs[1], logs[0]) << "seed " << seed;
        EXPECT_TRUE(bytes[0] == bytes[1]) << "seed " << seed;
        EXPECT_GT(logs[0].size(), 500u);
    }
}

TEST_F(AddressListTest, CompanyListSortsByCompanyKey) {
    HTarget* owner = NewObject();
    ASSERT_EQ(1, db.GetRoot()->SetObject("Owner", owner));
    auto* list = dynamic_cast<HAddressCompanyList*>(
        GetOrCreateRelation(owner, "Companies", 2, "Owner", "AddressCompanyList"));
    ASSERT_NE(list, nullptr);
    std::vector<uint32_t> ids;
    for (const char* key : {"b", "a", "c", "b", "B", ""}) {
        auto* company = NewCard<HAddressCompany>("AddressCompany");
        if (*key != '\0') company->SetString("CompanyKey", key);
        EXPECT_EQ(*key != '\0' ? 1 : 0, list->Add(company)) << key;
        ids.push_back(company->GetOID());
    }
    // Texts compare by bytes: "B" before "a".
    EXPECT_EQ((std::vector<uint32_t>{ids[4], ids[1], ids[0], ids[3], ids[2]}), Members(list));
    ReadBack(list->GetOID());
}

TEST_F(AddressListTest, DateListNewestFirstAndLastAddedFirstAmongEquals) {
    auto* list = AddChild<HAddressDateList>("AddressDateList", "Dates");
    ASSERT_NE(list, nullptr);
    struct Add {
        const char* what;
        HValue date;
        int32_t answer;
    };
    const std::vector<Add> adds = {
        {"March", HValue(HDate(2026, 3, 1)), 1},
        {"May", HValue(HDate(2026, 5, 1)), 1},
        {"April", HValue(HDate(2026, 4, 1)), 1},
        {"April again", HValue(HDate(2026, 4, 1)), 1},
        {"unset", HValue(), 0},
        {"invalid", HValue(HDate(2026, 2, 30)), 0},
        {"a text", Text("2026-04-01"), 0},
        {"a date-time of June", HValue(HDateTime(HDate(2026, 6, 1), HTime())), 1},
    };
    std::vector<uint32_t> ids;
    for (const Add& a : adds) {
        HObject* object = db.CreateObject("Object");
        object->SetValue("SetDate", a.date);
        EXPECT_EQ(a.answer, list->Add(object)) << a.what;
        ids.push_back(object->GetOID());
    }
    EXPECT_EQ((std::vector<uint32_t>{ids[7], ids[1], ids[3], ids[2], ids[0]}), Members(list));
    const std::string out = ReadBack(list->GetOID());
    if (!out.empty()) {
        EXPECT_NE(std::string::npos,
                  out.find("2026-6-1\nmember " + std::to_string(ids[1]) + " 2026-5-1\nmember " +
                           std::to_string(ids[3]) + " 2026-4-1\n"))
            << out;
    }
}

}  // namespace
