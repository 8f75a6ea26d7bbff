/*
 * Finds or creates the nodes of the login user's address data, each getter going through its
 * parent so that the whole path exists once a leaf is requested. It also answers whether a person
 * card is visible to that user.
 */
#include "QorinObject/Address/HPersonalAddress.h"

#include "QorinObject/Address/HAddressStore.h"
#include "VESKTools/HObject.h"
#include "odb/HCollection.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

// Shared parent of the person and company drafts, created along with whichever is requested first.
HObject* Draft() { return GetOrCreateChild(GetPersonalAddress(), "Draft", HTYPE_TARGET, "Object"); }

}  // namespace

HObject* GetPersonalAddress() {
    HObject* personal = GetOrCreateChild(GetGeneralSystem(), "Personal", HTYPE_TARGET, nullptr);
    return GetOrCreateChild(personal, "Address", HTYPE_TARGET, "Object");
}

HObject* GetPersonalView() {
    return GetOrCreateChild(GetPersonalAddress(), "View", HTYPE_RECORD, "Record");
}

HObject* GetPersonalCompanyView() {
    return GetOrCreateChild(GetPersonalAddress(), "CompanyView", HTYPE_RECORD, "Record");
}

HObject* GetPersonalUserView() {
    return GetOrCreateChild(GetPersonalAddress(), "UserView", HTYPE_RECORD, "Record");
}

HObject* GetPersonalMailDraft() {
    return GetOrCreateChild(GetPersonalAddress(), "MailDraft", HTYPE_TARGET, "Object");
}

HObject* GetPersonDraft() { return GetOrCreateChild(Draft(), "Person", HTYPE_RECORD, "AddressPerson"); }

HObject* GetCompanyDraft() {
    return GetOrCreateChild(Draft(), "Company", HTYPE_RECORD, "AddressCompany");
}

int32_t IsPersonCardVisible(uint32_t cardID) {
    auto* cards = static_cast<HCollection*>(GetPersonCards()->QueryType(HTYPE_COLLECTION));
    HObject* card = cards == nullptr ? nullptr : cards->Lookup(cardID);
    if (card == nullptr) return 1;
    // Any value that is not empty marks the card as private, whatever its number.
    if (card->GetValue("Private").IsEmpty()) return 1;
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    const uint32_t login = user == nullptr ? 0 : user->GetOID();
    // Without a login the ID is 0, which must not match a card whose "UID" also reads 0.
    return login != 0 && card->GetValue("UID").GetDWord() == login ? 1 : 0;
}
