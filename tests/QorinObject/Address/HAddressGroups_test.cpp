// Personal card groups, the list view records and the user list cards.

#include "QorinObject/Address/HAddressGroups.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressItemSettings.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressViews.h"
#include "QorinObject/Address/HPersonalAddress.h"
#include "QorinObject/Address/HUserListCards.h"
#include "odb/HRecord.h"
#include "server/HObjectPath.h"

namespace {

using namespace address_test;

// Runs the personal group, list view and user card calls against the fixture's store and checks
// the stored values directly. A form call is prepared with NewRequest, then Arg or Upload, and
// then takes m_request and m_uploads. Refusals come back as numeric codes through Code, after
// which the tests check that earlier values still stand. Login decides whose groups, views and
// rights a call works with, so its place among the steps matters.
class GroupTest : public CardTest {
protected:
    // Starts a new request, so arguments set before this call are gone; build the form for another
    // call afterwards. Only the last name and its reading are filled in, which is enough for a
    // card to be created.
    uint32_t Person(uint32_t book = 0) {
        NewRequest();
        Arg("LastName", "Ito");
        Arg("LastYomi", "ito");
        return CreatePerson(book, m_request, m_uploads, 0, 0, 0);
    }
    HObject* Group(uint32_t id, uint32_t book = 0) { return GetPersonalGroup(book, id); }
    // A group with no relation list yet counts as not holding the card, giving 0 just as a list
    // without it does. The group itself must exist, since its lookup is used unchecked.
    int32_t Holds(uint32_t group, uint32_t person, uint32_t book = 0) {
        HObject* list = AsTarget(Group(group, book))->GetRelationOfKind("PersonIndex", 3);
        return list == nullptr ? 0 : AsCollection(list)->ContainsOID(person);
    }
    // Clears the groups' "Version", so that a check sees which were stamped.
    void Unstamp(std::initializer_list<uint32_t> groups) {
        for (uint32_t group : groups) Group(group)->RemoveValue("Version");
    }
    // Compares with the request time, not with an earlier stamp, so a stamp left by a previous
    // step could pass too. Call Unstamp before the step being checked.
    bool Stamped(uint32_t group) {
        return Group(group)->GetValue("Version").GetInt() == m_system->GetRequestTime();
    }
};

TEST_F(GroupTest, ACardSitsInOneGroupOfAUser) {
    const uint32_t a = AddPersonalGroup(0, Text("A"));
    const uint32_t b = AddPersonalGroup(0, Text("B"));
    const uint32_t person = Person();
    // Another user's group, and a group of a book, hold the card too.
    HTarget* other = NewUser();
    HTarget* me = m_user;
    Login(other);
    const uint32_t theirs = AddPersonalGroup(0, Text("Theirs"));
    EXPECT_EQ(1, SetPersonGroup(person, theirs));
    Login(me);
    // The card is still in the other user's group here, and joining this one succeeds all the
    // same: the limit of one group counts per user.
    EXPECT_EQ(1, SetPersonGroup(person, a));
    EXPECT_EQ(1, Holds(a, person));
    Unstamp({a, b});
    // No separate removal comes first: joining B takes the card out of A, and both groups are
    // stamped because both lists changed.
    EXPECT_EQ(1, SetPersonGroup(person, b));
    EXPECT_EQ(0, Holds(a, person));
    EXPECT_EQ(1, Holds(b, person));
    EXPECT_TRUE(Stamped(a));
    EXPECT_TRUE(Stamped(b));
    Unstamp({a, b});
    // Group 0 stands for no group, so this only takes the card out of the one that holds it.
    EXPECT_EQ(1, SetPersonGroup(person, 0));
    EXPECT_EQ(0, Holds(b, person));
    EXPECT_TRUE(Stamped(b));
    EXPECT_FALSE(Stamped(a));  // did not hold it
    Login(other);
    EXPECT_EQ(1, Holds(theirs, person));  // untouched
    Login(me);
    EXPECT_EQ(501, Code([&] { SetPersonGroup(987654, a); }));
}

TEST_F(GroupTest, NamesAndDeletion) {
    // A baseline rather than a fixed number, so the check does not depend on how many groups exist
    // at the start.
    const int32_t before = AsCollection(GetPersonalGroups(0))->GetCount();
    EXPECT_EQ(10204, Code([] { AddPersonalGroup(0, Text(" ")); }));
    EXPECT_EQ(before, AsCollection(GetPersonalGroups(0))->GetCount());  // nothing added
    const uint32_t a = AddPersonalGroup(0, Text("A"));
    // A rename is refused with the same code as a blank name at creation, and the old name stays.
    EXPECT_EQ(10204, Code([&] { RenamePersonalGroup(0, a, Text(Bytes("81 40"))); }));
    EXPECT_STREQ("A", Group(a)->GetValue("Name").GetText());
    EXPECT_EQ(1, RenamePersonalGroup(0, a, Text("A2")));
    EXPECT_STREQ("A2", Group(a)->GetValue("Name").GetText());
    EXPECT_EQ(501, Code([] { RenamePersonalGroup(0, 987654, Text("x")); }));
    // Points the view at group A. Deleting B must leave this value alone, while deleting A must
    // remove it, or the view would keep the ID of a deleted group.
    GetPersonalView()->SetValue("GID", HValue(static_cast<int32_t>(a)));
    const uint32_t b = AddPersonalGroup(0, Text("B"));
    EXPECT_NE(0, DeletePersonalGroup(0, b));
    EXPECT_EQ(static_cast<int32_t>(a), GetPersonalView()->GetValue("GID").GetInt());
    EXPECT_NE(0, DeletePersonalGroup(0, a));
    EXPECT_TRUE(GetPersonalView()->GetValue("GID").IsEmpty());
}

TEST_F(GroupTest, ListViews) {
    const uint32_t companyItem = AddCompanyItem(Text("Rank"), Text("Text"), 0, Text(""));
    const uint32_t personItem = AddPersonItem(Text("Hobby"), Text("Text"), 0, Text(""));
    const uint32_t userItem = AddUserListItem(Text("Desk"), Text("Text"), 0, Text(""));
    HObject* view = GetPersonalView();
    HObject* companyView = GetPersonalCompanyView();
    // These values are set beforehand so that the first form's effect shows: "CompanyUser" and
    // "User" are sent as 0 yet must stay 1, and "Memo" is not sent and must go.
    view->SetValue("CompanyUser", HValue(1));
    companyView->SetValue("User", HValue(1));
    view->SetValue("Memo", HValue(1));
    NewRequest();
    Arg("PersonYomi", "1");
    Arg("PersonTel", "1");
    Arg("CompanyUser", "0");
    Arg("User", "0");
    Arg(std::to_string(companyItem).c_str(), "1");
    // The same company item can be a column in both lists: the plain ID sets it in the personal
    // view, the ID with "C" in front sets it in the company view. Item 12 would be sent as "12"
    // and "C12".
    Arg(("C" + std::to_string(companyItem)).c_str(), "1");
    Arg(std::to_string(personItem).c_str(), "1");
    SetAddressListViews(m_request);
    EXPECT_EQ(1, view->GetValue("CompanyName").GetInt());  // absent: shown
    EXPECT_EQ(1, view->GetValue("Yomi").GetInt());
    EXPECT_EQ(1, view->GetValue("Tel").GetInt());
    EXPECT_TRUE(view->GetValue("Memo").IsEmpty());  // absent: removed
    EXPECT_EQ(1, view->GetValue("CompanyUser").GetInt());  // kept without "Report"
    EXPECT_EQ(1, companyView->GetValue("User").GetInt());
    // Item columns are kept in the view's record under their numeric ID, unlike the named columns.
    // The pointer is used again after the second call, which has to change this same record.
    auto* record = static_cast<HRecord*>(view->QueryType(HTYPE_RECORD));
    auto* companyRecord = static_cast<HRecord*>(companyView->QueryType(HTYPE_RECORD));
    EXPECT_EQ(1, record->GetItem(companyItem).GetInt());
    EXPECT_EQ(1, record->GetItem(personItem).GetInt());
    EXPECT_EQ(1, companyRecord->GetItem(companyItem).GetInt());
    NewRequest();
    Arg("CompanyName", "1");
    // With this value, "CompanyUser" is taken from the form, and "User", which is not sent, is
    // removed. Lower case is accepted.
    Arg("Available", "report");
    Arg("CompanyUser", "0");
    SetAddressListViews(m_request);
    // "CompanyName" works the other way round from the other columns: absent gives 1, and a sent
    // "1" gives 0.
    EXPECT_EQ(0, view->GetValue("CompanyName").GetInt());
    EXPECT_EQ(0, view->GetValue("CompanyUser").GetInt());
    EXPECT_TRUE(companyView->GetValue("User").IsEmpty());
    EXPECT_TRUE(record->GetItem(personItem).IsEmpty());

    NewRequest();
    Arg("UYomi", "1");
    // User list arguments carry a "U" in front that is dropped when stored: "UYomi" becomes
    // "Yomi", and "U" with an item ID becomes that item's entry.
    Arg(("U" + std::to_string(userItem)).c_str(), "1");
    SetUserListView(m_request);
    HObject* userView = GetPersonalUserView();
    EXPECT_EQ(1, userView->GetValue("Yomi").GetInt());
    EXPECT_EQ(1, static_cast<HRecord*>(userView->QueryType(HTYPE_RECORD))->GetItem(userItem).GetInt());
    SetPersonalAddressValue("Rows", 20);
    SetPersonalAddressArgument(Text("back"));
    EXPECT_EQ(20, GetPersonalAddress()->GetValue("Rows").GetInt());
    EXPECT_STREQ("back", GetPersonalAddress()->GetValue("Argument").GetText());
}

TEST_F(GroupTest, UserListCards) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 missing";
    // The system's users: a "List" collection of the store's users.
    HObject* users = GetOrCreateChild(db.GetRoot(), "Users", 5, "List");
    m_system->users = users;
    HTarget* other = static_cast<HTarget*>(NewObjectOfClass("Object", users));
    ASSERT_EQ(1, AsCollection(users)->Add(other));
    HTarget* me = static_cast<HTarget*>(NewObjectOfClass("Object", users));
    ASSERT_EQ(1, AsCollection(users)->Add(me));
    me->SetString("Name", "me");
    me->SetString("Mail", "me@old.example");
    Login(me);
    HObject* mailConfig = NewObject();
    ASSERT_EQ(1, m_system->config->SetObject("Mail", mailConfig));
    mailConfig->SetValue("DenyModifyAccount", HValue(1));
    const uint32_t cv = AddUserListItem(Text("CV"), Text("File"), 0, Text(""));
    // The third argument makes "Desk" necessary, unlike "CV". Each form below that is meant to be
    // stored must therefore send it again.
    const uint32_t desk = AddUserListItem(Text("Desk"), Text("Text"), 1, Text(""));

