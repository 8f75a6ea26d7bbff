/*
 * Answers "which items of this day belong to this owner" from a small cache of days instead of a
 * fresh look-up. FillDay is the way in: it drops outdated days, has Build read a date on its
 * second request, and copies the owner's items into the calendar map's collection. A cached day
 * holds bare item pointers, which rely on the tree leaves it keeps pinned; Release gives those
 * pins back and must run before a day is dropped.
 */
#include "QorinObject/Schedule/internal/HOwnerDayIndex.h"

#include <algorithm>

#include "QorinObject/Schedule/HCalendarCollection.h"
#include "QorinObject/Schedule/HCalendarItem.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "QorinObject/Schedule/HRegularMap.h"
#include "QorinObject/Schedule/HSpotMap.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HBTreeMap.h"
#include "odb/HChangeCount.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"

namespace {

void Pin(HPersist* leaf, bool regular) {
    // The cast is unchecked, so the flag must name the leaf's real class; Build records it for
    // each leaf, and Unpin must get the same one.
    if (regular) {
        static_cast<HRegularNode*>(leaf)->AddPin();
    } else {
        static_cast<HSpotNode*>(leaf)->AddPin();
    }
}

void Unpin(HPersist* leaf, bool regular) {
    if (regular) {
        static_cast<HRegularNode*>(leaf)->ReleasePin();
    } else {
        static_cast<HSpotNode*>(leaf)->ReleasePin();
    }
}

}  // namespace

HOwnerDayIndex::~HOwnerDayIndex() = default;

bool HOwnerDayIndex::IsCurrent() const {
    // The change count is not tied to one calendar, so a counted change elsewhere also outdates
    // the days held here.
    return m_treeStamp == m_calendar->GetTreeStamp() && m_changeCount == odb_changes::GetCount();
}

void HOwnerDayIndex::Release(Day& day) {
    HDatabase* database = m_calendar->GetDatabase();
    // A leaf is unpinned only while the database still holds that very node
    // under its ID; only the recorded ID is read before that check.
    for (const Leaf& leaf : day.leaves) {
        if (database != nullptr && database->Load(leaf.oid) == leaf.node) {
            Unpin(leaf.node, leaf.regular);
        }
    }
    day.leaves.clear();
    // The items live in the leaves just unpinned, so their pointers must go too.
    day.items.clear();
    day.owners.clear();
}

void HOwnerDayIndex::Clear() {
    for (auto& day : m_days) Release(*day);
    m_days.clear();
    // After a change, a date must again be asked for twice before it is built.
    m_askedOnce.clear();
}

HOwnerDayIndex::Day* HOwnerDayIndex::Find(const HDate& date) {
    for (auto& day : m_days) {
        if (day->date.Compare(date) == 0) return day.get();
    }
    return nullptr;
}

