#ifndef ODB_HTARGET_H_
#define ODB_HTARGET_H_

// HTarget: the general stored object, stored class "Object". It holds named
// properties (HValue), named owned children (stored objects that belong to
// it and are removed with it) and named relations (links to other stored
// objects). The three share one name space, compared without regard to
// ASCII case; "Properties", "Objects" and "Relations" cannot name a child or
// a relation. Each kind keeps its names in the order they were first added.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "VESKTools/HHashMap.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollectionItem.h"
#include "odb/HPersist.h"

// A named owned child: object ID (0 while the child has none), the loaded
// child, and the member name. Stored form: name as counted text, then the
// uint32 object ID (name length + 8 bytes).
class HObjectItem : public HCollectionItem {
public:
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    HString name;
};

// A named relation. Stored form: name (counted text), uint32 object ID of
// the related object, back name (counted text), int32 kind (0-5), key value
// (written for every kind; empty unless the kind is 5). A stored kind
// outside 0-5 is corrupt data (HDatabaseException).
//   0 link to another target, whose kind-0 back link points here
//   1 member of the other target's kind-2 container
//   2 relation list or set owned here; members hold kind-1 back links
//   3 relation list or set owned here; members hold kind-3 containers
//   4 relation map owned here; members hold kind-5 back links with a key
//   5 entry in the other target's kind-4 map (made only as a back link)
class HRelationItem : public HObjectItem {
public:
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    HString backName;
    int32_t kind = 0;
    HValue key;
};

// name -> HValue, case-insensitive, insertion order.
class HPropertyMap {
public:
    HPropertyMap();
    virtual ~HPropertyMap();
    HHashMapStringToValue m_map;
};

// name -> owned item (HObjectItem* or HRelationItem*), case-insensitive,
// insertion order. Owns the items (not the objects they point to).
class HObjectItemMap {
public:
    HObjectItemMap();
    virtual ~HObjectItemMap();
    // Made with the target that holds it (while it reads, in the slab of
    // the database's loads), so it lives in the small-block pool as stored
    // objects do.
    static void* operator new(size_t size);
    static void operator delete(void* block);
    HObjectItem* Find(const char* name);
    void Add(HObjectItem* item);
    void Remove(const char* name);
    void RemoveAll();
    HHashMapStringToPtr m_map;
};

class HRelationItemMap : public HObjectItemMap {
public:
    HRelationItem* FindRelation(const char* name) {
        return static_cast<HRelationItem*>(Find(name));
    }
};

class HTarget : public HPersist {
public:
    explicit HTarget(HDatabase* database);
    ~HTarget() override;

    void* QueryType(int32_t type) override;

    const HValue& GetValue(const char* name) override;
    // The key under which the property name is held (names compare as
    // GetValue compares them), or null when there is none. Objects loaded
    // from one database share their keys' text, so a walk over many of them
    // looks each one's property up by such a key (GetValueByKey), which
    // finds the entry by the text's address before comparing bytes.
    const HString* FindValueKey(const char* name);
    // HTarget::GetValue(name.GetText()) for a name without NUL bytes.
    const HValue& GetValueByKey(const HString& name);
    void SetValue(const char* name, const HValue& value) override;
    // HTarget::SetValue for a name held as a string (without NUL bytes):
    // the name is looked up once, and a new property's key shares the
    // name's text instead of copying it.
    void SetOwnValue(const HString& name, const HValue& value);
    // SetOwnValue(names[i], *values[i]) for each i in turn, for names that
    // are distinct under the comparison without case (the caller's
    // promise): while the target holds only the properties added here, a
    // name is added without being looked up first.
    void SetOwnValues(const HString* names, const HValue* const* values, int32_t count);
    void SetString(const char* name, const char* text) override;
    void SetStringValue(const char* name, const HString& text) override;
    void SetInt(const char* name, int32_t value) override;
    void SetDWord(const char* name, uint32_t value) override;
    void SetReal(const char* name, double value) override;
    void SetTimeStamp(const char* name, const int32_t& value) override;
    void SetDate(const char* name, const HDate& value) override;
    void SetTime(const char* name, const HTime& value) override;
    void SetDateTime(const char* name, const HDateTime& value) override;
    void SetStringN(const char* name, const char* text, int32_t length) override;
    void RemoveValue(const char* name) override;
    void RemoveAllValues() override;
    int32_t CopyValuesTo(HObject* destination) override;
    HObject* GetObject(const char* name) override;
    // Stores child under name; the child must be a stored object of this
    // database without object ID and not a relation container. An existing
    // child of that name is removed from the database. 1 when stored.
    int32_t SetObject(const char* name, HObject* child) override;
    int32_t RemoveObject(const char* name) override;

