// View column formats in a temporary database: the checker's table against
// tests/db/view_format_oracle.py, the storage rules of the format
// children, both request handlers with their argument rules, the checks of
// colour and alignment texts, and the copy of a format with its rules.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DBViewSupport.h"
#include "db/HDBConditionFormat.h"
#include "db/HDBDefs.h"
#include "db/HDBViewFormat.h"

using namespace db_test;
using test_components::CommandOutput;

namespace {

// Gives each test a fresh view in the fixture's database, and one argument object that the handler
// tests refill for each request.
class ViewFormatTest : public ViewsFixture {
protected:
    void SetUp() override {
        ViewsFixture::SetUp();
        vid_ = CreateDBView(did_, "List");
    }
    // Looks the view up by ID on each call, so tests keep no view pointer of their own.
    HObject* ViewObject() { return View(vid_); }
    // Request arguments from name/value pairs (values: "i:<n>" integers,
    // anything else text).
    HCGIArgs& Args(std::initializer_list<std::pair<const char*, const char*>> pairs) {
        // The same object is cleared and refilled, and a reference to it is returned. Arguments
        // from an earlier call are therefore gone, and a test may add more to the result before
        // passing it on.
        args_.RemoveAll();
        for (const auto& [name, value] : pairs) {
            HValue& v = args_.Add(name)->value;
            const std::string text(value);
            // True only when the prefix stands at position 0. "i:90" becomes the integer 90, while
            // "90" stays text.
            if (text.rfind("i:", 0) == 0) {
                v.SetInt(std::stoi(text.substr(2)));
            } else {
                v.SetString(HString(value));
            }
        }
        return args_;
    }
    // Writes the flags as nine digits with spaces between them, for example "1 1 0 0 0 0 0 0 0"
    // when only chop and wrap are set. The order has to match the columns the oracle script
    // prints.
    static std::string Flags(const HDBViewFormatFieldChecker& c) {
        std::string out;
        for (bool f : {c.chop, c.wrap, c.size, c.color, c.bold, c.italic, c.underline, c.type,
                       c.thumbnail}) {
            out += out.empty() ? "" : " ";
            out += f ? "1" : "0";
        }
        return out;
    }

    uint32_t vid_ = 0;
    HCGIArgs args_;
};

// The expected flags come from a separate script instead of from constants here, so the test needs
// python3. Field types are looked up by their number and built-in columns by name, both in the
// same map.
TEST_F(ViewFormatTest, CheckerMatchesTheTableOfEveryColumnKind) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    std::istringstream oracle(
        CommandOutput("python3 '" + SourceDir() + "/tests/db/view_format_oracle.py'"));
    std::map<std::string, std::string> expected;
    for (std::string line; std::getline(oracle, line);) {
        // The first space ends the key and the remainder is kept whole, in the form Flags()
        // produces.
        const size_t space = line.find(' ');
        expected[line.substr(0, space)] = line.substr(space + 1);
    }
    // Catches a script that failed or printed too little. A key missing later would read as an
    // empty string, which never equals the output of Flags().
    ASSERT_EQ(26u, expected.size());
    for (int32_t type = 0; type < HDBFieldDefs::kCount; ++type) {
        const uint32_t fid = NewField(HDBFieldDefs::NameOf(type));
        HDBViewFormatFieldChecker checker;
        // Check() reports its result in two ways: the flags are left in the checker, and the
        // return value is true for types 11 and 12 alone.
        EXPECT_EQ(type == 11 || type == 12,
                  checker.Check(did_, HValue(static_cast<int32_t>(fid))));
        EXPECT_EQ(expected[std::to_string(type)], Flags(checker)) << "type " << type;
    }
    for (const char* item : {"RNumber", "CTime", "Creater", "MTime", "Modifier", "Other"}) {
        HDBViewFormatFieldChecker checker;
        checker.Check(did_, HValue(item));
        EXPECT_EQ(expected[item], Flags(checker)) << item;
    }
    HDBViewFormatFieldChecker checker;
    // An ID that belongs to no field raises one error, and a field whose stored type is unknown
    // raises another. The type is overwritten directly, after the field was created with a valid
    // one.
    EXPECT_EQ("S501", Raised([&] { checker.Check(did_, HValue(424242)); }));
    const uint32_t odd = NewField("String");
    Field(odd)->SetString("Type", "NoSuchType");
    EXPECT_EQ("Q13702", Raised([&] { checker.Check(did_, HValue(static_cast<int32_t>(odd))); }));
}

