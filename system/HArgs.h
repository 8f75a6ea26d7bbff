#ifndef SYSTEM_HARGS_H_
#define SYSTEM_HARGS_H_

// HArgs: the arguments of a template method or sub call, an ordered list of
// owned HValue copies read by position, with a cursor for iteration.
// Reading past the end gives the shared empty value.

#include <cstdint>

#include "VESKTools/HPtrList.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"

class HArgs : public HVector, public HVectorIterator {
public:
    HArgs() = default;
    HArgs(const HArgs&) = delete;
    HArgs& operator=(const HArgs&) = delete;
    virtual ~HArgs();

    int32_t GetCount() override;
    bool IsEmpty() override;
    // Appends a copy; HBadAllocException when no memory is left.
    int32_t Add(const HValue& value) override;
    // Not supported: 0.
    int32_t InsertAt(int32_t index, const HValue& value) override;
    // Frees every value.
    void RemoveAll() override;
    bool Contains(const HValue& value) override;
    // The value at the index; the shared empty value outside the list.
    const HValue& GetAt(int32_t index) override;
    const HValue& ElementAt(int32_t index) override;
    // Puts the cursor on the first value.
    HVectorIterator* GetIterator() override;
    bool HasNext() override;
    // The value at the cursor, then advance; HInvalidArgumentException past
    // the end.
    const HValue& GetNext() override;

private:
    HPtrList m_values;
    HPosition m_cursor = nullptr;
};

#endif  // SYSTEM_HARGS_H_
