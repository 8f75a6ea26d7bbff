// The alert handler table: handler codes of the kinds, the row of an
// application name and the dispatch to a row's handler.

#include "QorinObject/Notify/HAlertHandlers.h"

#include <gtest/gtest.h>

#include "QorinObject/Notify/HAlertData.h"
#include "VESKTools/HItems.h"

namespace {

int32_t g_calls = 0;
// -1 is no row of the table, so a handler that was not called cannot be mistaken for one called
// for row 0.
int32_t g_lastRow = -1;

// Answers 1, which the dispatch must hand back, and leaves a "Seen" pair to show that the caller's
// properties reached it.
int32_t Consume(HAlertData*, HProperties* properties, int32_t reserved, int32_t row) {
    ++g_calls;
    g_lastRow = row;
    EXPECT_EQ(reserved, 0);
    if (properties != nullptr) properties->Add("Seen")->value = HValue(1);
    return 1;
}

class AlertHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table is shared by the whole process. It is cleared before and after each test so
        // that no filled slot reaches the next one.
        ClearAlertHandlerTable();
        g_calls = 0;
        g_lastRow = -1;
    }
    void TearDown() override { ClearAlertHandlerTable(); }
};

TEST_F(AlertHandlersTest, KindsMapToTheirHandlerCodes) {
    // The index is the kind and the value its code. Several kinds share a code: 1, 5, 10 and 13
    // all give 2.
    const int32_t expected[] = {1, 2, 3, 4, 1, 2, 5, 3, 6, 1, 2, 3, 7, 2};
    for (int32_t kind = 0; kind < 14; ++kind) {
        EXPECT_EQ(GetAlertHandlerCode(kind), expected[kind]) << kind;
    }
    EXPECT_EQ(GetAlertHandlerCode(-1), 0);
    EXPECT_EQ(GetAlertHandlerCode(14), 0);
}

TEST_F(AlertHandlersTest, RowsAreChosenByTheFixedNamesWithoutCase) {
    const struct {
        const char* name;
        int32_t row;
    } cases[] = {{"Message", 0}, {"message", 0}, {"CALENDAR", 1}, {"Library", 2},
                 {"Other", -1},  {"", -1},       {"Messages", -1}};
    for (const auto& c : cases) EXPECT_EQ(FindAlertHandlerRow(c.name), c.row) << c.name;
    EXPECT_EQ(FindAlertHandlerRow(nullptr), -1);
    // Rows 0 to 2 exist; an index on either side answers null.
    EXPECT_EQ(GetAlertHandlerRow(3), nullptr);
    EXPECT_EQ(GetAlertHandlerRow(-1), nullptr);
}

TEST_F(AlertHandlersTest, DispatchReachesOnlyTheFilledSlotOfTheRow) {
    // The row's own name plays no part in the choice.
    GetAlertHandlerRow(0)->name = "Whatever";
    // A code's slot is the code minus one.
    GetAlertHandlerRow(0)->handlers[1] = Consume;  // code 2
    HInternalAlertData record;
    record.application = "message";
    HProperties properties;
    EXPECT_EQ(CallAlertHandler(&record, 1, &properties), 1);  // "m": code 2
    EXPECT_EQ(g_lastRow, 0);
    EXPECT_NE(properties.Find("Seen", nullptr), nullptr);
    EXPECT_EQ(CallAlertHandler(&record, 13, &properties), 1);  // "rf": code 2 too
    EXPECT_EQ(CallAlertHandler(&record, 0, &properties), 0);   // empty slot
    // Kind 99 is outside the kinds, so it has code 0 and no slot.
    EXPECT_EQ(CallAlertHandler(&record, 99, &properties), 0);
    // Row 1 is found but its slots are empty.
    record.application = "Calendar";
    EXPECT_EQ(CallAlertHandler(&record, 1, &properties), 0);
    EXPECT_EQ(g_calls, 2);
    ClearAlertHandlerTable();
    EXPECT_TRUE(GetAlertHandlerRow(0)->name.IsEmpty());
    record.application = "Message";
    EXPECT_EQ(CallAlertHandler(&record, 1, &properties), 0);
}

}  // namespace
