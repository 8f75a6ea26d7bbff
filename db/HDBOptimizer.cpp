/*
 * Compacts a database's file, and keeps a process-wide list of live objects so that those left at
 * exit are deleted. Constructors append to an array in order; a removal finds the address, blanks
 * its entry and moves the head past blanks. Look-ups walk the entries not yet filed until a step
 * budget is spent, then file them in a hash table by address. Array, table and counters must
 * change together, and the list removes an entry before it deletes the object.
 */
#include "db/HDBOptimizer.h"

#include <algorithm>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "odb/HSQLiteDatabase.h"
#include "system/HDataSystemServices.h"

void HDBOptimizer::Optimize(uint32_t databaseID, int32_t flag) {
    HString path;
    GetDBDatabaseFilePath(path, databaseID);
    OptimizeFile(path.GetText(), flag);
    // Runs even when the compaction failed, since OptimizeFile hands back no result to test.
    AfterOptimize(databaseID);
}

void HDBOptimizer::OptimizeFile(const char* path, int32_t) {
    HSQLiteDatabase database;
    HFileException error;
    // A file that stays busy or fails is left as it was, unreported.
    database.Vacuum(path, &error);
}

void HDBOptimizer::AfterOptimize(uint32_t) {}

void HDBTemplateOptimizer::AfterOptimize(uint32_t) {}

HDBObjectCreator::HDBObjectCreator() { List().AddNew(this); }

namespace {
// Set once the list was destroyed at exit: an object deleted after that
// leaves no trace in it.
bool g_listDestroyed = false;
}  // namespace

HDBObjectCreator::~HDBObjectCreator() {
    if (!g_listDestroyed) List().Deleted(this);
}

HDBObjectCreator::HDBObjectList& HDBObjectCreator::List() {
    static HDBObjectList list;
    return list;
}

size_t HDBObjectCreator::HDBObjectList::HomeOf(const HDBObjectCreator* object) const {
    // Fibonacci hashing of the address: the high bits of the product.
    const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
    // With 64 slots m_shift is 58, which keeps the top six bits, an index from 0 to 63. Grow has
    // to set m_shift whenever the size changes.
    return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ULL) >> m_shift);
}

HDBObjectCreator::HDBObjectList::Slot* HDBObjectCreator::HDBObjectList::FindSlot(
    const HDBObjectCreator* object) {
    // A null address would match a free slot, so it is turned away here.
    if (m_slots.empty() || object == nullptr) return nullptr;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = HomeOf(object);; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (slot.object == object) return &slot;
        if (slot.object == nullptr) return nullptr;
    }
}

