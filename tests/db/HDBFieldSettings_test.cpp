// The field-type table and the field settings: each type's arguments reach
// the stored field only through its rules (with the codes of refusals), the
// common settings, the kept and removed flags, numbering starts, value
// conversion decisions, and field deletion.

#include "db/HDBFieldSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DBTestSupport.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "odb/HObjectRegister.h"
#include "server/HServerContext.h"

using namespace db_test;

namespace {

using Args = std::vector<std::pair<std::string, std::string>>;

// Stand-ins for the calculator classes while the calculation code is not
// linked in: plain targets under the stored class names.
template <int N>
class StandInCalculator : public HTarget {
public:
    explicit StandInCalculator(HDatabase* database) : HTarget(database) {}
    // The template number chooses the stored class name, so one template serves both calculators.
    const char* GetClassName() override { return N == 0 ? "DBCalculator" : "DBTimeCalculator"; }
};

template <int N>
void RegisterStandIn(const char* name) {
    if (HPersist* probe = HObjectRegisterBase::CreateByName(nullptr, name)) {
        delete probe;
        return;
    }
    static HObjectRegister<StandInCalculator<N>> registration(name);
}

// The code of an HServerException or a bare int, 0 when the call returns.
int32_t Outcome(const std::function<void()>& call) {
    // Refusals arrive in two forms, an exception object or a plain int, and both come out as their
    // code. The table tests can therefore compare one number whichever form a rule uses.
    // Exceptions of an unrelated type are not caught and fail the test.
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    } catch (int code) {
        return code;
    }
    return 0;
}

// Adds, changes and deletes fields in a fresh database through CGI arguments, as a form would send
// them, and compares the stored properties or the refusal code. Add and ModifyField both read the
// shared argument list, which SetArgs replaces as a whole. Fields are looked up again by ID after
// each step. The field services are shared as well, so a test may swap in its own functions and
// TearDown puts the defaults back.
class FieldSettingsTest : public DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        // Registered before any test runs, because the Calc and TimeCalc tests read calculator
        // objects back from the fields they add.
        RegisterStandIn<0>("DBCalculator");
        RegisterStandIn<1>("DBTimeCalculator");
        did_ = NewDatabase("Settings");
    }
    void TearDown() override {
        // Needed before the next test: the deletion test installs functions that hold references
        // to its local vectors, and these are gone once the test body ends.
        GetDBFieldServices() = HDBFieldServices();
        GetCGIArgs().RemoveAll();
        DBFixture::TearDown();
    }
    HObject* Inner() { return HDBDatabase::GetInner(did_, 0); }
    // Empties the shared list first, so nothing from an earlier call remains. The returned
    // reference is to that same list, which means the next SetArgs changes it too.
    static HCGIArgs& SetArgs(const Args& args) {
        HCGIArgs& list = GetCGIArgs();
        list.RemoveAll();
        // A repeated name gives a second entry and does not overwrite the first, which is how
        // several UID arguments are passed.
        for (const auto& [name, value] : args) list.Add(name.c_str())->value.SetText(value.c_str());
        return list;
    }
    uint32_t Add(const Args& args) { return AddField(did_, SetArgs(args)); }
    HDBField* Field(uint32_t fid) { return HDBField::FindByID(Inner(), fid); }
    // Gives the vector child as texts. A missing owner, a missing child, a child of another kind
    // and an empty vector all give an empty result, so an empty list alone does not prove that the
    // child exists.
    static std::vector<std::string> List(HObject* owner, const char* name) {
        std::vector<std::string> out;
        HObject* child = owner != nullptr ? owner->GetObject(name) : nullptr;
        // QueryType answers null for an object that is not a vector, so the cast result is checked
        // before it is used.
        auto* vector = child != nullptr ? static_cast<HVector*>(child->QueryType(HTYPE_VECTOR))
                                        : nullptr;
        if (vector == nullptr) return out;
        for (int32_t i = 0; i < vector->GetCount(); ++i) out.emplace_back(vector->GetAt(i).GetText());
        return out;
    }
    uint32_t did_ = 0;
};

