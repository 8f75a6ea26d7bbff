// Filing, moving and read marks, with the trash: unread counts as one
// table of steps, trash settings, cleaning, and what deleting for good
// takes with it.

#include "QorinObject/MyFolder/HMyFolderFiling.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QorinObject/Mail/HMailHistory.h"
#include "QorinObject/Mail/HMailSize.h"
#include "QorinObject/Message/HMessageMarks.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "QorinObject/MyFolder/MyFolderTestSupport.h"
#include "VESKTools/HItems.h"
#include "server/HDataPath.h"

namespace {

using message_test::AsCollection;
using message_test::AsVector;
using message_test::CodeOf;
using myfolder_test::Stamp;

// The second the clock stands at when each test starts. Times such as kNow + 299 below are exact
// because no real clock is read.
constexpr int32_t kNow = 1700000000;
// Seconds in a day, 24 * 3600. The cleaning test moves elements to the trash 6 and 7 days before
// kNow, both past the 5 days it keeps them.
constexpr int32_t kDay = 86400;

// The helpers make folders and mails through the same filing functions that are tested, so
// Unread() reads counts those functions stored. A test moves time by calling At() before the
// action whose time matters.
class MyFolderFilingTest : public myfolder_test::MyFolderTest {
protected:
    void SetUp() override {
        MyFolderTest::SetUp();
        // A fatal failure in the base set-up only returns from that function; without this check
        // the body would go on with a system that may not be ready.
        if (HasFatalFailure()) return;
        At(kNow);
    }
    void At(int32_t now) {
        // The option takes a text with the prefix "ts.", so kNow goes in as "ts.1700000000".
        ASSERT_EQ(system_->SetOption("TimeStamp", ("ts." + std::to_string(now)).c_str()), 1);
    }
    HTarget* NewFolder(const char* name) {
        HObject* made = NewObjectOfClass("MyFolder", GetMyFolderList());
        EXPECT_EQ(AsCollection(GetMyFolderList())->Add(made), 1);
        // Fetched again by its OID because the caller needs an HTarget, while the new object is
        // held as an HObject.
        HTarget* folder = GetMyFolderByID(made->GetOID());
        folder->SetString("Name", name);
        return folder;
    }
    // An unread mail filed in the folder.
    HTarget* FiledMail(HObject* folder, int32_t ctime) {
        HTarget* mail = NewElement("Mail", ctime);
        // No "Read" is set on the mail, so filing it raises the folder's count by one.
        FileElementInFolder(mail, folder, true);
        return mail;
    }
    int32_t Unread(HObject* folder) { return folder->GetValue("UnreadCount").GetInt(); }
};

// Each step starts from what the one before left, so their order matters. Both folders are checked
// after every step, since a move has to lower one count and raise the other.
TEST_F(MyFolderFilingTest, UnreadCountsFollowTheElements) {
    HTarget* inbox = GetInboxFolder();
    HTarget* work = NewFolder("Work");
    // Assigned inside the steps. The lambdas capture by reference, so later steps see the pointer;
    // a copy would still be null.
    HTarget* mail = nullptr;
    HTarget* memo = nullptr;
    struct Step {
        const char* what;
        std::function<void()> act;
        int32_t inbox;
        int32_t work;
    };
    // Moving a mail to the folder it is already in returns 0 and changes no count. A negative
    // stored count is taken as 0 first: incrementing -3 gives 1 and decrementing it gives 0, not
    // -4.
    const Step steps[] = {
        {"file an unread mail", [&] { mail = FiledMail(inbox, 100); }, 1, 0},
        {"move it to a user folder", [&] { EXPECT_EQ(MoveElementToFolderID(mail->GetOID(), work->GetOID()), 1); }, 0, 1},
        {"move it to its own folder", [&] { EXPECT_EQ(MoveElementToFolder(mail->GetOID(), work), 0); }, 0, 1},
        {"mark it read", [&] { MarkElementRead(mail); }, 0, 0},
        {"mark it read again", [&] { MarkElementReadByID(mail->GetOID()); }, 0, 0},
        {"a memo is never counted", [&] { memo = NewElement("Memo", 200); FileElementInFolder(memo, work, true); MarkElementRead(memo); }, 0, 0},
        {"a stored negative count", [&] { inbox->SetInt("UnreadCount", -3); IncrementUnreadCount(inbox); }, 1, 0},
        {"down to nothing", [&] { DecrementUnreadCount(inbox); DecrementUnreadCount(inbox); }, 0, 0},
        {"negative, decremented", [&] { inbox->SetInt("UnreadCount", -3); DecrementUnreadCount(inbox); }, 0, 0},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(Unread(inbox), step.inbox) << step.what;
        EXPECT_EQ(Unread(work), step.work) << step.what;
    }
    // Marking the memo read stored nothing: an absent value reads as TYPE_EMPTY, which differs
    // from a stored 0.
    EXPECT_EQ(memo->GetValue("Read").GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(GetElementFolder(mail), work);

    // Broken links: a missing element or folder, an unfiled element, and
    // links to two different folders.
    EXPECT_EQ(CodeOf([&] { MoveElementToFolderID(999999, work->GetOID()); }), 501);
    EXPECT_EQ(CodeOf([&] { MoveElementToFolderID(mail->GetOID(), 999999); }), 501);
    HTarget* loose = NewElement("Mail", 300);
    EXPECT_EQ(CodeOf([&] { MoveElementToFolder(loose->GetOID(), work); }), 501);
    EXPECT_EQ(CodeOf([&] { UnfileElement(loose, true); }), 501);
    HTarget* split = FiledMail(inbox, 400);
    // Freed from its first map, the mail is put into Work's map while its other link still leads
    // to Inbox. The move has to stop with 101 and not pick one of the two.
    split->RemoveRelation("WFolder");
    ASSERT_EQ(static_cast<HMap*>(GetFolderWhatsNew(work)->QueryType(HTYPE_MAP))
                  ->Add(Stamp(400), split),
              1);
    EXPECT_EQ(CodeOf([&] { MoveElementToFolder(split->GetOID(), GetSentFolder()); }), 101);
    const uint32_t ids[] = {mail->GetOID(), memo->GetOID()};
    EXPECT_EQ(MoveElementsToFolderID(ids, 2, inbox->GetOID()), 1);
    EXPECT_EQ(GetElementFolder(memo), inbox);
}

// Follows one mail from Work into the trash and out to Inbox. Entering adds a delete time, the OID
// of the folder it left and an entry in the deletes map; leaving clears the time but keeps "FID".
TEST_F(MyFolderFilingTest, TrashAndBack) {
    HTarget* work = NewFolder("Work");
    HTarget* mail = FiledMail(work, 100);
    // With the clock 50 seconds on, a "DTime" of 1700000050 can only come from the moment of the
    // move.
    At(kNow + 50);
    EXPECT_EQ(MoveElementToFolder(mail->GetOID(), GetTrashFolder()), 1);
    EXPECT_EQ(Unread(work), 0);
    EXPECT_EQ(Unread(GetTrashFolder()), 1);
    EXPECT_TRUE(IsElementInTrash(mail));
    EXPECT_EQ(mail->GetValue("DTime").GetInt(), kNow + 50);
    EXPECT_EQ(mail->GetValue("FID").GetDWord(), work->GetOID());
    EXPECT_EQ(static_cast<HMap*>(GetTrashDeletes()->QueryType(HTYPE_MAP))
                  ->Contains(Stamp(kNow + 50), mail->GetOID()),
              1);
    EXPECT_EQ(MoveElementToFolderID(mail->GetOID(), GetInboxFolder()->GetOID()), 1);
    EXPECT_FALSE(IsElementInTrash(mail));
    EXPECT_FALSE(IsElementInTrash(nullptr));
    EXPECT_EQ(Unread(GetTrashFolder()), 0);
    EXPECT_EQ(Unread(GetInboxFolder()), 1);
    EXPECT_EQ(mail->GetValue("DTime").GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(mail->GetValue("FID").GetDWord(), work->GetOID()) << "kept";
    EXPECT_EQ(mail->GetRelation("DFolder"), nullptr);
}

// Reading and setting treat a bad number of days differently: a stored one is brought into range
// when read, while one sent as an argument is refused.
TEST_F(MyFolderFilingTest, TrashSettings) {
    EXPECT_TRUE(IsTrashUsed());
    EXPECT_EQ(GetTrashKeepDays(), 5);
    struct Case {
        const char* stored;
        int32_t days;
    };
    // 0 or less gives the default of 5, 1 and 10 stand as they are, and 11 is cut to 10.
    for (const Case& c : {Case{"0", 5}, Case{"-2", 5}, Case{"1", 1}, Case{"10", 10}, Case{"11", 10}}) {
        GetPersonalCabinet()->SetInt("Dusts", std::atoi(c.stored));
        EXPECT_EQ(GetTrashKeepDays(), c.days) << c.stored;
    }
    HCGIArgs args;
    // Browsers send nothing for an unticked checkbox, so a missing "UseTrash" has to mean off, not
    // unchanged.
    args.Add("Dusts")->value.SetText("7");
    SetTrashSettingsFromArgs(args);
    EXPECT_FALSE(IsTrashUsed()) << "no \"UseTrash\" stores 0";
    EXPECT_EQ(GetTrashKeepDays(), 7);
    HCGIArgs bad;
    bad.Add("UseTrash")->value.SetText("1");
    // Both values must be checked before either is stored: "UseTrash" is valid here, yet the
    // refusal has to leave the trash off.
    bad.Add("Dusts")->value.SetText("11");
    EXPECT_EQ(CodeOf([&] { SetTrashSettingsFromArgs(bad); }), 10201);
    EXPECT_EQ(GetPersonalCabinet()->GetValue("Dusts").GetInt(), 7) << "nothing stored";
    EXPECT_FALSE(IsTrashUsed());
    // An empty "Dusts" leaves the stored 7 alone, while "UseTrash" still takes effect.
    bad.Find("Dusts", nullptr)->value.SetText("");
    SetTrashSettingsFromArgs(bad);
    EXPECT_TRUE(IsTrashUsed());
    EXPECT_EQ(GetTrashKeepDays(), 7);
}

// One cleaning takes 100 expired mails, those deleted first, so 150 mails need two runs.
TEST_F(MyFolderFilingTest, CleaningDeletesTheOldestExpiredInBatches) {
    GetPersonalCabinet()->SetInt("Dusts", 5);
    HTarget* inbox = GetInboxFolder();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 150; ++i) {
        HTarget* mail = FiledMail(inbox, 1000 + i);
        // Set before the move, which takes its time from the clock. Mail i is deleted i seconds
        // after the first, so the order of ids is the order of deletion.
        At(kNow - 6 * kDay + i);
        MoveElementToTrash(mail->GetOID());
        ids.push_back(mail->GetOID());
    }
    // A message element is left for a cleaning that includes messages.
    HTarget* note = NewElement("Message", 5000);
    // Read, so the trash's unread count covers the mails alone: 150 - 100 = 50.
    note->SetInt("Read", 1);
    const uint32_t noteID = note->GetOID();
    FileElementInFolder(note, inbox, false);
    // A day older than the mails, so the note would come first if it were eligible. It survives
    // because of its kind, and it uses up no place in the batch.
    At(kNow - 7 * kDay);
    MoveElementToTrash(note->GetOID());
    At(kNow);
    EXPECT_EQ(CleanTrash(false), 1);
    for (int i = 0; i < 150; ++i) {
        EXPECT_EQ(FindMyFolderElement(ids[i]) == nullptr, i < 100) << i;
    }
    EXPECT_NE(FindMyFolderElement(noteID), nullptr);
    EXPECT_EQ(Unread(GetTrashFolder()), 50);
    At(kNow + 299);
    EXPECT_EQ(CleanTrash(false), 1);
    // The cleaning returned 1 although it did nothing, so only a surviving mail shows that it came
    // too soon.
    EXPECT_NE(FindMyFolderElement(ids[100]), nullptr) << "within 300 seconds";
    At(kNow + 300);
    // At exactly 300 seconds cleaning works again; the 50 mails and the note fit in one batch.
    EXPECT_EQ(CleanTrash(true), 1);
    EXPECT_EQ(FindMyFolderElement(ids[149]), nullptr);
    EXPECT_EQ(FindMyFolderElement(noteID), nullptr);
    EXPECT_EQ(Unread(GetTrashFolder()), 0);
}

TEST_F(MyFolderFilingTest, DeletingAReceivedMailTakesItsFileSizeAndHistory) {
    HTarget* mail = FiledMail(GetInboxFolder(), 100);
    mail->SetString("From", "Taro <taro@example.jp>");
    mail->SetInt("Size", 300);
    MarkElementRead(mail);
    // Without this check, the test for a missing history at the end could pass because there never
    // was one.
    ASSERT_NE(GetMailHistory("taro@example.jp", false), nullptr);
    AddMailSize(true, false, 100);
    // Taken now because the mail must not be used once it is deleted.
    const uint32_t id = mail->GetOID();
    EXPECT_EQ(DeleteElementByID(id, false), 1);
    EXPECT_EQ(FindMyFolderElement(id), nullptr);
    EXPECT_EQ(GetReceivedTotal(), 0u) << "100 minus 300 stops at 0";
    HServerFileActions& actions = system_->GetFileActions();
    // The file is not removed on the spot: deleting queues one action whose path ends in the
    // user's ID and the element's OID.
    ASSERT_EQ(actions.GetCount(), 1);
    const std::string queued = actions.GetAt(actions.GetHeadPosition())->firstPath.GetText();
    EXPECT_EQ(queued, files_ + "/Personal/" + std::to_string(users_[0]) + "/" + std::to_string(id));
    EXPECT_EQ(DeleteElementByID(id, false), 1) << "gone already";
    // The emptied history goes at the next cleaning.
    EXPECT_EQ(CleanTrash(false), 1);
    // Only the sender's emptied history goes; the object that holds the histories stays.
    EXPECT_EQ(GetMailHistories() != nullptr, true);
    EXPECT_EQ(GetMailHistory("taro@example.jp", false), nullptr);

    // A stored size that is no positive integer subtracts nothing.
    AddMailSize(true, false, 50);
    HTarget* odd = FiledMail(GetInboxFolder(), 200);
    odd->SetString("Size", "lots");
    DeleteElementByID(odd->GetOID(), false);
    EXPECT_EQ(GetReceivedTotal(), 50u);
    // A folder's ID is no element.
    EXPECT_EQ(DeleteElementByID(GetInboxFolder()->GetOID(), false), 1);
    // The call above returns 1 for a folder too, so this lookup is what shows that the folder was
    // kept.
    EXPECT_NE(FindMyFolder(GetInboxFolder()->GetOID()), nullptr);
}

TEST_F(MyFolderFilingTest, MessagesKnowWhoStillHasThem) {
    const uint32_t me = users_[0];
    // A message I wrote to myself and another user: my Sent copy and my
    // received copy share its key.
    HObject* message = NewPrivateMessage(me, {me, users_[1]});
    message->SetTimeStamp("CTime", 700);
    // The two copies agree in "EID", "UID" and time and differ in "Sent" and folder, so
    // FindOwnMessageCopy() can get from one to the other.
    auto copy = [&](int32_t sent, HObject* folder) {
        HTarget* element = NewElement("Message", 700);
        element->SetInt("EID", static_cast<int32_t>(message->GetOID()));
        element->SetInt("UID", static_cast<int32_t>(me));
        element->SetInt("Sent", sent);
        element->SetInt("Read", 1);
        FileElementInFolder(element, folder, true);
        return element;
    };
    HTarget* sentCopy = copy(1, GetSentFolder());
    HTarget* received = copy(0, GetInboxFolder());
    EXPECT_EQ(FindOwnMessageCopy(received), sentCopy->GetOID());
    EXPECT_EQ(MoveElementToTrash(received->GetOID()), 1);
    // The list may not have been made yet; null and empty both mean that nobody is noted as having
    // deleted the message.
    HVector* deleted = AsVector(message->GetObject("DeleteUIDs"));
    EXPECT_TRUE(deleted == nullptr || deleted->GetCount() == 0) << "the Sent copy is still filed";
    EXPECT_EQ(received->GetValue("DeleteTime").GetType(), HValue::TYPE_EMPTY);

    // The last participant to remove it deletes the message for good.
    AsVector(GetOrCreateChild(message, "RemoveUIDs", HTYPE_VECTOR, "Items"))
        ->Add(HValue(static_cast<int32_t>(users_[1])));
    // Both OIDs are taken before the deletions. The other user is already in "RemoveUIDs", so
    // deleting my Sent copy takes the message with it, although my received copy still lies in the
    // trash.
    const uint32_t messageID = message->GetOID();
    const uint32_t receivedID = received->GetOID();
    EXPECT_EQ(DeleteElementByID(sentCopy->GetOID(), false), 1);
    EXPECT_EQ(FindMessage(messageID, 1), nullptr) << "my other copy lies in the trash";
    // This copy's "EID" now leads to no message, and deleting it still has to succeed.
    EXPECT_EQ(DeleteElementByID(receivedID, false), 1) << "its message gone already";
    EXPECT_EQ(FindMyFolderElement(receivedID), nullptr);
}

}  // namespace
