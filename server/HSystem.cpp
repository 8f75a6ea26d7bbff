/*
 * Answers the template properties of the running system, applies its options and connects the
 * run's commit, close, clock and directories to the server through a table of hooks. The
 * constructor publishes the object as the current instance and fills the hooks; those that need
 * the object look it up when called, and the destructor of the current instance takes them out
 * again. Property answers built from run data share one result value, so each holds only until the
 * next is written. At the end of a run Commit applies the session and the queued file actions, and
 * Close drops whatever is still queued. The output flags and the date composer belong to the
 * process and outlive the instance.
 */
#include "server/HSystem.h"

#include <sys/statfs.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "VESKTools/HItems.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HServerException.h"
#include "odb/HDatabase.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HMimeTypes.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HSanitize.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HHttpClient.h"
#include "server/HSystemCalendar.h"
#include "server/HCookie.h"
#include "server/HEnv.h"
#include "server/HSession.h"

// The system object itself: properties, options, disk space, commit and
// close. The base directories and database files are in HSystemFiles.cpp.

namespace {

// Points at the system built last without owning it; a second construction replaces it unchecked.
HSystem* g_instance = nullptr;
bool g_csvOutput = false;
bool g_fileOutput = false;
bool g_performanceCount = false;

// The static inside the function is built on first use, so a composer can be registered at any
// point of program start, whatever the order of static initialisation.
std::function<void(const char*)>& DateComposer() {
    static std::function<void(const char*)> composer;
    return composer;
}

bool Is(const char* name, const char* key) {
    return name != nullptr && HStrCmpNoCase(name, key) == 0;
}

HServer* CurrentServer() { return HServerContext::Instance().GetServer(); }

// Writes the shared result, so the returned reference changes with the next property read. A null
// text is answered as the empty text.
const HValue& Text(const char* text) {
    HObject::SharedResult.SetCString(text != nullptr ? text : "");
    return HObject::SharedResult;
}

const HValue& Int(int32_t value) {
    HObject::SharedResult.SetInt(value);
    return HObject::SharedResult;
}

// Byte multipliers of the MinimumDiskFreeSpace units.
constexpr double kGigabyte = 1073741824.0;
constexpr double kMegabyte = 1048576.0;
constexpr double kKilobyte = 1024.0;

}  // namespace

// --- HPages and HPerfObject. ----------------------------------------------

const HValue& HPages::GetValue(const char* name) {
    HServer* server = CurrentServer();
    if (server == nullptr || name == nullptr) return HValue::False;
    HString path;
    // The resolved path is thrown away; only the success of the lookup is answered.
    return server->ResolvePagePath(name, path, false) ? HValue::True : HValue::False;
}

HPerfObject& HPerfObject::Instance() {
    // Made on first use and never deleted, so a measurement carries over from one system object to
    // the next and the pointer stays valid up to process exit.
    static HPerfObject* perf = new HPerfObject();
    return *perf;
}

// "Update" reads the clock and answers the time since the previous reading, while "Elapse" reads
// no clock and answers the time from the start to the last "Update". After a start at 0, updates
// at 2 and 5 seconds answer 2 and 3, and "Elapse" then answers 5; without an update it answers 0.
const HValue& HPerfObject::Invoke(const char* name, HVector*) {
    if (Is(name, "Start")) {
        HGetTimeOfDay(&m_start);
        m_current = m_start;
        m_previous = m_start;
        return HValue::Empty;
    }
    if (Is(name, "Update")) {
        m_previous = m_current;
        HGetTimeOfDay(&m_current);
        SharedResult.SetReal(HGetElapsedSeconds(&m_current, &m_previous));
        return SharedResult;
    }
    if (Is(name, "Elapse")) {
        SharedResult.SetReal(HGetElapsedSeconds(&m_current, &m_start));
        return SharedResult;
    }
    return HValue::Empty;
}

// --- Construction and the instance. --------------------------------------

