#include "QorinObject/Mail/HMailAddress.h"

#include <cstdint>
#include <cstring>

#include "VESKTools/HString.h"

namespace {

HString Trimmed(const HString& text) {
    HString out(text);
    out.TrimLeft();
    out.TrimRight();
    return out;
}

// The blanks TrimLeft and TrimRight cut.
inline bool IsBlankByte(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }

// out = the bytes [begin, end) with blanks cut at both ends.
void AssignTrimmed(HString& out, const char* begin, const char* end) {
    while (begin < end && IsBlankByte(static_cast<unsigned char>(*begin))) ++begin;
    while (end > begin && IsBlankByte(static_cast<unsigned char>(end[-1]))) --end;
    out.AssignChars(begin, static_cast<int>(end - begin));
}

// Whether text lies in the block of out (an out without a block holds none).
bool PointsInto(const char* text, const HString& out) {
    const int capacity = out.GetCapacity();
    if (capacity <= 0) return false;
    const auto at = reinterpret_cast<uintptr_t>(text);
    const auto own = reinterpret_cast<uintptr_t>(out.GetText());
    return at >= own && at < own + static_cast<uintptr_t>(capacity);
}

}  // namespace

void SplitMailAddressByCopies(const char* text, HString& name, HString& address) {
    const HString copy(text != nullptr ? text : "");
    const int32_t lt = copy.FindChar('<');
    const int32_t gt = copy.FindChar('>');
    const int32_t open = copy.FindChar('(');
    const int32_t close = copy.FindChar(')');
    const int32_t quote1 = copy.FindChar('"');
    const int32_t quote2 = quote1 >= 0 ? copy.FindChar('"', quote1 + 1) : -1;

    if (lt >= 0 && gt > lt) {
        address = copy.Mid(lt + 1, gt - lt - 1);
        if (quote2 > quote1 && quote1 >= 0) {
            name = copy.Mid(quote1 + 1, quote2 - quote1 - 1);
        } else {
            name = Trimmed(copy.Left(lt));
            if (name.IsEmpty()) name = Trimmed(copy.MidToEnd(gt + 1));
        }
    } else if (open >= 0 && close > open) {
        name = Trimmed(copy.Mid(open + 1, close - open - 1));
        address = Trimmed(copy.Left(open));
        if (address.IsEmpty()) address = copy.MidToEnd(close + 1);
    } else {
        address = copy;
    }
    address = Trimmed(address);
}

namespace {

// The split of the bytes from text up to limit (no NUL among them), or up to
// the first NUL for a null limit; name and address hold none of them.
void SplitInOneScan(const char* text, const char* limit, HString& name, HString& address) {
    // One pass finds the first of each mark as the separate searches would:
    // each steps over double-byte characters and stops at a lead byte
    // without its second byte, and the second quote is searched from just
    // after the first one.
    const char* lt = nullptr;
    const char* gt = nullptr;
    const char* open = nullptr;
    const char* close = nullptr;
    const char* quote1 = nullptr;
    const char* quote2 = nullptr;
    // The end of the text: its NUL, or limit where the text stops short of
    // one (a piece of a longer text).
    const auto atEnd = [limit](const char* at) {
        return limit != nullptr ? at == limit : *at == '\0';
    };
    const char* p = text;
    for (; !atEnd(p); ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (HIsLeadByte(c)) {
            if (atEnd(p + 1)) break;
            ++p;
            continue;
        }
        switch (c) {
            case '<': if (lt == nullptr) lt = p; break;
            case '>': if (gt == nullptr) gt = p; break;
            case '(': if (open == nullptr) open = p; break;
            case ')': if (close == nullptr) close = p; break;
            case '"':
                if (quote1 == nullptr) quote1 = p;
                else if (quote2 == nullptr) quote2 = p;
                break;
            default: break;
        }
    }
    // The text's end, where the separate searches would also have stopped
    // (a lead byte left alone still belongs to the text).
    const char* end = p;
    while (!atEnd(end)) ++end;

    if (lt != nullptr && gt != nullptr && gt > lt) {
        AssignTrimmed(address, lt + 1, gt);
        if (quote2 != nullptr) {
            name.AssignChars(quote1 + 1, static_cast<int>(quote2 - quote1 - 1));
        } else {
            AssignTrimmed(name, text, lt);
            if (name.IsEmpty()) AssignTrimmed(name, gt + 1, end);
        }
    } else if (open != nullptr && close != nullptr && close > open) {
        AssignTrimmed(name, open + 1, close);
        AssignTrimmed(address, text, open);
        if (address.IsEmpty()) AssignTrimmed(address, close + 1, end);
    } else {
        AssignTrimmed(address, text, end);
    }
}

}  // namespace

void SplitMailAddress(const char* text, HString& name, HString& address) {
    if (text == nullptr) text = "";
    // The outputs are written one after the other: a text inside either of
    // them (or one string for both) goes by the copy the other way makes.
    if (&name == &address || PointsInto(text, name) || PointsInto(text, address)) {
        SplitMailAddressByCopies(text, name, address);
        return;
    }
    SplitInOneScan(text, nullptr, name, address);
}

void SplitMailAddressChars(const char* text, int32_t length, HString& name, HString& address) {
    if (text == nullptr || length <= 0) {
        SplitMailAddress("", name, address);
        return;
    }
    const char* limit = text + length;
    if (&name == &address || PointsInto(text, name) || PointsInto(text, address) ||
        std::memchr(text, '\0', static_cast<size_t>(length)) != nullptr) {
        const HString piece(text, length);
        SplitMailAddress(piece.GetText(), name, address);
        return;
    }
    SplitInOneScan(text, limit, name, address);
}
