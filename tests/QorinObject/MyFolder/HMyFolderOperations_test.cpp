// Folder subscriptions, folder operations and bulk removal: the stored
// subscription list, resolving folder arguments, creating, changing,
// moving and deleting folders, and emptying and removing in bounded,
// committed steps with an injected clock (commits observed from a second
// SQLite connection).

#include "QorinObject/MyFolder/HMyFolderOperations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QorinObject/Cabinet/HFolder.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderRemoval.h"
#include "QorinObject/MyFolder/HMyFolderSubscriptions.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "QorinObject/MyFolder/MyFolderTestSupport.h"
#include "VESKTools/HDWordArray.h"

namespace {

using message_test::AsCollection;
using message_test::AsVector;
using message_test::CodeOf;

constexpr int32_t kNow = 1700000000;

// Flattens a subscription list for comparison: folder ids become "#" plus the number, system
// folders stay names, so id 12 and the text "12" differ. A null list gives an empty result, the
// same as an empty one, which is why the test checks for null separately.
std::vector<std::string> Entries(HVector* list) {
    std::vector<std::string> out;
    for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        const HValue& value = list->GetAt(i);
        out.push_back(value.GetType() == HValue::TYPE_INT ? "#" + std::to_string(value.GetInt())
                                                          : value.GetText());
    }
    return out;
}

// Fixture for tests that file elements into folders, run folder operations on them and then look
// at the outcome from two sides: through the live objects, and through a second SQLite connection
// that sees committed rows only. At sets the time that ends up in folder versions. The time budget
// of bulk removal runs on a separate clock, replaced through MyFolderBudgetHooks.
class MyFolderOperationsTest : public myfolder_test::MyFolderTest {
protected:
    void SetUp() override {
        MyFolderTest::SetUp();
        if (HasFatalFailure()) return;
        // Bulk removal needs the cabinet store as well.
        MakeStore("cabinet.odbx", "Cabinet");
        system_->SetDatabaseKind("Cabinet", HQorinDataSystem::kKindReadWrite);
        At(kNow);
    }
    void TearDown() override {
        // The hooks outlive the test, and the lambdas put there capture its local variables by
        // reference. Left in place, they would be called in a later test with dangling references.
        MyFolderBudgetHooks() = HMyFolderBudgetHooks();
        MyFolderTest::TearDown();
    }
    void At(int32_t now) {
        ASSERT_EQ(system_->SetOption("TimeStamp", ("ts." + std::to_string(now)).c_str()), 1);
    }
    HVector* Subscribe() { return AsVector(GetPersonalCabinet()->GetObject("Subscribe")); }
    HTarget* Filed(const char* type, HObject* folder) {
        // Each element gets its own creation time. Starting 100000 seconds before kNow, even the
        // 500 mails of the largest test stay in the past.
        HTarget* element = NewElement(type, ++ctime_);
        FileElementInFolder(element, folder, true);
        return element;
    }
    int32_t Version(uint32_t folderID) {
        return GetMyFolderByID(folderID)->GetValue("Version").GetInt();
    }
    int32_t ElementCount(uint32_t folderID) {
        HObject* elements = GetFolderElements(GetMyFolderByID(folderID));
        // The element map has to be marked as iterable before GetIterator is asked for. A null
        // iterator counts as an empty folder.
        elements->SetValue("CanIterate", HValue(1));
        HIterator* walk = message_test::AsMap(elements)->GetIterator();
        int32_t count = 0;
        while (walk != nullptr && walk->HasNext()) count += walk->GetNext() != nullptr ? 1 : 0;
        return count;
    }
    int32_t FolderCount() { return AsCollection(GetMyFolderList())->GetCount(); }
    std::string PersonalPath() {
        return data_ + "/personal/" + std::to_string(users_[0]) + ".odbx";
    }
    // Rows of the personal database as a second connection sees them.
    int64_t CommittedRows() {
        sqlite3* db = nullptr;
        // Stays -1 when the file cannot be opened or queried, so a failure is not mistaken for an
        // empty table.
        int64_t rows = -1;
        if (sqlite3_open_v2(PersonalPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM vesk_main", -1, &stmt, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW) {
                rows = sqlite3_column_int64(stmt, 0);
            }
            // Finalizing a null statement does nothing, so this also holds after a failed prepare.
            sqlite3_finalize(stmt);
        }
        // SQLite usually hands out a handle even when opening fails, so it is closed on both
        // paths.
        sqlite3_close(db);
        return rows;
    }
    // Writes everything done so far to the file. Tests call it before taking a CommittedRows
    // baseline, since uncommitted rows are invisible to the second connection.
    void CommitPersonal() {
        HDatabase* database = system_->GetDatabase("Personal");
        ASSERT_TRUE(database->Commit(0));
        ASSERT_TRUE(database->Close());
    }
    int32_t ctime_ = kNow - 100000;
};

