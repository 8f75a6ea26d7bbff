#ifndef ODB_HRECYCLELIST_H_
#define ODB_HRECYCLELIST_H_

// HRecycleList ("RecycleList"): a stored list with a length limit that
// reuses objects instead of deleting them. Members that fall off the head
// move to a spare list, the owner's child "RemovedList"; Reuse moves an
// existing member to the end, takes a spare object back, or only then
// creates a new one. Members are never deleted by a recycle list.
// Neither the limit nor the spare list is stored (the stored form is that of
// "List"): the owner sets "Limit" and calls BindRemovedList each time it
// fetches the list. Failures raise HServerException: 501 when a member
// cannot be moved to the spare list, 502 when no object can be reused,
// created or moved.

#include <cstdint>

#include "odb/HContainerList.h"

class HTarget;

class HRecycleList : public HContainerList {
public:
    explicit HRecycleList(HDatabase* database);
    ~HRecycleList() override;

    const char* GetClassName() override;
    // "Limit" (any case) sets the limit to the value's integer; other names
    // go to HContainerList (SetInt keeps answering only "Reverse").
    void SetValue(const char* name, const HValue& value) override;
    // With a spare list bound the member moves to the spare list's end
    // (501 when it cannot); without one its entry is only dropped.
    int32_t RemoveMember(HObject* object) override;
    int32_t RemoveByOID(uint32_t oid) override;
    // Accepts and deletes nothing.
    int32_t OnRemove(HObject* object) override;

    // Moves head members to the spare list until one more fits under the
    // limit; 0 when the limit is 0 or less or the list is below it.
    virtual int32_t TrimToLimit();
    // An object of the stored class for a new entry, at the list's end: the
    // member with that ID (when not 0), else a spare object, else a new one.
    virtual HObject* Reuse(const char* className, uint32_t oid);
    // Moves object from source (this list when null, or when the spare list
    // is empty) to the end of this list; 1, or HServerException.
    virtual int32_t MoveToTail(HObject* object, HContainerList* source);
    using HContainerList::MoveToTail;

    // Binds the owner's "RemovedList" child (made as a "List" when missing)
    // as the spare list; 0 when that child is not a "List".
    int32_t BindRemovedList(HTarget* owner);

    int32_t GetLimit() const { return m_limit; }
    // The bound spare list, or null.
    HContainerList* GetRemovedList();

private:
    int32_t m_limit = 0;
    // The spare list once it has an object ID is fetched from the database
    // by ID on each use; a spare list not yet attached is held directly.
    uint32_t m_spareOID = 0;
    HContainerList* m_spare = nullptr;
};

#endif  // ODB_HRECYCLELIST_H_
