// Message delivery into personal folders and the personal-folder search,
// each against a floor in the same run:
//
//   BM_SyncNewMessages/20000: SyncMessageElements for a user whose entry in
//     the Message database lists 20,000 delivered IDs, 19,800 of them filed
//     already (the personal cabinet's "RIDs"), so that 200 new elements are
//     made and filed. The floor is SQLite doing the same bookkeeping: an
//     anti-join of the two ID tables, the 200 new IDs recorded and 200
//     element rows inserted, in one transaction. Both time their durable
//     COMMIT (ours: the personal and message databases' Commit and
//     CommitToFile; the delivery writes only the personal one, as the
//     floor writes one file: the user has delivered before, so the lists
//     a first delivery makes in the user's entry of the Message database
//     are there). Both are timed in processor time: the COMMITs' waits for
//     the disk, a few milliseconds on a quiet disk and tens while other
//     processes write, are as long as the work itself and moved the
//     wall-time ratio by a third between runs; wall_ratio is that ratio.
//     Each round is a new installation with its floor, both made before
//     either is timed, on one processor, the floor made and timed first in
//     every other round; ratio = the median of the rounds' ours / floor
//     (aim: within 2). id_walk_ms: one pass over the two lists of 20,000
//     IDs (processor time, after both sides are timed); the delivery reads
//     both and its commit writes the filed list whole, so that ours rises
//     above the floor's B-tree work where other processes load memory.
//   BM_SearchLastPage/20000: the last page ("Rows" 20, "SearchNum" 0) of a
//     subject search over 20,000 mails of one folder, one in ten a hit, read
//     from a freshly opened personal database. The floor is SQLite's instr
//     over the same subjects with ORDER BY ... LIMIT 20 OFFSET n, on a
//     connection opened afresh after the rows were written. ratio =
//     ours / floor (aim: within 2). heap_growth_KiB: heap still in use after
//     the search above the figure before it, SQLite's own page cache left
//     out; growth_ratio: that figure at
//     20,000 elements over the one at 2,000 (about 1 when the elements that
//     are not hits leave memory).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMessageElementSync.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderSearch.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "bench/DurableCommit.h"
#include "bench/PairedRounds.h"
#include "PersonalBenchSupport.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "odb/internal/HSQLiteMapping.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HUsers.h"

namespace {

using personal_bench::Clock;
using personal_bench::Seconds;

constexpr int32_t kBase = 1700000000;


// The process's processor time: the COMMITs' waits for the disk are not in
// it.
using bench_pairs::CpuSeconds;

// What a side took: its processor time and its wall time.
struct Took {
    double cpu = 0;
    double seconds = 0;
};

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// An installation with two users, the first logged in, and a Message
// database, in a temporary directory.
struct Installation : personal_bench::BenchRoot {
    uint32_t users[2] = {};
    std::unique_ptr<HQorinDataSystem> system;

