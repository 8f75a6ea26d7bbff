#ifndef BENCH_PERSONALBENCHSUPPORT_H_
#define BENCH_PERSONALBENCHSUPPORT_H_

// The fixture the personal-folder and forum benchmarks share: a clock, and
// an installation in a temporary directory with one user, logged in, and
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

// Adds to the main database before it is first committed; user: the
// installation's user.
using MainDatabaseSetUp = std::function<void(HSQLiteDatabase& main, HObject* user)>;

// name: the temporary directory's prefix. stores: further databases made
// with an empty root object ({file name, root child name}); readWrite: the
// databases the run opens read-write; setUp: further objects of the main
// database.
struct Installation {
    std::string root;
    uint32_t userID = 0;
    std::unique_ptr<HQorinDataSystem> system;

    explicit Installation(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& stores = {},
                          const std::vector<std::string>& readWrite = {},
                          const MainDatabaseSetUp& setUp = nullptr) {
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
        HSQLiteDatabase maker;
        maker.Create((root + "/vesk5/data/tamvik.odbx").c_str(), 3);
        HObject* users = maker.CreateObject("Users");
        maker.SetRootChild(users, "Users");
        HObject* user = maker.CreateObject("User");
        static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION))->Add(user);
        userID = user->GetOID();
        if (setUp) setUp(maker, user);
        maker.Commit(0);
        maker.Close();
        for (const auto& [file, child] : stores) {
            HSQLiteDatabase other;
            other.Create((root + "/vesk5/data/" + file).c_str(), 3);
            other.SetRootChild(other.CreateObject("Object"), child.c_str());
            other.Commit(0);
            other.Close();
        }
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
        HDataSystemContext::Instance().Reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        HRemoveDirectory(root.c_str(), true);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;
};

}  // namespace personal_bench

#endif  // BENCH_PERSONALBENCHSUPPORT_H_
