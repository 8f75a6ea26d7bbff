#include "system/HDataSystemServices.h"

#include "VESKTools/HValue.h"

HDataSystemContext& HDataSystemContext::Instance() {
    static HDataSystemContext* context = new HDataSystemContext();
    return *context;
}

namespace {

HDataSystemHooks& Hooks() { return HDataSystemContext::Instance().Hooks(); }

}  // namespace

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

void SetMessageDatabaseAccessMode(const HValue& key, int32_t kind) {
    if (Hooks().setMessageDatabaseAccessMode) Hooks().setMessageDatabaseAccessMode(key, kind);
}

void CommitMessageStatusFiles() {
    if (Hooks().commitMessageStatusFiles) Hooks().commitMessageStatusFiles();
}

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

void SetMailSettingsFromArgs(HObject* owner, HObject* target, HCGIArgs& args,
                             bool systemSettings) {
    if (Hooks().setMailSettingsFromArgs) {
        Hooks().setMailSettingsFromArgs(owner, target, args, systemSettings);
    }
}