// --- Subscriptions. ----------------------------------------------------------------

TEST_F(MyFolderOperationsTest, SubscriptionList) {
    HTarget* inboxMail = Filed("Mail", GetInboxFolder());
    HTarget* unsentMail = Filed("Mail", GetUnsentFolder());
    // No list is stored yet, so the answers below come from the defaults: Inbox and Sent are
    // subscribed, Unsent and Trash are not.
    EXPECT_EQ(Subscribe(), nullptr);
    EXPECT_TRUE(IsElementSubscribed(inboxMail->GetOID(), true));
    EXPECT_FALSE(IsElementSubscribed(unsentMail->GetOID(), true));
    EXPECT_TRUE(IsFolderSubscribed(GetSentFolder()->GetOID()));
    EXPECT_FALSE(IsFolderSubscribed(GetTrashFolder()->GetOID()));

    SetFolderSubscribed(GetTrashFolder(), true, false);
    // Trash cannot be subscribed, but the call still has a lasting effect: the defaults are now
    // written out as a stored list.
    EXPECT_EQ(Entries(Subscribe()), (std::vector<std::string>{"inbox", "sent"}));
    SetFolderSubscribed(GetUnsentFolder(), true, false);
    // The second, identical call must not add a second "unsent".
    SetFolderSubscribed(GetUnsentFolder(), true, false);
    EXPECT_EQ(Entries(Subscribe()), (std::vector<std::string>{"inbox", "sent", "unsent"}));
    EXPECT_TRUE(IsElementSubscribed(unsentMail->GetOID(), true));

    // New folders are subscribed alone; recursive changes reach the subtree.
    const uint32_t top = CreateMyFolder("Top", "", 0);
    const uint32_t sub = CreateMyFolder("Sub", "", top);
    // The last argument makes the change recursive, so Sub goes as well. The next call passes
    // false and brings back Top alone.
    SetFolderSubscribed(GetMyFolderByID(top), false, true);
    EXPECT_FALSE(IsFolderSubscribed(top));
    EXPECT_FALSE(IsFolderSubscribed(sub));
    SetFolderSubscribed(GetMyFolderByID(top), true, false);
    EXPECT_TRUE(IsFolderSubscribed(top));
    EXPECT_FALSE(IsFolderSubscribed(sub));

    const char* names[] = {"Inbox", "unsent", "SENT"};
    const uint32_t ids[] = {sub};
    SetSubscribedFolders(names, 3, ids, 1);
    // The call replaces the whole list. Names are compared exactly here, so "Inbox" and "SENT" are
    // dropped and "unsent" is kept, followed by the folder id.
    EXPECT_EQ(Entries(Subscribe()),
              (std::vector<std::string>{"unsent", "#" + std::to_string(sub)}));
    EXPECT_FALSE(IsElementSubscribed(inboxMail->GetOID(), true));
    EXPECT_FALSE(IsFolderSubscribed(0));
}

