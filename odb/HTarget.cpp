#include "odb/HTarget.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <typeinfo>
#include <utility>
#include <vector>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HPtrList.h"
#include "odb/HDatabase.h"
#include "odb/HDatabaseException.h"
#include "odb/HObjectRegister.h"
#include "odb/internal/HRecordLayout.h"
#include "odb/internal/HRelationUpkeep.h"

// The stored class "Object". The core unit's other classes ("Items",
// "Record", "List", the maps and nodes) register beside their own code.
static HObjectRegister<HTarget> s_registerTarget("Object");

namespace {

// The database's shared copy of a property name (HDatabase::ShareName); null
// without a database or once its table is full.
const HString* SharedName(HDatabase* database, const char* name) {
    if (database == nullptr) return nullptr;
    return database->ShareName(name, static_cast<int32_t>(std::strlen(name)));
}

// Member maps start with the first prime of the size table not below 7.
constexpr uint32_t kMemberBuckets = 7;

// An object emptied for reuse keeps up to this many properties allocated
// for the next Read (the entries of a map too small for a bucket array).
constexpr int32_t kKeptProperties = HHashMapStringToValue::kSmallCount;

// Frees first and every association after it in the map's order, the last
// first (each removal from the tail of a small map is then found at once).
void DropFrom(HHashMapStringToValue& map, HHashMapStringToValue::Assoc* first) {
    HHashMapStringToValue::Assoc* last = first;
    while (last->next != nullptr) last = last->next;
    for (;;) {
        HHashMapStringToValue::Assoc* previous = last->prev;
        const bool done = last == first;
        map.RemoveAssoc(last);
        if (done) return;
        last = previous;
    }
}

// Whether a small map may hold a key of length bytes: the map's look-up
// compares only keys of the key's length, so a map holding none answers
// null without one. A map past kKeptProperties answers true (its look-up
// hashes instead of walking every key).
bool HasKeyOfLength(const HHashMapStringToValue& map, int32_t length) {
    if (map.GetCount() > kKeptProperties) return true;
    HPosition start = map.GetStartPosition();
    if (start == nullptr) return false;
    for (auto* assoc = map.GetNextAssocNode(start); assoc != nullptr; assoc = assoc->next) {
        if (assoc->key.GetLength() == length) return true;
    }
    return false;
}

// Walks over owned children (remove, unload, stored test, attach) recurse
// once per level. A store whose children nest deeper than this, or loop back
// to an ancestor, is corrupt; stopping here keeps the stack bounded. Real
// paths are a handful of levels deep ("Personal" > "DB" > "Libraries").
constexpr int32_t kMaxChildDepth = 1000;

using odb_layout::kMinObjectBytes;
using odb_layout::kMinPropertyBytes;
using odb_layout::kMinRelationBytes;

int32_t g_childDepth = 0;

// Counts one level of a walk over children; a target already on the walk
// (a loop in corrupt data) is reported through busy().
class ChildWalk {
public:
    explicit ChildWalk(int32_t& busyFlag) : m_busy(busyFlag), m_wasBusy(busyFlag != 0) {
        if (g_childDepth >= kMaxChildDepth) {
            throw HDatabaseException(__FILE__, __LINE__, HFileException::invalidFile);
        }
        ++g_childDepth;
        m_busy = 1;
    }
    ~ChildWalk() {
        --g_childDepth;
        if (!m_wasBusy) m_busy = 0;
    }
    ChildWalk(const ChildWalk&) = delete;
    ChildWalk& operator=(const ChildWalk&) = delete;
    bool WasBusy() const { return m_wasBusy; }

private:
    int32_t& m_busy;
    bool m_wasBusy;
};

bool IsReservedName(const char* name) {
    static const char* const kReserved[] = {"Properties", "Objects", "Relations"};
    // HString::CompareNoCase's answer, without copying the name per compare.
    for (const char* reserved : kReserved) {
        if (name != nullptr && HStrCmpNoCase(name, reserved) == 0) return true;
    }
    return false;
}

template <class Item>
Item* NextItem(HHashMapStringToPtr& map, HPosition& pos) {
    return static_cast<Item*>(map.GetNextValue(pos));
}

// A member map's entries and first position; a map not made holds none.
int32_t CountOf(const HObjectItemMap* map) { return map != nullptr ? map->m_map.GetCount() : 0; }
HPosition StartOf(const HObjectItemMap* map) {
    return map != nullptr ? map->m_map.GetStartPosition() : nullptr;
}

}  // namespace

