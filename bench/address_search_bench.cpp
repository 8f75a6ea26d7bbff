// The company name search (HAddressCompanyCollection) paging 20 rows at a
// time through the companies of one name prefix, against SQLite in the same
// run: the same name keys in an indexed table, read by keyset paging
// (WHERE key >= ? AND key < ? ORDER BY key LIMIT 20, resumed after the last
// row of the page) with the same readability filter (public or owned by the
// reader, and in no book, as for a request without "BID").
//
// 50,000 companies: half under the prefix "company", half under "corp";
// 10 % private (half of those the reader's own), 20 % in each of two books.
// Each iteration reads the first 100 pages of "company" with both, one
// right after the other and in turn first, each in the thread's processor
// time; the iterations go in blocks, one on each processor the process may
// use (bench/CpuRounds.h: with both sides on whichever processor the
// process met, ours always first and the sums compared, the figure read
// 0.21 to 0.33 from one process to the next), an untimed read of both
// after each move. ratio = the median of the iterations' ours / SQLite,
// ours_us_per_page and sqlite_us_per_page their medians. Two readers: /0
// keeps the cards it was shown in the object cache (after the first
// iteration the pages come from memory, as SQLite's come from its page
// cache); /1 lets each page's cards go, so that every page loads its cards
// (and the cards of the page before, which "Prev" tests for readability)
// from the store. The index unloads refused cards; rss_growth_kib is the
// growth of the resident set over all iterations (flat: the same pages are
// read each time).
//
// Measured on the shared 8-core build machine (Release, 50 iterations):
// /0 about 25 us per page against SQLite's 35-40 (ratio 0.6-0.8); /1 about
// 175-200 us against 50 (ratio 3.5-4): some 40 card loads of about 5 us each
// per page, half of them for "Prev".

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "QorinObject/Address/HAddressCompany.h"
#include "QorinObject/Address/HAddressCompanyRelation.h"
#include "VESKTools/HFileSystem.h"
#include "bench/CpuRounds.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"

namespace {

constexpr int kCompanies = 50000;
constexpr int kRows = 20;
constexpr int kPages = 100;

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "BENCH"; }
    HObject* GetObject(const char*) override { return nullptr; }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
};

struct Fixture {
    std::string dir;
    HSQLiteDatabase db;
    HAddressCompanyRelation* index = nullptr;
    sqlite3* peer = nullptr;
    sqlite3_stmt* page = nullptr;
    BenchSystem system;
    HTarget* reader = nullptr;

