#ifndef SERVER_HSYSTEM_H_
#define SERVER_HSYSTEM_H_

// HSystem is the per-run system object that page templates see as "System":
// the run's time stamp, the version texts, the free-disk check, the base
// directories and the database files, the commit and close at the end of a
// run, and the template objects "Pages" and "Perf". Exactly one instance
// exists per process (HSystem::GetSystem); the server of the run owns it as
// a derived class (the general system, the data system, the command system),
// which answers the databases, the transaction database and the session
// cookie name. While it exists it serves the server run's commit, close,
// request time, base directory, option, date-argument and transaction
// database seams.

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "server/HDataPath.h"

class HCookie;
class HDatabase;
class HEnv;
class HFile;
class HFileException;
class HSession;
class HSystem;
class HSystemWeek;
class HSystemMonth;
class HSystemYear;
class HVector;
class HHttpService;
class HSanitize;

// The template object "Pages": reading the property named after a page
// answers 1 when the server resolves the name to a page file, else 0.
class HPages : public HObject {
public:
    const HValue& GetValue(const char* name) override;
};

// The template object "Perf" (one per process): "Start", "Update" and
// "Elapse" measure seconds with microsecond resolution.
class HPerfObject : public HObject {
public:
    const HValue& Invoke(const char* name, HVector* args) override;

    static HPerfObject& Instance();

private:
    timeval m_start{};
    timeval m_current{};
    timeval m_previous{};
};

class HSystem : public HObject {
public:
    // Standard disk reserve: 10 MiB. A smaller MinimumDiskFreeSpace is
    // ignored.
    static constexpr uint64_t kDefaultDiskReserve = 10485760;

    // Takes the request time from the clock, registers the instance and the
    // server run's seams.
    HSystem();
    // Clears the instance pointer and the seams it registered. A session
    // still open is closed without a commit; Commit and Close end it
    // properly.
    ~HSystem() override;

    HSystem(const HSystem&) = delete;
    HSystem& operator=(const HSystem&) = delete;

    // The instance; HServerException 501 when none exists.
    static HSystem* GetSystem();
    // The instance or null.
    static HSystem* FindSystem();

    // --- Template interface. ----------------------------------------------
    // The System properties (names compared without case); the empty value
    // for any other name. Results live in HObject::SharedResult.
    const HValue& GetValue(const char* name) override;
    // "Holiday", "CSV", "File" and "Error"; other names are ignored.
    void SetValue(const char* name, const HValue& value) override;
    // "Cookie", "Env", "Week", "Month", "Year", "Pages", "Perf",
    // "HttpService", "Sanitize" and "Session"; null for any other name.
    HObject* GetObject(const char* name) override;
    // The System methods (names compared without case; an unknown name or
    // a short argument list answers the empty value): links to stored
    // files, data-file tests, headers and cache lines, objects of the
    // databases, template values, time colours, output capture and
    // "ThrowError". Derived systems add their own methods and fall back to
    // these. Implemented in HSystemMethods.cpp.
    const HValue& Invoke(const char* name, HVector* args) override;

