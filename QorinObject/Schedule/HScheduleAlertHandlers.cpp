/*
 * Turns schedule alert records into calls that record follow items. A handler has ReadNotice, and
 * mostly ReadDetails, fill a FollowNotice from the record's lines, and passes it to the matching
 * RecordFollow function only when the parse succeeded; otherwise Dropped logs the record's path.
 * The handlers are reached through the table row that InitScheduleAlertHandlers fills, while the
 * notifiers are registered separately during static initialisation.
 */
#include "QorinObject/Schedule/HScheduleAlertHandlers.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertHandlers.h"
#include "QorinObject/Schedule/HFollowNotifyItems.h"
#include "QorinObject/Schedule/HScheduleAlerts.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HValue.h"

namespace {

// Line indexes (line n of the file at n - 1).
constexpr int32_t kActionLine = 0;
constexpr int32_t kEventLine = 4;
constexpr int32_t kUserLine = 9;
constexpr int32_t kActTimeLine = 10;
constexpr int32_t kTitleLine = 11;
constexpr int32_t kDataLine = 12;
constexpr int32_t kDateLine = 16;
constexpr int32_t kStartLine = 17;
constexpr int32_t kEndLine = 18;
constexpr int32_t kRegularLine = 19;
constexpr int32_t kBannerLine = 20;
constexpr int32_t kTemporaryLine = 21;
constexpr int32_t kStampLine = 22;

bool AllDigits(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    }
    // Ten digits are enough for 4294967295 and too few to overflow the long long the callers
    // convert to. The limit is no range check: 9999999999 passes here, so callers test the value
    // themselves.
    return std::strlen(text) <= 10;
}

// An empty text is 0; otherwise optional "-" and digits.
bool ParseInt(const char* text, int32_t& out) {
    out = 0;
    if (text == nullptr || *text == '\0') return true;
    const char* digits = *text == '-' ? text + 1 : text;
    // A lone "-" fails here, because no digits are left after the sign.
    if (!AllDigits(digits)) return false;
    const long long value = std::strtoll(text, nullptr, 10);
    // "2147483648" has ten digits but is refused here, while "-2147483648" still fits. On failure
    // out stays 0.
    if (value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<int32_t>(value);
    return true;
}

// "da.Y.M.D" of a valid date.
bool ParseDate(const char* text, HDate& out) {
    if (text == nullptr || std::strncmp(text, "da.", 3) != 0) return false;
    HValue value;
    value.SetText(text);
    // The prefix says nothing about the rest of the text, so both the parsed type and the date
    // itself are checked. out is written only on success.
    if (value.GetType() != HValue::TYPE_DATE || value.GetDate().IsValid() == 0) return false;
    out = value.GetDate();
    return true;
}

// Empty, or "ts." with digits.
bool ParseStamp(const char* text, int32_t& out, bool& present) {
    out = 0;
    // present tells an empty line from "ts.0", since both give 0. "ts.3000000000" is all digits
    // but above the largest int32 and fails.
    present = text != nullptr && *text != '\0';
    if (!present) return true;
    if (std::strncmp(text, "ts.", 3) != 0 || !AllDigits(text + 3)) return false;
    const long long value = std::strtoll(text + 3, nullptr, 10);
    if (value > INT32_MAX) return false;
    out = static_cast<int32_t>(value);
    return true;
}

HValue ValueOf(const HString& text) {
    HValue value;
    // An empty text leaves the value unset instead of being parsed.
    if (!text.IsEmpty()) value.SetText(text.GetText());
    return value;
}

// Reads the lines every handler needs; false (the alert dropped) for a
// record that is not internal or a malformed line.
bool ReadNotice(HAlertData* record, FollowNotice& n, bool& hasStamp) {
    if (record == nullptr || record->GetKind() != HAlertData::kKindInternal) return false;
    const HString id = record->GetLine(kEventLine);
    if (!AllDigits(id.GetText())) return false;
    const long long eventID = std::strtoll(id.GetText(), nullptr, 10);
    // Tested before the cast: 4294967296 has ten digits and would wrap to 0.
    if (eventID == 0 || eventID > UINT32_MAX) return false;
    n.eventID = static_cast<uint32_t>(eventID);
    if (!ParseDate(record->GetLine(kDateLine).GetText(), n.date)) return false;
    if (!ParseStamp(record->GetLine(kStampLine).GetText(), n.stamp, hasStamp)) return false;
    return true;
}

// Only the three flags can fail; the texts are taken as they are. An empty flag line counts as 0.
bool ReadDetails(HAlertData* record, FollowNotice& n) {
    n.action = record->GetLine(kActionLine);
    n.user = record->GetLine(kUserLine);
    n.title = record->GetLine(kTitleLine);
    n.start = ValueOf(record->GetLine(kStartLine));
    n.end = ValueOf(record->GetLine(kEndLine));
    return ParseInt(record->GetLine(kRegularLine).GetText(), n.regular) &&
           ParseInt(record->GetLine(kBannerLine).GetText(), n.banner) &&
           ParseInt(record->GetLine(kTemporaryLine).GetText(), n.temporary);
}

void Dropped(HAlertData* record) {
    // ReadNotice also fails on a null record, so null must be expected here.
    WriteSystemLog("Calendar", "AlertImport", "malformed schedule alert: %s",
                   record == nullptr ? "" : record->path.GetText());
}

using Recorder = void (*)(const FollowNotice&);

// Serves the alerts whose recorder needs nothing but the notice. hasStamp is not passed on, so
// such a recorder sees a missing stamp as 0. A dropped alert still answers 1 and counts as
// consumed.
int32_t Handle(HAlertData* record, Recorder recorder) {
    FollowNotice n;
    bool hasStamp = false;
    if (!ReadNotice(record, n, hasStamp) || !ReadDetails(record, n)) {
        Dropped(record);
        return 1;
    }
    recorder(n);
    return 1;
}

// The notifiers go into the schedule's event notices at start-up.
const bool kRegistered = (RegisterScheduleAlerts(), true);

}  // namespace

