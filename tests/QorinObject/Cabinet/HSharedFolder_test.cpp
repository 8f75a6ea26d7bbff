/*
 * Checks cabinet folders and the views of their files against a test database: the walk over open
 * subfolders, the values computed on reading, the breadcrumb path, the governing access record and
 * the search test. Folders are made below the cabinet root, below the hidden root or for a group,
 * and which of these it is decides how top level, name and access are found. Values are mostly
 * read by name through GetValue(), as a page would read them. The last two tests send the escaped
 * path through the page writers and have an HTML parser and a browser read the result back.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "QorinObject/Cabinet/CabinetTestSupport.h"
#include "VESKTools/HServerException.h"
#include "odb/HContainerList.h"
#include "server/HOutputBuffer.h"
#include "server/HPageWriters.h"
#include "system/HArgs.h"

using namespace cabinet_test;

namespace {

// A value without text can give a null pointer, from which a std::string must not be built, so
// null becomes the empty string. A test that expects "" therefore accepts both a missing and an
// empty text.
std::string Text(const HValue& value) {
    const char* text = value.GetText();
    return text == nullptr ? std::string() : std::string(text);
}

// (name, Rank) of every folder the walk of top yields.
std::vector<std::pair<std::string, int32_t>> Walk(HFolder* top) {
    std::vector<std::pair<std::string, int32_t>> out;
    HIterator* it = static_cast<HCollection*>(top->QueryType(HTYPE_COLLECTION))->GetIterator();
    while (it->HasNext()) {
        HObject* folder = it->GetNext();
        // Name and rank are copied while the folder is the current item, so the list can be
        // compared as a whole once the walk has ended.
        out.emplace_back(Text(folder->GetValue("Name")), folder->GetValue("Rank").GetInt());
    }
    return out;
}

// Returns 0 when the call raises nothing, so a missing exception shows up as a wrong code. An
// exception of another type is not caught here and fails the test by itself.
int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

TEST_F(CabinetTest, WalkYieldsOpenSubtreeInPreOrder) {
    HSharedFolder* top = GetCabinetRoot();
    HSharedFolder* a = NewFolder(top, "A");
    HSharedFolder* a1 = NewFolder(a, "A1");
    NewFolder(a1, "A1a");
    NewFolder(a, "A2");
    NewFolder(top, "B");
    // Closing A1 hides what is below it but not A1 itself: the first walk lists A1 with rank 2 and
    // goes on with A2, and A1a with rank 3 appears only after A1 is opened again.
    a1->SetValue("IsOpen", HValue(0));
    // A member that is not a folder is passed over.
    HObject* list = GetOrCreateRelation(top, "Folders", 2, "Parent", "Relation");
    HTarget* plain = NewStored("Plain");
    // The plain object must really have joined the member list, or the walk would have nothing to
    // pass over.
    ASSERT_EQ(AsCollection(list)->Add(plain), 1);
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"A", 1}, {"A1", 2}, {"A2", 2}, {"B", 1}};
    EXPECT_EQ(Walk(top), expected);
    // The walk reads "IsOpen" and must not change it.
    EXPECT_EQ(a1->GetValue("IsOpen").GetInt(), 0);
    a1->SetValue("IsOpen", HValue(1));
    const std::vector<std::pair<std::string, int32_t>> opened = {
        {"A", 1}, {"A1", 2}, {"A1a", 3}, {"A2", 2}, {"B", 1}};
    EXPECT_EQ(Walk(top), opened);
    // A folder without subfolders yields nothing.
    EXPECT_TRUE(Walk(NewFolder(top, "Empty")).empty());
}

TEST_F(CabinetTest, WalkOfDeepChainStopsDescendingAtRankFifty) {
    HSharedFolder* top = GetCabinetRoot();
    HSharedFolder* parent = top;
    // Each folder becomes the parent of the next, which makes one chain of 55 levels named "1" to
    // "55", so name and expected rank are the same number.
    for (int i = 1; i <= 55; ++i) parent = NewFolder(parent, std::to_string(i).c_str());
    const auto items = Walk(top);
    // The folder of rank 50 is still descended into, which yields folder 51. That one is listed
    // but not entered, so folders 52 to 55 never appear. This limit also ends the walk when
    // folders form a loop.
    ASSERT_EQ(items.size(), 51u);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].second, static_cast<int32_t>(i + 1));
        EXPECT_EQ(items[i].first, std::to_string(i + 1));
    }
}

TEST_F(CabinetTest, TransientValuesIndentAndSize) {
    HSharedFolder* folder = NewFolder(GetCabinetRoot(), "F");
    folder->SetValue("Rank", HValue(3));
    folder->SetValue("IndentBase", HValue(1));
    // The indent has one non-breaking space for each rank above the base: 3 - 1 = 2.
    EXPECT_EQ(Text(folder->GetValue("Indent")), "&nbsp;&nbsp;");
    folder->SetValue("Rank", HValue(-5));
    // A negative rank is held as 0. With the base still 1 the difference is -1, and a negative
    // difference gives an empty indent.
    EXPECT_EQ(folder->GetValue("Rank").GetInt(), 0);
    EXPECT_EQ(Text(folder->GetValue("Indent")), "");
    folder->SetValue("IndentBase", HValue(-2));
    // The base is held at 0 or above in the same way as the rank.
    EXPECT_EQ(folder->GetIndentBase(), 0);
    // Bytes are divided by 1048576 and the fraction is cut toward zero: 1048575 gives 0, and
    // -3145729 gives -3 where rounding down would give -4. Negative sizes are included because
    // this rule shows only on them.
    const std::pair<int32_t, int32_t> sizes[] = {
        {1048575, 0}, {3145728, 3}, {-1, 0}, {-1048576, -1}, {-3145729, -3}, {0, 0}};
    for (const auto& [bytes, mb] : sizes) {
        folder->SetValue("TotalSize", HValue(bytes));
        EXPECT_EQ(folder->GetValue("TotalSizeMB").GetInt(), mb) << bytes;
    }
    // Transient values are not stored.
    EXPECT_TRUE(folder->HTarget::GetValue("Rank").IsEmpty());
}

TEST_F(CabinetTest, PathBreadcrumbAndTopLevel) {
    HSharedFolder* root = GetCabinetRoot();
    HSharedFolder* a = NewFolder(root, "A");
    HSharedFolder* b = NewFolder(a, "B");
    HSharedFolder* c = NewFolder(b, "C");
    // The cabinet root adds nothing to the path, which starts with the folder directly below it.
    // That folder is also the top level of everything beneath it and of itself, while the root has
    // none.
    EXPECT_EQ(Text(c->GetValue("Path")), "A &gt; B &gt; C");
    EXPECT_EQ(Text(a->GetValue("Path")), "A");
    EXPECT_EQ(c->GetTopLevel(), a);
    EXPECT_EQ(c->GetObject("TopLevel"), a);
    EXPECT_EQ(a->GetTopLevel(), a);
    EXPECT_EQ(root->GetTopLevel(), nullptr);

    // A module folder below the hidden root: the unnamed root is left out.
    HSharedFolder* forum = NewFolder(GetHiddenRoot(), "Forum");
    HSharedFolder* box = NewFolder(forum, "12");
    // The hidden root is treated like the cabinet root here: the module folder opens the path and
    // is the top level.
    EXPECT_EQ(Text(box->GetValue("Path")), "Forum &gt; 12");
    EXPECT_EQ(box->GetTopLevel(), forum);

    // The base class's path leaves out the topmost folder.
    EXPECT_EQ(Text(c->HFolder::GetPath()), "A &gt; B &gt; C");
    // Both versions agree for a folder below the cabinet root; the qualified calls bypass the
    // override and run the base class's own code.
    EXPECT_EQ(c->HFolder::GetTopLevel(), a);
}

TEST_F(CabinetTest, NamesAreEscapedInThePath) {
    // The name holds the markup characters that need escaping, and the folder below it adds the
    // apostrophe.
    HSharedFolder* a = NewFolder(GetCabinetRoot(), "<b>x</b> & \"y\"");
    HSharedFolder* b = NewFolder(a, "it's");
    // Names are escaped one by one and then joined with a separator that is already escaped, so
    // each special character is escaped exactly once and the separators stay intact.
    EXPECT_EQ(Text(b->GetValue("Path")),
              "&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot; &gt; it&#39;s");
    // The stored name stays as given.
    EXPECT_EQ(Text(a->GetValue("Name")), "<b>x</b> & \"y\"");
}

TEST_F(CabinetTest, ParentLoopEndsEveryWalk) {
    // A null parent makes a folder outside both roots, so no root can end the climb and only the
    // loop handling can.
    HSharedFolder* a = NewFolder(nullptr, "A");
    HSharedFolder* b = NewFolder(a, "B");
    HObject* list = GetOrCreateRelation(b, "Folders", 2, "Parent", "Relation");
    // a's "Parent" now points to b, b's to a.
    ASSERT_EQ(AsCollection(list)->Add(a), 1);
    // Makes sure the loop is closed. Without a parent for a, the checks below would pass through
    // the ordinary end of the chain and prove nothing.
    ASSERT_NE(HFolder::ParentOf(a), nullptr);
    // The climb starts at a, goes on to b and stops when it would reach a again, so each name
    // appears once with the starting folder last.
    EXPECT_EQ(Text(a->GetValue("Path")), "B &gt; A");
    EXPECT_EQ(Text(a->HFolder::GetPath()), "B &gt; A");
    // No folder in a loop is the topmost one, so there is no top level to return.
    EXPECT_EQ(a->HFolder::GetTopLevel(), nullptr);
    EXPECT_EQ(a->GetValue("IsHidden").GetInt(), 0);
    // The walk over a loop of open folders ends too.
    EXPECT_LE(Walk(a).size(), 51u);
}

TEST_F(CabinetTest, GroupFolderNameFollowsTheGroup) {
    HTarget* group = NewStored("Group");
    group->SetValue("Name", HValue("Sales"));
    HCollection* groups = AsCollection(db.GetRoot()->GetObject("Groups"));
    ASSERT_EQ(groups->Link(group), 1);
    HSharedFolder* folder = GetOrCreateGroupFolder(group->GetOID());
    HSharedFolder* sub = NewFolder(folder, "Plans");
    // The folder got no name of its own, so the name is read from the group's record at each call.
    // The path of a subfolder uses the same name.
    EXPECT_EQ(Text(folder->GetValue("Name")), "Sales");
    EXPECT_EQ(Text(sub->GetValue("Path")), "Sales &gt; Plans");
    EXPECT_EQ(sub->GetTopLevel(), folder);
    EXPECT_EQ(folder->GetTopLevel(), folder);
    // Deleted: the record moves to "Config" > "DeleteGroups".
    ASSERT_EQ(groups->Unlink(group), 1);
    // With the record in neither collection there is no name to follow, and the result is empty
    // text and not an error.
    EXPECT_EQ(Text(folder->GetValue("Name")), "");
    HObject* deleted = GetOrCreateChild(db.GetRoot()->GetObject("Config"), "DeleteGroups",
                                        HTYPE_COLLECTION, "List");
    ASSERT_EQ(AsCollection(deleted)->Link(group), 1);
    // Parentheses mark the name of a deleted group. Once the record leaves this collection too,
    // the name is empty again.
    EXPECT_EQ(Text(folder->GetValue("Name")), "(Sales)");
    ASSERT_EQ(AsCollection(deleted)->Unlink(group), 1);
    EXPECT_EQ(Text(folder->GetValue("Name")), "");
    // A stored name wins.
    folder->SetValue("Name", HValue("Own"));
    EXPECT_EQ(Text(folder->GetValue("Name")), "Own");
}

TEST_F(CabinetTest, GoverningAccess) {
    HSharedFolder* group = GetOrCreateGroupFolder(77);
    // The levels used in this test: 0 denies reading and full access, 10 allows reading but denies
    // full access, and 100 denies neither.
    SetAccess(group, 0);
    HSharedFolder* sub = NewFolder(group, "Sub");
    HSharedFolder* deeper = NewFolder(sub, "Deeper");
    SetAccess(deeper, 100);  // not the governing record of a visible folder
    // A visible folder is governed by the record of its top-level folder, here the group folder,
    // however deep it lies. The nearer record with level 100 is ignored, so reading stays denied.
    EXPECT_EQ(deeper->GetEffectiveAccess(), group->GetObject("Access"));
    EXPECT_EQ(deeper->GetValue("DenyRead").GetInt(), 1);
    EXPECT_EQ(sub->GetValue("DenyFull").GetInt(), 1);

    HSharedFolder* open = GetOrCreateGroupFolder(78);
    SetAccess(open, 100);
    HSharedFolder* openSub = NewFolder(open, "Sub");
    // A right that is not denied gives an empty value and not 0, so it has to be tested with
    // IsEmpty().
    EXPECT_TRUE(openSub->GetValue("DenyRead").IsEmpty());
    EXPECT_TRUE(openSub->GetValue("DenyFull").IsEmpty());

    // Hidden: the nearest record up the chain, finally the hidden root's.
    HSharedFolder* forum = NewFolder(GetHiddenRoot(), "Forum");
    SetAccess(forum, 10);
    HSharedFolder* box = NewFolder(forum, "12");
    // In contrast to visible folders, a hidden one takes the first record met on the way up. Level
    // 10 on the module folder explains the next two checks: reading is allowed, full access
    // denied.
    EXPECT_EQ(box->GetEffectiveAccess(), forum->GetObject("Access"));
    EXPECT_TRUE(box->GetValue("DenyRead").IsEmpty());
    EXPECT_EQ(box->GetValue("DenyFull").GetInt(), 1);
    HSharedFolder* message = NewFolder(GetHiddenRoot(), "Message");
    HSharedFolder* record = NewFolder(message, "5");
    // Neither "5" nor "Message" has a record, so the climb ends at the hidden root, whose own
    // record denies reading.
    EXPECT_EQ(record->GetEffectiveAccess(), GetHiddenRoot()->GetObject("Access"));
    EXPECT_EQ(record->GetValue("DenyRead").GetInt(), 1);

    // A child "Access" of another class does not count.
    HSharedFolder* odd = NewFolder(GetCabinetRoot(), "Odd");
    ASSERT_EQ(odd->SetObject("Access", NewObject()), 1);
    // Without any governing record the result is null, and nothing is denied.
    EXPECT_EQ(NewFolder(odd, "In")->GetEffectiveAccess(), nullptr);
    EXPECT_TRUE(odd->GetValue("DenyRead").IsEmpty());
}

TEST_F(CabinetTest, FileAccessCanLiftButNeverAdd) {
    struct Case {
        int32_t folderLevel;
        int32_t fileLevel;  // -1: no own record
        int32_t denyRead;
    };
    // Folder level, file level, expected denial. In {0, 10, 0} the file's own record lifts the
    // folder's denial; in {10, 0, 0} the file's level 0 cannot take away what the folder allows.
    // Only when both deny, or the file has no record under a denying folder, is reading denied.
    const Case cases[] = {{0, -1, 1}, {0, 10, 0}, {0, 0, 1}, {10, -1, 0}, {10, 0, 0}, {10, 100, 0}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own group ID, 101 to 106, so no access record of an earlier case is
        // met again.
        HSharedFolder* folder = GetOrCreateGroupFolder(100 + ++n);
        SetAccess(folder, c.folderLevel);
        HTarget* file = static_cast<HTarget*>(db.CreateObject("Object"));
        ASSERT_EQ(AsCollection(GetCabinetFiles())->Add(file), 1);
        // A file belongs to two lists: the cabinet's list of files, by which the view finds it,
        // and the folder's "Files" relation, whose back link "Folder" leads to the governing
        // access.
        HObject* files = GetOrCreateRelation(folder, "Files", 2, "Folder", "FileList");
        ASSERT_EQ(AsCollection(files)->Add(file), 1);
        if (c.fileLevel >= 0) SetAccess(file, c.fileLevel);
        file->SetValue("Subject", HValue("S"));
        HSharedFile* view = GetSharedFileView(file->GetOID());
        EXPECT_EQ(view->GetValue("DenyRead").GetInt(), c.denyRead)
            << c.folderLevel << "/" << c.fileLevel;
        EXPECT_EQ(Text(view->GetValue("Subject")), "S");
    }
    // An unknown ID fails as soon as the view is requested. A file without a folder still gets a
    // view, which fails only when "DenyRead" needs the folder, and a view bound to no file fails
    // on every read tried here.
    EXPECT_EQ(CodeOf([] { GetSharedFileView(987654); }), 501);
    HTarget* loose = static_cast<HTarget*>(db.CreateObject("Object"));
    ASSERT_EQ(AsCollection(GetCabinetFiles())->Add(loose), 1);
    HSharedFile* view = GetSharedFileView(loose->GetOID());
    EXPECT_EQ(CodeOf([&] { view->GetValue("DenyRead"); }), 501);
    HSharedFile empty;
    EXPECT_EQ(CodeOf([&] { empty.GetValue("Subject"); }), 501);
    EXPECT_EQ(CodeOf([&] { empty.GetObject("Access"); }), 501);
}

TEST_F(CabinetTest, HitTest) {
    HSharedFolder* folder = NewFolder(GetCabinetRoot(), "Reports");
    HTarget* hit = NewStored("File");
    hit->SetValue("Subject", HValue("Monthly REPORT"));
    HTarget* miss = NewStored("File");
    miss->SetValue("Subject", HValue("Minutes"));
    HArgs hitArgs, missArgs, badArgs;
    hitArgs.Add(HValue(static_cast<HObject*>(hit)));
    missArgs.Add(HValue(static_cast<HObject*>(miss)));
    badArgs.Add(HValue("text"));
    // The search items name the values to look in, so only "Subject" is compared with the search
    // text.
    static_cast<HSearchItems*>(folder->GetObject("SearchItems"))->Add(HValue("Subject"));
    // Empty search text: empty for every object.
    EXPECT_TRUE(folder->Invoke("HitTest", &hitArgs).IsEmpty());
    EXPECT_TRUE(folder->Invoke("HitTest", nullptr).IsEmpty());
    folder->SetValue("SearchText", HValue("report"));
    // Case matters neither in the method name nor in the text: "report" is found in "Monthly
    // REPORT".
    EXPECT_EQ(folder->Invoke("hittest", &hitArgs).GetInt(), 1);
    EXPECT_TRUE(folder->Invoke("HitTest", &missArgs).IsEmpty());
    // An argument that is not an object counts as no hit, and an unknown method name also gives an
    // empty value; neither raises.
    EXPECT_TRUE(folder->Invoke("HitTest", &badArgs).IsEmpty());
    EXPECT_TRUE(folder->Invoke("Other", &hitArgs).IsEmpty());
    // Without argument the folder itself is tested.
    folder->SetValue("Subject", HValue("report folder"));
    EXPECT_EQ(folder->Invoke("HitTest", nullptr).GetInt(), 1);
}

}  // namespace

namespace {

// The breadcrumb as a page writes it: the embed writer leaves the escaped
// path unchanged (never escaped twice), and an independent HTML parser
// (Python's html.parser) finds the folder name as text and no element from
// it.
TEST_F(CabinetTest, BreadcrumbAsWrittenIntoAPage) {
    REQUIRE_COMPONENT(test_components::PythonHas("html.parser"), "python3 html.parser");
    HSharedFolder* a = NewFolder(GetCabinetRoot(), "<b>x</b> & \"y\"");
    HSharedFolder* b = NewFolder(a, "it's");
    // No indent base is set, so rank 2 gives the two non-breaking spaces expected in the "row"
    // paragraph.
    b->SetValue("Rank", HValue(2));
    const std::string path = Text(b->GetValue("Path"));
    const std::string indent = Text(b->GetValue("Indent"));
    // Buffering keeps the output in memory, where it can be fetched. The contents are copied out
    // before the buffer is cleared, and buffering is switched off again so that it does not carry
    // over into other tests.
    SetOutputBuffering(1, 0);
    ClearOutputBuffer();
    WriteOutput("<p id=\"crumb\">");
    WriteEmbedText(path.c_str());
    WriteOutput("</p><p id=\"row\">");
    WriteEmbedText(indent.c_str());
    WriteEmbedText(Text(b->GetValue("Path")).c_str());
    WriteOutput("</p>");
    HString page;
    GetOutputContents(page);
    ClearOutputBuffer();
    SetOutputBuffering(0, 0);
    const std::string html(page.GetText());
    // The path must occur in the page character for character. Escaping it a second time would
    // turn "&lt;" into "&amp;lt;", and the search would fail.
    EXPECT_NE(html.find(path), std::string::npos) << html;

    const std::string file = m_dir + "/page.html";
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(html.c_str(), out);
    std::fclose(out);
    // The parser records every start tag and gathers text under the ID of the latest tag that has
    // one. A folder name taken as markup would thus add a "b" to the tags and lose those
    // characters from the text.
    const std::string script =
        "import html.parser,sys\n"
        "class P(html.parser.HTMLParser):\n"
        "  def __init__(s):\n"
        "    super().__init__(convert_charrefs=True); s.tags=[]; s.text={}; s.cur=None\n"
        "  def handle_starttag(s,t,a):\n"
        "    s.tags.append(t); s.cur=dict(a).get('id', s.cur)\n"
        "  def handle_data(s,d):\n"
        "    s.text[s.cur]=s.text.get(s.cur,'')+d\n"
        "p=P(); p.feed(open(sys.argv[1],encoding='latin-1').read())\n"
        "print('tags', ' '.join(p.tags))\n"
        "print('crumb', repr(p.text.get('crumb')))\n"
        "print('row', repr(p.text.get('row')))\n";
    const std::string scriptFile = m_dir + "/parse.py";
    out = std::fopen(scriptFile.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(script.c_str(), out);
    std::fclose(out);
    const std::string parsed = RunCommand("python3 '" + scriptFile + "' '" + file + "'");
    std::remove(file.c_str());
    std::remove(scriptFile.c_str());
    // The line break belongs to the pattern: it proves that no further tag follows the two
    // paragraphs.
    EXPECT_NE(parsed.find("tags p p\n"), std::string::npos) << parsed;
    // Python's repr() puts the text in single quotes and, because it holds both kinds of quote,
    // writes the apostrophe with a backslash. Non-breaking spaces appear as \xa0.
    EXPECT_NE(parsed.find("crumb '<b>x</b> & \"y\" > it\\'s'"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("row '\\xa0\\xa0<b>x</b> & \"y\" > it\\'s'"), std::string::npos)
        << parsed;
}


// The same page read back by headless chromium (started here, stopped by
// its process ID): the folder name is text of the two paragraphs and no
// <b> element exists in the DOM.
TEST_F(CabinetTest, BreadcrumbInHeadlessChromium) {
    REQUIRE_COMPONENT(test_components::HaveChromium(), "chromium");
    HSharedFolder* a = NewFolder(GetCabinetRoot(), "<b>x</b> & \"y\"");
    a->SetValue("Rank", HValue(2));
    SetOutputBuffering(1, 0);
    ClearOutputBuffer();
    WriteOutput("<html><body><p id=\"crumb\">");
    WriteEmbedText(Text(a->GetValue("Path")).c_str());
    WriteOutput("</p><p id=\"row\">");
    WriteEmbedText(Text(a->GetValue("Indent")).c_str());
    WriteEmbedText(Text(a->GetValue("Path")).c_str());
    // The script puts its findings into the title, so they can be read from the dumped DOM: the
    // number of b elements and the text of both paragraphs, with each non-breaking space shown as
    // an underscore.
    WriteOutput("</p><script>document.title = document.getElementsByTagName('b').length + '|' +"
                " document.getElementById('crumb').textContent + '|' +"
                " document.getElementById('row').textContent.replace(/\\u00a0/g, '_');"
                "</script></body></html>");
    HString page;
    GetOutputContents(page);
    ClearOutputBuffer();
    SetOutputBuffering(0, 0);
    const std::string file = m_dir + "/page.html";
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(page.GetText(), out);
    std::fclose(out);
    std::string text;
    const bool ended = test_components::ChromiumDom(file, m_dir, &text);
    // The profile, the dump and the page are removed before the assertion, which would otherwise
    // leave the test early and keep them on disk.
    RunCommand("rm -rf '" + m_dir + "/chromium_profile' '" + m_dir + "/chromium_dom.txt' '" + file +
               "'");
    ASSERT_TRUE(ended) << "chromium did not finish";
    // In text the browser writes back &, < and > as entities but leaves double quotes as they are,
    // so this differs from the path, where they are &quot;.
    const std::string name = "&lt;b&gt;x&lt;/b&gt; &amp; \"y\"";
    EXPECT_NE(text.find("<title>0|" + name + "|__" + name + "</title>"), std::string::npos)
        << text;
}

}  // namespace
