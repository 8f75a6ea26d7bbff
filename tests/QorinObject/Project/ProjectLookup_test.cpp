// Lookups, copies and fills of project data, and the HTML paths parsed with
// Python's html.parser.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ProjectTestSupport.h"
#include "odb/HValues.h"
#include "system/HQorinException.h"

namespace {

using namespace project_test;

// The argument vector of an invoked template operation: plain values and
// object references, in memory.
class ArgVector : public HVector {
public:
    int32_t GetCount() override { return static_cast<int32_t>(m_values.size()); }
    int32_t Add(const HValue& value) override {
        m_values.push_back(value);
        // Reports one value added, the result the tests also expect from a collection's Add.
        return 1;
    }
    const HValue& GetAt(int32_t index) override {
        // An index outside the vector gives the shared empty value, so the returned reference
        // stays valid. A reference to a stored value may dangle after the next Add, since the
        // vector can move its contents.
        return index >= 0 && index < GetCount() ? m_values[index] : HValue::Empty;
    }

private:
    std::vector<HValue> m_values;
};

TEST_F(ProjectTest, ProjectsAndUsersAreFoundOrMade) {
    Login(0);
    // The second argument decides what happens to an unknown ID: false raises 501, true makes the
    // project. Once made, both forms return the same object.
    EXPECT_EQ(CodeOf([] { GetProject(4711, false); }), 501);
    HObject* made = GetProject(4711, true);
    EXPECT_EQ(made->GetValue("PID").GetInt(), 4711);
    EXPECT_EQ(GetProject(4711, false), made);
    EXPECT_EQ(GetProject(4711, true), made);
    // An ID of 0 leaves the search to the name. A given ID wins over the name: UserID(1) with
    // "Jiro", who is user 2, finds user 1. If neither fits, the result is null and no exception.
    EXPECT_EQ(FindUserByIDOrName(0, "Jiro")->GetOID(), UserID(2));
    EXPECT_EQ(FindUserByIDOrName(UserID(1), "Jiro")->GetOID(), UserID(1));
    EXPECT_EQ(FindUserByIDOrName(99999, "Nobody"), nullptr);
    // A project-user entry for an ID that is no user: 501, the entry stays.
    EXPECT_EQ(CodeOf([&] { GetProjectUser(made, 99999); }), 501);
    // The entry is read straight from the "Users" map, keyed by user ID, because GetProjectUser
    // would raise 501 again.
    HObject* entry = static_cast<HMap*>(made->GetObject("Users")->QueryType(HTYPE_MAP))
                         ->Lookup(HValue(99999));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetValue("UID").GetInt(), 99999);
    EXPECT_STREQ(GetProjectUser(made, UserID(2))->GetValue("Name").GetText(), "Jiro");
    // Themes and tasks by name under their parent.
    const uint32_t pid = MakeProject("P", {0}, 0);
    HObject* project = GetProject(pid, false);
    HObject* theme = AddTheme(project, project, "T");
    HObject* sub = AddTheme(project, theme, "S");
    HObject* task = AddTask(project, theme, "K");
    // The search covers the direct children of the given parent. "S" lies under "T", so it is
    // found there and not under the project, and an unknown parent gives null just like an unknown
    // name.
    EXPECT_EQ(FindProjectTheme(pid, project->GetOID(), "T"), theme);
    EXPECT_EQ(FindProjectTheme(pid, theme->GetOID(), "S"), sub);
    EXPECT_EQ(FindProjectTheme(pid, 424242, "S"), nullptr);
    EXPECT_EQ(FindProjectTheme(pid, project->GetOID(), "S"), nullptr);
    EXPECT_EQ(FindProjectTask(pid, theme->GetOID(), "K"), task);
    EXPECT_EQ(FindProjectTask(pid, project->GetOID(), "K"), nullptr);
    // Climbs from the task through its theme up to the project; a project is its own answer.
    EXPECT_EQ(FindOwningProject(task), project);
    EXPECT_EQ(FindOwningProject(project), project);
    HObject* doc = AddDoc(project, task, "D");
    EXPECT_EQ(GetProjectDoc(pid, doc->GetOID()), doc);
    EXPECT_EQ(CodeOf([&] { GetProjectDoc(pid, 424242); }), 501);
    EXPECT_EQ(FindByValue(GetProjectItems(pid), "Name", HValue("x")), nullptr);
    EXPECT_NE(GetPersonalProjectEntry(pid), nullptr);
    // The entry is made on first use, and a second call must return it instead of adding another.
    EXPECT_EQ(GetPersonalProjectEntry(pid), GetPersonalProjectEntry(pid));
    // Ending the run also ends the login, and personal data cannot be found without one.
    AbortRun();
    EXPECT_EQ(CodeOf([] { GetPersonalProject(); }), 501) << "nobody logged in";
}

