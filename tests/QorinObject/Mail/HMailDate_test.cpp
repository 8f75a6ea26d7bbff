// Mail dates, the time-zone table, the token readers and address splitting,
// checked against Python's email.utils (parsedate_tz with calendar.timegm,
// parseaddr) under two time zones; where the mail module deliberately reads
// a text differently, the case says so and gives the value by its own rule.

#include "QorinObject/Mail/HMailDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "MailTestSupport.h"
#include "QorinObject/Mail/HMailAddress.h"
#include "TestComponents.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"

namespace {

using mail_test::RunPythonScript;

// Sets TZ for the scope (and back).
class ScopedTimeZone {
public:
    // The old value is copied into a string before setenv, which may invalidate the pointer from
    // getenv. tzset then makes the C library take up the new zone. The setting belongs to the
    // whole process, so scopes must nest and not overlap between threads.
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Tells a TZ that was not set from one set to an empty text; the destructor unsets the
    // variable only in the first case.
    bool m_had = false;
    std::string m_old;
};

// How the module's answer relates to Python's.
enum Rule {
    kAsPython,   // the same time stamp, or refused where Python refuses
    kRefused,    // refused although Python reads it
    kOffsetUTC,  // Python reads an unknown zone as UTC; the table's offset is applied
    kLocal,      // no zone: local time (Python: UTC), as Python's time.mktime reads it
};

// One date text with the rule that derives its expected value from Python's answer. The reason in
// why is printed when the case fails.
struct DateCase {
    const char* text;
    Rule rule;
    // For kOffsetUTC: the date read at +0000 less these minutes.
    int32_t zoneMinutes;
    const char* why;
};

// Rows are matched with Python's answers by position, and each text is sent as one line, so a text
// must not contain a line break. The offsets count only for kOffsetUTC rows. They are subtracted,
// so the row with -660 reads 10:20:30 as 21:20:30 UTC.
const DateCase kDates[] = {
    {"Mon, 5 Jan 2009 10:20:30 +0900", kAsPython, 0, ""},
    {"5 Jan 2009 10:20 JST", kOffsetUTC, 540, "no day name, no seconds; JST"},
    {"5 Jan 2009 10:20", kLocal, 0, "no zone: local time"},
    {"Mon, 5 Jan 2009 10:20:30", kLocal, 0, "seconds, no zone"},
    {"5 Jul 2009 10:20", kLocal, 0, "local time in the other half of a daylight-saving year"},
    {"5 Jul 2009 10:20:30 -0400", kAsPython, 0, "summer date with a zone"},
    {"1 Jan 1970 08:59:59", kLocal, 0, "the time stamp -1 in Tokyo is a date like any other"},
    {"5 Jan 09 10:20:30 +0000", kAsPython, 0, "two-digit year 09 is 2009"},
    {"5 Jan 99 10:20:30 +0000", kAsPython, 0, "two-digit year 99 is 1999"},
    {"5 Jan 39 10:20:30 +0000", kRefused, 0, "years 39-69 are invalid (Python: 2039)"},
    {"5 Jan 69 10:20:30 +0000", kRefused, 0, "years 39-69 are invalid (Python: 2069)"},
    {"5 Jan 2039 10:20:30 +0000", kRefused, 0, "32-bit time stamps end in 2038"},
    {"5 Dec 2038 10:20:30 +0000", kRefused, 0, "past the last 32-bit time stamp"},
    {"5 Jan 1969 10:20:30 +0000", kRefused, 0, "before 1970"},
    {"5 Jan 2038 10:20:30 +0000", kAsPython, 0, "the last year"},
    {"59 Jan 2009 10:20:30 +0000", kAsPython, 0, "days up to 59 count on"},
    {"60 Jan 2009 10:20:30 +0000", kRefused, 0, "day 60 (Python counts on)"},
    {"5 Jan 2009 24:00:00 +0000", kRefused, 0, "hour 24 (Python counts on)"},
    {"5 Jan 2009 10:60 +0000", kRefused, 0, "minute 60 (Python counts on)"},
    {"5 Foo 2009 10:20:30 +0000", kAsPython, 0, "unknown month"},
    {"5 jan 2009 10:20:30 +0000", kAsPython, 0, "month without case"},
    {"5 January 2009 10:20:30 +0000", kRefused, 0, "months are whole three-letter words"},
    {"5 Jan 2009 10:20:30 XYZ", kAsPython, 0, "unknown zone name: UTC"},
    {"5 Jan 2009 10:20:30 -0330", kAsPython, 0, ""},
    {"5 Jan 2009 10:20:30 EDT", kAsPython, 0, ""},
    {"5 Jan 2009 10:20:30 aedt", kOffsetUTC, -660, "the table's west-of-Greenwich AEDT"},
    {"5 Jan 2009 10:20:30 ACST", kOffsetUTC, -570, "the table's ACST"},
    {"Mon, 5 Jan 2009 10:20:30 +0900 (JST)", kAsPython, 0, "trailing comment after the zone"},
    {"  Mon,   5 Jan 2009 10:20:30 +0900  ", kAsPython, 0, "blanks around the parts"},
    {"5 Jan 2009", kAsPython, 0, "no time"},
    {"", kAsPython, 0, "empty"},
};

// Python's answers, one line per case: the time stamp and the fields read
// as local time ("None None" when it refuses).
std::vector<std::string> PythonStamps(const char* zone, const std::vector<std::string>& texts) {
    // Each text ends with its own line break, and the script drops just the piece after the last
    // one. The empty text therefore still gets its line and its answer.
    std::string input;
    for (const std::string& t : texts) input += t + "\n";
    // Prints two words per line in either case, which keeps the answers aligned. The first is the
    // stamp with the text's zone applied, or UTC if it has none. The second reads the same fields
    // as local time, where the -1 leaves it to the zone whether daylight saving applies.
    const std::string script = R"(
import sys, calendar, time, email.utils
for line in open(sys.argv[1], encoding='latin-1').read().split('\n')[:-1]:
    try:
        t = email.utils.parsedate_tz(line)
    except Exception:
        t = None
    if t is None:
        print('None None')
    else:
        print(calendar.timegm(t[:6]) - (t[9] or 0), int(time.mktime(tuple(t[:8]) + (-1,))))
)";
    bool ok = false;
    // Python gets the same zone as the test, as otherwise its local readings could not be compared
    // with the module's.
    const std::string out = RunPythonScript(script, input, &ok, std::string("TZ=") + zone);
    EXPECT_TRUE(ok) << out;
    std::vector<std::string> words;
    std::istringstream in(out);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Gives the stamp as text, or "None" as Python prints it, so both sides compare as strings. The
// starting value 12345 is there to show that a refused text leaves the output alone.
std::string Parse(const char* text) {
    int32_t stamp = 12345;
    HString copy(text);
    if (!ParseMailDate(stamp, copy)) {
        EXPECT_EQ(stamp, 12345) << "a failure leaves the output unchanged: " << text;
        return "None";
    }
    return std::to_string(stamp);
}

// The parameter is the name of the time zone in which the whole table is read.
class MailDateTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MailDateTest, DatesAgreeWithPythonExceptWhereTheModuleRulesDiffer) {
    REQUIRE_COMPONENT(test_components::PythonHas("email"), "python3 with email");
    ScopedTimeZone zone(GetParam());
    std::vector<std::string> texts;
    for (const DateCase& c : kDates) texts.push_back(c.text);
    // The UTC reading of each text's fields, for the cases that apply the
    // table's offset.
    std::vector<std::string> utcTexts;
    // Replaces the last word of the text by +0000, so "5 Jan 2009 10:20 JST" becomes "5 Jan 2009
    // 10:20 +0000". For rows whose last word is not a zone the result is meaningless, but only
    // kOffsetUTC rows use it.
    for (const DateCase& c : kDates) {
        std::string t = c.text;
        const size_t blank = t.rfind(' ');
        utcTexts.push_back(t.substr(0, blank) + " +0000");
    }
    // One run of Python for both lists: the texts, then their UTC readings.
    std::vector<std::string> both = texts;
    both.insert(both.end(), utcTexts.begin(), utcTexts.end());
    const std::vector<std::string> answers = PythonStamps(GetParam(), both);
    // Two lists with two words per text make four words each. Stopping here on any other count
    // keeps the index arithmetic below within bounds.
    ASSERT_EQ(answers.size(), 4 * texts.size());
    const std::vector<std::string> python(answers.begin(), answers.begin() + 2 * texts.size());
    const std::vector<std::string> utc(answers.begin() + 2 * texts.size(), answers.end());
    for (size_t i = 0; i < texts.size(); ++i) {
        const DateCase& c = kDates[i];
        // The word at 2 * i is the stamp and the one after it the local reading. kAsPython rows
        // keep this first value as it is.
        std::string expected = python[2 * i];
        if (c.rule == kRefused) {
            // Checks that Python really accepts the text. Otherwise the row would show no
            // difference and belong under kAsPython.
            EXPECT_NE(python[2 * i], "None") << "Python reads it: " << c.text;
            expected = "None";
        } else if (c.rule == kOffsetUTC) {
            // For the JST row the UTC reading is 1231150800, and taking off 540 * 60 = 32400
            // seconds gives 1231118400, the value also checked by hand below.
            expected = std::to_string(std::stoll(utc[2 * i]) - c.zoneMinutes * 60LL);
        } else if (c.rule == kLocal) {
            expected = python[2 * i + 1];
        }
        EXPECT_EQ(Parse(c.text), expected) << c.text << " (" << c.why << ") in " << GetParam();
    }
    // The first example, by hand: 2009-01-05 01:20:30 UTC.
    EXPECT_EQ(Parse("Mon, 5 Jan 2009 10:20:30 +0900"), "1231118430");
    EXPECT_EQ(Parse("5 Jan 2009 10:20 JST"), "1231118400");
}

