#include "QorinObject/Mail/HMailReceive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <unordered_set>

#include "QorinObject/Mail/HMail.h"
#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailDate.h"
#include "QorinObject/Mail/HMailException.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Mail/HMailSession.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/Mail/HMailSize.h"
#include "QorinObject/Mail/internal/HMailLogicSupport.h"
#include "QorinObject/MyFolder/HMyFolderFilters.h"
#include "QorinObject/MyFolder/HMyFolderSpam.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimePart.h"
#include "maillib/Pop3Client.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"

using namespace mail_detail;

namespace {

HNotifyMailParserFactory& ParserFactory() {
    static HNotifyMailParserFactory factory;
    return factory;
}

// A MIME record freed on every way out.
struct MimeRecord {
    MimeRecord() { MimePartInit(&part); }
    ~MimeRecord() { MimePartFree(&part); }
    MimeRecord(const MimeRecord&) = delete;
    MimeRecord& operator=(const MimeRecord&) = delete;
    MimePart part;
};

struct Buffer {
    Buffer() { MimeBufferInit(&buffer); }
    ~Buffer() { MimeBufferFree(&buffer); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    const char* Text() {
        MimeBufferTerminate(&buffer);
        return buffer.data != nullptr ? reinterpret_cast<const char*>(buffer.data) : "";
    }
    MimeBuffer buffer;
};

// The decoded value of the first header of that name; false when absent.
bool ReadHeader(MimePart* part, const char* name, HString& out) {
    Buffer value;
    if (!MimePartGetHeader(part, name, &value.buffer, nullptr)) return false;
    out.AssignChars(value.Text(), -1);
    return true;
}

// The time stamp of the "Date" header (ParseMailDate), or `fallback`.
int32_t MailTimeOf(MimePart* part, int32_t fallback, bool* parsed = nullptr) {
    HString date;
    int32_t stamp = fallback;
    bool ok = false;
    if (ReadHeader(part, "Date", date)) {
        HString work(date);
        ok = ParseMailDate(stamp, work);
        if (!ok) stamp = fallback;
    }
    if (parsed != nullptr) *parsed = ok;
    return stamp;
}

HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The path of components under the file directory; false when a component
// is not plain or a directory cannot be made.
bool JoinPath(std::initializer_list<const char*> components, HString& out, bool makeDirs) {
    HStringList list;
    for (const char* component : components) {
        if (!IsPlainPathComponent(component)) return false;
        list.AddTailChars(component);
    }
    return JoinDataPath(list, out, makeDirs);
}

// Whether the mail of the map with that time stamp already holds the
// Message-Id (exact comparison).
bool IsDuplicate(HMap* map, const HValue& stamp, const HString& messageId) {
    HCollection* entries = AsCollection(map->Lookup(stamp));
    if (entries == nullptr) return false;
    HIterator* it = entries->GetIterator();
    if (it == nullptr) return false;
    while (it->HasNext()) {
        HObject* entry = it->GetNext();
        if (entry == nullptr) continue;
        const HValue& stored = entry->GetValue("MessageId");
        if (!stored.IsEmpty() && std::strcmp(stored.GetText(), messageId.GetText()) == 0) {
            return true;
        }
    }
    return false;
}

// The mail error for a session that found no messages and reported one.
int32_t MailErrorOf(int32_t libraryCode, int32_t otherwise) {
    switch (libraryCode) {
        case 3:
        case 16:
        case 17:
            return 1102;
        case 66:
        case 67:
            return 11102;
        default:
            return otherwise;
    }
}

// The POP3 client set up from the settings: HToolsException 2 when it
// refuses them (HServerException 10201 for a name or password with line
// breaks), HMailException 1121 without network.
void SetUpClient(Pop3Client* client, const HPOP3Settings& settings) {
    if (!Pop3ClientSetServer(client, settings.user.GetText(), settings.password.GetText(),
                             settings.host.GetText(), settings.port, settings.encryption)) {
        if (client->error != 1) {
            CheckSessionText(settings.user);
            CheckSessionText(settings.password);
        }
        throw HToolsException(2);
    }
    if (!IsNetworkAvailable()) throw HMailException(1121);
}

// No database stays locked while the server answers.
void DetachDatabases() {
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    if (hooks.closeTransactionDatabase) hooks.closeTransactionDatabase();
    GetGeneralSystem()->SetMainDatabaseClosed(true);
}

bool IsPost() {
    HServer* server = HServerContext::Instance().GetServer();
    return server != nullptr && server->GetRequestMethod() == HServer::kMethodPost;
}

HObject* UIDsOf(HObject* settings) {
    return GetOrCreateChild(settings, "UIDs", HTYPE_VECTOR, "Items");
}

// The stored UID list when there is one: a check only reads, never adds it.
HVector* StoredUIDs(HObject* settings) { return AsVector(settings->GetObject("UIDs")); }

// Calls known(i) for each of the server's count UIDs (an entry may be null)
// that the stored UID list holds.
template <class Known>
void ForKnownUIDs(HVector* uidList, char* const* uids, uint32_t count, const Known& known) {
    if (uids == nullptr || uidList == nullptr || uidList->IsEmpty()) return;
    std::unordered_set<std::string> stored;
    const int32_t n = uidList->GetCount();
    for (int32_t i = 0; i < n; ++i) stored.insert(uidList->GetAt(i).GetText());
    for (uint32_t i = 0; i < count; ++i) {
        if (uids[i] != nullptr && stored.count(uids[i]) != 0) known(i);
    }
}

HObject* ErrMailsOf(HObject* settings) {
    return GetOrCreateChild(settings, "ErrMails", HTYPE_COLLECTION, "List");
}

void ClearCollection(HObject* object) {
    HCollection* list = AsCollection(object);
    if (list != nullptr && !list->IsEmpty()) list->RemoveAll();
}

int32_t ClampSize(int64_t size) {
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size < 0 ? 0 : size);
}

// The temporary file of a receive, removed when the receive ends: no later
// run overwrites it, and a message must not stay behind in it.
struct TempFileRemover {
    HString path;
    ~TempFileRemover() {
        if (!path.IsEmpty()) HRemoveFile(path.GetText());
    }
};

// Files a stored mail: the spam filter first, else the user's filters.
void FileReceivedMail(HMail* mail, HObject* spamFilter) {
    if (FileMailBySpamFilter(mail, spamFilter)) return;
    FileElementByFilters(mail);
}

// The working copy of "Config" > "SpamFilter" and the header names its
// conditions test ("Type0", "Type1", ...).
HObject* CopySpamFilter(HObject* anchor, std::vector<std::string>& names) {
    HObject* config = GetSpamFilterConfig();
    HObject* copy = NewObjectOfClass("Object", anchor);
    if (config != nullptr) config->CopyValuesTo(copy);
    // A stored count beyond what a filter may hold names no further headers.
    const int32_t count =
        std::min(copy->GetValue("ConditionCount").GetInt(), GetMaxFilterConditions());
    for (int32_t i = 0; i < count; ++i) {
        const std::string key = "Type" + std::to_string(i);
        const char* name = copy->GetValue(key.c_str()).GetText();
        if (name == nullptr || *name == '\0') continue;
        bool known = false;
        for (const std::string& n : names) known = known || strcasecmp(n.c_str(), name) == 0;
        if (!known) names.emplace_back(name);
    }
    return copy;
}

}  // namespace

