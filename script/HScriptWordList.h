#ifndef SCRIPT_HSCRIPTWORDLIST_H_
#define SCRIPT_HSCRIPTWORDLIST_H_

// The words of one statement line, in order, and the line's expression flag
// (a word that is exactly "+" or "-" followed by a blank: the statement holds
// arithmetic). Owned by the statement line or flow built from it.

#include <cstddef>
#include <cstdint>
#include <new>

#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"

class HScriptWordList : public HStringList {
public:
    // In the small-block pool with its words, as the tree's items are
    // (HScriptItem): the plain form raises HBadAllocException when the pool
    // is exhausted, the nothrow form answers null.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p);
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

    // Splits a statement line after its apostrophe:
    // - blanks (space, 9 to 13) separate words; "(" and ")" are words of
    //   their own wherever they stand outside quotes;
    // - a double quote starts a quoted word that runs to the next double
    //   quote (no escapes), or to the end of the text, line break included;
    // - every other byte belongs to a plain word.
    // The words are appended to those already in the list.
    void Split(const char* text);

    // The word at index, "" past the end.
    const HString& GetWord(int32_t index) const;

    bool m_expression = false;
};

// Reads an embedded name after its "$", from text + position, and leaves the
// position after what it used.
// - Dotted form: letters, digits, "_", "." and "$". A "$" directly after a
//   "." belongs to the name (an indirect part); any other "$" ends the name
//   and is consumed with it. A final "." belongs to the name.
// - Simple form: letters, digits and "_".
void ScanEmbedName(const char* text, bool dotted, HString& name, int32_t& position);

// The bytes that separate words: space and the control characters 9 to 13.
inline bool IsScriptBlank(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
// The bytes that may start an embedded name after "$".
inline bool IsScriptNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

#endif  // SCRIPT_HSCRIPTWORDLIST_H_
