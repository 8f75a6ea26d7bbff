// The stored value reader's checked way, for tests that compare the one-look
// reads of HValue::Read with it.
#ifndef VESKTOOLS_INTERNAL_HVALUEREADINT_H_
#define VESKTOOLS_INTERNAL_HVALUEREADINT_H_

#include <cstdint>

class HDatabaseBuffer;
class HValue;

namespace hvalue_internal {

// HValue::Read's work after the type word, every field through the buffer's
// checked reads, on a value that is empty or a string.
void ReadValueOver(HValue& value, HDatabaseBuffer& buffer, int32_t type);

}  // namespace hvalue_internal

#endif  // VESKTOOLS_INTERNAL_HVALUEREADINT_H_
