/*
 * Appends a SOAP exchange to the server's log file, and opens files that another process may be
 * holding. The trace is skipped without a log file or when the account does not match; otherwise
 * the exchange is built as one text, with the request body masked, and written in a single call. A
 * failed open or an HFileException from the write ends the trace quietly.
 */
#include "server/HSoapTrace.h"

#include <ctime>

#include "VESKTools/HDate.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HString.h"
#include "odb/HTarget.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/internal/ServerSecrets.h"

namespace {

constexpr int kTraceOpenSeconds = 10;
constexpr int kExclusivePauseMs = 10;
constexpr int kSharedPauseMs = 100;

// "log_account" limits the trace to one account; with nobody logged in the
// exchange is traced.
bool IsTracedAccount(const HString& account) {
    // No account configured means that every exchange is traced.
    if (account.GetLength() == 0) return true;
    HTarget* user = server_internal::FindLoginUser();
    if (user == nullptr) return true;
    return HStrCmpNoCase(user->GetValue("Account").GetText(), account.GetText()) == 0;
}

time_t RequestTime() {
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    return hooks.requestTime ? hooks.requestTime() : static_cast<time_t>(HGetCurrentTime());
}

}  // namespace

void WriteSoapTrace(const char* response, double processingSeconds, double totalSeconds) {
    HServer* server = HServerContext::Instance().GetServer();
    if (server == nullptr || server->GetLogFile().GetLength() == 0) return;
    if (!IsTracedAccount(server->GetLogAccount())) return;

    HFile file;
    // Append without truncation keeps earlier entries, and denying other writers keeps two
    // exchanges from mixing.
    const uint32_t mode = HFile::ModeRead | HFile::ModeWrite | HFile::ModeCreate |
                          HFile::ModeNoTruncate | HFile::ModeAppend | HFile::ShareDenyWrite |
                          HFile::ModePrivate;
    if (!OpenFileWithRetry(file, server->GetLogFile().GetText(), mode, nullptr,
                           kTraceOpenSeconds)) {
        return;
    }

    HString text("=== SOAP Request === ");
    const time_t requestTime = RequestTime();
    char timeText[64];
    // The text from ctime_r ends in a line break, so the request body starts on its own line.
    if (ctime_r(&requestTime, timeText) != nullptr) text.AppendChars(timeText, -1);
    HString body;
    server_internal::MaskSecretBody(server->GetRawBody().GetText(), body);
    text += body;
    text.AppendChars("\n\n", 2);
    HString line;
    line.Format("=== SOAP Response === %f (%f)\n", processingSeconds, totalSeconds);
    text += line;
    text.AppendChars(response != nullptr ? response : "", -1);
    text.AppendChars("\n\n", 2);
    try {
        file.Write(text.GetText(), text.GetLength());
    } catch (const HFileException&) {
        // The trace is best effort: a failed write is not reported.
    }
    file.Close();
}

bool OpenFileWithRetry(HFile& file, const char* path, uint32_t mode, HFileException* err,
                       int seconds) {
    HFileException local;
    // The cause is needed below to decide on a retry, so a local object stands in when the caller
    // passes null.
    HFileException* cause = err != nullptr ? err : &local;
    const uint32_t share = mode & 0xF0;
    const bool exclusive = share == HFile::ShareExclusive || share == HFile::ShareDenyRead;
    const int pause = exclusive ? kExclusivePauseMs : kSharedPauseMs;
    // Ten seconds give 100 attempts at the 100 ms pause, or 1000 at 10 ms; below one second there
    // is a single try.
    const int attempts = seconds < 1 ? 1 : seconds * 1000 / pause;
    for (int attempt = 1;; ++attempt) {
        if (file.Open(path, mode, cause)) return true;
        const int32_t reason = cause->GetCause();
        // Only a sharing or lock conflict can clear by waiting, so any other cause fails at once.
        if (attempt >= attempts || (reason != HFileException::sharingViolation &&
                                    reason != HFileException::lockViolation)) {
            return false;
        }
        HSleepMilliseconds(pause);
    }
}
