// The record editor against raw SQLite, in the same run on the same disk:
// AddRecord of 10,000 records with 10 fields (3 of them indexed, one File
// field without upload), committed in one request, against a program that
// inserts the same number of rows of the same size plus three index rows
// per record with prepared statements in one transaction (ratio = ours /
// SQLite). Both time their durable COMMIT: ours the run's end (Restart:
// the data system's commit and close, whose SQL COMMIT syncs the file),
// SQLite its transaction's COMMIT. The second benchmark gives the fixed cost per record operation
// of the notifier's commit, close and reopen of the database file: the same
// additions with a notifier that does nothing against the real close.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/DBBenchInstallation.h"
#include "db/HDBRecordEditor.h"
#include "db/HDBRecordValueEditor.h"
#include "server/HMultipart.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Inputs of the bench's fields: texts and numbers that change per record.
struct Inputs {
    int n = 0;
    std::string text;
};

class Text : public HDBRecordStringValueEditor {
public:
    Text(HDBField* field, Inputs* in, int salt) : HDBRecordStringValueEditor(field), m_in(in), m_salt(salt) {}
    const char* GetInputText() override {
        m_text = "value " + std::to_string((m_in->n * 7919 + m_salt) % 100000);
        return m_text.c_str();
    }

private:
    Inputs* m_in;
    int m_salt;
    std::string m_text;
};

class Number : public HDBRecordNumberValueEditor {
public:
    Number(HDBField* field, Inputs* in) : HDBRecordNumberValueEditor(field), m_in(in) {}
    HValue GetInputValue() override { return HValue(m_in->n % 1000); }

private:
    Inputs* m_in;
};

class Date : public HDBRecordDateValueEditor {
public:
    Date(HDBField* field, Inputs* in) : HDBRecordDateValueEditor(field), m_in(in) {}
    HValue GetInputValue() override { return HValue(HDate(2026, 1 + m_in->n % 12, 1 + m_in->n % 28)); }

private:
    Inputs* m_in;
};

class File : public HDBRecordFileValueEditor {
public:
    using HDBRecordFileValueEditor::HDBRecordFileValueEditor;
    HFileItem* GetUploadedFile() override { return nullptr; }
    bool IsDeleteRequested() override { return false; }
    bool HasInputName() override { return false; }
    bool StagedFileExists() override { return false; }
    bool GetInputName(HString&) override { return false; }
    bool GetStagedFilePath(HString&) override { return false; }
    bool UseStagedFile() override { return false; }
};

// Value editors made once per field and reused for every record.
class BenchEditor : public HDBRecordEditor {
public:
    BenchEditor(uint32_t did, Inputs* in) : HDBRecordEditor(did), m_in(in) {}
    HDBRecordValueEditor* CreateValueEditor(HDBField* field) override {
        auto& slot = m_editors[field->GetOID()];
        if (!slot || slot->GetField() != field) {
            const int salt = static_cast<int>(m_editors.size());
            switch (field->GetType()) {
                case 2: slot = std::make_unique<Number>(field, m_in); break;
                case 8: slot = std::make_unique<Date>(field, m_in); break;
                case 11: slot = std::make_unique<File>(field); break;
                default: slot = std::make_unique<Text>(field, m_in, salt); break;
            }
        }
        return slot.get();
    }
    HObject* GetFormView() override { return nullptr; }
    const char* GetSessionID() override { return ""; }

private:
    Inputs* m_in;
    std::map<uint32_t, std::unique_ptr<HDBRecordValueEditor>> m_editors;
};

class Installation : public DBBenchInstallation {
public:
    Installation() : DBBenchInstallation("record_editor_bench") {
        const char* types[] = {"String", "String", "String", "String", "String",
                               "Text",   "Number", "Number", "Date",   "File"};
        for (int i = 0; i < 10; ++i) {
            const uint32_t fid = AddField(types[i]);
            if (i < 3) {
                HObject* field = HDBField::FindByID(HDBDatabase::GetInner(did, 0), fid);
                field->SetInt("Sort", 1);
                GetOrCreateChild(field, "Index", HTYPE_MAP, "DBIndexMap");
            }
        }
        Restart();
    }
};

// Seconds for n additions in one run, with a notifier that does nothing
// (noOp) or the real commit and close.
double AddRecords(Installation& site, int n, bool noOp) {
    HDBRecordEditorServices& services = GetDBRecordEditorServices();
    services = HDBRecordEditorServices();
    if (noOp) services.notifyAdded = [](uint32_t, int32_t, bool, uint32_t) {};
    Inputs in;
    const auto start = Clock::now();
    {
        BenchEditor editor(site.did, &in);
        for (int i = 0; i < n; ++i) {
            in.n = i;
            editor.AddRecord(nullptr);
        }
    }
    site.Restart();
    services = HDBRecordEditorServices();
    return Seconds(start);
}

double SQLitePeer(const std::string& path, int n) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE records(oid INTEGER PRIMARY KEY, data BLOB);"
                     "CREATE TABLE idx(field INTEGER, value TEXT, oid INTEGER);"
                     "CREATE INDEX idx_value ON idx(field, value);",
                 nullptr, nullptr, nullptr);
    const auto start = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* row = nullptr;
    sqlite3_stmt* entry = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO records(oid, data) VALUES(?, ?)", -1, &row, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO idx(field, value, oid) VALUES(?, ?, ?)", -1, &entry, nullptr);
    // About the size of a stored record of ten values with its stamps.
    const std::string blob(360, 'x');
    for (int i = 1; i <= n; ++i) {
        sqlite3_bind_int(row, 1, i);
        sqlite3_bind_blob(row, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        sqlite3_step(row);
        sqlite3_reset(row);
        for (int f = 0; f < 3; ++f) {
            const std::string value = "value " + std::to_string((i * 7919 + f) % 100000);
            sqlite3_bind_int(entry, 1, f);
            sqlite3_bind_text(entry, 2, value.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(entry, 3, i);
            sqlite3_step(entry);
            sqlite3_reset(entry);
        }
    }
    sqlite3_finalize(row);
    sqlite3_finalize(entry);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = Seconds(start);
    sqlite3_close(db);
    return seconds;
}

void BM_AddRecordsAgainstSQLite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double ours = 0;
    double peer = 0;
    for (auto _ : state) {
        Installation site;
        ours = AddRecords(site, n, true);
        peer = SQLitePeer(site.Root() + "peer.sqlite", n);
    }
    state.counters["ours_s"] = ours;
    state.counters["sqlite_s"] = peer;
    state.counters["ratio"] = ours / peer;
}
BENCHMARK(BM_AddRecordsAgainstSQLite)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NotifierCloseCostPerOperation(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double noOp = 0;
    double close = 0;
    for (auto _ : state) {
        Installation site;
        noOp = AddRecords(site, n, true);
        close = AddRecords(site, n, false);
    }
    state.counters["noop_us_per_op"] = noOp / n * 1e6;
    state.counters["close_us_per_op"] = close / n * 1e6;
    state.counters["close_cost_us_per_op"] = (close - noOp) / n * 1e6;
}
BENCHMARK(BM_NotifierCloseCostPerOperation)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
