#include "db/HDBIndexSearch.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "db/HDBAccess.h"
#include "db/HDBField.h"
#include "db/HDBIndexMap.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBSearchResult.h"
#include "db/HDBValueText.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HTarget.h"
#include "system/HQorinDataSystem.h"
#include "system/HRecordStamps.h"

namespace {

// A zero-fill width beyond any 32-bit number's digits only makes a longer
// text; a stored width is cut here so that a damaged setting cannot ask for
// a huge buffer.
constexpr int32_t kMaxNumberingWidth = 64;

// Object IDs this close are taken for records stored together.
constexpr uint32_t kCloseIDs = 8;

HMap* AsMapOf(HObject* object) {
    return object != nullptr ? static_cast<HMap*>(object->QueryType(HTYPE_MAP)) : nullptr;
}

// The index held for the field in the signed-in user's creator part.
HObject* CreatorFieldIndex(HObject* inner, HDBField* field) {
    HMap* part = AsMapOf(GetCurrentUserCreatorEntry(inner));
    if (part == nullptr) return nullptr;
    HString key;
    key.Format("%d", static_cast<int>(field->GetOID()));
    HObject* holder = part->Lookup(HValue(key.GetText()));
    auto* target = holder != nullptr ? static_cast<HTarget*>(holder->QueryType(HTYPE_TARGET))
                                     : nullptr;
    return target != nullptr ? target->GetRelationOfKind("Index", 4) : nullptr;
}

// Whether two values are texts holding the same bytes, at least one. The
// index order compares such keys equal, so the entries of a text key are
// mostly told from it without the collation.
bool SameText(const HValue& a, const HValue& b) {
    if (a.GetType() != HValue::TYPE_STRING || b.GetType() != HValue::TYPE_STRING) return false;
    const HBaseString& x = a.GetString();
    const HBaseString& y = b.GetString();
    return x.GetLength() > 0 && x.GetLength() == y.GetLength() &&
           std::memcmp(x.GetText(), y.GetText(), static_cast<size_t>(x.GetLength())) == 0;
}

// Asks for the lines the walk reads at the entry after the leaf's cursor
// (the key's text, and the list cell of the entry after that one), so that
// they arrive while the current entry's record is loaded instead of each
// stalling the next step. The entry's own cell and item were asked for
// one step earlier (the cell here, the item by the leaf's step).
void PrefetchNextEntry(HBTreeNode<HDBIndexItem>* leaf, bool backwards) {
    HPosition next = leaf != nullptr ? leaf->GetCursor() : nullptr;
    if (next == nullptr) return;
    const HPtrList& list = leaf->GetItemList();
    const auto* item =
        static_cast<const HDBIndexItem*>(backwards ? list.GetPrev(next) : list.GetNext(next));
    if (next != nullptr) __builtin_prefetch(next);
    if (item != nullptr && item->key.GetType() == HValue::TYPE_STRING) {
        // The text's line, which holds the length standing before the text.
        __builtin_prefetch(item->key.GetString().GetText());
    }
}

// Adds to run the records of every entry of key, in the order the index's
// row set lists them for an exact-key look-up (Rows -1, Head key), loaded
// as the entries are walked, without collecting the row set's page and
// pinning its leaves first. Each result is made as its record is loaded.
// An item keeps the record it loaded, so the leaf stays in memory until
// the walk has passed it, as a pinned one would. False when the row set
// would not walk the entries (a search is set on it): the caller then
// asks the row set.
bool CollectEntriesOfKey(HObject* index, const HValue& key, HDBSearchResultCollection::Run* run) {
    auto* map = dynamic_cast<HDBIndexMap*>(index);
    if (map == nullptr) return false;
    const HBTreeCollection<HDBIndexItem>* rowSet = map->GetRowSet();
    if (rowSet == nullptr || rowSet->GetSearchExpr() != nullptr ||
        !rowSet->GetSearchText().IsEmpty()) {
        return false;
    }
    if (key.IsEmpty() || !map->LoadRoot()) return true;
    HBTreeNode<HDBIndexItem>* root = map->GetRoot();
    if (root == nullptr || !root->FindKey(key, 0)) return true;
    const int32_t reverse = map->GetReverse();
    HDatabase* database = map->GetDatabase();
    // Entries of one key stand by object ID. When two of them follow each
    // other closely, the records were stored together (made one after
    // another), and the rest are read as a walk: a window of rows at a
    // time while they stay close. Records stored apart are looked up one
    // by one, without a walk's upkeep.
    std::optional<HSequentialLoads> loads;
    uint32_t previous = 0;
    while (root->SeekItem(reverse)) {
        HDBIndexItem* item = root->GetCurrent();
        if (!SameText(item->key, key) && map->CompareKey(item, key) != 0) break;
        HBTreeNode<HDBIndexItem>* leaf = nullptr;
        root->StepForward(&leaf);
        PrefetchNextEntry(leaf, reverse != 0);
        const uint32_t oid = item->oid;
        if (!loads && previous != 0 &&
            (oid > previous ? oid - previous : previous - oid) <= kCloseIDs) {
            loads.emplace(database);
        }
        previous = oid;
        if (hbtree::FetchItemObject(item, database) != nullptr) run->Take(item->object);
    }
    return true;
}

}  // namespace

HDBIndexSearch& GetDBIndexSearch() {
    static HDBIndexSearch search;
    return search;
}

