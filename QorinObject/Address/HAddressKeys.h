#ifndef QORINOBJECT_ADDRESS_HADDRESSKEYS_H_
#define QORINOBJECT_ADDRESS_HADDRESSKEYS_H_

// The keys under which the address book files its cards: the reading key
// ("Key", the order of the company and person indexes) and the name key
// ("NameKey", the company name index and its name search). Both are
// Shift_JIS texts; neither function cuts a double-byte character.

#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"

// key := the search normal form of the reading (HMbsNormalize). True when
// the key is not empty. HToolsException 2 when no buffer for the key can be
// had.
bool MakeReadingKey(const char* reading, HString& key);

// key := the name key of a company name. With lowerCase full-width digits
// and Latin letters become ASCII (letters small), the full-width space an
// ASCII space, and ASCII capitals small. Then the first of the request's
// "PrefixSuffix" values that the name begins or ends with is cut off (the
// name is kept when nothing would remain), and the first "Prefix" value
// that leaves a non-empty rest gives the key. The listed values are
// compared as given (never lower-cased). True when the key is not empty.
bool MakeNameKey(const char* name, HString& key, HItems<HProperty>& request, bool lowerCase);
// Off: MakeNameKey compares every request value's name in full with the
// list names (for tests that compare both ways). On unless set.
void SetNameKeyListsByFirstByte(bool on);

#endif  // QORINOBJECT_ADDRESS_HADDRESSKEYS_H_
