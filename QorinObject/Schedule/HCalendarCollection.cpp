/*
 * Keeps the items listed for one day, with the tree leaves pinned for them, and hands them out by
 * name, by ID or by iteration. A caller runs Clear for the day, then fills the day list and leaf
 * lists and sets the stamp. Entry points that read the list run CheckList first, which drops the
 * pointers once the owner's tree stamp has moved on. Iteration has two modes: with both hours set
 * it steps through an hour grid, otherwise from item to item. Results come back in the owner's
 * single wrapper, so the next result overwrites the one before.
 */
#include "QorinObject/Schedule/HCalendarCollection.h"

#include "QorinObject/Schedule/HCalendarItem.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "QorinObject/Schedule/HCalendarWrapper.h"
#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "odb/HBTreeMap.h"
#include "odb/HDatabase.h"

namespace {

// A null name matches nothing, so the name methods need no null check of their own. Case is
// ignored.
bool NameIs(const char* name, const char* known) {
    return name != nullptr && HStrCmpNoCase(name, known) == 0;
}

// The hours a template may set: a grid runs from its start hour to its end
// hour in unit steps, so an hour outside the day would never end it.
constexpr int32_t kMaxHour = 24;

HTime Hour(int32_t hour) { return HTime(hour, 0, 0, 0); }

bool IsSet(const HTime& time) { return time.IsValid() != 0; }

const HTime& Later(const HTime& a, const HTime& b) { return a.Compare(b) >= 0 ? a : b; }

const HTime& Earlier(const HTime& a, const HTime& b) { return a.Compare(b) <= 0 ? a : b; }

// time + unit minutes; minutes past 59 go on to the next hour.
HTime AddUnit(const HTime& time, int32_t unit) {
    // 10:45 plus 30 gives 75 minutes: one hour carried and 15 left, so 11:15.
    const int32_t minutes = time.minute + unit;
    return HTime(time.hour + minutes / 60, minutes % 60, time.second, time.hundredths);
}

// With unit 15, 10:50 loses 50 % 15 = 5 minutes and becomes 10:45.
HTime RoundDown(const HTime& time, int32_t unit) {
    return HTime(time.hour, time.minute - time.minute % unit, time.second, time.hundredths);
}

// Minutes rounded up to a multiple of unit; 60 and above become the next
// hour, minute 0.
HTime RoundUp(const HTime& time, int32_t unit) {
    // With unit 15, minute 50 gives 64 / 15 * 15 = 60, the next hour, while minute 45 gives 59 /
    // 15 * 15 = 45 and stays. Seconds do not push a time up.
    const int32_t minutes = (time.minute + unit - 1) / unit * unit;
    if (minutes > 59) return HTime(time.hour + 1, 0, time.second, time.hundredths);
    return HTime(time.hour, minutes, time.second, time.hundredths);
}

// The unit a template asks for, snapped to a divisor of the hour.
int32_t SnapUnit(int32_t n) {
    // 20 becomes 30 and 45 becomes 60; zero or less gives 30. Each result divides 60, which the 60
    // / m_unit in WrapSlot and the rounding to the hour depend on.
    if (n > 30) return 60;
    if (n > 15) return 30;
    if (n > 10) return 15;
    if (n > 5) return 10;
    if (n > 0) return 5;
    return 30;
}

// Effective start and end of a listed item on date (conflict numbering): a
// repeating item occurs on date; a one-off item's invalid dates stand for
// date.
void Effective(HCalendarItem* item, const HDate& date, HDateTime& start, HDateTime& end) {
    start = item->start;
    end = item->end;
    if (item->IsRegular() != 0 || !start.date.IsValid()) start.date = date;
    if (item->IsRegular() != 0 || !end.date.IsValid()) end.date = date;
}

}  // namespace

HCalendarCollection::~HCalendarCollection() {
    m_spotLeaves.RemoveAll();
    m_regularLeaves.RemoveAll();
    m_dayList.RemoveAll();
}

// The cast comes before the conversion to void*, so the caller gets the address of the HCollection
// part and may cast it straight back.
void* HCalendarCollection::QueryType(int32_t type) {
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return nullptr;
}

// --- The day list -------------------------------------------------------------