HSystem::HSystem()
    : m_weekObject(std::make_unique<HSystemWeek>(this)),
      m_monthObject(std::make_unique<HSystemMonth>(this)),
      m_yearObject(std::make_unique<HSystemYear>(this)),
      m_httpServiceObject(std::make_unique<HHttpService>()),
      m_cookieObject(std::make_unique<HCookie>()),
      m_envObject(std::make_unique<HEnv>()),
      m_sanitizeObject(std::make_unique<HSanitize>()) {
    // These plain pointers are what GetObject hands out. Ownership stays with the unique pointers,
    // so neither a template nor a derived class may delete the objects.
    m_cookie = m_cookieObject.get();
    m_env = m_envObject.get();
    m_week = m_weekObject.get();
    m_month = m_monthObject.get();
    m_year = m_yearObject.get();
    m_httpService = m_httpServiceObject.get();
    m_sanitize = m_sanitizeObject.get();
    // The clock is read once, so the whole run sees one request time, kept both as seconds and as
    // date and time parts.
    m_requestTime = HGetCurrentTime();
    m_requestDateTime.SetFromTimeT(m_requestTime);
    g_instance = this;
    RegisterServerSeams();
}

HSystem::~HSystem() {
    ForgetGeneralSystem(this);
    // An instance that a newer one has replaced leaves the hooks alone, since they now serve the
    // newer one.
    if (g_instance == this) {
        ClearServerSeams();
        g_instance = nullptr;
    }
}

HSystem* HSystem::GetSystem() {
    if (g_instance == nullptr) HTHROW(HServerException, 501);
    return g_instance;
}

HSystem* HSystem::FindSystem() { return g_instance; }

void HSystem::RegisterServerSeams() {
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    // The lambdas capture no pointer to this object; they find the current instance at the time of
    // the call, and GetSystem raises when there is none.
    hooks.commitSystem = [] { HSystem::GetSystem()->Commit(); };
    hooks.closeSystem = [] { HSystem::GetSystem()->Close(); };
    // The upload reader and the MIME overrides of the configuration file,
    // unless the caller has put its own in place.
    if (!hooks.readMultipart && !hooks.uploadCutOff) RegisterMultipartHooks();
    // Tested apart from the upload hooks, so a caller can replace one and still get the standard
    // other.
    if (!hooks.addMimeType) RegisterMimeOverrideHook();
    hooks.requestTime = [] { return static_cast<time_t>(HSystem::GetSystem()->GetRequestTime()); };
    hooks.setSystemOption = [](const char* key, const char* value) {
        HSystem::GetSystem()->SetOption(key, value);
    };
    hooks.composeDateArguments = [] { HSystem::GetSystem()->ComposeDateArguments(); };
    hooks.prepareTransactionDatabase = [](const char* directory, const char* tempDirectory) {
        HSQLiteDatabase::InitTransactionDatabase(directory, tempDirectory);
    };
    hooks.closeTransactionDatabase = [] { HSQLiteDatabase::CloseTransactionDatabase(); };
    hooks.setHttpProxy = [](const char* proxy) {
        // Uses FindSystem rather than GetSystem, so setting a proxy without a system object does
        // nothing instead of raising.
        HSystem* system = HSystem::FindSystem();
        if (system != nullptr && system->m_httpServiceObject) {
            system->m_httpServiceObject->SetDefaultProxy(proxy);
        }
    };
    // The cookie writer and the session expiry do not depend on the system
    // object; they stay registered after it is gone.
    if (!hooks.writeSetCookieHeader) hooks.writeSetCookieHeader = WriteSetCookieHeader;
    if (!hooks.setSessionExpires) hooks.setSessionExpires = HSessionStore::SetExpires;
    hooks.baseDirectory = [](int index) {
        const char* entry = GetBaseDirectoryEntry(index);
        // Before the data system has set the table the standard layout holds.
        static const char* const kStandard[] = {"vesk5/data", "vesk5/file", "vesk5/session",
                                                "vesk5/tmp",  "vesk5/log",  "vesk5/thumbnail"};
        if (entry == nullptr && index >= 0 && index <= 5) entry = kStandard[index];
        // A negative index turns into a huge unsigned one, for which GetBaseDirectory answers null
        // as for any index above 5; the hook then answers the empty text.
        const char* directory = GetBaseDirectory(static_cast<uint32_t>(index), entry);
        return HString(directory != nullptr ? directory : "");
    };
}

// Removes exactly the hooks that registration sets without a test. Those it sets only when the
// place is free stay, and a later instance finds them in place and keeps them.
void HSystem::ClearServerSeams() {
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    hooks.commitSystem = nullptr;
    hooks.closeSystem = nullptr;
    hooks.requestTime = nullptr;
    hooks.setSystemOption = nullptr;
    hooks.composeDateArguments = nullptr;
    hooks.prepareTransactionDatabase = nullptr;
    hooks.closeTransactionDatabase = nullptr;
    hooks.setHttpProxy = nullptr;
    hooks.baseDirectory = nullptr;
}

