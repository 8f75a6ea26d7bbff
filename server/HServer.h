#ifndef SERVER_HSERVER_H_
#define SERVER_HSERVER_H_

// HServer is the server object of one invocation: exactly one instance exists
// per process (HServer::GetServer), and Run carries the invocation from start
// to end, on the web road (a CGI request) or the command-line road. Run reads
// the input, calls the stage hooks below in a fixed order, runs the requested
// page and ends with commit, close, redirect and log flush; every exception
// that escapes a stage is turned into an error report here. Derived servers
// (the suite's general server, the tool's command server) fill the hooks.

#include <cstdint>
#include <sys/time.h>

#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"

class HConfigFile;
class HFile;

// Ignores SIGTERM and SIGPIPE for the rest of the process: a run that has
// begun committing, or a batch step that has committed and handed its
// position on, must not be cut in between.
void IgnoreTerminationSignals();

class HServer {
 public:
  // Request methods.
  enum : int32_t { kMethodNone = 0, kMethodPost = 1, kMethodGet = 2,
                   kMethodHead = 3 };

  // Sets every field to its initial value and registers the instance.
  HServer();
  // Clears the instance pointer.
  virtual ~HServer();

  HServer(const HServer&) = delete;
  HServer& operator=(const HServer&) = delete;

  // The instance; HServerException 501 when none exists.
  static HServer* GetServer();

  // The whole invocation. Exceptions of the input reading and of the end of
  // the run (close, transaction database, redirect, log flush) and those
  // raised while an error is reported leave Run; every other one is
  // reported. The result is not used.
  int Run(int argc, char** argv);

  // --- Virtual operations, in slot order. -------------------------------
  // Writes the HTTP header block once per run; null gives the default HTML
  // header.
  virtual void WriteHeader(const char* contentType = nullptr);
  virtual bool IsMaintenance();
  virtual bool ReadMaintenanceFile(HFile* file);
  virtual bool CheckUserDirectory();
  // Loads an ini file and applies [PAPI] and [Server]; a missing or
  // unreadable file is skipped (false).
  virtual bool LoadConfig(const char* path);
  virtual void ApplyConfig(HConfigFile& config);
  // Loads an ini file and applies the testing and special set-up sections.
  virtual bool LoadConfigOverrides(const char* path);
  virtual void ApplyConfigOverrides(HConfigFile& config);
  // Fills the global argument list from the command line or the CGI input.
  virtual void ReadInput(int argc, char** argv);
  virtual void ReadQueryString();
  virtual void ReadCommandLine(int argc, char** argv);
  virtual void ConvertArgumentEncoding();
  // Stage hooks; empty in this class except InitPage.
  virtual void Maintenance();
  virtual void InitLogin();
  virtual void InitPage();
  virtual void InitInstance();
  // Runs the page named by the page name, else the default page;
  // HServerException 302 when none runs.
  virtual void RunRequestedPage();
  virtual void ReportError(int code);
  virtual void ShowError();
  // Shows the error page of that name, or a minimal page holding the text.
  virtual void ShowErrorPage(const char* nameOrText);
  virtual void AfterPage();
  // Commit and close of the system object; HServerException 101 when there
  // is none.
  virtual void CommitSystem();
  virtual void CloseSystem();
  virtual void InitRootDirectory();
  // Called on the web road only, before anything is read.
  virtual void BeginRequest();
  // The item's value := the text parsed as a typed value ("ts.", "da.",
  // "tm.", "dt." forms, integer text, else a string).
  virtual void SetArgValueText(HProperty* item, const char* text);
  virtual void SetArgValueString(HProperty* item, const HString& text);
  // Runs a page (null: the default page); true when a page ran. Exceptions
  // of the template engine pass to the caller.
  virtual bool RunPage(const char* pageName);
  virtual void AfterErrorPage(const char* pageName);
  virtual const char* GetPageDirectory();
  virtual const char* GetBinaryDirectory();
  // The compiled template file of a page or include name (cut at ".html",
  // else ".htm"; empty: the default page): RootDirectory + the binary
  // directory + name + ".vesks". With createDirectories, a missing file's
  // directory and one subdirectory level are created; false when that fails
  // or the name holds a second "/".
  bool GetCompiledPath(const char* name, HString& out, bool createDirectories);
  virtual void WriteFooter();
  // True for a web request that may change stored data: every POST. A
  // derived server adds its own actions that write.
  virtual bool IsStateChangingRequest();

  // --- Headers and redirect. --------------------------------------------
  // The cache lines, once per run.
  void WriteCacheHeaders(bool cacheable, int maxAge);
  // "X-Content-Type-Options: " with the value ("nosniff" when null or
  // empty), once per run.
  void WriteContentTypeOptions(const char* value);
  // Marks the cache lines as written without writing them.
  void SetCacheHeadersWritten() { m_cacheHeadersWritten = 1; }
  void GetContentType(HString& out) const;
  void SetRedirect(const char* url);
  // Writes the "Location:" header of the end of a web run.
  void WriteRedirect();

  // --- Pages and addresses. ---------------------------------------------
  // Resolves a page name to its template file; true when the file exists.
  // With `check` an empty name gives the default page and a name holding
  // ".", "/" or "\\" fails.
  bool ResolvePagePath(const char* pageName, HString& out, bool check);
  // The URL of the running script's directory; true when one was made.
  bool GetScriptURL(HString& out);
  // REMOTE_ADDR (or HTTP_X_FORWARDED_FOR with the forwarded switch); true
  // when not empty.
  bool GetClientAddress(HString& out);

