// The workflow paths, the management lists and rights, and the page
// positions of the managers' list.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "VESKTools/HDWordArray.h"
#include "TestComponents.h"
#include "system/HDataSystemServices.h"

using namespace workflow_test;

namespace {

struct IDs : HDWordArray {
    IDs(std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids) Add(id);
    }
};

std::vector<int32_t> Expect(std::vector<uint32_t> ids) {
    return std::vector<int32_t>(ids.begin(), ids.end());
}

TEST_F(WorkFlowTest, AccessorsMakeOrRequireTheirObjects) {
    EXPECT_EQ(FindWorkCollection(), nullptr);
    EXPECT_EQ(FindWorkFlowForms(), nullptr);
    HObject* collection = GetWorkCollection();
    EXPECT_EQ(FindWorkCollection(), collection);
    EXPECT_NE(GetStepTitles()->QueryType(HTYPE_VECTOR), nullptr);
    EXPECT_NE(GetWorkFlowForms()->QueryType(HTYPE_COLLECTION), nullptr);
    EXPECT_EQ(FindWorkFlowForms(), GetWorkFlowForms());
    EXPECT_NE(GetWorkFlowFolders()->QueryType(HTYPE_COLLECTION), nullptr);
    EXPECT_NE(GetWorkFlowManagers()->QueryType(HTYPE_VECTOR), nullptr);
    HObject* box = GetWorkBox(7);
    EXPECT_EQ(GetWorkBox(7), box);
    EXPECT_NE(GetWorkBox(8), box);
    EXPECT_EQ(IsRouteChangeAllowed(), 0);
    Root()->SetValue("AllowChangeRoute", HValue(3));
    EXPECT_EQ(IsRouteChangeAllowed(), 1);
    HTarget* work = NewWork(1);
    EXPECT_EQ(CodeOf([&] { GetRouteSteps(work, nullptr); }), 501);
    HObject* steps = GetRouteSteps(work, "List");
    EXPECT_EQ(GetRouteSteps(work, nullptr), steps);
    HObject* search = GetPersonalListSearch();
    EXPECT_EQ(GetPersonalListSearch(), search);
    EXPECT_EQ(static_cast<HPersist*>(search->QueryType(HTYPE_PERSIST))->GetDatabase(),
              &m_personal);
    // Without the workflow database every path is missing.
    ASSERT_EQ(db.GetRoot()->RemoveObject("WorkFlow"), 1);
    EXPECT_EQ(CodeOf([] { GetWorkFlowRoot(); }), 501);
    EXPECT_EQ(FindWorkCollection(), nullptr);
    EXPECT_EQ(CodeOf([] { IsWorkFlowManager(); }), 501);
}

TEST_F(WorkFlowTest, RestrictionOnAndOffKeepsFolderListsSubsets) {
    const uint32_t a = AddUser("A"), b = AddUser("B"), c = AddUser("C");
    HTarget* f1 = NewFolder({a, c, b});
    HTarget* f2 = NewFolder({c});
    SetWorkFlowManagers(1, IDs({b, a, b}));
    EXPECT_EQ(Root()->GetValue("Authorize").GetInt(), 1);
    EXPECT_EQ(Ints(GetWorkFlowManagers()), Expect({b, a}));
    EXPECT_EQ(Ints(f1->GetObject("Managers")), Expect({b, a}));  // the given order
    EXPECT_TRUE(Ints(f2->GetObject("Managers")).empty());
    // Off: the list is emptied, "Authorize" cleared, folders untouched.
    f2->GetObject("Managers")->QueryType(HTYPE_VECTOR);
    AsVector(f2->GetObject("Managers"))->Add(HValue(static_cast<int32_t>(c)));
    SetWorkFlowManagers(0, IDs({a}));
    EXPECT_TRUE(Root()->GetValue("Authorize").IsEmpty());
    EXPECT_TRUE(Ints(GetWorkFlowManagers()).empty());
    EXPECT_EQ(Ints(f1->GetObject("Managers")), Expect({b, a}));
    EXPECT_EQ(Ints(f2->GetObject("Managers")), Expect({c}));
    // On with nobody: no manager anywhere.
    SetWorkFlowManagers(1, IDs({}));
    EXPECT_EQ(Root()->GetValue("Authorize").GetInt(), 1);
    EXPECT_TRUE(Ints(GetWorkFlowManagers()).empty());
    EXPECT_TRUE(Ints(f1->GetObject("Managers")).empty());
    EXPECT_TRUE(Ints(f2->GetObject("Managers")).empty());
}