TEST_F(MyFolderOperationsTest, ElementSubscriptionAndSecondCopies) {
    HObject* message = NewPrivateMessage(users_[0], {users_[0], users_[1]});
    // Makes one more element for the same message: DBID and EID are equal in each copy, which is
    // how the copies in Sent and Inbox can be matched.
    auto copy = [&](HObject* folder) {
        HTarget* element = NewMyFolderElement(GetMyFolderMap(), "Message", myfolder_test::Stamp(kNow),
                                              myfolder_test::Stamp(kNow));
        element->SetInt("DBID", 0);
        element->SetInt("EID", static_cast<int32_t>(message->GetOID()));
        FileElementInFolder(element, folder, true);
        return element;
    };
    HTarget* sent = copy(GetSentFolder());
    HTarget* received = copy(GetInboxFolder());
    UnsubscribeElement(received->GetOID());
    EXPECT_EQ(received->GetValue("Unsubscribe").GetInt(), 1);
    // With true the element answers for itself. With false a subscribed second copy is enough, so
    // the same element gives false here and true on the next line until Sent's copy is
    // unsubscribed too.
    EXPECT_FALSE(IsElementSubscribed(received->GetOID(), true));
    EXPECT_TRUE(IsElementSubscribed(received->GetOID(), false));  // the copy in Sent
    UnsubscribeElement(sent->GetOID());
    EXPECT_FALSE(IsElementSubscribed(received->GetOID(), false));
    SubscribeElement(sent->GetOID());
    // Subscribing again removes the flag instead of storing a 0.
    EXPECT_TRUE(sent->GetValue("Unsubscribe").IsEmpty());
    // A mail has no second copy.
    HTarget* mail = Filed("Mail", GetInboxFolder());
    UnsubscribeElement(mail->GetOID());
    EXPECT_FALSE(IsElementSubscribed(mail->GetOID(), false));
    EXPECT_EQ(CodeOf([] { SubscribeElement(424242); }), 501);
    // The user has left the message.
    HVector* out = AsVector(GetOrCreateChild(message, "OutUIDs", HTYPE_VECTOR, "Items"));
    out->Add(HValue(static_cast<int32_t>(users_[0])));
    // Leaving takes both steps, an entry in "OutUIDs" and removal from "UIDs". The element is
    // still there, yet subscribing it now fails with 14818.
    AsVector(message->GetObject("UIDs"))->RemoveEqual(HValue(static_cast<int32_t>(users_[0])));
    EXPECT_EQ(CodeOf([&] { SubscribeElement(received->GetOID()); }), 14818);
}

// --- Folder operations. ---------------------------------------------------------------

TEST_F(MyFolderOperationsTest, ResolvingFolderArguments) {
    const uint32_t inbox = GetInboxFolder()->GetOID();
    // Each value is resolved twice: without throwing, where an unknown name gives 0, and with
    // throwing, where it gives 501. A code of 0 means nothing was thrown.
    struct Case {
        HValue value;
        uint32_t want;
        int32_t code;  // with throwOnUnknown
    } cases[] = {
        {HValue(0), inbox, 0},
        {HValue(""), inbox, 0},
        {HValue(), inbox, 0},
        {HValue("trash"), GetTrashFolder()->GetOID(), 0},
        {HValue("TRASH"), GetTrashFolder()->GetOID(), 0},
        {HValue("Sent"), GetSentFolder()->GetOID(), 0},
        {HValue("unSent"), GetUnsentFolder()->GetOID(), 0},
        {HValue("root"), GetRootFolder()->GetOID(), 0},
        {HValue(77), 77, 0},
        {HValue("Work"), 0, 501},
        {HValue("12"), 0, 501},
    };
    // Zero, empty text and an empty value all mean Inbox, and system names match in any case,
    // unlike in the subscription list. A number comes back as given: no folder 77 is made here,
    // and still there is no error.
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveMyFolderID(c.value, false), c.want) << c.value.GetText();
        EXPECT_EQ(CodeOf([&] { ResolveMyFolderID(c.value, true); }), c.code) << c.value.GetText();
    }
    HValue twelve;
    twelve.SetChars("12", -1);
    // Text that looks like a number keeps the string type, so the "12" case above really is looked
    // up as a name and does not become folder 12.
    EXPECT_EQ(twelve.GetType(), HValue::TYPE_STRING);
}

