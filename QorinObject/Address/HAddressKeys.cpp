#include "QorinObject/Address/HAddressKeys.h"

#include <cstring>
#include <memory>
#include <new>

#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"

namespace {

using uchar = unsigned char;

// The name as a name key compares it: full-width digits and Latin letters
// to ASCII (letters small), the full-width space to an ASCII space, ASCII
// capitals to small letters; every other character unchanged. A lead byte
// without its trail byte at the end of the text is dropped rather than
// kept as half a character.
HString LowerName(const char* name) {
    HString out;
    const uchar* s = reinterpret_cast<const uchar*>(name);
    while (*s != 0) {
        if (HIsLeadByte(s[0])) {
            if (s[1] == 0) break;
            const uint32_t code = (static_cast<uint32_t>(s[0]) << 8) | s[1];
            if (code >= 0x824F && code <= 0x8258) {
                out += static_cast<char>('0' + (code - 0x824F));
            } else if (code >= 0x8260 && code <= 0x8279) {
                out += static_cast<char>('a' + (code - 0x8260));
            } else if (code >= 0x8281 && code <= 0x829A) {
                out += static_cast<char>('a' + (code - 0x8281));
            } else if (code == 0x8140) {
                out += ' ';
            } else {
                out.AppendChars(reinterpret_cast<const char*>(s), 2);
            }
            s += 2;
            continue;
        }
        out += static_cast<char>(*s >= 'A' && *s <= 'Z' ? *s + ('a' - 'A') : *s);
        ++s;
    }
    return out;
}

// True when offset falls on a character start of text (never between a
// lead byte and its trail byte).
bool IsCharBoundary(const HString& text, int32_t offset) {
    const uchar* s = reinterpret_cast<const uchar*>(text.GetText());
    int32_t i = 0;
    while (i < offset) i += HIsLeadByte(s[i]) && s[i + 1] != 0 ? 2 : 1;
    return i == offset;
}

// The text begins with the entry, cut at a character boundary.
bool BeginsWith(const HString& text, const HString& entry) {
    const int32_t n = entry.GetLength();
    return n <= text.GetLength() && std::memcmp(text.GetText(), entry.GetText(), n) == 0 &&
           IsCharBoundary(text, n);
}

// The text ends with the entry, which starts at a character boundary.
bool EndsWith(const HString& text, const HString& entry) {
    const int32_t n = entry.GetLength();
    const int32_t start = text.GetLength() - n;
    return start >= 0 && std::memcmp(text.GetText() + start, entry.GetText(), n) == 0 &&
           IsCharBoundary(text, start);
}

bool g_namedByFirstByte = true;

int FoldByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
}

// name is not empty. The lists are looked for among every value of the
// request at every key, and nearly every other name differs at its first
// byte: told here as the compare tells it (an empty item name, or a first
// byte that differs without regard to ASCII case, never compares equal).
bool IsNamed(const HProperty* item, const char* name) {
    if (g_namedByFirstByte &&
        (item->name.IsEmpty() || FoldByte(item->name.GetText()[0]) != FoldByte(name[0]))) {
        return false;
    }
    return item->name.CompareNoCase(name, -1) == 0;
}

}  // namespace

bool MakeReadingKey(const char* reading, HString& key) {
    const char* text = reading == nullptr ? "" : reading;
    // A buffer of its own: the reading may be the key's own text.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[std::strlen(text) + 1]);
    if (buffer == nullptr) throw HToolsException(__FILE__, __LINE__, 2);
    HMbsNormalize(buffer.get(), text);
    key = buffer.get();
    return !key.IsEmpty();
}

bool MakeNameKey(const char* name, HString& key, HItems<HProperty>& request, bool lowerCase) {
    HString w = lowerCase ? LowerName(name == nullptr ? "" : name) : HString(name);

    // The lists come from the request that asks (the page supplies them),
    // so two pages with different lists file one name differently; callers
    // that index and search by name keys pass the same lists.
    for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
        const HProperty* item = request.GetNext(pos);
        if (!IsNamed(item, "PrefixSuffix")) continue;
        const HString entry(item->value.GetText());
        HString rest;
        if (BeginsWith(w, entry)) {
            rest = w.MidToEnd(entry.GetLength());
            rest.TrimLeft();
        } else if (EndsWith(w, entry)) {
            rest = w.Left(w.GetLength() - entry.GetLength());
            rest.TrimRight();
        } else {
            continue;
        }
        if (!rest.IsEmpty()) w = rest;
        break;
    }

    for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
        const HProperty* item = request.GetNext(pos);
        if (!IsNamed(item, "Prefix")) continue;
        const HString entry(item->value.GetText());
        if (!BeginsWith(w, entry)) continue;
        key = w.MidToEnd(entry.GetLength());
        key.TrimLeft();
        if (!key.IsEmpty()) return true;
    }

    key = w;
    return !key.IsEmpty();
}

void SetNameKeyListsByFirstByte(bool on) { g_namedByFirstByte = on; }
