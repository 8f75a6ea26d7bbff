/*
 * Announces record operations of a user-defined database as internal alerts and as mails. A
 * notifier opens a read view, the stored conditions that match the operation are collected, and
 * each yields alert receivers first and mail receivers second. Operations on one record run
 * through AnnounceRecordOperation, with callbacks that fill in what differs; operations on many
 * records run through AnnounceBulkOperation. Sets kept for the length of one operation stop a user
 * or an address from being served twice. SendNotificationMail then builds and sends one message,
 * and its failures end as lines in the system log. The record, delete-all and comment editors
 * reach their notifiers through service slots, which RegisterDBNotificationMail has to fill first.
 */
#include "db/HDBNotificationMail.h"

#include <ctime>
#include <memory>
#include <optional>

#include "QorinObject/Mail/HMailHeaderCreator.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertWriters.h"
#include "VESKTools/HConfigFile.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HValue.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBMailServer.h"
#include "db/HDBNotificationCondition.h"
#include "db/HDBNotificationMailWriter.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRecordCommentEditor.h"
#include "db/HDBRecordEditor.h"
#include "db/HDBRecordFiles.h"
#include "maillib/MailError.h"
#include "maillib/Pop3Client.h"
#include "maillib/SmtpMessage.h"
#include "odb/HObjectCasts.h"
#include "server/HFieldParsers.h"
#include "server/HGeneralSystem.h"
#include "server/HMessageCatalog.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"
#include "server/HStringOps.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HSystemSettings.h"

namespace {

constexpr const char kAppName[] = "Library";
constexpr const char kMailer[] = "Brenla Tamvik 9.0";
constexpr const char kDBNotifyAppName[] = "Brenla Tamvik";
constexpr const char kGuestName[] =
    "\x83\x8d\x83\x4f\x83\x43\x83\x93\x91\x4f\x83\x86\x81\x5b\x83\x55\x81\x5b";
// Counted in bytes, not characters: double-byte Shift_JIS characters take two each, so 64 of them
// reach the limit.
constexpr int32_t kMaxAlertCommentBytes = 128;

// The time of the request, not of the call, so the alerts and mails of one request carry the same
// time however long the sending takes.
int32_t RequestTime() { return HSystem::GetSystem()->GetRequestTime(); }

// A value of the installation's qorin.ini; empty when absent.
HString ReadInstallationSetting(const char* section, const char* key) {
    // No separator is added between the two parts, so the directory text has to end in one.
    HString path;
    GetInstallationDirectory(path);
    path.AppendChars("qorin.ini", -1);
    HString out;
    HConfigFile::ReadEntries(path.GetText(),
                             [&](const HString& s, const HString& k, const HString& value) {
                                 // The scan goes on after a match, so when a key is listed twice
                                 // in its section the later value wins.
                                 if (s.Compare(section, -1) == 0 && k.Compare(key, -1) == 0) {
                                     out = value;
                                 }
                             });
    return out;
}

// Null when nobody is logged in; LoginUserID then gives 0, LoginUserName an empty text, and a mail
// names kGuestName as its sender.
HTarget* LoginUser() { return GetGeneralSystem()->GetLoginUser(); }

uint32_t LoginUserID() {
    HTarget* user = LoginUser();
    return user != nullptr ? user->GetOID() : 0;
}

HString LoginUserName() {
    HTarget* user = LoginUser();
    return HString(user != nullptr ? user->GetValue("Name").GetText() : "");
}

// Takes 64 bits so that an unsigned 32-bit ID keeps its value: 3000000000 is written as such and
// not as a negative number.
HString DecimalText(int64_t number) {
    HString text;
    text.Format("%lld", static_cast<long long>(number));
    return text;
}

HString TimeStampText(int32_t time) {
    HValue value;
    value.SetTimeStamp(time);
    return HString(value.GetText());
}

// A text for a single header line: line breaks and NUL would be refused by
// the mail library (or forge fields), so they become blanks.
HString HeaderSafe(const char* text) {
    // Each byte is replaced by itself, so a CR LF pair leaves two blanks, where
    // FlattenAlertComment leaves one. Working by bytes is sound for Shift_JIS, because the second
    // byte of a character is never CR or LF. Null gives an empty text.
    HString out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        out.AppendChar(*p == '\r' || *p == '\n' ? ' ' : *p);
    }
    return out;
}

void WriteAlert(int32_t kind, int32_t subKind, HInternalAlertData& alert,
                const std::vector<uint32_t>& users) {
    // An alert without receivers is not written at all. Both callers test this as well, before
    // they spend time filling the alert.
    if (users.empty()) return;
    HDWordArray ids;
    for (uint32_t user : users) ids.Add(user);
    WriteAlertFile(kind, subKind, &alert, ids);
}

// Empty when the field no longer exists, so a condition that outlived its field still gives an
// alert, just without the field's name.
HString FieldName(HObject* inner, uint32_t fid) {
    HObject* field = HDBField::FindByID(inner, fid);
    return HString(field != nullptr ? field->GetValue("Name").GetText() : "");
}

