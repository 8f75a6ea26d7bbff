/*
 * Appends one CSV line per logged record operation to a database's file of the day and removes old
 * day files on request. A writer takes the request's time when it is built; its Write() asks
 * IsSkipped(), gathers eight columns from the text methods that each kind of operation supplies,
 * then opens, writes and closes the file. The text methods return pointers into shared member
 * buffers, so a result holds only until the next call that fills the same buffer. Date and time
 * texts are kept per process and need a reset between requests. RegisterDBLibraryLog() hooks the
 * writers into the record editing code.
 */
#include "db/HDBLibraryLog.h"

#include <cstdio>
#include <cstring>

#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HPtrList.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBMailRecordValueText.h"
#include "db/HDBNotificationMailWriter.h"
#include "db/HDBQuery.h"
#include "db/HDBRecordEditor.h"
#include "db/HDBRecordFiles.h"
#include "db/HDBRecordOperations.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"
#include "server/HGeneralSystem.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HStringOps.h"
#include "server/HSystem.h"

// Runs during static initialisation. The name has to stay equal to GetClassName() and to the
// literals used by the find and create functions below, since the lookup compares class names.
static HObjectRegister<HDBLibraryLogConf> s_registerLogConf("DBLibraryLogConf");

HDBLibraryLogConf::~HDBLibraryLogConf() = default;

const char* HDBLibraryLogConf::GetClassName() { return "DBLibraryLogConf"; }

// Only looks, never creates. A child "Log" of another class counts as no configuration, so callers
// can read the switches from what they get without checking its class again. A null inner gives
// null.
HObject* FindDBLibraryLogConf(HObject* inner) {
    HObject* log = inner != nullptr ? inner->GetObject("Log") : nullptr;
    auto* persist = log != nullptr ? static_cast<HPersist*>(log->QueryType(HTYPE_PERSIST)) : nullptr;
    if (persist == nullptr || HStrCmpNoCase(persist->GetClassName(), "DBLibraryLogConf") != 0) {
        return nullptr;
    }
    return log;
}

HObject* FindDBLibraryLogConfByID(uint32_t did) {
    return FindDBLibraryLogConf(HDBDatabase::GetInner(did, 0));
}

// The creating counterpart of FindDBLibraryLogConf(), for code that is about to store settings.
// The writers use the finding form, so logging an operation does not add a "Log" child to a
// database.
HObject* GetOrCreateDBLibraryLogConf(HObject* inner) {
    return GetOrCreateChild(inner, "Log", HTYPE_TARGET, "DBLibraryLogConf");
}

HObject* GetOrCreateDBLibraryLogConfByID(uint32_t did) {
    return GetOrCreateDBLibraryLogConf(HDBDatabase::GetInner(did, 0));
}

// --- Texts. ---------------------------------------------------------------------------

