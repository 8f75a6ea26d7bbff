// The cabinet trash in real runs: removal, retention, restore, the purge
// with its time budget and batch commits (checked from Python's sqlite3 and
// the content directory between runs).

#include "QorinObject/Cabinet/HCabinetTrash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CabinetRunSupport.h"
#include "QorinObject/Cabinet/HCabinetVersions.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HTarget.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

using cabinet_run::CodeOf;
using cabinet_run::Collection;

// Each test works as a series of runs: Commit ends one and starts the next, optionally at a given
// time, and Abort throws the run's changes away. Files and folders are therefore held by id and
// looked up again instead of keeping pointers across runs.
class CabinetTrashTest : public cabinet_run::CabinetRunTest {
protected:
    void TearDown() override {
        // The clocks set by the tests capture local counters by reference. One left in place would
        // read variables that no longer exist.
        SetCabinetPurgeClock(nullptr);
        CabinetRunTest::TearDown();
    }
    // Null until the relation exists, for example when nothing has been put in the trash yet;
    // callers have to allow for that.
    HCollection* Trash() { return Collection(GetCabinet()->GetRelation("Trush")); }
    bool InTrash(uint32_t file) { return Trash() != nullptr && Trash()->ContainsOID(file) != 0; }
    // True for a file in the trash as well, since it remains a cabinet file until it is destroyed.
    // Use InTrash to tell the two apart.
    bool Exists(uint32_t file) { return File(file) != nullptr; }
    int CountOfFiles(uint32_t folder) {
        HCollection* files = Collection(Folder(folder)->GetRelation("Files"));
        return files != nullptr ? files->GetCount() : 0;
    }
    // Keeps the order of the folder's list, which the comparison with the model tree relies on.
    std::vector<uint32_t> SubfolderIDs(uint32_t folder) {
        std::vector<uint32_t> ids;
        HCollection* list = Collection(Folder(folder)->GetRelation("Folders"));
        if (list == nullptr) return ids;
        for (HIterator* walk = list->GetIterator(); walk->HasNext();) {
            ids.push_back(walk->GetNext()->GetOID());
        }
        return ids;
    }
};

// Expiry has no timer of its own here: removing the second file is what clears the first one out
// if its time is over. Each case sets a retention and a delay and checks which of the two files is
// left.
TEST_F(CabinetTrashTest, RetentionCountsFromTheRemovalEntry) {
    struct Case {
        int32_t dusts;
        int32_t later;
        bool kept;
    };
    // 0 and -3 both act as one day: the file is kept one second before the day is over and gone
    // one second after. With 3 the limit is inclusive: at exactly 259200 seconds the file stays,
    // and one second later it goes.
    const Case cases[] = {{0, kDay - 1, true},
                          {0, kDay + 1, false},
                          {-3, kDay + 1, false},
                          {3, 3 * kDay, true},
                          {3, 3 * kDay + 1, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dusts) + " / " + std::to_string(c.later));
        GetCabinet()->SetInt("Dusts", c.dusts);
        const uint32_t folder = NewFolder(("F" + std::to_string(++n)).c_str());
        const uint32_t first = AddFile(folder, "first", "1111");
        const uint32_t second = AddFile(folder, "second", "22");
        Commit();
        ASSERT_EQ(RemoveCabinetFile(first, "gone", false, false), 1);
        EXPECT_TRUE(InTrash(first));
        EXPECT_TRUE(Exists(first)) << "still a cabinet file";
        EXPECT_TRUE(IsCabinetFileRemoved(first));
        // The folder held 4 + 2 bytes; a file in the trash no longer counts, which leaves 2.
        EXPECT_EQ(Folder(folder)->GetValue("TotalSize").GetInt(), 2);
        // The argument is the time of the run that starts now, so the second removal happens that
        // long after the first.
        Commit(kNow + c.later);
        ASSERT_EQ(RemoveCabinetFile(second, "", false, false), 1);
        EXPECT_EQ(Exists(first), c.kept);
        Commit(kNow + c.later);
        // The content is looked at only after the commit, because data files are deleted with the
        // commit and not at the moment the record goes.
        EXPECT_EQ(Content(CabinetFile(first)) != "<missing>", c.kept);
        EXPECT_NE(Content(CabinetFile(second)), "<missing>") << "in the trash, kept";
        // Empty the trash for the next case.
        GetCabinet()->SetInt("Dusts", 1);
        Commit(kNow + 30 * kDay);
        PurgeExpiredTrash();
        EXPECT_EQ(Trash()->GetCount(), 0);
        Commit();
    }
}

