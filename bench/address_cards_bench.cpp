// Person cards through the person operations.
//
// BM_CreateAndChangePersons: CreatePerson of 10,000 cards, each linked to
// one of 1,000 companies and holding two mail addresses, then ModifyPerson
// of every card with a new reading, committing every 1,000 cards; against
// SQLite in the same run inserting and then updating the same rows in a
// table with four indexes (key, name key, mail, sign) in transactions of
// 1,000 rows. Both time a durable COMMIT per 1,000 cards (ours: the
// store's Commit, which writes the rows into the transaction the store
// holds open, and CommitToFile, its COMMIT). Ratio = ours / SQLite.
//
// BM_AddPersonsToOneCompanyGrowth: CreatePerson of 1,000 and of 10,000 cards
// all linked to one company, in the order of their readings, committing
// every 1,000 cards; growth_ratio = processor time of 10,000 / 1,000 (linear:
// about 10). Each join also writes the company's person search text anew,
// which holds the texts of every person already there, as the join
// requires: its copy grows with them.
//
// BM_ChangeAndDeletePersonsOfOneCompanyGrowth: ModifyPerson of every card
// of one company of 1,000 and of 10,000 cards (a first name added), then
// DeletePerson of every card, each in a scattered order, committing every
// 1,000 cards; changed_growth_ratio and deleted_growth_ratio = processor
// time at 10,000 / at 1,000. Each change and deletion writes the company's
// person search text anew, which holds the texts of every person of the
// company: the text after the card moves.
//
// BM_PersonListAddGrowth: the person list's sorted insertion alone
// (HAddressPersonList::Add, as a join makes it) of 1,000 and of 10,000
// cards with ascending keys into one company's list, committing every
// 1,000 cards; growth_ratio = processor time of the adds at 10,000 / at
// 1,000 (linear: about 10).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/DurableCommit.h"
#include "QorinObject/Address/HAddressCompany.h"
#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressCompanyList.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressStore.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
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

double Ours(const std::string& dir) {
    HSQLiteDatabase db;
    db.Create((dir + "/address.db").c_str(), HDatabase::kReadWrite);
    BenchSystem system;
    HObject* root = db.CreateObject("Object");
    db.GetRoot()->SetObject("Address", root);
    system.address = root;
    HProperties request;
    HMultiPart uploads;
    std::vector<uint32_t> companies;
    for (int c = 0; c < kCompanies; ++c) {
        request.RemoveAll();
        request.Add("CompanyName")->value.SetCString(("Company" + std::to_string(c)).c_str());
        request.Add("CompanyYomi")->value.SetCString(Reading(c, 9).c_str());
        companies.push_back(CreateCompany(0, request, uploads, 0));
    }
    bench_durable::CommitDurably(&db);
    const Clock::time_point start = Clock::now();
    std::vector<uint32_t> persons;
    for (int i = 0; i < kPersons; ++i) {
        Form(request, i, 0);
        persons.push_back(CreatePerson(0, request, uploads, companies[i % kCompanies], 0, 0));
        if (i % kBatch == kBatch - 1) bench_durable::CommitDurably(&db);
    }
    for (int i = 0; i < kPersons; ++i) {
        Form(request, i, 1);
        ModifyPerson(persons[i], request, uploads);
        if (i % kBatch == kBatch - 1) bench_durable::CommitDurably(&db);
    }
    const double seconds = Seconds(start);
    db.Close();
    return seconds;
}

double Peer(const std::string& dir) {
    sqlite3* db = nullptr;
    sqlite3_open((dir + "/peer.db").c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE person (oid INTEGER PRIMARY KEY, key TEXT, namekey TEXT,"
                 " mail TEXT, sign TEXT, company INTEGER, data BLOB);"
                 "CREATE INDEX person_key ON person (key);"
                 "CREATE INDEX person_namekey ON person (namekey);"
                 "CREATE INDEX person_mail ON person (mail);"
                 "CREATE INDEX person_sign ON person (sign);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO person VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &insert,
                       nullptr);
    sqlite3_prepare_v2(db, "UPDATE person SET key = ?2, data = ?3 WHERE oid = ?1", -1, &update,
                       nullptr);
    const std::string blob(200, 'x');
    const Clock::time_point start = Clock::now();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kPersons; ++i) {
            if (i % kBatch == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            const std::string key = Reading(i, round);
            sqlite3_stmt* statement = round == 0 ? insert : update;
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
                sqlite3_bind_blob(statement, 7, blob.data(), static_cast<int>(blob.size()),
                                  SQLITE_STATIC);
            } else {
                sqlite3_bind_blob(statement, 3, blob.data(), static_cast<int>(blob.size()),
                                  SQLITE_STATIC);
            }
            sqlite3_step(statement);
            sqlite3_reset(statement);
            if (i % kBatch == kBatch - 1) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    const double seconds = Seconds(start);
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    sqlite3_close(db);
    return seconds;
}

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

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

void BM_AddPersonsToOneCompanyGrowth(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/address_cards_bench_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        small = OneCompany(dir, kPersons / 10, false).created;
        large = OneCompany(dir, kPersons, false).created;
        HRemoveDirectory(dir.c_str(), true);
    }
    state.counters["small_s"] = small;
    state.counters["large_s"] = large;
    state.counters["growth_ratio"] = small > 0 ? large / small : 0;
}

// The changes and the deletions of one company's persons at 1,000 and at
// 10,000 persons.
void BM_ChangeAndDeletePersonsOfOneCompanyGrowth(benchmark::State& state) {
    double changed[2] = {0, 0};
    double deleted[2] = {0, 0};
    for (auto _ : state) {
        char pattern[] = "/tmp/address_cards_bench_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        for (int size = 0; size < 2; ++size) {
            const OneCompanyTimes times =
                OneCompany(dir, size == 0 ? kPersons / 10 : kPersons, true);
            changed[size] = times.changed;
            deleted[size] = times.deleted;
        }
        HRemoveDirectory(dir.c_str(), true);
    }
    state.counters["changed_small_s"] = changed[0];
    state.counters["changed_large_s"] = changed[1];
    state.counters["changed_growth_ratio"] = changed[0] > 0 ? changed[1] / changed[0] : 0;
    state.counters["deleted_small_s"] = deleted[0];
    state.counters["deleted_large_s"] = deleted[1];
    state.counters["deleted_growth_ratio"] = deleted[0] > 0 ? deleted[1] / deleted[0] : 0;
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
    double small = 0, large = 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/address_cards_bench_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        small = AddToOneList(dir, kPersons / 10);
        large = AddToOneList(dir, kPersons);
        HRemoveDirectory(dir.c_str(), true);
    }
    state.counters["small_s"] = small;
    state.counters["large_s"] = large;
    state.counters["growth_ratio"] = small > 0 ? large / small : 0;
}

void BM_CreateAndChangePersons(benchmark::State& state) {
    double ours = 0, peer = 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/address_cards_bench_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        ours += Ours(dir);
        peer += Peer(dir);
        HRemoveDirectory(dir.c_str(), true);
    }
    state.counters["ours_s"] = ours;
    state.counters["sqlite_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

BENCHMARK(BM_CreateAndChangePersons)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddPersonsToOneCompanyGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChangeAndDeletePersonsOfOneCompanyGrowth)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PersonListAddGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
