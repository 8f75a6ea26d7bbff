/*
 * Finds, collects and removes repeating events by day in a B-tree whose inner items carry the date
 * span of the child below them. The map hands a request to the root node, which walks its items
 * from the tail, skips spans that miss the date and recurses into the other children; a leaf then
 * asks the item itself whether it occurs that day. Inner spans must therefore stay as wide as the
 * items below them, or a search would pass over events that exist.
 */
#include "QorinObject/Schedule/HRegularMap.h"

#include "QorinObject/Schedule/internal/HCalendarNodeWalk.h"
#include "VESKTools/HString.h"
#include "odb/HObjectRegister.h"

template class HBTreeNode<HRegularItem>;
template class HBTreeMap<HRegularItem>;
template class HBTreeCollection<HRegularItem>;

// CreateNode asks the database for exactly this class name, so the two strings must change
// together.
static HObjectRegister<HRegularNode> s_registerRegularNode("RegularNode");

namespace {

// The repeat period covers date: an unset repeat start covers every date up
// to the repeat end, an end that is not a valid date never ends.
bool Covers(const HRegularItem* item, const HDate& date) {
    // Both ends count: a period from 3 to 20 March covers the 3rd and the 20th, but not the 2nd or
    // the 21st.
    if (item->repeatStart.Compare(date) > 0) return false;
    return !item->IsBounded() || item->repeatEnd.Compare(date) >= 0;
}

}  // namespace

void HBTreeItemKey(const HRegularItem* item, HValue& out) { out.SetDate(item->repeatStart); }

HRegularNode::~HRegularNode() = default;

const char* HRegularNode::GetClassName() { return "RegularNode"; }

void HRegularNode::Read(HDatabaseBuffer& buffer) {
    // Checked before the base class parses anything. A full node takes 4 + 100 * 36 + 4 = 3608
    // bytes.
    calendar_walk::CheckNodeRecord(buffer, HRegularItem::kStoredSize);
    HBTreeNode<HRegularItem>::Read(buffer);
}

HRegularNode* HRegularNode::LoadChild(HRegularItem* inner) {
    return calendar_walk::LoadChild(this, inner);
}

// For an inner item, a ending on 10 March against b ending on 15 March gives -1 without loading
// the child. Otherwise the child's first item decides, and an empty child compares equal.
int32_t HRegularNode::CompareItems(HRegularItem* a, HRegularItem* b) {
    if (GetLevel() == 0) return a->Compare(*b);
    // a's bounds decide without the child when every item below a ends
    // before b: a bounded child under an open-ended item, or an earlier
    // latest end.
    if (a->IsBounded() && (!b->IsBounded() || a->repeatEnd.Compare(b->repeatEnd) < 0)) return -1;
    HRegularNode* child = LoadChild(a);
    HPosition head = child->GetItems().GetHeadPosition();
    if (head == nullptr) return 0;
    HRegularItem* first = child->GetItems().GetAt(head);
    if (first == b) return a->Compare(*b);
    return first->Compare(*b);
}

void HRegularNode::GetBounds(HRegularItem* inner) {
    inner->oid = GetOID();
    inner->object = this;
    HPosition pos = GetItems().GetHeadPosition();
    if (pos == nullptr) return;
    inner->repeatStart = GetItems().GetAt(pos)->repeatStart;
    // This relies on items being ordered by repeat end, open-ended ones last. The starts follow no
    // such order, hence the scan: 1 May to 10 May followed by 5 April to 20 May gives a span of 5
    // April to 20 May.
    inner->repeatEnd = GetItems().GetAt(GetItems().GetTailPosition())->repeatEnd;
    while (pos != nullptr) {
        const HRegularItem* item = GetItems().GetNext(pos);
        if (item->repeatStart.Compare(inner->repeatStart) < 0)
            inner->repeatStart = item->repeatStart;
    }
}

