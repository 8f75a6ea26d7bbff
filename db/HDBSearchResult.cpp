/*
 * Keeps the records found by an index search as a sorted list of small results, each holding a
 * sort key, a record number and an object ID, and serves that list one page at a time. Additions,
 * removals and look-ups share one ordering rule, Precedes, so binary search works as long as the
 * list is in that order. A Run appends its results unsorted and puts them in place in Finish, so
 * the list must not be searched between the two. Changes to the list or the paging inputs mark the
 * page stale, and ComputePage works it out again when the iterator or a page name is next asked
 * for. Records are loaded by object ID when they are handed out.
 */
#include "db/HDBSearchResult.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "db/HDBIndexMap.h"
#include "db/HDBRecord.h"
#include "odb/HDatabase.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HRecordStamps.h"

namespace {

// The type counts as well as the value, so the integer 5 and the text "5" are different and
// setting one over the other makes the page stale.
bool SameValue(const HValue& a, const HValue& b) {
    return a.GetType() == b.GetType() && a.Compare(b) == 0;
}

// Answers 0 for null and for an object without a persistent part.
uint32_t OIDOf(HObject* object) {
    auto* persist = object != nullptr ? static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST))
                                      : nullptr;
    return persist != nullptr ? persist->GetOID() : 0;
}

// A property that a run over many loaded records reads from each by one
// name. The name is held as the key of the first record that has it; the
// records after it, loaded from the same database, hold that key's text
// and so are found by its address, without comparing the name byte by
// byte. What is read is what GetValue answers.
class KeyReader {
public:
    explicit KeyReader(const char* name) : m_name(name) {}

    const HValue& Read(HTarget* record) {
        // A record without the name leaves the key unset, so the look-up by name is repeated on
        // the next record until one has it.
        if (m_key.IsEmpty()) {
            const HString* key = record->FindValueKey(m_name);
            if (key == nullptr) return HValue::Empty;
            m_key = *key;
        }
        return record->GetValueByKey(m_key);
    }

private:
    // Held as a bare pointer, so the text must outlive the reader; SortNames passes literals.
    const char* m_name;
    HString m_key;
};

}  // namespace

// Made once per run, or per single Add, so the keys found on the first record serve the records
// that follow.
struct HDBSearchResultCollection::SortNames {
    KeyReader number{"RNumber"};
    KeyReader modified{"MTime"};
    KeyReader created{"CTime"};
};

// --- A result. ---------------------------------------------------------------------------

HDBSearchResult* HDBSearchResult::Create(const HValue& key, int32_t number, uint32_t oid) {
    auto* result = new HDBSearchResult();
    result->key = key;
    result->number = number;
    result->oid = oid;
    return result;
}

HDBSearchResult::~HDBSearchResult() = default;

// Paired with operator delete below: memory taken from the pool has to go back through HPoolFree.
void* HDBSearchResult::operator new(size_t size) { return HPoolAlloc(size); }

void HDBSearchResult::operator delete(void* p) { HPoolFree(p); }

// --- The collection. -----------------------------------------------------------------------

HDBSearchResultCollection* HDBSearchResultCollection::Create(HObject* inner, const HValue& order,
                                                             int32_t descendingOff) {
    auto* collection = new HDBSearchResultCollection();
    auto* persist =
        inner != nullptr ? static_cast<HPersist*>(inner->QueryType(HTYPE_PERSIST)) : nullptr;
    // The file, not the inner: a commit with reload drops the inner object,
    // while the file stays open for the run.
    collection->m_file = persist != nullptr ? persist->GetDatabase() : nullptr;
    // The database ID lets File() look the open file up afresh; with 0, File() falls back on
    // m_file.
    HQorinDataSystem* system = GetDataSystem();
    collection->m_did = system != nullptr ? system->FindDBIDByObject(inner) : 0;
    const char* text = order.IsEmpty() ? "" : order.GetText();
    // An integer is a field ID at once. Text is tried as empty, "m" and "c" in either case, then
    // read as decimal: "12" gives kind 3 with field 12, and text without leading digits gives
    // field 0.
    if (order.GetType() == HValue::TYPE_INT) {
        collection->m_orderKind = 3;
        collection->m_orderField = order.GetDWord();
    } else if (*text == '\0') {
        collection->m_orderKind = 0;
    } else if (HStrCmpNoCase(text, "m") == 0) {
        collection->m_orderKind = 1;
    } else if (HStrCmpNoCase(text, "c") == 0) {
        collection->m_orderKind = 2;
    } else {
        collection->m_orderKind = 3;
        collection->m_orderField = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    }
    collection->m_descendingOff = descendingOff;
    return collection;
}

