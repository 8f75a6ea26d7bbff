/*
 * Turns the calendar element the wrapper currently points at into values for page templates.
 * SetItem or SetRange first fixes the item and its two time values, and SetItem also records the
 * owner's tree stamp. GetItem checks that stamp before the pointer is used, and the other methods
 * reach the item through it. GetValue tries the table of general names, then the table for
 * repeating items, and last the item's event. The numbers, texts and dates computed here share a
 * single result object, so a caller has to copy one before asking for the next.
 */
#include "QorinObject/Schedule/HCalendarWrapper.h"

#include <cstdio>

#include "QorinObject/Schedule/HCalendarCollection.h"
#include "QorinObject/Schedule/HCalendarItem.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "VESKTools/HNameTable.h"
#include "VESKTools/HString.h"
#include "odb/HBTreeMap.h"

namespace {

bool NameIs(const char* name, const char* known) { return HStrCmpNoCase(name, known) == 0; }

// Returns a reference to the one shared object, not a fresh value. Two results held at once would
// both show the later one.
const HValue& IntResult(int32_t value) {
    HObject::SharedResult.SetInt(value);
    return HObject::SharedResult;
}

const HValue& TextResult(const char* text) {
    HObject::SharedResult.SetCString(text);
    return HObject::SharedResult;
}

const HValue& DateResult(const HDate& date) {
    HObject::SharedResult.SetDate(date);
    return HObject::SharedResult;
}

}  // namespace

HCalendarWrapper::~HCalendarWrapper() = default;

// The stamps are compared before anything reads through m_item, because a changed tree may have
// freed the item. Once dropped, the item stays null until SetItem is called again. Without an
// owner there is no stamp to compare, so the pointer is returned as it was set.
HCalendarItem* HCalendarWrapper::GetItem() {
    if (m_item == nullptr) return nullptr;
    if (m_owner != nullptr && m_owner->GetTreeStamp() != m_stamp) m_item = nullptr;
    return m_item;
}

// Goes through GetItem, so an outdated item gives null here instead of a fetch through a dangling
// pointer. SetValue, RemoveValue, GetObject and Invoke inherit this check by calling GetEvent.
HPersist* HCalendarWrapper::GetEvent() {
    HCalendarItem* item = GetItem();
    if (item == nullptr) return nullptr;
    return hbtree::FetchItemObject(item, m_owner == nullptr ? nullptr : m_owner->GetDatabase());
}

void HCalendarWrapper::SetItem(HCalendarItem* item) {
    m_item = item;
    // Taken together with the pointer: a stamp from an earlier item would make GetItem drop the
    // new one at once if the trees had changed in between.
    m_stamp = m_owner == nullptr ? 0 : m_owner->GetTreeStamp();
    if (item == nullptr) {
        m_setTime.SetEmpty();
        m_endTime.SetEmpty();
    } else if (item->IsRegular()) {
        m_setTime.SetTime(item->start.time);
        m_endTime.SetTime(item->end.time);
    } else {
        m_setTime.SetDateTime(item->start);
        m_endTime.SetDateTime(item->end);
    }
}

// With the item null, the names that need one come back empty or 0, while "SetTime" and "EndTime"
// carry the range. Both ends get the same date. The stamp can stay as it is, since GetItem returns
// before comparing it when there is no item.
void HCalendarWrapper::SetRange(const HTime& from, const HTime& to) {
    m_item = nullptr;
    const HDate date = m_owner == nullptr ? HDate() : m_owner->GetCollection().GetDate();
    m_setTime.SetDateTime(HDateTime(date, from));
    m_endTime.SetDateTime(HDateTime(date, to));
}

uint32_t HCalendarWrapper::GetOID() {
    HCalendarItem* item = GetItem();
    return item == nullptr ? 0 : item->oid;
}