// Writes a full format, then writes it again with zeros and empty texts, to show that the setters
// take away what they no longer need.
TEST_F(ViewFormatTest, StorageRulesRemoveEmptyChildrenButKeepTheHeading) {
    HObject* format = GetOrCreateViewColumnFormat(ViewObject(), HValue("CTime"));
    // The created format is the very object stored in the view, so later changes through this
    // pointer are changes to the view.
    EXPECT_EQ(format, ViewObject()->GetObject("FormatCTime"));
    // A column is given as an integer field ID or as the name of a built-in column; 1.5 is
    // neither.
    EXPECT_EQ("S101", Raised([&] { GetOrCreateViewColumnFormat(ViewObject(), HValue(1.5)); }));
    SetViewCellFormat(format, 120, "#abc", "Center", "TOP", 1, 1);
    SetViewFontFormat(format, 3, "red");
    SetViewStyleFormat(format, 1, 1, 0);
    SetViewFieldNameFormat(format, "", 2, "", true);
    HObject* cell = format->GetObject("Cell");
    ASSERT_NE(nullptr, cell);
    // The text keeps the spelling it was given, although alignment words are accepted in any mix
    // of case.
    EXPECT_STREQ("Center", cell->GetValue("Align").GetText());
    // A switch of 0 is not stored at all, so it reads back as empty.
    EXPECT_TRUE(format->GetObject("Style")->GetValue("Underline").IsEmpty());
    HObject* heading = format->GetObject("FieldName");
    // Checking the type tells an empty text that was stored from a value that is absent. The other
    // setters drop empty texts.
    EXPECT_EQ(HValue::TYPE_STRING, heading->GetValue("Color").GetType()) << "stored when empty";

    SetViewCellFormat(format, 0, "", "", "", 0, 0);
    SetViewFontFormat(format, 0, "");
    SetViewStyleFormat(format, 0, 0, 0);
    SetViewFieldNameFormat(format, "", 0, "", false);
    EXPECT_EQ(nullptr, format->GetObject("Cell"));
    EXPECT_EQ(nullptr, format->GetObject("Font"));
    EXPECT_EQ(nullptr, format->GetObject("Style"));
    // The heading child stays even when cleared, while its NoWrap value goes.
    ASSERT_NE(nullptr, format->GetObject("FieldName"));
    EXPECT_TRUE(format->GetObject("FieldName")->GetValue("NoWrap").IsEmpty());

    SetViewThumbnailFormat(format, 1, 0, 48);
    HObject* thumb = format->GetObject("Thumbnail");
    // Each size stands alone: the width of 0 is left out, and the height of 48 is stored beside
    // the switch.
    EXPECT_TRUE(thumb->GetValue("Width").IsEmpty());
    EXPECT_STREQ("48", thumb->GetValue("Height").GetText());
    EXPECT_EQ(1, thumb->GetValue("Thumbnail").GetInt());

    // Unsafe style texts are refused before anything is written.
    SetViewFontFormat(format, 3, "navy");
    // The cases cover extra text after a colour name, hex forms with two and seven digits,
    // characters outside a plain name, and 33 letters, where only the length is wrong.
    for (const char* color : {"red;background:url(javascript:alert(1))", "#12", "#1234567",
                              "rgb(1,2,3)", "abcdefghijklmnopqrstuvwxyzabcdefg"}) {
        EXPECT_EQ("S101", Raised([&] { SetViewFontFormat(format, 3, color); })) << color;
    }
    EXPECT_STREQ("navy", format->GetObject("Font")->GetValue("Color").GetText());
    EXPECT_EQ("S101", Raised([&] { SetViewCellFormat(format, 1, "", "justify", "", 0, 0); }));
    // "center" is accepted for horizontal alignment but not for vertical, so the two arguments are
    // checked against different word lists.
    EXPECT_EQ("S101", Raised([&] { SetViewCellFormat(format, 1, "", "", "center", 0, 0); }));
    EXPECT_TRUE(IsDBColorText("AliceBlue"));
    EXPECT_TRUE(IsDBColorText("#A0f"));
    EXPECT_TRUE(IsDBVAlignText("Baseline"));
}