    NewRequest();
    // An unknown user gives 0 rather than a refusal code.
    EXPECT_EQ(0, SetUserListCard(987654, m_request, m_uploads));
    // Each row breaks one rule and keeps the others: a reading that starts with a digit, a script
    // URL, an empty necessary item.
    struct Case {
        const char* yomi;
        const char* url;
        const char* desk;
        int32_t code;
    } cases[] = {
        {"1x", "", "d", 14003},
        {"", "javascript:alert(1)", "d", 14005},
        {"", "", "", 10204},
    };
    for (const Case& c : cases) {
        NewRequest();
        Arg("Yomi", c.yomi);
        Arg("URL", c.url);
        Arg(std::to_string(desk).c_str(), c.desk);
        // A valid change sent along with the bad value; it would show up if fields were stored
        // before all checks had passed.
        Arg("Tel", "changed");
        EXPECT_EQ(c.code, Code([&] { SetUserListCard(me->GetOID(), m_request, m_uploads); }));
        EXPECT_TRUE(me->GetValue("Tel").IsEmpty());  // nothing stored
    }
    NewRequest();
    Arg("Yomi", "me");
    // The leading space is dropped before storing.
    Arg("URL", " http://x");
    Arg("Mail", "me@new.example");
    Arg(std::to_string(desk).c_str(), "7F");
    Upload(std::to_string(cv).c_str(), "cv1.txt", "first");
    ASSERT_EQ(1, SetUserListCard(me->GetOID(), m_request, m_uploads));
    EXPECT_STREQ("http://x", me->GetValue("URL").GetText());
    EXPECT_STREQ("me@old.example", me->GetValue("Mail").GetText());  // own card, change denied
    EXPECT_EQ(me->GetOID(), me->GetValue("MID").GetDWord());
    auto* items = static_cast<HRecord*>(me->GetObject("Items")->QueryType(HTYPE_RECORD));
    // A file item's value is the ID that names its data file. It is read now because the next
    // upload replaces it, and the old file is looked for later.
    const uint32_t first = items->GetItem(cv).GetDWord();
    Commit();
    // Replaced by a second upload: the first data file goes at commit.
    NewRequest();
    Arg(std::to_string(desk).c_str(), "7F");
    Upload(std::to_string(cv).c_str(), "cv2.txt", "second!");
    SetUserListCard(me->GetOID(), m_request, m_uploads);
    const uint32_t second = items->GetItem(cv).GetDWord();
    Commit();
    std::vector<std::string> d =
        Digests({"Tamvik/" + std::to_string(first), "Tamvik/" + std::to_string(second)});
    EXPECT_EQ("missing", d[0]);
    // The digest text starts with the file's length: "second!" has 7 bytes, while "first" would
    // give 5.
    EXPECT_EQ(0u, d[1].find("7 "));
    // Removed on request.
    NewRequest();
    Arg(std::to_string(desk).c_str(), "7F");
    // "Remove" carries the item's ID. The item's value is gone as soon as the call returns, its
    // data file only after the commit.
    Arg("Remove", std::to_string(cv));
    SetUserListCard(me->GetOID(), m_request, m_uploads);
    EXPECT_TRUE(items->GetItem(cv).IsEmpty());
    Commit();
    EXPECT_EQ("missing", Digests({"Tamvik/" + std::to_string(second)})[0]);

    // Another user's card: refused to a request unless an administrator,
    // who sets its mail.
    AsRequest();
    NewRequest();
    Arg(std::to_string(desk).c_str(), "x");
    Arg("Mail", "other@new.example");
    EXPECT_EQ(10103, Code([&] { SetUserListCard(other->GetOID(), m_request, m_uploads); }));
    m_system->administrator = true;
    // The same request is sent again, so the administrator flag alone turns the refusal into
    // success.
    EXPECT_EQ(1, SetUserListCard(other->GetOID(), m_request, m_uploads));
    // "DenyModifyAccount" is still set, yet the mail changes: it does not hold back an
    // administrator here.
    EXPECT_STREQ("other@new.example", other->GetValue("Mail").GetText());
}

}  // namespace
