#ifndef QORINOBJECT_ADDRESS_HADDRESSITEMSETTINGS_H_
#define QORINOBJECT_ADDRESS_HADDRESSITEMSETTINGS_H_

// The administration of card item definitions and field settings. Kinds:
// 0 companies, 1 persons, 2 the user list; each kind's definitions are the
// "Items" list of its settings object (GetAddressItemList), each an
// "Object" with "Name", "Type" ("Select" with its "Menu" value list,
// "File", or any other text), and "Necessary" (1, never for "File").
// Field settings are children of the company or person settings object
// named like the field, with "Disable" and "Necessary" (and for the company
// "Sign": "Manual" and "Order"). Changes to kinds 0 and 1 stamp
// "ItemsVersion" on the settings object with the request time.
//
// Every operation here changes what all users' cards hold: from a request
// it needs an administrator or a manager of the main address book
// (HQorinException 15103); the command line is never denied.

#include <cstdint>

class HObject;
class HValue;

// Adds a definition and answers its object ID. The name must not be blank
// (HServerException 10204), a "Select" item needs at least one menu line
// (10204); both are checked before the definition is added.
uint32_t AddCardItem(int32_t kind, const HValue& name, const HValue& type, int32_t necessary,
                     const HValue& menuText);
uint32_t AddCompanyItem(const HValue& name, const HValue& type, int32_t necessary,
                        const HValue& menuText);
uint32_t AddPersonItem(const HValue& name, const HValue& type, int32_t necessary,
                       const HValue& menuText);
uint32_t AddUserListItem(const HValue& name, const HValue& type, int32_t necessary,
                         const HValue& menuText);
// Changes name, requirement and menu of a definition (its type stays);
// HServerException 501 for an ID the kind's list does not hold. Answers 1.
int32_t ModifyCardItem(int32_t kind, uint32_t itemID, const HValue& name, int32_t necessary,
                       const HValue& menuText);
int32_t ModifyCompanyItem(uint32_t itemID, const HValue& name, int32_t necessary,
                          const HValue& menuText);
int32_t ModifyPersonItem(uint32_t itemID, const HValue& name, int32_t necessary,
                         const HValue& menuText);
int32_t ModifyUserListItem(uint32_t itemID, const HValue& name, int32_t necessary,
                           const HValue& menuText);
// Deletes a definition; for a "File" item every card's file of it leaves
// the card's "Files" and its data file (Address/<ID>, or Tamvik/<ID> for the
// user list) is deleted at commit; the cards' item values stay. 0 when the
// list does not hold the ID.
int32_t DeleteCompanyItem(uint32_t itemID);
int32_t DeletePersonItem(uint32_t itemID);
int32_t DeleteUserListItem(uint32_t itemID);
// Removes the definition from its list (HServerException 10201 for a kind
// outside 0..2) and answers the list's result.
int32_t RemoveCardItem(int32_t kind, uint32_t itemID);
// Kind 0 or 1 (else 10201); a blank name 10201. "Disable" and "Necessary"
// := 1 or removed; for "Sign": "Manual" removed when numbered, else 1, and
// "Order" := order. Answers 1.
int32_t SetFieldSettings(int32_t kind, const char* name, int32_t disable, int32_t necessary,
                         int32_t numbered, int32_t order);
int32_t SetCompanyFieldSettings(const char* name, int32_t disable, int32_t necessary,
                                int32_t numbered, int32_t order);
int32_t SetPersonFieldSettings(const char* name, int32_t disable, int32_t necessary);
// The address book's configuration object: "Config" of the address root.
HObject* GetAddressConfig();

#endif  // QORINOBJECT_ADDRESS_HADDRESSITEMSETTINGS_H_