// The handler rewrites the column from one request, so an argument left out usually counts as
// empty. Some groups are touched only when a marker argument such as "FormatFile" or "FormatType"
// is present, whatever its value.
TEST_F(ViewFormatTest, SingleColumnHandlerReadsItsArguments) {
    const uint32_t fid = NewField("String");
    const HValue column(static_cast<int32_t>(fid));
    SetDBViewColumnFormat(did_, vid_, column,
                          Args({{"Width", "i:90"}, {"BgColor", "#eee"}, {"Align", "right"},
                                {"Chop", "i:1"}, {"Size", "i:4"}, {"Color", "green"},
                                {"Bold", "i:1"}, {"FieldNameColor", "blue"},
                                {"FieldNameWrap", "i:1"}, {"FormatFile", ""},
                                {"Inline", "i:1"}, {"FormatType", ""}, {"Type", "ymd"}}));
    HObject* format = GetViewFieldFormat(ViewObject(), Field(fid));
    ASSERT_NE(nullptr, format);
    HObject* cell = format->GetObject("Cell");
    EXPECT_EQ(90, cell->GetValue("Width").GetInt());
    // The request says "Wrap" but the store says NoWrap, so leaving the argument out turns NoWrap
    // on. The heading was sent with "FieldNameWrap", which is why its NoWrap is empty below.
    EXPECT_EQ(1, cell->GetValue("NoWrap").GetInt()) << "no \"Wrap\" argument";
    EXPECT_EQ(1, cell->GetValue("Chop").GetInt());
    EXPECT_STREQ("green", format->GetObject("Font")->GetValue("Color").GetText());
    EXPECT_TRUE(format->GetObject("FieldName")->GetValue("NoWrap").IsEmpty());
    EXPECT_EQ(1, format->GetValue("Inline").GetInt());
    EXPECT_STREQ("ymd", format->GetValue("Type").GetText());
    EXPECT_EQ(nullptr, format->GetObject("Thumbnail")) << "no \"FormatThumbnail\"";

    // Without "FormatFile" the inline switch stays; with it, 0 removes it.
    SetDBViewColumnFormat(did_, vid_, column, Args({{"Inline", "i:0"}, {"Wrap", "i:1"}}));
    EXPECT_EQ(1, format->GetValue("Inline").GetInt());
    EXPECT_EQ(nullptr, format->GetObject("Cell")) << "everything empty: the cell goes";
    // With the marker present, a missing "Inline" counts as 0.
    SetDBViewColumnFormat(did_, vid_, column, Args({{"FormatFile", ""}, {"Wrap", "i:1"}}));
    EXPECT_TRUE(format->GetValue("Inline").IsEmpty());

    // A bad colour leaves the stored format as it was.
    SetDBViewColumnFormat(did_, vid_, column, Args({{"Color", "red"}, {"Wrap", "i:1"}}));
    EXPECT_EQ("S101", Raised([&] {
                  SetDBViewColumnFormat(did_, vid_, column,
                                        Args({{"Color", "red;x:url(javascript:1)"}}));
              }));
    // This request has no "Color", which would normally clear the font. That "red" survives shows
    // the heading colour is checked before the font is written.
    EXPECT_EQ("S101", Raised([&] {
                  SetDBViewColumnFormat(did_, vid_, column, Args({{"FieldNameBgColor", "<b>"}}));
              }));
    EXPECT_STREQ("red", format->GetObject("Font")->GetValue("Color").GetText());
    // A view ID that does not exist is refused with the same code as an unknown field.
    EXPECT_EQ("S501", Raised([&] { SetDBViewColumnFormat(did_, 4242, column, Args({})); }));
}

