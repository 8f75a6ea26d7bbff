// Mail histories: linking sent and read received mails to the addresses'
// histories, the limit of 100 elements, and emptied histories.
#include <gtest/gtest.h>

#include <string>

#include "MailLogicTestSupport.h"
#include "QorinObject/Mail/HMailHistory.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "TestComponents.h"
#include "odb/HCollection.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "odb/HMap.h"

namespace {

// Works on the histories of the first test user, who is logged in before each test. Elements are
// made directly in the histories' database, and the results are read back through each record's
// "Elements" relation.
class MailHistoryTest : public mail_logic_test::MailLogicTest {
protected:
    void SetUp() override {
        MailLogicTest::SetUp();
        Login(0);
    }
    HObject* Element(const char* type, int32_t ctime) {
        HDatabase* db = static_cast<HPersist*>(GetMailHistories())->GetDatabase();
        HPersist* element = db->CreateObject("Object");
        // The object gets its ID at once, because the tests look elements up and compare them by
        // ID.
        db->AssignOID(element);
        element->SetString("ElementType", type);
        element->SetInt("CTime", ctime);
        return element;
    }
    static HObject* Elements(HObject* record) {
        return static_cast<HTarget*>(record->QueryType(HTYPE_TARGET))->GetRelation("Elements");
    }
    int32_t Count(const char* address) {
        // Passing false looks the history up without creating it, so counting an unknown address
        // gives 0 and leaves no record behind.
        HObject* record = GetMailHistory(address, false);
        if (record == nullptr) return 0;
        return static_cast<HCollection*>(Elements(record)->QueryType(HTYPE_COLLECTION))
            ->GetCount();
    }
};

TEST_F(MailHistoryTest, SentAndReadMailsAreLinked) {
    HObject* sent = Element("SentMail", 100);
    // Both address forms are used. The key is the bare address, so "A <a@x>" is found under "a@x".
    sent->SetString("To", "A <a@x>, b@y");
    sent->SetString("CC", "c@z");
    // The result is 1 although three addresses are linked, so it tells that the mail was linked
    // and not how many histories it reached.
    EXPECT_EQ(1, AddMailHistories(sent));
    for (const char* address : {"a@x", "b@y", "c@z"}) {
        EXPECT_EQ(1, Count(address)) << address;
        // "MTime" is the time of the request that made the link, not the element's own "CTime" of
        // 100.
        EXPECT_EQ(System().GetRequestTime(),
                  GetMailHistory(address, false)->GetValue("MTime").GetInt());
        EXPECT_STREQ(address, GetMailHistory(address, false)->GetValue("Mail").GetText());
    }
    // A received mail is linked by its sender, and only once "Read" is set. The first call returns
    // 0 and the count for a@x stays 1; after "Read" is 1, the same mail raises it to 2.
    HObject* received = Element("Mail", 200);
    received->SetString("From", "Taro <a@x>");
    EXPECT_EQ(0, AddMailHistories(received));
    EXPECT_EQ(1, Count("a@x"));
    received->SetInt("Read", 1);
    EXPECT_EQ(1, AddMailHistories(received));
    EXPECT_EQ(2, Count("a@x"));
    // Only the element type keeps this one out, as its "To" names an address that already has a
    // history.
    HObject* other = Element("Memo", 300);
    other->SetString("To", "a@x");
    EXPECT_EQ(0, AddMailHistories(other));
    // By object ID, and an ID that is no history.
    const uint32_t id = GetMailHistory("b@y", false)->GetOID();
    EXPECT_EQ(GetMailHistory("b@y", false), GetMailHistoryByID(id));
    // The sent mail's ID belongs to a real object in the same database, so the lookup has to check
    // that the object is a history.
    EXPECT_EQ(nullptr, GetMailHistoryByID(sent->GetOID()));
    EXPECT_EQ(nullptr, GetMailHistoryByID(0x7ffffff0u));
    // Addresses that carry line breaks or are empty are never keys.
    EXPECT_EQ(0, AddMailHistory("x@y\r\nz", sent));
    EXPECT_EQ(0, AddMailHistory("", sent));
    // Even with creation allowed, such an address gets no record.
    EXPECT_EQ(nullptr, GetMailHistory("x@y\r\nz", true));
}

TEST_F(MailHistoryTest, KeepsTheNewestHundred) {
    for (int32_t i = 0; i < 101; ++i) {
        // Out of order times: the oldest is the element with time 5.
        const int32_t ctime = i == 50 ? 5 : 1000 + i;
        // Every call returns 1, also the last one, which takes the history over its limit and
        // makes it drop an element.
        EXPECT_EQ(1, AddMailHistory("a@x", Element("SentMail", ctime)));
    }
    HObject* record = GetMailHistory("a@x", false);
    ASSERT_NE(nullptr, record);
    auto* elements =
        static_cast<HCollection*>(Elements(record)->QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(100, elements->GetCount());
    // The element with time 5 was linked in the middle. Its absence shows that the limit goes by
    // "CTime"; dropping the first one linked would have removed time 1000 instead.
    HIterator* it = elements->GetIterator();
    while (it->HasNext()) EXPECT_NE(5, it->GetNext()->GetValue("CTime").GetInt());
}

TEST_F(MailHistoryTest, EmptiedHistoryIsDropped) {
    HObject* sent = Element("SentMail", 1);
    ASSERT_EQ(1, AddMailHistory("a@x", sent));
    HObject* record = GetMailHistory("a@x", false);
    ASSERT_NE(nullptr, record);
    // This empties the relation but leaves the record in the map, which is the state the next
    // lookup has to clear away.
    static_cast<HCollection*>(Elements(record)->QueryType(HTYPE_COLLECTION))
        ->RemoveAll();
    EXPECT_EQ(nullptr, GetMailHistory("a@x", false));
    // The second lookup finds the record already gone and must give the same answer.
    EXPECT_EQ(nullptr, GetMailHistory("a@x", false));
    // A record without its relation is refused.
    HObject* bare = GetMailHistory("b@y", true);
    // Creating a history does not create its "Elements" relation. A record that has had no link
    // yet therefore raises 501 on the next plain lookup, unlike one that was emptied.
    ASSERT_NE(nullptr, bare);
    EXPECT_EQ("ServerException 501", mail_logic_test::Raised([] { GetMailHistory("b@y", false); }));
}

TEST_F(MailHistoryTest, PurgeRemovesEmptiedHistories) {
    const char* addresses[] = {"a@x", "b@x", "c@x", "d@x", "e@x", "f@x"};
    for (const char* address : addresses) ASSERT_EQ(1, AddMailHistory(address, Element("SentMail", 1)));
    // Indexes 0, 2 and 4 are emptied, so b@x, d@x and f@x must survive the purge.
    for (int i = 0; i < 6; i += 2) {
        HObject* record = GetMailHistory(addresses[i], false);
        static_cast<HCollection*>(Elements(record)->QueryType(HTYPE_COLLECTION))->RemoveAll();
    }
    PurgeMailHistories();
    // The map is read directly. GetMailHistory drops an emptied history itself and would hide
    // whether the purge had done so.
    HMap* map = static_cast<HMap*>(GetMailHistories()->QueryType(HTYPE_MAP));
    for (int i = 0; i < 6; ++i) {
        HValue key;
        key.SetCString(addresses[i]);
        EXPECT_EQ(i % 2 == 1, map->Lookup(key) != nullptr) << addresses[i];
    }
}

}  // namespace

namespace {

using mail_logic_test::Raised;

// Adds helpers for the list that shows one address's history in a chosen order.
class MailHistoryListTest : public MailHistoryTest {
protected:
    // The list's walk after GetIterator, as object IDs.
    static std::string Walk(HMailHistoryList* list) {
        std::string out;
        HIterator* it = list->GetIterator();
        while (it->HasNext()) {
            // Blanks go between the IDs only, which matches the lines that Python's join prints.
            out += (out.empty() ? "" : " ") + std::to_string(it->GetNext()->GetOID());
        }
        return out;
    }
    static void Set(HObject* object, const char* name, const char* text) {
        HValue value;
        value.SetCString(text);
        object->SetValue(name, value);
    }
};

// The orders of "Sort" x "Reverse" against Python's sorted over the same
// keys (time, then object ID; subject, then time, then object ID).
TEST_F(MailHistoryListTest, SortsAsPythonSortsTheSameKeys) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    // The rows hold ties on purpose: two are (300, "banana") and differ only by object ID. Mixed
    // case and an empty subject check that subjects compare as in Python, capitals before small
    // letters.
    struct Row {
        int32_t ctime;
        const char* subject;
    } rows[] = {{300, "banana"}, {100, "Banana"}, {300, "apple"}, {200, "banana"},
                {100, "apple"},  {400, ""},       {200, "Cherry"}, {300, "banana"}};
    // Rows are joined as "id,time,subject" with ";" between them, inside single quotes on the
    // command line. Subjects must therefore contain no comma, semicolon or single quote.
    std::string spec;
    for (const Row& row : rows) {
        HObject* element = Element("SentMail", row.ctime);
        element->SetString("Subject", row.subject);
        ASSERT_EQ(1, AddMailHistory("a@x", element));
        spec += (spec.empty() ? "" : ";") + std::to_string(element->GetOID()) + "," +
                std::to_string(row.ctime) + "," + row.subject;
    }
    HMailHistoryList* list = GetMailHistoryList("Taro <a@x>");
    EXPECT_STREQ("a@x", list->GetValue("mail").GetText());
    EXPECT_EQ(8, list->GetCount());
    // An empty key and both spellings of "EventTime" sort by time. The keys are repeated in the
    // Python text below and must stay in the same order there.
    const char* sorts[] = {"", "EventTime", "eventtime", "Subject"};
    // One line per sort key and reverse flag, in the loops' order.
    const std::string expected = test_components::CommandOutput(
        "python3 -c \"import sys; rows=[(int(o),int(t),s) for o,t,s in "
        "(x.split(',') for x in sys.argv[1].split(';'))]; "
        "[print(' '.join(str(r[0]) for r in sorted(rows, key=(lambda r:(r[2],r[1],r[0])) "
        "if k=='Subject' else (lambda r:(r[1],r[0])), reverse=not rev))) "
        "for k in ['', 'EventTime', 'eventtime', 'Subject'] for rev in (0, 1)]\" '" +
        spec + "'");
    std::string actual;
    for (const char* sort : sorts) {
        // "Reverse" 0 is the descending order, hence "not rev" in Python: the row with time 400
        // comes first, then those with 300, the highest object ID leading.
        for (int reverse : {0, 1}) {
            Set(list, "Sort", sort);
            list->SetInt("Reverse", reverse);
            actual += Walk(list) + "\n";
            EXPECT_EQ(reverse, list->GetValue("Reverse").GetInt());
        }
    }
    EXPECT_EQ(expected, actual);
    // Another key leaves the order as it was.
    Set(list, "Sort", "Subject");
    list->SetInt("Reverse", 1);
    const std::string before = Walk(list);
    // "Size" is no key the list sorts by. It is stored and read back, but the elements stay in the
    // order of the last key that applied.
    Set(list, "Sort", "Size");
    EXPECT_EQ(before, Walk(list));
    EXPECT_STREQ("Size", list->GetValue("Sort").GetText());
    // The sort key and reverse flag outlive the next address.
    list = GetMailHistoryList("nobody@x");
    EXPECT_STREQ("Size", list->GetValue("Sort").GetText());
    EXPECT_EQ(1, list->GetValue("Reverse").GetInt());
    EXPECT_EQ(0, list->GetCount());
}

TEST_F(MailHistoryListTest, CollectionInterface) {
    HObject* first = Element("SentMail", 10);
    HObject* second = Element("SentMail", 20);
    // Has an ID like the others but is never linked, so the list must not find it.
    HObject* stranger = Element("SentMail", 30);
    ASSERT_EQ(1, AddMailHistory("a@x", first));
    ASSERT_EQ(1, AddMailHistory("a@x", second));
    HMailHistoryList* list = GetMailHistoryList("a@x");
    ASSERT_NE(nullptr, list->QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(nullptr, list->QueryType(HTYPE_TARGET));
    // The sort state carries over between loads, so the test sets both values itself and does not
    // rely on a default.
    Set(list, "Sort", "EventTime");
    list->SetInt("Reverse", 0);
    // With "Reverse" 0 the newest comes first: time 20, then time 10. Head and tail follow this
    // sorted order, not the order of linking.
    EXPECT_EQ(std::to_string(second->GetOID()) + " " + std::to_string(first->GetOID()),
              Walk(list));
    EXPECT_EQ(second, list->GetHead());
    EXPECT_EQ(first, list->GetTail());
    EXPECT_EQ(1, list->ContainsOID(first->GetOID()));
    EXPECT_EQ(1, list->Contains(second));
    EXPECT_EQ(0, list->Contains(stranger));
    EXPECT_EQ(0, list->Contains(nullptr));
    EXPECT_EQ(first, list->Lookup(first->GetOID()));
    EXPECT_EQ(nullptr, list->Lookup(stranger->GetOID()));
    EXPECT_TRUE(list->GetValue("Other").IsEmpty());
    // Past the end: 501.
    EXPECT_EQ("ServerException 501", Raised([&] { list->GetNext(); }));
    // Empty: head and tail are the memory exception.
    list->RemoveAll();
    EXPECT_EQ(1, list->IsEmpty());
    EXPECT_EQ("MemoryException", Raised([&] { list->GetHead(); }));
    EXPECT_EQ("MemoryException", Raised([&] { list->GetTail(); }));
    // An address with a line break loads nothing.
    EXPECT_EQ(0, GetMailHistoryList("a@x\r\nb@y")->GetCount());
}

// The process-wide list points into the personal database: closing the
// system object empties it (AddressSanitizer would report a later use).
TEST_F(MailHistoryListTest, ClosingTheSystemEmptiesTheProcessList) {
    ASSERT_EQ(1, AddMailHistory("a@x", Element("SentMail", 10)));
    // The pointer is kept across the change of run on purpose: the list object lives on, while the
    // elements it points to go away with their database.
    HMailHistoryList* list = GetMailHistoryList("a@x");
    ASSERT_EQ(1, list->GetCount());
    NextRun(true);
    EXPECT_EQ(0, list->GetCount());
    // Only the elements are dropped; the address stays readable.
    EXPECT_STREQ("a@x", list->GetValue("Mail").GetText());
    EXPECT_FALSE(list->GetIterator()->HasNext());
    // Loading again in the new run finds the committed history.
    EXPECT_EQ(1, GetMailHistoryList("a@x")->GetCount());
    EXPECT_EQ(10, GetMailHistoryList("a@x")->GetHead()->GetValue("CTime").GetInt());
}

TEST_F(MailHistoryListTest, LinksMyFolderElementsByID) {
    HObject* map = GetMyFolderMap();
    HValue time;
    time.SetTimeStamp(1000);
    // The element is filed in the user's folders, unlike those made by Element(), because
    // AddMailHistoriesByID finds its mail there.
    HTarget* sent = NewMyFolderElement(map, "SentMail", time, time, "SentMail");
    sent->SetString("To", "x@y, Jiro <z@w>");
    // Again a single 1 for the mail, although both of its addresses get a link.
    EXPECT_EQ(1, AddMailHistoriesByID(sent->GetOID()));
    EXPECT_EQ(1, Count("x@y"));
    EXPECT_EQ(1, Count("z@w"));
    EXPECT_EQ(0, AddMailHistoriesByID(0x7ffffff0u));
    // An object that is no filed element (a history record) is not linked.
    EXPECT_EQ(0, AddMailHistoriesByID(GetMailHistory("x@y", false)->GetOID()));
}

// 101 links keep the newest 100, read back after the commit with Python's
// sqlite3 and the record decoder.
TEST_F(MailHistoryListTest, HundredAndOneLinksKeepTheNewestHundredOnDisk) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    std::string expected = "100:";
    for (int32_t i = 0; i < 101; ++i) {
        // Times fall from 5000 to 4300 in steps of 7, so the last element linked is also the
        // oldest. It is linked, reported with 1 and dropped at once.
        ASSERT_EQ(1, AddMailHistory("a@x", Element("SentMail", 5000 - i * 7)));
    }
    // Counting down from 99 lists the times in rising order, from 4307 to 5000; 4300 (i = 100) is
    // the one left out.
    for (int32_t i = 99; i >= 0; --i) expected += " " + std::to_string(5000 - i * 7);
    // The reader opens the database file from another process, so the links have to be committed
    // before it runs.
    CommitRun();
    const char* source = getenv("QORIN_SOURCE_DIR");
    REQUIRE_COMPONENT(source != nullptr, "QORIN_SOURCE_DIR");
    // Error output is joined to the normal output, so a failing reader shows its message in the
    // comparison.
    EXPECT_EQ(expected + "\n",
              test_components::CommandOutput(std::string("python3 '") + source +
                                             "/tests/QorinObject/Mail/history_reader.py' '" +
                                             PersonalPath(0) + "' a@x 2>&1"));
}

}  // namespace
