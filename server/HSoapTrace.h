#ifndef SERVER_HSOAPTRACE_H_
#define SERVER_HSOAPTRACE_H_

// The trace log of SOAP exchanges: each UTF-8 flush of a page appends the
// request body and the response with their timings to the file named by the
// [PAPI] setting "log_file". Several processes may append at once; the file is
// opened for appending under a shared lock with bounded retries.

#include <cstdint>

#include "VESKTools/HException.h"

class HFile;

// Appends one exchange: "=== SOAP Request === ", the ctime text of the
// request's time stamp, the raw request body (password fields masked),
// "\n\n", "=== SOAP Response === %f (%f)\n" of the two times, the response,
// "\n\n". Nothing is written without a "log_file" setting, when "log_account"
// is set and the login user's "Account" differs from it (ASCII case ignored),
// or when the file cannot be opened within 10 seconds. A new file is 0600:
// it holds whole requests.
void WriteSoapTrace(const char* response, double processingSeconds, double totalSeconds);

// Opens file at path with mode, retrying while the open fails with cause 11
// (sharingViolation) or 12 (lockViolation): every 10 ms when the mode asks
// for an exclusive lock, else every 100 ms; one attempt for seconds below 1,
// else seconds * 1000 / pause attempts. false with the last cause in err (a
// local one when err is null).
bool OpenFileWithRetry(HFile& file, const char* path, uint32_t mode, HFileException* err,
                       int seconds);

#endif  // SERVER_HSOAPTRACE_H_
