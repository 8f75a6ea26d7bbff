// Alerts of Message elements: the record filled from an element of the
// default store and of the pool, the link and anchor (parsed back by
// Python's urllib.parse.parse_qs), and the stored alert object.

#include "QorinObject/Message/HMessageAlerts.h"

#include <gtest/gtest.h>

#include <string>

#include "QorinObject/Message/PoolMessageTestSupport.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HPrivateAlertStore.h"

namespace {

using pool_test::Collection;
using pool_test::Map;
using pool_test::Vector;

// Checks how an element of a message becomes alert data, then a link with an optional anchor, and
// finally a stored alert object. The fixture builds messages from user 1 and the login user's
// elements for them. The tests then take the stages in turn: the link builder and page stripper on
// bare values, the filling of the record, and the storing. An element knows its message just by
// number, so a test makes the message first and hands its object number to the element. Times are
// offsets from kNow, which keeps the expected values exact.
class MessageAlertsTest : public pool_test::PoolMessageTest {
protected:
    // A message of the default store from user 1 to the login user.
    HObject* NewMessage() {
        // The argument is a kind of message, not the user of U(1): the deletion tests pass 0 for
        // forum posts and 1 for private messages.
        HObject* set = GetMessages(1);
        HObject* message = NewObjectOfClass("Message", set);
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and would not
        // compile in a function that returns a pointer.
        EXPECT_EQ(Collection(set)->Add(message), 1);
        message->SetValue("UID", Int(U(1)));
        message->SetString("Creator", "Hanako");
        message->SetValue("CTime", Time(kNow - 100));
        message->SetValue("MTime", Time(kNow - 100));
        message->SetString("Subject", "Lunch");
        message->SetString("Data", "at noon");
        return message;
    }
    // The login user's received element of a message, filed in the Inbox.
    HObject* NewElement(uint32_t messageID, bool file = true) {
        const HValue ctime = Time(kNow - 100);
        HTarget* element = NewMyFolderElement(GetMyFolderMap(), "Message", ctime, ctime);
        // In an element "EID" is the number of the message, while the element's own number is its
        // OID, which links carry as mEID. A stored alert uses the same name for the element's OID.
        element->SetValue("EID", Int(static_cast<int32_t>(messageID)));
        element->SetValue("UID", Int(U(1)));
        element->SetString("Creator", "Hanako");
        element->SetString("Subject", "Lunch");
        if (file) {
            // The stored-alert test files two elements under this same time, so Add has to accept
            // an equal key and still return 1.
            EXPECT_EQ(Map(GetInboxElements())->Add(ctime, element), 1);
        }
        return element;
    }
    // An ASSERT that fails here leaves just this helper; the calling test goes on without the
    // follow-up.
    void AddFollow(HObject* message, const char* creator, const char* data) {
        HObject* follows = GetMessageFollows(message);
        HObject* follow = NewObjectOfClass("Object", follows);
        ASSERT_EQ(Collection(follows)->Add(follow), 1);
        follow->SetString("Creator", creator);
        follow->SetString("Data", data);
    }
};

TEST_F(MessageAlertsTest, LinksAsPythonParsesThem) {
    // A pool number held as the text "3" has to give the same link as the number 3.
    HValue text3;
    text3.SetCString("3");
    // An empty dbid leaves mDBID out of the link. In these rows the anchor appears when read or
    // sent is set and changed is not: read alone gives "&dummy=1#Follow", read together with
    // changed gives none. A zero message or element number is refused, and so is a time value,
    // even one made from 3.
    const struct {
        HValue dbid;
        uint32_t message, element;
        bool read, sent, changed;
        bool ok;
        const char* link;
        const char* anchor;
    } cases[] = {
        {HValue(), 300, 77, false, false, false, true, "&mDID=300&mEID=77", ""},
        {Int(3), 300, 77, false, false, false, true, "&mDBID=3&mDID=300&mEID=77", ""},
        {text3, 300, 77, true, false, false, true, "&mDBID=3&mDID=300&mEID=77", "&dummy=1#Follow"},
        {HValue(), 300, 77, false, true, false, true, "&mDID=300&mEID=77", "&dummy=1#Follow"},
        {HValue(), 300, 77, true, false, true, true, "&mDID=300&mEID=77", ""},
        {Int(10), 1, 2, false, false, false, true, "&mDBID=10&mDID=1&mEID=2", ""},
        // Only a pool number 1..DatabaseMax (10) as a number builds a link.
        {Int(11), 300, 77, false, false, false, false, "", ""},
        {Int(0), 300, 77, false, false, false, false, "", ""},
        {Int(-3), 300, 77, false, false, false, false, "", ""},
        {HValue("3&page=Admin"), 300, 77, false, false, false, false, "", ""},
        {HValue("../3"), 300, 77, false, false, false, false, "", ""},
        {Time(3), 300, 77, false, false, false, false, "", ""},
        {HValue(), 0, 77, false, false, false, false, "", ""},
        {HValue(), 300, 0, false, false, false, false, "", ""},
    };
    std::string links;
    for (const auto& c : cases) {
        // The marker text shows two things: a refused build leaves the link as it was, and an
        // accepted one without an anchor really overwrites the anchor with an empty string.
        HString link("untouched");
        HString anchor("untouched");
        EXPECT_EQ(BuildMessageAlertLink(link, anchor, "Distributed", c.dbid, c.message, c.element,
                                        c.read, c.sent, c.changed),
                  c.ok)
            << c.link;
        if (!c.ok) {
            EXPECT_STREQ(link.GetText(), "untouched");
            continue;
        }
        EXPECT_STREQ(link.GetText(), c.link);
        EXPECT_STREQ(anchor.GetText(), c.anchor);
        // The links contain "&", which a shell would take as an operator, so each is quoted into
        // one argument. Refused rows never get here, which leaves six arguments and six lines of
        // output.
        links += " " + Quote(link.GetText());
    }
    // The leading "&" is stripped first because parse_qs with strict_parsing raises an error on an
    // empty field. Each link prints as one line with its fields in link order, so a missing, extra
    // or misnamed field changes the text.
    EXPECT_EQ(Python("import sys,urllib.parse as u\n"
                     "for a in sys.argv[1:]:\n"
                     "    q=u.parse_qs(a.lstrip('&'),strict_parsing=True)\n"
                     "    print(' '.join(k+'='+','.join(v) for k,v in q.items()))\n",
                     links),
              "mDID=300 mEID=77\nmDBID=3 mDID=300 mEID=77\nmDBID=3 mDID=300 mEID=77\n"
              "mDID=300 mEID=77\nmDID=300 mEID=77\nmDBID=10 mDID=1 mEID=2\n");
}

// Everything up to and including the page name goes, whatever stands before the "?":
// "qorin.cgi?page=MyFolderMessageView&mDID=1&mEID=2" keeps "&mDID=1&mEID=2". The match is
// case-sensitive, and a link without that page stays as it is.
TEST_F(MessageAlertsTest, StrippingTheViewPage) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"qorin.cgi?page=MyFolderMessageView&mDID=1&mEID=2", "&mDID=1&mEID=2"},
        {"?page=MyFolderMessageView", ""},
        {"&mDID=1&mEID=2", "&mDID=1&mEID=2"},
        {"?page=myfoldermessageview&mDID=1", "?page=myfoldermessageview&mDID=1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        HString link(c.in);
        StripMessageViewPage(link);
        EXPECT_STREQ(link.GetText(), c.out) << c.in;
    }
}

