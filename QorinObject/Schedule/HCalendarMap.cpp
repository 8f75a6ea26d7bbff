/*
 * Answers date and event queries of a calendar by asking its one-off tree first and its repeating
 * tree only when the first has no answer; reading, writing, clearing and opening a day go through
 * both. Adding an event checks the arguments, loads the tree's root, fills a new item and files
 * it, then marks the calendar changed. The trees reach back into the calendar through three free
 * functions. Lookups hand out the embedded day collection or an item wrapped by it, so a later
 * lookup reuses the objects an earlier one returned.
 */
#include "QorinObject/Schedule/HCalendarMap.h"

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "odb/HDatabaseException.h"
#include "odb/HObjectRegister.h"

static HObjectRegister<HCalendarMap> s_registerCalendarMap("CalendarMap");

// What the trees ask of the calendar that embeds them.
HObject* CalendarWrapItem(HCalendarMap* calendar, HCalendarItem* item) {
    return calendar->GetCollection().WrapItem(item);
}

// Goes through the virtual method, so a derived calendar's override decides for the embedded tree
// as well.
int32_t CalendarCanRemoveEvent(HCalendarMap* calendar, HObject* event) {
    return calendar->CanRemoveEvent(event);
}

// Each tree's event count and root ID are stored in the calendar's own record, so a change in a
// tree has to mark the calendar for writing too.
void CalendarTreeChanged(HCalendarMap* calendar) { calendar->SetModified(); }

namespace {

bool NameIs(const char* name, const char* known) {
    return name != nullptr && HStrCmpNoCase(name, known) == 0;
}

// The event as a stored object; an item must name an event.
HPersist* EventOf(HObject* event) {
    HPersist* stored =
        event == nullptr ? nullptr : static_cast<HPersist*>(event->QueryType(HTYPE_PERSIST));
    if (stored == nullptr) HTHROW(HInvalidArgumentException);
    return stored;
}

}  // namespace

// The members receive this while the calendar is still being built; a virtual call from their
// constructors would not reach a derived calendar's override.
HCalendarMap::HCalendarMap(HDatabase* database)
    : HPersist(database),
      m_spot(database, this),
      m_regular(database, this),
      m_collection(this),
      m_wrapper(this) {}

HCalendarMap::~HCalendarMap() = default;

void* HCalendarMap::QueryType(int32_t type) {
    // The cast has to come before the conversion to void*: HCalendar is the second base, and a
    // caller casting the raw pointer back to HCalendar* needs the address of that part.
    if (type == HTYPE_MAP || type == HTYPE_CALENDAR) return static_cast<HCalendar*>(this);
    return HPersist::QueryType(type);
}

// The trees are members of the calendar: callers must not delete them or keep the pointers beyond
// its lifetime.
HObject* HCalendarMap::GetObject(const char* name) {
    if (NameIs(name, "Spot")) return &m_spot;
    if (NameIs(name, "Regular")) return &m_regular;
    return nullptr;
}

// Neither value is part of the stored record, so the calendar is not marked changed. Unknown names
// are ignored.
void HCalendarMap::SetValue(const char* name, const HValue& value) {
    if (NameIs(name, "SID")) {
        m_sid = value;
    } else if (NameIs(name, "Days")) {
        m_days = value.GetInt();
    }
}

int32_t HCalendarMap::SetObject(const char* /*name*/, HObject* /*object*/) { return 0; }

const char* HCalendarMap::GetClassName() { return "CalendarMap"; }

// The trees carry no tags in the record; their order here must stay the same as in Write.
void HCalendarMap::Read(HDatabaseBuffer& buffer) {
    m_spot.Read(buffer);
    m_regular.Read(buffer);
    // A count is outside input like any stored field: a negative one would
    // make every later count of the tree wrong.
    if (m_spot.GetCount() < 0 || m_regular.GetCount() < 0) {
        throw HDatabaseException(__FILE__, __LINE__, HFileException::invalidFile, GetOID());
    }
}

