// The block-file store against raw file and SQLite work on the same bytes,
// timed in the same iteration, reporting the ratio ours / raw:
//  1. unprotected commit of 1,000 changed records of about 200 bytes against
//     a loop of pwrite of the same bytes and one fsync;
//  2. protected commit with a mirror against the same writes into two files
//     with as many fsync calls as the commit makes (8);
//  3. ConvertFromBlockFile of 100,000 records against prepared INSERTs of
//     the same blobs in one transaction.
// Each also reports its goal (the highest ratio aimed at) as "goal", which
// scripts/bench prints beside the ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "VESKTools/HFileSystem.h"
#include "odb/HOdbDatabase.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string TempPath(const char* name) {
    return "/tmp/qorin_blockfile_bench_" + std::to_string(getpid()) + "_" + name;
}

// A block database with n objects of about 200 bytes each, 100 under each
// of n / 100 root children (a target's children are a hash map of its own;
// one map of 100,000 names would time that map, not the store).
// A member name: a letter and a number ("G12", "C7").
std::string Name(char letter, int number) {
    std::string name(1, letter);
    name += std::to_string(number);
    return name;
}

void MakeStore(const std::string& path, int n) {
    HRemoveFile(path.c_str());
    HOdbDatabase db(HOdbDatabase::kLargeGrowthStep);
    db.Create(path.c_str(), 2);
    std::string text(150, 'x');
    for (int g = 0; g < n / 100; ++g) {
        HTarget* group = static_cast<HTarget*>(db.CreateObject("Object"));
        db.GetRoot()->SetObject(Name('G', g).c_str(), group);
        for (int i = 0; i < 100; ++i) {
            HTarget* child = static_cast<HTarget*>(db.CreateObject("Object"));
            group->SetObject(Name('C', i).c_str(), child);
            child->SetString("T", text.c_str());
        }
    }
    db.Commit(0);
}

std::vector<HTarget*> Children(HDatabase& db, int n) {
    std::vector<HTarget*> out;
    for (int g = 0; g < n / 100; ++g) {
        HObject* group = db.GetRoot()->GetObject(Name('G', g).c_str());
        for (int i = 0; i < 100; ++i) {
            out.push_back(static_cast<HTarget*>(group->GetObject(Name('C', i).c_str())));
        }
    }
    return out;
}

void RawWrites(int fd, int records, int fsyncs) {
    std::vector<char> bytes(200, 'y');
    for (int i = 0; i < records; ++i) {
        if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(i) * 256) < 0) return;
    }
    for (int i = 0; i < fsyncs; ++i) fsync(fd);
}

void Commit(benchmark::State& state, int flag) {
    constexpr int kRecords = 1000;
    std::string path = TempPath("commit.odb");
    MakeStore(path, kRecords);
    if (flag) HCopyFile(path.c_str(), (path + ".mrr").c_str(), false);
    HOdbDatabase db;
    db.Open(path.c_str(), 2);
    std::vector<HTarget*> children = Children(db, kRecords);
    std::string rawA = TempPath("rawA"), rawB = TempPath("rawB");
    int a = open(rawA.c_str(), O_RDWR | O_CREAT, 0600);
    int b = open(rawB.c_str(), O_RDWR | O_CREAT, 0600);
    double ours = 0, raw = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (HTarget* child : children) child->SetInt("R", round);
        Clock::time_point start = Clock::now();
        db.Commit(flag);
        ours += Seconds(start);
        start = Clock::now();
        if (flag) {
            RawWrites(a, kRecords, 5);
            RawWrites(b, kRecords, 3);
        } else {
            RawWrites(a, kRecords, 1);
        }
        raw += Seconds(start);
    }
    state.counters["ratio"] = raw > 0 ? ours / raw : 0;
    state.counters["goal"] = 2.0;
    db.Close();
    close(a);
    close(b);
    for (const std::string& p : {path, path + ".mrr", rawA, rawB}) HRemoveFile(p.c_str());
}

void BM_UnprotectedCommit(benchmark::State& state) { Commit(state, 0); }
void BM_ProtectedCommitWithMirror(benchmark::State& state) { Commit(state, 1); }

void BM_ConvertFromBlockFile(benchmark::State& state) {
    constexpr int kRecords = 100000;
    HSQLiteDatabase::ConfigureMemory();
    std::string block = TempPath("convert.odb");
    MakeStore(block, kRecords);
    std::vector<std::vector<uint8_t>> blobs;
    {
        HOdbDatabase odb;
        odb.Open(block.c_str(), 1);
        for (uint32_t id = 1; id <= odb.GetLastOID(); ++id) {
            std::vector<uint8_t> slot;
            odb.ReadRecord(odb.GetIndex().Find(id, nullptr), slot);
            blobs.push_back(slot);
        }
    }
    std::string target = TempPath("convert.odbx"), rawPath = TempPath("raw.sqlite");
    double ours = 0, raw = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        HSQLiteDatabase db;
        db.ConvertFromBlockFile(block.c_str(), target.c_str(), nullptr, nullptr);
        ours += Seconds(start);

        HRemoveFile(rawPath.c_str());
        start = Clock::now();
        sqlite3* connection = nullptr;
        sqlite3_open(rawPath.c_str(), &connection);
        sqlite3_exec(connection,
                     "CREATE TABLE vesk_main( oid INTEGER PRIMARY KEY AUTOINCREMENT, object_data BLOB );"
                     "BEGIN EXCLUSIVE",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(connection, "INSERT INTO vesk_main( oid, object_data ) VALUES( ?1, ?2 )",
                           -1, &insert, nullptr);
        for (size_t i = 0; i < blobs.size(); ++i) {
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
            sqlite3_bind_blob(insert, 2, blobs[i].data(), static_cast<int>(blobs[i].size()),
                              SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(connection);
        raw += Seconds(start);
    }
    state.counters["ratio"] = raw > 0 ? ours / raw : 0;
    state.counters["goal"] = 1.5;
    for (const std::string& p : {block, target, rawPath}) HRemoveFile(p.c_str());
}

}  // namespace

BENCHMARK(BM_UnprotectedCommit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProtectedCommitWithMirror)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertFromBlockFile)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
