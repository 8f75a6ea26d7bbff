/*
 * Serves stored alerts and external notices to page templates as sorted collections. Selecting an
 * application or changing the sort key through the base class marks a list as stale; the next
 * count or iteration then calls Load, which notes object IDs with the values the sort needs and
 * orders them. GetNext turns an ID back into an object through Fetch, so the external list changes
 * its source by overriding Load and Fetch while sharing the iteration. Each list is its own
 * iterator with a single position, so one walk at a time is possible.
 */
#include "QorinObject/Notify/HPrivateAlerts.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "QorinObject/Notify/HExternalNotify.h"
#include "QorinObject/Notify/HPrivateAlertStore.h"
#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

// Until a template sets "Sort", alerts are ordered by "MTime" and external notices by "RTime".
constexpr int32_t kDefaultAlertSort = 4;
constexpr int32_t kDefaultExternalSort = 5;
constexpr int32_t kDefaultNotifyRows = 5;
constexpr int32_t kMaxNotifyRows = 100;

bool IsLoggedIn() { return GetGeneralSystem()->GetLoginUser() != nullptr; }

int32_t Seconds(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

// value, or fallback when value is empty.
HValue Either(const HValue& value, const HValue& fallback) {
    return value.IsEmpty() ? fallback : value;
}

// -1: a first, 1: b first, 0: equal (the store's order decides).
int32_t CompareText(const HValue& a, const HValue& b) {
    // The empty test has to come before the text is read, and it places empty texts last whatever
    // the other side holds.
    const bool emptyA = a.IsEmpty() || *a.GetText() == '\0';
    const bool emptyB = b.IsEmpty() || *b.GetText() == '\0';
    if (emptyA && emptyB) return 0;
    if (emptyA != emptyB) return emptyA ? 1 : -1;
    const char* ta = a.GetText();
    const char* tb = b.GetText();
    if (std::strcmp(ta, tb) == 0) return 0;
    const int32_t order = HMbsCompareNoCase(ta, tb);
    // The sign is turned round for descending order: for "Beta" against "alpha" the comparison is
    // above 0, so the answer is -1 and "Beta" comes first.
    return order > 0 ? -1 : (order < 0 ? 1 : 0);
}

// A value that is filled but is no time stamp counts as 0 seconds, so it sorts after later times
// yet still ahead of empty values.
int32_t CompareTime(const HValue& a, const HValue& b) {
    const bool emptyA = a.IsEmpty();
    const bool emptyB = b.IsEmpty();
    if (emptyA && emptyB) return 0;
    if (emptyA != emptyB) return emptyA ? 1 : -1;
    const int32_t ta = Seconds(a);
    const int32_t tb = Seconds(b);
    return ta > tb ? -1 : (ta < tb ? 1 : 0);
}

// The lower index comes first. Load numbers the notices from 0 without repeats, so this settles
// every remaining tie.
int32_t CompareIndex(const HValue& a, const HValue& b) {
    return a.GetInt() < b.GetInt() ? -1 : (a.GetInt() > b.GetInt() ? 1 : 0);
}

}  // namespace

// ------------------------------------------------------------ HPrivateAlerts

HPrivateAlerts::HPrivateAlerts() : m_sortKey(kDefaultAlertSort) {}

HPrivateAlerts::~HPrivateAlerts() = default;

void* HPrivateAlerts::QueryType(int32_t type) {
    // The cast matters because the collection is one of several base classes and may lie at
    // another address than the object itself; a void pointer cannot be adjusted afterwards.
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

const HValue& HPrivateAlerts::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "Count") == 0) {
        Load();
        // The answer is a reference to this member, so the next read of "Count" overwrites what an
        // earlier caller still refers to.
        m_result = HValue(static_cast<int32_t>(m_entries.size()));
        return m_result;
    }
    return HValue::Empty;
}

bool HPrivateAlerts::SetSortByText(const HValue& value) {
    static constexpr struct {
        const char* text;
        int32_t key;
    } kKeys[] = {{"Creator", 1}, {"Modifier", 2}, {"CTime", 3},
                 {"MTime", 4},   {"Subject", 6},  {"Data", 7}};
    int32_t key = 0;
    for (const auto& entry : kKeys) {
        if (HStrCmpNoCase(value.GetText(), entry.text) == 0) key = entry.key;
    }
    // Setting the same order again costs no new read: on a fresh alert list "MTime" is already key
    // 4, so the loaded flag stays as it is.
    if (key != m_sortKey) {
        m_sortKey = key;
        m_loaded = false;
    }
    return true;
}

void HPrivateAlerts::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    if (HStrCmpNoCase(name, "Reverse") == 0) {
        // Takes no reload, but HasNext and GetNext read the flag directly, so it should be set
        // before GetIterator places the position.
        m_reverse = value.GetInt() != 0;
    } else if (HStrCmpNoCase(name, "Sort") == 0) {
        SetSortByText(value);
    }
}

