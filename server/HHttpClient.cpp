/*
 * Runs HTTP/1.0 requests for templates over a socket inherited from CSocketIO and collects each
 * reply in an HHttpResponse. HHttpService gathers settings and headers in a client created on
 * first use, passes "Request" to its Send, keeps the error code and then drops the client. Send
 * parses the URL, builds the whole request text, connects directly or through the proxy, sends,
 * and reads until the connection yields no more data; a 3xx status repeats this with the Location
 * URL. Received blocks pass through Feed, which splits header from body, and Finish must follow
 * the last block. Texts placed in a request are checked for CR, LF and NUL before they are sent.
 */
#include "server/HHttpClient.h"

#include <cstring>
#include <string>

#include "VESKTools/HDigest.h"
#include "VESKTools/HVector.h"
#include "server/HStringOps.h"
#include "server/internal/ServerText.h"

namespace {

using server_internal::ReadPort;

// A null name matches no key, so callers need no null check of their own.
bool Is(const char* name, const char* key) {
    return name != nullptr && HStrCmpNoCase(name, key) == 0;
}

// Pointer and length are taken together, so a NUL inside the text stays visible to
// HasControlBreak. The view is valid only while the string is unchanged.
std::string_view View(const HBaseString& text) {
    return std::string_view(text.GetText(), static_cast<size_t>(text.GetLength()));
}

// CR, LF or NUL would end a request line early and let the text add lines.
bool HasControlBreak(std::string_view text) {
    // The explicit length 3 puts the NUL into the searched set; built from the bare literal, the
    // view would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A null result marks an unsupported method. Transact tests for it before BuildRequest, which puts
// the name into a std::string unchecked.
const char* MethodName(int32_t method) {
    switch (method) {
        case kHttpHead: return "HEAD";
        case kHttpGet: return "GET";
        case kHttpPost: return "POST";
        default: return nullptr;
    }
}

// The whole text of a value, NUL bytes of a string included.
HString ValueText(const HValue& value) {
    if (value.GetType() == HValue::TYPE_STRING) return HString(value.GetString());
    return HString(value.GetText());
}

bool SameOrigin(const HHttpClient::Url& a, const HHttpClient::Url& b) {
    return a.tls == b.tls && a.port == b.port && a.host.CompareNoCase(b.host.GetText(), -1) == 0;
}

}  // namespace

// --- HHttpResponse. ---------------------------------------------------------

HHttpResponse::HHttpResponse() { MimeBufferInit(&m_body); }

HHttpResponse::~HHttpResponse() { MimeBufferFree(&m_body); }

// The pending bytes and the flag go together with the header. If m_headersDone stayed true, Feed
// would take the next reply's status line for body bytes.
void HHttpResponse::Clear() {
    m_header.clear();
    m_pending.clear();
    m_headersDone = false;
    MimeBufferClear(&m_body);
}

void HHttpResponse::AppendBody(const char* data, uint32_t length) {
    // Once an error is recorded, later blocks are dropped, so the body stays a prefix of the reply
    // without a gap in it.
    if (length == 0 || m_body.error != 0) return;
    // Grow geometrically so that a large body is not copied once per step.
    const uint64_t need = static_cast<uint64_t>(m_body.length) + length + 1;
    if (need > m_body.capacity) {
        // Starts at the grow step or at twice the current capacity and doubles until the need
        // fits. With a capacity of 65536, a full body and 100 new bytes the need is 65637, and
        // doubling once to 131072 covers it, provided the grow step is no larger than the
        // capacity.
        uint64_t size = m_body.capacity < kMimeBufferGrowStep ? kMimeBufferGrowStep
                                                              : m_body.capacity * 2ULL;
        while (size < need) size *= 2;
        // Near the 32-bit limit doubling may overshoot although the data itself would fit, so the
        // exact need is tried before giving up. The sizes are 64-bit so that these comparisons
        // cannot wrap.
        if (size > UINT32_MAX - 1) size = need;
        if (size > UINT32_MAX - 1) {
            m_body.error = kMailErrNoMemory;
            return;
        }
        MimeBufferReserve(&m_body, static_cast<uint32_t>(size));
        if (m_body.error != 0) return;
    }
    MimeBufferAppend(&m_body, data, length);
}

// Until the empty line arrives, bytes collect in m_pending, since a block may end anywhere, even
// inside a status line. After that, blocks go straight to the body.
void HHttpResponse::Feed(const char* data, uint32_t length) {
    if (data == nullptr || length == 0) return;
    if (m_headersDone) {
        AppendBody(data, length);
        return;
    }
    const size_t before = m_pending.size();
    m_pending.append(data, length);
    const std::string_view all = m_pending;
    // The separator may straddle the previous block.
    const size_t from = before > 3 ? before - 3 : 0;
    // The search resumes three bytes before the new block, the longest part of the separator that
    // could already be there. Example: 10 pending bytes end in CR LF CR and the block is LF "abc";
    // the search starts at 7 and finds the separator at 7, so the body starts at 11 with "abc".
    const size_t end = all.find("\r\n\r\n", from);
    if (end == std::string_view::npos) return;
    // The header is kept without the separator, so its last line has no CR LF; FindField allows
    // for that.
    m_header.assign(all.data(), end);
    m_headersDone = true;
    const size_t rest = end + 4;
    if (rest < all.size()) {
        AppendBody(all.data() + rest, static_cast<uint32_t>(all.size() - rest));
    }
    // Cleared only now, because the view "all" points into m_pending while the header and the
    // first body bytes are copied.
    m_pending.clear();
}

// Does nothing when the empty line was seen. Otherwise m_header is still empty since Clear, and
// the swap hands it all the pending bytes, leaving the body empty.
void HHttpResponse::Finish() {
    if (m_headersDone) return;
    m_header.swap(m_pending);
    m_pending.clear();
}

void HHttpResponse::SetReply(const char* data, uint32_t length) {
    Clear();
    Feed(data, length);
    Finish();
}

// For "HTTP/1.0 404 Not Found" the two spaces enclose "404" and the loop builds 4, 40, 404. A
// non-digit ends the number early, and no digit at all gives 0.
int32_t HHttpResponse::GetStatus() const {
    const std::string_view text = m_header;
    const size_t first = text.find(' ');
    if (first == std::string_view::npos) return 0;
    const size_t second = text.find(' ', first + 1);
    if (second == std::string_view::npos) return 0;
    int32_t status = 0;
    // The leading digits; more than nine of them are no status code.
    for (size_t i = first + 1, n = 0; i < second && n < 9; ++i, ++n) {
        const char c = text[i];
        if (c < '0' || c > '9') break;
        status = status * 10 + (c - '0');
    }
    return status;
}

bool HHttpResponse::FindField(const char* name, HString& out) const {
    out.AssignChars("", 0);
    if (name == nullptr) return false;
    // The leading CR LF ties the name to the start of a line, so "Location" is not found inside
    // "Content-Location:". It also means that the first line, the status line, is never matched.
    const std::string key = std::string("\r\n") + name + ":";
    const std::string_view text = m_header;
    const size_t at = text.find(key);
    if (at == std::string_view::npos) return false;
    size_t start = at + key.size();
    size_t end = text.find("\r\n", start);
    // The last header line ends with the text itself, not with CR LF.
    if (end == std::string_view::npos) end = text.size();
    while (start < end && IsBlank(text[start])) ++start;
    while (end > start && IsBlank(text[end - 1])) --end;
    out.AssignChars(text.data() + start, static_cast<int>(end - start));
    return true;
}

// The result lives in m_result, so the next call overwrites what an earlier reference shows. The
// three reserved names are tested first, and a header field called "Status", for instance, is
// therefore reachable only through FindField.
const HValue& HHttpResponse::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    if (Is(name, "Body")) {
        m_result.SetChars(reinterpret_cast<const char*>(m_body.data),
                          m_body.data != nullptr ? static_cast<int32_t>(m_body.length) : 0);
        return m_result;
    }
    if (Is(name, "Header")) {
        m_result.SetChars(m_header.data(), static_cast<int32_t>(m_header.size()));
        return m_result;
    }
    if (Is(name, "Status")) {
        m_result.SetInt(GetStatus());
        return m_result;
    }
    HString value;
    if (!FindField(name, value)) return HValue::Empty;
    m_result.SetString(value);
    return m_result;
}

