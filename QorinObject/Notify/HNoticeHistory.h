#ifndef QORINOBJECT_NOTIFY_HNOTICEHISTORY_H_
#define QORINOBJECT_NOTIFY_HNOTICEHISTORY_H_

// The per-user notice history: Personal / "Notice" ("Object", integer
// "Limit", empty = 100) holds "Histories" ("NoticeHistoryList") and the
// spare list "RemovedList" ("List") of emptied entries kept for reuse. An
// entry ("NoticeHistory") stores its history fields ("History...") as own
// properties and every other named value in its child "Parameters".
//
// Notice types ("HistoryDataType"): 0 "CalendarMemo", 1 "WorkFlow",
// 2 "Message", 3 "Mail", 4 "Report", 5 "Forum", 6 "File", 7 "Calendar" (and
// "CalendarFollow"), 8 "Project", 9 "Agent", 10 "Notify", 11 "Library".
//
// Times ("now") are the request's time.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "VESKTools/HValue.h"
#include "odb/HRecycleList.h"
#include "odb/HTarget.h"

class HVector;

namespace notice_history {
constexpr int32_t kCalendarMemo = 0;
constexpr int32_t kWorkFlow = 1;
constexpr int32_t kMessage = 2;
constexpr int32_t kMail = 3;
constexpr int32_t kReport = 4;
constexpr int32_t kForum = 5;
constexpr int32_t kFile = 6;
constexpr int32_t kCalendar = 7;
constexpr int32_t kProject = 8;
constexpr int32_t kAgent = 9;
constexpr int32_t kNotify = 10;
constexpr int32_t kLibrary = 11;
// Bytes of "HistorySubject" and "HistoryData" before the cut ("...").
constexpr int32_t kTextLimit = 100;
// "HistoryCheckTimeStamp": a notice is recent this many seconds (5 days).
constexpr int32_t kRecentSeconds = 432000;
constexpr int32_t kDefaultLimit = 100;
// Sort modes of the list.
constexpr int32_t kSortModifier = 0;
constexpr int32_t kSortDate = 1;
constexpr int32_t kSortTimeStamp = 2;
constexpr int32_t kSortSubject = 3;
constexpr int32_t kSortListOrder = 4;
}  // namespace notice_history

// One notice ("NoticeHistory").
class HNoticeHistory : public HTarget {
public:
    explicit HNoticeHistory(HDatabase* database);
    ~HNoticeHistory() override;

    // "URLParameter": the parameters with non-empty name and value as
    // name=value pairs joined by "&", names and values percent-encoded
    // byte for byte (a value can neither add a parameter nor leave the
    // attribute it is written into); "Is<Module>": 1 for the notice's
    // type; "HistoryIndex"; "HistoryCheckTimeStamp": 1 while now is at
    // most 5 days after "HistoryTimeStamp"; other history names: the own
    // property; any other name: the parameter. Computed answers share one
    // value, valid until the next computed answer.
    const HValue& GetValue(const char* name) override;
    // History names go to the own properties ("HistoryIndex" to memory,
    // "HistoryCheckTimeStamp" ignored); any other name to "Parameters"
    // (made on first use). The typed setters wrap their argument and call
    // SetValue.
    void SetValue(const char* name, const HValue& value) override;
    void SetString(const char* name, const char* text) override;
    void SetStringValue(const char* name, const HString& text) override;
    void SetInt(const char* name, int32_t value) override;
    void SetDWord(const char* name, uint32_t value) override;
    void SetReal(const char* name, double value) override;
    void SetTimeStamp(const char* name, const int32_t& value) override;
    void SetDate(const char* name, const HDate& value) override;
    void SetTime(const char* name, const HTime& value) override;
    void SetDateTime(const char* name, const HDateTime& value) override;
    void SetStringN(const char* name, const char* text, int32_t length) override;
    // "OwnWorkFlowParameter" (any case), [name]: the own property named by
    // the first argument; anything else the empty value.
    const HValue& Invoke(const char* name, HVector* args) override;
    void RemoveValue(const char* name) override;
    void RemoveAllValues() override;
    void Read(HDatabaseBuffer& buffer) override;
    const char* GetClassName() override;

    // Removes every own property and every parameter.
    void Clear();
    // The parameter of that name (empty when absent), never a history name.
    const HValue& GetParameter(const char* name);

    int32_t GetIndex() const { return m_index; }
    void SetIndex(int32_t index) { m_index = index; }

    static bool IsHistoryName(const char* name);

private:
    HObject* FindParameters();
    HObject* GetParameters();

    int32_t m_index = 0;
};

// The notice history list ("NoticeHistoryList"): an HRecycleList with
// limit 100, an age rule for trimming and sorted iteration.
class HNoticeHistoryList : public HRecycleList {
public:
    explicit HNoticeHistoryList(HDatabase* database);
    ~HNoticeHistoryList() override;