TEST_F(MessageAlertsTest, NewsOfTheDefaultStore) {
    HObject* message = NewMessage();
    const uint32_t id = message->GetOID();
    HObject* element = NewElement(id);
    // One record is filled three times with success, so each fill has to replace what the last one
    // left; the suffix, for example, must be empty again after the contents change.
    HInternalAlertData alert;
    // Unread and received: the message itself.
    ASSERT_TRUE(FillMessageAlertData(alert, element));
    EXPECT_STREQ(alert.id.GetText(), std::to_string(id).c_str());
    EXPECT_STREQ(alert.application.GetText(), "Message");
    EXPECT_STREQ(alert.modifier.GetText(), "Hanako");
    EXPECT_STREQ(alert.data.GetText(), "at noon");
    EXPECT_EQ(alert.creatorID, U(1));
    EXPECT_EQ(alert.time, kNow - 100);
    EXPECT_EQ(alert.modifiedTime, kNow - 100);
    // There is no mDBID because the element has no pool number; mDID is the message and mEID the
    // element.
    EXPECT_EQ(alert.url, HString(("&mDID=" + std::to_string(id) + "&mEID=" +
                                  std::to_string(element->GetOID()))
                                     .c_str()));
    EXPECT_TRUE(alert.suffix.IsEmpty());
    // Read, after a follow-up: the follow-up is the news, with the anchor.
    AddFollow(message, "Jiro", "count me in");
    element->SetValue("Read", Int(1));
    ASSERT_TRUE(FillMessageAlertData(alert, element));
    EXPECT_STREQ(alert.modifier.GetText(), "Jiro");
    EXPECT_STREQ(alert.data.GetText(), "count me in");
    EXPECT_STREQ(alert.suffix.GetText(), "&dummy=1#Follow");
    // A contents change: its modifier, no anchor, files of both kinds.
    message->SetString("ContentsModifier", "Hanako2");
    message->SetValue("MTime", Time(kNow - 5));
    // The message's time and both element times are set to the same moment. With them equal, the
    // contents change is the news, although the element is read and the message has a follow-up.
    element->SetValue("MTime", Time(kNow - 5));
    element->SetValue("ContentsMTime", Time(kNow - 5));
    // One number in "FileIDs" plus the two objects added to "Files" give the file count of 3
    // expected below.
    Vector(GetOrCreateChild(message, "FileIDs", HTYPE_VECTOR, "Items"))->Add(Int(5));
    HObject* files = GetOrCreateChild(message, "Files", HTYPE_COLLECTION, "TreeSet");
    ASSERT_EQ(Collection(files)->Add(NewObjectOfClass("Object", files)), 1);
    ASSERT_EQ(Collection(files)->Add(NewObjectOfClass("Object", files)), 1);
    ASSERT_TRUE(FillMessageAlertData(alert, element));
    EXPECT_STREQ(alert.modifier.GetText(), "Hanako2");
    EXPECT_STREQ(alert.data.GetText(), "at noon");
    EXPECT_EQ(alert.fileCount, 3);
    EXPECT_EQ(alert.modifiedTime, kNow - 5);
    EXPECT_TRUE(alert.suffix.IsEmpty());
    // Not a message element.
    element->SetString("ElementType", "Mail");
    EXPECT_FALSE(FillMessageAlertData(alert, element));
}

