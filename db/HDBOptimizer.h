#ifndef DB_HDBOPTIMIZER_H_
#define DB_HDBOPTIMIZER_H_

// Compacting a user-defined database's file, and the process-wide list of
// objects made through HDBObjectCreator, deleted at exit.

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "VESKTools/HPool.h"

class HDBOptimizer {
public:
    // Virtual: subclasses are deleted through this base.
    virtual ~HDBOptimizer() = default;
    // OptimizeFile on the database's file, then AfterOptimize.
    virtual void Optimize(uint32_t databaseID, int32_t flag);
    // VACUUM of the closed file, retried while it is busy; a failure is not
    // reported and leaves the file as it was. The flag is not used.
    virtual void OptimizeFile(const char* path, int32_t flag);
    virtual void AfterOptimize(uint32_t databaseID);
};

class HDBTemplateOptimizer : public HDBOptimizer {
public:
    void AfterOptimize(uint32_t databaseID) override;
};

// Objects that register themselves in the global object list when made.
class HDBObjectCreator {
public:
    HDBObjectCreator();
    virtual ~HDBObjectCreator();

    // The global list, in order of creation; at exit its objects are
    // deleted from the head, each removed before it is deleted.
    // The entries stand in order in an array of blocks (a removed entry
    // leaves a gap until the array is closed up). An address is listed
    // once unless an object was deleted while listed (and its address
    // given to a new one) or Add entered it again; such addresses are kept
    // aside. A removal of an
    // address listed once looks for it from both ends of the entries added
    // lately, which finds a search's collection, made just before its
    // results, in a few steps; only when those walks have cost as much as
    // filing would, the entries are filed in a table by address. A search
    // result is so made without touching memory beyond its entry, and most
    // results are never removed before the exit.
    class HDBObjectList {
    public:
        ~HDBObjectList();
        // Enters the object once more: a removal takes its first entry.
        void Add(HDBObjectCreator* object);
        // Takes out the object's first entry; false when it is not listed.
        // An object no longer listed is not touched.
        bool Remove(HDBObjectCreator* object);
        int32_t GetCount() const { return m_count; }
        // Deletes every object still listed.
        void DestroyAll();

    private:
        friend class HDBObjectCreator;
        friend void DestroyDBObject(HDBObjectCreator* object);
        // Where an object's first filed entry stands, and how many filed
        // entries hold it. Slots without an object are free.
        struct Slot {
            HDBObjectCreator* object;
            size_t first;
            int32_t count;
        };
        // Enters a new object, listed once.
        void AddNew(HDBObjectCreator* object);
        // An object is being deleted. Unless the list itself deletes it
        // (after its removal), its entry may stay and its address may come
        // back with a new object.
        void Deleted(const HDBObjectCreator* object);
        // Deletes an object the list no longer holds (or never held).
        void DeleteRemoved(HDBObjectCreator* object);
        // True when the address may hold more than one entry.
        bool MayBeTwice(const HDBObjectCreator* object) const;
        // Index of the only entry of an address listed once, or kNone.
        size_t FindOnly(const HDBObjectCreator* object);
        // Looks for the entry among those not filed, from both ends, as far
        // as the walks' budget allows; kNone when it is not there. Sets
        // exhausted when the budget ran out before the walk was done.
        size_t ScanUnfiled(const HDBObjectCreator* object, bool* exhausted);
        // Removal of an address that may be listed more than once.
        bool RemoveRepeated(HDBObjectCreator* object);
        // Files the entries added since the last filing in the table.
        void FileEntries();
        // Takes out the entry at index, the object's first.
        void RemoveAt(HDBObjectCreator* object, size_t index);
        // The object's slot, or null when it has no filed entry.
        Slot* FindSlot(const HDBObjectCreator* object);
        // The slot where object's search starts.
        size_t HomeOf(const HDBObjectCreator* object) const;
        // Frees a slot, moving later slots of the same run back into the
        // gap so that every search still finds its object.
        void FreeSlot(Slot* slot);
        // Doubles the table (at least kMinSlots) and places every slot anew.
        void Grow();
        // Moves the entries over the gaps, keeping their order, once the
        // gaps outnumber them.
        void CloseGaps();

        static constexpr size_t kNone = static_cast<size_t>(-1);
        static constexpr size_t kMinSlots = 64;
        // Gaps are left alone below this many: closing up a short array
        // often would cost more than walking past them.
        static constexpr size_t kMinGapsClosed = 1024;
        // Steps of the walks allowed per entry not filed (with a floor)
        // before the entries are filed: a step reads the next pointer of
        // the array, filing one entry touches a random slot of the table.
        static constexpr size_t kStepsPerEntry = 8;
        static constexpr size_t kMinSteps = 4096;

        // The entries, in blocks of a fixed size. A growing array would
        // copy every entry at each doubling into memory just taken from the
        // system (a page fault per page, each time) and give the old one
        // back; blocks are taken from the heap's free memory one at a time.
        class EntryArray {
        public:
            EntryArray() = default;
            EntryArray(const EntryArray&) = delete;
            EntryArray& operator=(const EntryArray&) = delete;
            ~EntryArray() { Shrink(0); }
            size_t size() const { return m_size; }
            HDBObjectCreator*& operator[](size_t index) {
                return m_blocks[index / kPerBlock][index % kPerBlock];
            }
            void push_back(HDBObjectCreator* object) {
                if (m_size == m_blocks.size() * kPerBlock) AddBlock();
                (*this)[m_size++] = object;
            }
            // Keeps the first size entries.
            void Shrink(size_t size);

            static constexpr size_t kBlockBytes = 4096;
            static constexpr size_t kPerBlock = kBlockBytes / sizeof(HDBObjectCreator*);

        private:
            void AddBlock();

            std::vector<HDBObjectCreator**> m_blocks;
            size_t m_size = 0;
        };

        // Objects in order of entry; null for a removed entry.
        EntryArray m_entries;
        // No entry stands before this index.
        size_t m_head = 0;
        // The entries before this index are filed in the table.
        size_t m_filed = 0;
        // Steps the walks took since the last filing.
        size_t m_steps = 0;
        int32_t m_count = 0;
        // Open addressing with linear probing, a power of two in size and
        // at most three quarters full: an addition is one hash and a probe
        // or two.
        std::vector<Slot> m_slots;
        size_t m_used = 0;
        int32_t m_shift = 58;
        // Addresses that may be listed more than once (rare: an object
        // deleted other than by the list, or entered again through Add).
        std::unordered_set<const HDBObjectCreator*> m_repeated;
        // The object the list is deleting now.
        const HDBObjectCreator* m_deleting = nullptr;
    };
    static HDBObjectList& List();
};

// Removes the object from the list when it is there, then deletes it.
void DestroyDBObject(HDBObjectCreator* object);

#endif  // DB_HDBOPTIMIZER_H_
