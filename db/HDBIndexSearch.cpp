#include "db/HDBIndexSearch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <typeinfo>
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
#include "odb/HStoredRecord.h"
#include "odb/HTarget.h"
#include "odb/internal/HRecordLayout.h"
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

// Entries of one key stand by object ID. When two of them follow each
// other closely, the records were stored together (made one after
// another), and the rest are read as a walk: a window of rows at a time
// while they stay close. Records stored apart are looked up one by one,
// without a walk's upkeep.
class CloseIDLoads {
public:
    explicit CloseIDLoads(HDatabase* database) : m_database(database) {}
    void Note(uint32_t oid) {
        if (!m_loads && m_previous != 0 &&
            (oid > m_previous ? oid - m_previous : m_previous - oid) <= kCloseIDs) {
            m_loads.emplace(m_database);
        }
        m_previous = oid;
    }

private:
    HDatabase* m_database;
    std::optional<HSequentialLoads> m_loads;
    uint32_t m_previous = 0;
};

// The same entries through the nodes' own walk, each leaf made as a node:
// what KeyRunWalk's reads must answer (the tests compare the two).
void CollectByNodeWalk(HBTreeMap<HDBIndexItem>* map, HBTreeNode<HDBIndexItem>* root,
                       const HValue& key, HDBSearchResultCollection::Run* run) {
    if (!root->FindKey(key, 0)) return;
    const int32_t reverse = map->GetReverse();
    HDatabase* database = map->GetDatabase();
    CloseIDLoads loads(database);
    while (root->SeekItem(reverse)) {
        HDBIndexItem* item = root->GetCurrent();
        if (!SameText(item->key, key) && map->CompareKey(item, key) != 0) break;
        HBTreeNode<HDBIndexItem>* leaf = nullptr;
        root->StepForward(&leaf);
        PrefetchNextEntry(leaf, reverse != 0);
        loads.Note(item->oid);
        if (hbtree::FetchItemObject(item, database) != nullptr) run->Take(item->object);
    }
}

// The index entries of one leaf that the walk of a key's entries reads:
// those of a leaf in memory, or those read from the stored record of a
// leaf that is not. A stored leaf is read as a load would read it (the
// header's checks, the item count and every item with the buffer's checks,
// level 0 at the end) into entries that point into a copy of its bytes;
// no node, item or key text is made, and a leaf the read refuses is
// loaded instead, which then meets what a load meets.
class IndexLeaf {
public:
    // The loaded leaf's items, in list order.
    void SetLoaded(HBTreeNode<HDBIndexItem>* node) {
        m_node = node;
        m_items.clear();
        const HPtrList& list = node->GetItemList();
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            m_items.push_back(static_cast<HDBIndexItem*>(list.GetNext(pos)));
        }
    }
    // The stored leaf below a separator of parent (a node of level 1) that
    // is in memory nowhere, read from its record; false where it is in
    // memory, kept or loaded, or where its record is refused.
    bool ReadStored(HBTreeNode<HDBIndexItem>* parent, HDBIndexItem* separator) {
        HDatabase* database = parent->GetDatabase();
        if (database == nullptr || separator->object != nullptr) return false;
        // Entries are compared as these classes' CompareKey compares them.
        const std::type_info& type = typeid(*parent);
        if (type != typeid(HDBIndexNode) && type != typeid(HDBIndexRelationNode)) return false;
        m_node = nullptr;
        m_parent = parent;
        return ReadStoredRecord(database, separator->oid,
                                [this](uint32_t oid, const uint8_t* record, int32_t length) {
                                    return Parse(oid, record, length);
                                });
    }
    HBTreeNode<HDBIndexItem>* GetNode() const { return m_node; }
    int32_t GetCount() const {
        return static_cast<int32_t>(m_node != nullptr ? m_items.size() : m_entries.size());
    }
    // CompareIndexValues of entry i's key with key (the index order).
    int32_t Order(int32_t i, const HValue& key) {
        if (m_node != nullptr) return m_node->CompareKey(m_items[i], key);
        const Entry& entry = m_entries[i];
        if (entry.other >= 0) return CompareIndexValues(m_others[entry.other], key);
        // Two non-empty texts (the search's usual case) compare by their
        // bytes in place; anything else as the value a load makes.
        if (entry.length > 0 && key.GetType() == HValue::TYPE_STRING &&
            key.GetString().GetLength() > 0) {
            const HBaseString& text = key.GetString();
            return -CompareIndexText(entry.text, entry.length, text.GetText(), text.GetLength());
        }
        m_text.SetChars(entry.length > 0 ? entry.text : "", entry.length);
        return CompareIndexValues(m_text, key);
    }
    HDBIndexItem* GetItem(int32_t i) const { return m_items[i]; }
    uint32_t GetOID(int32_t i) const {
        return m_node != nullptr ? m_items[i]->oid : m_entries[i].oid;
    }