// ---- items ----

// Owned object entry: name (counted text), uint32 object ID.
void HObjectItem::Read(HDatabaseBuffer& buffer) {
    buffer.ReadString(name);
    oid = buffer.ReadU32();
}

void HObjectItem::Write(HDatabaseBuffer& buffer) {
    buffer.PutCounted(name.GetText(), name.GetLength());
    buffer.PutU32(oid);
}

int32_t HObjectItem::GetSize() { return name.GetLength() + 8; }

// Relation entry: name (counted text), uint32 object ID, back name (counted
// text), int32 kind, key value.
void HRelationItem::Read(HDatabaseBuffer& buffer) {
    buffer.ReadString(name);
    oid = buffer.ReadU32();
    buffer.ReadString(backName);
    kind = buffer.ReadI32();
    // Every operation on a relation dispatches on its kind; an unknown one
    // would be followed nowhere sensible.
    if (kind < 0 || kind > odb_layout::kMaxRelationKind) {
        throw HDatabaseException(__FILE__, __LINE__, HFileException::invalidFile);
    }
    key.Read(buffer);
}

void HRelationItem::Write(HDatabaseBuffer& buffer) {
    buffer.PutCounted(name.GetText(), name.GetLength());
    buffer.PutU32(oid);
    buffer.PutCounted(backName.GetText(), backName.GetLength());
    buffer.PutI32(kind);
    key.Write(buffer);
}

int32_t HRelationItem::GetSize() {
    return 16 + name.GetLength() + backName.GetLength() + key.GetSize();
}

// ---- member maps ----

HPropertyMap::HPropertyMap() : m_map(kMemberBuckets, false) {}

HPropertyMap::~HPropertyMap() = default;

HObjectItemMap::HObjectItemMap() : m_map(kMemberBuckets, false) {}

void* HObjectItemMap::operator new(size_t size) { return HPoolAlloc(size); }

void HObjectItemMap::operator delete(void* block) { HPoolFree(block); }

HObjectItemMap::~HObjectItemMap() {
    // Most targets own no children and hold no relations; the map's own
    // destructor frees whatever an emptied map still keeps.
    if (!m_map.IsEmpty()) RemoveAll();
}

HObjectItem* HObjectItemMap::Find(const char* name) {
    void* item = nullptr;
    // Most objects own no children and hold no relations: asked before
    // the name is measured and looked up.
    if (name == nullptr || m_map.IsEmpty() || !m_map.Lookup(name, item)) return nullptr;
    return static_cast<HObjectItem*>(item);
}

void HObjectItemMap::Add(HObjectItem* item) {
    void*& slot = m_map.FindOrAdd(item->name);
    if (slot != nullptr && slot != item) delete static_cast<HObjectItem*>(slot);
    slot = item;
}

void HObjectItemMap::Remove(const char* name) {
    delete static_cast<HObjectItem*>(m_map.RemoveKey(name));
}

void HObjectItemMap::RemoveAll() {
    HPosition pos = m_map.GetStartPosition();
    while (pos != nullptr) delete static_cast<HObjectItem*>(m_map.GetNextValue(pos));
    m_map.RemoveAll();
}

// ---- HTarget ----

HTarget::HTarget(HDatabase* database) : HPersist(database) {}

HTarget::~HTarget() = default;

void* HTarget::QueryType(int32_t type) {
    if (type == HTYPE_TARGET) return this;
    return HPersist::QueryType(type);
}

