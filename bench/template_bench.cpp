// A realistic list page rendered from its template text: 1,000 records with
// eight embeds each (escaping, date suffixes), an "if" and a sub call per
// row, an "options" list and one include, against the same page and data in
// a header-only Mustache library (kainjow) in the same process. Parsing and
// rendering are timed apart; each reports pages per second for both and the
// ratio ours / peer with its goal. Mustache has no formatters, so its data
// carries the formatted dates ready-made (in its favour). Both rendered pages
// go to the same sink, through stdio, and are flushed inside their timing.

#include <benchmark/benchmark.h>
#include <kainjow/mustache.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "script/HScript.h"
#include "script/HScriptContext.h"
#include "script/HScriptSubMap.h"
#include "script/HScriptVariables.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HArgs.h"

namespace {

constexpr int kRows = 1000;

struct Row {
    std::string name, mail, note, memo;
    HDate date;
    int count;
    bool flag;
};

std::vector<Row> MakeRows() {
    std::vector<Row> rows;
    for (int i = 0; i < kRows; ++i) {
        Row r;
        r.name = "User " + std::to_string(i);
        r.mail = "user" + std::to_string(i) + "@example.jp";
        r.note = "Note <" + std::to_string(i % 7) + "> & \"quoted\" text";
        r.memo = "memo " + std::to_string(i * 31 % 1000);
        r.date = HDate(2024, 1 + i % 12, 1 + i % 28);
        r.count = i * 37;
        r.flag = i % 3 == 0;
        rows.push_back(r);
    }
    return rows;
}

// A row as the template sees it: its values are made once, as the peer's
// data is, and a look-up hands out the stored value (as a record's item
// does) instead of copying the row's text into a value each time.
class RowObject : public HObject {
public:
    explicit RowObject(const Row* row) {
        m_name.SetCString(row->name.c_str());
        m_mail.SetCString(row->mail.c_str());
        m_note.SetCString(row->note.c_str());
        m_memo.SetCString(row->memo.c_str());
        m_date.SetDate(row->date);
        m_count.SetInt(row->count);
        m_flag.SetInt(row->flag ? 1 : 0);
    }
    const HValue& GetValue(const char* name) override {
        if (std::strcmp(name, "Name") == 0) return m_name;
        if (std::strcmp(name, "Mail") == 0) return m_mail;
        if (std::strcmp(name, "Note") == 0) return m_note;
        if (std::strcmp(name, "Memo") == 0) return m_memo;
        if (std::strcmp(name, "Date") == 0) return m_date;
        if (std::strcmp(name, "Count") == 0) return m_count;
        if (std::strcmp(name, "Flag") == 0) return m_flag;
        return HValue::Empty;
    }

private:
    HValue m_name, m_mail, m_note, m_memo, m_date, m_count, m_flag;
};

// The rows as a collection the template walks with "for each".
class RowCollection : public HObject, public HCollection, public HIterator {
public:
    explicit RowCollection(std::vector<RowObject>* rows) : m_rows(rows) {}
    void* QueryType(int32_t type) override {
        return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
    }
    int32_t GetCount() override { return static_cast<int32_t>(m_rows->size()); }
    HIterator* GetIterator() override {
        m_next = 0;
        return this;
    }
    int32_t HasNext() override { return m_next < m_rows->size() ? 1 : 0; }
    HObject* GetNext() override { return &(*m_rows)[m_next++]; }

private:
    std::vector<RowObject>* m_rows;
    size_t m_next = 0;
};

const char kPage[] =
    "<html><head><title>List</title></head><body>\n"
    "<!--#include file=\"BenchHeader\"-->\n"
    "'sub mark $who\n"
    "<b>*$who</b>\n"
    "'endsub\n"
    "<select name=month>\n"
    "'options $month in 1 to 12 unit _Month\n"
    "</select>\n"
    "<table>\n"
    "'for each $r in $rows\n"
    "<tr><td>$r.Name</td><td>$r.Mail</td><td>$r.Note</td>"
    "<td>$r.Date.Year/$r.Date.Month00/$r.Date.Day00</td><td>$r.Date.wday</td>"
    "<td>$r.Count</td><td>$r.Memo</td><td>$r.Count.number</td>\n"
    "'if $r.Flag\n"
    "'call mark $r.Name\n"
    "'endif\n"
    "</tr>\n"
    "'next\n"
    "</table>\n"
    "</body></html>\n";

// Method calls by name, the engine's own list operations and the names it
// passes on to an object's Invoke: per row two vector calls, a "RemoveAll", a
// collection call and two names a row object answers itself.
const char kMethodPage[] =
    "'for each $r in $rows\n"
    "'$seen.Add $r.Name\n"
    "'$c = $seen.Contains $r.Mail\n"
    "'$seen.RemoveAll\n"
    "'$h = $rows.GetHead\n"
    "'$r.Mark\n"
    "'$r.Touch $r.Count\n"
    "[$c]\n"
    "'next\n";

// A value list the method page fills and empties row by row.
class SeenList : public HObject, public HArgs {
public:
    void* QueryType(int32_t type) override {
        return type == HTYPE_VECTOR ? static_cast<HVector*>(this) : nullptr;
    }
};

const char kHeader[] = "<h1>Members</h1>\n";

const char kMustachePage[] =
    "<html><head><title>List</title></head><body>\n"
    "{{>header}}\n"
    "<select name=month>\n"
    "{{#months}}<option value={{value}}{{#selected}} selected{{/selected}}>{{name}}</option>{{/months}}\n"
    "</select>\n"
    "<table>\n"
    "{{#rows}}"
    "<tr><td>{{Name}}</td><td>{{Mail}}</td><td>{{Note}}</td>"
    "<td>{{Year}}/{{Month00}}/{{Day00}}</td><td>{{wday}}</td>"
    "<td>{{Count}}</td><td>{{Memo}}</td><td>{{CountNumber}}</td>\n"
    "{{#Flag}}<b>*{{Name}}</b>\n{{/Flag}}"
    "</tr>\n"
    "{{/rows}}"
    "</table>\n"
    "</body></html>\n";

struct Setup {
    std::string dir;
    std::string pagePath;
    std::string methodPagePath;
    SeenList seen;
    std::vector<Row> rows = MakeRows();
    std::vector<RowObject> objects;
    RowCollection* collection = nullptr;
    FILE* sink = nullptr;
    HServer* server = nullptr;
    kainjow::mustache::data data;
    kainjow::mustache::data partials;

