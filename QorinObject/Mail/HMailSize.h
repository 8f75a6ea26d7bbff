#ifndef QORINOBJECT_MAIL_HMAILSIZE_H_
#define QORINOBJECT_MAIL_HMAILSIZE_H_

// Per-user mail size totals and the system's mail limits. The totals live
// in the login user's "Personal" > "Mail" as two 32-bit halves each
// ("_ReceptSizeLowPart"/"HighPart", "_SentSizeLowPart"/"HighPart") with a
// copy capped at 2,147,483,647 for templates ("ReceptSize", "SentSize",
// the only totals of older data). The limits live in "Config" > "Mail":
// "UserLimit" (MiB, only 1 to 100 limit anything), "SendLimit" (KiB,
// default 512) and "ReceiveLimit" (KiB, default 1024), 0 meaning none.

#include <cstdint>

class HCGIArgs;
class HObject;
class HString;

// The largest value the capped template copies hold.
constexpr int32_t kCappedMailSize = 2147483647;

// A total; data with only the capped copy is migrated to the halves on the
// first read.
uint64_t GetReceivedTotal();
uint64_t GetSentTotal();
void SetReceivedTotal(uint32_t low, uint32_t high);
void SetSentTotal(uint32_t low, uint32_t high);
// Adds the signed amount to the received (received true) or sent total, or
// subtracts it (subtract true), never below 0; the new total.
uint64_t AddMailSize(bool received, bool subtract, int32_t amount);
// Received plus sent, saturating at 2^64 - 1.
uint64_t GetTotalMailSize();
// "%dbyte", "%dKB" and "%dMB" rounded up, "%.2fGB".
void FormatTotalMailSize(HString& out);

// Whether the user may keep receiving under a quota of `limitMiB`.
bool CheckMailQuota(int32_t limitMiB);
bool IsWithinLimit(int32_t limitMiB);
// Under the system's "UserLimit"; the second reads it from `settings`.
bool IsWithinUserLimit();
bool IsWithinUserLimitFor(HObject* settings);

// The totals were never recounted and one of them reached the cap.
bool NeedsSizeNormalisation();
// Recounts both totals from the user's folder elements ("Mail" and
// "SentMail" "Size"), unloading each element after it is counted; false
// when the user has no element map.
bool NormalizeTotalSize();

// The send and receive limits in KiB with their defaults; either may be null.
void GetMailLimits(int32_t* sendLimit, int32_t* receiveLimit);
// Puts the texts of both limits ("無制限", "%dKB", "%dMB") into the list as
// "SendLimit" and "ReceiveLimit".
void FormatMailLimits(HCGIArgs& args);
// Copies "UserLimit", "ReceiveLimit" and "SendLimit" into "Config" > "Mail";
// administrator only (HServerException 10104).
void StoreMailLimits(HCGIArgs& args);

#endif  // QORINOBJECT_MAIL_HMAILSIZE_H_
