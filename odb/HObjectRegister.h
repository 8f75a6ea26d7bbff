#ifndef ODB_HOBJECTREGISTER_H_
#define ODB_HOBJECTREGISTER_H_

// The class registry: stored class name -> factory of an empty object of the
// class for a given database. Every persistent class registers one static
// HObjectRegister<T> at program start, before main:
//
//   static HObjectRegister<HTarget> s_registerTarget("Object");
//
// Names are case-sensitive ("object" is not "Object"). A later registration
// under the same name replaces the earlier one.

#include <cstdint>
#include <type_traits>

#include "odb/HKeptObjects.h"

class HDatabase;
class HPersist;

class HObjectRegisterBase {
public:
    HObjectRegisterBase() = default;
    HObjectRegisterBase(const HObjectRegisterBase&) = delete;
    HObjectRegisterBase& operator=(const HObjectRegisterBase&) = delete;
    virtual ~HObjectRegisterBase() = default;

    // A new object of the class for database (reference count 0, no ID).
    virtual HPersist* CreateObject(HDatabase* database) = 0;
    // The stored class name; the same text as the class's GetClassName.
    virtual const char* GetClassName() = 0;
    // Whether objects of the class may be kept across a reload
    // (HKeptAcrossReload): their database makes them outside its slab, since
    // they outlive the objects loaded beside them.
    virtual bool MayBeKept() = 0;

    static void Register(HObjectRegisterBase* entry);
    static void Unregister(HObjectRegisterBase* entry);
    // A new object of the class registered under name (exact match), or
    // null for an unknown name (HToolsException 6 when SetThrowOnUnknown(1)).
    static HPersist* CreateByName(HDatabase* database, const char* name);
    // The same for the length bytes at name (no NUL needed), as a stored
    // record holds it; no copy of the name is made.
    static HPersist* CreateByName(HDatabase* database, const char* name, int32_t length);
    // The entry registered under the length bytes at name, whose
    // CreateObject that CreateByName calls; null (or HToolsException 6)
    // for an unknown name, as there.
    static HObjectRegisterBase* FindByName(const char* name, int32_t length);
    static void SetThrowOnUnknown(int32_t strict);
    static int32_t GetThrowOnUnknown();
    // Length of the longest registered name; 0 when none.
    static int32_t GetMaxClassNameLength();
};

template <class T>
class HObjectRegister : public HObjectRegisterBase {
public:
    // Registers itself under name, which must be T's stored class name.
    explicit HObjectRegister(const char* name) : m_name(name) { Register(this); }

    HPersist* CreateObject(HDatabase* database) override { return new T(database); }
    const char* GetClassName() override { return m_name; }
    bool MayBeKept() override { return std::is_base_of_v<HKeptAcrossReload, T>; }

private:
    const char* const m_name;
};

#endif  // ODB_HOBJECTREGISTER_H_