void SetNotifyMailParserFactory(HNotifyMailParserFactory factory) {
    ParserFactory() = std::move(factory);
}

std::string ReceiveTempFileName() { return "tmp." + std::to_string(getpid()); }

int32_t NextNotifyMailID() {
    const int32_t last = GetPersonalMailSettings()->GetValue("NotifyMailLastID").GetInt();
    return last >= 1 && last <= 9 ? last + 1 : 1;
}

void SetNotifyMailLastID(int32_t n) {
    GetPersonalMailSettings()->SetInt("NotifyMailLastID",
                                      n >= 1 && n <= kNotifyMailSlots ? n : 1);
}

// --- Storing one message -----------------------------------------------------------

namespace {

// Steps of StoreReceivedMail.

// Retrieves message `index` into the temporary file at `tempPath`, its header
// parsed into `part` (with the start of the body when a notification parser
// will read it). The file is closed; on failure it is removed and the
// exception raised.
void RetrieveToTempFile(Pop3Client* client, uint32_t index, const HString& tempPath,
                        MimePart* part, bool wantPreview) {
    HFile file;
    if (!file.Open(tempPath.GetText(), HFile::ModeCreate | HFile::ModeWrite)) {
        throw HServerException(101);
    }
    if (!Pop3ClientRetrieveToFile(client, index, file.GetDescriptor(), part, wantPreview ? 1 : 0)) {
        try {
            file.Close();
        } catch (const HFileException&) {
            // The retrieval failed already; the file goes.
        }
        const char* reply = Pop3ClientGetError(client);
        SetReplyString(reply != nullptr ? reply : "");
        HRemoveFile(tempPath.GetText());
        throw HMailException(1103);
    }
    // A message that did not reach the disk whole must not be stored.
    try {
        file.Close();
    } catch (const HFileException&) {
        HRemoveFile(tempPath.GetText());
        throw HServerException(101);
    }
}

// Moves the temporary file into the next notification-mail slot.
void StoreNotificationMail(const HString& tempPath, const char* second) {
    const int32_t n = NextNotifyMailID();
    const std::string slot = std::to_string(n);
    HString notifyPath;
    if (!JoinPath({"NotifyMail", second, slot.c_str()}, notifyPath, true)) {
        throw HServerException(101);
    }
    // The rename replaces an older notification of that slot at once.
    if (!HRenameFile(tempPath.GetText(), notifyPath.GetText(), false)) {
        throw HServerException(101);
    }
    // The slot is counted only once its file is in place, so the counter
    // never points at a slot whose rename failed.
    SetNotifyMailLastID(n);
}

// Moves the temporary file to the mail's source file "<first>/<second>/<oid>";
// its size in bytes (0 when it cannot be read).
int64_t MoveToMailSource(const HString& tempPath, const char* first, const char* second,
                         HTarget* target) {
    const std::string oid = std::to_string(target->GetOID());
    HString sourcePath;
    if (!JoinPath({first, second, oid.c_str()}, sourcePath, false)) {
        throw HServerException(101);
    }
    if (!HRenameFile(tempPath.GetText(), sourcePath.GetText(), false)) {
        throw HServerException(101);
    }
    struct stat info {};
    const int64_t size =
        stat(sourcePath.GetText(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
    // A failed stat costs only the size; the receive goes on as if it had
    // not happened.
    errno = 0;
    return size;
}

// The header values that mail lists, pages and the spam filter read, under
// their stored names.
void WriteHeaderValues(HTarget* target, MimePart* part) {
    static const struct {
        const char* header;
        const char* value;
    } kValues[] = {{"Subject", "Subject"},     {"From", "From"},
                   {"To", "To"},               {"Cc", "Cc"},
                   {"Reply-To", "ReplyTo"},    {"Message-Id", "MessageId"},
                   {"Date", "Date"},           {"Organization", "Organization"},
                   {"Content-Type", "CT"}};
    for (const auto& entry : kValues) {
        HString text;
        if (ReadHeader(part, entry.header, text)) target->SetStringValue(entry.value, text);
    }
}

// The headers the spam filter's conditions name. "Received" and "Resent-*"
// occur many times and a condition may test any of them, so every occurrence
// is kept ("<name>:<k>" and "<name>:Count"); any other name keeps its first
// occurrence, or an empty value when the message has none.
void WriteExtraHeaders(HTarget* target, MimePart* part,
                       const std::vector<std::string>& extraHeaders) {
    for (const std::string& name : extraHeaders) {
        if (name.empty()) continue;
        if (strcasecmp(name.c_str(), "Received") == 0 ||
            StartsWithNoCase(name.c_str(), "Resent")) {
            int32_t count = 0;
            int32_t position = 0;
            for (;;) {
                Buffer value;
                if (!MimePartGetHeader(part, name.c_str(), &value.buffer, &position)) break;
                HString key;
                key.Format("%s:%d", name.c_str(), count);
                target->SetString(key.GetText(), value.Text());
                ++count;
            }
            HString key;
            key.Format("%s:%s", name.c_str(), "Count");
            target->SetInt(key.GetText(), count);
        } else {
            HString text;
            ReadHeader(part, name.c_str(), text);
            target->SetStringValue(name.c_str(), text);
        }
    }
}

}  // namespace

int32_t StoreReceivedMail(Pop3Client* client, HObject* elementMap, uint32_t index,
                          const char* first, const char* second, HValue& outTime,
                          int64_t& outSize, HMail** outMail,
                          const std::vector<std::string>& extraHeaders,
                          HNotifyMailParser* parser) {
    if (outMail != nullptr) *outMail = nullptr;
    HMap* map = AsMap(elementMap);
    if (elementMap == nullptr || elementMap->QueryType(HTYPE_PERSIST) == nullptr ||
        map == nullptr) {
        throw HServerException(502);
    }
    const std::string tempName = ReceiveTempFileName();
    HString tempPath;
    if (!JoinPath({first, second, tempName.c_str()}, tempPath, true)) {
        throw HServerException(101);
    }
    MimeRecord record;
    RetrieveToTempFile(client, index, tempPath, &record.part, parser != nullptr);
    MimePart* part = &record.part;

    const int32_t now = static_cast<int32_t>(time(nullptr));
    const int32_t stamp = MailTimeOf(part, now);
    outTime = Stamp(stamp);

    HString messageId;
    const bool hasMessageId = ReadHeader(part, "Message-Id", messageId);
    if (hasMessageId && IsDuplicate(map, outTime, messageId)) return kReceiveDuplicate;

    if (parser != nullptr &&
        parser->Parse(part->text, part->length, part->preview, part->previewLength, now,
                      client->localCharset) &&
        parser->Store()) {
        StoreNotificationMail(tempPath, second);
        return kReceiveNotification;
    }

    HObject* object = NewObjectOfClass("Mail", elementMap);
    if (object == nullptr) throw HServerException(502);
    if (!map->Add(outTime, object)) throw HServerException(502);
    HTarget* target = AsTarget(object);
    HMail* mail = dynamic_cast<HMail*>(object);
    if (target == nullptr || mail == nullptr) throw HServerException(101);

    outSize = MoveToMailSource(tempPath, first, second, target);
    target->SetTimeStamp("TimeStamp", stamp);
    WriteHeaderValues(target, part);
    WriteExtraHeaders(target, part, extraHeaders);
    mail->TakeSourceFlags(part);
    if (outMail != nullptr) *outMail = mail;
    return kReceiveStored;
}

// --- Receiving --------------------------------------------------------------------------

namespace {

// Steps of ReceiveMails.

// What one receive run knows of the server's messages and has done so far.
struct ReceiveRun {
    uint32_t count = 0;
    char** uids = nullptr;             // the UIDL table; null when the server gave none
    const uint32_t* sizes = nullptr;   // the LIST sizes; null when the server gave none
    std::vector<uint8_t> seen;         // known from an earlier run or taken now
    int64_t received = 0;              // bytes of the mails stored in this run
    int32_t taken = 0;
    uint32_t handled = 0;
    int32_t notifications = 0;
    bool HasTables() const { return uids != nullptr && sizes != nullptr; }
};

// What taking one message needs besides the run.
struct MessageTaking {
    Pop3Client* client;
    HObject* elementMap;
    const std::string& userID;
    const std::vector<std::string>& headerNames;
    HNotifyMailParser* parser;
    HObject* spamFilter;
    int32_t now;
};

// An empty mailbox: a session error is reported, else the run's values say
// that nothing waits.
void EndEmptyReceive(Pop3Client* client, const HPOP3Settings& pop, HVector* uidList,
                     HObject* settings, HObject* errMails) {
    if (client->error != 0) {
        SetReplyStringMasked(Pop3ClientGetError(client), pop.password, HString());
        throw HMailException(MailErrorOf(client->error, 1103));
    }
    Pop3ClientQuit(client);
    uidList->RemoveAll();
    settings->SetInt("NewMails", 0);
    settings->SetInt("NotifyMails", 0);
    ClearCollection(errMails);
}

// Reads the UIDL and LIST tables and marks as seen the messages an earlier
// run handled; "UIDs" is emptied, to be rebuilt from this run's messages.
void ReadMessageTables(Pop3Client* client, HVector* uidList, ReceiveRun& run) {
    run.uids = Pop3ClientUidl(client);
    run.sizes = Pop3ClientList(client);
    try {
        run.seen.assign(run.count, 0);
    } catch (const std::bad_alloc&) {
        Pop3ClientQuit(client);
        throw HToolsException(2);
    }
    ForKnownUIDs(uidList, run.uids, run.count, [&](uint32_t i) { run.seen[i] = 1; });
    if (!uidList->IsEmpty()) uidList->RemoveAll();
}

// Whether unseen message i fits the run's receive limit.
bool FitsReceiveLimit(const ReceiveRun& run, uint32_t i, const HPOP3Settings& pop) {
    const int64_t limit = pop.receiveLimit >= 1 ? static_cast<int64_t>(pop.receiveLimit) * 1024
                                                : kDefaultReceiveBytes;
    if (!run.HasTables() || run.received + run.sizes[i] <= limit) return true;
    // Without a limit of its own the first message is always taken,
    // so that one large message cannot hold the mailbox up.
    return pop.receiveLimit < 1 && run.received == 0;
}

// Stores message i and, when it became a mail, dates, files and counts it.
void TakeMessage(const MessageTaking& taking, uint32_t i, ReceiveRun& run) {
    HValue stamp;
    int64_t size = 0;
    HMail* mail = nullptr;
    const int32_t result =
        StoreReceivedMail(taking.client, taking.elementMap, i, "Personal", taking.userID.c_str(),
                          stamp, size, &mail, taking.headerNames, taking.parser);
    if (taking.parser != nullptr) taking.parser->Clear();
    if (result == kReceiveNotification) {
        ++run.notifications;
    } else if (result == kReceiveStored && mail != nullptr) {
        run.received += run.sizes != nullptr ? run.sizes[i] : size;
        mail->SetString("ElementType", "Mail");
        mail->SetValue("CTime", stamp);
        mail->SetValue("MTime", stamp);
        mail->SetTimeStamp("RTime", taking.now);
        FileReceivedMail(mail, taking.spamFilter);
        mail->SetInt("Size", ClampSize(size));
        AddMailSize(true, false, ClampSize(size));
    }
    run.seen[i] = 1;
    ++run.taken;
}

// The messages in server order: unseen ones taken within the limit, and
// every seen one remembered in "UIDs" when the account leaves mails on the
// server (so the next run skips it). At most kReceiveMaxMessages are taken
// per run, so one request never runs for long.
void ReceiveNewMessages(const MessageTaking& taking, const HPOP3Settings& pop, HVector* uidList,
                        ReceiveRun& run) {
    for (uint32_t i = 0; i < run.count; ++i) {
        if (!run.seen[i] && FitsReceiveLimit(run, i, pop)) TakeMessage(taking, i, run);
        if (run.seen[i]) {
            if (pop.leave != 0 && run.uids != nullptr && run.uids[i] != nullptr) {
                HValue uid;
                uid.SetChars(run.uids[i], -1);
                uidList->Add(uid);
            }
            ++run.handled;
        }
        if (run.taken >= kReceiveMaxMessages) break;
    }
}

// An "ErrMails" entry for every message left on the server for being over
// the account's limit, with its sender and subject from a TOP of its header,
// so that the user can see and delete what will never be received.
void ListTooLargeMails(Pop3Client* client, const ReceiveRun& run, int32_t receiveLimit,
                       HObject* errMails) {
    const int64_t cap = static_cast<int64_t>(receiveLimit) * 1024;
    HCollection* list = AsCollection(errMails);
    for (uint32_t i = 0; i < run.count; ++i) {
        if (run.seen[i] || run.uids[i] == nullptr || run.sizes[i] <= cap) continue;
        HObject* entry = NewObjectOfClass("Mail", errMails);
        if (entry == nullptr || !list->Add(entry)) throw HServerException(502);
        entry->SetString("UID", run.uids[i]);
        entry->SetInt("Size", ClampSize(run.sizes[i]));
        MimeRecord header;
        if (Pop3ClientRetrieve(client, i, &header.part, 1)) {
            bool parsed = false;
            const int32_t stamp = MailTimeOf(&header.part, 0, &parsed);
            if (parsed) entry->SetTimeStamp("TimeStamp", stamp);
            HString text;
            if (ReadHeader(&header.part, "From", text)) entry->SetStringValue("From", text);
            if (ReadHeader(&header.part, "Subject", text)) {
                entry->SetStringValue("Subject", text);
            }
        }
    }
}

// Refuses the commit when the data root is below the system's disk reserve.
void CheckDiskReserve(HGeneralSystem* system) {
    uint64_t freeBytes = 0;
    if (system->GetDiskFreeBytes64(freeBytes) && freeBytes < system->GetDiskReserveBytes()) {
        throw HServerException(103);
    }
}

// The personal database, open for this request's commit: a GET may commit
// only when request code asked for it, and a second receive in one request
// (commit mark 1) is refused.
HSQLiteDatabase* PersonalDatabaseForCommit(Pop3Client* client, HGeneralSystem* system) {
    HSQLiteDatabase* database = dynamic_cast<HSQLiteDatabase*>(system->GetDatabase("Personal"));
    if (database == nullptr || !database->IsOpen() || database->GetConnection() == nullptr ||
        database->GetCommitMark() == 1 || !(IsPost() || database->GetCommitMark() == 2)) {
        Pop3ClientQuit(client);
        throw HServerException(403);
    }
    return database;
}

// Commits the stored mails and only then deletes them from the server; a
// kill before the COMMIT leaves them on the server for the next run.
void CommitAndDeleteFromServer(Pop3Client* client, HSQLiteDatabase* database, bool deleteSeen,
                               const ReceiveRun& run) {
    // A signal between the COMMIT and the DELEs would store the mails twice
    // on the next run; from here the run finishes.
    IgnoreTerminationSignals();
    // Commit writes the rows into the transaction the store holds open; the
    // mails are in the file only once that transaction's COMMIT went through.
    if (!database->Commit(1) || !database->CommitToFile()) {
        Pop3ClientQuit(client);
        throw HServerException(403);
    }
    database->SetCommitMark(1);
    if (!deleteSeen) return;
    // The mails are stored for good: only now may the server let them go.
    std::vector<int32_t> indices;
    for (uint32_t i = 0; i < run.count; ++i) {
        if (run.seen[i]) indices.push_back(static_cast<int32_t>(i));
    }
    if (!indices.empty()) {
        Pop3ClientDelete(client, indices.data(), static_cast<uint32_t>(indices.size()));
    }
}

}  // namespace

void ReceiveMails(bool skipCommit) {
    if (!IsMailUseAllowed()) throw HQorinException(14707);
    HTarget* user = RequireLoginUser();
    const std::string userID = std::to_string(user->GetOID());
    HPOP3Settings pop;
    if (!GetPOP3Settings(pop, true, true)) return;
    HObject* mailConfig = GetSystemMailSettings();
    if (!CheckMailQuota(mailConfig->GetValue("UserLimit").GetInt())) {
        throw HQorinException(14706);
    }
    HObject* settings = GetPersonalMailSettings();
    HObject* elementMap = GetMyFolderMap();
    HVector* uidList = AsVector(UIDsOf(settings));
    HObject* errMails = ErrMailsOf(settings);
    if (uidList == nullptr || AsCollection(errMails) == nullptr) throw HServerException(501);

    std::unique_ptr<HNotifyMailParser> parser;
    if (ParserFactory()) parser = ParserFactory()();
    std::vector<std::string> headerNames;
    HObject* spamFilter = CopySpamFilter(settings, headerNames);

    DetachDatabases();

    Pop3Session session;
    Pop3Client* client = &session.client;
    SetUpClient(client, pop);
    ReceiveRun run;
    run.count = Pop3ClientStat(client, pop.apop);
    if (run.count == 0) {
        EndEmptyReceive(client, pop, uidList, settings, errMails);
        return;
    }
    ReadMessageTables(client, uidList, run);

    TempFileRemover tempFile;
    JoinPath({"Personal", userID.c_str(), ReceiveTempFileName().c_str()}, tempFile.path, false);

    const MessageTaking taking{client,         elementMap, userID, headerNames,
                               parser.get(), spamFilter, RequestTime()};
    ReceiveNewMessages(taking, pop, uidList, run);

    parser.reset();
    settings->SetInt("NewMails", static_cast<int32_t>(run.count - run.handled));
    settings->SetInt("NotifyMails", run.notifications);
    ClearCollection(errMails);
    if (run.HasTables() && pop.receiveLimit >= 1) {
        ListTooLargeMails(client, run, pop.receiveLimit, errMails);
    }

    HGeneralSystem* system = GetGeneralSystem();
    CheckDiskReserve(system);
    HSQLiteDatabase* database = PersonalDatabaseForCommit(client, system);
    if (!skipCommit) CommitAndDeleteFromServer(client, database, pop.leave == 0, run);
    Pop3ClientQuit(client);
}

// --- Counting new mails -----------------------------------------------------------------

int32_t GetMailCheckInterval() {
    HGeneralSystem* system = GetGeneralSystem();
    if (!system->IsLoggedIn() || system->GetLoginUser() == nullptr) return 0;
    HObject* mailConfig = GetConfig()->GetObject("Mail");
    if (mailConfig != nullptr && mailConfig->GetValue("DenyMailCheck").GetInt() != 0) return 0;
    HObject* account = GetMailAccount();
    if (account->GetValue("MailCheck").GetInt() == 0) return 0;
    return account->GetValue("MailCheckInterval").GetInt() * 60;
}

int32_t CheckNewMails(bool recent, bool interval, bool check, bool login) {
    HGeneralSystem* system = GetGeneralSystem();
    if (system->IsMainDatabaseClosed()) return 0;
    RequireLoginUser();
    HObject* settings = GetPersonalMailSettings();
    const int32_t stored = settings->GetValue("NewMails").GetInt();
    if (!IsMailUseAllowed()) {
        if (stored > 0) settings->SetInt("NewMails", 0);
        return 0;
    }
    const int32_t now = static_cast<int32_t>(time(nullptr));
    const HValue& checked = settings->GetValue("MailCheckedTime");
    const bool hasChecked = !checked.IsEmpty();
    const int32_t checkedAt = checked.GetInt();
    if (recent && hasChecked && now - checkedAt <= 60) return stored;
    if (interval) {
        const int32_t seconds = GetMailCheckInterval();
        if (seconds == 0) return stored;
        if (hasChecked && now - checkedAt <= seconds) return stored;
    }
    HObject* mailConfig = GetConfig()->GetObject("Mail");
    if (login && (interval || check) && mailConfig != nullptr &&
        mailConfig->GetValue("DenyMailCheckAtLogin").GetInt() != 0) {
        return stored;
    }
    HPOP3Settings pop;
    if (!GetPOP3Settings(pop, false, false)) {
        if (stored > 0) settings->SetInt("NewMails", 0);
        return -1;
    }
    Pop3Session session;
    Pop3Client* client = &session.client;
    if (!Pop3ClientSetServer(client, pop.user.GetText(), pop.password.GetText(),
                             pop.host.GetText(), pop.port, pop.encryption) ||
        !IsNetworkAvailable()) {
        return -1;
    }
    const uint32_t count = Pop3ClientStat(client, pop.apop);
    HVector* uidList = StoredUIDs(settings);
    int32_t result = static_cast<int32_t>(count);
    if (count != 0 && uidList != nullptr && !uidList->IsEmpty()) {
        ForKnownUIDs(uidList, Pop3ClientUidl(client), count, [&](uint32_t) { --result; });
    }
    Pop3ClientQuit(client);
    if (result != stored) settings->SetInt("NewMails", result);
    HObject* account = GetMailAccount();
    if ((mailConfig == nullptr || mailConfig->GetValue("DenyMailCheck").GetInt() == 0) &&
        account->GetValue("MailCheck").GetInt() != 0) {
        settings->SetTimeStamp("MailCheckedTime", now);
    }
    return result;
}

// --- Deleting listed messages ---------------------------------------------------------

bool DeleteErrorMails(const uint32_t* ids, int32_t count) {
    RequireLoginUser();
    HPOP3Settings pop;
    if (!GetPOP3Settings(pop, true, true)) return false;
    DetachDatabases();
    HObject* settings = GetPersonalMailSettings();
    HObject* errMails = ErrMailsOf(settings);
    HCollection* list = AsCollection(errMails);
    if (list == nullptr || list->IsEmpty()) return true;

    Pop3Session session;
    Pop3Client* client = &session.client;
    SetUpClient(client, pop);
    const uint32_t messages = Pop3ClientStat(client, pop.apop);
    if (messages == 0) {
        if (client->error != 0) {
            SetReplyStringMasked(Pop3ClientGetError(client), pop.password, HString());
            throw HMailException(MailErrorOf(client->error, 1104));
        }
        settings->SetInt("NewMails", 0);
        list->RemoveAll();
        Pop3ClientQuit(client);
        return true;
    }
    char** uids = Pop3ClientUidl(client);
    const uint32_t* sizes = Pop3ClientList(client);
    if (uids == nullptr || sizes == nullptr) {
        Pop3ClientQuit(client);
        throw HQorinException(14705);
    }
    uint32_t deleted = 0;
    for (int32_t k = 0; ids != nullptr && k < count; ++k) {
        HObject* entry = list->Lookup(ids[k]);
        if (entry == nullptr) continue;
        const HString uid(entry->GetValue("UID").GetText());
        const int64_t size = entry->GetValue("Size").GetInt();
        bool removed = false;
        for (uint32_t i = 0; i < messages; ++i) {
            if (uids[i] == nullptr || uid.IsEmpty() || std::strcmp(uids[i], uid.GetText()) != 0 ||
                static_cast<int64_t>(sizes[i]) != size) {
                continue;
            }
            const int32_t index = static_cast<int32_t>(i);
            if (Pop3ClientDelete(client, &index, 1)) {
                removed = true;
                ++deleted;
            }
        }
        if (removed) list->RemoveMember(entry);
    }
    if (deleted > 0) settings->SetInt("NewMails", static_cast<int32_t>(messages - deleted));
    Pop3ClientQuit(client);
    return true;
}

// --- The new-mail pop-up -------------------------------------------------------------

std::string EscapeScriptString(const char* text) {
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const unsigned char c = *p;
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '\'' || c == '"' || c == '<' ||
            c == '>' || c == '&') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// Only a relative URL or an http/https one opens the pop-up; blanks and
// control bytes, which browsers drop from a URL before they read its
// scheme, are refused with it.
bool IsPopupURL(const char* url) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p != 0; ++p) {
        if (*p <= 0x20 || *p == 0x7F) return false;
    }
    const char* end = std::strpbrk(url, ":/?#");
    if (end == nullptr || *end != ':') return true;
    const std::string scheme(url, static_cast<size_t>(end - url));
    return strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0;
}

}  // namespace