// --- HHttpClient. -----------------------------------------------------------

HHttpClient::HHttpClient() {
    // growStep comes from the socket base class; it is set here so that replies are read in blocks
    // of kReceiveBlock bytes.
    growStep = kReceiveBlock;
    SetTimeoutMs(kDefaultTimeout);
}

HHttpClient::~HHttpClient() { Close(); }

// The value is kept here for GetTimeoutMs as well as handed to the socket, so changing only the
// socket's time-out would make the two disagree.
void HHttpClient::SetTimeoutMs(uint32_t milliseconds) {
    m_timeoutMs = milliseconds;
    SetTimeout(milliseconds);
}

bool HHttpClient::ParseUrl(std::string_view url, Url& out, int32_t& error) {
    out = Url();
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos || HasControlBreak(url)) {
        error = kHttpErrBadUrl;
        return false;
    }
    const HString scheme(url.data(), static_cast<int>(schemeEnd));
    if (scheme.CompareNoCase("http", -1) == 0) {
        out.tls = false;
    } else if (scheme.CompareNoCase("https", -1) == 0) {
        out.tls = true;
    } else {
        error = kHttpErrScheme;
        return false;
    }
    const std::string_view rest = url.substr(schemeEnd + 3);
    if (rest.empty()) {
        error = kHttpErrBadUrl;
        return false;
    }
    const size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
    if (host.empty()) {
        error = kHttpErrBadUrl;
        return false;
    }
    int32_t port = out.tls ? 443 : 80;
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view portText = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (portText.empty() || host.empty()) {
            error = kHttpErrBadUrl;
            return false;
        }
        port = ReadPort(portText);
        // "error" is not written on this path and keeps the caller's value. Transact passes in 0,
        // so here the false result, not the code, signals the failure.
        if (port == 0) return false;
    }
    out.host.AssignChars(host.data(), static_cast<int>(host.size()));
    out.path.AssignChars(path.data(), static_cast<int>(path.size()));
    out.port = port;
    return true;
}

