#ifndef QORINOBJECT_SCHEDULE_HCALENDARFOLLOWNOTIFYLIST_H_
#define QORINOBJECT_SCHEDULE_HCALENDARFOLLOWNOTIFYLIST_H_

// The follow-notify list that page templates show: the login user's follow
// items (HFollowNotifyItems.h), newest "MTime" first (among equal times the
// item later in the relation first), and "DataCount", how many are new to
// him: no "SkipNotify", dated today or later, and the event's read time
// empty or earlier than "MTime". The list reads the items once per object
// (one request) and does not own them. The count is computed once per
// object whether the template asks for it before or after iterating.

#include <cstdint>
#include <vector>

#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"

// Base of the command-list objects that templates iterate.
class HCommand : public HObject {
public:
    ~HCommand() override = default;
};

class HCalendarFollowNotifyList : public HCommand, public HCollection, public HIterator {
public:
    HCalendarFollowNotifyList();
    ~HCalendarFollowNotifyList() override;

    // 5: the collection part; null for every other interface.
    void* QueryType(int32_t type) override;
    // "DataCount": CountNewFollowItems; any other name the empty value.
    const HValue& GetValue(const char* name) override;
    // Loads, then starts at the first item.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The next item (the stored follow item itself); HInvalidArgumentException
    // when none is left. Null for an item gone from the store since the load.
    HObject* GetNext() override;
    int32_t GetCount() override;

    // Runs once per object; nobody logged in: an empty list.
    void Load();
    int32_t CountNewFollowItems();
    // Forgets the items and the count (a new request).
    void Reset();

private:
    bool m_loaded = false;
    // Object IDs, newest first: an item is fetched again when handed out.
    std::vector<uint32_t> m_items;
    size_t m_cursor = 0;
    bool m_counted = false;
    int32_t m_newCount = 0;
    HValue m_result;
};

// The global list the templates see.
HCalendarFollowNotifyList* GetCalendarFollowNotifyList();

#endif  // QORINOBJECT_SCHEDULE_HCALENDARFOLLOWNOTIFYLIST_H_
