// A byte buffer that grows in 1 KiB blocks through the C heap, kept as a member
// for raw byte content (the universal item of the alert files keeps its data
// in one). The block for a size n is (n | 1023) + 1 bytes and never shrinks.
// Growing throws HBadAllocException with the content unchanged; a negative
// size or a position outside the content throws HInvalidArgumentException
// before any memory is touched. The buffer owns its block; it is not copyable.
#ifndef VESKTOOLS_HGROWBUFFER_H_
#define VESKTOOLS_HGROWBUFFER_H_

#include <cstdint>

class HGrowBuffer {
public:
    HGrowBuffer() = default;
    virtual ~HGrowBuffer();
    HGrowBuffer(const HGrowBuffer&) = delete;
    HGrowBuffer& operator=(const HGrowBuffer&) = delete;

    int32_t GetSize() const { return m_size; }
    char* GetData() { return m_data; }
    const char* GetData() const { return m_data; }

    // Releases the block; size 0.
    void Free();
    // Makes the size n; the bytes kept keep their values, new ones are
    // undefined. Reallocates only when n needs a larger block than the
    // current size's.
    void SetSize(int32_t n);
    // Sets the first n bytes to 0; n < 0: all of them.
    void Zero(int32_t n);
    // SetSize(n), then all n bytes 0.
    void SetSizeZeroed(int32_t n);
    // Replaces the content by n bytes.
    void Assign(const void* data, int32_t n);
    void Append(const void* data, int32_t n);
    void AppendByte(unsigned char b);
    // Inserts n bytes at pos (0..size); the bytes from pos move up.
    void Insert(int32_t pos, const void* data, int32_t n);
    // SetSize(n + 1): room for n characters and a terminator.
    void SetLengthForText(int32_t n);
    // SetSize(n + 2) with byte n + 1 set to 0.
    void SetLengthTerminated(int32_t n);
    // Drops the first n bytes.
    void RemoveHead(int32_t n);
    // Drops the first n bytes and puts a NUL behind the rest (size = rest + 1).
    void RemoveHeadText(int32_t n);
    // Exchanges the content with other's.
    void Swap(HGrowBuffer& other);

    // Position of `length` pattern bytes from `from` on, or -1 (also for a
    // null pattern, length <= 0 or from >= size). exact 0: Shift_JIS aware,
    // ASCII case ignored, over every byte from `from`. exact != 0: byte
    // comparison, and the last byte of the buffer (normally a terminating NUL)
    // is not searched.
    int32_t Find(const void* pattern, int32_t length, int32_t from, int32_t exact) const;
    // Position of the bytes of text from `from` on, the last byte not
    // searched; -1 for null text or from >= size. flag 0 compares bytes
    // exactly; any other flag ignores ASCII case.
    int32_t FindString(const char* text, int32_t from, int32_t flag) const;
    // First position from `from` whose byte is (not) one of the set's bytes;
    // -1 when none, for a null set or from >= size.
    int32_t FindFirstOf(const char* set, int32_t from) const;
    int32_t FindFirstNotOf(const char* set, int32_t from) const;

    // Replaces the content by its base64 form in lines of 76 characters, each
    // full line ended by CR LF, followed by a NUL that counts in the size.
    void EncodeBase64();
    // Replaces the content by its decoded form (no terminator).
    void DecodeBase64();

private:
    // Throws HInvalidArgumentException unless 0 <= pos <= size.
    void CheckPosition(int32_t pos) const;

    int32_t m_size = 0;       // bytes in use
    char* m_data = nullptr;   // malloc'ed block, null while empty
};

// Appends the base64 form of `length` bytes to out: after each complete group
// of 3 bytes the line counter grows by 4; after every input byte, once the
// counter has reached lineLength, "\r\n" is appended and the counter restarts
// (so a lineLength of 0 or less breaks after every byte); the last 1 or 2
// bytes give "xx==" or "xxx="; then a NUL that counts in the size.
void HGrowBufferAppendBase64(HGrowBuffer& out, const unsigned char* data, int32_t length,
                             int32_t lineLength);

// Appends the bytes decoded from at most `length` characters of base64 text
// (0 or less: none), by the rules of HBase64Decode: decoding also stops at a
// NUL. No terminator.
void HGrowBufferAppendBase64Decoded(HGrowBuffer& out, const char* text, int32_t length);

#endif  // VESKTOOLS_HGROWBUFFER_H_