namespace {

// Shift_JIS labels and titles.
constexpr const char* kFilterLabel = "\x8d\x69\x82\xe8\x8d\x9e\x82\xdd";      // 絞り込み
constexpr const char* kQuickSearchLabel = "\x8a\xc8\x88\xd5\x8c\x9f\x8d\xf5";  // 簡易検索
// A second byte in the ASCII range may stand as its character: "\x81[" is the bytes 81 5B. A hex
// escape swallows every hex digit that follows it, so a second byte such as 41 ("A") has to be
// written as an escape too, as kReLookupTitle does with "\x83\x41".
constexpr const char* kRecordIDLabel = "\x83\x8c\x83\x52\x81[\x83\x68ID";     // レコードID
constexpr const char* kFieldIDLabel = "\x8d\x80\x96\xdaID";                    // 項目ID
constexpr const char* kViewLabel = "\x83\x72\x83\x85\x81[";                    // ビュー
constexpr const char* kRecordCountLabel = "\x83\x8c\x83\x52\x81[\x83\x68\x90\x94";  // レコード数
constexpr const char* kTotalingLabel = "\x8f\x57\x8c\x76";                          // 集計
constexpr const char* kAllText = "(\x82\xb7\x82\xd7\x82\xc4)";                      // (すべて)
// コメント番号
constexpr const char* kCommentNumberLabel = "\x83\x52\x83\x81\x83\x93\x83\x67\x94\xd4\x8d\x86";
constexpr const char* kFileNameLabel = "\x83\x74\x83@\x83\x43\x83\x8b\x96\xbc";  // ファイル名
// リレーション
constexpr const char* kRelationLabel = "\x83\x8a\x83\x8c\x81[\x83\x56\x83\x87\x83\x93";
// レコード登録, レコード編集, レコード削除, レコード一括削除, 再ルックアップ,
// レコードコメント書き込み, レコードコメント削除.
constexpr const char* kAddRecordTitle = "\x83\x8c\x83\x52\x81[\x83\x68\x93\x6f\x98^";
constexpr const char* kEditRecordTitle = "\x83\x8c\x83\x52\x81[\x83\x68\x95\xd2\x8f\x57";
constexpr const char* kDeleteRecordTitle = "\x83\x8c\x83\x52\x81[\x83\x68\x8d\xed\x8f\x9c";
constexpr const char* kDeleteAllTitle =
    "\x83\x8c\x83\x52\x81[\x83\x68\x88\xea\x8a\x87\x8d\xed\x8f\x9c";
constexpr const char* kReLookupTitle =
    "\x8d\xc4\x83\x8b\x83\x62\x83\x4e\x83\x41\x83\x62\x83\x76";
constexpr const char* kAddCommentTitle =
    "\x83\x8c\x83\x52\x81[\x83\x68\x83\x52\x83\x81\x83\x93\x83\x67\x8f\x91\x82\xab\x8d\x9e\x82\xdd";
constexpr const char* kDeleteCommentTitle =
    "\x83\x8c\x83\x52\x81[\x83\x68\x83\x52\x83\x81\x83\x93\x83\x67\x8d\xed\x8f\x9c";

// A record value in the log is cut to this many bytes (plus "...").
constexpr int32_t kRecordValueBytes = 20;
// Opening the day's file: attempts in all and the pause before each retry.
constexpr int32_t kOpenAttempts = 10;
// Ten attempts have nine pauses between them, so a file that cannot be opened holds up the request
// by about 900 microseconds of requested sleep, plus the opens themselves.
constexpr int32_t kOpenPauseMicroseconds = 100;

// The date and time texts of every line this process writes.
HString& ProcessDateText() {
    // Allocated once and never freed, so the text stays usable even while other static objects are
    // being destroyed at exit.
    static HString* text = new HString();
    return *text;
}
HString& ProcessTimeText() {
    static HString* text = new HString();
    return *text;
}

// Prefers the time of the running request, so that the lines of one request agree however long it
// takes. The clock is read only when there is no system object.
HDateTime RequestDateTime() {
    if (HSystem* system = HSystem::FindSystem()) return system->GetRequestDateTime();
    HDateTime now;
    now.SetFromTimeT(HGetCurrentTime());
    return now;
}

// dynamic_cast passes a null pointer through as null, so both a missing system and one that is not
// the general system end in "no user".
HTarget* LoginUser() {
    auto* general = dynamic_cast<HGeneralSystem*>(HSystem::FindSystem());
    return general != nullptr ? general->GetLoginUser() : nullptr;
}

// The object's "Name", or null when there is no object.
const char* NameOf(HObject* object) {
    return object != nullptr ? object->GetValue("Name").GetText() : nullptr;
}

// Appends one quoted field. A double quote is doubled and CR and LF become
// blanks (CSV rules), so that a name or text of a user cannot end a field
// or start a line of its own. Neither byte is ever the second byte of a
// Shift_JIS character, so the bytewise walk splits no character.
void AppendField(HString& line, const char* text, bool first) {
    // Every field is quoted, even an empty one, and null is written as an empty field, so a line
    // keeps its eight columns. The text a"b comes out as "a""b".
    if (!first) line.AppendChar(',');
    line.AppendChar('"');
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '"') {
            line.AppendChars("\"\"", 2);
        } else if (*p == '\r' || *p == '\n') {
            line.AppendChar(' ');
        } else {
            line.AppendChar(*p);
        }
    }
    line.AppendChar('"');
}

