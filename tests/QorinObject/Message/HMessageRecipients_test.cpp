// The writer changes the recipients of a sent message: users taken out
// (snapshot, lists, rights), users added or coming back, the refusals, and
// the same on a pool message with its notices.

#include "QorinObject/Message/HMessageRecipients.h"

#include <gtest/gtest.h>

#include <string>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Message/HDatabaseMessageSending.h"
#include "QorinObject/Message/HMessageElementLookup.h"
#include "QorinObject/Message/HMessageSending.h"
#include "QorinObject/Message/PoolMessageTestSupport.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "server/HMultipart.h"

namespace {

using pool_test::Collection;
using pool_test::Map;
using pool_test::Values;
using pool_test::Vector;

// Sends a message from user 0 to users 1 and 2, then changes its recipients and checks the
// message, the users' lists, the file rights and the notices. SendToOneAndTwo, or the pool test
// itself, has to fill m_id and m_element before Set is called. At moves the request time, under
// which a take-out is filed.
class MessageRecipientsTest : public pool_test::PoolMessageTest {
protected:
    // A message of the default store from user 0 with one uploaded file,
    // and a follow carrying a second one.
    void SendToOneAndTwo() {
        // The order of the uploads counts: a.txt stays at index 0 of "FileIDs", and b.txt at index
        // 1 is the one moved to the follow.
        AddUpload("File", "a.txt", "text/plain", "first");
        AddUpload("File", "b.txt", "text/plain", "second");
        HProperties args;
        args.Add("UseConfirm")->value.SetText("1");
        const uint32_t to[] = {UserID(1), UserID(2)};
        m_id = SendMessage(args, GetMultiPart(), to, 2);
        HObject* message = GetMessage(m_id, 1);
        // The second file moves to a follow, as a follow-up's attachment.
        HVector* files = Vector(message->GetObject("FileIDs"));
        // The ID is read before RemoveAt, since afterwards the vector no longer holds it.
        m_followFile = files->GetAt(1).GetDWord();
        files->RemoveAt(1);
        HObject* follows = GetMessageFollows(message);
        HObject* follow = NewObjectOfClass("Object", follows);
        ASSERT_EQ(Collection(follows)->Add(follow), 1);
        follow->SetValue("FileID", Int(static_cast<int32_t>(m_followFile)));
        follow->SetString("Data", "reply");
        follow->SetValue("CTime", Time(kNow));
        // Names the follow as the last one for user 1. The snapshot made when he is taken out
        // shows its text and time.
        AsRecord(GetOrCreateChild(message, "LastFollowIDs", HTYPE_RECORD, "Record"))
            ->SetItem(UserID(1), Int(static_cast<int32_t>(follow->GetOID())));
        // The change calls take the writer's own My Folder element along with the message ID, so
        // its ID is looked up here by the message's time.
        m_element = FindMessageElementByTime(GetMyFolderMap(), message, true)->GetOID();
    }
    // An id of 0 stands for m_id, so a test passes an ID only to aim at another message. The
    // element is m_element in each call, and an empty list goes through with a count of 0.
    int32_t Set(std::vector<uint32_t> ids, int32_t dbid = 0, uint32_t id = 0) {
        return SetMessageRecipients(m_element, dbid, id != 0 ? id : m_id, ids.data(),
                                    static_cast<int32_t>(ids.size()));
    }
    // Reads the user's own entry in the file's "Access". The tests expect 0 for no rights, 10 for
    // a reader and 100 for the writer.
    int32_t RightOf(uint32_t file, size_t user) {
        return AsRecord(GetCabinetFile(file)->GetObject("Access"))->GetItem(UserID(user)).GetInt();
    }
    // at(0) throws if the message has no file left, where an index would read past the end.
    uint32_t FirstFile() { return Values(GetMessage(m_id, 1)->GetObject("FileIDs")).at(0); }
    // Sets the request time by option, written as "ts." and the seconds. "Version", "OutTime" and
    // the key of a snapshot come from it, so changes that must stay apart need different times.
    void At(int32_t time) {
        ASSERT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(time)).c_str()), 1);
    }

    uint32_t m_id = 0;
    // The writer's My Folder element for the message. One test swaps it for an unknown ID and puts
    // it back.
    uint32_t m_element = 0;
    // Cabinet ID of b.txt, which hangs on the follow and no longer on the message. Rights have to
    // change on it as well.
    uint32_t m_followFile = 0;
};