void HDBObjectCreator::HDBObjectList::Grow() {
    std::vector<Slot> old;
    old.swap(m_slots);
    const size_t size = old.empty() ? kMinSlots : old.size() * 2;
    m_slots.assign(size, Slot{nullptr, 0, 0});
    int32_t bits = 0;
    while ((size_t{1} << bits) < size) ++bits;
    m_shift = 64 - bits;
    const size_t mask = size - 1;
    for (const Slot& slot : old) {
        if (slot.object == nullptr) continue;
        size_t i = HomeOf(slot.object);
        while (m_slots[i].object != nullptr) i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

void HDBObjectCreator::HDBObjectList::FreeSlot(Slot* slot) {
    const size_t mask = m_slots.size() - 1;
    size_t gap = static_cast<size_t>(slot - m_slots.data());
    for (size_t i = (gap + 1) & mask; m_slots[i].object != nullptr; i = (i + 1) & mask) {
        // A slot may fill the gap when its home does not lie in (gap, i].
        const size_t home = HomeOf(m_slots[i].object);
        // Both distances are taken modulo the table size, so runs that wrap round the end work
        // too. With the gap at 10 and i at 12, a slot whose home is 10 moves (2 >= 2), while one
        // whose home is 11 stays (1 < 2), because its search never passes the gap.
        if (((i - home) & mask) >= ((i - gap) & mask)) {
            m_slots[gap] = m_slots[i];
            gap = i;
        }
    }
    m_slots[gap] = Slot{nullptr, 0, 0};
    --m_used;
}

void HDBObjectCreator::HDBObjectList::EntryArray::AddBlock() {
    void* block = HPoolAlloc(kBlockBytes);
    try {
        m_blocks.push_back(static_cast<HDBObjectCreator**>(block));
    } catch (...) {
        HPoolFree(block);
        throw;
    }
}

void HDBObjectCreator::HDBObjectList::EntryArray::Shrink(size_t size) {
    if (size >= m_size) return;
    m_size = size;
    // Rounded up, so a partly filled last block stays: with 512 entries per block, 513 entries
    // keep two blocks.
    const size_t blocks = (size + kPerBlock - 1) / kPerBlock;
    while (m_blocks.size() > blocks) {
        HPoolFree(m_blocks.back());
        m_blocks.pop_back();
    }
}

void HDBObjectCreator::HDBObjectList::AddNew(HDBObjectCreator* object) {
    m_entries.push_back(object);
    ++m_count;
}

void HDBObjectCreator::HDBObjectList::Add(HDBObjectCreator* object) {
    AddNew(object);
    m_repeated.insert(object);
}

void HDBObjectCreator::HDBObjectList::Deleted(const HDBObjectCreator* object) {
    // Only the address is noted, whether or not it is listed; RemoveRepeated drops the mark once
    // no entry holds it.
    if (object != m_deleting) m_repeated.insert(object);
}

void HDBObjectCreator::HDBObjectList::DeleteRemoved(HDBObjectCreator* object) {
    // A deletion may end others on its way: the outer one is restored.
    const HDBObjectCreator* outer = m_deleting;
    // The base destructor runs last and calls Deleted, which compares against this. If the
    // object's own destructor deletes another through the list, the restored value still keeps
    // this address out of m_repeated.
    m_deleting = object;
    delete object;
    m_deleting = outer;
}

bool HDBObjectCreator::HDBObjectList::MayBeTwice(const HDBObjectCreator* object) const {
    return !m_repeated.empty() && m_repeated.count(object) != 0;
}

void HDBObjectCreator::HDBObjectList::FileEntries() {
    // Entries filed this many ahead have their slot's line fetched first:
    // the look-ups of a run are independent, so their cache misses overlap
    // instead of coming one after another.
    constexpr size_t kAhead = 8;
    const size_t end = m_entries.size();
    m_steps = 0;
    if (m_filed == end) return;
    while ((m_used + (end - m_filed)) * 4 > m_slots.size() * 3) Grow();
    // The table is now large enough even if every new entry has a different address: 100 entries
    // in an empty table give 256 slots, as 128 would be over three quarters full. No growth can
    // therefore move the slots during the loop.
    const size_t mask = m_slots.size() - 1;
    for (size_t index = m_filed; index < end; ++index) {
        if (index + kAhead < end && m_entries[index + kAhead] != nullptr) {
            __builtin_prefetch(&m_slots[HomeOf(m_entries[index + kAhead])], 1);
        }
        HDBObjectCreator* object = m_entries[index];
        if (object == nullptr) continue;
        size_t i = HomeOf(object);
        while (m_slots[i].object != nullptr && m_slots[i].object != object) i = (i + 1) & mask;
        Slot& slot = m_slots[i];
        if (slot.object == object) {
            ++slot.count;
            continue;
        }
        // Entries are filed in ascending order, so the index stored first is the lowest; later
        // ones only raise the count.
        slot = Slot{object, index, 1};
        ++m_used;
    }
    m_filed = end;
}

size_t HDBObjectCreator::HDBObjectList::ScanUnfiled(const HDBObjectCreator* object,
                                                    bool* exhausted) {
    size_t low = std::max(m_filed, m_head);
    size_t high = m_entries.size();
    // 1000 unfiled entries allow 8000 steps, 100 get the floor of 4096. m_steps adds up over
    // successive removals until the next filing.
    const size_t budget = std::max(kMinSteps, (high - m_filed) * kStepsPerEntry);
    *exhausted = false;
    // A removal most often takes an entry made lately (a collection, just
    // before its results) or the oldest left: the walks go in from both ends.
    while (low < high) {
        if (m_steps >= budget) {
            *exhausted = true;
            return kNone;
        }
        ++m_steps;
        if (m_entries[--high] == object) return high;
        if (low < high && m_entries[low++] == object) return low - 1;
    }
    return kNone;
}

// Valid only for an address listed once: the walk from the back could otherwise return a later
// entry than the first.
size_t HDBObjectCreator::HDBObjectList::FindOnly(const HDBObjectCreator* object) {
    if (const Slot* slot = FindSlot(object)) return slot->first;
    bool exhausted = false;
    const size_t index = ScanUnfiled(object, &exhausted);
    if (!exhausted) return index;
    FileEntries();
    const Slot* slot = FindSlot(object);
    return slot != nullptr ? slot->first : kNone;
}

void HDBObjectCreator::HDBObjectList::RemoveAt(HDBObjectCreator* object, size_t index) {
    m_entries[index] = nullptr;
    --m_count;
    Slot* slot = index < m_filed ? FindSlot(object) : nullptr;
    if (slot != nullptr) {
        if (--slot->count == 0) {
            FreeSlot(slot);
        } else {
            // The count left above zero guarantees another filed entry further on, so this walk
            // ends.
            size_t next = index + 1;
            while (m_entries[next] != object) ++next;
            slot->first = next;
        }
    }
    while (m_head < m_entries.size() && m_entries[m_head] == nullptr) ++m_head;
    // Blanks before the head count as well. With 3000 places and 1400 entries the 1600 gaps exceed
    // both limits and the array is closed up, so indexes held from before this call are no longer
    // valid.
    const size_t gaps = m_entries.size() - static_cast<size_t>(m_count);
    if (gaps >= kMinGapsClosed && gaps > static_cast<size_t>(m_count)) CloseGaps();
}

void HDBObjectCreator::HDBObjectList::CloseGaps() {
    size_t to = 0;
    size_t filed = 0;
    const bool anyFiled = m_used != 0;
    for (size_t from = m_head; from < m_entries.size(); ++from) {
        HDBObjectCreator* object = m_entries[from];
        if (object == nullptr) continue;
        if (from < m_filed) {
            Slot* slot = anyFiled ? FindSlot(object) : nullptr;
            // Only the slot's first index needs moving. For blank, A, blank, B, C filed and D not,
            // A, B, C and D move to 0 to 3 and the filed part becomes 3 long.
            if (slot != nullptr && slot->first == from) slot->first = to;
            filed = to + 1;
        }
        m_entries[to++] = object;
    }
    m_entries.Shrink(to);
    m_filed = filed;
    m_head = 0;
}

bool HDBObjectCreator::HDBObjectList::RemoveRepeated(HDBObjectCreator* object) {
    FileEntries();
    Slot* slot = FindSlot(object);
    if (slot == nullptr) {
        m_repeated.erase(object);
        return false;
    }
    // This may free or shift slots, so the slot pointer must not be used afterwards; the address
    // is looked up again.
    RemoveAt(object, slot->first);
    // Every entry is filed: without a slot the address is listed no more.
    if (FindSlot(object) == nullptr) m_repeated.erase(object);
    return true;
}

bool HDBObjectCreator::HDBObjectList::Remove(HDBObjectCreator* object) {
    if (object == nullptr) return false;
    if (MayBeTwice(object)) return RemoveRepeated(object);
    const size_t index = FindOnly(object);
    if (index == kNone) return false;
    RemoveAt(object, index);
    return true;
}

void HDBObjectCreator::HDBObjectList::DestroyAll() {
    // An object's deletion may remove or add others, and close the gaps:
    // the head is found again after each.
    while (m_count > 0) {
        HDBObjectCreator* object = m_entries[m_head];
        // RemoveAt leaves the head on the first remaining entry, so while the count is above zero
        // there is an object here, and this is its first entry as RemoveAt requires.
        RemoveAt(object, m_head);
        DeleteRemoved(object);
    }
    m_entries.Shrink(0);
    m_filed = 0;
    m_head = 0;
    m_steps = 0;
    m_repeated.clear();
}

HDBObjectCreator::HDBObjectList::~HDBObjectList() {
    DestroyAll();
    // Set only after DestroyAll, because the destructors it runs still report to the list.
    g_listDestroyed = true;
}

void DestroyDBObject(HDBObjectCreator* object) {
    if (object == nullptr) return;
    HDBObjectCreator::HDBObjectList& list = HDBObjectCreator::List();
    // The result is ignored: an object that was not listed is deleted all the same.
    list.Remove(object);
    list.DeleteRemoved(object);
}
