#ifndef DB_HDBOPTIMIZER_H_
#define DB_HDBOPTIMIZER_H_

// Compacting a user-defined database's file, and the process-wide list of
// objects made through HDBObjectCreator, deleted at exit.

#include <cstdint>
#include <unordered_map>

#include "VESKTools/HPool.h"
#include "VESKTools/HPtrList.h"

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
    // Beside the list it keeps where each object's entry stands, so that
    // removing one does not walk the list (which holds every search result
    // made since the process started).
    class HDBObjectList {
    public:
        ~HDBObjectList();
        void Add(HDBObjectCreator* object);
        // Takes out the object's first entry; false when it is not listed.
        bool Remove(HDBObjectCreator* object);
        int32_t GetCount() const { return m_list.GetCount(); }
        // Deletes every object still listed.
        void DestroyAll();

    private:
        // Where an object's first entry stands, and how many entries hold
        // it (more than one only when an object was deleted without being
        // removed and its address was given to a new one).
        struct Entry {
            HPosition first;
            int32_t count;
        };
        // Takes out the entry at position, the object's first.
        void RemoveFirst(HDBObjectCreator* object, HPosition position);

        // Map nodes come from the small-block pool: every search result
        // adds one, so they are many, small and made in bursts.
        template <class T>
        struct PoolAllocator {
            using value_type = T;
            PoolAllocator() = default;
            template <class U>
            PoolAllocator(const PoolAllocator<U>& /*other*/) {}
            T* allocate(size_t n) { return static_cast<T*>(HPoolAlloc(n * sizeof(T))); }
            void deallocate(T* p, size_t /*n*/) { HPoolFree(p); }
            template <class U>
            bool operator==(const PoolAllocator<U>& /*other*/) const {
                return true;
            }
        };

        HPtrList m_list;
        std::unordered_map<HDBObjectCreator*, Entry, std::hash<HDBObjectCreator*>,
                           std::equal_to<HDBObjectCreator*>,
                           PoolAllocator<std::pair<HDBObjectCreator* const, Entry>>>
            m_entries;
    };
    static HDBObjectList& List();
};

// Removes the object from the list when it is there, then deletes it.
void DestroyDBObject(HDBObjectCreator* object);

#endif  // DB_HDBOPTIMIZER_H_