const char* HTarget::GetClassName() { return "Object"; }

bool HTarget::IsMemberName(const char* name) {
    return name != nullptr && name[0] != '\0' && !IsReservedName(name);
}

// -- properties --

const HValue& HTarget::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    auto* assoc = m_properties.m_map.FindAssocChars(name);
    if (assoc == nullptr) return HValue::Empty;
    return m_properties.m_map.GetValueRefAt(assoc);
}

const HString* HTarget::FindValueKey(const char* name) {
    if (name == nullptr) return nullptr;
    auto* assoc = m_properties.m_map.FindAssocChars(name);
    return assoc != nullptr ? &assoc->key : nullptr;
}

const HValue& HTarget::GetValueByKey(const HString& name) {
    auto* assoc = m_properties.m_map.FindAssoc(name);
    return assoc != nullptr ? m_properties.m_map.GetValueRefAt(assoc) : HValue::Empty;
}

int32_t HTarget::ValidateValueName(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    if (m_properties.m_map.FindAssocChars(name) == nullptr) {
        if (FindObjectItem(name) != nullptr || FindRelationItem(name) != nullptr) return 0;
    }
    SetModified();
    return 1;
}

void HTarget::SetTyped(const char* name, const HValue& value) { SetNamed(name, nullptr, value); }

void HTarget::SetNamed(const char* name, const HString* shared, const HValue& value) {
    // ValidateValueName's rule, with the property's look-up kept for the
    // assignment.
    if (name == nullptr || name[0] == '\0') return;
    HHashMapStringToValue& map = m_properties.m_map;
    HHashMapStringToValue::Assoc* assoc = nullptr;
    if (!map.IsEmpty()) assoc = shared != nullptr ? map.FindAssoc(*shared) : map.FindAssocChars(name);
    if (assoc == nullptr &&
        (FindObjectItem(name) != nullptr || FindRelationItem(name) != nullptr)) {
        return;
    }
    SetModified();
    if (assoc != nullptr) {
        map.GetValueRefAt(assoc) = value;
    } else if (shared != nullptr) {
        map.AddAbsent(*shared) = value;
    } else if (const HString* own = SharedName(GetDatabase(), name)) {
        // Keyed with the database's copy of the name, as a load keys it:
        // objects made in numbers then hold one text block per name, not
        // one per object and property.
        map.AddAbsent(*own) = value;
    } else {
        map.AddAbsent(HString(name)) = value;
    }
}

void HTarget::SetValue(const char* name, const HValue& value) {
    if (value.IsEmpty()) {
        RemoveValue(name);
        return;
    }
    // Object references are handed to page templates, never stored.
    if (value.GetType() == HValue::TYPE_OBJECT) return;
    SetTyped(name, value);
}

void HTarget::SetOwnValue(const HString& name, const HValue& value) {
    if (value.IsEmpty()) {
        RemoveValue(name.GetText());
        return;
    }
    if (value.GetType() == HValue::TYPE_OBJECT) return;
    SetNamed(name.GetText(), &name, value);
}

void HTarget::SetOwnValues(const HString* names, const HValue* const* values, int32_t count) {
    HHashMapStringToValue& map = m_properties.m_map;
    // The properties this call added, while they are all the target holds.
    int32_t added = 0;
    for (int32_t i = 0; i < count; ++i) {
        const HValue& value = *values[i];
        const HString& name = names[i];
        const bool own = added == map.GetCount();
        // An empty value removes the property, and an own name is not held.
        if (own && value.IsEmpty()) continue;
        if (!own || value.IsEmpty() || value.GetType() == HValue::TYPE_OBJECT || name.GetLength() == 0) {
            SetOwnValue(name, value);
            added = own ? map.GetCount() : -1;
            continue;
        }
        // Absent from the map: the names before it differ from it.
        if (FindObjectItem(name.GetText()) != nullptr ||
            FindRelationItem(name.GetText()) != nullptr) {
            continue;
        }
        SetModified();
        map.AddAbsent(name) = value;
        ++added;
    }
}