TEST_F(WorkFlowTest, UserManagementWithRestrictionOnAndOff) {
    const uint32_t u = AddUser("U"), v = AddUser("V");
    HTarget* f1 = NewFolder({v});
    HTarget* f2 = NewFolder({u, v});
    HTarget* f3 = NewFolder({});
    // Off: only the folder lists change.
    SetUserManagement(u, 1, IDs({f1->GetOID()}));
    EXPECT_TRUE(Ints(GetWorkFlowManagers()).empty());
    EXPECT_EQ(Ints(f1->GetObject("Managers")), Expect({v, u}));
    EXPECT_EQ(Ints(f2->GetObject("Managers")), Expect({v}));
    EXPECT_TRUE(Ints(f3->GetObject("Managers")).empty());
    // On: U also becomes a workflow manager, once.
    Root()->SetValue("Authorize", HValue(1));
    SetUserManagement(u, 1, IDs({f1->GetOID(), f3->GetOID()}));
    SetUserManagement(u, 1, IDs({f1->GetOID(), f3->GetOID()}));
    EXPECT_EQ(Ints(GetWorkFlowManagers()), Expect({u}));
    EXPECT_EQ(Ints(f1->GetObject("Managers")), Expect({v, u}));
    EXPECT_EQ(Ints(f3->GetObject("Managers")), Expect({u}));
    // Removed from everything.
    SetUserManagement(u, 0, IDs({f1->GetOID()}));
    EXPECT_TRUE(Ints(GetWorkFlowManagers()).empty());
    EXPECT_EQ(Ints(f1->GetObject("Managers")), Expect({v}));
    EXPECT_TRUE(Ints(f3->GetObject("Managers")).empty());
}

TEST_F(WorkFlowTest, FillFolderManagersBothWaysReadBackFromTheFile) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    const uint32_t a = AddUser("A"), b = AddUser("B"), c = AddUser("C");
    HTarget* f1 = NewFolder({c});
    HTarget* f2 = NewFolder({});
    // Off: every user of the system.
    FillFolderManagers();
    EXPECT_EQ(Ints(f1->GetObject("Managers")), Expect({c, a, b}));
    EXPECT_EQ(Ints(f2->GetObject("Managers")), Expect({a, b, c}));
    // On: the workflow managers in list order (the data upgrade's way).
    HTarget* f3 = NewFolder({b});
    Root()->SetValue("Authorize", HValue(1));
    AsVector(GetWorkFlowManagers())->Add(HValue(static_cast<int32_t>(c)));
    AsVector(GetWorkFlowManagers())->Add(HValue(static_cast<int32_t>(a)));
    Web(true);  // the upgrade runs as the system, on any road
    // Through the data system's slot, as the data upgrade calls it.
    RegisterWorkFlowDataSystemServices();
    EXPECT_TRUE(ConvertWorkFlowManagerLists());
    Web(false);
    EXPECT_EQ(Ints(f3->GetObject("Managers")), Expect({b, c, a}));
    const uint32_t l1 = f1->GetObject("Managers")->GetOID();
    const uint32_t l3 = f3->GetObject("Managers")->GetOID();
    const uint32_t lm = GetWorkFlowManagers()->GetOID();
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
    const std::string out = RunCommand("python3 '" + Source() +
                                       "/tests/QorinObject/WorkFlow/values_reader.py' '" + m_path +
                                       "' " + std::to_string(l1) + " " + std::to_string(l3) + " " +
                                       std::to_string(lm));
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    const std::string expected = std::to_string(l1) + " Items " + std::to_string(c) + " " +
                                 std::to_string(a) + " " + std::to_string(b) + "\n" +
                                 std::to_string(l3) + " Items " + std::to_string(b) + " " +
                                 std::to_string(c) + " " + std::to_string(a) + "\n" +
                                 std::to_string(lm) + " Items " + std::to_string(c) + " " +
                                 std::to_string(a) + "\n";
    EXPECT_EQ(out, expected);
}