// Follows one file with a kept version through removal, a failed restore and a restore into
// another folder, and checks that the two log entries and the history agree at the end.
TEST_F(CabinetTrashTest, RemovalRestoreAndTheirLogs) {
    // With UseBack on, the update below keeps the replaced bytes as a version, which must survive
    // the trip through the trash.
    GetCabinet()->SetInt("UseBack", 1);
    const uint32_t docs = NewFolder("Docs");
    const uint32_t other = NewFolder("Other");
    const uint32_t file = AddFile(docs, "Plan", "plan bytes", 2);
    const uint32_t twin = AddFile(other, "Plan", "other");
    Commit();
    HFileItem* upload = AddUpload("File", "b.txt", "text/plain", "v2");
    ASSERT_EQ(UpdateCabinetFile(file, "", "", upload), 1);
    Commit();

    ASSERT_EQ(RemoveCabinetFile(file, "bye", false, false), 1);
    // The file and its removal entry point at each other through Log and File. This link is how
    // the time of the removal is found later, so both directions are checked.
    HObject* entry = File(file)->GetRelation("Log");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->GetValue("Command").GetText(), "FileRemove");
    EXPECT_STREQ(entry->GetValue("Data").GetText(), "bye");
    EXPECT_EQ(static_cast<HTarget*>(entry->QueryType(HTYPE_TARGET))->GetRelation("File")->GetOID(),
              file);
    EXPECT_EQ(Collection(Folder(docs)->GetRelation("Files"))->ContainsOID(file), 0);
    // In the trash the file's Folder is the cabinet itself and no longer the folder it came from.
    EXPECT_EQ(File(file)->GetRelation("Folder")->GetOID(), GetCabinet()->GetOID());
    EXPECT_EQ(CodeOf([&] { RemoveCabinetFile(file, "", false, false); }), 501) << "twice";
    Commit(kNow + 100);

    // Restoring over a taken name fails and leaves it in the trash.
    EXPECT_EQ(CodeOf([&] { RestoreCabinetFile(other, file, ""); }), 14901);
    // Drops whatever the failed call did before it threw, so the next check sees the committed
    // state.
    Abort(kNow + 100);
    EXPECT_TRUE(InTrash(file));
    // A folder that never held a file takes it.
    const uint32_t empty = NewFolder("Empty");
    ASSERT_EQ(RestoreCabinetFile(empty, file, "back"), 1);
    Commit(kNow + 200);
    EXPECT_FALSE(InTrash(file));
    EXPECT_FALSE(IsCabinetFileRemoved(file));
    // The size added is that of the current content, the 2 bytes of "v2"; the kept version does
    // not count.
    EXPECT_EQ(Folder(empty)->GetValue("TotalSize").GetInt(), 2);
    EXPECT_EQ(File(file)->GetRelation("Log"), nullptr);
    HObject* logs = Folder(empty)->GetObject("Logs");
    HObject* restored = Collection(logs)->GetTail();
    EXPECT_STREQ(restored->GetValue("Command").GetText(), "FileRestore");
    // Each entry carries the other's time: the restore entry has the removal time in BTime, and
    // the removal entry in the old folder gets the restore time in RTime.
    EXPECT_EQ(restored->GetValue("BTime").GetInt(), kNow);
    HObject* removal = Collection(Folder(docs)->GetObject("Logs"))->GetTail();
    EXPECT_EQ(removal->GetValue("RTime").GetInt(), kNow + 100);
    // Its history and kept version came back unchanged.
    EXPECT_EQ(Collection(File(file)->GetObject("Logs"))->GetCount(), 2);
    EXPECT_EQ(Content(CabinetFile(file)), "v2");
    // A kept version is stored in the content directory under the id of its log entry; the head
    // entry holds the bytes from before the update.
    EXPECT_EQ(Content(CabinetFile(Collection(File(file)->GetObject("Logs"))->GetHead()->GetOID())),
              "plan bytes");
    EXPECT_EQ(CodeOf([&] { RestoreCabinetFile(empty, twin, ""); }), 501) << "not in the trash";
}