TEST_F(ProjectTest, LinksItemsAndTaskValues) {
    Login(0);
    const uint32_t pid = MakeProject("P", {0}, 0);
    HObject* project = GetProject(pid, false);
    HObject* links = GetOrCreateChild(project, "Links", HTYPE_COLLECTION, "List");
    const struct {
        const char* url;
        int32_t code;
        // Null marks a URL that must be refused; "" is accepted and stored.
        const char* stored;
    } cases[] = {
        {" http://x.example/ ", 0, "http://x.example/"},
        {"javascript:alert(1)", 14005, nullptr},
        {"JavaScript:", 14005, nullptr},
        {"&#106;avascript:alert(1)", 14005, nullptr},
        {" javascript:x", 14005, nullptr},
        {"mailto:a@b", 0, "mailto:a@b"},
        {"", 0, ""},
        {"relative/page.html", 0, "relative/page.html"},
    };
    for (const auto& c : cases) {
        // A fresh link for each case, already in its collection, so that a refused URL can be seen
        // to leave the field empty.
        HObject* link = NewObjectOfClass("Object", links);
        ASSERT_EQ(Coll(links)->Add(link), 1);
        EXPECT_EQ(CodeOf([&] { SetProjectLinkFields(link, "L", c.url, true); }), c.code) << c.url;
        if (c.stored != nullptr) {
            EXPECT_STREQ(link->GetValue("URL").GetText(), c.stored) << c.url;
            EXPECT_EQ(link->GetValue("Blank").GetInt(), 1);
        } else {
            EXPECT_TRUE(link->GetValue("URL").IsEmpty()) << c.url;
        }
    }
    // The head is the link of the first case, which has "Blank" set to 1. Clearing the flag
    // empties the field instead of storing 0.
    HObject* link = Coll(links)->GetHead();
    SetProjectLinkFields(link, "L", "http://y/", false);
    EXPECT_TRUE(link->GetValue("Blank").IsEmpty());
    EXPECT_EQ(CodeOf([&] { SetProjectLinkFields(link, "", "http://y/", false); }), 10204);

    HObject* items = GetProjectItems(pid);
    const struct {
        const char* type;
        int32_t cols, rows;
        // Rows are kept for the type "Text" in any letter case and when above 0; columns are kept
        // for each type when above 0. So "TEXT" with 0 and 5 keeps its rows alone, "String" with
        // 20 and 5 its columns alone.
        bool keepsRows;
    } defs[] = {{"Text", 40, 5, true}, {"TEXT", 0, 5, true}, {"String", 20, 5, false},
                {"text", 10, 0, false}};
    std::vector<HObject*> made;
    for (const auto& d : defs) {
        HObject* def = NewObjectOfClass("Object", items);
        ASSERT_EQ(Coll(items)->Add(def), 1);
        SetProjectItemFields(def, "N", d.type, d.cols, d.rows);
        EXPECT_EQ(def->GetValue("Rows").IsEmpty(), !d.keepsRows) << d.type;
        EXPECT_EQ(def->GetValue("Cols").IsEmpty(), d.cols < 1) << d.type;
        made.push_back(def);
    }
    EXPECT_EQ(CodeOf([&] { SetProjectItemFields(made[0], "", "Text", 1, 1); }), 10204);
    HObject* task = AddTask(project, project, "K");
    HProperties args;
    // A task value travels in an argument named "Item" plus the ID of its definition. The second
    // one is written in small letters to show that case does not matter.
    Put(args, ("Item" + std::to_string(made[0]->GetOID())).c_str(), "first");
    Put(args, ("item" + std::to_string(made[2]->GetOID())).c_str(), "third");
    auto* record = static_cast<HRecord*>(task->QueryType(HTYPE_RECORD));
    // No argument names this definition, and its old value must go. A caller of SetTaskItemValues
    // therefore has to pass the values it wants to keep, not just the changed ones.
    record->SetItem(made[1]->GetOID(), HValue("old"));
    SetTaskItemValues(project, task, args);
    EXPECT_STREQ(record->GetItem(made[0]->GetOID()).GetText(), "first");
    EXPECT_TRUE(record->GetItem(made[1]->GetOID()).IsEmpty());
    EXPECT_STREQ(record->GetItem(made[2]->GetOID()).GetText(), "third");
}