HOwnerDayIndex::Day* HOwnerDayIndex::Build(const HDate& date) {
    HValue key;
    key.SetDate(date);
    const uint64_t countBefore = odb_changes::GetCount();
    // The qualified name calls HCalendarMap's own Lookup, bypassing an override in a derived
    // class.
    auto* list = static_cast<HCalendarCollection*>(m_calendar->HCalendarMap::Lookup(key));
    if (list == nullptr) return nullptr;
    auto day = std::make_unique<Day>();
    day->date = date;
    // The leaves the look-up pinned hold every listed item.
    auto takeLeaves = [&](HPtrList& leaves, bool regular) {
        for (HPosition pos = leaves.GetHeadPosition(); pos != nullptr;) {
            auto* leaf = static_cast<HPersist*>(leaves.GetNext(pos));
            Pin(leaf, regular);
            day->leaves.push_back(Leaf{leaf, leaf->GetOID(), regular});
        }
    };
    takeLeaves(list->GetSpotLeaves(), false);
    takeLeaves(list->GetRegularLeaves(), true);
    HDatabase* database = m_calendar->GetDatabase();
    HPtrList& items = list->GetDayList();
    day->items.reserve(static_cast<size_t>(items.GetCount()));
    day->owners.reserve(static_cast<size_t>(items.GetCount()));
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HCalendarItem*>(items.GetNext(pos));
        HPersist* event = hbtree::FetchItemObject(item, database);
        // A skipped item takes no position, so positions stay equal to indexes in day->items.
        if (event == nullptr) continue;
        const uint64_t position = day->items.size();
        day->items.push_back(item);
        for (const char* name : {"Users", "Facilities"}) {
            HObject* members = event->GetObject(name);
            auto* vector = AsVector(members);
            if (vector == nullptr) continue;
            const int32_t count = vector->GetCount();
            for (int32_t i = 0; i < count; ++i) {
                const HValue& value = vector->GetAt(i);
                if (value.IsEmpty()) continue;
                // The owner fills the upper 32 bits and the position the lower: owner 7 at
                // position 2 gives 0x700000002. Sorting thus groups by owner and keeps the day's
                // order within each group.
                day->owners.push_back(static_cast<uint64_t>(value.GetDWord()) << 32 | position);
            }
        }
    }
    std::sort(day->owners.begin(), day->owners.end());
    // An ID listed twice by one event gives its item once.
    day->owners.erase(std::unique(day->owners.begin(), day->owners.end()), day->owners.end());
    if (odb_changes::GetCount() != countBefore) {
        // Something changed while the day was read: the other days may be
        // out of date.
        for (auto& other : m_days) Release(*other);
        m_days.clear();
    }
    // Both stamps are taken after reading, so changes counted during the read do not outdate the
    // new day at once.
    m_treeStamp = m_calendar->GetTreeStamp();
    m_changeCount = odb_changes::GetCount();
    m_days.push_back(std::move(day));
    // The Day is held by a unique_ptr, so this pointer stays good when m_days grows or moves its
    // elements.
    return m_days.back().get();
}

// False means the collection was not filled with the owner's items; true may also mean that the
// owner has none that day.
bool HOwnerDayIndex::FillDay(const HDate& date, uint32_t owner) {
    if (!date.IsValid()) return false;
    if (!IsCurrent()) {
        Clear();
        m_treeStamp = m_calendar->GetTreeStamp();
        m_changeCount = odb_changes::GetCount();
    }
    Day* day = Find(date);
    if (day == nullptr) {
        auto asked = std::find_if(m_askedOnce.begin(), m_askedOnce.end(),
                                  [&](const HDate& d) { return d.Compare(date) == 0; });
        // The first request only notes the date, so a day asked for once never costs a build. When
        // the notes are full, the earliest makes room.
        if (asked == m_askedOnce.end()) {
            if (m_askedOnce.size() >= kMaxDays) m_askedOnce.erase(m_askedOnce.begin());
            m_askedOnce.push_back(date);
            return false;
        }
        m_askedOnce.erase(asked);
        // Room is made before building, by dropping the day with the lowest use number.
        if (m_days.size() >= kMaxDays) {
            auto oldest = std::min_element(m_days.begin(), m_days.end(), [](const auto& a, const auto& b) {
                return a->lastUse < b->lastUse;
            });
            Release(**oldest);
            m_days.erase(oldest);
        }
        day = Build(date);
        if (day == nullptr) return false;
    }
    day->lastUse = ++m_uses;
    HCalendarCollection& list = m_calendar->GetCollection();
    // Numbering that is off stays off; otherwise it is marked due, as the list gets new content.
    if (list.GetNumbering() != HCalendarCollection::kNumberingOff) {
        list.SetNumbering(HCalendarCollection::kNumberingDue);
    }
    list.Clear(date);
    // For owner 7 the search starts at 7 << 32, the lowest key that owner can have, and the loop
    // stops at the first key with another upper half.
    const uint64_t first = static_cast<uint64_t>(owner) << 32;
    for (auto at = std::lower_bound(day->owners.begin(), day->owners.end(), first);
         at != day->owners.end() && (*at >> 32) == owner; ++at) {
        list.GetDayList().AddTail(day->items[static_cast<size_t>(*at & 0xFFFFFFFFu)]);
    }
    // Set last, marking the refilled list with the tree's present stamp.
    list.SetStamp(m_calendar->GetTreeStamp());
    return true;
}
