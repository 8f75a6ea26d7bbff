#ifndef SYSTEM_HQORINDATASYSTEM_H_
#define SYSTEM_HQORINDATASYSTEM_H_

// HQorinDataSystem is the suite's system object: the general system (main
// database "Tamvik" and the login) plus the suite's own stores: twelve
// application databases (one file each; "Personal" is one file per user,
// "personal/<user ID>.odbx"), the open database-application files, the
// administrator settings and the paths to remove when the run commits.
// Templates reach it by name (GetObject, Invoke); the modules through
// GetDatabase, CreateObject and the operations below. The command-line
// tool's system derives from it. One instance per run, owned by the server
// of the run.
//
// Databases open lazily and stay open until Close. Commit writes, in a fixed
// order, the main database, the application databases in table order, the
// database-application files by ascending ID, the message pool, the
// notification files, the session and queued file actions, and the status
// files; then it ends the stores' transactions (the COMMIT that puts the
// writes in the files) and applies the pending removals.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "VESKTools/HString.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HGeneralSystem.h"
#include "system/HQorinAdmin.h"

class HObject;
class HVector;

class HQorinDataSystem : public HGeneralSystem {
public:
    // The application databases in table order, which is also the order of
    // commit and close.
    enum HApplicationDatabaseIndex : int32_t {
        kPersonal = 0,
        kCalendar,
        kCabinet,
        kForum,
        kMessage,
        kAddress,
        kProject,
        kWorkFlow,
        kBiz,
        kReport,
        kDB,
        kSyslog,
        kApplicationDatabaseCount
    };

    // Access kinds: 0 read-write on a POST request and read-only otherwise,
    // 1 always read-only, 2 always read-write.
    static constexpr int32_t kKindDefault = 0;
    static constexpr int32_t kKindReadOnly = 1;
    static constexpr int32_t kKindReadWrite = 2;
    // Seconds a database open waits for a file held by another process.
    static constexpr int32_t kBusyTimeout = 10;

    struct HApplicationDatabase {
        HSQLiteDatabase database;
        int32_t kind = kKindDefault;
        const char* name = "";
    };

    // Sets the base directories, the twelve entries (closed) and asks the
    // message module for its pool once per process.
    HQorinDataSystem();
    // The databases close themselves; Close is the orderly way.
    ~HQorinDataSystem() override;

    // "QorinAdmin" (case ignored): the administrator settings; an
    // application database's name (case ignored): its root child of that
    // name, the database opened first ("Personal" needs a login and is made
    // when the user has no file; "Syslog" is made when missing; any other
    // missing file gives null); else the general system's objects.
    HObject* GetObject(const char* name) override;
    // Stores a persistent object of the main database as its root child;
    // 0 when the name is taken, the object is not persistent, the main
    // database is closed or the object belongs to another database.
    int32_t SetObject(const char* name, HObject* object) override;
    int32_t RemoveObject(const char* name) override;
    // "GetObject", "RestoreDatabase" and "Access" (case ignored); others go
    // to the general system.
    const HValue& Invoke(const char* name, HVector* args) override;
    // HServerException 403 when a database commit fails (later stores stay
    // uncommitted), also when the COMMIT that makes the writes durable
    // fails; 103 when the disk is nearly full. Returns only with every
    // writable store's changes in its file.
    void Commit() override;
    // Makes a store's written rows durable in the middle of the run (a
    // job's batch, the close before a notification): toFile runs the
    // store's COMMIT (CommitToFile, CommitAndReload or its close) and
    // answers whether it went through; the store may be gone after it. When
    // that COMMIT carries rows, the run's queued file actions are applied
    // before it, as Commit applies them before the stores' COMMIT, so that
    // no record reaches the file naming a file that is not there; deletions
    // stay held for Commit. A failed action raises its code (201, 202, 203,
    // 10302), and what was applied is taken back. A failed COMMIT (toFile
    // false or raising) raises 403 (or what toFile raised); as it may or may
    // not have reached the file, the files placed stay and those they
    // replaced are put back (HServerFileActions::RestoreKeptFiles).
    void CommitStoreToFile(HDatabase& store, const std::function<bool()>& toFile);
    // Closes every store, whatever the others answer; then HServerException
    // 403 when one of the closes failed (its changes did not reach the
    // file, which keeps what it held before them), unless a failed Commit
    // of the run has reported the loss already.
    void Close() override;
    // The per-process transaction database on a POST request; otherwise
    // only when at least two stores are always read-write.
    HDatabase* GetTransactionDatabase(HDatabase* database) override;
    // "Tamvik", an application database's name or "MessageMgr" (case
    // ignored), open or not; null for anything else.
    HDatabase* GetDatabase(const char* name) override;
    // A new object in the database of that exact name ("Tamvik", "Session"
    // or one of the twelve), opened when closed (401 when that fails); null
    // for an unknown name.
    HObject* CreateObject(const char* className, const char* databaseName) override;
    const char* GetSessionCookieName() override;
    // A web request's administrator is whom the administrator settings
    // grant it (HQorinAdmin::GrantsAdministrator); a command-line run keeps
    // the general answer (its callers let it pass on their own).
    bool IsAdministrator() override;
    // "_System=Admin": the administrator login of the request
    // (HQorinAdmin::Login with the argument "Password").
    void HandleAdminLogin() override;
    // As the system's, except for "Personal" (case ignored), whose number
    // names the user whose file is read; 0 names the login user. Another
    // user's file (or any user's without a login) is opened only for an
    // administrator's request (IsAdministratorRequest), else
    // HServerException 10103; it opens in a database object of its own,
    // committed and closed with the run, so that nothing redirects the
    // login user's personal writes. Null when there is no such file or
    // object, or (number 0) nobody is logged in.
    HObject* LoadObject(uint32_t oid, const char* databaseName, int32_t number) override;

