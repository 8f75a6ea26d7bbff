#ifndef SERVER_HSERVERCONTEXT_H_
#define SERVER_HSERVERCONTEXT_H_

// Process-wide state of the request framework, held by one owner object:
// the server instance, the program and root directories, the global argument
// list, the descriptor the request body is read from, and the registration
// points through which higher layers (system object, template engine,
// multipart reader, sessions, system log, transaction database) plug their
// services into the server run. Tests call Reset() between cases.

#include <ctime>
#include <functional>

#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"

class HObject;
class HServer;
class HStdioFile;
class HValue;

// Services of other parts of the framework and of higher layers that the
// server run calls. Each one is a seam: the part that owns the service
// registers it at start-up; an empty slot means "not present" and the run
// does what the comment beside it says.
struct HServerHooks {
  // Transaction database of the SQLite back end: create the per-process
  // store in `directory` (parents made when missing; HFileException 1 when
  // that fails) with `tempDirectory` as the engine's temporary directory.
  // Empty: no transaction database is used.
  std::function<void(const char* directory, const char* tempDirectory)>
      prepareTransactionDatabase;
  // Roll back, close and remove the transaction database when it is open.
  std::function<void()> closeTransactionDatabase;

  // Absolute base directory of the data tree by index (0 data, 3 tmp, ...).
  // Empty: RootDirectory followed by the standard "vesk5/..." entry.
  std::function<HString(int index)> baseDirectory;

  // System object: commit (databases, then queued file actions) and close.
  // Empty: there is no system object, and CommitSystem / CloseSystem raise
  // HServerException 101.
  std::function<void()> commitSystem;
  std::function<void()> closeSystem;
  // The request time of the system object; empty: the current time.
  std::function<time_t()> requestTime;

  // Page template engine. runCompiledPage: run a page from its current
  // compiled form, true when it ran. runPage: load the template from the
  // open file and run it. compilePage: the compile step at the end of a
  // run. clearSubs: empty the table of subs. Empty runPage: no page can run.
  std::function<bool(const char* pageName)> runCompiledPage;
  std::function<void(HStdioFile& file, const HString& path)> runPage;
  std::function<void(const char* pageName)> compilePage;
  std::function<void()> clearSubs;

  // Template values for the System methods of the same names: the value a
  // template name resolves to (null or the empty value when none), setting
  // a template variable, and marking the running page's footer as written.
  // Empty resolve/set: the run's argument list is read and written directly;
  // empty hidePageFooter: nothing happens.
  std::function<const HValue*(const char* name)> resolveTemplateName;
  std::function<void(const char* name, const HValue& value)> setTemplateVariable;
  std::function<void()> hidePageFooter;

  // Multipart reader of uploads: fills the argument list and the upload
  // list from `length` bytes of the body. uploadCutOff answers whether a
  // file part could not be stored. discardUploads deletes every upload of
  // the request with the temporary file it still holds, at the end of every
  // run. Empty: the body is left unread.
  std::function<void(HCGIArgs& args, long length, const HString& boundary)>
      readMultipart;
  std::function<bool()> uploadCutOff;
  std::function<void()> discardUploads;

  // Composition of date, time and date-time arguments from their
  // prefix.Year / prefix.Hour parts, run after every input reading.
  std::function<void()> composeDateArguments;

  // UTF-8 flush of the captured page (XML character filter and SOAP trace).
  // The server object registers the output layer's FlushUtf8Output; empty:
  // FlushOutputBuffer calls that same flush.
  std::function<void()> flushUtf8Output;

  // Cookie writer: one "Set-Cookie:" line (name, value, expiry time with 0
  // for none, path and domain that may be null, HttpOnly). Empty: no cookie
  // line is written.
  std::function<void(const char* name, const char* value, time_t expires,
                     const char* path, const char* domain, bool httpOnly)>
      writeSetCookieHeader;

  // System log flush at the end of a run; the server object registers the
  // logger's FlushSystemLog. Empty: the run flushes no log.
  std::function<void()> flushSystemLog;

  // Settings handed on by the configuration file.
  std::function<void(int seconds)> setSessionExpires;
  std::function<void(const char* proxy)> setHttpProxy;
  std::function<void(const char* key, const char* value)> setSystemOption;
  std::function<void(const char* extension, const char* mimeType)>
      addMimeType;
};

class HServerContext {
 public:
  static HServerContext& Instance();

  HServer* GetServer() const { return server_; }
  void SetServer(HServer* server) { server_ = server; }

  HString& ProgramDirectory() { return program_directory_; }
  HString& RootDirectory() { return root_directory_; }
  HCGIArgs& Args() { return args_; }
  HServerHooks& Hooks() { return hooks_; }

  // Descriptor of the request body (standard input unless a test sets it).
  int GetInputDescriptor() const { return input_fd_; }
  void SetInputDescriptor(int fd) { input_fd_ = fd; }

  // Empties the argument list and directories, clears every hook and sets
  // the input back to standard input. The server pointer is kept: it
  // belongs to the server object's own lifetime.
  void Reset();

 private:
  HServerContext() = default;

  HServer* server_ = nullptr;
  HString program_directory_;
  HString root_directory_;
  HCGIArgs args_;
  HServerHooks hooks_;
  int input_fd_ = 0;
};

// Shorthands for the process-wide strings and the global argument list.
HString& ProgramDirectory();
HString& RootDirectory();
HCGIArgs& GetCGIArgs();
// The installation directory (where "qorin.ini" and "mailserver.ini" lie,
// set by the tool's -i option): RootDirectory with a trailing "/" added
// when it has none (empty stays empty: the working directory).
void GetInstallationDirectory(HString& out);

#endif  // SERVER_HSERVERCONTEXT_H_
