/*
 * Exercises the cabinet's basic functions on a test store: folders and lists made on first use, ID
 * lookup, size limits, locks, trash and hidden folders. Refusals are compared as numbers, since
 * CodeOf turns a thrown HServerException into its code. Two tests also compare the live objects
 * with text from an independent reader of the stored data, searched through Has. Steps within a
 * test build on each other, because many checks first show that something is absent and then that
 * a call has made it.
 */
#include <string>

#include "QorinObject/Cabinet/CabinetTestSupport.h"
#include "VESKTools/HServerException.h"
#include "server/HServer.h"

using namespace cabinet_test;

namespace {

// Returns 0 when the call throws nothing. Exceptions of other types pass through and fail the
// test.
int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Matches anywhere in the text, so a check may name just the tail of a row, such as " back Cabinet
// kind 4".
bool Has(const std::string& text, const std::string& line) {
    return text.find(line) != std::string::npos;
}

// The committed layout of a fresh cabinet, decoded by the independent
// reader: the relations with their kinds and back links, the hidden root's
// empty access record, a folder's "Files" list of class "FileList".
TEST_F(CabinetTest, FreshCabinetLayoutReadBackFromTheFile) {
    REQUIRE_COMPONENT(!Source().empty() && test_components::PythonHas(""),
                      "python3 or QORIN_SOURCE_DIR");
    const uint32_t cabinet = GetCabinet()->GetOID();
    // The null checks must come before the getters: GetCabinetRoot makes "Folders" and
    // GetCabinetFiles makes "Files" on first use, and an earlier call would hide that.
    EXPECT_EQ(GetCabinet()->GetObject("Folders"), nullptr);
    HSharedFolder* root = GetCabinetRoot();
    EXPECT_NE(GetCabinet()->GetObject("Folders"), nullptr);
    EXPECT_EQ(GetCabinet()->GetObject("Files"), nullptr);
    GetCabinetFiles();
    EXPECT_NE(GetCabinet()->GetObject("Files"), nullptr);
    EXPECT_EQ(GetCabinetRoot(), root);
    HSharedFolder* hidden = GetHiddenRoot();
    EXPECT_EQ(GetHiddenRoot(), hidden);
    ASSERT_NE(hidden->GetObject("Access"), nullptr);
    HSharedFolder* group = GetOrCreateGroupFolder(7);
    HSharedFolder* folder = NewFolder(root, "Work");
    HObject* files = GetOrCreateRelation(folder, "Files", 2, "Folder", "FileList");
    ASSERT_NE(dynamic_cast<HFileList*>(files), nullptr);
    GetOrCreateRelation(GetCabinet(), "Trush", 2, "Folder", "Relation");
    // The reader's rows name objects by ID, so the IDs are collected here for building the
    // expected text.
    const uint32_t rootID = root->GetOID(), hiddenID = hidden->GetOID(),
                   groupID = group->GetOID(), folderID = folder->GetOID();
    const uint32_t accessID = hidden->GetObject("Access")->GetOID();
    const uint32_t filesID = files->GetOID();

    const std::string rows = ReadRelations();
    // A row starts with the owner's ID and class, followed by the link. With a cabinet of ID 5 and
    // a root of ID 8 it reads "5 Object relation Root -> 8 back Cabinet kind 0".
    const std::string head = std::to_string(cabinet) + " Object ";
    EXPECT_TRUE(Has(rows, head + "relation Root -> " + std::to_string(rootID) +
                              " back Cabinet kind 0"))
        << rows;
    EXPECT_TRUE(Has(rows, head + "relation HiddenRoot -> " + std::to_string(hiddenID) +
                              " back Cabinet kind 0"))
        << rows;
    // The list's own ID is not collected above, so the start and the tail of the row are looked
    // for separately.
    EXPECT_TRUE(Has(rows, head + "relation Groups -> ")) << rows;
    EXPECT_TRUE(Has(rows, " back Cabinet kind 4")) << rows;
    EXPECT_TRUE(Has(rows, head + "relation Trush -> ")) << rows;
    EXPECT_TRUE(Has(rows, " back Folder kind 2")) << rows;
    EXPECT_TRUE(Has(rows, head + "object Files -> ")) << rows;
    EXPECT_TRUE(Has(rows, head + "object Folders -> ")) << rows;
    EXPECT_TRUE(Has(rows, std::to_string(hiddenID) + " SharedFolder object Access -> " +
                              std::to_string(accessID)))
        << rows;
    // The hidden root's access record exists but must have no item rows.
    EXPECT_FALSE(Has(rows, std::to_string(accessID) + " Access item")) << rows;
    EXPECT_TRUE(Has(rows, std::to_string(folderID) + " SharedFolder relation Files -> " +
                              std::to_string(filesID) + " back Folder kind 2"))
        << rows;
    EXPECT_TRUE(Has(rows, std::to_string(filesID) + " FileList list 0")) << rows;
    EXPECT_TRUE(Has(rows, std::to_string(folderID) + " SharedFolder relation Parent -> " +
                              std::to_string(rootID) + " back Folders kind 1"))
        << rows;
    // The one map entry is the folder made for group 7.
    EXPECT_TRUE(Has(rows, "DWordRelation map 1")) << rows;
    // A group folder is reached through the "Groups" map and has no parent, unlike "Work", which
    // hangs under the root.
    EXPECT_FALSE(Has(rows, std::to_string(groupID) + " SharedFolder relation Parent")) << rows;
}

// The Get functions throw 501 for an unknown ID, while FindCabinetFile answers null, so callers of
// the latter must check the result.
TEST_F(CabinetTest, MissingCabinetAndMembersAre501) {
    EXPECT_EQ(CodeOf([] { GetCabinetFolder(999999); }), 501);
    EXPECT_EQ(CodeOf([] { GetCabinetFile(999999); }), 501);
    EXPECT_EQ(FindCabinetFile(999999), nullptr);
    db.GetRoot()->RemoveObject("Cabinet");
    EXPECT_EQ(CodeOf([] { GetCabinet(); }), 501);
    // Without a cabinet no folder is hidden.
    HSharedFolder* loose = AddChild<HSharedFolder>("SharedFolder", "Loose");
    // Reading "IsHidden" must give 0 here and not pass on the 501 that GetCabinet now throws.
    EXPECT_EQ(loose->GetValue("IsHidden").GetInt(), 0);
}

// The first argument is a group and the second a folder ID. A folder ID other than 0 wins, then
// the group's folder, then the root.
TEST_F(CabinetTest, ResolveFolderIDMakesOneGroupFolder) {
    const uint32_t root = GetCabinetRoot()->GetOID();
    EXPECT_EQ(ResolveCabinetFolderID(0, 0), root);
    EXPECT_EQ(GetCabinetFolder(0)->GetOID(), root);
    const uint32_t first = ResolveCabinetFolderID(12, 0);
    EXPECT_NE(first, root);
    // Counted after the group folder was made, so the repeated call below must find that folder
    // and add none.
    const uint32_t count = AsCollection(GetCabinetFolders())->GetCount();
    EXPECT_EQ(ResolveCabinetFolderID(12, 0), first);
    EXPECT_EQ(static_cast<uint32_t>(AsCollection(GetCabinetFolders())->GetCount()), count);
    // The ID comes back as given, although no folder 555 was made here.
    EXPECT_EQ(ResolveCabinetFolderID(12, 555), 555u);
    HTarget* group = GetCabinetFolder(first);
    EXPECT_EQ(group->GetValue("GID").GetInt(), 12);
    EXPECT_EQ(group->GetRelation("Parent"), nullptr);
    // Kept across a commit.
    CommitAndReopen();
    // Compares the number alone, since object pointers taken before the reopening should not be
    // used after it.
    EXPECT_EQ(ResolveCabinetFolderID(12, 0), first);
}

TEST_F(CabinetTest, FileLimitsTable) {
    REQUIRE_COMPONENT(!Source().empty() && test_components::PythonHas(""),
                      "python3 or QORIN_SOURCE_DIR");
    struct Case {
        int32_t standard, attached;
        bool accepted;
    };
    // Both limits run from 0 to 102400. Once the standard limit is set, the attached one must lie
    // between 1 and that limit: 500 with 500 passes, 500 with 0 or 501 does not. A standard limit
    // of 0 sets no such bound, so 0 with 102400 passes.
    const Case cases[] = {{0, 0, true},      {0, 102400, true}, {500, 500, true},
                          {500, 1, true},    {500, 0, false},   {500, 501, false},
                          {0, -1, false},    {102401, 0, false}, {-1, 0, false}};
    // Hold the last accepted pair, so that a refused case proves it left both settings alone. The
    // first case is accepted, so -1 is never compared.
    int32_t lastS = -1, lastA = -1;
    for (const Case& c : cases) {
        const int32_t code = CodeOf([&] { SetCabinetFileLimits(c.standard, c.attached); });
        EXPECT_EQ(code, c.accepted ? 0 : 10201) << c.standard << "," << c.attached;
        if (c.accepted) {
            lastS = c.standard;
            lastA = c.attached;
        }
        HObject* settings = db.GetRoot()->GetObject("Config")->GetObject("Cabinet");
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->GetValue("StandardFileLimit").GetInt(), lastS);
        EXPECT_EQ(settings->GetValue("AttachedFileLimit").GetInt(), lastA);
    }
    // The last accepted pair was 500 and 1. Settings are stored in kilobytes and returned in
    // bytes, so these read 512000 and 1024; true asks for the attached limit.
    EXPECT_EQ(GetCabinetFileLimit(false), 500 * 1024);
    EXPECT_EQ(GetCabinetFileLimit(true), 1024);
    // The stored record, decoded by the independent reader.
    const uint32_t oid = db.GetRoot()->GetObject("Config")->GetObject("Cabinet")->GetOID();
    const std::string record = ReadRecord(oid);
    EXPECT_TRUE(Has(record, "property StandardFileLimit int 500")) << record;
    EXPECT_TRUE(Has(record, "property AttachedFileLimit int 1")) << record;
    // Folder limits follow the folder's tree.
    HSharedFolder* hidden = NewFolder(GetHiddenRoot(), "Forum");
    HSharedFolder* shown = NewFolder(GetCabinetRoot(), "Work");
    // A folder below the hidden root gets the attached limit, one below the visible root the
    // standard limit.
    EXPECT_EQ(GetFolderFileSizeLimit(hidden->GetOID()), 1024);
    EXPECT_EQ(GetFolderFileSizeLimit(shown->GetOID()), 500 * 1024);
}

