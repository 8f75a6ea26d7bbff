// Delivered messages turned into personal-folder elements on the recipient's
// own request: filing, changes, deletions for good, re-additions and
// take-outs with their event times, and the recipient shown in lists.

#include "QorinObject/MyFolder/HMessageElementSync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QorinObject/Message/HMessageElementLookup.h"
#include "QorinObject/MyFolder/HMessageElementMarks.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "QorinObject/MyFolder/MyFolderTestSupport.h"
#include "server/HGeneralSystem.h"

namespace {

using message_test::AsCollection;
using message_test::AsMap;
using message_test::AsRecord;
using message_test::AsVector;
using message_test::CodeOf;
using message_test::Values;
using myfolder_test::Stamp;
namespace names = message_names;

constexpr int32_t kHour = 3600;
constexpr int32_t kTen = 1700000000;  // "10:00" of the event tests

// The tests play the message store's side: they put IDs and event times into the login user's
// store entry (Entry), run the sync or ApplyRecipientChanges, and look at the resulting elements
// and at what the personal cabinet recorded as applied (Applied).
class MessageElementSyncTest : public myfolder_test::MyFolderTest {
protected:
    // A message from users_[1] to the login user, created at ctime.
    HObject* Incoming(int32_t ctime, const char* subject = "hello") {
        HObject* message = NewPrivateMessage(users_[1], {users_[0]});
        // Replaces the fixed "CTime" that NewPrivateMessage sets. "MTime" starts equal to it, so
        // that a later "MTime" stands for a change.
        message->SetTimeStamp("CTime", ctime);
        message->SetTimeStamp("MTime", ctime);
        message->SetString("Subject", subject);
        return message;
    }
    HObject* Entry() { return GetMessageUser(users_[0], 1); }
    void Deliver(uint32_t id) {
        GetIDList(Entry(), names::kDeliveredIDs)->InsertAt(0, HValue(static_cast<int32_t>(id)));
    }
    HObject* Received(HObject* message) {
        // Answers null when the folder map has nothing under the message's "CTime", which the
        // tests read as not filed or deleted.
        if (!AsMap(GetMyFolderMap())->ContainsKey(message->GetValue("CTime"))) return nullptr;
        return FindMessageElementByTime(GetMyFolderMap(), message, false);
    }
    int32_t FiledCount(HObject* message) {
        // Counts whatever is filed under the message's "CTime", whichever message it belongs to.
        // Tests that use this count must therefore give each message a creation time of its own,
        // as the offsets from kTen do.
        HObject* rows = AsMap(GetMyFolderMap())->Lookup(message->GetValue("CTime"));
        int32_t count = 0;
        HIterator* walk = rows != nullptr ? AsCollection(rows)->GetIterator() : nullptr;
        while (walk != nullptr && walk->HasNext()) count += walk->GetNext() != nullptr ? 1 : 0;
        return count;
    }
    uint32_t FolderOf(HObject* element) {
        HTarget* folder = GetElementFolder(element);
        return folder != nullptr ? folder->GetOID() : 0;
    }
    // An event has two parts: the message ID in a list and the event time in a record under that
    // ID. A second note for the same message replaces the earlier time, so only the latest event
    // of a kind keeps its time.
    void Note(const char* list, const char* times, HObject* message, int32_t at) {
        const uint32_t id = message->GetOID();
        GetIDList(Entry(), list)->InsertAt(0, HValue(static_cast<int32_t>(id)));
        AsRecord(GetOrCreateChild(Entry(), times, HTYPE_RECORD, "Record"))->SetItem(id, Stamp(at));
    }
    // Reads the time of the last applied event from the personal cabinet, not from the store
    // entry; the value is empty while no event of that kind has been applied to the message.
    const HValue& Applied(const char* times, HObject* message) {
        return AsRecord(GetOrCreateChild(GetPersonalCabinet(), times, HTYPE_RECORD, "Record"))
            ->GetItem(message->GetOID());
    }
    void SetUserName(uint32_t id, const char* name) {
        AsCollection(GetGeneralSystem()->GetObject("Users"))->Lookup(id)->SetString("Name", name);
    }
};

// Five deliveries of four messages: one comes twice, one has no "MTime", and one has left the
// store before the sync. Each ID must be recorded once even where no element can be filed, and a
// repeated sync must add nothing.
TEST_F(MessageElementSyncTest, DeliveryFilesEachMessageOnce) {
    HObject* twice = Incoming(kTen, "twice");
    HObject* withFiles = Incoming(kTen + 10, "files");
    HVector* files = AsVector(GetOrCreateChild(withFiles, "FileIDs", HTYPE_VECTOR, "Items"));
    files->Add(HValue(11));
    files->Add(HValue(12));
    HObject* noMTime = Incoming(kTen + 20);
    noMTime->RemoveValue("MTime");
    HObject* vanished = Incoming(kTen + 30);
    // The ID is read before the message is removed, because the rest of the test knows this
    // message only by its ID.
    const uint32_t vanishedID = vanished->GetOID();
    ASSERT_EQ(AsCollection(GetMessages(1))->RemoveMember(vanished), 1);

    Deliver(twice->GetOID());
    Deliver(withFiles->GetOID());
    Deliver(noMTime->GetOID());
    Deliver(vanishedID);
    Deliver(twice->GetOID());
    ASSERT_EQ(SyncMessageElements(), 1);
    ASSERT_EQ(SyncMessageElements(), 1) << "a second run files nothing again";

    std::vector<int32_t> filed = Values(GetIDList(GetPersonalCabinet(), names::kDeliveredIDs));
    std::sort(filed.begin(), filed.end());
    std::vector<int32_t> expected = {static_cast<int32_t>(twice->GetOID()),
                                     static_cast<int32_t>(withFiles->GetOID()),
                                     static_cast<int32_t>(noMTime->GetOID()),
                                     static_cast<int32_t>(vanishedID)};
    // Both lists are sorted so that the comparison does not depend on the order in which the sync
    // took the IDs.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filed, expected) << "every ID recorded once, also those without an element";

    EXPECT_EQ(FiledCount(twice), 1);
    HObject* element = Received(twice);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetValue("EID").GetDWord(), twice->GetOID());
    EXPECT_STREQ(element->GetValue("Subject").GetText(), "twice");
    EXPECT_EQ(element->GetValue("UID").GetDWord(), users_[1]);
    EXPECT_EQ(element->GetValue("FileCount").GetInt(), 0);
    EXPECT_TRUE(element->GetValue("Read").IsEmpty());
    EXPECT_EQ(element->GetValue("CTime").Compare(Stamp(kTen)), 0);
    EXPECT_EQ(FolderOf(element), GetInboxFolder()->GetOID());
    EXPECT_EQ(Received(withFiles)->GetValue("FileCount").GetInt(), 2);
    // Without an "MTime" no element is filed, though the ID was recorded above.
    EXPECT_EQ(FiledCount(noMTime), 0);
    // Of the four messages only twice and withFiles have an element, and both are unread.
    EXPECT_EQ(GetInboxFolder()->GetValue("UnreadCount").GetInt(), 2);

