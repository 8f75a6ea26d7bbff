// Bulk removal and import of address cards. Each figure comes from long
// jobs: timed one after the other, seconds apart, ours and the peer (or
// the two sizes) meet different loads of the machine's other work, its
// processors and its disk (the durable COMMITs). So the two sides take
// turns at the job's slices, or the sizes at their runs, and both see the
// same load over time.
//
// BM_DeleteAllCards: DeleteAllCards(-1) over 20,000 persons (2,000 of them
// private, which stay) and 3,000 companies, against SQLite in the same run
// deleting the same rows (the public persons, then the companies) from
// tables with their indexes in transactions of 101 rows. Both time a
// durable COMMIT per batch (ours: the removal's CommitAndReload), neither
// the COMMIT of the cards made before. A slice is a batch of each: the
// removal's hook after each batch's commit runs the peer's batches, so
// that the peer does its batch i right after our batch i in even batches
// and right before it in odd ones (209 batches each); our time is the
// removal's own, the peer's batches taken out. Ratio = the sum of ours /
// the sum of SQLite's.
//
// BM_ImportRows: 10,000 person rows with their companies read from a CSV
// file by HCSVReader and stored by ImportPersonRow, then made durable,
// against Python's csv reader inserting the same rows into SQLite tables
// with the same indexes in one transaction, run as a child process whose
// tables are made before its clock starts, as our store is. Both make the
// rows durable with one COMMIT at the end. A slice is 1,000 rows of each
// (ours with the store's Commit into its open transaction), the child
// waiting on a pipe for its turn; the last slice is each side's durable
// COMMIT. The two take turns at going first, each slice of both on one
// processor, the slices in blocks that visit every processor the process
// may use (bench/CpuRounds.h; the child is held to the slice's processor
// too: on whichever processors the two met, the figure read 2.2 to 4.8
// from one process to the next). Each slice is timed in its process's
// processor time: the durable COMMIT's wait for the disk, and
// the waits for a processor a loaded machine adds, moved the wall-time
// ratio from 2.2 to 5.5 between the repetitions of one run. Ratio = the
// sum of ours / the sum of Python's; wall_ratio the same in wall time.
//
// BM_ImportOneCompanyGrowth: the processor time of importing 10,000 person
// rows of one company over that of 1,000 rows (linear: about 10), each
// import into a store of its own. The sizes take turns (in turn first) in
// three rounds, each of one import of 10,000 rows and three of 1,000;
// growth_ratio = the median of the rounds' ratios, the large / the median
// of the small.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/CpuRounds.h"
#include "bench/DurableCommit.h"
#include "bench/PairedRounds.h"
#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressImport.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressRemoval.h"
#include "QorinObject/Address/HAddressStore.h"
#include "VESKTools/HCSVReader.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPersons = 20000;
constexpr int kPrivate = 2000;
constexpr int kCompanies = 3000;
constexpr int kRows = 10000;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "BENCH"; }
    HObject* GetObject(const char* name) override {
        if (name == nullptr || HStrCmpNoCase(name, "Address") != 0 || db == nullptr) return nullptr;
        return db->GetRoot()->GetObject("Address");
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    HDatabase* db = nullptr;
};

std::string Reading(int i) {
    std::string text;
    for (int k = 0, n = i * 7; k < 6; ++k, n /= 26) text += static_cast<char>('a' + n % 26);
    return text;
}

const char* kSchema =
    "PRAGMA journal_mode=DELETE;"
    "CREATE TABLE person (oid INTEGER PRIMARY KEY, key TEXT, mail TEXT, company INTEGER,"
    " private INTEGER, data BLOB);"
    "CREATE INDEX person_key ON person (key); CREATE INDEX person_mail ON person (mail);"
    "CREATE TABLE company (oid INTEGER PRIMARY KEY, key TEXT, namekey TEXT, sign TEXT, data BLOB);"
    "CREATE INDEX company_key ON company (key); CREATE INDEX company_namekey ON company (namekey);"
    "CREATE INDEX company_sign ON company (sign);";

// Our store with the cards made, made durable.
struct OursCards {
    HSQLiteDatabase db;
    BenchSystem system;