TEST_F(CabinetTest, FileLimitsFromArgumentsAndWithoutSettings) {
    // Without stored settings the limit reads 0 and nothing is thrown.
    EXPECT_EQ(GetCabinetFileLimit(false), 0);
    HCGIArgs args;
    args.Add("StandardFileLimit")->value.SetText("300");
    args.Add("AttachedFileLimit")->value.SetText("20");
    SetCabinetFileLimits(args);
    EXPECT_EQ(GetCabinetFileLimit(false), 300 * 1024);
    EXPECT_EQ(GetCabinetFileLimit(true), 20 * 1024);
    // With one argument absent the whole call is refused, and the attached limit of 20 set before
    // stays in force.
    HCGIArgs missing;
    missing.Add("StandardFileLimit")->value.SetText("300");
    EXPECT_EQ(CodeOf([&] { SetCabinetFileLimits(missing); }), 10201);
    EXPECT_EQ(GetCabinetFileLimit(true), 20 * 1024);
}

// From a request the limits need an administrator; the stored settings
// stay untouched on refusal.
class AdminSystem : public TestSystem {
public:
    bool IsAdministrator() override { return admin; }
    // Looked up at each call, so the test can grant the right halfway through without building
    // another system.
    bool admin = false;
};

TEST_F(CabinetTest, FileLimitsFromARequestNeedAnAdministrator) {
    // Runs before a server is set, so it needs no administrator and leaves known values for the
    // refusal to preserve.
    SetCabinetFileLimits(100, 10);
    auto system = std::make_unique<AdminSystem>();
    // The replacement works on the same store, so the limits saved above remain visible through
    // it.
    system->store = &db;
    m_system.reset();
    ResetGeneralObjects();
    HServer server;  // not run: a request, not the command line
    HServerContext::Instance().SetServer(&server);
    EXPECT_EQ(CodeOf([] { SetCabinetFileLimits(200, 20); }), 10103);
    EXPECT_EQ(GetCabinetFileLimit(false), 100 * 1024);
    system->admin = true;
    EXPECT_EQ(CodeOf([] { SetCabinetFileLimits(200, 20); }), 0);
    EXPECT_EQ(GetCabinetFileLimit(false), 200 * 1024);
    // The server is a local object, so the context must let go of its address before the test
    // returns.
    HServerContext::Instance().SetServer(nullptr);
}