    // Takes the ID of the message, not of the element, and answers 0 for a message that has no
    // element.
    EXPECT_EQ(MarkReceivedMessageRead(twice->GetOID()), 1);
    EXPECT_EQ(element->GetValue("Read").GetInt(), 1);
    EXPECT_EQ(MarkReceivedMessageRead(vanishedID), 0);
    EXPECT_EQ(MarkReceivedMessageRead(noMTime->GetOID()), 0);
}

// Each case files a message, changes it in the store and syncs again. A change is copied only when
// "MTime" differs from the element's and, for a user who was taken out, is not later than the time
// he left.
TEST_F(MessageElementSyncTest, ChangesAndDeletionsReachTheElement) {
    struct Case {
        const char* what;
        // Both offsets are added to the case's own ctime, which starts from kTen and moves on by
        // 1000 per case. An outAt of 0 marks the element out without giving it an "OutTime".
        int32_t newMTime;    // offset from kTen; 0: unchanged
        int32_t outAt;       // offset of the take-out; -1: not out
        bool copied;
    };
    // With the user out at 150, a change at 200 is kept from him, while one at 100 still reaches
    // him because he was a recipient then. Without an "OutTime" there is nothing to compare with,
    // and the element stays as it was.
    const Case cases[] = {
        {"changed", 100, -1, true},
        {"equal MTime leaves the element alone", 0, -1, false},
        {"changed after the user left", 200, 150, false},
        {"changed before the user left", 100, 150, true},
        {"left without a time", 100, 0, false},
    };
    int32_t ctime = kTen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The step of 1000 gives each message its own key in the folder map, and no offset in the
        // table (200 at most) reaches into the next case.
        ctime += 1000;
        HObject* message = Incoming(ctime, "old");
        Deliver(message->GetOID());
        ASSERT_EQ(SyncMessageElements(), 1);
        HObject* element = Received(message);
        ASSERT_NE(element, nullptr);
        if (c.outAt >= 0) {
            element->SetInt("Out", 1);
            if (c.outAt > 0) element->SetTimeStamp("OutTime", ctime + c.outAt);
        }
        // The subject changes in every case, so an element that still says "old" proves that the
        // copy was skipped.
        message->SetString("Subject", "new");
        message->SetInt("MID", 42);
        if (c.newMTime != 0) message->SetTimeStamp("MTime", ctime + c.newMTime);
        GetIDList(Entry(), names::kChangedReceivedIDs)
            ->InsertAt(0, HValue(static_cast<int32_t>(message->GetOID())));
        ASSERT_EQ(SyncMessageElements(), 1);
        EXPECT_STREQ(element->GetValue("Subject").GetText(), c.copied ? "new" : "old");
        if (c.copied) {
            EXPECT_EQ(element->GetValue("MTime").Compare(message->GetValue("MTime")), 0);
            EXPECT_EQ(element->GetValue("MID").GetInt(), 42);
            HMap* whatsNew = AsMap(GetInboxWhatsNew());
            // A copied "MTime" also moves the element within the Inbox's time-keyed set. In the
            // first case it leaves 1700001000 and is found under 1700001100; an entry left at the
            // old key would list it at the wrong time.
            EXPECT_NE(whatsNew->Contains(message->GetValue("MTime"), element->GetOID()), 0);
            EXPECT_EQ(whatsNew->Contains(Stamp(ctime), element->GetOID()), 0);
        }
    }

    // Deleted for good: the element goes, the note stays and finds nothing
    // next time.
    HObject* gone = Incoming(ctime + 5000);
    Deliver(gone->GetOID());
    ASSERT_EQ(SyncMessageElements(), 1);
    ASSERT_EQ(FiledCount(gone), 1);
    // The message itself stays in the store, so it is this note alone that makes the element go.
    // The value is the "CTime" under which the element was filed.
    GetDeletedMessageIDs(Entry())->SetItem(gone->GetOID(), gone->GetValue("CTime"));
    ASSERT_EQ(SyncMessageElements(), 1);
    EXPECT_EQ(Received(gone), nullptr);
    ASSERT_EQ(SyncMessageElements(), 1);
}

