/*
 * Stores, finds and clears short texts that a user attaches to calendar events. A banner's text
 * sits in one record with its date as a prefix, a repeating event's in the record of each date,
 * and a one-off event's both there and in an entry under its ID. GetDateMark is more than a read:
 * it brings stored dates up to the date asked for, moves a one-off event's mark between date
 * records, and takes over a mark from a split parent. The two copies for a one-off event have to
 * change together, since the entry's date tells which record holds the other one.
 */
#include "QorinObject/Schedule/HDateMarks.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HDWordMap.h"
#include "odb/HDateMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "odb/HValues.h"

using schedule_steps::DateValue;

namespace {

// The map when it is of exactly the stored class asked for.
template <class M>
M* MapOfClass(HObject* object, const char* className) {
    // The cast alone would also accept a class derived from M, so the stored class name has to
    // match exactly too. A null object gives null.
    M* map = dynamic_cast<M*>(object);
    return map != nullptr && std::strcmp(map->GetClassName(), className) == 0 ? map : nullptr;
}

HDateMap* DateMapOf(HObject* object) { return MapOfClass<HDateMap>(object, "DateMap"); }

HDWordMap* EventMapOf(HObject* object) { return MapOfClass<HDWordMap>(object, "DWordMap"); }

// An ID above 2147483647 becomes a negative key. Adding, looking up and removing must all build
// the key here, or they would not meet on the same entry.
HValue IdKey(uint32_t id) { return HValue(static_cast<int32_t>(id)); }

// For 5 March 2024 and the mark "Hi" the result is "da.2024.3.5:Hi". The head needs at most 40
// bytes even with three numbers of 11 characters, so it fits the buffer; the mark is appended
// outside it and may be of any length.
std::string BannerText(const HDate& date, const char* mark) {
    char head[48];
    std::snprintf(head, sizeof head, "da.%d.%d.%d:", date.year, date.month, date.day);
    return std::string(head) + mark;
}

// The date before the first ":" of a banner item, read as a value text;
// false when there is no ":".
bool SplitBannerText(const char* text, HDate& date, std::string& mark) {
    // The first colon ends the date, so a mark may contain colons itself: "da.2024.3.5:10:30 call"
    // gives the mark "10:30 call". A head that does not read as a date still returns true, with a
    // default date and the mark intact.
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) return false;
    HValue head;
    head.SetText(text, static_cast<int32_t>(colon - text));
    date = head.GetType() == HValue::TYPE_DATE ? head.GetDate() : HDate();
    mark.assign(colon + 1);
    return true;
}

// Accepts both forms an event arrives in: a stored event is used directly, and a calendar wrapper
// hands out its event under "Inner".
HTarget* StoredEventOf(HObject* event) {
    if (event == nullptr) return nullptr;
    if (HTarget* target = AsTarget(event)) return target;
    return AsTarget(event->GetObject("Inner"));
}

// The first ID of object's "DeletedSplitParents" with an item in record.
uint32_t DeletedParentIn(HObject* object, HRecord* record) {
    HVector* list = AsVector(object->GetObject("DeletedSplitParents"));
    for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        const uint32_t id = list->GetAt(i).GetDWord();
        // List order decides when several IDs have an item. Zero IDs are skipped because the
        // callers use 0 for "not found".
        if (id != 0 && record->HasItem(id)) return id;
    }
    return 0;
}

void RemoveEventEntry(uint32_t eventID) {
    HDWordMap* map = EventMapOf(GetMarkEventMap());
    // Looks the key up first, so RemoveKey runs only for an entry that exists.
    if (map != nullptr && map->Lookup(IdKey(eventID)) != nullptr) map->RemoveKey(IdKey(eventID));
}

}  // namespace

HRecord* GetDateMarkRecord(const HDate& date, bool create) {
    HObject* container = GetMarkDateMap();
    HDateMap* map = DateMapOf(container);
    if (map == nullptr || !date.IsValid()) return nullptr;
    const HValue key = DateValue(date);
    if (HDateItem* item = map->FindFirst(key)) {
        return AsRecord(hbtree::FetchItemObject(item, map->GetDatabase()));
    }
    if (!create) return nullptr;
    HObject* record = NewObjectOfClass("Record", container);
    if (record == nullptr || !map->Add(key, record)) return nullptr;
    // The record is fetched back through the map after Add, so a new record reaches the caller the
    // same way as one that was already there.
    HDateItem* item = map->FindFirst(key);
    return item == nullptr ? nullptr : AsRecord(hbtree::FetchItemObject(item, map->GetDatabase()));
}

