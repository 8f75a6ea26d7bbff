/*
 * Checks which members a search over a list hands out, and which paging values it reports, against
 * expected member numbers. Fill stores members "m1" to "mn", Page gives a search its list, page
 * size and starting HID, and Rows and Member turn the resulting objects and IDs back into member
 * numbers, so no test depends on actual object IDs. The inputs go in first: the rows are collected
 * on first use, by the iterator or by reading a value such as NID, and are not collected a second
 * time.
 */
#include "odb/HListSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odb/HContainerList.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HTarget.h"
#include "odb/SearchTestObjects.h"

namespace {

// A list of n members named "m1".."mn", committed so that every member is
// stored (and can be unloaded).
class ListSearchTest : public ::testing::Test {
protected:
    // The path carries the test's name, and the store under it is erased first because stores last
    // as long as the process and Create refuses a path that exists. Create leaves the database
    // open, so the list can be made and hung on the root at once.
    void SetUp() override {
        m_path = std::string("mem:listsearch:") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
        list = static_cast<HContainerList*>(db.CreateObject("List"));
        ASSERT_EQ(db.GetRoot()->SetObject("L", list), 1);
    }
    // The database is still open here. It finds its store by path at each use and holds no
    // reference to the erased one.
    void TearDown() override { HMemoryDatabase::Stores().erase(m_path); }

    // Even is 1 for even member numbers, which the condition search relies on. The commit must
    // come last: Unload refuses a modified object, so without it the members could not be unloaded
    // during a search.
    void Fill(int n) {
        for (int i = 1; i <= n; ++i) {
            auto* t = static_cast<HTarget*>(db.CreateObject("Object"));
            ASSERT_EQ(list->Add(t), 1);
            t->SetString("Name", ("m" + std::to_string(i)).c_str());
            t->SetInt("Even", i % 2 == 0 ? 1 : 0);
            ids.push_back(t->GetOID());
        }
        ASSERT_EQ(db.Commit(0), 1);
    }
    // Member number (1-based) of an object ID; 0 for none.
    int Member(int32_t id) {
        for (size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == static_cast<uint32_t>(id)) return static_cast<int>(i + 1);
        }
        return 0;
    }
    // The reverse of Member; valid from 1 to the number of members filled in.
    int32_t ID(int member) { return static_cast<int32_t>(ids[static_cast<size_t>(member - 1)]); }
    std::vector<int> Rows(HListSearch& s) {
        std::vector<int> rows;
        HIterator* it = s.GetIterator();
        while (it->HasNext()) rows.push_back(Member(static_cast<int32_t>(it->GetNext()->GetOID())));
        return rows;
    }
    // Both ends are included, and a negative step counts down: Range(25, 16, -1) gives the ten
    // numbers 25 to 16. The step must not be zero.
    static std::vector<int> Range(int from, int to, int step = 1) {
        std::vector<int> r;
        for (int i = from; step > 0 ? i <= to : i >= to; i += step) r.push_back(i);
        return r;
    }
    // hid is 0 for the first page, -1 for the last page, or the object ID (not the member number)
    // of the first row wanted.
    void Page(HListSearch& s, int rows, int32_t hid) {
        s.SetObject("Content", list);
        s.SetValue("Rows", HValue(rows));
        s.SetValue("HID", HValue(hid));
    }

    std::string m_path;
    HMemoryDatabase db;
    HContainerList* list = nullptr;
    std::vector<uint32_t> ids;
};

