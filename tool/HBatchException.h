#ifndef TOOL_HBATCHEXCEPTION_H_
#define TOOL_HBATCHEXCEPTION_H_

// The exception of batch commands. Code 19001 means a command stops itself:
// the frame then ends the run normally and leaves maintenance mode.
//
// Seam: this belongs to the application exception family (HQorinException,
// owned by the data system); until that class is in the tree it derives
// from HServerException, its base there.

#include <cstdint>

#include "VESKTools/HServerException.h"

class HBatchException : public HServerException {
public:
    // A command stops itself.
    static constexpr int32_t kStopCommand = 19001;

    explicit HBatchException(int32_t code = 0) noexcept : HServerException(code) {}
    HBatchException(const char* file, int line, int32_t code = 0) noexcept
        : HServerException(file, line, code) {}

    const char* GetClassName() const override;
};

#endif  // TOOL_HBATCHEXCEPTION_H_
