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
};

class HAddressDateList : public HContainerList {
public:
    explicit HAddressDateList(HDatabase* database);
    ~HAddressDateList() override;
    const char* GetClassName() override;
    int32_t Add(HObject* object) override;
};

#endif  // QORINOBJECT_ADDRESS_HADDRESSCOMPANYLIST_H_