HObject* GetEventMarkObject(uint32_t eventID, bool create) {
    HObject* container = GetMarkEventMap();
    HDWordMap* map = EventMapOf(container);
    if (map == nullptr) return nullptr;
    const HValue key = IdKey(eventID);
    if (HObject* found = map->Lookup(key)) return found;
    if (!create) return nullptr;
    HObject* object = NewObjectOfClass("Object", container);
    if (object == nullptr || !map->Add(key, object)) return nullptr;
    return map->Lookup(key);
}

int32_t SetDateMark(const HDate& date, uint32_t eventID, bool banner, bool repeating,
                    const char* mark) {
    if (eventID == 0 || !date.IsValid()) HTHROW(HServerException, 501);
    // A null mark counts as a removal, so the branches that store a text can use the pointer
    // without testing it again.
    const bool remove = mark == nullptr || *mark == '\0';
    if (banner) {
        HRecord* record = AsRecord(GetMarkRecord());
        if (record == nullptr) HTHROW(HServerException, 501);
        if (remove) {
            record->RemoveItem(eventID);
        } else {
            record->SetItem(eventID, HValue(HString(BannerText(date, mark).c_str())));
        }
        return 1;
    }
    // Only a one-off event gets an entry by ID, which later lets GetDateMark find its mark after
    // the event has moved. A repeating event has many dates, so a single last date would not
    // describe it, and just the date record below is written.
    if (!repeating) {
        if (remove) {
            RemoveEventEntry(eventID);
        } else {
            HObject* object = GetEventMarkObject(eventID, true);
            if (object == nullptr) HTHROW(HServerException, 501);
            object->SetValue("Date", DateValue(date));
            object->SetValue("Mark", HValue(HString(mark)));
        }
    }
    HRecord* record = GetDateMarkRecord(date, true);
    if (record == nullptr) HTHROW(HServerException, 501);
    if (remove) {
        record->RemoveItem(eventID);
    } else {
        record->SetItem(eventID, HValue(HString(mark)));
    }
    return 1;
}

int32_t GetDateMark(const HDate& date, HObject* event, HString& out) {
    out = "";
    if (!date.IsValid() || event == nullptr) return 0;
    const uint32_t id = event->GetOID();
    if (id == 0) return 0;
    if (event->GetValue("Banner").GetInt() != 0) {
        HRecord* record = AsRecord(GetMarkRecord());
        if (record == nullptr || !record->HasItem(id)) return 0;
        const HString text = record->GetItem(id).GetText();
        HDate marked;
        std::string mark;
        if (!SplitBannerText(text.GetText(), marked, mark)) return 0;
        out = mark.c_str();
        // The prefix is renewed to the date asked for whenever it differs. PurgeDateMarks judges a
        // banner by this prefix, so one that is still being displayed keeps a recent date.
        if (marked != date) {
            record->SetItem(id, HValue(HString(BannerText(date, mark.c_str()).c_str())));
        }
        return mark.empty() ? 0 : 1;
    }
    HObject* entry = nullptr;
    // A repeating event leaves entry null on purpose and goes on to the date record.
    if (event->GetValue("IsRegular").GetInt() == 0) entry = GetEventMarkObject(id, false);
    if (entry == nullptr) {
        HRecord* record = GetDateMarkRecord(date, false);
        if (record == nullptr) return 0;
        if (record->HasItem(id)) {
            out = record->GetItem(id).GetText();
            return 1;
        }
        const uint32_t parent = FindSplitParentIn(event, record);
        if (parent == 0) return 0;
        // The text is copied before RemoveItem, since it belongs to the item being removed. The
        // mark then passes from the parent's ID to this event's ID in the same date record, so the
        // next call finds it directly without walking the parents.
        const HString mark = record->GetItem(parent).GetText();
        out = mark;
        record->RemoveItem(parent);
        HObject* object = GetEventMarkObject(id, true);
        if (object != nullptr) {
            object->SetValue("Date", DateValue(date));
            object->SetValue("Mark", HValue(mark));
        }
        record->SetItem(id, HValue(mark));
        return 1;
    }
    const HString mark = entry->GetValue("Mark").GetText();
    out = mark;
    const HValue& seen = entry->GetValue("Date");
    // The date is copied out here, because the entry's "Date" is overwritten below.
    const HDate old = seen.GetType() == HValue::TYPE_DATE ? seen.GetDate() : HDate();
    // The event has moved since its mark was last seen. With an entry dated 3 May and a call for
    // 10 May, the item leaves the record of 3 May, enters that of 10 May, and the entry's date
    // becomes 10 May.
    if (old != date) {
        HRecord* from = old.IsValid() ? GetDateMarkRecord(old, false) : nullptr;
        // Obtained before the old item is removed, so if there is no record for the new date, the
        // old one keeps its item.
        HRecord* to = GetDateMarkRecord(date, true);
        if (to == nullptr) return 0;
        if (from != nullptr) from->RemoveItem(id);
        to->SetItem(id, HValue(mark));
        entry->SetValue("Date", DateValue(date));
    }
    return 1;
}

