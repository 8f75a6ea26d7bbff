// Search conditions of the database application against SQLite in the
// same run, over the same 10^5 values: a String CO condition (plain and
// fuzzy) against "SELECT count(*) ... LIKE '%term%'", and a Number GR
// condition against "CAST(value AS REAL) > 10". The figures are the
// conditions' own cost per record over records held in memory.
//
// The records are made once in the process, by the first repetition, and
// held by every later one. How fast the conditions walk them depends on
// where their items lie: records made afresh after 10^5 others were freed
// get their items from the pool's free lists in the order the others were
// freed, and each such cycle scatters them further (the walk slowed from
// about 100 to 500 ns a record over ten repetitions). Held, every
// repetition reads the same records laid out as a store's load lays them
// out, one after another.
//
// Each of the 3 iterations times kRoundsPerProcessor rounds on each
// processor the process may use, in turn (bench/CpuRounds.h: held to the
// processor it started on, a process read both ratios a quarter lower on
// some processors than on others, 1.19 against 1.59 for CO), an untimed
// round after each move; each round times the plain condition and LIKE
// one right after the other, then GR and CAST, then the fuzzy condition,
// SQLite first in every other round, each in the thread's processor time.
// co_ratio, gr_ratio and fuzzy_ratio are the medians of the rounds' ours /
// SQLite (fuzzy against LIKE); the per-record costs are the medians of
// the rounds.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/CpuRounds.h"
#include "bench/PairedRounds.h"
#include "db/HDBRecord.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBValueGetter.h"
#include "db/HDBValueSearchConditions.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"

namespace {

struct Data {
    std::string path = "/tmp/qorin_search_bench_" + std::to_string(getpid()) + ".db";
    HSQLiteDatabase db;
    HObject* textField = nullptr;
    HObject* numberField = nullptr;
    std::vector<HObject*> records;
    std::vector<std::string> texts, numbers;
    sqlite3* raw = nullptr;