void HPrivateAlerts::SetInt(const char* name, int32_t value) {
    if (name != nullptr && HStrCmpNoCase(name, "Reverse") == 0) m_reverse = value != 0;
}

HIterator* HPrivateAlerts::GetIterator() {
    Load();
    // Three entries start at 2 when reversed. An empty list starts at -1, which HasNext reports as
    // the end.
    m_position = m_reverse ? static_cast<int32_t>(m_entries.size()) - 1 : 0;
    return this;
}

int32_t HPrivateAlerts::HasNext() {
    if (m_reverse) return m_position >= 0 ? 1 : 0;
    return m_position < static_cast<int32_t>(m_entries.size()) ? 1 : 0;
}

HObject* HPrivateAlerts::GetNext() {
    if (HasNext() == 0) throw HToolsException(1);
    const uint32_t oid = m_entries[static_cast<size_t>(m_position)].oid;
    // The position moves before the fetch, so an element that is gone gives null once and the walk
    // can go on behind it.
    m_position += m_reverse ? -1 : 1;
    return Fetch(oid);
}

int32_t HPrivateAlerts::GetCount() {
    Load();
    return static_cast<int32_t>(m_entries.size());
}

// Leaves the loaded flag alone: after a call from outside Load, a loaded list stays empty until
// something marks it stale.
void HPrivateAlerts::Clear() {
    m_entries.clear();
    m_position = 0;
}

// Marks the list stale even when the name is unchanged, so each request through GetPrivateAlerts
// with a name leads to a fresh read.
void HPrivateAlerts::SelectApplication(const char* name) {
    if (name == nullptr) return;
    m_application = name;
    m_loaded = false;
}

HObject* HPrivateAlerts::Fetch(uint32_t oid) {
    HObject* root = FindPrivateAlertRoot();
    HObject* alerts = root == nullptr ? nullptr : root->GetObject("Alerts");
    return LookupInCollection(alerts, oid);
}

void HPrivateAlerts::Load() {
    if (m_loaded) return;
    // Set before the early returns, so an empty outcome also counts as loaded and is not looked up
    // again at each count.
    m_loaded = true;
    Clear();
    // A logged-out run has no "current user" whose store could be read.
    if (!IsLoggedIn()) return;
    HObject* root = FindPrivateAlertRoot();
    HObject* applications = root == nullptr ? nullptr : root->GetObject("Applications");
    HTarget* application = AsTarget(FindAlertApplication(applications, m_application.GetText()));
    // Asks for the existing relation instead of calling GetAppAlerts, which would create a missing
    // one just to display it.
    HObject* appAlerts =
        application == nullptr ? nullptr : application->GetRelationOfKind("AppAlerts", 4);
    HMap* map = AsMap(appAlerts);
    if (map == nullptr) return;
    const int32_t count = appAlerts->GetValue("Count").GetInt();
    if (count <= 0) return;
    try {
        m_entries.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        throw HToolsException(2);
    }

    const int32_t key = m_sortKey;
    appAlerts->SetValue("CanIterate", HValue(1));
    HIterator* it = map->GetIterator();
    // The position advances for null alerts too, so the walk ends after count steps even if the
    // map delivers more.
    for (int32_t position = 0; it != nullptr && it->HasNext() && position < count; ++position) {
        HObject* alert = it->GetNext();
        if (alert == nullptr) continue;
        Entry entry;
        entry.oid = alert->GetOID();
        entry.position = position;
        if (key == 1) entry.text = alert->GetValue("Creator");
        if (key == 2) entry.text = Either(alert->GetValue("Modifier"), alert->GetValue("Creator"));
        if (key == 6) entry.text = alert->GetValue("Subject");
        if (key == 7) entry.text = alert->GetValue("Data");
        if (key == 3) entry.time = alert->GetValue("CTime");
        if (key == 4) entry.time = Either(alert->GetValue("MTime"), alert->GetValue("CTime"));
        m_entries.push_back(std::move(entry));
    }
    appAlerts->SetValue("CanIterate", HValue(0));

    if (key == 1 || key == 2 || key == 6 || key == 7) {
        // The stable sort keeps the store's order among equals. Key 0 matches neither branch and
        // leaves that order as it is.
        std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return CompareText(a.text, b.text) < 0;
        });
    } else if (key == 3 || key == 4) {
        std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return CompareTime(a.time, b.time) < 0;
        });
    }
}

// ---------------------------------------------------- HPrivateExternalAlerts

HPrivateExternalAlerts::HPrivateExternalAlerts() : HPrivateAlerts(kDefaultExternalSort) {}

HPrivateExternalAlerts::~HPrivateExternalAlerts() = default;