TEST_F(MyFolderOperationsTest, CreatingChangingAndMoving) {
    const uint32_t root = GetRootFolder()->GetOID();
    const int32_t before = FolderCount();
    // The name is not empty, but it counts as blank and is refused like an empty one. The folder
    // count below shows that neither this call nor the one with an unknown parent left a folder
    // behind.
    EXPECT_EQ(CodeOf([] { CreateMyFolder("\x81\x40 \x81\x40", "memo", 0); }), 10204);
    EXPECT_EQ(CodeOf([] { CreateMyFolder("Lost", "", 999999); }), 501);
    EXPECT_EQ(FolderCount(), before);

    At(kNow + 10);
    const uint32_t a = CreateMyFolder("A", "first", 0);
    EXPECT_EQ(Version(a), kNow + 10);
    // A new folder stamps its parent as well as itself.
    EXPECT_EQ(Version(root), kNow + 10);
    EXPECT_EQ(HFolder::ParentOf(GetMyFolderByID(a))->GetOID(), root);
    const uint32_t b = CreateMyFolder("B", "", a);
    const uint32_t c = CreateMyFolder("C", "", b);

    // A system folder keeps its name; only its memo changes.
    const uint32_t inbox = GetInboxFolder()->GetOID();
    // The call reports success although the new name and the new parent are both ignored.
    // MoveMyFolder has nothing else to do for a system folder, so it reports 0.
    EXPECT_EQ(ModifyMyFolder(inbox, "Renamed", "note", a), 1);
    EXPECT_TRUE(GetInboxFolder()->GetValue("Name").IsEmpty());
    EXPECT_STREQ(GetInboxFolder()->GetValue("Memo").GetText(), "note");
    EXPECT_EQ(MoveMyFolder(inbox, a), 0);

    // Below its own subtree: refused, nothing changed.
    At(kNow + 20);
    // The tree is A > B > C, so putting A below C would cut the three off from Root in a loop. A
    // folder is refused as its own parent for the same reason.
    EXPECT_EQ(MoveMyFolder(a, c), 0);
    // The refusal covers the whole change: name, memo and version stay as they were, although the
    // name and memo alone would have been fine. Version is still kNow + 10 with the clock at kNow
    // + 20.
    EXPECT_EQ(ModifyMyFolder(a, "A2", "m", b), 0);
    EXPECT_EQ(MoveMyFolder(a, a), 0);
    EXPECT_STREQ(GetMyFolderByID(a)->GetValue("Name").GetText(), "A");
    EXPECT_EQ(HFolder::ParentOf(GetMyFolderByID(a))->GetOID(), root);
    EXPECT_EQ(Version(a), kNow + 10);
    EXPECT_EQ(CodeOf([&] { ModifyMyFolder(a, "\x81\x40", "m", 0); }), 10204);
    // The blank name was found before the memo was written, so "m" never reached the folder.
    EXPECT_STREQ(GetMyFolderByID(a)->GetValue("Memo").GetText(), "first");

    // Moving C to Root stamps both parents, not C.
    At(kNow + 30);
    EXPECT_EQ(MoveMyFolder(c, root), 1);
    EXPECT_EQ(Version(b), kNow + 30);
    EXPECT_EQ(Version(root), kNow + 30);
    // A move changes the lists of the old parent B and the new parent Root. C keeps the version
    // from its creation at kNow + 10.
    EXPECT_EQ(Version(c), kNow + 10);
    At(kNow + 40);
    EXPECT_EQ(ModifyMyFolder(c, "C2", "", root), 1);  // same parent: only C
    EXPECT_EQ(Version(c), kNow + 40);
    EXPECT_EQ(Version(root), kNow + 30);
    // Here the parent does change, from A to Root, so ModifyMyFolder renames and moves in one
    // call.
    EXPECT_EQ(ModifyMyFolder(b, "B2", "", root), 1);
    EXPECT_EQ(HFolder::ParentOf(GetMyFolderByID(b))->GetOID(), root);
    EXPECT_EQ(CodeOf([&] { MoveMyFolder(b, 999999); }), 501);
}

