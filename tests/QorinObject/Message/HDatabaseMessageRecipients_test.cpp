// Recipients of pool messages: rebuilding "UIDs" with its notices and
// attachment rights, the writer's operation that adds recipients, and the
// look-ups of one recipient to show.

#include "QorinObject/Message/HDatabaseMessageRecipients.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Message/HDatabaseMessageSending.h"
#include "QorinObject/Message/HMessageElementLookup.h"
#include "QorinObject/Message/PoolMessageTestSupport.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "server/HMultipart.h"

namespace {

using pool_test::Collection;
using pool_test::Map;
using pool_test::Values;
using pool_test::Vector;

// Sends or builds one pool message, changes its recipient list and compares what is left on the
// message, on its attachment and in the users' notices. Helpers wrap the calls under test, so a
// test mostly names users by index, with user 0 as the writer. The message object is shared state
// within a run: tests edit its "UIDs", "Names" and "DeleteUIDs" directly to set up a case, then
// call the rebuild or the look-up. Notices are compared after CommitAll, so a test that checks
// them has to commit first.
class DatabaseMessageRecipientsTest : public pool_test::PoolMessageTest {
protected:
    // A message sent by the login user (user 0) with one uploaded file.
    uint32_t SendWithFile(const std::vector<uint32_t>& to, int32_t& dbid) {
        // The run's own upload list: the queued file action reads it at commit.
        AddUpload("File", "a.txt", "text/plain", "bytes");
        // The arguments stay empty, so the attachment comes from the upload list and not from a
        // "File" argument.
        HProperties args;
        return SendDatabaseMessage(args, GetMultiPart(), kNow, "s", "d", "", "", nullptr, to.data(),
                                   static_cast<int32_t>(to.size()), dbid);
    }
    // The size check does not stop the test, so a message with an empty "FileIDs" list ends in the
    // exception of at(0) rather than in a read past the end.
    HRecord* FileAccess(HObject* message) {
        const std::vector<int32_t> files = Values(message->GetObject("FileIDs"));
        EXPECT_EQ(files.size(), 1u);
        return AsRecord(GetCabinetFile(files.at(0))->GetObject("Access"));
    }
    // The list is taken by value, so the pointer handed on stays valid for the whole call. With
    // keep at 1, users already in the message are not counted as added; with 0 they are.
    int32_t Rebuild(HObject* message, std::vector<uint32_t> ids, int32_t keep = 1) {
        return RebuildDatabaseMessageUIDs(message, ids.data(), static_cast<int32_t>(ids.size()),
                                          keep);
    }
    // Looks the element up by message ID and creation time together. It returns 0 when there is
    // none, so a caller has to check the result before using it as an ID.
    uint32_t SentElement(HObject* message, int32_t dbid) {
        HObject* element =
            FindMessageElement(GetMyFolderMap(), dbid, message->GetOID(), message->GetValue("CTime"), true);
        return element != nullptr ? element->GetOID() : 0;
    }
};

TEST_F(DatabaseMessageRecipientsTest, RebuildKeepsAddsAndDropsSilently) {
    int32_t dbid = 0;
    const uint32_t id = SendWithFile({UserID(1), UserID(2)}, dbid);
    CommitAll();
    HObject* message = GetDatabaseMessage(dbid, id);
    // The writer's own entry is taken away first. If it is still empty after the rebuild that
    // lists him, that rebuild has given him nothing.
    FileAccess(message)->RemoveItem(UserID(0));
    // From {1, 2} to {2, 3}: user 2 is kept, user 3 is new and user 1 goes. The result counts the
    // one addition and not the removal.
    EXPECT_EQ(Rebuild(message, {UserID(2), UserID(3)}), 1);
    EXPECT_EQ(Values(message->GetObject("UIDs")), (std::vector<int32_t>{U(2), U(3)}));
    EXPECT_STREQ(AsRecord(message->GetObject("Names"))->GetItem(UserID(3)).GetText(), "Saburo");
    HRecord* access = FileAccess(message);
    EXPECT_EQ(access->GetItem(UserID(3)).GetInt(), 10);
    // The login user never gains rights by a rebuild.
    EXPECT_EQ(Rebuild(message, {UserID(2), UserID(0)}, 0), 2);
    EXPECT_TRUE(access->GetItem(UserID(0)).IsEmpty());
    CommitAll();
    const std::string c = NoticeName("c", dbid, id);
    EXPECT_EQ(AlertNames(UserID(1)), c);  // the send's notice only
    // User 3 is missing from the second list, yet the notice from the first rebuild stays. It is a
    // "c" notice because he had no earlier part in the message, unlike the returning user in the
    // next test.
    EXPECT_EQ(AlertNames(UserID(3)), c);
    // The second rebuild added 2 again (no keeping) and the login user.
    EXPECT_EQ(AlertNames(UserID(0)), c);
}

TEST_F(DatabaseMessageRecipientsTest, ReturningUsersGetAddThenModify) {
    int32_t dbid = 0;
    HObject* message = NewPoolMessage(0, {1, 2}, dbid);
    message->SetValue("ContentsMTime", Time(kNow - 100));  // equal to MTime: a change
    // User 2 gets the state of a recipient who deleted the message: an entry in "DeleteUIDs" and a
    // time in "DeleteTimes". The rebuild has to clear both.
    Vector(GetOrCreateChild(message, "DeleteUIDs", HTYPE_VECTOR, "Items"))->Add(Int(U(2)));
    AsRecord(GetOrCreateChild(message, "DeleteTimes", HTYPE_RECORD, "Record"))
        ->SetItem(UserID(2), Time(kNow - 50));
    const uint32_t id = message->GetOID();
    // Both users were already recipients, but user 2 counts as added because he comes back from
    // "DeleteUIDs". Hence 1, and 0 for the repeated call below.
    EXPECT_EQ(Rebuild(message, {UserID(1), UserID(2)}), 1);
    EXPECT_EQ(Values(message->GetObject("DeleteUIDs")), std::vector<int32_t>{});
    EXPECT_TRUE(AsRecord(message->GetObject("DeleteTimes"))->GetItem(UserID(2)).IsEmpty());
    // The same list again changes nothing.
    EXPECT_EQ(Rebuild(message, {UserID(1), UserID(2)}), 0);
    CommitAll();
    EXPECT_EQ(AlertNames(UserID(2)), NoticeName("a", dbid, id) + " " + NoticeName("m", dbid, id));
    EXPECT_NE(ReadAlert(UserID(2), NoticeName("a", dbid, id)).find("action=add\n"),
              std::string::npos);
    EXPECT_NE(ReadAlert(UserID(2), NoticeName("m", dbid, id)).find("action=modify\n"),
              std::string::npos);
    // User 1 was there throughout, so the rebuild tells him nothing. The message was not made by a
    // send, so there is no "c" notice either.
    EXPECT_EQ(AlertNames(UserID(1)), "(none)");
}

TEST_F(DatabaseMessageRecipientsTest, UnknownUsersAndNobodyLeft) {
    int32_t dbid = 0;
    HObject* message = NewPoolMessage(0, {1}, dbid);
    Vector(message->GetObject("UIDs"))->Add(Int(987654));
    // 987654 is unknown to the system but already a recipient, so it stays; 555555 is unknown and
    // new, so it is left out. The stored order follows the requested list, which moves 987654
    // ahead of user 1.
    EXPECT_EQ(Rebuild(message, {987654u, 555555u, UserID(1)}), 0);
    EXPECT_EQ(Values(message->GetObject("UIDs")), (std::vector<int32_t>{987654, U(1)}));
    // A list that keeps nobody changes nothing.
    HVector* deleted = Vector(GetOrCreateChild(message, "DeleteUIDs", HTYPE_VECTOR, "Items"));
    // This entry shows that a refused rebuild leaves "DeleteUIDs" as it was, too.
    deleted->Add(Int(U(1)));
    EXPECT_EQ(forum_test::CodeOf([&] { Rebuild(message, {555555u}); }), 14801);
    EXPECT_EQ(forum_test::CodeOf([&] { Rebuild(message, {}); }), 14801);
    EXPECT_EQ(Values(message->GetObject("UIDs")), (std::vector<int32_t>{987654, U(1)}));
    EXPECT_EQ(Values(deleted), std::vector<int32_t>{U(1)});
    // A "Names" child of the wrong type, a vector in place of a record, must end in an error code.
    message->RemoveObject("Names");
    GetOrCreateChild(message, "Names", HTYPE_VECTOR, "Items");
    EXPECT_EQ(forum_test::CodeOf([&] { Rebuild(message, {UserID(1)}); }), 101);
}

TEST_F(DatabaseMessageRecipientsTest, WriterAddsRecipients) {
    int32_t dbid = 0;
    const uint32_t id = SendWithFile({UserID(1)}, dbid);
    HObject* message = GetDatabaseMessage(dbid, id);
    const uint32_t element = SentElement(message, dbid);
    ASSERT_NE(element, 0u);
    const uint32_t more[] = {UserID(1), UserID(2)};
    // Moves the clock 60 seconds past the send, so the new "Version" and "MTime" cannot be
    // mistaken for the send's own.
    ASSERT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(kNow + 60)).c_str()), 1);
    // User 1 is already a recipient, so just user 2 counts. "Receivers" still shows the first
    // recipient, Hanako.
    EXPECT_EQ(AddDatabaseMessageRecipients(element, dbid, id, more, 2), 1);
    EXPECT_EQ(message->GetValue("Version").GetInt(), kNow + 60);
    EXPECT_EQ(message->GetValue("MTime").GetInt(), kNow + 60);
    EXPECT_STREQ(message->GetValue("Modifier").GetText(), "Taro");
    EXPECT_STREQ(message->GetValue("Receivers").GetText(), "Hanako");
    EXPECT_EQ(FileAccess(message)->GetItem(UserID(2)).GetInt(), 10);
    EXPECT_EQ(AddDatabaseMessageRecipients(element, dbid, id, more, 2), 0);
    // Refusals, before anything changes.
    const uint32_t three[] = {UserID(3)};
    EXPECT_EQ(forum_test::CodeOf([&] { AddDatabaseMessageRecipients(987654, dbid, id, three, 1); }),
              14806);
    EXPECT_EQ(forum_test::CodeOf([&] { AddDatabaseMessageRecipients(element, dbid, 987654, three, 1); }),
              501);
    // With the writer's element in the trash, the same call that worked above is refused.
    MoveElementToTrash(element);
    EXPECT_EQ(forum_test::CodeOf([&] { AddDatabaseMessageRecipients(element, dbid, id, three, 1); }),
              14816);
    CommitAll(1);
    EXPECT_EQ(forum_test::CodeOf([&] { AddDatabaseMessageRecipients(element, dbid, id, three, 1); }),
              14816);
    // User 3 was named in each refused call and must not appear here.
    EXPECT_EQ(Values(GetDatabaseMessage(dbid, id)->GetObject("UIDs")),
              (std::vector<int32_t>{U(1), U(2)}));
}

