// Links, milestones, memos and the logo; and the personal view settings
// and folders.

#include <gtest/gtest.h>

#include <filesystem>

#include "ProjectTestSupport.h"
#include "QorinObject/Project/HProjectExtras.h"
#include "QorinObject/Project/HProjectView.h"

namespace {

using namespace project_test;

HDate D(int y, int m, int d) { return HDate(y, m, d); }

// SetUp logs in a second time because a login does not carry over a NextRun; tests that call
// NextRun themselves do the same.
class ProjectExtrasTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        Login(0);
        m_pid = MakeProject("P", {0, 1}, 0);
        NextRun();
        Login(0);
    }
    // Fetched anew on each call, so a test holds no project pointer across NextRun. With false a
    // missing project raises 501 instead of being made.
    HObject* Project() { return GetProject(m_pid, false); }
    // Null while the personal entry has no "Folder" child yet. The callers below use the result
    // unchecked, which works because OpenProjectFolder has run before.
    HRecord* Folder() {
        HObject* folder = GetPersonalProjectEntry(m_pid)->GetObject("Folder");
        return folder == nullptr ? nullptr : static_cast<HRecord*>(folder->QueryType(HTYPE_RECORD));
    }
    uint32_t m_pid = 0;
};

TEST_F(ProjectExtrasTest, LinksAreCheckedTrimmedAndStamped) {
    SetTime("ts.500");
    const struct {
        const char* url;
        int32_t code;
        // A null here marks a URL that must be refused, as opposed to "", which is accepted and
        // stored as an empty URL.
        const char* stored;
    } cases[] = {{" http://x.example/ ", 0, "http://x.example/"},
                 {"javascript:alert(1)", 14005, nullptr},
                 {"JavaScript:", 14005, nullptr},
                 {"&#106;avascript:", 14005, nullptr},
                 {"mailto:a@b", 0, "mailto:a@b"},
                 {"", 0, ""}};
    for (const auto& c : cases) {
        uint32_t id = 0;
        // CodeOf gives 0 when nothing is raised, otherwise the raised code. On a refusal id keeps
        // its 0, so there is no link to look up and the loop moves on.
        EXPECT_EQ(CodeOf([&] { id = AddProjectLink(m_pid, "L", c.url, false); }), c.code) << c.url;
        if (c.stored == nullptr) continue;
        HObject* link = Coll(Project()->GetObject("Links"))->Lookup(id);
        EXPECT_STREQ(link->GetValue("URL").GetText(), c.stored);
        EXPECT_EQ(link->GetValue("CTime").GetInt(), 500);
    }
    const uint32_t id = AddProjectLink(m_pid, "L", "http://a/", true);
    ModifyProjectLink(m_pid, id, "M", "https://b/", false);
    HObject* link = Coll(Project()->GetObject("Links"))->Lookup(id);
    EXPECT_STREQ(link->GetValue("Name").GetText(), "M");
    // Turning the flag off empties "Blank" instead of storing 0, so readers have to test for
    // emptiness.
    EXPECT_TRUE(link->GetValue("Blank").IsEmpty());
    EXPECT_EQ(CodeOf([&] { ModifyProjectLink(m_pid, 999999, "M", "", false); }), 501);
    DeleteProjectLink(m_pid, id);
    EXPECT_EQ(Coll(Project()->GetObject("Links"))->Lookup(id), nullptr);
    // Deleting a link that is already gone passes silently, while modifying an unknown one raises
    // 501. An exception here would fail the test.
    DeleteProjectLink(m_pid, id);
}

TEST_F(ProjectExtrasTest, MilestonesByDayAndID) {
    const uint32_t a = AddProjectMilestone(m_pid, D(2026, 5, 1), "A", "m");
    const uint32_t b = AddProjectMilestone(m_pid, D(2026, 5, 1), "B", "m");
    // Milestones are keyed by day and then by object ID. That is why a and b can share 1 May 2026
    // and why each lookup needs both values.
    auto* map = static_cast<HMap*>(Project()->GetObject("Milestone")->QueryType(HTYPE_MAP));
    EXPECT_NE(map->LookupItem(HValue(D(2026, 5, 1)), a), nullptr);
    EXPECT_NE(map->LookupItem(HValue(D(2026, 5, 1)), b), nullptr);
    EXPECT_EQ(CodeOf([&] { AddProjectMilestone(m_pid, D(2026, 2, 30), "X", ""); }), 10401);
    EXPECT_EQ(CodeOf([&] { AddProjectMilestone(m_pid, D(2026, 5, 2), "\x81\x40\x81\x40", ""); }), 10204);
    // The old date is part of the key. Milestone a lies on 1 May, so asking for it on 2 May raises
    // 501 although its ID exists.
    EXPECT_EQ(CodeOf([&] { ModifyProjectMilestone(m_pid, a, D(2026, 5, 2), D(2026, 5, 3), "A", ""); }), 501);
    // A new date means a new key: a must turn up under 1 June with its "Date" field changed as
    // well, otherwise key and field would disagree.
    ModifyProjectMilestone(m_pid, a, D(2026, 5, 1), D(2026, 6, 1), "A2", "");
    HObject* moved = map->LookupItem(HValue(D(2026, 6, 1)), a);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetValue("Date").GetDate().month, 6);
    EXPECT_STREQ(moved->GetValue("Name").GetText(), "A2");
    DeleteProjectMilestone(m_pid, b, D(2026, 5, 1));
    EXPECT_EQ(map->LookupItem(HValue(D(2026, 5, 1)), b), nullptr);
    EXPECT_NE(map->LookupItem(HValue(D(2026, 6, 1)), a), nullptr);
}