void HTarget::SetString(const char* name, const char* text) {
    HValue value;
    value.SetChars(text == nullptr ? "" : text, -1);
    SetTyped(name, value);
}

void HTarget::SetStringValue(const char* name, const HString& text) {
    HValue value;
    value.SetString(text);
    SetTyped(name, value);
}

void HTarget::SetInt(const char* name, int32_t number) { SetTyped(name, HValue(number)); }

void HTarget::SetDWord(const char* name, uint32_t number) {
    HValue value;
    value.SetDWord(number);
    SetTyped(name, value);
}

void HTarget::SetReal(const char* name, double number) { SetTyped(name, HValue(number)); }

void HTarget::SetTimeStamp(const char* name, const int32_t& seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    SetTyped(name, value);
}

void HTarget::SetDate(const char* name, const HDate& date) {
    HValue value;
    value.SetDate(date);
    SetTyped(name, value);
}

void HTarget::SetTime(const char* name, const HTime& time) {
    HValue value;
    value.SetTime(time);
    SetTyped(name, value);
}

void HTarget::SetDateTime(const char* name, const HDateTime& dateTime) {
    HValue value;
    value.SetDateTime(dateTime);
    SetTyped(name, value);
}

void HTarget::SetStringN(const char* name, const char* text, int32_t length) {
    HValue value;
    if (text == nullptr) {
        value.SetChars("", 0);
    } else {
        value.SetChars(text, length);
    }
    SetTyped(name, value);
}

void HTarget::RemoveValue(const char* name) {
    if (name == nullptr) return;
    auto* assoc = m_properties.m_map.FindAssocChars(name);
    if (assoc == nullptr) return;
    m_properties.m_map.RemoveAssoc(assoc);
    SetModified();
}

void HTarget::RemoveAllValues() {
    if (m_properties.m_map.GetCount() == 0) return;
    m_properties.m_map.RemoveAll();
    SetModified();
}

int32_t HTarget::CopyValuesTo(HObject* destination) {
    if (destination == nullptr) return 0;
    HPosition pos = m_properties.m_map.GetStartPosition();
    while (pos != nullptr) {
        auto* assoc = m_properties.m_map.GetNextAssocNode(pos);
        destination->SetValue(m_properties.m_map.GetKeyAt(assoc).GetText(),
                              m_properties.m_map.GetValueRefAt(assoc));
    }
    return 1;
}

// -- owned objects --

HObject* HTarget::GetObject(const char* name) {
    HObjectItem* item = FindObjectItem(name);
    if (item == nullptr) return nullptr;
    return LoadChild(item);
}

HPersist* HTarget::LoadChild(HObjectItem* item) {
    // Asked of the database rather than trusted from the entry: a child
    // unloaded on its own (its Unload) is gone from memory while this entry
    // still names it, and is loaded again here.
    return odb_internal::FetchItemObject(item, GetDatabase());
}

namespace odb_internal {

namespace {

// The objects whose removal is under way, innermost last (one thread).
std::vector<HPersist*>& Removals() {
    static auto* removals = new std::vector<HPersist*>();
    return *removals;
}

bool IsOwnedByRoot(HPersist* object) {
    HDatabase* database = object->GetDatabase();
    HTarget* root = database != nullptr ? database->GetRoot() : nullptr;
    if (root == nullptr) return false;
    if (object == static_cast<HPersist*>(root)) return true;
    const uint32_t oid = object->GetOID();
    if (oid == 0) return false;
    HPosition pos = root->GetObjects().m_map.GetStartPosition();
    while (pos != nullptr) {
        if (NextItem<HObjectItem>(root->GetObjects().m_map, pos)->oid == oid) return true;
    }
    return false;
}

}  // namespace

RemovalUnderWay::RemovalUnderWay(HPersist* object) : m_object(object) { Removals().push_back(object); }

RemovalUnderWay::~RemovalUnderWay() {
    std::vector<HPersist*>& removals = Removals();
    for (auto it = removals.rbegin(); it != removals.rend(); ++it) {
        if (*it == m_object) {
            removals.erase(std::next(it).base());
            break;
        }
    }
}

bool RemovalUnderWay::Contains(HPersist* object) {
    const std::vector<HPersist*>& removals = Removals();
    return std::find(removals.begin(), removals.end(), object) != removals.end();
}

bool IsRemovableEntry(HPersist* object) {
    return object != nullptr && !RemovalUnderWay::Contains(object) && !IsOwnedByRoot(object);
}

}  // namespace odb_internal

