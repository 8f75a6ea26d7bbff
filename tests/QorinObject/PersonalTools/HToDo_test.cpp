// The to-do list: the sorts of the open list against a Python model of the
// sort keys, its filters, finishing and reopening across commits, the
// history's row set, categories, drafts, the move of an old history, and
// the login user's own data only.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "QorinObject/ModuleTestDriver.h"
#include "QorinObject/PersonalTools/HToDo.h"
#include "QorinObject/PersonalTools/HToDoList.h"
#include "TestComponents.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HValues.h"

namespace {

std::string Raised(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const HToolsException& e) {
        return std::string(e.GetClassName()) + " " + std::to_string(e.GetCode());
    } catch (const HException& e) {
        return e.GetClassName();
    }
    return "none";
}

HValue Text(const char* text) {
    HValue value;
    value.SetCString(text);
    return value;
}

HValue Int(int32_t number) {
    HValue value;
    value.SetInt(number);
    return value;
}

HValue Date(int y, int m, int d) {
    HValue value;
    value.SetDate(HDate(y, m, d));
    return value;
}

const HDate kNoDate;

class ToDoTest : public module_test::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        Login(0);
        SetRequestDate("dt.2024.5.10.9.0.0");
    }
    void TearDown() override {
        HSetCurrentTime(0);
        ModuleTest::TearDown();
    }
    void SetRequestDate(const char* text) { ASSERT_EQ(1, System().SetOption("TimeStamp", text)); }
    // A new run (commit or abort) with the user of `index` logged in.
    void NextRun(bool commit, size_t index = 0) {
        if (commit) {
            CommitRun();
        } else {
            AbortRun();
        }
        Login(index);
        SetRequestDate("dt.2024.5.10.9.0.0");
    }

    uint32_t Add(const char* name, const char* category = "", HDate limit = HDate(),
                 int32_t priority = 0, int32_t finish = 0) {
        return AddToDo(name, category, limit, priority, "memo", finish, nullptr, 0, 0, 0);
    }
    static HToDoRelation* Current() { return dynamic_cast<HToDoRelation*>(GetToDoCurrent()); }
    static HCollection* CurrentList() {
        return static_cast<HCollection*>(GetToDoCurrent()->QueryType(HTYPE_COLLECTION));
    }
    static HMap* HistoryMap() {
        return static_cast<HMap*>(GetToDoHistories()->QueryType(HTYPE_MAP));
    }
    // The walk of the open list as object IDs.
    static std::string Walk(HObject* list) {
        std::string out;
        HIterator* it = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->GetIterator();
        while (it->HasNext()) {
            out += (out.empty() ? "" : " ") + std::to_string(it->GetNext()->GetOID());
        }
        return out;
    }
    static std::string Ids(const std::vector<uint32_t>& oids) {
        std::string out;
        for (uint32_t oid : oids) out += (out.empty() ? "" : " ") + std::to_string(oid);
        return out;
    }
};

// --- Sorting ----------------------------------------------------------------------------

TEST_F(ToDoTest, SortsAsTheModelOfTheSortKeys) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    REQUIRE_COMPONENT(source != nullptr, "QORIN_SOURCE_DIR");
    struct Item {
        const char* name;
        const char* category;
        HDate limit;
        int32_t priority;
    } items[] = {
        {"a", "Home", HDate(2024, 5, 3), 1}, {"b", "Work", kNoDate, 2},
        {"c", "", HDate(2024, 5, 1), 3},     {"d", "Zoo", HDate(2024, 5, 1), 3},
        {"e", "Apple", kNoDate, 1},          {"f", "Work", HDate(2024, 5, 2), 2},
        {"g", "Home", kNoDate, 3},           {"h", "", kNoDate, 1},
        {"i", "Work", HDate(2024, 5, 1), 1}, {"j", "Zoo", HDate(2024, 5, 3), 2},
        {"k", "Apple", HDate(2024, 2, 30), 2},  // not a valid date: none
    };
    std::string input;
    for (const Item& item : items) {
        const uint32_t oid = Add(item.name, item.category, item.limit, item.priority);
        char limit[16] = "-";
        if (item.limit.IsValid()) {
            std::snprintf(limit, sizeof limit, "%04d-%02d-%02d", item.limit.year,
                          item.limit.month, item.limit.day);
        }
        input += "item " + std::to_string(oid) + "|" + item.category + "|" + limit + "|-|" +
                 std::to_string(item.priority) + "\n";
    }
    // The sort texts (any case; an unknown one keeps the kind) with and
    // without the user's category list of two names.
    const char* sorts[] = {"name", "LIMIT", "Priority", "enddate", "endname", "endpriority"};
    const char* lists[] = {"Work\nHome\n", ""};
    std::string actual;
    for (const char* list : lists) {
        SetToDoCategories(list);
        for (int kind = 0; kind < 6; ++kind) {
            HObject* current = GetToDoCurrent();
            current->SetValue("Sort", Text(sorts[kind]));
            current->SetValue("Sort", Text("unknown"));
            EXPECT_EQ(kind, Current()->GetSortKind());
            actual += Walk(current) + "\n";
            input += "case " + std::to_string(kind) + "|" +
                     (list[0] != '\0' ? "Work,Home" : "") + "\n";
        }
    }
    const std::string path = DataDirectory() + "/todo_order.txt";
    std::ofstream(path) << input;
    EXPECT_EQ(test_components::CommandOutput(std::string("python3 '") + source +
                                             "/tests/QorinObject/PersonalTools/todo_order.py' < '" +
                                             path + "' 2>&1"),
              actual);
}

