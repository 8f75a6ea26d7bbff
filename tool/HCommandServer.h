#ifndef TOOL_HCOMMANDSERVER_H_
#define TOOL_HCOMMANDSERVER_H_

// HCommandServer is the server of the command-line road: it loads
// "qorin.ini", sets the resource directories and, unless the process is a
// CGI request, runs the server pipeline, whose page stage runs the batch
// command named after the program file. It owns the run's system object, an
// HCommandSystem. One instance per process (the tool's global); the
// process-wide accessor is GetCommandServer.

#include <cstdint>

#include "VESKTools/HString.h"
#include "server/HGeneralServer.h"
#include "tool/HCommandSystem.h"

class HCommandServer : public HGeneralServer {
public:
    static constexpr const char kScriptName[] = "qorin.cgi";
    static constexpr const char kDefaultPageName[] = "QorinIndex";
    static constexpr const char kVersion[] = "9.0";
    static constexpr const char kBuild[] = "0";
    static constexpr const char kBuildTimestamp[] = "20111116185527";

    HCommandServer();
    ~HCommandServer() override;

    // Configuration and road selection: the system log off, the root
    // directory, "qorin.ini" from the program directory and then from the
    // root directory when that differs, the resource directories; with
    // REQUEST_METHOD in the environment nothing more, else HServer::Run.
    int Run(int argc, char** argv);

    // The base reading, then the program name from the first word.
    void ReadInput(int argc, char** argv) override;
    void Maintenance() override;
    void InitLogin() override;
    void InitInstance() override;
    // Runs the batch command named after the program file; its outcome is
    // not used, so the run goes on to commit and close.
    void RunRequestedPage() override;
    void ShowError() override;
    void AfterPage() override;
    void AfterErrorPage(const char* pageName) override;
    const char* GetPageDirectory() override;
    const char* GetBinaryDirectory() override;
    // "Brenla Tamvik command line tool for %s.%s" and the maker's notice.
    void WriteFooter() override;

    HCommandSystem& GetSystem() { return m_system; }
    // The file title of the program file; names the batch command, its log
    // and its stop file.
    const HString& GetProgramName() const { return m_programName; }
    // The message catalogue's resource directories of the run: the first
    // under the root directory, the second under SharedFileDir (empty when
    // that is not set).
    const HString& GetResourceDirectory(int index) const {
        return index == 0 ? m_resourceDirectory : m_sharedResourceDirectory;
    }

private:
    HCommandSystem m_system;
    HString m_programName;
    HString m_resourceDirectory;
    HString m_sharedResourceDirectory;
};

// The process's server as the command server; HServerException 501 when
// there is none and 101 when it is of another class. The first answer is
// kept until the object is destroyed.
HCommandServer* GetCommandServer();

#endif  // TOOL_HCOMMANDSERVER_H_