TEST(FieldDefsTest, TypeTable) {
    HDBFieldDefs defs;
    EXPECT_EQ(20, defs.GetCount());
    EXPECT_FALSE(defs.IsEmpty());
    EXPECT_NE(nullptr, defs.QueryType(HTYPE_VECTOR));
    EXPECT_EQ(nullptr, defs.QueryType(HTYPE_TARGET));
    std::vector<std::string> names;
    for (HVectorIterator* it = defs.GetIterator(); it->HasNext();) {
        names.emplace_back(it->GetNext().GetText());
    }
    ASSERT_EQ(20u, names.size());
    EXPECT_EQ("String", names.front());
    EXPECT_EQ("AppFile", names.back());
    // A type's code is its position in the table, and the lookup is checked in both directions.
    // Inserting a name in the middle would shift the codes of those after it.
    for (int32_t code = 0; code < 20; ++code) {
        EXPECT_EQ(code, HDBFieldDefs::TypeFromName(names[code].c_str()));
        EXPECT_EQ(names[code], HDBFieldDefs::NameOf(code));
    }
    // Case is ignored but the whole name must match: "Dates" gives -1 although it begins with a
    // type name. A null name gives -1 too, and codes outside 0 to 19 have no name.
    EXPECT_EQ(8, HDBFieldDefs::TypeFromName("date"));
    EXPECT_EQ(16, HDBFieldDefs::TypeFromName("TIMECALC"));
    EXPECT_EQ(-1, HDBFieldDefs::TypeFromName("Dates"));
    EXPECT_EQ(-1, HDBFieldDefs::TypeFromName(nullptr));
    EXPECT_EQ(nullptr, HDBFieldDefs::NameOf(20));
    EXPECT_EQ(nullptr, HDBFieldDefs::NameOf(-1));
    // The field definitions answer from the same table.
    EXPECT_EQ(8, HDBField::TypeFromName("dAtE"));
}

TEST(FieldDefsTest, ConversionRule) {
    const struct {
        int32_t from, to;
        bool needed;
    } cases[] = {
        {0, 2, true},   {0, 1, false},  {2, 0, true},  {3, 0, true},   {8, 0, true},
        {9, 1, true},   {10, 0, true},  {15, 0, true}, {16, 0, true},  {13, 0, true},
        {13, 1, true},  {13, 2, false}, {5, 0, false}, {14, 0, false}, {2, 2, false},
        {2, -1, false}, {7, 0, false},
    };
    // The rule depends on both ends. From 13, values are converted for 0 and 1 but not for 2; from
    // 0, for 2 but not for 1. An unchanged type and the target -1 need no conversion.
    for (const auto& c : cases) {
        EXPECT_EQ(c.needed, NeedsValueConversion(c.from, c.to)) << c.from << "->" << c.to;
    }
}

