// Folders of the database application: the tree and its checks, access
// settings handed down the tree, the visible listing with its depth limit,
// paths and indents, open folders of signed-in users and of visitors (the
// cookie read back by Python's http.cookiejar).

#include "db/HDBFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "DBViewSupport.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPageOutput.h"
#include "server/HCookie.h"
#include "server/HEnv.h"
#include "server/HObjectPath.h"
#include "odb/HObjectCasts.h"

using namespace db_test;

namespace {

// Tests act on folders by ID: Make creates one, and the short helpers look it up again at each
// use. SetAccess writes rights that spread to the folders below, and Listing shows what a user or
// visitor would see of the tree as a result. Which folders are open comes from the signed-in
// user's personal list or, with nobody signed in, from the visitor array that is loaded from a
// cookie. That array and the cookie and environment caches outlive a test, so they are cleared
// both before and after each one.
class FolderTest : public DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        ResetDBFoldersForVisitor();
        unsetenv("HTTP_COOKIE");
        ResetCookieState();
        // The cache is dropped after the variable is unset. The other way round, something read in
        // between could bring the old cookie back.
        ResetEnvironmentCache();
    }
    void TearDown() override {
        ResetDBFoldersForVisitor();
        unsetenv("HTTP_COOKIE");
        ResetCookieState();
        ResetEnvironmentCache();
        DBFixture::TearDown();
    }

    // Parent 0 stands for the root folder. The ID is returned and not the object, since the
    // helpers below all start from an ID.
    uint32_t Make(uint32_t parent, const char* name) {
        return CreateDBFolder(parent, name, "memo", nullptr)->GetOID();
    }
    HObject* F(uint32_t id) { return GetDBFolderByID(id); }
    HDBFolder* Folder(uint32_t id) { return dynamic_cast<HDBFolder*>(F(id)); }
    HObject* ParentOf(uint32_t id) { return GetDBFolderParent(F(id)); }
    // Gives null when the folder has no settings of its own, which the tests keep apart from
    // settings that grant nothing.
    HDBAccess* AccessOf(uint32_t id) { return FindDBAccessChild(F(id), "Access"); }
    // Zero arguments are left out of the list. SetAccess(id, 0) therefore stores an empty list,
    // which shuts the folder for everybody, and not the absence of settings. A single user's
    // rights are filed under the user's ID in decimal.
    void SetAccess(uint32_t id, int32_t all, uint32_t user = 0, int32_t userBits = 0) {
        HProperties values;
        if (all != 0) values.Add("All")->value.SetInt(all);
        if (user != 0) values.Add(std::to_string(user).c_str())->value.SetInt(userBits);
        SetDBFolderAccess(F(id), values);
    }
    // The visible tree from the root: "Indent|Name|Path" per folder.
    std::vector<std::string> Listing() {
        auto* root = dynamic_cast<HDBFolder*>(GetOrCreateDBRootFolder());
        std::vector<std::string> lines;
        // Asked for as a collection, the root yields the visible folders below it, at every depth
        // and in display order, but not itself.
        HCollection* tree = static_cast<HCollection*>(root->QueryType(HTYPE_COLLECTION));
        for (HIterator* it = tree->GetIterator(); it->HasNext();) {
            HObject* folder = it->GetNext();
            // Each computed value is read before the next is asked for.
            std::string line = folder->GetValue("Indent").GetText();
            line += std::string("|") + folder->GetValue("Name").GetText();
            line += std::string("|") + folder->GetValue("Path").GetText();
            lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(FolderTest, CreateChecksAndInheritsAccess) {
    const uint32_t a = Make(0, "A");
    EXPECT_EQ(GetOrCreateDBRootFolder(), ParentOf(a));
    EXPECT_EQ(GetOrCreateDBRootFolder(),
              static_cast<HTarget*>(DBRoot()->QueryType(HTYPE_TARGET))->GetRelation("Root"));
    // A null HTML memo leaves the property unset, so reading it gives an empty value.
    EXPECT_EQ(HValue::TYPE_EMPTY, F(a)->GetValue("MemoHtml").GetType());
    // A name of blanks alone counts as no name. Raised reports a letter for the kind of thing
    // thrown, followed by its code.
    EXPECT_EQ("S10204", Raised([&] { Make(0, " \t"); }));
    // A name in use: the database application's name check throws its
    // code as a bare int.
    EXPECT_EQ("I13701", Raised([&] { Make(0, "A"); }));
    EXPECT_EQ("S501", Raised([&] { Make(999999, "X"); }));

    SetAccess(a, 1);
    const uint32_t b = Make(a, "B");
    ASSERT_NE(nullptr, AccessOf(b)) << "a new folder takes its parent's settings";
    // The qualified call runs HRecord's own GetValue, so the stored number is read and no override
    // in HDBAccess can answer in its place.
    EXPECT_EQ(1, AccessOf(b)->HRecord::GetValue("All").GetInt());
    const uint32_t c = Make(b, "C");
    // A change at the top reaches every descendant, entries included.
    SetAccess(a, 3, userIDs.at(1), 15);
    for (uint32_t id : {b, c}) {
        ASSERT_NE(nullptr, AccessOf(id));
        EXPECT_EQ(3, AccessOf(id)->HRecord::GetValue("All").GetInt());
        EXPECT_EQ(15, AccessOf(id)->HRecord::GetItem(userIDs.at(1)).GetInt());
        // The time of change is stamped on the copies too, not only on the folder where the change
        // was made.
        EXPECT_EQ(settings_test::kRunTime, AccessOf(id)->HRecord::GetValue("MTime").GetInt());
    }
}

TEST_F(FolderTest, MovesCheckTheTargetAndCarryAccess) {
    const uint32_t a = Make(0, "A");
    const uint32_t b = Make(a, "B");
    const uint32_t c = Make(b, "C");
    const uint32_t plain = Make(0, "Plain");
    SetAccess(a, 1);
    ASSERT_NE(nullptr, AccessOf(c));

    // To the current parent: nothing, the settings stay.
    EXPECT_FALSE(MoveDBFolder(F(b), a));
    // Had the move been carried out, the settings might have been handed down again; a move to the
    // present parent returns false and leaves everything alone.
    EXPECT_NE(nullptr, AccessOf(c));
    // Into its own subtree or under itself: refused, the tree as before.
    for (uint32_t target : {a, b, c}) {
        // The three targets are the folder itself, its child and its grandchild. Each would cut
        // the branch off from the root in a loop, so the check has to come before anything is
        // changed; the lines below confirm that the tree and settings are intact.
        EXPECT_EQ("Q13791", Raised([&] { MoveDBFolder(F(a), target); })) << target;
        EXPECT_EQ(GetOrCreateDBRootFolder(), ParentOf(a));
        EXPECT_EQ(F(a), ParentOf(b));
        EXPECT_EQ(F(b), ParentOf(c));
        EXPECT_NE(nullptr, AccessOf(a));
    }
    // A parent without settings strips the whole moved subtree.
    EXPECT_TRUE(MoveDBFolder(F(b), plain));
    EXPECT_EQ(F(plain), ParentOf(b));
    // "Plain" has no settings, and the moved folder takes over that state, as does C below it,
    // although both had inherited some from A.
    EXPECT_EQ(nullptr, AccessOf(b));
    EXPECT_EQ(nullptr, AccessOf(c));
    EXPECT_EQ(0, Collection(static_cast<HTarget*>(F(a)->QueryType(HTYPE_TARGET))
                                ->GetRelationOfKind("Folders", 2))
                     ->GetCount());

    // A parent that denies the signed-in user, or gives nobody rights.
    SignIn(1);
    const uint32_t shut = Make(0, "Shut");
    // Only the first user gets rights here, while the second is signed in. With "All" left out,
    // nothing applies to the second user and the move is refused.
    SetAccess(shut, 0, userIDs.at(0), 15);
    EXPECT_EQ("Q13791", Raised([&] { MoveDBFolder(F(b), shut); }));
    const uint32_t nobody = Make(0, "Nobody");
    // The empty list grants rights to nobody, which is refused as well. "Plain" above, with no
    // list at all, was accepted.
    SetAccess(nobody, 0);
    EXPECT_EQ("Q13791", Raised([&] { MoveDBFolder(F(b), nobody); }));
    EXPECT_EQ(F(plain), ParentOf(b));
    // A name taken in the new parent.
    const uint32_t other = Make(0, "Other");
    Make(other, "B");
    // The name check looks at the new parent's folders: "B" was unique where it stood but clashes
    // in "Other".
    EXPECT_EQ("I13701", Raised([&] { MoveDBFolder(F(b), other); }));
    EXPECT_EQ(F(plain), ParentOf(b));
}

TEST_F(FolderTest, EditRenamesMovesAndKeepsTheOldNameOnRefusal) {
    const uint32_t a = Make(0, "A");
    const uint32_t b = Make(0, "B");
    const uint32_t c = Make(a, "C");
    EditDBFolder(c, a, "C", "m", nullptr);  // its own name is no clash
    EditDBFolder(c, a, "C2", "new memo", "<b>x</b>");
    EXPECT_STREQ("C2", F(c)->GetValue("Name").GetText());
    EXPECT_STREQ("<b>x</b>", F(c)->GetValue("MemoHtml").GetText());
    Make(a, "Taken");
    // The clash is found before the folder is touched, so the name set earlier is still there
    // afterwards.
    EXPECT_EQ("I13701", Raised([&] { EditDBFolder(c, a, "Taken", "m", nullptr); }));
    EXPECT_STREQ("C2", F(c)->GetValue("Name").GetText());
    EXPECT_EQ("S10204", Raised([&] { EditDBFolder(c, a, "", "m", nullptr); }));
    // Moved: its new ancestors become open for the visitor.
    EditDBFolder(c, b, "C2", "m", nullptr);
    EXPECT_EQ(F(b), ParentOf(c));
    // Nobody is signed in, so the opened ancestors go into the visitor array, the root among them.
    // Otherwise the folder would vanish from view after the move.
    EXPECT_TRUE(IsDBFolderOpenForVisitor(b));
    EXPECT_TRUE(IsDBFolderOpenForVisitor(GetOrCreateDBRootFolder()->GetOID()));
    // The root takes only the memo.
    EditDBFolder(0, b, "", "root memo", nullptr);
    // The call passed ID 0 with another parent and an empty name. For other folders that name
    // raises S10204; for the root both are ignored, and it still has no parent.
    EXPECT_STREQ("root memo", GetOrCreateDBRootFolder()->GetValue("Memo").GetText());
    EXPECT_EQ(nullptr, GetDBFolderParent(GetOrCreateDBRootFolder()));
}

TEST_F(FolderTest, DeleteRefusesFoldersThatHoldSomething) {
    const uint32_t a = Make(0, "A");
    const uint32_t b = Make(a, "B");
    EXPECT_EQ("S10103", Raised([&] { DeleteDBFolder(a); }));
    // A database blocks deletion just as a sub-folder does, so a folder must be empty of both.
    AddDatabaseToFolder(F(b))->SetString("Name", "Ledger");
    EXPECT_EQ("S10103", Raised([&] { DeleteDBFolder(b); }));
    const uint32_t empty = Make(a, "Empty");
    DeleteDBFolder(empty);
    // The ID is already unknown within the same run, and the parent's count falls from two to one.
    // After the commit the checks are repeated to see that the deletion was stored and its sibling
    // kept.
    EXPECT_EQ("S501", Raised([&] { GetDBFolderByID(empty); }));
    EXPECT_EQ(1, Collection(static_cast<HTarget*>(F(a)->QueryType(HTYPE_TARGET))
                                ->GetRelationOfKind("Folders", 2))
                     ->GetCount());
    CommitRun();
    EXPECT_EQ("S501", Raised([&] { GetDBFolderByID(empty); }));
    EXPECT_STREQ("B", F(b)->GetValue("Name").GetText());
}

TEST_F(FolderTest, ListingStopsBelowDepthTenAndGivesPaths) {
    // A chain of twelve folders, all open for the visitor.
    std::vector<uint32_t> chain;
    uint32_t parent = 0;
    for (int i = 1; i <= 12; ++i) {
        parent = Make(parent, ("L" + std::to_string(i)).c_str());
        chain.push_back(parent);
        // A folder's children are listed only while it is open. Without this line the listing
        // would end at the first level and never reach the depth limit.
        AddDBFolderForVisitor(parent);
    }
    const uint32_t side = Make(chain[0], "Side");
    const std::vector<std::string> lines = Listing();
    // Ten of the twelve levels appear, plus "Side": eleven lines.
    ASSERT_EQ(11u, lines.size()) << testing::PrintToString(lines);
    std::string indent;
    std::string path;
    for (int i = 1; i <= 10; ++i) {
        // The expected indent and path grow with the loop. At the third level the line is three
        // "&nbsp;", then L3, then "L1 > L2 > L3".
        indent += "&nbsp;";
        path += (i > 1 ? " > L" : "L") + std::to_string(i);
        EXPECT_EQ(indent + "|L" + std::to_string(i) + "|" + path, lines[i - 1]);
    }
    // "Side" is on the second level but comes last, because the listing finishes the whole branch
    // of L2 before it goes on to the next sibling.
    EXPECT_EQ("&nbsp;&nbsp;|Side|L1 > Side", lines[10]);
    // Outside a listing the path is walked up.
    EXPECT_STREQ("L1 > L2", Folder(chain[1])->GetValue("Path").GetText());
    EXPECT_STREQ("", GetOrCreateDBRootFolder()->GetValue("Path").GetText());
    // A renamed ancestor shows in the next path asked for.
    EditDBFolder(chain[0], 0, "Top", "", nullptr);
    EXPECT_STREQ("Top > L2", Folder(chain[1])->GetValue("Path").GetText());
    // This rename bypasses EditDBFolder and still shows in the path of the folder below, so no
    // path may be remembered across a change of name.
    F(chain[1])->SetString("Name", "Second");
    EXPECT_STREQ("Top > Second > L3", Folder(chain[2])->GetValue("Path").GetText());

    // Closed folders hide their subtrees; a shut folder is closed.
    RemoveDBFolderForVisitor(chain[1]);
    // A closed folder is itself still listed; only what lies under it disappears. That leaves the
    // top folder, the closed one and "Side".
    EXPECT_EQ(3u, Listing().size());
    AddDBFolderForVisitor(chain[1]);
    SetAccess(chain[1], 0);
    // The folder was just put back into the visitor array, yet it counts as closed, because being
    // shut to the reader outweighs being marked open. "Side" is not below it and keeps its rights.
    EXPECT_EQ(1, Folder(chain[1])->GetValue("DenyRead").GetInt());
    EXPECT_EQ(0, Folder(chain[1])->GetValue("IsOpen").GetInt());
    EXPECT_EQ(0, Folder(side)->GetValue("DenyRead").GetInt());
    EXPECT_EQ(3u, Listing().size());
    // The in-memory override wins (L3 took the shut settings too).
    Folder(chain[1])->SetValue("IsOpen", HValue(7));
    // The value set in memory opens the second folder despite its settings, which brings L3 into
    // view. L3 is shut in its turn, so the listing stops there with four lines.
    EXPECT_EQ(4u, Listing().size());
    Folder(chain[1])->SetValue("Rank", HValue(-3));
    // A negative rank reads back as 0.
    EXPECT_EQ(0, Folder(chain[1])->GetValue("Rank").GetInt());
}

TEST_F(FolderTest, SignedInUserKeepsOpenFoldersInPersonalData) {
    const uint32_t a = Make(0, "A");
    const uint32_t b = Make(a, "B");
    const uint32_t c = Make(b, "C");
    const uint32_t leaf = Make(0, "Leaf");
    const uint32_t shut = Make(0, "Shut");
    Make(shut, "Inside");
    SetAccess(shut, 0);
    SignIn(0);
    HObject* list = GetOpenDBFoldersList();
    ASSERT_NE(nullptr, list);
    // The list is an ordinary object in the user's personal data and can be reached by name from
    // there.
    EXPECT_EQ(list, GetGeneralSystem()->GetObject("Personal")->GetObject("DB")->GetObject(
                        "OpenFolders"));
    EXPECT_NE(nullptr, AsVector(list));
    EXPECT_FALSE(AreDBFolderAncestorsOpen(list, F(c)));
    // Opens the folders above C, which are A and B. A then reports itself open through the user's
    // list, while the visitor array remains as it was.
    MarkDBFolderAncestorsOpen(list, F(c));
    EXPECT_TRUE(AreDBFolderAncestorsOpen(list, F(c)));
    EXPECT_EQ(1, Folder(a)->GetValue("IsOpen").GetInt());
    EXPECT_FALSE(IsDBFolderOpenForVisitor(a)) << "the visitor array is not touched";

    // Everything open that has sub-folders and is not shut.
    OpenAllDBFolders(list);
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < AsVector(list)->GetCount(); ++i) {
        ids.push_back(AsVector(list)->GetAt(i).GetDWord());
    }
    // C and "Leaf" have no sub-folders, and "Shut" has one but may not be read, so just A and B
    // are left, once each even though they were already open.
    EXPECT_EQ((std::vector<uint32_t>{a, b}), ids);
    (void)leaf;

    // Closing an ancestor of the selection selects the closed folder.
    EXPECT_EQ(static_cast<int32_t>(a), CloseDBFolder(list, a, HValue(static_cast<int32_t>(c))).GetInt());
    EXPECT_FALSE(AsVector(list)->Contains(HValue(static_cast<int32_t>(a))));
    // CloseDBFolder returns the folder to be selected afterwards. C lies below A, so closing A
    // moved the selection to A; "Leaf" is no ancestor of C, so C stays selected. A selection that
    // is not a number, such as "T", comes back unchanged, but an unknown number raises S501.
    EXPECT_EQ(static_cast<int32_t>(c), CloseDBFolder(list, leaf, HValue(static_cast<int32_t>(c))).GetInt());
    EXPECT_STREQ("T", CloseDBFolder(list, b, HValue("T")).GetText());
    EXPECT_EQ("S501", Raised([&] { CloseDBFolder(list, b, HValue(999999)); }));
    SignOut();
    // Without a signed-in user there is no personal list, and null is returned.
    EXPECT_EQ(nullptr, GetOpenDBFoldersList());
}

// The visitor array from and to the cookie "DBFolder".
TEST_F(FolderTest, VisitorCookieIsParsedStrictlyAndWrittenBack) {
    // Entries are taken only if they are plain positive numbers that fit 32 bits. From this value
    // the letter, the number that is too long, the empty entry, the 0 and the two signed numbers
    // fall out, and the second 3 is a duplicate, which leaves 3 and 7.
    setenv("HTTP_COOKIE", "x=1; DBFolder=3:x:99999999999:7::0:-4:+5:3", 1);
    ResetEnvironmentCache();
    EXPECT_EQ((std::vector<uint32_t>{3, 7}), GetDBFoldersForVisitor());
    // The array is kept once the cookie has been parsed. To read another cookie, both this array
    // and the environment cache must be dropped first.
    ResetDBFoldersForVisitor();
    std::string many = "DBFolder=";
    for (int i = 1; i <= 1500; ++i) many += (i > 1 ? ":" : "") + std::to_string(i);
    setenv("HTTP_COOKIE", many.c_str(), 1);
    ResetEnvironmentCache();
    // A longer cookie is cut off at the limit instead of being refused as a whole.
    EXPECT_EQ(kMaxVisitorFolders, GetDBFoldersForVisitor().size());
    // The largest 32-bit number is still a valid ID, and the next one up is skipped rather than
    // wrapped round to 0, as the size of 1 confirms.
    EXPECT_EQ(4294967295u, [] {
        ResetDBFoldersForVisitor();
        setenv("HTTP_COOKIE", "DBFolder=4294967295:4294967296", 1);
        ResetEnvironmentCache();
        return GetDBFoldersForVisitor().at(0);
    }());
    EXPECT_EQ(1u, GetDBFoldersForVisitor().size());
}

TEST_F(FolderTest, VisitorCookieReadByPythonsCookieJar) {
    REQUIRE_COMPONENT(test_components::PythonHas("http.cookiejar"), "python3");
    // The script's address decides the cookie's path: for /cgi-bin/app/index.cgi it must be the
    // directory, /cgi-bin/app/.
    setenv("SCRIPT_NAME", "/cgi-bin/app/index.cgi", 1);
    setenv("SERVER_NAME", "www.example.jp", 1);
    setenv("SERVER_PORT", "80", 1);
    setenv("HTTP_COOKIE", "DBFolder=3", 1);
    ResetEnvironmentCache();
    HPageOutput::Instance().Reset();
    // Captured headers can be read back as text, so the test sees the lines exactly as they would
    // be sent.
    HPageOutput::Instance().SetCapture(true);
    AddDBFolderForVisitor(7);
    AddDBFolderForVisitor(12);
    // Adding 7 again must not repeat it. Together with the 3 from the incoming cookie the array
    // becomes 3, 7, 12.
    AddDBFolderForVisitor(7);
    SaveDBFoldersCookie();
    // The text is copied out before the Reset that follows discards the captured output.
    const std::string lines = HPageOutput::Instance().GetCaptured().GetText();
    HPageOutput::Instance().Reset();
    // The fixture clears only HTTP_COOKIE, so the variables set in this test are removed here.
    for (const char* name : {"SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT"}) unsetenv(name);

    // This has to be a writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/qorin_dbfolder_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::ofstream(std::string(dir) + "/lines", std::ios::binary) << lines;
    // The script rebuilds a response from the header lines and lets the cookie jar judge it
    // against the request's address. A cookie that breaks the jar's rules on domain or path is not
    // printed, so the output proves acceptance as well as content.
    std::ofstream(std::string(dir) + "/read.py") << R"PY(
import email.message, http.cookiejar, sys, urllib.request
msg = email.message.Message()
for line in open(sys.argv[1], 'rb').read().decode('latin-1').split('\r\n'):
    if line:
        name, _, value = line.partition(': ')
        msg[name] = value
class Response:
    def info(self):
        return msg
request = urllib.request.Request('http://www.example.jp/cgi-bin/app/index.cgi')
for c in http.cookiejar.CookieJar().make_cookies(Response(), request):
    print('%s=%s|%s' % (c.name, c.value, c.path))
)PY";
    const std::string out = test_components::CommandOutput(
        "python3 '" + std::string(dir) + "/read.py' '" + std::string(dir) + "/lines'");
    // The directory is removed before the result is compared, so a failing test leaves nothing
    // behind.
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    EXPECT_EQ("DBFolder=3:7:12|/cgi-bin/app/\n", out) << lines;
}

}  // namespace
