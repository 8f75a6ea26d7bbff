/*
 * Runs the HTML form writers and compares the markup they produce, mostly byte for byte. The
 * writers send their text to an output buffer shared by the whole process, so Capture turns
 * buffering on, runs a lambda and takes the text out again. Small writers are checked from a
 * table, date and time lists against strings put together in the test, and one mixed page is read
 * back through an HTML parser to check counts and selections. The last test also uses the shared
 * CGI arguments, which it empties at both ends.
 */
#include "server/HFormWriters.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "FormParse.h"
#include "TestComponents.h"
#include "VESKTools/HItems.h"
#include "server/HOutputBuffer.h"
#include "server/HServerContext.h"

namespace {

// Shift_JIS suffixes.
const std::string kYear = "\x94\x4e", kMonth = "\x8c\x8e", kDay = "\x93\xfa";
// The hour bytes also stand as a literal in the direct calls to WriteNumberOptions below, so the
// two have to stay equal.
const std::string kHour = "\x8e\x9e", kMinute = "\x95\xaa", kSecond = "\x95\x62";

// The first clear drops anything left over from earlier output, and the second empties the buffer
// before buffering is switched off. The result is built with its length, so a zero byte in the
// output would not cut it short.
std::string Capture(const std::function<void()>& write) {
    SetOutputBuffering(1, 65536);
    ClearOutputBuffer();
    write();
    HString text;
    GetOutputContents(text);
    ClearOutputBuffer();
    SetOutputBuffering(0, 65536);
    return std::string(text.GetText(), text.GetLength());
}

// The arguments of WriteNumberOptions are first, last, selected value, suffix, blank flag,
// two-digit flag and step. So 1, 3, 2, x, 0, 1, 1 gives the labels 01x to 03x with 02x selected;
// the padding touches the label only, and the value stays 2.
TEST(FormWriters, SmallWritersWriteTheirExactTexts) {
    struct Case {
        std::function<void()> write;
        std::string expected;
    };
    // The input writers leave the tag open so that attributes can follow. Names and values are
    // escaped, while WriteAttribute passes x&y through untouched. Types 0 and 9 fall back to text.
    // A numbered tag with 0 gets no name, and WriteNumberAttribute writes nothing for -3, although
    // WriteNumberValueAttribute does write -7. An option with a null text shows its value as the
    // label and has no value attribute.
    const Case cases[] = {
        {[] { WriteInputType(1); }, "<input type=checkbox"},
        {[] { WriteInputType(2); }, "<input type=radio"},
        {[] { WriteInputType(3); }, "<input type=image"},
        {[] { WriteInputType(4); }, "<input type=file"},
        {[] { WriteInputType(5); }, "<input type=button"},
        {[] { WriteInputType(0); }, "<input type=text"},
        {[] { WriteInputType(9); }, "<input type=text"},
        {[] { WriteInputTag(2, "a\"<b>"); }, "<input type=radio name=\"a&quot;&lt;b&gt;\""},
        {[] { WriteInputTagNumbered(1, 12); }, "<input type=checkbox name=\"12\""},
        {[] { WriteInputTagNumbered(1, 0); }, "<input type=checkbox"},
        {[] { WriteAttribute("title", "x&y"); }, " title=\"x&y\""},
        {[] { WriteNumberAttribute("size", 1); }, " size=\"1\""},
        {[] { WriteNumberAttribute("size", -3); }, ""},
        {[] { WriteValueAttribute("v>"); }, " value=\"v&gt;\""},
        {[] { WriteNumberValueAttribute(-7); }, " value=\"-7\""},
        {[] { WriteChecked(2); }, " checked"},
        {[] { WriteChecked(0); }, ""},
        {[] { WriteTagStart("td"); WriteTagEnd(); WriteEndTag("td"); }, "<td></td>"},
        {[] { WriteOption("1", "One", 1); }, "<option value=\"1\" selected>One\n"},
        {[] { WriteOption("a<b", nullptr, 0); }, "<option>a&lt;b\n"},
        {[] { WriteSelectStart("p", "Kind", ""); }, "<select name=\"p.Kind\">\n"},
        {[] { WriteSelectStart("p", "Kind", "go()"); },
         "<select name=\"p.Kind\" onChange=\"go()\">\n"},
        {[] { WriteNumberOptions(1, 3, 2, "x", 0, 1, 1); },
         "<option value=1>01x\n<option value=2 selected>02x\n<option value=3>03x\n"},
        // A step below 1 counts as 1 instead of never ending.
        {[] { WriteNumberOptions(5, 6, 0, "", 0, 0, 0); },
         "<option value=5>5\n<option value=6>6\n"},
    };
    // A std::function has no readable form, so a failure names the row by its index.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(Capture(cases[i].write), cases[i].expected) << "case " << i;
    }
}

