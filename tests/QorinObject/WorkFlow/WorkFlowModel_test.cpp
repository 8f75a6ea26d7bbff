// The stored classes, the fixed vocabularies, "Readable" and "CurrentType"
// of a request, and the management filter of the request list.

#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowCurrentTypes.h"
#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "TestComponents.h"
#include "odb/HTimeStampMap.h"
#include "server/HMessageCatalog.h"

using namespace workflow_test;

namespace {

// Checks the names and texts the workflow uses, the classes its objects have after reloading, the
// two values a request works out for the login user, and the paging of the filtered request list.
// The first two tests need no database; the others run on the fixture's store. "Readable" and
// "CurrentType" are not stored but answered for whoever is logged in, so those tests change the
// login or the root's "Authorize" and read the same request again. The list test does likewise
// with the row set, whose settings carry over from one check to the next.
TEST(WorkFlowVocabulary, ItemKindsByNameWithoutCase) {
    // Anything that is not a whole kind name gives -1, null and the empty name included. "Strings"
    // shows that a name merely beginning with a kind is no match.
    const struct {
        const char* name;
        int32_t kind;
    } cases[] = {{"String", 0},  {"text", 1},   {"DATE", 2},        {"Boolean", 3},
                 {"Radio", 4},   {"select", 5}, {"File", 6},        {"number", 7},
                 {"Calculation", 8}, {"Memo", -1}, {"", -1},         {nullptr, -1},
                 {"Strings", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(GetItemKind(c.name), c.kind) << (c.name ? c.name : "(null)");
    }
    EXPECT_STREQ(GetItemKindName(8), "Calculation");
    // Kinds run from 0 to 8, so 9 is the first number without a name. The step kinds below are
    // tried on both sides of their range, at 5 and at -1.
    EXPECT_EQ(GetItemKindName(9), nullptr);
    const char* steps[] = {"Serial", "Parallel", "Group", "Enq", "Confirm"};
    for (int32_t kind = 0; kind < 5; ++kind) EXPECT_STREQ(GetStepKindName(kind), steps[kind]);
    EXPECT_EQ(GetStepKindName(5), nullptr);
    EXPECT_EQ(GetStepKindName(-1), nullptr);
    EXPECT_STREQ(kWorkSend, "WorkSend");
    EXPECT_STREQ(kWorkDecision, "WorkDecision");
    EXPECT_STREQ(kWorkApprove, "WorkApprove");
    EXPECT_STREQ(kWorkReject, "WorkReject");
    EXPECT_STREQ(kWorkCancel, "WorkCancel");
}

TEST(WorkFlowException, NamesItselfAndTakesItsTextFromTheCatalogue) {
    HWorkFlowException e(__FILE__, 1, kWorkFlowNotAllowed);
    char message[256];
    e.GetErrorMessage(message, sizeof message);
    EXPECT_NE(std::string(message).find("WorkFlowException occurred"), std::string::npos);
    EXPECT_NE(std::string(message).find("Code(16308)"), std::string::npos);
    // It is an application exception, caught as a request error too.
    try {
        // This constructor takes the code alone, without file and line. Catching the base class by
        // reference keeps the code readable there.
        throw HWorkFlowException(kWorkFlowFormDeleted);
    } catch (const HServerException& caught) {
        EXPECT_EQ(caught.GetCode(), 16310);
    }
    REQUIRE_COMPONENT(!Source().empty(), "the source tree (QORIN_SOURCE_DIR)");
    // Drops a catalogue loaded earlier, so the texts below come from the source tree's "res"
    // directory. The second call at the end keeps them from reaching later tests.
    DestroyMessageCatalog();
    ASSERT_TRUE(SetMessageCatalogDirs((Source() + "/res").c_str(), nullptr));
    // The codes have gaps, 16305 for one, so they are listed one by one instead of counted
    // through. A new code has to be added here to be checked.
    for (int32_t code : {16301, 16302, 16303, 16304, 16306, 16307, 16308, 16310, 16316, 16319,
                         16321, 16322, 16323, 16324, 16325, 16328, 16329}) {
        EXPECT_STRNE(GetWorkFlowErrorText(code), "") << code;
    }
    EXPECT_STREQ(GetWorkFlowErrorText(16308), "You are not allowed to do this.");
    DestroyMessageCatalog();
}

TEST_F(WorkFlowTest, StoredClassesComeBackFromTheStore) {
    HTarget* work = NewWork(1);
    // The number is kept because the request is fetched anew after the store is reopened; the old
    // pointer is not used again.
    const uint32_t workID = work->GetOID();
    HObject* collection = GetWorkCollection();
    ASSERT_NE(dynamic_cast<HWorkFlowCollection*>(collection), nullptr);
    EXPECT_NE(dynamic_cast<HWorkFlowWorkCollection*>(collection->GetObject("RowSet")), nullptr);
    auto* reopened = Reopen<HObject>("WorkFlow");
    ASSERT_NE(reopened, nullptr);
    HObject* again = GetWorkCollection();
    EXPECT_STREQ(static_cast<HPersist*>(again->QueryType(HTYPE_PERSIST))->GetClassName(),
                 "WorkFlowCollection");
    // The cast proves that the loaded object is of the request's own C++ class, not just an object
    // that carries the stored class name.
    auto* loaded = dynamic_cast<HWorkFlowWork*>(GetWorkByOID(workID));
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->GetClassName(), "WorkFlowWork");
    EXPECT_EQ(CodeOf([&] { GetWorkByOID(workID + 1000); }), 501);
}

// Who may read a request: one table over the four rules.
TEST_F(WorkFlowTest, ReadableByRequesterHandlersReplacedAndManagers) {
    const uint32_t requester = AddUser("requester");
    const uint32_t handler = AddUser("handler");
    const uint32_t replaced = AddUser("replaced");
    const uint32_t manager = AddUser("manager");
    const uint32_t other = AddUser("other");
    HTarget* work = NewWork(requester);
    // User number 0 also stands for nobody logged in. With this member in the route, the last row
    // of the table shows that an absent login is not taken for a handler.
    AddStep(work, {0});
    AddStep(work, {handler}, 1);
    // A route change: the replaced handler's history entry.
    HObject* changes =
        GetOrCreateRelation(work, "ChangedMembers", 4, "AllChangedMembers", "TimeStampRelation");
    HObject* entry = NewObjectOfClass("Object", work);
    HValue stamp;
    stamp.SetTimeStamp(1700000000);
    // A relation map takes stored members only.
    ASSERT_EQ(db.GetRoot()->SetObject("History", static_cast<HTarget*>(entry)), 1);
    entry->SetValue("UID", HValue(static_cast<int32_t>(replaced)));
    ASSERT_EQ(static_cast<HMap*>(changes->QueryType(HTYPE_MAP))->Add(stamp, entry), 1);
    HVector* managers = AsVector(GetWorkFlowManagers());
    managers->Add(HValue(static_cast<int32_t>(manager)));

    // The outsider is the telling case: refused with "Authorize" at 1, admitted when it is 0 or
    // empty. User 0 is refused even when it is empty, so some login is always needed.
    const struct {
        uint32_t user;
        int32_t authorize;  // -1: empty
        bool expected;
    } cases[] = {
        {requester, 1, true}, {handler, 1, true}, {replaced, 1, true}, {manager, 1, true},
        {other, 1, false},    {other, -1, true},  {other, 0, true},    {0, -1, false},
    };
    for (const auto& c : cases) {
        if (c.authorize < 0) {
            // The value is removed, not set to 0, because empty and 0 are separate rows of the
            // table.
            Root()->RemoveValue("Authorize");
        } else {
            Root()->SetValue("Authorize", HValue(c.authorize));
        }
        Login(c.user);
        const HValue& readable = work->GetValue("Readable");
        // Compared with 1 because a refused read gives an empty value, as the manager's check at
        // the end shows.
        EXPECT_EQ(readable.GetInt() == 1, c.expected) << c.user << " authorize " << c.authorize;
        EXPECT_EQ(work->GetValue("readable").GetInt(), readable.GetInt());
    }
    // Without a manager list nobody but the participants reads it.
    Root()->SetValue("Authorize", HValue(1));
    // The manager's right comes from this list alone and goes with it, while the handler keeps
    // reading through the route.
    ASSERT_EQ(Root()->RemoveObject("Managers"), 1);
    Login(manager);
    EXPECT_TRUE(work->GetValue("Readable").IsEmpty());
    Login(handler);
    EXPECT_EQ(work->GetValue("Readable").GetInt(), 1);
}

TEST_F(WorkFlowTest, CurrentTypeReadsTheLoginUsersEntry) {
    const uint32_t user = AddUser("u");
    HTarget* work = NewWork(user);
    Login(user);
    // -1 means that the user has no entry. The same answer returns after the entry is removed
    // below.
    EXPECT_EQ(work->GetValue("CurrentType").GetInt(), -1);
    EXPECT_EQ(work->GetObject("CurrentTypes"), nullptr);  // never made by reading
    SetWorkFlowCurrentType(work, user, 1);
    EXPECT_EQ(work->GetValue("currenttype").GetInt(), 1);
    SetWorkFlowCurrentType(work, user + 1, 0);
    // Overwrites the entries that exist: the second user's goes from 0 to 2.
    SetAllWorkFlowCurrentTypes(work, 2);
    EXPECT_EQ(GetWorkFlowCurrentType(work, user + 1), 2);
    EXPECT_EQ(RemoveWorkFlowCurrentType(work, user), 1);
    EXPECT_EQ(work->GetValue("CurrentType").GetInt(), -1);
    EXPECT_EQ(ComputeWorkFlowCurrentType(4, 0, 0), 2);
    // Only the last argument differs between this call and the next, and it turns the result from
    // 1 into 2.
    EXPECT_EQ(ComputeWorkFlowCurrentType(0, 1, 0), 1);
    EXPECT_EQ(ComputeWorkFlowCurrentType(0, 1, 1), 2);
    EXPECT_EQ(ComputeWorkFlowCurrentType(1, 0, 0), 0);
    // A "CurrentTypes" that is not a record.
    HTarget* odd = NewWork(user);
    // A plain object sits where the record belongs. Reading treats it as no entry and gives -1,
    // but both setters refuse with 502 instead of replacing it.
    ASSERT_EQ(odd->SetObject("CurrentTypes", NewObjectOfClass("Object", odd)), 1);
    EXPECT_EQ(GetWorkFlowCurrentType(odd, user), -1);
    EXPECT_EQ(CodeOf([&] { SetWorkFlowCurrentType(odd, user, 0); }), 502);
    EXPECT_EQ(CodeOf([&] { SetAllWorkFlowCurrentTypes(odd, 0); }), 502);
}

// Walking the row set is what fetches its page: right after the filter is switched the count is 0,
// yet the next walk returns four rows.
std::vector<uint32_t> PageIDs(HObject* rowSet) {
    std::vector<uint32_t> ids;
    HIterator* it = AsCollection(rowSet)->GetIterator();
    while (it->HasNext()) ids.push_back(it->GetNext()->GetOID());
    return ids;
}

// The management filter hides requests of forms the manager may not manage
// and empties a fetched page when it is switched.
TEST_F(WorkFlowTest, AuthorizeFilterPagesOnlyManageableRequests) {
    const uint32_t manager = AddUser("manager");
    HTarget* mine = NewFolder({manager});
    HTarget* theirs = NewFolder({});
    HTarget* formMine = NewForm(mine);
    HTarget* formTheirs = NewForm(theirs);
    std::vector<uint32_t> all, manageable;
    for (int i = 0; i < 9; ++i) {
        HTarget* work = NewWork(manager);
        // Requests 2, 5 and 8 go to the folder without managers. That leaves six manageable ones,
        // 0, 1, 3, 4, 6 and 7, for pages of four.
        if (i % 3 == 2) {
            LinkForm(work, formTheirs);
        } else {
            LinkForm(work, formMine);
            manageable.push_back(work->GetOID());
        }
        all.push_back(work->GetOID());
    }
    Root()->SetValue("Authorize", HValue(1));
    AsVector(GetWorkFlowManagers())->Add(HValue(static_cast<int32_t>(manager)));
    Login(manager);
    // Oldest first, so that the pages read in ID order.
    GetWorkCollection()->SetValue("Reverse", HValue(0));
    HObject* rows = GetWorkCollection()->GetObject("RowSet");
    rows->SetValue("Rows", HValue(4));
    // Without the filter the page is simply the first four requests, including number 2 of the
    // other folder's form.
    EXPECT_EQ(PageIDs(rows), std::vector<uint32_t>(all.begin(), all.begin() + 4));
    rows->SetValue("Authorize", HValue(1));
    EXPECT_EQ(AsCollection(rows)->GetCount(), 0);  // emptied by the switch
    const std::vector<uint32_t> first(manageable.begin(), manageable.begin() + 4);
    EXPECT_EQ(PageIDs(rows), first);
    EXPECT_EQ(rows->GetValue("Next").GetDWord(), manageable[4]);
    // "Last" is the head of a full final page: six rows less four is index 2, not index 4 where
    // the second page starts.
    EXPECT_EQ(rows->GetValue("Last").GetDWord(), manageable[2]);
    EXPECT_EQ(rows->GetValue("LID").GetDWord(), manageable[2]);
    rows->SetValue("Head", HValue(static_cast<int32_t>(manageable[4])));
    EXPECT_EQ(PageIDs(rows), std::vector<uint32_t>(manageable.begin() + 4, manageable.end()));
    // One page back from index 4 is index 0. Only two rows remain on this page, so "Next" is
    // empty.
    EXPECT_EQ(rows->GetValue("Prev").GetDWord(), manageable[0]);
    EXPECT_TRUE(rows->GetValue("Next").IsEmpty());
    // Newest first, the walking direction of the managers' list.
    GetWorkCollection()->SetValue("Reverse", HValue(1));
    // An empty "Head" goes back to the start of the list, which is now its newest end.
    rows->SetValue("Head", HValue());
    EXPECT_EQ(PageIDs(rows), std::vector<uint32_t>(manageable.rbegin(), manageable.rbegin() + 4));
    // Backwards the first page holds indexes 5 to 2, so the next begins at 1. The last full page
    // holds 3 to 0 and begins at 3.
    EXPECT_EQ(rows->GetValue("Next").GetDWord(), manageable[1]);
    EXPECT_EQ(rows->GetValue("Last").GetDWord(), manageable[3]);
    // A user who is not a workflow manager sees nothing through the filter.
    const uint32_t other = AddUser("other");
    Login(other);
    rows->SetValue("Authorize", HValue(1));
    rows->SetValue("Head", HValue());
    EXPECT_TRUE(PageIDs(rows).empty());
    rows->SetValue("Authorize", HValue(0));
    // The root's "Authorize" is still 1 and this user manages nothing, yet the page is full again:
    // only the row set's own switch hides rows here.
    EXPECT_EQ(PageIDs(rows).size(), 4u);
}

}  // namespace
