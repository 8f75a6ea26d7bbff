/*
 * Cuts a statement line into words and reads the names embedded in text after a "$". Split walks
 * the text once, appends each word to the list the class inherits and sets the expression flag as
 * it goes; GetWord then reads the words back by position. ScanEmbedName keeps no state: the caller
 * owns the name and the position it moves forward.
 */
#include "script/HScriptWordList.h"

#include <cstring>

#include "VESKTools/HPool.h"

namespace {

bool IsNameByte(unsigned char c) { return IsScriptNameStart(c) || (c >= '0' && c <= '9'); }

bool IsParen(unsigned char c) { return c == '(' || c == ')'; }

// Made once and never freed, so the reference stays valid however late a caller uses it.
const HString& EmptyWord() {
    static const HString* empty = new HString();
    return *empty;
}

}  // namespace

void* HScriptWordList::operator new(size_t size) { return HPoolAlloc(size); }

void* HScriptWordList::operator new(size_t size, const std::nothrow_t&) noexcept {
    return HPoolAllocNoThrow(size);
}

void HScriptWordList::operator delete(void* p) { HPoolFree(p); }

void HScriptWordList::operator delete(void* p, const std::nothrow_t&) noexcept { HPoolFree(p); }

void HScriptWordList::Split(const char* text) {
    if (text == nullptr) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        if (IsScriptBlank(*p)) {
            ++p;
        } else if (IsParen(*p)) {
            AddTailChars(reinterpret_cast<const char*>(p), 1);
            ++p;
        } else if (*p == '"') {
            // The start lies past the opening quote, so neither quote enters the word. At the end
            // of the text there is no closing quote to skip, and stepping on would leave the text.
            const unsigned char* start = ++p;
            while (*p != '\0' && *p != '"') ++p;
            AddTailChars(reinterpret_cast<const char*>(start), static_cast<int32_t>(p - start));
            if (*p == '"') ++p;
        } else {
            // A quote inside a plain word is an ordinary byte: a"b c" gives the words a"b and c".
            const unsigned char* start = p;
            while (*p != '\0' && !IsScriptBlank(*p) && !IsParen(*p)) ++p;
            const int32_t length = static_cast<int32_t>(p - start);
            AddTailChars(reinterpret_cast<const char*>(start), length);
            // "a + b" sets the flag; "a+b", "-1" and a "+" that ends the text do not.
            if (length == 1 && (*start == '+' || *start == '-') && IsScriptBlank(*p)) {
                m_expression = true;
            }
        }
    }
}

const HString& HScriptWordList::GetWord(int32_t index) const {
    if (index < 0 || index >= GetCount()) return EmptyWord();
    return GetAt(FindIndex(index));
}

void ScanEmbedName(const char* text, bool dotted, HString& name, int32_t& position) {
    const unsigned char* start = reinterpret_cast<const unsigned char*>(text) + position;
    const unsigned char* p = start;
    if (!dotted) {
        while (IsNameByte(*p)) ++p;
        name.AssignChars(reinterpret_cast<const char*>(start), static_cast<int>(p - start));
        position += static_cast<int32_t>(p - start);
        return;
    }
    // Counts a closing "$", which is passed over but kept out of the name: "price$ x" gives
    // "price" and moves the position by 6, while "a.$b" is taken whole.
    int32_t consumed = 0;
    for (;;) {
        if (IsNameByte(*p) || *p == '.') {
            ++p;
        } else if (*p == '$' && p > start && p[-1] == '.') {
            ++p;
        } else {
            // A "$" that does not follow a "." closes the name ($price$).
            if (*p == '$') consumed = 1;
            break;
        }
    }
    name.AssignChars(reinterpret_cast<const char*>(start), static_cast<int>(p - start));
    position += static_cast<int32_t>(p - start) + consumed;
}