TEST_F(ProjectTest, CopiedSubtreeSkipsTheNewThemeAndTellsMembersStillIn) {
    Login(0);
    SetTime("ts.3000");
    const uint32_t pid = MakeProject("P", {0, 1, 2}, 0);
    HObject* project = GetProject(pid, false);
    HObject* items = GetProjectItems(pid);
    HObject* def = NewObjectOfClass("Object", items);
    ASSERT_EQ(Coll(items)->Add(def), 1);
    HObject* source = AddTheme(project, project, "Src", HDate(2010, 1, 1), HDate(2010, 2, 1));
    source->SetInt("LID", static_cast<int32_t>(UserID(2)));
    HObject* task = AddTask(project, source, "K", HDate(2010, 1, 5), HDate(2010, 1, 9), {0, 1, 2});
    static_cast<HRecord*>(task->QueryType(HTYPE_RECORD))->SetItem(def->GetOID(), HValue("v"));
    // A theme with a task of its own, to show that the copy goes deeper than one level.
    HObject* inner = AddTheme(project, source, "Inner");
    AddTask(project, inner, "K2");
    // The new theme is made inside the source, as a copy into itself would.
    HObject* target = AddTheme(project, source, "Copy");
    // User 2 leaves the project before the copy.
    Coll(Tgt(Coll(GetProjectList())->Lookup(pid))->GetRelation("Users"))->RemoveByOID(UserID(2));
    // The last argument names a theme to leave out. The target lies inside the source here, so
    // without it the copy would meet itself among the themes to be copied.
    CopyProjectSubtree(project, source, target, target->GetOID());
    const std::vector<uint32_t> copiedTasks = IDsOf(Tgt(target)->GetRelation("Tasks"));
    ASSERT_EQ(copiedTasks.size(), 1u);
    // The target's relation holds just IDs; the task itself lives in the project's "TaskSet", and
    // themes likewise in "ThemeSet".
    HObject* copy = Coll(project->GetObject("TaskSet"))->Lookup(copiedTasks[0]);
    EXPECT_STREQ(copy->GetValue("Name").GetText(), "K");
    EXPECT_EQ(copy->GetValue("SetDate").GetDate().day, 5);
    // The copy stays in the same project, so its value is still found under the ID of the same
    // item definition.
    EXPECT_STREQ(static_cast<HRecord*>(copy->QueryType(HTYPE_RECORD))->GetItem(def->GetOID()).GetText(),
                 "v");
    // The creation time is that of the copy, while the task's own dates are taken over from the
    // source.
    EXPECT_EQ(copy->GetValue("CTime").GetInt(), 3000);
    // The source task had users 0, 1 and 2. User 2 has left the project, so the member text is
    // built again from the two who remain.
    EXPECT_STREQ(copy->GetValue("Members").GetText(), "Taro, Hanako");
    const std::vector<uint32_t> themes = IDsOf(Tgt(target)->GetRelation("Themes"));
    // The source holds "Inner" and "Copy" by now, and just "Inner" may arrive.
    ASSERT_EQ(themes.size(), 1u) << "the copy itself is skipped";
    HObject* innerCopy = Coll(project->GetObject("ThemeSet"))->Lookup(themes[0]);
    EXPECT_STREQ(innerCopy->GetValue("Name").GetText(), "Inner");
    EXPECT_EQ(IDsOf(Tgt(innerCopy)->GetRelation("Tasks")).size(), 1u);
    EXPECT_TRUE(IsTaskNotified(pid, copy->GetOID(), UserID(1)));
    EXPECT_FALSE(IsTaskNotified(pid, copy->GetOID(), UserID(0))) << "not the login user";
    EXPECT_FALSE(IsTaskNotified(pid, copy->GetOID(), UserID(2))) << "no longer a member";
}