// One message is taken out and added again several times. Where both kinds of event are noted, the
// later one decides, and the times kept in the cabinet stop an event from being applied twice.
TEST_F(MessageElementSyncTest, ReaddedAndTakenOutByEventTime) {
    HObject* message = Incoming(kTen - 5 * kHour);
    Deliver(message->GetOID());
    ASSERT_EQ(SyncMessageElements(), 1);
    HObject* element = Received(message);
    ASSERT_NE(element, nullptr);
    MarkElementRead(element);
    // The element is read and in the Trash before the events arrive, so the re-addition has to
    // undo both to bring it back unread.
    ASSERT_EQ(MoveElementToFolder(element->GetOID(), GetTrashFolder()), 1);

    // Out at 10:00, added again at 11:00: back in the Inbox, unread.
    Note(names::kTakenOutIDs, names::kTakenOutTimes, message, kTen);
    Note(names::kAddedAgainIDs, names::kAddedAgainTimes, message, kTen + kHour);
    // The re-addition at 11:00 is later than the take-out at 10:00, so the element is not marked
    // out, and the take-out leaves no applied time in the cabinet.
    ApplyRecipientChanges();
    EXPECT_EQ(FolderOf(element), GetInboxFolder()->GetOID());
    EXPECT_TRUE(element->GetValue("Read").IsEmpty());
    EXPECT_EQ(IsElementRead(element), 0);
    EXPECT_FALSE(IsMessageOut(element));
    EXPECT_EQ(GetInboxFolder()->GetValue("UnreadCount").GetInt(), 1);
    EXPECT_EQ(Applied(names::kAddedAgainTimes, message).Compare(Stamp(kTen + kHour)), 0);
    EXPECT_TRUE(Applied(names::kTakenOutTimes, message).IsEmpty()) << "the out pass skipped it";
    // The cabinet now holds 11:00 for the re-addition, the same time as the note, so the second
    // call has nothing new to do.
    ApplyRecipientChanges();
    EXPECT_EQ(FiledCount(message), 1) << "an applied event is not applied again";

    // Taken out again at 12:00: marked out with the message's out time.
    AsRecord(GetOrCreateChild(message, "OutTimes", HTYPE_RECORD, "Record"))
        ->SetItem(users_[0], Stamp(kTen + 2 * kHour));
    // Replaces the take-out time 10:00 with 12:00. That is later than the re-addition at 11:00, so
    // this time the take-out is applied.
    Note(names::kTakenOutIDs, names::kTakenOutTimes, message, kTen + 2 * kHour);
    ApplyRecipientChanges();
    EXPECT_TRUE(IsMessageOut(element));
    EXPECT_EQ(element->GetValue("OutTime").Compare(Stamp(kTen + 2 * kHour)), 0);
    // Being taken out marks the element but does not move it to another folder.
    EXPECT_EQ(FolderOf(element), GetInboxFolder()->GetOID());

    // Deleted for good, then added again: a new element with its file count.
    HVector* files = AsVector(GetOrCreateChild(message, "FileIDs", HTYPE_VECTOR, "Items"));
    files->Add(HValue(5));
    // Only the user's element is deleted here. The message stays in the store, so the re-addition
    // can build a new element from it.
    ASSERT_EQ(DeleteMyFolderElement(GetMyFolderMap(), element->GetOID(), false), 1);
    ASSERT_EQ(Received(message), nullptr);
    Note(names::kAddedAgainIDs, names::kAddedAgainTimes, message, kTen + 3 * kHour);
    ApplyRecipientChanges();
    HObject* again = Received(message);
    ASSERT_NE(again, nullptr);
    // The count comes from the message as it is now: its one file was added after the first
    // element had been made.
    EXPECT_EQ(again->GetValue("FileCount").GetInt(), 1);
    EXPECT_EQ(FolderOf(again), GetInboxFolder()->GetOID());
    EXPECT_TRUE(again->GetValue("Unconfirmed").IsEmpty()) << "no confirmation asked";
}

