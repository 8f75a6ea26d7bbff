/*
 * Passes calls from the data system on to functions held in one process-wide table of hooks, so
 * that callers need not know the modules behind them. With its hook unset, a wrapper does nothing
 * or gives a fallback answer such as null or false. The database file path and the draft hour
 * group are instead worked out here when no hook supplies them. Hooks are looked up at each call,
 * so one set later takes effect from the next call on.
 */
#include "system/HDataSystemServices.h"

#include <ctime>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "server/HSystem.h"

// Made on the first call and never deleted, so the table can still be used by destructors that run
// at program exit.
HDataSystemContext& HDataSystemContext::Instance() {
    static HDataSystemContext* context = new HDataSystemContext();
    return *context;
}

namespace {

HDataSystemHooks& Hooks() { return HDataSystemContext::Instance().Hooks(); }

}  // namespace

void ResetModuleSearches() {
    // Each hook is tested by itself, so an unset one does not keep the later ones from running.
    if (Hooks().resetModuleSearches) Hooks().resetModuleSearches();
    if (Hooks().resetMailHistoryList) Hooks().resetMailHistoryList();
    if (Hooks().resetMyFolderSearch) Hooks().resetMyFolderSearch();
    if (Hooks().resetProjectSearch) Hooks().resetProjectSearch();
    if (Hooks().resetTopLists) Hooks().resetTopLists();
}

void CommitAlertFiles() {
    if (Hooks().commitAlertFiles) Hooks().commitAlertFiles();
}

void RemoveUserAlertDirectory(uint32_t userID) {
    if (Hooks().removeUserAlertDirectory) Hooks().removeUserAlertDirectory(userID);
}

void CreateMessageDatabaseManager() {
    if (Hooks().createMessageDatabaseManager) Hooks().createMessageDatabaseManager();
}

HDistDatabaseManager* GetMessageDatabaseManager() {
    return Hooks().messageDatabaseManager ? Hooks().messageDatabaseManager() : nullptr;
}

void CloseMessageDatabases(const HValue& key) {
    if (Hooks().closeMessageDatabases) Hooks().closeMessageDatabases(key);
}

void CommitMessageDatabases() {
    if (Hooks().commitMessageDatabases) Hooks().commitMessageDatabases();
}

void FinishMessageDatabasesCommit() {
    if (Hooks().finishMessageDatabasesCommit) Hooks().finishMessageDatabasesCommit();
}

void CommitMessageDatabasesToFile() {
    if (Hooks().commitMessageDatabasesToFile) Hooks().commitMessageDatabasesToFile();
}

void SetMessageDatabaseAccessMode(const HValue& key, int32_t kind) {
    if (Hooks().setMessageDatabaseAccessMode) Hooks().setMessageDatabaseAccessMode(key, kind);
}

void CommitMessageStatusFiles() {
    if (Hooks().commitMessageStatusFiles) Hooks().commitMessageStatusFiles();
}

HStatusFileManager* GetMessageStatusFiles() {
    return Hooks().messageStatusFiles ? Hooks().messageStatusFiles() : nullptr;
}

// The table holds this manager as a plain pointer, not as a function to call like the message one
// above, and it is returned just as it stands.
HStatusFileManager* GetTimeCardStatusFileManager() { return Hooks().timeCardStatusFiles; }

HStatusFileManager* GetWhereStatusFileManager() { return Hooks().whereStatusFiles; }

void ClearTimeCardUser(uint32_t userID) {
    if (Hooks().clearTimeCardUser) Hooks().clearTimeCardUser(userID);
}

void ClearWhereUser(uint32_t userID) {
    if (Hooks().clearWhereUser) Hooks().clearWhereUser(userID);
}

HObject* FindMailServer(uint32_t serverID) {
    return Hooks().findMailServer ? Hooks().findMailServer(serverID) : nullptr;
}

void SetMailSettingsFromArgs(HObject* owner, HObject* target, HCGIArgs& args, bool systemSettings) {
    if (Hooks().setMailSettingsFromArgs) {
        Hooks().setMailSettingsFromArgs(owner, target, args, systemSettings);
    }
}

// --- Database application. ---------------------------------------------------------

HObject* GetDBApplicationRoot() {
    return Hooks().dbApplicationRoot ? Hooks().dbApplicationRoot() : nullptr;
}

HObject* FindDBDatabase(uint32_t databaseID) {
    return Hooks().findDBDatabase ? Hooks().findDBDatabase(databaseID) : nullptr;
}

// An unset hook and an ID without a database both come back as null from FindDBDatabase and end in
// 501, so callers may use the result without a null test.
HObject* GetDBDatabaseOrThrow(uint32_t databaseID) {
    HObject* database = FindDBDatabase(databaseID);
    if (database == nullptr) HTHROW(HServerException, 501);
    return database;
}

