// Recalculation reads the field definitions and calculators once per page
// and only the operands' values per record. Against the record-by-record
// path (HDBCalculator::Calculate of every field for every record) it must
// store the same records byte for byte: two databases made alike from one
// seed, one recalculated by RecalculateRecords, the other record by record,
// compared row by row in their files.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "VESKTools/HVector.h"
#include "db/HDBCalculator.h"
#include "db/HDBDefs.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "system/HQorinException.h"

using namespace db_test;

namespace {

// Two databases are filled from the same seeded number stream, closed, and their record rows read
// with SQLite; after a restart each is recalculated in its own way and the rows are read again.
// Build returns a Layout whose calcs list gives both recalculations the field IDs in one order.
// Record object IDs have to be gathered while the system is open, the rows after it has committed
// and closed. A second, smaller test covers the error raised for a sum that has no list of fields.
constexpr uint32_t kRecords = 1300;  // two pages of a recalculation

class CalculatorPlannedTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        RegisterDBCalculatorServices();
    }

    // The fields of one database, in list order.
    struct Layout {
        uint32_t n1 = 0, n2 = 0, n3 = 0, text = 0;
        std::vector<uint32_t> calcs;
    };

    HDBField* FieldOf(uint32_t did, uint32_t fid) {
        return HDBField::FindByID(HDBDatabase::GetInner(did, 0), fid);
    }
    uint32_t NumberField(uint32_t did, int32_t decimals) {
        const uint32_t fid = AddFieldTo(did, "Number");
        FieldOf(did, fid)->SetInt("Decimal", decimals);
        return fid;
    }
    // Appends the new ID to layout.calcs, so the order of calls is also the order in which the
    // fields are recalculated. RoundDown is left unset unless asked for, so the default is
    // exercised as well as the setting.
    HDBCalculator* CalcField(uint32_t did, Layout& layout, int32_t decimals, bool roundDown) {
        const uint32_t fid = AddFieldTo(did, "Calc");
        layout.calcs.push_back(fid);
        FieldOf(did, fid)->SetInt("Decimal", decimals);
        HDBCalculator* calc = HDBCalculator::GetOrCreate(FieldOf(did, fid));
        if (roundDown) calc->SetInt("RoundDown", 1);
        return calc;
    }
    // An operand ID of 0 and an empty number both mean "do not store this". Leaving out both for
    // one side gives a calculation that lacks an operand, which some fields below need.
    static void Operation(HDBCalculator* calc, const char* op, uint32_t operand1,
                          const HValue& number1, uint32_t operand2, const HValue& number2) {
        calc->SetString("CalcType", "Operation");
        if (operand1 != 0) calc->SetDWord("Operand1", operand1);
        if (!number1.IsEmpty()) calc->SetValue("Number1", number1);
        if (operand2 != 0) calc->SetDWord("Operand2", operand2);
        if (!number2.IsEmpty()) calc->SetValue("Number2", number2);
        calc->SetString("Operator", op);
    }
    // The list is made even when fids is empty. A sum over an empty list and a sum with no
    // "SumFields" at all are different cases: the second one raises an error.
    static void Sum(HDBCalculator* calc, const std::vector<uint32_t>& fids) {
        calc->SetString("CalcType", "Sum");
        HObject* list = GetOrCreateChild(calc, "SumFields", HTYPE_VECTOR, "Items");
        auto* vector = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
        for (uint32_t id : fids) vector->Add(HValue(static_cast<int32_t>(id)));
    }

    // Fields and records of database did from the seed: the same seed
    // makes the same database.
    Layout Build(uint32_t did, uint32_t seed) {
        // The sequence of std::mt19937 is fixed by its seed, and every pick draws from this one
        // stream. Adding or moving a draw shifts the values after it, though equally in both
        // databases.
        std::mt19937 random(seed);
        // The lower-case "multi" and "Modulo" are here so that both paths have to treat a
        // different spelling and an unusual operator name alike.
        const char* ops[] = {"Plus", "Minus", "Multi", "Div", "multi", "Modulo"};
        auto pick = [&](int n) { return static_cast<int32_t>(random() % n); };
        Layout layout;
        layout.n1 = NumberField(did, pick(4));
        layout.n2 = NumberField(did, pick(4));
        layout.n3 = NumberField(did, pick(4));
        layout.text = AddFieldTo(did, "String");
        Operation(CalcField(did, layout, pick(4), pick(2) == 1), ops[pick(6)], layout.n1,
                  HValue(), layout.n2, HValue());
        // Uses the first Calc field as an operand, so its freshly stored result has to be seen
        // within the same record. The sum after it takes both Calc fields and lengthens the chain.
        Operation(CalcField(did, layout, pick(4), pick(2) == 1), ops[pick(6)], layout.calcs[0],
                  HValue(), layout.n3, HValue());
        Sum(CalcField(did, layout, pick(4), pick(2) == 1),
            {layout.n1, layout.n2, layout.calcs[0], layout.calcs[1]});
        Sum(CalcField(did, layout, pick(4), false), {layout.n1, layout.text});
        Operation(CalcField(did, layout, pick(4), pick(2) == 1), ops[pick(6)], 0,
                  HValue(2.675), layout.n3, HValue());
        // Two constants with the result 1.25, the same for every record. When pick gives one
        // decimal place this is an exact tie, so the rounding rule shows in the stored value.
        Operation(CalcField(did, layout, pick(4), false), "Plus", 0, HValue(1.5), 0,
                  HValue(-0.25));
        Operation(CalcField(did, layout, 2, false), "Plus", 0, HValue(), 0, HValue(3.0));
        // A field may use one before it in the list; a later one is read as
        // no value.
        HDBCalculator* forward = CalcField(did, layout, 2, false);
        Operation(forward, "Plus", 0, HValue(), layout.n1, HValue());
        Sum(CalcField(did, layout, 1, false), {});
        CalcField(did, layout, 1, false)->SetString("CalcType", "Average");
        Operation(CalcField(did, layout, 1, false), "Plus", layout.text, HValue(), layout.n1,
                  HValue());
        // The field that names the later one, now placed after it.
        const uint32_t later = AddFieldTo(did, "Calc");
        // The operand can only be set now, because the field's ID did not exist when forward was
        // made.
        forward->SetDWord("Operand1", later);
        layout.calcs.push_back(later);
        const uint32_t bare = AddFieldTo(did, "Calc");  // no calculator
        layout.calcs.push_back(bare);
        layout.calcs.push_back(layout.n1);  // not calculated: passed over
        layout.calcs.push_back(999999);  // no such field

        // Of eight equally likely draws, one is empty, one zero, one a number as text, one an
        // integer from -100 to 99 and one 1e300, whose square overflows a double. The other three
        // are fractions from -9000 to about 19571.
        auto number = [&]() -> HValue {
            switch (pick(8)) {
                case 0: return HValue();
                case 1: return HValue(0.0);
                case 2: return HValue("12.5");
                case 3: return HValue(static_cast<int32_t>(random() % 200) - 100);
                case 4: return HValue(1e300);
                default: return HValue(static_cast<double>(random() % 200000) / 7.0 - 9000);
            }
        };
        MakeRecordsOf(did, 1, kRecords, [&](uint32_t, HObject* record) {
            HRecord* items = AsRecord(record);
            for (uint32_t fid : {layout.n1, layout.n2, layout.n3}) {
                const HValue value = number();
                // An empty value is passed to SetItem about half of the time and otherwise the
                // item is not touched, so records with both histories occur. The extra pick is
                // drawn only for an empty value.
                if (!value.IsEmpty() || pick(2) == 0) items->SetItem(fid, value);
            }
            if (pick(2) == 0) items->SetItem(layout.text, HValue("w x"));
            // Stored results: none, stale, a text, or what a run stored.
            for (uint32_t fid : layout.calcs) {
                switch (pick(4)) {
                    case 0: items->SetItem(fid, number()); break;
                    case 1: items->SetItem(fid, HValue("old")); break;
                    default: break;
                }
            }
        });
        return layout;
    }

    // The record-by-record path: every field calculated for every record
    // by HDBCalculator::Calculate, stored when it changed.
    void RecalculateOneByOne(uint32_t did, const std::vector<uint32_t>& ids) {
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HObject* fields = inner->GetObject("Fields");
        HMap* map = Map(inner->GetObject("Records"));
        for (uint32_t n = 1; n <= kRecords; ++n) {
            HValue key;
            key.SetDWord(n);
            HRecord* items = AsRecord(map->Lookup(key));
            ASSERT_NE(nullptr, items);
            // The fields are taken in list order within one record, and each result is stored
            // before the next field is calculated, so a later field reads the new value of an
            // earlier one.
            for (uint32_t fid : ids) {
                HDBField* field = HDBField::FindByID(inner, fid);
                if (field == nullptr || field->GetType() != HDBFieldDefs::kCalc) continue;
                const HValue value = HDBCalculator::Calculate(items, fid, fields);
                const HValue& stored = items->GetItem(fid);
                // The type is compared as well as the value, so a stored result of another type
                // counts as changed. Equal results are not written again.
                if (stored.GetType() != value.GetType() || stored.Compare(value) != 0) {
                    items->SetItem(fid, value);
                }
            }
        }
    }

    std::set<int64_t> RecordOIDs(uint32_t did) {
        std::set<int64_t> records;
        HMap* map = Map(HDBDatabase::GetInner(did, 0)->GetObject("Records"));
        for (uint32_t n = 1; n <= kRecords; ++n) {
            HValue key;
            key.SetDWord(n);
            HObject* record = map->Lookup(key);
            // An EXPECT is used because the fatal ASSERT macros of GoogleTest work only in
            // functions that return void.
            EXPECT_NE(nullptr, record);
            if (record != nullptr) records.insert(record->GetOID());
        }
        return records;
    }
    // The stored rows of the records in the file (read with the run's
    // files closed): object ID and bytes.
    static std::vector<std::pair<int64_t, std::string>> Rows(const std::string& file,
                                                             const std::set<int64_t>& records) {
        std::vector<std::pair<int64_t, std::string>> rows;
        sqlite3* db = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(file.c_str(), &db,
                                             SQLITE_OPEN_READONLY, nullptr));
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT oid, object_data FROM vesk_main ORDER BY oid", -1,
                           &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            const char* bytes = static_cast<const char*>(sqlite3_column_blob(select, 1));
            // The table holds other objects too, and those may rightly differ between the
            // databases, for example in their names. Only rows whose object ID belongs to a record
            // are kept.
            if (records.count(sqlite3_column_int64(select, 0)) == 0) continue;
            // SQLite returns a null pointer for a blob of length zero, hence the "" in its place.
            // The explicit length keeps zero bytes inside the data.
            rows.emplace_back(sqlite3_column_int64(select, 0),
                              std::string(bytes != nullptr ? bytes : "",
                                          static_cast<size_t>(sqlite3_column_bytes(select, 1))));
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
        return rows;
    }
};

