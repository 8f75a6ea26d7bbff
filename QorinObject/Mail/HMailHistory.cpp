/*
 * Keeps a history of mails per address: a map in the personal mail settings leads from an address
 * to a record, whose "Elements" relation holds the mails. AddMailHistories reads the addresses out
 * of a mail and files it under them through AddMailHistory, which also trims a history that grows
 * past its limit. For reading, GetMailHistoryList fills one process-wide HMailHistoryList with the
 * object IDs of one address. That list sorts when GetIterator is called and loads elements from
 * the database as they are asked for. Records left without elements are dropped on lookup or by
 * PurgeMailHistories.
 */
#include "QorinObject/Mail/HMailHistory.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "QorinObject/Mail/HMailAddress.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/Mail/internal/HMailLogicSupport.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "maillib/SmtpMessage.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"

using namespace mail_detail;

namespace {

// Goes through GetOrCreateRelation, so a new record gets its collection here; CheckedRecord reads
// the relation without creating it.
HObject* ElementsOf(HObject* record) {
    return GetOrCreateRelation(record, "Elements", 3, "Histories", "Relation");
}

// A record found without create: no "Elements" collection is 501, an empty
// one drops the key and answers null.
HObject* CheckedRecord(HObject* record, const HString& key) {
    HTarget* target = AsTarget(record);
    HObject* relation = target != nullptr ? target->GetRelationOfKind("Elements", 3) : nullptr;
    HCollection* elements = RequireCollection(relation);
    if (elements->GetCount() > 0) return record;
    HMap* map = AsMap(GetMailHistories());
    HValue value;
    value.SetString(key);
    // A plain lookup can thus change the map: asking for an address whose last mail is gone
    // removes its key.
    if (map != nullptr) map->RemoveKey(value);
    return nullptr;
}

// An address is one line of text; CR, LF (or an embedded NUL cutting it)
// would make a key no mail carries.
bool IsUsableAddress(const char* address) {
    if (address == nullptr || *address == '\0') return false;
    return std::strpbrk(address, "\r\n") == nullptr;
}

// The element with the oldest "CTime" (ties: the lower object ID): the
// first of the history in the list's "EventTime" order with "Reverse" set.
// One pass finds it, so a history at its limit costs one walk per add.
HObject* OldestElement(HCollection* elements) {
    HObject* oldest = nullptr;
    HValue oldestTime;
    HIterator* it = elements->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* element = it->GetNext();
        if (element == nullptr) continue;
        const HValue& time = element->GetValue("CTime");
        // The first element becomes the candidate without being compared with the still empty
        // oldestTime.
        const int32_t order = oldest == nullptr ? -1 : time.Compare(oldestTime);
        // With CTimes 50, 30, 30 and IDs 7, 9, 4 the candidate moves from 7 to 9 on time, then to
        // 4 on the tie.
        if (order < 0 || (order == 0 && element->GetOID() < oldest->GetOID())) {
            oldest = element;
            oldestTime = time;
        }
    }
    return oldest;
}

// Sort keys of one element of the history list.
struct ListKeys {
    uint32_t oid;
    HValue ctime;
    // Filled only when sorting by subject.
    HValue subject;
};

// Compares instead of subtracting: 1 - 3000000000 wraps to 1294967297 in 32 bits, which would rank
// ID 1 as the larger.
int32_t CompareOID(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Ascending order of the sort kind; the list reverses it unless "Reverse"
// is set (newest, or the last subject, first).
int32_t CompareByTime(const ListKeys& a, const ListKeys& b) {
    // The ID settles equal times, so elements with different IDs never compare equal and the
    // sorted order is the same on every run.
    const int32_t order = a.ctime.Compare(b.ctime);
    return order != 0 ? order : CompareOID(a.oid, b.oid);
}

int32_t CompareBySubject(const ListKeys& a, const ListKeys& b) {
    const int32_t order = a.subject.Compare(b.subject);
    return order != 0 ? order : CompareByTime(a, b);
}

// Returns the pointer itself by reference, so GetMailHistoryList can fill it on first use and
// ClearMailHistoryList can test it without creating a list.
std::unique_ptr<HMailHistoryList>& ProcessList() {
    static std::unique_ptr<HMailHistoryList> list;
    return list;
}

}  // namespace

