#ifndef VESKTOOLS_HSERVEREXCEPTION_H_
#define VESKTOOLS_HSERVEREXCEPTION_H_

#include <cstdint>

#include "VESKTools/HException.h"

// The request framework's exception, carrying a signed 32-bit code. It lives
// here so that the object database and the tools library can raise and
// catch it too. Codes met below the framework: 501 (object missing, of the
// wrong kind, or refused), 502 (object cannot be created, reused or moved).
class HServerException : public HToolsException {
public:
    explicit HServerException(int32_t code = 0) noexcept : HToolsException(code) {}
    HServerException(const char* file, int line, int32_t code = 0) noexcept
        : HToolsException(file, line, code) {}

    const char* GetClassName() const override;
};

#endif  // VESKTOOLS_HSERVEREXCEPTION_H_
