#include "QorinObject/Address/HAddressCards.h"

#include "QorinObject/Address/HAddressAccess.h"
#include "QorinObject/Address/HAddressStore.h"

#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "db/HDBValueGetter.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

// A collection without members.
class HEmptyCards : public HObject, public HCollection, public HIterator {
public:
    void* QueryType(int32_t type) override {
        return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
    }
    int32_t GetCount() override { return 0; }
    int32_t IsEmpty() override { return 1; }
    HObject* Lookup(uint32_t /*oid*/) override { return nullptr; }
    HIterator* GetIterator() override { return this; }
    int32_t HasNext() override { return 0; }
};

HAddressCardsProvider& Provider() {
    static HAddressCardsProvider provider;
    return provider;
}

// Answers the database application's card look-up. A look-up only reads:
// a run without the address book, or a card that is not in the set, is
// "no such card" and nothing is made on the way.
bool FindCardForDBApplication(uint32_t cardID, HString* name, bool* readable) {
    HCollection* cards = AsCollection(FindAddressCards());
    if (cards == nullptr || cardID == 0 || cards->Lookup(cardID) == nullptr) return false;
    uint32_t bookID = 0;
    int32_t canRead = 1;
    HObject* card = GetLinkedCompanyCard(cardID, bookID, canRead);
    if (card == nullptr) return false;
    if (name != nullptr) {
        const char* text = card->GetValue("Name").GetText();
        *name = text != nullptr ? text : "";
    }
    if (readable != nullptr) *readable = canRead != 0;
    return true;
}

// The database application finds the look-up from the start.
struct RegisterAtStart {
    RegisterAtStart() { RegisterAddressCardServices(); }
} g_registerAtStart;

}  // namespace

void RegisterAddressCardServices() {
    GetDBApplicationServices().findCard = FindCardForDBApplication;
}

HObject* FindAddressCards() {
    if (Provider()) return Provider()();
    HGeneralSystem* system = nullptr;
    try {
        system = GetGeneralSystem();
    } catch (const HServerException&) {
        return nullptr;  // no system object in this run
    }
    HObject* root = system->GetObject("Address");
    HObject* company = root != nullptr ? root->GetObject("Company") : nullptr;
    HObject* cards = company != nullptr ? company->GetObject("Cards") : nullptr;
    return AsCollection(cards) != nullptr ? cards : nullptr;
}

void SetAddressCardsProvider(HAddressCardsProvider provider) { Provider() = std::move(provider); }

HObject* GetAddressCards() {
    static HEmptyCards empty;
    // Without a provider: the address book's own company cards.
    HObject* cards = Provider() ? Provider()() : GetAddressCards(uint32_t{0});
    return cards != nullptr ? cards : &empty;
}