// Files of hidden folders skip the trash and are destroyed at once, for module callers or the
// command line. The second half covers locked files and a trash entry whose removal time can't be
// found.
TEST_F(CabinetTrashTest, HiddenFilesLocksAndPageCallers) {
    GetCabinet()->SetInt("UseBack", 1);
    HTarget* hidden = GetOrCreateHiddenFolder("Message", 0);
    const uint32_t hiddenID = hidden->GetOID();
    const uint32_t attached = AddFile(hiddenID, "a", "attached", 1, true);
    Commit();
    HFileItem* upload = AddUpload("File", "b.txt", "text/plain", "newer");
    ASSERT_EQ(UpdateCabinetFile(attached, "", "", upload, true), 1);
    Commit();
    // One data file for the current content and one for the kept version.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(CabinetDirectory()),
                            std::filesystem::directory_iterator()),
              2);
    {
        HServer server;  // not run: a request, not the command line
        HServerContext::Instance().SetServer(&server);
        EXPECT_EQ(CodeOf([&] { RemoveCabinetFile(attached, "", true, true); }), 10103)
            << "a page never reaches a hidden folder, skip flags or not";
        HServerContext::Instance().SetServer(nullptr);
    }
    Logout();
    // The module flag and the third argument do not replace a login. Only when the fourth argument
    // is true as well does the removal work with nobody logged in.
    EXPECT_EQ(CodeOf([&] { RemoveCabinetFile(attached, "", true, false, true); }), 10102);
    ASSERT_EQ(RemoveCabinetFile(attached, "", true, true, true), 1);
    EXPECT_FALSE(Exists(attached));
    // Either form shows that the file bypassed the trash: the relation may not exist yet, or it is
    // empty.
    EXPECT_TRUE(Trash() == nullptr || Trash()->GetCount() == 0);
    Commit();
    EXPECT_TRUE(std::filesystem::is_empty(CabinetDirectory())) << "content and kept version";

    GetCabinet()->SetInt("UseLock", 1);
    const uint32_t docs = NewFolder("Docs");
    const uint32_t file = AddFile(docs, "Plan", "x");
    ASSERT_EQ(LockCabinetFile(file), 1);
    EXPECT_EQ(CodeOf([&] { RemoveCabinetFile(file, "", false, false); }), 14902)
        << "not even by the holder";
    // A trash head without a removal entry counts as expired.
    const uint32_t stray = AddFile(docs, "Stray", "s");
    // The file must be unlocked before its removal can succeed, and that removal is what triggers
    // the clearing of the stray one.
    UnlockCabinetFile(file);
    ASSERT_EQ(RemoveCabinetFile(stray, "", false, false), 1);
    // Cutting the entry's File side leaves Stray without a removal time. It is then destroyed by
    // the next removal although it has been in the trash for no time at all.
    static_cast<HTarget*>(File(stray)->GetRelation("Log")->QueryType(HTYPE_TARGET))
        ->RemoveRelation("File");
    Commit();
    ASSERT_EQ(RemoveCabinetFile(file, "", false, false), 1);
    EXPECT_FALSE(Exists(stray));
    EXPECT_TRUE(InTrash(file));
}

