#ifndef QORINOBJECT_NOTIFY_HPRIVATEALERTS_H_
#define QORINOBJECT_NOTIFY_HPRIVATEALERTS_H_

// The alert lists that page templates show: HPrivateAlerts lists the login
// user's alerts of one application from the private alert store
// (HPrivateAlertStore.h); HPrivateExternalAlerts lists the newest unread
// external notifications (HExternalNotify.h). One global instance of each
// lives until exit. A template sets "Sort" and "Reverse", reads "Count" and
// iterates; each element is the stored object itself.
//
// A list loads at most once per setting: GetPrivateAlerts /
// GetPrivateExternalAlerts and a change of the sort key make the next
// "Count" or iteration read the store again; "Reverse" applies at the next
// iteration. The list keeps object IDs, not pointers, and fetches each
// element again when it hands it out, so an object the database unloaded
// in between is never used. Nobody logged in: both lists are empty.
//
// Sort keys: 0 store order, 1 "Creator", 2 "Modifier" (else "Creator"), 3
// "CTime", 4 "MTime" (else "CTime"), 5 "RTime", 6 "Subject", 7 "Data", 8
// "Name" then "RTime" then "Index", 9 "AppName" then "RTime" then "Index"
// (5, 8 and 9 for the external list only). Texts: an empty one after a
// non-empty one, else descending by HMbsCompareNoCase; times: later first,
// empty last; ties keep the order the store gave.

#include <cstdint>
#include <vector>

#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"

class HPrivateAlerts : public HObject, public HCollection, public HIterator {
public:
    // Caps of the external list: notices counted, notices walked.
    static constexpr int32_t kMaxListed = 500;
    static constexpr int32_t kMaxWalked = 499;

    HPrivateAlerts();
    ~HPrivateAlerts() override;

    // 5: the collection part; null for every other interface.
    void* QueryType(int32_t type) override;
    // "Count" (loads when not loaded); every other name the empty value.
    const HValue& GetValue(const char* name) override;
    // "Reverse": the value's integer is not 0. "Sort": the key from the
    // text (ASCII case ignored): "Creator" 1, "Modifier" 2, "CTime" 3,
    // "MTime" 4, "Subject" 6, "Data" 7, any other 0; a changed key clears
    // the loaded flag. Other names are ignored.
    void SetValue(const char* name, const HValue& value) override;
    void SetInt(const char* name, int32_t value) override;

    // Loads when not loaded; the position starts at the first element, or at
    // the last when reversed.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The element at the position, moving one on (back when reversed);
    // HToolsException 1 past the end. Null for an element that is gone from
    // the store since the load.
    HObject* GetNext() override;
    int32_t GetCount() override;
    virtual void Load();
    virtual void Clear();

    // Sets the application name and clears the loaded flag (null: nothing).
    void SelectApplication(const char* name);
    int32_t GetSortKey() const { return m_sortKey; }
    bool IsReverse() const { return m_reverse; }

protected:
    explicit HPrivateAlerts(int32_t sortKey) : m_sortKey(sortKey) {}

    // One listed object: its ID, its position in the store's order and the
    // values the comparisons read.
    struct Entry {
        uint32_t oid = 0;
        int32_t position = 0;
        HValue text;
        HValue time;
        HValue index;
    };
    // The stored object of a listed ID, or null.
    virtual HObject* Fetch(uint32_t oid);
    bool SetSortByText(const HValue& value);

    bool m_loaded = false;
    int32_t m_sortKey;
    HString m_application;
    std::vector<Entry> m_entries;
    int32_t m_position = 0;
    bool m_reverse = false;
    HValue m_result;
};

class HPrivateExternalAlerts : public HPrivateAlerts {
public:
    HPrivateExternalAlerts();
    ~HPrivateExternalAlerts() override;

    // First by the value's text, whatever the name: "RTime" key 5, "Name"
    // key 8, "AppName" key 9 (the loaded flag stays); any other value as
    // the base class.
    void SetValue(const char* name, const HValue& value) override;
    // Unread notices newest first, at most the top page's "NotifyRows"
    // (default 5, held within 0-100; 0 lists none), each given its "Index".
    void Load() override;

protected:
    HObject* Fetch(uint32_t oid) override;
};

// The global lists, with their application name set (null: unchanged) and
// their loaded flag cleared. An empty name on the external list means every
// application.
HPrivateAlerts* GetPrivateAlerts(const char* application);
HPrivateExternalAlerts* GetPrivateExternalAlerts(const char* application);

#endif  // QORINOBJECT_NOTIFY_HPRIVATEALERTS_H_
