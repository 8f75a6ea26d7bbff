// Who may see and change a project: the access table over the "Access"
// switch, privacy and the login user's part in the project; and the
// operations' own refusals on the web road.

#include <gtest/gtest.h>

#include "ProjectTestSupport.h"

namespace {

using namespace project_test;

// Users: 0 creator, 1 member, 2 leader only, 3 other.
class ProjectAccessTest : public ProjectTest {
protected:
    uint32_t MakeShared() {
        Login(0);
        const uint32_t pid = MakeProject("P", {1}, 2);
        NextRun();
        return pid;
    }
    void SetAccess(bool on) {
        HObject* root = System().GetObject("Project");
        if (on) {
            root->SetString("Access", "1");
        } else {
            root->RemoveValue("Access");
        }
    }
};

TEST_F(ProjectAccessTest, ReadEditAndMembershipTable) {
    const uint32_t pid = MakeShared();
    enum { kCreator = 0, kMember = 1, kLeader = 2, kOther = 3, kNobody = 4 };
    const struct {
        bool access, privateProject;
        int who;
        bool read, inProject, edit;
    } cases[] = {
        {false, false, kNobody, false, false, false}, {false, true, kNobody, false, false, false},
        {false, true, kOther, true, false, false},    {false, false, kOther, true, false, false},
        {true, false, kOther, true, false, false},    {true, false, kLeader, true, false, true},
        {true, true, kCreator, true, true, true},     {true, true, kMember, true, true, false},
        {true, true, kLeader, false, false, true},    {true, true, kOther, false, false, false},
        {true, true, kNobody, false, false, false},
    };
    for (const auto& c : cases) {
        if (c.who != kNobody) Login(static_cast<size_t>(c.who));
        SetAccess(c.access);
        HObject* project = GetProject(pid, false);
        if (c.privateProject) {
            project->SetInt("Private", 1);
        } else {
            project->RemoveValue("Private");
        }
        EXPECT_EQ(IsPrivateProjectEnabled(), c.access);
        EXPECT_EQ(CanReadProject(pid), c.read) << c.access << c.privateProject << c.who;
        EXPECT_EQ(IsLoginUserInProject(pid), c.inProject) << c.access << c.privateProject << c.who;
        EXPECT_EQ(CanEditProject(pid), c.edit) << c.access << c.privateProject << c.who;
        AbortRun();
    }
    Login(3);
    EXPECT_TRUE(IsProjectMember(pid, UserID(1)));
    EXPECT_FALSE(IsProjectMember(pid, UserID(0))) << "the creator is no member by creating";
    EXPECT_FALSE(IsProjectMember(pid + 1000, UserID(1)));
    EXPECT_EQ(CodeOf([&] { CanEditProject(pid + 1000); }), 501);
    // A leader whose user is gone leaves the project to every logged-in user.
    GetProject(pid, false)->SetInt("LID", 999999);
    EXPECT_TRUE(CanEditProject(pid));
}

TEST_F(ProjectAccessTest, OperationsRefuseOnTheWebWithoutTheRight) {
    const uint32_t pid = MakeShared();
    Web(true);
    Login(3);
    HProperties values;
    Put(values, "Name", "Q");
    PutInt(values, "UID", UserID(3));
    const HDate day(2010, 1, 1);
    const struct {
        const char* what;
        std::function<void()> step;
    } refused[] = {
        {"modify", [&] { ModifyProject(pid, values, day, day, nullptr); }},
        {"modify flags", [&] { ModifyProjectFromUserFlags(pid, values, day, day); }},
        {"finish", [&] { FinishProject(pid, day); }},
        {"reopen", [&] { ReopenProject(pid); }},
        {"touch", [&] { TouchProject(pid); }},
        {"delete", [&] { DeleteProject(pid); }},
    };
    for (const auto& r : refused) EXPECT_EQ(CodeOf(r.step), 10103) << r.what;
    EXPECT_STREQ(GetProject(pid, false)->GetValue("Name").GetText(), "P");
    EXPECT_TRUE(GetProject(pid, false)->GetValue("Finish").IsEmpty());
    // Private projects are not read by others through the page lookups.
    System().GetObject("Project")->SetString("Access", "1");
    GetProject(pid, false)->SetInt("Private", 1);
    EXPECT_EQ(CodeOf([&] { GetProjectDoc(pid, 1); }), 10103);
    EXPECT_EQ(CodeOf([&] { GetProjectItems(pid); }), 10103);
    EXPECT_EQ(CodeOf([&] { FindProjectTheme(pid, 1, "x"); }), 10103);
    AbortRun();
    // Nobody logged in cannot create on the web; the leader can change.
    EXPECT_EQ(CodeOf([&] { MakeProject("Q", {}, 0); }), 10102);
    Login(2);
    EXPECT_EQ(CodeOf([&] { TouchProject(pid); }), 0);
    Web(false);
    AbortRun();
    // The command line is never refused.
    Login(3);
    EXPECT_EQ(CodeOf([&] { TouchProject(pid); }), 0);
}

}  // namespace
