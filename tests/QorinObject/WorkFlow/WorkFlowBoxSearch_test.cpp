// The box searches over a generated workflow: requests made from forms
// administered through the form and route operations, sent with SendWork
// and answered with AnswerWork. Results are checked against brute-force
// walks of the boxes, and the pages of a list box against a Python listing
// read from the stored rows with sqlite3 and the record layout.

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowAnswer.h"
#include "QorinObject/WorkFlow/HWorkFlowDraft.h"
#include "QorinObject/WorkFlow/HWorkFlowForms.h"
#include "QorinObject/WorkFlow/HWorkFlowRoute.h"
#include "QorinObject/WorkFlow/HWorkFlowRouteSteps.h"
#include "QorinObject/WorkFlow/HWorkFlowSearch.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HItems.h"
#include "odb/HDetailedSearch.h"
#include "system/HDataSystemServices.h"

using namespace workflow_test;

namespace {

constexpr int kUsers = 20;
constexpr int kRequests = 2000;
// "完了" and "却下" in Shift_JIS.
const char kApproved[] = "\x8a\xae\x97\xb9";
const char kRejected[] = "\x8b\x70\x89\xba";

const char* const kWords[] = {"alpha", "Bravo", "charlie", "delta", "echo",
                              "\x93\xfa\x96\x7b",  // 日本
                              "foxtrot", "golf"};

struct Sent {
    uint32_t id = 0;
    uint32_t handler = 0;  // of the first step
    std::string reason, code, kind;
    int32_t amount = 0;
};

class WorkFlowBoxSearchTest : public WorkFlowTest {
protected:
    void SetUp() override {
        WorkFlowTest::SetUp();
        for (int i = 0; i < kUsers; ++i) m_users.push_back(AddUser(("U" + std::to_string(i)).c_str()));
        AsVector(GetStepTitles())->Add(HValue("Check"));
        AsVector(GetStepTitles())->Add(HValue("Decide"));
    }
    void TearDown() override {
        ResetWorkFlowSearches();
        WorkFlowTest::TearDown();
    }

    void Arg(const char* name, const std::string& text) {
        GetCGIArgs().Add(name)->value.SetText(text.c_str());
    }
    uint32_t FormItem(uint32_t form, const char* type, const char* name) {
        GetCGIArgs().RemoveAll();
        Arg("Name", name);
        if (std::string(type) == "Select") Arg("Items", "red\ngreen\nblue");
        return AddWorkFlowFormItem(form, type, GetCGIArgs());
    }

    // One form per handler pair: an ordinary step and the decision step.
    void MakeForms() {
        Login(m_users[0]);
        for (int i = 0; i < kUsers; ++i) {
            const uint32_t form = AddWorkFlowForm(("Form" + std::to_string(i)).c_str(), 0, "");
            m_reason[form] = FormItem(form, "Text", "Reason");
            m_amount[form] = FormItem(form, "Number", "Amount");
            m_kind[form] = FormItem(form, "Select", "Kind");
            m_code[form] = FormItem(form, "String", "Code");
            const uint32_t first = m_users[(i + 1) % kUsers];
            const uint32_t decider = m_users[(i + 2) % kUsers];
            AddWorkFlowRouteStep(form, "", 0, 0, &first, 1);
            AddWorkFlowRouteStep(form, "Decision", 1, 0, &decider, 1);
            m_forms.push_back(form);
        }
    }

