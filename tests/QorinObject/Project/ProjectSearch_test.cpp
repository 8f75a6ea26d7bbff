// The project tree search: pages, paths, filters, field rules, privacy and
// the lifetime of the process-wide page. The paging is checked against a
// brute-force model: the generated tree flattened in walk order, filtered
// and sliced.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ProjectTestSupport.h"
#include "QorinObject/Project/HProjectSearch.h"
#include "VESKTools/HException.h"
#include "odb/HSearch.h"
#include "system/HDataSystemServices.h"

namespace project_test {
namespace {

using Path = std::array<int32_t, 4>;

HValue Text(const char* text) { return HValue(text); }

class ProjectSearchTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        RegisterProjectSearchHooks();
        Login(0);
    }

    // Every search looks for the term in "Name".
    static void SearchNames(HProjectCollection& c, const char* term) {
        for (const char* name : {"SearchProject", "SearchTheme", "SearchTask", "SearchDoc"}) {
            auto* items = static_cast<HSearchItems*>(c.GetObject(name)->GetObject("SearchItems"));
            items->Add(Text("Name"));
        }
        c.SetValue("SearchText", Text(term));
    }
    // The collection's searches take the one condition: field contains text.
    static void SearchContaining(HProjectCollection& c, HDetailedSearchQuery& query,
                                 const char* field, const char* text) {
        HDetailedSearchCondition condition;
        condition.Assign(Text(field), Text(text), 1);
        query.GetConditions().AddCopy(condition);
        c.SetObject("SearchExpr", &query);
    }
    static std::vector<uint32_t> Page(HProjectCollection& c) {
        std::vector<uint32_t> ids;
        HIterator* it = c.GetIterator();
        while (it->HasNext()) ids.push_back(it->GetNext()->GetOID());
        return ids;
    }
    static Path PathOf(HProjectCollection& c, const char* prefix) {
        Path path{};
        const char* kinds[] = {"PID", "TID", "KID", "BID"};
        for (int i = 0; i < 4; ++i) path[i] = c.GetValue((std::string(prefix) + kinds[i]).c_str()).GetInt();
        return path;
    }
    static void SetHead(HProjectCollection& c, const Path& path) {
        const char* names[] = {"HPID", "HTID", "HKID", "HBID"};
        for (int i = 0; i < 4; ++i) c.SetInt(names[i], path[i]);
    }
};

TEST_F(ProjectSearchTest, RowsThreeExampleAndTheSecondPage) {
    const uint32_t pid = MakeProject("hit project", {0}, 0);
    HObject* p = GetProject(pid, false);
    HObject* d = AddDoc(p, p, "hit doc");
    HObject* t = AddTheme(p, p, "hit theme");
    HObject* k1 = AddTask(p, t, "hit one", HDate(2010, 1, 1), HDate(2030, 1, 1));
    HObject* k2 = AddTask(p, t, "hit two", HDate(2010, 1, 1), HDate(2030, 1, 1));
    const uint32_t otherID = AddTask(p, t, "other", HDate(2010, 1, 1), HDate(2030, 1, 1))->GetOID();
    const uint32_t P = p->GetOID(), D = d->GetOID(), T = t->GetOID(), K1 = k1->GetOID(),
                   K2 = k2->GetOID();
    NextRun();
    Login(0);

    // A node the caller loaded before the search is not unloaded by it,
    // even though it matches nothing.
    ASSERT_NE(GetProject(pid, false), nullptr);
    HObject* held = System().GetDatabase("Project")->Load(otherID);
    ASSERT_NE(held, nullptr);

    HProjectCollection first;
    SearchNames(first, "hit");
    first.SetInt("Rows", 3);
    EXPECT_EQ(Page(first), (std::vector<uint32_t>{P, D, T}));
    EXPECT_STREQ(held->GetValue("Name").GetText(), "other");
    EXPECT_EQ(PathOf(first, "N"), (Path{int32_t(P), int32_t(T), int32_t(K1), 0}));
    EXPECT_EQ(PathOf(first, "P"), (Path{0, 0, 0, 0}));
    // The last page holds the last three matches: D, T... counted from the
    // end K2, K1, T.
    EXPECT_EQ(PathOf(first, "L"), (Path{int32_t(P), int32_t(T), 0, 0}));

    HProjectCollection second;
    SearchNames(second, "hit");
    second.SetInt("Rows", 3);
    SetHead(second, PathOf(first, "N"));
    EXPECT_EQ(Page(second), (std::vector<uint32_t>{K1, K2}));
    EXPECT_EQ(PathOf(second, "P"), (Path{int32_t(P), 0, 0, 0}));
    EXPECT_EQ(PathOf(second, "N"), (Path{0, 0, 0, 0}));
    EXPECT_THROW(second.GetNext(), HInvalidArgumentException);

    // Reverse 1: child lists from their tails.
    HProjectCollection reversed;
    SearchNames(reversed, "hit");
    reversed.SetInt("Rows", 3);
    reversed.SetInt("Reverse", 1);
    EXPECT_EQ(Page(reversed), (std::vector<uint32_t>{P, D, T}));
    EXPECT_EQ(PathOf(reversed, "N"), (Path{int32_t(P), int32_t(T), int32_t(K2), 0}));
    HProjectCollection reversedNext;
    SearchNames(reversedNext, "hit");
    reversedNext.SetInt("Rows", 3);
    reversedNext.SetInt("Reverse", 1);
    SetHead(reversedNext, PathOf(reversed, "N"));
    EXPECT_EQ(Page(reversedNext), (std::vector<uint32_t>{K2, K1}));
    EXPECT_EQ(PathOf(reversedNext, "P"), (Path{int32_t(P), 0, 0, 0}));

    // The head is listed even when it does not match.
    HProjectCollection other;
    SearchNames(other, "nothing-like-this");
    other.SetInt("Rows", 3);
    SetHead(other, Path{int32_t(P), int32_t(T), 0, 0});
    EXPECT_EQ(Page(other), (std::vector<uint32_t>{T}));
}