// No message 300 is made, so a fill that tried to open the message would fail. Text, modifier,
// time and file count must come from the element's own values.
TEST_F(MessageAlertsTest, PoolElementsAreNotOpened) {
    HObject* element = NewElement(300);
    element->SetString("DatabaseType", "Distributed");
    element->SetValue("DBID", Int(3));
    element->SetString("AlertData", "from the notice");
    element->SetString("Modifier", "Jiro");
    element->SetValue("MTime", Time(kNow - 7));
    element->SetValue("FileCount", Int(4));
    HInternalAlertData alert;
    // Data file 3 does not even exist: nothing is read from it.
    ASSERT_TRUE(FillMessageAlertData(alert, element));
    EXPECT_EQ(alert.url, HString(("&mDBID=3&mDID=300&mEID=" + std::to_string(element->GetOID()))
                                     .c_str()));
    EXPECT_STREQ(alert.data.GetText(), "from the notice");
    EXPECT_STREQ(alert.modifier.GetText(), "Hanako");  // unread: the creator
    EXPECT_EQ(alert.modifiedTime, kNow - 7);
    EXPECT_EQ(alert.fileCount, 4);
    EXPECT_EQ(alert.dbKey.GetInt(), 3);
    // Once read, the modifier switches from the element's "Creator" to its "Modifier", with no
    // follow-up looked up.
    element->SetValue("Read", Int(1));
    ASSERT_TRUE(FillMessageAlertData(alert, element));
    EXPECT_STREQ(alert.modifier.GetText(), "Jiro");
    // A forged pool number builds nothing.
    element->SetString("DBID", "3&page=x");
    EXPECT_FALSE(FillMessageAlertData(alert, element));
}

TEST_F(MessageAlertsTest, StoredAlertCarriesTheElementKeys) {
    HObject* message = NewMessage();
    HObject* element = NewElement(message->GetOID());
    ASSERT_TRUE(StoreMessageElementAlert(element));
    HObject* app = FindAlertApplication(GetAlertApplications(), "Message");
    ASSERT_NE(app, nullptr);
    // The alert's key is the message number as text, not the element's number. That is why the
    // second element of the same message, stored further down, is found under this key too.
    HObject* stored = FindAlertByKey("Message", std::to_string(message->GetOID()).c_str());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetValue("FID").GetDWord(), GetInboxFolder()->GetOID());
    EXPECT_EQ(stored->GetValue("EID").GetDWord(), element->GetOID());
    EXPECT_STREQ(stored->GetValue("URL").GetText(),
                 ("&mDID=" + std::to_string(message->GetOID()) + "&mEID=" +
                  std::to_string(element->GetOID()))
                     .c_str());
    EXPECT_STREQ(stored->GetValue("Suffix").GetText(), "");
    EXPECT_EQ(stored->GetValue("Read").GetInt(), 0);
    EXPECT_STREQ(stored->GetValue("Modifier").GetText(), "Hanako");
    // The value is looked up by name, so this spelling has to match the one under which the alert
    // is written.
    EXPECT_EQ(stored->GetValue("CreateorID").GetInt(), U(1));
    // An unfiled element has no "FID"; a message deleted for good, no alert.
    HObject* loose = NewElement(message->GetOID(), false);
    loose->SetValue("Sent", Int(1));
    ASSERT_TRUE(StoreMessageElementAlert(loose));
    // Fetched again instead of reusing the earlier pointer, so the checks hold whether the second
    // store changed the alert or replaced it. "Sent" alone makes it count as read and gives it the
    // anchor.
    stored = FindAlertByKey("Message", std::to_string(message->GetOID()).c_str());
    EXPECT_EQ(stored->GetValue("Read").GetInt(), 1);
    EXPECT_STREQ(stored->GetValue("Suffix").GetText(), "&dummy=1#Follow");
    // Unlike a pool element, an element of the default store needs its message: no message has the
    // number 999999, so the store is refused and no alert appears under that key.
    HObject* gone = NewElement(999999);
    EXPECT_FALSE(StoreMessageElementAlert(gone));
    EXPECT_EQ(FindAlertByKey("Message", "999999"), nullptr);
    CommitAll();
}

}  // namespace
