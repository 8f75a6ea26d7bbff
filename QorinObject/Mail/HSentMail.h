#ifndef QORINOBJECT_MAIL_HSENTMAIL_H_
#define QORINOBJECT_MAIL_HSENTMAIL_H_

// A mail the user sent, kept in the personal database (stored class
// "SentMail"): the values of the sent message with three computed values for
// page templates. Also two small operations over name/value argument lists
// whose names are numbers (check boxes named by object ID).

#include <cstdint>

#include "odb/HTarget.h"

class HDWordArray;
class HProperties;

class HSentMail : public HTarget {
public:
    explicit HSentMail(HDatabase* database);
    ~HSentMail() override;

    const char* GetClassName() override;

    // "SizeKB": (Size - 1) / 1024 + 1 (Size 0 gives 1), empty without
    // "Size"; "FromName": the display name of "From", else its address;
    // "FromMail": the address of "From". Other names: stored properties.
    const HValue& GetValue(const char* name) override;
};

// The number of the first item whose name is digits only (and not empty);
// the default when there is none.
int32_t GetFirstNumericName(HProperties& list, int32_t defaultValue);
// Appends the number of every item with a digits-only name and a non-empty
// value, in list order.
void CollectNumericNames(HProperties& list, HDWordArray& out);

#endif  // QORINOBJECT_MAIL_HSENTMAIL_H_