    // Sets the access kind of a closed database that GetDatabase finds; 0
    // when there is none or it is open. Kind 1 on "Message" also makes every
    // message-pool file read-only.
    int32_t SetDatabaseKind(const char* name, int32_t kind);
    // Kind 1 for every application database but "Personal", and every
    // message-pool file read-only.
    void SetReadOnlyExceptPersonal();
    // Makes the user's personal file with its root child "Personal" and
    // opens it; 402 when that fails. The file is built under a temporary
    // name and renamed into place when complete (HSystem::CreateDatabaseFile).
    void CreatePersonalDatabase(HObject* user);
    // Makes the personal file of that user ID (and the "personal"
    // directory) when missing, without opening it: the "Personal" entry and
    // its pending changes stay as they are. 402 when it cannot be made.
    void CreatePersonalFile(uint32_t userID);
    // Makes syslog.odbx with its root child "Syslog" the same way and opens
    // it; 402 when it cannot be made or does not open.
    void CreateSyslogDatabase();
    // Opens and closes read-only, each in a temporary database object, the
    // login user's personal database and the named one (so that an
    // interrupted write is rolled back). Only the application databases'
    // names and "Tamvik" are accepted as the named one; any other name opens
    // the personal database only.
    void RestoreDatabase(const char* name, uint32_t id);
    // Removes "<thumbnail directory>/<name>" with everything in it (up to 5
    // tries 100 ms apart with retry); true when it is not a directory. A
    // name that would leave the thumbnail directory gives false.
    bool RemoveThumbnailDirectory(const char* name, bool retry);

    // --- Database-application rights and files. --------------------------------
    // The template method "Access" of the database application: argument 1
    // the kind, 2 the target, 3 a record number. Returns the empty value
    // when allowed; a refusal is thrown as a plain int code, an
    // HQorinException or the page name "DBLogin" (const char*) for a guest.
    // Kinds other than "CommandLine", "Advanced", "Read", "Write", "Create"
    // and "Delete" go to the general system's "Access".
    const HValue& InvokeAccess(HVector* args);

    // The "Database" root child of the database-application file of that ID
    // ("<data>/db/<ID>.dbmx"), opened on first use and kept by ID; kind -1
    // takes the DB-application kind. 0 for ID 0, a missing file or a file
    // without "Database"; open failures raise 102 or 401.
    HObject* OpenDBApplication(uint32_t id, int32_t kind);
    // Closes the file of that ID and makes the database application open it
    // again on next use; 0 when it is not open (nothing looked up), else 1.
    // HServerException 501 when the database application has no such
    // database; 403 when the file's close failed (what was committed to it
    // did not reach the file).
    int32_t CloseDBApplication(uint32_t id);
    // Closes the template file of that ID; 1 when the database application
    // has that template (whose cached inner object is dropped), else 0.
    // 403 as CloseDBApplication.
    int32_t CloseDBTemplateFile(uint32_t id);
    // The ID of the open file holding the object, or 0.
    uint32_t FindDBIDByObject(HObject* object);
    // Queues, for the next commit, the removal of the database's file (and
    // its ".mrr") and of its file directory "<file>/DB/<ID>". Every queued
    // ID is removed at the commit, which then empties the queue.
    void RemoveDBApplicationFiles(uint32_t id);
    const std::vector<uint32_t>& GetPendingDBApplicationRemovals() const {
        return m_pendingDBApplications;
    }
    // The input-form draft of the request's "SSID" (and "DRKey") in the
    // login user's "Personal" > "Draft" > hour group, made when missing;
    // null for an empty "SSID" or without a personal database. Both rotate
    // the hour groups: in an hour of the SSID's own group the next group's
    // drafts are dropped.
    HObject* GetDraftObject();
    void RemoveDraftObject();

