// Confirming a message from an element, and the reader lists of the
// confirmation page (live message or a taken-out user's snapshot).

#include "QorinObject/Message/HMessageReads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageTestSupport.h"
#include "QorinObject/Message/HMessageMarks.h"
#include "QorinObject/MyFolder/HMessageElementMarks.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "server/HServer.h"

namespace {

using message_test::AsCollection;
using message_test::AsMap;
using message_test::AsRecord;
using message_test::CodeOf;
using message_test::RunCommand;
namespace fs = std::filesystem;

// Sets up messages by hand and checks two things: what confirming a message changes, and which
// reader list the confirmation page gets. NewConfirmMessage builds the message and Walk turns a
// reader list into plain user IDs. The status file managers and the server pointer outlive a test,
// so SetUp and TearDown put them back.
class MessageReadsTest : public message_test::MessageTest {
protected:
    // The base SetUp can stop on a fatal failure without stopping this method, so the check keeps
    // the reset from running on a half-built fixture.
    void SetUp() override {
        MessageTest::SetUp();
        if (HasFatalFailure()) return;
        ResetSnapshotStatusFileManager();
    }
    // The tests point the context at an HServer on their own stack. It is gone once the test body
    // returns, also after a failed ASSERT, so the pointer is cleared here before the base class
    // tears down.
    void TearDown() override {
        ResetSnapshotStatusFileManager();
        HServerContext::Instance().SetServer(nullptr);
        MessageTest::TearDown();
    }

    // The writer is users_[0]. The empty "ReadTimes" record is what a message sent with
    // "UseConfirm" carries, here with nobody having read yet. EXPECT is used since ASSERT cannot
    // stand in a method that returns a value.
    HObject* NewConfirmMessage(const std::vector<int32_t>& recipients) {
        HObject* messages = GetMessages(1);
        HObject* message = NewObjectOfClass("Message", messages);
        EXPECT_EQ(AsCollection(messages)->Add(message), 1);
        message->SetInt("UID", static_cast<int32_t>(users_[0]));
        HVector* uids = GetIDList(message, "UIDs");
        for (int32_t id : recipients) uids->Add(HValue(id));
        GetOrCreateChild(message, "ReadTimes", HTYPE_RECORD, "Record");
        return message;
    }