// Tokyo has no daylight saving and New York does, so the July row without a zone is tested both
// ways: New York is 4 hours behind UTC then, but 5 in the January rows.
INSTANTIATE_TEST_SUITE_P(Zones, MailDateTest, ::testing::Values("Asia/Tokyo", "America/New_York"));

// Checks the table through a list built by the caller and through the lookup that needs no list;
// both must agree. An unknown or empty name gives 0, the same as UT, so the result alone does not
// tell them apart.
TEST(MailTimeZoneTest, ListAnswersAsTheTable) {
    HPtrList list;
    BuildTimeZoneList(list);
    ASSERT_EQ(list.GetCount(), 63);
    const auto* first = static_cast<const HTimeZoneEntry*>(list.GetAt(list.GetHeadPosition()));
    EXPECT_STREQ(first->name, "JST");
    EXPECT_EQ(first->minutes, 540);
    const struct {
        const char* name;
        int32_t minutes;
    } cases[] = {{"JST", 540},   {"jst", 540},  {"AEDT", -660}, {"EADT", 660},
                 {"ACDT", -630}, {"CADT", 630}, {"NZDT", 780},  {"IT", 210},
                 {"UT", 0},      {"XYZ", 0},    {"", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(FindTimeZoneOffset(list, c.name), c.minutes) << c.name;
        EXPECT_EQ(FindStandardTimeZoneOffset(c.name), c.minutes) << c.name;
    }
    EXPECT_EQ(FindTimeZoneOffset(list, nullptr), 0);
    // Null and empty names add nothing, so the count stays at 63.
    AddTimeZone(list, 100, nullptr);
    AddTimeZone(list, 100, "");
    EXPECT_EQ(list.GetCount(), 63);
    // Twenty letters go in and fifteen come back, as the last of the 16 bytes holds the
    // terminating zero. New entries are expected at the tail.
    AddTimeZone(list, 5, "ABCDEFGHIJKLMNOPQRST");
    ASSERT_EQ(list.GetCount(), 64);
    const auto* last = static_cast<const HTimeZoneEntry*>(list.GetAt(list.GetTailPosition()));
    EXPECT_STREQ(last->name, "ABCDEFGHIJKLMNO") << "16-byte names";
    // A second JST with another offset must not hide the table's own, which stands nearer the
    // head.
    AddTimeZone(list, 1, "JST");
    EXPECT_EQ(FindTimeZoneOffset(list, "JST"), 540) << "the first match wins";
    FreeTimeZoneList(list);
    EXPECT_EQ(list.GetCount(), 0);
}

// Month names match without regard to case but only as a whole, so "June" gives 0 just as "Ja"
// does. The token readers cut the text in place: the part before the separator goes to the output
// and the rest stays in the text for the next call.
TEST(MailTimeZoneTest, MonthsAndTokens) {
    EXPECT_EQ(LookupMonthNumber("Jan"), 1);
    EXPECT_EQ(LookupMonthNumber("dEC"), 12);
    EXPECT_EQ(LookupMonthNumber("Ja"), 0);
    EXPECT_EQ(LookupMonthNumber("June"), 0);
    EXPECT_EQ(LookupMonthNumber(nullptr), 0);

    HString text("Mon,   5 Jan");
    HString part;
    ASSERT_TRUE(TakeToken(text, ',', part));
    EXPECT_STREQ(part.GetText(), "Mon");
    EXPECT_STREQ(text.GetText(), "5 Jan") << "leading blanks of the rest go";
    EXPECT_FALSE(TakeToken(text, ':', part));
    EXPECT_STREQ(text.GetText(), "5 Jan") << "unchanged without a separator";
    int32_t number = -1;
    ASSERT_TRUE(TakeNumber(text, ' ', number));
    EXPECT_EQ(number, 5);
    // Success means that the separator was found, not that a number was there. The earlier 5 is
    // overwritten with 0.
    HString letters("ab x");
    ASSERT_TRUE(TakeNumber(letters, ' ', number));
    EXPECT_EQ(number, 0) << "no leading digits";
    // A double-byte character whose trail byte is 0x5C is stepped over whole.
    HString sjis("\x95\x5C,\x95\x5C:rest");
    // The comma is no separator in this call, so it stays in the part, and the search goes on to
    // the colon.
    ASSERT_TRUE(TakeToken(sjis, ':', part));
    EXPECT_STREQ(part.GetText(), "\x95\x5C,\x95\x5C");
    EXPECT_STREQ(sjis.GetText(), "rest");
}

// One text with the name and address the module should give. A null Python field means that
// parseaddr agrees with the module's value.
struct AddressCase {
    const char* text;
    const char* name;
    const char* address;
    // Where the module differs from parseaddr, what parseaddr gives.
    const char* pythonName;
    const char* pythonAddress;
};

TEST(MailAddressTest, SplitAgreesWithParseaddrExceptWhereTheRulesDiffer) {
    REQUIRE_COMPONENT(test_components::PythonHas("email"), "python3 with email");
    // These strings are named variables because the table keeps only pointers into them; they must
    // live as long as the cases.
    const std::string hyo = "\x95\x5C";  // a character with the trail byte 0x5C
    const std::string sjisName = hyo + "\x8e\xa6";
    const std::string sjisText = sjisName + " <t@x.jp>";
    const std::string quotedSjis = "\"" + sjisName + "\" <t@x.jp>";
    const AddressCase cases[] = {
        {"Taro <t@x.jp>", "Taro", "t@x.jp", nullptr, nullptr},
        {"\"Taro, Y\" <t@x.jp>", "Taro, Y", "t@x.jp", nullptr, nullptr},
        {"t@x.jp (Taro)", "Taro", "t@x.jp", nullptr, nullptr},
        // parseaddr drops a name after the angle brackets.
        {"<t@x.jp> Taro", "Taro", "t@x.jp", "", "t@x.jp"},
        // A bare address leaves the name as it was ("kept" below).
        {" t@x.jp ", "kept", "t@x.jp", "", "t@x.jp"},
        {"<  t@x.jp  >", "", "t@x.jp", "", "t@x.jp"},
        {sjisText.c_str(), sjisName.c_str(), "t@x.jp", nullptr, nullptr},
        // parseaddr reads the trail byte 0x5C inside quotes as an escape.
        {quotedSjis.c_str(), sjisName.c_str(), "t@x.jp", "\x95\x8e\xa6", "t@x.jp"},
    };
    std::string input;
    // Hex carries blanks, quotes and non-ASCII bytes unchanged through the input file. The script
    // decodes them as latin-1, which maps each byte to one character and back.
    for (const AddressCase& c : cases) input += oracle_hex::Hex(c.text) + "\n";
    const std::string script = R"(
import sys, email.utils
def parseaddr(text):
    # Pythons with the strict address parser refuse some forms the lenient
    # one splits; the lenient reading is the one compared here.
    try:
        return email.utils.parseaddr(text, strict=False)
    except TypeError:
        return email.utils.parseaddr(text)
for line in open(sys.argv[1]).read().split()[0:]:
    name, addr = parseaddr(bytes.fromhex(line).decode('latin-1'))
    print(name.encode('latin-1').hex() or '-', addr.encode('latin-1').hex() or '-')
)";
    bool ok = false;
    const std::string out = RunPythonScript(script, input, &ok, "");
    ASSERT_TRUE(ok) << out;
    std::istringstream lines(out);
    for (const AddressCase& c : cases) {
        std::string nameHex, addressHex;
        lines >> nameHex >> addressHex;
        // The script prints a dash for an empty result, because the stream would skip an empty
        // word and shift all later answers. A dash cannot be mistaken for hex.
        const std::string pyName = nameHex == "-" ? "" : oracle_hex::Unhex(nameHex);
        const std::string pyAddress = addressHex == "-" ? "" : oracle_hex::Unhex(addressHex);
        // Python's answer is checked too, so a listed difference has to be a real one.
        EXPECT_EQ(pyName, c.pythonName != nullptr ? c.pythonName : c.name) << c.text;
        EXPECT_EQ(pyAddress, c.pythonAddress != nullptr ? c.pythonAddress : c.address) << c.text;
        // The outputs start with known texts to show what is left alone. The bare address keeps
        // "kept", while the form with angle brackets and no name sets the name to empty.
        HString name("kept");
        HString address("old");
        SplitMailAddress(c.text, name, address);
        EXPECT_EQ(std::string(name.GetText()), c.name) << c.text;
        EXPECT_EQ(std::string(address.GetText()), c.address) << c.text;
    }
}

}  // namespace
