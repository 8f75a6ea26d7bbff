// Person cards through the person operations.
//
// BM_CreateAndChangePersons: CreatePerson of 10,000 cards, each linked to
// one of 1,000 companies and holding two mail addresses, then ModifyPerson
// of every card with a new reading, committing every 1,000 cards; against
// SQLite in the same run inserting and then updating the same rows in a
// table with four indexes (key, name key, mail, sign) in transactions of
// 1,000 rows. Both run and time a durable COMMIT per 1,000 cards (ours:
// the store's Commit, which writes the rows into the transaction the store
// holds open, and CommitToFile, its COMMIT). The job is cut into its 20
// slices of 1,000 cards, each ending in its COMMIT, and the sides take
// turns at them (slice i is done by ours, SQLite and the floor below one
// after the other, a different one first in each slice, all three on one
// processor), so that all see the same load over time.
//
// ratio = the sum of our slices / the sum of SQLite's, both in the thread's
// processor time of the work before the COMMIT. The COMMITs are timed
// apart, in wall time (ours_commit_s, sqlite_commit_s; ours: of
// CommitToFile) and in processor time (ours_commit_cpu_s,
// sqlite_commit_cpu_s): their wait for the disk took from half of
// SQLite's wall time on a quiet disk to nearly all of it while other
// processes wrote, which moved the wall-time ratio between 1.1 and 5.6,
// and the kernel's work in them, which grows with what else is written,
// still moved the processor-time ratio with them between 3.3 and 6.3.
// with_commit_ratio = the same with the COMMITs' processor time;
// wall_ratio = the whole slices' wall times (ours_wall_s, sqlite_wall_s).
//
// The floor stores in SQLite what the cards must store beyond the peer's
// rows: each person's row also in its company's list in reading order (an
// index on company and reading), both mail addresses (a mail table with
// its index), and the company's person search text, joined from its
// persons' texts in list order and written anew at every join and change.
// floor_ratio = the sum of our slices / the floor's; floor_over_sqlite =
// the floor's / SQLite's: what that storage costs at SQLite's speed (all
// as ratio, before the COMMITs; floor_wall_ratio: ours / the floor in wall
// time).
//
// BM_AddPersonsToOneCompanyGrowth: CreatePerson of 1,000 and of 10,000 cards
// all linked to one company, in the order of their readings, committing
// every 1,000 cards; growth_ratio = processor time of 10,000 / 1,000 (linear:
// about 10). Each join also writes the company's person search text anew,
// which holds the texts of every person already there, as the join
// requires: its copy grows with them. Each size runs in a child process of
// its own, warmed up by an untimed run and kept for every repetition, so
// that neither size meets the heap the other (or another benchmark) leaves
// behind; each run in a fresh store in /dev/shm: the adds time no durable
// COMMIT, and with the store on the disk their processor time took in the
// file system's work, which the writes of other processes moved (the
// ratio read 9.6 to 12.9 as the disk went). A repetition runs five
// rounds, each on one processor, of two runs of 1,000 cards, one of 10,000
// and two of 1,000 again; growth_ratio = the median of the rounds' ratios,
// the large run over the median of the round's small runs.
//
// BM_ChangeAndDeletePersonsOfOneCompanyGrowth: ModifyPerson of every card
// of one company of 1,000 and of 10,000 cards (a first name added), then
// DeletePerson of every card, each in a scattered order, committing every
// 1,000 cards, each run in a fresh store in /dev/shm. Each change and
// deletion writes the company's person search text anew, which holds the
// texts of every person of the company: the text after the card moves.
// The runs go in rounds, each size in a child process of its own, as the
// adds' do (five rounds, each on one processor, a run of 10,000 between
// two pairs of 1,000: with the sizes in one process, on whichever
// processors they met, the figure read 20 to 29 from one process to the
// next); changed_growth_ratio and deleted_growth_ratio = the median of the
// rounds' ratios, processor time at 10,000 / the median of the round's
// runs at 1,000.
//
// BM_PersonListAddGrowth: the person list's sorted insertion alone
// (HAddressPersonList::Add, as a join makes it) of 1,000 and of 10,000
// cards with ascending keys into one company's list, committing every
// 1,000 cards; growth_ratio = processor time of the adds at 10,000 / at
// 1,000 (linear: about 10).
//
// In the other growth figures both sizes run in three rounds (1,000,
// 10,000, 1,000) and each is read as the median of its runs.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Address/HAddressCompany.h"
#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressCompanyList.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressStore.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "bench/ChildWork.h"
#include "bench/DurableCommit.h"
#include "bench/PairedRounds.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPersons = 10000;
constexpr int kCompanies = 1000;
constexpr int kBatch = 1000;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The calling thread's processor time: the sides of BM_CreateAndChangePersons
// run their work, COMMIT included, on the one thread.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A slice's processor time up to its COMMIT; the wall time of the whole
// slice is added to `wall` and the processor time of the COMMIT to
// `commit`.
class SliceTimer {
public:
    SliceTimer(double* wall, double* commit) : m_wall(wall), m_commit(commit) {}
    void StartCommit() { m_commitStart = ThreadSeconds(); }
    double Stop() {
        *m_wall += Seconds(m_start);
        *m_commit += ThreadSeconds() - m_commitStart;
        return m_commitStart - m_cpu;
    }

private:
    double* m_wall;
    double* m_commit;
    Clock::time_point m_start = Clock::now();
    double m_cpu = ThreadSeconds();
    double m_commitStart = 0;
};

