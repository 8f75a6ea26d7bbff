#include "server/HServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "VESKTools/HException.h"
#include "VESKTools/HPath.h"
#include "server/HEnv.h"
#include "server/HLogger.h"
#include "server/HObjectPath.h"
#include "server/HOutputBuffer.h"
#include "server/HRequestOrigin.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"
#include "server/internal/ServerText.h"

// Run: the stage pipeline of one invocation. The headers, pages and error
// output are in HServerPage.cpp, the input readers in HServerInput.cpp and the
// configuration file in HServerConfig.cpp.

namespace {

using server_internal::EqualsNoCase;
using server_internal::GetEnv;

// The stage names that the forced-failure setting ThrowPoint may name.
constexpr const char kStageMaintenance[] = "Maintenance";
constexpr const char kStageInitLogin[] = "InitLogin";
constexpr const char kStageInitPage[] = "InitPage";
constexpr const char kStageInitInstance[] = "InitInstance";
constexpr const char kStagePreScript[] = "PreScript";
constexpr const char kStagePostScript[] = "PostScript";

// A run follows at most this many page switches; the next one is an error.
constexpr int kMaxPageSwitches = 4;

// Capture reserve when the run switches capture off.
constexpr int kCaptureReserve = 65536;

// The uploads of a request never outlive its run: however the run ends (a
// page that failed, a refused request, an exception that leaves Run), every
// upload that no module moved into the data tree is deleted with its
// temporary file. Otherwise any POST, even without a login, could fill the
// temporary directory until the purge of day-old files.
class UploadDiscard {
 public:
  explicit UploadDiscard(HServerHooks& hooks) : m_hooks(hooks) {}
  ~UploadDiscard() {
    if (m_hooks.discardUploads) m_hooks.discardUploads();
  }
  UploadDiscard(const UploadDiscard&) = delete;
  UploadDiscard& operator=(const UploadDiscard&) = delete;

 private:
  HServerHooks& m_hooks;
};

}  // namespace

void IgnoreTerminationSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGPIPE, &action, nullptr);
}

HServer::HServer()
    : m_requestMethod(kMethodNone),
      m_multipart(0),
      m_headersWritten(0),
      m_defaultHeader(0),
      m_cacheHeadersWritten(0),
      m_contentTypeOptionsWritten(0),
      m_scriptName(nullptr),
      m_defaultPageName("index"),
      m_commandLine(0),
      m_rawBodyFlag(0),
      m_startTime{},
      m_markTime{},
      m_prevMarkTime{},
      m_errorCode(0),
      m_errorLine(-1),
      m_throwException(0),
      m_useHttpHost(0),
      m_sessionExpires(0),
      m_forwardedAddress(0),
      m_onlineDBNoCache(0),
      m_compiledPages(0) {
  HServerContext& context = HServerContext::Instance();
  context.SetServer(this);
  // The output layer's UTF-8 flush and the system log's end-of-run flush are
  // this layer's own services; a slot filled already (a test's recorder)
  // keeps its service.
  HServerHooks& hooks = context.Hooks();
  if (!hooks.flushUtf8Output) hooks.flushUtf8Output = FlushUtf8Output;
  if (!hooks.flushSystemLog) hooks.flushSystemLog = FlushSystemLog;
  RegisterSystemLogWriter();
}

HServer::~HServer() {
  ForgetGeneralServer(this);
  HServerContext& context = HServerContext::Instance();
  if (context.GetServer() == this) context.SetServer(nullptr);
}

HServer* HServer::GetServer() {
  HServer* server = HServerContext::Instance().GetServer();
  if (server == nullptr) HTHROW(HServerException, 501);
  return server;
}

void HServer::CheckThrowPoint(const char* stage) {
  if (m_throwException != 0 && m_throwPoint.GetLength() > 0 &&
      EqualsNoCase(m_throwPoint.GetText(), stage)) {
    HTHROW(HServerException, m_throwException);
  }
}