    // Sends kRequests requests from random requesters and answers them at
    // random: pending, approved by both handlers, or rejected.
    void MakeRequests(uint32_t seed) {
        std::mt19937 random(seed);
        MakeForms();
        for (int n = 0; n < kRequests; ++n) {
            const int f = int(random() % kUsers);
            const uint32_t form = m_forms[f];
            const uint32_t requester = m_users[random() % kUsers];
            Sent sent;
            sent.handler = m_users[(f + 1) % kUsers];
            sent.reason = std::string(kWords[random() % 8]) + " " + kWords[random() % 8];
            sent.code = "C" + std::to_string(random() % 50);
            sent.kind = random() % 2 ? "red" : "blue";
            sent.amount = 9000 + int32_t(random() % 100);
            Login(requester);
            GetCGIArgs().RemoveAll();
            GetCGIArgs().Add("ID")->value.SetInt(int32_t(form));
            Arg(std::to_string(m_reason[form]).c_str(), sent.reason);
            Arg(std::to_string(m_amount[form]).c_str(), std::to_string(sent.amount));
            Arg(std::to_string(m_kind[form]).c_str(), sent.kind);
            Arg(std::to_string(m_code[form]).c_str(), sent.code);
            StartDraftFromForm(GetCGIArgs());
            SendWork();
            // The newest request stands last in its first handler's list.
            sent.id = AsCollection(static_cast<HTarget*>(GetWorkBox(sent.handler))->GetRelation("Handle"))
                          ->GetTail()
                          ->GetOID();
            const uint32_t outcome = random() % 3;
            if (outcome == 1) {
                Answer(sent.id, m_users[(f + 1) % kUsers], 1);
                Answer(sent.id, m_users[(f + 2) % kUsers], 1);
            } else if (outcome == 2) {
                Answer(sent.id, m_users[(f + 1) % kUsers], 0);
            }
            m_sent[requester].push_back(sent);
            m_all.push_back(sent);
        }
    }
    void Answer(uint32_t work, uint32_t user, int32_t approve) {
        Login(user);
        AnswerWork(work, approve, approve == 0 ? 1 : 0, 0, HValue(""), 0);
    }
    HObject* Work(uint32_t id) { return AsCollection(GetWorkCollection())->Lookup(id); }

    // The rows of a search page with the given text on one field.
    std::vector<uint32_t> Search(const char* box, const char* field, const char* text,
                                 int32_t rows = 0, int32_t head = 0,
                                 std::pair<int32_t, int32_t>* pages = nullptr) {
        HObject* search = GetWorkFlowBoxSearch(box);
        std::vector<uint32_t> ids;
        if (search == nullptr) return ids;
        AsVector(search->GetObject("SearchItems"))->Add(HValue(field));
        search->SetValue("Rows", HValue(rows));
        if (head != 0) {
            search->SetValue("Head", HValue(head));
            search->SetValue("HID", HValue(head));
        }
        search->SetValue("SearchText", HValue(text));
        HIterator* it = AsCollection(search)->GetIterator();
        while (it->HasNext()) ids.push_back(it->GetNext()->GetOID());
        if (pages != nullptr) {
            *pages = {search->GetValue("PID").GetInt(), search->GetValue("NID").GetInt()};
        }
        return ids;
    }
    std::vector<uint32_t> Relation(uint32_t user, const char* name) {
        std::vector<uint32_t> ids;
        HCollection* list = AsCollection(static_cast<HTarget*>(GetWorkBox(user))->GetRelation(name));
        if (list == nullptr) return ids;
        HIterator* it = list->GetIterator();
        while (it->HasNext()) ids.push_back(it->GetNext()->GetOID());
        return ids;
    }

