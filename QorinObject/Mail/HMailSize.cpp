/*
 * Keeps a user's received and sent mail sizes as 64-bit totals in the personal mail settings,
 * tests them against quotas, and turns sizes and limits into text. Reads go through GetTotal and
 * writes through SetTotal, with a TotalNames constant choosing the stored values, so both halves
 * and the capped copy change together. NormalizeTotalSize rebuilds the totals from the folder
 * elements and leaves a flag that NeedsSizeNormalisation reads. The send and receive limits are
 * system settings, whose defaults are applied on reading and not stored.
 */
#include "QorinObject/Mail/HMailSize.h"

#include <limits>

#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/Mail/internal/HMailLogicSupport.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTimeStampMap.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

using namespace mail_detail;

namespace {

constexpr uint64_t kMaxTotal = std::numeric_limits<uint64_t>::max();
constexpr int32_t kDefaultSendLimitKiB = 512;
constexpr int32_t kDefaultReceiveLimitKiB = 1024;
// "無制限" (no limit) in Shift_JIS.
constexpr const char* kNoLimitText = "\x96\xb3\x90\xa7\x8c\xc0";

struct TotalNames {
    const char* low;
    const char* high;
    const char* capped;
};
constexpr TotalNames kReceived = {"_ReceptSizeLowPart", "_ReceptSizeHighPart", "ReceptSize"};
constexpr TotalNames kSent = {"_SentSizeLowPart", "_SentSizeHighPart", "SentSize"};

void SetTotal(const TotalNames& names, uint32_t low, uint32_t high) {
    HObject* settings = GetPersonalMailSettings();
    settings->SetDWord(names.low, low);
    settings->SetDWord(names.high, high);
    // The copy is a signed 32-bit value, so it can follow low only while the whole total fits.
    // High 1 with low 5 is 4,294,967,301 bytes, and the copy then holds 2,147,483,647, not 5.
    const bool capped = high != 0 || low > static_cast<uint32_t>(kCappedMailSize) - 1;
    settings->SetInt(names.capped, capped ? kCappedMailSize : static_cast<int32_t>(low));
}

void SetTotal(const TotalNames& names, uint64_t total) {
    SetTotal(names, static_cast<uint32_t>(total), static_cast<uint32_t>(total >> 32));
}

uint64_t GetTotal(const TotalNames& names) {
    HObject* settings = GetPersonalMailSettings();
    const HValue& low = settings->GetValue(names.low);
    const HValue& high = settings->GetValue(names.high);
    // One missing half is enough to fall back on the capped copy; a lone half is not combined with
    // an assumed zero.
    if (low.IsEmpty() || high.IsEmpty()) {
        // Data from before the 64-bit totals: the capped copy is all there is.
        const uint32_t old = settings->GetValue(names.capped).GetDWord();
        SetTotal(names, old, 0);
        return old;
    }
    // The cast must come before the shift, because shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(high.GetDWord()) << 32) | low.GetDWord();
}

// Comparing a with the room left above b detects the overflow before adding; a wrapped sum would
// look like a small total.
uint64_t SaturatingSum(uint64_t a, uint64_t b) { return a > kMaxTotal - b ? kMaxTotal : a + b; }

// The user's map of all folder elements (Personal > "Cabinet" >
// "Elements"), never made here; null when there is none. The same path as
// the folders module's GetMyFolderMap, read without creating anything,
// which the recount must not do.
HObject* FindMyFolderMap() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    HObject* cabinet = personal != nullptr ? personal->GetObject("Cabinet") : nullptr;
    return cabinet != nullptr ? cabinet->GetObject("Elements") : nullptr;
}

// Only an empty value gets the default. A stored 0 is returned as 0, which FormatLimit shows as no
// limit.
int32_t LimitOrDefault(HObject* settings, const char* name, int32_t defaultKiB) {
    const HValue& value = settings->GetValue(name);
    return value.IsEmpty() ? defaultKiB : value.GetInt();
}