void HTarget::RemoveChild(HObjectItem* item) {
    ChildWalk walk(m_walking);
    HPersist* child = LoadChild(item);
    if (child == nullptr) return;
    // A child that loops back to a target on the current walk (corrupt
    // ownership) is not removed from under it.
    HTarget* target = static_cast<HTarget*>(child->QueryType(HTYPE_TARGET));
    if (target != nullptr && target->m_walking) {
        item->object = nullptr;
        return;
    }
    // Nor is the database's root or one of its named children, which only
    // the root owns: a damaged record claiming one as its child would take
    // the store's own objects with it.
    HDatabase* database = GetDatabase();
    if ((database == nullptr || database->GetRoot() != this) && odb_internal::IsOwnedByRoot(child)) {
        item->object = nullptr;
        return;
    }
    child->Remove();
    item->object = nullptr;
}

int32_t HTarget::SetObject(const char* name, HObject* child) {
    if (!IsMemberName(name) || child == nullptr) return 0;
    HPersist* persist = static_cast<HPersist*>(child->QueryType(HTYPE_PERSIST));
    if (persist == nullptr || persist->GetDatabase() != GetDatabase()) return 0;
    if (child->QueryType(HTYPE_RELATION) != nullptr) return 0;
    if (persist->GetOID() != 0 || persist == this) return 0;

    HObjectItem* item = FindObjectItem(name);
    if (item != nullptr) {
        if (item->object != persist) RemoveChild(item);
    } else {
        if (m_properties.m_map.FindAssocChars(name) != nullptr ||
            FindRelationItem(name) != nullptr) {
            return 0;
        }
        item = new HObjectItem();
        odb_internal::AssignMemberName(item->name, GetDatabase(), name);
        GetObjects().Add(item);
    }
    if (GetOID() != 0) persist->Attach();
    item->oid = persist->GetOID();
    item->object = persist;
    SetModified();
    return 1;
}

int32_t HTarget::RemoveObject(const char* name) {
    HObjectItem* item = FindObjectItem(name);
    if (item == nullptr) return 0;
    RemoveChild(item);
    m_objects->Remove(name);
    SetModified();
    return 1;
}

void HTarget::RemoveAllObjects() {
    if (m_objects != nullptr) {
        HPosition pos = m_objects->m_map.GetStartPosition();
        while (pos != nullptr) RemoveChild(NextItem<HObjectItem>(m_objects->m_map, pos));
        m_objects->RemoveAll();
    }
    SetModified();
}

HPersist* HTarget::DetachObject(const char* name) {
    HObjectItem* item = FindObjectItem(name);
    if (item == nullptr) return nullptr;
    HPersist* child = LoadChild(item);
    m_objects->Remove(name);
    SetModified();
    return child;
}

// -- persistence --

int32_t HTarget::Attach() {
    ChildWalk walk(m_walking);
    if (walk.WasBusy()) return 0;
    int32_t result = HPersist::Attach();
    // Children stored under this object before it had an ID follow it,
    // parent first.
    HPosition pos = m_objects != nullptr ? m_objects->m_map.GetStartPosition() : nullptr;
    while (pos != nullptr) {
        HObjectItem* item = NextItem<HObjectItem>(m_objects->m_map, pos);
        if (item->oid == 0 && item->object != nullptr && item->object->GetOID() == 0) {
            item->object->Attach();
            item->oid = item->object->GetOID();
        }
    }
    return result;
}

