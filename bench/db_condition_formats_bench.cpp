// Conditional formats of a list-view column against SQLite in the same
// run: five rules (text CO, number GR, creation time ThisMonth, creator
// with the signed-in user, a relation field EQ through its related field)
// matched against every record of a 10^5-record database, walking the
// record map each time; the peer evaluates the same five tests as
// CASE WHEN ... END columns over the same rows (the relation as a join on
// the key). The rules are loaded once, so each builds its condition once.
// Ratio = ours / SQLite.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "DBBenchInstallation.h"
#include "db/HDBConditionFormat.h"
#include "db/HDBHelpers.h"
#include "db/HDBValueGetter.h"
#include "db/HDBView.h"
#include "odb/HRelation.h"

namespace {

using Clock = std::chrono::steady_clock;

// The common source of both stores: Installation writes each row as a record and Peer inserts it
// into its table, so that the hit counts can be compared.
struct Row {
    std::string text;
    int number = 0;
    int ageDays = 0;
    std::string creator;
};

std::vector<Row> MakeRows(int n) {
    // The fixed seed gives the same rows in every run. Each row takes four draws in this order, so
    // adding or moving a draw changes all the rows after it.
    std::mt19937 random(4711);
    std::vector<Row> rows(static_cast<size_t>(n));
    for (Row& row : rows) {
        row.text = "item " + std::to_string(random() % 1000000) + " note";
        // Ranges from -100 to 1899. The number rule asks for more than 900, which 999 of the 2000
        // possible values meet, about half the rows.
        row.number = static_cast<int>(random() % 2000) - 100;
        row.ageDays = static_cast<int>(random() % 90);
        // About a quarter of the rows carry the name given to the user that SignIn signs in; these
        // are the ones the creator rule is to match.
        row.creator = random() % 4 == 0 ? "Taro" : "Hanako";
    }
    return rows;
}

class Installation : public DBBenchInstallation {
public:
    explicit Installation(const std::vector<Row>& rows)
        : DBBenchInstallation("condition_formats_bench", [this] { Services(); }) {
        HObject* users = system->GetObject("Users");
        HObject* user = NewObjectOfClass("User", users);
        AsCollection(users)->Add(user);
        user->SetString("Name", "Taro");
        // The ID is kept rather than the pointer, because SignIn looks the user up again after the
        // restarts below.
        userID = user->GetOID();
        text = AddField("String");
        number = AddField("Number");
        relation = AddField("Relation");
        HObject* inner = HDBDatabase::GetInner(did, 0);
        // The relation looks this database's own text field up in the
        // same record.
        HObject* definition = GetOrCreateChild(inner, "FieldRelation", HTYPE_TARGET, "Object");
        GetOrCreateRelation(definition, "LookupFields", 2, "LookupRelation", "Relation");
        auto* field = AsTarget(HDBField::FindByID(inner, relation));
        // The relation field refers to the text field, and the relatedRecord hook in Services
        // returns the record it was given, so the relation leads back to the same record's text.
        // The peer's join of t with itself on id does the same.
        field->SetDWord("RFID", text);
        field->SetRelation("LookupRelation", AsTarget(definition), "LookupFields", 1);
        vid = CreateDBView(did, "List");
        Restart();
        const int32_t now = system->GetRequestTime();
        AddRecords(static_cast<int>(rows.size()), [&](HRecord* items, int i) {
            // The index counts from 1: record 1 takes rows[0], just as the peer's row with id 1
            // does.
            const Row& row = rows[static_cast<size_t>(i - 1)];
            items->SetItem(text, HValue(row.text.c_str()));
            items->SetItem(number, HValue(row.number));
            auto* record = dynamic_cast<HObject*>(items);
            // The age is turned into seconds before the request time, so 3 days become 259200
            // seconds. Peer computes its ctime column in the same way.
            record->SetTimeStamp("CTime", now - row.ageDays * 86400);
            record->SetString("Creater", row.creator.c_str());
        });
        auto* rules = dynamic_cast<HDBConditionFormats*>(
            GetOrCreateDBViewFieldConditions(did, vid, text));
        // A string names a built-in item of the record, such as CTime, while any other type is
        // taken as a field ID. That is why the field IDs below are passed as integer values.
        auto add = [&](const HValue& fid, const char* expr, const HValue& value) {
            HDBConditionFormat* rule = rules->NewFormat();
            if (fid.GetType() == HValue::TYPE_STRING) {
                rule->SetItem(fid.GetText());
            } else {
                rule->SetFID(fid.GetDWord());
            }
            rule->SetExpr(expr);
            rule->SetCompareValue(value);
            return rule;
        };
        // The order of these five calls must stay that of the columns in Peer's query and of the
        // names in the benchmark, because hits are matched up by position alone.
        add(HValue(static_cast<int32_t>(text)), "CO", HValue("45"));
        add(HValue(static_cast<int32_t>(number)), "GR", HValue(900));
        add(HValue("CTime"), "EQ", HValue("ThisMonth"));
        // No value is given to compare with: the login flag makes the rule use the signed-in user,
        // so SignIn has to run before the first match.
        add(HValue("Creater"), "EQ", HValue())->SetLogin(true);
        // Takes the text of an existing row, so at least one record matches; this needs eight rows
        // or more, here and in Peer.
        add(HValue(static_cast<int32_t>(relation)), "EQ", HValue(rows[7].text.c_str()));
        Restart();
    }
    // The hooks read did when they are called, not when they are installed, so they may be set up
    // before the database ID is known.
    void Services() {
        GetDBLaterServices().relatedInner = [this](HObject*) -> HObject* {
            return HDBDatabase::GetInner(did, 0);
        };
        GetDBApplicationServices().relatedRecord = [](HObject*, HObject*, HObject* record) {
            return record;
        };
    }
    void SignIn() {
        system->SetLoginUser(AsTarget(AsCollection(system->GetObject("Users"))->Lookup(userID)));
    }
    // Per rule, the records it matches; the rules stay loaded in between.
    std::vector<int> Match(std::vector<HDBConditionFormat*>& rules) {
        // One slot more than there are rules: with five rules, hits[0] to hits[4] count matches
        // and hits[5] counts the records walked, which the benchmark reads with back().
        std::vector<int> hits(rules.size() + 1);
        HObject* map = HDBDatabase::GetInner(did, 0)->GetObject("Records");
        map->SetValue("CanIterate", HValue(1));
        HMap* records = AsMap(map);
        for (HIterator* it = records->GetIterator(); it->HasNext();) {
            HObject* record = it->GetNext();
            ++hits[rules.size()];
            // Every rule is tested on every record, with no stop at the first match, since the
            // peer's query also evaluates all five expressions for each row.
            for (size_t r = 0; r < rules.size(); ++r) hits[r] += rules[r]->Match(record) ? 1 : 0;
        }
        return hits;
    }
    // The position of a rule in this vector decides which counter its hits go to. The pointers are
    // fetched once and passed to each Match, so what a rule has built is used again.
    std::vector<HDBConditionFormat*> Rules() {
        std::vector<HDBConditionFormat*> out;
        auto* list = dynamic_cast<HDBConditionFormats*>(GetDBViewFieldConditions(did, vid, text));
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            out.push_back(dynamic_cast<HDBConditionFormat*>(it->GetNext()));
        }
        return out;
    }

