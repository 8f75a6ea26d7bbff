#ifndef BENCH_PERSONALBENCHSUPPORT_H_
#define BENCH_PERSONALBENCHSUPPORT_H_

// The fixtures the personal-folder, message and forum benchmarks share: a
// clock; BenchRoot, a temporary installation directory with the
// process-wide state reset around it; the main database with its users;
// empty stores; and Installation, all of these with one user logged in and
// the request time 1700000000.

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VESKTools/HFileSystem.h"
#include "VESKTools/HString.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HUsers.h"

namespace personal_bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "/tmp/<name>_XXXXXX" with "vesk5/data/personal" and "vesk5/file", the
// installation root of the run, with the server and data-system state,
// the general objects and the base directories reset before; the
// destructor resets them again and removes the directory (a derived
// fixture closes its system first).
struct BenchRoot {
    std::string root;

    explicit BenchRoot(const std::string& name) {
        std::string pattern = "/tmp/" + name + "_XXXXXX";
        root = mkdtemp(pattern.data());
        HServerContext::Instance().Reset();
        HDataSystemContext::Instance().Reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        SetStandardBaseDirectories();
        RootDirectory() = (root + "/").c_str();
        HMakeDirectory((root + "/vesk5/data/personal").c_str(), true);
        HMakeDirectory((root + "/vesk5/file").c_str(), true);
        volatile bool never = false;
        if (never) delete new HUsers(nullptr);
    }
    ~BenchRoot() {
        HDataSystemContext::Instance().Reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        HRemoveDirectory(root.c_str(), true);
    }
    BenchRoot(const BenchRoot&) = delete;
    BenchRoot& operator=(const BenchRoot&) = delete;

    std::string DataPath(const std::string& file) const { return root + "/vesk5/data/" + file; }
};

// A database file whose root child `child` is an empty "Object".
inline void MakeStore(const std::string& path, const char* child) {
    HSQLiteDatabase store;
    store.Create(path.c_str(), 3);
    store.SetRootChild(store.CreateObject("Object"), child);
    store.Commit(0);
    store.Close();
}

// Adds to the main database before it is first committed; users: the
// users made, in order.
using MainDatabaseSetUp =
    std::function<void(HSQLiteDatabase& main, const std::vector<HObject*>& users)>;

// The main database "tamvik.odbx" of the root: a "Users" list with one
// "User" per name (its "Name" set unless the name is empty), then setUp.
// Answers the users' object IDs in order.
inline std::vector<uint32_t> MakeMainDatabase(const BenchRoot& at,
                                              const std::vector<std::string>& names,
                                              const MainDatabaseSetUp& setUp = nullptr) {
    HSQLiteDatabase maker;
    maker.Create(at.DataPath("tamvik.odbx").c_str(), 3);
    HObject* list = maker.CreateObject("Users");
    maker.SetRootChild(list, "Users");
    std::vector<HObject*> users;
    std::vector<uint32_t> ids;
    for (const std::string& name : names) {
        HObject* user = maker.CreateObject("User");
        static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(user);
        if (!name.empty()) user->SetString("Name", name.c_str());
        users.push_back(user);
        ids.push_back(user->GetOID());
    }
    if (setUp) setUp(maker, users);
    maker.Commit(0);
    maker.Close();
    return ids;
}

// name: the temporary directory's prefix. stores: further databases made
// with an empty root object ({file name, root child name}); readWrite: the
// databases the run opens read-write; setUp: further objects of the main
// database.
struct Installation : BenchRoot {
    uint32_t userID = 0;
    std::unique_ptr<HQorinDataSystem> system;

    explicit Installation(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& stores = {},
                          const std::vector<std::string>& readWrite = {},
                          const MainDatabaseSetUp& setUp = nullptr)
        : BenchRoot(name) {
        userID = MakeMainDatabase(*this, {""}, setUp)[0];
        for (const auto& [file, child] : stores) MakeStore(DataPath(file), child.c_str());
        system = std::make_unique<HQorinDataSystem>();
        for (const std::string& kind : readWrite) {
            system->SetDatabaseKind(kind.c_str(), HQorinDataSystem::kKindReadWrite);
        }
        system->LoginByPassword(userID, HString());
        system->SetOption("TimeStamp", "ts.1700000000");
    }
    ~Installation() {
        system->Close();
        system.reset();
    }
};

}  // namespace personal_bench

#endif  // BENCH_PERSONALBENCHSUPPORT_H_