// Appends part to out, preceded by "," when out is not empty.
void AppendPart(HString& out, const char* part) {
    // Skipping empty parts here keeps a target free of leading or doubled commas when one of its
    // pieces is not set.
    if (part == nullptr || *part == '\0') return;
    if (out.GetLength() > 0) out.AppendChar(',');
    out += part;
}

// The target of the comment writers: the record ID, then "," and the
// comment number when that is not 0.
const char* CommentTarget(HDBLibraryLogWriter& writer, HString& out, int32_t number,
                          int32_t commentNumber) {
    // The record ID is copied into out before the comment number is asked for, because both texts
    // are built in the writer's m_label. Record 7 with comment 3 gives the two label=number pairs
    // joined by a comma; comment 0 leaves the record ID alone.
    out = writer.RecordIDText(number);
    if (commentNumber != 0) {
        out += ",";
        out += writer.CommentNumberText(commentNumber);
    }
    return out.GetText();
}

// One directory without parents (one that another process writing its
// first line makes at the same moment counts as made).
bool MakeOneDirectory(const HString& path) { return HMakeDirectory(path.GetText(), false); }

}  // namespace

// Empty is the mark for "not formatted yet" in DateText() and TimeText(). A process that serves
// several requests has to call this between them, or later lines keep the date and time of the
// first one.
void ResetDBLibraryLogTimeTexts() {
    ProcessDateText().Truncate(0);
    ProcessTimeText().Truncate(0);
}

// --- The writer. ------------------------------------------------------------------------

HDBLibraryLogWriter::HDBLibraryLogWriter(uint32_t did) : m_did(did), m_requestTime(RequestDateTime()) {}

HDBLibraryLogWriter::~HDBLibraryLogWriter() = default;

// Returns 1 when the line was written and also when the operation's switch is off; 0 means that
// the line was lost. The switch is asked first, so a disabled operation costs no text building and
// no file access.
int32_t HDBLibraryLogWriter::Write() {
    if (IsSkipped()) return 1;
    HString line;
    // Each text is copied into the line before the next method runs. That order matters: client,
    // account and user name all come back in m_label, and calling two of them before appending
    // would leave both pointers on the later text.
    AppendField(line, DateText(), true);
    AppendField(line, TimeText(), false);
    AppendField(line, ClientText(), false);
    AppendField(line, AccountText(), false);
    AppendField(line, UserNameText(), false);
    AppendField(line, OperationText(), false);
    AppendField(line, TargetText(), false);
    AppendField(line, DetailText(), false);
    line.AppendChar('\n');
    // The day's file usually exists with its directories: they are made
    // (and the open tried again) only when the first open fails.
    HStdioFile file;
    // Short-circuit order: one plain open, then the directories, then up to ten more opens. If the
    // directories cannot be made, the repeated opens are not tried at all.
    if (!OpenLogFileOnce(file) && (!MakeLogDirectory() || !OpenLogFile(file))) return 0;
    try {
        // The whole line, newline included, goes out in a single call. Splitting it would let
        // another process's line land in the middle. Close() stands inside the try so that an
        // HFileException from closing also yields 0.
        file.Write(line.GetText(), line.GetLength());
        file.Close();
    } catch (const HFileException&) {
        // The operation the line records stands; only the line is lost.
        return 0;
    }
    return 1;
}

// Formats only when the shared text is empty, so the first writer after a reset fixes the date for
// all later ones in the process. The file name does not use this text; it comes from the writer's
// own m_requestTime.
const char* HDBLibraryLogWriter::DateText() {
    HString& text = ProcessDateText();
    if (text.GetLength() == 0) {
        const HDate& date = m_requestTime.date;
        text.Format("%04d/%02d/%02d", date.year, date.month, date.day);
    }
    return text.GetText();
}

const char* HDBLibraryLogWriter::TimeText() {
    HString& text = ProcessTimeText();
    if (text.GetLength() == 0) {
        const HTime& time = m_requestTime.time;
        text.Format("%02d:%02d:%02d", time.hour, time.minute, time.second);
    }
    return text.GetText();
}