// Record numbers start at 1 here; 0 and negative numbers are answered with null without a search.
HObject* RecordOf(HObject* inner, int32_t number) {
    return number > 0 ? FindDBRecord(inner, number) : nullptr;
}

// Gives 0, meaning no worker, as long as the service slot has not been filled.
uint32_t RecordWorker(uint32_t did, HObject* record) {
    HDBRecordEditorServices& services = GetDBRecordEditorServices();
    return services.getRecordTaskWorker ? services.getRecordTaskWorker(did, record) : 0;
}

// What a notifier of one record operation hands to the common course.
struct RecordOperation {
    // The database as the operation left it, read without holding the
    // file's write lock; closed again with the operation.
    std::optional<HDBReadView> view;
    // The pointers inner, record and any comment found with them are borrowed from the opened
    // database. They are not to be used once the operation, and with it the view, is gone.
    uint32_t did = 0;
    int32_t number = 0;
    HObject* inner = nullptr;
    HObject* record = nullptr;
    uint32_t creatorID = 0;
    uint32_t workerID = 0;
    // When false, the operation ends after the alerts, and mailKind and context are not called.
    bool mails = true;
    // Per condition: the alert's kind, filled lines and the mail kind.
    std::function<void(HDBNotificationCondition*, HInternalAlertData&, int32_t& alertKind)> fill;
    // mailKind and context are called without a test for being set, and calling an empty
    // std::function throws. A notifier that leaves mails on therefore sets both, if need be to a
    // function that does nothing, as NotifyRecordDeleted does.
    std::function<int32_t(HDBNotificationCondition*)> mailKind;
    std::function<void(HDBNotificationMailWriter&)> context;
};

// The common course of the record notifiers. The database was committed
// before (a failed commit raises there and nothing is announced). Alerts
// are only queued here and written, each file whole, at the data system's
// commit; mails go at once. Each user gets one alert and each address one
// mail per operation however many conditions name them. A mail that fails
// is one system-log line and stops neither the other mails nor the alerts.
void AnnounceRecordOperation(RecordOperation& op, const std::vector<int32_t>& kinds,
                             const std::vector<uint32_t>& changedFIDs) {
    // The collector appends to both lists, so they gather the conditions of all kinds in the order
    // of `kinds`. That order decides which condition speaks to a user named by several: the first
    // one does. NotifyRecordAdded puts the worker assignment in front, so an assigned worker named
    // by both conditions reads of the assignment and not of the new record.
    HDBConditionList mailList;
    HDBConditionList alertList;
    for (int32_t kind : kinds) {
        CollectNotificationConditions(mailList, alertList, kind, op.did, op.record, changedFIDs);
    }
    HObject* inner = HDBDatabase::GetInner(op.did, 0);
    // Shared by the whole loop. If two conditions both name user 5, the first call returns 5 and
    // the second returns nothing, so the second condition writes no alert unless it has other
    // users.
    HDBUserIDSet seen;
    for (HDBNotificationCondition* condition : alertList) {
        std::vector<uint32_t> users;
        condition->CollectUsers(inner, op.creatorID, op.workerID, users, seen);
        if (users.empty()) continue;
        HInternalAlertData alert;
        // Only a starting value: the fill callback gets it by reference and sets the kind that
        // fits the condition.
        int32_t alertKind = 9;
        op.fill(condition, alert, alertKind);
        WriteAlert(alertKind, 0, alert, users);
    }
    if (!op.mails) return;
    // Filled by SendConditionMails and compared as exact text, so two spellings of one address
    // that differ in case count as two receivers.
    std::set<std::string> sent;
    for (HDBNotificationCondition* condition : mailList) {
        const int32_t kind = op.mailKind(condition);
        // A writer is made for each condition, so values set for one mail cannot leak into the
        // mail of the next condition.
        HDBNotificationMailWriter writer(kind, condition);
        writer.SetDatabaseID(op.did);
        writer.SetRecordNumber(op.number);
        op.context(writer);
        SendConditionMails(op.did, op.number, op.creatorID, op.workerID, condition, writer, kind,
                           sent);
    }
}

// The course of the notifiers of operations on many records.
void AnnounceBulkOperation(uint32_t did, int32_t kind, int32_t subKind, bool writableInner,
                           const std::function<void(HDBNotificationMailWriter&)>& context) {
    // Held to the end of the function, so the conditions collected below stay readable until the
    // last mail has gone out.
    HDBReadView view(did, writableInner);
    HDBConditionList mailList;
    HDBConditionList alertList;
    // There is no single record to test, so null and an empty field list are passed. The collector
    // accepts that for these kinds and refuses it only for adding and modifying one record.
    CollectNotificationConditions(mailList, alertList, kind, did, nullptr, {});
    WriteBulkAlerts(did, alertList, subKind);
    std::set<std::string> sent;
    for (HDBNotificationCondition* condition : mailList) {
        HDBNotificationMailWriter writer(kind, condition);
        writer.SetDatabaseID(did);
        // May be empty: NotifyRecordsDeletedAll passes nullptr because its mails need nothing
        // beyond the database.
        if (context) context(writer);
        // The zeros mean no record, creator or worker. With record number 0 the mail links to the
        // database's view and its unique ID leaves the number out.
        SendConditionMails(did, 0, 0, 0, condition, writer, kind, sent);
    }
}

