// The stored value reader as it was before texts and numbers were read in
// one look: after the type word, every field through the buffer's checked
// reads. Tests of the faster readers compare them with it.

#ifndef QORIN_TESTS_REFERENCEVALUEREAD_H_
#define QORIN_TESTS_REFERENCEVALUEREAD_H_

#include <cstdint>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HValue.h"

namespace test_reference {

// Reads the value of the given type word into value.
inline void ReadValueOver(HValue& value, HDatabaseBuffer& buffer, int32_t type) {
    if (type != HValue::TYPE_STRING) value.SetEmpty();
    switch (type) {
        case HValue::TYPE_EMPTY:
            return;
        case HValue::TYPE_INT:
            value.SetInt(buffer.ReadI32());
            return;
        case HValue::TYPE_TIMESTAMP:
            value.SetTimeStamp(buffer.ReadI32());
            return;
        case HValue::TYPE_REAL:
            value.SetReal(buffer.ReadDouble());
            return;
        case HValue::TYPE_DATE: {
            HDate date;
            date.Read(buffer);
            value.SetDate(date);
            return;
        }
        case HValue::TYPE_TIME: {
            HTime time;
            buffer.ReadBytes(&time, 4);
            value.SetTime(time);
            return;
        }
        case HValue::TYPE_DATETIME: {
            HDateTime dateTime;
            dateTime.Read(buffer);
            value.SetDateTime(dateTime);
            return;
        }
        case HValue::TYPE_STRING:
            break;
        default:
            if (HDatabaseBuffer::GetStrict()) {
                throw HFileException(__FILE__, __LINE__, HFileException::badSeek);
            }
            return;
    }
    int32_t n = 0;
    const char* text = buffer.ReadValueTextView(&n);
    value.SetChars(text == nullptr ? "" : text, n);
}

}  // namespace test_reference

#endif  // QORIN_TESTS_REFERENCEVALUEREAD_H_
