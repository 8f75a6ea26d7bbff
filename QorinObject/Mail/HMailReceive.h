#ifndef QORINOBJECT_MAIL_HMAILRECEIVE_H_
#define QORINOBJECT_MAIL_HMAILRECEIVE_H_

// The receive road of the e-mail module: the login user's POP3 mailbox is
// read into the personal folders (ReceiveMails, one message at a time
// through StoreReceivedMail), messages too large to receive are listed in
// "ErrMails" and can be deleted on the server (DeleteErrorMails), and the
// number of waiting messages is kept current between receives
// (CheckNewMails) with a small script that opens the new-mail pop-up.
//
// Receive state in "Personal" > "Mail": "UIDs" (Items: the unique IDs of
// handled messages left on the server), "NewMails", "NotifyMails",
// "MailCheckedTime", "ErrMails" (List of "Mail" entries with "UID",
// "Size", "TimeStamp", "From", "Subject") and "NotifyMailLastID".
//
// Messages are retrieved straight into a per-process temporary file
// "Personal/<user>/tmp.<pid>" and renamed to the mail's data file
// "Personal/<user>/<mail ID>"; the temporary file is removed when the
// receive ends. Messages are deleted on the server only after the personal
// database committed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Pop3Client;
class HMail;
class HObject;
class HValue;

// The reader of notification mails that sibling products send: it is
// handed every retrieved message of a receive. Parse answers whether the
// message is such a notification; Store then stores it; Clear empties the
// reader after each message.
class HNotifyMailParser {
public:
    virtual ~HNotifyMailParser() = default;
    // The header block (up to and with its blank line), the body bytes kept
    // in memory, the time of receipt and the conversion mode for
    // ISO-2022-JP text (3 Shift_JIS).
    virtual bool Parse(const char* header, int32_t headerLength, const char* body,
                       int32_t bodyLength, int32_t receivedTime, int32_t mode) = 0;
    virtual bool Store() = 0;
    virtual void Clear() = 0;
};

// Makes the reader for one receive of the login user, or null when the
// system denies external notifications ("DenyUse") or the user switched
// them off ("NoUseNotify"); it fills the allowed sender domains
// ("AllowDomains"). Registered by the notification-mail reader code; while
// the slot is empty a receive runs without a reader.
using HNotifyMailParserFactory = std::function<std::unique_ptr<HNotifyMailParser>()>;
void SetNotifyMailParserFactory(HNotifyMailParserFactory factory);

// Results of StoreReceivedMail.
constexpr int32_t kReceiveStored = 1;
constexpr int32_t kReceiveDuplicate = 2;
constexpr int32_t kReceiveNotification = 3;
// Most messages taken in one receive.
constexpr int32_t kReceiveMaxMessages = 100;
// The receive limit when "ReceiveLimit" is 0 (the first message is always
// taken).
constexpr int64_t kDefaultReceiveBytes = 10485760;
// Notification mail slots "NotifyMail/<user>/1" to "/10".
constexpr int32_t kNotifyMailSlots = 10;

// Retrieves message `index` (from 0) of the open session into the
// temporary file of the two path components and stores it: 1 a new "Mail"
// in `elementMap` under its time stamp, with the raw text renamed to
// "<first>/<second>/<mail ID>"; 2 a duplicate (same time stamp and equal
// "MessageId"); 3 taken by the notification reader. The outputs receive
// the mail's time stamp, the size of its data file and the mail.
// `extraHeaders` names header fields stored as values besides the standard
// ones. Failures: HServerException 502 (no persistent map, no mail), 101
// (paths, files); HMailException 1103 when the retrieval failed (the
// server's reply in "ReplyString").
int32_t StoreReceivedMail(Pop3Client* client, HObject* elementMap, uint32_t index,
                          const char* first, const char* second, HValue& outTime,
                          int64_t& outSize, HMail** outMail,
                          const std::vector<std::string>& extraHeaders,
                          HNotifyMailParser* parser);

// "NotifyMailLastID" + 1 when it is 1 to 9, else 1.
int32_t NextNotifyMailID();
// Stores n as "NotifyMailLastID" when it is 1 to 10, else 1.
void SetNotifyMailLastID(int32_t n);

// The temporary file name of this process: "tmp.<pid>".
std::string ReceiveTempFileName();

// Receives the login user's new messages. With skipCommit the personal
// database is left for the caller to commit (and no message is deleted
// before that). Failures: HQorinException 14707, 14706; HServerException
// 10102, 103, 403; HMailException 11101, 1121, 1102, 11102, 1103;
// HToolsException 2.
void ReceiveMails(bool skipCommit);

// The number of messages waiting on the server (see the flags in the
// source); -1 when no POP3 session could be set up.
int32_t CheckNewMails(bool recent, bool interval, bool check, bool login);

// Deletes on the server the messages of the given "ErrMails" entries whose
// unique ID and size both match; false when the account has no user name.
bool DeleteErrorMails(const uint32_t* ids, int32_t count);

// Seconds between automatic checks; 0 for none.
int32_t GetMailCheckInterval();

// Writes the script that opens the new-mail pop-up of the page URL; deny
// and check -1 read "DenyMailCheck" and the account's "MailCheck".
void WriteMailCheckScript(const char* url, int32_t deny, int32_t check);

// The URL as the text of a JavaScript string inside an HTML script block:
// backslash, quotes, '<', '>', '&' and control bytes escaped as \xHH.
std::string EscapeScriptString(const char* text);

#endif  // QORINOBJECT_MAIL_HMAILRECEIVE_H_
