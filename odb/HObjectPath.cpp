/*
 * Takes single steps through stored data: to a named child, a member by ID or property, or a
 * relation. The two GetOrCreate functions first look for what exists and return it unchanged;
 * otherwise they have NewObjectOfClass make an object in the container's database and then attach
 * it. FindChildByProperty reports a missing match as null, while the other functions raise through
 * Fail.
 */
#include "odb/HObjectPath.h"

#include <cstring>

#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"

namespace {

// Path failures carry no source location.
[[noreturn]] void Fail(int32_t code) { throw HServerException(code); }

bool Answers(HObject* object, int32_t kind) {
    return kind == 0 || object->QueryType(kind) != nullptr;
}

// Relation kinds: 0 and 1 link a single target, 2 and 3 a list or set
// container (3 with back links), 4 a map container, 5 a keyed link.
bool IsContainerRelationKind(int32_t kind) { return kind > 1 && kind != 5; }

}  // namespace

HObject* GetOrCreateChild(HObject* container, const char* name, int32_t kind,
                          const char* className) {
    if (container == nullptr) Fail(501);
    HObject* child = container->GetObject(name);
    if (child != nullptr) {
        // A mistyped child that exists is 501, whereas a new object of the wrong type is 502
        // further down.
        if (!Answers(child, kind)) Fail(501);
        return child;
    }
    if (className == nullptr) Fail(501);
    if (container->QueryType(HTYPE_PERSIST) == nullptr) Fail(502);

    HObject* created = NewObjectOfClass(className, container);
    // Relation containers keep back links to their owner and are made only
    // through GetOrCreateRelation. A refused object stays on its database's
    // new-objects list and is freed with the database's objects.
    if (created->QueryType(HTYPE_RELATION) != nullptr) Fail(502);
    if (!Answers(created, kind)) Fail(502);
    // Attaching comes last, so an object that failed a check above never becomes reachable under
    // the name.
    if (!container->SetObject(name, created)) Fail(502);
    return created;
}

HObject* GetChildByOID(HObject* container, uint32_t oid, int32_t kind) {
    if (container == nullptr) Fail(501);
    // QueryType answers an untyped pointer to the interface part, so the class in the cast must
    // match the HTYPE constant asked for.
    auto* collection = static_cast<HCollection*>(container->QueryType(HTYPE_COLLECTION));
    if (collection == nullptr) Fail(501);
    HObject* member = collection->Lookup(oid);
    if (member == nullptr || !Answers(member, kind)) Fail(501);
    return member;
}

HObject* GetOrCreateRelation(HObject* object, const char* name, int32_t relationKind,
                             const char* backName, const char* className) {
    if (object == nullptr) Fail(501);
    auto* target = static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
    if (target == nullptr) Fail(501);
    if (HObject* related = target->GetRelationOfKind(name, relationKind)) return related;

    // A missing relation of kind 1 or 5 ends here even with both names given, while kind 3 goes on
    // to be created.
    if (backName == nullptr || className == nullptr || !IsContainerRelationKind(relationKind)) {
        Fail(501);
    }
    HObject* created = NewObjectOfClass(className, object);
    // The class of the new object is not checked here; only a refusal by SetRelation turns into
    // 502.
    if (!target->SetRelation(name, created, backName, relationKind)) Fail(502);
    return created;
}

HObject* FindChildByProperty(HObject* container, const char* text, const char* propertyName,
                             uint32_t skipOID) {
    if (container == nullptr) return nullptr;
    auto* collection = static_cast<HCollection*>(container->QueryType(HTYPE_COLLECTION));
    if (collection == nullptr) return nullptr;
    const char* property = propertyName != nullptr ? propertyName : "Name";
    // A null text therefore finds the first member whose property reads as empty.
    const char* wanted = text != nullptr ? text : "";

    HIterator* iterator = collection->GetIterator();
    if (iterator == nullptr) return nullptr;
    while (iterator->HasNext()) {
        HObject* member = iterator->GetNext();
        if (member == nullptr) continue;
        // Without the test for 0, a call that wants nothing skipped would pass over members that
        // have no ID yet.
        if (skipOID != 0 && member->GetOID() == skipOID) continue;
        if (std::strcmp(member->GetValue(property).GetText(), wanted) == 0) return member;
    }
    return nullptr;
}

HObject* NewObjectOfClass(const char* className, HObject* container) {
    if (container == nullptr || className == nullptr) Fail(502);
    // The container serves only to reach its database; attaching the new object is left to the
    // caller.
    auto* persist = static_cast<HPersist*>(container->QueryType(HTYPE_PERSIST));
    if (persist == nullptr || persist->GetDatabase() == nullptr) Fail(502);
    HPersist* created = persist->GetDatabase()->CreateObject(className);
    if (created == nullptr) Fail(502);
    return created;
}