// "Rows" with "EnableRows": the first rows members in list order are
// sorted; "Condition" with "Finish" and "Position"; "Reverse".
TEST_F(ToDoTest, RowsConditionPositionAndReverse) {
    std::vector<uint32_t> oids;
    for (int i = 0; i < 10; ++i) {
        oids.push_back(Add(("item " + std::to_string(i)).c_str(), "", HDate(2024, 6, 20 - i), 0));
    }
    HObject* current = GetToDoCurrent();
    current->SetValue("Sort", Text("limit"));
    current->SetValue("Rows", Int(3));
    EXPECT_EQ(Ids({oids[9], oids[8], oids[7], oids[6], oids[5], oids[4], oids[3], oids[2],
                   oids[1], oids[0]}),
              Walk(current));  // "Rows" alone limits nothing
    current->SetValue("EnableRows", Int(7));
    EXPECT_EQ(Ids({oids[2], oids[1], oids[0]}), Walk(current));
    EXPECT_EQ(3, current->GetValue("GetCount").GetInt());
    current->SetValue("Reverse", Int(1));
    EXPECT_EQ(Ids({oids[0], oids[1], oids[2]}), Walk(current));
    current->SetValue("Reverse", Int(0));
    current->SetValue("EnableRows", Int(0));

    // An item in the list that carries "Finish" (as older data may): the
    // condition keeps open or finished items by the finish filter.
    GetToDoItem(oids[5])->SetInt("Finish", 1);
    current->SetValue("Position", Int(2));
    EXPECT_EQ(10, current->GetValue("GetCount").GetInt());  // no skip without "Condition"
    current->SetValue("Condition", Int(1));
    current->SetValue("Finish", Int(0));
    EXPECT_EQ(Ids({oids[7], oids[6], oids[4], oids[3], oids[2], oids[1], oids[0]}),
              Walk(current));
    current->SetValue("Finish", Int(1));
    current->SetValue("Position", Int(0));
    EXPECT_EQ(Ids({oids[5]}), Walk(current));
    // Past the end of the result.
    HIterator* it = CurrentList()->GetIterator();
    it->GetNext();
    EXPECT_EQ(0, it->HasNext());
    EXPECT_EQ("InvalidArgumentException", Raised([&] { it->GetNext(); }));
}