TEST_F(ProjectTest, DraftBecomesTheDocumentWithItsFileQueuedToMove) {
    Login(1);
    const uint32_t pid = MakeProject("P", {0, 1}, 1);
    HObject* project = GetProject(pid, false);
    HObject* doc = AddDoc(project, project, "Old");
    doc->SetString("FileName", "old.txt");
    // User 1 has no draft yet, and applying must not make one: 501. GetPersonalProjectDraft below
    // does make it, and then the missing name is the reason for 10204.
    EXPECT_EQ(CodeOf([&] { ApplyProjectDocDraft(doc); }), 501);
    HObject* draft = GetPersonalProjectDraft();
    EXPECT_EQ(CodeOf([&] { ApplyProjectDocDraft(doc); }), 10204);
    draft->SetString("Name", "New");
    draft->SetString("Contents", "body");
    HObject* file = GetOrCreateChild(draft, "File", HTYPE_TARGET, "Object");
    file->SetString("FileName", "report.pdf");
    HVector* wanted = Vec(GetOrCreateChild(draft, "Notify", HTYPE_VECTOR, "Items"));
    // User 0 stands in the list twice, with an ID between that belongs to no user. The document
    // must end up with user 0 once.
    for (int32_t id : {static_cast<int32_t>(UserID(0)), 99999, static_cast<int32_t>(UserID(0))}) {
        wanted->Add(HValue(id));
    }
    const uint32_t docID = doc->GetOID();
    // The draft's file lies in the user's own directory under the ID of the "File" child, whereas
    // a document's file lies under Project with the document's ID. Applying the draft has to move
    // it from one place to the other.
    const std::string draftFile = WriteDataFile(
        {"Personal", std::to_string(UserID(1)), std::to_string(file->GetOID())}, "PDF");
    // A file already stands at the destination, so the move must replace it.
    const std::string oldFile = WriteDataFile({"Project", std::to_string(docID)}, "OLD");
    ApplyProjectDocDraft(doc);
    EXPECT_STREQ(doc->GetValue("Name").GetText(), "New");
    EXPECT_STREQ(doc->GetValue("FileName").GetText(), "report.pdf");
    EXPECT_EQ(IntsOf(doc->GetObject("Notify")), (std::vector<int32_t>{static_cast<int32_t>(UserID(0))}));
    // The draft is used up, so that the next one starts empty.
    EXPECT_EQ(GetPersonalProject()->GetObject("Draft"), nullptr);
    // The file has to be looked at after NextRun, because the move is queued while the run lasts;
    // the fields above have changed already.
    NextRun();
    std::ifstream in(FileDirectory() + "/Project/" + std::to_string(docID));
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "PDF");
    EXPECT_FALSE(std::filesystem::exists(draftFile));
    // A draft without a file drops the document's file.
    Login(1);
    // Fetched again by ID, since the earlier pointer comes from the run before.
    HObject* again = GetProjectDoc(pid, docID);
    GetPersonalProjectDraft()->SetString("Name", "Plain");
    ApplyProjectDocDraft(again);
    // The name of the file goes at once, the file itself by the end of the run.
    EXPECT_TRUE(again->GetValue("FileName").IsEmpty());
    NextRun();
    EXPECT_FALSE(std::filesystem::exists(FileDirectory() + "/Project/" + std::to_string(docID)));
}