TEST(FormWriters, BlankAtEightIsSelectedWhenTheValueIsOutOfRange) {
    std::string expected;
    for (int v = 0; v <= 23; ++v) {
        // Added ahead of the option for 8, which gives 0 to 7, the blank, then 8 to 23. The blank
        // is selected because -1 is not in the list.
        if (v == 8) expected += "<option value=\"\" selected>--" + kHour + "\n";
        expected += "<option value=" + std::to_string(v) + ">" + std::to_string(v) + kHour + "\n";
    }
    EXPECT_EQ(Capture([] { WriteNumberOptions(0, 23, -1, "\x8e\x9e", 1, 0, 1); }), expected);
    // In range: the blank option is not selected, the value is.
    const std::string inRange =
        Capture([] { WriteNumberOptions(0, 23, 3, "\x8e\x9e", 1, 0, 1); });
    EXPECT_NE(inRange.find("<option value=\"\">--"), std::string::npos);
    EXPECT_NE(inRange.find("<option value=3 selected>3"), std::string::npos);
}

// The year 1999 is outside 2001 to 2003, so it is put in front as an extra option, followed by a
// dashed one that carries 1999 too. Neither is marked as selected; a browser then takes the first
// option, and the form sends 1999 either way.
TEST(FormWriters, DateSelectsWithAYearOutsideTheRange) {
    const std::string out =
        Capture([] { WriteDateSelects("d", HDate(1999, 2, 3), 0, 2001, 2003, ""); });
    const std::string year = "<select name=\"d.Year\">\n<option value=1999>1999" + kYear +
                             "\n<option value=1999>----" + kYear + "\n<option value=2001>2001" +
                             kYear + "\n<option value=2002>2002" + kYear +
                             "\n<option value=2003>2003" + kYear + "\n</select>";
    EXPECT_EQ(out.substr(0, year.size()), year);
    EXPECT_NE(out.find("<select name=\"d.Month\">\n<option value=1>1" + kMonth), std::string::npos);
    EXPECT_NE(out.find("<option value=2 selected>2" + kMonth), std::string::npos);
    EXPECT_NE(out.find("<option value=3 selected>3" + kDay), std::string::npos);
    // Nine is the length of the closing tag, so this also proves that no newline follows the last
    // list.
    EXPECT_EQ(out.substr(out.size() - 9), "</select>");

    // No year list unless the first year is below the last.
    const std::string noYear =
        Capture([] { WriteDateSelects("d", HDate(2001, 1, 1), 1, 2001, 2001, "f()"); });
    EXPECT_EQ(noYear.find("Year"), std::string::npos);
    const std::string monthStart =
        "<select name=\"d.Month\" onChange=\"f()\">\n<option value=\"\">--" + kMonth;
    // With the years gone, the month list opens the output. Its blank comes first and is not
    // selected, since the date has a month.
    EXPECT_EQ(noYear.substr(0, monthStart.size()), monthStart);
}

// After the three time values come the blank flag, a flag that ends the hours at 23 instead of 24,
// the minute step, the onChange text and the flag for a seconds list. The first call sets the last
// flag to 0, so the output ends with the minutes, where step 15 leaves 0, 15, 30 and 45.
TEST(FormWriters, TimeListByteForByte) {
    std::string expected = "<select name=\"t.Hour\">\n";
    for (int v = 0; v <= 23; ++v) {
        expected += "<option value=" + std::to_string(v) + (v == 9 ? " selected>" : ">") +
                    std::to_string(v) + kHour + "\n";
    }
    // Four empty options bring the 24 hours to 28 entries.
    expected += "<option>\n<option>\n<option>\n<option>\n</select>";
    expected += "<select name=\"t.Minute\">\n<option value=0>00" + kMinute +
                "\n<option value=15>15" + kMinute + "\n<option value=30 selected>30" + kMinute +
                "\n<option value=45>45" + kMinute + "\n</select>";
    EXPECT_EQ(Capture([] { WriteTimeSelects("t", 9, 30, 0, 0, 1, 15, "", 0); }), expected);

    // Blanks allowed and hours to 24: a blank ahead of each list, the hour's
    // blank also before 8, and two filler options.
    const std::string blank = Capture([] { WriteTimeSelects("t", -1, -1, -1, 1, 0, 0, "", 1); });
    EXPECT_NE(blank.find("<option value=24>24" + kHour + "\n<option>\n<option>\n</select>"),
              std::string::npos);
    // Together with the check above, this fixes the number of fillers at exactly two.
    EXPECT_EQ(blank.find("<option>\n<option>\n<option>\n"), std::string::npos);
    // This blank is not marked as selected even though the second is -1; being first, it is what a
    // browser shows.
    EXPECT_NE(blank.find("<select name=\"t.Second\">\n<option value=\"\">--" + kSecond + "\n"),
              std::string::npos);
    EXPECT_NE(blank.find("<option value=59>59" + kSecond), std::string::npos);
}

