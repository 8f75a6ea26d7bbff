#include "VESKTools/HDatabaseBuffer.h"

#include <bit>
#include <cstring>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/internal/HValueReadInt.h"

namespace {

int32_t g_strict = 1;

// Fixed-width little-endian coding. The host is little-endian, but going
// byte by byte keeps the stored layout independent of that and of alignment.
void PutLE(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* p, int n) {
    if constexpr (std::endian::native == std::endian::little) {
        // The same bytes in one unaligned load where the host's order is
        // the stored one (the fields read most: counts, IDs, lengths).
        if (n == 4) {
            uint32_t v = 0;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
    }
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

HDatabaseBuffer::~HDatabaseBuffer() { Free(); }

void HDatabaseBuffer::ReadFrom(HFile& file, int32_t length) {
    Allocate(length);
    if (length > 0) file.Read(m_begin, length);
}

void HDatabaseBuffer::SetData(const void* source, int32_t length) {
    Allocate(length);
    if (length > 0 && source != nullptr) std::memcpy(m_begin, source, length);
}

void HDatabaseBuffer::Attach(const void* data, int32_t length) {
    Free();
    if (length < 0) length = 0;
    // The region is only read through an attached buffer.
    m_begin = static_cast<uint8_t*>(const_cast<void*>(data));
    m_cursor = m_begin;
    m_end = m_begin == nullptr ? nullptr : m_begin + length;
    m_external = 1;
}

uint8_t* HDatabaseBuffer::GetData() { return m_begin; }

void HDatabaseBuffer::WriteTo(HFile& file) {
    int32_t used = GetUsed();
    if (used > 0) file.Write(m_begin, used);
}

void HDatabaseBuffer::Allocate(int32_t length) {
    if (length < 0) length = 0;
    if (m_external) {
        // An attached region is never resized: start an owned one instead.
        m_begin = m_cursor = m_end = nullptr;
        m_external = 0;
    }
    if (length == 0) {
        if (m_begin != nullptr) HPoolFree(m_begin);
        m_begin = m_cursor = m_end = nullptr;
        return;
    }
    void* p = HPoolRealloc(m_begin, static_cast<size_t>(length));
    if (p == nullptr) throw HBadAllocException(__FILE__, __LINE__);
    m_begin = static_cast<uint8_t*>(p);
    std::memset(m_begin, 0, length);
    m_cursor = m_begin;
    m_end = m_begin + length;
}

void HDatabaseBuffer::Free() {
    if (!m_external && m_begin != nullptr) HPoolFree(m_begin);
    m_begin = m_cursor = m_end = nullptr;
    m_external = 0;
}

bool HDatabaseBuffer::CanRead(int32_t kind, int32_t needed) {
    int32_t available = GetRemaining();
    if (needed <= available) return true;
    OnReadError(kind, needed, available);
    return false;
}

int32_t HDatabaseBuffer::ReadI16() {
    if (!CanRead(kErrorI16, 2)) return 0;
    int32_t v = static_cast<int32_t>(GetLE(m_cursor, 2));
    m_cursor += 2;
    return v;
}

int32_t HDatabaseBuffer::ReadI32() {
    if (!CanRead(kErrorI32, 4)) return 0;
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(GetLE(m_cursor, 4)));
    m_cursor += 4;
    return v;
}

uint32_t HDatabaseBuffer::ReadU32() {
    if (!CanRead(kErrorU32, 4)) return 0;
    uint32_t v = static_cast<uint32_t>(GetLE(m_cursor, 4));
    m_cursor += 4;
    return v;
}

double HDatabaseBuffer::ReadDouble() {
    if (!CanRead(kErrorDouble, 8)) return 0;
    uint64_t bits = GetLE(m_cursor, 8);
    m_cursor += 8;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void HDatabaseBuffer::ReadString(HBaseString& out) {
    int32_t n = 0;
    const char* text = ReadStringView(&n);
    if (text == nullptr) {
        out.SetLength(0);
        return;
    }
    out.AssignChars(text, n);
}

const char* HDatabaseBuffer::ReadStringView(int32_t* length) {
    *length = 0;
    // The counted readers read their int32 with this class's own ReadI32,
    // called directly (no class overrides it): they run several times for
    // every object loaded.
    int32_t n = HDatabaseBuffer::ReadI32();
    if (n <= 0) return nullptr;
    int32_t available = GetRemaining();
    if ((s_stringLimit > 0 && n > s_stringLimit) || n > available) {
        OnReadError(kErrorString, n, available);
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(m_cursor);
    m_cursor += n;
    *length = n;
    return text;
}

const char* HDatabaseBuffer::ReadValueTextView(int32_t* length) {
    *length = 0;
    // A length above the limit or above 64 MiB is an error here, not an
    // empty text as it is for ReadString.
    const int32_t n = HDatabaseBuffer::ReadI32();
    if (g_strict && s_stringLimit != -1 && s_stringLimit < n) {
        throw HToolsException(__FILE__, __LINE__, 3);
    }
    if (n > kMaxStoredSize) throw HToolsException(__FILE__, __LINE__, 5);
    if (n < 1) return nullptr;
    const uint8_t* text = ReadView(kErrorBytes, n);
    if (text == nullptr) return nullptr;
    *length = n;
    return reinterpret_cast<const char*>(text);
}

void HDatabaseBuffer::ReadBytes(void* destination, int32_t length) {
    if (length <= 0) return;
    if (!CanRead(kErrorBytes, length)) return;
    std::memcpy(destination, m_cursor, length);
    m_cursor += length;
}

int32_t HDatabaseBuffer::ReadCountChecked(int32_t minEntryBytes) {
    int32_t n = HDatabaseBuffer::ReadI32();
    if (minEntryBytes < 1) minEntryBytes = 1;
    int32_t available = GetRemaining();
    // n * minEntryBytes > available says n > available / minEntryBytes
    // without the division.
    if (n < 0 || static_cast<int64_t>(n) * minEntryBytes > available) {
        // Report the bytes the count promises; a negative count promises
        // nothing sensible, so report the count itself.
        int64_t promised = static_cast<int64_t>(n) * minEntryBytes;
        int32_t needed = (n < 0 || promised > INT32_MAX) ? n : static_cast<int32_t>(promised);
        OnReadError(kErrorI32, needed, available);
        return 0;
    }
    return n;
}

int32_t HDatabaseBuffer::WriteI16(int16_t value) {
    if (GetRemaining() < 2) {
        OnWriteError(kErrorI16, &value, 2);
        return 0;
    }
    PutLE(m_cursor, static_cast<uint16_t>(value), 2);
    m_cursor += 2;
    return 1;
}

int32_t HDatabaseBuffer::WriteI32(int32_t value) {
    if (GetRemaining() < 4) {
        OnWriteError(kErrorI32, &value, 4);
        return 0;
    }
    PutLE(m_cursor, static_cast<uint32_t>(value), 4);
    m_cursor += 4;
    return 1;
}

int32_t HDatabaseBuffer::WriteU32(uint32_t value) {
    if (GetRemaining() < 4) {
        OnWriteError(kErrorU32, &value, 4);
        return 0;
    }
    PutLE(m_cursor, value, 4);
    m_cursor += 4;
    return 1;
}

int32_t HDatabaseBuffer::WriteDouble(double value) {
    if (GetRemaining() < 8) {
        OnWriteError(kErrorDouble, &value, 8);
        return 0;
    }
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutLE(m_cursor, bits, 8);
    m_cursor += 8;
    return 1;
}

int32_t HDatabaseBuffer::WriteString(const HBaseString& value) {
    return WriteChars(value.GetText(), value.GetLength());
}

int32_t HDatabaseBuffer::WriteChars(const char* text, int32_t length) {
    if (length < 0) length = text == nullptr ? 0 : static_cast<int32_t>(std::strlen(text));
    if (text == nullptr) length = 0;
    if ((s_stringLimit > 0 && s_stringLimit < length) || GetRemaining() - 4 < length) {
        OnWriteError(kErrorString, text, length);
        // Keep the stream readable: an empty text in place of the long one.
        if (GetRemaining() >= 4) WriteI32(0);
        return 0;
    }
    WriteI32(length);
    if (length > 0) {
        std::memcpy(m_cursor, text, length);
        m_cursor += length;
    }
    return 1;
}

int32_t HDatabaseBuffer::WriteBytes(const void* source, int32_t length) {
    if (length <= 0) return 1;
    if (GetRemaining() < length) {
        OnWriteError(kErrorBytes, source, length);
        return 0;
    }
    std::memcpy(m_cursor, source, length);
    m_cursor += length;
    return 1;
}

void HDatabaseBuffer::OnReadError(int32_t /*kind*/, int32_t /*needed*/, int32_t /*available*/) {
    if (g_strict) throw HToolsException(__FILE__, __LINE__, 3);
}

void HDatabaseBuffer::OnWriteError(int32_t /*kind*/, const void* /*data*/, int32_t /*length*/) {}

void HDatabaseBuffer::SetStrict(int32_t strict) { g_strict = strict; }
int32_t HDatabaseBuffer::GetStrict() { return g_strict; }
void HDatabaseBuffer::SetStringLimit(int32_t limit) { s_stringLimit = limit; }

const uint8_t* HDatabaseBuffer::ReadView(int32_t kind, int32_t length) {
    if (length < 0 || !CanRead(kind, length)) return nullptr;
    const uint8_t* p = m_cursor;
    m_cursor += length;
    return p;
}

// Stored value: int32 type word, then the payload of that type
//   0 empty        nothing                          4 bytes in all
//   1 integer      int32                            8
//   2 real         double                           12
//   3 string       counted text (int32 n, n bytes)  8 + n
//   4 time stamp   int32 seconds                    8
//   5 date         int16 year, uint8 month, day     8
//   6 time         uint8 hour, minute, second, 1/100 8
//   7 date-time    the date's 4 bytes, the time's 4 12
//   other (the object reference 4097) nothing      4
// An object reference never reaches a stored object: the setters of stored
// objects refuse it, and reading its type word back raises.

int32_t HValue::Write(HDatabaseBuffer& buffer) const {
    // A value that fits whole (a text also within the string limit) is
    // stored in one piece of room taken at once: its type word, then its
    // payload, the bytes the writes below give. Any other goes the checked
    // way, which writes what fits and reports the rest.
    int64_t size = 4;
    switch (m_type) {
        case TYPE_INT:
        case TYPE_TIMESTAMP:
        case TYPE_DATE:
        case TYPE_TIME:
            size = 8;
            break;
        case TYPE_REAL:
        case TYPE_DATETIME:
            size = 12;
            break;
        case TYPE_STRING: {
            const int32_t limit = HDatabaseBuffer::GetStringLimit();
            size = limit > 0 && m_u.string.GetLength() > limit ? -1 : 8 + m_u.string.GetLength();
            break;
        }
        default:
            break;
    }
    if (uint8_t* p = size < 0 ? nullptr : buffer.TakeRoom(size)) {
        HDatabaseBuffer::StoreLE32(p, static_cast<uint32_t>(m_type));
        switch (m_type) {
            case TYPE_INT:
            case TYPE_TIMESTAMP:
                HDatabaseBuffer::StoreLE32(p + 4, static_cast<uint32_t>(m_u.integer));
                break;
            case TYPE_REAL: {
                uint64_t bits;
                std::memcpy(&bits, &m_u.real, sizeof bits);
                PutLE(p + 4, bits, 8);
                break;
            }
            case TYPE_STRING: {
                const int32_t length = m_u.string.GetLength();
                HDatabaseBuffer::StoreLE32(p + 4, static_cast<uint32_t>(length));
                HDatabaseBuffer::CopyBytes(p + 8, m_u.string.GetText(), length);
                break;
            }
            case TYPE_DATE:
                std::memcpy(p + 4, &m_u.dateTime.date, 4);
                break;
            case TYPE_TIME:
                std::memcpy(p + 4, &m_u.dateTime.time, 4);
                break;
            case TYPE_DATETIME:
                std::memcpy(p + 4, &m_u.dateTime, 8);
                break;
            default:
                break;
        }
        return 1;
    }
    if (!buffer.WriteI32(m_type)) return 0;
    switch (m_type) {
        case TYPE_INT:
        case TYPE_TIMESTAMP:
            return buffer.WriteI32(m_u.integer);
        case TYPE_REAL:
            return buffer.WriteDouble(m_u.real);
        case TYPE_STRING:
            return buffer.WriteString(m_u.string);
        case TYPE_DATE:
            return buffer.WriteBytes(&m_u.dateTime.date, 4);
        case TYPE_TIME:
            return buffer.WriteBytes(&m_u.dateTime.time, 4);
        case TYPE_DATETIME:
            return buffer.WriteBytes(&m_u.dateTime, 8);
        default:
            return 1;
    }
}

namespace hvalue_internal {

void ReadValueOver(HValue& value, HDatabaseBuffer& buffer, int32_t type) {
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

}  // namespace hvalue_internal

void HValue::Read(HDatabaseBuffer& buffer) {
    // A string read over a string keeps its text block where it can (an
    // object read again into the same memory); the value a failed read
    // leaves is the empty one, as always.
    if (m_type != TYPE_STRING) {
        // SetEmpty's work on a value that holds no string.
        m_type = TYPE_EMPTY;
        std::memset(m_u.bytes, 0, sizeof m_u.bytes);
    }
    // The values of a record read in their thousands (texts, numbers) take
    // one look at the bytes when they lie whole in the buffer and pass every
    // check below (no buffer class overrides the reads); the rest, and every
    // shortfall, go the checked way.
    const int32_t remaining = buffer.GetRemaining();
    if (remaining >= 8) {
        const uint8_t* head = buffer.ReadView(HDatabaseBuffer::kErrorI32, 0);
        const int32_t type = static_cast<int32_t>(static_cast<uint32_t>(GetLE(head, 4)));
        const int32_t word = static_cast<int32_t>(static_cast<uint32_t>(GetLE(head + 4, 4)));
        if (type == TYPE_STRING && word >= 1 && word <= remaining - 8 &&
            word <= HDatabaseBuffer::kMaxStoredSize &&
            (HDatabaseBuffer::GetStringLimit() == -1 ||
             word <= HDatabaseBuffer::GetStringLimit())) {
            const auto* text = reinterpret_cast<const char*>(
                buffer.ReadView(HDatabaseBuffer::kErrorBytes, 8 + word) + 8);
            try {
                MakeString().AssignChars(text, word);
            } catch (...) {
                SetEmpty();
                throw;
            }
            return;
        }
        if (type == TYPE_INT && m_type == TYPE_EMPTY) {
            buffer.ReadView(HDatabaseBuffer::kErrorI32, 8);
            m_u.integer = word;
            m_type = TYPE_INT;
            return;
        }
        if (type == TYPE_REAL && remaining >= 12) {
            const uint64_t bits = GetLE(buffer.ReadView(HDatabaseBuffer::kErrorDouble, 12) + 4, 8);
            double real;
            std::memcpy(&real, &bits, sizeof real);
            SetReal(real);
            return;
        }
    }
    try {
        const int32_t type = buffer.ReadI32();
        // The integer, the value read most, is set as SetInt sets it on an
        // empty value (whose payload is zero).
        if (type == TYPE_INT && m_type == TYPE_EMPTY) {
            m_u.integer = buffer.ReadI32();
            m_type = TYPE_INT;
            return;
        }
        hvalue_internal::ReadValueOver(*this, buffer, type);
    } catch (...) {
        SetEmpty();
        throw;
    }
}

// Raw forms: the structures' bytes as they lie in memory (little-endian
// year, then month, day; then hour, minute, second, hundredths).
void HDate::Write(HDatabaseBuffer& buffer) const { buffer.WriteBytes(this, 4); }

void HDate::Read(HDatabaseBuffer& buffer) { buffer.ReadBytes(this, 4); }

void HDateTime::Write(HDatabaseBuffer& buffer) const { buffer.WriteBytes(this, 8); }

void HDateTime::Read(HDatabaseBuffer& buffer) {
    buffer.ReadBytes(this, 8);
}