HObject* GetMailHistories() {
    return GetOrCreateChild(GetPersonalMailSettings(), "Histories", 7, "UniqueStringMap");
}

// With `create` the record may come back without elements, because AddMailHistory is about to fill
// it. Without `create` it passes through CheckedRecord, so an empty history is answered as null.
HObject* GetMailHistory(const char* address, bool create) {
    if (!IsUsableAddress(address)) return nullptr;
    HObject* mapObject = GetMailHistories();
    HMap* map = RequireMap(mapObject);
    HValue key;
    key.SetCString(address);
    HObject* record = map->Lookup(key);
    if (record == nullptr) {
        if (!create) return nullptr;
        HDatabase* database = static_cast<HPersist*>(mapObject)->GetDatabase();
        record = database->CreateObject("Object");
        if (record == nullptr) throw HServerException(101);
        // Must stay equal to the map key: GetMailHistoryByID and PurgeMailHistories get from a
        // record back to its key through this value.
        record->SetString("Mail", address);
        record->SetInt("CTime", RequestTime());
        record->SetInt("MTime", RequestTime());
        if (map->Add(key, record) == 0) throw HServerException(101);
        return record;
    }
    if (create) return record;
    return CheckedRecord(record, HString(address));
}

HObject* GetMailHistoryByID(uint32_t oid) {
    HObject* mapObject = GetMailHistories();
    HDatabase* database = static_cast<HPersist*>(mapObject)->GetDatabase();
    if (oid == 0 || database == nullptr || !database->ContainsOID(oid)) return nullptr;
    HObject* record = database->Load(oid);
    if (record == nullptr || record->QueryType(HTYPE_TARGET) == nullptr) return nullptr;
    if (record == nullptr) return nullptr;
    const HString key(record->GetValue("Mail").GetText());
    // Only a record this user's map holds under its address counts.
    HMap* map = AsMap(mapObject);
    HValue value;
    value.SetString(key);
    // The ID may belong to any object of the database, so the record's own address is looked up
    // and must lead back to this same object.
    if (key.IsEmpty() || map == nullptr || map->Lookup(value) != record) return nullptr;
    return CheckedRecord(record, key);
}

int32_t AddMailHistory(const char* address, HObject* element) {
    if (element == nullptr) return 0;
    HObject* record = GetMailHistory(address, true);
    if (record == nullptr) return 0;
    HCollection* elements = AsCollection(ElementsOf(record));
    // The mail needs its "Histories" side of the relation as well as the record's "Elements" side
    // before the two are linked.
    GetOrCreateRelation(element, "Histories", 3, "Elements", "Relation");
    if (elements == nullptr) throw HServerException(501);
    elements->Add(element);
    // Removes until the limit holds, and stops if nothing can be removed, which would otherwise
    // loop forever. The new mail takes part too: if its CTime is the oldest in a full history, it
    // is the one that goes.
    while (elements->GetCount() > kMaxMailHistoryElements) {
        HObject* oldest = OldestElement(elements);
        if (oldest == nullptr || elements->RemoveByOID(oldest->GetOID()) == 0) break;
    }
    record->SetInt("MTime", RequestTime());
    return 1;
}

// Answers 1 once at least one address was parsed, whatever AddMailHistory says about it.
int32_t AddMailHistories(HObject* element) {
    if (element == nullptr) return 0;
    const HString type(element->GetValue("ElementType").GetText());
    const char* fields[3] = {nullptr, nullptr, nullptr};
    if (type.CompareNoCase("Mail", -1) == 0) {
        // An unread received mail is not recorded, so the call has to come again after "Read" is
        // set.
        if (element->GetValue("Read").GetInt() == 0) return 0;
        fields[0] = "From";
    } else if (type.CompareNoCase("SentMail", -1) == 0) {
        fields[0] = "To";
        fields[1] = "CC";
        fields[2] = "BCC";
    } else {
        return 0;
    }
    HStringList addresses;
    for (const char* field : fields) {
        if (field == nullptr) continue;
        const HString text(element->GetValue(field).GetText());
        // The fields share one list: two addresses in "To" and one in "CC" lead to three
        // AddMailHistory calls.
        if (!text.IsEmpty()) SmtpParseHeaderWords(text.GetText(), &addresses, 0, 1);
    }
    if (addresses.GetCount() == 0) return 0;
    for (HPosition pos = addresses.GetHeadPosition(); pos != nullptr;) {
        AddMailHistory(addresses.GetNext(pos).GetText(), element);
    }
    return 1;
}