// An address that cannot be had leaves the column empty; the second Truncate drops whatever a
// failed call may have put into the buffer.
const char* HDBLibraryLogWriter::ClientText() {
    m_label.Truncate(0);
    // The context's server, which is null outside a run (HServer::GetServer
    // would raise).
    if (HServer* server = HServerContext::Instance().GetServer()) {
        if (!server->GetClientAddress(m_label)) m_label.Truncate(0);
    }
    return m_label.GetText();
}

const char* HDBLibraryLogWriter::AccountText() {
    HTarget* user = LoginUser();
    m_label = user != nullptr ? user->GetValue("Account").GetText() : "";
    return m_label.GetText();
}

const char* HDBLibraryLogWriter::UserNameText() {
    HTarget* user = LoginUser();
    m_label = user != nullptr ? user->GetValue("Name").GetText() : "";
    return m_label.GetText();
}

// Default for operations that have no values to show; the column is still written, as an empty
// quoted field.
const char* HDBLibraryLogWriter::DetailText() { return ""; }

uint32_t HDBLibraryLogWriter::GetDatabaseID() { return m_did; }

// A database without a log configuration counts as switched off, as does a switch whose value
// reads as 0. Logging therefore has to be turned on for each kind of operation.
bool HDBLibraryLogWriter::IsSwitchOff(const char* name) {
    HObject* conf = FindDBLibraryLogConfByID(m_did);
    return conf == nullptr || conf->GetValue(name).GetInt() == 0;
}

// Formats into m_label, so text must not point into that buffer. The callers below pass a local
// copy for this reason.
const char* HDBLibraryLogWriter::Label(const char* label, const char* text) {
    m_label.Format("%s=%s", label, text);
    return m_label.GetText();
}

// Query 0 and a query that no longer exists both read as "(すべて)". Callers that want no filter part
// at all have to test for 0 themselves, as the TargetText() methods do.
const char* HDBLibraryLogWriter::FilterText(uint32_t queryID) {
    const char* name = nullptr;
    if (queryID != 0) {
        name = NameOf(FindDBQuery(GetDBQueries(HDBDatabase::GetInner(m_did, 0)), queryID));
    }
    const HString copy(name != nullptr ? name : AllText());
    return Label(kFilterLabel, copy.GetText());
}

const char* HDBLibraryLogWriter::QuickSearchText(const char* text) {
    if (text == nullptr || *text == '\0') {
        m_label.Truncate(0);
        return m_label.GetText();
    }
    const HString copy(text);
    return Label(kQuickSearchLabel, copy.GetText());
}

const char* HDBLibraryLogWriter::RecordIDText(int32_t number) {
    if (number == 0) {
        m_label.Truncate(0);
    } else {
        m_label.Format("%s=%d", kRecordIDLabel, number);
    }
    return m_label.GetText();
}

// The ID is printed as a signed number, so one above 2147483647 would appear negative.
const char* HDBLibraryLogWriter::FieldIDText(uint32_t fid) {
    if (fid == 0) {
        m_label.Truncate(0);
    } else {
        m_label.Format("%s=%d", kFieldIDLabel, static_cast<int32_t>(fid));
    }
    return m_label.GetText();
}

// An empty findFormView hook, an unknown view and ID 0 all give the "(すべて)" text, so a log line
// can be written before or without the input form code filling the hook.
const char* HDBLibraryLogWriter::ViewText(uint32_t formViewID) {
    HDBLibraryLogServices& services = GetDBLibraryLogServices();
    const char* name = nullptr;
    // Filled by the input form code.
    if (formViewID != 0 && services.findFormView) {
        name = NameOf(services.findFormView(m_did, formViewID));
    }
    const HString copy(name != nullptr ? name : AllText());
    return Label(kViewLabel, copy.GetText());
}

const char* HDBLibraryLogWriter::RecordCountText(int32_t count) {
    if (count == 0) {
        m_label.Truncate(0);
    } else {
        m_label.Format("%s=%d", kRecordCountLabel, count);
    }
    return m_label.GetText();
}