// A "ReadTimes" record on the message is what asks for confirmation. When such a message is added
// again, the new element is unconfirmed unless that record already has a time for the user.
TEST_F(MessageElementSyncTest, ReaddedConfirmationMessages) {
    HObject* unread = Incoming(kTen - kHour);
    HObject* read = Incoming(kTen - 2 * kHour);
    // The record is made but left empty: confirmation is asked for and the login user has not
    // given it yet.
    GetOrCreateChild(unread, "ReadTimes", HTYPE_RECORD, "Record");
    AsRecord(GetOrCreateChild(read, "ReadTimes", HTYPE_RECORD, "Record"))
        ->SetItem(users_[0], Stamp(kTen - kHour));
    // Neither message was delivered before, so the re-addition alone has to make the elements.
    Note(names::kAddedAgainIDs, names::kAddedAgainTimes, unread, kTen);
    Note(names::kAddedAgainIDs, names::kAddedAgainTimes, read, kTen);
    ApplyRecipientChanges();
    ASSERT_NE(Received(unread), nullptr);
    ASSERT_NE(Received(read), nullptr);
    EXPECT_EQ(Received(unread)->GetValue("Unconfirmed").GetInt(), 1);
    EXPECT_TRUE(Received(read)->GetValue("Unconfirmed").IsEmpty());
    HMap* unconfirmed = AsMap(GetUnconfirmedMessages());
    EXPECT_NE(unconfirmed->Contains(unread->GetValue("MTime"), Received(unread)->GetOID()), 0);
    EXPECT_EQ(unconfirmed->Contains(read->GetValue("MTime"), Received(read)->GetOID()), 0);

    // Taken out while unconfirmed: leaves the unconfirmed set.
    Note(names::kTakenOutIDs, names::kTakenOutTimes, unread, kTen + kHour);
    ApplyRecipientChanges();
    // The element still exists, since its OID is used here; only its entry in the unconfirmed set
    // is gone.
    EXPECT_EQ(unconfirmed->Contains(unread->GetValue("MTime"), Received(unread)->GetOID()), 0);
}

