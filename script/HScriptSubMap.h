#ifndef SCRIPT_HSCRIPTSUBMAP_H_
#define SCRIPT_HSCRIPTSUBMAP_H_

// Every sub the parser has met, by name without case. The first definition of
// a name wins; later ones stay alive on a side list but can never be found.
// The map owns every sub in it and on the side list. One instance per
// process, owned by the engine's context (HScriptContext); the server run
// empties it at its end.

#include "VESKTools/HHashMap.h"
#include "VESKTools/HPtrList.h"

class HScriptSub;

class HScriptSubMap {
public:
    HScriptSubMap();
    virtual ~HScriptSubMap();
    HScriptSubMap(const HScriptSubMap&) = delete;
    HScriptSubMap& operator=(const HScriptSubMap&) = delete;

    // A new sub (kind 9, no words, not bound), registered under the name when
    // the name is free, else kept on the side list. HBadAllocException when
    // it cannot be allocated.
    HScriptSub* AddSub(const char* name);
    // The sub registered under the name, or null.
    HScriptSub* Find(const char* name) const;
    // Removes and destroys the registered sub of that name; false when none.
    bool RemoveSub(const char* name);
    // Destroys every sub of the map and of the side list.
    void RemoveAll();

    // The static helper the server run calls at its end.
    static void ClearAll();

private:
    HHashMapStringToPtr m_subs;
    HPtrList m_shadowed;
};

#endif  // SCRIPT_HSCRIPTSUBMAP_H_