// Unlike a view or filter, a totaling that is not found gives an empty text, not "(すべて)".
const char* HDBLibraryLogWriter::TotalingText(uint32_t totalingID) {
    HDBLibraryLogServices& services = GetDBLibraryLogServices();
    const char* name = nullptr;
    // Filled by the totaling code.
    if (totalingID != 0 && services.findTotaling) {
        name = NameOf(services.findTotaling(m_did, totalingID));
    }
    if (name == nullptr) {
        m_label.Truncate(0);
        return m_label.GetText();
    }
    const HString copy(name);
    return Label(kTotalingLabel, copy.GetText());
}

const char* HDBLibraryLogWriter::AllText() { return kAllText; }

// Prints 0 as well; leaving out a missing comment number is up to CommentTarget().
const char* HDBLibraryLogWriter::CommentNumberText(int32_t number) {
    m_label.Format("%s=%d", kCommentNumberLabel, number);
    return m_label.GetText();
}

const char* HDBLibraryLogWriter::FileNameText(const char* text) {
    if (text == nullptr || *text == '\0') {
        m_label.Truncate(0);
        return m_label.GetText();
    }
    const HString copy(text);
    return Label(kFileNameLabel, copy.GetText());
}

// Fills the template stored as "Extend" in the log configuration: each %<field ID>F is replaced by
// that field's value. With field 12 holding "Tokyo", "City: %12F" becomes "City: Tokyo". Without a
// configuration or template the result is empty. The result lives in m_values, apart from m_label
// and m_target.
const char* HDBLibraryLogWriter::RecordValuesText(int32_t number) {
    m_values.Truncate(0);
    HObject* inner = HDBDatabase::GetInner(m_did, 0);
    HObject* conf = FindDBLibraryLogConf(inner);
    if (conf == nullptr) return m_values.GetText();
    m_values = conf->GetValue("Extend").GetText();
    if (m_values.GetLength() == 0) return m_values.GetText();
    // inner needs no null test from here on: FindDBLibraryLogConf() gives null for a null inner,
    // and that case has already returned. The record may be null; its placeholders are then
    // replaced by nothing.
    HObject* record = FindDBRecordInInner(inner, number);
    HCollection* fields = AsCollection(inner->GetObject("Fields"));
    if (fields == nullptr) return m_values.GetText();
    HDBMailRecordValueGenerator texts(inner);
    for (HIterator* it = fields->GetIterator(); it->HasNext();) {
        HObject* field = it->GetNext();
        if (field == nullptr) continue;
        HString key;
        // The closing F is part of the key, so field 1 ("%1F") does not match inside "%12F".
        key.Format("%%%dF", static_cast<int32_t>(field->GetOID()));
        // Fields that the template does not name are passed over before their value text is built,
        // which is the costly part for a database with many fields.
        if (std::strstr(m_values.GetText(), key.GetText()) == nullptr) continue;
        HString value;
        if (record != nullptr) {
            HString flat(texts.ValueText(record, field));
            // CR LF is replaced first so that a line break becomes one blank and not two. This
            // happens before the cut, so a break takes one of the 20 bytes.
            flat.Replace("\r\n", 2, " ", 1);
            flat.ReplaceChar('\r', ' ');
            flat.ReplaceChar('\n', ' ');
            TruncateSjis(flat.GetText(), kRecordValueBytes, value, 3, false);
        }
        m_values.Replace(key.GetText(), key.GetLength(), value.GetText(), value.GetLength());
    }
    return m_values.GetText();
}

// Makes one level at a time, since MakeOneDirectory() does not create parents: for database 12
// first DB, then DB/logs, then DB/logs/12. The file directory itself is expected to exist.
bool HDBLibraryLogWriter::MakeLogDirectory() {
    HString path(GetFileDirectory());
    // Without a root the path would start at "/".
    if (path.GetLength() == 0) return false;
    for (const char* part : {"DB", "logs"}) {
        path += "/";
        path += part;
        if (!MakeOneDirectory(path)) return false;
    }
    // FormatDirectory() replaces the path built so far, so the last level comes from the same
    // naming object that forms the file path.
    GetDBLibraryLogName().FormatDirectory(m_did, path);
    return MakeOneDirectory(path);
}