void PurgeMailHistories() {
    HObject* mapObject = GetMailHistories();
    HMap* map = AsMap(mapObject);
    if (map == nullptr) return;
    HValue flag;
    flag.SetInt(1);
    mapObject->SetValue("CanIterate", flag);
    // The keys to drop are gathered first and removed after the walk, so
    // removing never disturbs the walk's position.
    HStringList emptied;
    HIterator* it = map->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* record = it->GetNext();
        HTarget* target = AsTarget(record);
        if (target == nullptr) continue;
        HCollection* elements = AsCollection(target->GetRelationOfKind("Elements", 3));
        // A missing relation counts as empty here, where CheckedRecord raises an error for it.
        if (elements == nullptr || elements->GetCount() == 0) {
            emptied.AddTailChars(record->GetValue("Mail").GetText());
        }
    }
    for (HPosition pos = emptied.GetHeadPosition(); pos != nullptr;) {
        HValue key;
        key.SetString(emptied.GetNext(pos));
        map->RemoveKey(key);
    }
}

int32_t AddMailHistoriesByID(uint32_t elementID) {
    HTarget* element = FindMyFolderElement(elementID);
    return element != nullptr ? AddMailHistories(element) : 0;
}

// --- HMailHistoryList ---------------------------------------------------------------

HMailHistoryList::HMailHistoryList() = default;

HMailHistoryList::~HMailHistoryList() = default;

// The cast to HCollection comes before the conversion to void*, so the caller must cast the result
// back to exactly that type.
void* HMailHistoryList::QueryType(int32_t type) {
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

// Answers for known names point to SharedResult, which the next such call overwrites; copy the
// value before asking again.
const HValue& HMailHistoryList::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    if (HStrCmpNoCase(name, "Mail") == 0) {
        SharedResult.SetString(m_address);
        return SharedResult;
    }
    if (HStrCmpNoCase(name, "Sort") == 0) {
        SharedResult.SetString(m_sort);
        return SharedResult;
    }
    if (HStrCmpNoCase(name, "Reverse") == 0) {
        SharedResult.SetInt(m_reverse);
        return SharedResult;
    }
    return HValue::Empty;
}

// Setting "Mail" reads the history at once, while "Sort" and "Reverse" only take effect at the
// next GetIterator.
void HMailHistoryList::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    if (HStrCmpNoCase(name, "Sort") == 0) {
        m_sort = HString(value.GetText());
    } else if (HStrCmpNoCase(name, "Reverse") == 0) {
        m_reverse = value.GetInt();
    } else if (HStrCmpNoCase(name, "Mail") == 0) {
        HString display;
        HString address;
        SplitMailAddress(value.GetText(), display, address);
        m_address = address;
        // Emptied before the lookup, so an address without a history leaves an empty list and not
        // the previous one's mails.
        RemoveAll();
        if (m_address.IsEmpty()) return;
        HObject* record = GetMailHistory(m_address.GetText(), false);
        if (record == nullptr) return;
        HCollection* elements = AsCollection(ElementsOf(record));
        if (elements == nullptr) return;
        m_database = static_cast<HPersist*>(record)->GetDatabase();
        HIterator* it = elements->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* element = it->GetNext();
            // IDs are kept instead of pointers, so ElementAt can notice that an element has left
            // the database since.
            if (element != nullptr) m_elements.push_back(element->GetOID());
        }
    }
}

void HMailHistoryList::SetInt(const char* name, int32_t value) {
    HValue typed;
    typed.SetInt(value);
    SetValue(name, typed);
}

// Null for an index past the end, a closed database or an element that no longer exists.
HObject* HMailHistoryList::ElementAt(size_t index) {
    if (index >= m_elements.size() || m_database == nullptr || !m_database->IsOpen()) {
        return nullptr;
    }
    const uint32_t oid = m_elements[index];
    return oid != 0 && m_database->ContainsOID(oid) ? m_database->Load(oid) : nullptr;
}