    // --- Virtual operations. ----------------------------------------------
    // HServerException 103 when the file system holding the installation
    // root has less free space than the disk reserve (passes when it cannot
    // be queried).
    virtual void CheckDiskSpace();
    // The disk reserve, or -1 when it does not fit in 31 bits.
    virtual int32_t GetDiskReserve();
    // Commits the session, then the queued file actions; a failing action
    // raises out of Commit.
    virtual void Commit();
    // The run's queued file actions, applied by Commit.
    HServerFileActions& GetFileActions() { return m_fileActions; }
    // Closes the session, then purges the temporary files.
    virtual void Close();
    // Hook of the auto-link writer; true when `out` holds the system's own
    // rendering of the link.
    virtual bool RenderDetectedLink(HString& out, const char* linkText);
    // Whether a template may read the object (for-each over collections).
    virtual bool IsReadable(HObject* object, const char* filter);
    // True makes the CSV writer drop line feeds instead of writing "&#010;".
    virtual bool OmitCsvLineFeeds();
    // The per-process transaction database to attach when `database` opens
    // for writing, or null.
    virtual HDatabase* GetTransactionDatabase(HDatabase* database) = 0;
    // The database of that name, or null.
    virtual HDatabase* GetDatabase(const char* name);
    // A new stored object of the class in the database of that name, or null.
    virtual HObject* CreateObject(const char* className, const char* databaseName);
    // The object of that ID in the named database (opened read by its preset
    // name and kind when closed); null when there is no such database, its
    // file is missing or the object does not load. Open failures raise as
    // OpenDatabase does.
    virtual HObject* LoadObject(uint32_t oid, const char* databaseName, int32_t number);
    // Sends the data file of module, ID1 and ID2 (all-digit IDs and a plain
    // module word only) as the whole response; nothing for a path that
    // cannot be made, HServerException 10302 when the file is missing. The
    // content type is "type/subtype" when both are given.
    virtual void SendDataFile(const char* contentType, const char* subtype, const char* module,
                              const char* id1, const char* id2, const char* fileName,
                              const char* disposition);
    // Sends a file as the whole response, straight to the output stream:
    // the nosniff line, the Content-Disposition line (left out for MSIE 5.5),
    // "Content-Type: " (CR and LF as spaces, "text/plain" when empty),
    // "Content-Length: " when the file opens, the blank line and the bytes
    // in 4096-byte blocks under a shared lock. HServerException 10302 when
    // the header was already written; afterwards the header counts as
    // written. Types a browser would run (HTML, XML, SVG, scripts, compared
    // without case) always go out as "attachment"; a type that is not one
    // well-formed media type (IsWellFormedMediaType) goes out as
    // "application/octet-stream" and "attachment".
    void SendFile(const char* fileName, const char* path, const char* contentType,
                  const char* disposition);
    // Writes "Content-Disposition: <disposition>;" (empty: "attachment") with
    // the encoded file-name parameter when there is a name, and "\r\n".
    static void WriteContentDisposition(const char* fileName, const char* disposition,
                                        int32_t kind);
    // The file-name parameter of that line by encoding kind: 4 (and 6) the
    // name as it is (for MSIE, when it holds a ".", "%" as "%25" and "#" as
    // "%23"), 5 the name censored (CensorFileName mode 0), 3 an
    // ISO-2022-JP encoded word, 2 a Shift_JIS encoded word, any other kind
    // the RFC 2231 form "filename*=Shift_JIS'ja'%xx...". In kinds 4 and 5
    // control bytes become spaces, so a name cannot split the header. False
    // (out empty) for a null name.
    static bool EncodeDispositionFileName(const char* name, HString& out, int32_t kind);

    // Forwards the seven texts to SendDataFile; the two numbers are not used.
    virtual void SendDataFileAlias(const char* contentType, const char* subtype,
                                   const char* module, const char* id1, const char* id2,
                                   const char* fileName, const char* disposition, int32_t width,
                                   int32_t height);
    // One entry of the ini section [System]: "TimeStamp",
    // "MinimumDiskFreeSpace", "PerformanceCount". Answers 1 for an applied
    // TimeStamp or MinimumDiskFreeSpace, else 0.
    virtual int32_t SetOption(const char* name, const char* value);
    virtual const char* GetSessionCookieName() = 0;
    // --- Sessions and temporary files. -----------------------------------
    // Commits the run's session (its file time restarts its expiry);
    // nothing without a session.
    virtual void CommitSession();
    // Closes and forgets the run's session, then, in one run of 1000, purges
    // the expired sessions.
    virtual void CloseSession();
    // The root object of the run's session database, or null.
    virtual HObject* GetSessionData();
    // In one run of 1000: removes the temporary directory's regular files
    // whose modification time lies more than a day before the request time.
    virtual void PurgeTempFiles();
    // The run's session, made (and its cookie written with setCookie) when
    // there is none; null when none can be made.
    virtual HSession* CreateSession(bool setCookie);
    // The session of the run: the one already open, else the one the
    // session cookie names; null when there is none. HServerException 102
    // when another request holds it too long.
    virtual HSession* GetSession();
    // Ends the run's session and removes its files; with clearCookie its
    // cookie is written empty first.
    virtual void DeleteSession(bool clearCookie);
    // Writes the session cookie (HttpOnly, SameSite=Lax, default path). When
    // SessionExpires is configured and the request did not come through
    // the remote-host gateway (HTTP_X_BRENLA_REMOTE_HOST), a P3P line goes
    // first and the cookie lives 365 days from the request time.
    void WriteSessionCookie(const char* value);
    // The session cookie's value; false when the request has none.
    bool ReadSessionCookie(HString& out);
    // In one run of 1000: removes the expired sessions.
    void PurgeExpiredSessions();