// Each row: arguments of AddField, then the refusal code (0: accepted) and
// the stored properties that must follow (key, text form; "" = absent).
TEST_F(FieldSettingsTest, PerTypeSettingsTable) {
    struct Case {
        Args args;
        int32_t code;
        std::map<std::string, std::string> stored;
    };
    // The TimeSpan default is stored in seconds: 1 day and 30 minutes give 86400 + 1800 = 88200.
    // Number limits are stored as reals, so "1.25" reads back as "1.250000". A fraction in Min is
    // accepted with Decimal 2 but refused with 13711 where no Decimal is given. The URL check also
    // sees through a character reference in the scheme.
    const Case cases[] = {
        {{{"Type", "String"}, {"Size", "20"}, {"MaxLength", "x"}}, 13704, {}},
        {{{"Type", "String"}, {"Size", "2x"}}, 13703, {}},
        {{{"Type", "String"}, {"Size", "99999999999"}}, 13703, {}},
        {{{"Type", "String"}, {"Size", "20"}, {"MaxLength", ""}, {"Default", "d"}},
         0,
         {{"Size", "20"}, {"Default", "d"}}},
        {{{"Type", "date"}, {"Current", "1"}, {"ViewFormat", "v"}},
         0,
         {{"Type", "Date"}, {"Current", "1"}, {"ViewFormat", "v"}}},
        {{{"Type", "Number"}, {"Decimal", "2"}, {"Min", "10"}, {"Max", "5"}}, 13712, {}},
        {{{"Type", "Number"}, {"Default", "7.5"}, {"Min", "10"}, {"Decimal", "1"}}, 13713, {}},
        {{{"Type", "Number"}, {"Decimal", "11"}}, 13714, {}},
        {{{"Type", "Number"}, {"Decimal", "-1"}}, 13714, {}},
        {{{"Type", "Number"}, {"Min", "1.5"}}, 13711, {}},
        {{{"Type", "Number"}, {"Max", "abc"}}, 13710, {}},
        {{{"Type", "Number"},
          {"Decimal", "2"},
          {"Min", "1.25"},
          {"Max", "9"},
          {"Default", "3.5"},
          {"UnitText", "yen"}},
         0,
         {{"Decimal", "2"}, {"Min", "1.250000"}, {"Max", "9.000000"}, {"Default", "3.500000"},
          {"Unit", "yen"}}},
        {{{"Type", "URL"}, {"Default", "www.example.jp"}, {"Alias", ""}, {"DefaultAlias", "a"}},
         0,
         {{"Default", "www.example.jp"}, {"DefaultAlias", ""}}},
        {{{"Type", "URL"}, {"Default", "javascript:alert(1)"}}, 13707, {}},
        {{{"Type", "URL"}, {"Default", "java&#115;cript:alert(1)"}}, 13707, {}},
        {{{"Type", "URL"}, {"Default", "https://x.jp/"}, {"Alias", "X"}, {"DefaultAlias", "a"}},
         0,
         {{"DefaultAlias", "a"}, {"Alias", "X"}}},
        {{{"Type", "Select"}, {"Options", "a\r\n\r\nb"}, {"Default", "c"}}, 13705, {}},
        {{{"Type", "TimeSpan"}, {"Unit", "dm"}, {"DefaultDay", "1"}, {"DefaultMinute", "30"}},
         0,
         {{"Default", "88200"}, {"UnitDay", "1"}, {"UnitMinute", "1"}, {"UnitHour", ""}}},
        {{{"Type", "TimeSpan"}, {"Unit", "x"}}, 13910, {}},
        // A "d" that is the trail byte of a double-byte character is no unit.
        {{{"Type", "TimeSpan"}, {"Unit", "\x83\x64"}}, 13910, {}},
        {{{"Type", "TimeSpan"}, {"Unit", "s"}}, 0, {{"Default", ""}, {"UnitSecond", "1"}}},
        {{{"Type", "Calc"}, {"CalcType", "Operation"}, {"Operand1", "5"}, {"Operator", "Div"},
          {"Number2", "0"}},
         13861,
         {}},
        {{{"Type", "Calc"}, {"CalcType", "Avg"}}, 101, {}},
        {{{"Type", "Calc"}, {"CalcType", "operation"}, {"Operand1", "5"}}, 13860, {}},
        {{{"Type", "Calc"}, {"CalcType", "Operation"}, {"Number1", "x"}}, 13864, {}},
        {{{"Type", "Calc"}, {"CalcType", "Sum"}}, 13862, {}},
        {{{"Type", "Calc"}, {"CalcType", "Operation"}, {"Decimal", "12"}}, 13714, {}},
        {{{"Type", "File"}, {"Thumbnail", "1"}, {"Width", "0"}, {"Height", "10"}}, 13719, {}},
        {{{"Type", "Image"}, {"Thumbnail", "1"}, {"Width", "10"}}, 13719, {}},
        {{{"Type", "File"}, {"Ext", "jpg"}, {"Inline", "1"}},
         0,
         {{"Ext", "jpg"}, {"Inline", "1"}}},
        {{{"Type", "Numbering"}, {"Start", "0"}}, 13900, {}},
        {{{"Type", "Numbering"}, {"Start", "1000000000"}}, 13900, {}},
        {{{"Type", "Numbering"}, {"Start", "5"}, {"Prefix", "A-"}},
         0,
         {{"Start", "5"}, {"NextNumber", "5"}, {"Prefix", "A-"}}},
        {{{"Type", "AppAddress"}, {"Necessary", "1"}, {"NotReuse", "1"}, {"Default", "x"},
          {"Size", "3"}},
         0,
         {{"Necessary", "1"}, {"NotReuse", "1"}, {"Default", ""}, {"Size", ""}}},
        {{{"Type", "Boolean"}, {"Necessary", "1"}, {"NotReuse", "1"}, {"Default", "1"}},
         0,
         {{"Necessary", ""}, {"NotReuse", "1"}, {"Default", "1"}}},
        {{{"Type", "Gauge"}}, 13702, {}},
        {{{"Type", "String"}, {"Name", "  "}}, 10204, {}},
        {{{"Type", "String"}, {"Name", " \x81\x40\x81\x40\t"}}, 10204, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        Args args = c.args;
        bool named = false;
        for (const auto& a : args) named = named || a.first == "Name";
        // A refused field can stay in memory, so reusing one name would bring up the
        // duplicate-name refusal and hide the code under test. The counter moves only for rows
        // without a name of their own; the blank-name rows at the end repeat the last number in
        // their messages.
        if (!named) args.emplace_back("Name", "F" + std::to_string(++n));
        uint32_t fid = 0;
        EXPECT_EQ(c.code, Outcome([&] { fid = Add(args); })) << args.front().second << " #" << n;
        // A refused row leaves fid at 0 and has no field to look at.
        if (c.code != 0 || fid == 0) continue;
        HDBField* field = Field(fid);
        ASSERT_NE(nullptr, field);
        for (const auto& [key, text] : c.stored) {
            EXPECT_EQ(text, field->GetValue(key.c_str()).GetText()) << key << " #" << n;
        }
    }
}

TEST_F(FieldSettingsTest, ListsAndChildren) {
    // The options are split at line ends of either kind and blank lines are dropped, so this text
    // gives just "a" and "b". The default has to be one of them; the table above has "c" refused
    // with 13705.
    HDBField* options = Field(Add({{"Type", "Radio"}, {"Name", "R"}, {"Options", "a\r\n\r\nb\n"},
                                   {"Default", "b"}}));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), List(options, "Options"));
    EXPECT_STREQ("b", options->GetValue("Default").GetText());

    HDBField* user = Field(Add({{"Type", "User"}, {"Name", "U"}, {"UID", "7"}, {"UID", "3"}}));
    // Both arguments are kept in the order they were given, not sorted by number.
    EXPECT_EQ((std::vector<std::string>{"7", "3"}), List(user, "UIDs"));
    EXPECT_EQ(4, user->GetValue("MTime").GetType());

    HDBField* image = Field(Add({{"Type", "Image"}, {"Name", "I"}, {"Thumbnail", "1"},
                                 {"Width", "80"}, {"Height", "60"}}));
    // The thumbnail size is stored in a child object and not on the image field itself.
    HObject* thumbnail = image->GetObject("Thumbnail");
    ASSERT_NE(nullptr, thumbnail);
    EXPECT_EQ(80, thumbnail->GetValue("Width").GetInt());
    EXPECT_EQ(60, thumbnail->GetValue("Height").GetInt());

    HDBField* calc = Field(Add({{"Type", "Calc"}, {"Name", "C"}, {"CalcType", "Operation"},
                                {"Operand1", "12"}, {"Number1", "4"}, {"Operator", "Div"},
                                {"Number2", "2.5"}, {"Necessary", "1"}, {"NotReuse", "1"}}));
    HObject* calculator = calc->GetObject("Calc");
    ASSERT_NE(nullptr, calculator);
    EXPECT_STREQ("12", calculator->GetValue("Operand1").GetText());
    // A field operand wins over a number for the same side: Operand1 is given, so Number1 is
    // dropped. The second side has no operand and keeps its 2.5.
    EXPECT_TRUE(calculator->GetValue("Number1").IsEmpty());
    EXPECT_STREQ("2.5", calculator->GetValue("Number2").GetText());
    // A calculated field stores neither flag, although both were sent as 1.
    EXPECT_TRUE(calc->GetValue("Necessary").IsEmpty());
    EXPECT_TRUE(calc->GetValue("NotReuse").IsEmpty());
}

