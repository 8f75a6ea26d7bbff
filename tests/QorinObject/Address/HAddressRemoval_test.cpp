// Bulk card removal: batches and their commits, the deadline with an
// injected clock, the scopes, a user's private cards with the acting user,
// and the stored result read back by Python's sqlite3.

#include "QorinObject/Address/HAddressRemoval.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressStringRelation.h"

namespace {

using namespace address_test;

class RemovalTest : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        m_system->addressStore = &db;
    }
    void TearDown() override {
        AddressRemovalHooks() = HAddressRemovalHooks();
        CardTest::TearDown();
    }
    uint32_t Person(uint32_t book, int32_t isPrivate, uint32_t company = 0) {
        NewRequest();
        const std::string name = "P" + std::to_string(++m_serial);
        Arg("LastName", name);
        Arg("LastYomi", "p");
        Arg("Mail", name + "@x.example");
        return CreatePerson(book, m_request, m_uploads, company, isPrivate, 0);
    }
    uint32_t Company(uint32_t book) {
        NewRequest();
        Arg("CompanyName", "C" + std::to_string(++m_serial));
        Arg("CompanyYomi", "c");
        return CreateCompany(book, m_request, m_uploads, 0);
    }
    uint32_t Book() {
        CreateAddressBook(Text("Book"));
        return AsCollection(GetAddressBooks())->GetTail()->GetOID();
    }
    int32_t Persons() { return AsCollection(GetPersonCards())->GetCount(); }
    int32_t Companies() { return AsCollection(GetAddressCards())->GetCount(); }
    // Finds the login user again after the store dropped its objects.
    void Relogin(uint32_t user) {
        m_user = static_cast<HTarget*>(db.Load(user));
        Login(m_user);
    }

    int m_serial = 0;
};

TEST_F(RemovalTest, ABookEmptiesInBatchesOfOneHundredAndOne) {
    const uint32_t book = Book();
    for (int i = 0; i < 250; ++i) Person(book, 0);
    const uint32_t company = Company(book);
    Person(book, 0, company);
    const uint32_t kept = Person(0, 0);
    Company(0);
    Commit();
    std::vector<int32_t> left;
    AddressRemovalHooks().afterCommit = [&] { left.push_back(Persons() * 1000 + Companies()); };
    EXPECT_EQ(0, DeleteAllCards(static_cast<int32_t>(book)));
    // 251 book persons: 101, 101, 49; then the one book company.
    EXPECT_EQ((std::vector<int32_t>{151002, 50002, 1002, 1001}), left);
    EXPECT_NE(nullptr, AsCollection(GetPersonCards())->Lookup(kept));
    EXPECT_EQ(0, DeleteAddressBook(book));
    EXPECT_EQ(0, AsCollection(GetAddressBooks())->GetCount());
    EXPECT_EQ(15120, Code([] { DeleteAddressBook(0); }));
    EXPECT_EQ(0, DeleteAllCards(-2));
    EXPECT_EQ(1, Persons());
}

TEST_F(RemovalTest, TheDeadlineStopsARunAndTheNextFinishes) {
    if (!test_components::HavePython("sqlite3")) GTEST_SKIP() << "python3 sqlite3 missing";
    const uint32_t owner = m_user->GetOID();
    const uint32_t book = Book();
    for (int i = 0; i < 250; ++i) Person(0, i % 50 == 0 ? 1 : 0);  // 5 private
    const uint32_t inBook = Person(book, 0);
    for (int i = 0; i < 3; ++i) Company(0);
    GetSignSettings()->SetValue("Max", HValue(42));
    Commit();
    // Every reading of the clock moves it one second on: the deadline of
    // 180 seconds passes inside the second batch.
    int32_t now = 1000;
    AddressRemovalHooks().clock = [&] { return now++; };
    int commits = 0;
    AddressRemovalHooks().afterCommit = [&] { ++commits; };
    EXPECT_EQ(1, DeleteAllCards(-1));
    EXPECT_EQ(2, commits);
    EXPECT_EQ(42, GetSignSettings()->GetValue("Max").GetInt());
    const int32_t afterFirst = Persons();
    EXPECT_LT(afterFirst, 251);
    EXPECT_GT(afterFirst, 6);
    EXPECT_EQ(0, DeleteAllCards(-1));
    EXPECT_EQ(0, GetSignSettings()->GetValue("Max").GetInt());
    EXPECT_EQ(5, Persons());  // the private ones
    EXPECT_EQ(0, Companies());
    EXPECT_EQ(nullptr, AsCollection(GetPersonCards())->Lookup(inBook));
    Relogin(owner);
    EXPECT_EQ(5, GetUserPrivatePersonIndex(owner)->GetCount());
    // The stored store agrees: five person records, no company record.
    const std::string out = CommitAndRun(
        "python3 -c \"import sqlite3,struct,sys\n"
        "db = sqlite3.connect(sys.argv[1])\n"
        "names = []\n"
        "for (blob,) in db.execute('SELECT object_data FROM vesk_main'):\n"
        "    n = struct.unpack_from('<i', blob, 8)[0]\n"
        "    names.append(bytes(blob[12:12 + n]).decode())\n"
        "print(names.count('AddressPerson'), names.count('AddressCompany'))\" '" + m_path + "'");
    EXPECT_EQ("5 0\n", out);
}

