/*
 * Keeps raw bytes in one heap block and edits, searches and base64-converts them in place. SetSize
 * is the only place that allocates the block, so each edit that grows the content goes through it
 * and moves bytes afterwards. Edits that take outside bytes first pass them through SourceBytes,
 * because a resize may free the memory they point into. The base64 functions reserve an upper
 * bound, write behind the old content and then trim to the length really written. Pointers from
 * GetData are stale once a call has grown the buffer.
 */
#include "VESKTools/HGrowBuffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "VESKTools/HBase64.h"
#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"

namespace {

// Every size is held in a block of the next multiple of 1024 above it.
inline size_t BlockFor(int32_t n) { return (static_cast<size_t>(n) | 1023) + 1; }

// Folds ASCII letters only and sees one byte without its neighbours, so it knows nothing of
// double-byte characters.
inline unsigned char FoldCase(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Adds two sizes; a result beyond the i32 range cannot be held.
int32_t AddSizes(int32_t a, int32_t b) {
    // The sum is taken in 64 bits, so 2147483647 + 1 is seen as too large instead of overflowing.
    const int64_t sum = int64_t{a} + b;
    if (sum > INT32_MAX) HTHROW(HBadAllocException);
    return static_cast<int32_t>(sum);
}

// Source bytes that lie inside the block being resized are copied out first,
// so that Append and Insert of the buffer's own bytes stay valid.
class SourceBytes {
public:
    // Must be constructed before SetSize: it checks the arguments while the buffer is still
    // untouched and saves bytes that a realloc could free. A null pointer is accepted with n = 0.
    SourceBytes(const void* data, int32_t n, const char* block, int32_t size) : p_(data) {
        if (n < 0 || (data == nullptr && n > 0)) HTHROW(HInvalidArgumentException);
        const char* d = static_cast<const char*>(data);
        if (block != nullptr && n > 0 && d >= block && d < block + size) {
            copy_ = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
            if (copy_ == nullptr) HTHROW(HBadAllocException);
            std::memcpy(copy_, d, static_cast<size_t>(n));
            p_ = copy_;
        }
    }
    ~SourceBytes() { std::free(copy_); }
    SourceBytes(const SourceBytes&) = delete;
    SourceBytes& operator=(const SourceBytes&) = delete;
    const void* get() const { return p_; }

private:
    // The caller's own pointer, or copy_ when the bytes began inside the block.
    const void* p_;
    char* copy_ = nullptr;
};

}  // namespace

HGrowBuffer::~HGrowBuffer() { Free(); }

void HGrowBuffer::Free() {
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
}

// The end itself passes: Insert there appends, and RemoveHead there empties the buffer.
void HGrowBuffer::CheckPosition(int32_t pos) const {
    if (pos < 0 || pos > m_size) HTHROW(HInvalidArgumentException);
}

void HGrowBuffer::SetSize(int32_t n) {
    if (n < 0) HTHROW(HInvalidArgumentException);
    const size_t needed = BlockFor(n);
    if (m_data != nullptr) {
        // The capacity is not stored but inferred from m_size. Sizes 0 to 1023 share a 1024-byte
        // block, and 1024 needs 2048. After a shrink the real block may be larger than inferred,
        // which costs at most an unneeded realloc.
        if (BlockFor(m_size) < needed) {
            // realloc first, so that appending small pieces rarely copies.
            void* block = std::realloc(m_data, needed);
            // A failed realloc leaves the old block valid, so a plain malloc is tried. m_data and
            // m_size change only after success, which keeps the content intact when this throws.
            if (block == nullptr) {
                block = std::malloc(needed);
                if (block == nullptr) HTHROW(HBadAllocException);
                std::memcpy(block, m_data, static_cast<size_t>(m_size));
                std::free(m_data);
            }
            m_data = static_cast<char*>(block);
        }
    } else {
        // A size of 0 gets a 1024-byte block too, so m_data is not null after SetSize returns.
        m_data = static_cast<char*>(std::malloc(needed));
        if (m_data == nullptr) HTHROW(HBadAllocException);
    }
    m_size = n;
}

void HGrowBuffer::Zero(int32_t n) {
    if (n < 0) n = m_size;
    if (n > m_size) HTHROW(HInvalidArgumentException);
    if (n > 0) std::memset(m_data, 0, static_cast<size_t>(n));
}

void HGrowBuffer::SetSizeZeroed(int32_t n) {
    SetSize(n);
    if (n > 0) std::memset(m_data, 0, static_cast<size_t>(n));
}

void HGrowBuffer::Assign(const void* data, int32_t n) {
    SourceBytes src(data, n, m_data, m_size);
    SetSize(n);
    if (n > 0) std::memcpy(m_data, src.get(), static_cast<size_t>(n));
}

void HGrowBuffer::Append(const void* data, int32_t n) {
    SourceBytes src(data, n, m_data, m_size);
    const int32_t old = m_size;
    SetSize(AddSizes(old, n));
    if (n > 0) std::memcpy(m_data + old, src.get(), static_cast<size_t>(n));
}

void HGrowBuffer::AppendByte(unsigned char b) { Append(&b, 1); }

void HGrowBuffer::Insert(int32_t pos, const void* data, int32_t n) {
    CheckPosition(pos);
    SourceBytes src(data, n, m_data, m_size);
    const int32_t old = m_size;
    SetSize(AddSizes(old, n));
    if (n <= 0) return;
    // Opens the gap from the old tail: with size 5, pos 2 and n 3, bytes 2..4 move to 5..7 and the
    // new ones fill 2..4. The ranges can overlap, hence memmove.
    std::memmove(m_data + pos + n, m_data + pos, static_cast<size_t>(old - pos));
    std::memcpy(m_data + pos, src.get(), static_cast<size_t>(n));
}

void HGrowBuffer::SetLengthForText(int32_t n) {
    // SetSize would not catch -1 here, since -1 + 1 is 0.
    if (n < 0) HTHROW(HInvalidArgumentException);
    SetSize(AddSizes(n, 1));
}

void HGrowBuffer::SetLengthTerminated(int32_t n) {
    if (n < 0) HTHROW(HInvalidArgumentException);
    SetSize(AddSizes(n, 2));
    // With n = 10 the size is 12 and byte 11 becomes 0; byte 10 is not written here.
    m_data[n + 1] = 0;
}

void HGrowBuffer::RemoveHead(int32_t n) {
    CheckPosition(n);
    if (n == 0) return;
    // The bytes move before the size drops; shrinking never reallocates, so SetSize cannot fail
    // here.
    std::memmove(m_data, m_data + n, static_cast<size_t>(m_size - n));
    SetSize(m_size - n);
}

void HGrowBuffer::RemoveHeadText(int32_t n) {
    CheckPosition(n);
    const int32_t rest = m_size - n;
    if (n > 0) std::memmove(m_data, m_data + n, static_cast<size_t>(rest));
    // "hello" with n = 2 becomes "llo" and a NUL, size 4. With n = 0 the size grows by one, so
    // only then can this allocate.
    SetSize(AddSizes(rest, 1));
    m_data[rest] = 0;
}

void HGrowBuffer::Swap(HGrowBuffer& other) {
    std::swap(m_size, other.m_size);
    std::swap(m_data, other.m_data);
}

int32_t HGrowBuffer::Find(const void* pattern, int32_t length, int32_t from, int32_t exact) const {
    if (pattern == nullptr || length <= 0 || from >= m_size) return -1;
    if (from < 0) HTHROW(HInvalidArgumentException);
    const char* p = static_cast<const char*>(pattern);
    if (exact == 0) {
        const int32_t at = HMbsFindNoCase(m_data + from, p, m_size - from, length);
        return at < 0 ? -1 : from + at;
    }
    // Start positions up to size - length - 1: the last byte is not searched.
    for (int64_t i = from; i <= int64_t{m_size} - length - 1; ++i) {
        // For "hello" with its NUL (size 6) and a length of 2, the last start tried is 3.
        if (std::memcmp(m_data + i, p, static_cast<size_t>(length)) == 0) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// The flag runs opposite to Find's exact: here 0 means an exact comparison. An empty text matches
// at from, where Find answers -1 for a length of 0.
int32_t HGrowBuffer::FindString(const char* text, int32_t from, int32_t flag) const {
    if (text == nullptr || from >= m_size) return -1;
    if (from < 0) HTHROW(HInvalidArgumentException);
    const size_t n = std::strlen(text);
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    const auto* d = reinterpret_cast<const unsigned char*>(m_data);
    // Signed 64-bit arithmetic makes the bound negative for a text longer than the buffer, so the
    // loop is not entered.
    for (int64_t i = from; i <= int64_t{m_size} - static_cast<int64_t>(n) - 1; ++i) {
        size_t k = 0;
        if (flag == 0) {
            while (k < n && d[i + k] == t[k]) ++k;
        } else {
            while (k < n && FoldCase(d[i + k]) == FoldCase(t[k])) ++k;
        }
        if (k == n) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t HGrowBuffer::FindFirstOf(const char* set, int32_t from) const {
    if (set == nullptr || from >= m_size) return -1;
    if (from < 0) HTHROW(HInvalidArgumentException);
    for (int32_t i = from; i < m_size; ++i) {
        // strchr also finds the set's own terminator, so a NUL byte must be ruled out first.
        if (m_data[i] != 0 && std::strchr(set, m_data[i]) != nullptr) return i;
    }
    return -1;
}

int32_t HGrowBuffer::FindFirstNotOf(const char* set, int32_t from) const {
    if (set == nullptr || from >= m_size) return -1;
    if (from < 0) HTHROW(HInvalidArgumentException);
    for (int32_t i = from; i < m_size; ++i) {
        // A NUL in the buffer counts as outside the set and ends the search.
        if (m_data[i] == 0 || std::strchr(set, m_data[i]) == nullptr) return i;
    }
    return -1;
}

void HGrowBuffer::EncodeBase64() {
    // Built apart and swapped in, so an exception leaves the content as it was. Empty content
    // becomes a single NUL, size 1.
    HGrowBuffer encoded;
    HGrowBufferAppendBase64(encoded, reinterpret_cast<const unsigned char*>(m_data), m_size, 76);
    Swap(encoded);
}

void HGrowBuffer::DecodeBase64() {
    HGrowBuffer decoded;
    HGrowBufferAppendBase64Decoded(decoded, m_data, m_size);
    Swap(decoded);
}

void HGrowBufferAppendBase64(HGrowBuffer& out, const unsigned char* data, int32_t length,
                             int32_t lineLength) {
    if (length < 0 || (data == nullptr && length > 0)) HTHROW(HInvalidArgumentException);
    SourceBytes src(data, length, out.GetData(), out.GetSize());
    const auto* in = static_cast<const unsigned char*>(src.get());
    const int64_t groups = (int64_t{length} + 2) / 3;
    // Four characters per group and the NUL, plus the line breaks: at most
    // one per group for a positive line length; a line length of 0 or less
    // is reached after every byte.
    const int64_t breaks = lineLength > 0 ? groups : int64_t{length};
    // For 57 bytes in lines of 76: 19 groups, bound 76 + 38 + 1 = 115, of which 76 + 2 + 1 = 79
    // are used.
    const int64_t bound = groups * 4 + breaks * 2 + 1;
    const int32_t old = out.GetSize();
    if (int64_t{old} + bound > INT32_MAX) HTHROW(HBadAllocException);
    out.SetSize(old + static_cast<int32_t>(bound));
    // Taken after SetSize, which may have moved the block.
    char* w = out.GetData() + old;
    const size_t full = static_cast<size_t>(length) / 3 * 3;
    int32_t column = 0;
    // The line length is checked after every input byte; the column grows
    // by 4 with each complete group of 3.
    for (size_t i = 0; i < static_cast<size_t>(length); ++i) {
        if (i % 3 == 2) {
            w += HBase64Encode(in + i - 2, 3, w);
            column += 4;
        }
        if (column >= lineLength) {
            *w++ = '\r';
            *w++ = '\n';
            column = 0;
        }
    }
    // The 1 or 2 bytes left over are not counted in the column, so no break follows them: 56 bytes
    // give 76 characters and no CR LF.
    w += HBase64Encode(in + full, static_cast<size_t>(length) - full, w);
    *w++ = 0;
    out.SetSize(static_cast<int32_t>(w - out.GetData()));
}

void HGrowBufferAppendBase64Decoded(HGrowBuffer& out, const char* text, int32_t length) {
    // Decoding runs while the length lasts: a length of 0 or less decodes nothing.
    if (text == nullptr || length <= 0) return;
    SourceBytes src(text, length, out.GetData(), out.GetSize());
    // An upper bound that is reserved first; the final SetSize cuts the size back to what was
    // decoded.
    const size_t bound = HBase64DecodedBound(length);
    if (bound == 0) return;
    const int32_t old = out.GetSize();
    if (int64_t{old} + static_cast<int64_t>(bound) > INT32_MAX) HTHROW(HBadAllocException);
    out.SetSize(old + static_cast<int32_t>(bound));
    const size_t n = HBase64Decode(static_cast<const char*>(src.get()), length,
                                   reinterpret_cast<unsigned char*>(out.GetData() + old));
    out.SetSize(old + static_cast<int32_t>(n));
}
