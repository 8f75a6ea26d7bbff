// Bulk removal and import of address cards.
//
// BM_DeleteAllCards: DeleteAllCards(-1) over 20,000 persons (2,000 of them
// private, which stay) and 3,000 companies, against SQLite in the same run
// deleting the same rows (the public persons, then the companies) from
// tables with their indexes in transactions of 101 rows. Both time a
// durable COMMIT per batch (ours: the removal's CommitAndReload), neither
// the COMMIT of the cards made before. Ratio = ours / SQLite.
//
// BM_ImportRows: 10,000 person rows with their companies read from a CSV
// file by HCSVReader and stored by ImportPersonRow, then made durable,
// against Python's csv reader inserting the same rows into SQLite tables
// with the same indexes and committing every 1,000 rows, run as a child
// process and timed from its start. Ratio = ours / Python.
//
// BM_ImportOneCompanyGrowth: the processor time of importing 10,000 person
// rows of one company over that of 1,000 rows (linear: about 10).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bench/DurableCommit.h"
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

double OursDelete(const std::string& dir) {
    HSQLiteDatabase db;
    db.Create((dir + "/address.db").c_str(), HDatabase::kReadWrite);
    BenchSystem system;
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
    // The cards reach the file before the clock starts, as the peer's rows
    // do: else the removal's first batch COMMIT would write them.
    bench_durable::CommitDurably(&db);
    const Clock::time_point start = Clock::now();
    DeleteAllCards(-1);
    const double seconds = Seconds(start);
    db.Close();
    return seconds;
}

double PeerDelete(const std::string& dir) {
    sqlite3* db = nullptr;
    sqlite3_open((dir + "/peer.db").c_str(), &db);
    sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const std::string blob(200, 'x');
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO person VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &insert, nullptr);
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
    sqlite3_prepare_v2(db, "INSERT INTO company VALUES (?1, ?2, ?3, ?4, ?5)", -1, &insert, nullptr);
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
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const Clock::time_point start = Clock::now();
    sqlite3_stmt* remove = nullptr;
    for (const char* table : {"person", "company"}) {
        const std::string sql = std::string("DELETE FROM ") + table + " WHERE oid = ?1";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &remove, nullptr);
        const int rows = table[0] == 'p' ? kPersons : kCompanies;
        int inBatch = 0;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < rows; ++i) {
            if (table[0] == 'p' && i % 10 == 0) continue;  // private: kept
            sqlite3_bind_int(remove, 1, i + 1);
            sqlite3_step(remove);
            sqlite3_reset(remove);
            if (++inBatch == 101) {
                sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
                inBatch = 0;
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(remove);
    }
    const double seconds = Seconds(start);
    sqlite3_close(db);
    return seconds;
}

void BM_DeleteAllCards(benchmark::State& state) {
    double ours = 0, peer = 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/address_removal_bench_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        ours += OursDelete(dir);
        peer += PeerDelete(dir);
        HRemoveDirectory(dir.c_str(), true);
    }
    state.counters["ours_s"] = ours;
    state.counters["sqlite_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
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

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall seconds of importing the rows of dir/rows.csv, or -1 unless every
// row was stored; cpu (when given) gets the processor seconds.
double OursImport(const std::string& dir, int rows = kRows, double* cpu = nullptr) {
    HSQLiteDatabase db;
    db.Create((dir + "/address.db").c_str(), HDatabase::kReadWrite);
    BenchSystem system;
    db.GetRoot()->SetObject("Address", db.CreateObject("Object"));
    system.db = &db;
    const std::string path = dir + "/rows.csv";
    const Clock::time_point start = Clock::now();
    const double cpuStart = CpuSeconds();
    HCSVReader reader(path.c_str(), HFile::ModeRead);
    HProperties options;
    int stored = 0;
    for (int line = 0;; ++line) {
        HStringList row;
        if (!reader.ReadRecord(&row)) break;
        if (ImportPersonRow(row, &options) == 0) ++stored;
        if (line % 1000 == 999) db.Commit(0);
    }
    db.Commit(0);
    // The store's Commit writes the rows into the transaction it holds open;
    // its durable COMMIT is timed too, as Python's commits are.
    db.CommitToFile();
    const double seconds = Seconds(start);
    if (cpu != nullptr) *cpu = CpuSeconds() - cpuStart;
    db.Close();
    return stored == rows ? seconds : -1;
}

double PythonImport(const std::string& dir) {
    const std::string script = dir + "/import.py";
    std::ofstream(script)
        << "import csv, sqlite3, sys\n"
           "db = sqlite3.connect(sys.argv[2])\n"
           "db.executescript('''" << kSchema << "''')\n"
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
           "        if n % 1000 == 999: db.commit()\n"
           "db.commit()\n";
    const Clock::time_point start = Clock::now();
    const std::string command =
        "python3 '" + script + "' '" + dir + "/rows.csv' '" + dir + "/python.db'";
    if (std::system(command.c_str()) != 0) return -1;
    return Seconds(start);
}

void BM_ImportRows(benchmark::State& state) {
    double ours = 0, python = 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/address_import_bench_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        WriteRows(dir + "/rows.csv");
        const double o = OursImport(dir);
        const double p = PythonImport(dir);
        HRemoveDirectory(dir.c_str(), true);
        if (o < 0 || p < 0) {
            state.SkipWithError("a side did not store every row");
            return;
        }
        ours += o;
        python += p;
    }
    state.counters["ours_s"] = ours;
    state.counters["python_s"] = python;
    state.counters["ratio"] = python > 0 ? ours / python : 0;
}

void BM_ImportOneCompanyGrowth(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/address_import_bench_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        for (const int rows : {kRows / 10, kRows}) {
            const std::string run = dir + "/" + std::to_string(rows);
            HMakeDirectory(run.c_str(), false);
            WriteRows(run + "/rows.csv", rows, 1);
            double& seconds = rows == kRows ? large : small;
            if (OursImport(run, rows, &seconds) < 0) {
                state.SkipWithError("a row was not stored");
                return;
            }
        }
        HRemoveDirectory(dir.c_str(), true);
    }
    state.counters["small_s"] = small;
    state.counters["large_s"] = large;
    state.counters["growth_ratio"] = small > 0 ? large / small : 0;
}

BENCHMARK(BM_DeleteAllCards)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportRows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportOneCompanyGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