// A slot's index is its code less one, so handlers[4] serves code 5. Slot 3 is not written and
// keeps what the caller had there.
void InitScheduleAlertHandlers(AlertHandlerRow* row) {
    if (row == nullptr) return;
    row->name = "Calendar";
    row->handlers[0] = OnEventEntryAlert;
    row->handlers[1] = OnEventModifyAlert;
    row->handlers[2] = OnEventDeleteAlert;
    row->handlers[4] = OnEventFixAlert;
    row->handlers[5] = OnEventTerminateAlert;
}

int32_t OnEventEntryAlert(HAlertData* record, HProperties*, int32_t, int32_t) {
    return Handle(record, RecordFollowEntry);
}

int32_t OnEventModifyAlert(HAlertData* record, HProperties*, int32_t, int32_t) {
    FollowNotice n;
    bool hasStamp = false;
    if (!ReadNotice(record, n, hasStamp) || !ReadDetails(record, n)) {
        Dropped(record);
        return 1;
    }
    if (HStrCmpNoCase(n.action.GetText(), "event_modify") == 0) {
        RecordFollowModify(n);
    } else if (HStrCmpNoCase(n.action.GetText(), "event_follow") == 0) {
        int32_t actTime = 0;
        // Parsed only for a follow, so a bad time line does not drop a plain change. An empty line
        // passes as 0.
        if (!ParseInt(record->GetLine(kActTimeLine).GetText(), actTime)) {
            Dropped(record);
            return 1;
        }
        HValue followTime;
        followTime.SetTimeStamp(actTime);
        RecordFollowComment(n, followTime, record->GetLine(kDataLine).GetText());
    }
    return 1;
}

int32_t OnEventDeleteAlert(HAlertData* record, HProperties*, int32_t, int32_t) {
    return Handle(record, RecordFollowDelete);
}

int32_t OnEventFixAlert(HAlertData* record, HProperties*, int32_t, int32_t) {
    return Handle(record, RecordFollowFix);
}

// Skips ReadDetails, so malformed flag lines do not stop a termination. hasStamp goes along,
// letting the recorder tell a missing stamp from a stamp of 0.
int32_t OnEventTerminateAlert(HAlertData* record, HProperties*, int32_t, int32_t) {
    FollowNotice n;
    bool hasStamp = false;
    if (!ReadNotice(record, n, hasStamp)) {
        Dropped(record);
        return 1;
    }
    RecordFollowTerminate(n.eventID, n.date, n.stamp, hasStamp);
    return 1;
}
