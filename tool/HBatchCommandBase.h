#ifndef TOOL_HBATCHCOMMANDBASE_H_
#define TOOL_HBATCHCOMMANDBASE_H_

// The frame of every maintenance command of the tool: options, the
// command's log under an exclusive lock, maintenance mode around the work,
// stop requests (a stop file beside the log, or a run-time limit) and the
// report of how the command ended. A concrete command supplies Execute and
// its texts. The command server creates one object per run, calls Run once
// and deletes it.

#include <cstdarg>
#include <cstdint>
#include <ctime>

#include "VESKTools/HFile.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "tool/HCommandLog.h"

class HException;

class HBatchCommandBase : public HObject {
public:
    // Run states.
    enum : int32_t {
        kStateNotFinished = 0,
        kStateStopFile = 1,
        kStateTimeLimit = 2,
        kStateCompleted = 3,
    };
    // Log rotation of Start.
    static constexpr int64_t kLogRotateLimit = 10485760;
    static constexpr int32_t kLogRotateKeep = 10;

    // name: the command's name (it names the log and the stop file); an empty
    // name makes the frame do nothing. logWaitSeconds: how long Start keeps
    // trying to open a locked log.
    HBatchCommandBase(const char* name, int32_t logWaitSeconds);
    // Ends a run still under way (End), so the log is closed.
    ~HBatchCommandBase() override;

    // The whole command: options, Start, SetMaintenance, Execute, End. True
    // when it completed, or an option (-v, -h, -E) ended it without error.
    // Exceptions other than a command's own stop are logged and passed on.
    virtual bool Run(HCGIArgs& args);
    // Asks a running instance of this command to stop (stop file) and waits
    // up to seconds (negative: without limit).
    virtual bool Terminate(int32_t seconds);
    virtual bool IsRunning();
    // 1 run, 0 done (nothing more to do), -1 error.
    virtual int32_t ParseArgs(HCGIArgs& args);
    virtual bool Start();
    virtual bool Execute(HCGIArgs& args) = 0;
    virtual void End();
    virtual void WriteLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void WriteError(const HException* exception, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    virtual void WriteErrorCode(bool withErrno, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // The stop file exists (state 1) or the run-time limit has passed
    // (state 2).
    virtual bool IsStopRequested();
    // Opens file, retrying every 10 ms (exclusive lock) or 100 ms while it is
    // locked by someone else (file errors 11 and 12), for up to seconds.
    virtual bool OpenWithRetry(HFile& file, const char* path, uint32_t mode, HFileException* error,
                               int32_t seconds);
    // Copies source to target in 4096-byte blocks, polling for a stop every
    // 1024 blocks (a stopped copy removes the target).
    virtual bool CopyFile(const char* source, const char* target, bool failIfExists);
    // CopyFile after checking that the data file system keeps twice the disk
    // reserve free beyond the source's size.
    virtual bool CopyFileChecked(const char* source, const char* target, bool failIfExists);
    virtual void GetInstallDirectory(HString& out);
    virtual void GetLogPath(HString& out, bool createDirectories);
    virtual void GetEndFilePath(HString& out);
    virtual bool SetMaintenance();
    virtual void ExitMaintenance();
    // 0 no maintenance in force, 1 in force and this command's, -1 someone
    // else's.
    virtual int32_t GetMaintenanceState();
    virtual void PrintUsage();
    // Option keys ("l path"; a trailing "*" marks a required option) with
    // their descriptions, in the order they are added.
    virtual void DescribeOptions(HProperties& options);
    virtual void GetVersionString(HString& out);

    // "systemtask:" + the log path.
    void GetMaintenanceOwner(HString& out);

    int32_t GetState() const { return m_state; }
    const HString& GetName() const { return m_name; }
    HCommandLog& GetLog() { return m_log; }
    time_t GetStartTime() const { return m_startTime; }
    time_t GetDeadline() const { return m_deadline; }
    int32_t GetMaintenanceFlag() const { return m_maintenance; }
    int32_t GetLeaveMaintenanceAlways() const { return m_leaveMaintenanceAlways; }

protected:
    void SetState(int32_t state) { m_state = state; }
    void SetMaintenanceFlag(int32_t on) { m_maintenance = on; }
    void SetLeaveMaintenanceAlways(int32_t on) { m_leaveMaintenanceAlways = on; }

    int32_t m_state;
    int32_t m_maintenance;
    int32_t m_leaveMaintenanceAlways;
    HCommandLog m_log;
    HString m_name;
    int32_t m_logWaitSeconds;
    time_t m_startTime;
    time_t m_deadline;
    HString m_logPath;
    HString m_installDirectory;
    HString m_endFilePath;

private:
    // Sets the signal actions: with handlers SIGINT, SIGQUIT, SIGABRT and
    // SIGTERM lift maintenance mode and the work goes on; SIGHUP and SIGPIPE
    // are ignored either way. A failed set-up ends the process (status 1).
    void SetupSignals(bool withHandlers);
};

#endif  // TOOL_HBATCHCOMMANDBASE_H_
