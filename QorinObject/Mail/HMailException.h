#ifndef QORINOBJECT_MAIL_HMAILEXCEPTION_H_
#define QORINOBJECT_MAIL_HMAILEXCEPTION_H_

// The e-mail module's application exception: mail server, account, sending
// and receiving errors (codes 1101-1124 and 11101-11112), named
// "MailException" in messages; its text comes from the string catalogue.

#include <cstdint>

#include "system/HQorinException.h"

class HMailException : public HQorinException {
public:
    explicit HMailException(int32_t code = 0) noexcept : HQorinException(code) {}
    HMailException(const char* file, int line, int32_t code = 0) noexcept
        : HQorinException(file, line, code) {}

    const char* GetClassName() const override;
};

#endif  // QORINOBJECT_MAIL_HMAILEXCEPTION_H_
