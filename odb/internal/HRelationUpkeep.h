#ifndef ODB_INTERNAL_HRELATIONUPKEEP_H_
#define ODB_INTERNAL_HRELATIONUPKEEP_H_

// Helpers shared by the relation code of HTarget, the relation containers
// and the stored lists. Private to odb/.

#include <cstdint>

#include "VESKTools/HString.h"
#include "odb/HCollectionItem.h"
#include "odb/HDatabase.h"
#include "odb/HPersist.h"
#include "odb/HRelation.h"

namespace odb_internal {

// The object of a container entry or relation entry, asked of the database
// every time rather than trusted from the entry: the database may have
// unloaded the object (a walk that deactivates what it passed, an explicit
// Unload) or deleted it, and then the entry's pointer would be stale. A
// cached object comes back as it is; an unloaded one is loaded again; a
// removed one answers null. As with HCollectionItem::GetObject, an entry
// that takes hold of an already loaded object adds one reference.
inline HPersist* FetchItemObject(HCollectionItem* item, HDatabase* database) {
    if (item->oid == 0) return item->object;
    if (database == nullptr) return nullptr;
    int32_t newlyLoaded = 0;
    HPersist* loaded = database->Load(item->oid, &newlyLoaded);
    if (loaded == nullptr) {
        item->object = nullptr;
        return nullptr;
    }
    if (!newlyLoaded && loaded != item->object) loaded->AddRef();
    item->object = loaded;
    return loaded;
}

// Marks an object's removal as under way for a scope (a container emptying
// itself, a tree node removing its entries).
class RemovalUnderWay {
public:
    explicit RemovalUnderWay(HPersist* object);
    ~RemovalUnderWay();
    RemovalUnderWay(const RemovalUnderWay&) = delete;
    RemovalUnderWay& operator=(const RemovalUnderWay&) = delete;

    static bool Contains(HPersist* object);

private:
    HPersist* m_object;
};

// Whether an owning container may remove the object its entry names. Not
// the database's root or one of the root's named children: those belong to
// the root, never to a container. Not an object whose removal is under way:
// a damaged entry naming the container itself, one of its tree's nodes or
// an owner being removed would start that removal again (without end) or
// free the container in the middle of its walk. Such an entry goes and the
// object is left alone.
bool IsRemovableEntry(HPersist* object);

// Turns a container's back links off for a scope and restores the previous
// state afterwards.
class BackLinksOff {
public:
    explicit BackLinksOff(HRelation* relation)
        : m_relation(relation), m_saved(relation->GetBackLinks()) {
        m_relation->EnableBackLinks(0);
    }
    ~BackLinksOff() { m_relation->EnableBackLinks(m_saved); }
    BackLinksOff(const BackLinksOff&) = delete;
    BackLinksOff& operator=(const BackLinksOff&) = delete;

private:
    HRelation* m_relation;
    int32_t m_saved;
};

// ASCII case-insensitive equality of two names.
inline bool SameName(const HString& a, const char* b) {
    return a.CompareNoCase(b == nullptr ? "" : b, -1) == 0;
}

// Sets out to a child's or relation's name: the database's shared copy of
// the text (HDatabase::ShareName) when it has one, so that the entries of
// the many objects that name the same child or relation (every file's
// "Logs", every member's back link) hold one text block between them
// instead of one each; else a copy of its own. The bytes are the same
// either way. An empty name is copied.
void AssignMemberName(HString& out, HDatabase* database, const char* text);
// Whether AssignMemberName shares (on by default); tests compare the two.
void SetShareMemberNamesForTesting(bool on);

// Whether a relation container's hooks look its entry up on the owner they
// fetched (on by default) or fetch the owner a second time; tests compare
// the two.
void SetRelationOwnerFetchedOnceForTesting(bool on);

}  // namespace odb_internal

#endif  // ODB_INTERNAL_HRELATIONUPKEEP_H_