TEST_F(MyFolderOperationsTest, DeletingFoldersAndTrees) {
    const uint32_t a = CreateMyFolder("A", "", 0);
    const uint32_t b = CreateMyFolder("B", "", a);
    HTarget* mail = Filed("Mail", GetMyFolderByID(b));
    // Both system folders are fetched before counting, so that creating one on first use cannot
    // shift the count later on.
    GetInboxFolder();
    GetTrashFolder();
    const int32_t before = FolderCount();
    // DeleteMyFolder takes empty folders only: A fails because of B, and B because of the mail.
    // System folders and id 0 are refused by the tree version too.
    EXPECT_EQ(DeleteMyFolder(a), 0);  // a subfolder
    EXPECT_EQ(DeleteMyFolder(b), 0);  // an element
    EXPECT_EQ(DeleteMyFolder(GetTrashFolder()->GetOID()), 0);
    EXPECT_EQ(DeleteMyFolderTree(GetInboxFolder()->GetOID(), false, nullptr), 0);
    EXPECT_EQ(DeleteMyFolderTree(0, false, nullptr), 0);
    EXPECT_EQ(FolderCount(), before);

    // With the trash on the tree's elements go to Trash, then the folders.
    EXPECT_EQ(DeleteMyFolderTree(a, false, nullptr), 1);
    // Two folders fewer, A and B.
    EXPECT_EQ(FolderCount(), before - 2);
    EXPECT_EQ(FindMyFolder(a), nullptr);
    EXPECT_TRUE(IsElementInTrash(mail));
    // An element in Trash still carries the id of the folder it came from, even though that folder
    // no longer exists.
    EXPECT_EQ(mail->GetValue("FID").GetInt(), static_cast<int32_t>(b));
    // Emptying Trash deletes for good.
    const uint32_t id = mail->GetOID();
    EXPECT_EQ(EmptyMyFolder(GetTrashFolder()->GetOID(), false, false, false, nullptr), 1);
    EXPECT_EQ(FindMyFolderElement(id), nullptr);
}

TEST_F(MyFolderOperationsTest, EmptyingCommitsInBatchesAndResumes) {
    // With the trash on, elements would be moved and their rows would stay. Turned off, each
    // removal makes the row count fall, which is what the hook measures.
    GetPersonalCabinet()->SetInt("UseTrash", 0);
    const uint32_t work = CreateMyFolder("Work", "", 0);
    const uint32_t sub = CreateMyFolder("Sub", "", work);
    for (int i = 0; i < 480; ++i) Filed("Mail", GetMyFolderByID(work));
    for (int i = 0; i < 20; ++i) Filed("Mail", GetMyFolderByID(sub));
    CommitPersonal();
    const int64_t start = CommittedRows();
    // 480 + 20 mails need at least one row each, and the folders come on top.
    ASSERT_GT(start, 500);

    int32_t now = 5000;
    std::vector<int64_t> seen;
    MyFolderBudgetHooks().clock = [&] { return now; };
    MyFolderBudgetHooks().afterCommit = [&] {
        seen.push_back(CommittedRows());
        // The clock stands still through two commits and jumps a full budget after the third. The
        // test for exactly 3 is true once, so later commits in the second call do not move the
        // time again.
        if (seen.size() == 3) now += kMyFolderTimeBudget;  // the budget runs out
    };
    int32_t stop = 0;
    EXPECT_EQ(EmptyMyFolder(work, false, true, true, &stop), 1);
    // Running out of time is no failure: the call returns 1 and reports the unfinished work
    // through stop, and the caller is expected to call again.
    EXPECT_EQ(stop, 1);
    ASSERT_EQ(seen.size(), 3u);
    // Each batch of 101 elements is committed: every commit shows at least
    // 101 fewer rows than the one before.
    EXPECT_LE(seen[0], start - 101);
    EXPECT_LE(seen[1], seen[0] - 101);
    EXPECT_LE(seen[2], seen[1] - 101);
    // Three batches of 101 cover 303 of the 500 elements. Sub's 20 are already among them, so
    // subfolders are emptied before the folder itself is finished.
    EXPECT_EQ(ElementCount(sub), 0);

    // The next call in the same process has its own budget and finishes.
    stop = 0;
    EXPECT_EQ(EmptyMyFolder(work, false, true, true, &stop), 1);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(ElementCount(work), 0);
    EXPECT_NE(FindMyFolder(sub), nullptr);  // emptied, not deleted
}