TEST_F(CabinetTest, FilesLocksAndTrash) {
    HObject* files = GetCabinetFiles();
    HTarget* file = static_cast<HTarget*>(db.CreateObject("Object"));
    ASSERT_EQ(AsCollection(files)->Add(file), 1);
    const uint32_t id = file->GetOID();
    EXPECT_EQ(GetCabinetFile(id), file);
    EXPECT_FALSE(IsCabinetFileRemoved(id));
    // An ID that names no file counts as removed, the same as a file in the trash.
    EXPECT_TRUE(IsCabinetFileRemoved(id + 1000));
    HObject* trash = GetOrCreateRelation(GetCabinet(), "Trush", 2, "Folder", "Relation");
    ASSERT_EQ(AsCollection(trash)->Add(file), 1);
    EXPECT_TRUE(IsCabinetFileRemoved(id));
    // A file in the trash stays in the cabinet's file list, so finding it does not mean that it is
    // still in use.
    EXPECT_NE(FindCabinetFile(id), nullptr);

    // Lock holder: only while the user still exists.
    HTarget* user = NewStored("User");
    ASSERT_EQ(AsCollection(db.GetRoot()->GetObject("Users"))->Link(user), 1);
    EXPECT_EQ(GetFileLockHolder(file), 0u);
    // "Editor" holds the user's object ID. The holder is looked up among the users, so the ID
    // raised by 5000, which belongs to nobody, reads as no lock.
    file->SetValue("Editor", HValue(static_cast<int32_t>(user->GetOID())));
    EXPECT_EQ(GetFileLockHolder(file), user->GetOID());
    file->SetValue("Editor", HValue(static_cast<int32_t>(user->GetOID() + 5000)));
    EXPECT_EQ(GetFileLockHolder(file), 0u);

    EXPECT_FALSE(IsCabinetLockEnabled());
    EXPECT_FALSE(IsCabinetBackupEnabled());
    EXPECT_EQ(GetCabinetDustDays(), 1);
    GetCabinet()->SetValue("UseLock", HValue(1));
    GetCabinet()->SetValue("UseBack", HValue(2));
    // A missing or negative number of days falls back to 1, while 14 is taken as it is.
    GetCabinet()->SetValue("Dusts", HValue(-3));
    EXPECT_TRUE(IsCabinetLockEnabled());
    EXPECT_TRUE(IsCabinetBackupEnabled());
    EXPECT_EQ(GetCabinetDustDays(), 1);
    GetCabinet()->SetValue("Dusts", HValue(14));
    EXPECT_EQ(GetCabinetDustDays(), 14);
}