int32_t HTarget::Remove() {
    if (GetOID() == 0) return 0;
    {
        ChildWalk walk(m_walking);
        if (walk.WasBusy()) return 0;
        if (m_objects != nullptr) {
            HPosition pos = m_objects->m_map.GetStartPosition();
            while (pos != nullptr) RemoveChild(NextItem<HObjectItem>(m_objects->m_map, pos));
            m_objects->RemoveAll();
        }

        // Unlinking may change this object's own relations (a link to
        // itself drops its back link here), so walk a copy of the names.
        HStringList names;
        HPosition pos = m_relations != nullptr ? m_relations->m_map.GetStartPosition() : nullptr;
        while (pos != nullptr) {
            names.AddTail(NextItem<HRelationItem>(m_relations->m_map, pos)->name);
        }
        pos = names.GetHeadPosition();
        while (pos != nullptr) {
            HRelationItem* item = FindRelationItem(names.GetNext(pos).GetText());
            if (item != nullptr) UnlinkRelation(item);
        }
    }
    return HPersist::Remove();
}

int32_t HTarget::IsStored() {
    if (!HPersist::IsStored()) return 0;
    ChildWalk walk(m_walking);
    if (walk.WasBusy()) return 1;
    HPosition pos = m_objects != nullptr ? m_objects->m_map.GetStartPosition() : nullptr;
    while (pos != nullptr) {
        HObjectItem* item = NextItem<HObjectItem>(m_objects->m_map, pos);
        if (item->object == nullptr) continue;
        HPersist* child = LoadChild(item);
        if (child != nullptr && !child->IsStored()) return 0;
    }
    return 1;
}

int32_t HTarget::Unload() {
    if (!IsStored() || GetDatabase() == nullptr) return 0;
    {
        ChildWalk walk(m_walking);
        if (walk.WasBusy()) return 0;
        HPosition pos = m_objects != nullptr ? m_objects->m_map.GetStartPosition() : nullptr;
        while (pos != nullptr) {
            HObjectItem* item = NextItem<HObjectItem>(m_objects->m_map, pos);
            if (item->object == nullptr) continue;
            HPersist* child = LoadChild(item);
            if (child != nullptr && !child->Unload()) return 0;
            item->object = nullptr;
        }
    }
    return GetDatabase()->Unload(this);
}

int32_t HTarget::ClearForReuse() {
    if (typeid(*this) != typeid(HTarget)) return 0;
    ClearTarget();
    return 1;
}

void HTarget::ClearTarget() {
    // The properties stay allocated for the next Read, which reads over them
    // (an object is read only when new or emptied here, and nothing reads it
    // in between); a large map is freed.
    if (m_properties.m_map.GetCount() > kKeptProperties) m_properties.m_map.RemoveAll();
    // The member maps, once made, stay for the target's life.
    if (m_objects != nullptr) m_objects->RemoveAll();
    if (m_relations != nullptr) m_relations->RemoveAll();
    m_walking = 0;
}

