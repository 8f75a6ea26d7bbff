// Creating, changing and deleting projects: members by flags and by list,
// the failure order, the logo's data file, shortening a project, and the
// delete cascade read back from the files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ProjectTestSupport.h"
#include "odb/HDatabaseException.h"
#include "system/HQorinException.h"

namespace {

using namespace project_test;

// Reads a whole file as raw bytes. A file that cannot be opened gives an empty string and no
// error, so a test for a deleted file has to ask for its existence instead.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The flags share one set of values with "Name" and "UID", so a key becomes a member only if it
// reads as the ID of an existing user. The value behind the key plays no part.
TEST_F(ProjectTest, CreateFromFlagsTakesDecimalUserNamesOfExistingUsers) {
    Login(0);
    SetTime("ts.777");
    HProperties values;
    Put(values, "Name", "Flags");
    PutInt(values, "UID", UserID(3));
    Put(values, std::to_string(UserID(1)).c_str(), "");  // empty still counts
    Put(values, "abc", "1");
    Put(values, "0", "1");
    // The leading blank and the trailing letter do not spoil the key: the digits between them are
    // still read, and user 2 becomes a member.
    Put(values, (" " + std::to_string(UserID(2)) + "x").c_str(), "1");
    Put(values, "99999", "1");  // no such user
    // First and last day are the same, which is a valid project of one day.
    const uint32_t pid = CreateProjectFromUserFlags(values, HDate(2010, 1, 1), HDate(2010, 1, 1));
    HObject* project = GetProject(pid, false);
    EXPECT_EQ(project->GetValue("PID").GetInt(), static_cast<int32_t>(pid));
    // The "UID" passed in names the leader and is stored as "LID". The project's own "UID" is the
    // creator, taken from the login user. The two are easily mixed up when values are copied.
    EXPECT_EQ(project->GetValue("LID").GetInt(), static_cast<int32_t>(UserID(3)));
    EXPECT_STREQ(project->GetValue("Leader").GetText(), "Saburo");
    EXPECT_STREQ(project->GetValue("Creator").GetText(), "Taro");
    EXPECT_EQ(project->GetValue("UID").GetInt(), static_cast<int32_t>(UserID(0)));
    EXPECT_EQ(project->GetValue("CTime").GetInt(), 777);
    EXPECT_EQ(project->GetValue("LastModified").GetInt(), 777);
    EXPECT_EQ(project->GetValue("LastMID").GetInt(), static_cast<int32_t>(UserID(0)));
    EXPECT_TRUE(project->GetValue("Private").IsEmpty());
    // The entry in the project list has the same ID as the project, so it can be looked up with
    // the returned number.
    HObject* entry = Coll(GetProjectList())->Lookup(pid);
    std::set<uint32_t> members;
    for (uint32_t id : IDsOf(Tgt(entry)->GetRelation("Users"))) members.insert(id);
    // Of the five flag keys only two survive: "abc" and "0" give no user ID, and 99999 belongs to
    // no user. A set is compared because the order of the members is not part of this test.
    EXPECT_EQ(members, (std::set<uint32_t>{UserID(1), UserID(2)}));
    EXPECT_FALSE(IsProjectMember(pid, UserID(3))) << "the leader joins only when listed";
    // An empty project: stamps, nothing else.
    const uint32_t empty = CreateEmptyProject();
    EXPECT_NE(empty, pid);
    EXPECT_EQ(GetProject(empty, false)->GetValue("CTime").GetInt(), 777);
    // The creation time is stamped, but the last change stays empty until something modifies the
    // project.
    EXPECT_TRUE(GetProject(empty, false)->GetValue("LastModified").IsEmpty());
}

// Each row repairs one fault of the row before and leaves the later ones in place, so the code
// thrown shows which check comes first. The order is name, read-only main database, leader, dates,
// logo.
TEST_F(ProjectTest, CreateFailsInTheOrderOfItsSteps) {
    const HDate first(2010, 1, 2), last(2010, 1, 1);
    const struct {
        const char* name;
        bool leaderKnown;
        bool readOnlyMain;
        bool badDates;
        const char* logo;
        int32_t code;
    } cases[] = {
        {"", false, true, true, "x.exe", 10204},
        {"P", false, true, true, "x.exe", 502},
        {"P", false, false, true, "x.exe", 501},
        {"P", true, false, true, "x.exe", 10401},
        {"P", true, false, false, "x.exe", 14002},
        {"P", true, false, false, "logo.PNG", 0},
    };
    for (const auto& c : cases) {
        Login(0);
        // The preset makes the main database read-only for this run. It has to be set after the
        // login and before the project is created.
        if (c.readOnlyMain) System().GetDatabase("Project")->SetPreset("Project", 1);
        HProperties values;
        Put(values, "Name", c.name);
        PutInt(values, "UID", c.leaderKnown ? UserID(1) : 99999);
        HFileItem* logo = AddUpload("Logo", c.logo, "image/png", "PNGDATA");
        int32_t code = 0;
        try {
            // With bad dates the project starts on 2 January and ends on 1 January. The other rows
            // pass the same day twice, which is allowed.
            CreateProject(values, c.badDates ? first : last, last, logo);
        } catch (const HServerException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, c.code) << c.name << " " << c.logo;
        // Every row ends by dropping its run, including the one that succeeds, so no row sees a
        // project or a preset left by another.
        AbortRun();
    }
}

TEST_F(ProjectTest, LogoIsStoredUnderItsObjectIDAndReplacedOrRemoved) {
    Login(0);
    SetTime("ts.4242");
    HProperties values;
    Put(values, "Name", "P");
    PutInt(values, "UID", UserID(0));
    Put(values, "Memo", "memo text");
    PutInt(values, "Members", UserID(1));
    Put(values, "Private", "1");
    // The name holds path parts on purpose. It is kept unchanged as the value "FileName", while
    // the data file is named by the logo's object ID alone.
    HFileItem* upload = AddUpload("Logo", "../../etc/x.png", "image/png", "FIRST");
    const uint32_t pid = CreateProject(values, HDate(2010, 1, 1), HDate(2010, 6, 30), upload);
    HObject* logo = GetProject(pid, false)->GetObject("Logo");
    ASSERT_NE(logo, nullptr);
    // The ID is saved now because it is also the file's name, and the project object is not usable
    // after NextRun.
    const uint32_t logoID = logo->GetOID();
    EXPECT_STREQ(logo->GetValue("FileName").GetText(), "../../etc/x.png");
    EXPECT_EQ(logo->GetValue("TimeStamp").GetInt(), 4242);
    EXPECT_STREQ(GetProject(pid, false)->GetValue("Memo").GetText(), "memo text");
    EXPECT_FALSE(GetProject(pid, false)->GetValue("Private").IsEmpty());
    NextRun();
    const std::string first = FileDirectory() + "/Project/" + std::to_string(logoID);
    EXPECT_EQ(Slurp(first), "FIRST");

    // No upload and an empty "Remove": the logo stays.
    Login(0);
    HProperties keep;
    Put(keep, "Name", "P");
    PutInt(keep, "UID", UserID(0));
    PutInt(keep, "Members", UserID(1));
    // An empty "Remove" is not a request to remove. Only a value with content deletes the logo, as
    // the last part of this test shows.
    Put(keep, "Remove", "");
    ModifyProject(pid, keep, HDate(2010, 1, 1), HDate(2010, 6, 30), nullptr);
    // A modification replaces the whole set of values: what is not passed is not kept. The private
    // flag disappears and the memo becomes an empty text.
    EXPECT_TRUE(GetProject(pid, false)->GetValue("Private").IsEmpty()) << "absent removes it";
    EXPECT_STREQ(GetProject(pid, false)->GetValue("Memo").GetText(), "");
    NextRun();
    EXPECT_TRUE(std::filesystem::exists(first));
    // An upload replaces it.
    Login(0);
    HFileItem* second = AddUpload("Logo", "b.gif", "image/gif", "SECOND");
    ModifyProject(pid, keep, HDate(2010, 1, 1), HDate(2010, 6, 30), second);
    // The replacement is a new object with a new ID and therefore a new file, so the old file has
    // to be deleted separately. Writing over it would leave the stored ID and the file name apart.
    const uint32_t secondID = GetProject(pid, false)->GetObject("Logo")->GetOID();
    NextRun();
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_EQ(Slurp(FileDirectory() + "/Project/" + std::to_string(secondID)), "SECOND");
    // A refused name leaves the logo; "Remove" deletes it; no "Members"
    // removes every member.
    Login(0);
    EXPECT_EQ(CodeOf([&] {
                  ModifyProject(pid, keep, HDate(2010, 1, 1), HDate(2010, 6, 30),
                                AddUpload("Logo", "c.svg", "image/svg+xml", "<svg/>"));
              }),
              14002);
    // The refused call may already have changed other values in this run, so the run is dropped
    // before the next step.
    AbortRun();
    Login(0);
    HProperties remove;
    Put(remove, "Name", "P");
    PutInt(remove, "UID", UserID(0));
    Put(remove, "Remove", "1");
    // These values have no "Members" key, and the same rule of replacing everything takes user 1
    // out of the project.
    ModifyProject(pid, remove, HDate(2010, 1, 1), HDate(2010, 6, 30), nullptr);
    EXPECT_EQ(GetProject(pid, false)->GetObject("Logo"), nullptr);
    EXPECT_FALSE(IsProjectMember(pid, UserID(1)));
    NextRun();
    // Deleting the logo object has to take its data file along; the file is checked once the run
    // has ended.
    EXPECT_FALSE(std::filesystem::exists(FileDirectory() + "/Project/" + std::to_string(secondID)));
}

TEST_F(ProjectTest, ShorteningAProjectClampsItsWholeTree) {
    Login(0);
    const uint32_t pid = MakeProject("P", {0}, 0, HDate(2010, 1, 1), HDate(2010, 12, 31));
    HObject* project = GetProject(pid, false);
    HObject* theme = AddTheme(project, project, "T", HDate(2010, 2, 1), HDate(2010, 11, 30));
    HObject* task = AddTask(project, theme, "K", HDate(2010, 2, 1), HDate(2010, 11, 30));
    HProperties values;
    Put(values, "Name", "P");
    PutInt(values, "UID", UserID(0));
    PutInt(values, "Members", UserID(0));
    // The start is one day after the end, which is refused. The call comes before the valid one,
    // so a partial change by it would show in the dates checked below.
    EXPECT_EQ(CodeOf([&] { ModifyProject(pid, values, HDate(2010, 3, 2), HDate(2010, 3, 1), nullptr); }),
              10401);
    // The theme and the task both run from 1 February to 30 November. Cut to March, they start on
    // the 1st and end on the 31st. The task is two levels below the project, so the clamp has to
    // go down through the theme.
    ModifyProject(pid, values, HDate(2010, 3, 1), HDate(2010, 3, 31), nullptr);
    EXPECT_EQ(task->GetValue("SetDate").GetDate().month, 3);
    EXPECT_EQ(task->GetValue("EndDate").GetDate().day, 31);
    EXPECT_EQ(theme->GetValue("SetDate").GetDate().day, 1);
    // An unknown project gives an error here, while DeleteProject passes over one without a word.
    EXPECT_EQ(CodeOf([&] { ModifyProject(pid + 999, values, HDate(2010, 3, 1), HDate(2010, 3, 1), nullptr); }),
              501);
}

TEST_F(ProjectTest, DeleteRemovesTheTreeItsFilesAndMarksAndNothingElse) {
    REQUIRE_PYTHON();
    Login(0);
    const uint32_t pid = MakeProject("A", {0, 1}, 0);
    const uint32_t other = MakeProject("B", {0, 1}, 0);
    HObject* project = GetProject(pid, false);
    HObject* theme = AddTheme(project, project, "T");
    HObject* task = AddTask(project, theme, "K", HDate(2010, 1, 1), HDate(2010, 1, 2), {1});
    HObject* d1 = AddDoc(project, project, "D1");
    HObject* d2 = AddDoc(project, task, "D2");
    d1->SetString("FileName", "d1.txt");
    HObject* comments = GetOrCreateChild(d2, "Comments", HTYPE_COLLECTION, "List");
    // Collects the IDs whose data files must disappear: the document with a file name, both
    // comments and, further down, the logo. The comments have no "FileName" set, yet their files
    // are expected to go too.
    std::vector<uint32_t> fileIDs = {d1->GetOID()};
    for (int i = 0; i < 2; ++i) {
        HObject* c = NewObjectOfClass("Object", comments);
        ASSERT_EQ(Coll(comments)->AddHead(c), 1);
        fileIDs.push_back(c->GetOID());
    }
    Vec(GetOrCreateChild(d1, "Notify", HTYPE_VECTOR, "Items"))->Add(HValue(static_cast<int32_t>(UserID(1))));
    NotifyDocReaders(project, d1);
    NotifyTaskPeople(project, task);
    // The second project has the same members and its own document, file and task notice. A delete
    // that went by user instead of by project would damage these.
    HObject* b = GetProject(other, false);
    HObject* bdoc = AddDoc(b, b, "BD");
    bdoc->SetString("FileName", "b.txt");
    NotifyTaskPeople(b, AddTask(b, b, "BK", HDate(2010, 1, 1), HDate(2010, 1, 2), {1}));
    HProperties logoValues;
    Put(logoValues, "Name", "A");
    PutInt(logoValues, "UID", UserID(0));
    PutInt(logoValues, "Members", UserID(0));
    // Both members are named again, because a modification drops those who are left out. User 1
    // has to stay so that the delete still finds that user's notices.
    PutInt(logoValues, "Members", UserID(1));
    ModifyProject(pid, logoValues, HDate(2010, 1, 1), HDate(2010, 12, 31),
                  AddUpload("Logo", "l.jpg", "image/jpeg", "LOGO"));
    fileIDs.push_back(project->GetObject("Logo")->GetOID());
    const uint32_t bdocID = bdoc->GetOID();
    // The IDs are collected while the objects are still loaded; after the delete they are the only
    // way to look for leftovers in the file.
    std::vector<uint32_t> goneIDs = {theme->GetOID(), task->GetOID(), d1->GetOID(), d2->GetOID(),
                                     project->GetOID()};
    NextRun();
    // The files are written after the run has ended, straight into the data directory, so each ID
    // has a file that the delete can remove.
    for (uint32_t id : fileIDs) WriteDataFile({"Project", std::to_string(id)}, "data");
    const std::string bfile = WriteDataFile({"Project", std::to_string(bdocID)}, "keep");
    const std::string before = RunPython("project_store_reader.py", "'" + ProjectPath() + "'");

    Login(0);
    DeleteProject(pid + 5000);  // no such project: nothing, no error
    DeleteProject(pid);
    EXPECT_EQ(Coll(GetProjectList())->Lookup(pid), nullptr);
    // Asking about a deleted project answers false and does not fail.
    EXPECT_FALSE(IsTaskNotified(pid, goneIDs[1], UserID(1)));
    NextRun();
    for (uint32_t id : fileIDs) {
        EXPECT_FALSE(std::filesystem::exists(FileDirectory() + "/Project/" + std::to_string(id)))
            << id;
    }
    EXPECT_EQ(Slurp(bfile), "keep");
    const std::string after = RunPython("project_store_reader.py", "'" + ProjectPath() + "'");
    // Takes the first word of each line, which is the object's ID. An object can fill several
    // lines of the dump, and the set counts it once.
    auto rowsOf = [](const std::string& dump) {
        std::set<std::string> rows;
        std::istringstream lines(dump);
        for (std::string line; std::getline(lines, line);) {
            rows.insert(line.substr(0, line.find(' ')));
        }
        return rows;
    };
    const std::set<std::string> rowsAfter = rowsOf(after);
    for (uint32_t id : goneIDs) EXPECT_EQ(rowsAfter.count(std::to_string(id)), 0u) << id;
    // B's rows are all still there, and user 1 still has B's notices.
    Login(0);
    HObject* bAfter = GetProject(other, false);
    EXPECT_EQ(Coll(bAfter->GetObject("DocSet"))->GetCount(), 1);
    EXPECT_EQ(Coll(bAfter->GetObject("TaskSet"))->GetCount(), 1);
    EXPECT_TRUE(Vec(UserNotify(1))->Contains(HValue(static_cast<int32_t>(other))));
    EXPECT_FALSE(Vec(UserNotify(1))->Contains(HValue(static_cast<int32_t>(pid))));
    // A user without any project may have no relation at all, so null is read as an empty list
    // before comparing.
    EXPECT_EQ(Tgt(UserObject(1))->GetRelation("Projects") != nullptr
                  ? IDsOf(Tgt(UserObject(1))->GetRelation("Projects"))
                  : std::vector<uint32_t>{},
              (std::vector<uint32_t>{other}));
    // This also guards the check for the deleted IDs, which would pass on empty output: if the
    // reader had printed nothing both times, the sizes would be equal and the test would fail.
    EXPECT_LT(rowsAfter.size(), rowsOf(before).size());
}

// Every walk through the tree, up or down, must notice a loop and throw. Without that, a damaged
// link would keep the walk running without end.
TEST_F(ProjectTest, ACorruptParentLinkStopsEveryTreeWalk) {
    Login(0);
    HObject* project = GetProject(MakeProject("P", {0}, 0), false);
    // Two themes that are each other's parent (no project above them).
    HObject* a = NewNode(project, "ThemeSet", "ProjectThemeSet", "ProjectTheme");
    HObject* b = AddTheme(project, a, "B");
    // Adding a below b closes the loop, as b was made below a. From then on neither theme leads up
    // to the project.
    ASSERT_EQ(Relation(b, "Themes")->Add(a), 1);
    AddTask(project, b, "K");
    // The loop must be found before the first removal. The count of 2 afterwards shows that the
    // walk is finished before anything is taken out.
    EXPECT_THROW(RemoveProjectSubtree(project, a), HDatabaseException);
    EXPECT_EQ(Coll(project->GetObject("ThemeSet"))->GetCount(), 2) << "nothing removed";
    EXPECT_THROW(ClampChildDates(a), HDatabaseException);
    EXPECT_THROW(FilterProjectNode(a, 0, 0), HDatabaseException);
    // From here on the walks go upwards from b: b, a and b again, with no project ever met. The
    // three calls before it went down from a.
    EXPECT_THROW(b->GetValue("PathString"), HDatabaseException);
    EXPECT_THROW(FindOwningProject(b), HDatabaseException);
    HString path;
    EXPECT_THROW(BuildProjectPath(b, true, path), HDatabaseException);
}

}  // namespace
