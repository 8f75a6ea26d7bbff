// The default top-page layout: columns of portlets under "Tamvik" >
// "TopPage" > "Layout", adding, removing and moving portlets, and the
// ordering of the three lower columns checked against a Python model.

#include "system/HTopPageLayout.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "VESKTools/HDWordArray.h"
#include "maillib/PythonOracle.h"
#include "odb/HCollection.h"
#include "system/HSystemSettings.h"

using namespace settings_test;

namespace {

class TopPageLayoutTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        MakeSystem();
    }
    HCollection* Column(const char* name) {
        HObject* list = GetTopPageLayout()->GetObject(name);
        return list == nullptr ? nullptr
                               : static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
    }
    // The object IDs of a column in list order.
    std::vector<uint32_t> IDs(const char* name) {
        std::vector<uint32_t> out;
        HCollection* column = Column(name);
        if (column == nullptr) return out;
        for (HIterator* it = column->GetIterator(); it->HasNext();) out.push_back(it->GetNext()->GetOID());
        return out;
    }
};

TEST_F(TopPageLayoutTest, LayoutObjectIsMadeOnceAndResetDropsIt) {
    HObject* layout = GetTopPageLayout();
    ASSERT_NE(nullptr, layout);
    EXPECT_EQ(layout, GetTopPage()->GetObject("Layout"));
    EXPECT_EQ(layout, GetDefaultTopPageLayout());
    const uint32_t id = AddLayoutItem("Left", "Link", false);
    ASSERT_NE(0u, id);
    ResetTopPageLayout();
    EXPECT_EQ(nullptr, GetTopPage()->GetObject("Layout"));
    EXPECT_TRUE(IDs("Left").empty());  // a new, empty layout
}

TEST_F(TopPageLayoutTest, AddLayoutItem) {
    const struct {
        const char* column;
        const char* type;
        bool hidden;
        bool made;
        const char* storedColumn;
        bool storedHidden;
    } cases[] = {
        {"left", "schedule", true, true, "Left", true},
        {"Left", "Schedule", false, true, "Left", false},
        {"TOP", "whatsnew", true, true, "Top", false},  // only "Schedule" hides
        {"Middle", "Library", false, true, "Middle", false},
        {"right", "SchedulePersonWeek", true, true, "Right", false},
        {"Bottom", "Link", false, false, "", false},
        {"Left", "Weather", false, false, "", false},
        {"Left", "", false, false, "", false},
        {"", "Link", false, false, "", false},
        {nullptr, "Link", false, false, "", false},
        {"Left", nullptr, false, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column ? c.column : "(null)") + "/" + (c.type ? c.type : "(null)"));
        const uint32_t id = AddLayoutItem(c.column, c.type, c.hidden);
        if (!c.made) {
            EXPECT_EQ(0u, id);
            continue;
        }
        ASSERT_NE(0u, id);
        ASSERT_FALSE(IDs(c.storedColumn).empty());
        EXPECT_EQ(id, IDs(c.storedColumn).back());
        HObject* item = Column(c.storedColumn)->Lookup(id);
        EXPECT_STREQ(c.type, item->GetValue("Type").GetText());  // kept as written
        EXPECT_EQ(c.storedHidden ? 1 : 0, item->GetValue("IsHidden").GetInt());
        EXPECT_EQ(c.storedHidden, !item->GetValue("IsHidden").IsEmpty());
    }
    // Refused adds made no column.
    EXPECT_EQ(nullptr, GetTopPageLayout()->GetObject("Bottom"));
    // All 24 types are accepted, in any case.
    for (int32_t i = 0; i < kPortletTypeCount; ++i) {
        std::string lower = kPortletTypes[i];
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(0u, AddLayoutItem("Top", lower.c_str(), false)) << lower;
    }
}

