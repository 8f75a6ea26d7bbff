#include "QorinObject/Schedule/HCalendarFollowNotifyList.h"

#include "QorinObject/Schedule/HFollowNotifyItems.h"
#include "QorinObject/Schedule/HNotifyReadMarks.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "odb/HObjectCasts.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

int32_t Seconds(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

HObject* Fetch(uint32_t oid) {
    HCollection* events = AsCollection(GetFollowNotifyEvents());
    return events == nullptr ? nullptr : events->Lookup(oid);
}

}  // namespace

HCalendarFollowNotifyList::HCalendarFollowNotifyList() = default;

HCalendarFollowNotifyList::~HCalendarFollowNotifyList() = default;

void* HCalendarFollowNotifyList::QueryType(int32_t type) {
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

const HValue& HCalendarFollowNotifyList::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "DataCount") == 0) {
        m_result = HValue(CountNewFollowItems());
        return m_result;
    }
    return HValue::Empty;
}

HIterator* HCalendarFollowNotifyList::GetIterator() {
    Load();
    m_cursor = 0;
    return this;
}

int32_t HCalendarFollowNotifyList::HasNext() { return m_cursor < m_items.size() ? 1 : 0; }

HObject* HCalendarFollowNotifyList::GetNext() {
    if (m_cursor >= m_items.size()) HTHROW(HInvalidArgumentException);
    return Fetch(m_items[m_cursor++]);
}

int32_t HCalendarFollowNotifyList::GetCount() {
    Load();
    return static_cast<int32_t>(m_items.size());
}

void HCalendarFollowNotifyList::Load() {
    if (m_loaded) return;
    m_loaded = true;
    m_items.clear();
    if (GetGeneralSystem()->GetLoginUser() == nullptr) return;
    HCollection* events = AsCollection(GetFollowNotifyEvents());
    HIterator* it = events == nullptr ? nullptr : events->GetIterator();
    std::vector<int32_t> times;
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        if (item == nullptr) continue;
        const int32_t mtime = Seconds(item->GetValue("MTime"));
        // Before the first listed item not newer than this one: newest
        // first, and a later item of the relation before an equal one.
        size_t at = 0;
        while (at < times.size() && times[at] > mtime) ++at;
        m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), item->GetOID());
        times.insert(times.begin() + static_cast<std::ptrdiff_t>(at), mtime);
    }
}

int32_t HCalendarFollowNotifyList::CountNewFollowItems() {
    // Computed once per object, in whatever order the template asks.
    if (m_counted) return m_newCount;
    m_counted = true;
    m_newCount = 0;
    Load();
    if (m_items.empty()) return 0;
    HObject* readTimes = GetEventReadTimes();
    HDate today;
    today.SetToday();
    for (uint32_t oid : m_items) {
        HObject* item = Fetch(oid);
        if (item == nullptr || item->GetValue("SkipNotify").GetInt() != 0) continue;
        const HValue& date = item->GetValue("Date");
        if (date.GetType() != HValue::TYPE_DATE || date.GetDate() < today) continue;
        const HValue read = GetReadTimeItem(readTimes, item->GetValue("EID").GetDWord());
        const HValue& mtime = item->GetValue("MTime");
        if (read.IsEmpty() || mtime.IsEmpty() || Seconds(read) < Seconds(mtime)) ++m_newCount;
    }
    return m_newCount;
}

void HCalendarFollowNotifyList::Reset() {
    m_loaded = false;
    m_counted = false;
    m_newCount = 0;
    m_items.clear();
    m_cursor = 0;
}

HCalendarFollowNotifyList* GetCalendarFollowNotifyList() {
    static HCalendarFollowNotifyList list;
    return &list;
}