// On the web the management changes need the administrator; a
// command-line run is never refused.
TEST_F(WorkFlowTest, ManagementChangesNeedTheAdministratorOnTheWeb) {
    const uint32_t u = AddUser("U");
    HTarget* folder = NewFolder({});
    Login(u);
    Web(true);
    EXPECT_EQ(CodeOf([&] { SetWorkFlowManagers(1, IDs({u})); }), 10104);
    EXPECT_EQ(CodeOf([&] { SetUserManagement(u, 1, IDs({folder->GetOID()})); }), 10104);
    EXPECT_EQ(CodeOf([] { FillFolderManagers(); }), 10104);
    EXPECT_TRUE(Root()->GetValue("Authorize").IsEmpty());
    EXPECT_TRUE(Ints(folder->GetObject("Managers")).empty());
    m_system->administrator = true;
    SetUserManagement(u, 1, IDs({folder->GetOID()}));
    EXPECT_EQ(Ints(folder->GetObject("Managers")), Expect({u}));
    m_system->administrator = false;
    Web(false);
    SetWorkFlowManagers(1, IDs({u}));
    EXPECT_EQ(Ints(GetWorkFlowManagers()), Expect({u}));
}

TEST_F(WorkFlowTest, ManagerTestsFollowFoldersAndForms) {
    const uint32_t m = AddUser("M"), other = AddUser("O");
    HTarget* folder = NewFolder({m});
    HTarget* inFolder = NewForm(folder);
    HTarget* loose = NewForm(nullptr);
    HTarget* w1 = NewWork(other);
    LinkForm(w1, inFolder);
    HTarget* w2 = NewWork(other);
    LinkForm(w2, loose);
    HTarget* w3 = NewWork(other);
    Login(m);
    EXPECT_EQ(IsWorkFlowManager(), 1);  // restriction off
    Root()->SetValue("Authorize", HValue(1));
    EXPECT_EQ(IsWorkFlowManager(), 0);
    AsVector(GetWorkFlowManagers())->Add(HValue(static_cast<int32_t>(m)));
    EXPECT_EQ(IsWorkFlowManager(), 1);
    EXPECT_EQ(IsFolderManager(folder->GetOID()), 1);
    EXPECT_EQ(CanManageForm(inFolder->GetOID()), 1);
    EXPECT_EQ(CanManageForm(loose->GetOID()), 1);
    EXPECT_EQ(CanManageWork(w1->GetOID()), 1);
    EXPECT_EQ(CanManageWork(w2->GetOID()), 1);
    EXPECT_EQ(CanManageWork(w3->GetOID()), 1);
    Login(other);
    EXPECT_EQ(IsWorkFlowManager(), 0);
    EXPECT_EQ(IsFolderManager(folder->GetOID()), 0);
    EXPECT_EQ(CanManageWork(w1->GetOID()), 0);
    EXPECT_EQ(CanManageWork(w2->GetOID()), 1);
    EXPECT_EQ(CodeOf([&] { IsFolderManager(w1->GetOID()); }), 501);
    EXPECT_EQ(CodeOf([&] { CanManageForm(folder->GetOID()); }), 501);
    EXPECT_EQ(CodeOf([&] { CanManageWork(99999); }), 501);
}