HDBSearchResultCollection::~HDBSearchResultCollection() = default;

void* HDBSearchResultCollection::QueryType(int32_t type) {
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return HObject::QueryType(type);
}

// Answers a copy, taken from the record as it is now. An object that is no database record is read
// by name, and has an empty key when the list is ordered by a field.
HValue HDBSearchResultCollection::SortKey(HObject* record) const {
    HDBRecord* dbRecord = AsDBRecord(record);
    if (dbRecord == nullptr) {
        switch (m_orderKind) {
            case 0:
                return record->GetValue("RNumber");
            case 1:
                return record->GetValue("MTime");
            case 2:
                return record->GetValue("CTime");
            default:
                return HValue();
        }
    }
    return SortKeyOf(dbRecord);
}

const HValue& HDBSearchResultCollection::SortKeyOf(HDBRecord* record, SortNames* names) const {
    // Through names: GetNumber, GetModifiedTime and GetCreatedTime, read
    // by key.
    switch (m_orderKind) {
        case 0:
            return names != nullptr ? names->number.Read(record) : record->GetNumber();
        case 1:
            return names != nullptr ? names->modified.Read(record) : record->GetModifiedTime();
        case 2:
            return names != nullptr ? names->created.Read(record) : record->GetCreatedTime();
        default:
            return record->GetItem(m_orderField);
    }
}

// Equal keys are ordered by object ID in the same direction as the keys: with m_descendingOff 0,
// key 7 with ID 12 comes before key 7 with ID 10. For an identical pair the answer is false both
// ways, which the standard sorting and searching algorithms require.
bool HDBSearchResultCollection::Precedes(const HValue& keyA, uint32_t oidA, const HValue& keyB,
                                         uint32_t oidB) const {
    int32_t c = CompareIndexValues(keyA, keyB);
    if (c == 0) c = oidA < oidB ? -1 : oidA > oidB ? 1 : 0;
    return m_descendingOff != 0 ? c < 0 : c > 0;
}

// The binary search stops at the first result that does not precede (key, oid), which may be a
// different one, so ID and key are both checked there. The stored key is the one taken when the
// record was added; a record whose key has changed since is not found under its new key.
int64_t HDBSearchResultCollection::Find(const HValue& key, uint32_t oid) const {
    auto it = std::lower_bound(m_results.begin(), m_results.end(), 0,
                               [&](const HDBSearchResult* x, int) {
                                   return Precedes(x->key, x->oid, key, oid);
                               });
    if (it == m_results.end() || (*it)->oid != oid || CompareIndexValues((*it)->key, key) != 0) {
        return -1;
    }
    return it - m_results.begin();
}

// names must not be null here, unlike in SortKeyOf, because the number is read through it for
// every order.
HDBSearchResult* HDBSearchResultCollection::MakeResult(HObject* record, SortNames* names) const {
    HDBRecord* dbRecord = AsDBRecord(record);
    if (dbRecord == nullptr) return nullptr;
    // Listed by record number, the key is the number: one look-up for both.
    const HValue& number = names->number.Read(dbRecord);
    const HValue& key = m_orderKind == 0 ? number : SortKeyOf(dbRecord, names);
    return HDBSearchResult::Create(key, number.GetInt(), dbRecord->GetOID());
}

int32_t HDBSearchResultCollection::Add(HObject* record) {
    SortNames names;
    HDBSearchResult* result = MakeResult(record, &names);
    if (result == nullptr) return 0;
    // The upper bound places the new result behind any equal ones. Nothing filters duplicates: a
    // record added twice is listed twice.
    auto it = std::upper_bound(m_results.begin(), m_results.end(), result,
                               [this](const HDBSearchResult* x, const HDBSearchResult* y) {
                                   return Precedes(x->key, x->oid, y->key, y->oid);
                               });
    m_results.insert(it, result);
    Changed();
    return 1;
}

