/*
 * Runs the string functions of templates. Invoke looks the name up in a table, checks the number
 * of arguments, wraps the vector in Arguments and calls the handler found there. A handler works
 * on its own copies of the texts and mostly leaves its answer in one shared value, so a caller
 * must use or copy a result before the next call. A few handlers also write a number into the
 * request's arguments, where the page can read it. Much of the text work follows Shift_JIS, whose
 * double-byte characters may hold ASCII letters as their second byte.
 */
#include "script/HStringCommand.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "VESKTools/HCharset.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HNameTable.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "server/HMessageCatalog.h"
#include "server/HServerContext.h"
#include "server/HStringOps.h"
#include "server/HUrlCoding.h"

namespace {

// The shared result of every function that makes a text or a number.
HValue& Result() {
    // Allocated once and never freed, so references handed out earlier do not dangle at shutdown;
    // only the content changes.
    static HValue* result = new HValue();
    return *result;
}

// Callers that pass no length hand over a zero-terminated text, which is taken up to its end.
const HValue& Text(const char* text, int length = -1) {
    Result().SetChars(text, length);
    return Result();
}

const HValue& Text(const HBaseString& text) { return Text(text.GetText(), text.GetLength()); }

const HValue& Int(int32_t n) {
    Result().SetInt(n);
    return Result();
}

// Arguments by position: past the end the empty value ("" and 0).
class Arguments {
public:
    explicit Arguments(HVector* args) : m_args(args) {}
    int32_t Count() const { return m_args == nullptr ? 0 : m_args->GetCount(); }
    // Returns a copy, so a handler can fill the shared result while its argument texts stay as
    // they were. The index is checked only against the upper end; handlers pass fixed positions
    // from 0 up.
    HString TextAt(int32_t i) const {
        if (i >= Count()) return HString();
        return HString(m_args->GetAt(i).GetText());
    }
    int32_t IntAt(int32_t i) const { return i >= Count() ? 0 : m_args->GetAt(i).GetInt(); }

private:
    // Borrowed from the caller of Invoke; null counts as no arguments.
    HVector* m_args;
};

// A request argument set to an integer, created when missing.
void SetRequestInt(const char* name, int32_t value) {
    // Handlers pass on a name given by the template, and an empty one means there is nothing to
    // set.
    if (name == nullptr || *name == '\0') return;
    HCGIArgs& args = GetCGIArgs();
    HProperty* item = args.Find(name, nullptr);
    if (item == nullptr) item = args.Add(name);
    item->value.SetInt(value);
}

// Lengths come from strlen, so both patterns must be zero-terminated and hold no zero byte. Where
// one replacement can produce what another looks for, the order of the calls matters.
void ReplaceAll(HBaseString& text, const char* from, const char* to) {
    text.Replace(from, static_cast<int>(std::strlen(from)), to, static_cast<int>(std::strlen(to)));
}

bool IsBlank(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Blanks off both ends; with full, also the full-width space, until nothing
// more comes off.
HString Trim(const HString& text, bool full) {
    const char* begin = text.GetText();
    const char* end = begin + text.GetLength();
    // Taking off one kind of space can uncover the other: a blank, a full-width space and another
    // blank before a word need two passes. The loop ends with the first pass that removes nothing.
    for (;;) {
        bool changed = false;
        while (begin < end && IsBlank(static_cast<unsigned char>(*begin))) {
            ++begin;
            changed = true;
        }
        // Blank bytes lie below 0x40, where no Shift_JIS second byte falls, so they can be taken
        // off the end without finding character borders.
        while (end > begin && IsBlank(static_cast<unsigned char>(end[-1]))) {
            --end;
            changed = true;
        }
        if (full) {
            // No border check is needed here, since begin moves only over whole characters and so
            // stands at the start of one.
            if (end - begin >= 2 && static_cast<unsigned char>(begin[0]) == 0x81 &&
                static_cast<unsigned char>(begin[1]) == 0x40) {
                begin += 2;
                changed = true;
            }
            // A trailing 81 40 counts only where it is a whole character.
            if (end - begin >= 2 && static_cast<unsigned char>(end[-2]) == 0x81 &&
                static_cast<unsigned char>(end[-1]) == 0x40) {
                // Only a walk from the front shows where characters begin. In 83 81 40 the last
                // two bytes look like a full-width space, but 83 81 is one character and 40 is
                // "@": the walk jumps from 83 to 40, misses end - 2, and nothing is removed.
                const char* p = begin;
                while (p < end - 2) p += HIsLeadByte(static_cast<unsigned char>(*p)) ? 2 : 1;
                if (p == end - 2) {
                    end -= 2;
                    changed = true;
                }
            }
        }
        if (!changed) break;
    }
    return HString(begin, static_cast<int>(end - begin));
}

// strcmp promises only the sign of its result, so this gives templates a fixed -1, 0 or 1.
int32_t Sign(int n) { return n < 0 ? -1 : (n > 0 ? 1 : 0); }

// Comparison ignoring ASCII case outside double-byte characters, over at
// most limit bytes (limit < 0: the whole texts).
int32_t CompareNoCase(const char* a, const char* b, int32_t limit) {
    // Second bytes are compared as they are, because 83 41 and 83 61 are different characters
    // although 41 and 61 are "A" and "a". The flag is followed in a alone: whenever the loop goes
    // on, both texts have matched so far, so it holds for b too.
    bool trail = false;
    for (int32_t i = 0; limit < 0 || i < limit; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (!trail) {
            if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
            if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        }
        // The bytes are unsigned, so double-byte characters sort after ASCII. With limit 3, "ABCx"
        // and "abcy" never reach this line with a difference and give 0.
        if (x != y) return x < y ? -1 : 1;
        // Both texts end here together, which also stops the loop when there is no limit or the
        // limit is longer than the texts.
        if (x == 0) return 0;
        trail = !trail && HIsLeadByte(static_cast<unsigned char>(a[i]));
    }
    return 0;
}

// Row heads of the 50-sound grid, then the grid read row by row (five places
// a row; the empty places give nothing).
const char* const kCapitalRows[] = {
    "\x82\xA0", "\x82\xA9", "\x82\xB3", "\x82\xBD", "\x82\xC8",
    "\x82\xCD", "\x82\xDC", "\x82\xE2", "\x82\xE7", "\x82\xED",
};
// Capital reaches the places 0 to 49, so the grid must keep fifty entries, with null holding each
// empty place so that later rows stay in step.
const char* const kCapitalGrid[] = {
    "\x82\xA0", "\x82\xA2", "\x82\xA4", "\x82\xA6", "\x82\xA8",  // a i u e o
    "\x82\xA9", "\x82\xAB", "\x82\xAD", "\x82\xAF", "\x82\xB1",  // ka
    "\x82\xB3", "\x82\xB5", "\x82\xB7", "\x82\xB9", "\x82\xBB",  // sa
    "\x82\xBD", "\x82\xBF", "\x82\xC2", "\x82\xC4", "\x82\xC6",  // ta
    "\x82\xC8", "\x82\xC9", "\x82\xCA", "\x82\xCB", "\x82\xCC",  // na
    "\x82\xCD", "\x82\xD0", "\x82\xD3", "\x82\xD6", "\x82\xD9",  // ha
    "\x82\xDC", "\x82\xDD", "\x82\xDE", "\x82\xDF", "\x82\xE0",  // ma
    "\x82\xE2", "\x82\xE4", "\x82\xE6", nullptr,    nullptr,     // ya yu yo
    "\x82\xE7", "\x82\xE8", "\x82\xE9", "\x82\xEA", "\x82\xEB",  // ra
    "\x82\xED", "\x82\xF0", "\x82\xF1", nullptr,    nullptr,     // wa wo n
};
const char kCapitalSigns[] = "\x8B\x4C\x8D\x86";  // 記号
const char kCapitalAll[] = "\x82\xB7\x82\xD7\x82\xC4";  // すべて

const HValue& Capital(int32_t n) {
    // 1 to 10 give the row heads and 11 to 60 the single places of the grid: 12 reads place 1, the
    // second sound of the first row. 49, 50, 59 and 60 fall on empty places. Numbers outside 1 to
    // 62, zero and negatives included, end at the text for everything.
    if (n >= 1 && n <= 10) return Text(kCapitalRows[n - 1]);
    if (n >= 11 && n <= 60) {
        const char* kana = kCapitalGrid[n - 11];
        return kana == nullptr ? HValue::Empty : Text(kana);
    }
    if (n == 61) return Text("ABC");
    if (n == 62) return Text(kCapitalSigns);
    return Text(kCapitalAll);
}

// Runs of ASCII spaces as one space, only when something follows them.
HString ShortenSpace(const HString& text) {
    HString out;
    const char* p = text.GetText();
    // Remembers a run of spaces until another character follows. "  a   b  " becomes " a b": the
    // leading run shrinks to one space, the trailing run is never written.
    bool pending = false;
    while (*p != '\0') {
        if (*p == ' ') {
            pending = true;
            ++p;
            continue;
        }
        if (pending) out.AppendChar(' ');
        pending = false;
        // A double-byte character is copied whole. A lead byte that ends the text is copied alone,
        // so that the pointer does not jump over the terminator.
        if (HIsLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') {
            out.AppendChars(p, 2);
            p += 2;
        } else {
            out.AppendChar(*p++);
        }
    }
    return out;
}

// A catalogue key is used as a printf format only when it holds no
// conversion or exactly one integer conversion (flags and width allowed,
// "%%" allowed); a key may come from a request, and any other conversion
// would read arguments that were never passed.
bool IsSafeIntegerFormat(const char* key) {
    // "msg%03d" and "50%%" pass; "%s", "%ld", "%.2d", "%*d" and two conversions do not.
    int conversions = 0;
    for (const char* p = key; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        // A key ending in a lone "%" is turned down here too, so the loop's own step never goes
        // past the terminator. Length modifiers fail as well, because the argument passed is a
        // plain 32-bit integer.
        if (*p != 'd' && *p != 'i' && *p != 'u' && *p != 'x' && *p != 'X' && *p != 'o') return false;
        if (++conversions > 1) return false;
    }
    return true;
}

// Looks up a message by a key that may carry a number: "msg%03d" with 7 asks for "msg007". A key
// that fails the format test is looked up exactly as written.
const HValue& GetResource(const HString& key, int32_t n) {
    HString name;
    if (IsSafeIntegerFormat(key.GetText())) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The first call only measures and the second writes, with one byte added for the
        // terminator. A negative size, which reports an error, leaves a buffer of one byte. A key
        // without a conversion simply ignores n, though its "%%" still becomes "%".
        const int size = std::snprintf(nullptr, 0, key.GetText(), n);
        std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 0) + 1);
        std::snprintf(buffer.data(), buffer.size(), key.GetText(), n);
#pragma GCC diagnostic pop
        name.AssignChars(buffer.data(), -1);
    } else {
        name = key;
    }
    // The finished name goes in as an argument to "%s", so a percent sign left in it is not read
    // as a format.
    return Text(GetMessageText("%s", name.GetText()));
}