TEST_F(ToDoTest, FiltersAndSearch) {
    const uint32_t a = Add("Buy milk", "Home", HDate(2024, 5, 1), 3);
    const uint32_t b = Add("Write report", "Work", HDate(2024, 5, 5), 3);
    const uint32_t c = Add("Call Mr. Sato", "Work", HDate(2024, 5, 9), 1);
    const uint32_t d = Add("Read MILK label", "", kNoDate, 2);
    HObject* current = GetToDoCurrent();
    current->SetValue("Sort", Text("limit"));
    EXPECT_EQ(Ids({a, b, c, d}), Walk(current));
    // Priority: 3 alone, then -1 switches the filter off.
    current->SetValue("SearchPriority", Int(3));
    EXPECT_EQ(Ids({a, b}), Walk(current));
    current->SetValue("SearchPriority", Int(-1));
    EXPECT_EQ(Ids({a, b, c, d}), Walk(current));
    // Category byte for byte; the set date.
    current->SetValue("Category", Text("Work"));
    EXPECT_EQ(Ids({b, c}), Walk(current));
    current->SetValue("Category", Text("work"));
    EXPECT_EQ("", Walk(current));
    current->SetValue("Category", Text(""));
    current->SetValue("SetDate", Date(2024, 5, 5));
    EXPECT_EQ(Ids({b}), Walk(current));
    current->SetValue("SetDate", Text("none"));
    EXPECT_EQ(Ids({a, b, c, d}), Walk(current));
    // Search text over the searched fields, without case.
    HObject* fields = current->GetObject("SearchItems");
    ASSERT_NE(nullptr, fields);
    static_cast<HVector*>(fields->QueryType(HTYPE_VECTOR))->Add(Text("Name"));
    current->SetValue("SearchText", Text("milk"));
    EXPECT_EQ(Ids({a, d}), Walk(current));
    current->SetValue("SearchText", Text(""));
    // A date range of limit dates; with an end that is not a valid date
    // nothing is listed while the range is on.
    current->SetValue("SearchSetDate", Date(2024, 5, 2));
    current->SetValue("SearchEndDate", Date(2024, 5, 9));
    EXPECT_EQ(Ids({b, c}), Walk(current));
    current->SetValue("SearchEndDate", Date(2024, 13, 1));
    EXPECT_EQ("", Walk(current));
    EXPECT_EQ(0, current->GetValue("GetCount").GetInt());
    // A list loaded in the next run starts with every filter off.
    // (Sorted by "name": no category list, so by bytes, the empty one last,
    // newest first within one.)
    NextRun(true);
    EXPECT_EQ(Ids({a, c, b, d}), Walk(GetToDoCurrent()));
    EXPECT_EQ(nullptr, GetToDoCurrent()->GetObject("Other"));
    EXPECT_TRUE(GetToDoCurrent()->GetValue("Rows").IsEmpty());
}

// --- Items ------------------------------------------------------------------------------

TEST_F(ToDoTest, LateAndMarkUpValues) {
    const uint32_t oid = Add("Pay the bill", "", HDate(2024, 5, 10), 0);
    HObject* item = GetToDoItem(oid);
    struct Case {
        const char* today;
        int32_t late;
        const char* bold;
    } cases[] = {{"dt.2024.5.9.23.0.0", 0, ""},
                 {"dt.2024.5.10.23.59.0", 0, ""},
                 {"dt.2024.5.11.0.0.0", 1, "<b>"},
                 {"dt.2025.1.1.0.0.0", 1, "<b>"}};
    for (const Case& c : cases) {
        SetRequestDate(c.today);
        EXPECT_EQ(c.late, item->GetValue("late").GetInt()) << c.today;
        EXPECT_EQ(HValue::TYPE_INT, item->GetValue("Late").GetType()) << c.today;
        EXPECT_STREQ(c.bold, item->GetValue("BSet").GetText()) << c.today;
        EXPECT_STREQ(c.late != 0 ? "</b>" : "", item->GetValue("BEnd").GetText()) << c.today;
    }
    EXPECT_TRUE(item->GetValue("SSet").IsEmpty());
    item->RemoveValue("LimitDate");
    EXPECT_TRUE(item->GetValue("Late").IsEmpty());
    EXPECT_TRUE(item->GetValue("BSet").IsEmpty());
    FinishToDo(oid, 1);
    EXPECT_STREQ("<s>", item->GetValue("SSet").GetText());
    EXPECT_STREQ("</s>", item->GetValue("SEnd").GetText());
    EXPECT_STREQ("Pay the bill", item->GetValue("Name").GetText());
}