// Needs a supported method and parts parsed from the same url; Transact sees to both. The fields
// are inserted without further checks, so FieldsAreClean must have passed before the text is sent.
void HHttpClient::BuildRequest(HString& out, int32_t method, const char* url, const Url& parts,
                               const HBaseString* body, bool sendCredentials) const {
    // A proxy has to be told the whole URL, whereas a server contacted directly gets just the
    // path.
    const char* target = m_proxy.IsEmpty() ? parts.path.GetText() : url;
    std::string text = std::string(MethodName(method)) + " " + target + " HTTP/1.0\r\nHost: " +
                       parts.host.GetText() + ":" + std::to_string(parts.port) + "\r\n";
    if (sendCredentials && !m_cookie.IsEmpty()) {
        const std::string_view path = View(parts.path);
        // The cookie path is the path up to its last slash: "/shop/cart" gives "/shop", while
        // "/cart" has its only slash at position 0 and keeps "/".
        const size_t last = path.rfind('/');
        std::string_view directory = "/";
        if (last != std::string_view::npos && last > 0) directory = path.substr(0, last);
        text += "Cookie: $Version=1; ";
        text.append(View(m_cookie));
        text += "; $Path=";
        text.append(directory);
        text += ";\r\n";
    }
    if (!m_userAgent.IsEmpty()) {
        text += "User-Agent: ";
        text.append(View(m_userAgent));
        text += "\r\n";
    }
    if (sendCredentials && !m_userID.IsEmpty()) {
        // Works on a copy because Base64EncodeString encodes its argument in place; m_userID must
        // stay readable for the next redirect step.
        HString credentials(m_userID);
        credentials.AppendChars(":", 1);
        credentials.AppendChars(m_password.GetText(), m_password.GetLength());
        Base64EncodeString(credentials);
        text += "Authorization: Basic ";
        text.append(View(credentials));
        text += "\r\n";
    }
    // Each stored line already ends in CR LF, so the block is inserted as it stands. It must come
    // before the empty line written below, or it would become part of the body.
    text.append(View(m_headers));
    if (method == kHttpPost) {
        // A POST without a body still states a length of 0. For the other methods a given body is
        // ignored, which lets redirects pass the original body along unused.
        const int32_t length = body != nullptr ? body->GetLength() : 0;
        text += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
        if (body != nullptr) text.append(View(*body));
    } else {
        text += "\r\n";
    }
    out.AssignChars(text.data(), static_cast<int>(text.size()));
}

bool HHttpClient::FieldsAreClean() const {
    // The proxy and the extra headers are missing from this list because ConnectTo checks the
    // proxy text and AddHeader refuses bad lines when they are added.
    for (const HString* field : {&m_cookie, &m_userAgent, &m_userID, &m_password}) {
        if (HasControlBreak(View(*field))) return false;
    }
    return true;
}

