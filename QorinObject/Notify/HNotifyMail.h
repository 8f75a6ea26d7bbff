#ifndef QORINOBJECT_NOTIFY_HNOTIFYMAIL_H_
#define QORINOBJECT_NOTIFY_HNOTIFYMAIL_H_

// The reader of notification mails that the maker's sibling products send:
// ordinary mails carrying "X-Brenla-Notify-..." header fields. HNotifyMail
// recognises such a mail, reads its fields, authenticates it (a digest over
// the field values keyed by the shared text [Mail] "NotifyDigestText" of
// "qorin.ini", or else the sending application's address against the
// allowed sender domains), completes what the fields left open from the
// ordinary headers and the plain-text body, and picks the icon of a known
// product; it stores nothing. HNotifyMailPersonal adds the storing, as an
// external notification of the login user or, for this installation's own
// database notices, through the database application's handler.
//
// The e-mail module creates one object per receive run (through the reader
// factory registered by RegisterNotifyMailReader), fills the allowed-domain
// list, calls Parse for each fetched mail and Store when Parse accepted it,
// and Clear after each mail. Single-threaded; the allowed-domain list is
// process-wide.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Notify/HNotifyMailData.h"
#include "VESKTools/HString.h"

class HNotifyMailParser;

// Conversion modes of received ISO-2022-JP text (the local charset codes of
// the mail library).
constexpr int32_t kNotifyMailModeEuc = 2;
constexpr int32_t kNotifyMailModeSjis = 3;
// An abstract taken from the body holds at most this many bytes.
constexpr int32_t kNotifyAbstractMax = 128;

class HNotifyMail {
public:
    // One "X-Brenla-" header field as received: the name without
    // surrounding blanks and the raw value bytes after the colon (folding
    // kept, the field's final line end not).
    struct Item {
        HString name;
        std::string value;
    };

    HNotifyMail();
    virtual ~HNotifyMail();
    HNotifyMail(const HNotifyMail&) = delete;
    HNotifyMail& operator=(const HNotifyMail&) = delete;

    // True when the mail is an accepted notification mail. `header` is the
    // header block (CR LF lines, up to its blank line), kept by pointer
    // until the next Clear, not owned; the body is copied. `mode` converts
    // ISO-2022-JP text (3 Shift_JIS, 2 EUC-JP, other values copy). Nothing
    // is thrown for bad mail content; HToolsException 2 when memory runs
    // out while a field is collected.
    virtual bool Parse(const char* header, int32_t headerLength, const char* body,
                       int32_t bodyLength, int32_t receivedTime, int32_t mode);
    // Fills the name, subject, date and abstract that the notification
    // fields left open, then the icon of a known product. True.
    virtual bool Complete();
    // Stores nothing; false.
    virtual bool Store();
    // Accepted when the digest passes, or else when the App-URL begins with
    // an allowed entry. Only http and https addresses are kept: an App-URL
    // of any other form rejects the mail; an Icon-URL that is neither such
    // an address nor one of the built-in icon file names is emptied, and an
    // absolute one off the allowed list too unless the digest passed.
    virtual bool CheckSource();
    // The digest of the collected values, "-" and the shared text equals
    // the received "X-Brenla-Notify-Digest" (32 lower-case hex digits,
    // compared in constant time). False while no shared text is set.
    virtual bool VerifyDigest();
    // False for an empty URL or an empty allowed-domain list; true when an
    // entry matches.
    virtual bool IsAllowedURL(const char* url);
    // The URL begins with the entry, ASCII case ignored, and the entry ends
    // at a host boundary of the URL: the URL ends there or goes on with
    // "/", ":" or "?", or the entry itself ends with "/".
    virtual bool MatchDomain(const char* url, const char* entry);
    // The abstract becomes the text cut to at most 128 bytes, never inside
    // a Shift_JIS character.
    virtual void SetAbstract(const char* text);
    // The date text, and its time stamp (ParseMailDate), or the current
    // time when it cannot be read.
    virtual void SetDate(const char* text);
    // Cuts the text before its first "#"; false when there is none.
    virtual bool StripFragment(HString& text);
    // Back to the state after construction: everything empty, "Version"
    // "1.0", mode 3.
    virtual void Clear();
    // Walks the header block field by field (CR LF folding); false when a
    // notification field cannot be decoded.
    virtual bool ParseHeaders();
    // One field, continuation lines included. A field without a colon is
    // ignored (true).
    virtual bool ParseHeaderLine(const char* line, int32_t length);
    // Takes one field by its name (ASCII case ignored, whole name); a
    // "X-Brenla-" field is collected as well. False when a notification
    // field cannot be decoded.
    virtual bool SetHeader(const HString& name, const char* raw, int32_t length);
    // The digest input from the collected items: every "X-Brenla-Notify"
    // value but the digest's, in mail order, without its leading blanks,
    // joined by "-".
    virtual void BuildDigestInput();
    // Decodes a raw header value: RFC 2047 encoded words (B and Q), line
    // ends unfolded, raw ISO-2022-JP converted. False only when memory runs
    // out.
    virtual bool DecodeHeaderValue(const char* raw, int32_t length, const HString& fieldName,
                                   std::string& out);
    // Appends ISO-2022-JP bytes converted by the mode.
    virtual void ConvertJis(std::string& out, const char* bytes, int32_t length);
    // The plain-text body (7bit, base64 or quoted-printable), converted to
    // the local charset; false without one.
    virtual bool GetBodyText(std::string& out);

