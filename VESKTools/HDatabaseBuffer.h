#ifndef VESKTOOLS_HDATABASEBUFFER_H_
#define VESKTOOLS_HDATABASEBUFFER_H_

// HDatabaseBuffer: the cursor-based byte region through which every stored
// object reads and writes its data. All fields are little-endian with no
// alignment or padding:
//
//   int16          2 bytes, two's complement
//   int32 / uint32 4 bytes
//   double         8 bytes, IEEE 754 binary64
//   counted text   int32 length n, then n bytes of Shift_JIS text, no NUL
//
// Every read checks the bytes left between cursor and end before it touches
// them; a shortfall goes to OnReadError, which raises HToolsException 3 in
// strict mode (the mode in use). A write that does not fit writes nothing and
// answers 0.
//
// The buffer owns its region after Allocate/SetData/ReadFrom, or reads a
// region that belongs to someone else after Attach (never resized or freed).

#include <bit>
#include <cstdint>
#include <cstring>

class HBaseString;
class HFile;

class HDatabaseBuffer {
public:
    // Error kinds handed to OnReadError / OnWriteError.
    enum ErrorKind {
        kErrorI16 = 1,
        kErrorI32 = 2,
        kErrorU32 = 3,
        kErrorDouble = 4,
        kErrorString = 5,
        kErrorBytes = 6,
    };

    // Largest stored string or object: 64 MiB.
    static constexpr int32_t kMaxStoredSize = 67108864;

    HDatabaseBuffer() = default;
    HDatabaseBuffer(const HDatabaseBuffer&) = delete;
    HDatabaseBuffer& operator=(const HDatabaseBuffer&) = delete;
    virtual ~HDatabaseBuffer();

    // Allocate(length), then one HFile::Read of length bytes into the region;
    // a short read leaves the rest zero.
    virtual void ReadFrom(HFile& file, int32_t length);
    // Allocate(length) and copy the bytes in.
    virtual void SetData(const void* source, int32_t length);
    // Reads an outside region; the buffer never frees or resizes it.
    virtual void Attach(const void* data, int32_t length);
    virtual uint8_t* GetData();
    // One HFile::Write of the used part (begin to cursor); nothing when empty.
    virtual void WriteTo(HFile& file);
    // Resizes the owned region to length zero bytes; cursor at the start.
    // Length 0 leaves the pointers null. Raises HBadAllocException.
    virtual void Allocate(int32_t length);
    // Frees an owned region; an attached region is only forgotten.
    virtual void Free();

    // Reads at the cursor and advances. ReadI16 answers the two bytes
    // zero-extended (0-65535). On a shortfall (non-strict) a number reads 0
    // and the cursor stays.
    virtual int32_t ReadI16();
    virtual int32_t ReadI32();
    virtual uint32_t ReadU32();
    virtual double ReadDouble();
    // Reads a counted text; a length of at most 0, above the string limit or
    // above the bytes left gives the empty string (the latter two through
    // OnReadError kind 5).
    virtual void ReadString(HBaseString& out);
    virtual void ReadBytes(void* destination, int32_t length);

    // Write at the cursor and advance; 1, or 0 when the item does not fit.
    virtual int32_t WriteI16(int16_t value);
    virtual int32_t WriteI32(int32_t value);
    virtual int32_t WriteU32(uint32_t value);
    virtual int32_t WriteDouble(double value);
    virtual int32_t WriteString(const HBaseString& value);
    // Counted text; a negative length means up to the NUL (0 for null).
    virtual int32_t WriteChars(const char* text, int32_t length);
    virtual int32_t WriteBytes(const void* source, int32_t length);

    // The writes an object's encoding makes field after field, for a buffer
    // whose writes are this class's own: a field that fits (a text also
    // within the string limit) is stored with one bounds check and no
    // virtual call; any other goes to WriteI32 / WriteU32 / WriteChars,
    // which write and report exactly as always. The bytes are theirs.
    int32_t PutI32(int32_t value) {
        if (uint8_t* p = TakeRoom(4)) {
            StoreLE32(p, static_cast<uint32_t>(value));
            return 1;
        }
        return WriteI32(value);
    }
    int32_t PutU32(uint32_t value) {
        if (uint8_t* p = TakeRoom(4)) {
            StoreLE32(p, value);
            return 1;
        }
        return WriteU32(value);
    }
    // A counted text of length bytes (text may be null only when length is
    // at most 0).
    int32_t PutCounted(const char* text, int32_t length) {
        if (length >= 0 && (s_stringLimit <= 0 || length <= s_stringLimit)) {
            if (uint8_t* p = TakeRoom(int64_t{4} + length)) {
                StoreLE32(p, static_cast<uint32_t>(length));
                CopyBytes(p + 4, text, length);
                return 1;
            }
        }
        return WriteChars(text, length);
    }
    // The next n bytes, taken (the cursor moves past them) for the caller to
    // fill whole; null, with nothing taken, when fewer remain or direct
    // writes are off.
    uint8_t* TakeRoom(int64_t n) {
        if (!s_directWrites || n > m_end - m_cursor) return nullptr;
        uint8_t* p = m_cursor;
        m_cursor += n;
        return p;
    }
    // On at start. Off, every Put goes to the virtual writers: the plain
    // path, which the direct one must match byte for byte (for tests).
    static void SetDirectWrites(bool on) { s_directWrites = on; }
    static bool GetDirectWrites() { return s_directWrites; }