bool HDBLibraryLogWriter::OpenLogFile(HStdioFile& file) {
    // Pauses before each attempt except the first, so a file that opens at once is not delayed.
    for (int32_t attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (attempt > 0) HSleepMicroseconds(kOpenPauseMicroseconds);
        if (OpenLogFileOnce(file)) return true;
    }
    return false;
}

bool HDBLibraryLogWriter::OpenLogFileOnce(HStdioFile& file) {
    // The day is that of the request, not of the moment of writing: a request begun just before
    // midnight logs into the file of the day it began.
    const HString path(GetDBLibraryLogName().GetFilePath(m_did, m_requestTime.date));
    // Appending: every process that writes the same day's file at the same
    // time ends its line at the file's end as it is at the moment of the
    // write, so no line overwrites another (and no seek is needed).
    const uint32_t flags = HFile::ModeWrite | HFile::ModeCreate | HFile::ModeNoTruncate |
                           HFile::ShareDenyNone | HFile::ModeAppend;
    // Both kinds of failure, a false return and an exception, end as false, which lets
    // OpenLogFile() try again and keeps file errors out of the record operation.
    try {
        if (!file.Open(path.GetText(), flags)) return false;
    } catch (const HException&) {
        // A failure of the file layer counts as a failed open.
        return false;
    }
    // Unbuffered: the line leaves in one write(2), which other appenders
    // never split.
    std::setvbuf(file.GetStream(), nullptr, _IONBF, 0);
    // The buffering was set before any output on the stream, as the C library requires of setvbuf.
    return true;
}

// --- The writers. ------------------------------------------------------------------------

const char* HDBAddRecordLogWriter::OperationText() { return kAddRecordTitle; }

const char* HDBAddRecordLogWriter::TargetText() {
    // Assigned to m_target first because ViewText() reuses m_label, where the record ID text was
    // built. The other TargetText() methods collect their parts in m_target for the same reason.
    m_target = RecordIDText(m_number);
    if (m_formViewID != 0) {
        m_target += ",";
        m_target += ViewText(m_formViewID);
    }
    return m_target.GetText();
}

// The values are read when the line is written, so the record has to be stored by then for its new
// values to show.
const char* HDBAddRecordLogWriter::DetailText() { return RecordValuesText(m_number); }

bool HDBAddRecordLogWriter::IsSkipped() { return IsSwitchOff("AddRecord"); }

const char* HDBEditRecordLogWriter::OperationText() { return kEditRecordTitle; }

const char* HDBEditRecordLogWriter::TargetText() {
    m_target.Truncate(0);
    if (m_number != 0) m_target = RecordIDText(m_number);
    if (m_formViewID != 0) AppendPart(m_target, ViewText(m_formViewID));
    return m_target.GetText();
}

const char* HDBEditRecordLogWriter::DetailText() { return RecordValuesText(m_number); }

bool HDBEditRecordLogWriter::IsSkipped() { return IsSwitchOff("EditRecord"); }

const char* HDBDeleteRecordLogWriter::OperationText() { return kDeleteRecordTitle; }

const char* HDBDeleteRecordLogWriter::TargetText() {
    m_target.Truncate(0);
    if (m_number != 0) m_target = RecordIDText(m_number);
    return m_target.GetText();
}

bool HDBDeleteRecordLogWriter::IsSkipped() { return IsSwitchOff("DeleteRecord"); }

const char* HDBDeleteAllLogWriter::OperationText() { return kDeleteAllTitle; }

const char* HDBDeleteAllLogWriter::TargetText() {
    // The filter and the quick search run together without a separator;
    // existing logs are read with this form.
    m_target.Truncate(0);
    // Query 0 leaves the filter out, although FilterText(0) would give a text for it. Deleting all
    // records without filter or search thus has an empty target.
    if (m_queryID != 0) m_target = FilterText(m_queryID);
    if (m_quickSearch.GetLength() > 0) m_target += QuickSearchText(m_quickSearch.GetText());
    return m_target.GetText();
}

// Shares the switch "DeleteRecord" with the deletion of a single record, so the two can only be
// turned on or off together.
bool HDBDeleteAllLogWriter::IsSkipped() { return IsSwitchOff("DeleteRecord"); }

const char* HDBReLookupLogWriter::OperationText() { return kReLookupTitle; }