// Follows user 1 out of the message and back in, with a commit between the steps so that the
// second change works on stored data.
TEST_F(MessageRecipientsTest, TakeOutAndAddInOneChange) {
    SendToOneAndTwo();
    CommitAll();
    At(kNow + 60);
    // From {1, 2} to {2, 3}: user 1 is taken out, user 3 is added and user 2 is left as he was,
    // all under the time kNow + 60.
    EXPECT_EQ(Set({UserID(2), UserID(3)}), 1);
    HObject* message = GetMessage(m_id, 1);
    EXPECT_EQ(Values(message->GetObject("UIDs")), (std::vector<int32_t>{U(2), U(3)}));
    EXPECT_EQ(Values(message->GetObject("OutUIDs")), std::vector<int32_t>{U(1)});
    EXPECT_EQ(message->GetValue("Version").GetInt(), kNow + 60);
    // The user taken out: noted for his next request, no rights left.
    EXPECT_EQ(Values(GetMessageUserList(UserID(1), "OIDs")), std::vector<int32_t>{int32_t(m_id)});
    EXPECT_EQ(AsRecord(GetMessageUser(UserID(1), 1)->GetObject("OIDTimes"))->GetItem(m_id).GetInt(),
              kNow + 60);
    // The rights must go on the message's file and on the follow's file. Missing the second would
    // leave him able to read an attachment of the conversation.
    EXPECT_EQ(RightOf(FirstFile(), 1), 0);
    EXPECT_EQ(RightOf(m_followFile, 1), 0);
    // The user added: delivered, rights to read.
    EXPECT_EQ(Values(GetMessageUserList(UserID(3), "RIDs")), std::vector<int32_t>{int32_t(m_id)});
    EXPECT_EQ(RightOf(FirstFile(), 3), 10);
    EXPECT_EQ(RightOf(m_followFile, 3), 10);
    EXPECT_EQ(RightOf(FirstFile(), 0), 100);
    EXPECT_STREQ(AsRecord(message->GetObject("Names"))->GetItem(UserID(3)).GetText(), "Saburo");
    // The snapshot of the message as it was.
    HObject* snapshot = Map(message->GetObject("DeleteMessages"))->Lookup(Time(kNow + 60));
    ASSERT_NE(snapshot, nullptr);
    // "UIDs" keeps both recipients from before the change, while "OutTargetUIDs" names just the
    // user this change took out.
    EXPECT_EQ(Values(snapshot->GetObject("UIDs")), (std::vector<int32_t>{U(1), U(2)}));
    EXPECT_EQ(Values(snapshot->GetObject("OutTargetUIDs")), std::vector<int32_t>{U(1)});
    // The number in "FileIDs" is the key into "FileNames", so entry 1 leads to "a.txt".
    EXPECT_EQ(Values(snapshot->GetObject("FileIDs")), std::vector<int32_t>{1});
    EXPECT_STREQ(AsRecord(snapshot->GetObject("FileNames"))->GetItem(1).GetText(), "a.txt");
    EXPECT_EQ(snapshot->GetValue("OutTime").GetInt(), kNow + 60);
    EXPECT_STREQ(snapshot->GetValue("Subject").GetText(), message->GetValue("Subject").GetText());
    EXPECT_NE(snapshot->GetValue("LastFollowID").GetInt(), 0);
    // The last follow is kept as text and time under the user's ID, so the snapshot can show it
    // without going to the follow.
    EXPECT_STREQ(AsRecord(snapshot->GetObject("LastFollowDatas"))->GetItem(UserID(1)).GetText(),
                 "reply");
    EXPECT_EQ(AsRecord(snapshot->GetObject("LastFollowTimes"))->GetItem(UserID(1)).GetInt(), kNow);
    EXPECT_NE(AsRecord(snapshot->GetObject("FollowFileNames")), nullptr);
    EXPECT_NE(snapshot->GetObject("ReadTimes"), nullptr);
    CommitAll();

    // He comes back later: "AIDs", not "RIDs"; the snapshot goes with him.
    At(kNow + 120);
    // Users 2 and 3 are recipients already, so user 1 is the one addition.
    EXPECT_EQ(Set({UserID(1), UserID(2), UserID(3)}), 1);
    message = GetMessage(m_id, 1);
    EXPECT_EQ(Values(message->GetObject("UIDs")), (std::vector<int32_t>{U(1), U(2), U(3)}));
    EXPECT_EQ(Values(GetMessageUserList(UserID(1), "AIDs")), std::vector<int32_t>{int32_t(m_id)});
    EXPECT_EQ(AsRecord(GetMessageUser(UserID(1), 1)->GetObject("AIDTimes"))->GetItem(m_id).GetInt(),
              kNow + 120);
    // "RIDs" still holds the one entry from the first delivery. Coming back is recorded in "AIDs"
    // with its time and must not deliver the message a second time.
    EXPECT_EQ(Values(GetMessageUserList(UserID(1), "RIDs")), std::vector<int32_t>{int32_t(m_id)});
    EXPECT_EQ(Values(message->GetObject("OutUIDs")), std::vector<int32_t>{});
    // User 1 was the one target of this snapshot, so it is removed with his return and his entry
    // in "OutUIDs".
    EXPECT_EQ(Map(message->GetObject("DeleteMessages"))->Lookup(Time(kNow + 60)), nullptr);
    EXPECT_EQ(RightOf(FirstFile(), 1), 10);
    // The same list again adds nobody.
    const uint32_t same[] = {UserID(1), UserID(2), UserID(3)};
    EXPECT_EQ(AddMessageRecipients(m_element, m_id, same, 3), 0);
}