// The template string functions, one handler each. A handler is called only
// with at least its entry's minimum of arguments; missing ones read as ""
// and 0.

const HValue& StrLen(const Arguments& args) { return Int(args.TextAt(0).GetLength()); }

const HValue& StrHead(const Arguments& args) {
    HString text = args.TextAt(0);
    int32_t n = args.IntAt(1);
    // The third argument stands in as the length when the second reads as 0.
    if (n == 0 && args.Count() > 2) n = args.IntAt(2);
    // With the HTML flag the text is cut as the reader sees it: entities
    // count as their characters, and come back escaped after the cut.
    const bool html = args.IntAt(3) != 0;
    if (html) {
        // "&amp;" must come last: "&amp;lt;" then becomes the text "&lt;", whereas decoding it
        // first would turn it into "<".
        ReplaceAll(text, "&lt;", "<");
        ReplaceAll(text, "&gt;", ">");
        ReplaceAll(text, "&quot;", "\"");
        ReplaceAll(text, "&nbsp;", " ");
        ReplaceAll(text, "&amp;", "&");
    }
    HString out;
    TruncateSjis(text.GetText(), n, out, 3, false);
    if (html) {
        // On the way back "&" must come first, or the ampersands of the entities added below would
        // be escaped again.
        ReplaceAll(out, "&", "&amp;");
        ReplaceAll(out, " ", "&nbsp;");
        ReplaceAll(out, "\"", "&quot;");
        ReplaceAll(out, ">", "&gt;");
        ReplaceAll(out, "<", "&lt;");
    }
    return Text(out);
}