// Data: three sections, in this order
//   properties:    int32 count; per entry: name (counted text), value
//   owned objects: int32 count; per entry: name (counted text), uint32 ID
//   relations:     int32 count; per entry: name (counted text), uint32 ID,
//                  back name (counted text), int32 kind, key value
// Entries are written in the order their names were first added; reading
// files each entry under its name (a repeated name keeps the last entry).
void HTarget::Read(HDatabaseBuffer& buffer) {
    int32_t count = buffer.ReadCount(kMinPropertyBytes);
    HDatabase* database = GetDatabase();
    // Properties left by ClearTarget are read over while the entries bring
    // the same shared names in the same order; from the first entry that
    // differs they are freed, and the entries are filed as into an empty
    // map. Either way the map ends as a fresh object's would.
    HPosition start = m_properties.m_map.GetStartPosition();
    HHashMapStringToValue::Assoc* kept =
        start != nullptr ? m_properties.m_map.GetNextAssocNode(start) : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        int32_t length = 0;
        const char* text = buffer.ReadStringView(&length);
        // The keys share the database's copy of each name. The value is
        // read straight into its entry (a failed read fails the whole
        // object, which is then dropped).
        const HString* shared = database != nullptr ? database->ShareName(text, length) : nullptr;
        if (kept != nullptr) {
            if (shared != nullptr && kept->key.GetText() == shared->GetText()) {
                HHashMapStringToValue::Assoc* entry = kept;
                kept = kept->next;
                entry->value.Read(buffer);
                continue;
            }
            DropFrom(m_properties.m_map, kept);
            kept = nullptr;
        }
        if (shared != nullptr && !HasKeyOfLength(m_properties.m_map, shared->GetLength())) {
            // No key of the name's length, which every key comparing equal
            // has: nothing to look for (the first entry of an empty map, and
            // most entries after it).
            m_properties.m_map.AddAbsent(*shared).Read(buffer);
        } else if (shared != nullptr) {
            m_properties.m_map.FindOrAdd(*shared).Read(buffer);
        } else {
            HString name;
            if (text != nullptr) name.AssignChars(text, length);
            m_properties.m_map.FindOrAdd(name).Read(buffer);
        }
    }
    if (kept != nullptr) DropFrom(m_properties.m_map, kept);
    count = buffer.ReadCount(kMinObjectBytes);
    for (int32_t i = 0; i < count; ++i) {
        HObjectItem* item = new HObjectItem();
        try {
            item->Read(buffer);
        } catch (...) {
            delete item;
            throw;
        }
        GetObjects().Add(item);
    }
    count = buffer.ReadCount(kMinRelationBytes);
    for (int32_t i = 0; i < count; ++i) {
        HRelationItem* item = new HRelationItem();
        try {
            item->Read(buffer);
        } catch (...) {
            delete item;
            throw;
        }
        GetRelations().Add(item);
    }
}

// The properties in insertion order, read off the map's own order links
// (what GetNextAssocNode walks): the encoding's two walks visit every
// property of every object written, one call fewer per step each.
static const HHashAssoc<HValue>* FirstProperty(const HHashMapStringToValue& props) {
    return reinterpret_cast<const HHashAssoc<HValue>*>(props.GetStartPosition());
}

void HTarget::Write(HDatabaseBuffer& buffer) {
    HHashMapStringToValue& props = m_properties.m_map;
    buffer.PutI32(props.GetCount());
    for (auto* assoc = FirstProperty(props); assoc != nullptr; assoc = assoc->next) {
        buffer.PutCounted(assoc->key.GetText(), assoc->key.GetLength());
        assoc->value.Write(buffer);
    }
    buffer.PutI32(CountOf(m_objects.get()));
    HPosition pos = StartOf(m_objects.get());
    while (pos != nullptr) NextItem<HObjectItem>(m_objects->m_map, pos)->Write(buffer);
    buffer.PutI32(CountOf(m_relations.get()));
    pos = StartOf(m_relations.get());
    while (pos != nullptr) NextItem<HRelationItem>(m_relations->m_map, pos)->Write(buffer);
}

int32_t HTarget::GetSize() {
    int32_t size = HPersist::GetSize() + 12;
    for (auto* assoc = FirstProperty(m_properties.m_map); assoc != nullptr; assoc = assoc->next) {
        size += 4 + assoc->key.GetLength() + assoc->value.GetSize();
    }
    HPosition pos = StartOf(m_objects.get());
    while (pos != nullptr) size += NextItem<HObjectItem>(m_objects->m_map, pos)->GetSize();
    pos = StartOf(m_relations.get());
    while (pos != nullptr) size += NextItem<HRelationItem>(m_relations->m_map, pos)->GetSize();
    return size;
}