// "HPID" is the head as set; the other path names compute the page first.
TEST_F(ProjectSearchTest, HeadProjectIsReadWithoutComputingThePage) {
    struct Counting : HProjectCollection {
        void Fetch() override { ++fetches; }
        int fetches = 0;
    } c;
    c.SetInt("hpid", 7);
    c.SetInt("HTID", 8);
    EXPECT_EQ(c.GetValue("HPID").GetInt(), 7);
    EXPECT_EQ(c.fetches, 0);
    EXPECT_EQ(c.GetValue("htid").GetInt(), 8);
    EXPECT_EQ(c.fetches, 1);
    EXPECT_EQ(c.GetValue("LBID").GetInt(), 0);
    EXPECT_EQ(c.fetches, 2);
    EXPECT_TRUE(c.GetValue("XPID").IsEmpty());
    EXPECT_TRUE(c.GetValue(nullptr).IsEmpty());
    EXPECT_EQ(c.fetches, 2);
}

TEST_F(ProjectSearchTest, SettingsFieldTextsAndMemberMode) {
    HProjectCollection c;
    c.SetInt("Reverse", 2);
    EXPECT_EQ(c.GetValue("Reverse").GetInt(), 0);
    c.SetInt("Reverse", 1);
    EXPECT_EQ(c.GetValue("reverse").GetInt(), 1);
    EXPECT_EQ(c.GetValue("EnableTheme").GetInt(), 1);
    c.SetInt("EnableDoc", 0);
    EXPECT_EQ(c.GetValue("EnableDoc").GetInt(), 0);
    EXPECT_EQ(c.GetObject("SearchOther"), nullptr);
    EXPECT_EQ(c.SetObject("Other", &c), 0);
    EXPECT_NE(c.QueryType(HTYPE_COLLECTION), nullptr);

    // The list searches answer only their two values; the map search its
    // base's too.
    auto* theme = static_cast<HProjectListSearch*>(c.GetObject("SearchTheme"));
    EXPECT_EQ(theme->GetValue("HitPos").GetInt(), -1);
    EXPECT_EQ(theme->GetValue("FID").GetInt(), -1);
    EXPECT_TRUE(theme->GetValue("Rows").IsEmpty());
    auto* project = static_cast<HProjectMapSearch*>(c.GetObject("SearchProject"));
    EXPECT_EQ(project->GetValue("Initialized").GetType(), HValue::TYPE_EMPTY);

    const uint32_t pid = MakeProject("member project", {0, 1}, 0);
    HObject* p = GetProject(pid, false);
    HObject* t = AddTheme(p, p, "theme");
    HObject* late = AddTask(p, t, "late task", HDate(2010, 1, 1), HDate(2030, 1, 1), {1});
    late->SetString("Late", "1");
    HObject* ok = AddTask(p, t, "fine task", HDate(2010, 1, 1), HDate(2030, 1, 1), {1});
    ok->SetString("Start", "1");
    // The labels are Shift_JIS (Python's cp932 of 遅れ, 順調, 完了), as
    // the pages and the search conditions are.
    HObject* done = AddTask(p, t, "done task", HDate(2010, 1, 1), HDate(2030, 1, 1), {1});
    done->SetString("Finish", "1");
    const struct {
        HObject* task;
        const char* field;
        const char* label;
    } labels[] = {{late, "Status", "\x92\x78\x82\xea"},
                  {ok, "status", "\x8f\x87\x92\xb2"},
                  {done, "Status", "\x8a\xae\x97\xb9"}};
    HValue out;
    for (const auto& label : labels) {
        EXPECT_EQ(theme->GetFieldText(label.task, label.field, out), 1);
        EXPECT_EQ(std::string(out.GetText()), label.label);
    }
    // A condition on "Status" is judged on the label's Shift_JIS text.
    auto* tasks = static_cast<HProjectListSearch*>(c.GetObject("SearchTask"));
    HDetailedSearchQuery query;
    SearchContaining(c, query, "Status", "\x92\x78\x82\xea");
    EXPECT_EQ(tasks->IsMatch(late), 1);
    EXPECT_EQ(tasks->IsMatch(ok), 0);
    EXPECT_EQ(tasks->IsMatch(done), 0);
    c.SetObject("SearchExpr", nullptr);
    // An unknown key: no field text, so the raw value is what searches read.
    HObject* raw = AddTheme(p, p, "raw");
    raw->SetString("Status", "Sleeping");
    EXPECT_EQ(theme->GetFieldText(raw, "Status", out), 0);
    EXPECT_STREQ(theme->GetObjectValue(raw, "Status").GetText(), "Sleeping");
    const uint32_t lateID = late->GetOID();
    NextRun();
    Login(0);

    // Member mode: the member's tasks, never themes; TaskStatus 1 keeps
    // only the late one.
    HProjectCollection member;
    SearchNames(member, "task");
    member.SetInt("Rows", 10);
    member.SetInt("UID", UserID(1));
    member.SetInt("TaskStatus", 1);
    EXPECT_EQ(Page(member), (std::vector<uint32_t>{lateID}));
    EXPECT_EQ(member.GetValue("EnableTheme").GetInt(), 0);
}

