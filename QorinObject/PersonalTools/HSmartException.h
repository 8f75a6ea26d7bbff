#ifndef QORINOBJECT_PERSONALTOOLS_HSMARTEXCEPTION_H_
#define QORINOBJECT_PERSONALTOOLS_HSMARTEXCEPTION_H_

// The mobile access's application exception (codes 16501-16506: a mobile
// login name taken, addresses that differ, a base URL refused or missing, a
// user without mobile name or phone address), named "SmartException" in
// messages. The user-visible text of a code is an entry of the message
// catalogue under "Smart.Error" (file res/smart/error.ini).

#include <cstdint>

#include "system/HQorinException.h"

class HSmartException : public HQorinException {
public:
    explicit HSmartException(int32_t code = 0) noexcept : HQorinException(code) {}
    HSmartException(const char* file, int line, int32_t code = 0) noexcept
        : HQorinException(file, line, code) {}

    const char* GetClassName() const override;
};

// The catalogue text of a code (empty when the catalogue has none).
const char* GetSmartErrorText(int32_t code);

#endif  // QORINOBJECT_PERSONALTOOLS_HSMARTEXCEPTION_H_
