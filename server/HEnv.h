#ifndef SERVER_HENV_H_
#define SERVER_HENV_H_

// The CGI environment as pages see it: the document root, the script's
// directory, raw variables, and tests of the browser (HTTP_USER_AGENT).
// Every derived fact is computed from the process environment on first use
// and kept for the rest of the process. HEnv is the template object "Env",
// owned by the system object; it holds nothing of its own.

#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"

// True when the process has no REQUEST_METHOD: only such a run is on the
// command-line road. A request of any method, also one the server refuses
// and one with an empty REQUEST_METHOD, is not.
bool IsCommandLineRun();

// PATH_TRANSLATED less PATH_INFO (else DOCUMENT_ROOT), one trailing "/" or
// "\\" dropped; true when not empty.
bool GetDocumentRoot(HString& out);
// SCRIPT_NAME up to and including its last "/"; true when not empty.
bool GetScriptDirectory(HString& out);
// "DOCUMENT_ROOT" (case ignored): GetDocumentRoot. "ALL" (case ignored):
// every variable as "name=value\n", answering true even when empty. Any
// other name: the variable's value. True when not empty.
bool GetEnvironmentText(const char* name, HString& out);
// SERVER_SOFTWARE contains "Apache".
bool IsApache();

// Browser tests. Without a flag: whether the family was detected (IsMSIE,
// IsFF, IsSafari) or its version reaches the threshold (IsMSIE9, IsNS8,
// IsFF5, IsSafari3, IsSafari5). With orLater set: the version reaches the
// test's threshold; clear: it reaches the threshold but not the next one of
// the family (exactly that release line).
bool IsMac();
bool IsMSIE();
bool IsMSIE5(bool orLater);
bool IsMSIE55(bool orLater);
bool IsMSIE6(bool orLater);
bool IsMSIE7(bool orLater);
bool IsMSIE8(bool orLater);
bool IsMSIE9();
bool IsNS3(bool orLater);
bool IsNS4(bool orLater);
bool IsNS6(bool orLater);
bool IsNS7(bool orLater);
bool IsNS8();
bool IsFF();
bool IsFF15(bool orLater);
bool IsFF2(bool orLater);
bool IsFF3(bool orLater);
bool IsFF35(bool orLater);
bool IsFF36(bool orLater);
bool IsFF4(bool orLater);
bool IsFF5();
// WebKit: thresholds are Safari versions mapped to build numbers.
bool IsSafari();
bool IsSafari1(bool orLater);
bool IsSafari2(bool orLater);
bool IsSafari3();
bool IsSafari4(bool orLater);
bool IsSafari5();

// The parsed version of a family: 0 before the first test, -1 when the
// agent is not of that family, else the version (WebKit: the build).
double GetMSIEVersion();
double GetNetscapeVersion();
double GetFirefoxVersion();
double GetWebKitVersion();

// Forgets every kept fact, so the next use reads the environment again
// (tests).
void ResetEnvironmentCache();

// The template object "Env". A true test answers the shared integer 1, a
// false one the shared empty value (not 0).
class HEnv : public HObject {
public:
    const HValue& GetValue(const char* name) override;
};

#endif  // SERVER_HENV_H_