TEST_F(WorkFlowTest, PagePositionsOverTwentyFiveSentRequests) {
    const uint32_t m = AddUser("M");
    for (int i = 0; i < 25; ++i) {
        NewWork(m);
        NewWork(m, nullptr);  // a request without a status is not counted
    }
    EXPECT_EQ(CodeOf([] { GetWorkPagePositions(0, 10, nullptr, nullptr); }), 10102);
    Login(m);
    const struct {
        int32_t position, rows, previous, next;
    } cases[] = {{0, 10, -1, 10}, {10, 10, 0, 20}, {20, 10, 10, -1}, {30, 10, 20, -1},
                 {5, 10, 0, 15},  {0, 0, -1, -1},  {40, 10, 15, -1}, {50, 30, 20, -1},
                 {1, 25, 0, -1},  {-3, 10, -1, 7}};
    for (const auto& c : cases) {
        int32_t previous = 99, next = 99;
        EXPECT_EQ(GetWorkPagePositions(c.position, c.rows, &previous, &next), 1);
        EXPECT_EQ(previous, c.previous) << c.position << "," << c.rows;
        EXPECT_EQ(next, c.next) << c.position << "," << c.rows;
    }
    Root()->SetValue("Authorize", HValue(1));
    try {
        GetWorkPagePositions(0, 10, nullptr, nullptr);
        ADD_FAILURE() << "a user who is not a manager was answered";
    } catch (const HWorkFlowException& e) {
        EXPECT_EQ(e.GetCode(), 16308);
    }
}

// The page positions read from the stored requests answer as the walk that
// loads every request does, over seeded sets of statuses (missing, empty,
// texts, numbers, a name in other case, requests of another class) with
// requests changed, added and removed in memory after the commit, which
// must be asked as they are in memory; the map's leaves read from their
// stored records answer as the leaves made in memory.
TEST_F(WorkFlowTest, PagePositionsFromStoredRequestsMatchLoadedOnes) {
    const uint32_t m = AddUser("M");
    CommitRun();
    for (const uint32_t seed : {1u, 7u, 42u, 1234u}) {
        SCOPED_TRACE(seed);
        uint32_t state = seed;
        auto next = [&state](uint32_t n) {
            state = state * 1103515245u + 12345u;
            return (state >> 16) % n;
        };
        std::vector<uint32_t> ids;
        const int32_t total = 150 + static_cast<int32_t>(next(150));
        for (int32_t i = 0; i < total; ++i) {
            HTarget* work = nullptr;
            if (next(10) == 0) {
                // Another class is loaded and asked, never read stored.
                work = NewObject();
                EXPECT_EQ(AsCollection(GetWorkCollection())->Add(work), 1);
                if (next(2) == 0) work->SetValue("Status", HValue("WorkSend"));
            } else {
                work = NewWork(m, nullptr);
                switch (next(7)) {
                    case 0: break;
                    case 1: work->SetValue("Status", HValue("")); break;
                    case 2: work->SetValue("Status", HValue(0)); break;
                    case 3: work->SetValue("status", HValue("WorkCancel")); break;
                    case 4: work->SetValue("Status", HValue("WorkApprove")); break;
                    default: work->SetValue("Status", HValue("WorkSend")); break;
                }
            }
            ids.push_back(work->GetOID());
        }
        CommitRun();
        ASSERT_NE(Reopen<HObject>("WorkFlow"), nullptr);
        Login(m);
        // Changes in memory only: statuses set and cleared, new requests,
        // a request removed.
        for (int32_t i = 0; i < 12; ++i) {
            HObject* work = GetWorkByOID(ids[next(static_cast<uint32_t>(ids.size()))]);
            work->SetValue("Status", next(2) == 0 ? HValue() : HValue("WorkDecision"));
        }
        NewWork(m);
        NewWork(m, nullptr);
        ASSERT_EQ(AsCollection(GetWorkCollection())
                      ->RemoveByOID(ids[next(static_cast<uint32_t>(ids.size()))]),
                  1);

        // kLoaded loads every request; kRecords reads the stored records of
        // requests in memory nowhere; kLeaves also reads the map's leaves in
        // memory nowhere from their stored records.
        enum Walk { kLoaded, kRecords, kLeaves };
        auto walk = [](Walk how, int32_t position, int32_t rows) {
            SetWorkPagePositionsStoredReads(how != kLoaded);
            SetWorkPagePositionsStoredLeaves(how == kLeaves);
            int32_t previous = 99, following = 99;
            const int32_t answer = GetWorkPagePositions(position, rows, &previous, &following);
            SetWorkPagePositionsStoredReads(true);
            SetWorkPagePositionsStoredLeaves(true);
            return std::vector<int32_t>{answer, previous, following};
        };
        auto positions = [&walk](bool stored, int32_t position, int32_t rows) {
            if (!stored) return walk(kLoaded, position, rows);
            const std::vector<int32_t> records = walk(kRecords, position, rows);
            EXPECT_EQ(walk(kLeaves, position, rows), records) << position << "," << rows;
            return records;
        };
        // The count the loading walk finds: one past the last position
        // that has a next one with rows 1.
        int32_t count = 0;
        while (positions(false, count, 1)[2] != -1) ++count;
        count += 1;
        const int32_t cases[][2] = {{0, 10},          {10, 10},        {count - 10, 10},
                                    {count - 1, 1},   {count, 1},      {count + 5, 20},
                                    {count / 2, 7},   {1, count},      {0, count + 1},
                                    {-3, 10},         {0, 0},          {count - 2, 1}};
        for (const auto& c : cases) {
            EXPECT_EQ(positions(true, c[0], c[1]), positions(false, c[0], c[1]))
                << c[0] << "," << c[1] << " of " << count;
        }
        // Every request is in memory nowhere again, stored as changed.
        CommitRun();
        ASSERT_NE(Reopen<HObject>("WorkFlow"), nullptr);
        Login(m);
        for (int32_t position = 0; position < count + 12; position += 5) {
            EXPECT_EQ(positions(true, position, 10), positions(false, position, 10)) << position;
        }
        // The next seed starts from an empty collection.
        ASSERT_EQ(Root()->RemoveObject("Collection"), 1);
        CommitRun();
    }
}

