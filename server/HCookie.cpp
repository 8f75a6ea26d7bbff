/*
 * Reads cookies from the request's HTTP_COOKIE text and writes "Set-Cookie:" lines to the program
 * output. One pair reader, ForEachCookiePair, serves the look-ups and the header parser, and one
 * writer, WriteSetCookieHeaderSameSite, forms every line, deletions included. Both sides pass
 * names through EncodeCookieName, so a name is looked up in the form it was written. The list of
 * deleted names and the secure flag are shared state that lasts until ResetCookieState; a name on
 * that list reads as missing in GetCookieValue, although the request's text still holds it.
 */
#include "server/HCookie.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "VESKTools/HOutput.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HValue.h"
#include "server/HEnv.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HStringOps.h"
#include "server/internal/ServerText.h"

using server_internal::AppendWithoutLineBreaks;
using server_internal::GetEnvOrEmpty;

namespace {

// Process-wide cookie state: names deleted in this run, and whether cookies
// carry "secure" (-1 until the first line is written).
struct CookieState {
    // Names as the caller gave them, before encoding; look-ups have to ask with that same form.
    HStringList deleted;
    int secure = -1;
};

CookieState& State() {
    // Made on first use and never destroyed, so it can still be used while other static objects
    // are torn down at exit.
    static CookieState* state = new CookieState();
    return *state;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void Trim(HString& text) {
    text.TrimLeft();
    text.TrimRight();
}

// A name that could end the pair or the line early, or split it, is never
// written: it would turn the rest into attributes of the browser's reading.
bool IsWritableName(const HString& name) {
    for (int i = 0; i < name.GetLength(); ++i) {
        unsigned char c = static_cast<unsigned char>(name.GetAt(i));
        if (c == '=' || c == ';' || c == ',' || c == ' ' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Bytes such as 0x80, 0xA0 and 0xFD lie outside the three ranges and do not cause encoding by
// themselves.
bool NeedsEncoding(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xA1 && c <= 0xDF) || (c >= 0xE0 && c <= 0xFC);
}

void AppendExpiry(HString& line, time_t expires) {
    // English names whatever the locale: browsers read only these.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm utc;
    // A time that cannot be converted adds no expiry at all. A time of 0 gives "; expires=Thu,
    // 01-Jan-1970 00:00:00 GMT".
    if (gmtime_r(&expires, &utc) == nullptr) return;
    char text[64];
    std::snprintf(text, sizeof(text), "; expires=%s, %02d-%s-%04d %02d:%02d:%02d GMT",
                  kDays[utc.tm_wday % 7], utc.tm_mday, kMonths[utc.tm_mon % 12],
                  utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    line.AppendChars(text, -1);
}

bool SecureFlag() {
    int& secure = State().secure;
    // The script URL is examined once and the answer kept for later lines; without a server or a
    // URL the answer is false. The comparison is case-sensitive.
    if (secure < 0) {
        HString url;
        HServer* server = HServerContext::Instance().GetServer();
        secure = server != nullptr && server->GetScriptURL(url) &&
                 std::strncmp(url.GetText(), "https://", 8) == 0;
    }
    return secure != 0;
}

// The path attribute's text: null gives the default path.
bool CookiePath(const char* path, HString& out) {
    out.SetLength(0);
    if (path != nullptr) {
        AppendWithoutLineBreaks(out, path);
        // An empty path answers false, which makes the writer leave the attribute out instead of
        // falling back to the default.
        return !out.IsEmpty();
    }
    HServer* server = HServerContext::Instance().GetServer();
    if (server != nullptr && !server->GetDefaultCookiePath().IsEmpty()) {
        out = server->GetDefaultCookiePath();
        return true;
    }
    return GetScriptDirectory(out);
}

bool IsDeleted(const char* name) {
    return State().deleted.FindChars(name) != nullptr;
}

// "a.b.c.d" with four labels that each read as a number below 256.
bool IsDottedIPv4(const HString& host) {
    int labels = 0;
    const char* p = host.GetText();
    for (;;) {
        char* end = nullptr;
        // strtol would also accept leading blanks and a sign, so each label must begin with a
        // digit. This also rejects an empty host, an empty label and a trailing dot.
        if (*p < '0' || *p > '9') return false;
        long number = std::strtol(p, &end, 10);
        if (number > 255) return false;
        ++labels;
        if (*end == '\0') return labels == 4;
        if (*end != '.' || labels == 4) return false;
        p = end + 1;
    }
}

}  // namespace

namespace {

// The value rule of the pair reader: blanks trimmed, then one pair of
// enclosing double quotes removed and the blanks trimmed again.
void CleanValue(HString& value) {
    Trim(value);
    int length = value.GetLength();
    // The minimum length of 2 keeps a lone quote from counting as both the opening and the closing
    // one.
    if (length >= 2 && value.GetAt(0) == '"' && value.GetAt(length - 1) == '"') {
        value = HString(value.GetText() + 1, length - 2);
        Trim(value);
    }
}

bool SplitPair(const char* begin, const char* end, HString& name, HString& value) {
    // The search stops at the pair's end, so a pair without "=" cannot borrow one from the next.
    // The first "=" splits: "a=b=c" gives the name "a" and the value "b=c".
    const char* equals = static_cast<const char*>(std::memchr(begin, '=', end - begin));
    if (equals == nullptr) return false;
    name.AssignChars(begin, static_cast<int>(equals - begin));
    Trim(name);
    value.AssignChars(equals + 1, static_cast<int>(end - equals - 1));
    CleanValue(value);
    return true;
}

}  // namespace

void ForEachCookiePair(const char* text,
                       const std::function<bool(const HString&, const HString&)>& visit) {
    if (text == nullptr) return;
    const char* start = text;
    bool quoted = false;
    HString name;
    HString value;
    // For the text a=1; b="x;y"; c the visitor gets a with 1, then b with x;y, since the ";"
    // inside quotes does not end the pair; c has no "=" and is skipped.
    for (const char* p = text;; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            continue;
        }
        bool last = *p == '\0';
        // The closing null byte ends the scan even inside quotes; a ";" ends a pair only outside
        // them.
        if (!last && (*p != ';' || quoted)) continue;
        // The last pair counts only when the text does not end inside quotes.
        if (!(last && quoted) && SplitPair(start, p, name, value) && !visit(name, value)) return;
        if (last) return;
        start = p + 1;
    }
}

void EncodeCookieName(const char* name, HString& out) {
    out = name != nullptr ? name : "";
    for (const char* p = out.GetText(); *p != '\0'; ++p) {
        if (NeedsEncoding(static_cast<unsigned char>(*p))) {
            UrlEncodeString(out);
            // p points into the text that was just re-encoded, so the scan must not go on after
            // this call.
            return;
        }
    }
}

void WriteSetCookieHeader(const char* name, const char* value, time_t expires, const char* path,
                          const char* domain, bool httpOnly) {
    WriteSetCookieHeaderSameSite(name, value, expires, path, domain, httpOnly, nullptr);
}

void WriteSetCookieHeaderSameSite(const char* name, const char* value, time_t expires,
                                  const char* path, const char* domain, bool httpOnly,
                                  const char* sameSite) {
    if (name == nullptr || *name == '\0') return;
    HString encoded;
    EncodeCookieName(name, encoded);
    // The check runs on the encoded name, the form that goes into the line, and comes before any
    // output, so a refused name writes nothing.
    if (!IsWritableName(encoded)) return;
    bool secure = SecureFlag();

    HString line("Set-Cookie: ");
    line.AppendChars(encoded.GetText(), encoded.GetLength());
    line.AppendChar('=');
    // The value ends at its first ";": the browser would end it there too,
    // and the rest could only add attributes the caller never asked for.
    const char* text = value != nullptr ? value : "";
    const char* semicolon = std::strchr(text, ';');
    HString cut(text, semicolon != nullptr ? static_cast<int>(semicolon - text) : -1);
    bool emptyValue = *text == '\0';
    AppendWithoutLineBreaks(line, cut.GetText());
    // Trailing blanks are cut from the line as a whole. The "=" after the name stops the loop at
    // the latest, so an empty or blank value cannot eat into the name.
    int length = line.GetLength();
    while (length > 0 && IsBlank(line.GetAt(length - 1))) --length;
    if (length > 0 && line.GetAt(length - 1) == ';') --length;
    line.Truncate(length);

    // An empty value deletes: its line always carries 1 January 1970.
    if (emptyValue) expires = 0;
    // With a value present, 0 means no expiry attribute, hence a session cookie. A deletion also
    // carries 0 but needs its date written, so it is tested separately.
    if (expires != 0 || emptyValue) AppendExpiry(line, expires);
    HString attribute;
    if (CookiePath(path, attribute)) {
        line.AppendChars("; path=", -1);
        line.AppendChars(attribute.GetText(), attribute.GetLength());
    }
    if (domain != nullptr && *domain != '\0') {
        line.AppendChars("; domain=", -1);
        AppendWithoutLineBreaks(line, domain);
    }
    if (secure) line.AppendChars("; secure", -1);
    if (httpOnly) line.AppendChars("; HttpOnly", -1);
    if (sameSite != nullptr && *sameSite != '\0') {
        line.AppendChars("; SameSite=", -1);
        AppendWithoutLineBreaks(line, sameSite);
    }
    line.AppendChars("\r\n", 2);
    WriteOutput(line.GetText());
}

void DeleteCookie(const char* name, const char* path, const char* domain) {
    WriteSetCookieHeader(name, "", 0, path, domain, false);
    // The name is recorded unencoded, because IsDeleted compares with the caller's form.
    if (name != nullptr) State().deleted.AddTailChars(name, -1);
}

bool GetCookieValue(const char* name, HString& out) {
    out.SetLength(0);
    if (name == nullptr || *name == '\0' || IsDeleted(name)) return false;
    const char* header = GetEnvOrEmpty("HTTP_COOKIE");
    if (*header == '\0') return false;
    HString encoded;
    EncodeCookieName(name, encoded);
    bool found = false;
    ForEachCookiePair(header, [&](const HString& key, const HString& value) {
        // In the visitor true means go on and false means stop, so the first matching pair wins.
        if (key.CompareNoCase(encoded.GetText(), -1) != 0) return true;
        out = value;
        found = true;
        return false;
    });
    return found;
}

// Unlike GetCookieValue, this does not empty the list first: found values are added behind those
// already there.
int GetCookieValues(const char* name, HStringList& out) {
    const char* header = GetEnvOrEmpty("HTTP_COOKIE");
    if (*header == '\0') return 0;
    HString encoded;
    EncodeCookieName(name, encoded);
    int count = 0;
    ForEachCookiePair(header, [&](const HString& key, const HString& value) {
        if (key.CompareNoCase(encoded.GetText(), -1) == 0) {
            out.AddTail(value);
            ++count;
        }
        return true;
    });
    return count;
}

bool ParseCookieHeader(const char* text, HHashMapStringToString& out) {
    if (text == nullptr || *text == '\0') return false;
    // Set before the first pair is stored, so that names differing only in case share one entry.
    out.SetCaseSensitive(false);
    bool stored = false;
    ForEachCookiePair(text, [&](const HString& key, const HString& value) {
        // A pair such as "=x" has an empty name; it is passed over and does not count as stored.
        if (key.IsEmpty()) return true;
        out.SetAt(key.GetText(), value.GetText());
        stored = true;
        return true;
    });
    return stored;
}

void DeleteCookieInAllDomains(const char* name) {
    HServer* server = HServerContext::Instance().GetServer();
    HString url;
    if (server == nullptr || !server->GetScriptURL(url)) return;
    int scheme = url.Find("://", 0);
    if (scheme < 0) return;
    HString host(url.GetText() + scheme + 3);
    int end = host.FindChar(':', 0);
    if (end < 0) end = host.FindChar('/', 0);
    if (end < 0) return;
    host.Truncate(end);
    // A numeric address has no parent domains, so there is nothing to delete for it.
    if (IsDottedIPv4(host)) return;

    HString directory;
    GetScriptDirectory(directory);
    // Every parent domain, from the last label on; the full host itself is
    // not one of them. For each, every directory level of the script's path
    // from the deepest, then "/".
    const char* hostText = host.GetText();
    const char* dirText = directory.GetText();
    // For the host "a.b.c" and the directory "/x/y/" the domains are ".c" and then ".b.c", each
    // with the paths "/x/y/", "/x/" and "/": six lines. The inner loop stops before index 0, so
    // "/" is written just once per domain, by the call after it.
    for (int dot = host.GetLength() - 1; dot > 0; --dot) {
        if (hostText[dot] != '.') continue;
        HString domain(hostText + dot);
        for (int slash = directory.GetLength() - 1; slash > 0; --slash) {
            if (dirText[slash] != '/') continue;
            HString path(dirText, slash + 1);
            WriteSetCookieHeader(name, "", 0, path.GetText(), domain.GetText(), false);
        }
        WriteSetCookieHeader(name, "", 0, "/", domain.GetText(), false);
    }
    // The check keeps the name from being listed twice. The early returns above leave the name
    // unmarked, so it can still be read.
    if (name != nullptr && !IsDeleted(name)) State().deleted.AddTailChars(name, -1);
}

void ResetCookieState() {
    State().deleted.RemoveAll();
    // Makes the next written line examine the script URL again.
    State().secure = -1;
}

// --- HCookie. --------------------------------------------------------------------

const HValue& HCookie::GetValue(const char* name) {
    // The answer can be ignored: GetCookieValue empties the text first, so a missing or deleted
    // cookie gives the empty text. The next call overwrites the shared result.
    HString text;
    GetCookieValue(name, text);
    SharedResult.SetText(text.GetText());
    return SharedResult;
}

void HCookie::SetValue(const char* name, const HValue& value) {
    HServer* server = HServerContext::Instance().GetServer();
    // A cookie is itself a header line, so it can no longer be sent once the header is out.
    if (server != nullptr && server->HeadersWritten()) return;
    HString text(value.GetText());
    // Only the response changes: GetValue goes on answering from the request's text in this run,
    // also after an empty text was set, since the name does not enter the deleted list.
    WriteSetCookieHeader(name, text.GetText(), 0, nullptr, nullptr, false);
}
