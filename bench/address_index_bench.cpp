// The person key index and the company person search.
//
// BM_AddressFreeTextSearch: the free-text search of HAddressCollection
// ("SearchText" over the field "All") over 50,000 persons, "SearchNum" 1000
// cards per run, each run starting at the card after the previous run's
// ("First"), against SQLite in the same run: the same keys and texts in an
// indexed table, the next 1000 rows by key filtered with instr(). Ratio =
// the median of the runs' ratios ours / SQLite, the two sides of a run
// timed one right after the other, in turn first (total_ratio: of the
// summed times); the two must find the same cards. An untimed pass
// of both comes first, so that every timed run meets the cards stored, as
// the peer meets its rows, not as the set-up left them in memory.
//
// BM_RebuildCompanyPersonSearch: RebuildCompanyPersonSearch for a company
// with 2,000 persons after one person changed (it joins every person's
// search text, made anew for the changed person only, and stores the
// result), against the floor: concatenating the 2,000 texts once in plain
// C++. A rebuild lasts a few microseconds, as long as a burst of the
// machine's other work, so each iteration is a round: the rebuild and the
// floor timed one right after the other, in turn first, each after an
// untimed run of its own side (the rebuild after a change of its own), so
// that each meets the caches as it leaves them, not as the other side or
// the benchmarks run before left them. Ratio = the median of the rounds'
// ratios ours / floor, which leaves out the rounds a burst fell into.
// fields_ratio = ours / the texts made as the person search text is made,
// from each person's fields held in a std::unordered_map (the eight field
// look-ups, the owner test and the joins), which the stored-text floor
// leaves out (timed after the pair, after an untimed run; the median of
// the rounds' ratios too).
//
// BM_RebuildCompanyPersonSearchGrowth: the same rebuild for that company and
// for one of 20,000 persons, in processor time. The two sizes take turns
// (in turn first) in 11 rounds: a round times three rebuilds of the large
// company in a row and nine of the small one (each after a change of one
// of its persons, each size's after an untimed one, so that neither meets
// the caches and the changes as the other size left them); growth_ratio
// = the median of the rounds' ratios, the median of the large's over the
// median of the small's (about 10 when the work per person does not grow
// with the persons).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QorinObject/Address/HAddressCompany.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "VESKTools/HFileSystem.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "bench/PairedRounds.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPersons = 50000;
constexpr int kPerRun = 1000;
constexpr int kCompanyPersons = 2000;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's processor time: on a loaded machine the growth of a run is
// read from it, as the wall time also holds the waits for a processor.
using bench_pairs::CpuSeconds;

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

