// Search conditions of the database application against SQLite in the
// same run, over the same 10^5 values: a String CO condition (plain and
// fuzzy) against "SELECT count(*) ... LIKE '%term%'", and a Number GR
// condition against "CAST(value AS REAL) > 10". The records are loaded
// once and held, so the figures are the conditions' own cost per record.
// Ratio = ours / SQLite; the fuzzy cost per record is reported apart.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/HDBRecord.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBValueGetter.h"
#include "db/HDBValueSearchConditions.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

void BM_ConditionsAgainstSQLite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Data data(n);
    HDBValueGetterFactory& getters = GetDBValueGetterFactory();
    HDBValueGetter* text = getters.CreateFieldGetter(data.textField);
    HDBValueGetter* number = getters.CreateFieldGetter(data.numberField);
    double plain = 0, fuzzy = 0, greater = 0, like = 0, cast = 0;
    int hits[5] = {};
    // One untimed pass, so that no figure pays for first touches.
    data.Count(HDBStringSearchCondition::Create("45", 0, text, false));
    data.SQLiteCount("SELECT count(*) FROM t WHERE value LIKE '%45%'");
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        hits[0] = data.Count(HDBStringSearchCondition::Create("45", 0, text, false));
        plain += Seconds(start);
        start = Clock::now();
        hits[1] = data.Count(HDBStringSearchCondition::Create("45", 0, text, true));
        fuzzy += Seconds(start);
        start = Clock::now();
        hits[2] = data.Count(HDBNumberSearchCondition::Create(10, 10, number, false));
        greater += Seconds(start);
        start = Clock::now();
        hits[3] = data.SQLiteCount("SELECT count(*) FROM t WHERE value LIKE '%45%'");
        like += Seconds(start);
        start = Clock::now();
        hits[4] = data.SQLiteCount("SELECT count(*) FROM t WHERE CAST(num AS REAL) > 10");
        cast += Seconds(start);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["co_ratio"] = plain / like;
    state.counters["gr_ratio"] = greater / cast;
    state.counters["fuzzy_ratio"] = fuzzy / like;
    state.counters["fuzzy_ns_per_record"] = fuzzy / runs / n * 1e9;
    state.counters["plain_ns_per_record"] = plain / runs / n * 1e9;
    state.counters["co_hits"] = hits[0];
    state.counters["co_hits_sqlite"] = hits[3];
    state.counters["gr_hits"] = hits[2];
    state.counters["gr_hits_sqlite"] = hits[4];
    state.counters["fuzzy_hits"] = hits[1];
}
BENCHMARK(BM_ConditionsAgainstSQLite)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