// Paging, compared with the page a simple model gives.
TEST_F(ListSearchTest, PagesOfTwentyFiveByTen) {
    Fill(25);
    // With ten rows a page, HID 11 gives rows 11 to 20, the page before starts at 11 - 10 = 1 and
    // the next at 21. From 5 there are only four members before, so PID stops at member 1 instead
    // of going below it. From 24 only two rows are left and NID is 0.
    struct Case {
        int32_t hidMember;  // 0 first page, -1 last page, else a member
        std::vector<int> rows;
        int hid, pid, nid;  // members; 0 = none
    } cases[] = {
        {0, Range(1, 10), 1, 0, 11},   {11, Range(11, 20), 11, 1, 21},
        {5, Range(5, 14), 5, 1, 15},   {1, Range(1, 10), 1, 0, 11},
        {-1, Range(16, 25), 16, 6, 0}, {24, Range(24, 25), 24, 14, 0},
        {16, Range(16, 25), 16, 6, 0},
    };
    for (const Case& c : cases) {
        HListSearch s;
        int32_t hid = c.hidMember > 0 ? ID(c.hidMember) : c.hidMember;
        Page(s, 10, hid);
        EXPECT_EQ(Rows(s), c.rows) << "HID member " << c.hidMember;
        // HID reads back as the first row actually taken, so 0 becomes member 1 and -1 becomes
        // member 16. "Prev" answers the same value as PID, and "nid" shows that case does not
        // matter.
        EXPECT_EQ(Member(s.GetValue("HID").GetInt()), c.hid) << c.hidMember;
        EXPECT_EQ(Member(s.GetValue("Prev").GetInt()), c.pid) << c.hidMember;
        EXPECT_EQ(Member(s.GetValue("nid").GetInt()), c.nid) << c.hidMember;
        EXPECT_EQ(s.GetCount(), static_cast<int32_t>(c.rows.size()));
    }
}

// A last page longer than the list starts at its first member, with no page before it. An HID that
// is not in the list yields no rows and leaves the caller's PID alone, and a search without
// Content still returns an iterator, an empty one.
TEST_F(ListSearchTest, ShortListAndUnknownHID) {
    Fill(7);
    HListSearch last;
    Page(last, 10, -1);
    EXPECT_EQ(Rows(last), Range(1, 7));
    EXPECT_EQ(Member(last.GetValue("HID").GetInt()), 1);
    EXPECT_EQ(last.GetValue("PID").GetInt(), 0);

    HListSearch unknown;
    Page(unknown, 10, 999);
    unknown.SetValue("PID", HValue(3));
    EXPECT_TRUE(Rows(unknown).empty());
    EXPECT_EQ(unknown.GetValue("PID").GetInt(), 3);  // kept

    HListSearch noContent;
    noContent.SetValue("Rows", HValue(10));
    EXPECT_EQ(noContent.GetIterator()->HasNext(), 0);
}

// With Reverse set, pages run from member 25 down, so "next" means a lower number. The last page
// is 10 to 1, and the page before it starts ten steps back in that order, at 20.
TEST_F(ListSearchTest, ReverseWalksFromTheTail) {
    Fill(25);
    list->SetValue("Reverse", HValue(1));
    HListSearch s;
    Page(s, 10, 0);
    EXPECT_EQ(Rows(s), Range(25, 16, -1));
    EXPECT_EQ(Member(s.GetValue("NID").GetInt()), 15);
    HListSearch lastPage;
    Page(lastPage, 10, -1);
    EXPECT_EQ(Rows(lastPage), Range(10, 1, -1));
    EXPECT_EQ(Member(lastPage.GetValue("PID").GetInt()), 20);
}

TEST_F(ListSearchTest, CallerPIDIsKeptAndPagingValuesEmptyTheRows) {
    Fill(25);
    HListSearch s;
    Page(s, 10, ID(11));
    // Starting at member 11 the computed PID would be member 1; the value set beforehand wins,
    // while NID is still worked out.
    s.SetValue("PID", HValue(ID(3)));
    EXPECT_EQ(Member(s.GetValue("PID").GetInt()), 3);
    EXPECT_EQ(Member(s.GetValue("NID").GetInt()), 21);
    s.SetValue("Rows", HValue(5));
    EXPECT_EQ(s.GetCount(), 0);
    EXPECT_TRUE(Rows(s).empty());  // collected once: not again
    EXPECT_EQ(s.GetValue("Rows").GetInt(), 5);
}