// If making a result throws, the destructor of the run takes out what was appended so far.
int32_t HDBSearchResultCollection::AddAll(const std::vector<HObject*>& records) {
    m_results.reserve(m_results.size() + records.size());
    Run run(this);
    for (HObject* record : records) run.Take(record);
    return run.Finish();
}

// m_first marks the border between the sorted old results and the unsorted new ones. Nothing else
// may add or remove results until Finish, or the border no longer fits.
HDBSearchResultCollection::Run::Run(HDBSearchResultCollection* collection)
    : m_collection(collection),
      m_first(collection->m_results.size()),
      m_names(std::make_unique<SortNames>()) {}

// Cutting the tail is enough to undo the run, since the old results are not reordered before
// Finish. Take does not mark the page stale either, so a page computed earlier still fits.
HDBSearchResultCollection::Run::~Run() {
    // The results stay owned by the object list, as removed ones do.
    if (!m_finished) {
        auto& results = m_collection->m_results;
        results.erase(results.begin() + static_cast<std::ptrdiff_t>(m_first), results.end());
    }
}

int32_t HDBSearchResultCollection::Run::Take(HObject* record) {
    HDBSearchResult* result = m_collection->MakeResult(record, m_names.get());
    if (result == nullptr) return 0;
    m_collection->m_results.push_back(result);
    return 1;
}

int32_t HDBSearchResultCollection::Run::Finish() {
    // Set before the early return below, so the destructor leaves the list alone from here on.
    m_finished = true;
    auto& results = m_collection->m_results;
    const size_t added = results.size() - m_first;
    if (added == 0) return 0;
    m_collection->Changed();
    // Inserting one by one after every result that does not follow it
    // sorts stably, old results before new ones among equals: the new run
    // is sorted stably and merged behind the old results. An index lists
    // equal keys by object ID, so the run often comes in the list's order
    // or in exactly the opposite one; such a run is only kept or reversed.
    auto precedes = [collection = m_collection](const HDBSearchResult* x,
                                                const HDBSearchResult* y) {
        return collection->Precedes(x->key, x->oid, y->key, y->oid);
    };
    const auto begin = results.begin() + static_cast<std::ptrdiff_t>(m_first);
    bool ascending = true;
    bool falling = true;
    // Compares neighbours and stops once the run is neither in order nor reversed. An equal pair
    // clears falling, so a reversal never swaps equals. With m_descendingOff 0, keys 3, 5, 9 leave
    // falling set and are reversed to 9, 5, 3. A single result leaves both flags set, and
    // reversing it changes nothing.
    for (auto it = begin + 1; it < results.end() && (ascending || falling); ++it) {
        if (precedes(*it, *(it - 1))) {
            ascending = false;
        } else {
            falling = false;
        }
    }
    if (falling) {
        std::reverse(begin, results.end());
    } else if (!ascending) {
        std::stable_sort(begin, results.end(), precedes);
    }
    // Both parts are sorted now, so a merge is needed only if the first new result belongs before
    // the last old one. Old keys 9, 5 and new keys 7, 3 meet at 7 before 5 and merge to 9, 7, 5,
    // 3.
    if (m_first > 0 && precedes(*begin, *(begin - 1))) {
        std::inplace_merge(results.begin(), begin, results.end(), precedes);
    }
    return static_cast<int32_t>(added);
}

// Searches with the record's present sort key and takes out one entry. The result object itself
// stays with the object list.
int32_t HDBSearchResultCollection::RemoveMember(HObject* record) {
    if (AsDBRecord(record) == nullptr) return 0;
    const int64_t index = Find(SortKey(record), OIDOf(record));
    if (index < 0) return 0;
    m_results.erase(m_results.begin() + index);
    Changed();
    return 1;
}

