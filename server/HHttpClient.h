#ifndef SERVER_HHTTPCLIENT_H_
#define SERVER_HHTTPCLIENT_H_

// The HTTP client of page templates: the System object's child
// "HttpService" (HHttpService) sets a proxy, a time-out, a cookie, a user
// agent, credentials and extra headers, and runs "Request"; the answer is the
// one response object (HHttpResponse) with "Status", "Header", "Body" and the
// header fields. HHttpClient speaks HTTP/1.0 over CSocketIO, with TLS for
// https (the peer verified against the system CA store, plus the extra CA
// file, and the host name), CONNECT tunnels through a proxy (the tunnel
// verifies the target, never the proxy), and follows up to four redirects.
//
// Templates choose the URLs a request fetches. Request text never carries
// CR, LF or NUL taken from a template: a URL, method or field holding one
// refuses the request, a header holding one is not added. On a redirect to
// another scheme, host or port the Cookie and Authorization lines are left
// out.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "maillib/CSocketIO.h"
#include "maillib/MimeBuffer.h"

class HVector;

// The reply of the last request: the header text (status line and header
// lines up to the empty line, joined by CR LF) and the body bytes.
class HHttpResponse : public HObject {
public:
    HHttpResponse();
    ~HHttpResponse() override;
    HHttpResponse(const HHttpResponse&) = delete;
    HHttpResponse& operator=(const HHttpResponse&) = delete;

    // "Body", "Header", "Status" (no case); any other name is a header field
    // looked up with its exact case, its value trimmed; the empty value when
    // there is none.
    const HValue& GetValue(const char* name) override;

    // Empties header and body; a new reply starts.
    void Clear();
    // Takes the next received bytes of the reply.
    void Feed(const char* data, uint32_t length);
    // Ends the reply: without an empty line all of it is the header text.
    void Finish();
    // The empty line after the headers has been received.
    bool HasHeaders() const { return m_headersDone; }
    // Clear, Feed and Finish of a whole reply.
    void SetReply(const char* data, uint32_t length);

    // The digits between the first and the second space of the header text;
    // 0 with fewer than two spaces.
    int32_t GetStatus() const;
    // The value of the header field `name` (exact case): after the first
    // CR LF name ":", up to the next CR LF or the end, blanks trimmed.
    bool FindField(const char* name, HString& out) const;

    const std::string& GetHeader() const { return m_header; }
    const MimeBuffer& GetBody() const { return m_body; }
    // False when memory for the body ran out.
    bool IsComplete() const { return m_body.error == 0; }

private:
    void AppendBody(const char* data, uint32_t length);

    // Plain byte strings: reply bytes may hold NUL anywhere.
    std::string m_header;
    MimeBuffer m_body;
    // The reply before its empty line has come.
    std::string m_pending;
    bool m_headersDone = false;
    HValue m_result;
};

// HTTP methods of Send.
enum HHttpMethod : int32_t {
    kHttpHead = 1,
    kHttpGet = 2,
    kHttpPost = 3,
};

// Error codes of the last request.
enum HHttpError : int32_t {
    kHttpErrNone = 0,
    kHttpErrMethod = 1,
    kHttpErrConnect = 3,
    kHttpErrSend = 4,
    kHttpErrNoLocation = 6,
    kHttpErrRedirects = 7,
    kHttpErrBadUrl = 8,
    kHttpErrScheme = 9,
};

class HHttpClient : public CSocketIO {
public:
    static constexpr uint32_t kDefaultTimeout = 60000;
    static constexpr uint32_t kReceiveBlock = 32768;
    static constexpr int32_t kMaxRedirectDepth = 5;

    // Time-out 60000 ms, receive blocks of 32768 bytes.
    HHttpClient();
    virtual ~HHttpClient();

    // One request with its redirects into `response`; false on failure with
    // the code in GetLastError (a status of 400 or more is the code then).
    bool Send(int32_t method, const char* url, const HBaseString* body, HHttpResponse& response);

    // The parts of an http or https URL. False for a bad URL (error 8; 0 for
    // a port that reads as 0) or another scheme (error 9).
    struct Url {
        HString host;
        int32_t port = 0;
        HString path;
        bool tls = false;
    };
    static bool ParseUrl(std::string_view url, Url& out, int32_t& error);

    // The request text of method, URL parts and body; with sendCredentials
    // false the Cookie and Authorization lines are left out.
    void BuildRequest(HString& out, int32_t method, const char* url, const Url& parts,
                      const HBaseString* body, bool sendCredentials) const;

    // Field access (texts are copied whole, NUL bytes included, so that a
    // control byte is seen and refused at request time).
    void SetProxy(const HBaseString& text) { m_proxy = text; }
    void SetCookie(const HBaseString& text) { m_cookie = text; }
    void SetUserAgent(const HBaseString& text) { m_userAgent = text; }
    void SetUserID(const HBaseString& text) { m_userID = text; }
    void SetPassword(const HBaseString& text) { m_password = text; }
    const HString& GetProxy() const { return m_proxy; }
    const HString& GetCookie() const { return m_cookie; }
    const HString& GetUserAgent() const { return m_userAgent; }
    const HString& GetUserID() const { return m_userID; }
    const HString& GetPassword() const { return m_password; }
    const HString& GetExtraHeaders() const { return m_headers; }
    void SetTimeoutMs(uint32_t milliseconds);
    uint32_t GetTimeoutMs() const { return m_timeoutMs; }
    int32_t GetLastError() const { return m_lastError; }

    // name ":" value CR LF appended; false (nothing added) when the name is
    // empty or either holds CR, LF or NUL.
    bool AddHeader(const HBaseString& name, const HBaseString& value);
    // An existing line of exactly that name removed first, then AddHeader.
    bool SetHeader(const HBaseString& name, const HBaseString& value);

private:
    bool RequestWithRedirects(int32_t method, const char* url, const HBaseString* body,
                              int32_t depth, HHttpResponse& response, const Url* origin);
    bool Transact(int32_t method, const char* url, const HBaseString* body, Url& parts,
                  bool sendCredentials);
    bool ConnectTo(const Url& parts);
    void ReceiveReply(bool headersOnly, HHttpResponse& response);
    bool FieldsAreClean() const;

    HString m_proxy;
    HString m_cookie;
    HString m_userAgent;
    HString m_userID;
    HString m_password;
    HString m_headers;
    int32_t m_lastError = 0;
    uint32_t m_timeoutMs = kDefaultTimeout;
};

// The System object's "HttpService".
class HHttpService : public HObject {
public:
    HHttpService();
    ~HHttpService() override;

    // "Proxy", "Cookie", "UserAgent", "UserID", "Password" (texts) and
    // "TimeOut" (milliseconds); other names are ignored.
    void SetValue(const char* name, const HValue& value) override;
    const HValue& GetValue(const char* name) override;
    // "Request"(method, URL [, body]), "AddHeader"(name, value),
    // "SetHeader"(name, value).
    const HValue& Invoke(const char* name, HVector* args) override;

    // The proxy of every new client ([Server] "HttpProxy"); copied into the
    // current client's proxy as well.
    void SetDefaultProxy(const char* text);

    HHttpClient* GetClient() { return m_client.get(); }
    HHttpResponse& GetResponse() { return m_response; }
    // The last error of the latest request (kept after its client is gone).
    int32_t GetLastError() const { return m_lastError; }

private:
    HHttpClient& Client();

    std::unique_ptr<HHttpClient> m_client;
    HHttpResponse m_response;
    HString m_defaultProxy;
    int32_t m_lastError = 0;
    HValue m_result;
};

#endif  // SERVER_HHTTPCLIENT_H_