void WriteMailCheckScript(const char* url, int32_t deny, int32_t check) {
    if (url == nullptr) return;
    if (deny == -1 || check == -1) {
        HGeneralSystem* system = GetGeneralSystem();
        if (!system->IsLoggedIn() || system->GetLoginUser() == nullptr) return;
        HPOP3Settings pop;
        if (!GetPOP3Settings(pop, false, false)) return;
        if (deny == -1) {
            HObject* mailConfig = GetConfig()->GetObject("Mail");
            deny = mailConfig != nullptr ? mailConfig->GetValue("DenyMailCheck").GetInt() : 0;
        }
        if (check == -1) check = GetMailAccount()->GetValue("MailCheck").GetInt();
    }
    if (deny != 0 || check == 0) return;
    if (!IsPopupURL(url)) return;
    const std::string escaped = EscapeScriptString(url);
    WriteOutput("<script language=\"JavaScript\" type=\"text/javascript\"> \n");
    WriteOutput("<!-- \n");
    WriteOutput("function CheckMail(){ \n");
    WriteOutput(" wndCheck = window.open('");
    WriteOutput(escaped.c_str());
    WriteOutput(
        "?page=MailCheckPopup&notimecard=1&_Child=1', 'MailCheck', "
        "'width=300,height=120,toolbar=0,status=0,resizable=yes'); \n");
    WriteOutput("}\n");
    WriteOutput(" CheckMail();\n");
    WriteOutput("// -->\n");
    WriteOutput("</script>\n");
}