bool HHttpClient::Send(int32_t method, const char* url, const HBaseString* body,
                       HHttpResponse& response) {
    return RequestWithRedirects(method, url, body, 0, response, nullptr);
}

// One call performs one exchange and calls itself for a redirect. "origin" is null for the first
// URL; later steps receive the parts of that first URL, not of the previous hop. A chain from host
// A to B and back to A therefore leaves the credentials out at B and sends them again at A.
bool HHttpClient::RequestWithRedirects(int32_t method, const char* url, const HBaseString* body,
                                       int32_t depth, HHttpResponse& response,
                                       const Url* origin) {
    // Depths 0 to 4 send a request and depth 5 fails, which makes one original request plus four
    // redirects.
    if (depth >= kMaxRedirectDepth) {
        m_lastError = kHttpErrRedirects;
        return false;
    }
    m_lastError = kHttpErrNone;
    Url parts;
    // Cookie and credentials go to the origin of the first URL only.
    bool sendCredentials = true;
    if (origin != nullptr) {
        int32_t error = 0;
        // Parsed here only to compare origins. If this fails, Transact fails on the same URL and
        // sets the error code, so the flag has no effect then.
        if (ParseUrl(url != nullptr ? url : "", parts, error)) {
            sendCredentials = SameOrigin(parts, *origin);
        }
    }
    if (!Transact(method, url, body, parts, sendCredentials)) {
        Close();
        return false;
    }
    ReceiveReply(false, response);
    // The socket belongs to the client and is used again by the next redirect step, so it is
    // closed before the recursion connects anew.
    Close();
    const int32_t status = response.GetStatus();
    if (status >= 400) {
        // The response keeps the error reply, so its header and body can still be read after the
        // false result.
        m_lastError = status;
        return false;
    }
    if (status >= 300 && status <= 399) {
        HString location;
        // FindField copies the target out of the response. The copy is needed because the next
        // step clears that same response before reading its own reply.
        if (!response.FindField("Location", location)) {
            m_lastError = kHttpErrNoLocation;
            return false;
        }
        const Url first = origin != nullptr ? *origin : parts;
        // The follow-up is a GET even after a POST, so the body is not sent a second time.
        return RequestWithRedirects(kHttpGet, location.GetText(), body, depth + 1, response,
                                    &first);
    }
    return true;
}

// Leaves a connection ready for the request text: plain for http, with TLS started for https. With
// a proxy, an https target first needs a CONNECT tunnel.
bool HHttpClient::ConnectTo(const Url& parts) {
    if (!m_proxy.IsEmpty()) {
        const std::string_view proxy = View(m_proxy);
        const size_t colon = proxy.find(':');
        // A proxy text without a colon means port 80; "proxy:8080" is split into host and port.
        int32_t port = 80;
        std::string_view host = proxy;
        if (colon != std::string_view::npos) {
            host = proxy.substr(0, colon);
            port = ReadPort(proxy.substr(colon + 1));
            if (port == 0) return false;
        }
        if (host.empty() || HasControlBreak(proxy)) {
            m_lastError = kHttpErrConnect;
            return false;
        }
        // "host" is a view into the proxy text and not NUL-terminated at the colon, so Connect
        // gets a copy of its own.
        const std::string proxyHost(host);
        if (Connect(proxyHost.c_str(), static_cast<uint16_t>(port)) == 0 || connectStatus != 0) {
            m_lastError = kHttpErrConnect;
            return false;
        }
        if (!parts.tls) return true;
        // Sent before StartTls, since the proxy itself has to read this line; TLS then runs
        // through the tunnel to the target.
        const std::string connect = std::string("CONNECT ") + parts.host.GetText() + ":" +
                                    std::to_string(parts.port) + " HTTP/1.0\r\n\r\n";
        if (CSocketIO::Send(connect.data(), static_cast<int32_t>(connect.size())) == 0) {
            m_lastError = kHttpErrSend;
            return false;
        }
        HHttpResponse tunnel;
        // Reading stops at the end of the headers. The tunnel stays open after the proxy's answer,
        // so waiting for the end of the data would stall until the time-out.
        ReceiveReply(true, tunnel);
        const int32_t status = tunnel.GetStatus();
        if (status >= 400) {
            m_lastError = status;
            return false;
        }
        // The certificate must name the target, not the proxy.
        if (SetTlsHost(parts.host.GetText()) == 0) return false;
        return StartTls() != 0;
    }
    if (Connect(parts.host.GetText(), static_cast<uint16_t>(parts.port)) == 0 ||
        connectStatus != 0) {
        m_lastError = kHttpErrConnect;
        return false;
    }
    if (!parts.tls) return true;
    return StartTls() != 0;
}