TEST_F(FieldSettingsTest, NamesAreUnique) {
    const uint32_t first = Add({{"Type", "String"}, {"Name", "Title"}});
    // A bare int, not an exception object.
    EXPECT_EQ(13717, ThrownInt([&] { Add({{"Type", "Text"}, {"Name", "Title"}}); }));
    // The field itself does not count.
    EXPECT_EQ(0, Outcome([&] {
        // The new name equals the field's own current name, so a check that did not leave the
        // field itself out would refuse every change that keeps the name.
        ModifyField(did_, first, SetArgs({{"Name", "Title"}, {"Comment", "c"}}));
    }));
    EXPECT_STREQ("c", Field(first)->GetValue("Comment").GetText());
}

TEST_F(FieldSettingsTest, TimeCalcDateSpanConstant) {
    // Fixes the result type, so the test does not depend on how operand types are worked out. The
    // function ignores the calculator it is given.
    GetDBFieldServices().timeCalcResultType = [](HObject*) { return 15; };
    const Args base = {{"Type", "TimeCalc"}, {"Name", "T"}, {"CalcType", "Operation"},
                       {"Operand1", "9"}, {"Operand2", "datespan"}, {"Operator", "Plus"},
                       {"Unit", "d"}};
    Args bad = base;
    bad.emplace_back("ConstMonth2", "-1");
    EXPECT_EQ(13869, Outcome([&] { Add(bad); }));
    // The refused field stays in memory until the run is dropped.
    Args good = base;
    // Entry 1 of the arguments is the name. It has to differ from "T", which the refused field
    // above still holds in memory.
    good[1].second = "T1";
    good.emplace_back("ConstYear2", "1");
    good.emplace_back("ConstDay2", "3");
    HDBField* field = Field(Add(good));
    HObject* calc = field->GetObject("TimeCalc");
    ASSERT_NE(nullptr, calc);
    // The constant is stored as year, month and day. No month was sent, so it counts as 0. Const1
    // stays empty because the first operand is a field.
    EXPECT_STREQ("1,0,3", calc->GetValue("Const2").GetText());
    EXPECT_TRUE(calc->GetValue("Const1").IsEmpty());
    EXPECT_EQ(1, field->GetValue("UnitDay").GetInt());
    // Operands that give no result type.
    GetDBFieldServices().timeCalcResultType = [](HObject*) { return -1; };
    Args none = base;
    none[1].second = "T2";
    // The result type is now -1 and the field is refused with 13865. The third name again avoids
    // the fields left by the earlier steps.
    EXPECT_EQ(13865, Outcome([&] { Add(none); }));
}