// Emptying the whole book leaves no index node that holds no entry above
// the leaves: the roots of the company name and sign indexes, which grew a
// level, are freed with their last entries (the stored rows read by
// Python's sqlite3).
TEST_F(RemovalTest, EmptiedIndexesLeaveNoEmptyInnerNodes) {
    if (!test_components::HavePython("sqlite3")) GTEST_SKIP() << "python3 sqlite3 missing";
    const uint32_t owner = m_user->GetOID();
    const uint32_t company = Company(0);
    for (int i = 0; i < 240; ++i) Company(0);
    // Every tenth person private: those stay.
    for (int i = 0; i < 240; ++i) Person(0, i % 10 == 0 ? 1 : 0, i % 2 == 0 ? company : 0);
    Commit();
    EXPECT_EQ(0, DeleteAllCards(-1));
    EXPECT_EQ(24, Persons());
    EXPECT_EQ(0, Companies());
    Relogin(owner);
    // Every node row: its class, its item count and its level (the int32
    // after the items; read for empty nodes only, where it follows the
    // count).
    const std::string out = CommitAndRun(
        "python3 -c \"import sqlite3,struct,sys\n"
        "db = sqlite3.connect(sys.argv[1])\n"
        "for (oid, blob) in db.execute('SELECT oid, object_data FROM vesk_main'):\n"
        "    n = struct.unpack_from('<i', blob, 8)[0]\n"
        "    name = bytes(blob[12:12 + n]).decode()\n"
        "    if name != 'StringNode': continue\n"
        "    count = struct.unpack_from('<i', blob, 12 + n)[0]\n"
        "    if count == 0:\n"
        "        level = struct.unpack_from('<i', blob, 16 + n)[0]\n"
        "        if level > 0: print('empty', name, oid, 'level', level)\n"
        "print('checked')\" '" + m_path + "'");
    EXPECT_EQ("checked\n", out);
}

TEST_F(RemovalTest, ScopeZeroKeepsBookCardsAndRightsAreChecked) {
    const uint32_t user = m_user->GetOID();
    const uint32_t book = Book();
    const uint32_t inBook = Person(book, 0);
    const uint32_t bookCompany = Company(book);
    Person(0, 0);
    Company(0);
    Commit();
    EXPECT_EQ(0, DeleteAllCards(0));
    EXPECT_EQ(1, Persons());
    EXPECT_EQ(1, Companies());
    EXPECT_NE(nullptr, AsCollection(GetPersonCards())->Lookup(inBook));
    EXPECT_NE(nullptr, AsCollection(GetAddressCards())->Lookup(bookCompany));
    // A request of a user who manages nothing is refused.
    Relogin(user);
    GetAddressRoot()->SetValue("Authorize", HValue(1));
    GetBookObject(book)->SetValue("Authorize", HValue(1));
    AsRequest();
    EXPECT_EQ(15103, Code([] { DeleteAllCards(-1); }));
    EXPECT_EQ(15103, Code([&] { DeleteAddressBook(book); }));
    EXPECT_EQ(10104, Code([] { DeleteAllPrivateCards(); }));
    EXPECT_EQ(1, Persons());
}

TEST_F(RemovalTest, AUsersPrivateCards) {
    HTarget* first = m_user;
    HTarget* second = NewUser();
    const uint32_t a = first->GetOID();
    const uint32_t b = second->GetOID();
    for (int i = 0; i < 30; ++i) Person(0, 1);
    Login(second);
    for (int i = 0; i < 5; ++i) Person(0, 1);
    Login(first);
    for (int i = 0; i < 3; ++i) Person(0, 0);
    // An entry whose card is in no card set: it cannot be deleted.
    HAddressPerson* stray = NewCard<HAddressPerson>("AddressPerson");
    ASSERT_EQ(1, GetUserPrivatePersonIndex(b)->Add(Text("zzz"), stray));

    // A deletion that raises midway: the acting user is reset all the same.
    int deletions = 0;
    AddressRemovalHooks().beforeUserCardDelete = [&](uint32_t) {
        EXPECT_EQ(a, GetAddressActingUser());
        if (++deletions == 10) throw std::runtime_error("injected");
    };
    EXPECT_THROW(RemoveUserAddressCards(a), std::runtime_error);
    EXPECT_EQ(0u, GetAddressActingUser());
    EXPECT_EQ(38 - 9, Persons());
    AddressRemovalHooks().beforeUserCardDelete = nullptr;
    AsRequest();  // the acting user may delete the user's private cards
    EXPECT_EQ(1, RemoveUserAddressCards(a));
    EXPECT_EQ(0u, GetAddressActingUser());
    EXPECT_EQ(8, Persons());
    EXPECT_EQ(0, GetUserPrivatePersonIndex(a)->GetCount());
    // The stray entry ends the loop instead of repeating it for ever.
    EXPECT_EQ(1, RemoveUserAddressCards(b));
    EXPECT_EQ(3, Persons());
    EXPECT_EQ(1, GetUserPrivatePersonIndex(b)->GetCount());

    // Every private card at once.
    HServerContext::Instance().SetServer(nullptr);
    Login(second);
    Person(0, 1);
    DeleteAllPrivateCards();
    EXPECT_EQ(3, Persons());
}

}  // namespace