TEST_F(ProjectTest, SubIDRunsAndMemberOrder) {
    Login(0);
    HObject* project = GetProject(MakeProject("P", {0}, 0), false);
    HObject* list = GetOrCreateChild(project, "Things", HTYPE_COLLECTION, "List");
    std::vector<uint32_t> ids;
    // A number given twice and a 0, out of order, so that sorting, doubles and the zero are all
    // covered.
    for (int sub : {3, 0, 5, 3}) {
        HObject* m = NewObjectOfClass("Object", list);
        ASSERT_EQ(Coll(list)->Add(m), 1);
        m->SetInt("SubID", sub);
        ids.push_back(m->GetOID());
    }
    HValues idVector(nullptr), subIDs(nullptr), run(nullptr);
    ArgVector args;
    HVector* argv = &args;
    argv->Add(HValue(static_cast<HObject*>(&idVector)));
    argv->Add(HValue(list));
    argv->Add(HValue(static_cast<HObject*>(&subIDs)));
    // Takes the vector to fill with member IDs, the list, and the vector to fill with numbers. The
    // result 4 counts the members, including the one with 0. The numbers come back once each,
    // descending and without 0: from 3, 0, 5, 3 remain 5 and 3.
    EXPECT_EQ(CollectSubIDs(argv), 4);
    EXPECT_EQ(IntsOf(&subIDs), (std::vector<int32_t>{5, 3}));
    std::vector<int32_t> order;
    // The member IDs are sorted along with it, highest number first. This order keeps equal
    // numbers together, which TakeSubIDRun relies on next.
    for (int32_t i = 0; i < 4; ++i) order.push_back(SubIDAt(&idVector, list, i));
    EXPECT_EQ(order, (std::vector<int32_t>{5, 3, 3, 0}));
    ArgVector takeArgs;
    HVector* take = &takeArgs;
    take->Add(HValue(static_cast<HObject*>(&run)));
    take->Add(HValue(static_cast<HObject*>(&idVector)));
    take->Add(HValue(list));
    // The number wanted and the index to start from. In the order 5, 3, 3, 0 the run of 3 begins
    // at index 1 and covers 1 and 2, so two IDs are taken and the result is 3, the index where the
    // next run starts.
    take->Add(HValue(3));
    take->Add(HValue(1));
    EXPECT_EQ(TakeSubIDRun(take), 3);
    EXPECT_EQ(static_cast<HVector*>(&run)->GetCount(), 2);
    // Ascending sort of a longer vector against std::sort.
    HValues many(nullptr);
    std::vector<int32_t> keys;
    for (int i = 0; i < 40; ++i) {
        HObject* m = NewObjectOfClass("Object", list);
        ASSERT_EQ(Coll(list)->Add(m), 1);
        // Steps through the remainders of 23 in a scattered order: 0, 7, 14, 21, 5 and so on. With
        // 40 members and 23 possible values some must repeat, so equal keys are sorted too.
        m->SetInt("SubID", (i * 7919) % 23);
        keys.push_back((i * 7919) % 23);
        static_cast<HVector*>(&many)->Add(HValue(static_cast<int32_t>(m->GetOID())));
    }
    // Both bounds are included, so the last one is 39 for 40 members.
    SortBySubID(&many, list, true, 0, 39);
    std::sort(keys.begin(), keys.end());
    // Compares the numbers and not the IDs, because members with equal numbers may stand in either
    // order.
    for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(SubIDAt(&many, list, i), keys[i]) << i;

    // Members named by arguments go to the tail in argument order.
    HObject* members = GetOrCreateChild(project, "People", HTYPE_COLLECTION, "List");
    std::vector<uint32_t> oids;
    for (int uid : {1, 2, 3, 4}) {
        HObject* m = NewObjectOfClass("Object", members);
        ASSERT_EQ(Coll(members)->Add(m), 1);
        m->SetInt("UID", uid);
        oids.push_back(m->GetOID());
    }
    HProperties reorder;
    // Argument names are compared without regard to case, and "x" is passed over. From 1, 2, 3, 4
    // first 3 goes to the tail, giving 1, 2, 4, 3, then 1, giving 2, 4, 3, 1. Members not named
    // keep their order at the front.
    PutInt(reorder, "M", 3);
    PutInt(reorder, "x", 4);
    PutInt(reorder, "m", 1);
    ReorderMembersByArgs(members, reorder, "M");
    EXPECT_EQ(IDsOf(members), (std::vector<uint32_t>{oids[1], oids[3], oids[2], oids[0]}));
    // The process-wide search collection, made on first use.
    ASSERT_NE(GetProjectCollection(), nullptr);
    EXPECT_NE(GetProjectCollection()->QueryType(HTYPE_COLLECTION), nullptr);
    EXPECT_EQ(GetProjectCollection(), GetProjectCollection());
}