const HValue& StrMid(const Arguments& args) {
    // Tests the count, not the value, so that a given 0 is kept while a missing argument means 3.
    const int32_t dots = args.Count() > 3 ? args.IntAt(3) : 3;
    HString out;
    const int32_t taken =
        MidSjis(args.TextAt(0).GetText(), args.IntAt(1), args.IntAt(2), out, dots, true);
    // Pages read how many bytes were taken from the request's "len".
    SetRequestInt("len", taken);
    return Text(out);
}

const HValue& StrTail(const Arguments& args) {
    const HString text = args.TextAt(0);
    int32_t n = args.IntAt(1);
    if (n <= 0) return HValue::Empty;
    // For a text of 10 bytes, n = 4 starts at 6. With n = 20 the start would be -10, so the whole
    // text is taken instead. n is positive here, so the subtraction cannot overflow.
    int32_t m = text.GetLength() - n;
    if (m < 0) {
        n = text.GetLength();
        m = 0;
    }
    HString out;
    MidSjis(text.GetText(), m, n, out, 0, true);
    return Text(out);
}

const HValue& StrFind(const Arguments& args) {
    const HString text = args.TextAt(0);
    const HString pattern = args.TextAt(1);
    bool found;
    if (args.IntAt(2) != 0) {
        found = HMbsFindNoCase(text.GetText(), pattern.GetText()) >= 0;
    } else {
        // An empty pattern counts as found in this search, since strstr then returns the start of
        // the text.
        found = std::strstr(text.GetText(), pattern.GetText()) != nullptr;
    }
    return found ? HValue::True : HValue::Empty;
}

