#ifndef QORINOBJECT_SCHEDULE_HCALENDAREVENTWRAPPERS_H_
#define QORINOBJECT_SCHEDULE_HCALENDAREVENTWRAPPERS_H_

// The two wrappers of the shared calendar's lists: HBannersEventWrapper for
// the banner collection and HCalendarEventWrapper for the search collection.
// Both are calendar wrappers that show their item from a display date (the
// day a banner is shown from, the day a search found the item): "SetDate"
// and the time-span text use it, the tree item keeps its own start date.
// Both live inside their shared calendar map, their owner.

#include <cstdint>

#include "QorinObject/Schedule/HCalendarWrapper.h"
#include "VESKTools/HDate.h"

class HString;
class HSharedCalendarMap;

class HScheduleListWrapper : public HCalendarWrapper {
public:
    explicit HScheduleListWrapper(HCalendarMap* owner = nullptr) : HCalendarWrapper(owner) {}
    ~HScheduleListWrapper() override;

    // Points the wrapper at item, shown from the date shown.
    void SetShownItem(HCalendarItem* item, const HDate& shown) {
        SetItem(item);
        m_shown = shown;
    }
    const HDate& GetShownDate() const { return m_shown; }
    // Writes the item's time-span text into out (size bytes); its length.
    virtual int32_t FormatTimeSpan(char* out, int32_t size) = 0;
    // Empty without an item or without a valid start time; else the
    // time-span text.
    HValue GetTimeSpanValue();

protected:
    // The item's start and end with the shown date as the start date (and,
    // for a repeating item, as the end date too).
    void ShownRange(HCalendarItem* item, HDateTime& start, HDateTime& end) const;

    HDate m_shown;
};

class HBannersEventWrapper : public HScheduleListWrapper {
public:
    explicit HBannersEventWrapper(HCalendarMap* owner = nullptr) : HScheduleListWrapper(owner) {}
    ~HBannersEventWrapper() override;

    // "SetDate": the shown date; "DateSpan": the days of the banner
    // collection's window ("SetDate" and "Days" days) the banner covers.
    // Other names as HCalendarWrapper.
    const HValue& GetValue(const char* name) override;
    // "%d/%d-%d/%d": shown start month and day, end month and day.
    int32_t FormatTimeSpan(char* out, int32_t size) override;
};

class HCalendarEventWrapper : public HScheduleListWrapper {
public:
    explicit HCalendarEventWrapper(HCalendarMap* owner = nullptr) : HScheduleListWrapper(owner) {}
    ~HCalendarEventWrapper() override;

    // "SetDate": the day the item was found on; others as HCalendarWrapper.
    const HValue& GetValue(const char* name) override;
    // The time span seen from the found day, with the day list's
    // "EndTime" flag choosing the long forms.
    int32_t FormatTimeSpan(char* out, int32_t size) override;
};

#endif  // QORINOBJECT_SCHEDULE_HCALENDAREVENTWRAPPERS_H_
