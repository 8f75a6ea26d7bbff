#ifndef SYSTEM_HQORINEXCEPTION_H_
#define SYSTEM_HQORINEXCEPTION_H_

// The suite's application exception (codes 13xxx, 14xxx and others raised
// across the administration and the modules). Its messages name it
// "QorinException".

#include <cstdint>

#include "VESKTools/HServerException.h"

class HQorinException : public HServerException {
public:
    explicit HQorinException(int32_t code = 0) noexcept : HServerException(code) {}
    HQorinException(const char* file, int line, int32_t code = 0) noexcept
        : HServerException(file, line, code) {}

    const char* GetClassName() const override;
};

#endif  // SYSTEM_HQORINEXCEPTION_H_