// Method, URL and fields are checked and the request is built before connecting, so a refused
// request opens no connection. On success "parts" holds the parsed URL, which the caller needs as
// the origin for redirects. Closing the socket after a failure is left to the caller.
bool HHttpClient::Transact(int32_t method, const char* url, const HBaseString* body, Url& parts,
                           bool sendCredentials) {
    if (MethodName(method) == nullptr) {
        m_lastError = kHttpErrMethod;
        return false;
    }
    int32_t error = 0;
    if (url == nullptr || !ParseUrl(url, parts, error)) {
        m_lastError = url == nullptr ? kHttpErrBadUrl : error;
        return false;
    }
    // A field with a line break would add request lines of its own.
    if (!FieldsAreClean()) {
        m_lastError = kHttpErrBadUrl;
        return false;
    }
    HString request;
    BuildRequest(request, method, url, parts, body, sendCredentials);
    if (!ConnectTo(parts)) return false;
    if (CSocketIO::Send(request.GetText(), request.GetLength()) == 0) {
        m_lastError = kHttpErrSend;
        return false;
    }
    return true;
}

// Clears the response first, so one object can serve successive replies. A received length of 0
// ends the loop, and Finish then turns a reply without an empty line into header text.
void HHttpClient::ReceiveReply(bool headersOnly, HHttpResponse& response) {
    response.Clear();
    for (;;) {
        const uint32_t length = Receive(0);
        if (length == 0 || receiveBuffer == nullptr) break;
        response.Feed(receiveBuffer, length);
        if (headersOnly && response.HasHeaders()) break;
    }
    response.Finish();
}

// Appends without looking for an existing line, so adding a name twice sends two lines. The stored
// form has no blank after the colon, as in "X-Test:1".
bool HHttpClient::AddHeader(const HBaseString& name, const HBaseString& value) {
    if (name.IsEmpty() || HasControlBreak(View(name)) || HasControlBreak(View(value))) {
        return false;
    }
    m_headers.AppendChars(name.GetText(), name.GetLength());
    m_headers.AppendChars(":", 1);
    m_headers.AppendChars(value.GetText(), value.GetLength());
    m_headers.AppendChars("\r\n", 2);
    return true;
}

bool HHttpClient::SetHeader(const HBaseString& name, const HBaseString& value) {
    // Checked before anything is removed, so that a refused value leaves the old line in place.
    if (name.IsEmpty() || HasControlBreak(View(name)) || HasControlBreak(View(value))) {
        return false;
    }
    const std::string_view headers = View(m_headers);
    const std::string key = std::string(View(name)) + ":";
    std::string kept;
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find("\r\n", start);
        // The line is taken with its CR LF, so the kept lines can be joined again unchanged.
        end = end == std::string_view::npos ? headers.size() : end + 2;
        const std::string_view line = headers.substr(start, end - start);
        // The colon in the key makes the whole name count: setting "X-A" removes "X-A:1" but keeps
        // "X-AB:1". The comparison is case-sensitive, so "x-a:1" stays as well. All matching lines
        // go, not just the first.
        if (line.substr(0, key.size()) != key) kept.append(line);
        start = end;
    }
    // Assigned only after the loop, because "headers" is a view into m_headers.
    m_headers.AssignChars(kept.data(), static_cast<int>(kept.size()));
    return AddHeader(name, value);
}

// --- HHttpService. ----------------------------------------------------------

HHttpService::HHttpService() = default;

HHttpService::~HHttpService() = default;

// Creates the client on first use. Request resets it, so the next access starts again with default
// settings plus the default proxy; a reference obtained here must not be kept across a request.
HHttpClient& HHttpService::Client() {
    if (!m_client) {
        m_client = std::make_unique<HHttpClient>();
        if (!m_defaultProxy.IsEmpty()) m_client->SetProxy(m_defaultProxy);
    }
    return *m_client;
}