TEST_F(FieldSettingsTest, NumberingAfterNumbersWereGiven) {
    const uint32_t fid = Add({{"Type", "Numbering"}, {"Name", "No"}, {"Start", "1"}});
    // Records exist and the numbering advanced to 8.
    Inner()->SetInt("LastNumber", 7);
    Field(fid)->SetInt("NextNumber", 8);
    // With 8 as the next number, 7 would step back and 1000000000 is too large, so both give
    // 13901. "x" is not a number at all and gets 13900. The accepted 20 comes last, because after
    // it the refusals would be measured against 20.
    const struct {
        const char* next;
        int32_t code;
    } cases[] = {{"7", 13901}, {"1000000000", 13901}, {"x", 13900}, {"20", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, Outcome([&] {
            ModifyField(did_, fid, SetArgs({{"Name", "No"}, {"NextNumber", c.next}}));
        })) << c.next;
    }
    EXPECT_EQ(20, Field(fid)->GetValue("NextNumber").GetInt());
    // Changing the next number leaves the original start value alone.
    EXPECT_EQ(1, Field(fid)->GetValue("Start").GetInt());
}

TEST_F(FieldSettingsTest, UnknownTypeOnModifyChangesNothing) {
    const uint32_t fid = Add({{"Type", "Number"}, {"Name", "N"}, {"Decimal", "2"}});
    // Commits the field first, so the refused change is compared with a settled state. The
    // arguments carry a new name as well, and it must not be stored before the type has been
    // checked.
    CommitRun();
    EXPECT_EQ(13702, Outcome([&] {
        ModifyField(did_, fid, SetArgs({{"Name", "Other"}, {"Type", "Gauge"}}));
    }));
    HDBField* field = Field(fid);
    EXPECT_STREQ("Number", field->GetValue("Type").GetText());
    EXPECT_STREQ("N", field->GetValue("Name").GetText());
    EXPECT_EQ(2, field->GetValue("Decimal").GetInt());
}