TEST_F(ToDoTest, ValuesAndBlankNames) {
    const uint32_t oid = AddToDo("Plan", "Work", HDate(2024, 6, 1), 4, "note", 0, "Schedule",
                                 11, 12, 13);
    HObject* item = GetToDoItem(oid);
    EXPECT_STREQ("ToDoItem", static_cast<HPersist*>(item)->GetClassName());
    EXPECT_STREQ("Schedule", item->GetValue("FromApp").GetText());
    EXPECT_EQ(12, item->GetValue("MID").GetInt());
    EXPECT_EQ(System().GetRequestTime(), item->GetValue("TimeStamp").GetInt());
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, item->GetValue("TimeStamp").GetType());
    // Blank names: ASCII white space and the full-width space.
    for (const char* blank : {"", "   ", "\t\r\n", "\x81\x40\x81\x40", " \x81\x40 "}) {
        EXPECT_EQ("ServerException 10204",
                  Raised([&] { ModifyToDo(oid, blank, "x", kNoDate, 1, "m", 0); }))
            << blank;
        EXPECT_EQ("ServerException 10204", Raised([&] { Add(blank); })) << blank;
    }
    EXPECT_STREQ("Plan", item->GetValue("Name").GetText());
    EXPECT_EQ(1, CurrentList()->GetCount());
    // A change without origin keeps it; a date that is not valid removes
    // the limit date.
    EXPECT_EQ(1, ModifyToDo(oid, "Plan B", "Home", HDate(2024, 2, 30), 2, "", 0));
    EXPECT_STREQ("Plan B", item->GetValue("Name").GetText());
    EXPECT_STREQ("Schedule", item->GetValue("FromApp").GetText());
    EXPECT_TRUE(item->GetValue("LimitDate").IsEmpty());
    EXPECT_EQ(2, item->GetValue("Priority").GetInt());
    // Unknown object IDs.
    EXPECT_EQ("ServerException 501", Raised([&] { GetToDoItem(0x7ffffff0u); }));
    EXPECT_EQ("ServerException 501", Raised([&] { FinishToDo(0x7ffffff0u, 1); }));
}

// Finishing moves an item from "Current" to "Histories" under its end date,
// reopening moves it back; the state survives the commit.
TEST_F(ToDoTest, FinishAndReopenAcrossCommits) {
    const uint32_t a = Add("a");
    const uint32_t b = Add("b");
    const uint32_t c = Add("c", "", kNoDate, 0, 1);  // finished at once
    EXPECT_EQ(1, FinishToDo(a, 1));
    HObject* item = GetToDoItem(a);
    EXPECT_EQ(1, item->GetValue("Finish").GetInt());
    EXPECT_EQ(0, item->GetValue("EndDate").GetDate().Compare(HDate(2024, 5, 10)));
    NextRun(true);
    EXPECT_EQ(Ids({b}), Walk(GetToDoCurrent()));
    EXPECT_EQ(1, HistoryMap()->Contains(Date(2024, 5, 10), a));
    EXPECT_EQ(1, HistoryMap()->Contains(Date(2024, 5, 10), c));
    EXPECT_EQ(2, GetToDoHistories()->GetValue("Count").GetInt());

    // Finishing a finished item and reopening an open one change nothing.
    const int32_t stamp = GetToDoItem(a)->GetValue("TimeStamp").GetInt();
    SetRequestDate("dt.2024.5.12.9.0.0");
    FinishToDo(a, 1);
    FinishToDo(b, 0);
    EXPECT_EQ(stamp, GetToDoItem(a)->GetValue("TimeStamp").GetInt());
    EXPECT_EQ(0, GetToDoItem(a)->GetValue("EndDate").GetDate().Compare(HDate(2024, 5, 10)));
    // Reopen a; finish b with an explicit end date.
    FinishToDo(a, 0);
    SetToDoFinished(GetToDoItem(b), 1, HDate(2024, 4, 1));
    NextRun(true);
    EXPECT_EQ(Ids({a}), Walk(GetToDoCurrent()));
    EXPECT_TRUE(GetToDoItem(a)->GetValue("Finish").IsEmpty());
    EXPECT_TRUE(GetToDoItem(a)->GetValue("EndDate").IsEmpty());
    EXPECT_EQ(0, HistoryMap()->Contains(Date(2024, 5, 10), a));
    EXPECT_EQ(1, HistoryMap()->Contains(Date(2024, 4, 1), b));
    // FinishToDos passes over unknown IDs.
    const uint32_t list[] = {0x7ffffff0u, a};
    EXPECT_EQ(1, FinishToDos(list, 2, 1));
    EXPECT_EQ("", Walk(GetToDoCurrent()));
    // An open item that is not in "Current" cannot be finished.
    GetToDoItem(a)->RemoveValue("Finish");
    EXPECT_EQ("ServerException 101", Raised([&] { FinishToDo(a, 1); }));
}