// --- Template interface. --------------------------------------------------

const HValue& HSystem::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    HServer* server = CurrentServer();
    if (Is(name, "TimeStamp")) {
        SharedResult.SetTimeStamp(m_requestTime);
        return SharedResult;
    }
    if (Is(name, "DateTime")) {
        SharedResult.SetDateTime(m_requestDateTime);
        return SharedResult;
    }
    if (Is(name, "IsPost")) {
        bool post = server != nullptr && server->GetRequestMethod() == HServer::kMethodPost;
        return post ? HValue::True : HValue::False;
    }
    // Without a server the properties still answer: empty text here, 0 for "Error" and -1 for
    // "ErrorLine".
    if (Is(name, "Server")) return Text(server != nullptr ? server->GetScriptName() : nullptr);
    if (Is(name, "Error")) return Int(server != nullptr ? server->GetErrorCode() : 0);
    if (Is(name, "ErrorLine")) return Int(server != nullptr ? server->GetErrorLine() : -1);
    if (Is(name, "Version")) return Text(m_version);
    if (Is(name, "Build")) return Text(m_build);
    if (Is(name, "BuildTimestamp")) return Text(m_buildTimestamp);
    if (Is(name, "Release")) return HValue::True;
    if (Is(name, "DiskFreeSpace")) {
        int32_t bytes = 0;
        // A failed query gives the empty value, which a template can tell from the -1 that stands
        // for more space than 31 bits can count.
        if (!GetDiskFreeBytes(bytes)) return HValue::Empty;
        return Int(bytes);
    }
    if (Is(name, "ExternalFilePath")) {
        return Text(server != nullptr ? server->GetExternalFilePath().GetText() : nullptr);
    }
    return HValue::Empty;
}

void HSystem::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    if (Is(name, "Holiday")) {
        m_holiday = value.GetInt();
    } else if (Is(name, "CSV")) {
        // The flag is process-wide, so it stays on after this object is gone until something sets
        // it to 0 or calls ResetFlags.
        g_csvOutput = value.GetInt() != 0;
    } else if (Is(name, "File")) {
        g_fileOutput = value.GetInt() != 0;
    } else if (Is(name, "Error")) {
        // Without a server there is nowhere to keep the code, and the value is dropped.
        if (HServer* server = CurrentServer()) server->SetErrorCode(value.GetInt());
    }
}

HObject* HSystem::GetObject(const char* name) {
    if (name == nullptr) return nullptr;
    if (Is(name, "Cookie")) return m_cookie;
    if (Is(name, "Env")) return m_env;
    if (Is(name, "Week")) return m_week;
    if (Is(name, "Month")) return m_month;
    if (Is(name, "Year")) return m_year;
    // A member of this object, valid as long as the system is, while "Perf" below is shared by the
    // whole process.
    if (Is(name, "Pages")) return &m_pages;
    if (Is(name, "Perf")) return &HPerfObject::Instance();
    if (Is(name, "HttpService")) return m_httpService;
    if (Is(name, "Sanitize")) return m_sanitize;
    // Asked afresh on each call, because the session can be opened or ended during the run; the
    // answer can be null.
    if (Is(name, "Session")) return GetSessionData();
    return nullptr;
}

// --- Disk space. ------------------------------------------------------------

bool HSystem::GetDiskFreeBytes64(uint64_t& out) {
    struct statfs info;
    if (statfs(RootDirectory().GetText(), &info) != 0) return false;
    // f_bavail counts the blocks open to ordinary processes, without those reserved for root. Both
    // factors are widened first, so the product is formed in 64 bits.
    out = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_bsize);
    return true;
}

bool HSystem::GetDiskFreeBytes(int32_t& out) {
    uint64_t bytes = 0;
    if (!GetDiskFreeBytes64(bytes)) return false;
    // With 3 GiB free the count 3221225472 does not fit, and -1 is answered. So -1 means plenty of
    // space, while failure is told by the return value.
    out = bytes > 2147483647u ? -1 : static_cast<int32_t>(bytes);
    return true;
}