// A span of 5 April to 20 May extended by an open-ended item from 1 April becomes 1 April without
// end. An item that lies inside the span moves no bound and leaves the node unmarked.
void HRegularNode::ExtendBounds(HRegularItem* inner, HRegularItem* item) {
    if (item->repeatStart.Compare(inner->repeatStart) < 0) {
        inner->repeatStart = item->repeatStart;
        SetModified();
    }
    // An open end covers every later date.
    if (!inner->IsBounded()) return;
    if (!item->IsBounded() || item->repeatEnd.Compare(inner->repeatEnd) > 0) {
        inner->repeatEnd = item->repeatEnd;
        SetModified();
    }
}

int32_t HRegularNode::RemoveAtDate(const HDate& date, uint32_t oid, HPersist** event) {
    const bool anyDate = IsAnyDateKey(date);
    HPtrList& list = GetItems().GetList();
    HPosition pos = list.GetTailPosition();
    while (pos != nullptr) {
        // GetPrev moves pos on before the item is handled, so here still names this entry for
        // DeleteItem.
        HPosition here = pos;
        HRegularItem* item = static_cast<HRegularItem*>(list.GetPrev(pos));
        if (!anyDate && !Covers(item, date)) continue;
        // This comes before the event ID and occurrence tests, so covering items of other events
        // met on the way are marked too.
        if (m_removalMark) {
            item->firstDay = 1;
            // The current child is reached through the inner item that holds
            // it: a current child no inner item holds any more may have been
            // unloaded and is never touched.
            if (GetLevel() > 0 && GetCurrentChild() != nullptr &&
                item->object == GetCurrentChild()) {
                HRegularNode* current = dynamic_cast<HRegularNode*>(GetCurrentChild());
                if (current != nullptr) current->m_removalMark = 1;
            }
        }
        if (GetLevel() == 0) {
            if (item->oid != oid) continue;
            if (!anyDate && !item->OccursOn(GetDatabase(), date)) continue;
            DeleteItem(item, here, event);
            return 1;
        }
        HRegularNode* child = LoadChild(item);
        const int32_t removed = child->RemoveAtDate(date, oid, event);
        // Runs after every descent, also one that removed nothing. The result was saved first, so
        // it does not depend on what becomes of the child here; on 0 the walk goes on, because the
        // spans of siblings may overlap.
        calendar_walk::AfterChildRemoval(this, item, here, child);
        if (removed) return 1;
    }
    return 0;
}

HRegularItem* HRegularNode::FindAtDate(const HDate& date, uint32_t oid, HRegularNode** leaf) {
    const bool anyDate = IsAnyDateKey(date);
    // Cleared up front so that a node searched in vain keeps no old position. The cursors are set
    // again on the way back up, from the leaf to the root.
    SetCursor(nullptr);
    SetCurrentChild(nullptr);
    HPtrList& list = GetItems().GetList();
    HPosition pos = list.GetTailPosition();
    while (pos != nullptr) {
        HPosition here = pos;
        HRegularItem* item = static_cast<HRegularItem*>(list.GetPrev(pos));
        if (!anyDate && !Covers(item, date)) continue;
        if (GetLevel() == 0) {
            if (oid != 0 && item->oid != oid) continue;
            if (!anyDate && !item->OccursOn(GetDatabase(), date)) continue;
            SetCursor(here);
            if (leaf != nullptr) *leaf = this;
            return item;
        }
        HRegularNode* child = LoadChild(item);
        HRegularItem* found = child->FindAtDate(date, oid, leaf);
        if (found != nullptr) {
            SetCursor(here);
            SetCurrentChild(child);
            return found;
        }
    }
    return nullptr;
}

void HRegularNode::CollectDay(HPtrList& list, const HDate& date, int32_t sorted,
                              HPtrList* leaves) {
    HPtrList& items = GetItems().GetList();
    HPosition pos = items.GetTailPosition();
    const int32_t before = list.GetCount();
    while (pos != nullptr) {
        HRegularItem* item = static_cast<HRegularItem*>(items.GetPrev(pos));
        if (!Covers(item, date)) continue;
        if (GetLevel() == 0) {
            AddOccurrence(list, date, item, sorted);
        } else {
            LoadChild(item)->CollectDay(list, date, sorted, leaves);
        }
    }
    // The day list holds pointers to this leaf's own items, not copies, which is why the leaf is
    // pinned. A changed count shows that it added something, and it is pinned once however many
    // items it gave.
    if (GetLevel() == 0 && leaves != nullptr && list.GetCount() != before) {
        AddPin();
        leaves->AddTail(this);
    }
}

