#ifndef QORINOBJECT_ADDRESS_HPERSONALADDRESS_H_
#define QORINOBJECT_ADDRESS_HPERSONALADDRESS_H_

// The login user's personal address object: the system's "Personal" (the
// user's personal data, which must exist: HServerException 501 without a
// login) > "Address" ("Object"), holding, each created when first asked
// for:
//   "View", "CompanyView", "UserView"  ("Record") the column choices of the
//                                     person, company and user lists
//   "MailDraft"  ("Object") the address lists "AddressTo", "AddressCc",
//                "AddressBcc" and "SelectAddress" of a mail being written
//   "Draft"      ("Object") the card drafts "Person" ("AddressPerson") and
//                "Company" ("AddressCompany")
// A child that exists with another kind raises HServerException 501.

#include <cstdint>

class HObject;

HObject* GetPersonalAddress();
HObject* GetPersonalView();
HObject* GetPersonalCompanyView();
HObject* GetPersonalUserView();
HObject* GetPersonalMailDraft();
HObject* GetPersonDraft();
HObject* GetCompanyDraft();

// 1 unless the person card is another user's private card: a public card,
// the login user's own private card and an ID that names no card are
// visible.
int32_t IsPersonCardVisible(uint32_t cardID);

#endif  // QORINOBJECT_ADDRESS_HPERSONALADDRESS_H_