void HSystem::CheckDiskSpace() {
    uint64_t bytes = 0;
    // The amount is compared only after a successful query, and free space exactly equal to the
    // reserve still passes.
    if (GetDiskFreeBytes64(bytes) && bytes < m_diskReserve) HTHROW(HServerException, 103);
}

int32_t HSystem::GetDiskReserve() {
    return m_diskReserve > 2147483647u ? -1 : static_cast<int32_t>(m_diskReserve);
}

// --- Commit, close and the overridable answers. ---------------------------

void HSystem::Commit() {
    // The session goes first, so an exception raised here leaves the file actions unapplied, and
    // Close then discards them.
    CommitSession();
    // The queued file actions come after every record is written (a data
    // system writes its databases before it calls this): a failed write
    // raises first, and the files stay as the records still name them.
    m_fileActions.CommitFileActions();
}

void HSystem::Close() {
    CloseSession();
    PurgeTempFiles();
    // File actions live until the end of the run: after a commit the queue
    // is empty, after an error nothing queued may be applied any more, and
    // the uploads that queued creates point to are deleted when the run ends.
    m_fileActions.RemoveAll();
}

// This and the following short methods are the neutral answers of a system that overrides nothing:
// links are not rendered specially, every object is readable, line feeds stay in CSV output, and
// there are no databases or new objects.
bool HSystem::RenderDetectedLink(HString&, const char*) { return false; }

bool HSystem::IsReadable(HObject*, const char*) { return true; }

bool HSystem::OmitCsvLineFeeds() { return false; }

HDatabase* HSystem::GetDatabase(const char*) { return nullptr; }

HObject* HSystem::CreateObject(const char*, const char*) { return nullptr; }

void HSystem::SendDataFileAlias(const char* contentType, const char* subtype, const char* module,
                                const char* id1, const char* id2, const char* fileName,
                                const char* disposition, int32_t, int32_t) {
    SendDataFile(contentType, subtype, module, id1, id2, fileName, disposition);
}

HObject* HSystem::LoadObject(uint32_t oid, const char* databaseName, int32_t number) {
    // With the base GetDatabase this is null for every name, so LoadObject finds something only in
    // a system that overrides it.
    HDatabase* database = GetDatabase(databaseName);
    if (database == nullptr) return nullptr;
    // A database that is already open is used as it stands; number matters only when the file has
    // to be opened here.
    if (!database->IsOpen() && !OpenDatabaseOf(database, number, nullptr, 10, true)) {
        return nullptr;
    }
    return database->Load(oid);
}

// --- Options. -----------------------------------------------------------------

void HSystem::SetRequestTimeFromValue(const HValue& value, int32_t& result) {
    switch (value.GetType()) {
        case HValue::TYPE_TIMESTAMP:
            // A time stamp fixes the whole moment, so the date and time parts are derived from it
            // and need no conversion back below.
            m_requestTime = value.GetInt();
            m_requestDateTime.SetFromTimeT(m_requestTime);
            break;
        case HValue::TYPE_DATE:
            // Only the date part changes: a run at 14:30 that is given another date stays at 14:30
            // on that day. A bare time likewise keeps the date.
            m_requestDateTime.date = value.GetDate();
            break;
        case HValue::TYPE_TIME:
            m_requestDateTime.time = value.GetTime();
            break;
        case HValue::TYPE_DATETIME:
            // A date-time sets both parts, so that the clock moves to exactly
            // that local moment.
            m_requestDateTime = value.GetDateTime();
            break;
        default:
            // A value of another type leaves the clock and both stored forms untouched.
            result = 0;
            return;
    }
    // The other types changed only the parts, so the seconds are computed again here to keep both
    // forms at the same moment.
    if (value.GetType() != HValue::TYPE_TIMESTAMP) {
        const HDateTime& dt = m_requestDateTime;
        HMakeTime(&m_requestTime, dt.date.year, dt.date.month, dt.date.day, dt.time.hour,
                  dt.time.minute, dt.time.second);
    }
    // The library's clock moves along, so that code asking it for the time agrees with the request
    // time.
    HSetCurrentTime(m_requestTime);
    result = 1;
}