    std::vector<uint32_t> m_users, m_forms;
    std::map<uint32_t, uint32_t> m_reason, m_amount, m_kind, m_code;
    std::map<uint32_t, std::vector<Sent>> m_sent;
    std::vector<Sent> m_all;
};

TEST_F(WorkFlowBoxSearchTest, BoxNamesAndStatusLabels) {
    Login(m_users[0]);
    EXPECT_EQ(GetWorkFlowBoxSearch("Draft"), nullptr);
    EXPECT_EQ(GetWorkFlowBoxSearch("Verify"), nullptr);  // the box has no such relation
    EXPECT_EQ(GetWorkFlowBoxSearch("sent"), nullptr);    // nor this one yet
    GetOrCreateRelation(GetWorkBox(m_users[0]), "Sent", 2, "Sender", "RelationSet");
    GetOrCreateRelation(GetWorkBox(m_users[0]), "Handle", 3, "Handler", "Relation");
    EXPECT_EQ(GetWorkFlowBoxSearch("sent"), static_cast<HObject*>(&GetWorkFlowMapSearch()));
    EXPECT_EQ(GetWorkFlowBoxSearch("HANDLE"), static_cast<HObject*>(&GetWorkFlowListSearch()));
    Login(0);
    EXPECT_EQ(CodeOf([] { GetWorkFlowBoxSearch("Sent"); }), 10102);

    HWorkFlowValue& value = GetWorkFlowMapSearch();
    HTarget* work = NewWork(m_users[0], "workApprove");
    work->SetTimeStamp("TimeStamp", 1234);
    work->SetValue("_Secret", HValue("x"));
    HString label;
    EXPECT_EQ(value.GetStatusText(work, label), 1);
    EXPECT_STREQ(label.GetText(), kApproved);
    const std::vector<std::pair<const char*, const char*>> labels = {
        {"WorkSend", "\x90\x69\x8d\x73\x92\x86"}, {"WorkReject", kRejected},
        {"WorkDecision", "\x8c\x88\x8d\xd9"}, {"WorkCancel", "\x8e\xe6\x8f\xc1"}};
    for (const auto& [status, text] : labels) {
        work->SetValue("Status", HValue(status));
        EXPECT_EQ(value.GetStatusText(work, label), 1);
        EXPECT_STREQ(label.GetText(), text);
    }
    work->SetValue("Status", HValue("Other"));
    EXPECT_EQ(value.GetStatusText(work, label), 0);
    EXPECT_TRUE(label.IsEmpty());
    EXPECT_EQ(value.GetSearchValue(work, "date").GetInt(), 1234);
    EXPECT_TRUE(value.GetSearchValue(work, "_Secret").IsEmpty());
}

TEST_F(WorkFlowBoxSearchTest, GeneratedWorkflow) {
    MakeRequests(20261213);
    ASSERT_EQ(m_all.size(), size_t(kRequests));
    // One request's status in another letter case still has its label.
    const Sent& odd = m_sent[m_users[3]].front();
    Work(odd.id)->SetValue("Status", HValue("WORKAPPROVE"));

    // "完了" on "Status" finds exactly the approved requests of each user's
    // "Sent" box; a request without status is never found.
    size_t approved = 0;
    for (uint32_t user : m_users) {
        Login(user);
        std::set<uint32_t> expected;
        for (uint32_t id : Relation(user, "Sent")) {
            if (HStrCmpNoCase(Work(id)->GetValue("Status").GetText(), "WorkApprove") == 0) {
                expected.insert(id);
            }
        }
        const std::vector<uint32_t> found = Search("Sent", "Status", kApproved);
        EXPECT_EQ(std::set<uint32_t>(found.begin(), found.end()), expected) << user;
        EXPECT_EQ(found.size(), expected.size());
        approved += found.size();
    }
    EXPECT_GT(approved, size_t(kRequests / 5));
    // A rejected request is found by its own label only.
    Login(m_all[0].handler);
    for (uint32_t id : Search("Recept", "Status", kRejected)) {
        EXPECT_STREQ(Work(id)->GetValue("Status").GetText(), "WorkReject");
    }
    // A number found only in Number items never matches "Items"; a word of
    // a Text item does, in any ASCII case, also through the list search.
    const Sent& probe = m_all[17];
    Login(probe.handler);
    const std::string amount = std::to_string(probe.amount);
    EXPECT_TRUE(Search("Recept", "Items", amount.c_str()).empty());
    EXPECT_TRUE(Search("Handle", "Items", amount.c_str()).empty());
    std::string lower = probe.code;
    lower[0] = 'c';
    const std::vector<uint32_t> byCode = Search("Recept", "Items", lower.c_str());
    EXPECT_NE(std::find(byCode.begin(), byCode.end(), probe.id), byCode.end());
    // The same number in a Text item matches.
    HObject* items = Work(probe.id)->GetObject("Items");
    HIterator* it = AsCollection(items)->GetIterator();
    while (it->HasNext()) {
        HObject* value = it->GetNext();
        if (std::string(value->GetValue("Type").GetText()) == "Text") {
            value->SetValue("Value", HValue(("total " + amount).c_str()));
        }
    }
    const std::vector<uint32_t> byText = Search("Recept", "Items", amount.c_str());
    EXPECT_EQ(byText, std::vector<uint32_t>{probe.id});

    // A stored detailed condition on "Items": contains "BRAVO" (the word
    // "Bravo" in Text values); Number values never count.
    HObject* stored = GetOrCreateChild(GetPersonalListSearch(), "Query", 0, "Object");
    HObject* conditions = GetOrCreateChild(stored, "Conditions", HTYPE_COLLECTION, "List");
    HObject* condition = NewObjectOfClass("Object", conditions);
    AsCollection(conditions)->Add(condition);
    condition->SetValue("IID", HValue("Items"));
    condition->SetValue("Text", HValue("BRAVO"));
    condition->SetInt("Expr", HDetailedSearchCondition::kContains);
    for (uint32_t user : {m_users[1], m_users[2]}) {
        Login(user);
        std::set<uint32_t> expected;
        for (uint32_t id : Relation(user, "Recept")) {
            for (const Sent& sent : m_all) {
                if (sent.id == id && sent.reason.find("Bravo") != std::string::npos) expected.insert(id);
            }
        }
        for (const char* box : {"Recept", "Handle"}) {
            HObject* search = GetWorkFlowBoxSearch(box);
            ASSERT_NE(search, nullptr);
            AsVector(search->GetObject("SearchItems"))->Add(HValue("Items"));
            search->SetObject("SearchExpr", stored);
            std::set<uint32_t> found;
            HIterator* rows = AsCollection(search)->GetIterator();
            while (rows->HasNext()) found.insert(rows->GetNext()->GetOID());
            if (std::string(box) == "Recept") {
                EXPECT_EQ(found, expected) << user;
            } else {
                for (uint32_t id : found) EXPECT_TRUE(expected.count(id)) << id;
            }
        }
    }
}

// Pages of ten over a "Handle" box and a "Recept" box, the first against
// a Python listing of the stored rows, the second against a walk of the
// map; both through PID and NID.
TEST_F(WorkFlowBoxSearchTest, PagesAgreeWithAListingOfTheStoredRows) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3");
    MakeRequests(7);
    const uint32_t user = m_users[5];
    Login(user);
    std::string term = "ALPHA";
    // Map box: every match in key order, then the same through the pages.
    std::vector<uint32_t> expected;
    for (uint32_t id : Relation(user, "Recept")) {
        for (const Sent& sent : m_all) {
            if (sent.id == id && (sent.reason.find("alpha") != std::string::npos)) expected.push_back(id);
        }
    }
    ASSERT_GT(expected.size(), 20u);
    std::vector<uint32_t> paged, firsts;
    std::vector<int32_t> previous;
    int32_t head = 0;
    for (int guard = 0; guard < 100; ++guard) {
        std::pair<int32_t, int32_t> pages;
        const std::vector<uint32_t> page = Search("Recept", "Items", term.c_str(), 10, head, &pages);
        EXPECT_LE(page.size(), 10u);
        if (!page.empty()) firsts.push_back(page.front());
        paged.insert(paged.end(), page.begin(), page.end());
        previous.push_back(pages.first);
        if (pages.second <= 0) break;
        head = pages.second;
    }
    EXPECT_EQ(paged, expected);
    for (size_t k = 1; k < previous.size(); ++k) EXPECT_EQ(uint32_t(previous[k]), firsts[k - 1]);

