/*
 * Collects one page of rows from a stored list, either plain or narrowed by a search, and works
 * out the IDs that open the neighbouring pages. SetObject and SetValue supply the list, the page
 * size, HID and the search; the first read that goes through Fetch then walks the list there or
 * hands over to ExecuteSearch, which picks a walk for HID 0, -1 or an ID. Walks over the Content
 * go through StartPosition, EndPosition, WalkForward and WalkBack, so the list's direction is
 * handled there alone. Rows are pointers to the list's own items, and their objects are loaded
 * through the Content's database when needed.
 */
#include "odb/HListSearch.h"

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollectionItem.h"
#include "odb/HContainerList.h"
#include "odb/HPersist.h"
#include "odb/internal/HRelationUpkeep.h"

namespace {

// Names compare without regard to case, and a null name matches nothing, so callers need no null
// check of their own.
bool IsName(const char* name, const char* expected) {
    return name != nullptr && HStrCmpNoCase(name, expected) == 0;
}

// The answer refers to HObject::SharedResult, which the next integer answer overwrites: a caller
// that needs both HID and NID must copy the first before asking for the second.
const HValue& IntResult(int32_t value) {
    HObject::SharedResult.SetInt(value);
    return HObject::SharedResult;
}

// The paging fields are signed while object IDs are not. Casting back restores a large ID:
// 3000000000 is held as -1294967296 and still matches here.
bool HasID(const HCollectionItem* item, int32_t id) {
    return item != nullptr && item->oid == static_cast<uint32_t>(id);
}

}  // namespace

HListSearch::~HListSearch() {
    // The rows are the list's items; only the row list itself goes.
    m_rowItems.RemoveAll();
}

// The cast matters because HCollection is the second base: the caller turns the void pointer
// straight into an HCollection pointer, and the address of the whole object would be the wrong
// one.
void* HListSearch::QueryType(int32_t type) {
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return nullptr;
}

// ---- Script interface ----------------------------------------------------------

const HValue& HListSearch::GetValue(const char* name) {
    // Fetch runs before the field is read because collecting replaces the requests 0 and -1 by the
    // ID of the row that really opens the page.
    if (IsName(name, "HID") || IsName(name, "Head")) {
        Fetch();
        return IntResult(m_hid);
    }
    if (IsName(name, "PID") || IsName(name, "Prev")) {
        Fetch();
        return IntResult(m_pid);
    }
    if (IsName(name, "NID") || IsName(name, "Next")) {
        Fetch();
        return IntResult(m_nid);
    }
    if (IsName(name, "Rows")) return IntResult(m_rows);
    if (IsName(name, "Pos")) {
        Fetch();
        return IntResult(m_pos);
    }
    return HValue::Empty;
}

void HListSearch::SetValue(const char* name, const HValue& value) {
    int32_t* paging = nullptr;
    if (IsName(name, "Rows")) {
        paging = &m_rows;
    } else if (IsName(name, "HID")) {
        paging = &m_hid;
    } else if (IsName(name, "PID")) {
        paging = &m_pid;
    } else if (IsName(name, "NID")) {
        paging = &m_nid;
    }
    if (paging != nullptr) {
        *paging = value.GetInt();
        m_rowItems.RemoveAll();
        // The position points into the row list just emptied, so it must go with the rows or
        // GetNext would follow a removed cell.
        m_iterPosition = nullptr;
        return;
    }
    if (IsName(name, "SearchText")) {
        SetSearchText(HString(value.GetText()));
        ParseText();
    } else if (IsName(name, "SearchNum")) {
        m_searchNum = value.GetInt();
    } else if (IsName(name, "Pos")) {
        // The searching walks go on counting from this value up to SearchNum: with SearchNum 100
        // and Pos 40 a first-page search examines at most 60 more objects.
        m_pos = value.GetInt();
    } else if (IsName(name, "SearchAND")) {
        m_searchAND = value.GetInt();
    }
}

HObject* HListSearch::GetObject(const char* name) {
    if (IsName(name, "SearchItems")) return &m_searchItems;
    return nullptr;
}

