/*
 * Keeps date ranges that may not overlap in a B-tree and answers which one covers a given day.
 * Each change goes through FindItem or RemoveAtDate on the root and ends running walks, because
 * nodes may split or vanish beneath them. Ranges are checked by CheckRange before the tree, the
 * count or an object is touched, so a refusal leaves nothing half done. Reads come back through
 * one embedded wrapper, which drops its item once the map's change count moves on. The map has no
 * owning calendar, so it marks its own record modified.
 */
#include "QorinObject/Schedule/HBannerMap.h"

#include <cstdint>
#include <vector>

#include "QorinObject/Schedule/internal/HCalendarNodeWalk.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HObjectRegister.h"

// The header declares these instantiations extern, so this is the one place that emits them;
// removing a line leaves its users without definitions at link time.
template class HBTreeNode<HBannerItem>;
template class HBTreeMap<HBannerItem>;
template class HBTreeCollection<HBannerItem>;

// CreateNode asks the database for "BannerNode" by name, so this registered name must match the
// one used there and the one GetClassName returns.
static HObjectRegister<HBannerNode> s_registerBannerNode("BannerNode");
static HObjectRegister<HBannerMap> s_registerBannerMap("BannerMap");

namespace {

// Case is ignored, and a null name matches nothing.
bool NameIs(const char* name, const char* known) {
    return name != nullptr && HStrCmpNoCase(name, known) == 0;
}

// Reduces a comparison result to -1, 0 or 1, whatever its size, as Compare promises.
int32_t Sign(int32_t c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// The first two values of an argument list as dates; false unless both are
// date values.
bool TwoDates(HVector* args, HDate& start, HDate& end) {
    // Both types are tested before either output is written, so start and end keep their old
    // values when the answer is false.
    if (args == nullptr) return false;
    const HValue& a = args->GetAt(0);
    const HValue& b = args->GetAt(1);
    if (a.GetType() != HValue::TYPE_DATE || b.GetType() != HValue::TYPE_DATE) return false;
    start = a.GetDate();
    end = b.GetDate();
    return true;
}

// A two-value list of the key twice (a one-day range).
class KeyPair : public HVector {
public:
    // Only a reference is kept, so the key must outlive the pair. The callers here build the pair
    // on the stack and use it within the same call.
    explicit KeyPair(const HValue& key) : m_key(key) {}
    int32_t GetCount() override { return 2; }
    const HValue& GetAt(int32_t index) override {
        return index == 0 || index == 1 ? m_key : HValue::Empty;
    }

private:
    const HValue& m_key;
};

}  // namespace

// --- HBannerItem ----------------------------------------------------------------

HBannerItem::~HBannerItem() = default;

// The order is fixed by the stored form and must match Write: 4 bytes of ID, 4 of start and 4 of
// end make the 12 of kStoredSize.
void HBannerItem::Read(HDatabaseBuffer& buffer) {
    oid = buffer.ReadU32();
    start.Read(buffer);
    end.Read(buffer);
}

void HBannerItem::Write(HDatabaseBuffer& buffer) {
    buffer.WriteU32(oid);
    start.Write(buffer);
    end.Write(buffer);
}

int32_t HBannerItem::GetSize() { return kStoredSize; }

// The end decides only between equal starts: 1 to 3 May sorts before 1 to 20 May, and both sort
// before 2 May.
int32_t HBannerItem::Compare(const HBannerItem& other) const {
    const int32_t c = start.Compare(other.start);
    return Sign(c != 0 ? c : end.Compare(other.end));
}

void HBTreeItemKey(const HBannerItem* item, HValue& out) { out.SetDate(item->start); }

// --- HBannerNode ----------------------------------------------------------------

HBannerNode::~HBannerNode() = default;

const char* HBannerNode::GetClassName() { return "BannerNode"; }

// The record is checked against the 12-byte item size first, so that the generic Read never works
// from a count or level the record cannot hold.
void HBannerNode::Read(HDatabaseBuffer& buffer) {
    calendar_walk::CheckNodeRecord(buffer, HBannerItem::kStoredSize);
    HBTreeNode<HBannerItem>::Read(buffer);
}

HBannerNode* HBannerNode::LoadChild(HBannerItem* inner) {
    return calendar_walk::LoadChild(this, inner);
}

// An inner item's end is the latest end in its child, not a banner's own end, so above the leaves
// it must not take part in the order. There, items with the same start compare as 0 even when
// their ends differ.
int32_t HBannerNode::CompareItems(HBannerItem* a, HBannerItem* b) {
    if (GetLevel() == 0) return a->Compare(*b);
    return Sign(a->start.Compare(b->start));
}

void HBannerNode::GetBounds(HBannerItem* inner) { calendar_walk::GetStartEndBounds(this, inner); }

void HBannerNode::ExtendBounds(HBannerItem* inner, HBannerItem* item) {
    calendar_walk::ExtendStartEndBounds(this, inner, item);
}

// The shared walk does the removal; this class supplies only the test for which items to follow or
// take, namely those whose range or bounds cover date.
int32_t HBannerNode::RemoveAtDate(const HDate& date, uint32_t oid, HPersist** object) {
    return calendar_walk::RemoveCovered<HBannerNode, HBannerItem>(
        this, oid, object, [&](const HBannerItem* item) { return item->Covers(date); });
}

// Searches from the last item back and leaves the cursor and current child set along the path to
// the match, or cleared when there is none. A caller can thus continue from the found position.
HBannerItem* HBannerNode::FindAtDate(const HDate& date, uint32_t oid, HBannerNode** leaf) {
    SetCursor(nullptr);
    SetCurrentChild(nullptr);
    HPtrList& list = GetItems().GetList();
    HPosition pos = list.GetTailPosition();
    while (pos != nullptr) {
        HPosition here = pos;
        HBannerItem* item = static_cast<HBannerItem*>(list.GetPrev(pos));
        if (!item->Covers(date)) continue;
        if (GetLevel() > 0) {
            // Banners never overlap: one child at most holds the date.
            HBannerNode* child = LoadChild(item);
            HBannerItem* found = child->FindAtDate(date, oid, leaf);
            if (found != nullptr) {
                SetCursor(here);
                SetCurrentChild(child);
            }
            // Returned even when null: a miss in the one covering child ends the search, with no
            // try of earlier items.
            return found;
        }
        // In a leaf a covering item with another ID is passed over, while oid 0 accepts the first
        // one met.
        if (oid != 0 && item->oid != oid) continue;
        SetCursor(here);
        if (leaf != nullptr) *leaf = this;
        return item;
    }
    return nullptr;
}

// --- HBannerWrapper -------------------------------------------------------------

HBannerWrapper::~HBannerWrapper() = default;

// The map's change count is noted with the item; GetItem later compares the two to tell whether
// the pointer may still be used.
void HBannerWrapper::SetItem(HBannerItem* item, const HDate& date) {
    m_item = item;
    m_date = date;
    m_changes = m_map == nullptr ? 0 : m_map->GetChangeCount();
}

HBannerItem* HBannerWrapper::GetItem() {
    if (m_item != nullptr && m_map != nullptr && m_map->GetChangeCount() != m_changes) {
        m_item = nullptr;
    }
    return m_item;
}

// Every access to the banner's object passes through here. A non-null result also means that
// m_item has passed GetItem's change test, which is why GetValue may then read m_item directly.
HPersist* HBannerWrapper::LoadedObject() {
    HBannerItem* item = GetItem();
    if (item == nullptr || item->object == nullptr || m_map == nullptr) return nullptr;
    // Fetched again when the database dropped the object meanwhile.
    return hbtree::FetchItemObject(item, m_map->GetDatabase());
}

uint32_t HBannerWrapper::GetOID() {
    HPersist* object = LoadedObject();
    return object == nullptr ? 0 : object->GetOID();
}

const HValue& HBannerWrapper::GetValue(const char* name) {
    HPersist* object = LoadedObject();
    if (object == nullptr || name == nullptr) return HValue::Empty;
    // The three names handled here share SharedResult, so the returned reference holds its value
    // only until the next one is asked for.
    if (NameIs(name, "SetDate")) {
        SharedResult.SetDate(m_item->start);
        return SharedResult;
    }
    if (NameIs(name, "EndDate")) {
        SharedResult.SetDate(m_item->end);
        return SharedResult;
    }
    // Counts the days of the window SetDate, Days that the banner covers. With SetDate 10 May,
    // Days 7 and a banner from 14 to 20 May, the window ends on 16 May and the span is 3.
    if (NameIs(name, "Span")) {
        if (!m_date.IsValid()) return HValue::Empty;
        // The span is given only on the window's first day or the banner's own first day; on other
        // days the value is empty. In the example above, 14 May yields 3 and 15 May yields
        // nothing.
        if (m_date != m_map->GetSetDate() && m_date != m_item->start) return HValue::Empty;
        // The window comes from a template: bounded so that a huge "Days"
        // cannot keep the request walking days.
        int32_t days = m_map->GetDays();
        if (days > HBannerMap::kMaxRangeDays) days = HBannerMap::kMaxRangeDays;
        HDate day = m_map->GetSetDate();
        int32_t count = 0;
        for (int32_t i = 0; i < days && day.IsValid(); ++i) {
            if (m_item->Covers(day)) ++count;
            day.NextDay();
        }
        SharedResult.SetInt(count);
        return SharedResult;
    }
    return object->GetValue(name);
}

void HBannerWrapper::SetValue(const char* name, const HValue& value) {
    HPersist* object = LoadedObject();
    if (object != nullptr) object->SetValue(name, value);
}

// --- HBannerMap -----------------------------------------------------------------

HBannerMap::HBannerMap(HDatabase* database)
    : HBTreeCalendar<HBannerItem>(database, nullptr), m_wrapper(this), m_rowSet(nullptr) {}

HBannerMap::~HBannerMap() = default;

const char* HBannerMap::GetClassName() { return "BannerMap"; }

void HBannerMap::SetValue(const char* name, const HValue& value) {
    if (NameIs(name, "SetDate")) {
        // A value of another type is ignored and the previous date stays.
        if (value.GetType() == HValue::TYPE_DATE) m_setDate = value.GetDate();
    } else if (NameIs(name, "Days")) {
        // Taken as it comes, negative or huge; Span caps it at kMaxRangeDays, and a negative count
        // gives a span of 0.
        m_days = value.GetInt();
    } else {
        HBTreeCalendar<HBannerItem>::SetValue(name, value);
    }
}

HObject* HBannerMap::GetItemObject(HBannerItem* item) {
    if (item == nullptr) return nullptr;
    return WrapItem(item, HDate());
}

// The object is fetched first because LoadedObject gives up on an item whose object is null. The
// same wrapper is returned each time, so a later lookup redirects the result of an earlier one.
HObject* HBannerMap::WrapItem(HBannerItem* item, const HDate& date) {
    hbtree::FetchItemObject(item, GetDatabase());
    m_wrapper.SetItem(item, date);
    return &m_wrapper;
}

HBannerMap::Node* HBannerMap::CreateNode() {
    HDatabase* database = GetDatabase();
    return database == nullptr ? nullptr
                               : dynamic_cast<Node*>(database->CreateObject("BannerNode"));
}

// The local found is needed because the node search returns an HBannerNode while leaf points to
// the generic node type. *leaf is written only on success.
HBannerItem* HBannerMap::FindItem(const HDate& date, uint32_t oid, Node** leaf) {
    if (!IsAnyDateKey(date) && !date.IsValid()) return nullptr;
    HBannerNode* root = CalendarRoot<HBannerNode>();
    if (root == nullptr) return nullptr;
    HBannerNode* found = nullptr;
    HBannerItem* item = root->FindAtDate(date, oid, &found);
    if (item != nullptr && leaf != nullptr) *leaf = found;
    return item;
}

HObject* HBannerMap::Lookup(const HValue& key) {
    HBannerItem* item = FindFirst(key);
    return item == nullptr ? nullptr : WrapItem(item, key.GetDate());
}

HObject* HBannerMap::LookupItem(const HValue& key, uint32_t oid) {
    HBannerItem* item = Find(key, oid);
    return item == nullptr ? nullptr : WrapItem(item, key.GetDate());
}

// Common end of the removals by key and by purge. Walks end even when nothing was removed, since
// the search has moved the cursors. The object goes through OnRemove, which deletes it, and the
// count stops at 0 should the stored one have been too low.
int32_t HBannerMap::RemoveAt(const HDate& date, uint32_t oid) {
    HBannerNode* root = CalendarRoot<HBannerNode>();
    if (root == nullptr) return 0;
    HPersist* object = nullptr;
    const int32_t removed = root->RemoveAtDate(date, oid, &object);
    EndWalks();
    if (!removed) return 0;
    OnRemove(object);
    if (m_count > 0) --m_count;
    SetModified();
    return 1;
}

int32_t HBannerMap::RemoveEntry(const HValue& key, uint32_t oid) {
    return RemoveAt(key.GetDate(), oid);
}

// The item is looked up first for its ID, because RemoveAtDate takes an ID of 0 literally and not
// as any banner.
int32_t HBannerMap::RemoveKey(const HValue& key) {
    HBannerItem* item = FindFirst(key);
    if (item == nullptr) return 0;
    return RemoveAt(key.GetDate(), item->oid);
}

int32_t HBannerMap::Add(const HValue& key, HObject* object) {
    KeyPair pair(key);
    return AddBanner(&pair, object);
}

int32_t HBannerMap::ChangeKey(const HValue& oldKey, uint32_t oid, const HValue& newKey) {
    if (oldKey.GetType() != HValue::TYPE_DATE) return 0;
    KeyPair pair(newKey);
    return MoveBanner(oldKey.GetDate(), oid, &pair);
}

// Looks up every day from start to end, both included, so a one-day range costs one lookup. Errors
// come in order of the walk: a range that meets another banner before the length limit raises
// 10412, not 10401.
void HBannerMap::CheckRange(const HDate& start, const HDate& end, uint32_t ignore) {
    if (!start.IsValid() || !end.IsValid()) HTHROW(HServerException, 10401);
    if (start.Compare(end) > 0) HTHROW(HServerException, 10411);
    HDate day = start;
    for (int32_t i = 0; day.Compare(end) <= 0; ++i) {
        // A range from a request is walked day by day: one longer than ten
        // years is refused before the walk.
        if (i >= kMaxRangeDays) HTHROW(HServerException, 10401);
        HBannerItem* found = FindItem(day, 0, nullptr);
        if (found != nullptr && (ignore == 0 || found->oid != ignore)) {
            HTHROW(HServerException, 10412);
        }
        // Stops when the calendar has no next day, where comparing with end could otherwise never
        // finish the loop.
        if (!day.NextDay()) break;
    }
}

// The dates are set before InsertItem, which orders by them. The count is left alone: AddBanner
// raises it for a new banner, and MoveBanner files the same one again.
HBannerItem* HBannerMap::FileItem(const HDate& start, const HDate& end, HPersist* object) {
    HBannerItem* item = MakeItem(object);
    item->start = start;
    item->end = end;
    EndWalks();
    InsertItem(item);
    SetModified();
    return item;
}

// Does not raise the count; a caller adding a new banner must do so itself.
HBannerItem* HBannerMap::NewBannerItem(const HDate& start, const HDate& end, HPersist* object) {
    CheckRange(start, end);
    return FileItem(start, end, object);
}

int32_t HBannerMap::AddBanner(HVector* args, HObject* object) {
    HDate start, end;
    if (!TwoDates(args, start, end)) return 0;
    if (GetOID() == 0) return 0;
    // Only an object without an ID is accepted, so one already stored cannot be filed a second
    // time.
    HPersist* member = AsMember(object, false);
    if (member == nullptr || member->GetOID() != 0) return 0;
    // Checked before anything changes: a refused range must leave no
    // attached object and no raised count for a later commit to store.
    CheckRange(start, end);
    RefuseOverLostRoot();
    if (!OnAdd(member, HValue::Empty)) return 0;
    if (m_count < INT32_MAX) ++m_count;
    SetModified();
    FileItem(start, end, member);
    return 1;
}

// Takes the item out and files its object again under the new range. OnRemove is not called, so
// the object survives, and the count stays as it was.
int32_t HBannerMap::MoveBanner(const HDate& date, uint32_t oid, HVector* args) {
    HDate start, end;
    if (!TwoDates(args, start, end)) return 0;
    HBannerItem* item = FindItem(date, oid, nullptr);
    if (item == nullptr) return 0;
    if (item->start == start && item->end == end) return 1;
    // The new range is checked with the banner still in place (its own days
    // do not count), so that a refused move leaves it where it was.
    CheckRange(start, end, item->oid);
    HBannerNode* root = CalendarRoot<HBannerNode>();
    HPersist* object = nullptr;
    // Copied before the removal, after which item must no longer be used.
    const uint32_t id = item->oid;
    const int32_t removed = root == nullptr ? 0 : root->RemoveAtDate(date, id, &object);
    EndWalks();
    if (!removed) return 0;
    if (object != nullptr) {
        FileItem(start, end, object);
        return 1;
    }
    // The removed item held no object, so there is nothing to file again; the entry is gone and
    // the count follows it.
    if (m_count > 0) --m_count;
    SetModified();
    return 0;
}

// Works in two passes, collecting then removing, because a removal can free the nodes being
// walked. Returns 1 once any item with a valid start was seen, even if no banner was old enough to
// go.
int32_t HBannerMap::PurgeBefore(const HDate& date) {
    if (!date.IsValid()) return 0;
    HBannerNode* root = CalendarRoot<HBannerNode>();
    if (root == nullptr) return 0;
    // Every banner ending before date goes; one that reaches date stays. The
    // banners are collected from the leaves rather than by looking every
    // day up from the first banner on, which would walk as many days as the
    // stored dates span.
    struct Found {
        HDate start;
        uint32_t oid;
    };
    std::vector<Found> found;
    std::vector<HBannerNode*> stack{root};
    bool any = false;
    while (!stack.empty()) {
        HBannerNode* node = stack.back();
        stack.pop_back();
        for (HPosition pos = node->GetItems().GetHeadPosition(); pos != nullptr;) {
            HBannerItem* item = node->GetItems().GetNext(pos);
            if (!item->start.IsValid()) continue;
            any = true;
            if (node->GetLevel() > 0) {
                // A child whose first banner starts on or after date cannot hold one that ends
                // before it, so it is not loaded.
                if (item->start.Compare(date) < 0) stack.push_back(node->LoadChild(item));
                continue;
            }
            // For date 10 May a banner from 8 to 9 May goes and one from 8 to 10 May stays.
            if (item->end.Compare(date) < 0) found.push_back({item->start, item->oid});
        }
    }
    if (!any) return 0;
    // A banner covers its own start, so start and ID together find it again however the tree has
    // changed since.
    for (const Found& f : found) RemoveAt(f.start, f.oid);
    return 1;
}