TEST_F(MyFolderOperationsTest, RemovingListsOfElements) {
    HDWordArray none;
    EXPECT_EQ(RemoveElements(none, false, nullptr, false), 0);

    std::vector<uint32_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(Filed("Mail", GetInboxFolder())->GetOID());
    HDWordArray list;
    for (uint32_t id : ids) list.Add(id);
    list.InsertAt(2, 999999);  // gone already: passed over
    int32_t calls = 0;
    // The first four readings are within the budget and the fifth is past it. Three entries get
    // handled, which fits one reading at the start and one before each entry.
    MyFolderBudgetHooks().clock = [&] { return ++calls <= 4 ? 100 : 100 + kMyFolderTimeBudget; };
    int32_t stop = 0;
    EXPECT_EQ(RemoveElements(list, false, &stop, false), 1);
    EXPECT_EQ(stop, 1);
    // The list is shortened in place: of six entries the first two mails and the unknown id are
    // gone, and the three left can be passed to the next call as they are.
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetAt(0), ids[2]);
    EXPECT_TRUE(IsElementInTrash(FindMyFolderElement(ids[0])));
    EXPECT_EQ(GetElementFolder(FindMyFolderElement(ids[2]))->GetOID(), GetInboxFolder()->GetOID());

    // The clock now gives 100 for the next 104 readings, so this call reaches the end of the list.
    calls = -100;
    EXPECT_EQ(RemoveElements(list, false, &stop, false), 1);
    EXPECT_TRUE(IsElementInTrash(FindMyFolderElement(ids[4])));
    // Removing from Trash deletes for good.
    HDWordArray again;
    // This mail was put in Trash by the call before, and that position is what turns the same
    // RemoveElements call into a final deletion.
    again.Add(ids[4]);
    EXPECT_EQ(RemoveElements(again, false, nullptr, false), 1);
    EXPECT_EQ(FindMyFolderElement(ids[4]), nullptr);
}

// A store that does not open (its file damaged, as a disk or a copy may
// leave it) stops a bulk removal before it touches anything: 101, and
// every element stays, in memory and in the file.
TEST_F(MyFolderOperationsTest, DamagedStoreStopsBulkRemovalBeforeItStarts) {
    struct Case {
        const char* file;
        const char* store;
        bool list;  // RemoveElements, else EmptyMyFolder
    };
    // Without the trash a removal that got partly done would lose elements for good, and the
    // counts below would show it.
    GetPersonalCabinet()->SetInt("UseTrash", 0);
    for (const Case& c : {Case{"message.odbx", "Message", false}, Case{"cabinet.odbx", "Cabinet", true}}) {
        SCOPED_TRACE(c.file);
        const uint32_t folder = CreateMyFolder(c.store, "", 0);
        HDWordArray ids;
        for (int i = 0; i < 3; ++i) ids.Add(Filed("Mail", GetMyFolderByID(folder))->GetOID());
        CommitPersonal();
        const int64_t rows = CommittedRows();
        // The store must be closed before its file is overwritten, so that the removal has to open
        // it again and meets the damaged content.
        ASSERT_TRUE(system_->GetDatabase(c.store)->CloseIfOpen());
        // The file is cut to nothing and filled with 4096 bytes that lack SQLite's header, so it
        // cannot be read as a database.
        std::ofstream(data_ + "/" + c.file, std::ios::binary | std::ios::trunc)
            << std::string(4096, 'x');
        EXPECT_EQ(CodeOf([&] {
                      if (c.list) {
                          RemoveElements(ids, false, nullptr, false);
                      } else {
                          EmptyMyFolder(folder, false, false, false, nullptr);
                      }
                  }),
                  101);
        EXPECT_EQ(ElementCount(folder), 3);
        // Committing after the refusal is deliberate: any deletion left pending in memory would
        // now reach the file and lower the row count.
        CommitPersonal();
        EXPECT_EQ(CommittedRows(), rows);
        // Each round must start with one damaged store, so the file is replaced by a fresh one
        // before the next case.
        std::filesystem::remove(data_ + "/" + c.file);
        MakeStore(c.file, c.store);
    }
}

TEST_F(MyFolderOperationsTest, RemovingTheUsersOwnMessage) {
    HObject* message = NewPrivateMessage(users_[0], {users_[1]});
    HTarget* own = NewElement("Message", ++ctime_);
    own->SetInt("DBID", 0);
    own->SetInt("EID", static_cast<int32_t>(message->GetOID()));
    // Marks the user himself as the sender of the element, which the copies in the subscription
    // test do not do.
    own->SetInt("UID", static_cast<int32_t>(users_[0]));
    FileElementInFolder(own, GetSentFolder(), true);
    const uint32_t id = own->GetOID();
    // The element lies in Sent and the trash has not been turned off, yet a single call removes it
    // for good.
    EXPECT_EQ(RemoveElement(id, true, false), 1);
    EXPECT_EQ(FindMyFolderElement(id), nullptr);
}

}  // namespace