void HCalendarMap::Write(HDatabaseBuffer& buffer) {
    m_spot.Write(buffer);
    m_regular.Write(buffer);
}

int32_t HCalendarMap::GetSize() {
    // The qualified calls skip the trees' own GetSize and take just their object headers. The 16
    // covers the record's four 4-byte fields: a count and a root ID for each tree, 2 * (4 + 4).
    return HPersist::GetSize() + m_spot.HPersist::GetSize() + m_regular.HPersist::GetSize() + 16;
}

int32_t HCalendarMap::RemoveEntry(const HValue& key, uint32_t oid) {
    if (m_spot.RemoveEntry(key, oid)) return 1;
    return m_regular.RemoveEntry(key, oid);
}

void HCalendarMap::RemoveAll() {
    m_spot.RemoveAll();
    m_regular.RemoveAll();
    SetModified();
}

int32_t HCalendarMap::ContainsKey(const HValue& key) {
    if (m_spot.FindFirst(key) != nullptr) return 1;
    return m_regular.FindFirst(key) != nullptr ? 1 : 0;
}

int32_t HCalendarMap::Contains(const HValue& key, uint32_t oid) {
    if (m_spot.Find(key, oid) != nullptr) return 1;
    return m_regular.Find(key, oid) != nullptr ? 1 : 0;
}

HObject* HCalendarMap::Lookup(const HValue& key) {
    if (key.GetType() != HValue::TYPE_DATE) return nullptr;
    const HDate date = key.GetDate();
    if (!date.IsValid()) return nullptr;
    // Numbering that is off stays off; any other state returns to due, because the list is about
    // to be refilled for another day.
    if (m_collection.GetNumbering() != HCalendarCollection::kNumberingOff) {
        m_collection.SetNumbering(HCalendarCollection::kNumberingDue);
    }
    m_collection.Clear(date);
    // Both walks fill the same list. The one-off items go in first, since the repeating walk
    // merges its occurrences into them by time.
    m_spot.CollectDay(m_collection.GetDayList(), date, &m_collection.GetSpotLeaves());
    m_regular.CollectDay(m_collection.GetDayList(), date, 1, &m_collection.GetRegularLeaves());
    // Taken after both walks, so any later change to a tree's entries makes the stamp differ and
    // shows that the listed items may be gone.
    m_collection.SetStamp(GetTreeStamp());
    return &m_collection;
}

HObject* HCalendarMap::LookupItem(const HValue& key, uint32_t oid) {
    const HDate date = key.GetDate();
    HCalendarItem* item = m_spot.FindItem(date, oid, nullptr);
    if (item == nullptr) item = m_regular.FindItem(date, oid, nullptr);
    if (item == nullptr) return nullptr;
    // Checked before the collection's date is touched: an event that does not load leaves the
    // collection as it was.
    if (hbtree::FetchItemObject(item, GetDatabase()) == nullptr) return nullptr;
    m_collection.SetDate(date);
    return m_collection.WrapItem(item);
}

HIterator* HCalendarMap::GetIterator() { throw HToolsException(__FILE__, __LINE__, 1); }

int32_t HCalendarMap::Unlink(const HValue& key, HObject* event) {
    if (m_spot.Unlink(key, event)) return 1;
    return m_regular.Unlink(key, event);
}

int32_t HCalendarMap::KeepOnPurge(const HValue& /*date*/, uint32_t /*oid*/) { return 0; }

