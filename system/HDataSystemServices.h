#ifndef SYSTEM_HDATASYSTEMSERVICES_H_
#define SYSTEM_HDATASYSTEMSERVICES_H_

// Services of the modules that the data system calls: the notification
// files, the message module's pool of database files and its status files,
// the time-card and whereabouts status stores, the address book's item
// lists, and the e-mail module's mail servers and settings. The modules live
// above this layer, so each one registers its services here at start-up; an
// empty slot means the module is not present, and the call does nothing (or
// answers null). One owner object per process; tests call Reset().

#include <cstdint>
#include <functional>

class HCGIArgs;
class HDistDatabaseManager;
class HString;
class HObject;
class HStatusFileManager;
class HValue;
class HVector;

struct HDataSystemHooks {
    // Notifications: write the queued notification files and remove the
    // deleted ones; queue the removal of a user's alert directory.
    std::function<void()> commitAlertFiles;
    std::function<void(uint32_t userID)> removeUserAlertDirectory;

    // Messages: make the message pool once per process (the data system's
    // construction asks for it), and the pool itself once made.
    std::function<void()> createMessageDatabaseManager;
    std::function<HDistDatabaseManager*()> messageDatabaseManager;
    // Close the message file of a key, or every file and the manager's own
    // database for 0; commit every writable file and the manager (raising
    // HServerException 403 on failure); the manager's step after the system
    // commit; the access kind of one file or, for an empty key, of all.
    std::function<void(const HValue& key)> closeMessageDatabases;
    std::function<void()> commitMessageDatabases;
    std::function<void()> finishMessageDatabasesCommit;
    // Make what commitMessageDatabases wrote durable in every writable file
    // and the manager (raising HServerException 403 on failure).
    std::function<void()> commitMessageDatabasesToFile;
    std::function<void(const HValue& key, int32_t kind)> setMessageDatabaseAccessMode;
    // Commit the process-wide message status-file manager; the manager
    // itself, so that a failed run's queued changes can be dropped.
    std::function<void()> commitMessageStatusFiles;
    std::function<HStatusFileManager*()> messageStatusFiles;

    // Personal tools: the process-wide time-card and whereabouts status-file
    // managers (owned by their module), and the removal of a user's status
    // directory in each.
    HStatusFileManager* timeCardStatusFiles = nullptr;
    HStatusFileManager* whereStatusFiles = nullptr;
    std::function<void(uint32_t userID)> clearTimeCardUser;
    std::function<void(uint32_t userID)> clearWhereUser;

    // The template method "Access" of the database application's rights
    // command.
    std::function<const HValue&(HVector* args)> invokeAccess;

    // E-mail: the mail-server object of an ID in "Config" > "MailServers"
    // (null when there is none); and the storing of mail settings given in
    // an argument list on a target (with systemSettings: the system's own
    // "Mail" and "MailConfig"; without: the target's "MailAccount").
    std::function<HObject*(uint32_t serverID)> findMailServer;
    std::function<void(HObject* owner, HObject* target, HCGIArgs& args, bool systemSettings)>
        setMailSettingsFromArgs;

    // Address book: the "Items" list (stored class "List", made when
    // missing) of the address module's settings object of that kind; kind 2
    // lists the user-profile item definitions, each object's ID being the
    // item ID and its "Type" the item's kind ("File" for an attached file).
    // The address module fills the slot; an empty slot means there is no
    // address book.
    std::function<HObject*(int32_t kind)> getAddressItemList;

    // Database application: its root object "DB", a database by ID, the
    // file of a database, and dropping the cached inner object of a database
    // or a template so that its file is opened again.
    std::function<HObject*()> dbApplicationRoot;
    std::function<HObject*(uint32_t databaseID)> findDBDatabase;
    std::function<void(HString& out, uint32_t databaseID)> getDBDatabaseFilePath;
    std::function<void(HObject* database)> forgetDBDatabaseInner;
    // Rights: whether the current user may administer a database; whether
    // an access list gives anybody a right; 0 when the current user holds
    // the rights of the bits; the "Access" child of an object (never made);
    // the advanced list of a database; folder and database creation.
    std::function<bool(HObject* database)> isDBDatabaseAdministrator;
    std::function<bool(HObject* access)> isDBAccessValid;
    std::function<int32_t(HObject* access, int32_t bits)> isDBAccessDenied;
    std::function<HObject*(HObject* object)> getDBAccess;
    std::function<HObject*(uint32_t databaseID)> getDBAdvancedAccessByID;
    std::function<bool()> canCreateDBFolder;
    std::function<bool()> canCreateDatabase;
    // A record by number in a database's inner object; the template list,
    // a template by ID, and dropping a template's cached inner object.
    std::function<HObject*(HObject* inner, int32_t number)> findDBRecord;
    std::function<HObject*()> getDBTemplates;
    std::function<HObject*(HObject* templates, uint32_t id)> findDBTemplate;
    std::function<void(HObject* dbTemplate)> forgetDBTemplateInner;
    // A temporary-file name whose first field is its hour group (1 to 3):
    // the leading digit of a given name, for a new one (null) the hour of
    // the day modulo 3, plus 1.
    std::function<void(HString& out, const char* name)> initDBTempFileName;

