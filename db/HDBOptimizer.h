#ifndef DB_HDBOPTIMIZER_H_
#define DB_HDBOPTIMIZER_H_

// Compacting a user-defined database's file, and the process-wide list of
// objects made through HDBObjectCreator, deleted at exit.

#include <cstdint>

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
    class HDBObjectList {
    public:
        ~HDBObjectList();
        void Add(HDBObjectCreator* object) { m_list.AddTail(object); }
        bool Remove(HDBObjectCreator* object);
        int32_t GetCount() const { return m_list.GetCount(); }
        // Deletes every object still listed.
        void DestroyAll();

    private:
        HPtrList m_list;
    };
    static HDBObjectList& List();
};

// Removes the object from the list when it is there, then deletes it.
void DestroyDBObject(HDBObjectCreator* object);

#endif  // DB_HDBOPTIMIZER_H_