// Lines 8-10 and 12 (and 18) of a record alert from the record or comment.
void FillModifier(HInternalAlertData& alert, HObject* source, const char* idKey,
                  const char* nameKey, const char* timeKey) {
    alert.modifierID = static_cast<int32_t>(source->GetValue(idKey).GetDWord());
    alert.modifier = source->GetValue(nameKey).GetText();
    alert.modifiedTime = source->GetValue(timeKey).GetInt();
}

// Has to run after InitRecordAlert: the comment ID is appended to the alert's lines and is
// expected third, behind the time and the condition type. For a missing comment the text is empty
// but the ID line is still written.
void FillComment(HInternalAlertData& alert, HObject* comment, uint32_t commentID) {
    HString flat;
    if (comment != nullptr) FlattenAlertComment(comment->GetValue("Comment").GetText(), flat);
    alert.data = flat;
    alert.lines.AddTail(DecimalText(commentID));
}

// Turns an error of the mail library into the number under which LogMailNotifyError looks up its
// text. An error without a case of its own falls to 1.
int32_t SmtpLogCode(int32_t error) {
    switch (error) {
        case kMailErrInvalidArgument:
        case kMailErrNetwork:
        case kMailErrResolve:
            return 9;
        case kMailErrSmtpStorage:
            return 8;
        case kMailErrSmtpMailbox:
            return 5;
        default:
            return 1;
    }
}

// A started message, freed when the sending ends.
using OutgoingMessage = SmtpMessageScope;

// Sleeps whole seconds, through the service when one is set, which then also receives values below
// 1; the built-in wait returns at once for those.
void WaitSeconds(int32_t seconds) {
    HDBNotifyMailServices& services = GetDBNotifyMailServices();
    if (services.sleep) {
        services.sleep(seconds);
        return;
    }
    if (seconds < 1) return;
    timespec wait{seconds, 0};
    // A signal can end nanosleep early; it then stores the time left in its second argument.
    // Passing the same variable for both makes the next round sleep only the remainder, so 5
    // seconds interrupted after 2 go on for 3.
    while (nanosleep(&wait, &wait) != 0) {
    }
}

}  // namespace

// --- Steps. -------------------------------------------------------------------------

bool IsNotificationMailEnabled(HObject* inner) {
    // Two switches have to agree, the installation's and the database's. A missing configuration
    // or an unset value counts as available, and only an explicit 0 turns mails off for all
    // databases. The database's own switch works the other way round: without a "Notification"
    // object or an "Exec" value there are no mails.
    HObject* config = GetMailConfig();
    const HValue& available =
        config != nullptr ? config->GetValue("AvailableLibraryMail") : HValue::Empty;
    if (!available.IsEmpty() && available.GetInt() == 0) return false;
    HObject* settings = inner != nullptr ? inner->GetObject("Notification") : nullptr;
    return settings != nullptr && !settings->GetValue("Exec").IsEmpty();
}

// Appends to both lists and never clears them, so a caller can gather several kinds with repeated
// calls. Each condition put on mailList also goes on alertList. False means that nothing was
// looked at: an unknown kind, a missing record where one is needed, or a database without
// conditions. True says nothing about whether a condition matched.
bool CollectNotificationConditions(HDBConditionList& mailList, HDBConditionList& alertList,
                                   int32_t kind, uint32_t did, HObject* record,
                                   const std::vector<uint32_t>& changedFIDs) {
    if (kind > kNotifyAssignWorker || kind < 0) return false;
    // These two kinds are matched against the record's content, so they cannot be decided without
    // one.
    if ((kind == kNotifyAddRecord || kind == kNotifyModifyRecord) && record == nullptr) {
        return false;
    }
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBNotificationConditionList* conditions = GetNotificationConditions(inner);
    HCollection* list = AsCollection(conditions);
    if (list == nullptr) return false;
    // Settled once before the loop, since it depends on the database and the mail server and not
    // on the condition. Without an SMTP host mailList gets nothing, while the alerts are collected
    // as usual.
    bool mailOn = IsNotificationMailEnabled(inner);
    if (mailOn) {
        HDBMailServer* server = HDBMailServer::Create();
        mailOn = server->GetSMTPHost() != nullptr;
    }
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        auto* condition = dynamic_cast<HDBNotificationCondition*>(it->GetNext());
        if (condition == nullptr || !condition->IsValid()) continue;
        if (!condition->MatchesOperation(kind, inner, record, changedFIDs)) continue;
        if (mailOn) mailList.push_back(condition);
        alertList.push_back(condition);
    }
    return true;
}

