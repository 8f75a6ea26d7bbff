#include "maillib/MimeCharset.h"

#include <cstring>

#include "VESKTools/HCharset.h"
#include "VESKTools/HString.h"
#include "maillib/MimePart.h"
#include "maillib/internal/MimeBufferInt.h"

const char* const MimeCharsetNames[5] = {"us-ascii", "iso-2022-jp", "euc-jp", "shift-jis",
                                         "iso-8859-1"};

namespace {

constexpr unsigned char kEsc = 0x1B;

enum class Mode { kOneByte, kTwoByte };

// The escape sequences recognised in JIS text and the mode each selects.
struct EscapeSequence {
    const char* bytes;
    size_t length;
    Mode mode;
};
constexpr EscapeSequence kEscapes[] = {
    {"\x1b$@", 3, Mode::kTwoByte},             // JIS C 6226-1978
    {"\x1b$B", 3, Mode::kTwoByte},             // JIS X 0208-1983
    {"\x1b$&@\x1b$B", 7, Mode::kTwoByte},      // JIS X 0208-1990 announcement
    {"\x1b$(D", 4, Mode::kTwoByte},            // JIS X 0212, same arithmetic
    {"\x1b(B", 3, Mode::kOneByte},             // ASCII
    {"\x1b(H", 3, Mode::kOneByte},             // treated as ASCII
    {"\x1b(J", 3, Mode::kOneByte},             // JIS X 0201 Roman, treated as ASCII
};

// Reads the escape at p (p[0] is ESC, `left` bytes remain) and returns how
// many bytes it takes. Only a whole sequence of the table is recognised; any
// other ESC, one cut off by the end of the data included, takes only the ESC
// byte and the bytes after it are data.
size_t ReadEscape(const unsigned char* p, size_t left, Mode* mode) {
    for (const EscapeSequence& e : kEscapes) {
        if (left >= e.length && std::memcmp(p, e.bytes, e.length) == 0) {
            *mode = e.mode;
            return e.length;
        }
    }
    return 1;
}

inline void JisPairToEuc(unsigned char& first, unsigned char& second) {
    first |= 0x80;
    second |= 0x80;
}

// Makes a buffer that many conversions fill one after the other (a text
// converted line by line) grow geometrically: when this conversion's output
// (`expected` bytes) will not fit, the grow step is raised through
// MimeBufferSetGrowStep to twice the capacity for the length of the
// conversion, and the caller's step is put back afterwards. With the fixed
// step every growth copied all that came before: quadratic in the text. The
// larger block is made at once; when memory for it is short, the conversion
// goes on with the usual step, as it always did.
class GeometricGrowth {
public:
    GeometricGrowth(MimeBuffer* out, uint64_t expected) : out_(out), saved_(out->growStep) {
        if (out->data == nullptr || out->capacity < kMimeBufferGrowStep) return;
        if (uint64_t{out->length} + expected + 1 < out->capacity) return;  // no growth
        uint64_t step = uint64_t{out->capacity} * 2;
        const uint64_t room = uint64_t{UINT32_MAX} - 1 - out->capacity;
        if (step > room) step = room;
        if (saved_ > 0 && step <= static_cast<uint64_t>(saved_)) return;
        MimeBufferSetGrowStep(out, static_cast<uint32_t>(step));
        if (MimeBufferAppendSpace(out, expected) == nullptr) {
            out->error = kMailErrNone;
            out->growStep = saved_;
        }
    }
    ~GeometricGrowth() { out_->growStep = saved_; }
    GeometricGrowth(const GeometricGrowth&) = delete;
    GeometricGrowth& operator=(const GeometricGrowth&) = delete;

private:
    MimeBuffer* out_;
    int32_t saved_;
};

// Output estimate of the conversions into JIS: every character as long as it
// came, plus room for the escapes around changes of mode.
inline uint64_t JisEstimate(uint32_t inputLength) { return uint64_t{inputLength} + inputLength / 4 + 8; }

// Walks JIS text and writes each one-byte-mode byte as it is and each
// two-byte-mode pair through `pair`. The output never exceeds the input.
template <void (*Pair)(unsigned char&, unsigned char&)>
int JisToLocal(MimeBuffer* out, const char* data, uint32_t length) {
    if (out == nullptr) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    if (in != nullptr && length != 0) {
        GeometricGrowth growth(out, length);
        unsigned char* w = MimeBufferAppendSpace(out, length);
        if (w != nullptr) {
            unsigned char* const start = w;
            Mode mode = Mode::kOneByte;
            size_t i = 0;
            while (i < length) {
                const unsigned char b = in[i];
                if (b == kEsc) {
                    i += ReadEscape(in + i, length - i, &mode);
                } else if (mode == Mode::kOneByte) {
                    // One-byte text runs to the next escape unchanged.
                    const auto* esc =
                        static_cast<const unsigned char*>(std::memchr(in + i, kEsc, length - i));
                    const size_t run = esc == nullptr ? length - i : static_cast<size_t>(esc - (in + i));
                    std::memcpy(w, in + i, run);
                    w += run;
                    i += run;
                } else {
                    if (length - i < 2) break;  // a lone last byte of a pair
                    unsigned char first = b;
                    unsigned char second = in[i + 1];
                    Pair(first, second);
                    *w++ = first;
                    *w++ = second;
                    i += 2;
                }
            }
            out->length += static_cast<uint32_t>(w - start);
        }
    }
    MimeBufferTerminate(out);
    return 1;
}

// Writes ESC $ B / ESC ( B around two-byte characters of JIS output.
class JisWriter {
public:
    JisWriter(MimeBuffer* out, uint32_t inputLength)
        : growth_(out, JisEstimate(inputLength)), w_(out, JisEstimate(inputLength)) {}