TEST_F(ProjectSearchTest, PrivateProjectsAndDateRange) {
    // Taro creates a private project without being a member of it.
    const uint32_t hidden = MakeProject("secret hit", {1}, 1);
    GetProject(hidden, false)->SetString("Private", "1");
    const uint32_t open = MakeProject("open hit", {1}, 1, HDate(2010, 1, 1), HDate(2010, 6, 30));
    GetProject(hidden, false)->SetValue("UID", HValue(int32_t(UserID(0))));
    System().GetObject("Project")->SetString("Access", "1");
    const uint32_t openOID = GetProject(open, false)->GetOID();
    const uint32_t hiddenOID = GetProject(hidden, false)->GetOID();
    NextRun();
    Login(0);
    {
        HProjectCollection c;
        SearchNames(c, "hit");
        c.SetInt("Rows", 10);
        EXPECT_EQ(Page(c), (std::vector<uint32_t>{openOID}));
    }
    Login(1);
    {
        HProjectCollection c;
        SearchNames(c, "hit");
        c.SetInt("Rows", 10);
        EXPECT_EQ(Page(c).size(), 2u);
    }
    {
        // Both search dates valid: the open project (January to June 2010)
        // lies outside July-December; a project with a start and no end
        // date is left out too.
        GetProject(hidden, false)->RemoveValue("EndDate");
        HProjectCollection c;
        SearchNames(c, "hit");
        c.SetInt("Rows", 10);
        c.SetValue("SearchSetDate", HValue(HDate(2010, 7, 1)));
        c.SetValue("SearchEndDate", HValue(HDate(2010, 12, 31)));
        EXPECT_TRUE(Page(c).empty());
        HProjectCollection d;
        SearchNames(d, "hit");
        d.SetInt("Rows", 10);
        d.SetValue("SearchSetDate", HValue(HDate(2010, 3, 1)));
        d.SetValue("SearchEndDate", HValue(HDate(2010, 4, 1)));
        EXPECT_EQ(Page(d), (std::vector<uint32_t>{openOID}));
        // One date missing: no date filter.
        HProjectCollection e;
        SearchNames(e, "hit");
        e.SetInt("Rows", 10);
        e.SetValue("SearchSetDate", HValue(HDate(2010, 7, 1)));
        EXPECT_EQ(Page(e).size(), 2u);
        (void)hiddenOID;
    }
}

