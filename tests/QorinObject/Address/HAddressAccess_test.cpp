// Address book access (reading, writing, managing books, reaching person
// cards, linked company cards, group members) and the personal address
// object with its card visibility rule.

#include "QorinObject/Address/HAddressAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AddressTestSupport.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HPersonalAddress.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"

namespace {

using address_test::AddressStoreTest;
using address_test::Text;

// Null passes through, so a missing object shows up as a null collection. The static_cast checks
// nothing: the type asked of QueryType and the type cast to must match.
HCollection* AsCollection(HObject* object) {
    return object == nullptr ? nullptr
                             : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

// Lets a refusal be compared as a number: 0 stands for a call that returned normally. Exceptions
// of other types are not caught here and fail the test.
int32_t Code(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Builds books and person cards through the address book's own functions, on the store and system
// of AddressStoreTest.
class AccessTest : public AddressStoreTest {
protected:
    // The ID is read from the tail of the book list, so this relies on a new book being appended
    // last.
    uint32_t NewBook(const char* name) {
        CreateAddressBook(Text(name));
        return AsCollection(GetAddressBooks())->GetTail()->GetOID();
    }
    // The book's access record, allowing everybody `all`.
    void SetAll(HObject* book, int32_t all) {
        HObject* access = GetOrCreateChild(book, "Access", 2, "Access");
        access->SetValue("All", HValue(all));
    }
    // Zero switches a part off: owner 0 leaves the card public, without "Private" and "UID", and
    // book 0 leaves it outside any book.
    HAddressPerson* AddPerson(uint32_t owner, uint32_t book) {
        auto* person = dynamic_cast<HAddressPerson*>(db.CreateObject("AddressPerson"));
        EXPECT_EQ(1, AsCollection(GetPersonCards())->Add(person));
        if (owner != 0) {
            person->SetInt("Private", 1);
            person->SetInt("UID", static_cast<int32_t>(owner));
        }
        if (book != 0) AddPersonToBook(book, person);
        return person;
    }
};

// Checks six cards for two users in three modes, 36 answers in all. The table follows one pattern:
// mode 1 reaches the user's own private cards, mode 2 reaches cards in a readable book and public
// cards in no book, and mode 3 reaches what either of them does.
TEST_F(AccessTest, PersonCardReachByMode) {
    HTarget* owner = NewUser();
    HTarget* other = NewUser();
    const uint32_t denied = NewBook("Denied");
    const uint32_t open = NewBook("Open");
    // "Denied" gets an access record that allows everybody nothing, while "Open" gets none at all
    // and so shows the default, which is readable.
    SetAll(GetBookObject(denied), 0);
    struct Card {
        const char* name;
        HAddressPerson* card;
        // Reached by the owner / the other user in modes 1, 2, 3.
        int owner[3];
        int other[3];
    } cards[] = {
        {"private, no book", AddPerson(owner->GetOID(), 0), {1, 0, 1}, {0, 0, 0}},
        {"public, no book", AddPerson(0, 0), {0, 1, 1}, {0, 1, 1}},
        {"public, read-denied book", AddPerson(0, denied), {0, 0, 0}, {0, 0, 0}},
        {"private, read-denied book", AddPerson(owner->GetOID(), denied), {1, 0, 1}, {0, 0, 0}},
        {"public, open book", AddPerson(0, open), {0, 1, 1}, {0, 1, 1}},
        {"private, open book", AddPerson(owner->GetOID(), open), {1, 1, 1}, {0, 1, 1}},
    };
    for (HTarget* user : {owner, other}) {
        Login(user);
        for (const Card& c : cards) {
            for (int mode = 1; mode <= 3; ++mode) {
                // Modes count from 1 and the arrays from 0, so mode 3 reads element 2.
                const int expected = user == owner ? c.owner[mode - 1] : c.other[mode - 1];
                EXPECT_EQ(expected, CanAccessPersonCard(c.card->GetOID(), 10, 0, mode))
                    << c.name << " mode " << mode << (user == owner ? " owner" : " other");
            }
        }
    }
    // An ID without a card is answered with 0, not with an exception.
    EXPECT_EQ(0, CanAccessPersonCard(987654, 10, 0, 3));
    // The reading and writing checks of the books.
    EXPECT_EQ(1, IsBookReadable(0, 0));
    EXPECT_EQ(1, IsBookReadable(open, 0));
    EXPECT_EQ(0, IsBookReadable(denied, 0));
    EXPECT_EQ(0, IsBookReadable(4242, 0));
    EXPECT_EQ(1, IsBookLevelAllowed(0, 100, 0));
    // An unknown book is handled in two ways: IsBookReadable above answers 0 for 4242, while the
    // level check raises 15120.
    EXPECT_EQ(15120, Code([] { IsBookLevelAllowed(4242, 10, 0); }));
    EXPECT_EQ(1, IsBookWritable(open));
    EXPECT_EQ(0, IsBookWritable(denied));
    // CheckBookWritable reports only by raising, so these two plain calls pass by returning; an
    // exception would fail the test.
    CheckBookWritable(0);
    CheckBookWritable(open);
    // The codes tell the cases apart: 15122 for a book that exists but may not be written, 15120
    // for one that does not exist.
    EXPECT_EQ(15122, Code([=] { CheckBookWritable(denied); }));
    EXPECT_EQ(15120, Code([] { CheckBookWritable(4242); }));
}

// Walks one book through its states: open to everybody, closed to everybody, managed by listed
// users, and open again. The main book, ID 0, is then closed too, to find when CanManageAnyBook
// turns to 0. The steps build on each other, so their order matters.
TEST_F(AccessTest, Managers) {
    HTarget* me = NewUser();
    HTarget* other = NewUser();
    Login(me);
    const uint32_t book = NewBook("B");
    // "Authorize" empty and no "Access": everybody manages.
    EXPECT_EQ(1, CanManageBook(0));
    EXPECT_EQ(1, CanManageBook(book));
    // "Authorize" 1 and no managers: nobody.
    HProperties none;
    SetBookManagers(book, 1, none);
    EXPECT_EQ(1, GetBookObject(book)->GetValue("Authorize").GetInt());
    EXPECT_EQ(0, CanManageBook(book));
    // Managers listed by ID, stored as integers, each once; a non-numeric
    // value is left out.
    HProperties request;
    const std::string myID = std::to_string(me->GetOID());
    // Together with the integer added below, four values are given: the own ID as text, "x", "77"
    // and the own ID again under a lower-case name. "x" is not a number and the repeated ID counts
    // once, which leaves two managers.
    for (const char* value : {myID.c_str(), "x", "77"}) request.Add("Managers")->value.SetText(value);
    request.Add("managers")->value.SetInt(static_cast<int32_t>(me->GetOID()));
    SetBookManagers(book, 1, request);
    // This pointer is read again after the managers are emptied, so the test also relies on the
    // vector being cleared in place, not replaced.
    auto* managers = static_cast<HVector*>(GetBookObject(book)->GetObject("Managers")->QueryType(HTYPE_VECTOR));
    ASSERT_EQ(2, managers->GetCount());
    EXPECT_EQ(HValue::TYPE_INT, managers->GetAt(0).GetType());
    EXPECT_EQ(1, CanManageBook(book));
    Login(other);
    EXPECT_EQ(0, CanManageBook(book));
    // Flag 0 empties the managers as well.
    SetBookManagers(book, 0, request);
    // Flag 0 is stored as an empty value, not as the integer 0, and empty is what opens the book
    // to everybody.
    EXPECT_TRUE(GetBookObject(book)->GetValue("Authorize").IsEmpty());
    EXPECT_EQ(0, managers->GetCount());
    EXPECT_EQ(1, CanManageBook(book));

    // While the main book's "Authorize" is empty everybody manages some
    // book, whatever the main book's access says.
    SetAll(m_root, 0);
    EXPECT_EQ(0, CanManageBook(0));
    EXPECT_EQ(1, CanManageAnyBook());
    SetBookManagers(0, 1, none);
    SetBookManagers(book, 1, none);
    // Both books now ask for managers and have none, so no book is left that the user could
    // manage.
    EXPECT_EQ(0, CanManageAnyBook());
    HProperties mine;
    // The user logged in since the second half of the test is "other", so listing him on a single
    // book is enough to turn the answer back to 1.
    mine.Add("Managers")->value.SetInt(static_cast<int32_t>(other->GetOID()));
    SetBookManagers(book, 1, mine);
    EXPECT_EQ(1, CanManageAnyBook());
    EXPECT_EQ(15120, Code([&] { SetBookAccess(4242, 1, mine); }));
}

// From a request (not the command line) only an administrator or a
// manager of the book may change its managers or access; nothing changes
// on refusal.
TEST_F(AccessTest, ChangingRightsFromARequestNeedsAManager) {
    HTarget* me = NewUser();
    HTarget* other = NewUser();
    const uint32_t book = NewBook("B");
    HProperties request;
    request.Add("Managers")->value.SetInt(static_cast<int32_t>(me->GetOID()));
    SetBookManagers(book, 1, request);  // the command line: never denied
    HServer server;  // not run: a request
    // Setting a server is what turns the following calls into a request. It happens after the
    // managers are set, since nobody had the right to set them before.
    HServerContext::Instance().SetServer(&server);
    Login(other);
    HProperties takeOver;
    takeOver.Add("Managers")->value.SetInt(static_cast<int32_t>(other->GetOID()));
    EXPECT_EQ(15103, Code([&] { SetBookManagers(book, 1, takeOver); }));
    EXPECT_EQ(15103, Code([&] { SetBookAccess(book, 0, takeOver); }));
    // The refused calls left the old list in place: had the first one stored its managers, "other"
    // would manage the book now.
    EXPECT_EQ(0, CanManageBook(book));
    Login(me);
    // A manager may hand the book over completely: the new list names only "other", so "me" loses
    // the right with his own call.
    EXPECT_EQ(0, Code([&] { SetBookManagers(book, 1, takeOver); }));
    EXPECT_EQ(0, CanManageBook(book));
    // The context holds a pointer to the local server, so it is cleared before that object goes
    // out of scope.
    HServerContext::Instance().SetServer(nullptr);
}

// Covers two lookups: the book and readability reported with a company card, and the expansion of
// a user or group ID into user IDs.
TEST_F(AccessTest, LinkedCompanyCardAndGroupMembers) {
    const uint32_t book = NewBook("B");
    auto* company = dynamic_cast<HAddressCompany*>(db.CreateObject("AddressCompany"));
    ASSERT_EQ(1, AsCollection(GetAddressCards())->Add(company));
    uint32_t bookID = 0;
    int32_t readable = 1;
    EXPECT_EQ(company, GetLinkedCompanyCard(company->GetOID(), bookID, readable));
    EXPECT_EQ(0u, bookID);
    AddCompanyToBook(book, company);
    HObject* access = GetOrCreateChild(GetBookObject(book), "Access", 2, "Object");
    access->SetValue("DenyRead", HValue(1));
    // A denied book does not hide the card: it is still returned, with readable set to 0, so a
    // caller has to look at that flag before showing anything.
    EXPECT_EQ(company, GetLinkedCompanyCard(company->GetOID(), bookID, readable));
    EXPECT_EQ(book, bookID);
    EXPECT_EQ(0, readable);
    EXPECT_EQ(nullptr, GetLinkedCompanyCard(31337, bookID, readable));

    HObject* users = GetOrCreateChild(db.GetRoot(), "SystemUsers", 5, "List");
    HObject* groups = GetOrCreateChild(db.GetRoot(), "SystemGroups", 5, "List");
    // The test system answers "Users" and "Groups" with null until these are set, so the lists
    // must be in place before IDs are resolved.
    m_system->users = users;
    m_system->groups = groups;
    std::vector<HObject*> members;
    for (int i = 0; i < 3; ++i) {
        HObject* user = NewObjectOfClass("Object", users);
        ASSERT_EQ(1, AsCollection(users)->Add(user));
        members.push_back(user);
    }
    HObject* group = NewObjectOfClass("Object", groups);
    ASSERT_EQ(1, AsCollection(groups)->Add(group));
    // Membership has two sides, the group's "Users" and each user's "Groups". Members 0 and 1 get
    // both; member 2 stays outside the group.
    HObject* groupUsers = GetOrCreateRelation(group, "Users", 3, "Groups", "Relation");
    for (int i = 0; i < 2; ++i) {
        GetOrCreateRelation(members[i], "Groups", 3, "Users", "Relation");
        ASSERT_EQ(1, AsCollection(groupUsers)->Add(members[i]));
    }
    HTarget* list = NewObject();
    ASSERT_EQ(1, db.GetRoot()->SetObject("IDs", list));
    HObject* ids = GetOrCreateChild(list, "Items", 3, "Items");
    // The list grows in order and without duplicates: member 1 is added, the group then adds only
    // member 0 because member 1 is already there, member 2 follows, and 999999 is neither a user
    // nor a group and adds nothing. The result is 1, 0, 2.
    AddUserIDsOfMember(ids, members[1]->GetOID());
    AddUserIDsOfMember(ids, group->GetOID());
    AddUserIDsOfMember(ids, members[2]->GetOID());
    AddUserIDsOfMember(ids, 999999);
    auto* vector = static_cast<HVector*>(ids->QueryType(HTYPE_VECTOR));
    std::vector<uint32_t> got;
    for (int32_t i = 0; i < vector->GetCount(); ++i) got.push_back(vector->GetAt(i).GetDWord());
    EXPECT_EQ((std::vector<uint32_t>{members[1]->GetOID(), members[0]->GetOID(),
                                     members[2]->GetOID()}),
              got);
}

// Checks that the personal objects are made on first use and found again after a reload, then
// which person cards a user sees.
TEST_F(AccessTest, PersonalAddressObjectsAndVisibility) {
    EXPECT_EQ(501, Code([] { GetPersonalAddress(); }));
    HTarget* personal = NewObject();
    ASSERT_EQ(1, db.GetRoot()->SetObject("Personal", personal));
    m_system->personal = personal;
    HObject* address = GetPersonalAddress();
    // The first calls create the objects. A braced list is evaluated from left to right, so the
    // positions match the class names below.
    const std::vector<HObject*> first = {GetPersonalView(), GetPersonalCompanyView(),
                                         GetPersonalUserView(), GetPersonalMailDraft(),
                                         GetPersonDraft(), GetCompanyDraft()};
    const char* classes[] = {"Record", "Record", "Record", "Object", "AddressPerson", "AddressCompany"};
    std::vector<uint32_t> oids;
    for (size_t i = 0; i < first.size(); ++i) {
        auto* persist = static_cast<HPersist*>(first[i]->QueryType(HTYPE_PERSIST));
        EXPECT_STREQ(classes[i], persist->GetClassName());
        oids.push_back(first[i]->GetOID());
    }
    EXPECT_EQ(address, personal->GetObject("Address"));
    // After a commit and a fresh load the same stored objects answer.
    const uint32_t addressOID = address->GetOID();
    ASSERT_EQ(1, db.Commit(0));
    ASSERT_EQ(1, db.Close());
    ASSERT_EQ(1, db.Open(m_path.c_str(), HDatabase::kReadWrite));
    // The root and the personal object are fetched anew, because the system would otherwise hand
    // out pointers from before the close.
    m_root = static_cast<HTarget*>(db.GetRoot()->GetObject("Address"));
    m_system->address = m_root;
    m_system->personal = db.GetRoot()->GetObject("Personal");
    EXPECT_EQ(addressOID, GetPersonalAddress()->GetOID());
    const std::vector<HObject*> second = {GetPersonalView(), GetPersonalCompanyView(),
                                          GetPersonalUserView(), GetPersonalMailDraft(),
                                          GetPersonDraft(), GetCompanyDraft()};
    for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(oids[i], second[i]->GetOID()) << i;

    HTarget* me = NewUser();
    HTarget* other = NewUser();
    Login(me);
    // Only another user's private card is hidden. An ID without a card counts as visible here,
    // unlike in CanAccessPersonCard, which answers 0 for it.
    EXPECT_EQ(1, IsPersonCardVisible(AddPerson(0, 0)->GetOID()));
    EXPECT_EQ(1, IsPersonCardVisible(AddPerson(me->GetOID(), 0)->GetOID()));
    EXPECT_EQ(0, IsPersonCardVisible(AddPerson(other->GetOID(), 0)->GetOID()));
    EXPECT_EQ(1, IsPersonCardVisible(55555));
}

}  // namespace
