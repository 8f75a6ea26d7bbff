#ifndef TOOL_HREPAIRDBNOTIFICATIONBATCHCOMMAND_H_
#define TOOL_HREPAIRDBNOTIFICATIONBATCHCOMMAND_H_

// The tool's one batch command: walks every user of "Users" in list order,
// makes each one the command system's login user, gives every
// database-application entry of the user's personal "Libraries" map whose
// "DID" was lost its map key back, and commits and closes each personal
// database before the next user. It always works in maintenance mode
// (unless "-nomaint") and always leaves it at the end. The command server
// creates one per run and deletes it after Run.

#include <cstdint>

#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "tool/HBatchCommandBase.h"

class HCommandSystem;

class HRepairDBNotificationBatchCommand : public HBatchCommandBase {
public:
    // How long Start keeps trying to open a log another run holds.
    static constexpr int32_t kLogWaitSeconds = 10;

    explicit HRepairDBNotificationBatchCommand(const char* name);
    ~HRepairDBNotificationBatchCommand() override;

    // The frame's options; the command has none of its own.
    int32_t ParseArgs(HCGIArgs& args) override;
    // The walk over every user. False after a failed commit ("Failed to
    // commit database %ld"); exceptions of the object database pass on to
    // the frame. The login user is cleared on every way out.
    bool Execute(HCGIArgs& args) override;
    void DescribeOptions(HProperties& options) override;
    // "RepairDBNotification command for Brenla Tamvik9".
    void GetVersionString(HString& out) override;

    // Repairs the login user's entries; true when one changed. A user whose
    // personal root has no "DB" has nothing to repair.
    bool RepairUser(HCommandSystem* system);
};

#endif  // TOOL_HREPAIRDBNOTIFICATIONBATCHCOMMAND_H_