// The same removals are tried first as a web request and then from the command line. The request
// is aborted in between, so the second round starts from the full set of files.
TEST_F(CabinetTrashTest, CommandLineAndModulesRemoveWhatPagesMayNot) {
    GetCabinet()->SetInt("UseBack", 1);
    const uint32_t forum = GetOrCreateHiddenFolder("Forum", 12)->GetOID();
    const uint32_t attached = AddFile(forum, "a", "attached", 1, true);
    const uint32_t inner = AddFile(forum, "b", "inner", 1, true);
    const uint32_t closed = NewFolder("Closed");
    const uint32_t shut = AddFile(closed, "Plan", "plan");
    const uint32_t open = AddFile(NewFolder("Open"), "Note", "note");
    HObject* access = GetOrCreateChild(Folder(closed), "Access", 0, "Access");
    access->SetValue("All", HValue(0));
    access->SetValue(std::to_string(UserID(1)).c_str(), HValue(100));
    Commit();
    // A kept version of each attachment.
    for (const uint32_t id : {attached, inner}) {
        HFileItem* upload = AddUpload("File", "b.txt", "text/plain", "newer");
        ASSERT_EQ(UpdateCabinetFile(id, "", "", upload, true), 1);
    }
    Commit();
    // Directory iteration has no fixed order, so the names are sorted before two listings are
    // compared.
    auto contents = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(CabinetDirectory())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = contents();
    ASSERT_EQ(before.size(), 6u) << "four files and two kept versions";

    // A web request by U1: the closed folder and a page's reach into a hidden
    // folder stay refused; the module's own attachment goes (a memo's
    // deletion calls with no skip flag).
    {
        HServer server;  // not run: a request, not the command line
        HServerContext::Instance().SetServer(&server);
        EXPECT_EQ(CodeOf([&] { RemoveCabinetFile(shut, "", false, false); }), 10103);
        EXPECT_EQ(CodeOf([&] { RemoveCabinetFile(attached, "", false, false); }), 10103);
        // The last argument is the whole difference from the refused call above: it marks the
        // caller as a module, which may reach into a hidden folder even during a request.
        EXPECT_EQ(RemoveCabinetFile(inner, "", false, false, true), 1);
        HServerContext::Instance().SetServer(nullptr);
    }
    // The successful removal of the inner file is undone too. Record and data files are all back
    // because nothing is deleted on disk before a commit.
    Abort();
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(Exists(inner)) << "aborted";

    // The command line (logged in as U1, no server): nothing is refused.
    ASSERT_EQ(RemoveCabinetFile(attached, "", false, false), 1);
    ASSERT_EQ(RemoveCabinetFile(inner, "", false, false, true), 1);
    ASSERT_EQ(RemoveCabinetFile(shut, "", false, false), 1);
    Commit();
    EXPECT_FALSE(Exists(attached));
    EXPECT_FALSE(Exists(inner));
    EXPECT_FALSE(InTrash(attached));
    EXPECT_FALSE(InTrash(inner));
    EXPECT_TRUE(InTrash(shut)) << "a visible folder's file goes to the trash";
    // The attachments went with their kept versions; the others stay whole.
    std::vector<std::string> left = {std::to_string(shut), std::to_string(open)};
    // Sorted as text like the listing, where "10" comes before "9"; numeric order could differ.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(contents(), left);
    EXPECT_EQ(Content(CabinetFile(shut)), "plan");
    EXPECT_EQ(Content(CabinetFile(open)), "note");
}

// Shows which targets a purge accepts and how far it reaches. The second argument makes it enter
// subfolders and the third removes them once emptied; false as a result means that it finished.
TEST_F(CabinetTrashTest, PurgeTargets) {
    const uint32_t docs = NewFolder("Docs");
    const uint32_t sub = NewFolder("Sub", docs);
    const uint32_t hidden = GetOrCreateHiddenFolder("Forum", 3)->GetOID();
    EXPECT_EQ(CodeOf([&] { PurgeCabinetTrash(hidden, false, false); }), 14922);
    // Id 0 stands for the cabinet's top level and can't be purged with its subfolders; the same
    // code answers a hidden folder and an unknown id.
    EXPECT_EQ(CodeOf([&] { PurgeCabinetTrash(0, true, false); }), 14922);
    EXPECT_EQ(CodeOf([&] { PurgeCabinetTrash(987654, false, false); }), 14922);
    const uint32_t top = AddFile(0, "top", "t");
    const uint32_t inDocs = AddFile(docs, "d", "d");
    const uint32_t inSub = AddFile(sub, "s", "s");
    Commit();
    EXPECT_FALSE(PurgeCabinetTrash(0, false, false));
    EXPECT_FALSE(Exists(top));
    EXPECT_TRUE(Exists(inDocs)) << "ID 0 visits no subfolder";
    EXPECT_FALSE(PurgeCabinetTrash(docs, true, true));
    EXPECT_FALSE(Exists(inDocs));
    EXPECT_FALSE(Exists(inSub));
    // Sub was entered, emptied and removed with it, while Docs, the folder the purge was started
    // on, is emptied only.
    EXPECT_EQ(Collection(GetCabinetFolders())->ContainsOID(sub), 0) << "named folder removed";
    EXPECT_EQ(Collection(GetCabinetFolders())->ContainsOID(docs), 1) << "the target stays";
    EXPECT_EQ(Folder(docs)->GetValue("TotalSize").GetInt(), 0);
    Commit();
    EXPECT_TRUE(std::filesystem::is_empty(CabinetDirectory()));
}

