// The mobile lists: recent messages of the subscribed folders (no mails,
// nothing older than a week, at most 100) and the forum list kept at ten
// rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/Message/HMessageSending.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/PersonalTools/HPersonalPrivateMessages.h"
#include "QorinObject/PersonalTools/HPersonalPublicMessages.h"
#include "QorinObject/PersonalTools/HPersonalTopPage.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/PersonalTools/HSmartLinks.h"
#include "QorinObject/PersonalTools/HSmartPrivateMessages.h"
#include "server/HMultipart.h"

namespace {

constexpr int32_t kDay = 86400;

HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

class SmartListTest : public forum_test::ForumTest {
protected:
    void TearDown() override {
        ResetPersonalToolsObjects();
        ResetTopLists();
        ForumTest::TearDown();
    }
    HTarget* File(HObject* folder, const char* type, int32_t mtime) {
        HTarget* e = NewMyFolderElement(GetMyFolderMap(), type, Stamp(mtime - 10), Stamp(mtime));
        FileElementInFolder(e, folder, false);
        return e;
    }
    HTarget* Message(HObject* folder, int32_t mtime, uint32_t eid) {
        HTarget* e = File(folder, "Message", mtime);
        e->SetInt("EID", static_cast<int32_t>(eid));
        return e;
    }
    std::vector<uint32_t> Build() {
        HSmartPrivateMessages list;
        std::vector<uint32_t> ids;
        EXPECT_NE(nullptr, list.QueryType(HTYPE_COLLECTION));
        HIterator* it = static_cast<HCollection*>(list.QueryType(HTYPE_COLLECTION))->GetIterator();
        while (it->HasNext()) {
            HObject* e = it->GetNext();
            ids.push_back(e != nullptr ? e->GetOID() : 0);
        }
        EXPECT_THROW(it->GetNext(), HInvalidArgumentException);
        // Only the iterator is offered; the count keeps the default.
        EXPECT_EQ(0, list.GetCount());
        return ids;
    }
};

TEST_F(SmartListTest, OnlyRecentMessagesAreListed) {
    HObject* inbox = GetInboxFolder();
    HObject* sent = GetSentFolder();
    // Unread mails only: nothing.
    for (int32_t i = 0; i < 5; ++i) File(inbox, "Mail", kNow - i);
    File(sent, "SentMail", kNow - 100);
    Commit();
    EXPECT_TRUE(Build().empty());

    inbox = GetInboxFolder();
    sent = GetSentFolder();
    const uint32_t today = Message(inbox, kNow - 60, 101)->GetOID();
    const uint32_t weekAgo = Message(inbox, kNow - 7 * kDay, 102)->GetOID();
    Message(inbox, kNow - 8 * kDay, 103);                         // too old
    Message(sent, kNow - 90, 101)->SetInt("Sent", 1);             // same message again
    HTarget* noMTime = Message(inbox, kNow - 9 * kDay, 104);
    noMTime->RemoveValue("MTime");                                // CTime decides: old
    HTarget* read = Message(inbox, kNow - 20, 105);
    read->SetInt("Read", 1);
    read->SetTimeStamp("ATime", kNow - 10);                       // seen since
    Commit();
    EXPECT_EQ(Build(), (std::vector<uint32_t>{today, weekAgo}));
    // The message database's private set is made to exist.
    EXPECT_NE(nullptr, GetMessageRoot(1)->GetObject("PrivateMessages"));
}

TEST_F(SmartListTest, AtMostAHundredAndACabinetIsMadeWhenMissing) {
    HObject* inbox = GetInboxFolder();
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < 130; ++i) ids.push_back(Message(inbox, kNow - 1000 + i, 200 + i)->GetOID());
    Commit();
    const std::vector<uint32_t> got = Build();
    ASSERT_EQ(100u, got.size());
    EXPECT_EQ(got, std::vector<uint32_t>(ids.rbegin(), ids.rbegin() + 100));

    // A user whose personal data has no "Cabinet" yet gets one and an
    // empty list; nobody logged in gets an empty list.
    Commit(kNow, 2);
    EXPECT_EQ(nullptr, Personal()->GetObject("Cabinet"));
    EXPECT_TRUE(Build().empty());
    EXPECT_NE(nullptr, Personal()->GetObject("Cabinet"));
    Abort(kNow, -1);
    EXPECT_TRUE(Build().empty());
}