// Fills what the alerts about one record have in common. The order of the two lines added at the
// end, first the request time and then the condition type, is part of the alert's layout, so
// callers append theirs only afterwards. Without a record the ID becomes "0" and the creator
// fields keep their defaults.
void InitRecordAlert(HInternalAlertData& alert, uint32_t did, HObject* record, int32_t type) {
    alert.application = kAppName;
    alert.dbKey.SetInt(static_cast<int32_t>(did));
    alert.id = DecimalText(record != nullptr ? record->GetValue("RNumber").GetInt() : 0);
    if (record != nullptr) {
        alert.creatorID = static_cast<int32_t>(record->GetValue("UID").GetDWord());
        alert.creator = record->GetValue("Creater").GetText();
        alert.time = record->GetValue("CTime").GetInt();
    }
    alert.lines.AddTail(TimeStampText(RequestTime()));
    alert.lines.AddTail(DecimalText(type));
}

// Makes a comment fit for a single alert line: each line break becomes one blank, then the result
// is cut to the byte limit. `out` is emptied first, so null or empty input leaves it empty.
void FlattenAlertComment(const char* text, HString& out) {
    out.Truncate(0);
    if (text == nullptr || *text == '\0') return;
    HString flat;
    for (const char* p = text; *p != '\0'; ++p) {
        // A CR LF pair counts as one break, and the extra step skips its LF. "a", CR, LF, "b"
        // becomes "a b", whereas two separate LFs give two blanks.
        if (p[0] == '\r' && p[1] == '\n') {
            flat.AppendChar(' ');
            ++p;
        } else if (*p == '\r' || *p == '\n') {
            flat.AppendChar(' ');
        } else {
            flat.AppendChar(*p);
        }
    }
    TruncateSjis(flat.GetText(), kMaxAlertCommentBytes, out, 0, true);
}

// One alert for each condition that still has users not reached by an earlier one. The alert names
// no record, so its ID is "0", and the logged-in user stands as the modifier because no stored
// record could supply one.
void WriteBulkAlerts(uint32_t did, const HDBConditionList& alertList, int32_t subKind) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBUserIDSet seen;
    // Read once so that the three places that use it in each alert, and all alerts of the
    // operation, agree.
    const int32_t now = RequestTime();
    for (HDBNotificationCondition* condition : alertList) {
        std::vector<uint32_t> users;
        condition->CollectUsers(inner, 0, 0, users, seen);
        if (users.empty()) continue;
        HInternalAlertData alert;
        alert.application = kAppName;
        alert.dbKey.SetInt(static_cast<int32_t>(did));
        alert.id = "0";
        alert.time = now;
        alert.modifierID = static_cast<int32_t>(LoginUserID());
        alert.modifier = LoginUserName();
        alert.modifiedTime = now;
        alert.lines.AddTail(TimeStampText(now));
        alert.lines.AddTail(DecimalText(condition->GetType()));
        WriteAlert(12, subKind, alert, users);
    }
}

// Built from the operation and the condition alone, so all mails one condition sends for an
// operation share the ID. With product P, database 12, record 345, condition 7 and kind 1 it is
// "P-12-345-7-1"; an operation without a record, say kind 4, gives "P-12-7-4".
void MakeNotifyUniqueID(HString& out, uint32_t did, int32_t number, uint32_t conditionID,
                        int32_t kind) {
    const HString product = GetNotifyProductID();
    if (number != 0) {
        out.Format("%s-%d-%d-%d-%d", product.GetText(), static_cast<int32_t>(did), number,
                   static_cast<int32_t>(conditionID), kind);
    } else {
        out.Format("%s-%d-%d-%d", product.GetText(), static_cast<int32_t>(did),
                   static_cast<int32_t>(conditionID), kind);
    }
}

// The value stored in the system wins; qorin.ini is read only when that one is empty. The result
// may be empty too, and the unique ID then starts with the hyphen.
HString GetNotifyProductID() {
    HString product(GetGeneralSystem()->GetValue("ProductID").GetText());
    if (product.GetLength() == 0) product = ReadInstallationSetting("Server", "ProductID");
    return product;
}