void HPrivateExternalAlerts::SetValue(const char* name, const HValue& value) {
    const char* text = value.GetText();
    // These three must be caught before the base class, whose table does not know them and would
    // set key 0.
    if (HStrCmpNoCase(text, "RTime") == 0) {
        m_sortKey = 5;
    } else if (HStrCmpNoCase(text, "Name") == 0) {
        m_sortKey = 8;
    } else if (HStrCmpNoCase(text, "AppName") == 0) {
        m_sortKey = 9;
    } else {
        HPrivateAlerts::SetValue(name, value);
    }
}

// The listed IDs belong to external notices, which are not members of the alert store's "Alerts".
HObject* HPrivateExternalAlerts::Fetch(uint32_t oid) { return FindExternalNotify(oid); }

void HPrivateExternalAlerts::Load() {
    if (m_loaded) return;
    m_loaded = true;
    Clear();
    if (!IsLoggedIn()) return;
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) return;

    int32_t limit = kDefaultNotifyRows;
    if (HObject* topPage = personal->GetObject("TopPage")) {
        const HValue& rows = topPage->GetValue("NotifyRows");
        limit = rows.IsEmpty() ? kDefaultNotifyRows : rows.GetInt();
        // A setting of -3 becomes 0 and 250 becomes 100; an empty one has already become 5.
        limit = std::clamp(limit, 0, kMaxNotifyRows);
    }

    HObject* source = nullptr;
    if (m_application.IsEmpty()) {
        source = FindNewNotifys();
    } else {
        HObject* applications = FindApplications();
        HObject* application =
            applications == nullptr ? nullptr : FindApplication(applications, m_application.GetText());
        source = application == nullptr ? nullptr : FindAppNewNotifys(application);
    }
    HMap* map = AsMap(source);
    if (map == nullptr) return;
    const int32_t count = std::min(source->GetValue("Count").GetInt(), kMaxListed);
    // A limit of 0 lists nothing: the setting asks for no notices.
    if (count <= 0 || limit == 0) return;
    try {
        m_entries.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        throw HToolsException(2);
    }

    source->SetValue("CanIterate", HValue(1));
    // Walking from the far end lets the limit keep the newest notices. Both flags are put back
    // after the loop because the map is a stored object that other walks use as well.
    source->SetValue("Reverse", HValue(1));
    HIterator* it = map->GetIterator();
    // Read and null notices use up steps too, so an unread one behind 499 of them is not listed.
    for (int32_t walked = 0; it != nullptr && it->HasNext() && walked < kMaxWalked; ++walked) {
        HObject* notice = it->GetNext();
        if (notice == nullptr || notice->GetValue("Read").GetInt() != 0) continue;
        const int32_t index = static_cast<int32_t>(m_entries.size());
        // Written into the stored notice itself, so each load renumbers the notices it lists, with
        // 0 for the first unread one met.
        notice->SetValue("Index", HValue(index));
        Entry entry;
        entry.oid = notice->GetOID();
        entry.position = index;
        entry.index = HValue(index);
        // Taken whatever the key, because "RTime" also breaks ties between equal names.
        entry.time = notice->GetValue("RTime");
        if (m_sortKey == 8) entry.text = notice->GetValue("Name");
        if (m_sortKey == 9) entry.text = notice->GetValue("AppName");
        m_entries.push_back(std::move(entry));
        // The limit applies before sorting: with 5 rows and key 8, the newest 5 unread notices are
        // put in name order, not the first 5 names of all notices.
        if (static_cast<int32_t>(m_entries.size()) >= limit) break;
    }
    source->SetValue("Reverse", HValue(0));
    source->SetValue("CanIterate", HValue(0));

    if (m_sortKey == 5) {
        std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            const int32_t order = CompareTime(a.time, b.time);
            return order != 0 ? order < 0 : CompareIndex(a.index, b.index) < 0;
        });
    } else if (m_sortKey == 8 || m_sortKey == 9) {
        // For two notices of the same name, RTime 200 with index 1 comes before RTime 100 with
        // index 0; the index decides only when the times are equal too. Keys other than 5, 8 and 9
        // keep the walk order.
        std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            int32_t order = CompareText(a.text, b.text);
            if (order == 0) order = CompareTime(a.time, b.time);
            if (order == 0) order = CompareIndex(a.index, b.index);
            return order < 0;
        });
    }
}

// ------------------------------------------------------------------- globals

HPrivateAlerts* GetPrivateAlerts(const char* application) {
    // Every caller gets this same object, so a request for another application also changes the
    // list an earlier caller holds. The sort key and direction carry over between requests, and
    // callers must not delete it.
    static HPrivateAlerts list;
    list.SelectApplication(application);
    return &list;
}

HPrivateExternalAlerts* GetPrivateExternalAlerts(const char* application) {
    static HPrivateExternalAlerts list;
    list.SelectApplication(application);
    return &list;
}
