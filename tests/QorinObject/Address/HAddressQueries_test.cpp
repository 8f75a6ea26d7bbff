// Stored address searches: the operand of each comparison code, the checks
// made before anything is created or changed, limited searches, rights, and
// the stored search read back from the file by an independent Python reader.

#include "QorinObject/Address/HAddressQueries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AddressTestSupport.h"
#include "QorinObject/Address/HAddressAccess.h"
#include "QorinObject/Address/HAddressStore.h"
#include "TestComponents.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "server/HServer.h"

namespace {

using address_test::AddressStoreTest;
using address_test::Text;

// Gives the code of the HServerException that the call raised, or 0 when it raised none, so a test
// can compare a refusal and a success in one EXPECT_EQ. Exceptions of other types pass through and
// fail the test.
int32_t Code(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// The object must not be null, as QueryType is called on it unchecked; callers that may get null
// test for it first, as Conditions does.
HCollection* AsCollection(HObject* object) {
    return static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

// A request's arguments: values by their text form, as a request gives
// them (digits become integers).
void Fill(HProperties& request, const std::vector<std::pair<const char*, const char*>>& arguments) {
    for (const auto& [name, value] : arguments) request.Add(name)->value.SetText(value);
}

// Works on the search list of the fixture's store. Searches are looked up again by ID, so the
// tests see what the calls stored and not what they returned.
class QueryTest : public AddressStoreTest {
protected:
    HObject* Query(uint32_t id) { return AsCollection(GetAddressQueries())->Lookup(id); }
    // A search without a "Conditions" list and one with an empty list both give an empty vector,
    // so a test that cares about the difference has to ask for the object itself.
    std::vector<HObject*> Conditions(HObject* query) {
        std::vector<HObject*> out;
        HObject* list = query->GetObject("Conditions");
        if (list == nullptr) return out;
        HIterator* it = AsCollection(list)->GetIterator();
        while (it->HasNext()) out.push_back(it->GetNext());
        return out;
    }
    // Each user comes as "type:text", so that a stored integer 3 ("1:3") cannot pass for the
    // string "3". The "Users" vector is used without a null check, so it must exist even in a
    // search that is not limited.
    std::vector<std::string> Users(HObject* query) {
        std::vector<std::string> out;
        auto* users = static_cast<HVector*>(query->GetObject("Users")->QueryType(HTYPE_VECTOR));
        for (int32_t i = 0; i < users->GetCount(); ++i) {
            const HValue value = users->GetAt(i);
            out.push_back(std::to_string(value.GetType()) + ":" + value.GetText());
        }
        return out;
    }
};

TEST_F(QueryTest, OperandByCode) {
    // The expected stamp comes from the same date parts as the text "2010/3/1 9:30". It is
    // asserted first because the second case below is built from it.
    int32_t morning = 0;
    ASSERT_EQ(1, HMakeTime(morning, 2010, 3, 1, 9, 30, 0));
    // The rule the table pins down: codes 3 to 6 read the operand as a date or a time only for the
    // IIDs MTime and CTime, in whatever case, and keep it as text for others. Codes 7 to 10 need a
    // number, so "007" is stored as 7 and "x" or an empty text is refused. Codes 1 and 2 keep even
    // "123" a string, while 0 turns it into an integer. An IID ending in _Password or _Salt is
    // refused with 10103.
    const struct {
        const char* iid;
        const char* expr;
        const char* text;
        int32_t code;  // the exception, 0 for none
        HValue stored;
    } cases[] = {
        {"MTime", "3", "2010/3/1", 0, HValue(HDate(2010, 3, 1))},
        {"MTime", "3", "2010/3/1 9:30", 0,
         [&] {
             // A stamp has to be set through SetTimeStamp; HValue(morning) would be a plain
             // integer and differ in type from the stored operand.
             HValue v;
             v.SetTimeStamp(morning);
             return v;
         }()},
        {"ctime", "6", "2010/3/1", 0, HValue(HDate(2010, 3, 1))},
        {"MTime", "4", "junk", 15104, HValue()},
        {"CTime", "5", "2010/2/30", 15104, HValue()},
        {"Name", "3", "2010/3/1", 0, HValue("2010/3/1")},
        {"12", "5", "junk", 0, HValue("junk")},
        {"Tel", "7", "007", 0, HValue(7)},
        {"Tel", "8", "1.5", 0, HValue(1.5)},
        {"Tel", "10", "x", 15104, HValue()},
        {"Tel", "9", "", 15104, HValue()},
        {"Name", "1", "123", 0, HValue("123")},
        {"Name", "2", "abc", 0, HValue("abc")},
        {"Name", "0", "123", 0, HValue(123)},
        {"Name", "11", "abc", 0, HValue("abc")},
        {"_Password", "1", "secret", 10103, HValue()},
        {"Company_Salt", "1", "x", 10103, HValue()},
        {"person_Password", "2", "x", 10103, HValue()},
    };
    // Of the 18 cases, 11 carry code 0 and 7 are refused. The count checked after the loop is
    // therefore 11, and a refused case that still left a search behind would raise it.
    for (const auto& c : cases) {
        const std::string what = std::string(c.iid) + " " + c.expr + " " + c.text;
        HProperties request;
        Fill(request, {{"IID0", c.iid}, {"Expr0", c.expr}, {"Text0", c.text}});
        // Stays 0 when the call raises, since the assignment in the lambda is then never reached.
        uint32_t id = 0;
        EXPECT_EQ(c.code, Code([&] { id = AddAddressQuery(0, Text("q"), 0, 1, 0, request); }))
            << what;
        if (c.code != 0) {
            EXPECT_EQ(0u, id) << what;
            continue;
        }
        const std::vector<HObject*> conditions = Conditions(Query(id));
        ASSERT_EQ(1u, conditions.size()) << what;
        const HValue& text = conditions[0]->GetValue("Text");
        // The type is compared apart from the value, so the integer 123 and the text "123" are
        // told apart whatever Compare makes of the pair.
        EXPECT_EQ(c.stored.GetType(), text.GetType()) << what;
        EXPECT_EQ(0, c.stored.Compare(text)) << what << ": " << text.GetText();
        const HValue& iid = conditions[0]->GetValue("IID");
        // SetText makes the IID "12" an integer and leaves "Tel" a string, the same conversion
        // Fill applied to the request, so a stored IID must match it in either form.
        HValue asCame;
        asCame.SetText(c.iid);
        EXPECT_EQ(0, asCame.Compare(iid)) << what << ": IID as it came";
    }
    // Refused forms made nothing.
    EXPECT_EQ(11, AsCollection(GetAddressQueries())->GetCount());
}

TEST_F(QueryTest, CountsNamesAndLimits) {
    HProperties none;
    // The three numbers after the name are the OR flag, the count of conditions to read and the
    // limited flag, here 1, 0 and 0.
    const uint32_t empty = AddAddressQuery(0, Text("empty"), 1, 0, 0, none);
    HObject* query = Query(empty);
    ASSERT_NE(query, nullptr);
    EXPECT_TRUE(Conditions(query).empty());
    EXPECT_NE(query->GetObject("Conditions"), nullptr) << "an empty list, not none";
    EXPECT_EQ(1, query->GetValue("OR").GetInt());
    EXPECT_EQ(HValue::TYPE_STRING, query->GetValue("Name").GetType());
    EXPECT_TRUE(query->GetValue("Limited").IsEmpty());
    EXPECT_FALSE(query->GetValue("CTime").IsEmpty());
    EXPECT_FALSE(query->GetValue("MTime").IsEmpty());

    EXPECT_EQ(0, Code([&] { SetQueryConditions(query, 0, -5, none); }));
    EXPECT_TRUE(Conditions(query).empty()) << "a negative count reads none";
    // The request holds no arguments at all, yet the list grows to the limit: the count alone
    // decides how many conditions are made, and 5000 is cut to kMaxQueryConditions.
    SetQueryConditions(query, 0, 5000, none);
    EXPECT_EQ(static_cast<size_t>(kMaxQueryConditions), Conditions(query).size());
    SetQueryConditions(query, 0, 0, none);
    EXPECT_TRUE(Conditions(query).empty());

    // A blank name is refused by adding and by changing alike. The checks after the loop show that
    // no second search appeared and the first kept its name.
    for (const char* blank : {"", "  \t", "\x81\x40\x81\x40"}) {
        EXPECT_EQ(10204, Code([&] { AddAddressQuery(0, Text(blank), 0, 0, 0, none); }));
        EXPECT_EQ(10204, Code([&] { ModifyAddressQuery(0, empty, Text(blank), 0, 0, 0, none); }));
    }
    EXPECT_EQ(1, AsCollection(GetAddressQueries())->GetCount());
    EXPECT_STREQ("empty", query->GetValue("Name").GetText());

    HProperties limited;
    // "Member" is matched without regard to case and a repeated user is taken once, so 3, 5 and 3
    // give the users 3 and 5. "Members" is another name and its 9 is left out.
    Fill(limited, {{"IID0", "Name"},
                   {"Expr0", "1"},
                   {"Text0", "a"},
                   {"member", "3"},
                   {"Member", "5"},
                   {"MEMBER", "3"},
                   {"Members", "9"}});
    ModifyAddressQuery(0, empty, Text("limited"), 0, 1, 1, limited);
    EXPECT_EQ(1, query->GetValue("Limited").GetInt());
    EXPECT_EQ((std::vector<std::string>{"1:3", "1:5"}), Users(query));
    EXPECT_EQ(1u, Conditions(query).size());
    // A refused change leaves the search as it was.
    HProperties bad;
    Fill(bad, {{"IID0", "MTime"}, {"Expr0", "3"}, {"Text0", "never"}});
    // The limited flag is 0 here, so a change applied before the operand was checked would have
    // emptied the users. Finding both users, the old name and the one condition shows that the
    // check comes first.
    EXPECT_EQ(15104, Code([&] { ModifyAddressQuery(0, empty, Text("bad"), 0, 1, 0, bad); }));
    EXPECT_STREQ("limited", query->GetValue("Name").GetText());
    EXPECT_EQ(1u, Conditions(query).size());
    EXPECT_EQ(2u, Users(query).size());
    // Clearing the flag empties the users and the flag.
    ModifyAddressQuery(0, empty, Text("open"), 0, 0, 0, limited);
    // The request passed was the one with the members in it; with the flag at 0 they are not read.
    EXPECT_TRUE(query->GetValue("Limited").IsEmpty());
    EXPECT_TRUE(Users(query).empty());

    EXPECT_EQ(501, Code([&] { ModifyAddressQuery(0, 424242, Text("x"), 0, 0, 0, none); }));
    // Removing a search that is already gone answers 0, whereas changing an unknown one raises
    // 501.
    EXPECT_EQ(1, RemoveAddressQuery(0, empty));
    EXPECT_EQ(0, RemoveAddressQuery(0, empty));
    EXPECT_EQ(0, AsCollection(GetAddressQueries())->GetCount());
}

TEST_F(QueryTest, OnlyManagersFromARequest) {
    HTarget* manager = NewUser();
    HTarget* other = NewUser();
    HProperties managers;
    managers.Add("Managers")->value.SetInt(static_cast<int32_t>(manager->GetOID()));
    SetBookManagers(0, 1, managers);
    HProperties none;
    // No server is set yet and nobody has logged in, so the rights are not checked and the search
    // is made.
    const uint32_t id = AddAddressQuery(0, Text("from the command line"), 0, 0, 0, none);

    // Once the context has a server, the calls count as a request and the managers set above
    // matter. That setup and the first search had to come before this.
    HServer server;  // not run: a request
    HServerContext::Instance().SetServer(&server);
    Login(other);
    // The names and counts are valid, so 15103 can only come from the missing right. The count
    // below confirms that the existing search was not removed.
    EXPECT_EQ(15103, Code([&] { AddAddressQuery(0, Text("q"), 0, 0, 0, none); }));
    EXPECT_EQ(15103, Code([&] { ModifyAddressQuery(0, id, Text("q"), 0, 0, 0, none); }));
    EXPECT_EQ(15103, Code([&] { RemoveAddressQuery(0, id); }));
    EXPECT_EQ(1, AsCollection(GetAddressQueries())->GetCount());
    Login(manager);
    const uint32_t mine = AddAddressQuery(0, Text("mine"), 0, 0, 0, none);
    // A new search carries its creator's ID both as "UID" and as "MID".
    EXPECT_EQ(static_cast<int32_t>(manager->GetOID()), Query(mine)->GetValue("UID").GetInt());
    EXPECT_EQ(static_cast<int32_t>(manager->GetOID()), Query(mine)->GetValue("MID").GetInt());
    // A manager may also remove a search that someone else made, here the one from before the
    // login.
    EXPECT_EQ(1, RemoveAddressQuery(0, id));
    // The server is a local object, so the context must let go of its pointer before the test
    // returns.
    HServerContext::Instance().SetServer(nullptr);
}

// The stored search as Python's sqlite3 and struct read it from the file.
TEST_F(QueryTest, StoredFormReadByPython) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    HProperties request;
    Fill(request, {{"IID0", "MTime"},
                   {"Expr0", "3"},
                   {"Text0", "2010/3/1"},
                   {"IID1", "MTime"},
                   {"Expr1", "5"},
                   {"Text1", "2010/3/1 9:30"},
                   {"IID2", "Name"},
                   {"Expr2", "3"},
                   {"Text2", "2010/3/1"},
                   {"IID3", "17"},
                   {"Expr3", "7"},
                   {"Text3", "007"},
                   {"IID4", "17"},
                   {"Expr4", "8"},
                   {"Text4", "1.5"},
                   {"Member", "4"}});
    const uint32_t id = AddAddressQuery(0, Text("stored"), 1, 5, 1, request);
    int32_t morning = 0;
    ASSERT_EQ(1, HMakeTime(morning, 2010, 3, 1, 9, 30, 0));
    // The store is committed and closed first, so that the reader, a separate process, finds the
    // complete search in the file.
    ASSERT_EQ(1, db.Commit(0));
    ASSERT_EQ(1, db.Close());
    int status = -1;
    // The reader's error output is joined to its normal output, so a failed run shows its message
    // in the assertion below.
    const std::string out =
        test_components::CommandOutput(std::string("python3 '") + std::getenv("QORIN_SOURCE_DIR") +
                                           "/tests/QorinObject/Address/address_query_reader.py' '" +
                                           m_path + "' " + std::to_string(id) + " 2>&1",
                                       &status);
    ASSERT_EQ(0, status) << out;
    // Each line ends with a type number and the value: 1 is an integer, 2 a floating-point number,
    // 3 a string in hexadecimal bytes, 4 a time stamp and 5 a date. The text "2010/3/1" thus
    // appears as type 5 under MTime but as type 3 under Name, though both use code 3.
    const std::string expected[] = {
        "value Name 3 73746f726564\n",  // "stored"
        "value OR 1 1\n",
        "value Limited 1 1\n",
        "user 1 4\n",
        "condition 0 IID 3 4d54696d65\ncondition 0 Expr 1 3\ncondition 0 Text 5 2010-3-1\n",
        "condition 1 Expr 1 5\ncondition 1 Text 4 " + std::to_string(morning) + "\n",
        "condition 2 IID 3 4e616d65\ncondition 2 Expr 1 3\ncondition 2 Text 3 323031302f332f31\n",
        "condition 3 IID 1 17\ncondition 3 Expr 1 7\ncondition 3 Text 1 7\n",
        "condition 4 IID 1 17\ncondition 4 Expr 1 8\ncondition 4 Text 2 1.5\n",
    };
    // Only the presence of each piece is checked, so the reader may print further lines or another
    // order.
    for (const std::string& line : expected) {
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
    // The times depend on when the search was made, so only their type, 4, is compared.
    for (const char* stamp : {"value CTime 4 ", "value MTime 4 "}) {
        EXPECT_NE(out.find(stamp), std::string::npos) << out;
    }
    // Leaves the fixture's store open again, as the test found it.
    EXPECT_EQ(1, db.Open(m_path.c_str(), HDatabase::kReadWrite));
}

}  // namespace
