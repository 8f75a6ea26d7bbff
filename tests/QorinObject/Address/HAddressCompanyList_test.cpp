// The sorted address lists: insertion order by their sort values, refusals,
// back links, and the committed lists read back by an independent Python
// reader that checks the stored order.

#include "QorinObject/Address/HAddressCompanyList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AddressTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HDate.h"
#include "odb/HObjectPath.h"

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