const HValue& StrReplace(const Arguments& args) {
    HString text = args.TextAt(0);
    const HString from = args.TextAt(1);
    const HString to = args.TextAt(2);
    // An empty search text leaves the text unchanged.
    if (!from.IsEmpty()) text.Replace(from.GetText(), from.GetLength(), to.GetText(), to.GetLength());
    return Text(text);
}

const HValue& StrMidLong(const Arguments& args) {
    const HString text = args.TextAt(0);
    // A negative position reads from the start, and one at or past the end gives 0. For "abc123"
    // and 3 the number is read from "123".
    int32_t pos = args.IntAt(1);
    if (pos < 0) pos = 0;
    if (pos >= text.GetLength()) return Int(0);
    HValue number;
    number.SetCString(text.GetText() + pos);
    return Int(number.GetInt());
}

const HValue& StrCat(const Arguments& args) {
    HString text = args.TextAt(0);
    const HString tail = args.TextAt(1);
    text.AppendChars(tail.GetText(), tail.GetLength());
    return Text(text);
}

const HValue& Encode(const Arguments& args) {
    HString out;
    UrlEncodeSjis(args.TextAt(0).GetText(), out);
    return Text(out);
}

const HValue& JSEncode(const Arguments& args) {
    HString text = args.TextAt(0);
    JsEncodeString(text);
    return Text(text);
}

const HValue& CapitalOf(const Arguments& args) { return Capital(args.IntAt(0)); }

const HValue& Normalize(const Arguments& args) {
    const HString text = args.TextAt(0);
    // Room for as many bytes as the source has, plus the terminator: this relies on the normalised
    // text never being longer than its source.
    std::vector<char> out(static_cast<size_t>(text.GetLength()) + 1);
    HMbsNormalize(out.data(), text.GetText());
    return Text(out.data());
}

const HValue& DevideBySpace(const Arguments& args) {
    const HString text = args.TextAt(0);
    if (text.IsEmpty()) return HValue::Empty;
    HString first, rest;
    HSplitBySpace(text.GetText(), first, rest);
    // The text is split in two; a non-zero second argument picks the part after the space,
    // otherwise the part before it comes back.
    return Text(args.IntAt(1) != 0 ? rest : first);
}

const HValue& LineFeed(const Arguments&) { return Text("\n"); }

const HValue& Pack(const Arguments& args) {
    HString text = args.TextAt(0);
    // Base64 comes first because its "+", "/" and "=" have meanings of their own in a URL; the
    // second step encodes them. Unpack undoes the two steps in reverse order.
    Base64EncodeString(text);
    UrlEncodeString(text);
    return Text(text);
}

const HValue& UrlEncode(const Arguments& args) {
    HString text = args.TextAt(0);
    UrlEncodeString(text);
    return Text(text);
}

const HValue& Unpack(const Arguments& args) {
    HString text = args.TextAt(0);
    UrlDecodeString(text);
    // Decoding can produce a zero byte from "%00"; the length is cut back to the first one before
    // Base64 is decoded.
    text.SetLength(static_cast<int>(std::strlen(text.GetText())));
    Base64DecodeString(text);
    return Text(text.GetText());
}

