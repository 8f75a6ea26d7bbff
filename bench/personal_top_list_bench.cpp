// The top page's list of new mails and messages with 5 rows each over three
// subscribed folders of 100,000 elements each, against a floor in the same
// run: the newest 50 rows of each folder's change index read with SQLite
// prepared statements from an indexed table of the same elements, merged
// newest first with the same unread test.
//
//   BM_PrivateTopList: HPersonalPrivateMessages::BuildPrivateTopList on a
//     freshly opened personal database (every element read from the file).
//     The store is opened before the clock starts, as the peer's connection
//     is; open_ms reports that open. The newest messages exist in the
//     message store, so the first visit writes the list's message
//     notifications (first_visit_ms) and the timed visits find them
//     current. ratio = ours / SQLite (aim: within 2); loaded: elements the
//     build loaded (aim: a few dozen).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "PersonalBenchSupport.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderOperations.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/Message/HMessageStore.h"
#include "odb/HCollection.h"
#include "QorinObject/PersonalTools/HPersonalPrivateMessages.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"

namespace {

using personal_bench::Clock;
using personal_bench::Seconds;
constexpr int kElements = 100000;
constexpr int kFolders = 3;
constexpr int kRows = 5;
constexpr int kFloorRows = 50;
constexpr int kStoredMessages = 200;
constexpr int32_t kFirstTime = 1600000000;

HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

// Element i of folder f: a message in the user folder, a mail elsewhere;
// one in four unread.
bool IsUnread(int f, int i) { return (i + f) % 4 == 0; }
int32_t TimeOf(int i) { return kFirstTime + i; }

struct Installation : personal_bench::Installation {
    Installation()
        : personal_bench::Installation("personal_top_list_bench", {{"message.odbx", "Message"}},
                                      {"Message"}) {
        const uint32_t work = CreateMyFolder("Work", "", 0);
        HObject* folders[kFolders] = {GetInboxFolder(), GetMyFolderByID(work), GetSentFolder()};
        HObject* map = GetMyFolderMap();
        for (int f = 0; f < kFolders; ++f) {
            for (int i = 0; i < kElements; ++i) {
                HTarget* e = NewMyFolderElement(map, f == 1 ? "Message" : "Mail",
                                                Stamp(TimeOf(i)), Stamp(TimeOf(i)));
                if (!IsUnread(f, i)) e->SetInt("Read", 1);
                if (f == 1) {
                    e->SetInt("EID", i + 1);
                    e->SetInt("MID", 1);
                    // The newest messages exist in the message store, changed
                    // when their elements were, so the top page's message
                    // notifications can be written once and then stay current.
                    if (i >= kElements - kStoredMessages) {
                        HObject* messages = GetMessages(1);
                        HObject* message = NewObjectOfClass("Message", messages);
                        if (AsCollection(messages)->Add(message) != 1) std::abort();
                        message->SetValue("CTime", Stamp(TimeOf(i)));
                        message->SetValue("MTime", Stamp(TimeOf(i)));
                        message->SetString("Subject", "Lunch");
                        e->SetInt("EID", static_cast<int32_t>(message->GetOID()));
                    }
                }
                FileElementInFolder(e, folders[f], false);
            }
        }
        HVector* subscribe = AsVector(
            GetOrCreateChild(GetPersonalCabinet(), "Subscribe", HTYPE_VECTOR, "Items"));
        subscribe->RemoveAll();
        subscribe->Add(HValue("Inbox"));
        subscribe->Add(HValue(static_cast<int32_t>(work)));
        subscribe->Add(HValue("Sent"));
        if (!system->GetDatabase("Personal")->Commit(0)) std::abort();
        if (!system->GetDatabase("Message")->Commit(0)) std::abort();
    }
    // A new run: the personal database is opened again, nothing cached.
    void Reopen() {
        system->Close();
        system = std::make_unique<HQorinDataSystem>();
        ResetGeneralObjects();
        system->LoginByPassword(userID, HString());
        system->SetOption("TimeStamp", "ts.1700000000");
    }
};

// The peer: the change indexes as one table keyed by (folder, time).
struct Peer {
    sqlite3* db = nullptr;
    sqlite3_stmt* newest = nullptr;