private:
    struct Entry {
        uint32_t oid;
        // A key of another kind than text: its index in m_others; -1 for a
        // text, in place in the copy (null and length 0 when empty).
        int32_t other;
        const char* text;
        int32_t length;
    };

    // The record's entries as HBTreeNode::Read reads them, on a copy of
    // its bytes (the record's own stay valid only until the next load).
    bool Parse(uint32_t oid, const uint8_t* record, int32_t length) {
        const int32_t dataOffset =
            odb_layout::DataOffsetForClass(oid, record, length, m_parent->GetClassName());
        if (dataOffset == 0) return false;
        m_bytes.assign(record + dataOffset, record + length);
        m_entries.clear();
        m_others.clear();
        if (HDatabaseBuffer::GetStrict() && ParseTextKeys()) return true;
        m_entries.clear();
        return ParseByBuffer();
    }

    // Read's reads for a leaf of text keys (a text field's index), in the
    // buffers' strict mode, where each read that falls short raises and so
    // makes the leaf refused. False where Read would raise, and for a key
    // of another kind (ParseByBuffer then reads the leaf).
    bool ParseTextKeys() {
        const uint8_t* p = m_bytes.data();
        const uint8_t* end = p + m_bytes.size();
        const int32_t limit = HDatabaseBuffer::GetStringLimit();
        if (end - p < 4) return false;
        const int32_t n = odb_layout::GetI32(p);
        p += 4;
        // ReadCount's test: each item takes at least its ID and type word.
        if (n < 0 || static_cast<int64_t>(n) * HDBIndexItem::kMinStoredSize > end - p ||
            n > hbtree::kMaxItems) {
            return false;
        }
        for (int32_t i = 0; i < n; ++i) {
            if (end - p < 12 || odb_layout::GetI32(p + 4) != HValue::TYPE_STRING) return false;
            Entry& entry = NextEntry();
            entry.oid = static_cast<uint32_t>(odb_layout::GetI32(p));
            const int32_t textLength = odb_layout::GetI32(p + 8);
            p += 12;
            // ReadValueTextView's tests.
            if ((limit != -1 && limit < textLength) ||
                textLength > HDatabaseBuffer::kMaxStoredSize) {
                return false;
            }
            if (textLength >= 1) {
                if (end - p < textLength) return false;
                SetText(entry, reinterpret_cast<const char*>(p), textLength);
                p += textLength;
            } else {
                SetText(entry, nullptr, 0);
            }
        }
        return end - p >= 4 && odb_layout::GetI32(p) == 0;
    }

    // Read's reads through a buffer on the copy, as they are made in any
    // mode.
    bool ParseByBuffer() {
        const uint8_t* data = m_bytes.data();
        HDatabaseBuffer view;
        view.Attach(data, static_cast<int32_t>(m_bytes.size()));
        try {
            const int32_t n = view.ReadCount(HDBIndexItem::kMinStoredSize);
            if (n > hbtree::kMaxItems) return false;
            for (int32_t i = 0; i < n; ++i) {
                Entry& entry = NextEntry();
                entry.oid = view.ReadU32();
                const uint8_t* at = data + view.GetUsed();
                if (view.GetRemaining() >= 4 && odb_layout::GetI32(at) == HValue::TYPE_STRING) {
                    view.ReadI32();
                    int32_t textLength = 0;
                    const char* text = view.ReadValueTextView(&textLength);
                    SetText(entry, text, textLength);
                } else {
                    entry.other = static_cast<int32_t>(m_others.size());
                    m_others.emplace_back();
                    m_others.back().Read(view);
                }
            }
            return view.ReadI32() == 0;
        } catch (...) {
            return false;
        }
    }

    // A text key as HValue::Read makes it: empty (length 0) when no bytes
    // are stored or the first is NUL.
    static void SetText(Entry& entry, const char* text, int32_t length) {
        const bool empty = text == nullptr || length < 1 || text[0] == '\0';
        entry.other = -1;
        entry.text = empty ? nullptr : text;
        entry.length = empty ? 0 : length;
    }

    Entry& NextEntry() {
        if (m_entries.capacity() == 0) m_entries.reserve(hbtree::kMaxItems);
        m_entries.emplace_back();
        return m_entries.back();
    }

    HBTreeNode<HDBIndexItem>* m_node = nullptr;
    std::vector<HDBIndexItem*> m_items;
    HBTreeNode<HDBIndexItem>* m_parent = nullptr;
    std::vector<uint8_t> m_bytes;
    std::vector<Entry> m_entries;
    std::vector<HValue> m_others;
    HValue m_text;
};

