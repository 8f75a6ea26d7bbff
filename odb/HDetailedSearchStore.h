#ifndef ODB_HDETAILEDSEARCHSTORE_H_
#define ODB_HDETAILEDSEARCHSTORE_H_

// The stored form of a detailed search condition (HDetailedSearch.h), as
// search settings keep it: an object with "IID", "Text" and the integer
// "Expr". Defined in HDetailedSearch.cpp beside the condition it parses.

class HObject;
class HValue;

// Writes the condition parsed from the three values (as
// HDetailedSearchCondition::Set parses them) into the object. An operator
// outside 1..12, or an IID naming a hidden value, stores empty "IID" and
// "Text" and "Expr" 0. Nothing for no object.
void StoreSearchCondition(HObject* object, const HValue& iid, const HValue& text,
                          const HValue& expr);

#endif  // ODB_HDETAILEDSEARCHSTORE_H_