// Sends the mails of one condition. Plain receivers share a single message, while each smart
// receiver gets one of their own, because the body is written for that user. Subject, link and
// unique ID do not depend on the receiver and are made once.
void SendConditionMails(uint32_t did, int32_t number, uint32_t creatorID, uint32_t workerID,
                        HDBNotificationCondition* condition, HDBNotificationMailWriter& writer,
                        int32_t kind, std::set<std::string>& sentAddresses) {
    HStringList plain;
    HStringList smart;
    std::vector<uint32_t> smartUIDs;
    condition->CollectNotificationMailAddresses(GetGeneralSystem()->GetObject("Users"), creatorID,
                                                workerID, plain, smart, smartUIDs, sentAddresses);
    // Reached also when each receiver was already served by an earlier condition of the operation;
    // the subject and body are then not built at all.
    if (plain.IsEmpty() && smart.IsEmpty()) return;
    HString subject;
    writer.MakeSubject(subject);
    if (subject.IsEmpty()) return;
    HString url;
    if (number != 0) {
        MakeRecordURL(did, number, url, 0, false);
    } else {
        MakeViewURL(did, url, 0, false);
    }
    HString uniqueID;
    MakeNotifyUniqueID(uniqueID, did, number, condition->GetOID(), kind);
    if (!plain.IsEmpty()) {
        // 0 stands for no particular user, since one body goes to all plain receivers.
        writer.SetTargetUser(0);
        HString body;
        writer.MakeBody(body);
        SendNotificationMail(did, plain, subject.GetText(), body.GetText(), url.GetText(),
                             uniqueID.GetText());
    }
    // Runs alongside the address list: smartUIDs holds the user for the address at the same
    // position. An address without a counterpart is written for user 0.
    size_t index = 0;
    for (HPosition p = smart.GetHeadPosition(); p != nullptr; ++index) {
        const HString& address = smart.GetNext(p);
        writer.SetTargetUser(index < smartUIDs.size() ? smartUIDs[index] : 0);
        HString body;
        writer.MakeBody(body);
        HStringList one;
        one.AddTail(address);
        SendNotificationMail(did, one, subject.GetText(), body.GetText(), url.GetText(),
                             uniqueID.GetText());
    }
}

// Builds one message and sends it, returning nothing: a failure is logged with a code for the step
// and ends only this message. A missing host, sender or receiver means mail is not set up or has
// no target, and is passed over without a log line. The early returns need no cleanup, as the
// scope object frees the message.
void SendNotificationMail(uint32_t did, const HStringList& addresses, const char* subject,
                          const char* body, const char* url, const char* uniqueID) {
    // 1.-2.
    HDBMailServer* server = HDBMailServer::Create();
    const char* host = server->GetSMTPHost();
    if (host == nullptr) return;
    OutgoingMessage out;
    SmtpMessage* message = &out.message;
    if (!SmtpSetServer(message, host, server->GetSMTPPort(), server->GetSMTPEncryptionType())) {
        LogMailNotifyError(did, 2, host);
        return;
    }
    // 3.-4.
    const char* sender = server->GetSender();
    if (sender == nullptr) return;
    if (!SmtpMessageSetFrom(message, sender)) {
        LogMailNotifyError(did, 4, sender);
        return;
    }
    if (addresses.IsEmpty()) return;
    // All receivers are put into the same message, so the first one the library refuses ends it
    // for the whole list, and the log line names that receiver.
    for (HPosition p = addresses.GetHeadPosition(); p != nullptr;) {
        const HString& address = addresses.GetNext(p);
        if (!SmtpMessageAddTo(message, address.GetText())) {
            LogMailNotifyError(did, 5, address.GetText());
            return;
        }
    }
    // 5.
    if (!SmtpMessageSetSubject(message, subject)) {
        LogMailNotifyError(did, 6, subject);
        return;
    }
    if (!SmtpMessageSetBody(message, body, "text/plain")) {
        LogMailNotifyError(did, 7, body);
        return;
    }
    // 6.
    SmtpMessageSetMailer(message, kMailer);
    HMailHeaderCreator headers(message);
    HString version;
    // Gives "9.0.0".
    version.Format("%s.%s", "9.0", "0");
    headers.AddHeader(kNotifyAppName, kDBNotifyAppName);
    headers.AddHeader(kNotifyAppVer, version.GetText());
    // The cleaned text is a temporary that lives until the end of the statement, so the pointer
    // stays valid during the call but must not be kept beyond it.
    headers.AddHeader(kNotifyAppURL, HeaderSafe(url).GetText());
    headers.AddHeader(kNotifyAppUniqueID, HeaderSafe(uniqueID).GetText());
    headers.AddDateHeader(RequestTime());
    HTarget* user = LoginUser();
    const HString name = HeaderSafe(user != nullptr ? user->GetValue("Name").GetText() : kGuestName);
    headers.AddHeader(kNotifyName, name.GetText());
    headers.AddDigestHeader();
    // 7.
    if (server->GetPOPBeforeSMTP() != 0) {
        const int32_t login = PopBeforeSmtpLogin(
            server->GetPOP3User().c_str(), server->GetPOP3Password().c_str(),
            server->GetPOP3Host().c_str(), server->GetPOP3Port(), server->GetPOP3EncryptionType(),
            server->GetAPOP());
        // Both failures end the mail, but they are logged apart: 1121 is a missing network and
        // shares code 0 with the test below, 13893 is a failed login.
        if (login == 1121) {
            LogMailNotifyError(did, 0, nullptr);
            return;
        }
        if (login == 13893) {
            LogMailNotifyError(did, 10, nullptr);
            return;
        }
        // The setting is divided down to whole seconds and the rest is dropped: 1500 waits one
        // second, 999 does not wait unless the service does so for 0.
        WaitSeconds(server->GetWaitBeforeSMTP() / 1000);
    }
    // 8.
    if (!IsNetworkAvailable()) {
        LogMailNotifyError(did, 0, nullptr);
        return;
    }
    if (server->GetSMTPAuth() != 0) {
        SmtpSetAuth(message, static_cast<uint32_t>(SmtpAuthKindOfType(server->GetSMTPType())),
                    server->GetSMTPUser().c_str(), server->GetSMTPPassword().c_str());
    }
    // 9. The library's error text names the failure, never the credentials.
    if (!SmtpMessageSend(message, nullptr)) {
        LogMailNotifyError(did, SmtpLogCode(message->error), SmtpGetError(message));
    }
}

