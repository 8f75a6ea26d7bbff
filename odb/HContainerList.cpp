/*
 * Keeps an ordered list of object IDs in one of two forms: the ID array as it was read, or one
 * entry per ID in m_items with m_index beside it. MakeEntries turns the first into the second, and
 * operations that need entries run it first. Insert and the removals call the virtual hooks OnAdd
 * and OnRemove, where the two list classes differ; a hook may change the same list, so positions
 * are looked up again after it. A change of entries has to keep m_items, m_index and m_position in
 * step and then call SetModified.
 */
#include "odb/HContainerList.h"

#include <bit>
#include <cstdint>
#include <vector>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "odb/HChangeCount.h"
#include "odb/HDatabase.h"
#include "odb/HObjectRegister.h"
#include "odb/internal/HRelationUpkeep.h"

// The registered names are the strings that GetClassName of each class answers.
static HObjectRegister<HContainerList> s_registerList("List");
static HObjectRegister<HRelationList> s_registerRelation("Relation");

namespace {

// Each stored member is its 4-byte object ID.
constexpr int32_t kMemberBytes = 4;

bool IsReverseName(const char* name) {
    return name != nullptr && HStrCmpNoCase(name, "Reverse") == 0;
}

// On from the start; changed only through SetResidentListIndexForTesting.
bool g_residentListIndex = true;

}  // namespace

void odb_internal::SetResidentListIndexForTesting(bool on) { g_residentListIndex = on; }

bool odb_internal::ResidentListIndex() { return g_residentListIndex; }

// ---- HContainerList ----

HContainerList::HContainerList(HDatabase* database) : HPersist(database) {}

HContainerList::~HContainerList() = default;

// The cast to HCollection* matters: that base lies at its own address inside the object, and void*
// carries no type to correct it later. The caller must cast the result back to HCollection*.
void* HContainerList::QueryType(int32_t type) {
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return HPersist::QueryType(type);
}

const char* HContainerList::GetClassName() { return "List"; }

// No SetModified here, because the direction is not part of the stored form.
void HContainerList::SetReverse(const char* name, int32_t value) {
    if (IsReverseName(name)) m_reverse = value != 0 ? 1 : 0;
}

void HContainerList::SetValue(const char* name, const HValue& value) {
    SetReverse(name, value.GetInt());
}

void HContainerList::SetInt(const char* name, int32_t value) { SetReverse(name, value); }

// The same-database test is needed because an entry stores a bare ID, which would name some other
// object, or none, in this list's database.
HPersist* HContainerList::AsMember(HObject* object) {
    if (object == nullptr) return nullptr;
    HPersist* stored = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    if (stored == nullptr || stored->GetDatabase() != GetDatabase()) return nullptr;
    return stored;
}

// Look-ups by ID come through here, so even a plain ContainsOID turns a loaded ID array into
// entries.
HPosition HContainerList::FindPosition(uint32_t oid, bool fromTail) {
    MakeEntries();
    return m_index.Find(m_items.GetList(), oid, fromTail);
}

HPersist* HContainerList::LoadMember(HCollectionItem* item) {
    return odb_internal::FetchItemObject(item, GetDatabase());
}

// Finds the entry by item and ID together, so that of two entries with the same ID the right one
// goes.
void HContainerList::DropEntry(HCollectionItem* item, uint32_t oid) {
    MakeEntries();
    HPtrList& list = m_items.GetList();
    HPosition pos = m_index.PositionOf(list, item, oid);
    if (pos == nullptr) return;
    // A walk standing on the entry moves on first, so that its position
    // never names a freed node.
    if (pos == m_position) Step();
    list.RemoveAt(pos);
    m_index.Dropped(list, oid);
    delete item;
}

// Moves the item pointers to out before the nodes go, then clears the index and ends a walk under
// way, since both refer to those nodes.
void HContainerList::TakeAllEntries(HPtrList& out) {
    MakeEntries();
    HPtrList& list = m_items.GetList();
    HPosition pos = list.GetHeadPosition();
    while (pos != nullptr) out.AddTail(list.GetNext(pos));
    list.RemoveAll();
    m_index.Reset();
    m_position = nullptr;
}

// -- adding --

