// Two processes send at the same time: the workflow database's exclusive
// access makes the second wait, so the serial numbers are 1 and 2.

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "QorinObject/WorkFlow/HWorkFlowDraft.h"
#include "QorinObject/WorkFlow/HWorkFlowRoute.h"
#include "QorinObject/WorkFlow/WorkFlowFormFixture.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "VESKTools/HItems.h"

using namespace workflow_test;

namespace {

// A child's exit status: 0 sent and committed; otherwise the failing step.
int SendInChild(const std::string& workflowPath, const std::string& personalPath, uint32_t user,
                uint32_t form) {
    // The child starts with a copy of the parent's global objects, which still point to the
    // parent's stores, so they are cleared before it opens its own.
    HServerContext::Instance().Reset();
    ResetGeneralObjects();
    HSQLiteDatabase workflow;
    if (workflow.Open(workflowPath.c_str(), HDatabase::kReadWrite, nullptr, 30) != 1) return 2;
    HSQLiteDatabase personal;
    // Each child has its own personal store, so the workflow store is the one thing the two
    // compete for.
    if (personal.Create(personalPath.c_str(), HDatabase::kReadWrite) != 1) return 3;
    personal.GetRoot()->SetObject("Personal", personal.CreateObject("Object"));
    TestSystem system;
    system.workflow = &workflow;
    system.personal = &personal;
    system.SetLoginUser(static_cast<HTarget*>(
        AsCollection(workflow.GetRoot()->GetObject("Users"))->Lookup(user)));
    GetCGIArgs().RemoveAll();
    GetCGIArgs().Add("ID")->value.SetInt(static_cast<int32_t>(form));
    try {
        StartDraftFromForm(GetCGIArgs());
        SendWork();
    } catch (const HServerException&) {
        return 4;
    }
    usleep(200 * 1000);  // hold the database a while: the other process waits
    // The serial number counts once this commit succeeds. Sleeping before it, not after, makes the
    // two runs overlap while the number is still uncommitted.
    if (workflow.Commit(0) != 1) return 5;
    workflow.Close();
    personal.Close();
    return 0;
}

TEST_F(WorkFlowTest, TwoProcessesSendingGetSerialNumbersOneAndTwo) {
    const uint32_t requester = AddUser("R");
    const uint32_t handler = AddUser("H");
    const uint32_t form = WriteForm("F", {{"D", 0, true, {handler}}})->GetOID();
    // The users and the form must be in the file before the children open it. The parent also
    // closes its store first, since an SQLite connection must not be carried across a fork.
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            // _exit ends the child without running the parent's test teardown or exit handlers,
            // which would remove files still in use.
            _exit(SendInChild(m_path, m_dir + "/p" + std::to_string(i) + ".db", requester, form));
        }
    }
    // Both children are waited for before the store is opened again, so the parent reads the final
    // state.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    // A multiset keeps repeated numbers: requests numbered 1, 2 and 2 would look correct in a
    // plain set.
    std::multiset<int32_t> serials;
    HIterator* it = AsCollection(GetWorkCollection())->GetIterator();
    while (it->HasNext()) serials.insert(it->GetNext()->GetValue("SerialNo").GetInt());
    EXPECT_EQ(serials, (std::multiset<int32_t>{1, 2}));
    EXPECT_EQ(Root()->GetValue("SerialNo").GetInt(), 2);
    for (int i = 0; i < 2; ++i) {
        const std::string path = m_dir + "/p" + std::to_string(i) + ".db";
        // TearDown knows of personal.db but not of these two files.
        std::remove(path.c_str());
    }
}

}  // namespace
