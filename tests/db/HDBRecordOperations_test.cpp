// Record operations over a temporary database: record numbers, change
// stamps, hidden values, request inputs and numbering fields.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DBRecordSupport.h"
#include "TestComponents.h"
#include "db/HDBRecordOperations.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"

using namespace db_test;

namespace {

// Checks how records are numbered, stamped with their last change and filled from request
// arguments, and how numbering fields are assigned and reformatted. Most tests make a field and a
// record, pass arguments built by Args and F, and read the record back. Code reduces a refusal to
// its error number, with 0 for success. StoredRows looks at the database file from outside, for
// effects the loaded objects would not show.
class RecordOperationsTest : public RecordsFixture {
protected:
    static int32_t Code(const std::function<void()>& call) {
        try {
            call();
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }
    // Replaces the whole request, so an argument that is not listed is truly missing. The
    // reference is to the one global object; a second call changes what an earlier result shows.
    static HCGIArgs& Args(const std::vector<std::pair<std::string, const char*>>& values) {
        HCGIArgs& args = GetCGIArgs();
        args.RemoveAll();
        for (const auto& [name, value] : values) args.Add(name.c_str())->value = HValue(value);
        return args;
    }
    // Builds argument names from a field ID: for field 12, %d_Alias gives 12_Alias and EditMode%d
    // gives EditMode12.
    static std::string F(uint32_t fid, const char* format) {
        HString name;
        name.Format(format, static_cast<int>(fid));
        return name.GetText();
    }
    // Rows of the database file's object table, read by the sqlite3 module
    // after the run's commit.
    int64_t StoredRows() {
        // The count is taken by another process, which sees only what has been committed.
        CommitRun();
        const std::string out = test_components::CommandOutput(
            "python3 -c \"import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("
            "'SELECT count(*) FROM vesk_main').fetchone()[0])\" '" +
            DatabaseFile(did_) + "' 2>&1");
        // Error output is merged into the text. A message that does not start with a number
        // converts to 0, so the check fails and prints it.
        EXPECT_GT(std::atoll(out.c_str()), 0) << out;
        return std::atoll(out.c_str());
    }
};

TEST_F(RecordOperationsTest, RecordNumbersOnlyGrow) {
    HObject* inner = Inner();
    // The highest number is 999999999. The next record just fits, the one after is refused with
    // 13727, and the refusal leaves LastNumber as it was.
    inner->SetInt("LastNumber", 999999998);
    EXPECT_EQ(999999999, CreateDBRecordInDatabase(inner, 0)->GetValue("RNumber").GetInt());
    EXPECT_EQ(13727, Code([&] { CreateDBRecordInDatabase(inner, 0); }));
    EXPECT_EQ(999999999, inner->GetValue("LastNumber").GetInt());

    inner->SetInt("LastNumber", 10);
    // An explicit number above the counter lifts it, here from 10 to 50, so the next automatic
    // number is 51.
    HDBRecord* fifty = CreateDBRecordInDatabase(inner, 50);
    EXPECT_EQ(50, fifty->GetValue("RNumber").GetInt());
    EXPECT_EQ(50, inner->GetValue("LastNumber").GetInt());
    EXPECT_EQ(51, CreateDBRecordInDatabase(inner, 0)->GetValue("RNumber").GetInt());
    EXPECT_EQ(fifty, FindDBRecordInInner(inner, 50));
    EXPECT_EQ(12, CreateDBRecordInDatabase(inner, 12)->GetValue("RNumber").GetInt());
    EXPECT_EQ(51, inner->GetValue("LastNumber").GetInt());  // a lower number keeps it

    // One value is just past the upper limit, the other is negative.
    for (int32_t bad : {1000000000, -3}) {
        EXPECT_EQ(13727, Code([&] { CreateDBRecordInDatabase(inner, bad); })) << bad;
    }
    // A negative stored counter gives 101, unlike a bad number asked for by the caller, which
    // gives 13727.
    inner->SetInt("LastNumber", -1);
    EXPECT_EQ(101, Code([&] { CreateDBRecordInDatabase(inner, 0); }));
    inner->SetInt("LastNumber", 51);
}

TEST_F(RecordOperationsTest, AnExplicitNumberInUseMakesNothing) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    CreateDBRecordInDatabase(Inner(), 7);
    // Row counts before and after the refused call must agree: the duplicate has to be noticed
    // before an object row is written, or an unused row would remain in the file.
    const int64_t before = StoredRows();
    EXPECT_EQ(13727, Code([&] { CreateDBRecordInDatabase(Inner(), 7); }));
    EXPECT_EQ(before, StoredRows());
    EXPECT_EQ(1, Count(Records()));
}

TEST_F(RecordOperationsTest, TouchStampsAndMovesTheRecordInWhatsNew) {
    HObject* inner = Inner();
    HDBRecord* record = CreateDBRecordInDatabase(inner, 0);
    SignIn(0);
    TouchRecordModified(inner, record, true);
    const int32_t now = system_->GetRequestTime();
    EXPECT_EQ(now, record->GetValue("MTime").GetInt());
    EXPECT_EQ(UserID(0), record->GetValue("MID").GetDWord());
    EXPECT_STREQ("Taro", record->GetValue("Modifier").GetText());
    HMap* whatsNew = Map(inner->GetObject("WhatsNew"));
    ASSERT_NE(nullptr, whatsNew);
    // WhatsNew is keyed by change time with the record's object ID as value, so its key has to
    // equal the record's MTime.
    EXPECT_EQ(1, whatsNew->Contains(record->GetValue("MTime"), record->GetOID()));

    // A later change moves the entry; nobody signed in removes the stamp.
    HValue old;
    old.SetTimeStamp(now - 100);
    // The entry and the record's MTime are set back by 100 seconds together. The next touch takes
    // the old entry out by the old time, so the two must agree.
    ASSERT_EQ(1, whatsNew->ChangeKey(HValue(record->GetValue("MTime")), record->GetOID(), old));
    record->SetValue("MTime", old);
    SignOut();
    TouchRecordModified(inner, record, false);
    EXPECT_TRUE(record->GetValue("MID").IsEmpty());
    EXPECT_TRUE(record->GetValue("Modifier").IsEmpty());
    // Still one entry: the record moved to its new time and was not listed a second time.
    EXPECT_EQ(1, Count(dynamic_cast<HObject*>(whatsNew)));
    EXPECT_EQ(1, whatsNew->Contains(record->GetValue("MTime"), record->GetOID()));
}

TEST_F(RecordOperationsTest, HiddenValuesAndEditModes) {
    const uint32_t fid = AddField("URL", false);
    HDBRecord* record = CreateDBRecordInDatabase(Inner(), 0);
    EXPECT_TRUE(HDBRecord::GetHiddenValue(record, fid).IsEmpty());
    HDBRecord::RemoveHiddenValue(record, fid);  // nothing to remove
    HDBRecord::SetHiddenValue(record, fid, HValue("alias"));
    EXPECT_STREQ("alias", HDBRecord::GetHiddenValue(record, fid).GetText());

    // The request has no alias argument, so the earlier hidden value is removed and does not stay
    // beside the new address.
    SetRecordItemAndAliasFromInput(record, fid, Args({{F(fid, "%d"), "http://x"}}), false);
    EXPECT_STREQ("http://x", record->GetItem(fid).GetText());
    EXPECT_TRUE(HDBRecord::GetHiddenValue(record, fid).IsEmpty());
    SetRecordItemAndAliasFromInput(
        record, fid, Args({{F(fid, "%d"), "http://y"}, {F(fid, "%d_Alias"), "Y"}}), false);
    EXPECT_STREQ("Y", HDBRecord::GetHiddenValue(record, fid).GetText());

    // Edit mode 1 puts the text into the hidden value and empties the visible item; mode 0 does
    // the reverse. The side not written is emptied, so no old text survives a change of mode.
    SetRecordItemWithEditMode(record, Field(fid), Args({{F(fid, "%d"), "v"}, {F(fid, "EditMode%d"), "1"}}));
    EXPECT_STREQ("v", HDBRecord::GetHiddenValue(record, fid).GetText());
    EXPECT_STREQ("", record->GetItem(fid).GetText());
    SetRecordItemWithEditMode(record, Field(fid), Args({{F(fid, "%d"), "w"}, {F(fid, "EditMode%d"), "0"}}));
    EXPECT_STREQ("w", record->GetItem(fid).GetText());
    EXPECT_STREQ("", HDBRecord::GetHiddenValue(record, fid).GetText());

    // A missing argument is refused with 10204 only when the last parameter asks for a value.
    EXPECT_EQ(10204, Code([&] { SetRecordItemFromInput(record, fid, Args({}), true); }));
    EXPECT_EQ(0, Code([&] { SetRecordItemFromInput(record, fid, Args({}), false); }));
}

TEST_F(RecordOperationsTest, DateAndTimeSpanInputs) {
    const uint32_t date = AddField("Date", false);
    const uint32_t span = AddField("TimeSpan", false);
    // The field counts in days, hours and minutes; no unit for seconds is switched on.
    for (const char* unit : {"UnitDay", "UnitHour", "UnitMinute"}) Field(span)->SetInt(unit, 1);
    HDBRecord* record = CreateDBRecordInDatabase(Inner(), 0);

    // The first row gives 86400 + 7200 = 93600 seconds. 24856 days would be 2147558400 seconds,
    // past the 32-bit limit of 2147483647, while 24855 days would still fit. Four blanks empty the
    // item, but a typed 0 is stored as 0.
    struct SpanCase {
        const char *day, *hour, *minute, *second;
        int32_t code;
        const char* value;  // null: empty
    } spans[] = {
        {"1", "2", "", "5", 0, "93600"},  // seconds are not a unit of the field
        {"", "", "", "", 0, nullptr},
        {"", "1.5", "", "", 13911, nullptr},
        {"", "-1", "", "", 13911, nullptr},
        {"99999999999", "", "", "", 13911, nullptr},
        {"24856", "", "", "", 13911, nullptr},  // beyond 32 bits
        {"0", "", "", "", 0, "0"},
    };
    for (const SpanCase& c : spans) {
        // An old value is put in first, so an empty item afterwards shows that the call cleared
        // it.
        record->SetItem(span, HValue("old"));
        HCGIArgs& args = Args({{F(span, "%d_Day"), c.day}, {F(span, "%d_Hour"), c.hour},
                               {F(span, "%d_Minute"), c.minute}, {F(span, "%d_Second"), c.second}});
        EXPECT_EQ(c.code, Code([&] { SetRecordTimeSpanFromInput(record, Field(span), args); }))
            << c.day << "/" << c.hour;
        if (c.code != 0) continue;
        if (c.value == nullptr) {
            EXPECT_TRUE(record->GetItem(span).IsEmpty());
        } else {
            EXPECT_EQ(HValue::TYPE_INT, record->GetItem(span).GetType());
            EXPECT_STREQ(c.value, record->GetItem(span).GetText());
        }
    }

    // 2024 is a leap year, so 29 February is stored and 30 February is refused. An empty text
    // gives 10204 where a date is required, and otherwise succeeds without storing one.
    struct DateCase {
        const char* text;
        bool required;
        int32_t code;
        bool stored;
    } dates[] = {
        {"2024/2/29", false, 0, true}, {"2024/2/30", false, 10401, false},
        {"2023/13/1", false, 10401, false}, {"", true, 10204, false},
        {"", false, 0, false},
    };
    for (const DateCase& c : dates) {
        // Without this, the date stored by the first row would make later rows look stored too.
        record->RemoveItem(date);
        HCGIArgs& args = Args({{F(date, "Text%d"), c.text}});
        EXPECT_EQ(c.code, Code([&] { SetRecordDateFromInput(record, date, 8, args, c.required); }))
            << c.text;
        EXPECT_EQ(c.stored, !record->GetItem(date).IsEmpty()) << c.text;
    }
    // The comma operator runs the call before the type is read. The call is needed because the
    // last row above left the item empty.
    EXPECT_EQ(HValue::TYPE_DATE, (SetRecordDateFromInput(record, date, 8, Args({{F(date, "Text%d"), "2024/2/29"}}), false),
                                  record->GetItem(date).GetType()));
}

TEST_F(RecordOperationsTest, NumberingTexts) {
    const uint32_t fid = AddField("Numbering", false);
    HDBField* field = Field(fid);
    field->SetString("Prefix", "A-");
    field->SetInt("ZeroSuppress", 5);
    field->SetInt("NextNumber", 42);
    HDBRecord* record = CreateDBRecordInDatabase(Inner(), 0);
    AssignNumbering(record, field);
    // 42 padded to five digits after the prefix A- gives A-00042. The bare 42 goes into the hidden
    // value, and the field's next number moves to 43.
    EXPECT_STREQ("A-00042", record->GetItem(fid).GetText());
    EXPECT_EQ(42, HDBRecord::GetHiddenValue(record, fid).GetInt());
    EXPECT_EQ(43, field->GetValue("NextNumber").GetInt());
    field->RemoveValue("ZeroSuppress");
    AssignNumbering(record, field);
    EXPECT_STREQ("A-43", record->GetItem(fid).GetText());
    // One past the nine-digit limit: the call gives 13728 and the item keeps its former text.
    field->SetInt("NextNumber", 1000000000);
    EXPECT_EQ(13728, Code([&] { AssignNumbering(record, field); }));
    EXPECT_STREQ("A-43", record->GetItem(fid).GetText());
}

TEST_F(RecordOperationsTest, ReformatRunsInCommittedStepsAndKeepsTheIndex) {
    const uint32_t fid = AddField("Numbering", true);
    Field(fid)->SetString("Prefix", "N");
    Field(fid)->SetInt("ZeroSuppress", 4);
    Field(fid)->SetInt("NextNumber", 1);
    // One old text for 2500 records puts them under a single index key, which the reformat must
    // take apart.
    MakeRecords(1, 2500, [&](uint32_t, HDBRecord* r) { r->SetItem(fid, HValue("old")); });
    uint32_t position = 1;
    // The index is built completely before the reformat starts; position carries the progress from
    // call to call until 0 comes back. The later check that old is gone would prove nothing with
    // an empty index.
    while (RebuildFieldIndexStep(did_, fid, &position) != 0) {
    }
    CommitRun();
    ReloadProbe probe;
    probe.Arm(Records());
    HValue step;
    int commits = 0;
    // A step returns nonzero while work remains, and step remembers where to go on. Two such
    // returns mean three calls for 2500 records, and the probe confirms a reload after each of the
    // two.
    while (ReformatFieldStep(did_, fid, &step) != 0) {
        EXPECT_TRUE(probe.Reloaded());
        ++commits;
    }
    EXPECT_EQ(2, commits);
    EXPECT_EQ(2501, Field(fid)->GetValue("NextNumber").GetInt());
    EXPECT_STREQ("N0001", RecordNumber(1)->GetItem(fid).GetText());
    EXPECT_STREQ("N2500", RecordNumber(2500)->GetItem(fid).GetText());
    // The field is looked up again after the steps, not kept as a pointer across the reloads. The
    // 2500 entries now have their own texts, such as N1234 for record 1234.
    HMap* index = Map(Field(fid)->GetObject("Index"));
    EXPECT_EQ(2500, Count(Field(fid)->GetObject("Index")));
    EXPECT_EQ(1, index->Contains(HValue("N1234"), RecordNumber(1234)->GetOID()));
    EXPECT_EQ(0, index->ContainsKey(HValue("old")));
}

}  // namespace