HString FormatDBNumbering(HObject* field, int32_t n) {
    const HString prefix(field->GetValue("Prefix").GetText());
    const HString suffix(field->GetValue("Suffix").GetText());
    const HValue& zeros = field->GetValue("ZeroSuppress");
    HString text;
    if (zeros.IsEmpty()) {
        text.Format("%s%d%s", prefix.GetText(), static_cast<int>(n), suffix.GetText());
    } else {
        int32_t width = zeros.GetInt();
        if (width > kMaxNumberingWidth) width = kMaxNumberingWidth;
        if (width < 0) width = 0;
        text.Format("%s%0*d%s", prefix.GetText(), static_cast<int>(width), static_cast<int>(n),
                    suffix.GetText());
    }
    return text;
}

HDBSearchResultCollection* HDBIndexSearch::Search(HObject* inner, HObject* search,
                                                  const HValue& order, int32_t descendingOff,
                                                  int32_t access, bool rawNumbering) {
    HObject* conditions = search != nullptr ? search->GetObject("Conditions") : nullptr;
    auto* list = conditions != nullptr
                     ? static_cast<HCollection*>(conditions->QueryType(HTYPE_COLLECTION))
                     : nullptr;
    HObject* entry = list != nullptr ? list->GetHead() : nullptr;
    if (entry == nullptr) HTHROW(HServerException, 501);
    HDBField* field = HDBField::FindByID(inner, entry->GetValue("FID").GetDWord());
    if (field == nullptr) HTHROW(HServerException, 501);
    HValue value(entry->GetValue("Text"));
    if (field->GetType() == 14 && !rawNumbering) {
        const HString text(FormatDBNumbering(field, std::atoi(value.GetText())));
        value = HValue(text.GetText());
    }
    return SearchField(inner, field, value, order, descendingOff, access);
}

HDBSearchResultCollection* HDBIndexSearch::SearchByFieldID(HObject* inner, uint32_t fid,
                                                           const HValue& value,
                                                           const HValue& order,
                                                           int32_t descendingOff, int32_t access) {
    HDBField* field = HDBField::FindByID(inner, fid);
    if (field == nullptr) HTHROW(HServerException, 501);
    return SearchField(inner, field, value, order, descendingOff, access);
}

HDBSearchResultCollection* HDBIndexSearch::SearchField(HObject* inner, HDBField* field,
                                                       const HValue& value, const HValue& order,
                                                       int32_t descendingOff, int32_t access) {
    HDBSearchResultCollection* results =
        HDBSearchResultCollection::Create(inner, order, descendingOff);
    HObject* index = GetFieldIndex(inner, field, access);
    HMap* map = AsMapOf(index);
    if (map == nullptr) return results;
    int32_t type = field->GetType();
    if (type == 16) type = field->GetCalcResultType();
    bool parsed = true;
    const HValue key(MakeSearchKey(type, value, &parsed));
    // A date, time or span that does not parse would look up the empty key
    // and list the records without a value, while the same search tested
    // record by record finds none: it finds none here too.
    if (!parsed) return results;
    HObject* found = map->Lookup(key);
    if (found == nullptr) return results;
    index->SetValue("CanDeactivate", HValue(1));
    index->SetValue("CanIterate", HValue(1));
    {
        HDBSearchResultCollection::Run run(results);
        if (CollectEntriesOfKey(index, key, &run)) {
            run.Finish();
            return results;
        }
    }
    std::vector<HObject*> records;
    auto* rows = static_cast<HCollection*>(found->QueryType(HTYPE_COLLECTION));
    if (rows == nullptr) return results;
    for (HIterator* it = rows->GetIterator(); it->HasNext();) {
        if (HObject* record = it->GetNext()) records.push_back(record);
    }
    results->AddAll(records);
    return results;
}

HObject* HDBIndexSearch::GetFieldIndex(HObject* inner, HDBField* field, int32_t access) {
    if (inner == nullptr || field == nullptr || field->IsIndexed() == 0) return nullptr;
    bool all = false;
    bool own = false;
    switch (access) {
        case 1: {
            if (!field->CanRead()) return nullptr;
            const uint32_t did = GetDataSystem()->FindDBIDByObject(inner);
            all = CanReadDBObjectOfDatabase(did, inner, false);
            own = !all && DBAccessAllowsCreatorRead(inner);
            break;
        }
        case 2:
            if (!field->CanWrite()) return nullptr;
            all = DBAccessAllowsWrite(inner);
            own = !all && CreatorAllowsAccessBit2(inner);
            break;
        case 8:
            all = AllowsAccessBit8(inner);
            own = !all && CreatorAllowsAccessBit8(inner);
            break;
        case 15:
            all = true;
            break;
        default:
            return nullptr;
    }
    if (all) return field->GetObject("Index");
    return own ? CreatorFieldIndex(inner, field) : nullptr;
}

const HValue& HDBIndexSearch::MakeSearchKey(int32_t type, const HValue& value, bool* parsed) {
    static HValue key;
    key.SetEmpty();
    bool ok = true;
    const char* text = value.IsEmpty() ? "" : value.GetText();
    switch (type) {
        case 2:
        case 13:
            key.SetReal(value.GetReal());
            break;
        case 8: {
            HDate date;
            ok = ParseDBDate(text, &date);
            if (ok) key.SetDate(date);
            break;
        }
        case 9: {
            HTime time;
            ok = ParseDBTime(text, &time);
            if (ok) key.SetTime(time);
            break;
        }
        case 10: {
            HDateTime dateTime;
            ok = ParseDBDateTime(text, &dateTime, false);
            if (ok) key.SetDateTime(dateTime);
            break;
        }
        case 15: {
            int32_t seconds = 0;
            ok = ParseDBTimeSpanSeconds(text, &seconds);
            if (ok) key.SetInt(seconds);
            break;
        }
        default:
            key = HValue(text);
            break;
    }
    if (parsed != nullptr) *parsed = ok;
    return key;
}