const HValue& DecodeURLEncode(const Arguments& args) {
    HString text = args.TextAt(0);
    UrlDecodeString(text);
    // Handed over without a length, so the result ends at the first zero byte: "a%00b" gives "a".
    return Text(text.GetText());
}

const HValue& EscapeQuote(const Arguments& args) {
    HString text = args.TextAt(0);
    // Backslashes first: the step for quotes adds backslashes of its own, which must not be
    // doubled.
    ReplaceAll(text, "\\", "\\\\");
    ReplaceAll(text, "\"", "\\\"");
    return Text(text);
}

// "2024/05/06 07:08" becomes the date-time text "2024.05.06.07.08.0", a date
// alone "2024.05.06", given back as a text value.
const HValue& ConvertStrDate(const Arguments& args) {
    HString text = args.TextAt(0);
    if (text.IsEmpty()) return HValue::Empty;
    text.ReplaceChar('/', '.');
    // A colon is the sign that a time is present. Without one, spaces are left as they are and no
    // fraction is added.
    if (text.FindChar(':', 0) >= 0) {
        text.ReplaceChar(' ', '.');
        text.ReplaceChar(':', '.');
        text.AppendChars(".0", 2);
    }
    Result().SetText(text.GetText(), text.GetLength());
    return Result();
}

const HValue& LineMemo(const Arguments& args) {
    HString text = args.TextAt(0);
    // The pair goes first so that "a\r\nb" becomes "a b" with one space; the single characters
    // left over are handled after it.
    ReplaceAll(text, "\r\n", " ");
    text.ReplaceChar('\r', ' ');
    text.ReplaceChar('\n', ' ');
    return Text(text);
}

const HValue& StrTrim(const Arguments& args) {
    return Text(Trim(args.TextAt(0), args.IntAt(1) != 0));
}

const HValue& StrCompare(const Arguments& args) {
    return Int(Sign(std::strcmp(args.TextAt(0).GetText(), args.TextAt(1).GetText())));
}

const HValue& CompareNoCaseOf(const Arguments& args) {
    // A missing, zero or negative limit compares the whole texts.
    const int32_t n = args.Count() > 2 ? args.IntAt(2) : 0;
    return Int(CompareNoCase(args.TextAt(0).GetText(), args.TextAt(1).GetText(), n > 0 ? n : -1));
}

const HValue& ShortenSpaceOf(const Arguments& args) { return Text(ShortenSpace(args.TextAt(0))); }

const HValue& StrSanitize(const Arguments& args) {
    HString out;
    EscapeHtml(args.TextAt(0).GetText(), out);
    return Text(out);
}

const HValue& CensorURLFileName(const Arguments& args) {
    HString text = args.TextAt(0);
    CensorFileName(text, args.IntAt(1));
    return Text(text);
}

const HValue& StrEscSingleQuot(const Arguments& args) {
    HString text = args.TextAt(0);
    ReplaceAll(text, "'", "&#39;");
    return Text(text);
}

const HValue& StrEscAmpersand(const Arguments& args) {
    HString text = args.TextAt(0);
    EscapeAmpersand(text);
    return Text(text);
}

const HValue& GetResourceOf(const Arguments& args) {
    // A missing number means 1 here, not the 0 that IntAt would give.
    return GetResource(args.TextAt(0), args.Count() > 1 ? args.IntAt(1) : 1);
}

const HValue& CP932ToUTF8(const Arguments& args) {
    const HString text = args.TextAt(0);
    HString out;
    // A failed conversion gives the empty value, not the part converted so far.
    if (!HConvertSjisToUtf8(text.GetText(), text.GetLength(), out)) return HValue::Empty;
    return Text(out);
}

// The optional last argument names a request argument that receives 1 when
// every character converted, else 0.
const HValue& UTF8ToCP932(const Arguments& args) {
    const HString text = args.TextAt(0);
    HString out;
    const int ok = HConvertUtf8ToSjis(text.GetText(), text.GetLength(), out, args.IntAt(1));
    // The flag is the only sign of an incomplete conversion, since the converted text is returned
    // either way.
    if (args.Count() > 2) SetRequestInt(args.TextAt(2).GetText(), ok ? 1 : 0);
    return Text(out);
}