// The walk over the entries of one key that HBTreeNode::FindKey(key, 0)
// and SeekItem / StepForward make, in the same order, loading the same
// inner nodes in the same sequence (so a damaged one raises where it would
// there), but reading the leaves that are in memory nowhere from their
// stored records instead of making their nodes: a search of one key needs
// only the run of entries of that key, mostly a part of one or two leaves.
// The index nodes answer no order hints, so FindKey's bisection over its
// index is the bisection over the item list by CompareKey done here.
class KeyRunWalk {
public:
    KeyRunWalk(HBTreeMap<HDBIndexItem>* map, const HValue& key)
        : m_key(key), m_reverse(map->GetReverse() != 0), m_bisect(!hbtree::GetListScans()) {}

    // Positions at the entry FindKey(key, 0) positions at; false when none.
    bool Find(HBTreeNode<HDBIndexItem>* root) { return FindInNode(root); }
    // Whether the entry at the position has the key.
    bool AtKey() { return m_leaf.Order(m_at, m_key) == 0; }
    IndexLeaf& GetLeaf() { return m_leaf; }
    int32_t GetAt() const { return m_at; }
    // Moves on in the walking direction; false when the walk ran out.
    bool Step() {
        m_at += m_reverse ? -1 : 1;
        if (m_at >= 0 && m_at < m_leaf.GetCount()) return true;
        return NextLeaf();
    }

private:
    using Node = HBTreeNode<HDBIndexItem>;
    // An inner node of the path, its items in list order and the one the
    // path goes through.
    struct Inner {
        Node* node;
        std::vector<HDBIndexItem*> items;
        int32_t at;
    };

    bool FindInNode(Node* node) {
        if (node->GetLevel() == 0) {
            m_leaf.SetLoaded(node);
            return FindInLeaf();
        }
        m_path.push_back(Inner{node, {}, -1});
        const size_t depth = m_path.size() - 1;
        const HPtrList& list = node->GetItemList();
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            m_path[depth].items.push_back(static_cast<HDBIndexItem*>(list.GetNext(pos)));
        }
        const int32_t n = static_cast<int32_t>(m_path[depth].items.size());
        auto order = [&](int32_t i) { return node->CompareKey(m_path[depth].items[i], m_key); };
        if (!m_reverse) {
            // The child before each separator not before the key is tried,
            // and the last child.
            int32_t i = 0;
            int32_t previous = -1;
            if (m_bisect) {
                i = std::clamp(hbtree::FirstWhere(n, [&](int32_t k) { return order(k) >= 0; }), 0,
                               n > 0 ? n - 1 : 0);
                previous = i - 1;
            }
            for (; i < n; ++i) {
                if (previous >= 0 && order(i) >= 0 && EnterAndFind(depth, previous)) return true;
                if (i == n - 1 && EnterAndFind(depth, i)) return true;
                previous = i;
            }
        } else {
            // The separators after the key are passed (all but the head).
            int32_t i = n - 1;
            if (m_bisect) {
                const int32_t after =
                    hbtree::FirstWhere(n, [&](int32_t k) { return order(k) > 0; });
                i = after > 0 ? after - 1 : 0;
            }
            for (; i >= 0 && i < n; --i) {
                if ((i == 0 || order(i) <= 0) && EnterAndFind(depth, i)) return true;
            }
        }
        m_path.pop_back();
        return false;
    }

    bool FindInLeaf() {
        const int32_t n = m_leaf.GetCount();
        if (!m_reverse) {
            int32_t i = m_bisect ? hbtree::FirstWhere(
                                       n, [&](int32_t k) { return m_leaf.Order(k, m_key) >= 0; })
                                 : 0;
            for (; i < n; ++i) {
                if (m_leaf.Order(i, m_key) >= 0) {
                    m_at = i;
                    return true;
                }
            }
            return false;
        }
        int32_t i =
            m_bisect
                ? hbtree::FirstWhere(n, [&](int32_t k) { return m_leaf.Order(k, m_key) > 0; }) - 1
                : n - 1;
        for (; i >= 0; --i) {
            if (m_leaf.Order(i, m_key) <= 0) {
                m_at = i;
                return true;
            }
        }
        return false;
    }

    // The child of separator i of the path's inner node at depth: a stored
    // leaf read as it is, else the node GetChild answers.
    Node* Enter(size_t depth, int32_t i) {
        Inner& inner = m_path[depth];
        inner.at = i;
        m_path.resize(depth + 1);
        HDBIndexItem* separator = m_path[depth].items[i];
        Node* node = m_path[depth].node;
        if (node->GetLevel() == 1 && m_leaf.ReadStored(node, separator)) return nullptr;
        return node->GetChild(separator);
    }

    bool EnterAndFind(size_t depth, int32_t i) {
        Node* child = Enter(depth, i);
        if (child == nullptr) return FindInLeaf();
        if (FindInNode(child)) return true;
        m_path.resize(depth + 1);
        return false;
    }

    // SeekItem's move to the next leaf with an entry, from the path's
    // inner node at depth on.
    bool EnterFirst(size_t depth, int32_t i) {
        Node* child = Enter(depth, i);
        if (child != nullptr && child->GetLevel() > 0) {
            m_path.push_back(Inner{child, {}, -1});
            const HPtrList& list = child->GetItemList();
            for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
                m_path.back().items.push_back(static_cast<HDBIndexItem*>(list.GetNext(pos)));
            }
            const size_t below = m_path.size() - 1;
            const int32_t n = static_cast<int32_t>(m_path[below].items.size());
            for (int32_t k = m_reverse ? n - 1 : 0; k >= 0 && k < n; k += m_reverse ? -1 : 1) {
                if (EnterFirst(below, k)) return true;
            }
            m_path.resize(below + 1);
            m_path.pop_back();
            return false;
        }
        if (child != nullptr) m_leaf.SetLoaded(child);
        const int32_t n = m_leaf.GetCount();
        if (n == 0) return false;
        m_at = m_reverse ? n - 1 : 0;
        return true;
    }

    bool NextLeaf() {
        while (!m_path.empty()) {
            const size_t depth = m_path.size() - 1;
            const int32_t n = static_cast<int32_t>(m_path[depth].items.size());
            for (int32_t k = m_path[depth].at + (m_reverse ? -1 : 1); k >= 0 && k < n;
                 k += m_reverse ? -1 : 1) {
                if (EnterFirst(depth, k)) return true;
            }
            m_path.pop_back();
        }
        return false;
    }

    const HValue& m_key;
    const bool m_reverse;
    const bool m_bisect;
    std::vector<Inner> m_path;
    IndexLeaf m_leaf;
    int32_t m_at = -1;
};