TEST_F(FieldSettingsTest, DeleteField) {
    std::vector<std::string> removed;
    std::vector<uint32_t> fromForms;
    // Both services are replaced by functions that only note what they were asked to do, so no
    // directory is removed and the order of deletion can be checked from the two vectors.
    GetDBFieldServices().removeDirectoryAtCommit = [&](const char* path) { removed.push_back(path); };
    GetDBFieldServices().removeFieldFromForms = [&](uint32_t, uint32_t fid) {
        fromForms.push_back(fid);
    };
    const uint32_t task = Add({{"Type", "String"}, {"Name", "Task"}});
    ASSERT_EQ(1, Field(task)->SetRelation("TaskRoot", Inner(), "TaskFields", 0));
    // A field tied to a TaskRoot is kept without any error: the call returns normally and the
    // field is still there. Code that calls DeleteField cannot take a normal return as proof of
    // deletion.
    EXPECT_EQ(0, Outcome([&] { DeleteField(did_, task); }));
    EXPECT_NE(nullptr, Field(task));
    EXPECT_TRUE(fromForms.empty());

    const uint32_t file = Add({{"Type", "File"}, {"Name", "Doc"}});
    DeleteField(did_, file);
    EXPECT_EQ(nullptr, Field(file));
    // A count of 1 also shows that the kept task field asked for no directory removal.
    ASSERT_EQ(1u, removed.size());
    const std::string tail = "/DB/" + std::to_string(did_) + "/" + std::to_string(file);
    // Only the end of the path is compared, the part made from the database and field IDs; what
    // stands before it depends on where the test data lives.
    EXPECT_EQ(tail, removed[0].substr(removed[0].size() - tail.size()));
    EXPECT_EQ(std::vector<uint32_t>{file}, fromForms);
    // The field is gone now, so a second deletion is refused with 501, unlike the silent return
    // for the task field.
    EXPECT_EQ(501, Outcome([&] { DeleteField(did_, file); }));
}

TEST_F(FieldSettingsTest, UserLists) {
    const uint32_t fid = Add({{"Type", "User"}, {"Name", "U"}, {"UID", "0"}});
    HDBField* field = Field(fid);
    // Group "Sales" lists Taro.
    HObject* sales = nullptr;
    HCollection* groups = Collection(Root("Groups"));
    for (HIterator* it = groups->GetIterator(); it->HasNext();) {
        HObject* group = it->GetNext();
        if (std::string(group->GetValue("Name").GetText()) == "Sales") sales = group;
    }
    ASSERT_NE(nullptr, sales);
    HVector* uids = static_cast<HVector*>(field->GetObject("UIDs")->QueryType(HTYPE_VECTOR));
    // The list is replaced by the group's ID alone, so a match below can only come through
    // membership of that group.
    uids->RemoveAll();
    HValue id;
    id.SetDWord(sales->GetOID());
    uids->Add(id);
    EXPECT_TRUE(IsUserInFieldUIDs(field, User(0)));
    EXPECT_FALSE(IsUserInFieldUIDs(field, User(1)));
    // The group lists "Taro", so the name is compared without regard to case.
    EXPECT_TRUE(IsUserNameInFieldUIDs(field, "taro"));
    EXPECT_FALSE(IsUserNameInFieldUIDs(field, "Hanako"));
    EXPECT_TRUE(IsFieldNewerThanConnect(field));
    HValue later;
    // Ten seconds past the field's change time. With that as the connect time the field counts as
    // older, and the answer changes from true to false.
    later.SetTimeStamp(field->GetValue("MTime").GetInt() + 10);
    DBRoot()->SetValue("ConnectTime", later);
    EXPECT_FALSE(IsFieldNewerThanConnect(field));
    ClearUserFieldUIDs(Inner());
    EXPECT_TRUE(List(field, "UIDs").empty());

    const uint32_t url = Add({{"Type", "URL"}, {"Name", "L"}});
    // Written straight to the field, because AddField refuses such a default with 13707. This is
    // how a bad value comes to be stored for ClearBadURLDefaults to remove.
    Field(url)->SetString("Default", "javascript:x");
    ClearBadURLDefaults(Inner());
    EXPECT_TRUE(Field(url)->GetValue("Default").IsEmpty());
}

}  // namespace