    // --- Tables and pending removals. ----------------------------------------
    HApplicationDatabase& GetApplicationDatabase(int32_t index) { return m_databases[index]; }
    // The index of an application database's name (case ignored), or -1.
    static int32_t FindApplicationDatabase(const char* name);
    // The database-application files open in this run, by ID; owned.
    std::map<uint32_t, HSQLiteDatabase*>& GetOpenApplicationFiles() { return m_openFiles; }
    int32_t GetDBApplicationKind() const { return m_dbApplicationKind; }
    void SetDBApplicationKind(int32_t kind) { m_dbApplicationKind = kind; }

    // Set by the command system: a personal file to remove at commit (and,
    // with the flag, the same path plus ".mrr"), a directory to remove with
    // its contents, a directory whose contents are removed. They stay set
    // after the commit.
    void SetPendingPersonalFile(const char* path) { m_pendingFile.AssignChars(path, -1); }
    void SetRemoveSideFile(bool on) { m_removeSideFile = on; }
    void SetPendingPersonalDirectory(const char* path) { m_pendingDirectory.AssignChars(path, -1); }
    void SetPendingPersonalDataDirectory(const char* path) {
        m_pendingDataDirectory.AssignChars(path, -1);
    }
    bool GetRemoveSideFile() const { return m_removeSideFile; }

    // The administrator settings ("QorinAdmin"), owned by the data system.
    HQorinAdmin* GetAdministratorSettings() { return m_admin.get(); }

private:
    // Opens an application database that is not open; false when its file
    // is missing (after the creations of "Personal" and "Syslog").
    bool OpenApplicationDatabase(int32_t index);
    void ApplyPendingRemovals();
    void DropPendingRemovals();
    // Commits every store and the run's file actions (files first); 403 or
    // the file action's error when one fails.
    void CommitStores();
    // Makes every writable store's commit durable (HDatabase::CommitToFile),
    // the message pool's too; 403 when one fails. Sets m_storeReachedFile
    // once one may have.
    void CommitDatabasesToFile();
    HDatabase* MainDatabase();
    uint32_t LoginUserID();
    // The personal database holding the file of that user: the "Personal"
    // entry when it holds it, else one of the run's own (opened on first
    // use); null when the file does not open.
    HSQLiteDatabase* PersonalDatabaseOf(uint32_t userID);

    HApplicationDatabase m_databases[kApplicationDatabaseCount];
    std::map<uint32_t, HSQLiteDatabase*> m_openFiles;
    int32_t m_dbApplicationKind = kKindDefault;
    HString m_pendingFile;
    bool m_removeSideFile = false;
    HString m_pendingDirectory;
    HString m_pendingDataDirectory;
    std::vector<uint32_t> m_pendingDBApplications;
    // Personal files of users other than the login user, opened for an
    // administrator's request, by user ID.
    std::map<uint32_t, std::unique_ptr<HSQLiteDatabase>> m_otherPersonal;
    std::unique_ptr<HQorinAdmin> m_admin;
    // Set while a Commit has not gone through (see Close).
    bool m_commitFailed = false;
    // Set once a store of the commit under way may have reached its file.
    bool m_storeReachedFile = false;
};

// The modules' entry to HQorinDataSystem::SetDatabaseKind on the run's data
// system: the mode (1 read, 2 write) a named database not yet opened in the
// request will be opened in; 0 when it is open already, unknown, or the run
// has no data system.
int32_t SetDatabaseOpenMode(const char* name, int32_t mode);

#endif  // SYSTEM_HQORINDATASYSTEM_H_
