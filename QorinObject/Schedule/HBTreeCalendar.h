#ifndef QORINOBJECT_SCHEDULE_HBTREECALENDAR_H_
#define QORINOBJECT_SCHEDULE_HBTREECALENDAR_H_

// HBTreeCalendar<T>: the calendar layer between the object database's
// B-tree map and the schedule's event trees (HSpotMap, HRegularMap). Calendar
// items are never ordered by a key value: keys are dates, searched through
// the bounds that inner items carry (the node classes' FindAtDate and
// RemoveAtDate), so the generic key search is replaced by FindItem. The layer
// has no state of its own; the trees walk in key order (Reverse 0).
//
// HCalendarOwner is what a tree needs of the calendar that embeds it: the
// calendar's one wrapper object and its consent to delete an event.

#include <cstdint>

#include "QorinObject/Schedule/HCalendarItem.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HBTreeMap.h"

class HCalendarOwner {
public:
    // The calendar's wrapper pointed at item; what iterating a tree yields.
    virtual HObject* WrapItem(HCalendarItem* item) = 0;
    // 1 when the one-off tree may delete event from the database.
    virtual int32_t CanRemoveEvent(HObject* event) = 0;

protected:
    ~HCalendarOwner() = default;
};

// The unset date (year -32768, month and day 255) used as a search date:
// any date.
inline bool IsAnyDateKey(const HDate& date) {
    return date.year == HDate::kUnsetYear && date.month == 255 && date.day == 255;
}

template <class T>
class HBTreeCalendar : public HBTreeMap<T> {
public:
    using Node = typename HBTreeMap<T>::Node;

    // Calendar trees walk in key order.
    explicit HBTreeCalendar(HDatabase* database) : HBTreeMap<T>(database) { this->SetReverse(0); }
    ~HBTreeCalendar() override = default;

    // 7 and 8: the HCalendar part (which begins with the map part); others
    // as HPersist.
    void* QueryType(int32_t type) override {
        if (type == HTYPE_MAP || type == HTYPE_CALENDAR) return static_cast<HCalendar*>(this);
        return HPersist::QueryType(type);
    }
    // A date value only.
    bool IsValidKey(const HValue& key) override { return key.GetType() == HValue::TYPE_DATE; }
    // Calendar items keep their own dates; the generic Add, Link and
    // ChangeKey give them none.
    void SetItemKey(T* /*item*/, const HValue& /*key*/) override {}
    int32_t CompareKey(T* /*item*/, const HValue& /*key*/) override { return -1; }
    // FindItem at the key's date (any other type than a date searches any
    // date), object ID 0.
    T* FindFirst(const HValue& key, Node** leaf = nullptr) override {
        const HDate date = key.GetDate();
        return FindItem(date, 0, leaf);
    }
    T* Find(const HValue& key, uint32_t oid, Node** leaf = nullptr) override {
        const HDate date = key.GetDate();
        return FindItem(date, oid, leaf);
    }
    // The item of the event oid (0: any event) at date, searched through the
    // bounds; the any-date key searches every item. *leaf (when given)
    // receives its node. Null for a date that is neither valid nor the
    // any-date key, and for a tree without a root.
    virtual T* FindItem(const HDate& date, uint32_t oid, Node** leaf) = 0;

    // Places a new item made by the calendar (the generic insertion, growing
    // the root when full); the count rises by one. The caller marks its own
    // record changed, which stores the count.
    void AddItem(T* item) {
        this->EndWalks();
        this->InsertItem(item);
        ++this->m_count;
        this->SetModified();
    }

protected:
    // The loaded root as the calendar node class N, or null.
    template <class N>
    N* CalendarRoot() {
        if (!this->LoadRoot()) return nullptr;
        return dynamic_cast<N*>(this->GetRoot());
    }

    template <class N>
    T* FindItemAt(const HDate& date, uint32_t oid, Node** leaf) {
        if (!IsAnyDateKey(date) && !date.IsValid()) return nullptr;
        N* root = CalendarRoot<N>();
        if (root == nullptr) return nullptr;
        N* found = nullptr;
        T* item = root->FindAtDate(date, oid, &found);
        if (item != nullptr && leaf != nullptr) *leaf = found;
        return item;
    }

    // RemoveEntry of the calendar trees: the root's RemoveAtDate at the key's
    // date; the removed event goes through OnRemove.
    template <class N>
    int32_t RemoveEntryAt(const HValue& key, uint32_t oid) {
        N* root = CalendarRoot<N>();
        if (root == nullptr) return 0;
        const HDate date = key.GetDate();
        HPersist* event = nullptr;
        const int32_t removed = root->RemoveAtDate(date, oid, &event);
        // The walk keeps the cursors it passes valid (a removal by date
        // follows the current path that a search laid); walks end after it.
        this->EndWalks();
        if (!removed) return 0;
        this->OnRemove(event);
        --this->m_count;
        this->SetModified();
        return 1;
    }
};

#endif  // QORINOBJECT_SCHEDULE_HBTREECALENDAR_H_
