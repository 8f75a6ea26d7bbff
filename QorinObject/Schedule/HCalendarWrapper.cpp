#include "QorinObject/Schedule/HCalendarWrapper.h"

#include <cstdio>

#include "QorinObject/Schedule/HCalendarCollection.h"
#include "QorinObject/Schedule/HCalendarItem.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "VESKTools/HString.h"
#include "odb/HBTreeMap.h"

namespace {

bool NameIs(const char* name, const char* known) { return HStrCmpNoCase(name, known) == 0; }

const HValue& IntResult(int32_t value) {
    HObject::SharedResult.SetInt(value);
    return HObject::SharedResult;
}

const HValue& TextResult(const char* text) {
    HObject::SharedResult.SetCString(text);
    return HObject::SharedResult;
}

const HValue& DateResult(const HDate& date) {
    HObject::SharedResult.SetDate(date);
    return HObject::SharedResult;
}

}  // namespace

HCalendarWrapper::~HCalendarWrapper() = default;

HCalendarItem* HCalendarWrapper::GetItem() {
    if (m_item == nullptr) return nullptr;
    if (m_owner != nullptr && m_owner->GetTreeStamp() != m_stamp) m_item = nullptr;
    return m_item;
}

HPersist* HCalendarWrapper::GetEvent() {
    HCalendarItem* item = GetItem();
    if (item == nullptr) return nullptr;
    return hbtree::FetchItemObject(item, m_owner == nullptr ? nullptr : m_owner->GetDatabase());
}

void HCalendarWrapper::SetItem(HCalendarItem* item) {
    m_item = item;
    m_stamp = m_owner == nullptr ? 0 : m_owner->GetTreeStamp();
    if (item == nullptr) {
        m_setTime.SetEmpty();
        m_endTime.SetEmpty();
    } else if (item->IsRegular()) {
        m_setTime.SetTime(item->start.time);
        m_endTime.SetTime(item->end.time);
    } else {
        m_setTime.SetDateTime(item->start);
        m_endTime.SetDateTime(item->end);
    }
}

void HCalendarWrapper::SetRange(const HTime& from, const HTime& to) {
    m_item = nullptr;
    const HDate date = m_owner == nullptr ? HDate() : m_owner->GetCollection().GetDate();
    m_setTime.SetDateTime(HDateTime(date, from));
    m_endTime.SetDateTime(HDateTime(date, to));
}

uint32_t HCalendarWrapper::GetOID() {
    HCalendarItem* item = GetItem();
    return item == nullptr ? 0 : item->oid;
}

void HCalendarWrapper::FormatTime(HCalendarItem* item, char* out, int32_t size) {
    const HDateTime& s = item->start;
    const HDateTime& e = item->end;
    const HDate today = m_owner == nullptr ? HDate() : m_owner->GetCollection().GetDate();
    const bool full = m_owner != nullptr && m_owner->GetCollection().GetEndTimeFlag() != 0;
    if (!e.time.IsValid()) {
        std::snprintf(out, size, "%d:%02d", s.time.hour, s.time.minute);
    } else if (s.date.Compare(e.date) == 0) {
        if (full) {
            std::snprintf(out, size, "%d:%02d-%d:%02d", s.time.hour, s.time.minute, e.time.hour,
                          e.time.minute);
        } else {
            std::snprintf(out, size, "%d:%02d", s.time.hour, s.time.minute);
        }
    } else if (s.date.Compare(today) == 0) {
        if (full) {
            std::snprintf(out, size, "%d:%02d-%d/%d", s.time.hour, s.time.minute, e.date.month,
                          e.date.day);
        } else {
            std::snprintf(out, size, "%d:%02d", s.time.hour, s.time.minute);
        }
    } else if (e.date.Compare(today) == 0) {
        if (full) {
            std::snprintf(out, size, "%d/%d-%d:%02d", s.date.month, s.date.day, e.time.hour,
                          e.time.minute);
        } else {
            std::snprintf(out, size, "%d/%d-", s.date.month, s.date.day);
        }
    } else if (full) {
        std::snprintf(out, size, "%d/%d-%d/%d", s.date.month, s.date.day, e.date.month,
                      e.date.day);
    } else {
        std::snprintf(out, size, "%d/%d-", s.date.month, s.date.day);
    }
}