    // Builds, for every request argument named prefix.Year or prefix.Hour
    // (suffix compared without case), the argument `prefix` from its parts.
    // A composition that raises removes the argument `prefix` and ends the
    // walk; the exception is swallowed.
    void ComposeDateArguments();
    // The template engine's date composition for one prefix (seam).
    static void SetDateComposer(std::function<void(const char* prefix)> composer);

    // --- Database files. --------------------------------------------------
    // "%s%s/%s.%s" (root, data entry, name, extension) for number 0, else
    // "%s%s/%s/%d.%s"; a null data entry is "data", a null extension "odbx".
    static void GetDatabasePath(HString& out, const char* name, int32_t number,
                                const char* extension);
    // Opens `database` (true when it is or was already open). False without
    // a name, for a name that would leave the data directory, and when the
    // file does not exist (errno cleared). A failed open sets the request
    // arguments "ODBName", "IErrCode" and "IErrMsg" and raises
    // HServerException 102 when the file is held or locked by another
    // process, else 401.
    bool OpenDatabase(HDatabase* database, const char* nameOrPath, int32_t kind, int32_t number,
                      const char* extension, bool nameIsPath, int32_t busyTimeout, bool attach);
    // OpenDatabase by the database's preset name and kind.
    bool OpenDatabaseOf(HDatabase* database, int32_t number, const char* extension,
                        int32_t busyTimeout, bool attach);
    // Creates the database file read-write; HServerException 402 for an
    // empty or unsafe name or a failed creation.
    void CreateDatabase(HDatabase* database, const char* name, int32_t number,
                        const char* extension);
    // Makes the database file of name, number and extension (the paths of
    // CreateDatabase) with a new "Object" stored as its root child
    // rootName, built under a temporary name in the same directory and
    // renamed into place only when complete, so that a file under the
    // final name is always whole. A temporary file left by a killed run is
    // removed first. Does nothing when the file exists; never replaces
    // one. The file is left closed. HServerException 402 for an unsafe name
    // or a failed creation.
    void CreateDatabaseFile(const char* name, int32_t number, const char* extension,
                            const char* rootName);
    // Opens the file read-write under an exclusive lock; true, positioned at
    // the start, when the third of its first four bytes is 0; otherwise the
    // file is closed and the answer is false.
    bool OpenDatabaseFileUnmarked(HFile& file, const char* path, HFileException* error);
    // Copies the source from its start into a new or truncated file at
    // `path` (exclusive lock, 4096-byte blocks). A full disk removes the
    // target, closes the source and raises HServerException 103; any other
    // failure removes the target and answers false.
    bool CopyOpenFileTo(HFile& source, const char* path);

    // --- Free disk space of the installation root. --------------------------
    // False when the file system cannot be queried; else the available bytes
    // (-1 when above 2147483647).
    bool GetDiskFreeBytes(int32_t& out);
    bool GetDiskFreeBytes64(uint64_t& out);