// Checks the event's own list of deleted parents first, then climbs. At each step the living
// parent comes before the deleted parents listed on it, so the closest match wins. If C was split
// from B and B from A, and only A has an item, the first step finds nothing at B and the second
// returns A.
uint32_t FindSplitParentIn(HObject* event, HRecord* record) {
    if (record == nullptr) return 0;
    HTarget* current = StoredEventOf(event);
    if (current == nullptr) return 0;
    if (const uint32_t id = DeletedParentIn(current, record)) return id;
    // Starts with the event itself, so a chain that leads back to it ends the walk just as a
    // repeated parent does.
    std::set<uint32_t> seen{current->GetOID()};
    for (int32_t depth = 0; depth < kMaxSplitDepth; ++depth) {
        HTarget* parent = AsTarget(current->GetRelation("SplitParent"));
        if (parent == nullptr || !seen.insert(parent->GetOID()).second) return 0;
        if (record->HasItem(parent->GetOID())) return parent->GetOID();
        if (const uint32_t id = DeletedParentIn(parent, record)) return id;
        current = parent;
    }
    return 0;
}

namespace {

// The (date, record ID) entries of the date map from the first dated on or
// after from, in key order.
void CollectFrom(HBTreeNode<HDateItem>* node, const HDate& from,
                 std::vector<std::pair<HDate, uint32_t>>& out) {
    // Level 0 holds the entries; on higher levels each item leads to a child node, and one that
    // cannot be had is skipped. Dates and IDs are copied out, so the list stays usable while the
    // map is changed afterwards.
    HPtrList& items = node->GetItems().GetList();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HDateItem*>(items.GetNext(pos));
        if (node->GetLevel() == 0) {
            if (item->key.Compare(from) >= 0) out.emplace_back(item->key, item->oid);
        } else if (auto* child = node->GetChild(item)) {
            CollectFrom(child, from, out);
        }
    }
}

}  // namespace

int32_t PurgeDateMarks(const HDate& date) {
    HDateMap* map = DateMapOf(GetEventMarkRoot()->GetObject("DateMap"));
    if (map == nullptr) return 0;
    std::vector<std::pair<HDate, uint32_t>> entries;
    if (map->LoadRoot() && map->GetRoot() != nullptr) CollectFrom(map->GetRoot(), date, entries);
    std::vector<std::pair<HDate, uint32_t>> emptied;
    for (const auto& [key, oid] : entries) {
        HRecord* record = AsRecord(map->LookupItem(DateValue(key), oid));
        if (record == nullptr) continue;
        // The IDs are gathered first because RemoveItem changes the very list being walked.
        std::vector<uint32_t> ids;
        for (HPosition pos = record->GetItems().GetHeadPosition(); pos != nullptr;) {
            ids.push_back(record->GetItems().GetNext(pos)->id);
        }
        for (uint32_t id : ids) {
            HObject* entry = GetEventMarkObject(id, false);
            if (entry != nullptr) {
                const HValue& seen = entry->GetValue("Date");
                if (seen.GetType() == HValue::TYPE_DATE && seen.GetDate().Compare(date) > 0) {
                    continue;
                }
                RemoveEventEntry(id);
            }
            record->RemoveItem(id);
        }
        if (record->IsItemsEmpty()) emptied.emplace_back(key, oid);
    }
    // Emptied records are dropped by date and record ID together, so another record under the same
    // date is not touched.
    for (const auto& [key, oid] : emptied) map->RemoveEntry(DateValue(key), oid);
    if (HRecord* banners = AsRecord(GetEventMarkRoot()->GetObject("Record"))) {
        std::vector<uint32_t> old;
        for (HPosition pos = banners->GetItems().GetHeadPosition(); pos != nullptr;) {
            HValueItem* item = banners->GetItems().GetNext(pos);
            HDate marked;
            std::string mark;
            const HString text = item->value.GetText();
            // A banner whose prefix is not a valid date is kept, as its age cannot be told. With a
            // cutoff of 5 March, one dated 5 March goes and one dated 6 March stays.
            if (SplitBannerText(text.GetText(), marked, mark) && marked.IsValid() &&
                marked.Compare(date) <= 0) {
                old.push_back(item->id);
            }
        }
        for (uint32_t id : old) banners->RemoveItem(id);
    }
    return 1;
}
