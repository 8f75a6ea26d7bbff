#ifndef QORINOBJECT_ADDRESS_HADDRESSVIEWS_H_
#define QORINOBJECT_ADDRESS_HADDRESSVIEWS_H_

// The login user's column choices of the three card lists, kept as the
// records "View" (persons), "CompanyView" and "UserView" of the personal
// address object: one value per standard column, one value item per card
// item column. A column value absent from the form removes the stored one.
// Item columns of the form: the person list "%d", the company list "C%d",
// the user list "U%d" (the definition's object ID).

#include <cstdint>

class HObject;
class HProperties;
class HValue;

// Stores "View" and "CompanyView" from the column form. "CompanyName" is
// stored inverted (1 when the form's value is 0 or absent); "CompanyUser"
// and "User" change only when the form's "Available" is "Report".
void SetAddressListViews(HProperties& request);
// Stores "UserView": "UYomi", "UMail", "UURL", "UTel" and "U%d" items.
void SetUserListView(HProperties& request);
// With a name: the integer value of that name of the personal address
// object := value. Answers the personal address object.
HObject* SetPersonalAddressValue(const char* name, int32_t value);
// "Argument" of the personal address object := value.
void SetPersonalAddressArgument(const HValue& value);

#endif  // QORINOBJECT_ADDRESS_HADDRESSVIEWS_H_
