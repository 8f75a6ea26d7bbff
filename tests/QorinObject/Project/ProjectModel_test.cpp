// The projects' stored classes: their stored names, the transient view
// state, the ordered lists, "ChangeOrderAll", the document's newest-comment
// values and the plain paths of the tree.

#include <gtest/gtest.h>

#include <sstream>

#include "ProjectTestSupport.h"
#include "VESKTools/HException.h"

namespace {

using namespace project_test;

// The names listed here are the ones written to the store, so each class made from its name must
// answer that same name again through its HPersist side. Renaming a class without keeping its
// stored name would break this round trip.
TEST_F(ProjectTest, EveryClassIsMadeUnderItsStoredName) {
    Login(0);
    HObject* root = System().GetObject("Project");
    ASSERT_NE(root, nullptr);
    for (const char* name : {"ProjectList", "ProjectRelationList", "ProjectObject", "Project",
                             "ProjectTheme", "ProjectTask", "ProjectThemeSet", "ProjectTaskSet",
                             "ProjectDoc", "ProjectDocSet", "ProjectTaskRelation",
                             "ProjectValues"}) {
        HObject* object = NewObjectOfClass(name, root);
        // QueryType answers an untyped pointer, so the cast is right only for the type that was
        // asked for. A null answer means that the object has no such side, which is why it is
        // asserted before use.
        auto* persist = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
        ASSERT_NE(persist, nullptr) << name;
        EXPECT_STREQ(persist->GetClassName(), name);
    }
    HObject* task = NewObjectOfClass("ProjectTask", root);
    // "Class" and "class" both reach the same value, here and in the next line: the case of a
    // value name does not matter.
    EXPECT_STREQ(task->GetValue("Class").GetText(), "ProjectTask");
    EXPECT_STREQ(NewObjectOfClass("ProjectDoc", root)->GetValue("class").GetText(), "ProjectDoc");
    EXPECT_NE(NewObjectOfClass("ProjectRelationList", root)->QueryType(HTYPE_RELATION), nullptr);
}

TEST_F(ProjectTest, ViewStateIsHeldInMemoryAndResetOnLoad) {
    Login(0);
    const uint32_t pid = MakeProject("P", {0}, 0);
    HObject* project = GetProject(pid, false);
    HObject* theme = AddTheme(project, project, "T");
    const uint32_t themeID = theme->GetOID();
    // Nothing has been set yet, so these are the defaults: "Enable" answers 1 and "Child" is
    // empty.
    EXPECT_EQ(theme->GetValue("Enable").GetInt(), 1);
    EXPECT_TRUE(theme->GetValue("Child").IsEmpty());
    // Table: value set -> answer.
    const struct {
        const char* text;
        bool set;
    } cases[] = {{"", false}, {"x", true}, {"0", true}};
    // The flags record whether a value was given, not its number: "0" counts as set, so "Next"
    // then answers 1 and not 0. With nothing given, "Enable" turns empty while "Next" answers 0.
    for (const auto& c : cases) {
        HValue v;
        v.SetText(c.text);
        // The first row passes HValue::Empty instead of a text of length zero. The empty text
        // itself is tried further down through SetString.
        if (*c.text == '\0') v = HValue::Empty;
        theme->SetValue("Enable", v);
        theme->SetValue("Next", v);
        EXPECT_EQ(!theme->GetValue("Enable").IsEmpty(), c.set) << c.text;
        EXPECT_EQ(theme->GetValue("Next").GetInt(), c.set ? 1 : 0) << c.text;
    }
    // Typed setters keep the view state in memory too.
    theme->SetDate("ViewDate", HDate(2010, 5, 17));
    theme->SetInt("ViewMonth", 3);
    EXPECT_EQ(static_cast<HProjectObject*>(theme)->GetViewMonth().GetInt(), 3);
    // The target's property map must have no "ViewDate" key, because the view state belongs to the
    // object in memory and not to its stored properties.
    EXPECT_TRUE(Tgt(theme)->GetProperties().m_map.FindAssocChars("ViewDate") == nullptr);
    theme->SetString("Enable", "");
    EXPECT_TRUE(theme->GetValue("Enable").IsEmpty());
    // "Enable" is left cleared and "Child" set just before the run ends. The 1 and the empty value
    // expected after the reload can therefore come only from the defaults, not from anything that
    // was saved.
    theme->RemoveValue("Enable");
    theme->SetValue("Child", HValue(1));
    NextRun();
    Login(0);
    project = GetProject(pid, false);
    // The object is looked up again by the ID saved earlier, since the pointers of the run before
    // must not be used after NextRun.
    theme = Coll(project->GetObject("ThemeSet"))->Lookup(themeID);
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(theme->GetValue("Enable").GetInt(), 1);
    EXPECT_TRUE(theme->GetValue("Child").IsEmpty());
    EXPECT_TRUE(static_cast<HProjectObject*>(theme)->GetViewDate().IsEmpty());
}

TEST_F(ProjectTest, ValuesListStaysDescendingAndTasksKeepDateOrder) {
    Login(0);
    const uint32_t pid = MakeProject("P", {0, 1}, 0);
    HObject* project = GetProject(pid, false);
    HObject* values = GetOrCreateChild(project, "Order", HTYPE_VECTOR, "ProjectValues");
    // Add finds the place by value. The list grows as 5; 9 5; 9 7 5; 9 7 7 5; 11 9 7 7 5; and 1
    // goes last. The repeated 7 is kept, so the list is not a set.
    for (int v : {5, 9, 7, 7, 11, 1}) Vec(values)->Add(HValue(v));
    EXPECT_EQ(IntsOf(values), (std::vector<int32_t>{11, 9, 7, 7, 5, 1}));
    // An equal value goes after the ones there: a text "7" (another type)
    // marks where the second equal text lands.
    HObject* texts = GetOrCreateChild(project, "Texts", HTYPE_VECTOR, "ProjectValues");
    // Texts follow the same descending rule: b; d b; d c b; d c b b.
    for (const char* t : {"b", "d", "c", "b"}) Vec(texts)->Add(HValue(t));
    std::string joined;
    for (int32_t i = 0; i < Vec(texts)->GetCount(); ++i) joined += Vec(texts)->GetAt(i).GetText();
    EXPECT_EQ(joined, "dcbb");
    // Insertion at an index is not reordered.
    Vec(values)->InsertAt(0, HValue(0));
    // Zero is the smallest value and Add would have put it last. InsertAt takes the caller's index
    // as it is, so mixing the two calls can leave the list out of order.
    EXPECT_EQ(IntsOf(values).front(), 0);

    // Tasks of one member: by SetDate, then EndDate; equal keep adding order.
    HObject* a = AddTask(project, project, "A", HDate(2010, 3, 1), HDate(2010, 3, 10), {1});
    HObject* b = AddTask(project, project, "B", HDate(2010, 2, 1), HDate(2010, 2, 5), {1});
    HObject* c = AddTask(project, project, "C", HDate(2010, 3, 1), HDate(2010, 3, 10), {1});
    HObject* d = AddTask(project, project, "D", HDate(2010, 3, 1), HDate(2010, 3, 2), {1});
    HObject* e = AddTask(project, project, "E", HDate(2010, 4, 1), HDate(2010, 4, 2), {1});
    HObject* entry = GetProjectUser(project, UserID(1));
    // B starts in February and comes first. D, A and C all start on 1 March, where D wins by
    // ending on the 2nd instead of the 10th. A and C have equal dates and stay in the order they
    // were added, and E starts in April.
    EXPECT_EQ(IDsOf(Tgt(entry)->GetRelation("Tasks")),
              (std::vector<uint32_t>{b->GetOID(), d->GetOID(), a->GetOID(), c->GetOID(),
                                     e->GetOID()}));
    // Each task lists the entry among its members (the back link).
    EXPECT_EQ(IDsOf(Tgt(c)->GetRelation("Members")), (std::vector<uint32_t>{entry->GetOID()}));
    // An explicit head add is not reordered.
    HObject* f = AddTask(project, project, "F", HDate(2011, 1, 1), HDate(2011, 1, 2));
    // F starts in 2011, so a sorted Add would have put it at the end. AddHead goes past the date
    // order.
    Coll(Tgt(entry)->GetRelation("Tasks"))->AddHead(f);
    EXPECT_EQ(IDsOf(Tgt(entry)->GetRelation("Tasks")).front(), f->GetOID());
}

// The new order comes from the request arguments whose name is passed in as the first parameter.
// Members that are not named keep their order behind the moved ones.
TEST_F(ProjectTest, ChangeOrderAllMovesNamedMembersToTheHeadInReverse) {
    REQUIRE_PYTHON();
    Login(0);
    HObject* list = GetProjectList();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        HObject* entry = NewObjectOfClass("Object", list);
        ASSERT_EQ(Coll(list)->Add(entry), 1);
        ids.push_back(entry->GetOID());
    }
    AddArgument("Order", std::to_string(ids[2]).c_str());
    AddArgument("Other", std::to_string(ids[1]).c_str());
    // The lower-case name must count as "Order" too. If it did not, only ids[2] would move and the
    // result would be 2, 0, 1.
    AddArgument("order", std::to_string(ids[0]).c_str());
    AddArgument("Order", "999999");  // no member: changes nothing
    HValues args(nullptr);
    HValue name("Order");
    HVector* argv = &args;
    argv->Add(name);
    EXPECT_TRUE(list->Invoke("ChangeOrderAll", argv).IsEmpty());
    // Starting from 0, 1, 2, each named member goes to the head in the order of the arguments.
    // Moving ids[2] gives 2, 0, 1 and moving ids[0] then gives 0, 2, 1, so the member named last
    // ends up first. The ID under "Other" is not used.
    EXPECT_EQ(IDsOf(list), (std::vector<uint32_t>{ids[0], ids[2], ids[1]}));
    // An unknown method name and a missing parameter list both answer empty without an error. The
    // order read back from the file below also shows that neither call moved anything.
    EXPECT_TRUE(list->Invoke("Other", argv).IsEmpty());
    EXPECT_TRUE(list->Invoke("ChangeOrderAll", nullptr).IsEmpty());
    const uint32_t listID = list->GetOID();
    // The reader opens the database file itself, so the run has to be committed before it is
    // started.
    CommitRun();
    const std::string out = RunPython("project_store_reader.py", "'" + MainPath() + "'");
    std::string members;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::string head = std::to_string(listID) + " ProjectList member ";
        // Searching from position 0 only makes this a test of the line's beginning. What remains
        // after the head is the member's ID, and the IDs are collected in the order in which the
        // reader prints them.
        if (line.rfind(head, 0) == 0) members += line.substr(head.size()) + " ";
    }
    EXPECT_EQ(members, std::to_string(ids[0]) + " " + std::to_string(ids[2]) + " " +
                           std::to_string(ids[1]) + " ")
        << out;
}