// Peak resident size of a child that opens a generated store of count
// requests and asks for the last page positions, minus its size before the
// walk, in KiB; -1 when the child failed.
long WalkGrowthKiB(const std::string& path, int32_t count) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        long growth = -1;
        try {
            HServerContext::Instance().Reset();
            ResetGeneralObjects();
            HSQLiteDatabase store;
            if (store.Open(path.c_str(), HDatabase::kReadOnly) == 1) {
                TestSystem system;
                system.workflow = &store;
                HCollection* users = AsCollection(store.GetRoot()->GetObject("Users"));
                HIterator* it = users->GetIterator();
                if (it->HasNext()) system.SetLoginUser(static_cast<HTarget*>(it->GetNext()));
                GetWorkCollection();
                struct rusage before {};
                getrusage(RUSAGE_SELF, &before);
                int32_t previous = 0, next = 0;
                GetWorkPagePositions(count, 10, &previous, &next);
                struct rusage after {};
                getrusage(RUSAGE_SELF, &after);
                if (previous >= 0 && next == -1) growth = after.ru_maxrss - before.ru_maxrss;
                store.Close();
            }
        } catch (...) {
            growth = -1;
        }
        (void)!write(fds[1], &growth, sizeof growth);
        _exit(0);
    }
    close(fds[1]);
    long growth = -1;
    if (read(fds[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) growth = -1;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return growth;
}

TEST_F(WorkFlowTest, PagePositionsKeepMemoryFlatOverManyRequests) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 sqlite3");
    const std::string path = m_dir + "/requests.db";
    const std::string made = RunCommand("python3 '" + Source() +
                                        "/tests/QorinObject/WorkFlow/make_requests.py' '" + path +
                                        "' 100000");
    ASSERT_EQ(made.substr(made.find(' ') + 1), "90000\n") << made;
    const long growth = WalkGrowthKiB(path, 100000);
    std::remove(path.c_str());
    ASSERT_GE(growth, 0);
    // Every request stays loaded only while its status is read: the walk
    // grows by about 12 MiB (the store's page cache); 100,000 requests kept
    // in memory would add about 85 MiB.
    EXPECT_LT(growth, 40 * 1024) << growth << " KiB";
}

}  // namespace