// A null text clears the default. The current client's proxy is overwritten even if a template has
// set its own.
void HHttpService::SetDefaultProxy(const char* text) {
    m_defaultProxy = text != nullptr ? text : "";
    if (m_client) m_client->SetProxy(m_defaultProxy);
}

void HHttpService::SetValue(const char* name, const HValue& value) {
    if (Is(name, "Proxy")) {
        Client().SetProxy(ValueText(value));
    } else if (Is(name, "Cookie")) {
        Client().SetCookie(ValueText(value));
    } else if (Is(name, "UserAgent")) {
        Client().SetUserAgent(ValueText(value));
    } else if (Is(name, "UserID")) {
        Client().SetUserID(ValueText(value));
    } else if (Is(name, "Password")) {
        Client().SetPassword(ValueText(value));
    } else if (Is(name, "TimeOut")) {
        Client().SetTimeoutMs(static_cast<uint32_t>(value.GetInt()));
    }
}

// Reading a setting may create the client: "TimeOut" on a fresh service returns 60000. The result
// is held in m_result and changes with the next call.
const HValue& HHttpService::GetValue(const char* name) {
    const HString* text = nullptr;
    if (Is(name, "Proxy")) {
        text = &Client().GetProxy();
    } else if (Is(name, "Cookie")) {
        text = &Client().GetCookie();
    } else if (Is(name, "UserAgent")) {
        text = &Client().GetUserAgent();
    } else if (Is(name, "UserID")) {
        text = &Client().GetUserID();
    } else if (Is(name, "Password")) {
        text = &Client().GetPassword();
    } else if (Is(name, "TimeOut")) {
        m_result.SetInt(static_cast<int32_t>(Client().GetTimeoutMs()));
        return m_result;
    } else {
        return HValue::Empty;
    }
    m_result.SetString(*text);
    return m_result;
}

const HValue& HHttpService::Invoke(const char* name, HVector* args) {
    const int32_t count = args != nullptr ? args->GetCount() : 0;
    if (Is(name, "Request")) {
        // Too few arguments or an unknown method return the empty value before the client is
        // touched, so the settings made so far are kept.
        if (count < 2) return HValue::Empty;
        const HString methodText = ValueText(args->GetAt(0));
        int32_t method = 0;
        if (methodText.CompareNoCase("HEAD", -1) == 0) {
            method = kHttpHead;
        } else if (methodText.CompareNoCase("GET", -1) == 0) {
            method = kHttpGet;
        } else if (methodText.CompareNoCase("POST", -1) == 0) {
            method = kHttpPost;
        } else {
            return HValue::Empty;
        }
        const HString url = ValueText(args->GetAt(1));
        HString body;
        if (count >= 3) body = ValueText(args->GetAt(2));
        HHttpClient& client = Client();
        if (IsNetworkAvailable() == 0) {
            // Without a network the result is a null object, and the client with its settings
            // remains for another try.
            m_result.SetObject(nullptr);
            return m_result;
        }
        // A request that fails before a reply is read must not show the
        // previous request's reply.
        m_response.Clear();
        // A URL with a NUL byte is refused like any other control byte.
        if (HasControlBreak(View(url))) {
            // Checked here on the full HString, because Send takes a C string and would see only
            // the part before a NUL.
            m_lastError = kHttpErrBadUrl;
        } else {
            client.Send(method, url.GetText(), &body, m_response);
            // Copied before the reset below destroys the client that holds the code.
            m_lastError = client.GetLastError();
        }
        // The client's settings end with the request.
        m_client.reset();
        // The response is one member reused by each request, so an object obtained from an earlier
        // "Request" shows the newer reply. It is returned after a failure too; GetLastError tells
        // the outcome.
        m_result.SetObject(&m_response);
        return m_result;
    }
    if (Is(name, "AddHeader") || Is(name, "SetHeader")) {
        if (count < 2) return HValue::Empty;
        const HString header = ValueText(args->GetAt(0));
        const HString value = ValueText(args->GetAt(1));
        HHttpClient& client = Client();
        const bool added = Is(name, "AddHeader") ? client.AddHeader(header, value)
                                                 : client.SetHeader(header, value);
        // A refused header shows up only as the empty value. The client is kept, so headers
        // accumulate until the next request is run.
        return added ? HValue::True : HValue::Empty;
    }
    return HValue::Empty;
}