TEST_F(ProjectSearchTest, ThePageBelongsToOneRequest) {
    const uint32_t hidden = MakeProject("secret hit", {1}, 1);
    GetProject(hidden, false)->SetString("Private", "1");
    MakeProject("open hit", {0, 1}, 1);
    System().GetObject("Project")->SetString("Access", "1");
    NextRun();
    Login(1);
    auto* shared = static_cast<HProjectCollection*>(GetProjectCollection());
    ASSERT_NE(shared, nullptr);
    SearchNames(*shared, "hit");
    shared->SetInt("Rows", 10);
    EXPECT_EQ(Page(*shared).size(), 2u);
    // Within the request the page stays what it was.
    shared->SetInt("Rows", 1);
    EXPECT_EQ(Page(*shared).size(), 2u);

    // The next system object (another user's request in the same process)
    // starts from a fresh collection.
    NextRun();
    Login(0);
    auto* next = static_cast<HProjectCollection*>(GetProjectCollection());
    SearchNames(*next, "hit");
    next->SetInt("Rows", 10);
    EXPECT_EQ(Page(*next).size(), 1u);
}

TEST_F(ProjectSearchTest, CommentConditionsSetHitPosAndFID) {
    const uint32_t pid = MakeProject("commented", {0}, 0);
    HObject* p = GetProject(pid, false);
    HObject* doc = AddDoc(p, p, "doc");
    HObject* commentList = GetOrCreateChild(doc, "Comments", HTYPE_COLLECTION, "List");
    HCollection* comments = Coll(commentList);
    HObject* first = NewObjectOfClass("Object", commentList);
    first->SetString("Contents", "nothing");
    comments->Add(first);
    HObject* second = NewObjectOfClass("Object", commentList);
    second->SetString("Contents", "the needle here");
    comments->Add(second);
    const uint32_t secondID = second->GetOID();

    HProjectCollection c;
    auto* docs = static_cast<HProjectListSearch*>(c.GetObject("SearchDoc"));
    HDetailedSearchQuery query;
    SearchContaining(c, query, "Comments", "needle");
    EXPECT_EQ(docs->IsMatch(doc), 1);
    EXPECT_EQ(docs->GetValue("HitPos").GetInt(), 1);
    EXPECT_EQ(docs->GetValue("FID").GetInt(), int32_t(secondID));
    // The free-text rule over comments.
    EXPECT_EQ(docs->HProjectSearchItem::MatchField(doc, "Comments", "NEEDLE"), 1);
    EXPECT_EQ(docs->HProjectSearchItem::MatchField(doc, "Comments", "absent"), 0);
    EXPECT_EQ(docs->HProjectSearchItem::MatchField(doc, "Name", "doc"), -1);
}