TEST_F(ProjectTest, HtmlPathsKeepNamesAndRequestValuesAsText) {
    REQUIRE_PYTHON();
    Login(0);
    // Names and arguments here carry quotes, angle brackets and tags. Put into the HTML unescaped,
    // they would end an attribute early or open a tag, and the parser would report other elements
    // than the ones expected below.
    const uint32_t pid = MakeProject("P<b>\"&'", {0}, 0);
    HObject* project = GetProject(pid, false);
    HObject* theme = AddTheme(project, project, "T<script>x</script>");
    HObject* task = AddTask(project, theme, "K\" onmouseover=\"x");
    AddArgument("IMG_PATH", "/img\" onerror=\"alert(1)");
    AddArgument("pPID", std::to_string(pid).c_str());
    AddArgument("TASK_IMAGE_FILE", "t'.png");
    std::string input;
    // One path per line: the "Path" of theme and task, then their "LinkPath", then the task's
    // "Link", the built path and "PathWay". The indexes into got below follow this order.
    for (const char* name : {"Path", "LinkPath"}) {
        input += std::string(theme->GetValue(name).GetText()) + "\n";
        input += std::string(task->GetValue(name).GetText()) + "\n";
    }
    input += std::string(task->GetValue("Link").GetText()) + "\n";
    HString path;
    ASSERT_TRUE(BuildProjectPath(task, true, path));
    input += std::string(path.GetText()) + "\n";
    input += std::string(task->GetValue("PathWay").GetText()) + "\n";
    const std::string out = RunPython("html_check.py", "", input);
    std::istringstream lines(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // A name that broke a line would change this count, and the indexes below would no longer fit.
    ASSERT_EQ(got.size(), 7u) << out;
    const std::string img = "/img\" onerror=\"alert(1)";
    const std::string themeText = "T<script>x</script>";
    const std::string taskText = "K\" onmouseover=\"x";
    // The script prints the tags first, then a bar, then the text, both with entities already
    // decoded. The values must therefore come back exactly as they were put in.
    EXPECT_EQ(got[0], "img[src=" + img + "/theme16.png,align=absmiddle] |  > " + themeText);
    EXPECT_EQ(got[1], "img[src=" + img + "/theme16.png,align=absmiddle] img[src=" + img +
                          "/t'.png,align=absmiddle] |  > " + themeText + " > " + taskText);
    // The theme's ID appears twice, as "pos" and as "ptid"; a task link carries it once, as
    // "pkid".
    const std::string themeHref =
        "?page=ProjectThemeView&ppid=" + std::to_string(pid) + "&pos=" +
        std::to_string(theme->GetOID()) + "&ptid=" + std::to_string(theme->GetOID()) +
        "&cp=plv&sp=";
    const std::string taskHref = "?page=ProjectTaskView&ppid=" + std::to_string(pid) + "&pkid=" +
                                 std::to_string(task->GetOID()) + "&cp=plv&sp=";
    EXPECT_EQ(got[2], "a[href=" + themeHref + "] img[src=" + img +
                          "/theme16.png,align=absmiddle] /a |  > " + themeText);
    EXPECT_EQ(got[4], "a[href=" + taskHref + "] img[src=" + img + "/t'.png,align=absmiddle] /a | " +
                          taskText);
    // BuildProjectPath starts with the project's name and parts the names with no-break spaces,
    // which is how the parser returns &nbsp;. "PathWay" leaves the project out and uses plain
    // spaces.
    EXPECT_EQ(got[5], " | P<b>\"&'\u00a0>\u00a0" + themeText + "\u00a0>\u00a0" + taskText);
    EXPECT_EQ(got[6], " | " + themeText + " > " + taskText);
    // Without the alignment, and without the project in the path.
    AddArgument("NO_ABSMIDDLE", "1");
    EXPECT_NE(std::string(theme->GetValue("LinkPath").GetText()).find("border=\"0\""),
              std::string::npos);
    ASSERT_TRUE(BuildProjectPath(task, false, path));
    // Looks for the escaped form of the project's name, since that is how it would stand in the
    // HTML.
    EXPECT_EQ(std::string(path.GetText()).find("P&lt;b&gt;"), std::string::npos);
    ASSERT_TRUE(BuildProjectPath(project, true, path));
    // The project's own path ends with a separator, ready for a child's name to follow. Without
    // the project nothing remains, and that still counts as success.
    EXPECT_STREQ(path.GetText(), "P&lt;b&gt;&quot;&&#39;&nbsp;&gt;&nbsp;");
    ASSERT_TRUE(BuildProjectPath(project, false, path));
    EXPECT_STREQ(path.GetText(), "");
    // A "PID" that is no number makes the path fail: the result is false and the string is empty,
    // not half built.
    project->SetString("PID", "x");
    EXPECT_FALSE(BuildProjectPath(task, true, path));
    EXPECT_STREQ(path.GetText(), "");
    // A theme's path needs the image directory.
    GetCGIArgs().RemoveAll();
    EXPECT_EQ(CodeOf([&] { theme->GetValue("Path"); }), 501);
}

}  // namespace
