// The mail address selection over a mail map of 100,000 addresses (1,000
// person cards, each with a "Mail" text of 50 addresses).
//
// BM_FindPersonByMail: FindPersonByMail of every address, against SQLite
// lookups of the same addresses in an indexed table (address -> person,
// with the same visibility filter on the person row). Ratio = ours / SQLite.
//
// BM_AddAddressesToList: AddAddressesToList of the 1,000 texts into a fresh
// list each, against Python's email.utils.getaddresses over the same texts,
// run as a child process and timed by the benchmark (its start-up measured
// apart and taken off). Ratio = ours / Python.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "QorinObject/Address/HAddressCompany.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HMailAddressSelection.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPersons = 1000;
constexpr int kPerPerson = 50;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Answers only the name "Address", in any letter case; a null name or another one gets null. So
// does "Address" itself until the fixture has filled in the address member.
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

// Holds the same cards twice, in the object database and in SQLite, tied by the person's OID.
// addresses is the flat list of lookups, texts has one entry per person, and both are filled in
// the same loop.
struct Fixture {
    std::string dir;
    HSQLiteDatabase db;
    BenchSystem system;
    std::vector<std::string> addresses;
    std::vector<std::string> texts;
    sqlite3* peer = nullptr;
    sqlite3_stmt* lookup = nullptr;
    HObject* scratch = nullptr;

