#ifndef BENCH_DURABLECOMMIT_H_
#define BENCH_DURABLECOMMIT_H_

// A store's Commit writes the changed rows into the SQLite transaction the
// store holds open; the SQL COMMIT that puts them in the file runs at Close
// or at CommitToFile. A benchmark whose peer times its durable COMMIT times
// ours with CommitDurably, and one that hands a store to the timed code
// with CommitDurably first, so that no set-up is left for the timed COMMIT.

#include <initializer_list>

#include "odb/HDatabase.h"
#include "server/HSystem.h"

namespace bench_durable {

inline void CommitDurably(HDatabase* database) {
    if (database == nullptr || !database->IsOpen() || database->GetMode() < HDatabase::kReadWrite)
        return;
    database->Commit(0);
    database->CommitToFile();
}

// The named databases of the system, those that are open.
inline void CommitDurably(HSystem* system, std::initializer_list<const char*> names) {
    for (const char* name : names) CommitDurably(system->GetDatabase(name));
}

}  // namespace bench_durable

#endif  // BENCH_DURABLECOMMIT_H_