class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "BENCH"; }
    HObject* GetObject(const char* name) override {
        return name != nullptr && HStrCmpNoCase(name, "Address") == 0 ? address : nullptr;
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    HObject* address = nullptr;
};

// The reading of card i in round r: lower-case letters only.
std::string Reading(int i, int round) {
    std::string text;
    int n = i * 7 + round * 3;
    for (int k = 0; k < 6; ++k, n /= 26) text += static_cast<char>('a' + n % 26);
    return text;
}

void Form(HProperties& request, int i, int round) {
    request.RemoveAll();
    const std::string name = "Name" + std::to_string(i);
    const std::string mail =
        "p" + std::to_string(i) + "@a.example, p" + std::to_string(i) + "@b.example";
    request.Add("LastName")->value.SetCString(name.c_str());
    request.Add("LastYomi")->value.SetCString(Reading(i, round).c_str());
    request.Add("Mail")->value.SetCString(mail.c_str());
}

// The timed job in kSlices slices of kBatch cards, each ending in a
// durable COMMIT: slices 0-9 create the cards, slices 10-19 change them.
constexpr int kSlices = 2 * kPersons / kBatch;

// Ours: the store with its companies made and committed outside the time;
// Slice(i) creates or changes cards i * kBatch ... and commits durably.
class Ours {
public:
    explicit Ours(const std::string& dir) {
        m_db.Create((dir + "/address.db").c_str(), HDatabase::kReadWrite);
        HObject* root = m_db.CreateObject("Object");
        m_db.GetRoot()->SetObject("Address", root);
        m_system.address = root;
        for (int c = 0; c < kCompanies; ++c) {
            m_request.RemoveAll();
            m_request.Add("CompanyName")->value.SetCString(("Company" + std::to_string(c)).c_str());
            m_request.Add("CompanyYomi")->value.SetCString(Reading(c, 9).c_str());
            m_companies.push_back(CreateCompany(0, m_request, m_uploads, 0));
        }
        bench_durable::CommitDurably(&m_db);
    }
    ~Ours() { m_db.Close(); }

    double Slice(int slice) {
        const int round = slice * kBatch / kPersons;
        const int first = slice * kBatch % kPersons;
        SliceTimer timer(&wallSeconds, &commitCpuSeconds);
        for (int i = first; i < first + kBatch; ++i) {
            Form(m_request, i, round);
            if (round == 0) {
                m_persons.push_back(
                    CreatePerson(0, m_request, m_uploads, m_companies[i % kCompanies], 0, 0));
            } else {
                ModifyPerson(m_persons[static_cast<size_t>(i)], m_request, m_uploads);
            }
        }
        // bench_durable::CommitDurably, its COMMIT timed apart.
        m_db.Commit(0);
        timer.StartCommit();
        const Clock::time_point commit = Clock::now();
        m_db.CommitToFile();
        commitSeconds += Seconds(commit);
        return timer.Stop();
    }