    Fixture() {
        char pattern[] = "/tmp/address_bench_XXXXXX";
        dir = mkdtemp(pattern);
        const std::string path = dir + "/address.db";
        db.Create(path.c_str(), HDatabase::kReadWrite);
        HTarget* root = db.GetRoot();
        reader = static_cast<HTarget*>(db.CreateObject("Object"));
        root->SetObject("Reader", reader);
        HTarget* owner = static_cast<HTarget*>(db.CreateObject("Object"));
        root->SetObject("Company", owner);
        HTarget* books[2];
        for (int b = 0; b < 2; ++b) {
            books[b] = static_cast<HTarget*>(db.CreateObject("Object"));
            root->SetObject(b == 0 ? "Book1" : "Book2", books[b]);
        }
        // The cards belong to a plain list, as the address root's card
        // collections hold them; the index only refers to them.
        HObject* cards = db.CreateObject("List");
        root->SetObject("Cards", cards);
        auto* cardList = static_cast<HCollection*>(cards->QueryType(HTYPE_COLLECTION));
        index = dynamic_cast<HAddressCompanyRelation*>(
            GetOrCreateRelation(owner, "Index", 4, "ACI", "AddressCompanyRelation"));
        system.SetLoginUser(reader);

        sqlite3_open((dir + "/peer.db").c_str(), &peer);
        sqlite3_exec(peer,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     "CREATE TABLE company (key TEXT, oid INTEGER, private INTEGER,"
                     " uid INTEGER, book INTEGER, name TEXT);"
                     "BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(peer, "INSERT INTO company VALUES (?, ?, ?, ?, ?, ?)", -1, &insert,
                           nullptr);
        std::mt19937 random(84);
        std::vector<int> numbers(kCompanies);
        for (int i = 0; i < kCompanies; ++i) numbers[i] = i;
        std::shuffle(numbers.begin(), numbers.end(), random);
        for (int i = 0; i < kCompanies; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "%s %06d", i % 2 == 0 ? "company" : "corp", numbers[i]);
            auto* company = static_cast<HAddressCompany*>(db.CreateObject("AddressCompany"));
            cardList->Add(company);
            company->SetString("Name", key);
            company->SetString("NameKey", key);
            const int kind = static_cast<int>(random() % 10);
            int isPrivate = 0;
            uint32_t uid = 0;
            if (kind == 0) {
                isPrivate = 1;
                uid = random() % 2 == 0 ? reader->GetOID() : 999999;
                company->SetInt("Private", 1);
                company->SetDWord("UID", uid);
            }
            int book = 0;
            if (kind == 1 || kind == 2) {
                book = kind;
                company->SetRelation("Book", books[kind - 1], "Cards", 0);
            }
            index->Add(HValue(key), company);
            sqlite3_bind_text(insert, 1, key, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, company->GetOID());
            sqlite3_bind_int(insert, 3, isPrivate);
            sqlite3_bind_int64(insert, 4, uid);
            if (book == 0) {
                sqlite3_bind_null(insert, 5);
            } else {
                sqlite3_bind_int(insert, 5, book);
            }
            sqlite3_bind_text(insert, 6, key, -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            if (i % 5000 == 4999) db.Commit(0);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(peer, "COMMIT; CREATE INDEX company_key ON company (key, oid);", nullptr,
                     nullptr, nullptr);
        db.Commit(0);
        db.Close();
        db.Open(path.c_str(), HDatabase::kReadWrite);
        reader = static_cast<HTarget*>(db.GetRoot()->GetObject("Reader"));
        system.SetLoginUser(reader);
        owner = static_cast<HTarget*>(db.GetRoot()->GetObject("Company"));
        index = dynamic_cast<HAddressCompanyRelation*>(
            GetOrCreateRelation(owner, "Index", 4, "ACI", "AddressCompanyRelation"));
        index->SetValue("CanDeactivate", HValue(1));
        sqlite3_prepare_v2(peer,
                           "SELECT key, oid, name FROM company WHERE (key > ?1 OR (key = ?1 AND"
                           " oid > ?2)) AND key < ?3 AND (private = 0 OR uid = ?4) AND book IS"
                           " NULL ORDER BY key, oid LIMIT 20",
                           -1, &page, nullptr);
    }
    ~Fixture() {
        sqlite3_finalize(page);
        sqlite3_close(peer);
        db.Close();
        HRemoveDirectory(dir.c_str(), true);
    }

    // Our pages: the page's names read; with letGo its cards unloaded.
    size_t OursPages(bool letGo) {
        HAddressCompanyCollection* rows = index->GetRowSet();
        int32_t hid = 0;
        size_t names = 0;
        for (int p = 0; p < kPages; ++p) {
            rows->SetValue("Rows", HValue(kRows));
            rows->SetValue("Head", HValue("company"));
            rows->SetValue("HID", HValue(hid));
            HIterator* it = rows->GetIterator();
            while (it->HasNext()) names += it->GetNext()->GetValue("Name").GetString().GetLength();
            hid = rows->GetValue("NID").GetInt();
            HPtrList& items = rows->GetRowItems();
            for (HPosition pos = letGo ? items.GetHeadPosition() : nullptr; pos != nullptr;) {
                index->UnloadItemObject(static_cast<HStringItem*>(items.GetNext(pos)));
            }
            if (hid == 0) break;
        }
        return names;
    }

    size_t PeerPages() {
        std::string last = "company";
        sqlite3_int64 lastOID = 0;
        size_t names = 0;
        for (int p = 0; p < kPages; ++p) {
            sqlite3_bind_text(page, 1, last.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(page, 2, lastOID);
            sqlite3_bind_text(page, 3, "companz", -1, SQLITE_STATIC);
            sqlite3_bind_int64(page, 4, reader->GetOID());
            int rows = 0;
            while (sqlite3_step(page) == SQLITE_ROW) {
                last = reinterpret_cast<const char*>(sqlite3_column_text(page, 0));
                lastOID = sqlite3_column_int64(page, 1);
                names += static_cast<size_t>(sqlite3_column_bytes(page, 2));
                ++rows;
            }
            sqlite3_reset(page);
            if (rows < kRows) break;
        }
        return names;
    }
};

void BM_AddressNameSearchPaging(benchmark::State& state) {
    static Fixture* fixture = new Fixture();
    const bool unload = state.range(0) != 0;
    bench_pairs::Pairs pairs;
    const long rssBefore = ResidentKiB();
    // The iterations in blocks, one on each processor in turn; an untimed
    // read of both after each move.
    bench_cpu_rounds::Blocks blocks(static_cast<int>(state.max_iterations));
    int iteration = 0;
    for (auto _ : state) {
        if (blocks.Enter(iteration)) {
            fixture->OursPages(unload);
            fixture->PeerPages();
        }
        size_t ourNames = 0, peerNames = 0;
        auto ours = [&] {
            return bench_cpu_rounds::Timed([&] { ourNames = fixture->OursPages(unload); });
        };
        auto peer = [&] {
            return bench_cpu_rounds::Timed([&] { peerNames = fixture->PeerPages(); });
        };
        if (iteration++ % 2 == 0) {
            const double oursSeconds = ours();
            pairs.Add(oursSeconds, peer());
        } else {
            const double peerSeconds = peer();
            pairs.Add(ours(), peerSeconds);
        }
        // Both read the same cards, checked untimed.
        if (ourNames == 0 || ourNames != peerNames) {
            state.SkipWithError("the two searches read different pages");
            return;
        }
    }
    state.counters["ours_us_per_page"] = pairs.Ours() / kPages * 1e6;
    state.counters["sqlite_us_per_page"] = pairs.Peer() / kPages * 1e6;
    state.counters["ratio"] = pairs.Ratio();
    state.counters["rss_growth_kib"] = static_cast<double>(ResidentKiB() - rssBefore);
}

BENCHMARK(BM_AddressNameSearchPaging)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