TEST_F(ToDoTest, DeletingItemsTakesThemOutOfBothLists) {
    const uint32_t a = Add("a");
    const uint32_t b = Add("b");
    const uint32_t c = Add("c");
    const uint32_t d = Add("d", "", kNoDate, 0, 1);
    const uint32_t e = Add("e", "", kNoDate, 0, 1);
    EXPECT_EQ(1, DeleteToDo(a));
    EXPECT_EQ(0, DeleteToDo(a));
    const uint32_t both[] = {b, d, 0x7ffffff0u};
    EXPECT_EQ(1, DeleteToDos(both, 3));
    NextRun(true);
    EXPECT_EQ(Ids({c}), Walk(GetToDoCurrent()));
    EXPECT_EQ(1, GetToDoHistories()->GetValue("Count").GetInt());
    EXPECT_EQ(1, HistoryMap()->Contains(Date(2024, 5, 10), e));
    EXPECT_EQ(1, DeleteToDoHistories());
    NextRun(true);
    EXPECT_EQ(0, GetToDoHistories()->GetValue("Count").GetInt());
    EXPECT_EQ("ServerException 501", Raised([&] { GetToDoItem(e); }));
    EXPECT_EQ(Ids({c}), Walk(GetToDoCurrent()));
    EXPECT_EQ(1, static_cast<HCollection*>(GetToDoElements()->QueryType(HTYPE_COLLECTION))
                     ->GetCount());
}

// --- The history's row set ---------------------------------------------------------------

TEST_F(ToDoTest, HistoryRowSetFiltersByCategoryAndSearch) {
    const uint32_t a = Add("alpha task", "Work", kNoDate, 1);
    const uint32_t b = Add("beta task", "Home", kNoDate, 2);
    const uint32_t c = Add("gamma task", "Work", kNoDate, 2);
    SetToDoFinished(GetToDoItem(a), 1, HDate(2024, 5, 1));
    SetToDoFinished(GetToDoItem(b), 1, HDate(2024, 5, 2));
    SetToDoFinished(GetToDoItem(c), 1, HDate(2024, 5, 3));
    NextRun(true);
    HObject* rows = GetToDoHistories()->GetObject("RowSet");
    ASSERT_NE(nullptr, dynamic_cast<HToDoHistoryCollection*>(rows));
    // The page lists the latest end date first.
    rows->SetValue("Rows", Int(10));
    EXPECT_EQ(Ids({c, b, a}), Walk(rows));
    // Outside a search only the category applies.
    rows->SetValue("Category", Text("Work"));
    rows->SetValue("SearchPriority", Int(2));
    rows->SetValue("SearchSetDate", Date(2024, 5, 3));
    rows->SetValue("SearchEndDate", Date(2024, 5, 31));
    EXPECT_EQ(Ids({c, a}), Walk(rows));
    // A search applies the category, the end-date range and the priority
    // ("Rows" starts a new page, as a page template does).
    static_cast<HVector*>(rows->GetObject("SearchItems")->QueryType(HTYPE_VECTOR))
        ->Add(Text("Name"));
    rows->SetValue("SearchText", Text("task"));
    rows->SetValue("Rows", Int(10));
    EXPECT_EQ(Ids({c}), Walk(rows));
    rows->SetValue("SearchPriority", Int(-1));
    rows->SetValue("SearchSetDate", Date(2024, 4, 1));
    rows->SetValue("Category", Text(""));
    EXPECT_EQ(Ids({c, b, a}), Walk(rows));
    rows->SetValue("SearchEndDate", Date(2024, 2, 31));
    EXPECT_EQ("", Walk(rows));
}

// --- Categories, drafts, the old history ---------------------------------------------

TEST_F(ToDoTest, CategoriesAndDraftIDs) {
    EXPECT_EQ(-1, GetToDoCategoryIndex("Work"));
    EXPECT_EQ(0, SetToDoCategories("Work\r\n\r\nHome\nWork\nLast"));
    EXPECT_EQ(0, GetToDoCategoryIndex("Work"));
    EXPECT_EQ(1, GetToDoCategoryIndex("Home"));
    EXPECT_EQ(3, GetToDoCategoryIndex("Last"));
    EXPECT_EQ(-1, GetToDoCategoryIndex("home"));
    EXPECT_EQ(4, static_cast<HVector*>(GetToDoRoot()->GetObject("Categories")->QueryType(
                     HTYPE_VECTOR))->GetCount());

    const uint32_t ids[] = {7, 9, 11};
    EXPECT_EQ(3, SetToDoDraftIDs(ids, 3));
    EXPECT_EQ(0, SetToDoDraftIDs(ids, 0));
    EXPECT_EQ(0, SetToDoDraftIDs(nullptr, 2));
    NextRun(true);
    auto* tids = static_cast<HVector*>(
        GetToDoRoot()->GetObject("Draft")->GetObject("TIDs")->QueryType(HTYPE_VECTOR));
    ASSERT_EQ(3, tids->GetCount());
    EXPECT_EQ(9, tids->GetAt(1).GetInt());
    EXPECT_EQ(HValue::TYPE_INT, tids->GetAt(1).GetType());
    EXPECT_EQ(2, SetToDoDraftIDs(ids + 1, 2));
    EXPECT_EQ(2, tids->GetCount());

    Logout();
    EXPECT_EQ(-1, GetToDoCategoryIndex("Work"));
    EXPECT_EQ("ServerException 10102", Raised([] { SetToDoCategories("x"); }));
    EXPECT_EQ("ServerException 10102", Raised([] { GetToDoRoot(); }));
}