// The number is resolved through the database, not by scanning the results, so a number without a
// record there answers 0.
int32_t HDBSearchResultCollection::RemoveByNumber(int32_t number) {
    HObject* record = FindRecordByNumber(number);
    return record != nullptr ? RemoveMember(record) : 0;
}

// Takes the first result of the whole list, not of the page; the results behind it all move up one
// place.
int32_t HDBSearchResultCollection::RemoveHead() {
    if (m_results.empty()) return 0;
    m_results.erase(m_results.begin());
    Changed();
    return 1;
}

int32_t HDBSearchResultCollection::RemoveTail() {
    if (m_results.empty()) return 0;
    m_results.pop_back();
    Changed();
    return 1;
}

void HDBSearchResultCollection::RemoveAll() {
    m_results.clear();
    Changed();
}

// Subject to the same rule as RemoveMember: the record is looked for under its present key.
int32_t HDBSearchResultCollection::Contains(HObject* record) {
    if (AsDBRecord(record) == nullptr) return 0;
    return Find(SortKey(record), OIDOf(record)) >= 0 ? 1 : 0;
}

int32_t HDBSearchResultCollection::ContainsNumber(int32_t number) {
    HObject* record = FindRecordByNumber(number);
    return record != nullptr ? Contains(record) : 0;
}

HObject* HDBSearchResultCollection::LookupNumber(int32_t number) {
    HObject* record = FindRecordByNumber(number);
    return record != nullptr && Contains(record) ? record : nullptr;
}

HDatabase* HDBSearchResultCollection::File() const {
    // The data system deletes a database's file object when it closes the
    // file, and the collection lives until the end of the process: the file
    // is asked for again, never used after it was closed.
    if (m_did == 0) return m_file;
    HQorinDataSystem* system = GetDataSystem();
    if (system == nullptr) return nullptr;
    auto& files = system->GetOpenApplicationFiles();
    auto it = files.find(m_did);
    return it != files.end() ? it->second : nullptr;
}

// Null covers a closed file, an object that cannot be loaded and an object that is not a database
// record.
HObject* HDBSearchResultCollection::LoadRecord(const HDBSearchResult* result) const {
    HDatabase* file = File();
    if (file == nullptr || result == nullptr) return nullptr;
    HPersist* object = file->Load(result->oid);
    return AsDBRecord(object) != nullptr ? object : nullptr;
}

HObject* HDBSearchResultCollection::FindRecordByNumber(int32_t number) const {
    HDatabase* file = File();
    HObject* inner = file != nullptr ? file->GetRootChild("Database") : nullptr;
    return inner != nullptr ? FindDBRecord(inner, number) : nullptr;
}

HObject* HDBSearchResultCollection::GetHead() {
    return m_results.empty() ? nullptr : LoadRecord(m_results.front());
}

HObject* HDBSearchResultCollection::GetTail() {
    return m_results.empty() ? nullptr : LoadRecord(m_results.back());
}

// The collection is its own iterator with a single cursor, so a second call restarts any walk in
// progress, and nested walks over one collection disturb each other.
HIterator* HDBSearchResultCollection::GetIterator() {
    if (!m_computed) ComputePage();
    m_cursor = m_pageStart;
    return this;
}

int32_t HDBSearchResultCollection::HasNext() {
    // The second test ends the walk when removals during it have made the list shorter than the
    // page's end.
    return m_cursor != m_pageEnd && m_cursor < m_results.size() ? 1 : 0;
}

HObject* HDBSearchResultCollection::GetNext() {
    if (HasNext() == 0) HTHROW(HInvalidArgumentException);
    // The cursor moves on before the load, so after exception 501 the next call continues with the
    // following result.
    HObject* record = LoadRecord(m_results[m_cursor++]);
    if (record == nullptr) HTHROW(HServerException, 501);
    return record;
}

// --- Names and the page. -----------------------------------------------------------------

