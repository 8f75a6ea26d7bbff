#ifndef QORINOBJECT_SCHEDULE_HCALENDARWRAPPER_H_
#define QORINOBJECT_SCHEDULE_HCALENDARWRAPPER_H_

// HCalendarWrapper: the one view object through which page templates see any
// item of a calendar (HCalendarMap), or a free time range of the listed day.
// The calendar embeds and owns it; every iteration re-points it at each
// element, so callers read what they need before the next step. Computed
// names are answered here; every other name, object and command goes to the
// item's event (HCalendarEvent).

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"

class HCalendarItem;
class HCalendarMap;
class HPersist;

class HCalendarWrapper : public HObject {
public:
    explicit HCalendarWrapper(HCalendarMap* owner = nullptr) : m_owner(owner) {}
    HCalendarWrapper(const HCalendarWrapper&) = delete;
    HCalendarWrapper& operator=(const HCalendarWrapper&) = delete;
    ~HCalendarWrapper() override;

    // The object ID of the item's event; 0 without an item.
    uint32_t GetOID() override;
    // Computed names, in this order: "OverDay", "Time", "SetTime",
    // "EndTime", "Critical", "Span", "DateSpan", "Conflict", "ConflictPos",
    // "IsRegular"; for a repeating item then "Regular", "SetDate",
    // "EndDate", "LimitDate", "Limit", "Type", "TypeOmit", "Day". Any other
    // name: the event's value (empty without an item). Computed integers,
    // texts and dates come in the shared result value; "SetTime" and
    // "EndTime" in the wrapper's own values.
    const HValue& GetValue(const char* name) override;
    // Forwarded to the event; nothing without an item.
    void SetValue(const char* name, const HValue& value) override;
    void RemoveValue(const char* name) override;
    // "Inner": the event; any other name: the event's object of that name.
    HObject* GetObject(const char* name) override;
    // "View": the owner calendar's ViewItem; any other command: the event's.
    const HValue& Invoke(const char* name, HVector* args) override;

    // Points the wrapper at item: "SetTime" and "EndTime" become its start
    // and end (date-times for a one-off item, times for a repeating one).
    // The span is left as it was.
    void SetItem(HCalendarItem* item);
    // Points the wrapper at no item: a free range of the owner's current
    // date from one time to another.
    void SetRange(const HTime& from, const HTime& to);
    void SetSpan(int32_t span) { m_span = span; }
    int32_t GetSpan() const { return m_span; }

    // The current item; null for a free range, and null once the owner's
    // trees changed after the wrapper was pointed at it (the item may have
    // been freed with a removed entry).
    HCalendarItem* GetItem();
    // The item's event, loaded through the owner's database; null without
    // an item or when the event does not load.
    HPersist* GetEvent();
    HCalendarMap* GetOwner() const { return m_owner; }
    void SetOwner(HCalendarMap* owner) { m_owner = owner; }

    // Longest "DateSpan" window: ten years of days. "Days" comes from a
    // template, and the window is walked day by day.
    static constexpr int32_t kMaxSpanDays = 3660;

private:
    // The handlers of the computed names in GetValue.
    friend struct HCalendarWrapperValues;

    // The time text of "Time" (the item has a set start time).
    void FormatTime(HCalendarItem* item, char* out, int32_t size);
    int32_t CountDateSpan(HCalendarItem* item);

    HCalendarMap* m_owner;
    HCalendarItem* m_item = nullptr;
    HValue m_setTime;
    HValue m_endTime;
    int32_t m_span = 0;
    // The owner's tree-change stamp when the item was set.
    uint64_t m_stamp = 0;
};

#endif  // QORINOBJECT_SCHEDULE_HCALENDARWRAPPER_H_