    // The wall time of the slices and of their SQL COMMITs so far, the
    // processor time of the COMMITs.
    double wallSeconds = 0;
    double commitSeconds = 0;
    double commitCpuSeconds = 0;

private:
    HSQLiteDatabase m_db;
    BenchSystem m_system;
    HProperties m_request;
    HMultiPart m_uploads;
    std::vector<uint32_t> m_companies;
    std::vector<uint32_t> m_persons;
};

// The peer: the table and its indexes made outside the time; Slice(i)
// inserts or updates rows i * kBatch ... in one transaction.
class Peer {
public:
    explicit Peer(const std::string& dir) : m_blob(200, 'x') {
        sqlite3_open((dir + "/peer.db").c_str(), &m_db);
        sqlite3_exec(m_db,
                     "CREATE TABLE person (oid INTEGER PRIMARY KEY, key TEXT, namekey TEXT,"
                     " mail TEXT, sign TEXT, company INTEGER, data BLOB);"
                     "CREATE INDEX person_key ON person (key);"
                     "CREATE INDEX person_namekey ON person (namekey);"
                     "CREATE INDEX person_mail ON person (mail);"
                     "CREATE INDEX person_sign ON person (sign);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(m_db, "INSERT INTO person VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1,
                           &m_insert, nullptr);
        sqlite3_prepare_v2(m_db, "UPDATE person SET key = ?2, data = ?3 WHERE oid = ?1", -1,
                           &m_update, nullptr);
    }
    ~Peer() {
        sqlite3_finalize(m_insert);
        sqlite3_finalize(m_update);
        sqlite3_close(m_db);
    }

