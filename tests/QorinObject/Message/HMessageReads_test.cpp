// Confirming a message from an element, and the reader lists of the
// confirmation page (live message or a taken-out user's snapshot).

#include "QorinObject/Message/HMessageReads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageTestSupport.h"
#include "QorinObject/Message/HMessageMarks.h"
#include "server/HServer.h"

namespace {

using message_test::AsCollection;
using message_test::AsMap;
using message_test::AsRecord;
using message_test::CodeOf;
namespace fs = std::filesystem;

class MessageReadsTest : public message_test::MessageTest {
protected:
    void SetUp() override {
        MessageTest::SetUp();
        if (HasFatalFailure()) return;
        ResetSnapshotStatusFileManager();
        MessageElementServices() = HMessageElementServices();
    }
    void TearDown() override {
        MessageElementServices() = HMessageElementServices();
        ResetSnapshotStatusFileManager();
        HServerContext::Instance().SetServer(nullptr);
        MessageTest::TearDown();
    }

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

    std::vector<int32_t> Walk(HMessageStatusFileManager* store) {
        std::vector<int32_t> ids;
        for (HIterator* it = store->GetIterator(); it->HasNext();) {
            ids.push_back(it->GetNext()->GetValue("UID").GetInt());
        }
        return ids;
    }
};

TEST_F(MessageReadsTest, ConfirmingMarksClearsAndStamps) {
    HObject* message = NewConfirmMessage({7});
    HDataObjectInfo identity(0, HValue(), message->GetOID());
    HObject* element = GetMessageRoot(1);  // any stored target stands for the element
    element->SetString("ElementType", "message");
    std::vector<uint32_t> cleared;
    MessageElementServices().findElement = [&](uint32_t id) {
        return id == 55 ? element : nullptr;
    };
    MessageElementServices().clearUnconfirmed = [&](uint32_t id, uint32_t messageID,
                                                    const HValue&) {
        cleared.push_back(id);
        EXPECT_EQ(messageID, message->GetOID());
    };
    HValue key;
    key.SetTimeStamp(1700000000);
    HMessageStatusFileManager& files = GetMessageStatusFileManager();

    ConfirmMessageElement(identity, HValue(), 55, 7);  // empty key
    ConfirmMessageElement(identity, key, 56, 7);       // no such element
    element->SetString("OutTime", "x");
    ConfirmMessageElement(identity, key, 55, 7);  // taken out
    element->RemoveValue("OutTime");
    element->SetString("ElementType", "Mail");
    ConfirmMessageElement(identity, key, 55, 7);  // not a message
    EXPECT_EQ(files.GetCreateQueue().GetCount(), 0);
    EXPECT_TRUE(cleared.empty());
    EXPECT_TRUE(message->GetValue("Version").IsEmpty());

    element->SetString("ElementType", "Message");
    ConfirmMessageElement(identity, key, 55, 7);
    EXPECT_EQ(files.GetCreateQueue().GetCount(), 1);
    EXPECT_EQ(cleared, std::vector<uint32_t>{55});
    EXPECT_EQ(message->GetValue("Version").GetInt(), system_->GetRequestTime());
    CommitMessageStatusFiles();
    std::string dir = files_ + "/Message/" + std::to_string(message->GetOID());
    ASSERT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // With his reader file on disk a second confirmation queues nothing new
    // but still clears and stamps.
    ResetMessageStatusFileManager();
    message->RemoveValue("Version");
    ConfirmMessageElement(identity, key, 55, 7);
    EXPECT_EQ(GetMessageStatusFileManager().GetCreateQueue().GetCount(), 0);
    EXPECT_EQ(cleared.size(), 2u);
    EXPECT_FALSE(message->GetValue("Version").IsEmpty());
}

TEST_F(MessageReadsTest, ReaderListsForThePage) {
    const int32_t a = static_cast<int32_t>(users_[1]);
    const int32_t b = static_cast<int32_t>(users_[2]);
    HObject* message = NewConfirmMessage({a});
    HValue time;
    time.SetTimeStamp(1700000000);
    AsRecord(message->GetObject("ReadTimes"))->SetItem(a, time);
    EXPECT_EQ(CodeOf([] { LoadMessageReaders(0, 999999); }), 501);

    // b was taken out; his snapshot still lists him as a recipient.
    GetIDList(message, "OutUIDs")->Add(HValue(b));
    HValue outTime;
    outTime.SetTimeStamp(1690000000);
    AsRecord(GetOrCreateChild(message, "OutTimes", HTYPE_RECORD, "Record"))->SetItem(b, outTime);
    HObject* snapshots =
        GetOrCreateChild(message, "DeleteMessages", HTYPE_MAP, "UniqueTimeStampMap");
    HObject* snapshot = NewObjectOfClass("Message", snapshots);
    ASSERT_EQ(AsMap(snapshots)->Add(outTime, snapshot), 1);
    CopyObjectValues(message, snapshot);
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

    system_->SetLoginUser(nullptr);
    EXPECT_EQ(CodeOf([&] { LoadMessageReaders(0, message->GetOID()); }), 10103);
    HServerContext::Instance().SetServer(nullptr);
    EXPECT_EQ(CodeOf([&] { LoadMessageReaders(0, message->GetOID()); }), 0)
        << "a command-line run is not refused";
    InitMessageModuleGlobals();
    EXPECT_NE(GetMessageSearch(), nullptr);
}

}  // namespace