    // --- Fields. ----------------------------------------------------------
    const char* GetVersion() const { return m_version; }
    const char* GetBuild() const { return m_build; }
    const char* GetBuildTimestamp() const { return m_buildTimestamp; }
    // The texts must live as long as the system object.
    void SetVersionTexts(const char* version, const char* build, const char* buildTimestamp) {
        m_version = version;
        m_build = build;
        m_buildTimestamp = buildTimestamp;
    }
    bool IsReadOnly() const { return m_readOnly != 0; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly ? 1 : 0; }
    int32_t GetRequestTime() const { return m_requestTime; }
    const HDateTime& GetRequestDateTime() const { return m_requestDateTime; }
    int32_t GetHoliday() const { return m_holiday; }
    uint64_t GetDiskReserveBytes() const { return m_diskReserve; }

    // Process-wide output switches set by the properties "CSV" and "File",
    // and the flag of the option "PerformanceCount".
    static bool IsCsvOutput();
    static bool IsFileOutput();
    static void SetCsvOutput(bool on);
    static void SetFileOutput(bool on);
    static bool IsPerformanceCount();
    // Clears the three process-wide flags (tests).
    static void ResetFlags();

protected:
    // Template objects of the framework, all made by the constructor.
    HObject* m_cookie = nullptr;
    HObject* m_env = nullptr;
    HObject* m_year = nullptr;
    HObject* m_month = nullptr;
    HObject* m_week = nullptr;
    HObject* m_httpService = nullptr;
    HObject* m_sanitize = nullptr;

private:
    // The handlers of GetValue's and GetObject's names.
    friend struct HSystemValues;

    void SetRequestTimeFromValue(const HValue& value, int32_t& result);
    void RegisterServerSeams();
    void ClearServerSeams();

    const char* m_version = nullptr;
    const char* m_build = nullptr;
    const char* m_buildTimestamp = nullptr;
    int32_t m_readOnly = 0;
    int32_t m_requestTime = 0;
    HDateTime m_requestDateTime;
    HPages m_pages;
    // The objects behind m_week, m_month, m_year and m_httpService.
    std::unique_ptr<HSystemWeek> m_weekObject;
    std::unique_ptr<HSystemMonth> m_monthObject;
    std::unique_ptr<HSystemYear> m_yearObject;
    std::unique_ptr<HHttpService> m_httpServiceObject;
    std::unique_ptr<HCookie> m_cookieObject;
    std::unique_ptr<HEnv> m_envObject;
    // The run's open session (null when none was found or made).
    std::unique_ptr<HSession> m_session;
    // The object behind m_sanitize ("Sanitize").
    std::unique_ptr<HSanitize> m_sanitizeObject;
    int32_t m_holiday = 1;
    uint64_t m_diskReserve = kDefaultDiskReserve;
    HServerFileActions m_fileActions;
    // Regular-expression objects made by "CreateRegex", kept for the run.
    std::vector<std::unique_ptr<HObject>> m_regexObjects;
};

// --- Base directories. -------------------------------------------------
// Indexes of the base-directory table.
enum HBaseDirectoryIndex : int32_t {
    kBaseDirData = 0,
    kBaseDirFile = 1,
    kBaseDirSession = 2,
    kBaseDirTemp = 3,
    kBaseDirLog = 4,
    kBaseDirThumbnail = 5,
};

// The table entry of an index (a path relative to RootDirectory), null until
// set; null for an index outside 0-5.
const char* GetBaseDirectoryEntry(int32_t index);
// Sets one entry (the text must live for the process); ignored outside 0-5.
void SetBaseDirectoryEntry(int32_t index, const char* entry);
// Sets the six entries to "vesk5/data", "vesk5/file", "vesk5/session",
// "vesk5/tmp", "vesk5/log" and "vesk5/thumbnail".
void SetStandardBaseDirectories();
// Clears the table and the cache (tests).
void ResetBaseDirectories();

// The absolute directory of `entry` under RootDirectory, cached per index
// and rebuilt when the root changes; no final separator. Null for an index
// above 5; empty while the root is empty.
const char* GetBaseDirectory(uint32_t index, const char* entry);
const char* GetDataDirectory();
const char* GetFileDirectory();
const char* GetSessionDirectory();
const char* GetTempDirectory();
const char* GetLogDirectory();
const char* GetThumbnailDirectory();

#endif  // SERVER_HSYSTEM_H_
