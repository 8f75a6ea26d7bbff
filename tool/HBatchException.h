#ifndef TOOL_HBATCHEXCEPTION_H_
#define TOOL_HBATCHEXCEPTION_H_

// The exception of batch commands. Code 19001 means a command stops itself:
// the frame then ends the run normally and leaves maintenance mode.

#include <cstdint>

#include "system/HQorinException.h"

class HBatchException : public HQorinException {
public:
    // A command stops itself.
    static constexpr int32_t kStopCommand = 19001;

    explicit HBatchException(int32_t code = 0) noexcept : HQorinException(code) {}
    HBatchException(const char* file, int line, int32_t code = 0) noexcept
        : HQorinException(file, line, code) {}

    const char* GetClassName() const override;
};

#endif  // TOOL_HBATCHEXCEPTION_H_