// The relation's name may be missing; AppendPart() then starts the target with the filter and no
// comma. With all three present the parts read relation, filter, quick search, separated by
// commas.
const char* HDBReLookupLogWriter::TargetText() {
    m_target = RelationText();
    if (m_queryID != 0) AppendPart(m_target, FilterText(m_queryID));
    if (m_quickSearch.GetLength() > 0) {
        AppendPart(m_target, QuickSearchText(m_quickSearch.GetText()));
    }
    return m_target.GetText();
}

bool HDBReLookupLogWriter::IsSkipped() { return IsSwitchOff("ReLookup"); }

// Builds in m_label like the base class's label methods, so TargetText() copies the result before
// it asks for the next part. No relation name means an empty text.
const char* HDBReLookupLogWriter::RelationText() {
    HDBMailWriterServices& services = GetDBMailWriterServices();
    const char* name = nullptr;
    // Filled by the field-relation code.
    if (m_relationID != 0 && services.findFieldRelation) {
        name = NameOf(services.findFieldRelation(m_did, m_relationID));
    }
    if (name == nullptr) {
        m_label.Truncate(0);
        return m_label.GetText();
    }
    const HString copy(name);
    return Label(kRelationLabel, copy.GetText());
}

const char* HDBAddRecordCommentLogWriter::OperationText() { return kAddCommentTitle; }

const char* HDBAddRecordCommentLogWriter::TargetText() {
    return CommentTarget(*this, m_target, m_number, m_commentNumber);
}

const char* HDBAddRecordCommentLogWriter::DetailText() { return RecordValuesText(m_number); }

bool HDBAddRecordCommentLogWriter::IsSkipped() { return IsSwitchOff("AddRecordComment"); }

const char* HDBDeleteRecordCommentLogWriter::OperationText() { return kDeleteCommentTitle; }

const char* HDBDeleteRecordCommentLogWriter::TargetText() {
    return CommentTarget(*this, m_target, m_number, m_commentNumber);
}

const char* HDBDeleteRecordCommentLogWriter::DetailText() { return RecordValuesText(m_number); }

bool HDBDeleteRecordCommentLogWriter::IsSkipped() { return IsSwitchOff("DeleteRecordComment"); }

// --- File names. ---------------------------------------------------------------------------

HDBLibraryLogName::~HDBLibraryLogName() = default;

const char* HDBLibraryLogName::GetFilePath(uint32_t did, const HDate& date) {
    // The returned pointer is into m_path of the shared naming object, so the next GetFilePath()
    // call overwrites it; OpenLogFileOnce() copies it at once.
    FormatFilePath(did, date, m_path);
    return m_path.GetText();
}

void HDBLibraryLogName::FormatFilePath(uint32_t did, const HDate& date, HString& out) {
    // Database 12 on 5 March 2024 gives DB/logs/12/log20240305.csv below the file directory. The
    // directory part has to match FormatDirectory(), or the directories made would not be the ones
    // the file is opened in.
    out.Format("%s/%s/%s/%d/log%04d%02d%02d.csv", GetFileDirectory(), "DB", "logs",
               static_cast<int32_t>(did), date.year, date.month, date.day);
}

void HDBLibraryLogName::FormatDirectory(uint32_t did, HString& out) {
    out.Format("%s/%s/%s/%d", GetFileDirectory(), "DB", "logs", static_cast<int32_t>(did));
}