HCollection* AsCollection(HObject* object) {
    return static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

// A name of four to eight capitals.
std::string Word(std::mt19937& random) {
    std::string word;
    const int length = 4 + static_cast<int>(random() % 5);
    for (int i = 0; i < length; ++i) word += static_cast<char>('A' + random() % 26);
    return word;
}

struct Fixture {
    std::string dir;
    HSQLiteDatabase db;
    BenchSystem system;
    HAddressStringRelation* index = nullptr;
    std::vector<uint32_t> starts;  // the first card of each run
    sqlite3* peer = nullptr;
    sqlite3_stmt* run = nullptr;
    HAddressCompany* company = nullptr;
    std::vector<HObject*> members;
    std::vector<std::string> memberTexts;
    // Each member's stored fields, for the floor that makes the texts.
    std::vector<std::unordered_map<std::string, std::string>> memberFields;
    HAddressCompany* largeCompany = nullptr;
    std::vector<HObject*> largeMembers;

    Fixture() {
        char pattern[] = "/tmp/address_index_bench_XXXXXX";
        dir = mkdtemp(pattern);
        const std::string path = dir + "/address.db";
        db.Create(path.c_str(), HDatabase::kReadWrite);
        HObject* root = db.CreateObject("Object");
        db.GetRoot()->SetObject("Address", root);
        system.address = root;
        index = GetPersonKeyIndex();
        HCollection* cards = AsCollection(GetPersonCards());

        sqlite3_open((dir + "/peer.db").c_str(), &peer);
        sqlite3_exec(peer,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     "CREATE TABLE person (key TEXT, oid INTEGER, text TEXT); BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(peer, "INSERT INTO person VALUES (?, ?, ?)", -1, &insert, nullptr);
        std::mt19937 random(85);
        for (int i = 0; i < kPersons; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "P%06d", i);
            auto* person = static_cast<HAddressPerson*>(db.CreateObject("AddressPerson"));
            cards->Add(person);
            const std::string last = Word(random);
            const std::string first = Word(random);
            person->SetString("LastName", last.c_str());
            person->SetString("FirstName", first.c_str());
            person->SetString("Key", key);
            index->Add(HValue(key), person);
            if (i % kPerRun == 0) starts.push_back(person->GetOID());
            const std::string text = last + first;
            sqlite3_bind_text(insert, 1, key, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, person->GetOID());
            sqlite3_bind_text(insert, 3, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            if (i % 5000 == 4999) db.Commit(0);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(peer, "COMMIT; CREATE INDEX person_key ON person (key);", nullptr, nullptr,
                     nullptr);
        sqlite3_prepare_v2(peer,
                           "SELECT oid FROM (SELECT oid, text FROM person WHERE key >= ?1"
                           " ORDER BY key LIMIT 1000) WHERE instr(text, ?2) > 0",
                           -1, &run, nullptr);

        // The company of 2,000 persons (their own cards, not indexed).
        company = MakeCompany(kCompanyPersons, random, &members, &memberTexts);
        db.Commit(0);
    }
    ~Fixture() {
        sqlite3_finalize(run);
        sqlite3_close(peer);
        db.Close();
        HRemoveDirectory(dir.c_str(), true);
    }

    // A company of `persons` persons with their own cards (not indexed),
    // one in ten private to one of three owners.
    HAddressCompany* MakeCompany(int persons, std::mt19937& random,
                                 std::vector<HObject*>* people,
                                 std::vector<std::string>* texts) {
        HCollection* cards = AsCollection(GetPersonCards());
        auto* made = static_cast<HAddressCompany*>(db.CreateObject("AddressCompany"));
        AsCollection(GetAddressCards())->Add(made);
        GetOrCreateRelation(made, "Persons", 2, "Company", "Relation");
        for (int i = 0; i < persons; ++i) {
            auto* person = static_cast<HAddressPerson*>(db.CreateObject("AddressPerson"));
            cards->Add(person);
            person->SetString("LastName", Word(random).c_str());
            person->SetString("FirstName", Word(random).c_str());
            person->SetString("Tel", "03-0000-0000");
            if (i % 10 == 0) {
                person->SetInt("Private", 1);
                person->SetInt("UID", 100 + i % 3);
            }
            person->SetRelation("Company", made, "Persons", 1);
            people->push_back(person);
            if (texts == nullptr) continue;
            texts->push_back(person->GetValue("SearchPerson").GetText());
            auto& fields = memberFields.emplace_back();
            for (const char* name : {"LastName", "FirstName", "Tel", "Private", "UID"}) {
                const HValue& value = person->GetValue(name);
                if (!value.IsEmpty()) fields[name] = value.GetText();
            }
        }
        return made;
    }

    // A value no member's "Memo" held before: each rebuild follows a real
    // change, in every repetition of the benchmarks that share the fixture.
    int32_t NextMemo() { return memos++; }
    int32_t memos = 0;

    // The company of ten times as many persons, made at its first use.
    HAddressCompany* LargeCompany() {
        if (largeCompany == nullptr) {
            std::mt19937 random(86);
            largeCompany = MakeCompany(kCompanyPersons * 10, random, &largeMembers, nullptr);
            db.Commit(0);
        }
        return largeCompany;
    }

    size_t OursRun(uint32_t first, const char* term) {
        HAddressCollection* rows = index->GetRowSet();
        rows->Reset();
        rows->GetSearchItems().GetNames().AddTailChars("All");
        rows->SetValue("SearchText", HValue(term));
        rows->SetValue("SearchNum", HValue(kPerRun));
        rows->SetValue("Pos", HValue(0));
        rows->SetValue("First", HValue(static_cast<int32_t>(first)));
        rows->SetValue("Rows", HValue(0));
        size_t found = 0;
        for (HIterator* it = rows->GetIterator(); it->HasNext(); it->GetNext()) ++found;
        return found;
    }

    size_t PeerRun(int runIndex, const char* term) {
        char key[16];
        std::snprintf(key, sizeof key, "P%06d", runIndex * kPerRun);
        sqlite3_bind_text(run, 1, key, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(run, 2, term, -1, SQLITE_STATIC);
        size_t found = 0;
        while (sqlite3_step(run) == SQLITE_ROW) ++found;
        sqlite3_reset(run);
        return found;
    }
};

// Made at its first use and kept to the end (it is never destroyed: its
// store would close after the library's own statics); its directory goes
// at the exit.
Fixture& Shared() {
    static Fixture* fixture = [] {
        auto* made = new Fixture();
        std::atexit([] { std::filesystem::remove_all(Shared().dir); });
        return made;
    }();
    return *fixture;
}

void BM_AddressFreeTextSearch(benchmark::State& state) {
    Fixture& fixture = Shared();
    double ours = 0, peer = 0;
    long runs = 0;
    const char* term = "AB";
    // One untimed pass of both first: the set-up leaves the persons it made
    // in memory, where our search tests them loaded (and unloads them),
    // while the peer reads its rows from its store. After the pass every
    // timed run meets the cards as a search leaves them, stored, as the
    // peer meets its rows.
    for (size_t r = 0; r < fixture.starts.size(); ++r) {
        if (fixture.OursRun(fixture.starts[r], term) !=
            fixture.PeerRun(static_cast<int>(r), term)) {
            state.SkipWithError("the two searches found different cards");
            return;
        }
    }
    std::vector<double> ratios;
    for (auto _ : state) {
        for (size_t r = 0; r < fixture.starts.size(); ++r, ++runs) {
            // The two take turns at going first.
            size_t ourCount = 0, peerCount = 0;
            double ourSeconds = 0, peerSeconds = 0;
            auto oursRun = [&]() {
                const Clock::time_point start = Clock::now();
                ourCount = fixture.OursRun(fixture.starts[r], term);
                ourSeconds = Seconds(start);
            };
            auto peerRun = [&]() {
                const Clock::time_point start = Clock::now();
                peerCount = fixture.PeerRun(static_cast<int>(r), term);
                peerSeconds = Seconds(start);
            };
            if (runs % 2 == 0) {
                oursRun();
                peerRun();
            } else {
                peerRun();
                oursRun();
            }
            ours += ourSeconds;
            peer += peerSeconds;
            if (peerSeconds > 0) ratios.push_back(ourSeconds / peerSeconds);
            if (ourCount != peerCount) {
                state.SkipWithError("the two searches found different cards");
                return;
            }
        }
    }
    state.counters["ours_us_per_run"] = ours / static_cast<double>(runs) * 1e6;
    state.counters["sqlite_us_per_run"] = peer / static_cast<double>(runs) * 1e6;
    // A run takes under a millisecond: the median of the runs' ratios leaves
    // out the runs that met a burst of the machine's other work.
    state.counters["ratio"] = bench_pairs::Median(ratios);
    state.counters["total_ratio"] = peer > 0 ? ours / peer : 0;
}

// The company's texts made from the members' fields as the person search
// text makes them: public persons' texts joined, each owner's apart.
size_t FieldsFloor(const std::vector<std::unordered_map<std::string, std::string>>& members) {
    std::string publicText;
    std::vector<std::pair<std::string, std::string>> owners;
    for (const auto& fields : members) {
        auto field = [&fields](const char* name) -> const std::string* {
            const auto found = fields.find(name);
            return found == fields.end() ? nullptr : &found->second;
        };
        std::string* text = &publicText;
        if (field("Private") != nullptr) {
            const std::string* uid = field("UID");
            const std::string owner = uid != nullptr ? *uid : "";
            auto at = std::find_if(owners.begin(), owners.end(),
                                   [&owner](const auto& entry) { return entry.first == owner; });
            if (at == owners.end()) at = owners.insert(owners.end(), {owner, std::string()});
            text = &at->second;
        }
        for (const char* name : {"LastName", "FirstName"}) {
            if (const std::string* value = field(name)) *text += *value;
        }
        *text += '\n';
        for (const char* name : {"LastYomi", "FirstYomi"}) {
            if (const std::string* value = field(name)) *text += *value;
        }
        *text += '\n';
        for (const char* name : {"Post", "Tel", "Mail", "Memo"}) {
            const std::string* value = field(name);
            if (value == nullptr || value->empty()) continue;
            *text += *value;
            *text += '\n';
        }
    }
    size_t size = publicText.size();
    for (const auto& entry : owners) size += entry.second.size();
    return size;
}

// One round of the rebuild and its floors: the rebuild (after a change of
// one member) and the concatenation floor one right after the other (the
// rebuild first when oursFirst), then the fields floor. Each side's timed
// run follows an untimed one of its own (the rebuild's after a change of
// its own too), so that each meets the caches as it leaves them, not as
// the other side or the round before left them.
struct RebuildRound {
    double ours = 0, floor = 0, fieldsFloor = 0;
    size_t sink = 0;
};

RebuildRound TimeRebuildRound(Fixture& fixture, bool oursFirst) {
    RebuildRound round;
    auto change = [&fixture]() {
        const int32_t memo = fixture.NextMemo();
        const size_t at = static_cast<size_t>(memo) % fixture.members.size();
        fixture.members[at]->SetValue("Memo", HValue(memo));
        fixture.memberFields[at]["Memo"] = std::to_string(memo);
    };
    auto rebuild = [&]() {
        change();
        const Clock::time_point start = Clock::now();
        RebuildCompanyPersonSearch(fixture.company);
        return Seconds(start);
    };
    auto concatenate = [&]() {
        const Clock::time_point start = Clock::now();
        std::string all;
        for (const std::string& text : fixture.memberTexts) all += text;
        const double seconds = Seconds(start);
        round.sink += all.size();
        return seconds;
    };
    auto ours = [&]() {
        rebuild();
        round.ours = rebuild();
    };
    auto floor = [&]() {
        concatenate();
        round.floor = concatenate();
    };
    if (oursFirst) {
        ours();
        floor();
    } else {
        floor();
        ours();
    }
    round.sink += FieldsFloor(fixture.memberFields);
    const Clock::time_point start = Clock::now();
    round.sink += FieldsFloor(fixture.memberFields);
    round.fieldsFloor = Seconds(start);
    round.sink += fixture.company->GetValue("SearchPerson").GetString().GetLength();
    return round;
}

void BM_RebuildCompanyPersonSearch(benchmark::State& state) {
    Fixture& fixture = Shared();
    std::vector<double> ours, floor, fieldsFloor, ratios, fieldsRatios;
    size_t sink = 0;
    for (auto _ : state) {
        const RebuildRound round = TimeRebuildRound(fixture, ours.size() % 2 == 0);
        ours.push_back(round.ours);
        floor.push_back(round.floor);
        fieldsFloor.push_back(round.fieldsFloor);
        if (round.floor > 0) ratios.push_back(round.ours / round.floor);
        if (round.fieldsFloor > 0) fieldsRatios.push_back(round.ours / round.fieldsFloor);
        sink += round.sink;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ours_us"] = bench_pairs::Median(ours) * 1e6;
    state.counters["floor_us"] = bench_pairs::Median(floor) * 1e6;
    state.counters["fields_floor_us"] = bench_pairs::Median(fieldsFloor) * 1e6;
    state.counters["ratio"] = bench_pairs::Median(ratios);
    state.counters["fields_ratio"] = bench_pairs::Median(fieldsRatios);
}

// The processor time of rebuilding the company after a change of one of
// its members (the member chosen by the change's number).
double TimedRebuild(Fixture& fixture, HAddressCompany* company,
                    const std::vector<HObject*>& people) {
    const int32_t memo = fixture.NextMemo();
    people[static_cast<size_t>(memo) * 7 % people.size()]->SetValue("Memo", HValue(memo));
    const double start = CpuSeconds();
    RebuildCompanyPersonSearch(company);
    return CpuSeconds() - start;
}

// The median processor time of `runs` rebuilds of the company in a row,
// each after a change, following an untimed one (which also reads the
// changes the other company's rebuilds made since this one's last).
double RebuildsInARow(Fixture& fixture, HAddressCompany* company,
                      const std::vector<HObject*>& people, int runs, std::vector<double>* all) {
    TimedRebuild(fixture, company, people);
    std::vector<double> times;
    for (int n = 0; n < runs; ++n) times.push_back(TimedRebuild(fixture, company, people));
    all->insert(all->end(), times.begin(), times.end());
    return bench_pairs::Median(times);
}

// The rounds of the growth figure, and each size's rebuilds of a round:
// nine of the small company take about as long as three of the large.
constexpr int kGrowthRounds = 11;
constexpr int kSmallRebuilds = 9;
constexpr int kLargeRebuilds = 3;

void BM_RebuildCompanyPersonSearchGrowth(benchmark::State& state) {
    Fixture& fixture = Shared();
    HAddressCompany* large = fixture.LargeCompany();
    std::vector<double> small, big;
    bench_pairs::Pairs pairs;
    for (auto _ : state) {
        pairs = bench_pairs::Alternate(
            kGrowthRounds,
            [&]() {
                return RebuildsInARow(fixture, large, fixture.largeMembers, kLargeRebuilds, &big);
            },
            [&]() {
                return RebuildsInARow(fixture, fixture.company, fixture.members, kSmallRebuilds,
                                      &small);
            });
    }
    state.counters["small_us"] = bench_pairs::Median(small) * 1e6;
    state.counters["large_us"] = bench_pairs::Median(big) * 1e6;
    state.counters["growth_ratio"] = pairs.Ratio();
}

BENCHMARK(BM_AddressFreeTextSearch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RebuildCompanyPersonSearch)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_RebuildCompanyPersonSearchGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