int32_t HSystem::SetOption(const char* name, const char* value) {
    if (name == nullptr) return 0;
    const char* text = value != nullptr ? value : "";
    if (Is(name, "TimeStamp")) {
        HValue parsed;
        // The type that the parsed text takes decides which parts of the clock move.
        parsed.SetText(text);
        int32_t result = 0;
        SetRequestTimeFromValue(parsed, result);
        return result;
    }
    if (Is(name, "MinimumDiskFreeSpace")) {
        float number = 0;
        char unit[16] = "";
        // The unit holds at most 15 characters plus the NUL, which fills the buffer exactly. A
        // blank before the unit is skipped, so "20MB" and "20 MB" read alike. Text without a
        // leading number leaves the reserve as it is.
        if (std::sscanf(text, "%f%15s", &number, unit) < 1) return 1;
        double multiplier = 1.0;
        if (HStrCmpNoCase(unit, "GB") == 0) {
            multiplier = kGigabyte;
        } else if (HStrCmpNoCase(unit, "MB") == 0) {
            multiplier = kMegabyte;
        } else if (HStrCmpNoCase(unit, "KB") == 0) {
            multiplier = kKilobyte;
        }
        // A missing or unknown unit counts as bytes. "20MB" gives 20971520, which is above the
        // standard 10485760 and is taken; "5MB" gives 5242880 and is ignored.
        double bytes = static_cast<double>(number) * multiplier;
        // Only a reserve above the standard one is taken; one that does not
        // fit a 64-bit count is not a number of bytes at all.
        if (bytes > static_cast<double>(kDefaultDiskReserve) && bytes < 1.8e19) {
            // The upper bound lies just below 2 to the power of 64, so this conversion stays in
            // range; infinity and NaN fail the comparisons and never reach it.
            m_diskReserve = static_cast<uint64_t>(bytes);
        }
        return 1;
    }
    if (Is(name, "PerformanceCount")) {
        // Only the exact text "1" has an effect. No other value switches the flag off; that is
        // left to ResetFlags.
        if (std::strcmp(text, "1") == 0) g_performanceCount = true;
        return 0;
    }
    return 0;
}

// --- Date arguments. ----------------------------------------------------------

void HSystem::SetDateComposer(std::function<void(const char* prefix)> composer) {
    // Replaces the composer set before; an empty function switches date composition off.
    DateComposer() = std::move(composer);
}

void HSystem::ComposeDateArguments() {
    std::function<void(const char*)>& composer = DateComposer();
    if (!composer) return;
    HCGIArgs& args = GetCGIArgs();
    HPosition pos = args.GetHeadPosition();
    while (pos != nullptr) {
        // GetNext has already moved pos to the following entry when the composer runs, so the
        // composer must not remove that entry.
        HProperty* item = args.GetNext(pos);
        const char* name = item->name.GetText();
        const char* dot = std::strchr(name, '.');
        if (dot == nullptr) continue;
        // Only the four characters after the first dot are compared: "from.Year" has the prefix
        // "from", while "a.b.Year" is passed over. A prefix with both a year and an hour argument
        // is composed once for each.
        if (HStrNCmpNoCase(dot + 1, "Year", 4) != 0 && HStrNCmpNoCase(dot + 1, "Hour", 4) != 0) {
            continue;
        }
        // The prefix is copied out because name points into the argument list, which the composer
        // may change.
        HString prefix(name, static_cast<int>(dot - name));
        try {
            composer(prefix.GetText());
        } catch (...) {
            HPosition found = nullptr;
            if (HProperty* composed = args.Find(prefix.GetText(), &found)) {
                // Unlinking the entry does not free the property, so it is deleted separately.
                args.GetList().RemoveAt(found);
                delete composed;
            }
            // Ending here also means that pos, which may stand on the entry just removed, is not
            // used again. Arguments further on stay uncomposed.
            return;
        }
    }
}

// --- Process-wide flags. ------------------------------------------------------

bool HSystem::IsCsvOutput() { return g_csvOutput; }
bool HSystem::IsFileOutput() { return g_fileOutput; }
// Sets the same flag as the template property "CSV", so code and templates overwrite each other's
// choice.
void HSystem::SetCsvOutput(bool on) { g_csvOutput = on; }
void HSystem::SetFileOutput(bool on) { g_fileOutput = on; }
bool HSystem::IsPerformanceCount() { return g_performanceCount; }

// Needed because the constructor does not touch the flags: a new system object starts with
// whatever the one before it left.
void HSystem::ResetFlags() {
    g_csvOutput = false;
    g_fileOutput = false;
    g_performanceCount = false;
}
