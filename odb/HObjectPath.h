#ifndef ODB_HOBJECTPATH_H_
#define ODB_HOBJECTPATH_H_

// Object paths: every module reaches its stored data by walking named
// children from a database root ("Personal" > "DB" > "Libraries"). Each step
// names the child, the interface number it must answer through QueryType
// (0: not checked) and the stored class to create it with when it is
// missing (null: never create). The functions work only through the
// name-based interface of HObject and the interfaces of the object database,
// so one walk serves database roots, records, lists, maps and the system
// object alike.
//
// Every failure is an HServerException without source location:
//   501  a child, member or relation is missing, or does not answer the
//        asked interface (nothing is changed);
//   502  a missing object could not be created or stored under its name.
// A returned object is always the object itself (its HObject pointer), never
// the interface part that QueryType answered. Objects made here belong to
// their database until it unloads them; nothing is written before it
// commits.

#include <cstdint>

class HObject;

// The named child of `container`. An existing child is returned when `kind`
// is 0 or the child answers it, else 501; it is never replaced. A missing
// child is created from `className` under a stored container (502 when the
// container is not stored, the class is unknown, the new object is a
// relation container or lacks `kind`, or the container refuses it); without
// a class name a missing child is 501.
HObject* GetOrCreateChild(HObject* container, const char* name, int32_t kind,
                          const char* className);

// The member with object ID `oid` of the container's collection (interface
// 5), checked against `kind` when that is not 0. Never null: 501 instead.
HObject* GetChildByOID(HObject* container, uint32_t oid, int32_t kind);

// The object related to `target` (an HTarget, else 501) under `name` with
// `relationKind`; a relation of that name but another kind counts as
// missing. A missing one is created as a relation container only for the
// container kinds 2, 3 and 4 with both a back name and a class name (else
// 501), and linked with SetRelation (502 when that refuses).
HObject* GetOrCreateRelation(HObject* target, const char* name, int32_t relationKind,
                             const char* backName, const char* className);

// The first member of the container's collection whose property
// `propertyName` (null: "Name"), read as text, equals `text` byte for byte;
// a member whose object ID is `skipOID` (when not 0) is passed over. Null
// when there is none or the container has no collection. Never raises.
HObject* FindChildByProperty(HObject* container, const char* text, const char* propertyName,
                             uint32_t skipOID);

// A new object of the registered stored class `className` in the database of
// `container` (a stored object, else 502; an unknown class is 502). It is on
// the database's new-objects list, without object ID, attached nowhere.
HObject* NewObjectOfClass(const char* className, HObject* container);

#endif  // ODB_HOBJECTPATH_H_
