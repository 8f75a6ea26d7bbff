// The handlers of pool-message notices: each notice is written by the
// notice code, committed, read back from the user's alert file as the
// import reads it, and handed to the handler through the module's row of
// the alert handler table.

#include "QorinObject/Message/HDatabaseMessageHandlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QorinObject/Message/HDatabaseMessageNotices.h"
#include "QorinObject/Message/HMessageElementLookup.h"
#include "QorinObject/Message/PoolMessageTestSupport.h"
#include "QorinObject/MyFolder/HMessageElementMarks.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertHandlers.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"

namespace {

using pool_test::Collection;
using pool_test::Map;
using pool_test::Vector;

// Each test starts as the writer and puts a message in the pool, which fills m_dbid and m_id.
// Message, Deliver and Element all find their objects through those two IDs, so the IDs must be
// set first. After a commit the objects are looked up again instead of being used through old
// pointers.
class DatabaseMessageHandlersTest : public pool_test::PoolMessageTest {
protected:
    void SetUp() override {
        PoolMessageTest::SetUp();
        // The table outlives a single test, so it is emptied before row 0 is filled and again in
        // TearDown. The string returned is the application name, the same one the notices carry as
        // AppName.
        ClearAlertHandlerTable();
        ASSERT_STREQ(InitMessageAlertHandlers(GetAlertHandlerRow(0)), "Message");
    }
    void TearDown() override {
        ClearAlertHandlerTable();
        PoolMessageTest::TearDown();
    }
    // A pool message from user 0 to user 1 (with confirmation when asked).
    void MakeMessage(bool confirm = false) {
        HObject* message = NewPoolMessage(0, {1}, m_dbid);
        message->SetString("Receivers", "Hanako");
        // The presence of a "ReadTimes" record is what asks for confirmation. With it, the create
        // test expects "Unconfirmed" on the element and an entry among the unconfirmed messages.
        if (confirm) GetOrCreateChild(message, "ReadTimes", HTYPE_RECORD, "Record");
        m_id = message->GetOID();
    }
    HObject* Message() { return GetDatabaseMessage(m_dbid, m_id); }
    // Writes the notice for the user, commits, starts the user's run and
    // hands the file's record to the module's handler; the handler's result.
    int32_t Deliver(int32_t kind, int32_t subKind, size_t user) {
        // Naming the user explicitly bypasses the recipient lists, so exactly one notice is queued
        // and the result must be 1 whatever the event.
        const uint32_t to[] = {UserID(user)};
        EXPECT_EQ(NotifyDatabaseMessage(kind, subKind, Message(), to, 1), 1);
        // The queued notice reaches the disk with this commit, so the read below cannot come
        // earlier. The commit also logs the user in, which makes the folders the handler works on
        // his own.
        CommitAll(static_cast<int>(user));
        const char* code = nullptr;
        GetAlertKindCode(kind, subKind, &code);
        m_record = std::make_unique<HInternalAlertData>();
        const std::string path = NotifyDirectory(UserID(user)) + "/" + NoticeName(code, m_dbid, m_id);
        EXPECT_TRUE(m_record->Read(path.c_str())) << path;
        m_record->Parse();
        // A later notice of the same kind for this message has the same file name. With the file
        // gone, a notice that failed to be written shows up as a failed read and not as a stale
        // success.
        std::remove(path.c_str());
        HProperties properties;
        return CallAlertHandler(m_record.get(), kind, &properties);
    }
    // The kind alone picks the code in the file name: (3, 2) and (3, 3) both give an "a" file. The
    // kind must be 0 to 3, the bounds of the array.
    static void GetAlertKindCode(int32_t kind, int32_t subKind, const char** code) {
        const char* codes[] = {"c", "m", "d", "a"};
        *code = codes[kind];
        (void)subKind;
    }
    // The login user's element of the message; null also when nothing at
    // all is filed under its key any more.
    HObject* Element(bool sent) {
        try {
            // Elements are filed under the message's creation time, kNow - 100 for a new pool
            // message. The sent flag tells the writer's own copy from a received one with the same
            // IDs and time.
            return FindMessageElement(GetMyFolderMap(), m_dbid, m_id, Time(kNow - 100), sent);
        } catch (const HServerException&) {
            return nullptr;
        }
    }
    HObject* Received() { return Element(false); }
    // Entries of the unconfirmed messages; the element's among them.
    int32_t UnconfirmedCount(HObject* element) {
        // The lookup pairs the element's current "MTime" with its OID, so an entry left under an
        // older time would not pass. The element must not be null.
        EXPECT_TRUE(Map(GetUnconfirmedMessages())->Contains(element->GetValue("MTime"),
                                                            element->GetOID()));
        return GetUnconfirmedMessages()->GetValue("Count").GetInt();
    }

