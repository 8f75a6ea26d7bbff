#ifndef ODB_HTARGET_H_
#define ODB_HTARGET_H_

// HTarget: the general stored object, stored class "Object". It holds named
// properties (HValue), named owned children (stored objects that belong to
// it and are removed with it) and named relations (links to other stored
// objects). The three share one name space, compared without regard to
// ASCII case; "Properties", "Objects" and "Relations" cannot name a child or
// a relation. Each kind keeps its names in the order they were first added.

#include <cstdint>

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
// (written for every kind; empty unless the kind is 5).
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
    void SetValue(const char* name, const HValue& value) override;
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
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    virtual void RemoveAllObjects();
    // Drops the entry without touching the child, which stays stored and
    // loaded but is no longer owned here; null when there is no such entry.
    virtual HPersist* DetachObject(const char* name);
    virtual HObject* GetRelation(const char* name);
    virtual HObject* GetRelationOfKind(const char* name, int32_t kind,
                                       HRelationItem** item = nullptr);
    virtual int32_t SetRelation(const char* name, HObject* other, const char* backName,
                                int32_t kind);
    virtual int32_t RemoveRelation(const char* name);
    // 1 when name may hold a property (and the object is then marked
    // modified): non-empty, and an existing property or no child or
    // relation of that name.
    virtual int32_t ValidateValueName(const char* name);

    // Whether name may name an owned object or a relation: non-empty and
    // none of "Properties", "Objects", "Relations" (any case).
    static bool IsMemberName(const char* name);

    HPropertyMap& GetProperties() { return m_properties; }
    HObjectItemMap& GetObjects() { return m_objects; }
    HRelationItemMap& GetRelations() { return m_relations; }

private:
    // Loads the entry's child and removes it from the database.
    void RemoveChild(HObjectItem* item);
    void SetTyped(const char* name, const HValue& value);

    HPropertyMap m_properties;
    HObjectItemMap m_objects;
    HRelationItemMap m_relations;
    // Set while a walk over the children (attach, remove, unload, stored
    // test) is inside this object, so that corrupt ownership that loops
    // back here ends the walk instead of recursing for ever.
    int32_t m_walking = 0;
};

#endif  // ODB_HTARGET_H_
