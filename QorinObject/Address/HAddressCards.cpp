#include "QorinObject/Address/HAddressCards.h"

#include "QorinObject/Address/HAddressStore.h"

#include "VESKTools/HObject.h"
#include "odb/HCollection.h"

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

}  // namespace

void SetAddressCardsProvider(HAddressCardsProvider provider) { Provider() = std::move(provider); }

HObject* GetAddressCards() {
    static HEmptyCards empty;
    // Without a provider: the address book's own company cards.
    HObject* cards = Provider() ? Provider()() : GetAddressCards(uint32_t{0});
    return cards != nullptr ? cards : &empty;
}
