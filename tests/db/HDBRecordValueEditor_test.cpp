// The value editors' rules, one table per class: input and field settings
// against the stored item, the hidden value or the error code.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEditorSupport.h"
#include "db/HDBAccess.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBValueGetter.h"
#include "odb/HObjectCasts.h"

using namespace db_test;

namespace {

// What a table row expects: an error code, or the stored item (and the
// hidden value) as "type:text" ("-" for no item).
std::string Describe(const HValue& value) {
    // An absent item reads "-", so it stays distinct from a stored empty text, which reads "3:".
    if (value.GetType() == HValue::TYPE_EMPTY) return "-";
    // Reals get the letter "r" in place of the type number. "%g" drops trailing zeros, so 5.0
    // reads "r:5" and 1.25 reads "r:1.25"; it keeps six significant digits, so expected values
    // must stay short.
    if (value.GetType() == HValue::TYPE_REAL) {
        HString text;
        text.Format("%g", value.GetReal());
        return "r:" + std::string(text.GetText());
    }
    // The prefix is the HValue type number. In the tables below 1 marks an integer, 3 a text, 5 a
    // date, 6 a time and 7 a date with time.
    return std::to_string(value.GetType()) + ":" + value.GetText();
}

// Runs one editor at a time on a new record of the temporary database. Field settings are written
// with Set and stay until they are set again, so later steps of a test build on earlier ones.
class ValueEditorTest : public RecordsFixture {
protected:
    // Tests start with user 0 signed in; a test that needs another user or a visitor switches
    // itself.
    void SetUp() override {
        RecordsFixture::SetUp();
        SignIn(0);
    }
    HDBRecord* NewRecord() { return CreateDBRecordInDatabase(Inner(), 0); }
    std::string Item(HObject* record, uint32_t fid) {
        return Describe(AsRecord(record)->GetItem(fid));
    }
    // The hidden value is kept beside the item under the same field ID: the HTML of a text, the
    // link text of a URL or the bare number of a numbering field.
    std::string Hidden(HObject* record, uint32_t fid) {
        return Describe(HDBRecord::GetHiddenValue(record, fid));
    }
    // OnAdd of the field with the input: the error code, else the item.
    std::string Add(uint32_t fid, const FieldInput& in, HDBRecord** out = nullptr) {
        HDBRecord* record = NewRecord();
        // The record is handed out before the editor runs, so the caller has it even when OnAdd
        // throws.
        if (out != nullptr) *out = record;
        auto editor = MakeValueEditor(Field(fid), &in);
        // With true the editor works from the input. The tests of defaults pass false and get the
        // field's "Default" instead.
        const int32_t code = ErrorCode([&] { editor->OnAdd(record, true); });
        // After an error the record is not read. A code is bare digits while an item is "-" or has
        // a colon, so the two results cannot be confused.
        return code != 0 ? std::to_string(code) : Item(record, fid);
    }
    // An empty HValue switches a setting off again, which the tests use to undo an earlier step.
    void Set(uint32_t fid, const char* name, const HValue& value) {
        Field(fid)->SetValue(name, value);
    }
};

FieldInput Text(const char* text) {
    FieldInput in;
    in.text = text;
    return in;
}

// For the editors that read a typed value instead of text, such as numbers, dates, times and
// application links.
FieldInput Value(const HValue& value) {
    FieldInput in;
    in.value = value;
    return in;
}

// Numbers come in as text and are stored as reals. Bad syntax, a value out of bounds and too many
// decimal places share the code 13715; a missing required number gives 10204.
TEST_F(ValueEditorTest, NumberBoundsPlacesAndEmptyInput) {
    const uint32_t fid = AddField("Number", false);
    // "decimal" is the highest number of places allowed: 1 refuses "1.25" and 2 keeps it. Left
    // empty, it sets no limit.
    struct Case {
        const char* input;
        HValue min, max, decimal;
        const char* expected;
    } const cases[] = {
        {"5", HValue(5.0), HValue(5.0), HValue(), "r:5"},  // both bounds inclusive
        {"4", HValue(5.0), HValue(), HValue(), "13715"},
        {"6", HValue(), HValue(5.0), HValue(), "13715"},
        {"4", HValue("5"), HValue("3"), HValue(), "r:4"},  // a text is no bound
        {"4", HValue(5), HValue(), HValue(), "r:4"},        // nor is an integer
        {"1.25", HValue(), HValue(), HValue(1), "13715"},
        {"1.25", HValue(), HValue(), HValue(2), "r:1.25"},
        {"-3", HValue(), HValue(), HValue(), "r:-3"},
        {"1e3", HValue(), HValue(), HValue(), "13715"},
        {"abc", HValue(), HValue(), HValue(), "13715"},
        {"", HValue(), HValue(), HValue(), "-"},
    };
    for (const Case& c : cases) {
        // All three settings are written for every row, because a bound left from the row before
        // would change the outcome.
        Set(fid, "Min", c.min);
        Set(fid, "Max", c.max);
        Set(fid, "Decimal", c.decimal);
        EXPECT_EQ(c.expected, Add(fid, Value(HValue(c.input)))) << c.input;
    }
    Set(fid, "Min", HValue());
    Set(fid, "Max", HValue());
    Set(fid, "Necessary", HValue(1));
    // An empty text and no value at all both count as missing.
    EXPECT_EQ("10204", Add(fid, Value(HValue(""))));
    EXPECT_EQ("10204", Add(fid, Value(HValue())));

    // An empty optional input on modification clears the stored number.
    Set(fid, "Necessary", HValue());
    HDBRecord* record = NewRecord();
    // The old number is stored directly, without an editor, so that OnModify has something to
    // clear.
    AsRecord(record)->SetItem(fid, HValue(3.0));
    FieldInput empty = Value(HValue(""));
    auto editor = MakeValueEditor(Field(fid), &empty);
    EXPECT_TRUE(editor->OnModify(record, true));
    EXPECT_EQ("-", Item(record, fid));
    // The editor remembers the value from before the change, even though the item is gone by now.
    EXPECT_EQ("r:3", Describe(editor->GetOldValue()));

    // Defaults: only a real.
    Set(fid, "Default", HValue(2.5));
    // The empty input plays no part here: OnAdd with false takes the default.
    auto byDefault = MakeValueEditor(Field(fid), &empty);
    HDBRecord* fresh = NewRecord();
    byDefault->OnAdd(fresh, false);
    EXPECT_EQ("r:2.5", Item(fresh, fid));
    // The same editor is used again and no longer gives 2.5, so the setting is read when OnAdd
    // runs and not kept from the first call.
    Set(fid, "Default", HValue("7"));
    fresh = NewRecord();
    byDefault->OnAdd(fresh, false);
    EXPECT_EQ("-", Item(fresh, fid));
}

TEST_F(ValueEditorTest, StringsTextsAndHiddenHtml) {
    const uint32_t string = AddField("String", false);
    const uint32_t text = AddField("Text", false);
    // One input carries both forms. The plain text becomes the item, and the HTML goes to the
    // hidden value when the field is a Text and HTML mode is on.
    FieldInput html;
    html.text = "plain";
    html.html = "<b>plain</b>";
    html.htmlMode = true;
    HDBRecord* record = nullptr;
    EXPECT_EQ("3:plain", Add(text, html, &record));
    EXPECT_EQ("3:<b>plain</b>", Hidden(record, text));
    // Without HTML mode the hidden value is written empty (a previous HTML
    // text does not survive).
    FieldInput plain = html;
    plain.htmlMode = false;
    auto editor = MakeValueEditor(Field(text), &plain);
    // The result speaks for the plain text, which is the same as before; that the hidden HTML goes
    // away does not count as a change.
    EXPECT_FALSE(editor->OnModify(record, true));
    EXPECT_EQ("-", Hidden(record, text));
    // The holder of the hidden value is still there; its value was emptied, not the object
    // removed.
    ASSERT_NE(nullptr, record->GetObject("Hidden1"));
    // A String field never keeps HTML, even in HTML mode.
    EXPECT_EQ("3:plain", Add(string, html, &record));
    EXPECT_EQ("-", Hidden(record, string));

    // Unlike a number, an empty or null text is stored, as an empty text item.
    EXPECT_EQ("3:", Add(string, Text("")));
    EXPECT_EQ("3:", Add(string, Text(nullptr)));
    Set(string, "Necessary", HValue(1));
    EXPECT_EQ("10204", Add(string, Text("")));
    EXPECT_EQ("10204", Add(string, Text(nullptr)));

    // Defaults: a text as it is, another value as its text, none as "".
    struct Case {
        HValue given;
        const char* expected;
    } const defaults[] = {{HValue("d"), "3:d"}, {HValue(5), "3:5"}, {HValue(), "3:"}};
    for (const Case& c : defaults) {
        Set(string, "Default", c.given);
        FieldInput none;
        auto d = MakeValueEditor(Field(string), &none);
        HDBRecord* fresh = NewRecord();
        d->OnAdd(fresh, false);
        EXPECT_EQ(c.expected, Item(fresh, string));
    }
}

// Script and data schemes are refused whatever their letter case, also with the colon written as
// "&#58;". An accepted address is stored as typed: one without a scheme gets none added.
TEST_F(ValueEditorTest, URLSchemesAndAliases) {
    const uint32_t fid = AddField("URL", false);
    struct Case {
        const char* input;
        const char* expected;
    } const cases[] = {
        {"javascript:x", "13707"},
        {"JavaScript:x", "13707"},
        {"javascript&#58;alert(1)", "13707"},
        {"data:text/html,x", "13707"},
        {"www.example.jp", "3:www.example.jp"},
        {"https://example.jp/", "3:https://example.jp/"},
        {"mailto:a@b.jp", "3:mailto:a@b.jp"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Add(fid, Text(c.input))) << c.input;

    // With "Alias" on, the link text goes to the hidden value and the address stays the item.
    Set(fid, "Alias", HValue(1));
    FieldInput in = Text("http://a.jp/");
    in.alias = "Top Page";
    HDBRecord* record = nullptr;
    EXPECT_EQ("3:http://a.jp/", Add(fid, in, &record));
    EXPECT_EQ("3:Top Page", Hidden(record, fid));
    // The link text changed only in letter case: no change.
    FieldInput sameCase = in;
    sameCase.alias = "TOP PAGE";
    auto editor = MakeValueEditor(Field(fid), &sameCase);
    EXPECT_FALSE(editor->OnModify(record, true));
    FieldInput other = in;
    other.alias = "Other";
    auto changed = MakeValueEditor(Field(fid), &other);
    EXPECT_TRUE(changed->OnModify(record, true));
    // The old link text is "TOP PAGE", not "Top Page": the first OnModify stored the new spelling
    // although it returned false. These editors share one record, so their order matters. The cast
    // relies on a URL field getting this editor class.
    EXPECT_STREQ("TOP PAGE", static_cast<HDBRecordURLValueEditor*>(changed.get())->GetOldAlias());
    FieldInput noAlias = in;
    noAlias.alias = "";
    auto cleared = MakeValueEditor(Field(fid), &noAlias);
    // Emptying the link text counts as a change and clears the hidden value, while the address
    // stays.
    EXPECT_TRUE(cleared->OnModify(record, true));
    EXPECT_EQ("-", Hidden(record, fid));

    // Default link text with "Alias" on.
    Set(fid, "Default", HValue("http://d.jp/"));
    Set(fid, "DefaultAlias", HValue("Home"));
    FieldInput none;
    auto byDefault = MakeValueEditor(Field(fid), &none);
    HDBRecord* fresh = NewRecord();
    byDefault->OnAdd(fresh, false);
    EXPECT_EQ("3:http://d.jp/", Item(fresh, fid));
    EXPECT_EQ("3:Home", Hidden(fresh, fid));
}

TEST_F(ValueEditorTest, TimeSpanUnits) {
    const uint32_t fid = AddField("TimeSpan", false);
    // Hours and minutes are the units offered here; days and seconds in the input are ignored.
    Set(fid, "UnitHour", HValue(1));
    Set(fid, "UnitMinute", HValue(1));
    // The item is the sum in seconds: 2 hours and 30 minutes give 7200 + 1800 = 9000. 596524 hours
    // are 2147486400 seconds, already above the 32-bit limit of 2147483647. A sign, a space or a
    // fraction in a unit is refused with the same code.
    struct Case {
        HValue days, hours, minutes, seconds;
        const char* expected;
    } const cases[] = {
        {HValue("9"), HValue("2"), HValue("30"), HValue("9"), "1:9000"},  // unoffered units
        {HValue(), HValue("2"), HValue(), HValue(), "1:7200"},
        {HValue(), HValue("-1"), HValue(), HValue(), "13911"},
        {HValue(), HValue(" 1"), HValue(), HValue(), "13911"},
        {HValue(), HValue("1.5"), HValue(), HValue(), "13911"},
        {HValue(), HValue("596524"), HValue("8"), HValue(), "13911"},  // beyond 32 bits
        {HValue(), HValue(""), HValue(), HValue(), "-"},
    };
    for (const Case& c : cases) {
        FieldInput in;
        in.days = c.days;
        in.hours = c.hours;
        in.minutes = c.minutes;
        in.seconds = c.seconds;
        EXPECT_EQ(c.expected, Add(fid, in)) << c.hours.GetText();
    }
    // An optional span may leave an offered unit empty, as the row with 2 hours alone shows; a
    // required one may not.
    Set(fid, "Necessary", HValue(1));
    FieldInput partly;
    partly.hours = HValue("1");
    EXPECT_EQ("10204", Add(fid, partly));  // the minute unit is required too
}

// The item is the prefix followed by "NextNumber", padded with zeros to "ZeroSuppress" digits, and
// the counter then goes up by one: 7 gives "A-0007" and leaves 8.
TEST_F(ValueEditorTest, NumberingIgnoresInputAndRights) {
    const uint32_t fid = AddField("Numbering", true);
    Set(fid, "Prefix", HValue("A-"));
    Set(fid, "ZeroSuppress", HValue(4));
    Set(fid, "NextNumber", HValue(7));
    GetOrCreateDBAccess(Field(fid))->SetInt("User", 1);  // no write right
    HDBRecord* record = nullptr;
    EXPECT_EQ("3:A-0007", Add(fid, Text("forged"), &record));
    EXPECT_EQ("1:7", Hidden(record, fid));
    EXPECT_EQ(8, Field(fid)->GetValue("NextNumber").GetInt());
    // The new number is in the field's index as soon as the add has ended.
    EXPECT_EQ(1, Count(Field(fid)->GetObject("Index")));
    FieldInput none;
    auto editor = MakeValueEditor(Field(fid), &none);
    // A modification neither renumbers the record nor uses up a number.
    EXPECT_FALSE(editor->OnModify(record, true));
    EXPECT_EQ("3:A-0007", Item(record, fid));
    EXPECT_EQ(8, Field(fid)->GetValue("NextNumber").GetInt());

    Set(fid, "ZeroSuppress", HValue());
    EXPECT_EQ("3:A-8", Add(fid, none));
    // 999999999 is the last number given out. It moves the counter to 1000000000, where the next
    // add fails and leaves the counter unchanged.
    Set(fid, "NextNumber", HValue(999999999));
    EXPECT_EQ("3:A-999999999", Add(fid, none));
    EXPECT_EQ("13728", Add(fid, none));
    EXPECT_EQ(1000000000, Field(fid)->GetValue("NextNumber").GetInt());
}

TEST_F(ValueEditorTest, DatesTimesAndUnsetParts) {
    const uint32_t date = AddField("Date", false);
    const uint32_t time = AddField("Time", false);
    const uint32_t stamp = AddField("DateTime", false);
    // A wholly unset value means no item, but a date with an unset time is an error. 24:00:00 is
    // accepted as a time and one second more is not; 29 February fails in 2025, which is no leap
    // year.
    struct Case {
        uint32_t fid;
        HValue input;
        const char* expected;
    } const cases[] = {
        {date, HValue(HDate(2026, 2, 28)), "5:da.2026.2.28"},
        {date, HValue(HDate()), "-"},
        {date, HValue(HDate(2026, 13, 1)), "10401"},
        {date, HValue(HDate(2025, 2, 29)), "10401"},
        {date, HValue("2026/1/1"), "10401"},
        {date, HValue(), "-"},
        {time, HValue(HTime(24, 0, 0)), "6:tm.24.0.0"},
        {time, HValue(HTime(24, 0, 1)), "10404"},
        {time, HValue(HTime()), "-"},
        {time, HValue(HTime(12, 60, 0)), "10404"},
        {stamp, HValue(HDateTime(2026, 1, 2, 3, 4, 5)), "7:dt.2026.1.2.3.4.5"},
        {stamp, HValue(HDateTime()), "-"},
        {stamp, HValue(HDateTime(HDate(2026, 1, 2), HTime())), "10415"},
        {stamp, HValue(HDate(2026, 1, 2)), "10415"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Add(c.fid, Value(c.input))) << c.expected;
    Set(date, "Necessary", HValue(1));
    EXPECT_EQ("10204", Add(date, Value(HValue(HDate()))));
    EXPECT_EQ("10204", Add(date, Value(HValue())));

    // "Current": the request's moment, never the clock.
    Set(stamp, "Current", HValue(1));
    FieldInput none;
    auto editor = MakeValueEditor(Field(stamp), &none);
    HDBRecord* record = NewRecord();
    editor->OnAdd(record, false);
    const HDateTime& now = system_->GetRequestDateTime();
    EXPECT_EQ(0, AsRecord(record)->GetItem(stamp).GetDateTime().Compare(now));
}

// An unchecked box leaves no item instead of storing 0, and a default of 0 does the same.
TEST_F(ValueEditorTest, BooleansAndUserDefaults) {
    const uint32_t flag = AddField("Boolean", false);
    FieldInput none;
    FieldInput checked;
    checked.checked = true;
    EXPECT_EQ("1:1", Add(flag, checked));
    EXPECT_EQ("-", Add(flag, none));
    for (const auto& [given, expected] : std::vector<std::pair<HValue, const char*>>{
             {HValue(0), "-"}, {HValue(1), "1:1"}, {HValue(), "-"}}) {
        Set(flag, "Default", given);
        auto editor = MakeValueEditor(Field(flag), &none);
        HDBRecord* record = NewRecord();
        // The item is filled first, so that "-" proves SetDefault removes an old value and does
        // not just skip it.
        AsRecord(record)->SetItem(flag, HValue(0));
        editor->SetDefault(record);
        EXPECT_EQ(expected, Item(record, flag));
    }

    const uint32_t user = AddField("User", false);
    HValue sales;
    sales.SetDWord(groupIDs.at(0));
    // The field lists one group, to which user 0 belongs and user 1 does not.
    AsVector(GetOrCreateChild(Field(user), "UIDs", HTYPE_VECTOR, "Items"))->Add(sales);
    // A new editor and record for each call, so that every result reflects the present sign-in and
    // settings.
    auto defaultOf = [&]() {
        auto editor = MakeValueEditor(Field(user), &none);
        HDBRecord* record = NewRecord();
        editor->OnAdd(record, false);
        return Item(record, user);
    };
    // "LOGIN" stands for the signed-in user, whose name is stored if the field's list admits them;
    // others and visitors get no item.
    Set(user, "Default", HValue("LOGIN"));
    EXPECT_EQ("3:Taro", defaultOf());  // a member of the listed group
    SignIn(1);
    EXPECT_EQ("-", defaultOf());
    SignOut();
    EXPECT_EQ("-", defaultOf());
    SignIn(0);
    HValue hanako;
    // A fixed user ID gives that user's name even though "LOGIN" gave her none, so the group list
    // does not hold back this kind of default.
    hanako.SetDWord(UserID(1));
    Set(user, "Default", hanako);
    EXPECT_EQ("3:Hanako", defaultOf());
    Set(user, "Default", HValue(999999));
    EXPECT_EQ("-", defaultOf());
    // The default that worked before is put back, so the times alone explain the empty result:
    // "MTime" lies 100 seconds before "ConnectTime".
    Set(user, "Default", hanako);
    HValue stamp;
    stamp.SetTimeStamp(system_->GetRequestTime() - 100);
    Set(user, "MTime", stamp);
    HValue later;
    later.SetTimeStamp(system_->GetRequestTime());
    DBRoot()->SetValue("ConnectTime", later);
    EXPECT_EQ("-", defaultOf());  // settings older than the user base
}

// Without the write right, input is passed over silently and no error is raised: an add takes the
// default, a modification keeps the item and a copy takes the source's item.
TEST_F(ValueEditorTest, WriteRightsKeepForgedInputOut) {
    const uint32_t fid = AddField("String", false);
    Set(fid, "Default", HValue("default"));
    GetOrCreateDBAccess(Field(fid))->SetInt("User", 1);  // read only
    HDBRecord* record = nullptr;
    EXPECT_EQ("3:default", Add(fid, Text("forged"), &record));
    FieldInput forged = Text("forged again");
    auto editor = MakeValueEditor(Field(fid), &forged);
    // The record still holds the default from the add above; false reports that nothing changed.
    EXPECT_FALSE(editor->OnModify(record, true));
    EXPECT_EQ("3:default", Item(record, fid));
    FieldInput copy = Text("forged");
    HDBRecord* source = NewRecord();
    AsRecord(source)->SetItem(fid, HValue("source"));
    HDBRecord* target = NewRecord();
    MakeValueEditor(Field(fid), &copy)->OnDuplicate(target, source, true);
    EXPECT_EQ("3:source", Item(target, fid));
}

TEST_F(ValueEditorTest, ApplicationLinksAndCalculators) {
    const uint32_t card = AddField("AppAddress", false);
    const uint32_t file = AddField("AppFile", false);
    // These look-ups are shared beyond this test, so they are set here and put back below. Card 5
    // is the one that exists.
    GetDBApplicationServices().findCard = [](uint32_t id, HString* name, bool*) {
        *name = "card";
        return id == 5;
    };
    // File 7 exists. File 8 is found but marked as removed, which the editor treats like a missing
    // one.
    GetDBApplicationServices().findFile = [](uint32_t id, HString*, HString*, bool* removed,
                                              bool*) {
        *removed = id == 8;
        return id == 7 || id == 8;
    };
    // A link that leads nowhere is dropped when the field is optional and gives 10204 when it is
    // required. Malformed input such as "5x" has its own code, 13729.
    struct Case {
        uint32_t fid;
        HValue input;
        bool required;
        const char* expected;
    } const cases[] = {
        {card, HValue(5), false, "1:5"},   {card, HValue(6), false, "-"},
        {card, HValue(6), true, "10204"},  {card, HValue("5x"), false, "13729"},
        {card, HValue(), true, "10204"},   {file, HValue(7), false, "1:7"},
        {file, HValue(8), false, "-"},     {file, HValue(8), true, "10204"},
    };
    for (const Case& c : cases) {
        Set(c.fid, "Necessary", c.required ? HValue(1) : HValue());
        EXPECT_EQ(c.expected, Add(c.fid, Value(c.input))) << c.expected;
    }
    // A copy drops a link that no longer leads anywhere.
    FieldInput none;
    HDBRecord* source = NewRecord();
    // The dead link is stored directly, since the editor itself would have dropped it.
    AsRecord(source)->SetItem(file, HValue(8));
    HDBRecord* target = NewRecord();
    MakeValueEditor(Field(file), &none)->CopyValue(target, source);
    EXPECT_EQ("-", Item(target, file));
    // Must come after CopyValue, which still needs the file look-up, and before the test ends, so
    // that later tests do not meet these look-ups.
    GetDBApplicationServices() = HDBApplicationServices();

    // Calculated fields take no input, so adding through their editors always ends in this code
    // here.
    for (const char* type : {"Calc", "TimeCalc"}) {
        const uint32_t fid = AddField(type, false);
        EXPECT_EQ("13863", Add(fid, none)) << type;
    }
    const uint32_t null = AddField("Relation", false);
    HDBRecord* record = NewRecord();
    // The target gets an item first, so that "-" shows the copy clearing it: a relation field
    // keeps no value of its own when a record is duplicated.
    AsRecord(record)->SetItem(null, HValue("x"));
    MakeValueEditor(Field(null), &none)->OnDuplicate(record, source, false);
    EXPECT_EQ("-", Item(record, null));
}

}  // namespace