void HCalendarCollection::TakePins() {
    // IDs are recorded in list order, spot leaves first. ReleasePins pairs them with the leaves by
    // position, so both must walk the lists in the same order.
    m_pinnedOIDs.clear();
    for (HPtrList* leaves : {&m_spotLeaves, &m_regularLeaves}) {
        for (HPosition pos = leaves->GetHeadPosition(); pos != nullptr;) {
            m_pinnedOIDs.push_back(static_cast<HPersist*>(leaves->GetNext(pos))->GetOID());
        }
    }
}

void HCalendarCollection::ReleasePins() {
    HDatabase* database = m_owner == nullptr ? nullptr : m_owner->GetDatabase();
    // Runs on through both lists without a reset, matching the single ID list that TakePins
    // builds.
    size_t i = 0;
    // A leaf is unpinned only while the database still holds that very node
    // under its ID: a store closed and opened again meanwhile has freed it.
    // Only the recorded IDs are read before that check.
    auto release = [&](HPtrList& leaves, auto unpin) {
        for (HPosition pos = leaves.GetHeadPosition(); pos != nullptr; ++i) {
            HPersist* leaf = static_cast<HPersist*>(leaves.GetNext(pos));
            if (database == nullptr || i >= m_pinnedOIDs.size()) continue;
            if (database->Load(m_pinnedOIDs[i]) == leaf) unpin(leaf);
        }
        leaves.RemoveAll();
    };
    // The lists hold plain HPersist pointers. Only the list a leaf came from tells its node type,
    // so each call brings its own cast.
    release(m_spotLeaves, [](HPersist* leaf) { static_cast<HSpotNode*>(leaf)->ReleasePin(); });
    release(m_regularLeaves,
            [](HPersist* leaf) { static_cast<HRegularNode*>(leaf)->ReleasePin(); });
    m_pinnedOIDs.clear();
}

void HCalendarCollection::Clear(const HDate& date) {
    // Must come before the lists are emptied or refilled, as it reads the leaves that are still
    // pinned.
    ReleasePins();
    m_dayList.RemoveAll();
    m_cursor = nullptr;
    m_gridItem = nullptr;
    m_date = date;
}

void HCalendarCollection::CheckList() {
    // With nothing held, nothing can be stale, whatever the stamp says.
    if (m_dayList.IsEmpty() && m_spotLeaves.IsEmpty() && m_regularLeaves.IsEmpty()) return;
    if (m_owner == nullptr || m_owner->GetTreeStamp() == m_stamp) return;
    // The entries changed: items (and the leaves pinned for them) may have
    // been freed with a removed entry or node, so none is touched. A leaf
    // that still exists keeps its pin until the database drops it.
    m_spotLeaves.RemoveAll();
    m_regularLeaves.RemoveAll();
    m_pinnedOIDs.clear();
    m_dayList.RemoveAll();
    // The grid cursor and slot times stay. A running grid goes on to its end hour without naming
    // further items, while a plain iteration simply ends.
    m_cursor = nullptr;
    m_gridItem = nullptr;
}

HPersist* HCalendarCollection::LoadEvent(HCalendarItem* item) {
    if (item == nullptr || m_owner == nullptr) return nullptr;
    return hbtree::FetchItemObject(item, m_owner->GetDatabase());
}

HPersist* HCalendarCollection::LoadedEvent(HCalendarItem* item) {
    // An item with no object pointer is passed over, not fetched, so the banner tests do not load
    // a whole day's events.
    if (item == nullptr || item->object == nullptr) return nullptr;
    return LoadEvent(item);
}

bool HCalendarCollection::IsBanner(HCalendarItem* item) {
    HPersist* event = LoadedEvent(item);
    if (event == nullptr) return false;
    const HValue& banner = event->GetValue("Banner");
    return !banner.IsEmpty() && banner.GetInt() == 1;
}

// --- Name interface -----------------------------------------------------------

const HValue& HCalendarCollection::GetValue(const char* name) {
    const bool has = NameIs(name, "HasBanner");
    if (!has && !NameIs(name, "BannersCount")) return HValue::Empty;
    CheckList();
    int32_t count = 0;
    for (HPosition pos = m_dayList.GetHeadPosition(); pos != nullptr;) {
        if (IsBanner(static_cast<HCalendarItem*>(m_dayList.GetNext(pos)))) ++count;
    }
    // The returned reference is to a shared value that the next such query overwrites, so a caller
    // must copy what it wants to keep.
    SharedResult.SetInt(has ? (count > 0 ? 1 : 0) : count);
    return SharedResult;
}

