// The command system's removal of a user's data removes the user's private
// address cards, and only those, through the address book's slot.

#include "QorinObject/Address/CardTestSupport.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "tool/HCommandSystem.h"

using namespace address_test;

namespace {

class AddressHooksTest : public CardTest {
protected:
    uint32_t Person(int32_t isPrivate) {
        NewRequest();
        Arg("LastName", "P" + std::to_string(++m_serial));
        Arg("LastYomi", "p");
        return CreatePerson(0, m_request, m_uploads, 0, isPrivate, 0);
    }
    int m_serial = 0;
};

TEST_F(AddressHooksTest, RemovingAUsersDataRemovesHisPrivateCards) {
    auto& remove = HCommandSystem::Hooks().removeUserAddressCards;
    ASSERT_TRUE(static_cast<bool>(remove));
    HTarget* seven = m_user;
    HTarget* eight = NewUser();
    for (int i = 0; i < 300; ++i) Person(1);
    Login(eight);
    std::vector<uint32_t> kept;
    for (int i = 0; i < 5; ++i) kept.push_back(Person(1));
    for (int i = 0; i < 3; ++i) kept.push_back(Person(0));
    Login(seven);
    remove(seven->GetOID());
    EXPECT_EQ(0u, GetAddressActingUser());
    EXPECT_EQ(0, GetUserPrivatePersonIndex(seven->GetOID())->GetCount());
    EXPECT_EQ(5, GetUserPrivatePersonIndex(eight->GetOID())->GetCount());
    HCollection* cards = AsCollection(GetPersonCards());
    EXPECT_EQ(8, cards->GetCount());
    for (uint32_t id : kept) EXPECT_NE(nullptr, cards->Lookup(id)) << id;
    // A run without an address book has no cards to remove.
    m_system->address = nullptr;
    db.GetRoot()->RemoveObject("Address");
    remove(eight->GetOID());
}

}  // namespace