// A message sent to oneself can have two elements, one received and one sent. The test follows
// which of them a message ID leads to when the given element OID does not settle it.
TEST_F(MessageElementSyncTest, ResolvePrefersTheElementOutsideTheTrash) {
    HObject* message = Incoming(kTen);
    Deliver(message->GetOID());
    ASSERT_EQ(SyncMessageElements(), 1);
    HObject* received = Received(message);
    // Gets the same "CTime" and message ID as the received element and differs by its "Sent" mark
    // and its folder.
    HTarget* sent = NewElement("Message", kTen);
    sent->SetInt("EID", static_cast<int32_t>(message->GetOID()));
    sent->SetInt("Sent", 1);
    FileElementInFolder(sent, GetSentFolder(), false);
    const uint32_t id = message->GetOID();

    EXPECT_EQ(ResolveMessageElement(sent->GetOID(), 0, id), sent->GetOID());
    EXPECT_EQ(ResolveMessageElement(received->GetOID(), 0, id), received->GetOID());
    // OID 1 is no element of this message, so the choice goes by message ID: the received element
    // while it is outside the Trash, the sent one once the received one has been moved there. An
    // unknown message gives 0.
    EXPECT_EQ(ResolveMessageElement(1, 0, id), received->GetOID());
    ASSERT_EQ(MoveElementToFolder(received->GetOID(), GetTrashFolder()), 1);
    EXPECT_EQ(ResolveMessageElement(1, 0, id), sent->GetOID());
    EXPECT_EQ(ResolveMessageElement(1, 0, 999999), 0u);

    HMessageElementHolder holder;
    // With true the sent element is collected as well as the received one, and lying in the Trash
    // does not keep the received one out.
    EXPECT_TRUE(CollectMessageElements(0, id, true, holder));
    EXPECT_EQ(holder.elementIDs, (std::vector<uint32_t>{received->GetOID(), sent->GetOID()}));
    EXPECT_EQ(holder.ctime.Compare(Stamp(kTen)), 0);
    // The holder is used a second time and ends up with one ID, so a call replaces the earlier
    // list and does not add to it.
    EXPECT_TRUE(CollectMessageElements(0, id, false, holder));
    EXPECT_EQ(holder.elementIDs, (std::vector<uint32_t>{received->GetOID()}));
    // An unknown message raises 501 here, while ResolveMessageElement answers 0 for the same ID.
    EXPECT_EQ(CodeOf([&] { CollectMessageElements(0, 999999, true, holder); }), 501);
}

