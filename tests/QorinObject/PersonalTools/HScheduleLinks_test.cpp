// Schedule links in mail text: mail texts encoded by Python's cp932 codec
// (tests/QorinObject/PersonalTools/schedule_links.py), the marked-up output
// parsed with Python's html.parser (links, labels, the tags that appear),
// and the linkage values kept in the personal data.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/ModuleTestDriver.h"
#include "QorinObject/PersonalTools/HScheduleLinks.h"
#include "TestComponents.h"
#include "VESKTools/HVector.h"
#include "maillib/PythonOracle.h"
#include "odb/HObjectCasts.h"

namespace {

// An unset variable becomes an empty string, since building a std::string from a null pointer is
// undefined. The Python test checks for that empty string before it builds the script path.
std::string Source() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return source != nullptr ? source : "";
}

// Copies by length rather than up to the first zero byte, so a comparison sees the whole string.
std::string Str(const HBaseString& text) { return std::string(text.GetText(), text.GetLength()); }

// A well-formed day of 20 bytes, cp932 text with two-byte characters between the digits. The
// literal is split after each such character because a hex escape takes in as many hex digits as
// follow: "\x4e" joined to "12" would be read as one number.
const std::string kDay = "2026\x94\x4e" "12\x8c\x8e" "10\x93\xfa\x81\x69\x96\xd8\x81\x6a";
// The matching period, 18 bytes from start to end time. The cases below cut or replace single
// bytes of it, so its length and digit positions matter to them.
const std::string kHours = "09\x8e\x9e" "00\x95\xaa\x81\x60" "17\x8e\x9e" "30\x95\xaa";
// The label the links carry. The second byte of its first character is 0x5c, the same value as an
// ASCII backslash, so it must be treated as part of a two-byte character.
const std::string kLabel = "\x97\x5c\x92\xe8\x82\xc9\x93\x6f\x98\x5e\x82\xb7\x82\xe9";

// Gives the tests a view of the linkage kept under the logged-in user's "Mail" object.
// StoreScheduleLinkage() writes it directly and LinkSchedulesInMail() writes it while marking up a
// mail; Linkage() and Partners() read it back in both cases.
class ScheduleLinksTest : public module_test::ModuleTest {
protected:
    HObject* Linkage() {
        HObject* mail = Personal()->GetObject("Mail");
        return mail != nullptr ? mail->GetObject("LinkageSchedule") : nullptr;
    }
    // Needs a linkage object, as it is used without a check. A missing "Partners" vector gives an
    // empty list, and empty entries are kept so that their positions can be compared.
    std::vector<std::string> Partners() {
        std::vector<std::string> out;
        HVector* list = AsVector(Linkage()->GetObject("Partners"));
        for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
            out.push_back(list->GetAt(i).GetText());
        }
        return out;
    }
};

TEST_F(ScheduleLinksTest, LineValuesAndArguments) {
    // ReadTextLine() appends to its first argument: the blanks already in "ab \t\r" stay, while
    // those between "first" and the line feed are dropped. The text read is taken off the front of
    // the second argument.
    HString line("ab \t\r"), rest("first  \nsecond\r\nlast");
    EXPECT_EQ(ReadTextLine(line, rest), 1);
    EXPECT_EQ(Str(line), "ab \t\rfirst");
    HString next;
    EXPECT_EQ(ReadTextLine(next, rest), 1);
    EXPECT_EQ(Str(next), "second");
    HString last;
    // The result tells whether a line feed ended the piece, not whether text was read: "last"
    // arrives together with 0. A loop that stopped on 0 before using the line would lose the last
    // one.
    EXPECT_EQ(ReadTextLine(last, rest), 0);
    EXPECT_EQ(Str(last), "last");
    EXPECT_TRUE(rest.IsEmpty());

    const std::string date = kScheduleDateMarker, time = kScheduleTimeMarker;
    // An empty expectation means the line yields no argument. Month and day keep their leading
    // zero (01.05), hours and minutes lose it (09 gives 9, 00 gives 0). The malformed rows have
    // one byte too many, the last byte cut off (19 of 20, 17 of 18), or a letter in place of a
    // digit.
    struct Case {
        std::string line;
        std::string date;
        std::string time;
    } cases[] = {
        {date + kDay, "&date=da.2026.12.10", ""},
        {date + "2027\x94\x4e" "01\x8c\x8e" "05\x93\xfa\x81\x69\x8c\x8e\x81\x6a", "&date=da.2027.01.05", ""},
        {date + kDay + "x", "", ""},
        {date + kDay.substr(0, 19), "", ""},
        {date + "20x6" + kDay.substr(4), "", ""},
        {time + kHours, "", "&sh=9&sm=0&eh=17&em=30"},
        {time + kHours.substr(0, 17), "", ""},
        {time + kHours + " ", "", ""},
        {time + "1" + kHours.substr(1, 3) + "x" + kHours.substr(5), "", ""},
        {"short", "", ""},
    };
    // Both functions get each line, so a date line is also shown to give no time argument, and a
    // time line no date argument.
    for (const Case& c : cases) {
        EXPECT_EQ(Str(ScheduleDateArgument(c.line.c_str())), c.date) << c.line;
        EXPECT_EQ(Str(ScheduleTimeArgument(c.line.c_str())), c.time) << c.line;
    }
}