    double Slice(int slice) {
        const int round = slice * kBatch / kPersons;
        const int first = slice * kBatch % kPersons;
        SliceTimer timer(&wallSeconds, &commitCpuSeconds);
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = first; i < first + kBatch; ++i) {
            const std::string key = Reading(i, round);
            sqlite3_stmt* statement = round == 0 ? m_insert : m_update;
            sqlite3_bind_int(statement, 1, i + 1);
            sqlite3_bind_text(statement, 2, key.c_str(), -1, SQLITE_TRANSIENT);
            if (round == 0) {
                const std::string name = "name" + std::to_string(i);
                const std::string mail = "p" + std::to_string(i) + "@a.example";
                const std::string sign = std::to_string(i);
                sqlite3_bind_text(statement, 3, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(statement, 4, mail.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(statement, 5, sign.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(statement, 6, i % kCompanies);
                sqlite3_bind_blob(statement, 7, m_blob.data(), static_cast<int>(m_blob.size()),
                                  SQLITE_STATIC);
            } else {
                sqlite3_bind_blob(statement, 3, m_blob.data(), static_cast<int>(m_blob.size()),
                                  SQLITE_STATIC);
            }
            sqlite3_step(statement);
            sqlite3_reset(statement);
        }
        timer.StartCommit();
        const Clock::time_point commit = Clock::now();
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        commitSeconds += Seconds(commit);
        return timer.Stop();
    }

    // The wall time of the slices and of their SQL COMMITs so far, the
    // processor time of the COMMITs.
    double wallSeconds = 0;
    double commitSeconds = 0;
    double commitCpuSeconds = 0;

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_update = nullptr;
    const std::string m_blob;
};

// The floor: the person rows of the peer with the company list, the
// second mail address and the company's search text that the cards store;
// Slice(i) as the peer's. A join or change writes the company's text anew
// from its persons' texts, read through the company index in list order.
class Floor {
public:
    explicit Floor(const std::string& dir) : m_blob(200, 'x') {
        sqlite3_open((dir + "/floor.db").c_str(), &m_db);
        sqlite3_exec(m_db,
                     "CREATE TABLE company (oid INTEGER PRIMARY KEY, search TEXT);"
                     "CREATE TABLE person (oid INTEGER PRIMARY KEY, key TEXT, namekey TEXT,"
                     " sign TEXT, company INTEGER, text TEXT, data BLOB);"
                     "CREATE INDEX person_key ON person (key);"
                     "CREATE INDEX person_namekey ON person (namekey);"
                     "CREATE INDEX person_sign ON person (sign);"
                     "CREATE INDEX person_company ON person (company, key);"
                     "CREATE TABLE mail (mail TEXT, person INTEGER);"
                     "CREATE INDEX mail_mail ON mail (mail);"
                     "BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* company = nullptr;
        sqlite3_prepare_v2(m_db, "INSERT INTO company VALUES (?1, '')", -1, &company, nullptr);
        for (int c = 0; c < kCompanies; ++c) {
            sqlite3_bind_int(company, 1, c);
            sqlite3_step(company);
            sqlite3_reset(company);
        }
        sqlite3_finalize(company);
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(m_db, "INSERT INTO person VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1,
                           &m_insert, nullptr);
        sqlite3_prepare_v2(m_db, "UPDATE person SET key = ?2, text = ?3, data = ?4 WHERE oid = ?1",
                           -1, &m_update, nullptr);
        sqlite3_prepare_v2(m_db, "INSERT INTO mail VALUES (?1, ?2)", -1, &m_mail, nullptr);
        sqlite3_prepare_v2(m_db,
                           "UPDATE company SET search = (SELECT group_concat(text, char(10)) FROM"
                           " (SELECT text FROM person WHERE company = ?1 ORDER BY key))"
                           " WHERE oid = ?1",
                           -1, &m_search, nullptr);
    }
    ~Floor() {
        for (sqlite3_stmt* statement : {m_insert, m_update, m_mail, m_search})
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }

    double Slice(int slice) {
        const int round = slice * kBatch / kPersons;
        const int first = slice * kBatch % kPersons;
        SliceTimer timer(&wallSeconds, &commitCpuSeconds);
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = first; i < first + kBatch; ++i) {
            const std::string key = Reading(i, round);
            const std::string number = std::to_string(i);
            const std::string mails[2] = {"p" + number + "@a.example", "p" + number + "@b.example"};
            const std::string text = "Name" + number + " " + key + " " + mails[0] + " " + mails[1];
            if (round == 0) {
                const std::string name = "name" + number;
                sqlite3_bind_int(m_insert, 1, i + 1);
                sqlite3_bind_text(m_insert, 2, key.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(m_insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(m_insert, 4, number.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(m_insert, 5, i % kCompanies);
                sqlite3_bind_text(m_insert, 6, text.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(m_insert, 7, m_blob.data(), static_cast<int>(m_blob.size()),
                                  SQLITE_STATIC);
                sqlite3_step(m_insert);
                sqlite3_reset(m_insert);
                for (const std::string& mail : mails) {
                    sqlite3_bind_text(m_mail, 1, mail.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int(m_mail, 2, i + 1);
                    sqlite3_step(m_mail);
                    sqlite3_reset(m_mail);
                }
            } else {
                sqlite3_bind_int(m_update, 1, i + 1);
                sqlite3_bind_text(m_update, 2, key.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(m_update, 3, text.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(m_update, 4, m_blob.data(), static_cast<int>(m_blob.size()),
                                  SQLITE_STATIC);
                sqlite3_step(m_update);
                sqlite3_reset(m_update);
            }
            sqlite3_bind_int(m_search, 1, i % kCompanies);
            sqlite3_step(m_search);
            sqlite3_reset(m_search);
        }
        timer.StartCommit();
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        return timer.Stop();
    }

    // The wall time of the slices, the processor time of their COMMITs.
    double wallSeconds = 0;
    double commitCpuSeconds = 0;

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_update = nullptr;
    sqlite3_stmt* m_mail = nullptr;
    sqlite3_stmt* m_search = nullptr;
    const std::string m_blob;
};

using bench_pairs::CpuSeconds;

// Reading number i in a fixed width, so that the readings ascend with i.
std::string AscendingReading(int i) {
    std::string text(4, 'a');
    for (int k = 3; k >= 0; --k, i /= 26) text[static_cast<size_t>(k)] = static_cast<char>('a' + i % 26);
    return text;
}

// Processor seconds of the steps of OneCompany.
struct OneCompanyTimes {
    double created = 0;
    double changed = 0;
    double deleted = 0;
};

// CreatePerson of `count` cards into one company in the order of their
// readings; with all, then ModifyPerson of every card with new values and
// DeletePerson of every card, both in a scattered order.
OneCompanyTimes OneCompany(const std::string& dir, int count, bool all) {
    HSQLiteDatabase db;
    db.Create((dir + "/one" + std::to_string(count) + ".db").c_str(), HDatabase::kReadWrite);
    BenchSystem system;
    HObject* root = db.CreateObject("Object");
    db.GetRoot()->SetObject("Address", root);
    system.address = root;
    HProperties request;
    HMultiPart uploads;
    request.Add("CompanyName")->value.SetCString("Company");
    request.Add("CompanyYomi")->value.SetCString("company");
    const uint32_t company = CreateCompany(0, request, uploads, 0);
    db.Commit(0);
    double start = CpuSeconds();
    std::vector<uint32_t> persons;
    for (int i = 0; i < count; ++i) {
        Form(request, i, 0);
        request.Find("LastYomi", nullptr)->value.SetCString(AscendingReading(i).c_str());
        persons.push_back(CreatePerson(0, request, uploads, company, 0, 0));
        if (i % kBatch == kBatch - 1) db.Commit(0);
    }
    db.Commit(0);
    OneCompanyTimes times;
    times.created = CpuSeconds() - start;
    if (!all) {
        db.Close();
        return times;
    }
    // 7919 is prime, so every card comes once.
    auto scattered = [&persons](int i) { return static_cast<size_t>(i) * 7919 % persons.size(); };
    start = CpuSeconds();
    for (int i = 0; i < count; ++i) {
        const size_t at = scattered(i);
        Form(request, static_cast<int>(at), 1);
        // The same reading, so that the card keeps its place; a first name
        // that its search text takes.
        request.Find("LastYomi", nullptr)
            ->value.SetCString(AscendingReading(static_cast<int>(at)).c_str());
        request.Add("FirstName")->value.SetCString("Changed");
        ModifyPerson(persons[at], request, uploads);
        if (i % kBatch == kBatch - 1) db.Commit(0);
    }
    db.Commit(0);
    times.changed = CpuSeconds() - start;
    start = CpuSeconds();
    for (int i = 0; i < count; ++i) {
        DeletePerson(persons[scattered(i)]);
        if (i % kBatch == kBatch - 1) db.Commit(0);
    }
    db.Commit(0);
    times.deleted = CpuSeconds() - start;
    db.Close();
    return times;
}

// The runs of a growth figure: three rounds, each a run of the large size
// between two of the small one, every run in a directory of its own; each
// size is read as the median of its runs, so that a burst of other work on
// the machine falling on one run does not move the ratio.
constexpr int kGrowthRounds = 3;

template <class Run>
auto InFreshDirectory(Run run, const char* under = "/tmp") {
    std::string pattern = std::string(under) + "/address_cards_bench_XXXXXX";
    const std::string dir = mkdtemp(pattern.data());
    auto result = run(dir);
    HRemoveDirectory(dir.c_str(), true);
    return result;
}

// Calls run(dir, large) for each run of a growth figure.
template <class Run>
void GrowthRuns(Run run) {
    for (int round = 0; round < kGrowthRounds; ++round) {
        for (const bool large : {false, true, false}) {
            InFreshDirectory([&](const std::string& dir) {
                run(dir, large);
                return 0;
            });
        }
    }
}

// The runs of BM_AddPersonsToOneCompanyGrowth (the adds) and of
// BM_ChangeAndDeletePersonsOfOneCompanyGrowth (the adds, then the changes
// and deletions: `all`): a child process for each size (so that the heap
// the large runs leave behind does not meet the small ones, nor the other
// benchmarks' heaps either), each warmed up by one untimed run, kept for
// every repetition. A step works in a fresh store in memory (/dev/shm) and
// answers its processor times.
bench_pairs::ChildWork<OneCompanyTimes>& OneCompanyChild(bool all, bool large) {
    static auto make = [](int count, bool all) {
        return [count, all]() -> bench_pairs::ChildWork<OneCompanyTimes>::Step {
            auto run = [count, all](int32_t) {
                return InFreshDirectory(
                    [count, all](const std::string& dir) { return OneCompany(dir, count, all); },
                    "/dev/shm");
            };
            run(0);
            return run;
        };
    };
    // Each child is made at its first use and ends with the program.
    static std::unique_ptr<bench_pairs::ChildWork<OneCompanyTimes>> children[2][2];
    std::unique_ptr<bench_pairs::ChildWork<OneCompanyTimes>>& child = children[all][large];
    if (child == nullptr) {
        child = std::make_unique<bench_pairs::ChildWork<OneCompanyTimes>>(
            make(large ? kPersons : kPersons / 10, all));
    }
    return *child;
}

// A round: kAddSmallRuns / 2 runs of 1,000 cards, one of 10,000, and as many
// of 1,000 again, all on one processor, so that the small runs meet the
// load the large one meets.
constexpr int kAddRounds = 5;
constexpr int kAddSmallRuns = 4;

// One round of the runs of OneCompanyChild(all, ·) on the calling thread's
// processor: the small runs in `small`, the large one in `large`; false
// when a child ended.
bool OneCompanyRound(bool all, std::vector<OneCompanyTimes>& small, OneCompanyTimes& large) {
    const bench_pairs::OneProcessor pin;
    const int processor = bench_pairs::OneProcessor::CurrentProcessor();
    small.clear();
    for (int run = 0; run <= kAddSmallRuns; ++run) {
        const bool isLarge = run == kAddSmallRuns / 2;
        OneCompanyTimes times;
        if (!OneCompanyChild(all, isLarge).Run(run, times, processor)) return false;
        if (isLarge) {
            large = times;
        } else {
            small.push_back(times);
        }
    }
    return true;
}

// A growth figure of one of the times of the rounds: each size's runs and
// each round's ratio, the large run over the median of the round's small
// runs.
class RoundsGrowth {
public:
    explicit RoundsGrowth(double OneCompanyTimes::*time) : m_time(time) {}

    void Add(const std::vector<OneCompanyTimes>& small, const OneCompanyTimes& large) {
        std::vector<double> round;
        for (const OneCompanyTimes& times : small) round.push_back(times.*m_time);
        m_small.insert(m_small.end(), round.begin(), round.end());
        m_large.push_back(large.*m_time);
        const double smallMedian = bench_pairs::Median(round);
        if (smallMedian > 0) m_ratios.push_back(large.*m_time / smallMedian);
    }
    // Counters <prefix>small_s, <prefix>large_s and <prefix>growth_ratio.
    void Report(benchmark::State& state, const std::string& prefix) const {
        state.counters[prefix + "small_s"] = bench_pairs::Median(m_small);
        state.counters[prefix + "large_s"] = bench_pairs::Median(m_large);
        state.counters[prefix + "growth_ratio"] = bench_pairs::Median(m_ratios);
    }

private:
    double OneCompanyTimes::*m_time;
    std::vector<double> m_small, m_large, m_ratios;
};

void BM_AddPersonsToOneCompanyGrowth(benchmark::State& state) {
    RoundsGrowth created(&OneCompanyTimes::created);
    std::vector<OneCompanyTimes> small;
    OneCompanyTimes large;
    for (auto _ : state) {
        for (int round = 0; round < kAddRounds; ++round) {
            if (!OneCompanyRound(false, small, large)) {
                state.SkipWithError("the child process of the adds ended");
                return;
            }
            created.Add(small, large);
        }
    }
    created.Report(state, "");
}

// The changes and the deletions of one company's persons at 1,000 and at
// 10,000 persons.
void BM_ChangeAndDeletePersonsOfOneCompanyGrowth(benchmark::State& state) {
    RoundsGrowth changed(&OneCompanyTimes::changed), deleted(&OneCompanyTimes::deleted);
    std::vector<OneCompanyTimes> small;
    OneCompanyTimes large;
    for (auto _ : state) {
        for (int round = 0; round < kAddRounds; ++round) {
            if (!OneCompanyRound(true, small, large)) {
                state.SkipWithError("the child process of the changes ended");
                return;
            }
            changed.Add(small, large);
            deleted.Add(small, large);
        }
    }
    changed.Report(state, "changed_");
    deleted.Report(state, "deleted_");
}

// Processor seconds of HAddressPersonList::Add of `count` cards with
// ascending keys into one list (the cards are made outside the time).
double AddToOneList(const std::string& dir, int count) {
    HSQLiteDatabase db;
    db.Create((dir + "/list" + std::to_string(count) + ".db").c_str(), HDatabase::kReadWrite);
    HObject* company = db.CreateObject("AddressCompany");
    db.GetRoot()->SetObject("Company", company);
    HCollection* persons = static_cast<HCollection*>(
        GetOrCreateRelation(company, "Persons", 2, "Company", "AddressPersonList")
            ->QueryType(HTYPE_COLLECTION));
    HObject* cards = db.CreateObject("TreeSet");
    db.GetRoot()->SetObject("Cards", cards);
    HCollection* set = static_cast<HCollection*>(cards->QueryType(HTYPE_COLLECTION));
    db.Commit(0);
    double seconds = 0;
    for (int i = 0; i < count; ++i) {
        HObject* person = db.CreateObject("AddressPerson");
        set->Add(person);
        person->SetValue("Key", HValue(AscendingReading(i).c_str()));
        const double start = CpuSeconds();
        persons->Add(person);
        seconds += CpuSeconds() - start;
        if (i % kBatch == kBatch - 1) db.Commit(0);
    }
    db.Commit(0);
    db.Close();
    return seconds;
}

void BM_PersonListAddGrowth(benchmark::State& state) {
    std::vector<double> small, large;
    for (auto _ : state) {
        GrowthRuns([&](const std::string& dir, bool isLarge) {
            (isLarge ? large : small).push_back(AddToOneList(dir, isLarge ? kPersons : kPersons / 10));
        });
    }
    const double smallMedian = bench_pairs::Median(small);
    state.counters["small_s"] = smallMedian;
    state.counters["large_s"] = bench_pairs::Median(large);
    state.counters["growth_ratio"] = smallMedian > 0 ? bench_pairs::Median(large) / smallMedian : 0;
}

void BM_CreateAndChangePersons(benchmark::State& state) {
    double seconds[3] = {0, 0, 0};  // ours, SQLite, the floor: processor time
    double wall[3] = {0, 0, 0};
    double oursCommit = 0, peerCommit = 0;
    double commitCpu[3] = {0, 0, 0};
    for (auto _ : state) {
        char pattern[] = "/tmp/address_cards_bench_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        {
            Ours ours(dir);
            Peer peer(dir);
            Floor floor(dir);
            for (double& sum : seconds) sum = 0;
            // Slice i: ours, then SQLite, then the floor, starting i places
            // on, all three on one processor.
            for (int slice = 0; slice < kSlices; ++slice) {
                const bench_pairs::OneProcessor pin;
                for (int k = 0; k < 3; ++k) {
                    const int side = (slice + k) % 3;
                    seconds[side] += side == 0   ? ours.Slice(slice)
                                     : side == 1 ? peer.Slice(slice)
                                                 : floor.Slice(slice);
                }
            }
            wall[0] = ours.wallSeconds;
            wall[1] = peer.wallSeconds;
            wall[2] = floor.wallSeconds;
            oursCommit = ours.commitSeconds;
            peerCommit = peer.commitSeconds;
            commitCpu[0] = ours.commitCpuSeconds;
            commitCpu[1] = peer.commitCpuSeconds;
            commitCpu[2] = floor.commitCpuSeconds;
        }
        HRemoveDirectory(dir.c_str(), true);
    }
    auto ratio = [](double ours, double peer) { return peer > 0 ? ours / peer : 0; };
    state.counters["ours_s"] = seconds[0];
    state.counters["sqlite_s"] = seconds[1];
    state.counters["floor_s"] = seconds[2];
    state.counters["ours_commit_s"] = oursCommit;
    state.counters["sqlite_commit_s"] = peerCommit;
    state.counters["ratio"] = ratio(seconds[0], seconds[1]);
    state.counters["floor_ratio"] = ratio(seconds[0], seconds[2]);
    state.counters["floor_over_sqlite"] = ratio(seconds[2], seconds[1]);
    state.counters["ours_commit_cpu_s"] = commitCpu[0];
    state.counters["sqlite_commit_cpu_s"] = commitCpu[1];
    state.counters["with_commit_ratio"] =
        ratio(seconds[0] + commitCpu[0], seconds[1] + commitCpu[1]);
    state.counters["ours_wall_s"] = wall[0];
    state.counters["sqlite_wall_s"] = wall[1];
    state.counters["wall_ratio"] = ratio(wall[0], wall[1]);
    state.counters["floor_wall_ratio"] = ratio(wall[0], wall[2]);
}

BENCHMARK(BM_CreateAndChangePersons)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddPersonsToOneCompanyGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChangeAndDeletePersonsOfOneCompanyGrowth)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PersonListAddGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