// Covers take-outs that do less than the list suggests: a user who deleted the message, a second
// take-out at one time, and a user who is no recipient.
TEST_F(MessageRecipientsTest, DeletedUsersStayAndOneTakeOutPerRequestTime) {
    SendToOneAndTwo();
    HObject* message = GetMessage(m_id, 1);
    // Entered by hand, as if user 2 had deleted the message himself.
    Vector(GetOrCreateChild(message, "DeleteUIDs", HTYPE_VECTOR, "Items"))->Add(Int(U(2)));
    At(kNow + 60);
    EXPECT_EQ(Set({UserID(3)}), 1);
    // User 2 deleted the message: left out, but not taken out.
    EXPECT_EQ(Values(message->GetObject("UIDs")), (std::vector<int32_t>{U(3), U(2)}));
    EXPECT_EQ(Values(message->GetObject("OutUIDs")), std::vector<int32_t>{U(1)});
    // A second take-out in the same request time takes nobody out.
    const uint32_t three[] = {UserID(3)};
    // Snapshots are keyed by time and kNow + 60 has one already. The call returns 0 and user 3
    // stays a recipient.
    EXPECT_EQ(RemoveMessageRecipients(m_element, 0, m_id, three, 1), 0);
    EXPECT_EQ(Values(message->GetObject("UIDs")), (std::vector<int32_t>{U(3), U(2)}));
    // Nobody to take out: only "Version" moves.
    At(kNow + 90);
    const uint32_t stranger[] = {987654u};
    EXPECT_EQ(RemoveMessageRecipients(m_element, 0, m_id, stranger, 1), 0);
    EXPECT_EQ(message->GetValue("Version").GetInt(), kNow + 90);
}