void FormatLimit(int32_t kib, HString& out) {
    if (kib == 0) {
        out.AssignChars(kNoLimitText, -1);
    } else if (kib < 1024) {
        out.Format("%dKB", kib);
    } else {
        // Whole MiB, rounded down: 1536 KiB gives "1MB".
        out.Format("%dMB", kib / 1024);
    }
}

void PutArgument(HCGIArgs& args, const char* name, const HString& text) {
    // An item already in the list is overwritten, so the formatted text replaces a raw number of
    // the same name.
    HProperty* item = args.Find(name, nullptr);
    if (item == nullptr) item = args.Add(name);
    item->value.SetString(text);
}

}  // namespace

uint64_t GetReceivedTotal() { return GetTotal(kReceived); }

uint64_t GetSentTotal() { return GetTotal(kSent); }

void SetReceivedTotal(uint32_t low, uint32_t high) { SetTotal(kReceived, low, high); }

void SetSentTotal(uint32_t low, uint32_t high) { SetTotal(kSent, low, high); }

uint64_t AddMailSize(bool received, bool subtract, int32_t amount) {
    const TotalNames& names = received ? kReceived : kSent;
    uint64_t total = GetTotal(names);
    // The amount is sign-extended: adding a negative amount takes it off, and
    // subtracting one adds it. A total never wraps below 0 or past 2^64 - 1.
    const bool down = subtract != (amount < 0);
    // Widening before the negation matters for -2,147,483,648, whose magnitude does not fit in
    // int32_t.
    const uint64_t magnitude =
        amount < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(amount)) : amount;
    if (down) {
        total = magnitude > total ? 0 : total - magnitude;
    } else {
        total = SaturatingSum(total, magnitude);
    }
    SetTotal(names, total);
    return total;
}

uint64_t GetTotalMailSize() { return SaturatingSum(GetReceivedTotal(), GetSentTotal()); }

void FormatTotalMailSize(HString& out) {
    const uint64_t total = GetTotalMailSize();
    constexpr uint64_t kKiB = 1024;
    constexpr uint64_t kMiB = kKiB * 1024;
    constexpr uint64_t kGiB = kMiB * 1024;
    if (total < kKiB) {
        out.Format("%dbyte", static_cast<int>(total));
    } else if (total < kMiB) {
        // Adding one less than the unit rounds up: 1025 bytes give "2KB", and 1,048,575 bytes give
        // "1024KB" because the unit was already chosen from the byte count.
        out.Format("%dKB", static_cast<int>((total + kKiB - 1) / kKiB));
    } else if (total < kGiB) {
        out.Format("%dMB", static_cast<int>((total + kMiB - 1) / kMiB));
    } else {
        out.Format("%.2fGB", static_cast<double>(total) / static_cast<double>(kGiB));
    }
}

bool CheckMailQuota(int32_t limitMiB) {
    // A limit outside 1 to 100 means no quota, so the totals are not even read.
    if (limitMiB < 1 || limitMiB > 100) return true;
    const uint64_t bytes = static_cast<uint64_t>(limitMiB) << 20;
    const uint64_t received = GetReceivedTotal();
    const uint64_t sent = GetSentTotal();
    if (received > bytes || sent > bytes) return false;
    // Reaching the quota exactly still passes. With a limit of 1 (1,048,576 bytes), 600,000
    // received and 500,000 sent each fit, but together they are refused.
    return SaturatingSum(received, sent) <= bytes;
}

bool IsWithinLimit(int32_t limitMiB) { return CheckMailQuota(limitMiB); }

bool IsWithinUserLimit() { return IsWithinUserLimitFor(GetSystemMailSettings()); }

bool IsWithinUserLimitFor(HObject* settings) {
    // Null settings count as limit 0, which CheckMailQuota accepts as no quota.
    return CheckMailQuota(settings != nullptr ? settings->GetValue("UserLimit").GetInt() : 0);
}