int32_t HCalendarWrapper::CountDateSpan(HCalendarItem* item) {
    if (m_owner == nullptr) return 0;
    // The window comes from a template value: bounded so that a huge "Days"
    // cannot keep the request walking days.
    int32_t days = m_owner->GetDays();
    if (days > kMaxSpanDays) days = kMaxSpanDays;
    HDate day = m_owner->GetCollection().GetDate();
    int32_t count = 0;
    for (int32_t i = 0; i < days && day.IsValid(); ++i) {
        if (item->start.date.Compare(day) <= 0 && item->end.date.Compare(day) >= 0) ++count;
        day.NextDay();
    }
    return count;
}

const HValue& HCalendarWrapper::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    HCalendarItem* item = GetItem();
    const bool timed = item != nullptr && item->start.time.IsValid();
    if (NameIs(name, "OverDay")) {
        if (item == nullptr || timed) return HValue::Empty;
        return TextResult("<li>");
    }
    if (NameIs(name, "Time")) {
        if (!timed) return HValue::Empty;
        char text[64];
        FormatTime(item, text, sizeof text);
        return TextResult(text);
    }
    if (NameIs(name, "SetTime")) return m_setTime;
    if (NameIs(name, "EndTime")) return m_endTime;
    if (NameIs(name, "Critical")) return IntResult(timed ? 1 : 0);
    if (NameIs(name, "Span")) return IntResult(m_span);
    if (NameIs(name, "DateSpan")) {
        if (item == nullptr) return HValue::Empty;
        return IntResult(CountDateSpan(item));
    }
    if (NameIs(name, "Conflict")) return IntResult(item != nullptr && item->conflict != 0);
    if (NameIs(name, "ConflictPos")) {
        return IntResult(item != nullptr && item->conflict >= 2 ? item->conflict - 1 : 0);
    }
    if (NameIs(name, "IsRegular")) return IntResult(item != nullptr && item->IsRegular() ? 1 : 0);
    if (item == nullptr) return HValue::Empty;
    if (item->IsRegular()) {
        HRegularItem* regular = static_cast<HRegularItem*>(item);
        if (NameIs(name, "Regular")) return TextResult("*");
        if (NameIs(name, "SetDate")) return DateResult(regular->repeatStart);
        if (NameIs(name, "EndDate") || NameIs(name, "LimitDate")) {
            return DateResult(regular->repeatEnd);
        }
        if (NameIs(name, "Limit")) return IntResult(regular->IsBounded() ? 1 : 0);
        if (NameIs(name, "Type") || NameIs(name, "TypeOmit")) {
            const char* text = NameIs(name, "Type") ? GetRepeatKindName(regular->kind)
                                                    : GetRepeatKindLetter(regular->kind);
            if (text == nullptr) return HValue::Empty;
            return TextResult(text);
        }
        if (NameIs(name, "Day")) return IntResult(regular->value);
    }
    HPersist* event = GetEvent();
    return event == nullptr ? HValue::Empty : event->GetValue(name);
}

void HCalendarWrapper::SetValue(const char* name, const HValue& value) {
    HPersist* event = GetEvent();
    if (event != nullptr) event->SetValue(name, value);
}

void HCalendarWrapper::RemoveValue(const char* name) {
    HPersist* event = GetEvent();
    if (event != nullptr) event->RemoveValue(name);
}

HObject* HCalendarWrapper::GetObject(const char* name) {
    HPersist* event = GetEvent();
    if (event == nullptr) return nullptr;
    if (name != nullptr && NameIs(name, "Inner")) return event;
    return event->GetObject(name);
}

const HValue& HCalendarWrapper::Invoke(const char* name, HVector* args) {
    if (name != nullptr && NameIs(name, "View")) {
        if (m_owner == nullptr) return HValue::Empty;
        return m_owner->ViewItem(GetItem(), this, args);
    }
    HPersist* event = GetEvent();
    return event == nullptr ? HValue::Empty : event->Invoke(name, args);
}