int32_t HContainerList::Insert(HObject* object, bool atHead, HPosition before) {
    MakeEntries();
    // A list without an ID is refused before the hook runs, so the object is not attached or
    // linked for nothing.
    if (GetOID() == 0) return 0;
    HPersist* member = AsMember(object);
    if (member == nullptr) return 0;
    // Only an object that already has an ID can be a duplicate; a new one gets its ID in the hook
    // and is checked again after it.
    if (member->GetOID() != 0 && FindPosition(member->GetOID()) != nullptr) return 0;
    // The entry is remembered rather than its position: the hook may change
    // this list (a back link leading here), and a position is only good
    // while its entry stays.
    HCollectionItem* anchor = before == nullptr ? nullptr : m_items.GetAt(before);
    // The ID is copied now because the hook may free the anchor entry, after which it could not be
    // read.
    const uint32_t anchorOID = anchor == nullptr ? 0 : anchor->oid;
    if (!OnAdd(object)) return 0;
    // Every listed entry has an ID; a hook that accepted without giving
    // one leaves nothing to store.
    if (member->GetOID() == 0 || FindPosition(member->GetOID()) != nullptr) return 0;
    HCollectionItem* item = new HCollectionItem(member->GetOID());
    item->object = member;
    // Null when the anchor left the list during the hook; the new entry then goes to the end.
    HPosition where =
        anchor == nullptr ? nullptr : m_index.PositionOf(m_items.GetList(), anchor, anchorOID);
    HPosition added;
    if (atHead) {
        added = m_items.AddHead(item);
    } else if (where != nullptr) {
        added = m_items.InsertBefore(where, item);
    } else {
        added = m_items.AddTail(item);
    }
    m_index.Added(m_items.GetList(), item->oid, added);
    SetModified();
    // Notes the ID that follows the new entry. Putting 7 before 9 in the list 5, 9 records oid 7
    // and next 9; adding 7 at the end records next 0. GetCount is read right after SetModified, so
    // it is the number of this list's own change and not of one made by the hook.
    HPosition after = added;
    m_items.GetNext(after);
    m_lastInsertion = {odb_changes::GetCount(), item->oid,
                       after == nullptr ? 0 : m_items.GetAt(after)->oid};
    return 1;
}

int32_t HContainerList::InsertBefore(HPosition position, HObject* object) {
    return Insert(object, false, position);
}

int32_t HContainerList::Add(HObject* object) { return Insert(object, false); }

int32_t HContainerList::AddHead(HObject* object) { return Insert(object, true); }

int32_t HContainerList::AddTail(HObject* object) { return Insert(object, false); }

// An object that already has an ID is refused, since it is stored already and this list would
// delete it on removal; such objects enter through Link. Attach comes before the entry is made
// because Insert needs the ID.
int32_t HContainerList::OnAdd(HObject* object) {
    HPersist* member = AsMember(object);
    if (member == nullptr || member->GetOID() != 0) return 0;
    member->Attach();
    return 1;
}

// -- removing --

int32_t HContainerList::RemoveByOID(uint32_t oid) {
    HPosition pos = FindPosition(oid);
    if (pos == nullptr) return 0;
    HCollectionItem* item = m_items.GetAt(pos);
    HPersist* member = LoadMember(item);
    if (!OnRemove(member)) return 0;
    // The hook may have changed this list (a back link leading here); the
    // entry is looked up again rather than trusted by position.
    DropEntry(item, oid);
    SetModified();
    // Read after SetModified, so that the number is the list's change; deleting the member in the
    // hook was counted earlier.
    m_lastRemoval = {odb_changes::GetCount(), oid};
    return 1;
}

int32_t HContainerList::RemoveMember(HObject* object) {
    HPersist* member = AsMember(object);
    if (member == nullptr || member->GetOID() == 0) return 0;
    return RemoveByOID(member->GetOID());
}

int32_t HContainerList::RemoveHead() {
    MakeEntries();
    if (m_items.GetCount() == 0) return 0;
    // Going by ID is enough here: the search starts at the head and so meets the head entry first.
    return RemoveByOID(m_items.GetAt(m_items.GetHeadPosition())->oid);
}

// Does not go through RemoveByOID: in the list 4, 7, 4 that would take out the first 4 instead of
// the last.
int32_t HContainerList::RemoveTail() {
    MakeEntries();
    if (m_items.GetCount() == 0) return 0;
    HCollectionItem* item = m_items.GetAt(m_items.GetTailPosition());
    // The last entry, even when an earlier one holds the same ID.
    const uint32_t oid = item->oid;
    HPersist* member = LoadMember(item);
    if (!OnRemove(member)) return 0;
    DropEntry(item, oid);
    SetModified();
    m_lastRemoval = {odb_changes::GetCount(), oid};
    return 1;
}