    explicit OursCards(const std::string& dir) {
        db.Create((dir + "/address.db").c_str(), HDatabase::kReadWrite);
        db.GetRoot()->SetObject("Address", db.CreateObject("Object"));
        system.db = &db;
        HProperties request;
        HMultiPart uploads;
        std::vector<uint32_t> companies;
        for (int c = 0; c < kCompanies; ++c) {
            request.RemoveAll();
            request.Add("CompanyName")->value.SetCString(("Company" + std::to_string(c)).c_str());
            request.Add("CompanyYomi")->value.SetCString(Reading(c).c_str());
            companies.push_back(CreateCompany(0, request, uploads, 0));
        }
        for (int i = 0; i < kPersons; ++i) {
            request.RemoveAll();
            request.Add("LastName")->value.SetCString(("P" + std::to_string(i)).c_str());
            request.Add("LastYomi")->value.SetCString(Reading(i).c_str());
            request.Add("Mail")->value.SetCString(("p" + std::to_string(i) + "@x.example").c_str());
            CreatePerson(0, request, uploads, companies[i % kCompanies], i % 10 == 0 ? 1 : 0, 0);
            if (i % 2000 == 1999) db.Commit(0);
        }
        // The cards reach the file before the clock starts, as the peer's
        // rows do: else the removal's first batch COMMIT would write them.
        bench_durable::CommitDurably(&db);
    }
    ~OursCards() { db.Close(); }
};