void HCalendarCollection::SetValue(const char* name, const HValue& value) {
    if (NameIs(name, "List")) {
        // Clearing both hours switches the next iteration back from the grid to the plain list.
        if (value.GetInt() != 0) m_setHour = m_endHour = HTime();
    } else if (NameIs(name, "SetHour") || NameIs(name, "EndHour")) {
        const int32_t hour = value.GetInt();
        // An hour outside the day is ignored: the grid must end.
        if (hour < 0 || hour > kMaxHour) return;
        if (NameIs(name, "SetHour")) {
            // The missing hour gets a default, since the grid needs both: SetHour 9 alone runs 9
            // to 20, EndHour 17 alone runs 8 to 17. The two are not compared; a start at or past
            // the end gives a grid with no steps.
            m_setHour = Hour(hour);
            if (!IsSet(m_endHour)) m_endHour = Hour(20);
        } else {
            m_endHour = Hour(hour);
            if (!IsSet(m_setHour)) m_setHour = Hour(8);
        }
    } else if (NameIs(name, "Unit")) {
        m_unit = SnapUnit(value.GetInt());
    } else if (NameIs(name, "EndTime")) {
        m_endTime = value.GetInt();
    } else if (NameIs(name, "AllEvents")) {
        // GetIterator and GetNext both read this, so it must be set before an iteration starts and
        // left alone until it ends.
        m_allEvents = value.GetInt();
    } else if (NameIs(name, "SearchText")) {
        SetSearchText(value.GetText());
        ParseText();
    }
}

void HCalendarCollection::RemoveValue(const char* name) {
    if (NameIs(name, "SetHour") || NameIs(name, "EndHour")) m_setHour = m_endHour = HTime();
}

HObject* HCalendarCollection::GetObject(const char* name) {
    if (NameIs(name, "SearchItems")) return &GetSearchItems();
    if (!NameIs(name, "Banner")) return nullptr;
    CheckList();
    for (HPosition pos = m_dayList.GetHeadPosition(); pos != nullptr;) {
        HCalendarItem* item = static_cast<HCalendarItem*>(m_dayList.GetNext(pos));
        if (IsBanner(item)) return WrapItem(item);
    }
    return nullptr;
}

// --- Collection and iterator ----------------------------------------------------

int32_t HCalendarCollection::GetCount() {
    CheckList();
    return m_dayList.GetCount();
}

int32_t HCalendarCollection::IsEmpty() {
    CheckList();
    return m_dayList.IsEmpty() ? 1 : 0;
}

int32_t HCalendarCollection::Contains(HObject* object) {
    HPersist* stored =
        object == nullptr ? nullptr : static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    // An ID of 0 means the object is not stored, and IDs can only be compared within one database.
    if (stored == nullptr || stored->GetOID() == 0 || m_owner == nullptr ||
        stored->GetDatabase() != m_owner->GetDatabase()) {
        return 0;
    }
    return ContainsOID(stored->GetOID());
}

int32_t HCalendarCollection::ContainsOID(uint32_t oid) {
    CheckList();
    for (HPosition pos = m_dayList.GetHeadPosition(); pos != nullptr;) {
        // Only IDs are compared and nothing is loaded, so an event that cannot be loaded still
        // counts as contained, though Lookup returns null for it.
        if (static_cast<HCalendarItem*>(m_dayList.GetNext(pos))->oid == oid) return 1;
    }
    return 0;
}

HObject* HCalendarCollection::Lookup(uint32_t oid) {
    CheckList();
    for (HPosition pos = m_dayList.GetHeadPosition(); pos != nullptr;) {
        HCalendarItem* item = static_cast<HCalendarItem*>(m_dayList.GetNext(pos));
        if (item->oid != oid) continue;
        return LoadEvent(item) == nullptr ? nullptr : WrapItem(item);
    }
    return nullptr;
}

HObject* HCalendarCollection::WrapItem(HCalendarItem* item) {
    HCalendarWrapper* wrapper = static_cast<HCalendarWrapper*>(GetWrapper());
    if (wrapper != nullptr) wrapper->SetItem(item);
    return wrapper;
}

HObject* HCalendarCollection::GetWrapper() {
    return m_owner == nullptr ? nullptr : &m_owner->GetWrapper();
}

bool HCalendarCollection::GridRunning() const { return IsSet(m_gridCursor); }

