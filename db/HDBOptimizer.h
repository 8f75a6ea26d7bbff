#ifndef DB_HDBOPTIMIZER_H_
#define DB_HDBOPTIMIZER_H_

// Compacting a user-defined database's file, and the process-wide list of
// objects made through HDBObjectCreator, deleted at exit.

#include <cstdint>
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
    // The entries stand in one array (a removed entry leaves a gap until
    // the array is closed up), and beside it a table keeps where each
    // object's first entry stands, so that neither adding (once per search
    // result) allocates nor removing walks the list, which holds every
    // search result made since the process started. Entries are filed in
    // the table only when a removal needs it, all those added since in one
    // run: most results are never removed before the exit.
    class HDBObjectList {
    public:
        ~HDBObjectList();
        void Add(HDBObjectCreator* object);
        // Takes out the object's first entry; false when it is not listed.
        bool Remove(HDBObjectCreator* object);
        int32_t GetCount() const { return m_count; }
        // Deletes every object still listed.
        void DestroyAll();

    private:
        // Where an object's first entry stands, and how many entries hold
        // it (more than one only when an object was deleted without being
        // removed and its address was given to a new one). Slots without
        // an object are free.
        struct Slot {
            HDBObjectCreator* object;
            size_t first;
            int32_t count;
        };
        // Files the entries added since the last filing in the table.
        void FileEntries();
        // Takes out the entry at index, the object's first; every entry is
        // filed.
        void RemoveFirst(HDBObjectCreator* object, size_t index);
        // The object's slot, or null when it is not listed.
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

        static constexpr size_t kMinSlots = 64;
        // Gaps are left alone below this many: closing up a short array
        // often would cost more than walking past them.
        static constexpr size_t kMinGapsClosed = 1024;

        // Objects in order of entry; null for a removed entry.
        std::vector<HDBObjectCreator*> m_entries;
        // No entry stands before this index.
        size_t m_head = 0;
        // The entries before this index are filed in the table.
        size_t m_filed = 0;
        int32_t m_count = 0;
        // Open addressing with linear probing, a power of two in size and
        // at most three quarters full: an addition is one hash and a probe
        // or two.
        std::vector<Slot> m_slots;
        size_t m_used = 0;
        int32_t m_shift = 58;
    };
    static HDBObjectList& List();
};

// Removes the object from the list when it is there, then deletes it.
void DestroyDBObject(HDBObjectCreator* object);

#endif  // DB_HDBOPTIMIZER_H_
