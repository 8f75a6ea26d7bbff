// Converting the stored values of a field whose type changes: page by page
// over the record map, each page committed with reload, with the text forms
// of the value texts.

#include <gtest/gtest.h>

#include <string>

#include "DBRecordSupport.h"
#include "VESKTools/HDate.h"
#include "db/HDBDefs.h"
#include "db/HDBFieldSettings.h"

using namespace db_test;

namespace {

using T = HDBFieldDefs;

// Runs ConvertFieldValues over committed records and reads the converted values back. ConvertAll
// feeds the position from one call into the next, and a ReloadProbe notes for each call whether
// the record map was reloaded. The tests commit once before converting and again before they look
// at the values.
class FieldConversionTest : public RecordsFixture {
protected:
    // Runs the conversion to its end; answers the number of calls.
    int32_t ConvertAll(uint32_t fid, int32_t from, int32_t to, std::vector<bool>* reloads) {
        uint32_t position = 0;
        int32_t calls = 0;
        ReloadProbe probe;
        // Position 0 both starts the conversion and reports its end, so the body must run before
        // the test. The limit of ten calls stops a position that never returns to 0.
        do {
            // Armed anew for each call, so that an entry in reloads speaks for that page alone.
            probe.Arm(Records());
            position = ConvertFieldValues(did_, fid, from, to, -1, position);
            if (reloads != nullptr) reloads->push_back(probe.Reloaded());
            ++calls;
        } while (position != 0 && calls < 10);
        return calls;
    }
};

TEST_F(FieldConversionTest, StringToNumberInCommittedPages) {
    const uint32_t fid = AddField("String", false);
    MakeRecords(1, 2500, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(fid, HValue(n % 2 == 0 ? "12.50" : "abc"));
    });
    CommitRun();
    std::vector<bool> reloads;
    EXPECT_EQ(3, ConvertAll(fid, T::kString, T::kNumber, &reloads));
    EXPECT_EQ((std::vector<bool>{true, true, true}), reloads);
    CommitRun();
    // The numbers take both ends and the records around 1000. Even ones held "12.50" and become
    // 12.5; odd ones held "abc", which becomes the real 0.0 and does not stay text.
    for (uint32_t n : {1u, 2u, 999u, 1000u, 1001u, 2499u, 2500u}) {
        const HValue& value = RecordNumber(n)->GetItem(fid);
        EXPECT_EQ(HValue::TYPE_REAL, value.GetType()) << n;
        EXPECT_DOUBLE_EQ(n % 2 == 0 ? 12.5 : 0.0, value.GetReal()) << n;
    }
}

TEST_F(FieldConversionTest, NumbersAndDatesBecomeTheirTexts) {
    const uint32_t number = AddField("Number", false);
    Field(number)->SetInt("Decimal", 2);
    const uint32_t date = AddField("Date", false);
    MakeRecords(1, 3, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(number, HValue(static_cast<double>(n + 2)));  // stored as reals
        HDate day;
        day.year = 2024;
        day.month = 2;
        day.day = static_cast<uint8_t>(8 + n);
        record->SetItem(date, HValue(day));
    });
    CommitRun();
    EXPECT_EQ(1, ConvertAll(number, T::kNumber, T::kString, nullptr));
    EXPECT_EQ(1, ConvertAll(date, T::kDate, T::kString, nullptr));
    CommitRun();
    // Record 1 held 1 + 2 = 3.0, and Decimal 2 gives it two places. Its day is 8 + 1 = 9, written
    // without a leading zero.
    EXPECT_STREQ("3.00", RecordNumber(1)->GetItem(number).GetText());
    EXPECT_STREQ("5.00", RecordNumber(3)->GetItem(number).GetText());
    EXPECT_STREQ("2024/2/9", RecordNumber(1)->GetItem(date).GetText());
    EXPECT_STREQ("2024/2/11", RecordNumber(3)->GetItem(date).GetText());
}

}  // namespace