HIterator* HCalendarCollection::GetIterator() {
    CheckList();
    // Numbering runs once, on the first iterator after it was asked for; later iterators reuse the
    // numbers stored in the items.
    if (m_numbering == kNumberingDue) {
        NumberConflicts();
        m_numbering = kNumberingDone;
    }
    m_cursor = m_dayList.GetHeadPosition();
    m_gridItem = nullptr;
    m_firstSlotPending = 0;
    m_gridCursor = HTime();
    if (IsSet(m_setHour) && IsSet(m_endHour)) {
        // Must be set before a slot is taken: TakeSlot skips events that end at or before the
        // cursor.
        m_gridCursor = m_setHour;
        if (m_allEvents) {
            // GetNext advances before it wraps in this mode, so the slot taken here is marked as
            // not yet handed out.
            m_firstSlotPending = 1;
            NextSlotAll();
        } else {
            NextSlot();
        }
    }
    // The collection is its own iterator: a second GetIterator call restarts an iteration already
    // under way.
    return this;
}

// Leaves the cursor on the item found, not past it, so HasNext can be called repeatedly without
// losing an item.
bool HCalendarCollection::SeekListItem(bool search) {
    while (m_cursor != nullptr) {
        HCalendarItem* item = static_cast<HCalendarItem*>(m_dayList.GetAt(m_cursor));
        HPersist* event = LoadEvent(item);
        if (event != nullptr && (!search || IsMatch(event))) return true;
        m_dayList.GetNext(m_cursor);
    }
    return false;
}

int32_t HCalendarCollection::HasNext() {
    CheckList();
    if (GridRunning()) return m_gridCursor.Compare(m_endHour) < 0 ? 1 : 0;
    return SeekListItem(HasSearchText()) ? 1 : 0;
}

HObject* HCalendarCollection::GetNext() {
    CheckList();
    if (!GridRunning()) {
        // Here the item at the cursor is taken untested. HasNext does the skipping of unloadable
        // or unmatched events, so it must be called before each GetNext.
        if (m_cursor == nullptr) HTHROW(HInvalidArgumentException);
        return WrapItem(static_cast<HCalendarItem*>(m_dayList.GetNext(m_cursor)));
    }
    if (HasSearchText()) {
        if (!SeekListItem(true)) HTHROW(HInvalidArgumentException);
        return WrapItem(static_cast<HCalendarItem*>(m_dayList.GetNext(m_cursor)));
    }
    if (m_allEvents) {
        if (m_firstSlotPending) {
            m_firstSlotPending = 0;
            // The first slot is cut to the grid: an event from 7:00 to 9:00 in a grid starting at
            // 8 spans 8:00 to 9:00.
            return WrapSlot(m_gridItem, Later(m_slotStart, m_gridCursor),
                            Earlier(m_slotEnd, m_endHour));
        }
        // The cursor stays at the start hour while events remain. The call that finds none moves
        // it to m_endHour and returns a slot without an item, after which HasNext stops.
        NextSlotAll();
        return WrapSlot(m_gridItem, m_slotStart, Earlier(m_slotEnd, m_endHour));
    }
    const HTime c = m_gridCursor;
    HObject* wrapper;
    // Take a grid from 8 to 20, unit 30, with one event from 9:00 to 10:00. Step 8:00 gives a free
    // slot of span 2, 8:30 a span of 0, 9:00 the event with span 2, 9:30 again 0. At 10:00 no
    // event is left, so one free slot of span 20 reaches the end.
    if (c == m_setHour || c == m_slotEnd) {
        if (c == m_slotEnd) NextSlot();
        if (m_slotStart.Compare(c) > 0) {
            wrapper = WrapSlot(nullptr, c, m_slotStart);
        } else {
            // The next event may have begun inside the slot just finished, so it is shown from the
            // current step on.
            wrapper = WrapSlot(m_gridItem, Later(m_slotStart, c), Earlier(m_slotEnd, m_endHour));
        }
    } else if (c == m_slotStart) {
        wrapper = WrapSlot(m_gridItem, c, Earlier(m_slotEnd, m_endHour));
    } else {
        // This step lies inside a slot already given out, so its span is 0.
        wrapper = WrapSlot(nullptr, c, c);
    }
    m_gridCursor = AddUnit(c, m_unit);
    return wrapper;
}

// --- Conflicts and the hour grid --------------------------------------------------