    NotifyMailData& GetData() { return m_data; }
    const NotifyMailData& GetData() const { return m_data; }
    const HString& GetVersion() const { return m_version; }
    const HString& GetDigest() const { return m_digest; }
    const HString& GetFrom() const { return m_from; }
    const HString& GetMailDate() const { return m_mailDate; }
    const HString& GetMailSubject() const { return m_mailSubject; }
    const HString& GetContentType() const { return m_contentType; }
    const HString& GetCharset() const { return m_charset; }
    const HString& GetTransferEncoding() const { return m_transferEncoding; }
    const std::vector<Item>& GetItems() const { return m_items; }
    const std::string& GetDigestInput() const { return m_digestInput; }
    const std::string& GetBody() const { return m_body; }
    int32_t GetMode() const { return m_mode; }
    // Whether the last source check passed by the digest.
    bool PassedByDigest() const { return m_passedByDigest; }

    // The shared digest text; read from "qorin.ini" on first use unless set
    // here. Never logged.
    void SetDigestText(const char* text);

    // Reads the header block without checking anything (Clear, then the
    // header walk); for the digest check of a stored header.
    bool ReadHeaderBlock(const char* header, int32_t headerLength);

protected:
    NotifyMailData m_data;
    // The header block of the mail being read (the caller's, not owned).
    const char* m_header = nullptr;
    int32_t m_headerLength = 0;

private:
    const HString& DigestText();
    void AppendDigestItem(const Item& item);
    // Decoded bytes of a charset converted to the local one by the mode.
    void ConvertCharset(std::string& out, const char* charset, int32_t charsetLength,
                        const char* bytes, int32_t length);
    void SetContentType(const std::string& value);

    HString m_version;
    HString m_digest;
    HString m_from;
    HString m_mailDate;
    HString m_mailSubject;
    HString m_contentType;
    HString m_charset;
    HString m_transferEncoding;
    std::string m_body;
    int32_t m_mode = kNotifyMailModeSjis;
    std::vector<Item> m_items;
    std::string m_digestInput;
    bool m_passedByDigest = false;
    HString m_digestText;
    bool m_digestTextRead = false;
};

// The reader that also stores: this installation's own database notices go
// to the database application's handler, everything else becomes an
// external notification of the login user.
class HNotifyMailPersonal : public HNotifyMail {
public:
    HNotifyMailPersonal();
    ~HNotifyMailPersonal() override;
    // True when the database application's handler took the mail, or when
    // the external notification store answered an object ID. Raises what
    // the store raises (HServerException 502).
    bool Store() override;
};

// Appends an allowed sender address ("Protocol" followed by "Domain") to
// the process-wide list; an entry already held is not added twice. The
// list is only ever added to.
void AddAllowedNotifyDomain(const char* text);
// The process-wide list.
const std::vector<HString>& GetAllowedNotifyDomains();
// Empties the list; for tests, which run many receives in one process.
void ResetAllowedNotifyDomains();

// Registers the reader factory of the e-mail module's receive: no reader
// when the system denies external notifications or the login user switched
// them off; otherwise the allowed-domain list is filled from the system's
// "AllowDomains" and an HNotifyMailPersonal reads the mails.
void RegisterNotifyMailReader();
// What the registered factory makes: null, or a reader after the list was
// filled.
std::unique_ptr<HNotifyMailParser> MakeNotifyMailReader();

#endif  // QORINOBJECT_NOTIFY_HNOTIFYMAIL_H_
