#ifndef QORINOBJECT_WORKFLOW_INTERNAL_HWORKFLOWSUPPORT_H_
#define QORINOBJECT_WORKFLOW_INTERNAL_HWORKFLOWSUPPORT_H_

// Small helpers shared by the workflow sources only.

#include <cstdint>
#include <vector>

#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HBTreeMap.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HLoginUser.h"

class HCGIArgs;

namespace workflow_detail {

inline bool Is(const char* name, const char* word) {
    return name != nullptr && HStrCmpNoCase(name, word) == 0;
}

using ::AsVector;
inline HPersist* AsPersist(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
}

// Whether the vector holds the user or object ID as an integer value.
bool VectorHasID(HVector* vector, uint32_t id);
// Appends the ID as an integer value when missing.
void AddIDOnce(HVector* vector, uint32_t id);
// Removes every integer value equal to the ID.
void RemoveID(HVector* vector, uint32_t id);

// The ID of the login user, 0 when nobody is logged in.
using ::LoginUserID;
// The login user's ID; HServerException 10102 when nobody is logged in.
using ::RequireLoginUserID;
// The run's time stamp.
int32_t RequestTime();
// True on the web road (the request has a method); a command-line run is
// never refused by the rights checks.
bool IsWebRequest();

// Copies one named value (an empty one removes it).
void CopyValue(HObject* destination, HObject* source, const char* name);
// The request argument of that name (no case), or the empty value.
const HValue& ArgumentValue(HCGIArgs& args, const char* name);

// Visits the members of a B-tree map in key order; visit answers false to
// stop. A member the walk had to load is unloaded after its visit when
// unload is set (and nothing else holds it modified). A member that is in
// memory nowhere is first offered to readStored (object ID, out go), which
// answers true when it looked at the stored record itself (go then says
// whether the walk goes on) and false when the member must be loaded and
// visited. With storedLeaves set, a walk that lets passed nodes leave
// memory (the map's CanDeactivate) reads a leaf that is in memory nowhere
// from its stored record instead of making it: its members are offered and
// visited as those of a freshly loaded leaf, each loaded one held only for
// its visit. Only for walks that change nothing in the map.
template <class T, class R, class F>
void WalkMap(HBTreeMap<T>* map, bool unload, bool storedLeaves, R readStored, F visit) {
    if (map == nullptr || !map->LoadRoot()) return;
    HBTreeNode<T>* root = map->GetRoot();
    if (root == nullptr) return;
    HDatabase* database = map->GetDatabase();
    const int32_t reverse = map->GetReverse();
    const int32_t emptyKey = map->GetEmptyKeyFlag();
    map->SetReverse(0);
    map->SetEmptyKeyFlag(1);
    // A member's visit: false when the walk stops. item->object is null for
    // a member the walk loads itself.
    auto offer = [&](T* item) {
        const bool loadedHere = item->object == nullptr;
        bool go = true;
        if (loadedHere && item->oid != 0 && readStored(item->oid, &go)) return go;
        HPersist* object = hbtree::FetchItemObject(item, database);
        if (object == nullptr) return true;
        go = visit(object);
        if (unload && loadedHere) map->UnloadItemObject(item);
        return go;
    };
    std::vector<uint32_t> leaf;
    try {
        bool positioned = root->FindKey(HValue::Empty, 0);
        int64_t guard = static_cast<int64_t>(map->GetCount()) + 1;
        while (positioned && guard-- > 0) {
            bool fromStore = false;
            if (!root->SeekItemOrStoredLeaf(0, storedLeaves ? &leaf : nullptr, &fromStore)) break;
            if (!fromStore) {
                if (!offer(root->StepForward(nullptr))) break;
                continue;
            }
            guard -= static_cast<int64_t>(leaf.size()) - 1;
            bool go = true;
            for (size_t i = 0; go && i < leaf.size(); ++i) {
                T entry;
                entry.oid = leaf[i];
                go = offer(&entry);
                // The entry's reference to a member that stays loaded (held
                // modified) goes with the entry; the cache keeps the member.
                if (entry.object != nullptr) entry.object->Release();
            }
            if (!go) break;
        }
    } catch (...) {
        map->SetReverse(reverse);
        map->SetEmptyKeyFlag(emptyKey);
        throw;
    }
    map->SetReverse(reverse);
    map->SetEmptyKeyFlag(emptyKey);
}

template <class T, class F>
void WalkMap(HBTreeMap<T>* map, bool unload, F visit) {
    WalkMap(
        map, unload, false, [](uint32_t, bool*) { return false; }, visit);
}

// Visits the members of a collection in its order (at most its count, so a
// damaged list cannot make the walk endless); visit answers false to stop.
template <class F>
void WalkCollection(HCollection* collection, F visit) {
    if (collection == nullptr) return;
    int32_t guard = collection->GetCount();
    HIterator* it = collection->GetIterator();
    while (guard-- > 0 && it != nullptr && it->HasNext()) {
        HObject* member = it->GetNext();
        if (member != nullptr && !visit(member)) break;
    }
}

}  // namespace workflow_detail

#endif  // QORINOBJECT_WORKFLOW_INTERNAL_HWORKFLOWSUPPORT_H_