// Logs in to the POP3 server and fetches nothing. Returns 0 on success, 1121 without a network and
// 13893 when either the server settings are refused or the login fails; the login is tried only
// after the settings were accepted.
int32_t PopBeforeSmtpLogin(const char* user, const char* password, const char* host,
                           int32_t port, int32_t encryption, int32_t apop) {
    if (!IsNetworkAvailable()) return 1121;
    Pop3ClientScope session;
    if (!Pop3ClientSetServer(&session.client, user, password, host, port, encryption) ||
        !Pop3ClientTestLogin(&session.client, apop)) {
        return 13893;
    }
    return 0;
}

// Writes one line made of the database's ID and name, the catalog's text for the code and, if
// there is one, the detail in brackets. The code itself is the catalog key, so a new code needs an
// entry there. A database that cannot be found is logged with an empty name, and a null detail
// simply drops the last part.
void LogMailNotifyError(uint32_t did, int32_t code, const char* detail) {
    HMessageCatalog* section =
        FindMessageCatalog("%s.%s.%s", "Logger", "CustomApp", "MailNotifyError");
    HDBDatabase* database = HDBApplication::FindDatabase(did);
    const HString name(database != nullptr ? database->GetValue("Name").GetText() : "");
    HString codeKey;
    codeKey.Format("%d", code);
    HString text;
    text.Format("(%s)%ld(%s)%s(%s)%s", HMessageCatalog::Get(section, "DID", true),
                static_cast<long>(did), HMessageCatalog::Get(section, "CustomAppName", true),
                name.GetText(), HMessageCatalog::Get(section, "Detail", true),
                HMessageCatalog::Get(section, codeKey.GetText(), true));
    // A server's reply ends in a line break; the entry stays one line.
    HString cleaned = HeaderSafe(detail);
    cleaned.TrimRight();
    if (!cleaned.IsEmpty()) {
        text += "(";
        text += cleaned;
        text += ")";
    }
    // The text goes in as an argument and not as the format, because a database name or a server's
    // reply may contain a percent sign.
    WriteSystemLog("CustomApp", "MailNotifyError", "%s", text.GetText());
}

void SetMailNotifyURL(const char* text) {
    HString url(text != nullptr ? text : "");
    // Comes before the settings object is looked up or made, so an exception raised here leaves
    // the stored link untouched.
    CheckNotBlank(url);
    url.TrimLeft();
    url.TrimRight();
    HObject* settings =
        GetOrCreateChild(HDBApplication::GetRoot(), "MailNotifyURL", HTYPE_TARGET, "Object");
    settings->SetInt("NotifyURL", 1);
    settings->SetString("NotifyURLString", url.GetText());
}

// Turns the flag off and also removes the text, so no old link is left behind. The settings object
// is created if it was missing.
void ClearMailNotifyURL() {
    HObject* settings =
        GetOrCreateChild(HDBApplication::GetRoot(), "MailNotifyURL", HTYPE_TARGET, "Object");
    settings->SetInt("NotifyURL", 0);
    settings->RemoveValue("NotifyURLString");
}

// One instance for the whole process, made at the first call, so it can be used during start-up
// regardless of the order in which files are initialised. Callers get a reference and set the
// slots directly.
HDBNotifyMailServices& GetDBNotifyMailServices() {
    static HDBNotifyMailServices services;
    return services;
}

// --- Entry points. -------------------------------------------------------------------

namespace {

// The operation on one stored record: the database's read view (so the
// record is read as stored), the record, its creator and worker, and the
// comment of that ID (null for 0 or when missing). False when the record
// is gone.
bool StartRecordOperation(RecordOperation& op, uint32_t did, int32_t number,
                          uint32_t commentID, HObject** comment) {
    // The view has to be open before anything is read, since the inner, the record and the comment
    // are all taken from it.
    op.view.emplace(did, false);
    op.did = did;
    op.number = number;
    op.inner = op.view->GetInner();
    op.record = RecordOf(op.inner, number);
    // Returns before the comment pointer is written, so callers have to set it to null themselves
    // and leave at once on false.
    if (op.record == nullptr) return false;
    op.creatorID = op.record->GetValue("UID").GetDWord();
    op.workerID = RecordWorker(did, op.record);
    *comment = commentID != 0
                   ? FindRecordComment(op.inner, static_cast<uint32_t>(number), commentID)
                   : nullptr;
    return true;
}

}  // namespace