// One request goes to four columns of different kinds, and each must take only the settings that
// the checker allows for it.
TEST_F(ViewFormatTest, MultiColumnHandlerAppliesOnlyWhatEachColumnTakes) {
    const uint32_t boolean = NewField("Boolean");
    const uint32_t text = NewField("Text");
    // A column naming no field stops the handler.
    EXPECT_EQ("S501", Raised([&] {
                  SetDBViewColumnFormats(did_, vid_, Args({{"FIDS", "i:0"}, {"Size", "i:5"}}));
              }));

    HCGIArgs& args =
        Args({{"Size", "i:5"}, {"Color", "red"}, {"Bold", "i:1"}, {"Italic", "i:1"},
              {"Underline", "i:1"}, {"Chop", "i:1"}, {"Width", "i:30"}, {"FormatType", ""},
              {"Type", "hm"}, {"FormatThumbnail", ""}, {"Thumbnail", "i:1"},
              {"ThumbWidth", "i:64"}});
    // The argument is added once per column under the same name, so the handler has to go through
    // all of them and not stop at the first.
    for (const std::string& column : {std::to_string(boolean), std::to_string(text)}) {
        args.Add("FIDS")->value.SetInt(std::stoi(column));
    }
    // One name is in lower case on purpose, so both spellings are used in a single request.
    args.Add("fids")->value.SetString(HString("CTime"));
    args.Add("FIDS")->value.SetString(HString("RNumber"));
    SetDBViewColumnFormats(did_, vid_, args);

    HObject* flag = GetViewFieldFormat(ViewObject(), Field(boolean));
    ASSERT_NE(nullptr, flag);
    EXPECT_EQ(nullptr, flag->GetObject("Font"));
    EXPECT_EQ(nullptr, flag->GetObject("Style"));
    // No "Wrap" was sent, which sets NoWrap on the text column below. Here it stays empty because
    // a boolean column takes no wrap setting.
    EXPECT_TRUE(flag->GetObject("Cell")->GetValue("NoWrap").IsEmpty());
    EXPECT_TRUE(flag->GetObject("Cell")->GetValue("Chop").IsEmpty());
    // The width is applied to the boolean column too, although its font and style were left out.
    EXPECT_EQ(30, flag->GetObject("Cell")->GetValue("Width").GetInt());
    HObject* memo = GetViewFieldFormat(ViewObject(), Field(text));
    EXPECT_EQ(1, memo->GetObject("Cell")->GetValue("Chop").GetInt());
    EXPECT_EQ(1, memo->GetObject("Cell")->GetValue("NoWrap").GetInt());
    EXPECT_EQ(1, memo->GetObject("Style")->GetValue("Underline").GetInt());
    EXPECT_STREQ("64", memo->GetObject("Thumbnail")->GetValue("Width").GetText());
    // Of the two built-in columns, item 2 takes the time format and item 1 does not, though both
    // got the same request.
    EXPECT_STREQ("hm", GetViewItemFormat(ViewObject(), 2)->GetValue("Type").GetText());
    EXPECT_TRUE(GetViewItemFormat(ViewObject(), 1)->GetValue("Type").IsEmpty());
}

// Source and target start with different parts filled, which shows for each part whether the copy
// replaces it, clears it or leaves it alone.
TEST_F(ViewFormatTest, CopyGoesThroughTheSettersAndCarriesRules) {
    HObject* source = GetOrCreateViewItemFormatByName(ViewObject(), "MTime");
    SetViewCellFormat(source, 50, "yellow", "left", "", 1, 0);
    SetViewFontFormat(source, 2, "#000");
    SetViewFieldNameFormat(source, "white", 3, "black", true);
    SetViewThumbnailFormat(source, 1, 32, 0);
    source->SetString("Type", "ymdhm");
    // A damaged stored colour is not carried into the copy.
    source->GetObject("Font")->SetString("Color", "red;background:url(x)");
    auto* rules = dynamic_cast<HDBConditionFormats*>(
        GetOrCreateChild(source, "Conditions", HTYPE_COLLECTION, "DBConditionFormats"));
    // Three rules with distinct names, so that a changed order or a lost rule shows in the final
    // comparison.
    for (const char* name : {"a", "b", "c"}) rules->NewFormat()->SetName(name);

    HObject* target = GetOrCreateViewItemFormatByName(ViewObject(), "Modifier");
    // The source has no style and no inline switch, so these two values show what happens to
    // settings that only the target has: the style stays, the switch is removed.
    SetViewStyleFormat(target, 1, 0, 0);
    target->SetInt("Inline", 1);
    CopyViewColumnFormat(target, source);
    EXPECT_EQ(50, target->GetObject("Cell")->GetValue("Width").GetInt());
    EXPECT_STREQ("yellow", target->GetObject("Cell")->GetValue("BgColor").GetText());
    // The size arrives although the colour beside it is dropped, so one bad value does not cost
    // the whole font.
    EXPECT_EQ(2, target->GetObject("Font")->GetValue("Size").GetInt());
    EXPECT_TRUE(target->GetObject("Font")->GetValue("Color").IsEmpty());
    EXPECT_EQ(1, target->GetObject("Style")->GetValue("Bold").GetInt()) << "no source style";
    EXPECT_EQ(1, target->GetObject("FieldName")->GetValue("NoWrap").GetInt());
    EXPECT_STREQ("32", target->GetObject("Thumbnail")->GetValue("Width").GetText());
    EXPECT_STREQ("ymdhm", target->GetValue("Type").GetText());
    EXPECT_TRUE(target->GetValue("Inline").IsEmpty());
    // The copy must be of the same collection class and not a plain list, since its members are
    // read as rules below.
    auto* copied = dynamic_cast<HDBConditionFormats*>(target->GetObject("Conditions"));
    ASSERT_NE(nullptr, copied);
    std::vector<std::string> names;
    for (HIterator* it = copied->GetIterator(); it->HasNext();) {
        names.push_back(dynamic_cast<HDBConditionFormat*>(it->GetNext())->GetName());
    }
    // The rules must come out in the order in which they were created.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), names);
}

}  // namespace
