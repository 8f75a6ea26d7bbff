#ifndef QORINOBJECT_SCHEDULE_HBTREECALENDAR_H_
#define QORINOBJECT_SCHEDULE_HBTREECALENDAR_H_

// HBTreeCalendar<T>: the calendar layer between the object database's
// B-tree map and the schedule's event trees (HSpotMap, HRegularMap). Calendar
// items are never ordered by a key value: keys are dates, searched through
// the bounds that inner items carry (the node classes' FindAtDate and
// RemoveAtDate), so the generic key search is replaced by FindItem. The layer
// has no state of its own; the trees walk in key order (Reverse 0).
//
// Each tree knows the calendar that embeds it (HCalendarMap): the calendar
// stores the tree's count and root node ID in its own record, hands out its
// one wrapper for the tree's items and agrees to the deletion of events.

#include <cstdint>

#include "QorinObject/Schedule/HCalendarItem.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HBTreeMap.h"
#include "odb/HTarget.h"

class HCalendarMap;

// What a tree asks of its calendar (defined with HCalendarMap): the
// calendar's wrapper pointed at item; the calendar's consent to delete event
// from the one-off tree; and marking the calendar's record changed after the
// tree's count or root changed.
HObject* CalendarWrapItem(HCalendarMap* calendar, HCalendarItem* item);
int32_t CalendarCanRemoveEvent(HCalendarMap* calendar, HObject* event);
void CalendarTreeChanged(HCalendarMap* calendar);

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
    HBTreeCalendar(HDatabase* database, HCalendarMap* owner)
        : HBTreeMap<T>(database), m_owner(owner) {
        this->SetReverse(0);
    }
    ~HBTreeCalendar() override = default;

    HCalendarMap* GetOwner() const { return m_owner; }
    void SetOwner(HCalendarMap* owner) { m_owner = owner; }

    // The root node, as the generic map loads it. A recorded root that
    // loads as an object of another class is a corrupt calendar record:
    // HDatabaseException carrying the root's object ID (a root that does not
    // load at all leaves the tree reading as empty).
    bool LoadRoot() override {
        if (HBTreeMap<T>::LoadRoot()) return true;
        HDatabase* database = this->GetDatabase();
        if (this->m_rootOID != 0 && database != nullptr && database->Load(this->m_rootOID) != nullptr) {
            throw HDatabaseException(__FILE__, __LINE__, HFileException::invalidFile,
                                     this->m_rootOID);
        }
        return false;
    }
    // Deletes the object of a removed entry. An entry names a record (an
    // event, a holiday); one naming anything else (the tree's own map or
    // nodes, the database root) comes from a corrupt node record, and that
    // object is left alone while the entry goes.
    bool OnRemove(HPersist* object) override {
        if (object == nullptr || !IsEntryRecord(object)) return true;
        return HBTreeMap<T>::OnRemove(object);
    }
    bool IsEntryRecord(HPersist* object) {
        HDatabase* database = this->GetDatabase();
        if (database != nullptr && object == static_cast<HPersist*>(database->GetRoot())) {
            return false;
        }
        return object->QueryType(HTYPE_TARGET) != nullptr;
    }
    // The generic changes of the entries, each telling the calendar that
    // its record (count, root) changed.
    int32_t Add(const HValue& key, HObject* object) override {
        return Changed(HBTreeMap<T>::Add(key, object));
    }
    int32_t Link(const HValue& key, HObject* object) override {
        return Changed(HBTreeMap<T>::Link(key, object));
    }
    int32_t Unlink(const HValue& key, HObject* object) override {
        return Changed(HBTreeMap<T>::Unlink(key, object));
    }
    int32_t ChangeKey(const HValue& oldKey, uint32_t oid, const HValue& newKey) override {
        const int32_t before = this->m_count;
        const int32_t changed = HBTreeMap<T>::ChangeKey(oldKey, oid, newKey);
        if (before != this->m_count) Changed(1);
        return changed;
    }
    void RemoveAll() override {
        HBTreeMap<T>::RemoveAll();
        Changed(1);
    }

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
        CountUp();
        this->SetModified();
        Changed(1);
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
        CountDown();
        this->SetModified();
        return Changed(1);
    }

    // RemoveEntryAt without deleting the event: *event receives it (null
    // when nothing was removed or the item held none).
    template <class N>
    int32_t TakeOutAt(const HDate& date, uint32_t oid, HPersist** event) {
        *event = nullptr;
        N* root = CalendarRoot<N>();
        if (root == nullptr) return 0;
        const int32_t removed = root->RemoveAtDate(date, oid, event);
        this->EndWalks();
        if (!removed) return 0;
        CountDown();
        this->SetModified();
        return Changed(1);
    }

    // The count is a stored field a damaged record can set to anything (a
    // count smaller than the tree, 2^31 - 1): steps stop at 0, which the
    // calendar must be able to read again (it refuses a negative count, and
    // the whole calendar would be lost for a wrong one), and at the end of
    // int32.
    void CountUp() {
        if (this->m_count < INT32_MAX) ++this->m_count;
    }
    void CountDown() {
        if (this->m_count > 0) --this->m_count;
    }

    // Passes changed through, marking the calendar's record changed when it
    // is not 0.
    int32_t Changed(int32_t changed) {
        if (changed && m_owner != nullptr) CalendarTreeChanged(m_owner);
        return changed;
    }

    HCalendarMap* m_owner;
};

#endif  // QORINOBJECT_SCHEDULE_HBTREECALENDAR_H_