namespace {

// atoi of count bytes: the leading digits, 0 when there are none.
int32_t Number(const char* text, int32_t count) {
    int32_t value = 0;
    // Stops at the first byte that is not a digit, so "2a" reads as 2. The callers ask for four
    // digits at most, which cannot overflow.
    for (int32_t i = 0; i < count && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

bool HDBLibraryLogName::ParseFileName(const char* name, HDate& out) {
    // The two length tests keep dot - 8 inside the name. They do not check the "log" prefix or
    // that the bytes are digits; DeleteLogFilesUpTo() does that with IsLogFileName(). On false,
    // out is unchanged.
    if (name == nullptr || std::strlen(name) <= 14) return false;
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr || dot - name <= 10) return false;
    // Counts back from the first dot: in "log20240305.csv" the dot is at 11, so the year is read
    // from 3, the month from 7 and the day from 9, giving 2024, 3 and 5.
    out = HDate(Number(dot - 8, 4), Number(dot - 4, 2), Number(dot - 2, 2));
    return true;
}

namespace {

// Built at program start, destroyed at exit.
HDBLibraryLogName s_logName;

}  // namespace

HDBLibraryLogName& GetDBLibraryLogName() { return s_logName; }

// --- Removal of old files. ---------------------------------------------------------------------

namespace {

// "log" + 8 digits + ".csv".
bool IsLogFileName(const char* name) {
    if (std::strlen(name) != 15 || std::strncmp(name, "log", 3) != 0) return false;
    for (int32_t i = 3; i < 11; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return std::strcmp(name + 11, ".csv") == 0;
}

}  // namespace

// Returns the number of files removed, or -1 when the log directory cannot be used. The directory
// is made first, so a database that has never logged gives 0 and not -1. A file that cannot be
// removed is not counted and does not stop the walk.
int32_t DeleteLogFilesUpTo(HDBLibraryLogWriter& writer, const HDate& limit) {
    if (!writer.MakeLogDirectory()) return -1;
    HDBLibraryLogName& naming = GetDBLibraryLogName();
    HString directory;
    naming.FormatDirectory(writer.GetDatabaseID(), directory);
    // A link in place of the directory would lead the removal elsewhere.
    if (!HDirectoryExists(directory.GetText()) || HIsSymbolicLink(directory.GetText())) return -1;
    HString pattern(directory);
    pattern += "/*";
    HStringList entries;
    HListFiles(pattern.GetText(), &entries, HEnumFlagFiles);
    int32_t removed = 0;
    for (HPosition pos = entries.GetHeadPosition(); pos != nullptr;) {
        const HString& path = entries.GetNext(pos);
        HString fileName;
        if (!HGetFileName(path.GetText(), fileName)) continue;
        const char* name = fileName.GetText();
        // Only the log's own names: a path formed again from a date parsed
        // out of a stray name ("xlog20240305.csv") would remove the real
        // log of that day.
        HDate date;
        // The name's form is tested before it is parsed, and the date must also exist: eight
        // digits such as 20241399 pass the first test but name no day.
        if (!IsLogFileName(name) || !naming.ParseFileName(name, date) || date.IsValid() == 0) {
            continue;
        }
        // The limit day itself is removed too: with limit 2024/03/05, log20240305.csv goes and
        // log20240306.csv stays.
        if (limit.Compare(date) < 0) continue;
        if (HRemoveFile(path.GetText())) ++removed;
    }
    return removed;
}

// --- Registration. -----------------------------------------------------------------------

HDBLibraryLogServices& GetDBLibraryLogServices() {
    static HDBLibraryLogServices* services = new HDBLibraryLogServices();
    return *services;
}

namespace {

// The query and the search text are set before Write(), which builds the target from them.
void LogDeleteAll(uint32_t did, uint32_t queryID, const char* searchText) {
    HDBDeleteAllLogWriter writer(did);
    writer.SetQueryID(queryID);
    writer.SetQuickSearchText(searchText);
    writer.Write();
}

}  // namespace

// Until this has run, the hooks assigned here do not lead to the log. The results of Write() are
// dropped on purpose of the design: a lost log line does not fail the record operation. The
// re-lookup and comment writers are not hooked in here; code that wants those lines builds the
// writers itself.
void RegisterDBLibraryLog() {
    HDBRecordEditorServices& editor = GetDBRecordEditorServices();
    editor.writeAddLog = [](uint32_t did, int32_t number, uint32_t formViewID) {
        HDBAddRecordLogWriter(did, number, formViewID).Write();
    };
    editor.writeEditLog = [](uint32_t did, int32_t number, uint32_t formViewID) {
        HDBEditRecordLogWriter(did, number, formViewID).Write();
    };
    editor.writeDeleteLog = [](uint32_t did, int32_t number) {
        HDBDeleteRecordLogWriter(did, number).Write();
    };
    GetDBDeleteAllServices().logDeleteAll = LogDeleteAll;
}