    // Keeps the order of the iterator, so the tests compare the order of the list as well as its
    // members.
    std::vector<int32_t> Walk(HMessageStatusFileManager* store) {
        std::vector<int32_t> ids;
        for (HIterator* it = store->GetIterator(); it->HasNext();) {
            ids.push_back(it->GetNext()->GetValue("UID").GetInt());
        }
        return ids;
    }
};

// Runs the calls that must do nothing first, then one that counts, then a repeat with the marker
// file already on disk.
TEST_F(MessageReadsTest, ConfirmingMarksClearsAndStamps) {
    const uint32_t reader = users_[1];
    ASSERT_TRUE(system_->LoginByPassword(reader, HString()));
    HObject* message = NewConfirmMessage({static_cast<int32_t>(reader)});
    const uint32_t messageID = message->GetOID();
    HDataObjectInfo identity(0, HValue(), messageID);
    HValue key;
    key.SetTimeStamp(1700000000);
    // His element and a second copy of the message under the same key.
    HTarget* element = NewMyFolderElement(GetMyFolderMap(), "message", key, key);
    HTarget* copy = NewMyFolderElement(GetMyFolderMap(), "Message", key, key);
    // Both copies carry the same message ID and are entered as unconfirmed, so the count below
    // reaches 0 only if confirming one clears the other too.
    for (HTarget* e : {element, copy}) {
        e->SetDWord("EID", messageID);
        SetMessageUnconfirmed(e);
        ASSERT_EQ(AddToUnconfirmedMessages(e, key), 1);
    }
    // The same key as the message elements, so the refusal below has to come from the element's
    // type.
    HTarget* memo = NewMyFolderElement(GetMyFolderMap(), "Memo", key, key);
    const uint32_t elementID = element->GetOID();
    HMessageStatusFileManager& files = GetMessageStatusFileManager();

    // Each call up to the server block spoils one condition and leaves the rest valid. The three
    // checks after them cover the whole group: no marker queued, the mark still 1, no "Version".
    ConfirmMessageElement(identity, HValue(), elementID, reader);             // empty key
    ConfirmMessageElement(identity, key, 999999, reader);                     // no such element
    ConfirmMessageElement(identity, key, GetTrashFolder()->GetOID(), reader); // a folder
    ConfirmMessageElement(identity, key, memo->GetOID(), reader);             // not a message
    element->SetString("OutTime", "x");
    ConfirmMessageElement(identity, key, elementID, reader);  // taken out
    element->RemoveValue("OutTime");
    // With a server set the run counts as a request. The login user is still users_[1], so naming
    // users_[2] as the reader must have no effect.
    HServer server;
    HServerContext::Instance().SetServer(&server);
    ConfirmMessageElement(identity, key, elementID, users_[2]);  // another user's read
    HServerContext::Instance().SetServer(nullptr);
    EXPECT_EQ(files.GetCreateQueue().GetCount(), 0);
    EXPECT_EQ(element->GetValue("Unconfirmed").GetInt(), 1);
    EXPECT_TRUE(message->GetValue("Version").IsEmpty());

    // The first call with everything in order. One marker is queued, both copies lose their mark,
    // and "Version" takes the request time.
    ConfirmMessageElement(identity, key, elementID, reader);
    EXPECT_EQ(files.GetCreateQueue().GetCount(), 1);
    EXPECT_TRUE(element->GetValue("Unconfirmed").IsEmpty());
    EXPECT_TRUE(copy->GetValue("Unconfirmed").IsEmpty());
    EXPECT_EQ(GetUnconfirmedMessages()->GetValue("Count").GetInt(), 0);
    EXPECT_EQ(message->GetValue("Version").GetInt(), system_->GetRequestTime());

    // The request's commit puts the marker file on disk.
    system_->Commit();
    std::string dir = files_ + "/Message/" + std::to_string(messageID);
    // Prints the number of files and whether each name is the reader's ID, a dot and 14 digits.
    // The number matters, since Python's all() is also true for an empty directory.
    std::string listed = RunCommand(
        "python3 -c \"import os,re,sys; n=os.listdir(sys.argv[1]); "
        "print(len(n), all(re.fullmatch(sys.argv[2]+r'\\.\\d{14}', x) for x in n))\" '" +
        dir + "' " + std::to_string(reader));
    EXPECT_EQ(listed, "1 True\n");

    // With his reader file on disk a second confirmation queues nothing new
    // but still clears and stamps.
    ResetMessageStatusFileManager();
    // Message and element are looked up again by ID after the commit instead of using the earlier
    // pointers.
    message = FindMessage(messageID, 1);
    element = GetMyFolderElementByID(elementID);
    ASSERT_NE(message, nullptr);
    // "Version" is removed and the mark set again, so the checks below can only pass through what
    // the second confirmation does.
    message->RemoveValue("Version");
    SetMessageUnconfirmed(element);
    ConfirmMessageElement(identity, key, elementID, reader);
    EXPECT_EQ(GetMessageStatusFileManager().GetCreateQueue().GetCount(), 0);
    EXPECT_TRUE(element->GetValue("Unconfirmed").IsEmpty());
    EXPECT_FALSE(message->GetValue("Version").IsEmpty());
}

// Two recipients see different lists of one message: a is a current recipient, b was taken out and
// has a snapshot. Later steps add b again, switch to another message and drop the login.
TEST_F(MessageReadsTest, ReaderListsForThePage) {
    const int32_t a = static_cast<int32_t>(users_[1]);
    const int32_t b = static_cast<int32_t>(users_[2]);
    HObject* message = NewConfirmMessage({a});
    HValue time;
    time.SetTimeStamp(1700000000);
    // Only a has a read time, which is why the live list below walks two users but counts one
    // reader.
    AsRecord(message->GetObject("ReadTimes"))->SetItem(a, time);
    EXPECT_EQ(CodeOf([] { LoadMessageReaders(0, 999999); }), 501);

    // b was taken out; his snapshot still lists him as a recipient.
    GetIDList(message, "OutUIDs")->Add(HValue(b));
    HValue outTime;
    outTime.SetTimeStamp(1690000000);
    AsRecord(GetOrCreateChild(message, "OutTimes", HTYPE_RECORD, "Record"))->SetItem(b, outTime);
    // The snapshot is filed under the same time that "OutTimes" holds for b; that shared time ties
    // him to it.
    HObject* snapshots =
        GetOrCreateChild(message, "DeleteMessages", HTYPE_MAP, "UniqueTimeStampMap");
    HObject* snapshot = NewObjectOfClass("Message", snapshots);
    ASSERT_EQ(AsMap(snapshots)->Add(outTime, snapshot), 1);
    CopyObjectValues(message, snapshot);
    // The snapshot gets its own recipients and an empty "ReadTimes". Its list below is the writer
    // and b, without a, so it is not read from the live message.
    GetIDList(snapshot, "UIDs")->Add(HValue(b));
    GetOrCreateChild(snapshot, "ReadTimes", HTYPE_RECORD, "Record");

    // From a request: an outsider is refused, the others see their list.
    HServer server;
    HServerContext::Instance().SetServer(&server);
    ASSERT_TRUE(system_->LoginByPassword(users_[0], HString()));
    HMessageStatusFileManager* live = LoadMessageReaders(0, message->GetOID());
    EXPECT_EQ(live, &GetMessageStatusFileManager());
    EXPECT_EQ(Walk(live), (std::vector<int32_t>{static_cast<int32_t>(users_[0]), a}));
    EXPECT_EQ(live->GetReaderCount(), 1);

    // For b the answer comes from the separate snapshot manager, and showing the old list queues
    // no marker file.
    ASSERT_TRUE(system_->LoginByPassword(users_[2], HString()));
    HMessageStatusFileManager* old = LoadMessageReaders(0, message->GetOID());
    EXPECT_EQ(old, &GetSnapshotStatusFileManager());
    EXPECT_EQ(Walk(old), (std::vector<int32_t>{static_cast<int32_t>(users_[0]), b}));
    EXPECT_EQ(old->GetCreateQueue().GetCount(), 0);

    // Added again: no longer "left", the live list.
    GetIDList(message, "UIDs")->Add(HValue(b));
    EXPECT_EQ(LoadMessageReaders(0, message->GetOID()), &GetMessageStatusFileManager());

    // Another message of the same run answers its own readers.
    HObject* other = NewConfirmMessage({b});
    EXPECT_EQ(Walk(LoadMessageReaders(0, other->GetOID())),
              (std::vector<int32_t>{static_cast<int32_t>(users_[0]), b}));

    // Without a login user the same call fails with 10103 while a server is set and goes through
    // once the server is cleared; CodeOf gives 0 when nothing was refused.
    system_->SetLoginUser(nullptr);
    EXPECT_EQ(CodeOf([&] { LoadMessageReaders(0, message->GetOID()); }), 10103);
    HServerContext::Instance().SetServer(nullptr);
    EXPECT_EQ(CodeOf([&] { LoadMessageReaders(0, message->GetOID()); }), 0)
        << "a command-line run is not refused";
    InitMessageModuleGlobals();
    EXPECT_NE(GetMessageSearch(), nullptr);
}

}  // namespace