TEST_F(ListSearchTest, CollectionInterface) {
    Fill(12);
    HListSearch s;
    // Five rows from member 3 are members 3 to 7. The look-ups below answer for these rows and not
    // for the whole list, so members 8 and 9 are not found though the list holds them.
    Page(s, 5, ID(3));
    HObject* third = list->Lookup(ID(3));
    HObject* ninth = list->Lookup(ID(9));
    EXPECT_EQ(s.Contains(third), 1);
    EXPECT_EQ(s.Contains(ninth), 0);
    EXPECT_EQ(s.ContainsOID(ID(7)), 1);
    EXPECT_EQ(s.Lookup(ID(7))->GetOID(), static_cast<uint32_t>(ID(7)));
    EXPECT_EQ(s.Lookup(ID(8)), nullptr);
    EXPECT_EQ(s.GetHead()->GetOID(), static_cast<uint32_t>(ID(3)));
    EXPECT_EQ(s.GetTail()->GetOID(), static_cast<uint32_t>(ID(7)));
    EXPECT_NE(s.QueryType(HTYPE_COLLECTION), nullptr);
    HCollection* coll = static_cast<HCollection*>(s.QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(coll->Add(third), 0);  // refused
    HIterator* it = s.GetIterator();
    while (it->HasNext()) it->GetNext();
    EXPECT_THROW(it->GetNext(), HInvalidArgumentException);

    // The reset drops the rows and the content but keeps the page size of 5.
    coll->RemoveAll();  // Reset
    EXPECT_EQ(s.GetCount(), 0);
    EXPECT_EQ(s.GetContent(), nullptr);
    EXPECT_EQ(s.GetRows(), 5);
}

TEST_F(ListSearchTest, KeywordSearchWithoutPageSizeTakesEveryMatch) {
    Fill(25);
    HListSearch s;
    s.SetObject("Content", list);
    s.GetSearchItems().Add(HValue("Name"));
    s.SetValue("SearchText", HValue("m2"));  // m2, m20..m25
    EXPECT_EQ(Rows(s), (std::vector<int>{2, 20, 21, 22, 23, 24, 25}));
    // Without a page size NID ends at member 25 rather than 0. Pos is also 25 although only seven
    // members matched, so it does not count matches.
    EXPECT_EQ(Member(s.GetValue("NID").GetInt()), 25);
    EXPECT_EQ(Member(s.GetValue("HID").GetInt()), 2);
    EXPECT_EQ(s.GetValue("Pos").GetInt(), 25);
}

TEST_F(ListSearchTest, SearchPagesCountOnlyMatches) {
    Fill(25);
    HDetailedSearchQuery query;
    HDetailedSearchCondition even;
    ASSERT_EQ(even.Set(HValue("Even"), HValue(""), HValue(11)), 1);
    query.GetConditions().AddCopy(even);
    // Three matches make a page. From 8 the rows are 8, 10, 12, and stepping back over 6, 4 and 2
    // gives PID 2. From 9 the three matches before are 8, 6 and 4, so PID is 4.
    struct Case {
        int32_t hidMember;
        std::vector<int> rows;
        int pid, nid;
    } cases[] = {
        {0, {2, 4, 6}, 0, 8},
        {8, {8, 10, 12}, 2, 14},
        {-1, {20, 22, 24}, 14, 0},
        {9, {9, 10, 12}, 4, 14},  // the HID row itself need not match
    };
    for (const Case& c : cases) {
        HListSearch s;
        Page(s, 3, c.hidMember > 0 ? ID(c.hidMember) : c.hidMember);
        ASSERT_EQ(s.SetObject("SearchExpr", &query), 1);
        EXPECT_EQ(Rows(s), c.rows) << c.hidMember;
        EXPECT_EQ(Member(s.GetValue("PID").GetInt()), c.pid) << c.hidMember;
        EXPECT_EQ(Member(s.GetValue("NID").GetInt()), c.nid) << c.hidMember;
    }
}

// Every name contains "m", so the limit of 50 examined members is what ends the search, well
// before the 200th.
TEST_F(ListSearchTest, SearchNumLimitsTheExaminedObjects) {
    Fill(200);
    HListSearch s;
    s.SetObject("Content", list);
    s.GetSearchItems().Add(HValue("Name"));
    s.SetValue("SearchText", HValue("m"));
    s.SetValue("SearchNum", HValue(50));
    EXPECT_EQ(Rows(s), Range(1, 50));
    EXPECT_EQ(s.GetValue("Pos").GetInt(), 50);
}

TEST_F(ListSearchTest, NonMatchingMembersAreUnloadedExceptNoDeactivate) {
    Fill(6);
    HObject* keep = list->Lookup(ID(3));
    HListSearch s;
    s.SetObject("Content", list);
    s.SetObject("NoDeactivate", keep);
    s.GetSearchItems().Add(HValue("Name"));
    s.SetValue("SearchText", HValue("m5"));
    s.SetValue("Rows", HValue(10));
    EXPECT_EQ(Rows(s), (std::vector<int>{5}));
    std::vector<bool> held;
    // The items are read directly because a Lookup would load an unloaded member again and hide
    // the result. Only member 3, named by NoDeactivate, and member 5, the match, still have their
    // object.
    HPtrList& items = list->GetItems().GetList();
    for (HPosition p = items.GetHeadPosition(); p != nullptr;) {
        held.push_back(static_cast<HCollectionItem*>(items.GetNext(p))->object != nullptr);
    }
    EXPECT_EQ(held, (std::vector<bool>{false, false, true, false, true, false}));
    // The unloaded members load again on demand.
    EXPECT_NE(list->Lookup(ID(1)), nullptr);
}

// A query with no conditions leaves one blank search item behind and matches no member, rather
// than matching them all.
TEST_F(ListSearchTest, SearchExprWithoutConditionsFindsNothing) {
    Fill(5);
    HDetailedSearchQuery empty;
    HListSearch s;
    Page(s, 10, 0);
    s.SetObject("SearchExpr", &empty);
    EXPECT_TRUE(Rows(s).empty());
    EXPECT_EQ(s.GetSearchItems().GetNames().GetCount(), 1);  // the single blank
    EXPECT_STREQ(s.GetSearchItems()
                     .GetNames()
                     .GetAt(s.GetSearchItems().GetNames().GetHeadPosition())
                     .GetText(),
                 " ");
}

TEST_F(ListSearchTest, HitTestAndScriptNames) {
    Fill(3);
    HListSearch s;
    s.SetObject("content", list);
    s.GetSearchItems().Add(HValue("Name"));
    s.SetValue("searchtext", HValue("m2"));
    // HitTest answers 1 for a match and an empty value, not 0, for everything else tried here: a
    // member that does not match, an argument that is no object and an unknown method name.
    ArgVector hit({HValue(list->Lookup(ID(2)))});
    ArgVector miss({HValue(list->Lookup(ID(1)))});
    ArgVector none({HValue("x")});
    EXPECT_EQ(s.Invoke("HitTest", &hit).GetInt(), 1);
    EXPECT_TRUE(s.Invoke("HitTest", &miss).IsEmpty());
    EXPECT_TRUE(s.Invoke("HitTest", &none).IsEmpty());
    EXPECT_TRUE(s.Invoke("Other", &hit).IsEmpty());
    EXPECT_EQ(s.GetObject("SearchItems"), static_cast<HObject*>(&s.GetSearchItems()));
    EXPECT_EQ(s.SetObject("Other", list), 0);
    // A known name answers 1 even though no SearchExpr was set; an unknown one answers 0.
    EXPECT_EQ(s.RemoveObject("SearchExpr"), 1);
    EXPECT_EQ(s.RemoveObject("Other"), 0);
    // Content is given once.
    HContainerList* other = static_cast<HContainerList*>(db.CreateObject("List"));
    ASSERT_EQ(db.GetRoot()->SetObject("L2", other), 1);
    // The call reports success although the first list stays in place, so the return value does
    // not tell whether the content changed.
    EXPECT_EQ(s.SetObject("Content", other), 1);
    EXPECT_EQ(s.GetContent(), list);
}

// One condition, its three parts numbered 0, names the field _Password. Loading answers 0 and adds
// no condition.
TEST_F(ListSearchTest, RequestConditionsNamingHiddenFieldsAreRefused) {
    Fill(3);
    HProperties args;
    HProperty* p = args.Add("IID0");
    p->value.SetCString("_Password");
    args.Add("Text0")->value.SetCString("x");
    args.Add("Expr0")->value.SetCString("2");
    HListSearch s;
    EXPECT_EQ(s.LoadConditionArgs(1, args), 0);
    EXPECT_EQ(s.GetConditionCount(), 0);
}

}  // namespace