    uint32_t userID = 0, text = 0, number = 0, relation = 0, vid = 0;
};

// Holds the same rows in an in-memory table. The query is prepared and bound once in the
// constructor, so Match only runs it.
struct Peer {
    sqlite3* raw = nullptr;
    sqlite3_stmt* query = nullptr;
    Peer(const std::vector<Row>& rows, int32_t now) {
        sqlite3_open(":memory:", &raw);
        sqlite3_exec(raw,
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, text TEXT, num REAL, ctime INTEGER, "
                     "creator TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO t VALUES (?,?,?,?,?)", -1, &insert, nullptr);
        int id = 0;
        for (const Row& row : rows) {
            sqlite3_bind_int(insert, 1, ++id);
            sqlite3_bind_text(insert, 2, row.text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 3, row.number);
            sqlite3_bind_int(insert, 4, now - row.ageDays * 86400);
            sqlite3_bind_text(insert, 5, row.creator.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        // The five tests are summed in one scan that yields a single row. The month test compares
        // year and month in local time: with now on 10 March, ages of 0 to 9 days match. The
        // self-join costs one primary key lookup a row, standing in for following the relation.
        sqlite3_prepare_v2(
            raw,
            "SELECT sum(CASE WHEN instr(t.text, '45') > 0 THEN 1 ELSE 0 END), "
            "sum(CASE WHEN t.num > 900 THEN 1 ELSE 0 END), "
            "sum(CASE WHEN strftime('%Y-%m', t.ctime, 'unixepoch', 'localtime') = "
            "strftime('%Y-%m', ?1, 'unixepoch', 'localtime') THEN 1 ELSE 0 END), "
            "sum(CASE WHEN t.creator = ?2 THEN 1 ELSE 0 END), "
            "sum(CASE WHEN r.text = ?3 THEN 1 ELSE 0 END) "
            "FROM t JOIN t AS r ON r.id = t.id",
            -1, &query, nullptr);
        sqlite3_bind_int(query, 1, now);
        sqlite3_bind_text(query, 2, "Taro", -1, SQLITE_STATIC);
        sqlite3_bind_text(query, 3, rows[7].text.c_str(), -1, SQLITE_TRANSIENT);
    }
    ~Peer() {
        // The statement has to be finalized first, as sqlite3_close refuses to close a connection
        // that still has one.
        sqlite3_finalize(query);
        sqlite3_close(raw);
    }
    std::vector<int> Match() {
        std::vector<int> hits(5);
        // Sums without GROUP BY give exactly one row, so this single step does the whole scan. The
        // reset afterwards keeps the bound values for the next call.
        sqlite3_step(query);
        for (int i = 0; i < 5; ++i) hits[static_cast<size_t>(i)] = sqlite3_column_int(query, i);
        sqlite3_reset(query);
        return hits;
    }
};

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ConditionFormatsAgainstSQLite(benchmark::State& state) {
    const std::vector<Row> rows = MakeRows(static_cast<int>(state.range(0)));
    Installation ours(rows);
    // The peer gets its time from our system's request time, so that record ages and the current
    // month are reckoned from the same clock on both sides.
    Peer peer(rows, ours.system->GetRequestTime());
    ours.SignIn();
    std::vector<HDBConditionFormat*> rules = ours.Rules();
    // One untimed pass each: the rules build their conditions here.
    std::vector<int> hits = ours.Match(rules);
    std::vector<int> peerHits = peer.Match();
    double mine = 0, theirs = 0;
    for (auto _ : state) {
        // The sides run one after the other within each iteration, so a slow spell of the machine
        // tends to touch both. The time the library reports covers the two together; only the
        // ratio sets them apart.
        Clock::time_point start = Clock::now();
        hits = ours.Match(rules);
        mine += Since(start);
        start = Clock::now();
        peerHits = peer.Match();
        theirs += Since(start);
    }
    state.counters["ratio"] = mine / theirs;
    state.counters["records"] = hits.back();
    const char* names[] = {"co", "gr", "month", "login", "relation"};
    for (size_t i = 0; i < 5; ++i) {
        // Both hit counts are reported next to each other, so that a difference in what the two
        // sides matched shows in the output.
        state.counters[std::string(names[i]) + "_hits"] = hits[i];
        state.counters[std::string(names[i]) + "_hits_sqlite"] = peerHits[i];
    }
}
BENCHMARK(BM_ConditionFormatsAgainstSQLite)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
