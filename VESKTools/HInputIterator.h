#ifndef VESKTOOLS_HINPUTITERATOR_H_
#define VESKTOOLS_HINPUTITERATOR_H_

#include <cstdint>

// Abstract byte iterator over an input (a file, a text range). It holds no
// data; implementers keep their own position. Readers such as the CSV reader
// and the HTML parser work through it without knowing the source.
class HInputIterator {
public:
    virtual ~HInputIterator() {}

    // True when a byte is available at the position.
    virtual bool IsValid() const = 0;
    virtual bool AtBegin() const = 0;
    virtual bool AtEnd() const = 0;
    // Byte offset of the position from the start of the input.
    virtual int32_t GetPosition() const = 0;
    virtual int32_t GetLength() const = 0;
    // The byte before / after the position; the implementer documents the
    // value it answers when there is none.
    virtual unsigned char PeekPrev() const = 0;
    virtual unsigned char PeekNext() const = 0;
    // One step forward / back; never beyond the ends. Answer the iterator.
    virtual HInputIterator& Next() = 0;
    virtual HInputIterator& Prev() = 0;
    // The byte at the position, as an unsigned value.
    virtual unsigned char Get() const = 0;
};

#endif  // VESKTOOLS_HINPUTITERATOR_H_