// One operation can stand for up to three kinds: worker assigned, record added and comment added.
// The comment counts only if it was found. The callbacks capture local variables by reference,
// which holds because AnnounceRecordOperation calls them before this function returns.
void NotifyRecordAdded(uint32_t did, int32_t number, bool workerAssigned, uint32_t commentID) {
    RecordOperation op;
    HObject* comment = nullptr;
    if (!StartRecordOperation(op, did, number, commentID, &comment)) return;
    std::vector<int32_t> kinds;
    if (workerAssigned) kinds.push_back(kNotifyAssignWorker);
    kinds.push_back(kNotifyAddRecord);
    if (comment != nullptr) kinds.push_back(kNotifyAddComment);
    op.fill = [&](HDBNotificationCondition* condition, HInternalAlertData& alert, int32_t& kind) {
        const int32_t type = condition->GetType();
        // A comment condition (type 10) gets its own alert kind, 13; all others report the added
        // record as 9. The mail kind below is chosen by the condition's type in the same way,
        // since conditions of different kinds share one list.
        kind = type == 10 ? 13 : 9;
        InitRecordAlert(alert, did, op.record, type);
        // A new record has had no modifier yet, so its creator and creation time take that place.
        FillModifier(alert, op.record, "UID", "Creater", "CTime");
        if (type == 8) alert.data = FieldName(op.inner, condition->GetFID());
        if (type == 10) FillComment(alert, comment, commentID);
    };
    op.mailKind = [](HDBNotificationCondition* condition) {
        const int32_t type = condition->GetType();
        return type == 11 ? kNotifyAssignWorker : type == 10 ? kNotifyAddComment : kNotifyAddRecord;
    };
    op.context = [&](HDBNotificationMailWriter& writer) {
        writer.SetWorker(op.workerID);
        writer.SetCommentNumber(static_cast<int32_t>(commentID));
    };
    AnnounceRecordOperation(op, kinds, {});
}

// Works like NotifyRecordAdded, except that the modifier comes from the record's own modification
// values and the changed fields are passed on, so that conditions on a field can be matched.
void NotifyRecordModified(uint32_t did, int32_t number, const std::vector<uint32_t>& changedFIDs,
                          bool workerAssigned, uint32_t commentID) {
    RecordOperation op;
    HObject* comment = nullptr;
    if (!StartRecordOperation(op, did, number, commentID, &comment)) return;
    std::vector<int32_t> kinds;
    if (workerAssigned) kinds.push_back(kNotifyAssignWorker);
    kinds.push_back(kNotifyModifyRecord);
    if (comment != nullptr) kinds.push_back(kNotifyAddComment);
    op.fill = [&](HDBNotificationCondition* condition, HInternalAlertData& alert, int32_t& kind) {
        const int32_t type = condition->GetType();
        kind = type == 10 ? 13 : 10;
        InitRecordAlert(alert, did, op.record, type);
        FillModifier(alert, op.record, "MID", "Modifier", "MTime");
        // These types hang on one field, whose name goes into the alert. A comment condition uses
        // the same place for the comment's text; the types exclude each other, so neither
        // overwrites the other.
        if (type == 8 || type == 9) alert.data = FieldName(op.inner, condition->GetFID());
        if (type == 10) FillComment(alert, comment, commentID);
    };
    op.mailKind = [](HDBNotificationCondition* condition) {
        const int32_t type = condition->GetType();
        return type == 11 ? kNotifyAssignWorker
                          : type == 10 ? kNotifyAddComment : kNotifyModifyRecord;
    };
    op.context = [&](HDBNotificationMailWriter& writer) {
        writer.SetWorker(op.workerID);
        writer.SetCommentNumber(static_cast<int32_t>(commentID));
    };
    AnnounceRecordOperation(op, kinds, changedFIDs);
}

// The record can no longer be read, so the caller has to hand over its creator, creation time and
// worker, saved before the deletion. That is also why StartRecordOperation is not used here: it
// would find no record and give up.
void NotifyRecordDeleted(uint32_t did, int32_t number, uint32_t creatorID,
                         const char* creatorName, const HValue& createTime, uint32_t workerID) {
    RecordOperation op;
    op.view.emplace(did, false);
    op.did = did;
    op.number = number;
    op.inner = op.view->GetInner();
    op.creatorID = creatorID;
    op.workerID = workerID;
    const HString name(creatorName != nullptr ? creatorName : "");
    const int32_t created = createTime.GetInt();
    op.fill = [&](HDBNotificationCondition* condition, HInternalAlertData& alert, int32_t& kind) {
        kind = 11;
        const int32_t now = RequestTime();
        alert.application = kAppName;
        alert.dbKey.SetInt(static_cast<int32_t>(did));
        alert.id = DecimalText(number);
        alert.creatorID = static_cast<int32_t>(creatorID);
        alert.creator = name;
        alert.time = created;
        alert.modifierID = static_cast<int32_t>(LoginUserID());
        alert.modifier = LoginUserName();
        alert.modifiedTime = now;
        alert.lines.AddTail(TimeStampText(now));
        alert.lines.AddTail(DecimalText(condition->GetType()));
    };
    op.mailKind = [](HDBNotificationCondition*) { return int32_t{kNotifyDeleteRecord}; };
    // Database and record number, which the common course sets, are all this mail gets; the empty
    // function is there because it is called untested.
    op.context = [](HDBNotificationMailWriter&) {};
    AnnounceRecordOperation(op, {kNotifyDeleteRecord}, {});
}

