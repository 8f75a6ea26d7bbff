#ifndef QORINOBJECT_SCHEDULE_HSCHEDULECOLLECTIONS_H_
#define QORINOBJECT_SCHEDULE_HSCHEDULECOLLECTIONS_H_

// The two lists the shared calendar (HSharedCalendarMap) answers besides a
// plain day: HBannerCalendarCollection, the banners (whole-day events) of a
// range of days, optionally laid out in lines; and HCalendarSearchCollection,
// the events found by a keyword search over a range of days, paged by
// "Position" and "Rows". The map owns one of each and refills them on every
// look-up; each hands out its entries through the wrapper the map holds for
// it (HBannersEventWrapper, HCalendarEventWrapper).
//
// Entries are kept as (shown date, event ID, start, end) and the tree item is
// found again when an entry is handed out: the walk over many days releases
// the leaves of earlier days, and a change of the trees may free items. The
// shown date goes to the wrapper as a display override; tree items are never
// changed, so a later write of their node keeps their own start date.

#include <cstdint>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "odb/HCollection.h"
#include "odb/HSearch.h"

class HCalendarItem;
class HCalendarWrapper;
class HSharedCalendarMap;

// One listed entry of either collection.
struct HScheduleEntry {
    HDate shown;         // the day the entry is shown from / was found on
    uint32_t oid = 0;    // the event
    HDateTime start;     // the item's own start and end when it was listed
    HDateTime end;
    int32_t regular = 0; // a repeating item
};

class HBannerCalendarCollection : public HObject, public HCollection, public HIterator {
public:
    explicit HBannerCalendarCollection(HSharedCalendarMap* owner = nullptr) : m_owner(owner) {}
    HBannerCalendarCollection(const HBannerCalendarCollection&) = delete;
    HBannerCalendarCollection& operator=(const HBannerCalendarCollection&) = delete;
    ~HBannerCalendarCollection() override;

    // 5: the HCollection part; nothing else.
    void* QueryType(int32_t type) override;
    // "Count", "LineCount", "IsParagraph" (no case); others empty.
    const HValue& GetValue(const char* name) override;
    // "SetDate", "EndDate" (dates), "ViewSor" (line mode); others ignored.
    void SetValue(const char* name, const HValue& value) override;
    HObject* GetObject(const char* name) override;

    int32_t GetCount() override { return static_cast<int32_t>(m_entries.size()); }
    int32_t IsEmpty() override { return m_entries.empty() ? 1 : 0; }
    // Cursor to the first banner, current line 0.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The banner wrapper at the next banner, showing it from its shown
    // date; HInvalidArgumentException past the end or past the lines.
    HObject* GetNext() override;
    virtual HObject* WrapItem(HCalendarItem* item, const HDate& shown);
    virtual HObject* GetWrapper();

    // --- For the map --------------------------------------------------------
    // Empties the banners and the lines; current line -1.
    void Reset();
    // Adds the banner item shown from date d (only the first day a banner is
    // met counts): 1 when added, 0 when it was already listed.
    int32_t Add(const HDate& d, HCalendarItem* item);

    const HDate& GetSetDate() const { return m_setDate; }
    const HDate& GetEndDate() const { return m_endDate; }
    void SetRange(const HDate& from, const HDate& to) {
        m_setDate = from;
        m_endDate = to;
    }
    int32_t GetLineCount() const { return static_cast<int32_t>(m_lines.size()); }
    // The entries in display order (lines one after the other).
    const std::vector<HScheduleEntry>& GetEntries() const { return m_entries; }

private:
    void InsertIntoLines(const HScheduleEntry& entry);
    bool IsParagraph();

    HSharedCalendarMap* m_owner;
    std::vector<HScheduleEntry> m_entries;
    // Per line, the index of its last entry.
    std::vector<int32_t> m_lines;
    HDate m_setDate;
    HDate m_endDate;
    int32_t m_lineMode = 0;
    int32_t m_currentLine = -1;
    // Index of the next entry to hand out.
    size_t m_cursor = 0;
};

class HCalendarSearchCollection : public HObject,
                                  public HCollection,
                                  public HIterator,
                                  public HSearch {
public:
    explicit HCalendarSearchCollection(HSharedCalendarMap* owner = nullptr) : m_owner(owner) {}
    HCalendarSearchCollection(const HCalendarSearchCollection&) = delete;
    HCalendarSearchCollection& operator=(const HCalendarSearchCollection&) = delete;
    ~HCalendarSearchCollection() override;

    void* QueryType(int32_t type) override;
    // "ItemCount", "IsNext" (no case); others empty.
    const HValue& GetValue(const char* name) override;
    // "SetDate", "EndDate", "Rows", "Position", "IDCheck", "SearchText".
    void SetValue(const char* name, const HValue& value) override;
    // "SearchItems": the search fields; others none.
    HObject* GetObject(const char* name) override;

    int32_t GetCount() override { return static_cast<int32_t>(m_results.size()); }
    int32_t IsEmpty() override { return m_results.empty() ? 1 : 0; }
    // Cursor to the first result, then "Position" results skipped;
    // HInvalidArgumentException when fewer exist.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The event wrapper at the next result, showing the day it was found
    // on; HInvalidArgumentException past the end.
    HObject* GetNext() override;
    // The search match of one field with the private-event rule and the
    // company-name rule of "CompanyID".
    int32_t MatchField(HObject* object, const char* name, const char* term) override;
    virtual HObject* WrapItem(HCalendarItem* item, const HDate& shown);
    virtual HObject* GetWrapper();

    // --- For the map --------------------------------------------------------
    void ClearResults() {
        m_results.clear();
        m_cursor = 0;
        m_more = 0;
    }
    void AddResult(const HScheduleEntry& entry) { m_results.push_back(entry); }
    bool HasResultOID(uint32_t oid) const;
    const std::vector<HScheduleEntry>& GetResults() const { return m_results; }
    const HDate& GetSetDate() const { return m_setDate; }
    const HDate& GetEndDate() const { return m_endDate; }
    void SetSetDate(const HDate& date) { m_setDate = date; }
    void SetEndDate(const HDate& date) { m_endDate = date; }
    int32_t GetRows() const { return m_rows; }
    void SetRows(int32_t rows) { m_rows = rows; }
    int32_t GetPosition() const { return m_position; }
    void SetPosition(int32_t position) { m_position = position; }
    int32_t GetIDCheck() const { return m_idCheck; }
    void SetIDCheck(int32_t check) { m_idCheck = check; }
    const HDate& GetLastDate() const { return m_lastDate; }
    void SetLastDate(const HDate& date) { m_lastDate = date; }
    int32_t GetMore() const { return m_more; }
    void SetMore(int32_t more) { m_more = more; }
    // Stores the text and splits it into search words.
    void SetText(const char* text);

private:
    HSharedCalendarMap* m_owner;
    std::vector<HScheduleEntry> m_results;
    HDate m_setDate;
    HDate m_endDate;
    int32_t m_position = 0;
    int32_t m_rows = 20;
    int32_t m_idCheck = 0;
    HDate m_lastDate;
    size_t m_cursor = 0;
    int32_t m_more = 0;
};

#endif  // QORINOBJECT_SCHEDULE_HSCHEDULECOLLECTIONS_H_