TEST_F(SmartListTest, ProcessWideListsAndTheForumRows) {
    HSmartPrivateMessages* list = GetSmartPrivateMessages();
    EXPECT_EQ(list, GetSmartPrivateMessages());
    HPersonalPublicMessages* forum = GetSmartPublicMessages();
    forum->SetValue("Rows", HValue(3));  // as a template would
    EXPECT_EQ(forum, GetSmartPublicMessages());
    EXPECT_EQ(10, forum->GetRowLimit());

    // Twelve new posts by another user: ten are listed.
    for (int32_t i = 0; i < 12; ++i) {
        Commit(kNow - 1000 + i, 1);
        HProperties args;
        Arg(args, "Subject", "post " + std::to_string(i));
        Arg(args, "Data", "text");
        HMultiPart none;
        ASSERT_NE(0u, PostForumMessage(args, none, 0, 0));
    }
    Commit(kNow, 0);
    forum = GetSmartPublicMessages();
    forum->SetValue("Rows", HValue(3));
    forum = GetSmartPublicMessages();
    int32_t shown = 0;
    for (HIterator* it = forum->GetIterator(); it->HasNext(); it->GetNext()) ++shown;
    EXPECT_EQ(10, shown);
}

// The process-wide lists of the top page and of the mobile top page belong
// to the request that built them: the data system's close empties them, so
// the next request of the same user in the same second lists the message
// and the post made in between (and so does one an hour later).
TEST_F(SmartListTest, ProcessListsEndWithTheirRequest) {
    RegisterPersonalToolsServices();  // the fixture started with empty slots
    auto listed = [](HObject* list) {
        std::vector<uint32_t> ids;
        HIterator* it = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->GetIterator();
        while (it->HasNext()) {
            HObject* e = it->GetNext();
            ids.push_back(e != nullptr ? e->GetOID() : 0);
        }
        return ids;
    };
    auto post = [&](const char* subject) {
        HProperties args;
        Arg(args, "Subject", subject);
        Arg(args, "Data", "text");
        HMultiPart none;
        return PostForumMessage(args, none, 0, 0);
    };
    // Each request runs on the same system object, as in a server process
    // that serves one request after another.
    auto nextRequest = [&](int32_t time, int user) {
        System().Commit();
        System().Close();
        StartRun(time, user);
    };
    nextRequest(kNow - 100, 1);
    const uint32_t oldPost = post("old");
    nextRequest(kNow - 90, 0);
    const uint32_t oldMessage = Message(GetInboxFolder(), kNow - 90, 101)->GetOID();
    nextRequest(kNow, 0);
    EXPECT_EQ(listed(GetPrivateTopList()), (std::vector<uint32_t>{oldMessage}));
    EXPECT_EQ(listed(GetPublicTopList()), (std::vector<uint32_t>{oldPost}));
    EXPECT_EQ(listed(GetSmartPrivateMessages()), (std::vector<uint32_t>{oldMessage}));
    EXPECT_EQ(listed(GetSmartPublicMessages()), (std::vector<uint32_t>{oldPost}));

    const uint32_t newMessage = Message(GetInboxFolder(), kNow, 102)->GetOID();
    nextRequest(kNow, 1);
    const uint32_t newPost = post("new");
    for (const int32_t time : {kNow, kNow + 3600}) {
        SCOPED_TRACE(time);
        nextRequest(time, 0);
        EXPECT_EQ(listed(GetPrivateTopList()), (std::vector<uint32_t>{newMessage, oldMessage}));
        EXPECT_EQ(listed(GetPublicTopList()), (std::vector<uint32_t>{newPost, oldPost}));
        EXPECT_EQ(listed(GetSmartPrivateMessages()),
                  (std::vector<uint32_t>{newMessage, oldMessage}));
        EXPECT_EQ(listed(GetSmartPublicMessages()), (std::vector<uint32_t>{newPost, oldPost}));
    }
}

}  // namespace
