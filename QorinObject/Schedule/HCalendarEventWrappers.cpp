#include "QorinObject/Schedule/HCalendarEventWrappers.h"

#include <cstdio>

#include "QorinObject/Schedule/HCalendarItem.h"
#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "VESKTools/HString.h"

namespace {

bool NameIs(const char* name, const char* known) {
    return name != nullptr && HStrCmpNoCase(name, known) == 0;
}

int32_t Written(int n, int32_t size) {
    if (n < 0) return 0;
    return n < size ? n : size - 1;
}

}  // namespace

HScheduleListWrapper::~HScheduleListWrapper() = default;
HBannersEventWrapper::~HBannersEventWrapper() = default;
HCalendarEventWrapper::~HCalendarEventWrapper() = default;

void HScheduleListWrapper::ShownRange(HCalendarItem* item, HDateTime& start,
                                      HDateTime& end) const {
    start = item->start;
    end = item->end;
    if (m_shown.IsValid()) start.date = m_shown;
    // A repeating item occurs within the day it is shown on.
    if (item->IsRegular() != 0) end.date = start.date;
}

HValue HScheduleListWrapper::GetTimeSpanValue() {
    HCalendarItem* item = GetItem();
    if (item == nullptr || !item->start.time.IsValid()) return HValue();
    char text[64];
    const int32_t length = FormatTimeSpan(text, sizeof text);
    HValue value;
    value.SetChars(text, length);
    return value;
}

const HValue& HBannersEventWrapper::GetValue(const char* name) {
    HCalendarItem* item = GetItem();
    if (NameIs(name, "SetDate")) {
        if (item == nullptr) return HValue::Empty;
        HObject::SharedResult.SetDate(m_shown.IsValid() ? m_shown : item->start.date);
        return HObject::SharedResult;
    }
    if (NameIs(name, "DateSpan")) {
        auto* owner = static_cast<HSharedCalendarMap*>(GetOwner());
        if (item == nullptr || owner == nullptr) return HValue::Empty;
        HDateTime start, end;
        ShownRange(item, start, end);
        int32_t days = owner->GetDays();
        if (days > kMaxSpanDays) days = kMaxSpanDays;
        HDate day = owner->GetBanners().GetSetDate();
        int32_t count = 0;
        for (int32_t i = 0; i < days && day.IsValid(); ++i) {
            if (start.date.Compare(day) <= 0 && end.date.Compare(day) >= 0) ++count;
            if (!day.NextDay()) break;
        }
        HObject::SharedResult.SetInt(count);
        return HObject::SharedResult;
    }
    return HCalendarWrapper::GetValue(name);
}

int32_t HBannersEventWrapper::FormatTimeSpan(char* out, int32_t size) {
    HCalendarItem* item = GetItem();
    if (item == nullptr || size <= 0) return 0;
    HDateTime s, e;
    ShownRange(item, s, e);
    return Written(std::snprintf(out, size, "%d/%d-%d/%d", s.date.month, s.date.day, e.date.month,
                                 e.date.day),
                   size);
}

const HValue& HCalendarEventWrapper::GetValue(const char* name) {
    if (NameIs(name, "SetDate")) {
        HCalendarItem* item = GetItem();
        if (item == nullptr) return HValue::Empty;
        HObject::SharedResult.SetDate(m_shown.IsValid() ? m_shown : item->start.date);
        return HObject::SharedResult;
    }
    return HCalendarWrapper::GetValue(name);
}

int32_t HCalendarEventWrapper::FormatTimeSpan(char* out, int32_t size) {
    HCalendarItem* item = GetItem();
    if (item == nullptr || size <= 0) return 0;
    HDateTime s, e;
    ShownRange(item, s, e);
    // The view date is the day the item was found on; the long forms follow
    // the day list's "EndTime" setting.
    const HDate& d = m_shown;
    const bool f = GetOwner() != nullptr && GetOwner()->GetCollection().GetEndTimeFlag() != 0;
    int n;
    if (!e.time.IsValid()) {
        n = std::snprintf(out, size, "%d:%02d", s.time.hour, s.time.minute);
    } else if (s.date.Compare(e.date) == 0) {
        n = f ? std::snprintf(out, size, "%d:%02d-%d:%02d", s.time.hour, s.time.minute,
                              e.time.hour, e.time.minute)
              : std::snprintf(out, size, "%d:%02d", s.time.hour, s.time.minute);
    } else if (s.date.Compare(d) == 0) {
        n = f ? std::snprintf(out, size, "%d:%02d-%d/%d", s.time.hour, s.time.minute, e.date.month,
                              e.date.day)
              : std::snprintf(out, size, "%d:%02d", s.time.hour, s.time.minute);
    } else if (e.date.Compare(d) == 0) {
        n = f ? std::snprintf(out, size, "%d/%d-%d:%02d", s.date.month, s.date.day, e.time.hour,
                              e.time.minute)
              : std::snprintf(out, size, "%d/%d-", s.date.month, s.date.day);
    } else {
        n = f ? std::snprintf(out, size, "%d/%d-%d/%d", s.date.month, s.date.day, e.date.month,
                              e.date.day)
              : std::snprintf(out, size, "%d/%d-", s.date.month, s.date.day);
    }
    return Written(n, size);
}