int HServer::Run(int argc, char** argv) {
  HServerContext& context = HServerContext::Instance();
  HServerHooks& hooks = context.Hooks();
  UploadDiscard uploads(hooks);

  // 1. Program and root directories.
  HString programDirectory;
  HGetAbsoluteDirectory(argc > 0 && argv[0] != nullptr ? argv[0] : "",
                        programDirectory);
  context.ProgramDirectory() = programDirectory;
  InitRootDirectory();

  // 2. The road: only a process without REQUEST_METHOD is a command-line
  // run. A request of any other method than GET, POST or HEAD is refused
  // before anything runs: on the command-line road it would ignore its
  // query, run the default page as the session's user without a header,
  // and pass the rights checks that a command-line run never meets.
  m_requestMethod = kMethodNone;
  if (IsCommandLineRun()) {
    m_commandLine = 1;
  } else {
    const char* method = GetEnv("REQUEST_METHOD");
    if (EqualsNoCase(method, "post")) {
      m_requestMethod = kMethodPost;
    } else if (EqualsNoCase(method, "get")) {
      m_requestMethod = kMethodGet;
    } else if (EqualsNoCase(method, "head")) {
      m_requestMethod = kMethodHead;
    } else {
      DiscardBody();
      WriteMethodNotAllowed();
      return 0;
    }
  }

  // 3.
  if (!m_commandLine) BeginRequest();

  // 4.
  if (!CheckUserDirectory()) {
    SetOutputBuffering(0, kCaptureReserve);
    ShowErrorPage("User directory is not found.");
    return 0;
  }

  // 5. The per-process transaction database.
  if (hooks.prepareTransactionDatabase) {
    HString transaction = server_internal::BaseDirectory(0);
    transaction.AppendChars("/transaction", -1);
    HString temp = server_internal::BaseDirectory(3);
    hooks.prepareTransactionDatabase(transaction.GetText(), temp.GetText());
  }

  // 6.
  ReadInput(argc, argv);

  // 7 to 10.5, with the page switches looping back to 9.
  bool stagesDone = false;
  bool methodStepDone = false;
  m_switchCount = 0;
  for (;;) {
    try {
      if (!RunStagesAndPage(stagesDone, methodStepDone)) {
        // A HEAD request ends after its header: nothing is committed and the
        // system object is not closed. The transaction database holds no
        // change of this run; it is still removed so that HEAD requests do
        // not leave one file per process behind.
        if (hooks.closeTransactionDatabase) hooks.closeTransactionDatabase();
        return 0;
      }
      break;
    } catch (const HSwitchPageException& e) {
      if (m_switchCount < kMaxPageSwitches && e.GetPageName().GetLength() > 0) {
        m_pageName = e.GetPageName();
        ++m_switchCount;
        // The run goes on with the page: a switch raised by a stage does
        // not run the stages again. The method's step (the default header
        // of a GET, the upload check of a POST) still comes first when the
        // stage cut it short, so that the switched-to page is not sent
        // without a header.
        stagesDone = true;
        continue;
      }
      SetOutputBuffering(0, kCaptureReserve);
      ReportError(e.GetCode() != 0 ? e.GetCode() : 101);
      break;
    } catch (...) {
      SetOutputBuffering(0, kCaptureReserve);
      ReportCaughtException();
      break;
    }
  }

  // 10.6 to 10.10: also after an error.
  CloseSystem();
  if (hooks.closeTransactionDatabase) hooks.closeTransactionDatabase();
  if (!m_commandLine && !m_headersWritten &&
      (m_requestMethod == kMethodPost || m_redirectURL.GetLength() > 0)) {
    WriteRedirect();
  }
  if (hooks.clearSubs) hooks.clearSubs();
  if (hooks.flushSystemLog) hooks.flushSystemLog();
  return 0;
}

