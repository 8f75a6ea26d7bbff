#ifndef VESKTOOLS_HSTRINGINPUTITERATOR_H_
#define VESKTOOLS_HSTRINGINPUTITERATOR_H_

// Byte iterator over a text range in memory. The text is not copied and must
// outlive the iterator's use. 0 is the mark for "no byte" at either end, so a
// reader that must tell the end from a NUL byte asks IsValid / AtEnd.

#include <cstdint>

#include "VESKTools/HInputIterator.h"

class HStringInputIterator : public HInputIterator {
public:
    HStringInputIterator() = default;
    // SetText(text, length).
    HStringInputIterator(const char* text, int32_t length) { SetText(text, length); }
    ~HStringInputIterator() override;

    // The range text .. text + length with the position at its start; length
    // -1 runs up to the terminating NUL. A null text or a length of 0 makes
    // the range empty (nothing is valid).
    void SetText(const char* text, int32_t length = -1);

    bool IsValid() const override;
    bool AtBegin() const override;
    bool AtEnd() const override;
    int32_t GetPosition() const override;
    int32_t GetLength() const override;
    unsigned char PeekPrev() const override;
    unsigned char PeekNext() const override;
    HInputIterator& Next() override;
    HInputIterator& Prev() override;
    unsigned char Get() const override;

    // Direct access for readers that scan runs of bytes: the position and the
    // end of the range (both null for an empty range). SetCurrent takes a
    // position between the start and the end of the range.
    const char* GetCurrent() const { return m_current; }
    const char* GetEnd() const { return m_end; }
    void SetCurrent(const char* position);

private:
    const char* m_current = nullptr;
    const char* m_begin = nullptr;
    const char* m_end = nullptr;
};

#endif  // VESKTOOLS_HSTRINGINPUTITERATOR_H_