    // List box: the pages, written out and compared with the listing. "E"
    // is in every Select value ("red", "blue"), so every pending request of
    // the list counts.
    term = "E";
    std::ostringstream pagesText;
    head = 0;
    for (int guard = 0; guard < 100; ++guard) {
        std::pair<int32_t, int32_t> pages;
        const std::vector<uint32_t> page = Search("Handle", "Items", term.c_str(), 10, head, &pages);
        pagesText << "page";
        for (uint32_t id : page) pagesText << " " << id;
        pagesText << " pid " << pages.first << " nid " << pages.second << "\n";
        if (pages.second <= 0) break;
        head = pages.second;
    }
    const uint32_t handle = static_cast<HTarget*>(GetWorkBox(user))->GetRelation("Handle")->GetOID();
    CommitRun();
    ResetWorkFlowSearches();
    ASSERT_EQ(db.Close(), 1);
    const std::string listing = RunCommand("python3 '" + Source() +
                                           "/tests/QorinObject/WorkFlow/box_listing.py' '" + m_path +
                                           "' " + std::to_string(handle) + " " + term + " 10");
    EXPECT_EQ(pagesText.str(), listing);
    EXPECT_GT(std::count(listing.begin(), listing.end(), '\n'), 2) << listing;
}

// Two requests of one process: the second never sees the first's rows,
// conditions or content, also after the first's database closed.
TEST_F(WorkFlowBoxSearchTest, EachRequestStartsAfresh) {
    Login(m_users[0]);
    HObject* sent = GetOrCreateRelation(GetWorkBox(m_users[0]), "Sent", 2, "Sender", "RelationSet");
    HTarget* work = NewWork(m_users[0], "WorkApprove");
    AsCollection(sent)->Add(work);
    HObject* search = GetWorkFlowBoxSearch("Sent");
    AsVector(search->GetObject("SearchItems"))->Add(HValue("Status"));
    search->SetValue("Rows", HValue(10));
    search->SetValue("SearchText", HValue(kApproved));
    EXPECT_TRUE(AsCollection(search)->GetIterator()->HasNext());
    // The next request: nothing of the first is left.
    EXPECT_EQ(GetWorkFlowBoxSearch("Recept"), nullptr);
    EXPECT_EQ(GetWorkFlowMapSearch().GetMap(), nullptr);
    EXPECT_EQ(GetWorkFlowMapSearch().GetRowItems().GetCount(), 0);
    EXPECT_TRUE(GetWorkFlowMapSearch().GetSearchText().IsEmpty());
    EXPECT_TRUE(GetWorkFlowMapSearch().GetSearchItems().HasNoFields());
    // The first search again, then its database goes before the next call.
    search = GetWorkFlowBoxSearch("Sent");
    AsVector(search->GetObject("SearchItems"))->Add(HValue("Status"));
    search->SetValue("SearchText", HValue(kApproved));
    EXPECT_TRUE(AsCollection(search)->GetIterator()->HasNext());
    CommitRun();
    Login(0);
    ASSERT_EQ(db.Close(), 1);
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    EXPECT_EQ(CodeOf([] { GetWorkFlowBoxSearch("Sent"); }), 10102);
    EXPECT_EQ(GetWorkFlowMapSearch().GetMap(), nullptr);
}

