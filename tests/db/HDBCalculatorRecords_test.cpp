// Recalculation over the record map of a database: pages of 1000 records
// through its row set, each ending with the file's commit, and the field
// settings recalculating a changed Calc field in every record; the stored
// results are checked by a Python recomputation from the file.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "db/HDBCalculator.h"
#include "db/HDBFieldSettings.h"

using namespace db_test;
using test_components::CommandOutput;

namespace {

class CalculatorRecordsTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        RegisterDBCalculatorServices();
    }
    uint32_t NumberField(int32_t decimals) {
        const uint32_t fid = AddField("Number", false);
        Field(fid)->SetInt("Decimal", decimals);
        return fid;
    }
    // The file's records recomputed in Python: "ok", or what differed.
    std::string Check(uint32_t fa, uint32_t fb, uint32_t fc, int da, int db, int dc,
                      const char* op) {
        std::ostringstream command;
        command << "python3 '" << SourceDir() << "/tests/db/calc_oracle.py' records '"
                << DatabaseFile(did_) << "' " << fa << ' ' << fb << ' ' << fc << ' ' << da << ' '
                << db << ' ' << dc << ' ' << op;
        const std::string out = CommandOutput(command.str());
        return out.rfind("checked 2500 mismatches 0\n", 0) == 0 ? "ok" : out;
    }
};

TEST_F(CalculatorRecordsTest, PagesOfTheRecordMap) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    const uint32_t a = NumberField(2);
    const uint32_t b = NumberField(1);
    const uint32_t c = AddField("Calc", false);
    Field(c)->SetInt("Decimal", 1);
    HDBCalculator* calc = HDBCalculator::GetOrCreate(Field(c));
    calc->SetString("CalcType", "Operation");
    calc->SetDWord("Operand1", a);
    calc->SetDWord("Operand2", b);
    calc->SetString("Operator", "Plus");
    MakeRecords(1, 2500, [&](uint32_t n, HDBRecord* record) {
        if (n % 7 != 0) record->SetItem(a, HValue((n * 37 % 1000) / 8.0));
        record->SetItem(b, HValue((n % 113) * 0.35));
    });
    CommitRun();

    std::vector<uint32_t> heads;
    uint32_t head = 0;
    do {
        ReloadProbe probe;
        probe.Arm(RecordNumber(head == 0 ? 1 : head));
        head = HDBCalculator::RecalculateStep(did_, head, {c});
        heads.push_back(head);
        EXPECT_TRUE(probe.Reloaded()) << "the page before " << head << " was not committed";
    } while (head != 0 && heads.size() < 10);
    // Three pages in the map's own order (newest first or oldest first).
    ASSERT_EQ(3u, heads.size());
    EXPECT_EQ(0u, heads.back());
    EXPECT_EQ(1000u, heads[0] > heads[1] ? heads[0] - heads[1] : heads[1] - heads[0]);
    system_->Commit();
    system_->Close();
    EXPECT_EQ("ok", Check(a, b, c, 2, 1, 1, "Plus"));

    // The field settings recalculate a changed calculation through their
    // slot, over every page.
    Restart();
    HCGIArgs& args = GetCGIArgs();
    args.RemoveAll();
    const std::pair<const char*, std::string> values[] = {
        {"Name", "C"},       {"CalcType", "Operation"}, {"Operand1", std::to_string(a)},
        {"Operator", "Minus"}, {"Operand2", std::to_string(b)}, {"Decimal", "1"}};
    for (const auto& [name, value] : values) args.Add(name)->value.SetText(value.c_str());
    ModifyField(did_, c, args);
    system_->Commit();
    system_->Close();
    EXPECT_EQ("ok", Check(a, b, c, 2, 1, 1, "Minus"));
}

}  // namespace
