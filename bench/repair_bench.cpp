// The repair program on a generated installation against a minimal raw
// SQLite program that does the same reads and writes on the same files: per
// user, open the personal file, read the root, "Personal", "DB",
// "Libraries", its nodes and entries, rewrite each entry whose "DID" is 0
// or missing, commit, close. Both run on fresh copies of one installation
// in the same iteration. Reported: users per second of each, the ratio
// ours / raw, and the program's peak resident memory (from wait4), for two
// installation sizes so that growth with the number of users shows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSource.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string BinaryDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// ---- The raw program. ---------------------------------------------------

int32_t I32(const std::string& b, size_t at) {
    int32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

struct Raw {
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* update = nullptr;

    bool Open(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return false;
        sqlite3_prepare_v2(db, "SELECT object_data FROM vesk_main WHERE oid=?", -1, &select,
                           nullptr);
        sqlite3_prepare_v2(db, "UPDATE vesk_main SET object_data=? WHERE oid=?", -1, &update,
                           nullptr);
        return true;
    }
    void Close() {
        sqlite3_finalize(select);
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    std::string Row(uint32_t oid) {
        sqlite3_bind_int64(select, 1, oid);
        std::string blob;
        if (sqlite3_step(select) == SQLITE_ROW) {
            blob.assign(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                        sqlite3_column_bytes(select, 0));
        }
        sqlite3_reset(select);
        return blob;
    }
    void Write(uint32_t oid, const std::string& blob) {
        sqlite3_bind_blob(update, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        sqlite3_bind_int64(update, 2, oid);
        sqlite3_step(update);
        sqlite3_reset(update);
    }
};

// Offset of the data after the record header.
size_t DataStart(const std::string& b) { return 12 + static_cast<size_t>(I32(b, 8)); }

size_t SkipValue(const std::string& b, size_t at) {
    int32_t type = I32(b, at);
    at += 4;
    switch (type) {
        case 3:
            return at + 4 + static_cast<size_t>(I32(b, at));
        case 2:
        case 7:
            return at + 8;
        case 0:
            return at;
        default:
            return at + 4;
    }
}

// The child ID of an "Object" record, 0 when it has none.
uint32_t Child(const std::string& b, const char* name) {
    size_t at = DataStart(b);
    int32_t count = I32(b, at);
    at += 4;
    for (int32_t i = 0; i < count; ++i) at = SkipValue(b, at + 4 + I32(b, at));
    count = I32(b, at);
    at += 4;
    for (int32_t i = 0; i < count; ++i) {
        int32_t n = I32(b, at);
        bool match = static_cast<size_t>(n) == std::strlen(name) && b.compare(at + 4, n, name) == 0;
        at += 4 + n;
        if (match) return static_cast<uint32_t>(I32(b, at));
        at += 4;
    }
    return 0;
}

void Leaves(Raw& raw, uint32_t node, std::vector<std::pair<uint32_t, uint32_t>>& out) {
    std::string b = raw.Row(node);
    size_t at = DataStart(b);
    int32_t count = I32(b, at);
    int32_t level = I32(b, at + 4 + 8 * count);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t oid = I32(b, at + 4 + 8 * i), key = I32(b, at + 8 + 8 * i);
        if (level > 0) {
            Leaves(raw, oid, out);
        } else {
            out.emplace_back(key, oid);
        }
    }
}

// Gives the entry its key as "DID" when that is 0 or missing; true when the
// row was rewritten.
bool RepairEntry(Raw& raw, uint32_t oid, uint32_t key) {
    std::string b = raw.Row(oid);
    if (b.empty()) return false;
    size_t start = DataStart(b), at = start + 4;
    int32_t count = I32(b, start);
    for (int32_t i = 0; i < count; ++i) {
        int32_t n = I32(b, at);
        bool did = n == 3 && b.compare(at + 4, 3, "DID") == 0;
        at += 4 + n;
        if (did) {
            if (I32(b, at + 4) != 0) return false;
            std::memcpy(&b[at + 4], &key, 4);
            raw.Write(oid, b);
            return true;
        }
        at = SkipValue(b, at);
    }
    // No "DID": a new first property, and the record's capacity grown.
    std::string used = b.substr(0, b.find_last_not_of('\0') + 1);
    std::string property("\x03\0\0\0DID\x01\0\0\0", 11);
    property.append(reinterpret_cast<const char*>(&key), 4);
    int32_t newCount = count + 1;
    std::string data = used.substr(0, start);
    data.append(reinterpret_cast<const char*>(&newCount), 4);
    data += property;
    data += used.substr(start + 4);
    int32_t capacity = 64;
    while (static_cast<size_t>(capacity) < data.size()) capacity <<= 1;
    data.resize(capacity, '\0');
    std::memcpy(&data[0], &capacity, 4);
    raw.Write(oid, data);
    return true;
}

int RunRaw(const std::string& root) {
    Raw main;
    if (!main.Open(root + "/vesk5/data/tamvik.odbx")) return 0;
    std::string users = main.Row(Child(main.Row(1), "Users"));
    size_t at = DataStart(users);
    int32_t count = I32(users, at);
    int repaired = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t uid = I32(users, at + 4 + 4 * i);
        Raw raw;
        if (!raw.Open(root + "/vesk5/data/personal/" + std::to_string(uid) + ".odbx")) continue;
        sqlite3_exec(raw.db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        uint32_t personal = Child(raw.Row(1), "Personal");
        uint32_t db = personal != 0 ? Child(raw.Row(personal), "DB") : 0;
        uint32_t libraries = db != 0 ? Child(raw.Row(db), "Libraries") : 0;
        if (libraries != 0) {
            std::string map = raw.Row(libraries);
            uint32_t rootNode = I32(map, DataStart(map) + 4);
            std::vector<std::pair<uint32_t, uint32_t>> items;
            if (rootNode != 0) Leaves(raw, rootNode, items);
            bool changed = false;
            for (auto& [key, oid] : items) changed |= RepairEntry(raw, oid, key);
            repaired += changed ? 1 : 0;
        }
        sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
        raw.Close();
    }
    main.Close();
    return repaired;
}

// ---- The program, as a separate process. -----------------------------------

long RunProgram(const std::string& root) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(root.c_str()) != 0) _exit(126);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        std::string program = root + "/RepairDBNotification";
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

void BM_RepairVersusRawSQLite(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    // On tmpfs when there is one, so that the disk's flush time does not
    // drown the difference in work between the two programs.
    const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string base = dir + "/qorin_repair_bench_" + std::to_string(getpid());
    Shell("rm -rf " + base + " && mkdir -p " + base);
    Shell("python3 " + BenchSourceDir() + "/tools/make_sample.py " + base +
          "/template --case bulk --users " + std::to_string(users) + " --entries 6 >/dev/null");
    double ours = 0, raw = 0;
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Shell("rm -rf " + base + "/a " + base + "/b && cp -r " + base + "/template " + base +
              "/a && cp -r " + base + "/template " + base + "/b");
        Shell("ln -s " + BinaryDir() + "/RepairDBNotification " + base + "/a/RepairDBNotification");
        state.ResumeTiming();

        auto start = Clock::now();
        peak = RunProgram(base + "/a");
        ours += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        benchmark::DoNotOptimize(RunRaw(base + "/b"));
        raw += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Shell("rm -rf " + base);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_users_per_s"] = users * n / ours;
    state.counters["raw_users_per_s"] = users * n / raw;
    state.counters["ratio_ours_raw"] = ours / raw;
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

BENCHMARK(BM_RepairVersusRawSQLite)->Arg(2500)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