    Installation() : BenchRoot("myfolder_search_bench") {
        RegisterMyFolderSearchHooks();
        const std::vector<uint32_t> ids = personal_bench::MakeMainDatabase(
            *this, {"", ""}, [](HSQLiteDatabase& main, const std::vector<HObject*>&) {
                main.SetRootChild(main.CreateObject("Object"), "Config");
            });
        users[0] = ids[0];
        users[1] = ids[1];
        personal_bench::MakeStore(DataPath("message.odbx"), "Message");
        system = std::make_unique<HQorinDataSystem>();
        system->SetDatabaseKind("Message", HQorinDataSystem::kKindReadWrite);
        system->LoginByPassword(users[0], HString());
        system->SetOption("TimeStamp", "ts.1700000000");
    }
    ~Installation() {
        system->Close();
        system.reset();
    }
};

HVector* IDList(HObject* owner, const char* name) {
    return static_cast<HVector*>(
        GetOrCreateChild(owner, name, HTYPE_VECTOR, "Items")->QueryType(HTYPE_VECTOR));
}

// --- Delivery --------------------------------------------------------------------

// The floor of a delivery: its ID tables made and committed by the
// constructor, Run() timing the delivery's transaction.
class SyncFloor {
public:
    SyncFloor(const std::string& dir, int count, int fresh) {
        sqlite3_open((dir + "/sync_peer.db").c_str(), &m_peer);
        sqlite3_exec(m_peer,
                     "PRAGMA locking_mode = EXCLUSIVE;"
                     "CREATE TABLE delivered(id INTEGER PRIMARY KEY);"
                     "CREATE TABLE filed(id INTEGER PRIMARY KEY);"
                     "CREATE TABLE elements(ctime INT, eid INT, subject TEXT, folder INT);"
                     "CREATE INDEX elements_ctime ON elements(ctime, eid); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* put = nullptr;
        for (const char* table : {"delivered", "filed"}) {
            sqlite3_prepare_v2(m_peer,
                               (std::string("INSERT INTO ") + table + " VALUES (?)").c_str(), -1,
                               &put, nullptr);
            const int last = std::string(table) == "filed" ? count - fresh : count;
            for (int i = 0; i < last; ++i) {
                sqlite3_bind_int(put, 1, 1000 + i);
                sqlite3_step(put);
                sqlite3_reset(put);
            }
            sqlite3_finalize(put);
        }
        sqlite3_exec(m_peer, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~SyncFloor() { sqlite3_close(m_peer); }
    SyncFloor(const SyncFloor&) = delete;
    SyncFloor& operator=(const SyncFloor&) = delete;

    Took Run() {
        const double cpu = CpuSeconds();
        const auto start = Clock::now();
        sqlite3_exec(m_peer, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* anti = nullptr;
        sqlite3_prepare_v2(m_peer,
                           "SELECT d.id FROM delivered d WHERE NOT EXISTS "
                           "(SELECT 1 FROM filed f WHERE f.id = d.id)",
                           -1, &anti, nullptr);
        sqlite3_stmt* file = nullptr;
        sqlite3_prepare_v2(m_peer, "INSERT INTO filed VALUES (?)", -1, &file, nullptr);
        sqlite3_stmt* element = nullptr;
        sqlite3_prepare_v2(m_peer, "INSERT INTO elements VALUES (?, ?, 'subject', 1)", -1, &element,
                           nullptr);
        std::vector<int> ids;
        while (sqlite3_step(anti) == SQLITE_ROW) ids.push_back(sqlite3_column_int(anti, 0));
        for (int id : ids) {
            sqlite3_bind_int(file, 1, id);
            sqlite3_step(file);
            sqlite3_reset(file);
            sqlite3_bind_int(element, 1, kBase + id);
            sqlite3_bind_int(element, 2, id);
            sqlite3_step(element);
            sqlite3_reset(element);
        }
        sqlite3_finalize(anti);
        sqlite3_finalize(file);
        sqlite3_finalize(element);
        sqlite3_exec(m_peer, "COMMIT", nullptr, nullptr, nullptr);
        return Took{CpuSeconds() - cpu, Seconds(start)};
    }

private:
    sqlite3* m_peer = nullptr;
};

// Each run times the delivery and its floor in rounds, each round on a new
// installation, the floor first in every other round: both commit to the
// disk, whose flushes on a shared machine swing a single pair several-fold.
constexpr int kSyncRounds = 9;

// One delivery of `fresh` new messages among `count` IDs on a new
// installation and its floor in the same directory; their times. Both
// are made before either is timed, in the order they are timed, so that
// each side's timing follows its own making with the other's making or
// timing in between.
std::pair<Took, Took> SyncRound(int count, int fresh, bool floorFirst, int64_t* filed,
                                double* walkSeconds) {
    const bench_pairs::OneProcessor pin;
    Installation installation;
    std::unique_ptr<SyncFloor> floor;
    if (floorFirst) floor = std::make_unique<SyncFloor>(installation.root, count, fresh);
    // The user has delivered before: a first delivery with nothing to
    // deliver makes what every later one finds (the folder map, the
    // entry's lists of changed, deleted, re-added and taken-out messages).
    SyncMessageElements();
    // The new messages exist; the IDs filed before stand for messages
    // already in the folders (the sync never looks them up).
    std::vector<int32_t> newIDs;
    HObject* messages = GetMessages(1);
    for (int i = 0; i < fresh; ++i) {
        HObject* message = NewObjectOfClass("Message", messages);
        static_cast<HCollection*>(messages->QueryType(HTYPE_COLLECTION))->Add(message);
        message->SetInt("UID", static_cast<int32_t>(installation.users[1]));
        message->SetTimeStamp("CTime", kBase + i);
        message->SetTimeStamp("MTime", kBase + i);
        message->SetString("Subject", "news");
        newIDs.push_back(static_cast<int32_t>(message->GetOID()));
    }
    HVector* delivered =
        IDList(GetMessageUser(installation.users[0], 1), message_names::kDeliveredIDs);
    HVector* done = IDList(GetPersonalCabinet(), message_names::kDeliveredIDs);
    int32_t oldID = 100000000;
    for (int i = 0; i < count; ++i) {
        // The new ones spread over the list.
        if (i % 100 == 0 && !newIDs.empty()) {
            delivered->Add(HValue(newIDs.back()));
            newIDs.pop_back();
            continue;
        }
        delivered->Add(HValue(oldID));
        done->Add(HValue(oldID));
        ++oldID;
    }
    bench_durable::CommitDurably(installation.system.get(), {"Personal", "Message"});
    if (!floorFirst) floor = std::make_unique<SyncFloor>(installation.root, count, fresh);
    auto ours = [&] {
        const double cpu = CpuSeconds();
        const auto start = Clock::now();
        SyncMessageElements();
        bench_durable::CommitDurably(installation.system.get(), {"Personal", "Message"});
        return Took{CpuSeconds() - cpu, Seconds(start)};
    };
    Took took, floorTook;
    if (floorFirst) {
        floorTook = floor->Run();
        took = ours();
    } else {
        took = ours();
        floorTook = floor->Run();
    }
    *filed = IDList(GetPersonalCabinet(), message_names::kDeliveredIDs)->GetCount();
    // One pass over the two ID lists, as the delivery reads them, after
    // both sides are timed: the part of ours that other processes'
    // memory traffic slows most.
    const double walkStart = CpuSeconds();
    int64_t walked = 0;
    for (HVector* list : {IDList(GetMessageUser(installation.users[0], 1),
                                 message_names::kDeliveredIDs),
                          IDList(GetPersonalCabinet(), message_names::kDeliveredIDs)}) {
        HVectorIterator* walk = list->GetIterator();
        while (walk != nullptr && walk->HasNext()) walked += walk->GetNext().GetDWord() != 0;
    }
    benchmark::DoNotOptimize(walked);
    *walkSeconds = CpuSeconds() - walkStart;
    return {took, floorTook};
}

void BM_SyncNewMessages(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int fresh = count / 100;
    bench_pairs::Pairs cpu, wall;
    std::vector<double> walks;
    int64_t filed = 0;
    for (auto _ : state) {
        for (int r = 0; r < kSyncRounds; ++r) {
            double walkSeconds = 0;
            const auto [ours, floor] =
                SyncRound(count, fresh, r % 2 == 1, &filed, &walkSeconds);
            walks.push_back(walkSeconds);
            cpu.Add(ours.cpu, floor.cpu);
            wall.Add(ours.seconds, floor.seconds);
        }
        state.SetIterationTime(cpu.Ours());
    }
    state.counters["filed_ids"] = static_cast<double>(filed);
    state.counters["rounds"] = kSyncRounds;
    state.counters["ours_ms"] = cpu.Ours() * 1000;
    state.counters["floor_ms"] = cpu.Peer() * 1000;
    state.counters["ratio"] = cpu.Ratio();
    state.counters["goal"] = 2;
    state.counters["wall_ratio"] = wall.Ratio();
    state.counters["wall_ms"] = wall.Ours() * 1000;
    state.counters["floor_wall_ms"] = wall.Peer() * 1000;
    state.counters["id_walk_ms"] = bench_pairs::Median(walks) * 1000;
}
BENCHMARK(BM_SyncNewMessages)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- Search ----------------------------------------------------------------------

struct SearchRun {
    double seconds = 0;
    double floor = 0;
    double ratio = 0;
    double growthKiB = 0;
    int32_t size = 0;
};

// The search's rounds in a run: ours and the floor each take a few
// milliseconds, as long as the bursts of other work on a shared machine.
constexpr int kSearchRounds = 9;

// Element i (changed at kBase + i) reads at position count - 1 - i, newest
// first; every tenth is a hit. `rounds` pairs of ours and the floor, each
// side reading a store opened afresh, the floor first in every other round;
// the heap growth is the first round's.
SearchRun SearchLastPage(int count, int rounds) {
    SearchRun run;
    Installation installation;
    const uint32_t inbox = GetInboxFolder()->GetOID();
    for (int i = 0; i < count; ++i) {
        HValue time;
        time.SetTimeStamp(kBase + i);
        HTarget* element = NewMyFolderElement(GetMyFolderMap(), "Mail", time, time);
        const std::string subject =
            (i % 10 == 0 ? "Needle report " : "ordinary mail ") + std::to_string(i);
        element->SetString("Subject", subject.c_str());
        element->SetInt("Read", 1);
        FileElementInFolder(element, GetInboxFolder(), true);
    }
    HDatabase* personal = installation.system->GetDatabase("Personal");
    personal->Commit(0);
    personal->Close();

    const std::string peerPath = installation.root + "/search_peer.db";
    sqlite3* peer = nullptr;
    sqlite3_open(peerPath.c_str(), &peer);
    sqlite3_exec(peer,
                 "PRAGMA locking_mode = EXCLUSIVE;"
                 "CREATE TABLE elements(folder INT, mtime INT, oid INT, subject TEXT);"
                 "CREATE INDEX elements_order ON elements(folder, mtime); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(peer, "INSERT INTO elements VALUES (1, ?, ?, ?)", -1, &put, nullptr);
    for (int i = 0; i < count; ++i) {
        const std::string subject =
            (i % 10 == 0 ? "Needle report " : "ordinary mail ") + std::to_string(i);
        sqlite3_bind_int(put, 1, kBase + i);
        sqlite3_bind_int(put, 2, i + 10);
        sqlite3_bind_text(put, 3, subject.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(put);
        sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    sqlite3_exec(peer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(peer);

    const int hits = count / 10;
    const int lastPage = (hits - 1) / 20 * 20;  // the index of its first hit
    // Hit k is element count - 10 - 10k (count a multiple of 10).
    const int head = count - 1 - (count - 10 - 10 * lastPage);
    HMyFolderSearchCollection* search = GetMyFolderSearch();
    bool first = true;
    auto ours = [&]() {
        search->ResetForRequest();
        personal->Close();
        GetInboxFolder();  // opens the personal database again
        const size_t before = HeapInUse();
        const int64_t sqliteBefore = sqlite3_memory_used() + odb_internal::KeptPageBytes();
        const auto start = Clock::now();
        search->SetValue("MA", HValue(1));
        search->SetValue("SearchNum", HValue(0));
        search->SetValue("Rows", HValue(20));
        search->SetValue("Head", HValue(head));
        search->SetValue("HFID", HValue(static_cast<int32_t>(inbox)));
        search->SetValue("SearchText", HValue("needle"));
        search->GetSearchItems().Add(HValue("SB"));
        const int32_t size = search->GetCount();
        const double took = Seconds(start);
        if (first) {
            run.size = size;
            // SQLite's page cache fills up to its own bound as pages are
            // read; it is not held by the search and is left out of the
            // figure. Its pages come first from the page buffers kept from
            // closed connections, which are heap memory that SQLite does
            // not count.
            const double sqliteGrowth = static_cast<double>(
                sqlite3_memory_used() + odb_internal::KeptPageBytes() - sqliteBefore);
            run.growthKiB = std::max(0.0, static_cast<double>(HeapInUse()) -
                                              static_cast<double>(before) - sqliteGrowth) /
                            1024.0;
            first = false;
        } else if (size != run.size) {
            run.size = -1;
        }
        search->ResetForRequest();
        return took;
    };
    // Ours reads a store opened afresh, its rows not yet in SQLite's cache:
    // so does the peer.
    auto floor = [&]() {
        sqlite3_open(peerPath.c_str(), &peer);
        const auto floorStart = Clock::now();
        sqlite3_stmt* page = nullptr;
        sqlite3_prepare_v2(peer,
                           "SELECT oid, subject FROM elements WHERE folder = 1 AND "
                           "instr(lower(subject), 'needle') > 0 ORDER BY mtime DESC LIMIT 20 "
                           "OFFSET ?",
                           -1, &page, nullptr);
        sqlite3_bind_int(page, 1, lastPage);
        int rows = 0;
        while (sqlite3_step(page) == SQLITE_ROW) ++rows;
        sqlite3_finalize(page);
        const double took = Seconds(floorStart);
        sqlite3_close(peer);
        if (rows != run.size) run.size = -1;  // a wrong page shows in the counter
        return took;
    };
    // The heap growth is read from our first round, which therefore comes
    // before any floor.
    const bench_pairs::Pairs pairs = bench_pairs::Alternate(rounds, ours, floor);
    run.seconds = pairs.Ours();
    run.floor = pairs.Peer();
    run.ratio = pairs.Ratio();
    return run;
}

void BM_SearchLastPage(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    SearchRun large;
    SearchRun small;
    for (auto _ : state) {
        large = SearchLastPage(count, kSearchRounds);
        state.SetIterationTime(large.seconds);
        small = SearchLastPage(count / 10, 1);
    }
    state.counters["page_size"] = large.size;
    state.counters["rounds"] = kSearchRounds;
    state.counters["ours_ms"] = large.seconds * 1000;
    state.counters["floor_ms"] = large.floor * 1000;
    state.counters["ratio"] = large.ratio;
    state.counters["goal"] = 2;
    state.counters["heap_growth_KiB"] = large.growthKiB;
    state.counters["growth_ratio"] = large.growthKiB / std::max(small.growthKiB, 1.0);
}
BENCHMARK(BM_SearchLastPage)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
