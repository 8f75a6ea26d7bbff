#ifndef QORINOBJECT_MAIL_HMAILHEADERCREATOR_H_
#define QORINOBJECT_MAIL_HMAILHEADERCREATOR_H_

// HMailHeaderCreator adds the notification header fields ("X-Brenla-Notify-
// ...") to an outgoing message of the mail library and collects their values
// for the digest field that proves the mail comes from a program of the
// family. The message belongs to the caller. The same digest rule is checked
// on received notification mails by VerifyNotifyDigest.
//
// The digest is keyed by a shared text, the setting [Mail]
// "NotifyDigestText" of "qorin.ini" (empty by default). With no text set no
// digest field is written and no received digest is accepted: a digest over
// a text everybody knows would prove nothing.

#include <cstdint>
#include <ctime>

#include "VESKTools/HString.h"

struct SmtpMessage;

// A written value is cut to at most this many bytes (whole characters).
constexpr int32_t kNotifyValueMax = 128;

// The field names as passed to AddHeader (the library writes "X-" before
// them). The digest field is always the last one.
constexpr const char* kNotifyAppName = "Brenla-Notify-App-Name";
constexpr const char* kNotifyAppVer = "Brenla-Notify-App-Ver";
constexpr const char* kNotifyAppURL = "Brenla-Notify-App-URL";
constexpr const char* kNotifyAppUniqueID = "Brenla-Notify-App-UniqueID";
constexpr const char* kNotifyDate = "Brenla-Notify-Date";
constexpr const char* kNotifyName = "Brenla-Notify-Name";
constexpr const char* kNotifySubject = "Brenla-Notify-Subject";
constexpr const char* kNotifyAbstract = "Brenla-Notify-Abstract";
constexpr const char* kNotifyVersion = "Brenla-Notify-Version";
constexpr const char* kNotifyIconURL = "Brenla-Notify-Icon-URL";
constexpr const char* kNotifyDigest = "Brenla-Notify-Digest";

class HMailHeaderCreator {
public:
    explicit HMailHeaderCreator(SmtpMessage* message);
    virtual ~HMailHeaderCreator();
    HMailHeaderCreator(const HMailHeaderCreator&) = delete;
    HMailHeaderCreator& operator=(const HMailHeaderCreator&) = delete;

    // Adds "X-" + name with the encoded value and takes the written value
    // (leading blanks removed) and "-" into the digest text. False, nothing
    // added, for a null or empty name or value, or when the library refuses
    // the field. HToolsException 2 when the encoder runs out of memory.
    virtual bool AddHeader(const char* name, const char* value);
    // "Brenla-Notify-Date" for the time in the local zone, in the form
    // "Thu, 10 Dec 2026 18:38:05 +0900". False when the time has no local
    // form.
    bool AddDateHeader(time_t time);
    // "Brenla-Notify-Digest": MD5 (lower-case hex) of the digest text and
    // the configured text, unencoded, after all other fields. Writes nothing
    // when no text is configured. True.
    bool AddDigestHeader();

    // The value as written: at most kNotifyValueMax bytes, never ending
    // inside a Shift_JIS character; CR and LF become blanks; printable ASCII
    // kept, anything else as encoded words of the message's charset on one
    // line. The empty text when the encoder fails for another reason than
    // memory.
    HString EncodeValue(const char* value);

    const HString& GetDigestText() const { return m_digestText; }

private:
    SmtpMessage* m_message;
    HString m_digestText;
};

// The setting [Mail] "NotifyDigestText" of "qorin.ini" in the installation
// directory; empty when the file or the key is missing. Never logged.
void GetNotifyDigestText(HString& out);

// The digest input of a received mail's header (`length` bytes, CR LF
// lines, read by the notification mail reader's header walk): every field whose name begins with "X-Brenla-Notify" (ASCII case
// ignored) except the digest, with a non-empty raw value, in header order,
// its raw value (continuation lines kept as they stand) without leading
// blanks, joined by "-"; then "-" (when anything was collected) and the
// fixed text.
void BuildNotifyDigestInput(const char* header, int32_t length, const char* fixedText,
                            HString& out);
// Whether the header's "X-Brenla-Notify-Digest" equals the digest of its
// fields under `fixedText`, compared in constant time. False for an empty
// fixed text or a missing digest field.
bool VerifyNotifyDigest(const char* header, int32_t length, const char* fixedText);

#endif  // QORINOBJECT_MAIL_HMAILHEADERCREATOR_H_