// Tries the refusals in three states of the writer's element: in place, just moved to the trash,
// and in the trash after a commit. The last check shows that the recipients stayed the same
// throughout.
TEST_F(MessageRecipientsTest, RefusalsChangeNothing) {
    SendToOneAndTwo();
    const uint32_t writer[] = {UserID(0)};
    // The writer himself cannot be taken out.
    EXPECT_EQ(forum_test::CodeOf([&] { RemoveMessageRecipients(m_element, 0, m_id, writer, 1); }),
              14822);
    // An unknown user and an empty list give the same code, since both leave the message without a
    // recipient.
    EXPECT_EQ(forum_test::CodeOf([&] { Set({987654u}); }), 14801);
    EXPECT_EQ(forum_test::CodeOf([&] { Set({}); }), 14801);
    EXPECT_EQ(forum_test::CodeOf([&] { Set({UserID(1)}, 0, 999999); }), 501);
    // The real element ID is kept and put back, because the trash checks further down need it.
    const uint32_t saved = m_element;
    m_element = 987654;
    EXPECT_EQ(forum_test::CodeOf([&] { Set({UserID(1)}); }), 14806);
    m_element = saved;
    HObject* message = GetMessage(m_id, 1);
    EXPECT_EQ(Values(message->GetObject("UIDs")), (std::vector<int32_t>{U(1), U(2)}));
    // The absence of "DeleteMessages" shows that the refusals came before a snapshot was begun.
    EXPECT_EQ(message->GetObject("DeleteMessages"), nullptr);
    const uint32_t one[] = {UserID(1)};
    // With the element in the trash, setting and adding fail with 14816 and taking out fails with
    // 14820.
    MoveElementToTrash(m_element);
    EXPECT_EQ(forum_test::CodeOf([&] { Set({UserID(1)}); }), 14816);
    EXPECT_EQ(forum_test::CodeOf([&] { AddMessageRecipients(m_element, m_id, one, 1); }), 14816);
    EXPECT_EQ(forum_test::CodeOf([&] { RemoveMessageRecipients(m_element, 0, m_id, one, 1); }),
              14820);
    // After this commit Set answers 14821 instead of 14816, while adding and taking out keep their
    // codes.
    CommitAll(1);
    EXPECT_EQ(forum_test::CodeOf([&] { Set({UserID(1)}); }), 14821);
    EXPECT_EQ(forum_test::CodeOf([&] { AddMessageRecipients(m_element, m_id, one, 1); }), 14816);
    EXPECT_EQ(forum_test::CodeOf([&] { RemoveMessageRecipients(m_element, 0, m_id, one, 1); }),
              14820);
    EXPECT_EQ(Values(GetMessage(m_id, 1)->GetObject("UIDs")), (std::vector<int32_t>{U(1), U(2)}));
}

// Makes the same change as the first test, {1, 2} to {2, 3}, on a pool message. The users learn of
// it through notices instead of lists.
TEST_F(MessageRecipientsTest, PoolMessageSendsNotices) {
    HProperties args;
    const uint32_t to[] = {UserID(1), UserID(2)};
    // Filled in by SendDatabaseMessage. A pool message is found by this number and its ID
    // together, so later calls pass both.
    int32_t dbid = 0;
    const uint32_t id = SendDatabaseMessage(args, GetMultiPart(), kNow, "s", "d", "", "", nullptr,
                                            to, 2, dbid);
    HObject* message = GetDatabaseMessage(dbid, id);
    m_element = FindMessageElement(GetMyFolderMap(), dbid, id, message->GetValue("CTime"), true)
                    ->GetOID();
    CommitAll();
    // Sending has produced notices of its own. The manager is reset and the directory emptied so
    // that what is read below comes from the change alone.
    GetAlertManager().Reset();
    std::filesystem::remove_all(DataDirectory() + "/notify");
    At(kNow + 60);
    EXPECT_EQ(Set({UserID(2), UserID(3)}, dbid, id), 1);
    message = GetDatabaseMessage(dbid, id);
    EXPECT_EQ(Values(message->GetObject("UIDs")), (std::vector<int32_t>{U(2), U(3)}));
    EXPECT_EQ(Values(message->GetObject("OutUIDs")), std::vector<int32_t>{U(1)});
    EXPECT_STREQ(message->GetValue("Receivers").GetText(), "Jiro");
    // No per-user lists for pool messages.
    EXPECT_EQ(GetMessageUser(UserID(1), 1)->GetObject("OIDs"), nullptr);
    // The notices are read after the commit. User 1 gets kind "a" for being taken out, user 3 kind
    // "c" for the new message, and user 2, for whom nothing changed, gets none.
    CommitAll();
    EXPECT_EQ(AlertNames(UserID(1)), NoticeName("a", dbid, id));
    EXPECT_EQ(AlertNames(UserID(2)), "(none)");
    EXPECT_EQ(AlertNames(UserID(3)), NoticeName("c", dbid, id));
    EXPECT_NE(ReadAlert(UserID(1), NoticeName("a", dbid, id)).find("action=out\n"),
              std::string::npos);
}

}  // namespace
