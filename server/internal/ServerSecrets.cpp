/*
 * Copies request texts with secret values masked and finds the login user. MaskSecretBody walks
 * the tags of an XML body and passes a body without any to MaskSecretArguments; both rebuild out
 * from empty and let IsSecretArgumentName decide by name.
 */
#include "server/internal/ServerSecrets.h"

#include <cstring>

#include "VESKTools/HString.h"
#include "server/HGeneralSystem.h"
#include "server/HRequestFields.h"
#include "server/HSystem.h"
#include "server/HUrlCoding.h"

namespace server_internal {

namespace {

// NUL ends a name too, which keeps the scan inside an unfinished tag's text.
bool IsXmlNameByte(char c) {
    return c != '\0' && c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\r' && c != '\n';
}

}  // namespace

HTarget* FindLoginUser() {
    auto* general = dynamic_cast<HGeneralSystem*>(HSystem::FindSystem());
    return general != nullptr ? general->GetLoginUser() : nullptr;
}

bool IsSecretArgumentName(const char* name) {
    if (name == nullptr) return false;
    return name[0] == '_' || IsPasswordFieldName(name);
}

void MaskSecretArguments(const char* query, HString& out) {
    out.SetLength(0);
    if (query == nullptr) return;
    const char* p = query;
    while (true) {
        const char* end = std::strchr(p, '&');
        const int length =
            end != nullptr ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
        // The search is bounded to this argument; in "a&b=1" the "=" of b must not be taken for a.
        const char* equals =
            static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(length)));
        bool masked = false;
        if (equals != nullptr) {
            HString name(p, static_cast<int>(equals - p));
            UrlDecodeString(name);
            if (IsSecretArgumentName(name.GetText())) {
                // The name is copied as it was sent, not decoded: "Pass%77ord=x" becomes
                // "Pass%77ord=***".
                out.AppendChars(p, static_cast<int>(equals - p) + 1);
                out.AppendChars(kMaskedValue, -1);
                masked = true;
            }
        }
        // Empty arguments add nothing, but their "&" is still written, so "a=1&&b=2" comes out
        // unchanged.
        if (!masked && length > 0) out.AppendChars(p, length);
        if (end == nullptr) break;
        out.AppendChar('&');
        p = end + 1;
    }
}

void MaskSecretBody(const char* body, HString& out) {
    out.SetLength(0);
    if (body == nullptr) return;
    if (std::strchr(body, '<') == nullptr) {
        MaskSecretArguments(body, out);
        return;
    }
    const char* p = body;
    while (*p != '\0') {
        const char* open = std::strchr(p, '<');
        if (open == nullptr) {
            out.AppendChars(p, -1);
            break;
        }
        const char* nameStart = open + 1;
        const char* nameEnd = nameStart;
        while (IsXmlNameByte(*nameEnd)) ++nameEnd;
        const char* close = std::strchr(nameEnd, '>');
        // End tags, declarations, comments and self-closing tags open no text to mask, so they are
        // copied through; the same goes for a tag without ">".
        if (*nameStart == '/' || *nameStart == '?' || *nameStart == '!' || close == nullptr ||
            close[-1] == '/') {
            const char* next = close != nullptr ? close + 1 : nameEnd;
            if (next == open) next = open + 1;
            out.AppendChars(p, static_cast<int>(next - p));
            p = next;
            continue;
        }
        // The local name is the part after a namespace prefix.
        HString name(nameStart, static_cast<int>(nameEnd - nameStart));
        const int colon = name.ReverseFindChar(':');
        if (colon >= 0) name.Delete(0, colon + 1);
        out.AppendChars(p, static_cast<int>(close + 1 - p));
        p = close + 1;
        if (IsSecretArgumentName(name.GetText())) {
            // Everything up to the next "<", or to the end without one, is replaced. The mask is
            // written for an empty element too, so the output does not tell whether a value was
            // given.
            const char* textEnd = std::strchr(p, '<');
            out.AppendChars(kMaskedValue, -1);
            p = textEnd != nullptr ? textEnd : p + std::strlen(p);
        }
    }
}

}  // namespace server_internal