// The walk reads the nodes it only looks at without keeping them: after the
// page is computed, exactly the nodes that were listed or counted, and the
// nodes above them, are loaded. Nodes loaded (and changed) before the
// search are read as they are in memory.
TEST_F(ProjectSearchTest, TheWalkKeepsWhatItListsAndReadsLoadedNodesAsTheyAre) {
    const uint32_t pid = MakeProject("hit project", {0}, 0);
    HObject* p = GetProject(pid, false);
    const HDate first(2010, 1, 1), last(2030, 1, 1);
    HObject* d0 = AddDoc(p, p, "plain d0");
    HObject* t1 = AddTheme(p, p, "plain t1");
    HObject* k1 = AddTask(p, t1, "plain k1", first, last);
    HObject* d1 = AddDoc(p, k1, "hit d1");
    HObject* k2 = AddTask(p, t1, "hit k2", first, last);
    HObject* k3 = AddTask(p, t1, "plain k3", first, last);
    HObject* t2 = AddTheme(p, p, "plain t2");
    HObject* t3 = AddTheme(p, t2, "plain t3");
    HObject* k4 = AddTask(p, t3, "plain k4", first, last);
    HObject* k5 = AddTask(p, t3, "plain k5", first, last);
    HObject* t4 = AddTheme(p, p, "hit t4");
    const uint32_t P = p->GetOID(), D0 = d0->GetOID(), T1 = t1->GetOID(), K1 = k1->GetOID(),
                   D1 = d1->GetOID(), K2 = k2->GetOID(), K3 = k3->GetOID(), T2 = t2->GetOID(),
                   T3 = t3->GetOID(), K4 = k4->GetOID(), K5 = k5->GetOID(), T4 = t4->GetOID();
    const std::vector<uint32_t> nodes{P, D0, T1, K1, D1, K2, K3, T2, T3, K4, K5, T4};
    NextRun();

    // Which of the nodes the database holds loaded (asked once per run: the
    // question loads the others).
    auto loaded = [&] {
        HDatabase* database = System().GetDatabase("Project");
        std::vector<uint32_t> ids;
        for (uint32_t oid : nodes) {
            int32_t fresh = 0;
            EXPECT_NE(database->Load(oid, &fresh), nullptr);
            if (fresh == 0) ids.push_back(oid);
        }
        return ids;
    };
    const struct {
        int32_t rows;
        std::vector<uint32_t> page;
        std::vector<uint32_t> kept;
    } cases[] = {
        {10, {P, D1, K2, T4}, {P, T1, K1, D1, K2, T4}},
        // The third match stops the walk: counted, it stays with the nodes
        // above it, as do the matches the last page's backward count passed.
        {2, {P, D1}, {P, T1, K1, D1, K2, T4}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE("rows " + std::to_string(test.rows));
        Login(0);
        HProjectCollection c;
        SearchNames(c, "hit");
        c.SetInt("Rows", test.rows);
        c.GetValue("NPID");
        EXPECT_EQ(c.GetPageSize(), test.page.size());
        EXPECT_EQ(loaded(), test.kept);
        EXPECT_EQ(Page(c), test.page);
        NextRun();
    }

    // Loaded and changed before the search (not committed): read as in
    // memory, and still loaded and changed afterwards.
    Login(0);
    ASSERT_NE(GetProject(pid, false), nullptr);
    HDatabase* database = System().GetDatabase("Project");
    HObject* changedHit = database->Load(K5);
    HObject* changedPlain = database->Load(K2);
    ASSERT_NE(changedHit, nullptr);
    ASSERT_NE(changedPlain, nullptr);
    changedHit->SetString("Name", "hit in memory");
    changedPlain->SetString("Name", "plain in memory");
    HProjectCollection c;
    SearchNames(c, "hit");
    c.SetInt("Rows", 10);
    EXPECT_EQ(Page(c), (std::vector<uint32_t>{P, D1, K5, T4}));
    EXPECT_EQ(database->Load(K5), changedHit);
    EXPECT_EQ(database->Load(K2), changedPlain);
    EXPECT_STREQ(changedPlain->GetValue("Name").GetText(), "plain in memory");
}

// A theme, task or document the walk decoded and handed back is emptied for
// the next node of its class: the next one reads as a fresh load of it,
// with the transient view values and flags of a new object.
TEST_F(ProjectSearchTest, AReusedNodeReadsAsAFreshLoad) {
    const uint32_t pid = MakeProject("project", {0}, 0);
    HObject* p = GetProject(pid, false);
    HObject* theme = AddTheme(p, p, "theme");
    std::vector<uint32_t> pairs[3];
    for (int i = 0; i < 2; ++i) {
        pairs[0].push_back(AddTheme(p, theme, ("theme " + std::to_string(i)).c_str())->GetOID());
        HObject* task = AddTask(p, theme, ("task " + std::to_string(i)).c_str(),
                                HDate(2010, 1, 1 + i), HDate(2030, 1, 1));
        pairs[1].push_back(task->GetOID());
        pairs[2].push_back(AddDoc(p, task, ("doc " + std::to_string(i)).c_str())->GetOID());
    }
    NextRun();
    Login(0);
    ASSERT_NE(GetProject(pid, false), nullptr);
    HDatabase* database = System().GetDatabase("Project");
    for (const auto& ids : pairs) {
        bool detached = false;
        HPersist* first = database->LoadDetached(ids[0], &detached);
        ASSERT_TRUE(detached);
        // Themes and tasks hold these in memory only (a document would
        // store them, and so stay).
        if (dynamic_cast<HProjectObject*>(first) != nullptr) {
            first->SetValue("Enable", HValue());
            first->SetValue("Child", HValue("1"));
            first->SetValue("ViewDate", HValue("2020/01/01"));
        }
        const std::string firstClass = first->GetClassName();
        EXPECT_EQ(database->ReleaseDetached(first), nullptr);
        HPersist* second = database->LoadDetached(ids[1], &detached);
        ASSERT_TRUE(detached);
        SCOPED_TRACE(firstClass);
        EXPECT_EQ(second, first);  // the spare, emptied
        EXPECT_EQ(second->GetOID(), ids[1]);
        for (const char* name : {"Name", "SetDate", "EndDate", "Enable", "Child", "Next",
                                 "ViewDate", "Class"}) {
            const std::string detachedValue = second->GetValue(name).GetText();
            HObject* loaded = database->Load(ids[1]);
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(detachedValue, loaded->GetValue(name).GetText()) << name;
        }
        EXPECT_EQ(database->ReleaseDetached(second), nullptr);
    }
}

// The message of what f raises; empty when it raises nothing.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const HException& e) {
        char message[512] = "";
        e.GetErrorMessage(message, sizeof message);
        return std::string(e.GetClassName()) + ": " + message;
    }
    return "";
}