// Lists show one recipient for a message the login user wrote. GetRecipientName and
// GetRecipientUID must choose the same one, so each case checks both.
TEST_F(MessageElementSyncTest, RecipientShownInLists) {
    SetUserName(users_[0], "Alice");
    SetUserName(users_[2], "Carol");
    const uint32_t me = users_[0];
    const uint32_t gone = goneUser_;
    // An ID beside that of the deleted user for which the fixture makes no user, so neither is
    // found in "Users".
    const uint32_t gone2 = goneUser_ + 1000;
    struct Case {
        const char* what;
        std::vector<uint32_t> uids;
        const char* name;
        uint32_t uid;
    };
    // The first recipient who is not the writer and is still in "Users" wins: for {me, gone,
    // Carol} the writer and the deleted user are passed over. Failing that, the writer is shown if
    // he is listed, in whatever position, and otherwise the first ID of the list, as with {gone2,
    // gone}.
    const Case cases[] = {
        {"only to himself", {me}, "Alice", me},
        {"first known other", {me, gone, users_[2]}, "Carol", users_[2]},
        {"others all deleted", {gone2, gone}, "Gone Two", gone2},
        {"writer listed after the deleted", {gone, me}, "Alice", me},
        {"writer listed first", {me, gone}, "Alice", me},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HObject* message = NewPrivateMessage(me, c.uids);
        HRecord* stored = AsRecord(GetOrCreateChild(message, "Names", HTYPE_RECORD, "Record"));
        // Only the two deleted users get a name stored in the message, so "Alice" and "Carol" have
        // to come from "Users".
        stored->SetItem(gone, HValue("Gone One"));
        stored->SetItem(gone2, HValue("Gone Two"));
        HValue name;
        EXPECT_EQ(GetRecipientName(message->GetOID(), name), 1);
        EXPECT_STREQ(name.GetText(), c.name);
        uint32_t uid = 0;
        EXPECT_EQ(GetRecipientUID(message->GetOID(), uid), 1);
        EXPECT_EQ(uid, c.uid);
    }
    // Another user's message is not answered to pages.
    HObject* foreign = NewPrivateMessage(users_[1], {users_[2]});
    HValue name;
    uint32_t uid = 0;
    // The login user neither wrote nor received this message, and both calls raise 10103. An ID
    // without a message is answered with 0 instead, as the last check shows.
    EXPECT_EQ(CodeOf([&] { GetRecipientName(foreign->GetOID(), name); }), 10103);
    EXPECT_EQ(CodeOf([&] { GetRecipientUID(foreign->GetOID(), uid); }), 10103);
    EXPECT_EQ(GetRecipientName(999999, name), 0);
}

// Clearing has to empty both sides, the store entry and the personal cabinet; if one kept its IDs
// or times, the two would no longer agree.
TEST_F(MessageElementSyncTest, ClearIndexesNeedsALoginUser) {
    HObject* message = Incoming(kTen);
    Deliver(message->GetOID());
    Note(names::kTakenOutIDs, names::kTakenOutTimes, message, kTen);
    GetDeletedMessageIDs(Entry())->SetItem(message->GetOID(), Stamp(kTen));
    // The sync carries the IDs into the cabinet, so that there is something to clear on that side
    // too.
    ASSERT_EQ(SyncMessageElements(), 1);
    ClearMessageIndexes();
    EXPECT_TRUE(GetIDList(Entry(), names::kDeliveredIDs)->IsEmpty());
    EXPECT_TRUE(GetIDList(Entry(), names::kTakenOutIDs)->IsEmpty());
    EXPECT_EQ(GetDeletedMessageIDs(Entry())->GetItemCount(), 0);
    // The record is still there to be asked for its count: clearing removes the items and keeps
    // the record.
    EXPECT_EQ(AsRecord(Entry()->GetObject(names::kTakenOutTimes))->GetItemCount(), 0);
    EXPECT_TRUE(GetIDList(GetPersonalCabinet(), names::kDeliveredIDs)->IsEmpty());
    EXPECT_EQ(AsRecord(GetPersonalCabinet()->GetObject(names::kTakenOutTimes))->GetItemCount(), 0);

    // Without a login user the two calls that change data raise 10102, while GetRecipientName just
    // answers 0.
    GetGeneralSystem()->SwitchLoginUser(nullptr);
    EXPECT_EQ(CodeOf([] { ClearMessageIndexes(); }), 10102);
    EXPECT_EQ(CodeOf([] { SyncMessageElements(); }), 10102);
    HValue name;
    EXPECT_EQ(GetRecipientName(message->GetOID(), name), 0);
}

}  // namespace