// One argument list and one request argument serve all four calls. Only the list that is called
// and the web switch differ, so the codes depend on these two alone.
TEST_F(ProjectTest, ReorderingIsForTheOwnerOrTheAdministratorOnTheWeb) {
    Login(0);
    const uint32_t p1 = MakeProject("P1", {0, 1}, 0);
    const uint32_t p2 = MakeProject("P2", {0, 1}, 0);
    AddArgument("Order", std::to_string(p2).c_str());
    HValues args(nullptr);
    static_cast<HVector*>(&args)->Add(HValue("Order"));
    HObject* mine = Tgt(System().GetLoginUser())->GetRelation("Projects");
    // User 1 has this relation because both projects were made with that user as a member.
    HObject* theirs = Tgt(UserObject(1))->GetRelation("Projects");
    ASSERT_NE(theirs, nullptr);
    Web(true);
    // The list of all projects and another user's list are refused with different codes, 10104 and
    // 10103, so a caller can tell the two cases apart.
    EXPECT_EQ(CodeOf([&] { GetProjectList()->Invoke("ChangeOrderAll", &args); }), 10104);
    EXPECT_EQ(CodeOf([&] { theirs->Invoke("ChangeOrderAll", &args); }), 10103);
    // The refusal must come before the first move, so the order is still the one in which the
    // projects were made.
    EXPECT_EQ(IDsOf(theirs), (std::vector<uint32_t>{p1, p2}));
    EXPECT_EQ(CodeOf([&] { mine->Invoke("ChangeOrderAll", &args); }), 0);
    EXPECT_EQ(IDsOf(mine), (std::vector<uint32_t>{p2, p1}));
    Web(false);
    // Off the web the same login user may reorder the other user's list, and the call that was
    // refused above now takes effect.
    EXPECT_EQ(CodeOf([&] { theirs->Invoke("ChangeOrderAll", &args); }), 0);
    EXPECT_EQ(IDsOf(theirs), (std::vector<uint32_t>{p2, p1}));
}

