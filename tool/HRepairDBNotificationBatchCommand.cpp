#include "tool/HRepairDBNotificationBatchCommand.h"

#include "VESKTools/HObject.h"
#include "db/HDBLibraryEntries.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "tool/HCommandSystem.h"

namespace {

// Clears the command system's login user when the walk ends, however it
// ends: the user record belongs to the main database, and nothing after the
// command may take the last repaired user for the run's login.
class LoginUserReset {
public:
    explicit LoginUserReset(HCommandSystem* system) : m_system(system) {}
    ~LoginUserReset() { m_system->SetLoginUser(nullptr); }
    LoginUserReset(const LoginUserReset&) = delete;
    LoginUserReset& operator=(const LoginUserReset&) = delete;

private:
    HCommandSystem* m_system;
};

}  // namespace

HRepairDBNotificationBatchCommand::HRepairDBNotificationBatchCommand(const char* name)
    : HBatchCommandBase(name, kLogWaitSeconds) {
    SetMaintenanceFlag(1);
    SetLeaveMaintenanceAlways(1);
}

HRepairDBNotificationBatchCommand::~HRepairDBNotificationBatchCommand() = default;

int32_t HRepairDBNotificationBatchCommand::ParseArgs(HCGIArgs& args) {
    return HBatchCommandBase::ParseArgs(args);
}

void HRepairDBNotificationBatchCommand::DescribeOptions(HProperties& options) {
    HBatchCommandBase::DescribeOptions(options);
}

void HRepairDBNotificationBatchCommand::GetVersionString(HString& out) {
    out.AssignChars("RepairDBNotification command for Brenla Tamvik9", -1);
}

bool HRepairDBNotificationBatchCommand::Execute(HCGIArgs& /*args*/) {
    HCommandSystem* system = GetCommandSystem();
    LoginUserReset reset(system);

    WriteLog("Begin restoration of the database notification");

    // A missing "Users" object raises out of GetOrCreateChild (501).
    HObject* usersObject = GetOrCreateChild(system, "Users", HTYPE_COLLECTION, nullptr);
    auto* users = static_cast<HCollection*>(usersObject->QueryType(HTYPE_COLLECTION));
    HIterator* walk = users->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* member = walk->GetNext();
        auto* user = dynamic_cast<HTarget*>(member);
        if (user == nullptr) continue;
        const long userID = static_cast<long>(user->GetOID());

        // The data system's "Personal" database is the login user's.
        system->SetLoginUser(user);
        bool repaired;
        try {
            repaired = RepairUser(system);
        } catch (...) {
            // A damaged personal file stops the run here (the frame logs the
            // exception next); this line says whose file it was. Users before
            // are committed, users after are not touched.
            WriteErrorCode(false, "Failed to repair personal database %ld", userID);
            throw;
        }

        HDatabase* personal = system->GetDatabase("Personal");
        // Commit writes the changed rows into the open transaction; the SQL
        // COMMIT that makes them durable runs when the database is closed.
        // Both answer 0 on failure (a refused COMMIT rolls the rows back and
        // still closes the file), and either one is a failed commit.
        bool committed = personal != nullptr && personal->Commit(0) != 0;
        if (committed && personal->Close() == 0) committed = false;
        if (!committed) {
            WriteErrorCode(false, "Failed to commit database %ld", userID);
            return false;
        }
        // Reported only now that the repair is in the file: a log that says
        // "Repaired" for a user whose commit then failed, or who was killed
        // before the COMMIT, would tell the administrator the opposite of
        // what the file holds. Closing also drops every object of this
        // user's file before the next user's file is opened, and the user's
        // record is dropped from the main database's cache (the list loads
        // its members again when it needs them), so the memory of the run
        // does not grow with the number of users.
        if (repaired) WriteLog("Repaired personal database %ld", userID);
        system->SetLoginUser(nullptr);
        if (HDatabase* main = user->GetDatabase()) main->Unload(user);
    }

    WriteLog("Completed restoration of the database notification");
    return true;
}

bool HRepairDBNotificationBatchCommand::RepairUser(HCommandSystem* system) {
    // The data system opens the login user's file, creating it when missing.
    HObject* personal = GetOrCreateChild(system, "Personal", HTYPE_TARGET, nullptr);
    HObject* db = personal->GetObject(kDBLibraryRootName);
    if (db == nullptr) return false;
    HObject* map = GetOrCreateChild(db, kDBLibrariesName, HTYPE_MAP, kDBLibrariesClass);
    auto* libraries = dynamic_cast<HDWordKeyedMap*>(map);
    if (libraries == nullptr) return false;
    return RepairLibraryEntryIDs(libraries);
}