// Chooses the text by how the item's dates relate to the calendar's current date, and shows the
// end only when the end time flag is set. Take an item from 3/4 22:00 to 3/6 9:30. With the flag
// it reads "22:00-3/6" on 3/4, "3/4-3/6" on 3/5 and "3/4-9:30" on 3/6; without it, "22:00", "3/4-"
// and "3/4-". The item must not be null, which Time ensures through Timed.
void HCalendarWrapper::FormatTime(HCalendarItem* item, char* out, int32_t size) {
    const HDateTime& s = item->start;
    const HDateTime& e = item->end;
    const HDate today = m_owner == nullptr ? HDate() : m_owner->GetCollection().GetDate();
    const bool full = m_owner != nullptr && m_owner->GetCollection().GetEndTimeFlag() != 0;
    // Tested first, so an item without an end time shows its start alone, such as "9:05", whatever
    // the dates and the flag are.
    if (!e.time.IsValid()) {
        std::snprintf(out, size, "%d:%02d", s.time.hour, s.time.minute);
    } else if (s.date.Compare(e.date) == 0) {
        if (full) {
            std::snprintf(out, size, "%d:%02d-%d:%02d", s.time.hour, s.time.minute, e.time.hour,
                          e.time.minute);
        } else {
            std::snprintf(out, size, "%d:%02d", s.time.hour, s.time.minute);
        }
    } else if (s.date.Compare(today) == 0) {
        if (full) {
            std::snprintf(out, size, "%d:%02d-%d/%d", s.time.hour, s.time.minute, e.date.month,
                          e.date.day);
        } else {
            std::snprintf(out, size, "%d:%02d", s.time.hour, s.time.minute);
        }
    } else if (e.date.Compare(today) == 0) {
        if (full) {
            std::snprintf(out, size, "%d/%d-%d:%02d", s.date.month, s.date.day, e.time.hour,
                          e.time.minute);
        } else {
            std::snprintf(out, size, "%d/%d-", s.date.month, s.date.day);
        }
    } else if (full) {
        std::snprintf(out, size, "%d/%d-%d/%d", s.date.month, s.date.day, e.date.month,
                      e.date.day);
    } else {
        std::snprintf(out, size, "%d/%d-", s.date.month, s.date.day);
    }
}

// Counts the days of the listed window that the item covers, both end dates included. With a
// window of 7 days from 3/10 and an item from 3/8 to 3/12, the days 3/10, 3/11 and 3/12 match and
// the result is 3. A window of zero or fewer days gives 0.
int32_t HCalendarWrapper::CountDateSpan(HCalendarItem* item) {
    if (m_owner == nullptr) return 0;
    // The window comes from a template value: bounded so that a huge "Days"
    // cannot keep the request walking days.
    int32_t days = m_owner->GetDays();
    if (days > kMaxSpanDays) days = kMaxSpanDays;
    HDate day = m_owner->GetCollection().GetDate();
    int32_t count = 0;
    // The validity test ends the walk if NextDay leaves the range of valid dates.
    for (int32_t i = 0; i < days && day.IsValid(); ++i) {
        if (item->start.date.Compare(day) <= 0 && item->end.date.Compare(day) >= 0) ++count;
        day.NextDay();
    }
    return count;
}

// The computed names' handlers: those any wrapper answers (with or without
// an item) and those only a repeating item has.
struct HCalendarWrapperValues {
    // The null test comes first, so handlers may pass a missing item straight in. An item counts
    // as timed by its start alone; the end time plays no part.
    static bool Timed(HCalendarItem* item) { return item != nullptr && item->start.time.IsValid(); }

    // Gives list markup just for an item without a start time. A free range has no item and stays
    // empty, so it is not mistaken for an all-day entry.
    static const HValue& OverDay(HCalendarWrapper&, HCalendarItem* item) {
        if (item == nullptr || Timed(item)) return HValue::Empty;
        return TextResult("<li>");
    }

    static const HValue& Time(HCalendarWrapper& wrapper, HCalendarItem* item) {
        if (!Timed(item)) return HValue::Empty;
        char text[64];
        wrapper.FormatTime(item, text, sizeof text);
        return TextResult(text);
    }

    static const HValue& SetTime(HCalendarWrapper& wrapper, HCalendarItem*) {
        return wrapper.m_setTime;
    }

    static const HValue& EndTime(HCalendarWrapper& wrapper, HCalendarItem*) {
        return wrapper.m_endTime;
    }

    static const HValue& Critical(HCalendarWrapper&, HCalendarItem* item) {
        return IntResult(Timed(item) ? 1 : 0);
    }

    static const HValue& Span(HCalendarWrapper& wrapper, HCalendarItem*) {
        return IntResult(wrapper.m_span);
    }

    static const HValue& DateSpan(HCalendarWrapper& wrapper, HCalendarItem* item) {
        if (item == nullptr) return HValue::Empty;
        return IntResult(wrapper.CountDateSpan(item));
    }

    static const HValue& Conflict(HCalendarWrapper&, HCalendarItem* item) {
        return IntResult(item != nullptr && item->conflict != 0);
    }

    // Stored values 0 and 1 both give 0, and from 2 on the result is one less, so 3 gives 2.
    // Conflict still reports 1 for a stored 1, which lets a template tell that case from no
    // conflict.
    static const HValue& ConflictPos(HCalendarWrapper&, HCalendarItem* item) {
        return IntResult(item != nullptr && item->conflict >= 2 ? item->conflict - 1 : 0);
    }

    static const HValue& IsRegular(HCalendarWrapper&, HCalendarItem* item) {
        return IntResult(item != nullptr && item->IsRegular() ? 1 : 0);
    }