    Fixture() {
        char pattern[] = "/tmp/mail_selection_bench_XXXXXX";
        // mkdtemp writes the final name into its argument, so the pattern has to be a writable
        // array and not a pointer to a literal.
        dir = mkdtemp(pattern);
        db.Create((dir + "/address.db").c_str(), HDatabase::kReadWrite);
        HObject* root = db.CreateObject("Object");
        db.GetRoot()->SetObject("Address", root);
        // Set ahead of GetPersonCards and GetMailAddressMap, because GetObject returns null for
        // "Address" before this.
        system.address = root;
        HObject* owner = db.CreateObject("Object");
        db.GetRoot()->SetObject("Scratch", owner);
        scratch = owner;
        HCollection* cards = static_cast<HCollection*>(GetPersonCards()->QueryType(HTYPE_COLLECTION));
        HObject* mails = GetMailAddressMap();
        HMap* map = static_cast<HMap*>(mails->QueryType(HTYPE_MAP));
        sqlite3_open((dir + "/peer.db").c_str(), &peer);
        // The BEGIN at the end puts all the inserts below into one transaction, closed by the
        // COMMIT after the loop. Without it SQLite would make each insert a transaction of its
        // own.
        sqlite3_exec(peer,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     "CREATE TABLE person (oid INTEGER PRIMARY KEY, private INTEGER, uid INTEGER);"
                     "CREATE TABLE mail (address TEXT, pid INTEGER); BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* addPerson = nullptr;
        sqlite3_stmt* addMail = nullptr;
        // private is 0 in each row, so the visibility filter is evaluated in the lookup but turns
        // no card away.
        sqlite3_prepare_v2(peer, "INSERT INTO person VALUES (?, 0, 0)", -1, &addPerson, nullptr);
        sqlite3_prepare_v2(peer, "INSERT INTO mail VALUES (?, ?)", -1, &addMail, nullptr);
        for (int p = 0; p < kPersons; ++p) {
            auto* person = static_cast<HAddressPerson*>(db.CreateObject("AddressPerson"));
            cards->Add(person);
            std::string text;
            for (int a = 0; a < kPerPerson; ++a) {
                const std::string address =
                    "user" + std::to_string(p) + "." + std::to_string(a) + "@example.com";
                addresses.push_back(address);
                if (!text.empty()) text += ", ";
                text += "User " + std::to_string(a) + " <" + address + ">";
                HObject* entry = NewObjectOfClass("Object", mails);
                HValue key;
                key.SetCString(address.c_str());
                map->Add(key, entry);
                // The entry carries the person's OID, the same number that goes into the pid
                // column of the SQLite row.
                entry->SetValue("PID", HValue(static_cast<int32_t>(person->GetOID())));
                sqlite3_bind_text(addMail, 1, address.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(addMail, 2, person->GetOID());
                sqlite3_step(addMail);
                sqlite3_reset(addMail);
            }
            person->SetString("Mail", text.c_str());
            texts.push_back(text);
            sqlite3_bind_int64(addPerson, 1, person->GetOID());
            sqlite3_step(addPerson);
            sqlite3_reset(addPerson);
            // Commits after p = 99, 199 and so on up to 999, which is ten batches of 5,000
            // addresses.
            if (p % 100 == 99) db.Commit(0);
        }
        sqlite3_finalize(addPerson);
        sqlite3_finalize(addMail);
        // The index is created once the rows are in, so it is built in one go instead of being
        // updated by each insert.
        sqlite3_exec(peer, "COMMIT; CREATE INDEX mail_address ON mail (address);", nullptr,
                     nullptr, nullptr);
        sqlite3_prepare_v2(peer,
                           "SELECT person.oid FROM mail JOIN person ON person.oid = mail.pid"
                           " WHERE mail.address = ? AND (person.private = 0 OR person.uid = ?)"
                           " LIMIT 1",
                           -1, &lookup, nullptr);
        db.Commit(0);
        // One text per line and no line break inside a text, so the Python loop makes one
        // getaddresses call per text, as our side makes one AddAddressesToList call.
        std::ofstream out(dir + "/texts.txt");
        for (const std::string& text : texts) out << text << "\n";
    }
    ~Fixture() {
        sqlite3_finalize(lookup);
        sqlite3_close(peer);
        db.Close();
        HRemoveDirectory(dir.c_str(), true);
    }
};

// Built on the first call and kept for both benchmarks, which call it before their loops so that
// the filling stays out of the timings.
Fixture& Shared() {
    static Fixture* fixture = new Fixture();
    return *fixture;
}

// Each iteration runs all addresses through one side and then the other, each under its own clock.
// The time the library reports covers both together; the counters hold the separate figures.
void BM_FindPersonByMail(benchmark::State& state) {
    Fixture& fixture = Shared();
    double ours = 0, peer = 0;
    size_t found = 0, peerFound = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        for (const std::string& address : fixture.addresses) {
            found += FindPersonByMail(address.c_str()) != 0 ? 1 : 0;
        }
        ours += Seconds(start);
        start = Clock::now();
        for (const std::string& address : fixture.addresses) {
            // SQLITE_STATIC spares a copy and is allowed because the string outlives the step and
            // the reset. The reset readies the statement for the next address.
            sqlite3_bind_text(fixture.lookup, 1, address.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(fixture.lookup, 2, 0);
            if (sqlite3_step(fixture.lookup) == SQLITE_ROW) ++peerFound;
            sqlite3_reset(fixture.lookup);
        }
        peer += Seconds(start);
    }
    // If each address is found, both totals reach 300,000 after three iterations.
    if (found != peerFound) state.SkipWithError("the lookups found different cards");
    // For example, 0.6 s over 3 iterations of 100,000 lookups gives 2 microseconds per lookup.
    const double n = static_cast<double>(state.iterations()) * fixture.addresses.size();
    state.counters["ours_us_per_lookup"] = ours / n * 1e6;
    state.counters["sqlite_us_per_lookup"] = peer / n * 1e6;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

// The script is placed inside double quotes for the shell, so it must not contain double quotes,
// dollar signs or backquotes; line breaks pass through. The time includes the shell and the
// interpreter's start, and -1 stands for a failed run.
double PythonSeconds(const std::string& script, const std::string& file) {
    const std::string command = "python3 -c \"" + script + "\" '" + file + "' > /dev/null";
    const Clock::time_point start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return Seconds(start);
}

void BM_AddAddressesToList(benchmark::State& state) {
    Fixture& fixture = Shared();
    double ours = 0, python = 0;
    size_t added = 0;
    const std::string file = fixture.dir + "/texts.txt";
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        for (const std::string& text : fixture.texts) {
            HObject* list = GetOrCreateChild(fixture.scratch, "List", HTYPE_VECTOR, "Items");
            AddAddressesToList(list, text.c_str());
            auto* vector = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
            added += static_cast<size_t>(vector->GetCount());
            // Empties the vector so that a List child handed out again brings no addresses into
            // the next count. This, the child lookup and the count are part of our measured time.
            vector->RemoveAll();
        }
        ours += Seconds(start);
        const double full = PythonSeconds(
            "import sys, email.utils\nfor line in open(sys.argv[1]):\n"
            "    email.utils.getaddresses([line])",
            file);
        // The same imports without the loop, so their cost cancels out: 0.50 s in full less 0.05 s
        // here leaves 0.45 s for reading and parsing.
        const double empty = PythonSeconds("import sys, email.utils", file);
        python += full - empty;
    }
    benchmark::DoNotOptimize(added);
    state.counters["ours_ms"] = ours / static_cast<double>(state.iterations()) * 1e3;
    state.counters["python_ms"] = python / static_cast<double>(state.iterations()) * 1e3;
    // Both sums cover the same iterations and need no scaling. The python sum comes from
    // differences of two runs, hence the check that it is positive.
    state.counters["ratio"] = python > 0 ? ours / python : 0;
}

// The fixed count keeps the library from choosing its own number of iterations, each of which goes
// through the whole data set.
BENCHMARK(BM_FindPersonByMail)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AddAddressesToList)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