// A purge commits after every 1,000 destroyed files and can stop between them when its time is up.
// The file count and the stop point are chosen so that some destroyed files are committed and some
// are not.
TEST_F(CabinetTrashTest, PurgeStopsAtItsDeadlineAndResumes) {
    const uint32_t big = NewFolder("Big");
    constexpr int kFiles = 2500;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "n" + std::to_string(i);
        // The records are made without an upload, so each data file is written by hand under the
        // record's id. "purge-data" marks the records, so they can be counted in the committed
        // database.
        HTarget* record =
            CreateCabinetFileRecord(name.c_str(), "purge-data", "", 0, "", "f.txt", 1, big);
        WriteDataFile({"Cabinet", std::to_string(record->GetOID())}, "x");
    }
    Commit();
    ASSERT_EQ(CountCommittedBlobsWith("purge-data"), kFiles);

    // The clock passes the deadline at its 1,201st reading: the one taken
    // for the deadline and one after each of 1,200 destroyed files.
    int reads = 0;
    SetCabinetPurgeClock([&] { return ++reads > 1200 ? 2000000000 : 1000; });
    // True tells the caller that work is left and the purge should be run again.
    EXPECT_TRUE(PurgeCabinetTrash(big, false, false));
    EXPECT_EQ(reads, 1201);
    // The run ends without its commit: only the batch committed at 1,000
    // files stays, with exactly those files' contents gone.
    Abort();
    // Of the 1,200 destroyed files the last 200 came after the batch commit, and Abort brings them
    // back: 2,500 - 1,000 = 1,500 remain in the database, on disk and in the folder's list.
    EXPECT_EQ(CountCommittedBlobsWith("purge-data"), kFiles - 1000);
    auto onDisk = [&] {
        return std::distance(std::filesystem::directory_iterator(CabinetDirectory()),
                             std::filesystem::directory_iterator());
    };
    EXPECT_EQ(onDisk(), kFiles - 1000);
    EXPECT_EQ(Collection(Folder(big)->GetRelation("Files"))->GetCount(), kFiles - 1000);

    // A clock that stands still can't reach the deadline, so this call works through the remaining
    // 1,500 files and returns false.
    SetCabinetPurgeClock([] { return 1000; });
    EXPECT_FALSE(PurgeCabinetTrash(big, false, false));
    EXPECT_EQ(Folder(big)->GetValue("TotalSize").GetInt(), 0);
    Commit();
    EXPECT_EQ(CountCommittedBlobsWith("purge-data"), 0);
    EXPECT_EQ(onDisk(), 0);
}

// Covers the three results of RemoveFolderContents: 0 when it got through everything, -1 when time
// ran out just as the last file in reach was destroyed, and -2 when it ran out with something
// still left.
TEST_F(CabinetTrashTest, RemoveFolderContentsReportsWhatIsLeft) {
    const uint32_t a = NewFolder("A");
    const uint32_t b = NewFolder("B", a);
    const uint32_t c = NewFolder("C", a);
    int n = 0;
    // A gets one file, B two and C one, so a recursive walk from A destroys four.
    for (uint32_t folder : {a, b, b, c}) {
        const std::string subject = "f" + std::to_string(++n);
        AddFile(folder, subject.c_str(), "x");
    }
    Commit();
    struct Case {
        uint32_t folder;
        bool recursive;
        int after;  // destroys before the clock runs out
        int32_t result;
    };
    // Each case starts again from the same committed tree.
    const Case cases[] = {{b, false, 1, -2}, {b, false, 2, -1}, {a, false, 1, -1},
                          {a, true, 1, -2},  {a, true, 3, -2},  {a, true, 4, -1},
                          {c, true, 1, -1},  {a, true, 100, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.folder) + " after " + std::to_string(k.after));
        int reads = 0;
        // Read once after each destroyed file, so reading number k.after is the first to reach the
        // deadline of 100. Unlike PurgeCabinetTrash, this function is given its deadline and
        // spends no reading on it.
        SetCabinetPurgeClock([&] { return ++reads >= k.after ? 100 : 0; });
        int32_t counter = 0;
        EXPECT_EQ(RemoveFolderContents(k.folder, k.recursive, false, 100, counter), k.result);
        Abort();
    }
}

