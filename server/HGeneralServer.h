#ifndef SERVER_HGENERALSERVER_H_
#define SERVER_HGENERALSERVER_H_

// HGeneralServer is the suite's server: the server run with the suite's own
// answers to four stages. It refuses requests while the maintenance window
// of "<data directory>/maint" is in force, adds the request date to the
// arguments, hands login and password forms to the general system, and lets
// the session switch the page to run. The command-line tool's server derives
// from it; the run owns the one instance (GetGeneralServer).

#include <cstdint>

#include "server/HServer.h"

class HFile;

class HGeneralServer : public HServer {
public:
    HGeneralServer() = default;
    ~HGeneralServer() override = default;

    // Opens the maintenance file under a shared lock without waiting; false
    // when it is missing or locked, else ReadMaintenanceFile's answer.
    bool IsMaintenance() override;
    // Whether the open file's window holds the run's time of day. Line 1 is
    // ignored (no line 1: false); line 2 gives "sh=", "sm=", "eh=", "em="
    // as two characters each (a missing key or line: 0); line 3 is the
    // message. Out-of-range times answer false. Start after or equal to end
    // means a window over midnight (equal: the whole day). In force, the
    // times become the integer arguments "SetHour", "SetMinute", "EndHour",
    // "EndMinute" and a non-empty message the string argument "Text".
    bool ReadMaintenanceFile(HFile* file) override;
    // The base reading, then "Date" (the run's date) unless on the command
    // line or given, and the read-only system when "backup" is present.
    void ReadInput(int argc, char** argv) override;
    // HServerException 10105 while in maintenance; the main database then
    // stays closed for the run.
    void Maintenance() override;
    // Restores the login; with "_System", runs that system action with the
    // request method GET unless "_SystemMethod" is "post" (no case).
    void InitLogin() override;
    // The base stage, then the session's non-empty "_SwitchPage" as page.
    void InitPage() override;

    // Sets the request method of the run (HServer::kMethod...).
    virtual void SetRequestMethod(int32_t method);

    // Every POST, and every request naming a system action ("_System"): the
    // login, the password change and the administrator login all write the
    // session or the user's record, whatever the method.
    bool IsStateChangingRequest() override;
};

#endif  // SERVER_HGENERALSERVER_H_