    // Workflow: the one-time conversion of the module's stored manager lists
    // that the data version upgrade runs.
    std::function<void()> convertWorkFlowManagers;

    // Module state that points into the data system's databases (the
    // workflow's box searches): forgotten before the system object closes
    // them.
    std::function<void()> resetModuleSearches;
    // The e-mail module's process-wide history list, emptied at the same
    // point: it points into the personal database.
    std::function<void()> resetMailHistoryList;
    // The personal-folder search's process-wide collection, emptied at the
    // same point: its hits point into the personal database.
    std::function<void()> resetMyFolderSearch;
    // The project search's process-wide page, dropped at the same point: it
    // belongs to the request (and its login user) that computed it.
    std::function<void()> resetProjectSearch;
    // The personal tools' process-wide lists of the top page and the mobile
    // top page, emptied at the same point: each is built for one request
    // (and its login user), and the next request builds its own.
    std::function<void()> resetTopLists;
};

class HDataSystemContext {
public:
    static HDataSystemContext& Instance();

    HDataSystemHooks& Hooks() { return m_hooks; }
    // Clears every registration.
    void Reset() { m_hooks = HDataSystemHooks(); }

private:
    HDataSystemContext() = default;
    HDataSystemHooks m_hooks;
};

// The calls the data system and the command system make; each goes to the
// registered service or does nothing without one.
void CommitAlertFiles();
void RemoveUserAlertDirectory(uint32_t userID);
void CreateMessageDatabaseManager();
// The message pool, or null when it was never made.
HDistDatabaseManager* GetMessageDatabaseManager();
void CloseMessageDatabases(const HValue& key);
void CommitMessageDatabases();
void FinishMessageDatabasesCommit();
void CommitMessageDatabasesToFile();
void SetMessageDatabaseAccessMode(const HValue& key, int32_t kind);
void CommitMessageStatusFiles();
// Null without the message module.
HStatusFileManager* GetMessageStatusFiles();
void ResetModuleSearches();
HStatusFileManager* GetTimeCardStatusFileManager();
HStatusFileManager* GetWhereStatusFileManager();
void ClearTimeCardUser(uint32_t userID);
void ClearWhereUser(uint32_t userID);
// Null without the e-mail module.
HObject* FindMailServer(uint32_t serverID);
// Nothing is stored without the e-mail module.
void SetMailSettingsFromArgs(HObject* owner, HObject* target, HCGIArgs& args, bool systemSettings);

// The database application's services. Without the module there is no
// root, database, template or record (null), nobody administers anything and
// every list denies (false, non-zero); the file path and the temporary name
// follow their fixed formats.
HObject* GetDBApplicationRoot();
HObject* FindDBDatabase(uint32_t databaseID);
// HServerException 501 when there is no database of that ID.
HObject* GetDBDatabaseOrThrow(uint32_t databaseID);
// out := "<data directory>/db/<ID>.dbmx"; answers out's text.
const char* GetDBDatabaseFilePath(HString& out, uint32_t databaseID);
void ForgetDBDatabaseInner(HObject* database);
bool IsDBDatabaseAdministrator(HObject* database);
bool IsDBAccessValid(HObject* access);
int32_t IsDBAccessDenied(HObject* access, int32_t bits);
HObject* GetDBAccess(HObject* object);
HObject* GetDBAdvancedAccessByID(uint32_t databaseID);
bool CanCreateDBFolder();
bool CanCreateDatabase();
HObject* FindDBRecord(HObject* inner, int32_t number);
HObject* GetDBTemplates();
HObject* FindDBTemplate(HObject* templates, uint32_t id);
void ForgetDBTemplateInner(HObject* dbTemplate);
void InitDBTempFileName(HString& out, const char* name);

// The address module's item list of that kind (see getAddressItemList);
// null without the module.
HObject* FindAddressItemList(int32_t kind);
// The workflow module's conversion of its manager lists; false, doing
// nothing, without the module.
bool ConvertWorkFlowManagerLists();

#endif  // SYSTEM_HDATASYSTEMSERVICES_H_