    // "Sort" (any case): "" list order, "HistoryModifier", "HistoryEventTime"
    // (date), "HistorySubject", anything else the time stamp. "SaveDays":
    // taken when above 0. Others: "Limit" and "Reverse" as the bases.
    void SetValue(const char* name, const HValue& value) override;
    const char* GetClassName() override;
    // List order (mode 4) as HContainerList, else the sorted view, from its
    // first entry or, with "Reverse", its last. The view holds the entries
    // listed when the walk starts, in the order their values give then.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    HObject* GetNext() override;
    // With a spare list a "NoticeHistory" is emptied and kept (1); without
    // one the member is deleted as in HContainerList.
    int32_t OnRemove(HObject* object) override;
    // As the bases; a joining entry is entered in the look-up index.
    int32_t OnAdd(HObject* object) override;
    int32_t Link(HObject* object) override;
    void Read(HDatabaseBuffer& buffer) override;
    // While the list holds at least its limit, recycles the head entry when
    // it is SaveDays days old or older; a list of recent entries grows past
    // the limit. 0 when SaveDays is 0 or less, the list is empty or below
    // the limit.
    int32_t TrimToLimit() override;

    // Finds or makes the entry of the item and writes its history fields;
    // subject and data are cut to 100 bytes ("..." after a cut, a
    // double-byte character across the limit kept whole).
    HNoticeHistory* WriteNotice(int32_t type, uint32_t oid, const char* subject, const char* data,
                                const HValue& eventTime, int32_t timeStamp, const HValue& cTime,
                                uint32_t uid, const char* creator, uint32_t mid,
                                const char* modifier, uint32_t aid1, uint32_t aid2,
                                int32_t operation);
    // The existing entry of an item, or null (rules per type; all but types
    // 3 and 9 set "Reverse" to 1 first).
    HNoticeHistory* FindNotice(int32_t type, uint32_t oid, uint32_t aid1, uint32_t aid2);

    int32_t GetSaveDays() const { return m_saveDays; }
    int32_t GetSortMode() const { return m_sortMode; }

private:
    struct ViewEntry {
        uint32_t oid;
        int32_t index;
    };
    // A sort of the view as last made for one mode: its order, how many of
    // its entries loaded, and the entries' change count it was made at.
    struct SortedView {
        std::vector<ViewEntry> order;
        size_t loaded = 0;
        uint64_t changes = 0;
        bool made = false;
    };
    // Sorts the view for the current mode, filling it again first when the
    // list's entries are no longer those it was filled from.
    void BuildView();
    // The view in list order, each entry's HistoryIndex its position.
    void FillView();
    // Whether the sort last made for the mode still answers: no entry
    // changed since, and the same entries load.
    bool SortStillHolds(const SortedView& sorted);
    HNoticeHistory* LoadEntry(uint32_t oid);
    // FindNotice in list order through the look-up index.
    HNoticeHistory* FindIndexed(int32_t type, uint32_t oid, uint32_t aid1, uint32_t aid2);
    // FindNotice by walking the list (in the current order).
    HNoticeHistory* FindByWalk(int32_t type, uint32_t oid, uint32_t aid1, uint32_t aid2,
                               const HString& key);
    void RefreshIndex();
    void EnterInIndex(HNoticeHistory* entry);
    // key: the entry's look-up key, known to the caller.
    void EnterInIndex(HNoticeHistory* entry, uint64_t key);
    void EnterJoined(HObject* object);
    // Takes the entry out of the index under the key it holds now.
    void LeaveIndex(HNoticeHistory* entry);

    int32_t m_saveDays = 1;
    int32_t m_sortMode = notice_history::kSortListOrder;
    // The sorted view: the listed entries, by object ID with their list
    // positions; loaded again through the database on each step. m_viewFrom
    // holds the list's IDs it was filled from.
    std::vector<ViewEntry> m_view;
    std::vector<uint32_t> m_viewFrom;
    bool m_viewFilled = false;
    int32_t m_cursor = 0;
    int32_t m_step = 1;
    SortedView m_sorted[notice_history::kSortListOrder];
    // The look-up index: entry IDs by the key (type and item ID, for
    // messages the first additional ID) each held when entered. It may name
    // entries that left the list or changed since (every answer is checked
    // against the entry), never misses a listed entry while m_keysAt is the
    // current count of key changes; made again from the list otherwise.
    std::unordered_map<uint64_t, std::vector<uint32_t>> m_keys;
    size_t m_keyed = 0;
    uint64_t m_keysAt = 0;
    bool m_keysMade = false;
    // The names of the fields WriteNotice writes, in its order (made at the
    // first write): the entries' keys share their text.
    std::vector<HString> m_fieldNames;
};

// The module's "Histories" list of the login user (10102 without a login).
// For "Notice" (any case) a "NoticeHistoryList" bound to "RemovedList" with
// the module's "Limit" (100 when empty); other modules a "List".
HObject* GetHistoryList(const char* moduleName);
// Removes the entries from the "Notice" list into "RemovedList"; false at
// the first refused removal (501 for an ID that is not listed).
bool RemoveNoticeHistories(const uint32_t* oids, int32_t count);

#endif  // QORINOBJECT_NOTIFY_HNOTICEHISTORY_H_