bool NeedsSizeNormalisation() {
    if (!GetPersonalMailSettings()->GetValue("_NormalizeTotalSize").IsEmpty()) return false;
    const uint64_t cap = static_cast<uint64_t>(kCappedMailSize);
    // A total migrated from a capped copy at the cap may stand for any larger size, which only a
    // recount can find.
    return GetReceivedTotal() >= cap || GetSentTotal() >= cap;
}

bool NormalizeTotalSize() {
    HObject* elements = FindMyFolderMap();
    HMap* map = AsMap(elements);
    // Leaves the totals and the flag untouched, so NeedsSizeNormalisation can still ask for a
    // recount later.
    if (map == nullptr) return false;
    // The folder element map is a time-stamp map keyed by "CTime"; through
    // it each counted element is unloaded again, so that a mailbox of any
    // size is walked without keeping it in memory.
    auto* tree = dynamic_cast<HBTreeMap<HTimeStampItem>*>(elements);
    // The map's own setting is saved here and put back on both the normal and the exception path.
    const int32_t couldIterate = tree != nullptr ? tree->GetCanIterate() : 1;
    if (tree != nullptr) tree->SetCanIterate(1);
    uint64_t received = 0;
    uint64_t sent = 0;
    try {
        for (HIterator* it = map->GetIterator(); it != nullptr && it->HasNext();) {
            HObject* element = it->GetNext();
            if (element == nullptr) continue;
            // Holds the element while its values are read; the matching Release below tells
            // whether anyone else still uses it.
            element->AddRef();
            const HValue& type = element->GetValue("ElementType");
            const uint64_t size = element->GetValue("Size").GetDWord();
            if (HStrCmpNoCase(type.GetText(), "Mail") == 0) {
                received += size;
            } else if (HStrCmpNoCase(type.GetText(), "SentMail") == 0) {
                sent += size;
            }
            // An element with references left stays loaded, since unloading it would pull it from
            // under its other holder.
            if (element->Release() <= 0 && tree != nullptr) {
                HValue key;
                // The creation time is the map key, and the object ID tells apart elements that
                // share the same time.
                key.SetTimeStamp(element->GetValue("CTime").GetInt());
                tree->UnloadItemObject(tree->Find(key, element->GetOID()));
            }
        }
    } catch (...) {
        if (tree != nullptr) tree->SetCanIterate(couldIterate);
        throw;
    }
    if (tree != nullptr) tree->SetCanIterate(couldIterate);
    // Totals are written only after the complete walk, and the flag last, so an exception during
    // the walk leaves the old totals in place and the recount still due.
    SetTotal(kReceived, received);
    SetTotal(kSent, sent);
    GetPersonalMailSettings()->SetInt("_NormalizeTotalSize", 1);
    return true;
}

void GetMailLimits(int32_t* sendLimit, int32_t* receiveLimit) {
    HObject* settings = GetSystemMailSettings();
    if (sendLimit != nullptr) *sendLimit = LimitOrDefault(settings, "SendLimit", kDefaultSendLimitKiB);
    if (receiveLimit != nullptr) {
        *receiveLimit = LimitOrDefault(settings, "ReceiveLimit", kDefaultReceiveLimitKiB);
    }
}

void FormatMailLimits(HCGIArgs& args) {
    int32_t send = 0;
    int32_t receive = 0;
    GetMailLimits(&send, &receive);
    HString text;
    FormatLimit(send, text);
    PutArgument(args, "SendLimit", text);
    FormatLimit(receive, text);
    PutArgument(args, "ReceiveLimit", text);
}

void StoreMailLimits(HCGIArgs& args) {
    RequireMailAdministrator();
    HObject* settings = GetSystemMailSettings();
    // An argument that is absent or empty removes the stored value. For "SendLimit" and
    // "ReceiveLimit", GetMailLimits then returns 512 and 1024 again.
    for (const char* name : {"UserLimit", "ReceiveLimit", "SendLimit"}) {
        CopyArg(settings, args, name);
    }
}