TEST_F(DatabaseMessageRecipientsTest, RecipientShownInLists) {
    int32_t dbid = 0;
    // The writer stands first in the list, yet both look-ups pass over him and answer with user 2,
    // the next one.
    HObject* message = NewPoolMessage(0, {0, 2, 1}, dbid);
    const uint32_t id = message->GetOID();
    HValue name;
    uint32_t uid = 0;
    EXPECT_TRUE(GetDatabaseRecipientName(dbid, id, name));
    EXPECT_STREQ(name.GetText(), "Jiro");
    EXPECT_TRUE(GetDatabaseRecipientUID(dbid, id, uid));
    EXPECT_EQ(uid, UserID(2));
    // Only the writer and users gone from the system: the writer's own name;
    // the ID of the first gone user unless the writer's comes first.
    HVector* uids = Vector(message->GetObject("UIDs"));
    uids->RemoveAll();
    uids->Add(Int(987654));
    uids->Add(Int(U(0)));
    // The system does not know 987654, so this entry is the source of the name expected once the
    // writer is gone from the list.
    AsRecord(message->GetObject("Names"))->SetItem(987654u, HValue("Gone"));
    // For {987654, user 0} both look-ups answer with the writer, although the other ID comes
    // first.
    EXPECT_TRUE(GetDatabaseRecipientName(dbid, id, name));
    EXPECT_STREQ(name.GetText(), "Taro");
    EXPECT_TRUE(GetDatabaseRecipientUID(dbid, id, uid));
    EXPECT_EQ(uid, UserID(0));
    // Leaves {987654} alone, so the name now comes from "Names" and the ID is returned as stored.
    uids->RemoveAt(1);
    EXPECT_TRUE(GetDatabaseRecipientName(dbid, id, name));
    EXPECT_STREQ(name.GetText(), "Gone");
    EXPECT_TRUE(GetDatabaseRecipientUID(dbid, id, uid));
    EXPECT_EQ(uid, 987654u);
    // An unknown message gives false, whereas a user without access gets an exception, as the last
    // check shows.
    EXPECT_FALSE(GetDatabaseRecipientName(dbid, 999999, name));
    CommitAll(3);
    // A user with no part in the message learns nothing.
    EXPECT_EQ(forum_test::CodeOf([&] { GetDatabaseRecipientName(dbid, id, name); }), 10103);
}

}  // namespace