TEST_F(ToDoTest, MovesTheOldHistory) {
    // Items finished under the older "History" map, as earlier data has it.
    HObject* root = GetToDoRoot();
    HObject* old = GetOrCreateRelation(root, "History", 4, "ToDoHistory", "DateRelation");
    auto* oldMap = static_cast<HMap*>(old->QueryType(HTYPE_MAP));
    auto* elements = static_cast<HCollection*>(GetToDoElements()->QueryType(HTYPE_COLLECTION));
    std::vector<uint32_t> oids;
    for (int day : {3, 1, 2}) {
        HObject* item = NewObjectOfClass("ToDoItem", GetToDoElements());
        item->SetString("Name", ("old " + std::to_string(day)).c_str());
        item->SetInt("Finish", 1);
        item->SetDate("EndDate", HDate(2020, 1, day));
        ASSERT_EQ(1, elements->Add(item));
        ASSERT_EQ(1, oldMap->Add(Date(2020, 1, day), item));
        oids.push_back(item->GetOID());
    }
    NextRun(true);
    EXPECT_EQ(1, MoveToDoHistory());
    NextRun(true);
    HObject* old2 = GetOrCreateRelation(GetToDoRoot(), "History", 4, "ToDoHistory", "DateRelation");
    EXPECT_EQ(0, old2->GetValue("Count").GetInt());
    EXPECT_EQ(3, GetToDoHistories()->GetValue("Count").GetInt());
    for (size_t i = 0; i < oids.size(); ++i) {
        HObject* item = GetToDoItem(oids[i]);
        const int day = i == 0 ? 3 : static_cast<int>(i);
        EXPECT_EQ(1, HistoryMap()->Contains(Date(2020, 1, day), oids[i]));
        auto* target = static_cast<HTarget*>(item->QueryType(HTYPE_TARGET));
        EXPECT_EQ(nullptr, target->GetRelation("ToDoHistory"));
        EXPECT_NE(nullptr, target->GetRelation("ToDoHistories"));
    }
    // Reopening a moved item takes it out of the new history.
    FinishToDo(oids[0], 0);
    EXPECT_EQ(2, GetToDoHistories()->GetValue("Count").GetInt());
    EXPECT_EQ(Ids({oids[0]}), Walk(GetToDoCurrent()));
}

// --- Only the login user's data -----------------------------------------------------------

TEST_F(ToDoTest, ItemsOfAnotherUserAreNotFound) {
    // Hanako's fifth item has an object ID that Taro's database uses for
    // something else, never for one of his items.
    NextRun(false, 1);
    uint32_t theirs = 0;
    for (int i = 0; i < 5; ++i) theirs = Add("Hanako's item");
    NextRun(true, 0);
    const uint32_t mine = Add("Taro's item");
    ASSERT_NE(mine, theirs);
    EXPECT_EQ("ServerException 501", Raised([&] { GetToDoItem(theirs); }));
    EXPECT_EQ("ServerException 501", Raised([&] { FinishToDo(theirs, 1); }));
    EXPECT_EQ("ServerException 501",
              Raised([&] { ModifyToDo(theirs, "x", "", kNoDate, 0, "", 0); }));
    const uint32_t list[] = {theirs};
    EXPECT_EQ(1, FinishToDos(list, 1, 1));
    EXPECT_EQ(1, DeleteToDos(list, 1));
    EXPECT_EQ(0, DeleteToDo(theirs));
    EXPECT_EQ(Ids({mine}), Walk(GetToDoCurrent()));
    NextRun(true, 1);
    EXPECT_EQ(1, CurrentList()->ContainsOID(theirs));
    EXPECT_EQ(5, CurrentList()->GetCount());
    EXPECT_TRUE(GetToDoItem(theirs)->GetValue("Finish").IsEmpty());
}

}  // namespace
