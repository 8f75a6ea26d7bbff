#ifndef QORINOBJECT_SCHEDULE_HCALENDARITEM_H_
#define QORINOBJECT_SCHEDULE_HCALENDARITEM_H_

// The key items of a calendar's two event trees: HCalendarItem (an event's
// object ID and its start and end), HSpotItem (a one-off event) and
// HRegularItem (a repeating event with its repeat period and rule). Items
// live in the item lists of their tree nodes, which own them; an item holds
// one reference to the event once loaded (HCollectionItem).
//
// Stored form inside a node record, little-endian, fields back to back:
//   uint32 object ID
//   start:  int16 year, then one byte each for month, day, hour, minute,
//           second, hundredths
//   end:    the same 8 bytes
// HRegularItem adds
//   repeat start date: int16 year, month byte, day byte
//   repeat end date:   the same 4 bytes
//   int32 repeat kind, int32 repeat value
// 20 bytes for a one-off item, 36 for a repeating one. The conflict number
// and the first-day mark live in memory only.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "odb/HCollectionItem.h"

class HDatabase;

class HCalendarItem : public HCollectionItem {
public:
    static constexpr int32_t kStoredSize = 20;

    HCalendarItem() = default;
    ~HCalendarItem() override;

    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;
    // 0 for one-off items, 1 for repeating ones.
    virtual int32_t IsRegular();

    // One-off: the event's start and end. Repeating: the start and end time
    // of every occurrence (date parts unset). In an inner node: the bounds of
    // the child (see HSpotNode / HRegularNode).
    HDateTime start;
    HDateTime end;
    // Set while a day is listed; 0 otherwise, never stored.
    int32_t conflict = 0;
};

class HSpotItem : public HCalendarItem {
public:
    ~HSpotItem() override;

    // Key order of one-off events: start, then end, each date-time field by
    // field as signed numbers (unset before set, so an all-day event comes
    // before the timed events of its day). -1, 0 or 1.
    int32_t Compare(const HSpotItem& other) const;
};

// Repeat kinds 0-9 ("day" ... "weekday"); any other code never occurs.
enum HRepeatKind : int32_t {
    kRepeatDay = 0,
    kRepeatWeek = 1,
    kRepeatTwoWeek = 2,
    kRepeatFirstWeek = 3,
    kRepeatSecondWeek = 4,
    kRepeatThirdWeek = 5,
    kRepeatFourthWeek = 6,
    kRepeatLastWeek = 7,
    kRepeatMonth = 8,
    kRepeatWeekday = 9,
    kRepeatKindCount = 10,
};

// The code whose long name ("day", "week", "twoweek", "1stweek" ...
// "4thweek", "lastweek", "month", "weekday") equals text, ASCII case
// ignored; -1 for any other text.
int32_t FindRepeatKind(const char* text);
// The same over the letters "d" "w" "t" "1" "2" "3" "4" "l" "m" "n".
int32_t FindRepeatKindLetter(const char* text);
// Long name and letter of a code 0-9; null outside.
const char* GetRepeatKindName(int32_t kind);
const char* GetRepeatKindLetter(int32_t kind);

class HRegularItem : public HCalendarItem {
public:
    static constexpr int32_t kStoredSize = 36;

    ~HRegularItem() override;

    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;
    int32_t IsRegular() override;

    // Key order of repeating events: bounded items (a valid repeat end)
    // first, by repeat end, then repeat start; open-ended ones after them by
    // repeat start. -1, 0 or 1.
    int32_t Compare(const HRegularItem& other) const;
    // The repeat rule alone applied to date (kinds 0-9; other codes never).
    bool MatchesKind(const HDate& date) const;
    // Whether the event occurs on date: the first-day mark accepts the repeat
    // start date; otherwise the rule must match and the date must not be in
    // the event's "Exception" value list. An event that does not load does
    // not occur. The repeat period is not checked (the tree walks do).
    bool OccursOn(HDatabase* database, const HDate& date);
    // A valid repeat end date.
    bool IsBounded() const { return repeatEnd.IsValid() != 0; }

    HDate repeatStart;
    HDate repeatEnd;
    int32_t kind = 0;
    int32_t value = 0;
    // Set on items visited by a removal under a marked node (HRegularNode);
    // never stored, never cleared by the tree.
    int32_t firstDay = 0;
};

#endif  // QORINOBJECT_SCHEDULE_HCALENDARITEM_H_