    Setup() {
        char name[] = "/tmp/template_bench_XXXXXX";
        dir = mkdtemp(name);
        std::system(("mkdir -p '" + dir + "/page'").c_str());
        pagePath = dir + "/page/BenchList.html";
        std::ofstream(pagePath) << kPage;
        std::ofstream(dir + "/page/BenchHeader.html") << kHeader;
        methodPagePath = dir + "/page/BenchMethods.html";
        std::ofstream(methodPagePath) << kMethodPage;
        HServerContext::Instance().RootDirectory() = (dir + "/").c_str();
        server = new HServer();
        // Made in place: copies of the rows' values made and freed while the
        // vector grew would leave the heap's fast bins full for the first
        // timed load to consolidate.
        objects.reserve(rows.size());
        for (const Row& r : rows) objects.emplace_back(&r);
        collection = new RowCollection(&objects);
        sink = std::fopen("/dev/null", "w");
        HPageOutput::Instance().SetStream(sink);

        using kainjow::mustache::data;
        data rowList{data::type::list};
        static const char* const kWday[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        for (const Row& r : rows) {
            data row;
            char buffer[32];
            row.set("Name", r.name);
            row.set("Mail", r.mail);
            row.set("Note", r.note);
            row.set("Memo", r.memo);
            row.set("Year", std::to_string(r.date.year));
            std::snprintf(buffer, sizeof buffer, "%02d", r.date.month);
            row.set("Month00", std::string(buffer));
            std::snprintf(buffer, sizeof buffer, "%02d", r.date.day);
            row.set("Day00", std::string(buffer));
            row.set("wday", std::string(kWday[r.date.GetWeekday()]));
            row.set("Count", std::to_string(r.count));
            std::snprintf(buffer, sizeof buffer, "%d,%03d", r.count / 1000, r.count % 1000);
            row.set("CountNumber", r.count >= 1000 ? std::string(buffer) : std::to_string(r.count));
            row.set("Flag", r.flag ? data::type::bool_true : data::type::bool_false);
            rowList.push_back(row);
        }
        data months{data::type::list};
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        for (int m = 1; m <= 12; ++m) {
            data month;
            month.set("value", std::to_string(m));
            month.set("name", std::string(kMonths[m - 1]));
            month.set("selected", m == 3 ? data::type::bool_true : data::type::bool_false);
            months.push_back(month);
        }
        this->data.set("rows", rowList);
        this->data.set("months", months);
        this->data.set("header", data(kainjow::mustache::partial([] { return std::string(kHeader); })));
    }
};

Setup& Fixture() {
    static Setup* setup = new Setup();
    return *setup;
}

// The page's subs live in the sub map from the parse on, so the context is
// not reset between runs.
void PrepareRun(Setup& s) {
    SetVariableObject("rows", s.collection);
    SetVariableObject("seen", &s.seen);
    HValue month(3);
    SetVariableValue("month", month);
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void Report(benchmark::State& state, double ours, double peer, double goal) {
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_pages_per_s"] = n / ours;
    state.counters["peer_pages_per_s"] = n / peer;
    state.counters["ratio"] = ours / peer;
    state.counters["goal"] = goal;
}

// Each parse registers the page's sub; the sub map is emptied before the
// next one, outside the timing, as the end of a request does (the root's sub
// entry left behind is deleted by the next load without reading its sub).
// Kept, every earlier definition would stay alive on the map's side list (the
// first definition of a name wins): the process grew by about 1 KiB a parse,
// 500 MB in a 6-second run, and the parse paid page faults no request pays.
void BM_ParsePage(benchmark::State& state) {
    Setup& s = Fixture();
    double ours = 0, peer = 0;
    for (auto _ : state) {
        HScriptSubMap::ClearAll();
        auto t0 = std::chrono::steady_clock::now();
        HStdioFile file;
        file.Open(s.pagePath.c_str(), HFile::ModeRead | HFile::TypeText);
        HScript::Instance().Load(&file);
        file.Close();
        auto t1 = std::chrono::steady_clock::now();
        kainjow::mustache::mustache page{std::string(kMustachePage)};
        benchmark::DoNotOptimize(page.is_valid());
        auto t2 = std::chrono::steady_clock::now();
        ours += Seconds(t1 - t0);
        peer += Seconds(t2 - t1);
    }
    Report(state, ours, peer, 1.5);
}
BENCHMARK(BM_ParsePage)->Unit(benchmark::kMicrosecond);

void BM_RenderPage(benchmark::State& state) {
    Setup& s = Fixture();
    HStdioFile file;
    file.Open(s.pagePath.c_str(), HFile::ModeRead | HFile::TypeText);
    HScript::Instance().Load(&file);
    file.Close();
    kainjow::mustache::mustache page{std::string(kMustachePage)};
    double ours = 0, peer = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        PrepareRun(s);
        auto t0 = std::chrono::steady_clock::now();
        HScript::Instance().Run();
        std::fflush(s.sink);
        auto t1 = std::chrono::steady_clock::now();
        std::string out = page.render(s.data);
        std::fwrite(out.data(), 1, out.size(), s.sink);
        std::fflush(s.sink);
        auto t2 = std::chrono::steady_clock::now();
        bytes = out.size();
        ours += Seconds(t1 - t0);
        peer += Seconds(t2 - t1);
    }
    state.counters["peer_bytes"] = static_cast<double>(bytes);
    Report(state, ours, peer, 1.5);
}
BENCHMARK(BM_RenderPage)->Unit(benchmark::kMillisecond);

// The same page run from its compiled file (image load, check and sub
// registration included) against its text form (parse included), in one run.
// The sub map and the compiled images are emptied between runs, as the end
// of a request does, outside the timing.
void BM_CompiledPage(benchmark::State& state) {
    Setup& s = Fixture();
    {
        HStdioFile file;
        file.Open(s.pagePath.c_str(), HFile::ModeRead | HFile::TypeText);
        HScript::Instance().Load(&file);
        file.Close();
        PrepareRun(s);
        HScript::Instance().Run();
        HScript::Instance().CompilePending("BenchList");
    }
    double compiled = 0, text = 0;
    for (auto _ : state) {
        HScriptSubMap::ClearAll();
        HScript::Instance().ReleaseCompiled();
        PrepareRun(s);
        auto t0 = std::chrono::steady_clock::now();
        HStdioFile file;
        file.Open(s.pagePath.c_str(), HFile::ModeRead | HFile::TypeText);
        HScript::Instance().Load(&file);
        file.Close();
        HScript::Instance().Run();
        std::fflush(s.sink);
        auto t1 = std::chrono::steady_clock::now();
        HScriptSubMap::ClearAll();
        HScript::Instance().ReleaseCompiled();
        PrepareRun(s);
        auto t2 = std::chrono::steady_clock::now();
        if (!HScript::Instance().RunCompiled("BenchList")) state.SkipWithError("no compiled file");
        std::fflush(s.sink);
        auto t3 = std::chrono::steady_clock::now();
        text += Seconds(t1 - t0);
        compiled += Seconds(t3 - t2);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["compiled_pages_per_s"] = n / compiled;
    state.counters["text_pages_per_s"] = n / text;
    state.counters["speedup"] = text / compiled;
    state.counters["goal"] = 1.5;
}
BENCHMARK(BM_CompiledPage)->Unit(benchmark::kMillisecond);

// 6,000 method calls per page (six per row), parsed once and run each time.
void BM_MethodCalls(benchmark::State& state) {
    Setup& s = Fixture();
    HStdioFile file;
    file.Open(s.methodPagePath.c_str(), HFile::ModeRead | HFile::TypeText);
    HScript::Instance().Load(&file);
    file.Close();
    double seconds = 0;
    for (auto _ : state) {
        PrepareRun(s);
        auto t0 = std::chrono::steady_clock::now();
        HScript::Instance().Run();
        std::fflush(s.sink);
        seconds += Seconds(std::chrono::steady_clock::now() - t0);
    }
    state.counters["calls_per_s"] = static_cast<double>(state.iterations()) * kRows * 6 / seconds;
}
BENCHMARK(BM_MethodCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
