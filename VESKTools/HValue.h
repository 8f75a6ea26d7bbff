// HValue: the tagged value of the system (properties, record items, map keys,
// template values, ini values, Invoke arguments and results).  A plain value
// class: an int32 type and an 8-byte payload.  A string value owns one
// reference to a shared counted text (copy on write); an object reference
// (type 4097) points at an HObject it does not own and is never stored.
#ifndef VESKTOOLS_HVALUE_H_
#define VESKTOOLS_HVALUE_H_

#include <bit>
#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"

class HObject;
class HDatabaseBuffer;

class HValue {
public:
    // Type numbers.  They are part of the stored form; keep them.
    static constexpr int32_t TYPE_EMPTY = 0;
    static constexpr int32_t TYPE_INT = 1;
    static constexpr int32_t TYPE_REAL = 2;
    static constexpr int32_t TYPE_STRING = 3;
    static constexpr int32_t TYPE_TIMESTAMP = 4;
    static constexpr int32_t TYPE_DATE = 5;
    static constexpr int32_t TYPE_TIME = 6;
    static constexpr int32_t TYPE_DATETIME = 7;
    static constexpr int32_t TYPE_OBJECT = 0x1001;

    // Shared constants: the empty value, integer 1 and integer 0.
    static const HValue Empty;
    static const HValue True;
    static const HValue False;

    constexpr HValue() : m_type(TYPE_EMPTY) {}
    HValue(const HValue& other);
    HValue(HValue&& other) noexcept;
    constexpr explicit HValue(int32_t value) : m_type(TYPE_INT), m_u(value) {}
    explicit HValue(double value);
    explicit HValue(const char* text);
    explicit HValue(const HBaseString& text);
    explicit HValue(const HDate& date);
    explicit HValue(const HTime& time);
    explicit HValue(const HDateTime& dateTime);
    explicit HValue(HObject* object);
    ~HValue();

    // From a string value: SetString of its text.  Otherwise a held string
    // is released and type and payload are copied (an object reference
    // copies the pointer).
    HValue& operator=(const HValue& other);
    HValue& operator=(HValue&& other) noexcept;

    int32_t GetType() const { return m_type; }
    // True for type 0 and for a string of length 0.
    bool IsEmpty() const;

    // Integer: the value; real: truncated toward zero (clamped to the int32
    // range, 0 for NaN); string: strtol of the text (clamped); time stamp:
    // the seconds; anything else 0.
    int32_t GetInt() const;
    uint32_t GetDWord() const { return static_cast<uint32_t>(GetInt()); }
    // Integer and time stamp converted; real itself; string strtod; else 0.
    double GetReal() const;
    // The text form ("%d", "%f", the string, "ts.%d", "da.%d.%d.%d",
    // "tm.%d.%d.%d", "dt.%d.%d.%d.%d.%d.%d"; "" for empty and objects).
    // Except for strings, the text lives in one static buffer shared by all
    // values, valid until the next GetText of any value.
    const char* GetText() const;
    // The held string (a static empty string for other types).
    const HBaseString& GetString() const;
    // Date and date-time: the own date; time stamp: its local date, kept in
    // one shared static overwritten by every conversion; else the unset date.
    const HDate& GetDate() const;
    // Time and date-time: the own time; time stamp: its local time; else the
    // unset time.
    const HTime& GetTime() const;
    // Date and date-time: the 8 payload bytes (a date reads as 00:00:00.00);
    // time stamp: its local date and time; else the unset date-time.
    const HDateTime& GetDateTime() const;
    // The object of an object reference, else null.
    HObject* GetObject() const;

    // Negative, 0 or positive: type difference first, then by type.
    int32_t Compare(const HValue& other) const;
    bool operator==(const HValue& other) const;
    bool operator!=(const HValue& other) const { return !(*this == other); }

    // Setters.  Each releases a held string when the new type is not a
    // string, and turns a non-string value into a string before assigning.
    void SetEmpty();
    void SetInt(int32_t value);
    void SetDWord(uint32_t value) { SetInt(static_cast<int32_t>(value)); }
    void SetReal(double value);
    void SetTimeStamp(int32_t seconds);
    void SetDate(const HDate& date);
    void SetTime(const HTime& time);
    void SetDateTime(const HDateTime& dateTime);
    void SetObject(HObject* object);
    // Becomes a string with that text, assigned as strings are (shared when
    // this value held no text).
    void SetString(const HBaseString& text);
    // Becomes a string holding a copy of len bytes (-1 = up to the NUL).
    void SetChars(const char* text, int32_t len = -1);
    void SetCString(const char* text) { SetChars(text, -1); }
    // Parses a text form: "ts."/"da."/"tm."/"dt." typed forms, integer text,
    // otherwise the whole NUL-terminated text as a string.  A null text or a
    // length below 1 gives the empty string.
    void SetText(const char* text, int32_t len);
    void SetText(const char* text);

    // A string whose text is a decimal number becomes a real: 1; else 0 and
    // the value unchanged.
    int32_t ConvertToReal();

    // The comparable form of a value, written to out (which may be the value
    // itself): a string loses its leading '0' characters when it starts with
    // '0' and is longer than one character (so "00" becomes empty), is parsed
    // as value text (typed prefixes, integers), and when that gives no integer
    // a decimal text becomes a real ("007" gives 7, "0.50" gives 0.5). Other
    // types are copied unchanged.
    static void ToComparable(const HValue& value, HValue& out);

    // Replaces the value by the real of its fuzzy-search-normalised text
    // ("-12" gives 12); the value becomes empty when that is not a number.
    static void NormalizeToNumber(HValue& value);

    // Stored form: the int32 type word, then the payload.  GetSize gives the
    // bytes; Write and Read are defined with the stored-object buffer.
    int32_t GetSize() const;
    int32_t Write(HDatabaseBuffer& buffer) const;
    void Read(HDatabaseBuffer& buffer);

private:
    void ReleaseString();
    HBaseString& MakeString();
    void SetTyped(int32_t type);

    int32_t m_type;
    union Payload {
        int32_t integer;
        double real;
        HDateTime dateTime;
        HObject* object;
        HBaseString string;
        unsigned char bytes[8];
        constexpr Payload() : bytes{} {}
        // All 8 bytes are set (the integer in the first 4, little-endian) so
        // that copies and comparisons of the payload are deterministic.
        constexpr explicit Payload(int32_t v)
            : bytes{static_cast<unsigned char>(v),
                    static_cast<unsigned char>(v >> 8),
                    static_cast<unsigned char>(v >> 16),
                    static_cast<unsigned char>(v >> 24),
                    0,
                    0,
                    0,
                    0} {}
        ~Payload() {}
    } m_u;
};

static_assert(std::endian::native == std::endian::little,
              "the value payload is laid out little-endian");

// 1 when the first len characters (-1 = strlen) are "0", or an optional '-'
// followed by 1-9 and digits, at most 9 digits in all.
int32_t HIsIntegerText(const char* text, int32_t len);
static_assert(std::endian::native == std::endian::little,
              "the value payload is laid out little-endian");

// 1 when the first len characters (-1 = strlen) are a decimal number in the
// accepted form (no leading zeros, one '.' followed by a digit, at most 14
// characters not counting a leading '-' or '.').
int32_t HIsDecimalText(const char* text, int32_t len);

#endif  // VESKTOOLS_HVALUE_H_