void HCalendarCollection::NumberConflicts() {
    // Each item is compared with those before it. With 9:00-11:00, 10:00-12:00 and 11:30-13:00 the
    // second overlaps the first, giving 1 and 2, and the third overlaps only the second, giving 3.
    // An item without overlap keeps 0.
    HDateTime rStart, rEnd, gStart, gEnd;
    for (HPosition pos = m_dayList.GetHeadPosition(); pos != nullptr;) {
        HCalendarItem* r = static_cast<HCalendarItem*>(m_dayList.GetAt(pos));
        HPosition earlier = m_dayList.GetHeadPosition();
        const HPosition here = pos;
        m_dayList.GetNext(pos);
        r->conflict = 0;
        if (!IsSet(r->start.time)) continue;
        Effective(r, m_date, rStart, rEnd);
        while (earlier != here) {
            HCalendarItem* g = static_cast<HCalendarItem*>(m_dayList.GetNext(earlier));
            if (!IsSet(g->start.time)) continue;
            Effective(g, m_date, gStart, gEnd);
            // Only the earlier item's end is tested, which needs a list in order of start. Equal
            // starts overlap even without an end time; an end equal to the next start does not.
            const bool overlap = gStart.Compare(rStart) == 0 ||
                                 (IsSet(g->end.time) && rStart.Compare(gEnd) < 0);
            if (!overlap) continue;
            if (g->conflict == 0) g->conflict = 1;
            if (r->conflict <= g->conflict) r->conflict = g->conflict + 1;
        }
    }
}

bool HCalendarCollection::TakeSlot(bool roundEndUp) {
    // Cleared first, so a failed search leaves no item, while the slot times keep their old
    // values.
    m_gridItem = nullptr;
    while (m_cursor != nullptr) {
        HCalendarItem* item = static_cast<HCalendarItem*>(m_dayList.GetNext(m_cursor));
        if (LoadEvent(item) == nullptr || !IsSet(item->start.time)) continue;
        const bool oneOff = item->IsRegular() == 0;
        // A one-off item begun on another day fills this day from 0:00. A repeating item's dates
        // do not count here, as it occurs on the day itself.
        const HTime start = oneOff && item->start.date != m_date
                                ? Hour(0)
                                : RoundDown(item->start.time, m_unit);
        if (m_endHour.Compare(start) <= 0) {
            // Ends the whole search: in a list ordered by start, later items would not fit before
            // the end hour either.
            m_cursor = nullptr;
            return false;
        }
        HTime end = start;
        if (oneOff && item->end.date != m_date) {
            end = Hour(24);
        } else if (IsSet(item->end.time)) {
            // With unit 30, an end of 9:50 becomes 10:00 rounded up and 9:30 rounded down.
            end = roundEndUp ? RoundUp(item->end.time, m_unit) : RoundDown(item->end.time, m_unit);
        }
        // Covers items without an end time and short ones: 9:10 to 9:20 rounded down is 9:00 to
        // 9:00, so it gets one unit, to 9:30.
        if (end.Compare(start) <= 0) end = AddUnit(start, m_unit);
        // An event that ends by the cursor is passed over for good; in the stepped grid that
        // includes one lying wholly inside the slot before.
        if (end.Compare(m_gridCursor) > 0) {
            m_slotStart = start;
            m_slotEnd = end;
            m_gridItem = item;
            return true;
        }
    }
    return false;
}

void HCalendarCollection::NextSlot() {
    // An empty slot at the end hour makes GetNext treat the remaining time as one free stretch.
    if (!TakeSlot(true)) m_slotStart = m_slotEnd = m_endHour;
}

void HCalendarCollection::NextSlotAll() {
    // The slot keeps its times: the element after the last event carries
    // them (templates may rely on that trailing element).
    if (!TakeSlot(false)) m_gridCursor = m_endHour;
}

HObject* HCalendarCollection::WrapSlot(HCalendarItem* item, const HTime& from, const HTime& to) {
    HCalendarWrapper* wrapper = static_cast<HCalendarWrapper*>(GetWrapper());
    if (wrapper == nullptr) return nullptr;
    if (item != nullptr) {
        wrapper->SetItem(item);
    } else {
        wrapper->SetRange(from, to);
    }
    // The span counts units: 9:30 to 11:00 with unit 30 is 2 * 2 + (0 - 30) / 30 = 3. The item
    // itself keeps its own times; from and to only shape its span.
    wrapper->SetSpan((to.hour - from.hour) * (60 / m_unit) + (to.minute - from.minute) / m_unit);
    return wrapper;
}
