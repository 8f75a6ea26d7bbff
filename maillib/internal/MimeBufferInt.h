// Helpers for the mail library's own encoders and decoders: write straight into
// a MimeBuffer's storage instead of appending byte by byte.
#ifndef MAILLIB_INTERNAL_MIMEBUFFERINT_H_
#define MAILLIB_INTERNAL_MIMEBUFFERINT_H_

#include <cstdint>

#include "maillib/MimeBuffer.h"

// Makes room for `count` more bytes (and the terminator) exactly as an Append
// of `count` bytes would grow the buffer, and returns where they go
// (data + length); the caller writes at most `count` bytes there and then adds
// what it wrote to `length`. Null with error 1 when memory runs out or the
// size would overflow.
unsigned char* MimeBufferAppendSpace(MimeBuffer* buffer, uint64_t count);

// Collects output in a local block and appends it to the buffer in large
// pieces. `failed` turns 1 once an append failed; later output is dropped.
class MimeBufferWriter {
public:
    explicit MimeBufferWriter(MimeBuffer* out) : out_(out) {}
    // `expected` is the caller's estimate of the whole output: the buffer is
    // grown for it once up front, so that large conversions do not copy the
    // content at every grow step. A failed estimate is not an error.
    MimeBufferWriter(MimeBuffer* out, uint64_t expected);
    MimeBufferWriter(const MimeBufferWriter&) = delete;
    MimeBufferWriter& operator=(const MimeBufferWriter&) = delete;
    ~MimeBufferWriter() { Flush(); }

    void Put(unsigned char b) {
        if (used_ == sizeof(block_)) Flush();
        block_[used_++] = b;
    }
    void Put(const void* data, uint32_t n);
    void Put3(unsigned char a, unsigned char b, unsigned char c) {
        Put(a);
        Put(b);
        Put(c);
    }
    // Appends what is pending; returns 0 once any append has failed.
    int Flush();
    bool failed() const { return failed_; }

private:
    MimeBuffer* out_;
    uint32_t used_ = 0;
    bool failed_ = false;
    unsigned char block_[4096];
};

#endif  // MAILLIB_INTERNAL_MIMEBUFFERINT_H_
