#ifndef SERVER_HSESSION_H_
#define SERVER_HSESSION_H_

// Sessions: the data of one browser login kept across requests. Each
// session is a small block-file database in the session directory (base
// directory 2), named by the session ID; the session's files directory lies
// beside it as the ID followed by "files". The ID travels in the cookie
// named by the system object (HSystem::GetSessionCookieName).
//
// HSession is one open session, owned by the system object of the run.
// HSessionStore is the process-wide store (created on first need): path,
// expiry, ID generation, opening, creation, removal and purging. Session
// files are guarded by the block file's exclusive lock while a request holds
// the session open.

#include <cstdint>
#include <ctime>
#include <functional>

#include "VESKTools/HString.h"
#include "odb/HOdbDatabase.h"

class HFileException;
class HFileItem;
class HObject;

class HSession {
public:
    // The session database's growth step and page size.
    static constexpr int32_t kGrowthStep = 4096;
    static constexpr int32_t kPageSize = 4096;
    // The open mode of the session file: read-write.
    static constexpr int32_t kOpenMode = 3;

    HSession();
    // Closes the session database when it is open (unsaved changes are lost).
    virtual ~HSession();

    HSession(const HSession&) = delete;
    HSession& operator=(const HSession&) = delete;

    // The session ID: the file name of the session database.
    const HString& GetID() const { return m_id; }
    HOdbDatabase& GetDatabase() { return m_database; }
    // The root object of the session database (the session's data), or null.
    HObject* GetData();

    // False when already open; else opens the block file read-write (error
    // gets the cause: 11 when another process holds it). On success the ID
    // becomes the path's file name.
    bool OpenSessionDatabase(const char* path, HFileException* error);
    // As OpenSessionDatabase for a new file; an existing file is refused.
    bool CreateSessionDatabase(const char* path, HFileException* error);
    // Commits; when the database is open its file's modification time is set
    // to now, so that the session counts as used.
    bool CommitSessionDatabase();
    void CloseSessionDatabase();
    // A new object of the stored class in the session database; null when
    // the database is not open; HServerException 502 when the class cannot
    // be made.
    HObject* CreateObject(const char* className);
    // The object is a stored object of this session's database.
    bool IsInSessionDatabase(HObject* object);

    // Queued file actions on entry n of the session's files directory,
    // applied when the run commits. False without a system object or ID;
    // otherwise the answer of the run's queue (which raises as it does).
    bool SessionCreateFile(HFileItem* upload, long n);
    bool SessionCopyFileIn(const char* source, long n);
    bool SessionCopyFileOut(long n, const char* target);
    bool SessionMoveFileIn(const char* source, long n);
    bool SessionMoveFileOut(long n, const char* target);
    bool SessionDeleteFile(long n);
    // The path of entry n: session directory, "/", ID, "files/", "%ld".
    // False for an empty ID.
    bool GetSessionFilePath(long n, HString& out) const;

private:
    void TakeIDFromPath(const char* path);

    HString m_id;
    // The database file, as it was opened or created.
    HString m_path;
    HOdbDatabase m_database;
};

// The process-wide session store.
class HSessionStore {
public:
    // Seconds a session lives after its file was last written, by default.
    static constexpr int32_t kDefaultExpires = 86400;
    // Opens retried while another request holds the session: 100 attempts
    // 100 ms apart, then the request is refused as busy.
    static constexpr int32_t kOpenAttempts = 100;
    static constexpr int32_t kOpenWaitMs = 100;
    // IDs tried before a creation gives up.
    static constexpr int32_t kCreateAttempts = 100;
    // A session ID: 48 lower-case hexadecimal characters.
    static constexpr int32_t kIDLength = 48;

    // The store, created on first call; its store time is the time of that
    // call and serves as "now" for every expiry test of the process.
    static HSessionStore& Get();
    // Sets the expiry (the configuration reader's SessionExpires); values
    // below 1 are ignored.
    static void SetExpires(int32_t seconds);
    // Drops the store and restores the default expiry and wait (tests).
    static void Reset();
    // The wait between open attempts (kOpenWaitMs; tests shorten it).
    static void SetOpenWait(int32_t ms);

    int32_t GetStoreTime() const { return m_storeTime; }
    int32_t GetExpires() const;

    // True for exactly 48 characters of 0-9 and a-f. Session IDs from a
    // cookie are used only when this holds, so that no other text reaches a
    // path.
    static bool IsValidSessionID(const char* id);
    // A new ID from the kernel's random source.
    static void MakeSessionID(HString& out);

    // out := session directory, "/" and the ID.
    void SessionPath(const char* id, HString& out) const;
    // True when the path cannot be examined (errno cleared) or is not a
    // regular file (a symbolic link is not followed), or when its
    // modification time plus the expiry lies before the store time.
    bool IsSessionExpired(const char* path) const;
    // The open session of the ID, or null (an invalid or empty ID, a
    // missing or expired session, whose files are then removed, or a
    // failed open). HServerException 102, with the request argument
    // "ODBName" set to "session", when another process held the file on
    // every attempt. The caller owns the result.
    HSession* OpenSession(const char* id);
    // A new session with a fresh ID (the session directory made with its
    // parents), or null. The caller owns the result.
    HSession* CreateNewSession();
    // False for an empty or invalid ID and for an expired session (whose
    // files are removed).
    bool IsSessionValid(const char* id);
    // Removes the session file and, when that succeeded, its files
    // directory with everything in it. Nothing for an invalid ID; errors
    // are ignored.
    void RemoveSessionFiles(const char* id);
    // Removes every expired session file of the session directory (not
    // descending, never following links) with its files directory.
    void PurgeSessions();

private:
    explicit HSessionStore(int32_t storeTime) : m_storeTime(storeTime) {}
    // A session file last written at `modified` has outlived the expiry.
    bool IsPastExpiry(time_t modified) const;

    int32_t m_storeTime;
};

// The one-in-a-thousand draw behind the end-of-run clean-ups: true when
// HRandom() % 1000 equals `wanted` (7 for the session purge, 3 for the
// temporary files). Tests replace the draw.
bool DrawCleanupChance(int32_t wanted);
// Replaces the draw's number source (HRandom() % 1000); null restores it.
void SetCleanupDraw(std::function<int32_t()> draw);

#endif  // SERVER_HSESSION_H_