// A random tree, deep and wide, with unnamed folders among the named ones:
// every stop point of the walk, with and without folder removal, leaves
// what a plain walk over a model of the tree leaves (it rescans each list
// from its start after every subfolder).
TEST_F(CabinetTrashTest, RemoveFolderContentsMatchesAPlainWalkOfTheTree) {
    // One folder as the test planned it. The same type serves as the record of what was built and
    // as the state that the model walk changes.
    struct Node {
        uint32_t id = 0;
        bool named = true;
        int files = 0;
        std::vector<int> children;  // indexes into the tree, in list order
    };
    // A fixed seed, with the raw output reduced by a modulus, gives the same tree on every
    // platform; the standard leaves the results of its distributions open.
    std::mt19937 random(20261213);
    std::vector<Node> tree(1);
    tree[0].id = NewFolder("Top");
    // Makes the stored folder and its node together and returns the node's index. Indexes are used
    // because push_back may move the nodes, which would break references to them. An unnamed
    // folder is created with a name that is blanked afterwards.
    auto add = [&](int parent, bool named) {
        Node node;
        const std::string name = "F" + std::to_string(tree.size());
        node.id = NewFolder(name.c_str(), tree[static_cast<size_t>(parent)].id);
        node.named = named;
        if (!named) Folder(node.id)->SetValue("Name", HValue(""));
        tree.push_back(node);
        tree[static_cast<size_t>(parent)].children.push_back(static_cast<int>(tree.size() - 1));
        return static_cast<int>(tree.size() - 1);
    };
    int chain = 0;
    // Thirty levels in one line, with the folders at depths 3, 10, 17 and 24 unnamed.
    for (int depth = 0; depth < 30; ++depth) chain = add(chain, depth % 7 != 3);
    for (int i = 0; i < 40; ++i) add(0, i % 9 != 4);
    for (int i = 0; i < 60; ++i) {
        // Drawn in a statement of its own, so the order of the two random calls does not depend on
        // how the compiler evaluates arguments.
        const int parent = static_cast<int>(random() % tree.size());
        add(parent, random() % 5 != 0);
    }
    int total = 0;
    for (size_t i = 0; i < tree.size(); ++i) {
        tree[i].files = static_cast<int>(random() % 4);
        for (int f = 0; f < tree[i].files; ++f) {
            // The running number makes each subject unique, so no two files in a folder share a
            // name.
            const std::string subject = "s" + std::to_string(++total);
            CreateCabinetFileRecord(subject.c_str(), "", "", 0, "", "f.txt", 1, tree[i].id);
        }
    }
    Commit();

    // A plain in-memory version of the walk, used as the expected answer. It works on its own copy
    // of the tree, counts destroyed files and stops when that count reaches the given stop point.
    struct Model {
        std::vector<Node> tree;
        bool removeFolders;
        int after;
        int destroyed = 0;
        std::vector<bool> removed;

        // Files go first, then the children in list order, with the same 0, -1 and -2 as the real
        // function. The reference to the node stays valid through the recursion because the
        // model's vector is not resized.
        int32_t Walk(int index) {
            Node& node = tree[static_cast<size_t>(index)];
            while (node.files > 0) {
                --node.files;
                if (++destroyed >= after) {
                    if (node.files > 0) return -2;
                    // The stop came with this node's last file. Children that have not been
                    // visited still count as work left, even if they are empty.
                    return node.children.empty() ? -1 : -2;
                }
            }
            // Counts the children that were walked and stay. It is also the index of the next
            // child to visit, since erasing one moves the rest down.
            size_t kept = 0;
            while (kept < node.children.size()) {
                const int child = node.children[kept];
                const int32_t result = Walk(child);
                if (result == -1) {
                    // The child is finished but time is up. Nothing is left only if it was the
                    // last child and folders are kept; when folders are being removed, the result
                    // is -2 in this case.
                    return kept + 1 >= node.children.size() && !removeFolders ? -1 : -2;
                }
                if (result == -2) return -2;
                // An unnamed folder is emptied like the others but stays in its parent's list even
                // when folders are removed.
                if (!removeFolders || !tree[static_cast<size_t>(child)].named) {
                    ++kept;
                } else {
                    removed[static_cast<size_t>(child)] = true;
                    node.children.erase(node.children.begin() + static_cast<long>(kept));
                }
            }
            return 0;
        }
    };

    for (const bool removeFolders : {false, true}) {
        // The stop points cover the first files, the middle and the end. At total the clock runs
        // out on the very last file, and at total + 1 it does not run out, so the walk finishes
        // with 0.
        for (const int after : {1, 2, 3, 17, total / 2, total - 1, total, total + 1}) {
            SCOPED_TRACE(std::string(removeFolders ? "removing" : "keeping") + " folders, after " +
                         std::to_string(after));
            // A fresh copy for every combination, since the walk uses up the files and children of
            // its tree.
            Model model{tree, removeFolders, after, 0, std::vector<bool>(tree.size(), false)};
            const int32_t expected = model.Walk(0);
            int reads = 0;
            SetCabinetPurgeClock([&] { return ++reads >= after ? 100 : 0; });
            int32_t counter = 0;
            EXPECT_EQ(RemoveFolderContents(tree[0].id, true, removeFolders, 100, counter),
                      expected);
            // The counter reports destroyed files, not folders, and includes the file at which the
            // walk stopped.
            EXPECT_EQ(counter, std::min(after, total));
            HCollection* folders = Collection(GetCabinetFolders());
            for (size_t i = 0; i < tree.size(); ++i) {
                if (model.removed[i]) {
                    EXPECT_EQ(folders->ContainsOID(tree[i].id), 0) << "folder " << i;
                    continue;
                }
                // An ASSERT, because the two checks after it look inside the folder and can't run
                // on one that is gone.
                ASSERT_EQ(folders->ContainsOID(tree[i].id), 1) << "folder " << i;
                EXPECT_EQ(CountOfFiles(tree[i].id), model.tree[i].files) << "folder " << i;
                std::vector<uint32_t> children;
                for (int child : model.tree[i].children) {
                    children.push_back(model.tree[static_cast<size_t>(child)].id);
                }
                EXPECT_EQ(SubfolderIDs(tree[i].id), children) << "folder " << i;
            }
            Abort();
        }
    }
}