// Rewrites the stored record of oid with a property count that promises more
// entries than its bytes hold.
void DamageRecord(const std::string& path, uint32_t oid) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* read = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT object_data FROM vesk_main WHERE oid=?1", -1, &read,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(read, 1, oid);
    ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(read, 0));
    std::vector<uint8_t> record(bytes, bytes + sqlite3_column_bytes(read, 0));
    sqlite3_finalize(read);
    ASSERT_GT(record.size(), 16u);
    const size_t data = 12 + record[8];  // after the class name
    ASSERT_LT(data + 4, record.size());
    for (size_t i = 0; i < 4; ++i) record[data + i] = i == 3 ? 0x7f : 0xff;
    sqlite3_stmt* write = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE vesk_main SET object_data=?2 WHERE oid=?1", -1,
                                 &write, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(write, 1, oid);
    sqlite3_bind_blob(write, 2, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(write), SQLITE_DONE);
    sqlite3_finalize(write);
    sqlite3_close(db);
}

// Themes, tasks and documents that cannot match are judged from their
// stored "Name" without being made, and the walk goes on through their
// lists; the others (an empty name, a search of other fields) are loaded.
// Either way the page is the same, and a damaged record fails the search as
// its load fails.
TEST_F(ProjectSearchTest, StoredNodesAreJudgedAsTheirLoadsWouldBe) {
    const uint32_t pid = MakeProject("plain p", {0}, 0);
    HObject* p = GetProject(pid, false);
    HObject* t = AddTheme(p, p, "plain t");
    HObject* k1 = AddTask(p, t, "plain k1");
    HObject* d1 = AddDoc(p, k1, "Hit d1");
    HObject* k2 = AddTask(p, t, "hit k2");
    HObject* k3 = AddTask(p, t, "plain k3");
    HObject* d3 = AddDoc(p, k3, "plain d3");
    HObject* k4 = AddTask(p, t, "");
    k4->SetString("Title", "hit k4");
    HObject* t2 = AddTheme(p, t, "plain t2");
    HObject* d2 = AddDoc(p, t2, "hit d2");
    HObject* k5 = AddTask(p, t2, "hit k5");
    HObject* t3 = AddTheme(p, p, "hit t3");
    HObject* t4 = AddTheme(p, t3, "");
    t4->SetString("Title", "hit t4");
    const uint32_t P = p->GetOID(), T = t->GetOID(), K1 = k1->GetOID(), D1 = d1->GetOID(),
                   K2 = k2->GetOID(), K3 = k3->GetOID(), D3 = d3->GetOID(), K4 = k4->GetOID(),
                   T2 = t2->GetOID(), D2 = d2->GetOID(), K5 = k5->GetOID(), T3 = t3->GetOID(),
                   T4 = t4->GetOID();
    NextRun();
    const struct {
        const char* text;
        std::vector<const char*> fields;
        std::vector<uint32_t> page;
    } cases[] = {
        {"hit", {"Name"}, {D1, K2, D2, K5, T3}},
        {"HIT plain", {"Name"}, {}},
        {"hit \"d1\"", {"Name"}, {D1}},
        {"plain", {"Name"}, {P, T, K1, K3, D3, T2}},
        {"hit", {"Name", "Title"}, {D1, K2, K4, D2, K5, T3, T4}},
        {"k4", {"Title"}, {K4}},
        {"t4", {"Title"}, {T4}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        Login(0);
        HProjectCollection c;
        for (const char* name : {"SearchProject", "SearchTheme", "SearchTask", "SearchDoc"}) {
            auto* items = static_cast<HSearchItems*>(c.GetObject(name)->GetObject("SearchItems"));
            for (const char* field : test.fields) items->Add(Text(field));
        }
        c.SetValue("SearchText", Text(test.text));
        c.SetInt("Rows", 10);
        EXPECT_EQ(Page(c), test.page);
        NextRun();
    }
    // A theme, a document and a task whose records a load refuses (in that
    // order: the walk meets each before the ones damaged earlier).
    for (uint32_t damaged : {T2, D3, K3}) {
        SCOPED_TRACE(damaged);
        DamageRecord(ProjectPath(), damaged);
        Login(0);
        ASSERT_NE(GetProject(pid, false), nullptr);
        const std::string loadError =
            ErrorOf([&] { System().GetDatabase("Project")->Load(damaged); });
        EXPECT_NE(loadError, "");
        AbortRun();
        Login(0);
        HProjectCollection c;
        SearchNames(c, "hit");
        c.SetInt("Rows", 10);
        EXPECT_EQ(ErrorOf([&] { c.GetValue("NPID"); }), loadError);
        AbortRun();
    }
}

// --- The model -----------------------------------------------------------------------

struct ModelEntry {
    int32_t kind;  // 1 project, 2 theme, 4 task, 8 document
    uint32_t oid;
    bool hit;
    Path path;
    std::string status;
};

struct ModelProject {
    uint32_t pid;
    bool finished;
    bool member;
    std::vector<ModelEntry> entries;  // walk order, the project first
};

struct Combo {
    int32_t mask, projectStatus, taskStatus, memberProject, rows;
};

TEST_F(ProjectSearchTest, PagesAgreeWithTheFlattenedTree) {
    std::mt19937 random(20261213);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    constexpr int kTrees = 24;
    // The model of every tree as the stored-tree reader will print it.
    std::string modelLines;
    std::string projectOIDs;
    for (int tree = 0; tree < kTrees; ++tree) {
        SCOPED_TRACE("tree " + std::to_string(tree));
        std::vector<ModelProject> projects;
        const int projectCount = 1 + static_cast<int>(random() % 3);
        for (int n = 0; n < projectCount; ++n) {
            ModelProject mp{};
            const bool hit = chance(60);
            mp.member = chance(70);
            mp.pid = MakeProject(hit ? "hit p" : "plain p", mp.member ? std::vector<size_t>{0, 1}
                                                                     : std::vector<size_t>{1},
                                 1);
            HObject* p = GetProject(mp.pid, false);
            mp.finished = chance(30);
            if (mp.finished) p->SetString("Finish", "1");
            const int32_t P = static_cast<int32_t>(p->GetOID());
            mp.entries.push_back({1, uint32_t(P), hit, Path{P, 0, 0, 0}, ""});
            auto addDocs = [&](HObject* parent, Path base, int most) {
                const int count = static_cast<int>(random() % (most + 1));
                for (int i = 0; i < count; ++i) {
                    const bool h = chance(50);
                    HObject* d = AddDoc(p, parent, h ? "hit d" : "plain d");
                    Path path = base;
                    path[3] = static_cast<int32_t>(d->GetOID());
                    mp.entries.push_back({8, d->GetOID(), h, path, ""});
                }
            };
            addDocs(p, Path{P, 0, 0, 0}, 2);
            std::function<void(HObject*, int)> addThemes = [&](HObject* parent, int depth) {
                const int count = static_cast<int>(random() % (depth == 0 ? 4 : 2));
                for (int i = 0; i < count; ++i) {
                    const bool h = chance(50);
                    HObject* t = AddTheme(p, parent, h ? "hit t" : "plain t");
                    const int32_t T = static_cast<int32_t>(t->GetOID());
                    mp.entries.push_back({2, uint32_t(T), h, Path{P, T, 0, 0}, ""});
                    addDocs(t, Path{P, T, 0, 0}, 1);
                    const int tasks = static_cast<int>(random() % 4);
                    for (int k = 0; k < tasks; ++k) {
                        const bool hk = chance(50);
                        HObject* task = AddTask(p, t, hk ? "hit k" : "plain k", HDate(2010, 1, 1),
                                                HDate(2030, 12, 31));
                        switch (random() % 3) {
                            case 0: task->SetString("Late", "1"); break;
                            case 1: task->SetString("Finish", "1"); break;
                            default: task->SetString("Start", "1"); break;
                        }
                        const int32_t K = static_cast<int32_t>(task->GetOID());
                        const std::string status = task->GetValue("Status").GetText();
                        mp.entries.push_back({4, uint32_t(K), hk, Path{P, T, K, 0}, status});
                        const int docs = static_cast<int>(random() % 3);
                        for (int b = 0; b < docs; ++b) {
                            const bool hb = chance(50);
                            HObject* d = AddDoc(p, task, hb ? "hit d" : "plain d");
                            mp.entries.push_back({8, d->GetOID(), hb,
                                                  Path{P, T, K, int32_t(d->GetOID())}, status});
                        }
                    }
                    if (depth == 0) addThemes(t, 1);
                }
            };
            addThemes(p, 0);
            for (const ModelEntry& e : mp.entries) {
                modelLines += std::to_string(e.kind) + " " + std::to_string(e.oid);
                for (int32_t id : e.path) modelLines += " " + std::to_string(id);
                modelLines += e.kind == 1 ? " -" : (e.hit ? " 1" : " 0");
                modelLines += " " + (e.status.empty() ? std::string("-") : e.status) + "\n";
            }
            projectOIDs += " " + std::to_string(mp.entries.front().oid);
            projects.push_back(std::move(mp));
        }
        NextRun();
        Login(0);

        // The project list is walked from its tail.
        std::vector<uint32_t> order;
        for (uint32_t pid : IDsOf(GetProjectList())) order.insert(order.begin(), pid);

        for (int trial = 0; trial < 12; ++trial) {
            const Combo combo{1 + static_cast<int32_t>(random() % 15),
                              static_cast<int32_t>(random() % 3),
                              static_cast<int32_t>(random() % 4),
                              static_cast<int32_t>(random() % 2),
                              std::array<int32_t, 3>{1, 3, 10}[random() % 3]};
            SCOPED_TRACE("mask " + std::to_string(combo.mask) + " ps " +
                         std::to_string(combo.projectStatus) + " ts " +
                         std::to_string(combo.taskStatus) + " mp " +
                         std::to_string(combo.memberProject) + " rows " +
                         std::to_string(combo.rows));
            // The listed entries, in walk order.
            std::vector<const ModelEntry*> listed;
            for (uint32_t pid : order) {
                const ModelProject* mp = nullptr;
                for (const auto& candidate : projects) {
                    if (candidate.pid == pid) mp = &candidate;
                }
                if (mp == nullptr) continue;
                if (combo.projectStatus == 1 && mp->finished) continue;
                if (combo.projectStatus == 2 && !mp->finished) continue;
                if (combo.memberProject && !mp->member) continue;
                for (const ModelEntry& e : mp->entries) {
                    if (e.kind == 4 || (e.kind == 8 && e.path[2] != 0)) {
                        const bool late = e.status == "Late", done = e.status == "Finish";
                        if (combo.taskStatus == 1 && !late) continue;
                        if (combo.taskStatus == 2 && done) continue;
                        if (combo.taskStatus == 3 && !done) continue;
                    }
                    if ((combo.mask & e.kind) != 0 && e.hit) listed.push_back(&e);
                }
            }
            const size_t rows = static_cast<size_t>(combo.rows);
            const Path none{0, 0, 0, 0};
            const Path last = listed.size() > rows ? listed[listed.size() - rows]->path : none;
            Path head = none;
            for (size_t start = 0; start < listed.size() || start == 0; start += rows) {
                HProjectCollection c;
                SearchNames(c, "hit");
                c.SetInt("Rows", combo.rows);
                c.SetInt("EnableProject", combo.mask & 1);
                c.SetInt("EnableTheme", combo.mask & 2);
                c.SetInt("EnableTask", combo.mask & 4);
                c.SetInt("EnableDoc", combo.mask & 8);
                c.SetInt("ProjectStatus", combo.projectStatus);
                c.SetInt("TaskStatus", combo.taskStatus);
                c.SetInt("MemberProject", combo.memberProject);
                SetHead(c, head);
                std::vector<uint32_t> expected;
                for (size_t i = start; i < listed.size() && i < start + rows; ++i) {
                    expected.push_back(listed[i]->oid);
                }
                ASSERT_EQ(Page(c), expected) << "page from " << start;
                const Path next = start + rows < listed.size() ? listed[start + rows]->path : none;
                ASSERT_EQ(PathOf(c, "N"), next) << "next from " << start;
                const Path prev = start == 0 ? none : listed[start >= rows ? start - rows : 0]->path;
                ASSERT_EQ(PathOf(c, "P"), prev) << "prev from " << start;
                ASSERT_EQ(PathOf(c, "L"), next == none ? none : last) << "last from " << start;
                if (next == none) break;
                head = next;
            }
        }
        // The next tree starts from an empty project list.
        HCollection* list = Coll(GetProjectList());
        list->RemoveAll();
        NextRun();
        Login(0);
    }
    // The model is the stored trees: Python flattens the stored records the
    // same way.
    NextRun();
    REQUIRE_PYTHON();
    EXPECT_EQ(RunPython("search_tree_oracle.py", "'" + ProjectPath() + "'" + projectOIDs),
              modelLines);
}

}  // namespace
}  // namespace project_test
