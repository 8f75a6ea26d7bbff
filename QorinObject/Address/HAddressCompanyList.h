#ifndef QORINOBJECT_ADDRESS_HADDRESSCOMPANYLIST_H_
#define QORINOBJECT_ADDRESS_HADDRESSCOMPANYLIST_H_

// The address book's sorted lists. Each keeps its members in the order of
// one sort value as they are added; a member added with an equal value goes
// after the others (before them in the date list). They keep the stored form
// of their base list (int32 count, then the members' object IDs).
//   HAddressCompanyList ("AddressCompanyList", a relation list): ascending
//     "CompanyKey" (HValue::Compare: texts byte-wise).
//   HAddressPersonList ("AddressPersonList", a relation list): ascending
//     "Key" in the address key order.
//   HAddressDateList ("AddressDateList", an owning list): "SetDate"
//     descending, newest first; equal dates put the newest addition first.
// Add answers 1 when the object was inserted, 0 (nothing changed) when it
// has no sort value or the list refuses it under HContainerList's rules.
// Members that cannot be loaded or have no valid sort value are passed over
// when the place of a new member is sought.

#include <cstdint>
#include <memory>

#include "VESKTools/HString.h"
#include "odb/HContainerList.h"

class HAddressCompanyList : public HRelationList {
public:
    explicit HAddressCompanyList(HDatabase* database);
    ~HAddressCompanyList() override;
    const char* GetClassName() override;
    int32_t Add(HObject* object) override;
};

class HAddressPersonList : public HRelationList {
public:
    explicit HAddressPersonList(HDatabase* database);
    ~HAddressPersonList() override;
    const char* GetClassName() override;
    int32_t Add(HObject* object) override;

private:
    // A long list keeps in memory, while its members are in key order, the
    // members' keys in that order (never stored), so that the place of a
    // new member is found without loading every member.
    struct KeyOrder;

    // The place of a new member with key (null: the end), the one the walk
    // of every member finds.
    HPosition PlaceOf(const HString& key);
    // The walk of every member: the place of key, and the key order built
    // on the way when the list is long and in order.
    HPosition WalkAndOrder(const HString& key);
    // Brings the key order up to the changes since it was made; false (and
    // the order dropped) when one of them may have changed what it holds.
    // allowOwn changes of the list itself are its own insertion's.
    bool FollowChanges(int32_t allowOwn);
    // After InsertBefore(place, object) answered 1: the new member joins
    // the key order, unless the insertion changed more than it.
    void OrderNewMember(HObject* object, HPosition place);

    std::unique_ptr<KeyOrder> m_order;
};

// Off: the walk that places a new person copies each member's key before
// comparing it (for tests that compare both ways). On unless set.
void SetPersonListKeysReadInPlace(bool on);

class HAddressDateList : public HContainerList {
public:
    explicit HAddressDateList(HDatabase* database);
    ~HAddressDateList() override;
    const char* GetClassName() override;
    int32_t Add(HObject* object) override;
};

#endif  // QORINOBJECT_ADDRESS_HADDRESSCOMPANYLIST_H_