void HContainerList::RemoveAll() {
    // While this marker lives, a Remove of this same list reached through a member's hook answers
    // 0 instead of deleting the list in the middle of the loop.
    odb_internal::RemovalUnderWay removing(this);
    // The entries leave the list before the hooks run, so a hook that
    // reaches this list again finds it already empty.
    HPtrList taken;
    TakeAllEntries(taken);
    HPosition pos = taken.GetHeadPosition();
    while (pos != nullptr) {
        HCollectionItem* item = static_cast<HCollectionItem*>(taken.GetNext(pos));
        // The answer is ignored: the entries are out of the list already, so a hook cannot keep
        // one here as it can in RemoveByOID.
        OnRemove(LoadMember(item));
        delete item;
    }
    SetModified();
}

// Answers 1 even when nothing was deleted, so an entry whose object cannot be loaded or must be
// left alone can still be taken out of the list.
int32_t HContainerList::OnRemove(HObject* object) {
    HPersist* member = AsMember(object);
    if (odb_internal::IsRemovableEntry(member)) member->Remove();
    return 1;
}

int32_t HContainerList::Remove() {
    if (GetOID() == 0) return HPersist::Remove();
    // A damaged entry can lead back here (through an owner it names) while
    // this list empties itself: the list stays.
    if (odb_internal::RemovalUnderWay::Contains(this)) return 0;
    // Set only after the check above, which would otherwise find this very call and refuse it.
    odb_internal::RemovalUnderWay removing(this);
    HPtrList taken;
    TakeAllEntries(taken);
    HPosition pos = taken.GetHeadPosition();
    while (pos != nullptr) {
        HCollectionItem* item = static_cast<HCollectionItem*>(taken.GetNext(pos));
        OnRemove(LoadMember(item));
        delete item;
    }
    return HPersist::Remove();
}

// -- links --

int32_t HContainerList::Link(HObject* object) {
    MakeEntries();
    if (GetOID() == 0) return 0;
    HPersist* member = AsMember(object);
    if (member == nullptr || member->GetOID() == 0) return 0;
    if (FindPosition(member->GetOID()) != nullptr) return 0;
    HCollectionItem* item = new HCollectionItem(member->GetOID());
    item->object = member;
    m_index.Added(m_items.GetList(), item->oid, m_items.AddTail(item));
    SetModified();
    return 1;
}

// Takes the entry out without calling OnRemove, so the object itself stays in the database.
int32_t HContainerList::Unlink(HObject* object) {
    HPersist* member = AsMember(object);
    if (member == nullptr || member->GetOID() == 0) return 0;
    HPosition pos = FindPosition(member->GetOID());
    if (pos == nullptr) return 0;
    DropEntry(m_items.GetAt(pos), member->GetOID());
    SetModified();
    m_lastRemoval = {odb_changes::GetCount(), member->GetOID()};
    return 1;
}

// -- queries --

int32_t HContainerList::GetCount() {
    // Exactly one of the two forms holds the entries, so the count comes from that one and a
    // loaded list is not expanded for it.
    return m_entriesPending ? static_cast<int32_t>(m_storedIDs.size()) : m_items.GetCount();
}

int32_t HContainerList::IsEmpty() { return HContainerList::GetCount() == 0 ? 1 : 0; }

HPersistItems<HCollectionItem>& HContainerList::GetItems() {
    MakeEntries();
    return m_items;
}

// The view of the stored array ends as soon as MakeEntries runs, because that frees the array;
// even a look-up by ID does so. Fetch the view again after calling other operations.
std::span<const uint32_t> HContainerList::ViewEntryIDs(std::vector<uint32_t>& scratch) {
    if (m_entriesPending) return m_storedIDs;
    GetEntryIDs(scratch);
    return scratch;
}

void HContainerList::GetEntryIDs(std::vector<uint32_t>& ids) {
    if (m_entriesPending) {
        ids = m_storedIDs;
        return;
    }
    ids.clear();
    ids.reserve(static_cast<size_t>(m_items.GetCount()));
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr) ids.push_back(m_items.GetNext(pos)->oid);
}

int32_t HContainerList::Contains(HObject* object) {
    HPersist* member = AsMember(object);
    if (member == nullptr || member->GetOID() == 0) return 0;
    return ContainsOID(member->GetOID());
}