  // --- Field access. ----------------------------------------------------
  int32_t GetRequestMethod() const { return m_requestMethod; }
  bool IsCommandLine() const { return m_commandLine != 0; }
  bool IsMultipart() const { return m_multipart != 0; }
  bool HeadersWritten() const { return m_headersWritten != 0; }
  // Marks the response header as written by code that wrote it itself (a
  // file download), so that nothing the run adds later (the redirect after
  // a POST) follows the response.
  void SetHeadersWritten() { m_headersWritten = 1; }
  bool IsDefaultHeader() const { return m_defaultHeader != 0; }
  const char* GetScriptName() const { return m_scriptName; }
  const char* GetDefaultPageName() const { return m_defaultPageName; }
  HStringList& GetScriptAliases() { return m_scriptAliases; }
  const HString& GetPageName() const { return m_pageName; }
  void SetPageName(const char* name) { m_pageName.AssignChars(name, -1); }
  const HString& GetRedirect() const { return m_redirectURL; }
  HCGIArgs& GetOwnArgs() { return m_args; }
  bool HasRawBody() const { return m_rawBodyFlag != 0; }
  const HString& GetRawBody() const { return m_rawBody; }
  const HString& GetLogFile() const { return m_logFile; }
  const HString& GetLogAccount() const { return m_logAccount; }
  const timeval& GetStartTime() const { return m_startTime; }
  const timeval& GetMarkTime() const { return m_markTime; }
  const timeval& GetPrevMarkTime() const { return m_prevMarkTime; }
  int32_t GetErrorCode() const { return m_errorCode; }
  void SetErrorCode(int32_t code) { m_errorCode = code; }
  int32_t GetErrorLine() const { return m_errorLine; }
  void SetErrorLine(int32_t line) { m_errorLine = line; }
  int32_t GetThrowException() const { return m_throwException; }
  const HString& GetThrowPoint() const { return m_throwPoint; }
  bool UseHttpHost() const { return m_useHttpHost != 0; }
  const HString& GetExternalFilePath() const { return m_externalFilePath; }
  const HString& GetMobileFQDN() const { return m_mobileFQDN; }
  // The hosting switch: a hosted installation builds its mobile base URL
  // from "MobileFQDN". Off here; only a derived server for hosting would
  // turn it on, and nothing in this system does.
  virtual bool IsHostingService() const { return false; }
  const HString& GetDefaultCookiePath() const { return m_defaultCookiePath; }
  int32_t GetSessionExpires() const { return m_sessionExpires; }
  const HString& GetSharedFileDir() const { return m_sharedFileDir; }
  bool UseForwardedAddress() const { return m_forwardedAddress != 0; }
  bool IsOnlineDBNoCache() const { return m_onlineDBNoCache != 0; }
  bool UseCompiledPages() const { return m_compiledPages != 0; }
  int GetSwitchCount() const { return m_switchCount; }

 protected:
  // Throws HServerException with the ThrowException code instead of calling
  // the stage named `stage` when the forced-failure settings name it.
  void CheckThrowPoint(const char* stage);

  // Fields, in declaration order.
  HCGIArgs m_args;                    // the query string's arguments only
  int32_t m_requestMethod;            // kMethod...
  int32_t m_multipart;                // the POST body is multipart/form-data
  int32_t m_headersWritten;
  HString m_contentType;              // without parameters
  int32_t m_defaultHeader;
  int32_t m_cacheHeadersWritten;
  int32_t m_contentTypeOptionsWritten;
  const char* m_scriptName;           // null in this class
  const char* m_defaultPageName;      // "index" in this class
  HStringList m_scriptAliases;
  HString m_pageName;
  HString m_redirectURL;
  int32_t m_commandLine;
  int32_t m_rawBodyFlag;
  HString m_rawBody;                  // body of a SOAP request
  HString m_logFile;                  // [PAPI] log_file
  HString m_logAccount;               // [PAPI] log_account
  timeval m_startTime;                // start of the raw-body read
  timeval m_markTime;                 // end of the raw-body read
  timeval m_prevMarkTime;
  int32_t m_errorCode;
  int32_t m_errorLine;
  int32_t m_throwException;
  HString m_throwPoint;
  int32_t m_useHttpHost;
  HString m_externalFilePath;
  HString m_mobileFQDN;
  HString m_defaultCookiePath;
  int32_t m_sessionExpires;
  HString m_sharedFileDir;            // ends in "/" when set
  int32_t m_forwardedAddress;
  int32_t m_onlineDBNoCache;
  int32_t m_compiledPages;

 private:
  // The URL-encoded and SOAP readers of a POST body.
  void ReadFormBody(long length);
  void ReadRawBody(long length);
  // Takes the CONTENT_LENGTH bytes of a refused request's body from the
  // input and throws them away unread: a gateway still writing the body
  // (fcgiwrap) would otherwise fail on the closed pipe and answer 502 in
  // place of the refusal.
  void DiscardBody();
  // HServerException 10103 for a request that may change stored data and
  // comes from a page of another site (IsCrossSiteRequest).
  void RefuseCrossSiteChange();
  // Steps 7 to 10.5 of the run (7 and 8 only while not yet done); false
  // after a HEAD request (the run ends).
  bool RunStagesAndPage(bool& stagesDone, bool& methodStepDone);
  void ReportCaughtException();
  // The whole answer to a request whose method the web road does not serve:
  // status 405 with the methods it does serve.
  void WriteMethodNotAllowed();

  int m_switchCount = 0;
};

#endif  // SERVER_HSERVER_H_