int32_t HListSearch::SetObject(const char* name, HObject* object) {
    if (IsName(name, "SearchExpr")) {
        SetConditionSource(object);
        m_searchItems.Add(HValue(" "));
        m_collected = 0;
        return 1;
    }
    if (IsName(name, "Content")) {
        // The first container list given stays until Reset. An object of another class leaves
        // Content null, so a later call can still set it; the answer 1 tells only that the name is
        // known.
        if (m_content == nullptr) m_content = dynamic_cast<HContainerList*>(object);
        return 1;
    }
    if (IsName(name, "NoDeactivate")) {
        m_noDeactivate = object;
        return 1;
    }
    return 0;
}

int32_t HListSearch::RemoveObject(const char* name) {
    if (IsName(name, "SearchExpr")) {
        m_conditionSource = nullptr;
        return 1;
    }
    return 0;
}

const HValue& HListSearch::Invoke(const char* name, HVector* args) {
    if (IsName(name, "HitTest")) return HitTest(args);
    return HValue::Empty;
}

// Tests the object by IsMatch directly, not through MatchItem, so a failing object stays loaded
// and no page is collected.
const HValue& HListSearch::HitTest(HVector* args) {
    if (args == nullptr || args->GetCount() < 1) return HValue::Empty;
    const HValue& first = args->GetAt(0);
    HObject* object = first.GetType() == HValue::TYPE_OBJECT ? first.GetObject() : nullptr;
    if (object == nullptr) return HValue::Empty;
    return IsMatch(object) ? HValue::True : HValue::Empty;
}

// ---- Collection and iterator -------------------------------------------------------

int32_t HListSearch::GetCount() { return m_rowItems.GetCount(); }

// Like GetCount, GetHead and GetTail, this looks at the rows as they stand without collecting.
// Before a collecting read, such as GetIterator or the value "HID", the page looks empty.
int32_t HListSearch::IsEmpty() { return m_rowItems.IsEmpty() ? 1 : 0; }

// Answers for the rows of the current page, not for the whole list. The databases are compared
// first because equal IDs in two databases name different objects; an object with ID 0 is never
// found.
int32_t HListSearch::Contains(HObject* object) {
    if (object == nullptr || m_content == nullptr) return 0;
    auto* stored = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    if (stored == nullptr || stored->GetOID() == 0) return 0;
    if (stored->GetDatabase() != m_content->GetDatabase()) return 0;
    return ContainsOID(stored->GetOID());
}

int32_t HListSearch::ContainsOID(uint32_t oid) {
    Fetch();
    HPosition pos = m_rowItems.GetHeadPosition();
    while (pos != nullptr) {
        if (static_cast<HCollectionItem*>(m_rowItems.GetNext(pos))->oid == oid) return 1;
    }
    return 0;
}

HObject* HListSearch::Lookup(uint32_t oid) {
    Fetch();
    HPosition pos = m_rowItems.GetHeadPosition();
    while (pos != nullptr) {
        auto* item = static_cast<HCollectionItem*>(m_rowItems.GetNext(pos));
        if (item->oid == oid) return GetItemObject(item);
    }
    return nullptr;
}

HObject* HListSearch::GetItemObject(HCollectionItem* item) {
    if (item == nullptr) return nullptr;
    // Asked of the database every time: a walk may have unloaded the object
    // since the item last held it.
    if (m_content == nullptr) return item->object;
    return odb_internal::FetchItemObject(item, m_content->GetDatabase());
}

HObject* HListSearch::GetHead() {
    if (m_rowItems.IsEmpty()) return nullptr;
    return GetItemObject(
        static_cast<HCollectionItem*>(m_rowItems.GetAt(m_rowItems.GetHeadPosition())));
}

HObject* HListSearch::GetTail() {
    if (m_rowItems.IsEmpty()) return nullptr;
    return GetItemObject(
        static_cast<HCollectionItem*>(m_rowItems.GetAt(m_rowItems.GetTailPosition())));
}

// There is one walk position per search object, and the iterator is the object itself: a second
// GetIterator during a walk sends the first walk back to the head.
HIterator* HListSearch::GetIterator() {
    Fetch();
    m_iterPosition = m_rowItems.GetHeadPosition();
    return this;
}