int32_t HContainerList::ContainsOID(uint32_t oid) { return FindPosition(oid) != nullptr ? 1 : 0; }

HObject* HContainerList::Lookup(uint32_t oid) {
    HPosition pos = FindPosition(oid);
    return pos == nullptr ? nullptr : LoadMember(m_items.GetAt(pos));
}

HObject* HContainerList::GetHead() {
    MakeEntries();
    if (m_items.GetCount() == 0) return nullptr;
    return LoadMember(m_items.GetAt(m_items.GetHeadPosition()));
}

HObject* HContainerList::GetTail() {
    MakeEntries();
    if (m_items.GetCount() == 0) return nullptr;
    return LoadMember(m_items.GetAt(m_items.GetTailPosition()));
}

// -- order --
// Moving re-links the entry in a new list node; a walk standing on it
// follows it to its new place.

int32_t HContainerList::SetOrder(HDWordArray& oids) {
    MakeEntries();
    if (oids.GetSize() == 0) return 0;
    HPtrList& list = m_items.GetList();
    for (int32_t i = 0; i < oids.GetSize(); ++i) {
        HPosition pos = FindPosition(oids[i]);
        if (pos == nullptr || pos == list.GetTailPosition()) continue;
        void* item = list.GetAt(pos);
        bool walking = pos == m_position;
        list.RemoveAt(pos);
        HPosition moved = list.AddTail(item);
        m_index.Moved(oids[i], moved);
        if (walking) m_position = moved;
    }
    SetModified();
    return 1;
}

// Searches from the tail, so with a doubled ID the later entry moves: 4, 7, 4 becomes 4, 4, 7.
// From the head the search would meet the first 4, which cannot go higher, and refuse.
int32_t HContainerList::MoveUp(uint32_t oid) {
    MakeEntries();
    HPtrList& list = m_items.GetList();
    HPosition pos = FindPosition(oid, true);
    if (pos == nullptr) return 0;
    HPosition before = pos;
    list.GetPrev(before);
    if (before == nullptr) return 0;
    void* item = list.GetAt(pos);
    // Compared before RemoveAt, which ends the life of the node pos names. The neighbour found
    // above stays valid, as its own node is not touched.
    bool walking = pos == m_position;
    list.RemoveAt(pos);
    HPosition moved = list.InsertBefore(before, item);
    m_index.Moved(oid, moved);
    if (walking) m_position = moved;
    SetModified();
    return 1;
}

// The mirror of MoveUp: the search starts at the head, so the earlier of two equal IDs moves, and
// the last entry is refused.
int32_t HContainerList::MoveDown(uint32_t oid) {
    MakeEntries();
    HPtrList& list = m_items.GetList();
    HPosition pos = FindPosition(oid);
    if (pos == nullptr) return 0;
    HPosition after = pos;
    list.GetNext(after);
    if (after == nullptr) return 0;
    void* item = list.GetAt(pos);
    bool walking = pos == m_position;
    list.RemoveAt(pos);
    HPosition moved = list.InsertAfter(after, item);
    m_index.Moved(oid, moved);
    if (walking) m_position = moved;
    SetModified();
    return 1;
}

// Searches from the tail for the same reason as MoveUp: a doubled ID whose first entry is already
// at the head can still move its later one.
int32_t HContainerList::MoveToHead(uint32_t oid) {
    MakeEntries();
    HPtrList& list = m_items.GetList();
    HPosition pos = FindPosition(oid, true);
    if (pos == nullptr || pos == list.GetHeadPosition()) return 0;
    void* item = list.GetAt(pos);
    bool walking = pos == m_position;
    list.RemoveAt(pos);
    HPosition moved = list.AddHead(item);
    m_index.Moved(oid, moved);
    if (walking) m_position = moved;
    SetModified();
    return 1;
}

int32_t HContainerList::MoveToTail(uint32_t oid) {
    MakeEntries();
    HPtrList& list = m_items.GetList();
    HPosition pos = FindPosition(oid);
    if (pos == nullptr || pos == list.GetTailPosition()) return 0;
    void* item = list.GetAt(pos);
    bool walking = pos == m_position;
    list.RemoveAt(pos);
    HPosition moved = list.AddTail(item);
    m_index.Moved(oid, moved);
    if (walking) m_position = moved;
    SetModified();
    return 1;
}

// -- iteration --