TEST_F(TopPageLayoutTest, RemoveAndMove) {
    const uint32_t a = AddLayoutItem("Left", "Link", false);
    const uint32_t b = AddLayoutItem("Left", "ToDo", false);
    const uint32_t c = AddLayoutItem("Right", "Notify", false);

    EXPECT_FALSE(RemoveLayoutItem(nullptr, a));
    EXPECT_FALSE(RemoveLayoutItem("Right", a));
    EXPECT_FALSE(RemoveLayoutItem("Other", a));  // any name: an empty list
    EXPECT_NE(nullptr, GetTopPageLayout()->GetObject("Other"));

    EXPECT_FALSE(MoveLayoutItem(nullptr, a, "Right"));
    EXPECT_FALSE(MoveLayoutItem("Left", a, nullptr));
    EXPECT_TRUE(MoveLayoutItem("Left", 999999, "left"));  // same column: true at once
    EXPECT_FALSE(MoveLayoutItem("Middle", a, "Right"));   // not held there
    // A column the page does not show is no target: the portlet stays.
    EXPECT_FALSE(MoveLayoutItem("Left", a, "Bottom"));
    EXPECT_FALSE(MoveLayoutItem("Other", a, "Right"));
    EXPECT_EQ(nullptr, GetTopPageLayout()->GetObject("Bottom"));
    EXPECT_EQ((std::vector<uint32_t>{a, b}), IDs("Left"));
    EXPECT_TRUE(MoveLayoutItem("LEFT", a, "Right"));
    EXPECT_EQ((std::vector<uint32_t>{b}), IDs("Left"));
    EXPECT_EQ((std::vector<uint32_t>{c, a}), IDs("Right"));
    // The moved portlet keeps its object and values.
    EXPECT_STREQ("Link", Column("Right")->Lookup(a)->GetValue("Type").GetText());

    EXPECT_TRUE(RemoveLayoutItem("right", c));
    EXPECT_EQ((std::vector<uint32_t>{a}), IDs("Right"));
}

// The ordering rule as written for the pages, in Python: the model reads the
// columns and arrays and prints the columns afterwards.
// The ordering rule as written for the pages, in Python: the model reads
// rounds of seven lines (four columns, three arrays) and prints, per round,
// the four columns afterwards.
const char kOrderModel[] = R"PY(
import sys
lines = open(sys.argv[1]).read().split("\n")
names = ["Top", "Left", "Middle", "Right"]
order = ["Left", "Middle", "Right"]
for start in range(0, len(lines) - 1, 7):
    cols = {n: [int(x) for x in lines[start + i].split()] for i, n in enumerate(names)}
    arrays = [[int(x) for x in lines[start + 4 + i].split()] for i in range(3)]
    for name, ids in zip(order, arrays):
        for oid in ids:
            if oid in cols[name]:
                cols[name].remove(oid); cols[name].append(oid); continue
            for other in order:
                if other != name and oid in cols[other]:
                    cols[other].remove(oid); cols[name].append(oid); break
    for n in names:
        print(" ".join(str(x) for x in cols[n]))
)PY";

TEST_F(TopPageLayoutTest, SetLayoutOrderAgreesWithModel) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 missing";
    std::mt19937 random(40);
    std::ostringstream input, actual;
    for (int32_t round = 0; round < 40; ++round) {
        ResetTopPageLayout();
        std::vector<uint32_t> all;
        for (const char* column : kLayoutColumns) {
            const int32_t count = static_cast<int32_t>(random() % 5);
            for (int32_t i = 0; i < count; ++i) all.push_back(AddLayoutItem(column, "Link", false));
        }
        HDWordArray arrays[3];
        for (const char* column : kLayoutColumns) {
            for (uint32_t id : IDs(column)) input << id << " ";
            input << "\n";
        }
        for (HDWordArray& array : arrays) {
            const int32_t count = static_cast<int32_t>(random() % 6);
            for (int32_t i = 0; i < count; ++i) {
                // Mostly IDs of the layout (from any column, "Top" included),
                // now and then one that is nowhere.
                const uint32_t id = all.empty() || random() % 7 == 0
                                        ? 900000 + static_cast<uint32_t>(random() % 5)
                                        : all[random() % all.size()];
                array.Add(id);
                input << id << " ";
            }
            input << "\n";
        }
        SetLayoutOrder(&arrays[0], &arrays[1], &arrays[2]);
        for (const char* column : kLayoutColumns) {
            std::string line;
            for (uint32_t id : IDs(column)) line += (line.empty() ? "" : " ") + std::to_string(id);
            actual << line << "\n";
        }
    }
    bool ok = false;
    const std::string expected = oracle::RunPython(kOrderModel, input.str(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(expected, actual.str()) << "input:\n" << input.str();
}

TEST_F(TopPageLayoutTest, SetLayoutOrderLeavesTopAlone) {
    const uint32_t top = AddLayoutItem("Top", "WhatsNew", false);
    const uint32_t left1 = AddLayoutItem("Left", "Link", false);
    const uint32_t left2 = AddLayoutItem("Left", "ToDo", false);
    const uint32_t right = AddLayoutItem("Right", "Notify", false);
    HDWordArray left, middle;
    left.Add(top);
    left.Add(left1);
    middle.Add(right);
    SetLayoutOrder(&left, &middle, nullptr);
    EXPECT_EQ((std::vector<uint32_t>{top}), IDs("Top"));
    EXPECT_EQ((std::vector<uint32_t>{left2, left1}), IDs("Left"));
    EXPECT_EQ((std::vector<uint32_t>{right}), IDs("Middle"));
    EXPECT_TRUE(IDs("Right").empty());
}

}  // namespace
