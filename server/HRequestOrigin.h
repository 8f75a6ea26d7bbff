#ifndef SERVER_HREQUESTORIGIN_H_
#define SERVER_HREQUESTORIGIN_H_

// Where a web request comes from: the host that its Origin header (or,
// without one, its Referer) names, against the request's own host. A page
// of another site can make the browser post a form, cookies included, to
// this one; such a request must not change stored data.

#include "VESKTools/HString.h"

// True when `source` (an Origin value such as "http://host:8080", or a
// Referer URL) names the same host and port as `ownHost`, the request's own
// "name[:port]" (a bracketed IPv6 literal as name). Only http and https
// sources can match; "null", a malformed text and one with user
// information never do. Host names compare without ASCII case. When
// `ownHost` has no port, the browser reached the default port of the
// scheme it used, so the source must name its own scheme's default port.
bool IsSameHostSource(const char* source, const char* ownHost);

// The request's own host as the CGI environment passes it: HTTP_HOST, or
// without it SERVER_NAME and, when set, ":" and SERVER_PORT; empty when
// neither is known.
void GetRequestHost(HString& out);

// True when the request carries an Origin (else a Referer) that does not
// name the request's own host (IsSameHostSource). A request with neither
// header (command-line tools, old clients) is not judged: false.
bool IsCrossSiteRequest();

#endif  // SERVER_HREQUESTORIGIN_H_