HIterator* HContainerList::GetIterator() {
    MakeEntries();
    m_position = m_reverse ? m_items.GetTailPosition() : m_items.GetHeadPosition();
    return static_cast<HIterator*>(this);
}

// Reads m_reverse at each step, so setting Reverse during a walk turns it round from where it
// stands.
void HContainerList::Step() {
    if (m_position == nullptr) return;
    if (m_reverse) {
        m_items.GetList().GetPrev(m_position);
    } else {
        m_items.GetList().GetNext(m_position);
    }
}

// Stays on the entry it finds, so asking twice does not skip a member; only entries that fail to
// load are passed over for good.
int32_t HContainerList::HasNext() {
    while (m_position != nullptr) {
        if (LoadMember(m_items.GetAt(m_position)) != nullptr) return 1;
        Step();
    }
    return 0;
}

// Does not skip as HasNext does: called without it, this can answer null for a member that fails
// to load. The walk moves on before the member is returned, so the caller may remove that member
// and go on.
HObject* HContainerList::GetNext() {
    if (m_position == nullptr) HTHROW(HInvalidArgumentException);
    HCollectionItem* item = m_items.GetAt(m_position);
    HPersist* member = LoadMember(item);
    Step();
    return member;
}

// -- stored form --
// Data: int32 member count n, then n uint32 object IDs in list order.

void HContainerList::Read(HDatabaseBuffer& buffer) {
    int32_t count = buffer.ReadCount(kMemberBytes);
    // The entries made from here on do not pass through m_index.Added, so what the index knew is
    // dropped.
    m_index.Reset();
    if (count == 0) return;
    // Read appends: a list that already has entries takes the new ones as
    // entries at once.
    if (m_entriesPending || m_items.GetCount() != 0) {
        MakeEntries();
        for (int32_t i = 0; i < count; ++i) m_items.NewItem()->Read(buffer);
        return;
    }
    m_storedIDs.resize(static_cast<size_t>(count));
    buffer.ReadBytes(m_storedIDs.data(), count * kMemberBytes);
    // The IDs are stored with the low byte first and were copied as raw bytes. A big-endian
    // machine would see ID 1 as 0x01000000, so each one is swapped in place.
    if constexpr (std::endian::native == std::endian::big) {
        for (uint32_t& id : m_storedIDs) id = __builtin_bswap32(id);
    }
    m_entriesPending = true;
}

// Gives each entry its ID only; the objects are loaded later, one by one, through LoadMember. It
// does not call SetModified, as the list still holds the same members in the same order.
void HContainerList::MakeEntries() {
    if (!m_entriesPending) return;
    m_entriesPending = false;
    for (uint32_t id : m_storedIDs) m_items.NewItem()->oid = id;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<uint32_t>().swap(m_storedIDs);
    m_index.Reset();
}

// Both branches must produce the same bytes, because Read cannot tell which of them wrote the
// record.
void HContainerList::Write(HDatabaseBuffer& buffer) {
    if (!m_entriesPending) {
        m_items.Write(buffer);
        return;
    }
    buffer.WriteI32(static_cast<int32_t>(m_storedIDs.size()));
    for (uint32_t id : m_storedIDs) buffer.WriteU32(id);
}

// Must match what Write puts out: 4 bytes for the count and 4 for each ID, so three members add 16
// bytes to the base size.
int32_t HContainerList::GetSize() {
    return HPersist::GetSize() + 4 + kMemberBytes * HContainerList::GetCount();
}

// ---- HRelationList ----

HRelationList::HRelationList(HDatabase* database)
    : HContainerList(database), HRelation(static_cast<HPersist*>(this)) {}

HRelationList::~HRelationList() = default;

void* HRelationList::QueryType(int32_t type) {
    if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
    return HContainerList::QueryType(type);
}

const char* HRelationList::GetClassName() { return "Relation"; }

int32_t HRelationList::Link(HObject* /*object*/) { return 0; }

int32_t HRelationList::Unlink(HObject* /*object*/) { return 0; }

// Replaces the plain list's rule, so a target that already has an ID can be added; the answer of
// AddBackLink decides whether Insert makes the entry.
int32_t HRelationList::OnAdd(HObject* object) { return AddBackLink(object, HValue()); }

// Does not call the plain list's OnRemove, which would delete the member: a relation does not own
// its targets.
int32_t HRelationList::OnRemove(HObject* object) { return RemoveBackLink(object); }