bool HServer::RunStagesAndPage(bool& stagesDone, bool& methodStepDone) {
  HServerHooks& hooks = HServerContext::Instance().Hooks();
  if (!stagesDone) {
    RefuseCrossSiteChange();
    // 7. The stages; each may be replaced by the forced failure.
    CheckThrowPoint(kStageMaintenance);
    Maintenance();
    CheckThrowPoint(kStageInitLogin);
    InitLogin();
    CheckThrowPoint(kStageInitPage);
    InitPage();
    CheckThrowPoint(kStageInitInstance);
    InitInstance();
    stagesDone = true;
  }

  if (!methodStepDone) {
    methodStepDone = true;
    // 8. Web road only, by method.
    if (!m_commandLine) {
      HCGIArgs& args = GetCGIArgs();
      if (m_requestMethod == kMethodPost) {
        bool cutOff = hooks.uploadCutOff && hooks.uploadCutOff();
        if (cutOff && args.Find("UseIFrame", nullptr) == nullptr) {
          HTHROW(HServerException, 10302);
        }
      } else if (m_requestMethod == kMethodGet) {
        if (args.Find("ct", nullptr) == nullptr) WriteHeader(nullptr);
      } else {
        WriteHeader(nullptr);
        return false;
      }
    }
  }

  // 9. The page.
  CheckThrowPoint(kStagePreScript);
  RunRequestedPage();
  CheckThrowPoint(kStagePostScript);

  // 10.1 to 10.5.
  FlushOutputBuffer();
  AfterPage();
  IgnoreTerminationSignals();
  CommitSystem();
  if (!m_commandLine && m_compiledPages && hooks.compilePage) {
    hooks.compilePage(m_pageName.GetLength() > 0 ? m_pageName.GetText()
                                                 : m_defaultPageName);
  }
  return true;
}

bool HServer::IsStateChangingRequest() { return m_requestMethod == kMethodPost; }

void HServer::RefuseCrossSiteChange() {
  // A page of another site can make the browser send a form here with the
  // user's session cookie; nothing of such a request may run. A request
  // without Origin and Referer (a tool, an old client) is judged as before.
  if (m_commandLine || !IsStateChangingRequest() || !IsCrossSiteRequest()) return;
  HTHROW(HServerException, 10103);
}

// Maps the exception being handled to its error report. Must be called from
// inside a catch block.
void HServer::ReportCaughtException() {
  try {
    throw;
  } catch (const HMemoryException&) {
    ReportError(2);
  } catch (const HBadAllocException&) {
    ReportError(101);
  } catch (const HInvalidArgumentException&) {
    ReportError(101);
  } catch (const HFileException& e) {
    ReportError(e.GetCause() == HFileException::badSeek ? 4 : 3);
  } catch (const HToolsException& e) {
    ReportError(e.GetCode());
  } catch (const HException&) {
    ReportError(101);
  } catch (int code) {
    ReportError(code);
  } catch (const char* text) {
    ShowErrorPage(text);
  } catch (const std::bad_alloc&) {
    ReportError(2);
  } catch (...) {
    ReportError(101);
  }
}

bool HServer::IsMaintenance() { return false; }

bool HServer::ReadMaintenanceFile(HFile*) { return false; }

bool HServer::CheckUserDirectory() { return true; }

void HServer::Maintenance() {}

void HServer::InitLogin() {}

void HServer::InitInstance() {}

void HServer::AfterPage() {}

void HServer::CommitSystem() {
  HServerHooks& hooks = HServerContext::Instance().Hooks();
  if (!hooks.commitSystem) HTHROW(HServerException, 101);
  hooks.commitSystem();
}

void HServer::CloseSystem() {
  HServerHooks& hooks = HServerContext::Instance().Hooks();
  if (!hooks.closeSystem) HTHROW(HServerException, 101);
  hooks.closeSystem();
}

void HServer::InitRootDirectory() {
  HServerContext& context = HServerContext::Instance();
  context.RootDirectory() = context.ProgramDirectory();
}

void HServer::BeginRequest() {}

void HServer::SetArgValueText(HProperty* item, const char* text) {
  item->value.SetText(text, static_cast<int>(std::strlen(text)));
}

void HServer::SetArgValueString(HProperty* item, const HString& text) {
  item->value.SetText(text.GetText(), text.GetLength());
}

void HServer::AfterErrorPage(const char*) {}

const char* HServer::GetPageDirectory() { return "page/"; }

const char* HServer::GetBinaryDirectory() { return "binary/"; }