TEST_F(ProjectExtrasTest, LogoAndMemos) {
    SetTime("ts.100");
    SetProjectLogo(m_pid, AddUpload("Logo", "l.png", "image/png", "LOGO"));
    // The logo's object ID is also the name of its file under Project, so it is noted while the
    // logo still exists.
    const uint32_t logo = Project()->GetObject("Logo")->GetOID();
    EXPECT_EQ(Project()->GetValue("LastModified").GetInt(), 100);
    EXPECT_EQ(CodeOf([&] { SetProjectLogo(m_pid, AddUpload("Logo", "l.html", "text/html", "<x>")); }),
              14002);
    NextRun();
    const std::string path = FileDirectory() + "/Project/" + std::to_string(logo);
    EXPECT_TRUE(std::filesystem::exists(path));
    Login(0);
    SetTime("ts.200");
    // A null upload removes the logo. The clock now stands at 200, but "LastModified" keeps the
    // 100 of the real upload.
    SetProjectLogo(m_pid, nullptr);
    EXPECT_EQ(Project()->GetObject("Logo"), nullptr);
    EXPECT_EQ(Project()->GetValue("LastModified").GetInt(), 100) << "no stamp without an upload";
    SetProjectMemo(m_pid, "project memo");
    SetProjectMemberMemo(m_pid, UserID(1), "member memo");
    EXPECT_STREQ(Project()->GetValue("Memo").GetText(), "project memo");
    EXPECT_STREQ(GetProjectUser(Project(), UserID(1))->GetValue("Memo").GetText(), "member memo");
    EXPECT_EQ(CodeOf([&] { SetProjectMemberMemo(m_pid, 999999, "x"); }), 501);
    NextRun();
    // The object went at once; its file is checked after NextRun.
    EXPECT_FALSE(std::filesystem::exists(path));
    // On the web a member keeps only the own memo.
    Web(true);
    Login(1);
    // These calls worked for user 0 off the web. User 1 is a member, yet gets 10103 for another
    // member's memo, the project memo and a milestone.
    EXPECT_EQ(CodeOf([&] { SetProjectMemberMemo(m_pid, UserID(0), "x"); }), 10103);
    EXPECT_EQ(CodeOf([&] { SetProjectMemberMemo(m_pid, UserID(1), "mine"); }), 0);
    EXPECT_EQ(CodeOf([&] { SetProjectMemo(m_pid, "x"); }), 10103);
    EXPECT_EQ(CodeOf([&] { AddProjectMilestone(m_pid, D(2026, 5, 1), "A", ""); }), 10103);
}

TEST_F(ProjectExtrasTest, ViewSettingsAndFolders) {
    // The value -1 and an empty date mean "leave as it is", so this call must not create a "View"
    // setting.
    SetProjectView(m_pid, -1, HDate(), -1, -1, -1, -1, -1);
    HObject* entry = GetPersonalProjectEntry(m_pid);
    EXPECT_TRUE(entry->GetValue("View").IsEmpty());
    SetProjectView(m_pid, 2, D(2026, 5, 1), 3, 4, 5, 6, 7);
    // Only the argument after the date is given, so "Tab" goes from 3 to 9 while "View" keeps 2
    // and "CV" keeps 7.
    SetProjectView(m_pid, -1, HDate(), 9, -1, -1, -1, -1);
    EXPECT_EQ(entry->GetValue("View").GetInt(), 2);
    EXPECT_EQ(entry->GetValue("vDate").GetDate().day, 1);
    EXPECT_EQ(entry->GetValue("Tab").GetInt(), 9);
    EXPECT_EQ(entry->GetValue("CV").GetInt(), 7);
    // Closing everything sets "Close" to 1 and makes folder 42 an exception to it, recorded as
    // item 42 with value 1. OpenAllProjectFolders drops the flag and the exceptions together; a
    // leftover item would otherwise be read against the opposite default.
    CloseAllProjectFolders(m_pid);
    OpenProjectFolder(m_pid, 42);
    EXPECT_EQ(entry->GetValue("Close").GetInt(), 1);
    EXPECT_EQ(Folder()->GetItemCount(), 1);
    EXPECT_EQ(Folder()->GetItem(42).GetInt(), 1);
    CloseProjectFolder(m_pid, 43);
    CloseProjectFolder(m_pid, 44);
    OpenAllProjectFolders(m_pid);
    EXPECT_TRUE(entry->GetValue("Close").IsEmpty());
    EXPECT_EQ(Folder()->GetItemCount(), 0);
    SetTime("ts.777");
    MarkProjectItemRead(m_pid, 42);
    // The read mark is the time of reading, kept under the item's ID.
    EXPECT_EQ(static_cast<HRecord*>(entry->GetObject("Read")->QueryType(HTYPE_RECORD))->GetItem(42).GetInt(), 777);
    EXPECT_TRUE(FilterProjectTree(m_pid, 0, 0));
    EXPECT_FALSE(FilterProjectTree(m_pid, UserID(1), 0));
}

}  // namespace