    void Pair(unsigned char row, unsigned char cell) {
        if (!twoByte_) {
            w_.Put3(kEsc, '$', 'B');
            twoByte_ = true;
        }
        w_.Put(row);
        w_.Put(cell);
    }
    void Single(unsigned char b) {
        if (twoByte_) {
            w_.Put3(kEsc, '(', 'B');
            twoByte_ = false;
        }
        w_.Put(b);
    }
    int Finish(MimeBuffer* out) {
        if (twoByte_) w_.Put3(kEsc, '(', 'B');
        twoByte_ = false;
        if (!w_.Flush()) return 0;
        // Only a failed append is a failure; an empty result leaves the
        // buffer without storage, which Terminate reports in its error field.
        MimeBufferTerminate(out);
        return 1;
    }

private:
    GeometricGrowth growth_;  // outlives the writer, whose destructor may still append
    MimeBufferWriter w_;
    bool twoByte_ = false;
};

inline bool IsHalfKana(unsigned char b) { return b >= 0xA1 && b <= 0xDF; }

// Row 5 / row 1 cells of the full-width forms of the half-width katakana
// 0xA1..0xDF (the JIS X 0201 to JIS X 0208 correspondence); the high byte is
// the row.
constexpr uint16_t kHalfKana[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523,  // A1..A8
    0x2525, 0x2527, 0x2529, 0x2563, 0x2565, 0x2567, 0x2543, 0x213C,  // A9..B0
    0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F,  // B1..B8
    0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F,  // B9..C0
    0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D,  // C1..C8
    0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F,  // C9..D0
    0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569, 0x256A,  // D1..D8
    0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,          // D9..DF
};

}  // namespace

const char* MimeCharsetName(int32_t index) {
    if (index < 0 || index > 4) return nullptr;
    return MimeCharsetNames[index];
}

int32_t MimeLocalCharsetFromName(const char* name) {
    if (name == nullptr) return 0;
    if (MimeStrCaseStr(name, "sjis") != nullptr || MimeStrCaseStr(name, "pck") != nullptr) {
        return kMimeLocalSjis;
    }
    if (MimeStrCaseStr(name, "euc") != nullptr) return kMimeLocalEuc;
    return 0;
}