TEST_F(ProjectTest, DocumentAnswersTheNewerOfItselfAndItsNewestComment) {
    Login(0);
    HObject* project = GetProject(MakeProject("P", {0}, 0), false);
    HObject* doc = AddDoc(project, project, "D");
    doc->SetTimeStamp("MTime", 1000);
    doc->SetInt("MID", 5);
    doc->SetString("Modifier", "Own");
    EXPECT_EQ(doc->GetValue("ContentsNotify").GetInt(), 1) << "no comments";
    // An empty comment list must answer like a missing one, so the code behind "ContentsNotify"
    // has to handle both cases.
    HObject* comments = GetOrCreateChild(doc, "Comments", HTYPE_COLLECTION, "List");
    EXPECT_EQ(doc->GetValue("ContentsNotify").GetInt(), 1) << "no comment";
    // Table: newest comment's time -> answers.
    const struct {
        int32_t stamp;
        int32_t expectTime;
        int32_t expectID;
        const char* expectUser;
        int32_t contentsNotify;
    } cases[] = {{900, 1000, 5, "Own", 1}, {1000, 1000, 5, "Own", 0}, {1100, 1100, 9, "Com", 0}};
    for (const auto& c : cases) {
        HObject* comment = NewObjectOfClass("Object", comments);
        // Comments are kept newest first. Each row adds one more at the head, and the rising
        // stamps keep the head the newest of them.
        ASSERT_EQ(Coll(comments)->AddHead(comment), 1);
        comment->SetTimeStamp("TimeStamp", c.stamp);
        comment->SetInt("UID", 9);
        comment->SetString("User", "Com");
        for (const char* n : {"LastModified", "LastNotified"}) {
            EXPECT_EQ(doc->GetValue(n).GetInt(), c.expectTime) << c.stamp;
        }
        for (const char* n : {"LastMID", "LastNID"}) {
            EXPECT_EQ(doc->GetValue(n).GetInt(), c.expectID) << c.stamp;
        }
        EXPECT_STREQ(doc->GetValue("LastNotifier").GetText(), c.expectUser);
        EXPECT_STREQ(doc->GetValue("LastModifier").GetText(), c.expectUser);
        EXPECT_EQ(doc->GetValue("ContentsNotify").GetInt(), c.contentsNotify) << c.stamp;
    }
    // Without "MTime" any comment is newer.
    doc->RemoveValue("MTime");
    // The last comment in the table had the stamp 1100, and a document without a time of its own
    // takes it.
    EXPECT_EQ(doc->GetValue("LastModified").GetInt(), 1100);
}