HSpotItem* HCalendarMap::AddSpotItem(const HDateTime& start, const HDateTime& end,
                                     HObject* event) {
    if (!start.date.IsValid() || !end.date.IsValid()) HTHROW(HServerException, 10401);
    const bool startTime = start.time.IsValid() != 0;
    const bool endTime = end.time.IsValid() != 0;
    // Equal start and end pass. 14:00 to 13:00 on one day is refused, while 14:00 to 13:00 on the
    // next day is accepted because the dates are compared along with the times.
    if (startTime && endTime && start.Compare(end) > 0) HTHROW(HServerException, 10411);
    if (!startTime && !endTime && start.date.Compare(end.date) > 0) {
        HTHROW(HServerException, 10411);
    }
    if (!startTime && endTime) HTHROW(HServerException, 10411);
    HPersist* stored = EventOf(event);
    // A corrupt root is reported before an item exists that could be lost.
    m_spot.LoadRoot();
    HSpotItem* item = m_spot.MakeItem(stored);
    // The item must be complete before AddItem, which files it by start and end. Times that are
    // not valid are not copied, so the item keeps its unset default and sorts before the timed
    // events of its day.
    item->start.date = start.date;
    item->end.date = end.date;
    if (startTime) item->start.time = start.time;
    if (endTime) item->end.time = end.time;
    m_spot.AddItem(item);
    SetModified();
    return item;
}

HRegularItem* HCalendarMap::AddRegularItem(const HDate& repeatStart, const HDate& repeatEnd,
                                           const HTime& startTime, const HTime& endTime,
                                           int32_t kind, int32_t value, HObject* event) {
    // A missing repeat start or end means the period is open on that side, so the order is checked
    // only when both are valid.
    if (repeatStart.IsValid() && repeatEnd.IsValid() && repeatStart.Compare(repeatEnd) > 0) {
        HTHROW(HServerException, 10401);
    }
    const bool hasStart = startTime.IsValid() != 0;
    const bool hasEnd = endTime.IsValid() != 0;
    if ((hasStart && hasEnd && startTime.Compare(endTime) > 0) || (!hasStart && hasEnd)) {
        HTHROW(HServerException, 10411);
    }
    // Kinds 0-9 only: a kind outside the table would be stored and then
    // never occur, an event nobody sees again.
    if (kind < 0 || kind >= kRepeatKindCount) HTHROW(HServerException, 10401);
    // For these kinds value is the weekday that MatchesKind compares with, 0 being Sunday.
    if (kind >= kRepeatWeek && kind <= kRepeatLastWeek && (value < 0 || value > 6)) {
        HTHROW(HServerException, 10401);
    }
    // 0 stands for the last day of the month. 31 is accepted, but such an event skips the months
    // with fewer days.
    if (kind == kRepeatMonth && (value < 0 || value > 31)) HTHROW(HServerException, 10401);
    HPersist* stored = EventOf(event);
    // A corrupt root is reported before an item exists that could be lost.
    m_regular.LoadRoot();
    HRegularItem* item = m_regular.MakeItem(stored);
    // Only the time parts are set; the date parts stay unset because the times apply to every
    // occurrence.
    if (hasStart) item->start.time = startTime;
    if (hasEnd) item->end.time = endTime;
    if (repeatStart.IsValid()) item->repeatStart = repeatStart;
    if (repeatEnd.IsValid()) item->repeatEnd = repeatEnd;
    item->kind = kind;
    item->value = value;
    m_regular.AddItem(item);
    SetModified();
    return item;
}

// The repeating tree is ordered by repeat end and repeat start alone, so these fields can change
// in place without refiling the item. The node holds the item's stored form and must be marked, or
// the change would not be written; with a null node that is left to the caller.
void HCalendarMap::SetRegularTimes(HRegularItem* item, HPersist* node, const HTime& startTime,
                                   const HTime& endTime, int32_t kind, int32_t value) {
    item->start.time = startTime;
    item->end.time = endTime;
    item->kind = kind;
    item->value = value;
    if (node != nullptr) node->SetModified();
}

// Returns a reference to a shared constant; an override must likewise return a value that outlives
// the call.
const HValue& HCalendarMap::ViewItem(HCalendarItem* /*item*/, HCalendarWrapper* /*wrapper*/,
                                     HVector* /*args*/) {
    return HValue::Empty;
}

int32_t HCalendarMap::CanRemoveEvent(HObject* /*event*/) { return 1; }

int32_t HCalendarMap::CanMoveEvent(const HDate& /*date*/, const HDateTime& /*start*/,
                                   const HDateTime& /*end*/, HObject* /*event*/) {
    return 1;
}