// Rights on the target folder decide a restore, while the purge functions ask for an administrator
// when called during a request.
TEST_F(CabinetTrashTest, PageCallersNeedTheirRights) {
    const uint32_t docs = NewFolder("Docs");
    const uint32_t closed = NewFolder("Closed");
    const uint32_t file = AddFile(docs, "Plan", "p");
    const uint32_t hidden = GetOrCreateHiddenFolder("Message", 0)->GetOID();
    ASSERT_EQ(RemoveCabinetFile(file, "", false, false), 1);
    HObject* access = GetOrCreateChild(Folder(closed), "Access", 0, "Access");
    // Read access is not enough to take a file back into the folder, so the restore is refused
    // like the one into the hidden folder, and the file stays in the trash.
    access->SetValue("All", HValue(10));
    EXPECT_EQ(CodeOf([&] { RestoreCabinetFile(hidden, file, ""); }), 10103);
    EXPECT_EQ(CodeOf([&] { RestoreCabinetFile(closed, file, ""); }), 10103);
    EXPECT_TRUE(InTrash(file));
    {
        HServer server;  // not run: a request, not the command line
        HServerContext::Instance().SetServer(&server);
        int32_t counter = 0;
        // Both entry points check for themselves, so calling RemoveFolderContents directly does
        // not get round the check. In the tests above the same calls pass because no server is
        // set.
        EXPECT_EQ(CodeOf([&] { PurgeCabinetTrash(docs, false, false); }), 10104);
        EXPECT_EQ(CodeOf([&] { RemoveFolderContents(docs, false, false, 0, counter); }), 10104);
        HServerContext::Instance().SetServer(nullptr);
    }
    EXPECT_EQ(RestoreCabinetFile(hidden, file, "", true), 1) << "a module may";
}

}  // namespace
