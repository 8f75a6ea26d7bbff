#include "tool/HCommandServer.h"

#include <cstdlib>
#include <cstring>

#include "VESKTools/HOutput.h"
#include "VESKTools/HPath.h"
#include "server/HLogger.h"
#include "server/HMessageCatalog.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"
#include "tool/HRepairDBNotificationBatchCommand.h"

namespace {

HCommandServer* g_commandServer = nullptr;

const char kConfigFile[] = "qorin.ini";
const char kResourceDirectory[] = "vesk5/res";
const char kFooterFormat[] = "Brenla Tamvik command line tool for %s.%s";
const char kMakerNotice[] = "Copyright (C) Brenla. All rights reserved.\n";

}  // namespace

HCommandServer::HCommandServer() {
    m_scriptName = kScriptName;
    m_defaultPageName = kDefaultPageName;
    m_system.SetVersionTexts(kVersion, kBuild, kBuildTimestamp);
}

HCommandServer::~HCommandServer() {
    if (g_commandServer == this) g_commandServer = nullptr;
}

HCommandServer* GetCommandServer() {
    if (g_commandServer != nullptr) return g_commandServer;
    auto* server = dynamic_cast<HCommandServer*>(HServer::GetServer());
    if (server == nullptr) throw HServerException(101);
    g_commandServer = server;
    return server;
}

int HCommandServer::Run(int argc, char** argv) {
    // 1. The tool keeps its own log and never writes the framework's system
    // log: switched off before anything can open it, the logger stays closed
    // for the whole process and makes no directory.
    DisableSystemLog();

    // 2.
    InitRootDirectory();

    // 3. The program directory's settings first; a separate root
    // directory's settings then override them. A missing file is skipped.
    HString path = ProgramDirectory();
    path.AppendChars(kConfigFile, -1);
    LoadConfig(path.GetText());
    if (RootDirectory().Compare(ProgramDirectory().GetText(), -1) != 0) {
        path = RootDirectory();
        path.AppendChars(kConfigFile, -1);
        LoadConfig(path.GetText());
    }

    // 4. The message catalogue's resource directories.
    m_resourceDirectory = RootDirectory();
    m_resourceDirectory.AppendChars(kResourceDirectory, -1);
    m_sharedResourceDirectory.SetLength(0);
    if (GetSharedFileDir().GetLength() > 0) {
        m_sharedResourceDirectory = GetSharedFileDir();
        m_sharedResourceDirectory.AppendChars(kResourceDirectory, -1);
    }
    SetMessageCatalogDirs(m_resourceDirectory.GetText(), m_sharedResourceDirectory.GetText());

    // 5. A CGI request does nothing further in this program.
    if (std::getenv("REQUEST_METHOD") != nullptr) return 0;
    return HServer::Run(argc, argv);
}

void HCommandServer::ReadInput(int argc, char** argv) {
    HGeneralServer::ReadInput(argc, argv);
    if (argc >= 1 && argv != nullptr && argv[0] != nullptr) {
        HGetFileTitle(argv[0], m_programName);
    }
}

void HCommandServer::Maintenance() {}

void HCommandServer::InitLogin() {}

void HCommandServer::InitInstance() {}

void HCommandServer::RunRequestedPage() {
    // A failed allocation raises std::bad_alloc, which the server run
    // reports as out of memory (2).
    auto* command = new HRepairDBNotificationBatchCommand(m_programName.GetText());
    try {
        command->Run(GetCGIArgs());
    } catch (...) {
        delete command;
        throw;
    }
    delete command;
}

void HCommandServer::ShowError() { ShowErrorPage("QorinError"); }

void HCommandServer::AfterPage() {}

void HCommandServer::AfterErrorPage(const char* /*pageName*/) {}

const char* HCommandServer::GetPageDirectory() { return "vesk5/page/"; }

const char* HCommandServer::GetBinaryDirectory() { return "vesk5/page/binary/"; }

void HCommandServer::WriteFooter() {
    HString footer;
    footer.Format(kFooterFormat, m_system.GetVersion(), m_system.GetBuild());
    WriteOutput(footer.GetText());
    WriteOutput(kMakerNotice);
}
