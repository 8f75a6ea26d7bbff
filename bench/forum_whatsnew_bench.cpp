// The forum-wide what's-new page at its last page: 100,000 posts in 50
// boxes, 5 of which deny reading to the reader, walked newest first with
// the access check, against SQLite in the same run: the same rows in an
// indexed table, the access filter as a join with the boxes, and
// ORDER BY key DESC LIMIT 10 OFFSET n for the same last page.
//
//   BM_LastPage: GetPublicWhatsNewPage(last start, 10, ..., check access)
//     on a freshly opened forum (every post read from the file), against
//     the peer's page on a fresh connection (its page cache empty), in
//     pairs, in turn first. ratio = the median of the pairs' ours / SQLite
//     (aim: within 2). rss_growth_kib: resident
//     memory gained by one more page walk after the first (each counted
//     post is unloaded, so it stays flat).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QorinObject/Message/HForumBoxes.h"
#include "QorinObject/Message/HForumOrder.h"
#include "QorinObject/Message/HMessageStore.h"
#include "PersonalBenchSupport.h"
#include "bench/PairedRounds.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HUsers.h"

namespace {

using personal_bench::Clock;
using personal_bench::Seconds;
constexpr int kPosts = 100000;
constexpr int kBoxes = 50;
constexpr int kDeniedBoxes = 5;
constexpr int kRows = 10;
constexpr int32_t kFirstTime = 1600000000;

long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

bool IsDeniedBox(int box) { return box < kDeniedBoxes; }

// An installation with one logged-in user and a forum of kPosts posts.
struct Installation : personal_bench::Installation {
    int readable = 0;

    Installation()
        : personal_bench::Installation("forum_whatsnew_bench", {{"forum.odbx", "Forum"}}, {"Forum"}) {
        Fill();
        if (!system->GetDatabase("Forum")->Commit(0)) std::abort();
        CloseMessageStore(0);
    }

    // Posts are filed as posting files them: the box's "Messages" (which
    // gives the post its box link) and the forum's "PublicWhatsNew".
    void Fill() {
        HObject* set = GetMessages(0);
        HObject* forumRoot = GetMessageRoot(0);
        HMap* publicWhatsNew = static_cast<HMap*>(
            GetOrCreateRelation(forumRoot, "PublicWhatsNew", 4, "TopWhatsNew", "TimeStampRelation")
                ->QueryType(HTYPE_MAP));
        std::vector<HMap*> boxes;
        for (int b = 0; b < kBoxes; ++b) {
            HObject* box = GetForumBox(static_cast<uint32_t>(b + 1), 0);
            if (IsDeniedBox(b)) GetOrCreateChild(box, "Access", 0, "Access")->SetInt("All", 0);
            boxes.push_back(static_cast<HMap*>(
                GetOrCreateRelation(box, "Messages", 4, "BoxMessages", "TimeStampRelation")
                    ->QueryType(HTYPE_MAP)));
        }
        for (int i = 0; i < kPosts; ++i) {
            HObject* post = NewObjectOfClass("Message", set);
            static_cast<HCollection*>(set->QueryType(HTYPE_COLLECTION))->Add(post);
            post->SetString("Subject", "post");
            HValue key;
            key.SetTimeStamp(kFirstTime + i);
            boxes[static_cast<size_t>(i % kBoxes)]->Add(key, post);
            publicWhatsNew->Add(key, post);
            if (!IsDeniedBox(i % kBoxes)) ++readable;
        }
    }
};

// The peer: the same posts and boxes in SQLite.
struct Peer {
    std::string path;
    sqlite3* db = nullptr;
    sqlite3_stmt* page = nullptr;

    explicit Peer(std::string file) : path(std::move(file)) {
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE boxes(id INTEGER PRIMARY KEY, denied INT);"
                     "CREATE TABLE posts(key INT, oid INT, box INT);"
                     "CREATE INDEX posts_key ON posts(key, oid); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO boxes VALUES (?, ?)", -1, &insert, nullptr);
        for (int b = 0; b < kBoxes; ++b) {
            sqlite3_bind_int(insert, 1, b + 1);
            sqlite3_bind_int(insert, 2, IsDeniedBox(b) ? 1 : 0);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_prepare_v2(db, "INSERT INTO posts VALUES (?, ?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < kPosts; ++i) {
            sqlite3_bind_int(insert, 1, kFirstTime + i);
            sqlite3_bind_int(insert, 2, i + 100);
            sqlite3_bind_int(insert, 3, i % kBoxes + 1);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        Reopen();
    }
    ~Peer() {
        sqlite3_finalize(page);
        sqlite3_close(db);
    }
    // A fresh connection, its page cache empty, as ours reads every post
    // from its file again.
    void Reopen() {
        sqlite3_finalize(page);
        sqlite3_close(db);
        sqlite3_open(path.c_str(), &db);
        sqlite3_prepare_v2(db,
                           "SELECT p.oid FROM posts p JOIN boxes b ON b.id = p.box "
                           "WHERE b.denied = 0 ORDER BY p.key DESC LIMIT ? OFFSET ?",
                           -1, &page, nullptr);
    }
    int Page(int start) {
        sqlite3_bind_int(page, 1, kRows);
        sqlite3_bind_int(page, 2, start);
        int rows = 0;
        while (sqlite3_step(page) == SQLITE_ROW) ++rows;
        sqlite3_reset(page);
        return rows;
    }
};

// Pairs of ours and the peer in each iteration, in turn first: a page takes
// a few tens of milliseconds, and a single pair swings with the machine's
// other work. The ratio is the median of the pairs' ratios.
constexpr int kPairsPerIteration = 3;

void BM_LastPage(benchmark::State& state) {
    Installation installation;
    Peer peer(installation.root + "/peer.db");
    const int start = (installation.readable - 1) / kRows * kRows;
    bench_pairs::Pairs pairs;
    long growth = 0;
    int round = 0;
    for (auto _ : state) {
        double took = 0;
        for (int p = 0; p < kPairsPerIteration; ++p, ++round) {
            auto ours = [&]() {
                CloseMessageStore(0);  // every post is read from the file again
                int32_t previous = 0, next = 0;
                const auto begin = Clock::now();
                GetPublicWhatsNewPage(start, kRows, &previous, &next, 1, 0);
                const double seconds = Seconds(begin);
                if (previous != start - kRows || next != -1) state.SkipWithError("wrong page links");
                const long before = ResidentKiB();
                GetPublicWhatsNewPage(start, kRows, &previous, &next, 1, 0);
                growth = ResidentKiB() - before;
                return seconds;
            };
            auto floor = [&]() {
                peer.Reopen();
                const auto begin = Clock::now();
                if (peer.Page(start) != installation.readable - start) {
                    state.SkipWithError("peer rows");
                }
                return Seconds(begin);
            };
            double oursSeconds = 0, floorSeconds = 0;
            if (round % 2 == 0) {
                oursSeconds = ours();
                floorSeconds = floor();
            } else {
                floorSeconds = floor();
                oursSeconds = ours();
            }
            pairs.Add(oursSeconds, floorSeconds);
            took += oursSeconds;
        }
        state.SetIterationTime(took / kPairsPerIteration);
    }
    state.counters["ours_ms"] = pairs.Ours() * 1000;
    state.counters["sqlite_ms"] = pairs.Peer() * 1000;
    state.counters["ratio"] = pairs.Ratio();
    state.counters["rss_growth_kib"] = static_cast<double>(growth);
}

BENCHMARK(BM_LastPage)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