    explicit Data(int n) {
        std::remove(path.c_str());
        db.Create(path.c_str(), 2);
        textField = db.CreateObject("DBField");
        numberField = db.CreateObject("DBField");
        db.SetRootChild(textField, "Text");
        db.SetRootChild(numberField, "Number");
        textField->SetString("Type", "String");
        numberField->SetString("Type", "Number");
        const uint32_t ft = static_cast<HPersist*>(textField->QueryType(HTYPE_PERSIST))->GetOID();
        const uint32_t fn = static_cast<HPersist*>(numberField->QueryType(HTYPE_PERSIST))->GetOID();
        std::mt19937 random(4711);
        for (int i = 0; i < n; ++i) {
            std::string text = "item " + std::to_string(random() % 1000000) + " note";
            if (i % 3 == 0) text += " \x83\x41\x83\x43\x83\x45";  // full-width katakana
            std::string number = std::to_string(static_cast<int>(random() % 2000) - 100) + ".5";
            HObject* record = db.CreateObject("DBRecord");
            auto* items = static_cast<HRecord*>(record->QueryType(HTYPE_RECORD));
            items->SetItem(ft, HValue(text.c_str()));
            items->SetItem(fn, HValue(atof(number.c_str())));
            records.push_back(record);
            texts.push_back(text);
            numbers.push_back(number);
        }
        sqlite3_open(":memory:", &raw);
        sqlite3_exec(raw, "CREATE TABLE t(value TEXT, num TEXT)", nullptr, nullptr, nullptr);
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < n; ++i) {
            sqlite3_bind_text(insert, 1, texts[i].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, numbers[i].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~Data() {
        sqlite3_close(raw);
        db.Close();
        std::remove(path.c_str());
    }
    int Count(HDBSearchCondition* made) {
        std::unique_ptr<HDBSearchCondition> condition(made);
        int hits = 0;
        for (HObject* record : records) hits += condition->Match(record) ? 1 : 0;
        return hits;
    }
    int SQLiteCount(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw, sql, -1, &statement, nullptr);
        sqlite3_step(statement);
        const int count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        return count;
    }
};

// The records of the process, made by the first repetition (see above).
std::unique_ptr<Data>& HeldData() {
    static std::unique_ptr<Data> held;
    return held;
}

constexpr int kRoundsPerProcessor = 1;

void BM_ConditionsAgainstSQLite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::unique_ptr<Data>& held = HeldData();
    if (held == nullptr || held->records.size() != static_cast<size_t>(n)) {
        held.reset();
        held = std::make_unique<Data>(n);
    }
    Data& data = *held;
    HDBValueGetterFactory& getters = GetDBValueGetterFactory();
    HDBValueGetter* text = getters.CreateFieldGetter(data.textField);
    HDBValueGetter* number = getters.CreateFieldGetter(data.numberField);
    int hits[5] = {};
    auto timed = [](int* count, auto&& work) {
        return bench_cpu_rounds::Timed([&] { *count = work(); });
    };
    auto plain = [&] {
        return timed(&hits[0], [&] {
            return data.Count(HDBStringSearchCondition::Create("45", 0, text, false));
        });
    };
    auto fuzzy = [&] {
        return timed(&hits[1], [&] {
            return data.Count(HDBStringSearchCondition::Create("45", 0, text, true));
        });
    };
    auto greater = [&] {
        return timed(&hits[2], [&] {
            return data.Count(HDBNumberSearchCondition::Create(10, 10, number, false));
        });
    };
    auto like = [&] {
        return timed(&hits[3], [&] {
            return data.SQLiteCount("SELECT count(*) FROM t WHERE value LIKE '%45%'");
        });
    };
    auto cast = [&] {
        return timed(&hits[4], [&] {
            return data.SQLiteCount("SELECT count(*) FROM t WHERE CAST(num AS REAL) > 10");
        });
    };
    // One untimed round, so that no figure pays for first touches.
    plain();
    like();
    greater();
    cast();
    fuzzy();
    bench_pairs::Pairs co, gr, fz;
    int round = 0;
    for (auto _ : state) {
        const int rounds = bench_cpu_rounds::RoundsOnEachCpu(kRoundsPerProcessor);
        bench_cpu_rounds::Blocks blocks(rounds);
        for (int r = 0; r < rounds; ++r, ++round) {
            if (blocks.Enter(r)) {
                // Untimed, after the move: the new processor's caches.
                plain();
                like();
                greater();
                cast();
            }
            double oursSeconds = 0, likeSeconds = 0, greaterSeconds = 0, castSeconds = 0;
            if (round % 2 == 0) {
                oursSeconds = plain();
                likeSeconds = like();
                greaterSeconds = greater();
                castSeconds = cast();
            } else {
                likeSeconds = like();
                oursSeconds = plain();
                castSeconds = cast();
                greaterSeconds = greater();
            }
            co.Add(oursSeconds, likeSeconds);
            gr.Add(greaterSeconds, castSeconds);
            fz.Add(fuzzy(), likeSeconds);
        }
    }
    state.counters["co_ratio"] = co.Ratio();
    state.counters["gr_ratio"] = gr.Ratio();
    state.counters["fuzzy_ratio"] = fz.Ratio();
    state.counters["fuzzy_ns_per_record"] = fz.Ours() / n * 1e9;
    state.counters["plain_ns_per_record"] = co.Ours() / n * 1e9;
    state.counters["co_hits"] = hits[0];
    state.counters["co_hits_sqlite"] = hits[3];
    state.counters["gr_hits"] = hits[2];
    state.counters["gr_hits_sqlite"] = hits[4];
    state.counters["fuzzy_hits"] = hits[1];
}
BENCHMARK(BM_ConditionsAgainstSQLite)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The held records go with their store before the process ends.
    HeldData().reset();
    return 0;
}