TEST_F(ProjectTest, PlainPathsAndMemberNames) {
    Login(0);
    const uint32_t pid = MakeProject("Proj", {0, 1, 2}, 0);
    HObject* project = GetProject(pid, false);
    EXPECT_STREQ(project->GetValue("Name").GetText(), "Proj");
    HObject* theme = AddTheme(project, project, "Th");
    HObject* sub = AddTheme(project, theme, "Sub");
    HObject* task = AddTask(project, sub, "Tk", HDate(), HDate(), {2, 0, 1});
    EXPECT_STREQ(theme->GetValue("PathWay").GetText(), "Th");
    // "PathString" begins with the project's name and joins the parts with a backslash. "PathWay"
    // leaves the project out below the top and joins with an escaped "&gt;", ready for use in
    // HTML. The project itself answers its own name there.
    EXPECT_STREQ(theme->GetValue("PathString").GetText(), "Proj\\Th");
    EXPECT_STREQ(task->GetValue("PathString").GetText(), "Proj\\Th\\Sub\\Tk");
    EXPECT_STREQ(task->GetValue("PathWay").GetText(), "Th &gt; Sub &gt; Tk");
    EXPECT_STREQ(project->GetValue("PathWay").GetText(), "Proj");
    // Members by current user names; an entry of a user gone keeps its own
    // name; empty names are skipped.
    EXPECT_STREQ(task->GetValue("Members").GetText(), "Jiro, Taro, Hanako");
    HObject* entry = GetProjectUser(project, UserID(1));
    // The name is blanked on the user object and not on the project's entry. The change shows at
    // once, so the member text is built from the user on each request, and the separator goes away
    // with the name.
    Coll(System().GetObject("Users"))->Lookup(UserID(1))->SetString("Name", "");
    EXPECT_STREQ(task->GetValue("Members").GetText(), "Jiro, Taro");
    (void)entry;
    HObject* bare = AddTask(project, project, "Bare");
    Tgt(bare)->RemoveRelation("Members");
    // With the relation gone the answer is an empty value and not an error.
    EXPECT_TRUE(bare->GetValue("Members").IsEmpty());
    // A project with no list entry has no name.
    project->SetInt("PID", 424242);
    EXPECT_TRUE(project->GetValue("Name").IsEmpty());
}

TEST_F(ProjectTest, NotifiedCollectionWalksAndEndsWithAnError) {
    HProjectNotifiedCollection collection;
    HProjectNotifiedCollection other;
    EXPECT_NE(collection.QueryType(HTYPE_COLLECTION), nullptr);
    EXPECT_EQ(collection.QueryType(HTYPE_TARGET), nullptr);
    EXPECT_EQ(collection.IsEmpty(), 1);
    // This collection takes any object, even itself, and still reports 1 for each add. The
    // iterator then walks the members in the order they were added.
    EXPECT_EQ(collection.Add(&other), 1);
    EXPECT_EQ(collection.Add(&collection), 1);
    HIterator* it = collection.GetIterator();
    EXPECT_EQ(it->GetNext(), &other);
    EXPECT_EQ(it->GetNext(), &collection);
    EXPECT_EQ(it->HasNext(), 0);
    // Going past the end throws instead of answering null, so a caller must ask HasNext before
    // each GetNext.
    EXPECT_THROW(it->GetNext(), HInvalidArgumentException);
    collection.RemoveAll();
    EXPECT_EQ(collection.GetCount(), 0);
}

}  // namespace
