#ifndef BENCH_STOREBENCHSUPPORT_H_
#define BENCH_STOREBENCHSUPPORT_H_

// What the benchmarks over one SQLite store share: a clock, a system object
// whose named objects are the store root's children, a temporary
// installation directory for the run, and the project tree's node adding.

#include <stdlib.h>

#include <chrono>
#include <string>

#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace store_bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One store holds what the run's databases would: GetObject answers the
// root's child of that name.
class StoreSystem : public HGeneralSystem {
public:
    explicit StoreSystem(const char* cookieName) : cookieName_(cookieName) {}
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return cookieName_; }
    HObject* GetObject(const char* name) override {
        if (store == nullptr || name == nullptr) return nullptr;
        return store->GetRoot()->GetObject(name);
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    HDatabase* store = nullptr;

private:
    const char* cookieName_;
};

inline HCollection* Coll(HObject* object) {
    return static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

// "/tmp/<stem>_XXXXXX", made the run's installation directory with the
// standard base directories and fresh general objects.
inline std::string MakeRunDirectory(const std::string& stem) {
    std::string pattern = "/tmp/" + stem + "_XXXXXX";
    const std::string dir = mkdtemp(pattern.data());
    RootDirectory() = (dir + "/").c_str();
    SetStandardBaseDirectories();
    ResetGeneralObjects();
    return dir;
}

// A node of class className added to the project's set (made of setClass
// when missing) and to parent's relation.
inline HObject* AddTo(HObject* project, const char* set, const char* setClass,
                      const char* className, HObject* parent, const char* relation) {
    HObject* owner = GetOrCreateChild(project, set, HTYPE_COLLECTION, setClass);
    HObject* node = NewObjectOfClass(className, owner);
    Coll(owner)->Add(node);
    Coll(GetOrCreateRelation(parent, relation, 2, "Parent", "Relation"))->Add(node);
    return node;
}

}  // namespace store_bench

#endif  // BENCH_STOREBENCHSUPPORT_H_