bool g_storedLeaves = true;

// Adds to run the records of every entry of key, in the order the index's
// row set lists them for an exact-key look-up (Rows -1, Head key), loaded
// as the entries are walked, without collecting the row set's page and
// pinning its leaves first. Each result is made as its record is loaded.
// The leaves the walk enters are read from their stored records where no
// node of them is in memory (KeyRunWalk); the entries of a leaf in memory
// keep the records they load, as the node walk's do. False when the row
// set would not walk the entries (a search is set on it): the caller then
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
    if (root == nullptr) return true;
    if (!g_storedLeaves) return CollectByNodeWalk(map, root, key, run), true;
    KeyRunWalk walk(map, key);
    if (!walk.Find(root)) return true;
    HDatabase* database = map->GetDatabase();
    CloseIDLoads loads(database);
    // As in the node walk: each record is loaded before the walk moves on
    // (and perhaps reads the next leaf).
    do {
        if (!walk.AtKey()) break;
        IndexLeaf& leaf = walk.GetLeaf();
        const int32_t at = walk.GetAt();
        const uint32_t oid = leaf.GetOID(at);
        loads.Note(oid);
        HPersist* record = nullptr;
        if (leaf.GetNode() != nullptr) {
            record = hbtree::FetchItemObject(leaf.GetItem(at), database);
        } else if (database != nullptr) {
            record = database->Load(oid);
        }
        if (record != nullptr) run->Take(record);
    } while (walk.Step());
    return true;
}

}  // namespace

void SetDBIndexSearchStoredLeaves(bool on) { g_storedLeaves = on; }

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
    if ((access == 1 && !field->CanRead()) || (access == 2 && !field->CanWrite())) return nullptr;
    const uint32_t did = access == 1 ? GetDataSystem()->FindDBIDByObject(inner) : 0;
    switch (GetDBRecordReach(did, inner, access)) {
        case DBRecordReach::kAll:
            return field->GetObject("Index");
        case DBRecordReach::kOwn:
            return CreatorFieldIndex(inner, field);
        case DBRecordReach::kNone:
            break;
    }
    return nullptr;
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