void HListSearch::RemoveAll() { Reset(); }

int32_t HListSearch::HasNext() { return m_iterPosition != nullptr ? 1 : 0; }

HObject* HListSearch::GetNext() {
    if (m_iterPosition == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
    // The position moves on before the object is loaded, so a row whose object cannot be loaded
    // answers null without stopping the walk; HasNext, not a null answer, marks the end.
    return GetItemObject(static_cast<HCollectionItem*>(m_rowItems.GetNext(m_iterPosition)));
}

void HListSearch::Reset() {
    m_rowItems.RemoveAll();
    m_conditionSource = nullptr;
    m_searchText.AssignChars("", 0);
    m_searchItems.Clear();
    m_conditions.RemoveAll();
    m_hid = 0;
    m_pid = 0;
    m_nid = 0;
    m_content = nullptr;
    m_iterPosition = nullptr;
    m_noDeactivate = nullptr;
}

// ---- Walking ------------------------------------------------------------------------

void HListSearch::ReadReverse() {
    // Must run before any start, end or step is taken, since all of them choose their direction by
    // m_reverse.
    m_reverse = 0;
    if (m_content == nullptr) return;
    const HValue reverse(m_content->GetValue("Reverse"));
    if (!reverse.IsEmpty()) {
        m_reverse = reverse.GetInt() != 0 ? 1 : 0;
    } else {
        // A plain stored list keeps its walking direction as an in-memory
        // setting without answering it by name.
        m_reverse = m_content->GetReverse();
    }
}

HPosition HListSearch::StartPosition() {
    if (m_content == nullptr) return nullptr;
    HPtrList& list = m_content->GetItems().GetList();
    return m_reverse ? list.GetTailPosition() : list.GetHeadPosition();
}

HPosition HListSearch::EndPosition() {
    if (m_content == nullptr) return nullptr;
    HPtrList& list = m_content->GetItems().GetList();
    return m_reverse ? list.GetHeadPosition() : list.GetTailPosition();
}

// With items 10, 20, 30 and m_reverse set, StartPosition stands on 30 and repeated calls answer
// 30, 20, 10. The position then is null, which ends the callers' loops.
HCollectionItem* HListSearch::WalkForward(HPosition& position) {
    if (position == nullptr || m_content == nullptr) return nullptr;
    HPtrList& list = m_content->GetItems().GetList();
    void* item = m_reverse ? list.GetPrev(position) : list.GetNext(position);
    return static_cast<HCollectionItem*>(item);
}

HCollectionItem* HListSearch::WalkBack(HPosition& position) {
    if (position == nullptr || m_content == nullptr) return nullptr;
    HPtrList& list = m_content->GetItems().GetList();
    void* item = m_reverse ? list.GetNext(position) : list.GetPrev(position);
    return static_cast<HCollectionItem*>(item);
}

HObject* HListSearch::LoadForSearch(HCollectionItem* item) {
    if (item == nullptr || m_content == nullptr) return nullptr;
    return odb_internal::FetchItemObject(item, m_content->GetDatabase());
}

// Object must not be null. After the answer 0 it may be unloaded, so callers go on with the item
// alone. Unloading failures keeps a search through a long list from holding every object it
// examined.
int32_t HListSearch::MatchItem(HCollectionItem* item, HObject* object) {
    if (IsMatch(object)) return 1;
    if (object != m_noDeactivate) {
        auto* stored = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
        // The item's pointer is cleared only after a successful unload; left in place it would
        // point to an object that may be gone.
        if (stored != nullptr && stored->Unload()) item->object = nullptr;
    }
    return 0;
}

// With IDs 10, 20, 30, 40, 50 and Rows 2, a page starting at 40 steps over 40, passes 30 and
// answers 20. From 20 only 10 is left, which is the answer, and from 10 the answer is 0. Objects
// examined here are not added to m_pos, and SearchNum does not stop the walk.
int32_t HListSearch::FindPreviousPageID(HPosition first, bool search) {
    // `first` is the position of the page's first row: step over the row
    // itself, then over up to Rows items (matches when searching) before it;
    // without a page size (a search with Rows 0) back to the earliest.
    HPosition pos = first;
    WalkBack(pos);
    int32_t id = 0;
    int32_t seen = 0;
    while (pos != nullptr && (m_rows <= 0 || seen < m_rows)) {
        HCollectionItem* item = WalkBack(pos);
        if (search) {
            HObject* object = LoadForSearch(item);
            // Skipped items do not raise seen, so the page size counts matches; pos has already
            // moved, so the loop still ends.
            if (object == nullptr || !MatchItem(item, object)) continue;
        }
        id = static_cast<int32_t>(item->oid);
        ++seen;
    }
    return id;
}

void HListSearch::Fetch() {
    if (m_collected) return;
    if (m_conditionSource != nullptr || !m_searchText.IsEmpty()) {
        ExecuteSearch();
        m_collected = 1;
        return;
    }
    // Set before the checks below, so a read that comes before Content or Rows is given uses up
    // the one collection.
    m_collected = 1;
    if (!m_rowItems.IsEmpty() || m_rows <= 0 || m_content == nullptr) return;
    ReadReverse();

    if (m_hid == 0) {
        m_pid = m_nid = 0;
        HPosition pos = StartPosition();
        while (pos != nullptr) {
            HCollectionItem* item = WalkForward(pos);
            // The walk goes one item past a full page to learn NID: with Rows 2 and IDs 10, 20, 30
            // the rows are 10 and 20 and NID is 30. NID stays 0 when the list ends first.
            if (m_rowItems.GetCount() >= m_rows) {
                m_nid = static_cast<int32_t>(item->oid);
                break;
            }
            if (m_rowItems.IsEmpty()) m_hid = static_cast<int32_t>(item->oid);
            m_rowItems.AddTail(item);
        }
        return;
    }

    // The last page is the last Rows items, not the remainder of pages counted from the start:
    // with IDs 10 to 50 in tens and Rows 2 it holds 40 and 50. Walking back and adding at the head
    // keeps the rows in walking order.
    if (m_hid == -1) {
        m_pid = m_nid = 0;
        HPosition pos = EndPosition();
        while (pos != nullptr && m_rowItems.GetCount() < m_rows) m_rowItems.AddHead(WalkBack(pos));
        if (!m_rowItems.IsEmpty()) {
            m_hid = static_cast<int32_t>(
                static_cast<HCollectionItem*>(m_rowItems.GetAt(m_rowItems.GetHeadPosition()))->oid);
        }
        // Continues back over up to Rows more items, each overwriting PID: in the same example 30,
        // then 20, where the previous page starts.
        for (int32_t seen = 0; pos != nullptr && seen < m_rows; ++seen) {
            m_pid = static_cast<int32_t>(WalkBack(pos)->oid);
        }
        return;
    }

    HPosition pos = StartPosition();
    HPosition first = nullptr;
    while (pos != nullptr) {
        // WalkForward moves pos past the item it answers, so the item's own position has to be
        // saved beforehand.
        HPosition here = pos;
        if (HasID(WalkForward(pos), m_hid)) {
            first = here;
            break;
        }
    }
    if (first == nullptr) return;  // not in the list: empty page, PID and NID kept
    // A positive PID set by the caller is taken as it is and spares the walk back.
    if (m_pid <= 0) m_pid = FindPreviousPageID(first, false);
    if (m_pid == m_hid) m_pid = 0;
    pos = first;
    while (pos != nullptr) {
        HCollectionItem* item = WalkForward(pos);
        if (m_rowItems.GetCount() >= m_rows) {
            m_nid = static_cast<int32_t>(item->oid);
            break;
        }
        m_rowItems.AddTail(item);
    }
}

void HListSearch::ExecuteSearch() {
    // Rows 0 is allowed here, unlike in the plain walk of Fetch, and means a search without a page
    // size.
    if (!m_rowItems.IsEmpty() || m_rows < 0 || m_content == nullptr) return;
    if (m_conditionSource != nullptr) {
        // A source that yields no conditions gives an empty page rather than every member.
        if (m_conditions.GetCount() == 0) return;
    } else if (m_searchItems.HasNoFields() || m_searchText.IsEmpty()) {
        return;
    }
    ReadReverse();
    if (m_hid == 0) {
        SearchFirstPage();
    } else if (m_hid == -1) {
        SearchLastPage();
    } else {
        SearchFromHID();
    }
}

void HListSearch::SearchFirstPage() {
    m_pid = m_nid = 0;
    HPosition pos = StartPosition();
    while (pos != nullptr && !SearchLimitReached()) {
        HCollectionItem* item = WalkForward(pos);
        HObject* object = LoadForSearch(item);
        if (object == nullptr) continue;
        // Counts the objects loaded and examined, matching or not; items whose object cannot be
        // loaded do not use up SearchNum.
        ++m_pos;
        if (!MatchItem(item, object)) continue;
        // A full page does not end the walk: it goes on to the next match, whose ID becomes NID.
        // If the list or SearchNum ends first, NID stays 0.
        if (m_rows > 0 && m_rowItems.GetCount() >= m_rows) {
            m_nid = static_cast<int32_t>(item->oid);
            break;
        }
        if (m_rowItems.IsEmpty()) m_hid = static_cast<int32_t>(item->oid);
        m_rowItems.AddTail(item);
        // Without a page size NID follows each match and ends as the ID of the last one.
        if (m_rows == 0) m_nid = static_cast<int32_t>(item->oid);
    }
}

void HListSearch::SearchLastPage() {
    m_pid = m_nid = 0;
    HPosition pos = EndPosition();
    int32_t before = 0;  // matches seen before the page's first row
    while (pos != nullptr && !SearchLimitReached()) {
        // Stops once a whole previous page of matches has been passed. With matches 10 to 50 in
        // tens and Rows 2, the rows are 40 and 50, then 30 and 20 set PID in turn and the walk
        // ends with PID 20.
        if (m_rows > 0 && before >= m_rows) break;
        HCollectionItem* item = WalkBack(pos);
        HObject* object = LoadForSearch(item);
        if (object == nullptr) continue;
        ++m_pos;
        if (!MatchItem(item, object)) continue;
        if (m_rows == 0 || m_rowItems.GetCount() < m_rows) {
            m_rowItems.AddHead(item);
        } else {
            m_pid = static_cast<int32_t>(item->oid);
            ++before;
        }
    }
    if (!m_rowItems.IsEmpty()) {
        m_hid = static_cast<int32_t>(
            static_cast<HCollectionItem*>(m_rowItems.GetAt(m_rowItems.GetHeadPosition()))->oid);
        // With no page size every match is a row: the earliest is the first.
        if (m_rows == 0) m_pid = m_hid;
    }
}

// Finding the HID row compares IDs only, so it loads no objects and does not count toward
// SearchNum.
void HListSearch::SearchFromHID() {
    HPosition pos = StartPosition();
    HPosition first = nullptr;
    HCollectionItem* firstItem = nullptr;
    while (pos != nullptr) {
        HPosition here = pos;
        HCollectionItem* item = WalkForward(pos);
        if (HasID(item, m_hid)) {
            first = here;
            firstItem = item;
            break;
        }
    }
    if (first == nullptr) return;
    LoadForSearch(firstItem);
    // The HID row is taken without a match test, so the page opens with the requested row even if
    // its object no longer matches. It fills one of the Rows places but is not counted in m_pos.
    m_rowItems.AddTail(firstItem);
    if (m_pid <= 0) m_pid = FindPreviousPageID(first, true);
    if (m_pid == m_hid) m_pid = 0;
    // pos already stands after the first row.
    while (pos != nullptr && !SearchLimitReached()) {
        HCollectionItem* item = WalkForward(pos);
        HObject* object = LoadForSearch(item);
        if (object == nullptr) continue;
        ++m_pos;
        if (!MatchItem(item, object)) continue;
        if (m_rows > 0 && m_rowItems.GetCount() >= m_rows) {
            m_nid = static_cast<int32_t>(item->oid);
            break;
        }
        m_rowItems.AddTail(item);
    }
}