    int32_t m_dbid = 0;
    uint32_t m_id = 0;
    std::unique_ptr<HInternalAlertData> m_record;
};

TEST_F(DatabaseMessageHandlersTest, CreateFilesOneElementAndUpdatesItLater) {
    MakeMessage(true);
    EXPECT_EQ(Deliver(0, 0, 1), 1);
    HObject* element = Received();
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(element->GetValue("DatabaseType").GetText(), "Distributed");
    EXPECT_EQ(element->GetValue("DBID").GetInt(), m_dbid);
    EXPECT_EQ(element->GetValue("EID").GetDWord(), m_id);
    EXPECT_STREQ(element->GetValue("Subject").GetText(), "Lunch");
    EXPECT_EQ(element->GetValue("UID").GetInt(), U(0));
    EXPECT_STREQ(element->GetValue("Creator").GetText(), "Taro");
    EXPECT_STREQ(element->GetValue("Receivers").GetText(), "Hanako");
    EXPECT_EQ(element->GetValue("ReceiversCount").GetInt(), 1);
    EXPECT_STREQ(element->GetValue("AlertData").GetText(), "body");
    EXPECT_STREQ(element->GetValue("Modifier").GetText(), "Taro");
    EXPECT_EQ(element->GetValue("MID").GetInt(), U(0));
    EXPECT_EQ(element->GetValue("Unconfirmed").GetInt(), 1);
    EXPECT_NE(GetElementFolder(element), nullptr);
    EXPECT_EQ(UnconfirmedCount(element), 1);
    const uint32_t first = element->GetOID();
    // Back to the writer's run, in which the message is changed before the next notice.
    CommitAll(0);
    // The same notice again: the element is only updated.
    Message()->SetString("Receivers", "Hanako and others");
    EXPECT_EQ(Deliver(0, 0, 1), 1);
    element = Received();
    // An unchanged OID shows an update in place; a second element would have a new one.
    EXPECT_EQ(element->GetOID(), first);
    EXPECT_STREQ(element->GetValue("Receivers").GetText(), "Hanako and others");
    EXPECT_EQ(UnconfirmedCount(element), 1);
    EXPECT_EQ(MarkDatabaseMessageElementRead(m_dbid, m_id, Time(kNow - 100)), 1);
    EXPECT_EQ(IsElementRead(element), 1);
    // A wrong message ID under the right time, and then the right ID under a wrong time, both give
    // 0 without raising an error.
    EXPECT_EQ(MarkDatabaseMessageElementRead(m_dbid, m_id + 1, Time(kNow - 100)), 0);
    EXPECT_EQ(MarkDatabaseMessageElementRead(m_dbid, m_id, Time(kNow - 1)), 0);
}

TEST_F(DatabaseMessageHandlersTest, ModifyRespectsTheTimeTheUserLeft) {
    MakeMessage();
    Deliver(0, 0, 1);
    // The current "MTime": only the receivers change.
    HObject* element = Received();
    const int32_t mtime = element->GetValue("MTime").GetInt();
    CommitAll(0);
    Message()->SetString("Receivers", "R2");
    Message()->SetString("Data", "changed text");
    // The notice carries the message's own "MTime", equal to the element's, so the handler takes
    // over the receivers but leaves the text at "body".
    Deliver(1, 1, 1);  // no follow: the message's own author and time
    element = Received();
    EXPECT_STREQ(element->GetValue("Receivers").GetText(), "R2");
    EXPECT_STREQ(element->GetValue("AlertData").GetText(), "body");
    EXPECT_EQ(element->GetValue("MTime").GetInt(), mtime);
    // He left at kNow; a change after that is not shown, one before is.
    SetMessageOut(element, true);
    element->SetValue("OutTime", Time(kNow));
    element->SetValue("Read", Int(1));
    CommitAll(0);
    struct Case {
        int32_t change;
        bool shown;
    } cases[] = {{kNow + 3600, false}, {kNow - 3600, true}};
    // The hidden change must come first: once a change is shown, the text is already "changed
    // text" and the check for a hidden one would fail. With kNow at 1700000000, the change at
    // 1700003600 is after he left and is ignored. The one at 1699996400 is taken over, although it
    // is older than the element's "MTime" of 1699999900.
    for (const Case& c : cases) {
        // A notice of sub-kind 0 reports these three contents fields as its author and time, in
        // place of the message's own.
        Message()->SetValue("ContentsMTime", Time(c.change));
        Message()->SetValue("ContentsMID", Int(U(0)));
        Message()->SetString("ContentsModifier", "Taro");
        Deliver(1, 0, 1);
        element = Received();
        EXPECT_EQ(element->GetValue("MTime").GetInt() == c.change, c.shown) << c.change;
        EXPECT_EQ(std::string(element->GetValue("AlertData").GetText()) == "changed text", c.shown);
        CommitAll(0);
    }
}

TEST_F(DatabaseMessageHandlersTest, ReturnFromTheTrashAndOut) {
    MakeMessage();
    Deliver(0, 0, 1);
    HObject* element = Received();
    element->SetValue("Read", Int(1));
    ASSERT_EQ(MoveElementToTrash(element->GetOID()), 1);
    CommitAll(0);
    Message()->SetString("Data", "new text");
    Message()->SetValue("MTime", Time(kNow + 10));
    // Coming back makes the element unread and takes it out of the trash, but its text stays
    // "body" although the message now says "new text".
    EXPECT_EQ(Deliver(3, 2, 1), 1);
    element = Received();
    EXPECT_FALSE(IsElementInTrash(element));
    EXPECT_TRUE(element->GetValue("Read").IsEmpty());
    EXPECT_STREQ(element->GetValue("AlertData").GetText(), "body");
    CommitAll(0);
    // Taken out: "Out" and the take-out time of the message.
    AsRecord(GetOrCreateChild(Message(), "OutTimes", HTYPE_RECORD, "Record"))
        ->SetItem(UserID(1), Time(kNow + 20));
    // The time comes from the user's own entry in "OutTimes". kNow + 20 differs from both the
    // request time and the message's "MTime" of kNow + 10, so neither can pass for it.
    EXPECT_EQ(Deliver(3, 3, 1), 1);
    element = Received();
    EXPECT_TRUE(IsMessageOut(element));
    EXPECT_EQ(element->GetValue("OutTime").GetInt(), kNow + 20);
}

TEST_F(DatabaseMessageHandlersTest, DeleteRemovesBothElements) {
    // The writer sends to himself: he holds the sent and the received copy.
    HObject* message = NewPoolMessage(0, {0}, m_dbid);
    m_id = message->GetOID();
    Deliver(0, 0, 0);
    ASSERT_NE(Received(), nullptr);
    const HValue key = Time(kNow - 100);
    // The sent copy is built by hand under the same key as the received one and with the same IDs;
    // "Sent" sets them apart. It is filed in both sent-folder lists.
    HTarget* sent = NewMyFolderElement(GetMyFolderMap(), "Message", key, key);
    sent->SetInt("EID", static_cast<int32_t>(m_id));
    sent->SetInt("DBID", m_dbid);
    sent->SetString("DatabaseType", "Distributed");
    sent->SetInt("Sent", 1);
    ASSERT_EQ(Map(GetSentFolderElements())->Add(key, sent), 1);
    ASSERT_EQ(Map(GetSentFolderWhatsNew())->Add(key, sent), 1);
    CommitAll(0);
    // The delete handler answers 0 here, unlike the 1 of the create and add notices.
    EXPECT_EQ(Deliver(2, 0, 0), 0);
    EXPECT_EQ(Received(), nullptr);
    EXPECT_EQ(Element(true), nullptr);
}

TEST_F(DatabaseMessageHandlersTest, NoticesThatNameNoMessageArePassedOver) {
    // 11 is one above the highest pool file, 10, and 0 is below the range. "3x" and "5x" show that
    // the whole text must be a number, and the last two rows pair a usable database with a bad
    // message ID. A result of 1 means the notice was passed over.
    const struct {
        const char* dbid;
        const char* oid;
    } cases[] = {{"11", "5"}, {"0", "5"}, {"3x", "5"}, {"../3", "5"}, {"3", "0"}, {"3", "5x"}};
    HInternalAlertData record;
    for (const auto& c : cases) {
        record.Clear();
        record.application = "Message";
        record.dbKey.SetCString(c.dbid);
        record.id = c.oid;
        record.time = kNow;
        record.modifiedTime = kNow;
        EXPECT_EQ(OnMessageCreateAlert(&record), 1) << c.dbid << " " << c.oid;
        EXPECT_EQ(OnMessageDeleteAlert(&record), 1);
        EXPECT_EQ(OnMessageAddAlert(&record), 1);
    }
    // A plain record lacks the parsed fields of HInternalAlertData; the handler passes it over
    // like a null one.
    HAlertData plain;
    EXPECT_EQ(OnMessageModifyAlert(&plain), 1);
    EXPECT_EQ(OnMessageAddAlert(nullptr), 1);
    EXPECT_EQ(InitMessageAlertHandlers(nullptr), nullptr);
    // The folder map is still empty, so none of the calls above filed an element.
    EXPECT_EQ(GetMyFolderMap()->GetValue("Count").GetInt(), 0);
}

}  // namespace
