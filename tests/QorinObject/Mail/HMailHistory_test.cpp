// Mail histories: linking sent and read received mails to the addresses'
// histories, the limit of 100 elements, and emptied histories.
#include <gtest/gtest.h>

#include <string>

#include "MailLogicTestSupport.h"
#include "QorinObject/Mail/HMailHistory.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "odb/HCollection.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "odb/HMap.h"

namespace {

class MailHistoryTest : public mail_logic_test::MailLogicTest {
protected:
    void SetUp() override {
        MailLogicTest::SetUp();
        Login(0);
    }
    HObject* Element(const char* type, int32_t ctime) {
        HDatabase* db = static_cast<HPersist*>(GetMailHistories())->GetDatabase();
        HPersist* element = db->CreateObject("Object");
        db->AssignOID(element);
        element->SetString("ElementType", type);
        element->SetInt("CTime", ctime);
        return element;
    }
    static HObject* Elements(HObject* record) {
        return static_cast<HTarget*>(record->QueryType(HTYPE_TARGET))->GetRelation("Elements");
    }
    int32_t Count(const char* address) {
        HObject* record = GetMailHistory(address, false);
        if (record == nullptr) return 0;
        return static_cast<HCollection*>(Elements(record)->QueryType(HTYPE_COLLECTION))
            ->GetCount();
    }
};

TEST_F(MailHistoryTest, SentAndReadMailsAreLinked) {
    HObject* sent = Element("SentMail", 100);
    sent->SetString("To", "A <a@x>, b@y");
    sent->SetString("CC", "c@z");
    EXPECT_EQ(1, AddMailHistories(sent));
    for (const char* address : {"a@x", "b@y", "c@z"}) {
        EXPECT_EQ(1, Count(address)) << address;
        EXPECT_EQ(System().GetRequestTime(),
                  GetMailHistory(address, false)->GetValue("MTime").GetInt());
        EXPECT_STREQ(address, GetMailHistory(address, false)->GetValue("Mail").GetText());
    }
    HObject* received = Element("Mail", 200);
    received->SetString("From", "Taro <a@x>");
    EXPECT_EQ(0, AddMailHistories(received));
    EXPECT_EQ(1, Count("a@x"));
    received->SetInt("Read", 1);
    EXPECT_EQ(1, AddMailHistories(received));
    EXPECT_EQ(2, Count("a@x"));
    HObject* other = Element("Memo", 300);
    other->SetString("To", "a@x");
    EXPECT_EQ(0, AddMailHistories(other));
    // By object ID, and an ID that is no history.
    const uint32_t id = GetMailHistory("b@y", false)->GetOID();
    EXPECT_EQ(GetMailHistory("b@y", false), GetMailHistoryByID(id));
    EXPECT_EQ(nullptr, GetMailHistoryByID(sent->GetOID()));
    EXPECT_EQ(nullptr, GetMailHistoryByID(0x7ffffff0u));
    // Addresses that carry line breaks or are empty are never keys.
    EXPECT_EQ(0, AddMailHistory("x@y\r\nz", sent));
    EXPECT_EQ(0, AddMailHistory("", sent));
    EXPECT_EQ(nullptr, GetMailHistory("x@y\r\nz", true));
}

TEST_F(MailHistoryTest, KeepsTheNewestHundred) {
    for (int32_t i = 0; i < 101; ++i) {
        // Out of order times: the oldest is the element with time 5.
        const int32_t ctime = i == 50 ? 5 : 1000 + i;
        EXPECT_EQ(1, AddMailHistory("a@x", Element("SentMail", ctime)));
    }
    HObject* record = GetMailHistory("a@x", false);
    ASSERT_NE(nullptr, record);
    auto* elements =
        static_cast<HCollection*>(Elements(record)->QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(100, elements->GetCount());
    HIterator* it = elements->GetIterator();
    while (it->HasNext()) EXPECT_NE(5, it->GetNext()->GetValue("CTime").GetInt());
}

TEST_F(MailHistoryTest, EmptiedHistoryIsDropped) {
    HObject* sent = Element("SentMail", 1);
    ASSERT_EQ(1, AddMailHistory("a@x", sent));
    HObject* record = GetMailHistory("a@x", false);
    ASSERT_NE(nullptr, record);
    static_cast<HCollection*>(Elements(record)->QueryType(HTYPE_COLLECTION))
        ->RemoveAll();
    EXPECT_EQ(nullptr, GetMailHistory("a@x", false));
    EXPECT_EQ(nullptr, GetMailHistory("a@x", false));
    // A record without its relation is refused.
    HObject* bare = GetMailHistory("b@y", true);
    ASSERT_NE(nullptr, bare);
    EXPECT_EQ("ServerException 501", mail_logic_test::Raised([] { GetMailHistory("b@y", false); }));
}

TEST_F(MailHistoryTest, PurgeRemovesEmptiedHistories) {
    const char* addresses[] = {"a@x", "b@x", "c@x", "d@x", "e@x", "f@x"};
    for (const char* address : addresses) ASSERT_EQ(1, AddMailHistory(address, Element("SentMail", 1)));
    for (int i = 0; i < 6; i += 2) {
        HObject* record = GetMailHistory(addresses[i], false);
        static_cast<HCollection*>(Elements(record)->QueryType(HTYPE_COLLECTION))->RemoveAll();
    }
    PurgeMailHistories();
    HMap* map = static_cast<HMap*>(GetMailHistories()->QueryType(HTYPE_MAP));
    for (int i = 0; i < 6; ++i) {
        HValue key;
        key.SetCString(addresses[i]);
        EXPECT_EQ(i % 2 == 1, map->Lookup(key) != nullptr) << addresses[i];
    }
}

}  // namespace
