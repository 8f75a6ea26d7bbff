#ifndef TESTS_SERVER_PATHTESTSUPPORT_H_
#define TESTS_SERVER_PATHTESTSUPPORT_H_

// Stored test classes for the object-path and system-object tests: a list
// with the collection interface, a relation container, and a target whose
// relations are kept in memory. They are registered under test-only stored
// class names so that they never replace the library's own classes.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VESKTools/HDatabaseBuffer.h"
#include "odb/HCollection.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"

// A list of members that belong to the database (not owned here).
class PathTestList : public HPersist, public HCollection, public HIterator {
public:
    explicit PathTestList(HDatabase* database) : HPersist(database) {}

    void* QueryType(int32_t type) override {
        if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
        return HPersist::QueryType(type);
    }
    const char* GetClassName() override { return "PathTestList"; }
    void Read(HDatabaseBuffer&) override {}
    void Write(HDatabaseBuffer&) override {}

    int32_t GetCount() override { return static_cast<int32_t>(members.size()); }
    int32_t Add(HObject* object) override {
        members.push_back(object);
        return 1;
    }
    HObject* Lookup(uint32_t oid) override {
        for (HObject* member : members) {
            if (member->GetOID() == oid) return member;
        }
        return nullptr;
    }
    HIterator* GetIterator() override {
        position = 0;
        return this;
    }
    int32_t HasNext() override { return position < members.size(); }
    HObject* GetNext() override { return members.at(position++); }

    std::vector<HObject*> members;
    size_t position = 0;
};

// A relation container: answers the relation interface and the collection.
class PathTestRelation : public PathTestList {
public:
    explicit PathTestRelation(HDatabase* database) : PathTestList(database) {}
    void* QueryType(int32_t type) override {
        if (type == HTYPE_RELATION) return this;
        return PathTestList::QueryType(type);
    }
    const char* GetClassName() override { return "PathTestRelation"; }
};

// A target whose relations live in memory, so that relation creation can be
// followed without the stored relation support.
class PathTestTarget : public HTarget {
public:
    explicit PathTestTarget(HDatabase* database) : HTarget(database) {}
    const char* GetClassName() override { return "PathTestTarget"; }

    HObject* GetRelationOfKind(const char* name, int32_t kind, HRelationItem**) override {
        auto it = relations.find(name);
        if (it == relations.end() || it->second.kind != kind) return nullptr;
        return it->second.object;
    }
    int32_t SetRelation(const char* name, HObject* other, const char* backName,
                        int32_t kind) override {
        if (refuseRelations || relations.count(name) != 0) return 0;
        relations[name] = Relation{other, backName, kind};
        return 1;
    }

    struct Relation {
        HObject* object;
        std::string backName;
        int32_t kind;
    };
    std::map<std::string, Relation> relations;
    bool refuseRelations = false;
};

#endif  // TESTS_SERVER_PATHTESTSUPPORT_H_