void HRegularNode::AddOccurrence(HPtrList& list, const HDate& date, HRegularItem* item,
                                 int32_t sorted) {
    if (!item->OccursOn(GetDatabase(), date)) return;
    // Entries are read back by a cast to HCalendarItem, so the base pointer is what goes into the
    // list.
    HCalendarItem* added = item;
    if (!sorted || list.GetCount() == 0) {
        list.AddTail(added);
        return;
    }
    HPosition pos = list.GetHeadPosition();
    while (pos != nullptr) {
        HPosition here = pos;
        HCalendarItem* entry = static_cast<HCalendarItem*>(list.GetNext(pos));
        if (entry == nullptr) HTHROW(HInvalidArgumentException);
        const bool oneOff = entry->IsRegular() == 0;
        // One-off events begun on an earlier day stay in front.
        if (oneOff && entry->start.date.Compare(date) < 0) continue;
        const int32_t c = entry->start.time.Compare(item->start.time);
        // An item from 10:00 to 11:00 passes a same-day one-off from 10:00 to 10:30 and goes in
        // front of an entry from 10:00 to 12:00: at equal starts the shorter comes first.
        // Repeating items with equal times go in front of each other, which undoes the walk from
        // the tail and keeps tree order.
        if (c > 0 || (c == 0 && ((oneOff && entry->end.date.Compare(date) > 0) ||
                                 entry->end.time.Compare(item->end.time) >= 0))) {
            list.InsertBefore(here, added);
            return;
        }
    }
    list.AddTail(added);
}

// ---------------------------------------------------------------------------

HRegularMap::HRegularMap(HDatabase* database, HCalendarMap* owner)
    : HBTreeCalendar<HRegularItem>(database, owner), m_rowSet(nullptr) {}

HRegularMap::~HRegularMap() = default;

const char* HRegularMap::GetClassName() { return "RegularMap"; }

// Without a root the value is dropped, not passed to the base class. Setting 0 clears the root's
// mark alone and does not reach marks already handed to children.
void HRegularMap::SetValue(const char* name, const HValue& value) {
    if (name != nullptr && HStrCmpNoCase(name, "Direct") == 0) {
        HRegularNode* root = CalendarRoot<HRegularNode>();
        if (root != nullptr) root->SetRemovalMark(value.GetInt());
        return;
    }
    HBTreeCalendar<HRegularItem>::SetValue(name, value);
}

HObject* HRegularMap::GetItemObject(HRegularItem* item) {
    if (m_owner != nullptr && item != nullptr) return CalendarWrapItem(m_owner, item);
    return HBTreeCalendar<HRegularItem>::GetItemObject(item);
}

int32_t HRegularMap::RemoveEntry(const HValue& key, uint32_t oid) {
    return RemoveEntryAt<HRegularNode>(key, oid);
}

HRegularMap::Node* HRegularMap::CreateNode() {
    HDatabase* database = GetDatabase();
    return database == nullptr ? nullptr
                               : dynamic_cast<Node*>(database->CreateObject("RegularNode"));
}

HRegularItem* HRegularMap::FindItem(const HDate& date, uint32_t oid, Node** leaf) {
    return FindItemAt<HRegularNode>(date, oid, leaf);
}

void HRegularMap::CollectDay(HPtrList& list, const HDate& date, int32_t sorted,
                             HPtrList* leaves) {
    HRegularNode* root = CalendarRoot<HRegularNode>();
    if (root != nullptr) root->CollectDay(list, date, sorted, leaves);
}

int32_t HRegularMap::TakeOut(const HDate& date, uint32_t oid, HPersist** event) {
    return TakeOutAt<HRegularNode>(date, oid, event);
}