    explicit Peer(const std::string& path) {
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE changes(folder INT, mtime INT, oid INT, unread INT, kind INT);"
                     "CREATE INDEX changes_time ON changes(folder, mtime); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO changes VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
        for (int f = 0; f < kFolders; ++f) {
            for (int i = 0; i < kElements; ++i) {
                sqlite3_bind_int(insert, 1, f);
                sqlite3_bind_int(insert, 2, TimeOf(i));
                sqlite3_bind_int(insert, 3, f * kElements + i + 1);
                sqlite3_bind_int(insert, 4, IsUnread(f, i) ? 1 : 0);
                sqlite3_bind_int(insert, 5, f == 1 ? 1 : 0);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db,
                           "SELECT mtime, oid, unread, kind FROM changes WHERE folder = ? "
                           "ORDER BY mtime DESC LIMIT ?",
                           -1, &newest, nullptr);
    }
    ~Peer() {
        sqlite3_finalize(newest);
        sqlite3_close(db);
    }
    struct Row {
        int32_t mtime, oid, unread, kind, folder;
    };
    // The newest rows of every folder, merged newest first (the earlier
    // folder on a tie), up to kRows unread mails and kRows unread messages.
    int Merge() {
        std::vector<Row> rows;
        for (int f = 0; f < kFolders; ++f) {
            sqlite3_bind_int(newest, 1, f);
            sqlite3_bind_int(newest, 2, kFloorRows);
            while (sqlite3_step(newest) == SQLITE_ROW) {
                rows.push_back({sqlite3_column_int(newest, 0), sqlite3_column_int(newest, 1),
                                sqlite3_column_int(newest, 2), sqlite3_column_int(newest, 3), f});
            }
            sqlite3_reset(newest);
        }
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return a.mtime != b.mtime ? a.mtime > b.mtime : a.folder < b.folder;
        });
        int mails = 0, messages = 0;
        for (const Row& r : rows) {
            if (r.unread == 0) continue;
            if (r.kind == 1 && messages < kRows) ++messages;
            if (r.kind == 0 && mails < kRows) ++mails;
            if (mails + messages == 2 * kRows) break;
        }
        return mails + messages;
    }
};

// One page visit on a freshly opened store: the build's time, with the
// store opened before the clock starts and its open timed apart. The
// visit ends with the data system's commit, as a request does.
struct Visit {
    double open_s = 0;
    double build_s = 0;
    int32_t count = 0;
    int64_t loaded = 0;
};

Visit VisitTopPage(Installation& installation) {
    Visit visit;
    installation.Reopen();
    HPersonalPrivateMessages::ResetLoadCount();
    HPersonalPrivateMessages list;
    list.SetRowLimit(kRows);
    auto begin = Clock::now();
    if (installation.system->GetObject("Personal") == nullptr) std::abort();
    visit.open_s = Seconds(begin);
    begin = Clock::now();
    list.BuildPrivateTopList();
    visit.build_s = Seconds(begin);
    visit.count = list.GetCount();
    visit.loaded = HPersonalPrivateMessages::GetLoadCount();
    installation.system->Commit();
    return visit;
}

void BM_PrivateTopList(benchmark::State& state) {
    Installation installation;
    Peer peer(installation.root + "/peer.db");
    // The first visit writes the message notifications of the list; the
    // timed visits find them current, as every later visit does while the
    // list stays the same.
    const Visit first = VisitTopPage(installation);
    double ours = 0, floor = 0, opened = 0;
    int64_t loaded = 0;
    for (auto _ : state) {
        const Visit visit = VisitTopPage(installation);
        opened += visit.open_s;
        loaded = visit.loaded;
        const auto begin = Clock::now();
        const int expected = peer.Merge();
        floor += Seconds(begin);
        if (visit.count != expected) state.SkipWithError("different row counts");
        ours += visit.build_s;
        state.SetIterationTime(visit.build_s);
    }
    state.counters["sqlite_ms"] = floor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["loaded"] = static_cast<double>(loaded);
    state.counters["open_ms"] = opened * 1000 / state.iterations();
    state.counters["first_visit_ms"] = first.build_s * 1000;
}

BENCHMARK(BM_PrivateTopList)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
