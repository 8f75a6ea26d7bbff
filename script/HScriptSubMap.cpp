/*
 * Registers subs by name and deletes them when they are removed or the map goes away. A pointer
 * from AddSub or Find stays usable until RemoveSub or RemoveAll destroys that sub.
 */
#include "script/HScriptSubMap.h"

#include <memory>

#include "script/HScriptContext.h"
#include "script/HScriptFlow.h"
#include "script/HScriptLimits.h"

HScriptSubMap::HScriptSubMap() {
    m_subs.SetCaseSensitive(false);
    m_subs.SetHashTableSize(kScriptSubBuckets);
}

HScriptSubMap::~HScriptSubMap() { RemoveAll(); }

HScriptSub* HScriptSubMap::AddSub(const char* name) {
    // HScriptSub takes its memory from the small-block pool, which raises
    // HBadAllocException when exhausted.
    std::unique_ptr<HScriptSub> sub(new HScriptSub());
    if (m_subs.FindAssocChars(name) == nullptr) {
        m_subs.SetAt(name, sub.get());
    } else {
        m_shadowed.AddTail(sub.get());
    }
    // The map or list takes over ownership only here, so an exception while the pointer is being
    // stored still frees the sub.
    return sub.release();
}

HScriptSub* HScriptSubMap::Find(const char* name) const {
    void* sub = nullptr;
    if (!m_subs.Lookup(name, sub)) return nullptr;
    return static_cast<HScriptSub*>(sub);
}

bool HScriptSubMap::RemoveSub(const char* name) {
    HHashMapStringToPtr::Assoc* assoc = m_subs.FindAssocChars(name);
    if (assoc == nullptr) return false;
    // Subs of the same name on the side list do not move up: the name stays unknown until AddSub
    // registers it again.
    delete static_cast<HScriptSub*>(m_subs.RemoveAssoc(assoc));
    return true;
}

void HScriptSubMap::RemoveAll() {
    HPosition pos = m_subs.GetStartPosition();
    while (pos != nullptr) delete static_cast<HScriptSub*>(m_subs.GetNextValue(pos));
    m_subs.RemoveAll();
    pos = m_shadowed.GetHeadPosition();
    while (pos != nullptr) delete static_cast<HScriptSub*>(m_shadowed.GetNext(pos));
    m_shadowed.RemoveAll();
}

void HScriptSubMap::ClearAll() { HScriptContext::Instance().GetSubMap().RemoveAll(); }