const HValue& HDBSearchResultCollection::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    // Last and LID are never filled, so they are answered without computing the page.
    if (HStrCmpNoCase(name, "Last") == 0) return m_last;
    if (HStrCmpNoCase(name, "LID") == 0) return m_lid;
    HValue* member = HStrCmpNoCase(name, "Prev") == 0  ? &m_prev
                     : HStrCmpNoCase(name, "Next") == 0 ? &m_next
                     : HStrCmpNoCase(name, "PID") == 0  ? &m_pid
                     : HStrCmpNoCase(name, "NID") == 0  ? &m_nid
                                                        : nullptr;
    const bool hitCount = HStrCmpNoCase(name, "HitCount") == 0;
    if (member == nullptr && !hitCount) return HValue::Empty;
    if (!m_computed) ComputePage();
    if (member != nullptr) return *member;
    // Counts the whole list, not the page. The answer refers to SharedResult, which the next
    // HitCount request overwrites, so read it before asking again.
    SharedResult.SetInt(static_cast<int32_t>(m_results.size()));
    return SharedResult;
}

void HDBSearchResultCollection::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    if (HStrCmpNoCase(name, "Rows") == 0) {
        const int32_t rows = value.GetInt();
        if (rows != m_rows) {
            m_rows = rows;
            Changed();
        }
        return;
    }
    HValue* member = HStrCmpNoCase(name, "Head") == 0 ? &m_head
                     : HStrCmpNoCase(name, "HID") == 0 ? &m_hid
                                                       : nullptr;
    // Setting the value already held keeps the computed page.
    if (member == nullptr || SameValue(*member, value)) return;
    *member = value;
    Changed();
}

void HDBSearchResultCollection::SetInt(const char* name, int32_t value) {
    SetValue(name, HValue(value));
}

void HDBSearchResultCollection::SetDWord(const char* name, uint32_t value) {
    HValue v;
    v.SetDWord(value);
    SetValue(name, v);
}

void HDBSearchResultCollection::RemoveValue(const char* name) { SetValue(name, HValue()); }

void HDBSearchResultCollection::ComputePage() {
    m_prev.SetEmpty();
    m_next.SetEmpty();
    m_last.SetEmpty();
    m_pid.SetEmpty();
    m_nid.SetEmpty();
    m_lid.SetEmpty();
    m_pageStart = m_pageEnd = 0;
    const size_t count = m_results.size();
    // The page stays empty and m_computed stays false, so the next request comes through here
    // again.
    if (count == 0 || m_rows < 0) return;

    size_t start = 0;
    if (!m_head.IsEmpty() || !m_hid.IsEmpty()) {
        const uint32_t hid = m_hid.GetDWord();
        size_t i = 0;
        // Walks in list order to the first result at or beyond Head and HID, so the page still
        // starts sensibly when that record has gone. With m_descendingOff 0 and keys 9, 7, 5, Head
        // 8 starts at 7; among equal keys with IDs 12, 10, 8, HID 11 starts at 10.
        for (; i < count; ++i) {
            const HDBSearchResult* r = m_results[i];
            const int32_t c = CompareIndexValues(r->key, m_head);
            if (m_descendingOff != 0 ? c > 0 : c < 0) break;  // beyond Head
            if (c == 0 && (m_hid.IsEmpty() || (m_descendingOff != 0 ? r->oid >= hid : r->oid <= hid))) {
                break;
            }
        }
        // When all results lie before Head, the list starts again from the first page.
        start = i < count ? i : 0;
    }
    // Rows 0 means everything from the start onward. With 10 results, 4 rows and start 4, the page
    // is indexes 4 to 7, Next comes from index 8 and Prev from index 0.
    const size_t rows = static_cast<size_t>(m_rows);
    const size_t end = rows == 0 ? count : std::min(count, start + rows);
    if (end < count) {
        // Next and Prev carry the record number whatever the sort order is; NID and PID carry the
        // object ID of the same result.
        m_next.SetInt(m_results[end]->number);
        m_nid.SetDWord(m_results[end]->oid);
    }
    if (start > 0) {
        // A start less than one page in goes back to index 0: start 2 with 4 rows would otherwise
        // wrap below zero in unsigned arithmetic.
        const size_t back = rows == 0 || start < rows ? 0 : start - rows;
        m_prev.SetInt(m_results[back]->number);
        m_pid.SetDWord(m_results[back]->oid);
    }
    m_pageStart = start;
    m_pageEnd = end;
    m_computed = true;
}