void MimeJisPairToSjis(unsigned char& first, unsigned char& second) {
    const unsigned j1 = first;
    const unsigned j2 = second;
    unsigned s2 = (j1 & 1) ? j2 + 0x1F : j2 + 0x7D;
    if ((s2 & 0xFF) > 0x7E) ++s2;
    first = static_cast<unsigned char>(((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0));
    second = static_cast<unsigned char>(s2);
}

void MimeSjisPairToJis(unsigned char& first, unsigned char& second) {
    const unsigned s1 = first;
    const unsigned s2 = second;
    unsigned row = s1 <= 0x9F ? 2 * s1 - 0xE1 : 2 * s1 - 0x161;
    if (s2 >= 0x9F) ++row;
    unsigned cell;
    if (s2 < 0x80) {
        cell = s2 - 0x1F;
    } else if (s2 <= 0x9E) {
        cell = s2 - 0x20;
    } else {
        cell = s2 - 0x7E;
    }
    first = static_cast<unsigned char>(row);
    second = static_cast<unsigned char>(cell);
}

int32_t MimeHalfKanaToJis(unsigned char* row, unsigned char* cell, unsigned char kana,
                          unsigned char next) {
    if (!IsHalfKana(kana)) return 0;
    const uint16_t code = kHalfKana[kana - 0xA1];
    unsigned char c = static_cast<unsigned char>(code & 0xFF);
    int32_t used = 1;
    if (next == 0xDE && kana == 0xB3) {  // ｳ + ゛ = ヴ
        c = 0x74;
        used = 2;
    } else if (next == 0xDE && ((kana >= 0xB6 && kana <= 0xC4) || (kana >= 0xCA && kana <= 0xCE))) {
        c += 1;  // カ..ト, ハ..ホ: the voiced form follows the plain one
        used = 2;
    } else if (next == 0xDF && kana >= 0xCA && kana <= 0xCE) {
        c += 2;  // ハ..ホ: the semi-voiced form is two cells on
        used = 2;
    }
    *row = static_cast<unsigned char>(code >> 8);
    *cell = c;
    return used;
}

int MimeJisToSjis(MimeBuffer* out, const char* data, uint32_t length) {
    return JisToLocal<MimeJisPairToSjis>(out, data, length);
}

int MimeJisToEuc(MimeBuffer* out, const char* data, uint32_t length) {
    return JisToLocal<JisPairToEuc>(out, data, length);
}

int MimeSjisToJis(MimeBuffer* out, const char* data, uint32_t length) {
    if (out == nullptr || data == nullptr) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    JisWriter w(out, length);
    size_t i = 0;
    while (i < length) {
        const unsigned char b = in[i];
        if (IsHalfKana(b)) {
            const unsigned char next = i + 1 < length ? in[i + 1] : 0;
            unsigned char row = 0, cell = 0;
            i += static_cast<size_t>(MimeHalfKanaToJis(&row, &cell, b, next));
            w.Pair(row, cell);
        } else if (b >= 0x7F) {
            if (length - i < 2) break;  // a lead byte without its second byte
            unsigned char row = b, cell = in[i + 1];
            MimeSjisPairToJis(row, cell);
            w.Pair(row, cell);
            i += 2;
        } else {
            w.Single(b);
            ++i;
        }
    }
    return w.Finish(out);
}

int MimeEucToJis(MimeBuffer* out, const char* data, uint32_t length) {
    if (out == nullptr || data == nullptr) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    JisWriter w(out, length);
    size_t i = 0;
    while (i < length) {
        const unsigned char b = in[i];
        if (b == 0x8E) {  // single shift 2: a half-width katakana follows
            if (length - i < 2) break;
            const unsigned char kana = in[i + 1];
            unsigned char next = 0;
            if (length - i >= 4 && in[i + 2] == 0x8E) next = in[i + 3];
            unsigned char row = 0, cell = 0;
            const int32_t used = MimeHalfKanaToJis(&row, &cell, kana, next);
            if (used != 0) w.Pair(row, cell);
            i += used == 2 ? 4 : 2;
        } else if (b >= 0x80) {
            if (length - i < 2) break;  // a lead byte without its second byte
            w.Pair(b & 0x7F, in[i + 1] & 0x7F);
            i += 2;
        } else {
            w.Single(b);
            ++i;
        }
    }
    return w.Finish(out);
}

int MimeConvertToMailCharset(int32_t mailCharset, int32_t localCharset, MimeBuffer* out,
                             const char* data, int32_t length, int32_t* error) {
    if (out == nullptr) return 0;
    const uint32_t n = length > 0 && data != nullptr ? static_cast<uint32_t>(length) : 0;
    int ok;
    if (mailCharset == kMimeMailJis && localCharset == kMimeLocalEuc) {
        ok = MimeEucToJis(out, n != 0 ? data : "", n);
    } else if (mailCharset == kMimeMailJis && localCharset == kMimeLocalSjis) {
        ok = MimeSjisToJis(out, n != 0 ? data : "", n);
    } else if (mailCharset == kMimeMailJis && localCharset != kMimeLocalJis) {
        if (error != nullptr) *error = kMailErrNoSocket;  // 15: local charset not convertible
        return 0;
    } else {
        ok = MimeBufferAppend(out, data, n) && MimeBufferTerminate(out);
    }
    if (!ok && error != nullptr) *error = out->error;
    return ok;
}

// The part-level conversion of received text; it sits with the charsets
// because the header decoders need it as much as the body reader does.
int MimeConvertCharset(MimePart* part, MimeBuffer* out, int32_t kind, const char* data,
                       int32_t length) {
    if (part == nullptr || out == nullptr) return 0;
    const uint32_t n = data != nullptr && length > 0 ? static_cast<uint32_t>(length) : 0;
    int result = 1;
    if (kind == kMimeKindJis) {
        if (part->localCharset == kMimeLocalEuc) {
            result = MimeJisToEuc(out, n != 0 ? data : "", n);
        } else if (part->localCharset == kMimeLocalSjis) {
            result = MimeJisToSjis(out, n != 0 ? data : "", n);
        } else {
            result = MimeBufferAppend(out, data, n);
            MimeBufferTerminate(out);
        }
    } else if (kind == kMimeKindUtf8) {
        // The result is the conversion's: 0 when a character had no
        // Shift_JIS form (the text is still appended, written as the mode
        // says), and 0 as well when the append fails (the buffer's error 1).
        HString converted;
        int allMapped = 1;
        if (n != 0 && !HConvertUtf8ToSjis(data, static_cast<int>(n), converted, part->utf8Mode)) {
            part->utf8Loss = 1;
            allMapped = 0;
        }
        result = MimeBufferAppend(out, converted.GetText(),
                                  static_cast<uint32_t>(converted.GetLength()));
        MimeBufferTerminate(out);
        if (result) result = allMapped;
    }
    // Any other kind writes nothing and gives 1; every kind is noted as the
    // part's detected charset when none was noted yet.
    if (part->detectedCharset == -1) part->detectedCharset = kind;
    return result;
}
