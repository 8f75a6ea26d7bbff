// Finding a message's element again under its time key: sent and received
// copies, memos beside them, pool elements by DBID, and empty keys.

#include "QorinObject/Message/HMessageElementLookup.h"

#include <gtest/gtest.h>

#include "QorinObject/MyFolder/MyFolderTestSupport.h"

namespace {

using message_test::CodeOf;
using myfolder_test::Stamp;

// The tests put several elements under one time key and check which of them a lookup picks. The
// candidates are told apart by kind, "EID", "Sent" and the pool's "DBID". A key that holds
// elements but no match gives null, while a key without elements raises code 101.
class MessageElementLookupTest : public myfolder_test::MyFolderTest {
protected:
    // A pool element needs both "DBID" and "DatabaseType"; with dbid 0 neither is set and the
    // element belongs to the default store.
    HTarget* NewMessageElement(int32_t ctime, uint32_t eid, int32_t sent, int32_t dbid = 0) {
        HTarget* element = NewElement("Message", ctime);
        element->SetInt("EID", static_cast<int32_t>(eid));
        element->SetInt("Sent", sent);
        if (dbid != 0) {
            element->SetInt("DBID", dbid);
            element->SetString("DatabaseType", "Distributed");
        }
        return element;
    }
};

TEST_F(MessageElementLookupTest, CopiesByKindAndStore) {
    HObject* map = GetMyFolderMap();
    NewElement("Memo", 100);
    HTarget* own = NewMessageElement(100, 7, 1);
    EXPECT_EQ(FindMessageElementAt(map, 7, Stamp(100), false), nullptr)
        << "only a memo and the writer's own copy";
    // The last argument picks the side: true finds the copy with "Sent" 1, false the received one.
    EXPECT_EQ(FindMessageElementAt(map, 7, Stamp(100), true), own);
    HTarget* received = NewMessageElement(100, 7, 0);
    EXPECT_EQ(FindMessageElementAt(map, 7, Stamp(100), false), received);
    EXPECT_EQ(FindMessageElement(map, 0, 7, Stamp(100), false), received);
    NewMessageElement(150, 7, 0);
    // Three received copies now share time 150 and EID 7, with no DBID, 3 and 4, so the DBID alone
    // decides between them.
    HTarget* pooled = NewMessageElement(150, 7, 0, 3);
    NewMessageElement(150, 7, 0, 4);
    EXPECT_EQ(FindMessageElement(map, 3, 7, Stamp(150), false), pooled);
    EXPECT_EQ(FindMessageElement(map, 0, 7, Stamp(150), false),
              FindMessageElementAt(map, 7, Stamp(150), false));
    EXPECT_EQ(FindMessageElement(map, 5, 7, Stamp(150), false), nullptr);
    EXPECT_EQ(FindMessageElement(map, 3, 8, Stamp(150), false), nullptr);
    // A DBID on an element of the default store does not make it a pool one.
    HTarget* plain = NewMessageElement(200, 9, 0);
    plain->SetInt("DBID", 3);
    EXPECT_EQ(FindMessageElement(map, 3, 9, Stamp(200), false), nullptr);
    EXPECT_EQ(FindMessageElement(map, 0, 9, Stamp(200), false), plain);

    HObject* message = NewPrivateMessage(users_[0], {users_[1]});
    message->SetTimeStamp("CTime", 300);
    // The element is tied to the message by two values: its EID is the message's OID, and its time
    // 300 is the message's "CTime".
    HTarget* mine = NewMessageElement(300, message->GetOID(), 0);
    EXPECT_EQ(FindMessageElementByTime(map, message, false), mine);
    EXPECT_EQ(FindMessageElementByTime(map, nullptr, false), nullptr);

    EXPECT_EQ(CodeOf([&] { FindMessageElementAt(map, 7, Stamp(555), false); }), 101);
    EXPECT_EQ(CodeOf([&] { FindMessageElement(map, 3, 7, Stamp(555), false); }), 101);
    EXPECT_EQ(CodeOf([&] { FindMessageElementAt(map, 7, HValue(), false); }), 101);
}

}  // namespace