TEST_F(CalculatorPlannedTest, StoresWhatTheRecordByRecordPathStores) {
    for (const uint32_t seed : {1u, 77u, 4711u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const uint32_t planned = NewDatabase("Planned");
        const uint32_t oneByOne = NewDatabase("One by one");
        const Layout layout = Build(planned, seed);
        const Layout twin = Build(oneByOne, seed);
        // The rows can only be equal when the field IDs in both databases are equal, so this and
        // the checks of object IDs and starting rows come before any recalculation.
        ASSERT_EQ(layout.calcs, twin.calcs);
        CommitRun();
        const std::set<int64_t> records = RecordOIDs(planned);
        ASSERT_EQ(records, RecordOIDs(oneByOne));
        system_->Commit();
        system_->Close();
        const auto before = Rows(DatabaseFile(planned), records);
        ASSERT_EQ(before, Rows(DatabaseFile(oneByOne), records));
        Restart();

        // The 1300 records make one full page of 1000 and a second of 300, so the planned path has
        // to carry on correctly across a page boundary.
        HDBCalculator::RecalculateRecords(planned, layout.calcs);
        RecalculateOneByOne(oneByOne, twin.calcs);
        system_->Commit();
        system_->Close();
        const auto after = Rows(DatabaseFile(planned), records);
        // Guards the comparison below: two empty row lists would be equal too.
        ASSERT_EQ(kRecords, after.size());
        EXPECT_EQ(after, Rows(DatabaseFile(oneByOne), records));
        // The run changed records.
        EXPECT_NE(before, after);
        Restart();
    }
}

TEST_F(CalculatorPlannedTest, SumWithoutListRaisesAsBefore) {
    const uint32_t a = NumberField(did_, 0);
    Layout layout;
    HDBCalculator* calc = CalcField(did_, layout, 0, false);
    // Sets the type directly instead of calling Sum, which would create the list whose absence is
    // tested here.
    calc->SetString("CalcType", "Sum");
    MakeRecordsOf(did_, 1, 3, [&](uint32_t n, HObject* record) {
        AsRecord(record)->SetItem(a, HValue(static_cast<double>(n)));
    });
    CommitRun();
    // Stays 0 when nothing is thrown, so a missing exception fails the check as a wrong code does.
    // HDBCalculator::Calculate raises the same 13863 for a single record.
    int32_t code = 0;
    try {
        HDBCalculator::RecalculateRecords(did_, layout.calcs);
    } catch (const HServerException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(13863, code);
}

}  // namespace