    // This handler and those below take a reference, because GetValue calls them only after it has
    // found a repeating item.
    static const HValue& Regular(HRegularItem&) { return TextResult("*"); }
    static const HValue& SetDate(HRegularItem& item) { return DateResult(item.repeatStart); }
    static const HValue& EndDate(HRegularItem& item) { return DateResult(item.repeatEnd); }
    static const HValue& Limit(HRegularItem& item) { return IntResult(item.IsBounded() ? 1 : 0); }

    // A kind without a name (only a stored one can be out of range) has none.
    static const HValue& KindText(const char* text) {
        return text == nullptr ? HValue::Empty : TextResult(text);
    }

    static const HValue& Type(HRegularItem& item) { return KindText(GetRepeatKindName(item.kind)); }

    static const HValue& TypeOmit(HRegularItem& item) {
        return KindText(GetRepeatKindLetter(item.kind));
    }

    static const HValue& Day(HRegularItem& item) { return IntResult(item.value); }
};

namespace {

struct ItemValue {
    const char* name;
    const HValue& (*get)(HCalendarWrapper& wrapper, HCalendarItem* item);
};

// These handlers can be called with a null item, so each one either tests it or ignores it. A name
// listed here hides a value of the same name in the event.
constexpr ItemValue kItemValues[] = {
    {"OverDay", HCalendarWrapperValues::OverDay},
    {"Time", HCalendarWrapperValues::Time},
    {"SetTime", HCalendarWrapperValues::SetTime},
    {"EndTime", HCalendarWrapperValues::EndTime},
    {"Critical", HCalendarWrapperValues::Critical},
    {"Span", HCalendarWrapperValues::Span},
    {"DateSpan", HCalendarWrapperValues::DateSpan},
    {"Conflict", HCalendarWrapperValues::Conflict},
    {"ConflictPos", HCalendarWrapperValues::ConflictPos},
    {"IsRegular", HCalendarWrapperValues::IsRegular},
};

struct RegularValue {
    const char* name;
    const HValue& (*get)(HRegularItem& item);
};

// "LimitDate" and "EndDate" share one handler and give the same date. For a one-off item this
// table is skipped, so a name such as "Day" then goes to the event.
constexpr RegularValue kRegularValues[] = {
    {"Regular", HCalendarWrapperValues::Regular},
    {"SetDate", HCalendarWrapperValues::SetDate},
    {"EndDate", HCalendarWrapperValues::EndDate},
    {"LimitDate", HCalendarWrapperValues::EndDate},
    {"Limit", HCalendarWrapperValues::Limit},
    {"Type", HCalendarWrapperValues::Type},
    {"TypeOmit", HCalendarWrapperValues::TypeOmit},
    {"Day", HCalendarWrapperValues::Day},
};

}  // namespace

const HValue& HCalendarWrapper::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    // Read first for every name: it forgets an item the owner's trees have
    // dropped since.
    HCalendarItem* item = GetItem();
    // The lookup table is static, so it is built on the first call and shared by all wrappers.
    static const HNameTable<ItemValue> itemValues(kItemValues);
    if (const ItemValue* value = itemValues.Find(name)) return value->get(*this, item);
    if (item == nullptr) return HValue::Empty;
    // A one-off item's event answers the repeating names itself.
    if (item->IsRegular()) {
        static const HNameTable<RegularValue> regularValues(kRegularValues);
        if (const RegularValue* value = regularValues.Find(name)) {
            // The cast is unchecked and relies on IsRegular being true only for objects that
            // really are HRegularItem.
            return value->get(*static_cast<HRegularItem*>(item));
        }
    }
    HPersist* event = GetEvent();
    return event == nullptr ? HValue::Empty : event->GetValue(name);
}

void HCalendarWrapper::SetValue(const char* name, const HValue& value) {
    HPersist* event = GetEvent();
    if (event != nullptr) event->SetValue(name, value);
}

void HCalendarWrapper::RemoveValue(const char* name) {
    HPersist* event = GetEvent();
    if (event != nullptr) event->RemoveValue(name);
}

HObject* HCalendarWrapper::GetObject(const char* name) {
    HPersist* event = GetEvent();
    if (event == nullptr) return nullptr;
    // Tested after the event is known to exist, so "Inner" gives null when there is no item or the
    // event does not load.
    if (name != nullptr && NameIs(name, "Inner")) return event;
    return event->GetObject(name);
}

const HValue& HCalendarWrapper::Invoke(const char* name, HVector* args) {
    // "View" is handled before the event is fetched, so it also works for a free range. ViewItem
    // then receives a null item and has to take the times from the wrapper passed with it.
    if (name != nullptr && NameIs(name, "View")) {
        if (m_owner == nullptr) return HValue::Empty;
        return m_owner->ViewItem(GetItem(), this, args);
    }
    HPersist* event = GetEvent();
    return event == nullptr ? HValue::Empty : event->Invoke(name, args);
}