// Compares pointers: asking again for user 42 must return the same entry, and user 43 must get a
// different one.
TEST_F(CabinetTest, UserEntriesAreMadeOnce) {
    HTarget* entry = GetCabinetUserEntry(42);
    EXPECT_EQ(entry->GetValue("UID").GetInt(), 42);
    EXPECT_EQ(GetCabinetUserEntry(42), entry);
    EXPECT_NE(GetCabinetUserEntry(43), entry);
}

// Record 0 asks for the named folder itself, matched without regard to case. Another record is
// looked up in that folder's "FolderMap", and a missing folder, map or key gives null.
TEST_F(CabinetTest, FindHiddenFolderByNameThenRecord) {
    EXPECT_EQ(FindHiddenFolder("Forum", 0), nullptr);
    HSharedFolder* forum = NewFolder(GetHiddenRoot(), "Forum");
    HSharedFolder* personal = NewFolder(GetHiddenRoot(), "Personal");
    EXPECT_EQ(FindHiddenFolder("forum", 0), forum);
    EXPECT_EQ(FindHiddenFolder("PERSONAL", 0), personal);
    EXPECT_EQ(FindHiddenFolder("Personal", 9), nullptr);
    HSharedFolder* mine = NewFolder(personal, "9");
    HObject* map = GetOrCreateRelation(personal, "FolderMap", 4, "FolderMapRoot", "DWordRelation");
    HMap* keyed = static_cast<HMap*>(map->QueryType(HTYPE_MAP));
    ASSERT_NE(keyed, nullptr);
    // The map entry is what makes the folder findable; its name "9" is not what the lookup goes
    // by.
    ASSERT_EQ(keyed->Add(HValue(9), mine), 1);
    EXPECT_EQ(FindHiddenFolder("Personal", 9), mine);
    EXPECT_EQ(FindHiddenFolder("Personal", 10), nullptr);
    EXPECT_EQ(FindHiddenFolder("Message", 9), nullptr);
    // Hidden status comes from the ancestors: this folder lies two levels below the hidden root
    // and nothing was set on it directly.
    EXPECT_EQ(mine->GetValue("IsHidden").GetInt(), 1);
    EXPECT_EQ(NewFolder(GetCabinetRoot(), "x")->GetValue("IsHidden").GetInt(), 0);
}

}  // namespace