// Counts the IDs read when "Mail" was set, including those of elements deleted since.
int32_t HMailHistoryList::GetCount() { return static_cast<int32_t>(m_elements.size()); }

int32_t HMailHistoryList::IsEmpty() { return m_elements.empty() ? 1 : 0; }

// Address, sort kind and direction survive.
void HMailHistoryList::RemoveAll() {
    m_elements.clear();
    m_database = nullptr;
    m_position = 0;
}

void HMailHistoryList::Clear() { RemoveAll(); }

int32_t HMailHistoryList::Contains(HObject* object) {
    return object != nullptr ? ContainsOID(object->GetOID()) : 0;
}

int32_t HMailHistoryList::ContainsOID(uint32_t oid) {
    return std::find(m_elements.begin(), m_elements.end(), oid) != m_elements.end() ? 1 : 0;
}

HObject* HMailHistoryList::Lookup(uint32_t oid) {
    const auto found = std::find(m_elements.begin(), m_elements.end(), oid);
    return found != m_elements.end() ? ElementAt(found - m_elements.begin()) : nullptr;
}

// Head and tail follow the stored order, which is the sorted one only after GetIterator has run.
HObject* HMailHistoryList::GetHead() {
    if (m_elements.empty()) HTHROW(HMemoryException);
    return ElementAt(0);
}

HObject* HMailHistoryList::GetTail() {
    if (m_elements.empty()) HTHROW(HMemoryException);
    return ElementAt(m_elements.size() - 1);
}

// The list is its own iterator with a single position, so a second call restarts a walk already
// under way. Sorting rearranges the stored IDs; an unknown sort kind leaves them as they are.
HIterator* HMailHistoryList::GetIterator() {
    m_position = 0;
    const bool byTime = m_sort.IsEmpty() || m_sort.CompareNoCase("EventTime", -1) == 0;
    const bool bySubject = !byTime && m_sort.CompareNoCase("Subject", -1) == 0;
    if (m_elements.size() < 2 || (!byTime && !bySubject)) return this;
    std::vector<ListKeys> keys;
    keys.reserve(m_elements.size());
    for (size_t i = 0; i < m_elements.size(); ++i) {
        ListKeys entry{m_elements[i], HValue(), HValue()};
        // An element that cannot be loaded keeps its ID in the list and sorts with empty values.
        if (HObject* element = ElementAt(i)) {
            entry.ctime = element->GetValue("CTime");
            if (bySubject) entry.subject = element->GetValue("Subject");
        }
        keys.push_back(entry);
    }
    // CTimes 10, 20, 30 come out as 30, 20, 10 with "Reverse" 0 and in rising order otherwise.
    const bool ascending = m_reverse != 0;
    std::sort(keys.begin(), keys.end(), [&](const ListKeys& a, const ListKeys& b) {
        const int32_t order = bySubject ? CompareBySubject(a, b) : CompareByTime(a, b);
        // Must be strict both ways, since std::sort requires false for equal entries.
        return ascending ? order < 0 : order > 0;
    });
    for (size_t i = 0; i < keys.size(); ++i) m_elements[i] = keys[i].oid;
    return this;
}

int32_t HMailHistoryList::HasNext() { return m_position < m_elements.size() ? 1 : 0; }

HObject* HMailHistoryList::GetNext() {
    HObject* element = ElementAt(m_position);
    // Raised past the end as well as for a vanished element; the position then stays where it was.
    if (element == nullptr) throw HServerException(501);
    ++m_position;
    return element;
}

// The returned list stays owned by the process, and the next call refills the same object, so an
// earlier caller sees its contents change. A null address empties it.
HMailHistoryList* GetMailHistoryList(const char* address) {
    std::unique_ptr<HMailHistoryList>& list = ProcessList();
    if (list == nullptr) list = std::make_unique<HMailHistoryList>();
    HValue value;
    value.SetCString(address != nullptr ? address : "");
    list->SetValue("Mail", value);
    return list.get();
}

void ClearMailHistoryList() {
    if (ProcessList() != nullptr) ProcessList()->Clear();
}