TEST(FormWriters, SelectsReadBackWithPythonsHtmlParser) {
    REQUIRE_COMPONENT(test_components::PythonHas("html.parser"), "python3");
    const std::string html = Capture([] {
        WriteDateSelects("d", HDate(2011, 7, 15), 1, 2010, 2012, "");
        WriteTimeSelects("d", 13, 45, 30, 0, 1, 5, "", 1);
        WriteOption("a&b", "Text <x>", 0);
    });
    bool ok = false;
    // Each line describes one option as select name, value, selected flag and text, with pipes
    // between them.
    const std::string lines = formparse::ParseSelects(html, &ok);
    ASSERT_TRUE(ok);
    // Selected options and counts per select.
    std::map<std::string, int> counts;
    std::map<std::string, std::string> selected;
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        // The last line may lack a newline and then runs to the end of the text.
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(start, end - start);
        start = end + 1;
        // Only the first three pipes split the line, so a pipe in the option text does no harm. An
        // empty line has none and is skipped.
        const size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
        if (c == std::string::npos) continue;
        const std::string name = line.substr(0, a);
        ++counts[name];
        // Values are appended, so two selected options in one list would join into a text such as
        // 1314 and fail the comparison below.
        if (line.substr(b + 1, c - b - 1) == "1") selected[name] += line.substr(a + 1, b - a - 1);
    }
    EXPECT_EQ(counts["d.Year"], 4);     // blank + 3 years
    EXPECT_EQ(counts["d.Month"], 13);   // blank + 12
    EXPECT_EQ(counts["d.Day"], 32);     // blank + 31
    EXPECT_EQ(counts["d.Hour"], 28);    // 24 hours + 4 fillers
    EXPECT_EQ(counts["d.Minute"], 12);  // by 5
    // The step of 5 thins out the minutes only; the seconds keep all 60 entries.
    EXPECT_EQ(counts["d.Second"], 60);
    EXPECT_EQ(selected["d.Year"], "2011");
    EXPECT_EQ(selected["d.Month"], "7");
    EXPECT_EQ(selected["d.Day"], "15");
    EXPECT_EQ(selected["d.Hour"], "13");
    EXPECT_EQ(selected["d.Minute"], "45");
    EXPECT_EQ(selected["d.Second"], "30");
    // The escaped option text reads back as written.
    EXPECT_NE(lines.find("None|a&b|0|Text <x>"), std::string::npos) << lines;
}

TEST(FormWriters, LightboxScriptOnlyWhenRequested) {
    GetCGIArgs().RemoveAll();
    EXPECT_FALSE(IsLightboxRequested());
    // The id comes back to the caller even when no script is written.
    EXPECT_EQ(Capture([] { EXPECT_STREQ(WriteLightboxScript("/a.png", "t", "7"), "7"); }), "");
    HProperty* argument = GetCGIArgs().Add("loadlightbox");
    // The argument being present is not enough: with the value 0 the script stays off. The pointer
    // refers to the stored argument, so SetInt changes what the next query sees.
    argument->value.SetInt(0);
    EXPECT_FALSE(IsLightboxRequested());
    argument->value.SetInt(1);
    EXPECT_TRUE(IsLightboxRequested());
    // An empty image address suppresses the script although it has been requested.
    EXPECT_EQ(Capture([] { WriteLightboxScript("", "t", "7"); }), "");
    const std::string out =
        Capture([] { EXPECT_STREQ(WriteLightboxScript("/img?a=1&b='x'", "A \"q\"</script>", "7"),
                                  "7"); });
    EXPECT_EQ(out,
              "\n<script language=\"JavaScript\" type=\"text/javascript\">\n<!--\n"
              "zup_initLightBox7 = function(){\n"
              "zup_lightBox7 = new zup_Lightbox({\n"
              "id: 'zup_lightBox7',\n"
              "dataSource: {zup_img7:{url:'\\u002fimg?a=1\\u0026b=\\'x\\'', "
              "title:'A \\\"q\\\"\\u003c\\u002fscript\\u003e'}}\n"
              "});\n}\n"
              "YAHOO.util.Event.on(window, 'load', zup_initLightBox7);\n"
              "// -->\n</script>\n");
    // No title: an empty one.
    EXPECT_NE(Capture([] { WriteLightboxScript("u", nullptr, ""); }).find("{zup_img:{url:'u', title:''}}"),
              std::string::npos);
    // The arguments outlive this test, so the request must not stay behind for others in the same
    // process.
    GetCGIArgs().RemoveAll();
}

}  // namespace
