#ifndef QORINOBJECT_MAIL_HMAILHEADERCREATOR_H_
#define QORINOBJECT_MAIL_HMAILHEADERCREATOR_H_

// The notification headers of an outgoing notification mail and their
// digest. Each field goes to the message as "X-" + name + ": " + value
// (values that are not ASCII as encoded words), and each value is collected
// into the digest text as "value-". The digest field, added last, is the
// lower-case hexadecimal MD5 of that text followed by the family's shared
// digest text; a receiver recomputes it from the header values as they
// stand (CheckNotifyMailDigest).
//
// The shared digest text is a setting ([Mail] "NotifyDigestText" of
// "qorin.ini"), never a constant of the program: a text that every copy of
// the program knows would prove nothing. With no text set no digest field
// is written, and a receiver cannot check one. The text is never logged or
// shown.

#include <cstdint>

#include "VESKTools/HString.h"

struct SmtpMessage;
class HStringList;

// Field names as passed to the creator (the library adds "X-").
inline constexpr const char kNotifyAppNameField[] = "Brenla-Notify-App-Name";
inline constexpr const char kNotifyAppVerField[] = "Brenla-Notify-App-Ver";
inline constexpr const char kNotifyAppURLField[] = "Brenla-Notify-App-URL";
inline constexpr const char kNotifyAppUniqueIDField[] = "Brenla-Notify-App-UniqueID";
inline constexpr const char kNotifyDateField[] = "Brenla-Notify-Date";
inline constexpr const char kNotifyNameField[] = "Brenla-Notify-Name";
inline constexpr const char kNotifyDigestField[] = "Brenla-Notify-Digest";

class HMailHeaderCreator {
public:
    // Value bytes taken at most.
    static constexpr int32_t kMaxValueBytes = 128;

    // The message is not owned; it must outlive the creator.
    explicit HMailHeaderCreator(SmtpMessage* message) : m_message(message) {}
    virtual ~HMailHeaderCreator() = default;
    HMailHeaderCreator(const HMailHeaderCreator&) = delete;
    HMailHeaderCreator& operator=(const HMailHeaderCreator&) = delete;

    // Adds one field and takes its value (as written, leading blanks
    // removed) into the digest text. False, with nothing added, for a null
    // or empty name or value, and when the library refuses the field (a
    // value holding CR, LF or NUL; the message's error tells).
    virtual bool AddHeader(const char* name, const char* value);
    // The date field of a time stamp, from the local time:
    // "Thu, 10 Dec 2026 18:38:05 +0900".
    bool AddDateHeader(int32_t time);
    // The digest field over every field added so far. False, with nothing
    // added, when no digest text is set (see above).
    bool AddDigestHeader();

    // The value as written: at most 128 bytes, cut before a Shift_JIS lead
    // byte at index 127 or later; printable ASCII as it is, anything else
    // through the message's header-word encoder (written on one line).
    // HToolsException 2 when the encoder runs out of memory.
    HString EncodeValue(const char* value);
    // "value-value-..." of the fields added so far.
    const HString& GetDigestText() const { return m_digestText; }

private:
    SmtpMessage* m_message;
    HString m_digestText;
};

// The date field's text of a time stamp in local time; false for a time
// that has no local time.
bool FormatNotifyDate(int32_t time, HString& out);

// The shared digest text ([Mail] "NotifyDigestText" of "qorin.ini"); empty
// without the setting: no digest is written, none is checked.
HString GetNotifyDigestText();
// A value of "qorin.ini" as text, read as the program reads the file: from
// the program directory, then from the installation directory when that
// differs (its value wins). False when neither file has it.
bool ReadQorinIniText(const char* section, const char* key, HString& out);

// The receiving check of a notification mail's header block (raw header
// lines, folded lines joined): every "X-Brenla-Notify*" field other than
// the digest with a non-empty value, in order, values with leading blanks
// removed, joined by "-", then "-" and the digest text; true when its MD5
// equals the "X-Brenla-Notify-Digest" value exactly. False when no digest
// text is set or the mail has no digest field.
bool CheckNotifyMailDigest(const char* headers);

#endif  // QORINOBJECT_MAIL_HMAILHEADERCREATOR_H_
