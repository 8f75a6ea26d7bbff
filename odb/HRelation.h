#ifndef ODB_HRELATION_H_
#define ODB_HRELATION_H_

// HRelation: the mix-in of relation containers (interface number 6), the
// lists, sets and maps that are the object of a container relation (kinds
// 2, 3, 4) of an owner HTarget. Whenever a member is added, removed or
// re-keyed, the container calls AddBackLink, RemoveBackLink or
// UpdateBackLink, which keep the member's back link to the owner:
//   kind 2  member has a kind-1 relation (the entry's back name) to the owner
//   kind 3  member's own kind-3 container (the entry's back name) holds the owner
//   kind 4  member has a kind-5 relation (the entry's back name) to the owner,
//           carrying the member's key
// The back-links switch (1 when constructed) lets the other side change the
// container without the hooks calling back: while it is off the hooks accept
// and do nothing.
//
// The binding to the owner is not stored; the owner re-establishes it on
// every load (SetOwner). It is kept as the owner's object ID and the
// relation's name, and the owner and its entry are fetched from the database
// on each use, so a container stays correct when its owner is unloaded and
// loaded again, and never reaches an owner that was deleted.

#include <cstdint>

#include "VESKTools/HString.h"

class HCollectionItem;
class HObject;
class HPersist;
class HRelationItem;
class HTarget;
class HValue;

class HRelation {
public:
    // container: the stored object this part belongs to.
    explicit HRelation(HPersist* container);
    HRelation(const HRelation&) = delete;
    HRelation& operator=(const HRelation&) = delete;
    virtual ~HRelation();

    // Binds the container to owner (which must have an object ID) and the
    // owner's relation entry for it; 1, or 0 when already bound.
    virtual int32_t SetOwner(HTarget* owner, HRelationItem* entry);
    virtual void EnableBackLinks(int32_t on);
    // Makes the member's back link to the owner; 0 refuses the member.
    virtual int32_t AddBackLink(HObject* member, const HValue& key);
    virtual int32_t RemoveBackLink(HObject* member);
    // Gives the member's kind-5 back link the new key (kind-4 containers).
    virtual int32_t UpdateBackLink(HCollectionItem* item, const HValue& newKey);

    // The bound owner, fetched from the database; null when unbound or the
    // owner no longer exists.
    HTarget* GetOwner();
    // The owner's container relation (kind 2-4) for this container, or null.
    HRelationItem* GetEntry();
    int32_t GetBackLinks() const { return m_backLinks; }

private:
    // GetEntry on an owner already fetched.
    HRelationItem* EntryOf(HTarget* owner);
    // The hooks' look-up of the entry for the owner they fetched.
    HRelationItem* OwnEntry(HTarget* owner);

    HPersist* const m_container;
    uint32_t m_ownerOID = 0;
    HString m_entryName;
    int32_t m_backLinks = 1;
};

#endif  // ODB_HRELATION_H_