const HValue& UTF8ToNCR(const Arguments& args) {
    const HString text = args.TextAt(0);
    HString out;
    const int ok = HConvertUtf8ToCharRefs(text.GetText(), text.GetLength(), out);
    if (args.Count() > 1) SetRequestInt(args.TextAt(1).GetText(), ok ? 1 : 0);
    // Unlike UTF8ToCP932, a failure here drops the converted text and gives "".
    return ok ? Text(out) : Text("");
}

const HValue& EscapeJavaScriptString(const Arguments& args) {
    HString text = args.TextAt(0);
    // Backslashes come first, because each later step adds one that must stay single. Line breaks
    // become the two-character forms \r and \n, since a raw one would end a quoted JavaScript
    // string.
    ReplaceAll(text, "\\", "\\\\");
    ReplaceAll(text, "'", "\\'");
    ReplaceAll(text, "\"", "\\\"");
    ReplaceAll(text, "\r", "\\r");
    ReplaceAll(text, "\n", "\\n");
    return Text(text);
}

const HValue& BaseName(const Arguments& args) {
    // Kept in a local so that the text is still there while its file name part is copied into the
    // result.
    const HString path = args.TextAt(0);
    return Text(HGetFileNamePtr(path.GetText()));
}

// A string function: its name (any case in templates), the least number of
// arguments it needs (fewer give the empty value) and its handler.
struct StringFunction {
    const char* name;
    int32_t minimum;
    const HValue& (*run)(const Arguments& args);
};

// A new function needs a handler and an entry here. The minimum covers only what the handler
// cannot do without; with a minimum of 0 it also runs without arguments, on an empty text. Two
// names may share one handler, as EncodeURLEncode and JSEscape do.
constexpr StringFunction kStringFunctions[] = {
    {"StrLen", 1, StrLen},
    {"StrHead", 2, StrHead},
    {"StrMid", 3, StrMid},
    {"StrTail", 2, StrTail},
    {"StrFind", 2, StrFind},
    {"StrReplace", 3, StrReplace},
    {"StrMidLong", 2, StrMidLong},
    {"StrCat", 2, StrCat},
    {"Encode", 1, Encode},
    {"JSEncode", 1, JSEncode},
    {"Capital", 1, CapitalOf},
    {"Normalize", 1, Normalize},
    {"DevideBySpace", 1, DevideBySpace},
    {"LineFeed", 0, LineFeed},
    {"Pack", 0, Pack},
    {"EncodeURLEncode", 0, UrlEncode},
    {"JSEscape", 0, UrlEncode},
    {"Unpack", 0, Unpack},
    {"DecodeURLEncode", 0, DecodeURLEncode},
    {"EscapeQuote", 0, EscapeQuote},
    {"ConvertStrDate", 1, ConvertStrDate},
    {"LineMemo", 1, LineMemo},
    {"StrTrim", 1, StrTrim},
    {"StrCompare", 0, StrCompare},
    {"CompareNoCase", 2, CompareNoCaseOf},
    {"ShortenSpace", 1, ShortenSpaceOf},
    {"StrSanitize", 0, StrSanitize},
    {"CensorURLFileName", 0, CensorURLFileName},
    {"StrEscSingleQuot", 1, StrEscSingleQuot},
    {"StrEscAmpersand", 1, StrEscAmpersand},
    {"GetResource", 1, GetResourceOf},
    {"CP932ToUTF8", 1, CP932ToUTF8},
    {"UTF8ToCP932", 1, UTF8ToCP932},
    {"UTF8ToNCR", 1, UTF8ToNCR},
    {"EscapeJavaScriptString", 1, EscapeJavaScriptString},
    {"BaseName", 1, BaseName},
};

}  // namespace

HStringCommand& HStringCommand::Instance() {
    static HStringCommand* command = new HStringCommand();
    return *command;
}

const HValue& HStringCommand::Invoke(const char* name, HVector* vector) {
    // Built at the first call and kept for later ones.
    static const HNameTable<StringFunction> table(kStringFunctions);
    const StringFunction* function = table.Find(name);
    if (function == nullptr) return HValue::Empty;
    const Arguments args(vector);
    // A null vector counts as 0 arguments, so it still reaches the functions whose minimum is 0.
    if (args.Count() < function->minimum) return HValue::Empty;
    return function->run(args);
}