TEST_F(ScheduleLinksTest, LinkageKeepsCompanyFirst) {
    Login(0);
    // The company goes in front of the partners. "a,,b," splits into "a", an empty entry and "b":
    // the gap between two commas counts, the end after the last comma does not.
    StoreScheduleLinkage("Review", "ACME", "a,,b,");
    EXPECT_EQ(std::string(Linkage()->GetValue("Event").GetText()), "Review");
    EXPECT_EQ(Partners(), (std::vector<std::string>{"ACME", "a", "", "b"}));
    // A second call replaces the list instead of adding to it. An empty company clears the stored
    // value and takes no place in the list, so "x" comes first.
    StoreScheduleLinkage("Other", "", "x,y");
    EXPECT_EQ(std::string(Linkage()->GetValue("Company").GetText()), "");
    EXPECT_EQ(Partners(), (std::vector<std::string>{"x", "y"}));
    StoreScheduleLinkage("", "", "");
    EXPECT_TRUE(Partners().empty());
}

TEST_F(ScheduleLinksTest, MailTextsMarkedUpAsPythonParsesThem) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    REQUIRE_COMPONENT(!Source().empty(), "QORIN_SOURCE_DIR");
    const std::string script = Source() + "/tests/QorinObject/PersonalTools/schedule_links.py";
    const std::string made = test_components::CommandOutput("python3 '" + script + "' make");
    Login(0);
    // The prefix is passed as markup: its "b" tag has to turn up among the parsed tags. The extra
    // arguments try to close the href and open a script element, and must come back from the
    // parser as part of the href.
    const std::string prefix = "<b>Go</b> ";
    const std::string extra = "&x=1\"><script>";
    std::map<std::string, std::string> outputs;
    std::string parseInput;
    std::istringstream lines(made);
    // Each line holds a name, the marker and the mail text, the last two in hex. Hex has no blanks
    // or line feeds, so reading word by word cannot split a mail.
    for (std::string name, marker, text; lines >> name >> marker >> text;) {
        const HString out = LinkSchedulesInMail(oracle::Unhex(text).c_str(),
                                                oracle::Unhex(marker).c_str(), prefix.c_str(),
                                                extra.c_str());
        outputs[name] = Str(out);
        parseInput += name + " " + oracle::Hex(outputs[name]) + "\n";
        // Checked inside the loop, before the next mail is marked up and can store values of its
        // own. The company is kept as plain text, with "&" unescaped.
        if (name == "example") {
            ASSERT_NE(Linkage(), nullptr);
            EXPECT_EQ(std::string(Linkage()->GetValue("Event").GetText()), "Review");
            EXPECT_EQ(Partners(), (std::vector<std::string>{"ACME & Co", "a", "", "b"}));
        }
    }
    // Stops here if the script failed or made fewer mails, and shows what it printed.
    ASSERT_EQ(outputs.size(), 6u) << made;
    // This mail gives an empty output rather than its own text, and has no row in the table below.
    EXPECT_EQ(outputs["once"], "");
    // The event line after a malformed schedule is never reached.
    EXPECT_EQ(std::string(Linkage()->GetValue("Event").GetText()), "Review");

    // The outputs go to the script through a file. Its error stream is joined to the result, so a
    // Python traceback shows in the failure message.
    const std::string path = oracle::WriteTemp(parseInput);
    const std::string parsed =
        test_components::CommandOutput("python3 '" + script + "' parse '" + path + "' 2>&1");
    std::remove(path.c_str());
    std::map<std::string, std::map<std::string, std::string>> results;
    std::istringstream in(parsed);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name, word;
        words >> name;
        while (words >> word) {
            // Splits at the first "=", so the ones inside an href stay in the value. A word
            // without "=" does no harm: npos + 1 wraps to 0, and the whole word becomes both key
            // and value.
            const size_t eq = word.find('=');
            results[name][word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    // The href as the parser reads it. Getting the quote and "<script>" back in one piece shows
    // that they did not end the attribute.
    const std::string href =
        "qorin.cgi?page=ScheduleEntry&date=da.2026.12.10&sh=9&sm=0&eh=17&em=30&x=1\"><script>";
    const std::string link = href + "|" + oracle::Hex("Go " + kLabel);
    std::string brs;
    for (int i = 0; i < 7; ++i) brs += ",br";
    // "shown" pieces must occur in the parsed text and "hidden" ones must not. The tag list is
    // compared in full and in order, so an unexpected element fails the row.
    struct Expect {
        const char* name;
        std::string tags;
        std::string links;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    } expects[] = {
        {"example", "br,br,font,br,font,a,b" + brs + ",br,br", link,
         {"proposal &lt;b&gt;&amp;&lt;/b&gt;", "regards &lt;script&gt;alert(1)&lt;/script&gt;",
          "ACME & Co"},
         {}},
        {"time17", "br,br,font,br,br,br,br,br,br", "", {"schedule:", "Seventeen"}, {}},
        {"time19", "br,br,font,br,br,br,br,br,br", "", {"schedule:", "Nineteen"}, {}},
        {"blanks", "br,br,font,font,a,b,br,br,br,br,br,br", link, {}, {"SCHEDULE:"}},
        {"lastpiece", "br,br,font,font,a,b,br,br,br,br,br,br", link, {}, {"dropped piece"}},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.name);
        // A name missing from the results yields an empty map here, which fails the comparisons
        // below instead of stopping the test.
        auto& r = results[e.name];
        EXPECT_EQ(r["TAGS"], e.tags) << parsed;
        EXPECT_EQ(r["LINKS"], e.links);
        EXPECT_EQ(r["BRBR"], "1");
        const std::string text = oracle::Unhex(r["TEXT"]);
        for (const std::string& s : e.shown) EXPECT_NE(text.find(s), std::string::npos) << s;
        for (const std::string& s : e.hidden) EXPECT_EQ(text.find(s), std::string::npos) << s;
    }

    // One output in full: the markup of a well-formed block without prefix
    // or extra arguments. A stray lead byte hides neither a "<" nor a line
    // feed after it (a browser reads them as themselves).
    const std::string marker = "-----SCHEDULE-----";
    const std::string date = std::string(kScheduleDateMarker) + kDay;
    const std::string time = std::string(kScheduleTimeMarker) + kHours;
    const std::string text = "Hi\x81\n" + marker + "\nschedule:\n" + date + "\n" + time + "\n" + marker +
                             "\nbye <i>'x'</i>\x81<b>\n";
    // Seven line feeds go in and eight breaks come out, the extra one following the link. The link
    // stands between "schedule:" and the date line, and the green font opens after the first
    // marker line and closes before the second.
    EXPECT_EQ(Str(LinkSchedulesInMail(text.c_str(), marker.c_str(), "", "")),
              "Hi\x81<br>" + marker + "<br><font color=green><font color=#000000>schedule:</font>"
              "<a href=\"qorin.cgi?page=ScheduleEntry&date=da.2026.12.10&sh=9&sm=0&eh=17&em=30\">" +
                  kLabel + "</a><br><br>" + date + "<br>" + time + "<br></font>" + marker +
                  "<br>bye &lt;i&gt;&#39;x&#39;&lt;/i&gt;\x81&lt;b&gt;<br>");
}

}  // namespace