    static void StoreLE32(uint8_t* p, uint32_t v) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(p, &v, 4);
        } else {
            for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }

    // Copies length bytes (none when length is at most 0). Most stored
    // texts are short names and values: up to 16 bytes go as two fixed-size
    // moves that may overlap, with no library call.
    static void CopyBytes(uint8_t* to, const char* from, int32_t length) {
        if (length >= 8 && length <= 16) {
            std::memcpy(to, from, 8);
            std::memcpy(to + length - 8, from + length - 8, 8);
        } else if (length >= 4 && length < 8) {
            std::memcpy(to, from, 4);
            std::memcpy(to + length - 4, from + length - 4, 4);
        } else if (length > 16) {
            std::memcpy(to, from, static_cast<size_t>(length));
        } else {
            for (int32_t i = 0; i < length; ++i) to[i] = static_cast<uint8_t>(from[i]);
        }
    }

    // Strict mode: raises HToolsException 3; otherwise returns.
    virtual void OnReadError(int32_t kind, int32_t needed, int32_t available);
    virtual void OnWriteError(int32_t kind, const void* data, int32_t length);

    // Process-wide switches (strict 1 and no string limit at start).
    static void SetStrict(int32_t strict);
    static int32_t GetStrict();
    static void SetStringLimit(int32_t limit);
    static int32_t GetStringLimit() { return s_stringLimit; }

    // Bytes between cursor and end, and between begin and cursor.
    int32_t GetRemaining() const { return static_cast<int32_t>(m_end - m_cursor); }
    int32_t GetUsed() const { return static_cast<int32_t>(m_cursor - m_begin); }
    int32_t GetLength() const { return static_cast<int32_t>(m_end - m_begin); }
    int32_t IsExternal() const { return m_external; }

    // Reads an int32 count of entries that each take at least minEntryBytes
    // (at least 1) of what follows. A negative count, or one that promises
    // more entries than bytes remain, is corrupt: OnReadError kind 2 (strict:
    // HToolsException 3); when that returns the count reads as 0.
    int32_t ReadCount(int32_t minEntryBytes) {
        // Every object read reads several counts, nearly all sound: such a
        // count is taken here, anything else goes the checked way.
        if (m_end - m_cursor >= 4) {
            const uint32_t word = static_cast<uint32_t>(m_cursor[0]) |
                                  static_cast<uint32_t>(m_cursor[1]) << 8 |
                                  static_cast<uint32_t>(m_cursor[2]) << 16 |
                                  static_cast<uint32_t>(m_cursor[3]) << 24;
            const int64_t n = static_cast<int32_t>(word);
            const int64_t entryBytes = minEntryBytes < 1 ? 1 : minEntryBytes;
            if (n >= 0 && n * entryBytes <= (m_end - m_cursor) - 4) {
                m_cursor += 4;
                return static_cast<int32_t>(n);
            }
        }
        return ReadCountChecked(minEntryBytes);
    }

    // ReadString's counted text, consumed in place: *length receives its
    // length (0, with null answered, where ReadString gives the empty
    // string, after the same OnReadError). Valid while the region is.
    const char* ReadStringView(int32_t* length);

    // The counted text of a stored string value (what follows its type
    // word), consumed in place. Its checks are the value's own, not
    // ReadString's: in strict mode a length above the string limit raises
    // HToolsException 3, and one above kMaxStoredSize raises
    // HToolsException 5. Null with *length 0 for an empty text, and for one
    // that runs past the end (after OnReadError kErrorBytes when it returns).
    const char* ReadValueTextView(int32_t* length);

    // The next length bytes, consumed in place; null (after OnReadError with
    // kind when it returns) when fewer remain. Valid while the region is.
    const uint8_t* ReadView(int32_t kind, int32_t length);

private:
    bool CanRead(int32_t kind, int32_t needed);

    // The process-wide string limit (SetStringLimit), here so that the
    // inline writers can test it.
    static inline int32_t s_stringLimit = -1;
    static inline bool s_directWrites = true;
    // ReadCount with its checks and errors.
    int32_t ReadCountChecked(int32_t minEntryBytes);

    uint8_t* m_begin = nullptr;
    uint8_t* m_cursor = nullptr;
    uint8_t* m_end = nullptr;
    int32_t m_external = 0;
};

#endif  // VESKTOOLS_HDATABASEBUFFER_H_