// Search fields and conditions come from the request: a hidden value is
// never searched, by text or by condition.
TEST_F(WorkFlowBoxSearchTest, HiddenValuesAreNeverSearched) {
    Login(m_users[0]);
    HObject* sent = GetOrCreateRelation(GetWorkBox(m_users[0]), "Sent", 2, "Sender", "RelationSet");
    HTarget* work = NewWork(m_users[0], "WorkSend");
    work->SetValue("_Secret", HValue("abc"));
    work->SetValue("Subject", HValue("abc"));
    AsCollection(sent)->Add(work);
    EXPECT_TRUE(Search("Sent", "_Secret", "abc").empty());
    EXPECT_EQ(Search("Sent", "Subject", "abc"), std::vector<uint32_t>{work->GetOID()});
    HDetailedSearchQuery query;
    HDetailedSearchCondition* condition =
        query.GetConditions().AddCopy(HDetailedSearchCondition());
    EXPECT_EQ(condition->Set(HValue("_Secret"), HValue("abc"), HValue(1)), 0);
    condition->Assign(HValue("_Secret"), HValue("abc"), 1);  // as if stored so
    HObject* search = GetWorkFlowBoxSearch("Sent");
    AsVector(search->GetObject("SearchItems"))->Add(HValue("_Secret"));
    search->SetObject("SearchExpr", &query);
    EXPECT_FALSE(AsCollection(search)->GetIterator()->HasNext());
    ResetWorkFlowSearches();
}

// A closing system object resets the searches through the data system.
TEST_F(WorkFlowBoxSearchTest, ClosingTheSystemResetsTheSearches) {
    Login(m_users[0]);
    GetOrCreateRelation(GetWorkBox(m_users[0]), "Handle", 3, "Handler", "Relation");
    HObject* search = GetWorkFlowBoxSearch("Handle");
    ASSERT_NE(search, nullptr);
    search->SetValue("SearchText", HValue("x"));
    ASSERT_NE(GetWorkFlowListSearch().GetContent(), nullptr);
    RegisterWorkFlowSearchHooks();
    ResetModuleSearches();
    EXPECT_EQ(GetWorkFlowListSearch().GetContent(), nullptr);
    EXPECT_TRUE(GetWorkFlowListSearch().GetSearchText().IsEmpty());
}

}  // namespace
