#ifndef SERVER_HCOOKIE_H_
#define SERVER_HCOOKIE_H_

// Cookies: reading the request's HTTP_COOKIE and writing "Set-Cookie:"
// header lines through the program output (before the server ends the
// response header). The deleted-cookie list and the secure flag are
// process-wide. HCookie is the template object "Cookie", owned by the
// system object.
//
// Names holding a Shift_JIS lead byte or a half-width katakana byte are
// URL-encoded whole, both when written and when looked up; values are
// neither encoded nor decoded.

#include <ctime>
#include <functional>

#include "VESKTools/HHashMap.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"

class HStringList;

// Writes one line "Set-Cookie: name=value; expires=...; path=...;
// domain=...; secure; HttpOnly\r\n" (attributes in that order, each only
// when it applies). Nothing for a null or empty name, or for a name that
// holds "=", ";", ",", a blank or a control byte. The value is cut at its
// first ";" (the browser ends it there anyway; what follows could only be
// injected attributes), CR and LF become spaces, trailing blanks go. An
// empty value always expires at 1 January 1970. A null path takes the
// server's DefaultCookiePath, else the script directory; an empty path
// writes none.
void WriteSetCookieHeader(const char* name, const char* value, time_t expires, const char* path,
                          const char* domain, bool httpOnly);
// As WriteSetCookieHeader, with "; SameSite=" and `sameSite` last when
// `sameSite` is not empty ("Lax": the browser keeps the cookie from
// requests that pages of other sites send, but for plain links).
void WriteSetCookieHeaderSameSite(const char* name, const char* value, time_t expires,
                                  const char* path, const char* domain, bool httpOnly,
                                  const char* sameSite);
// Writes a deleting line and adds the name to the deleted-cookie list.
void DeleteCookie(const char* name, const char* path, const char* domain);
// The value of the first cookie of that name (ASCII case ignored) in
// HTTP_COOKIE; false for a missing cookie and for a name deleted earlier in
// the run. out is emptied first.
bool GetCookieValue(const char* name, HString& out);
// Appends the value of every cookie of that name, in header order; answers
// the number found. The deleted-cookie list is not consulted.
int GetCookieValues(const char* name, HStringList& out);
// Stores the pairs of a cookie header text into the map, whose keys become
// case-insensitive (a later pair replaces an earlier one; present entries
// stay). True when at least one pair was stored.
bool ParseCookieHeader(const char* text, HHashMapStringToString& out);
// The name as written and looked up: URL-encoded whole when it holds a
// byte 0x81-0x9F, 0xA1-0xDF or 0xE0-0xFC, else unchanged.
void EncodeCookieName(const char* name, HString& out);
// Deleting lines for every parent domain of the script URL's host and every
// directory level of the script's path, then "/". Nothing for a dotted IPv4
// host or a URL without a host.
void DeleteCookieInAllDomains(const char* name);

// Calls `visit(name, value)` for each pair of a cookie header text: pairs
// end at ";" outside double quotes, a pair without "=" is skipped, the name
// and value are trimmed of blanks and the value then loses one pair of
// enclosing double quotes (and is trimmed again). A last pair that ends
// inside quotes is dropped. The visitor answers false to stop.
void ForEachCookiePair(const char* text,
                       const std::function<bool(const HString& name, const HString& value)>& visit);

// Clears the deleted-cookie list and the secure flag (tests).
void ResetCookieState();

// The template object "Cookie".
class HCookie : public HObject {
public:
    // The cookie of that name as a typed value (as HValue::SetText reads
    // text); the empty text when missing. The result is shared.
    const HValue& GetValue(const char* name) override;
    // Writes a session cookie on the default path (a deleting line for an
    // empty text); nothing once the response header has been written.
    void SetValue(const char* name, const HValue& value) override;
};

#endif  // SERVER_HCOOKIE_H_