void NotifyRecordsDeletedAll(uint32_t did) {
    AnnounceBulkOperation(did, kNotifyBulkDeleteRecords, 5, false, nullptr);
}

// The texts are captured as plain pointers; they need to stay valid only until the call returns,
// as the writers are filled and the mails sent within it.
void NotifyRecordsReplaced(uint32_t did, uint32_t fid, const char* fromText, const char* toText,
                           int32_t count, int32_t setValueMode) {
    AnnounceBulkOperation(did, kNotifyReplaceRecords, 4, false,
                          [&](HDBNotificationMailWriter& writer) {
                              writer.SetFieldID(fid);
                              writer.SetFromText(fromText);
                              writer.SetToText(toText);
                              writer.SetCount(count);
                              writer.SetSetValueMode(setValueMode);
                          });
}

void NotifyReLookup(uint32_t did, uint32_t relationID) {
    AnnounceBulkOperation(did, kNotifyReLookup, 4, false, [&](HDBNotificationMailWriter& writer) {
        writer.SetRelationID(relationID);
    });
}

void NotifyCSVImported(uint32_t did, int32_t count) {
    AnnounceBulkOperation(did, kNotifyImportCSV, 2, false,
                          [&](HDBNotificationMailWriter& writer) { writer.SetCount(count); });
}

void NotifyRecordsCopied(uint32_t did, uint32_t sourceDID, int32_t count) {
    AnnounceBulkOperation(did, kNotifyCopyRecords, 2, false,
                          [&](HDBNotificationMailWriter& writer) {
                              writer.SetSourceDatabaseID(sourceDID);
                              writer.SetCount(count);
                          });
}

void NotifyMailImported(uint32_t did, int32_t count) {
    // The one bulk notifier that asks for the writable inner when its view is opened.
    AnnounceBulkOperation(did, kNotifyImportMail, 2, true,
                          [&](HDBNotificationMailWriter& writer) { writer.SetCount(count); });
}

// With a comment ID the comment must still exist, otherwise nothing is announced. With ID 0 the
// alert falls back to the record's creator, has an empty text and carries "0" as its comment line.
void NotifyRecordComment(uint32_t did, int32_t number, uint32_t commentID, bool alertsOnly) {
    RecordOperation op;
    HObject* comment = nullptr;
    if (!StartRecordOperation(op, did, number, commentID, &comment)) return;
    if (commentID != 0 && comment == nullptr) return;
    // Alerts are written either way; only the mail half is left out.
    op.mails = !alertsOnly;
    op.fill = [&](HDBNotificationCondition* condition, HInternalAlertData& alert, int32_t& kind) {
        kind = 13;
        InitRecordAlert(alert, did, op.record, condition->GetType());
        if (comment != nullptr) {
            FillModifier(alert, comment, "UID", "Creator", "CTime");
        } else {
            FillModifier(alert, op.record, "UID", "Creater", "CTime");
        }
        FillComment(alert, comment, commentID);
    };
    op.mailKind = [](HDBNotificationCondition*) { return int32_t{kNotifyAddComment}; };
    op.context = [&](HDBNotificationMailWriter& writer) {
        writer.SetCommentNumber(static_cast<int32_t>(commentID));
    };
    AnnounceRecordOperation(op, {kNotifyAddComment}, {});
}

// --- Registration. -------------------------------------------------------------------

void RegisterDBNotificationMail() {
    HDBRecordEditorServices& editor = GetDBRecordEditorServices();
    editor.notifyAdded = [](uint32_t did, int32_t number, bool task, uint32_t comment) {
        NotifyRecordAdded(did, number, task, comment);
    };
    editor.notifyModified = [](uint32_t did, int32_t number, const std::vector<uint32_t>& changed,
                               bool task, uint32_t comment) {
        NotifyRecordModified(did, number, changed, task, comment);
    };
    editor.notifyDeleted = [](uint32_t did, int32_t number, uint32_t creatorID,
                              const char* creatorName, const HValue& createTime,
                              uint32_t worker) {
        NotifyRecordDeleted(did, number, creatorID, creatorName, createTime, worker);
    };
    GetDBDeleteAllServices().notifyRecordsDeletedAll = NotifyRecordsDeletedAll;
    GetDBCommentEditorServices().notifyRecordComment = NotifyRecordComment;
}