    const char* GetClassName() override;
    int32_t Attach() override;
    int32_t Remove() override;
    int32_t IsStored() override;
    int32_t Unload() override;
    // An object of class HTarget itself: its properties, child and relation
    // entries are dropped.
    int32_t ClearForReuse() override;
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    virtual void RemoveAllObjects();
    // Drops the entry without touching the child, which stays stored and
    // loaded but is no longer owned here; null when there is no such entry.
    virtual HPersist* DetachObject(const char* name);
    // The related object, loaded on demand; null when there is no such
    // relation or it cannot be loaded. The object of a container relation
    // (kinds 2-4) comes bound to this owner.
    virtual HObject* GetRelation(const char* name);
    // As GetRelation, but null unless the relation has that kind; *item
    // (when given) receives the entry.
    virtual HObject* GetRelationOfKind(const char* name, int32_t kind,
                                       HRelationItem** item = nullptr);
    // Relates other under name, with the matching back link under backName
    // on the other side; kind 0 (link), 1 (member of other's kind-2
    // container), 2 or 3 (other is a new relation list or set, owned here),
    // 4 (other is a new relation map). This object needs an object ID.
    // 1 when the relation and its back link exist; 0 changes nothing.
    virtual int32_t SetRelation(const char* name, HObject* other, const char* backName,
                                int32_t kind);
    // Removes the relation and the other side's back link (a container of
    // kind 2-4 is deleted with its members' back links); 1 when there was
    // such a relation.
    virtual int32_t RemoveRelation(const char* name);
    // 1 when name may hold a property (and the object is then marked
    // modified): non-empty, and an existing property or no child or
    // relation of that name.
    virtual int32_t ValidateValueName(const char* name);

    // Whether name may name an owned object or a relation: non-empty and
    // none of "Properties", "Objects", "Relations" (any case).
    static bool IsMemberName(const char* name);

    HPropertyMap& GetProperties() { return m_properties; }
    // The maps of owned children and of relations. Most loaded objects hold
    // neither, so a target makes each map at the first call that asks for
    // it (an empty one then, as it would have been), and keeps it for its
    // life; the look-ups below never make one.
    HObjectItemMap& GetObjects() {
        if (m_objects == nullptr) m_objects = std::make_unique<HObjectItemMap>();
        return *m_objects;
    }
    HRelationItemMap& GetRelations() {
        if (m_relations == nullptr) m_relations = std::make_unique<HRelationItemMap>();
        return *m_relations;
    }
    // The owned child's or relation's entry of that name (names compare
    // without case), null when there is none.
    HObjectItem* FindObjectItem(const char* name) const {
        return m_objects != nullptr ? m_objects->Find(name) : nullptr;
    }
    HRelationItem* FindRelationItem(const char* name) const {
        return m_relations != nullptr ? m_relations->FindRelation(name) : nullptr;
    }

protected:
    // ClearForReuse's work for the members of HTarget.
    void ClearTarget();

private:
    friend class HRelation;

    // The entry's child, fetched through the database (null when it cannot
    // be loaded).
    HPersist* LoadChild(HObjectItem* item);
    // Loads the entry's child and removes it from the database.
    void RemoveChild(HObjectItem* item);
    void SetTyped(const char* name, const HValue& value);
    // SetTyped's look-up and name check done once; shared (when given) is
    // the name as a string, which a new property's key then shares.
    void SetNamed(const char* name, const HString* shared, const HValue& value);

    // Relation upkeep (HTargetRelations.cpp).
    // The related object through the database; a container relation's
    // object must be a relation container and is bound to this owner.
    HPersist* LoadRelated(HRelationItem* item);
    // Removes the other side of the relation (not the entry itself).
    void UnlinkRelation(HRelationItem* item);
    // A new relation entry on this object pointing to target, when name may
    // name a member and is not yet used here; marks this object modified.
    int32_t AddRelationEntry(const char* name, HPersist* target, const char* backName, int32_t kind,
                             const HValue& key);
    // Removes this object's relation name when its back name is backName
    // (case ignored), its kind is kind and it points to target (or its
    // object cannot be loaded); marks this object modified.
    void DropBackLink(const char* name, const char* backName, int32_t kind, HPersist* target);
    // Takes member out of this object's container relation name (kind 2 or
    // 3 through HCollection, kind 4 through HMap under key) when that
    // relation's back name is backName; the container's back links are off
    // meanwhile.
    void RemoveFromContainer(const char* name, const char* backName, int32_t kind, HPersist* member,
                             const HValue& key);
    // Makes the back link of a kind-0 or kind-1 relation name on other.
    int32_t MakeBackLink(HTarget* other, const char* name, const char* backName, int32_t kind);

    HPropertyMap m_properties;
    // Null until GetObjects / GetRelations makes them (never freed before
    // the target, so references handed out stay valid).
    std::unique_ptr<HObjectItemMap> m_objects;
    std::unique_ptr<HRelationItemMap> m_relations;
    // Set while a walk over the children (attach, remove, unload, stored
    // test) is inside this object, so that corrupt ownership that loops
    // back here ends the walk instead of recursing for ever.
    int32_t m_walking = 0;
};

#endif  // ODB_HTARGET_H_