// The peer's tables with the same rows, committed; Next() deletes the next
// batch of 101 rows (the public persons, then the companies) in a
// transaction of its own.
class PeerCards {
public:
    explicit PeerCards(const std::string& dir) {
        sqlite3_open((dir + "/peer.db").c_str(), &m_db);
        sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr);
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        const std::string blob(200, 'x');
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(m_db, "INSERT INTO person VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &insert,
                           nullptr);
        for (int i = 0; i < kPersons; ++i) {
            const std::string key = Reading(i);
            const std::string mail = "p" + std::to_string(i) + "@x.example";
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, mail.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 4, i % kCompanies);
            sqlite3_bind_int(insert, 5, i % 10 == 0 ? 1 : 0);
            sqlite3_bind_blob(insert, 6, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_prepare_v2(m_db, "INSERT INTO company VALUES (?1, ?2, ?3, ?4, ?5)", -1, &insert,
                           nullptr);
        for (int c = 0; c < kCompanies; ++c) {
            const std::string key = Reading(c);
            sqlite3_bind_int(insert, 1, c + 1);
            sqlite3_bind_text(insert, 2, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, std::to_string(c).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 5, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~PeerCards() {
        sqlite3_finalize(m_remove);
        sqlite3_close(m_db);
    }
    PeerCards(const PeerCards&) = delete;
    PeerCards& operator=(const PeerCards&) = delete;

    // The seconds of the next batch with its COMMIT; -1 when every row is gone.
    double Next() {
        if (m_table == 2) return -1;
        const Clock::time_point start = Clock::now();
        const bool persons = m_table == 0;
        if (m_remove == nullptr) {
            const std::string sql =
                std::string("DELETE FROM ") + (persons ? "person" : "company") + " WHERE oid = ?1";
            sqlite3_prepare_v2(m_db, sql.c_str(), -1, &m_remove, nullptr);
        }
        const int rows = persons ? kPersons : kCompanies;
        int inBatch = 0;
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        for (; m_row < rows && inBatch < 101; ++m_row) {
            if (persons && m_row % 10 == 0) continue;  // private: kept
            sqlite3_bind_int(m_remove, 1, m_row + 1);
            sqlite3_step(m_remove);
            sqlite3_reset(m_remove);
            ++inBatch;
        }
        // Private rows next are passed over: a table whose rows left are
        // all private ends with this batch.
        while (persons && m_row < rows && m_row % 10 == 0) ++m_row;
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        if (m_row == rows) {
            sqlite3_finalize(m_remove);
            m_remove = nullptr;
            m_row = 0;
            ++m_table;
        }
        return Seconds(start);
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_remove = nullptr;
    int m_table = 0;  // 0 persons, 1 companies, 2 done
    int m_row = 0;
};

void BM_DeleteAllCards(benchmark::State& state) {
    bench_pairs::Pairs pairs;
    for (auto _ : state) {
        char pattern[] = "/tmp/address_removal_bench_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        bool same = false;
        int32_t stopped = 0;
        {
            OursCards ours(dir);
            PeerCards peer(dir);
            std::vector<double> oursBatches, peerBatches;
            Clock::time_point resumed = Clock::now();
            // After our batch i: the peer's batch i, and in even batches
            // also its batch i + 1, which so comes before ours.
            AddressRemovalHooks().afterCommit = [&]() {
                oursBatches.push_back(Seconds(resumed));
                while (peerBatches.size() < oursBatches.size() + oursBatches.size() % 2) {
                    const double seconds = peer.Next();
                    if (seconds < 0) break;
                    peerBatches.push_back(seconds);
                }
                resumed = Clock::now();
            };
            stopped = DeleteAllCards(-1);
            // What follows the last batch (the sign numbering reset) is ours too.
            if (!oursBatches.empty()) oursBatches.back() += Seconds(resumed);
            AddressRemovalHooks().afterCommit = nullptr;
            for (double seconds = peer.Next(); seconds >= 0; seconds = peer.Next()) {
                peerBatches.push_back(seconds);
            }
            same = oursBatches.size() == peerBatches.size();
            for (size_t i = 0; i < oursBatches.size() && i < peerBatches.size(); ++i) {
                pairs.Add(oursBatches[i], peerBatches[i]);
            }
        }
        HRemoveDirectory(dir.c_str(), true);
        if (stopped != 0 || !same) {
            state.SkipWithError(stopped != 0 ? "the removal stopped for time"
                                             : "the two sides removed in different batches");
            return;
        }
    }
    const double ratio = pairs.TotalRatio();
    state.counters["ours_s"] = pairs.OursTotal();
    state.counters["sqlite_s"] = ratio > 0 ? pairs.OursTotal() / ratio : 0;
    state.counters["batches"] = static_cast<double>(pairs.ours.size());
    state.counters["ratio"] = ratio;
}

// Person rows: last name, first name, readings, post, tel, mail, memo, then
// the company's sign, name, section, reading; `companies` companies in turn.
void WriteRows(const std::string& path, int rows = kRows, int companies = 500) {
    std::ofstream out(path);
    for (int i = 0; i < rows; ++i) {
        out << "P" << i << ",\"First, " << i << "\"," << Reading(i) << ",,,,p" << i
            << "@x.example,,,"
            << "Company" << (i % companies) << ",," << Reading(i % companies) << "\r\n";
    }
}

using bench_pairs::CpuSeconds;
using bench_pairs::Timer;
using bench_pairs::Took;

// Our import of the rows of a CSV file into a store of its own, 1,000 rows
// at a time.
class OursImport {
public:
    OursImport(const std::string& csv, const std::string& dir) : m_csv(csv) {
        m_db.Create((dir + "/address.db").c_str(), HDatabase::kReadWrite);
        m_db.GetRoot()->SetObject("Address", m_db.CreateObject("Object"));
        m_system.db = &m_db;
    }
    ~OursImport() { m_db.Close(); }
    OursImport(const OursImport&) = delete;
    OursImport& operator=(const OursImport&) = delete;

    // Imports the next 1,000 rows and commits them to the store; at the end
    // of the file commits to the file instead and answers false.
    bool Next() {
        if (!m_reader) m_reader = std::make_unique<HCSVReader>(m_csv.c_str(), HFile::ModeRead);
        for (;; ++m_line) {
            HStringList row;
            if (!m_reader->ReadRecord(&row)) break;
            if (ImportPersonRow(row, &m_options) == 0) ++m_stored;
            if (m_line % 1000 == 999) {
                m_db.Commit(0);
                ++m_line;
                return true;
            }
        }
        m_db.Commit(0);
        // The store's Commit writes the rows into the transaction it holds
        // open; its durable COMMIT is timed too, as Python's commits are.
        m_db.CommitToFile();
        return false;
    }
    int Stored() const { return m_stored; }

private:
    std::string m_csv;
    HSQLiteDatabase m_db;
    BenchSystem m_system;
    std::unique_ptr<HCSVReader> m_reader;
    HProperties m_options;
    int m_line = 0;
    int m_stored = 0;
};

// Python's import of dir/rows.csv into dir/python.db, run as a child
// process that makes its tables first (untimed, as our store is made
// before the clock), then, after each 1,000 rows, writes the start and the
// end of its turn on the monotonic clock and in its processor time (the
// four on a line) and waits for a line on its input before it goes on; its
// last turn is the one COMMIT, as ours is the one
// durable COMMIT, written with "last". The interpreter's start and end and
// the handing over of the turns (the wake-up of the process that waited)
// are so left out.
class PythonImport {
public:
    explicit PythonImport(const std::string& dir) : m_dir(dir) {
        std::ofstream(dir + "/import.py")
            << "import csv, sqlite3, sys, time\n"
               "def clocks():\n"
               "    return time.monotonic_ns(), time.process_time_ns()\n"
               "def report(start, last=''):\n"
               "    now = clocks()\n"
               "    sys.stdout.write('%d %d %d %d%s\\n' % (start[0], now[0], start[1], now[1], last))\n"
               "def turn(start):\n"
               "    report(start)\n"
               "    sys.stdout.flush()\n"
               "    sys.stdin.readline()\n"
               "    return clocks()\n"
               "db = sqlite3.connect(sys.argv[2])\n"
               "db.executescript('''" << kSchema << "''')\n"
               "start = clocks()\n"
               "companies = {}\n"
               "with open(sys.argv[1], newline='') as f:\n"
               "    for n, row in enumerate(csv.reader(f)):\n"
               "        name = row[9]\n"
               "        if name not in companies:\n"
               "            cur = db.execute('INSERT INTO company (key, namekey, sign, data) VALUES (?,?,?,?)',\n"
               "                             (row[11], name.lower(), str(len(companies) + 1), b'x' * 200))\n"
               "            companies[name] = cur.lastrowid\n"
               "        else:\n"
               "            db.execute('UPDATE company SET data = ? WHERE oid = ?', (b'x' * 200, companies[name]))\n"
               "        db.execute('INSERT INTO person (key, mail, company, private, data) VALUES (?,?,?,0,?)',\n"
               "                   (row[2], row[6], companies[name], b'x' * 200))\n"
               "        if n % 1000 == 999:\n"
               "            start = turn(start)\n"
               "db.commit()\n"
               "report(start, ' last')\n"
               "sys.stdout.flush()\n";
    }
    ~PythonImport() {
        if (m_input >= 0) close(m_input);
        if (m_output >= 0) close(m_output);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    PythonImport(const PythonImport&) = delete;
    PythonImport& operator=(const PythonImport&) = delete;

    // The wall and processor seconds of the next 1,000 rows, the last
    // slice's its COMMIT; false when the child failed.
    bool Next(Took* took) {
        if (m_pid == 0) {
            if (!Start()) return false;
        } else {
            // The child's slice runs on the processors the caller's thread
            // may use now (the processor of the round).
            cpu_set_t processors;
            if (m_pid > 0 && sched_getaffinity(0, sizeof processors, &processors) == 0) {
                sched_setaffinity(m_pid, sizeof processors, &processors);
            }
            if (m_pid < 0 || write(m_input, "\n", 1) != 1) return false;
        }
        std::string line;
        char c = 0;
        while (read(m_output, &c, 1) == 1 && c != '\n') line += c;
        long long began = 0, ended = 0, cpuBegan = 0, cpuEnded = 0;
        char last[5] = {};
        const int fields = std::sscanf(line.c_str(), "%lld %lld %lld %lld %4s", &began, &ended,
                                       &cpuBegan, &cpuEnded, last);
        if (fields < 4) return false;
        took->seconds = static_cast<double>(ended - began) * 1e-9;
        took->cpu = static_cast<double>(cpuEnded - cpuBegan) * 1e-9;
        if (fields == 5) {
            // The last slice: the child ends (untimed).
            while (read(m_output, &c, 1) == 1) {
            }
            int status = 0;
            const bool ok = waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status) &&
                            WEXITSTATUS(status) == 0;
            m_pid = -1;
            if (!ok) return false;
            m_succeeded = true;
        }
        return true;
    }
    bool Succeeded() const { return m_succeeded; }

private:
    bool Start() {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0) return false;
        if (pipe2(output, O_CLOEXEC) != 0) {
            close(input[0]);
            close(input[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const std::string script = m_dir + "/import.py";
        const std::string csv = m_dir + "/rows.csv";
        const std::string db = m_dir + "/python.db";
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(csv.c_str()), const_cast<char*>(db.c_str()), nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        m_input = input[1];
        m_output = output[0];
        if (spawned != 0) return false;
        m_pid = pid;
        return true;
    }

    std::string m_dir;
    pid_t m_pid = 0;  // 0 not started, -1 ended
    int m_input = -1;
    int m_output = -1;
    bool m_succeeded = false;
};

// 1,000 rows a slice, and the end.
constexpr int kImportSlices = kRows / 1000 + 1;

void BM_ImportRows(benchmark::State& state) {
    // A write to a child that failed answers an error, not the signal.
    std::signal(SIGPIPE, SIG_IGN);
    bench_pairs::Pairs pairs, wall;
    for (auto _ : state) {
        char pattern[] = "/tmp/address_import_bench_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        WriteRows(dir + "/rows.csv");
        bool failed = false;
        {
            OursImport ours(dir + "/rows.csv", dir);
            PythonImport python(dir);
            int slice = 0;
            std::vector<Took> oursSlices, pythonSlices;
            bench_cpu_rounds::Alternate(
                kImportSlices,
                [&]() {
                    const Timer timer;
                    // Every slice but the last leaves rows to import.
                    failed |= ours.Next() != (++slice < kImportSlices);
                    oursSlices.push_back(timer.Stop());
                    return 0.0;
                },
                [&]() {
                    Took took;
                    failed |= !python.Next(&took);
                    pythonSlices.push_back(took);
                    return 0.0;
                },
                [] {});
            for (size_t i = 0; i < oursSlices.size() && i < pythonSlices.size(); ++i) {
                pairs.Add(oursSlices[i].cpu, pythonSlices[i].cpu);
                wall.Add(oursSlices[i].seconds, pythonSlices[i].seconds);
            }
            failed |= ours.Stored() != kRows || !python.Succeeded();
        }
        HRemoveDirectory(dir.c_str(), true);
        if (failed) {
            state.SkipWithError("a side did not store every row in its slices");
            return;
        }
    }
    const double ratio = pairs.TotalRatio();
    state.counters["ours_s"] = pairs.OursTotal();
    state.counters["python_s"] = ratio > 0 ? pairs.OursTotal() / ratio : 0;
    state.counters["ratio"] = ratio;
    const double wallRatio = wall.TotalRatio();
    state.counters["wall_s"] = wall.OursTotal();
    state.counters["python_wall_s"] = wallRatio > 0 ? wall.OursTotal() / wallRatio : 0;
    state.counters["wall_ratio"] = wallRatio;
}

constexpr int kGrowthRounds = 3;
// The small imports of a round: three take about half as long as the
// large one (each makes its store and commits it to the file: the
// processor time of a small import is about a tenth of the large one's,
// its wall time about a fifth). Their median stands for them: a small
// import lasts some 20 ms, and one in a few meets a burst of the
// machine's other work that adds half as much again.
constexpr int kSmallImports = 3;

void BM_ImportOneCompanyGrowth(benchmark::State& state) {
    std::vector<double> small, large;
    bench_pairs::Pairs pairs;
    for (auto _ : state) {
        char pattern[] = "/tmp/address_import_bench_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        for (const int rows : {kRows / 10, kRows}) {
            WriteRows(dir + "/" + std::to_string(rows) + ".csv", rows, 1);
        }
        bool failed = false;
        int runs = 0;
        // The processor seconds of importing the rows into a new store.
        auto import = [&](int rows) {
            const std::string run = dir + "/" + std::to_string(runs++);
            HMakeDirectory(run.c_str(), false);
            double seconds = 0;
            {
                OursImport ours(dir + "/" + std::to_string(rows) + ".csv", run);
                const double start = CpuSeconds();
                while (ours.Next()) {
                }
                seconds = CpuSeconds() - start;
                failed |= ours.Stored() != rows;
            }
            HRemoveDirectory(run.c_str(), true);
            return seconds;
        };
        pairs = bench_pairs::Alternate(
            kGrowthRounds,
            [&]() {
                large.push_back(import(kRows));
                return large.back();
            },
            [&]() {
                std::vector<double> round;
                for (int i = 0; i < kSmallImports; ++i) {
                    round.push_back(import(kRows / 10));
                    small.push_back(round.back());
                }
                return bench_pairs::Median(round);
            });
        HRemoveDirectory(dir.c_str(), true);
        if (failed) {
            state.SkipWithError("a row was not stored");
            return;
        }
    }
    state.counters["small_s"] = bench_pairs::Median(small);
    state.counters["large_s"] = bench_pairs::Median(large);
    state.counters["growth_ratio"] = pairs.Ratio();
}

BENCHMARK(BM_DeleteAllCards)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportRows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportOneCompanyGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