// The result points into out, so it is good only while out exists and is not changed. Without a
// hook, ID 42 gives "/db/42.dbmx" under the data directory.
const char* GetDBDatabaseFilePath(HString& out, uint32_t databaseID) {
    if (Hooks().getDBDatabaseFilePath) {
        Hooks().getDBDatabaseFilePath(out, databaseID);
    } else {
        // Built from the numeric ID alone, so no name reaches the path.
        out.Format("%s/db/%lu.%s", GetDataDirectory(), static_cast<unsigned long>(databaseID),
                   "dbmx");
    }
    return out.GetText();
}

void ForgetDBDatabaseInner(HObject* database) {
    if (Hooks().forgetDBDatabaseInner) Hooks().forgetDBDatabaseInner(database);
}

// Without the hook nobody counts as an administrator.
bool IsDBDatabaseAdministrator(HObject* database) {
    return Hooks().isDBDatabaseAdministrator && Hooks().isDBDatabaseAdministrator(database);
}

bool IsDBAccessValid(HObject* access) {
    return Hooks().isDBAccessValid && Hooks().isDBAccessValid(access);
}

// Callers take 0 as "none of these bits is denied". Without the hook the asked bits come back as
// they are, so a query for 3 answers 3 and everything asked for is denied.
int32_t IsDBAccessDenied(HObject* access, int32_t bits) {
    return Hooks().isDBAccessDenied ? Hooks().isDBAccessDenied(access, bits) : bits;
}

HObject* GetDBAccess(HObject* object) {
    // A null object is answered here and never reaches the hook. The access command reads a null
    // answer as "no access list", which restricts nothing.
    return Hooks().getDBAccess && object != nullptr ? Hooks().getDBAccess(object) : nullptr;
}

HObject* GetDBAdvancedAccessByID(uint32_t databaseID) {
    return Hooks().getDBAdvancedAccessByID ? Hooks().getDBAdvancedAccessByID(databaseID) : nullptr;
}

bool CanCreateDBFolder() { return Hooks().canCreateDBFolder && Hooks().canCreateDBFolder(); }

bool CanCreateDatabase() { return Hooks().canCreateDatabase && Hooks().canCreateDatabase(); }

HObject* FindDBRecord(HObject* inner, int32_t number) {
    return Hooks().findDBRecord ? Hooks().findDBRecord(inner, number) : nullptr;
}

HObject* GetDBTemplates() { return Hooks().getDBTemplates ? Hooks().getDBTemplates() : nullptr; }

HObject* FindDBTemplate(HObject* templates, uint32_t id) {
    return Hooks().findDBTemplate ? Hooks().findDBTemplate(templates, id) : nullptr;
}

void ForgetDBTemplateInner(HObject* dbTemplate) {
    if (Hooks().forgetDBTemplateInner) Hooks().forgetDBTemplateInner(dbTemplate);
}

// Callers that want the hour group read it from the first character of out. The fallback therefore
// writes just that digit: 1 to 3, or 0 for a name that does not start with one of these, the empty
// name included.
void InitDBTempFileName(HString& out, const char* name) {
    if (Hooks().initDBTempFileName) {
        Hooks().initDBTempFileName(out, name);
        return;
    }
    int32_t group = 0;
    if (name != nullptr && *name >= '1' && *name <= '3') {
        group = *name - '0';
    } else if (name == nullptr) {
        // The hour on the epoch's clock, the same in every time zone.
        int64_t seconds = static_cast<int64_t>(HGetCurrentTime()) % 86400;
        // The remainder of a negative number is negative or zero in C++, so a time before 1970
        // needs a day added to land in 0 to 86399.
        if (seconds < 0) seconds += 86400;
        // At 05:30 the seconds are 19800, the hour is 5, 5 % 3 is 2 and the group is 3. The groups
        // repeat every three hours, and since 24 is a multiple of 3 the cycle runs on over
        // midnight without a jump.
        group = static_cast<int32_t>((seconds / 3600) % 3 + 1);
    }
    out.Format("%d", static_cast<int>(group));
}

// The answer tells only whether a converter was set and called, not whether it changed anything.
bool ConvertWorkFlowManagerLists() {
    if (!Hooks().convertWorkFlowManagers) return false;
    Hooks().convertWorkFlowManagers();
    return true;
}

// Null comes back both for an unset hook and when the hook itself finds nothing, so callers cannot
// tell the two apart.
HObject* FindAddressItemList(int32_t kind) {
    return Hooks().getAddressItemList ? Hooks().getAddressItemList(kind) : nullptr;
}
