// The schedule's vCalendar exchange: the writer's lines, the date-time and
// loop code decoders, the reader over received mail parts, and round trips
// checked against independent readers (Python's quopri and cp932 codec, and
// vobject).

#include "QorinObject/Schedule/HVCalendar.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Mail/MailTestSupport.h"
#include "QorinObject/Schedule/HEventExport.h"
#include "QorinObject/Schedule/HVCalendarReader.h"
#include "TestComponents.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

const HDate kDay(2012, 3, 1);
const HTime kNine30(9, 30, 0, 0);
const HTime kTen(10, 0, 0, 0);

// A user object for the writer: answers "Name" and "Mail".
class Member : public HObject {
public:
    // The values are stored as HValue members because GetValue answers by reference. A record
    // keeps pointers to its members, so a Member has to outlive the write that uses it.
    Member(const char* name, const char* mail) : m_name(name), m_mail(mail) {}
    const HValue& GetValue(const char* name) override {
        if (std::string(name) == "Name") return m_name;
        if (std::string(name) == "Mail") return m_mail;
        return HValue::Empty;
    }

private:
    HValue m_name;
    HValue m_mail;
};

// The output starts as "old" so that a writer which appends instead of replacing fails the exact
// comparisons. The copy is made by length, which keeps a NUL byte visible to the caller's check.
std::string Write(const HVCalendarRecord& record) {
    HString out("old");
    EXPECT_EQ(WriteVCalendar(record, out), 1);
    return std::string(out.GetText(), static_cast<size_t>(out.GetLength()));
}

// A text that does not end with CR LF fails here, because the rest after the last break leaves
// start short of the size. Soft breaks are not joined, so a long quoted-printable value comes back
// as several lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
}

// The line of the property `name` ("" when none).
std::string LineOf(const std::string& text, const std::string& name) {
    // The character after the name must be ":" or ";", which keeps a name from matching a longer
    // one that begins with it. The first match is returned, and an expected "" in the tests
    // therefore means that the property must not be written.
    for (const std::string& line : Lines(text)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0 ||
            line.compare(0, name.size() + 1, name + ";") == 0) {
            return line;
        }
    }
    return "";
}

HValue Code(int32_t code) { return HValue(code); }

TEST(HVCalendarWriterTest, WritesTheEighteenLinesInOrder) {
    // The writer's TZ line depends on the zone of the process. tzset() makes the C library take up
    // the changed variable, and Tokyo has no summer time, so +09:00 holds for whatever day the
    // test runs.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    HVCalendarRecord r;
    r.eventID = 4711;
    r.stampDate = HDate(2012, 2, 28);
    r.stampTime = HTime(13, 5, 9, 0);
    r.eventWord = "Mtg";
    r.detail = "Review";
    r.memo = "line 1\r\nline 2";
    r.startDate = kDay;
    r.startTime = kNine30;
    r.endDate = kDay;
    r.endTime = kTen;
    r.repeatKind = 1;
    r.repeatValue = 2;
    r.hasRepeatEnd = 1;
    // The repeat end is a date without a time, yet its line is written as a date-time at midnight:
    // 20120630T000000 with the blank at the end.
    r.repeatEndDate = HDate(2012, 6, 30);
    r.isPrivate = 1;
    // Three members give two ATTENDEE lines. The one without a name is left out although it has an
    // address, and the one without an address keeps its line but with nothing after the colon, not
    // even MAILTO:.
    Member taro("Taro", "taro@example.jp"), nameless("", "x@example.jp"), hanako("Hanako", "");
    // The cast settles the HObject address before the pointer enters the list, which holds untyped
    // pointers. The same list carries character pointers when a reader has filled the record.
    for (Member* m : {&taro, &nameless, &hanako}) r.members.AddTail(static_cast<HObject*>(m));
    EXPECT_EQ(Write(r),
              "BEGIN:VCALENDAR\r\n"
              "PRODID:-//Brenla, Inc.//Brenla(R) Tamvik 8.0//JP\r\n"
              "VERSION:1.0\r\n"
              "BEGIN:VEVENT\r\n"
              "UID:4711\r\n"
              "DTSTAMP:20120228T130509 \r\n"
              "X-VK-EVENT;ENCODING=QUOTED-PRINTABLE:Mtg\r\n"
              "SUMMARY;ENCODING=QUOTED-PRINTABLE:Review\r\n"
              "DESCRIPTION;ENCODING=QUOTED-PRINTABLE:line=201=0D=0Aline=202\r\n"
              "DTSTART:20120301T093000 \r\n"
              "DTEND:20120301T100000 \r\n"
              "X-VK-DTLOOP-START:12\r\n"
              "X-VK-DTLOOP-END:20120630T000000 \r\n"
              "CLASS:PRIVATE\r\n"
              "ATTENDEE;CN=\"Taro\";ROLE=REQ-PARTICIPANT;RSVP=TRUE:MAILTO:taro@example.jp\r\n"
              "ATTENDEE;CN=\"Hanako\";ROLE=REQ-PARTICIPANT;RSVP=TRUE:\r\n"
              "TZ:+09:00\r\n"
              "END:VEVENT\r\n"
              "END:VCALENDAR\r\n");
    EXPECT_STREQ(GetScheduleVcsFileName(), "schedule.vcs");

    // An empty record: only the lines written always.
    HVCalendarRecord empty;
    const std::string text = Write(empty);
    EXPECT_EQ(LineOf(text, "CLASS"), "CLASS:PUBLIC");
    for (const char* absent : {"X-VK-EVENT", "SUMMARY", "DESCRIPTION", "DTSTART", "DTEND",
                               "X-VK-DTLOOP-START", "X-VK-DTLOOP-END", "ATTENDEE"}) {
        EXPECT_EQ(LineOf(text, absent), "") << absent;
    }
    // The ten are the two BEGIN and two END lines, PRODID, VERSION, UID, DTSTAMP, CLASS and TZ. A
    // new optional line that is written for an unset field would change this count.
    EXPECT_EQ(Lines(text).size(), 10u);
}

TEST(HVCalendarWriterTest, AttendeeTextsCannotBreakTheLine) {
    HVCalendarRecord r;
    // Both texts carry a line break followed by something that looks like a property. The writer
    // must double the quote and drop CR and LF, so that the rest stays inside the one ATTENDEE
    // line.
    Member quoted("Ta\"ro\r\nCLASS:PUBLIC", "a@b.jp\r\nSUMMARY:x");
    r.members.AddTail(static_cast<HObject*>(&quoted));
    const std::string text = Write(r);
    EXPECT_EQ(LineOf(text, "ATTENDEE"),
              "ATTENDEE;CN=\"Ta\"\"roCLASS:PUBLIC\";ROLE=REQ-PARTICIPANT;RSVP=TRUE:"
              "MAILTO:a@b.jpSUMMARY:x");
    EXPECT_EQ(LineOf(text, "SUMMARY"), "");
    // Ten lines of an empty record plus one attendee. A line break that got through would raise
    // the count even if the line checks above missed it.
    EXPECT_EQ(Lines(text).size(), 11u);
}

TEST(HVCalendarWriterTest, StartAndEndForms) {
    const HDate end(2012, 3, 2);
    // The expected texts show the rules for the end of the line: a value with a time ends with a
    // blank, a value of VALUE=DATE form does not. A start time without a date is written with
    // eight zeros as the date, and ParseVCalendarDateTime reads these back as an unset date.
    struct Case {
        HDate startDate;
        HTime startTime;
        HDate endDate;
        HTime endTime;
        int32_t banner;
        const char* start;
        const char* finish;
    } cases[] = {
        {kDay, kNine30, end, kTen, 0, "DTSTART:20120301T093000 ", "DTEND:20120302T100000 "},
        {kDay, HTime(), end, HTime(), 0, "DTSTART;VALUE=DATE:20120301", "DTEND;VALUE=DATE:20120302"},
        {HDate(), kNine30, HDate(), HTime(), 0, "DTSTART:00000000T093000 ", ""},
        {HDate(), HTime(), HDate(), HTime(), 0, "", ""},
        // End time without end date: the start date; end date without end
        // time: the start time.
        {kDay, kNine30, HDate(), kTen, 0, "DTSTART:20120301T093000 ", "DTEND:20120301T100000 "},
        {kDay, kNine30, end, HTime(), 0, "DTSTART:20120301T093000 ", "DTEND:20120302T093000 "},
        // A banner's end is a date.
        {kDay, HTime(), end, kTen, 1, "DTSTART;VALUE=DATE:20120301", "DTEND;VALUE=DATE:20120302"},
        {kDay, HTime(), HDate(), kTen, 1, "DTSTART;VALUE=DATE:20120301", ""},
        // Years past 2038 are written like any other.
        {HDate(2100, 12, 31), kTen, HDate(), HTime(), 0, "DTSTART:21001231T100000 ", ""},
    };
    for (const Case& c : cases) {
        HVCalendarRecord r;
        r.startDate = c.startDate;
        r.startTime = c.startTime;
        r.endDate = c.endDate;
        r.endTime = c.endTime;
        r.banner = c.banner;
        const std::string text = Write(r);
        EXPECT_EQ(LineOf(text, "DTSTART"), c.start);
        EXPECT_EQ(LineOf(text, "DTEND"), c.finish) << c.start;
    }
}

TEST(HVCalendarWriterTest, QuotedPrintableTexts) {
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"", "X:"},
        {"abc", "X;ENCODING=QUOTED-PRINTABLE:abc"},
        {"a b", "X;ENCODING=QUOTED-PRINTABLE:a=20b"},
        {"a=b\t\x89\xEF", "X;ENCODING=QUOTED-PRINTABLE:a=3Db=09=89=EF"},
    };
    for (const Case& c : cases) {
        // The line already holds the property name, and the function appends the rest to it. An
        // empty text gets a bare colon without the ENCODING parameter, which is why the first row
        // expects "X:".
        HString line("X");
        WriteVCalendarText(HString(c.text), line);
        EXPECT_STREQ(line.GetText(), c.line);
    }
    // A long memo gets soft breaks: at most 76 characters are written before
    // the next one starts a new soft line (so a line holds at most 79).
    HString memo;
    for (int i = 0; i < 300; ++i) memo += static_cast<char>(i % 3 == 0 ? ' ' : 'a' + i % 26);
    HString line;
    WriteVCalendarText(memo, line);
    const std::string text(line.GetText());
    // Counting begins after the parameter text, since line was empty and the memo's own characters
    // start there. For the later lines start moves past the three characters of "=", CR and LF.
    size_t start = std::string(";ENCODING=QUOTED-PRINTABLE:").size(), breaks = 0, at;
    while ((at = text.find("=\r\n", start)) != std::string::npos) {
        // A break comes once more than 76 characters stand on the line. With 76 written, a letter
        // brings it to 77 and a blank, written as =20, to 79, which gives the two bounds.
        EXPECT_GE(at - start, 77u);
        EXPECT_LE(at - start, 79u);
        start = at + 3;
        ++breaks;
    }
    // Of the 300 characters 100 are blanks of three encoded characters and 200 are letters,
    // together 500. At no more than 79 to a line, five breaks cannot cover them, so at least five
    // must be there.
    EXPECT_GE(breaks, 5u);

    // A CR LF pair becomes the two characters backslash and n. The lone CR before "c" and the lone
    // LF at the end are not pairs and must stay untouched.
    HString crlf("a\r\nb\r\n\rc\n");
    EscapeLineBreaks(crlf);
    EXPECT_STREQ(crlf.GetText(), "a\\nb\\n\rc\n");
}

TEST(HVCalendarCodesTest, LoopCodesWrittenAndDecoded) {
    // The code is built from kind and value. Kind 1 gives ten plus the weekday (value 2 is 12),
    // kinds 4 and 7 give 30 and 60 plus it (31, 66), and kind 8 gives 100 plus the day, with 199
    // for day 0. A banner is 1000 whatever its kind. Kinds 2 and 10 leave the value empty, and
    // kind -1 leaves out the whole line.
    struct Write {
        int32_t banner, kind, value;
        const char* line;
    } writes[] = {
        {1, 1, 3, "X-VK-DTLOOP-START:1000"}, {0, 0, 5, "X-VK-DTLOOP-START:0"},
        {0, 9, 5, "X-VK-DTLOOP-START:1"},    {0, 1, 2, "X-VK-DTLOOP-START:12"},
        {0, 4, 1, "X-VK-DTLOOP-START:31"},   {0, 7, 6, "X-VK-DTLOOP-START:66"},
        {0, 8, 5, "X-VK-DTLOOP-START:105"},  {0, 8, 0, "X-VK-DTLOOP-START:199"},
        {0, 8, 31, "X-VK-DTLOOP-START:131"}, {0, 2, 4, "X-VK-DTLOOP-START:"},
        {0, 10, 4, "X-VK-DTLOOP-START:"},    {0, -1, 4, ""},
    };
    for (const Write& w : writes) {
        HVCalendarRecord r;
        r.banner = w.banner;
        r.repeatKind = w.kind;
        r.repeatValue = w.value;
        // The local struct Write hides the helper function of the same name, so the call needs the
        // leading "::" to reach it.
        EXPECT_EQ(LineOf(::Write(r), "X-VK-DTLOOP-START"), w.line) << w.kind;
    }
    // A code decodes to a coarse class and a fine kind. All the weekly codes share class 1, and
    // the kind tells them apart: 45 is class 1, kind 5, value 5. Code 150 keeps its monthly class
    // but gets value -1, and a missing code gives -1 for both class and kind but 0 for the value.
    struct Decode {
        HValue code;
        int32_t repeatClass, loopKind, value, banner, repeat;
    } decodes[] = {
        {Code(1000), 8, 8, -1, 1, 0}, {Code(0), 0, 0, -1, 0, 1},  {Code(1), 9, 9, -1, 0, 1},
        {Code(12), 1, 1, 2, 0, 1},    {Code(26), 1, 3, 6, 0, 1},  {Code(31), 1, 4, 1, 0, 1},
        {Code(45), 1, 5, 5, 0, 1},    {Code(50), 1, 6, 0, 0, 1},  {Code(66), 1, 7, 6, 0, 1},
        {Code(105), 8, 8, 5, 0, 1},   {Code(131), 8, 8, 31, 0, 1}, {Code(199), 8, 8, 0, 0, 1},
        // Codes the table does not list.
        {Code(2), 1, -1, -1, 0, 1},   {Code(9), 1, -1, -1, 0, 1}, {Code(70), 1, -1, -1, 0, 1},
        {Code(100), 1, -1, -1, 0, 1}, {Code(-5), 1, -1, -1, 0, 1}, {Code(150), 8, 8, -1, 0, 1},
        {HValue(), -1, -1, 0, 0, 0},
    };
    for (const Decode& d : decodes) {
        // No row expects 77, so a result that DecodeLoopCode leaves unassigned for some code shows
        // up as a mismatch.
        int32_t repeatClass = 77, loopKind = 77, value = 77;
        DecodeLoopCode(d.code, repeatClass, loopKind, value);
        const std::string what = d.code.IsEmpty() ? "missing" : std::to_string(d.code.GetInt());
        EXPECT_EQ(repeatClass, d.repeatClass) << what;
        EXPECT_EQ(loopKind, d.loopKind) << what;
        EXPECT_EQ(value, d.value) << what;
        // The four functions with a single answer must agree with the full decoder on the same
        // codes. Code 1000 is a banner and not a repeat although its class is 8, so a caller
        // cannot tell a banner by the class alone.
        EXPECT_EQ(DecodeLoopClass(d.code), d.repeatClass) << what;
        EXPECT_EQ(DecodeLoopKind(d.code), d.loopKind) << what;
        EXPECT_EQ(IsBannerLoopCode(d.code), d.banner) << what;
        EXPECT_EQ(IsRepeatLoopCode(d.code), d.repeat) << what;
    }
    for (const char* text : {"PRIVATE", "private", "Private"}) EXPECT_EQ(IsPrivateClass(text), 1);
    // The word must match as a whole, so one blank after it is enough to refuse it. The null
    // pointer needs its cast because a braced list mixing strings with a plain nullptr has no
    // common element type to deduce.
    for (const char* text : {"PUBLIC", "CONFIDENTIAL", "PRIVATE ", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(IsPrivateClass(text), 0);
    }
}

TEST(HVCalendarCodesTest, DateTimeTexts) {
    const HDate unsetDate;
    const HTime unsetTime;
    // With dateOnly set, a time in the text is ignored; without it, a bare date is refused unless
    // the text itself carries VALUE=DATE. Hour 24 with no minutes is accepted, hour 25 and minute
    // 60 are not. Eight zeros stand for a missing date when a time follows, but are refused when
    // the date is all that is asked for.
    struct Case {
        const char* text;
        int32_t dateOnly;
        int32_t answer;
        HDate date;
        HTime time;
    } cases[] = {
        {"20120301T093000", 0, 1, kDay, kNine30},
        {"20120301T093045 ", 0, 1, kDay, kNine30},  // seconds are not read
        {"20120301", 1, 1, kDay, unsetTime},
        {"20120301T093000 ", 1, 1, kDay, unsetTime},
        {"00000000T093000 ", 0, 1, unsetDate, kNine30},
        {"20120301T240000 ", 0, 1, kDay, HTime(24, 0, 0, 0)},
        {"99991231T000000", 0, 1, HDate(9999, 12, 31), HTime(0, 0, 0, 0)},
        {"20380119T031408 ", 0, 1, HDate(2038, 1, 19), HTime(3, 14, 0, 0)},
        {"21000101T120000 ", 0, 1, HDate(2100, 1, 1), HTime(12, 0, 0, 0)},
        {"X;VALUE=DATE:20120301", 0, 1, kDay, unsetTime},
        // Refused.
        {"2012-03-01T09:30:00", 0, 0, unsetDate, unsetTime},
        {"20120301", 0, 0, unsetDate, unsetTime},
        {"19691231T000000", 0, 0, unsetDate, unsetTime},
        {"20121301T000000", 0, 0, unsetDate, unsetTime},
        {"20120230T000000", 0, 0, unsetDate, unsetTime},
        {"20120301T250000", 0, 0, unsetDate, unsetTime},
        {"20120301T236000", 0, 0, unsetDate, unsetTime},
        {"2012030xT093000", 0, 0, unsetDate, unsetTime},
        {"20120301T0930", 0, 0, unsetDate, unsetTime},
        {"00000000", 1, 0, unsetDate, unsetTime},
        {"2012", 1, 0, unsetDate, unsetTime},
        {"", 0, 0, unsetDate, unsetTime},
        {"X;VALUE=DATE:2012", 0, 0, unsetDate, unsetTime},
    };
    for (const Case& c : cases) {
        // The odd starting value serves both outcomes. A refused text must leave it whole, with no
        // half-written date, and an accepted text without a time must replace 01:01:01 with an
        // unset time.
        HDateTime out(1999, 1, 1, 1, 1, 1);
        EXPECT_EQ(ParseVCalendarDateTime(c.text, out, c.dateOnly), c.answer) << c.text;
        if (c.answer == 1) {
            EXPECT_EQ(out.date, c.date) << c.text;
            EXPECT_EQ(out.time, c.time) << c.text;
        } else {
            EXPECT_EQ(out, HDateTime(1999, 1, 1, 1, 1, 1)) << "untouched: " << c.text;
        }
    }
}

TEST(HVCalendarReaderTest, LinesAndParametersOfAText) {
    HVCalendarReader reader;
    EXPECT_EQ(reader.ParseText("BEGIN:VCALENDAR", 15, HVCalendarReader::kEncodingNone), 0)
        << "a line without line end is not read";
    // Seven physical lines give five properties: the line ending in "=" takes in the "b" after it,
    // and "SUMMARY:cut" has no line end. X-A has no colon but still gets an entry.
    const std::string text =
        "BEGIN:VCALENDAR\r\nDTSTART;TZID=x;VALUE=DATE:20120301\r\nX-A\r\n"
        "X-B;QUOTED-PRINTABLE:a=3D=\r\nb\r\nSUMMARY:  \t ok\r\nSUMMARY:cut";
    ASSERT_EQ(reader.ParseText(text.data(), static_cast<int32_t>(text.size()),
                               HVCalendarReader::kEncodingNone),
              1);
    // This is a reference into the reader, so the checks below need the reader to stay as it is
    // after this parse.
    const auto& lines = reader.GetProperties();
    ASSERT_EQ(lines.size(), 5u) << "the soft break joined, the last line not read";
    EXPECT_STREQ(lines[0].name.GetText(), "BEGIN:") << "without parameters the name keeps its colon";
    EXPECT_STREQ(lines[0].value.GetText(), "VCALENDAR");
    EXPECT_STREQ(lines[1].name.GetText(), "DTSTART");
    ASSERT_EQ(lines[1].parameters.size(), 2u);
    EXPECT_STREQ(lines[1].parameters[0].name.GetText(), "TZID");
    EXPECT_STREQ(lines[1].parameters[0].value.GetText(), "x");
    EXPECT_STREQ(lines[1].parameters[1].value.GetText(), "DATE:") << "the last keeps the colon";
    EXPECT_FALSE(lines[2].hasValue) << "no colon";
    EXPECT_STREQ(lines[3].name.GetText(), "X-B");
    EXPECT_STREQ(lines[3].parameters[0].name.GetText(), "QUOTED-PRINTABLE:");
    EXPECT_STREQ(lines[3].value.GetText(), "a=3Db") << "joined, but not decoded without ENCODING=";
    EXPECT_STREQ(lines[4].value.GetText(), "ok") << "blanks after the colon skipped";
    // VALUE=DATE is the second parameter, after TZID, and still makes the eight digits count as a
    // date.
    EXPECT_EQ(reader.GetStart().GetDateTime().date, kDay);
    // Properties that do not occur give an empty text and an empty value, which DecodeLoopCode
    // turns into "no repeat".
    EXPECT_STREQ(reader.GetClass().GetText(), "");
    EXPECT_EQ(reader.GetLoopCode().GetType(), HValue::TYPE_EMPTY);
}

// --- The reader over stored mails. -------------------------------------------

class VCalendarMailTest : public mail_test::MailTest {
protected:
    void TearDown() override {
        // A test may set its own HServer in this shared context. Clearing it here also covers a
        // test that ended early, and it happens before the base class takes down the data it
        // built.
        HServerContext::Instance().SetServer(nullptr);
        mail_test::MailTest::TearDown();
    }
    // A stored mail whose second leaf part is the calendar text.
    HMail* CalendarMail(const std::string& calendar,
                        const std::string& partHeader = "Content-Type: text/calendar\r\n") {
        // The text part is index 0 and the calendar part index 1, the index the tests pass to
        // Open. The part header is put in directly before Content-Disposition, so a caller that
        // replaces it must supply the Content-Type and end the last line with CR LF.
        const std::string raw =
            "From: a@example.jp\r\nTo: b@example.jp\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"XyZ\"\r\n\r\n"
            "--XyZ\r\nContent-Type: text/plain\r\n\r\nSee the attachment.\r\n"
            "--XyZ\r\n" +
            partHeader + "Content-Disposition: attachment; filename=\"schedule.vcs\"\r\n\r\n" +
            calendar + "\r\n--XyZ--\r\n";
        return StoreMail(raw);
    }
    uint32_t Own() { return System().GetLoginUser()->GetOID(); }
};

// Reads `calendar` as the part of a new mail into `record`; the reader
// stays with the caller because the record's names belong to it.
int32_t ReadInto(HVCalendarReader& reader, HMail* mail, uint32_t user, HVCalendarRecord& record) {
    // The three outcomes stay apart: -1 when Open does not answer 1, 0 when the text cannot be
    // parsed, and otherwise the answer of ExportRecord. Open must come first and Parse second,
    // since the export gives 0 before both are done.
    if (reader.Open(user, mail, 1) != 1) return -1;
    if (reader.Parse() != 1) return 0;
    return reader.ExportRecord(record);
}

std::string Str(const HString& s) { return std::string(s.GetText(), s.GetLength()); }

std::vector<std::string> Names(const HVCalendarRecord& record) {
    std::vector<std::string> names;
    for (HPosition p = record.members.GetHeadPosition(); p != nullptr;) {
        // In a record filled by the reader the list holds names as character pointers, not user
        // objects as in a record made for the writer. Passing a writer's record here would read an
        // object as text.
        names.push_back(static_cast<const char*>(record.members.GetNext(p)));
    }
    return names;
}

TEST_F(VCalendarMailTest, RoundTripsEveryKindOfEvent) {
    // The last two fields hold what the reader answers where it differs from what was written.
    // "day" is written with value 0 and read with -1, because code 0 has no room for a value, and
    // the banner comes back as class 8 with value -1 although no repeat kind was set.
    struct Case {
        const char* what;
        int32_t banner;
        HDate startDate;
        HTime startTime;
        HDate endDate;
        HTime endTime;
        int32_t kind;
        int32_t value;
        int32_t readClass;
        int32_t readValue;
    } cases[] = {
        {"all-day", 0, kDay, HTime(), kDay, HTime(), -1, 0, -1, 0},
        {"timed", 0, kDay, kNine30, kDay, kTen, -1, 0, -1, 0},
        {"banner", 1, kDay, HTime(), HDate(2012, 3, 9), HTime(), -1, 0, 8, -1},
        {"day", 0, kDay, kNine30, kDay, kTen, 0, 0, 0, -1},
        {"week", 0, kDay, kNine30, kDay, kTen, 1, 2, 1, 2},
        {"1stweek", 0, kDay, kNine30, kDay, kTen, 3, 0, 1, 0},
        {"2ndweek", 0, kDay, kNine30, kDay, kTen, 4, 1, 1, 1},
        {"3rdweek", 0, kDay, kNine30, kDay, kTen, 5, 3, 1, 3},
        {"4thweek", 0, kDay, kNine30, kDay, kTen, 6, 4, 1, 4},
        {"lastweek", 0, kDay, kNine30, kDay, kTen, 7, 6, 1, 6},
        {"month", 0, kDay, kNine30, kDay, kTen, 8, 5, 8, 5},
        {"month end", 0, kDay, HTime(), kDay, HTime(), 8, 0, 8, 0},
        {"weekday", 0, kDay, kNine30, kDay, kTen, 9, 0, 9, -1},
        {"2040", 0, HDate(2040, 2, 29), kNine30, HDate(2040, 2, 29), kTen, 0, 0, 0, -1},
    };
    Login(0);
    for (const Case& c : cases) {
        // The flag also sets isPrivate, so the 14 cases make 28 round trips in which the repeat
        // end and the private mark are both tried present and absent.
        for (int32_t withEnd : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (withEnd ? " with end" : ""));
            HVCalendarRecord out;
            out.banner = c.banner;
            out.repeating = c.kind != -1 ? 1 : 0;
            out.eventID = 12;
            out.eventWord = "\x89\xEF\x8B\x63";  // Shift_JIS "会議"
            out.detail = "Plan";
            out.memo = "a b\r\nc";
            out.startDate = c.startDate;
            out.startTime = c.startTime;
            out.endDate = c.endDate;
            out.endTime = c.endTime;
            out.repeatKind = c.kind;
            out.repeatValue = c.value;
            out.hasRepeatEnd = withEnd;
            out.repeatEndDate = HDate(2013, 3, 31);
            out.isPrivate = withEnd;
            // The second name has a quote inside. It is written doubled within the CN parameter
            // and must come back single, and the missing address must not cost the name.
            Member taro("Taro", "taro@example.jp"), quoted("Sa\"bu", "");
            out.members.AddTail(static_cast<HObject*>(&taro));
            out.members.AddTail(static_cast<HObject*>(&quoted));
            const std::string text = Write(out);
            if (out.startTime.IsValid()) {
                // Sixteen is eight digits for the date, the T, six digits for the time and the
                // blank at the end.
                EXPECT_EQ(LineOf(text, "DTSTART").size(), std::string("DTSTART:").size() + 16);
            }

            HVCalendarReader reader;
            HVCalendarRecord in;
            ASSERT_EQ(ReadInto(reader, CalendarMail(text), Own(), in), 1);
            EXPECT_EQ(in.banner, c.banner);
            EXPECT_EQ(in.repeating, c.kind != -1 ? 1 : 0);
            EXPECT_EQ(Str(in.eventWord), Str(out.eventWord));
            EXPECT_EQ(Str(in.detail), "Plan");
            EXPECT_EQ(Str(in.memo), "a b\r\nc");
            EXPECT_EQ(in.startDate, c.startDate);
            EXPECT_EQ(in.startTime, c.startTime);
            EXPECT_EQ(in.endDate, c.endDate);
            EXPECT_EQ(in.endTime, c.banner ? HTime() : c.endTime);
            // The class loses the week number that loopKind keeps. "3rdweek" is written as kind 5
            // with value 3, code 43, and read as class 1, loopKind 5 and value 3.
            EXPECT_EQ(in.repeatKind, c.readClass);
            // The fine kind is the kind written (the banner reads as 8).
            EXPECT_EQ(in.loopKind, c.banner ? 8 : c.kind);
            EXPECT_EQ(in.repeatValue, c.readValue);
            // The repeat end is carried by a line of its own and does not depend on a loop code.
            // It is therefore expected back also for the "all-day" and "timed" cases, which do not
            // repeat.
            const bool endWritten = withEnd != 0;
            EXPECT_EQ(in.hasRepeatEnd, endWritten ? 1 : 0);
            EXPECT_EQ(in.repeatEndDate, endWritten ? HDate(2013, 3, 31) : HDate());
            EXPECT_EQ(in.isPrivate, withEnd);
            EXPECT_EQ(Names(in), (std::vector<std::string>{"Taro", "Sa\"bu"}));
        }
    }
}

TEST_F(VCalendarMailTest, ReaderTable) {
    Login(0);
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\n";
    const std::string tail = "END:VEVENT\r\nEND:VCALENDAR\r\n";
    struct Case {
        const char* what;
        std::string text;
        std::string detail;
        int32_t isPrivate;
        HDate start;
        std::vector<std::string> names;
        // 1: the detail only begins with "a"; 2: not compared.
        int32_t loose = 0;
    } cases[] = {
        {"lower-case private class", head + "CLASS:private\r\n" + tail, "", 1, HDate(), {}},
        {"other class", head + "CLASS:CONFIDENTIAL\r\n" + tail, "", 0, HDate(), {}},
        {"attendee without mail",
         head + "ATTENDEE;CN=\"Taro\";ROLE=REQ-PARTICIPANT;RSVP=TRUE:\r\n" + tail, "", 0, HDate(),
         {"Taro"}},
        {"attendee quoting and CN as the last parameter",
         head + "ATTENDEE;ROLE=X;CN=\"A \"\"B\"\"\":MAILTO:a@b\r\nATTENDEE;cn=C:\r\n"
                "ATTENDEE:MAILTO:nobody@x\r\nATTENDEE;ROLE=X:\r\n" + tail,
         "", 0, HDate(), {"A \"B\":", "C:"}},
        {"extended date refused", head + "DTSTART:2012-03-01T09:30:00\r\n" + tail, "", 0, HDate(),
         {}},
        {"date only without VALUE=DATE refused", head + "DTSTART:20120301\r\n" + tail, "", 0,
         HDate(), {}},
        {"date only with VALUE=DATE", head + "DTSTART;value=date:20120301\r\n" + tail, "", 0, kDay,
         {}},
        {"text outside the block ignored",
         "SUMMARY:before\r\n" + head + "SUMMARY:inside\r\n" + tail + "SUMMARY:after\r\n", "inside",
         0, HDate(), {}},
        {"blanks after BEGIN:", "begin: \tvcalendar\r\nSUMMARY:x\r\nEND:VCALENDAR\r\n", "x", 0,
         HDate(), {}},
        {"a later line wins", head + "SUMMARY:one\r\nSUMMARY:two\r\n" + tail, "two", 0, HDate(),
         {}},
        {"LF line ends",
         "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:lf\nDTSTART:20120301T093000\nEND:VEVENT\n"
         "END:VCALENDAR\n",
         "lf", 0, kDay, {}},
        {"CR line ends",
         "BEGIN:VCALENDAR\rBEGIN:VEVENT\rSUMMARY:cr\rDTSTART;VALUE=DATE:20120301\rEND:VEVENT\r"
         "END:VCALENDAR\r",
         "cr", 0, kDay, {}},
        {"missing END", head + "SUMMARY:open\r\n", "open", 0, HDate(), {}},
        // The line break before the MIME delimiter ends the part's last line.
        {"a part's last line", head + "SUMMARY:ok\r\nSUMMARY:last", "last", 0, HDate(), {}},
        {"bad escapes", head + "SUMMARY;ENCODING=QUOTED-PRINTABLE:a=ZZb=4\r\n" + tail, "", 0,
         HDate(), {}, 1},
        {"NUL ends a value", head + "SUMMARY;ENCODING=QUOTED-PRINTABLE:ab=00cd\r\n" + tail, "ab", 0,
         HDate(), {}},
        {"bytes that are not Shift_JIS", head + "SUMMARY:\xFF\xFE\x80\r\n" + tail, "", 0,
         HDate(), {}, 2},
    };
    for (const Case& c : cases) {
        // The row's name goes into a failure message, which matters here because the rows run
        // through the same few checks.
        SCOPED_TRACE(c.what);
        HVCalendarReader reader;
        HVCalendarRecord in;
        // A value that is refused does not fail the read. A row with a bad DTSTART still has to
        // answer 1, and it is the start date that stays unset.
        ASSERT_EQ(ReadInto(reader, CalendarMail(c.text), Own(), in), 1);
        if (c.loose == 0) {
            EXPECT_EQ(Str(in.detail), c.detail);
        } else if (c.loose == 1) {
            EXPECT_EQ(Str(in.detail).substr(0, 1), "a");
        }
        EXPECT_EQ(in.isPrivate, c.isPrivate);
        EXPECT_EQ(in.startDate, c.start);
        // A CN that is the last parameter keeps the colon of its line, as in the parser test
        // above, hence "C:" and the colon after the quoted name. The two ATTENDEE lines without CN
        // add no name.
        EXPECT_EQ(Names(in), c.names);
    }
}

TEST_F(VCalendarMailTest, PartEncodingsAndSoftBreaks) {
    Login(0);
    // A quoted-printable part: the part's decoding and the reader's joining
    // of soft breaks both apply.
    const std::string memo(300, 'm');
    std::string encoded;
    // The 300 characters make four pieces of 70 and one of 20, with a soft break after each piece.
    for (size_t i = 0; i < memo.size(); i += 70) encoded += memo.substr(i, 70) + "=\r\n";
    // The last piece ends the value, so its "=", CR and LF are taken off again. Left in, they
    // would join the value to what follows it.
    encoded.resize(encoded.size() - 3);
    const std::string text =
        "BEGIN:VCALENDAR\r\nDESCRIPTION;ENCODING=QUOTED-PRINTABLE:" + encoded +
        "\r\nSUMMARY;ENCODING=BASE64:UGxhbg==\r\nEND:VCALENDAR\r\n";
    HVCalendarReader reader;
    HVCalendarRecord in;
    ASSERT_EQ(ReadInto(reader, CalendarMail(text), Own(), in), 1);
    // The default part header names no transfer encoding, so the soft breaks reach the reader as
    // they are and the joining is its own work.
    EXPECT_EQ(Str(in.memo), memo);
    // Here the ENCODING parameter of the single property selects base64, independent of how the
    // part was sent.
    EXPECT_EQ(Str(in.detail), "Plan");

    HVCalendarReader base64Part;
    HVCalendarRecord fromBase64;
    const std::string b64 =
        "QkVHSU46VkNBTEVOREFSDQpTVU1NQVJZOmI2NA0KRU5EOlZDQUxFTkRBUg0K";  // base64 of a block
    ASSERT_EQ(ReadInto(base64Part,
                       CalendarMail(b64, "Content-Type: text/calendar; charset=Shift_JIS\r\n"
                                         "Content-Transfer-Encoding: base64\r\n"),
                       Own(), fromBase64),
              1);
    // In this mail the transfer encoding covers the whole part, so it must be undone before the
    // reader can find any line at all. The property itself has no ENCODING parameter.
    EXPECT_EQ(Str(fromBase64.detail), "b64");
}

TEST_F(VCalendarMailTest, OpenChecksPartAndUser) {
    Login(0);
    const std::string text = "BEGIN:VCALENDAR\r\nSUMMARY:x\r\nEND:VCALENDAR\r\n";
    HMail* mail = CalendarMail(text);
    HVCalendarReader reader;
    // User 0 is answered with 0 and no exception, unlike a wrong part or a foreign user, which
    // throw code 501. A caller has to handle both forms of refusal.
    EXPECT_EQ(reader.Open(0, mail, 1), 0);
    EXPECT_FALSE(reader.IsOpened());
    HVCalendarRecord record;
    EXPECT_EQ(reader.ExportRecord(record), 0) << "not opened";
    // Gives the code of the exception, or 0 when none was thrown. The answer of Open is not looked
    // at, so 0 alone does not prove that it opened; the Parse and ExportRecord calls below do that
    // for the first success.
    const auto code = [&](uint32_t user, int32_t index) {
        try {
            reader.Open(user, mail, index);
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    };
    EXPECT_EQ(code(Own(), 0), 501) << "the text/plain part";
    EXPECT_EQ(code(Own(), 7), 501) << "no such part";
    EXPECT_EQ(code(Own(), -1), 501);
    EXPECT_EQ(code(Own(), 1), 0);
    // The order Open, Parse, ExportRecord is checked step by step on one reader, which has just
    // been through three refused calls and must still be usable.
    EXPECT_EQ(reader.ExportRecord(record), 0) << "not parsed";
    EXPECT_EQ(reader.Parse(), 1);
    EXPECT_EQ(reader.ExportRecord(record), 1);

    // In a web request only the login user's own mail can be read.
    HServer server;
    // From here on a server is set, as in a web request, and that is what turns on the check
    // against the login user.
    HServerContext::Instance().SetServer(&server);
    EXPECT_EQ(code(UserID(1), 1), 501) << "another user's personal data";
    EXPECT_EQ(code(Own(), 1), 0);
    Logout();
    // Own() asks the login user for its ID, so after Logout the same user is named by UserID(0).
    EXPECT_EQ(code(UserID(0), 1), 501) << "nobody logged in";

    HVCalendarReader typed;
    // The server is a local of this test and is gone before TearDown runs, so the context must let
    // go of it here.
    HServerContext::Instance().SetServer(nullptr);
    Login(0);
    EXPECT_EQ(code(Own(), 1), 0);
    HMail* upper = CalendarMail(text, "Content-Type: TEXT/Calendar; charset=Shift_JIS\r\n");
    EXPECT_EQ(typed.Open(Own(), upper, 1), 1) << "type compared without case";
}

TEST_F(VCalendarMailTest, LinkQueryOfAReceivedEvent) {
    int32_t stamp = 0;
    // The link's bdate is the current day, so the clock is set to noon on 1 March 2012. The event
    // starts on 2 April, which keeps bdate and date apart in the expected text.
    ASSERT_EQ(HMakeTime(stamp, 2012, 3, 1, 12, 0, 0), 1);
    HSetCurrentTime(stamp);
    Login(0);
    const std::string text =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20120402T093000 \r\n"
        "X-VK-DTLOOP-START:12\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    HVCalendarReader reader;
    ASSERT_EQ(reader.Open(Own(), CalendarMail(text), 1), 1);
    HString out;
    // An opened reader is enough, since the builder parses when that has not been done yet. Code
    // 12 is a repeat and no banner, which gives RP=1 and bn=0; code 1000 in the next mail gives
    // the reverse.
    ASSERT_EQ(BuildEventLinkQuery(reader, out), 1) << "parsed on the way";
    EXPECT_EQ(std::string(out.GetText()),
              "id=" + std::to_string(Own()) + "&gid=0&date=da.2012.4.2&bdate=da.2012.3.1&RP=1&bn=0");
    HVCalendarReader banner;
    ASSERT_EQ(banner.Open(Own(),
                          CalendarMail("BEGIN:VCALENDAR\r\nDTSTART;VALUE=DATE:20120405\r\n"
                                       "X-VK-DTLOOP-START:1000\r\nEND:VCALENDAR\r\n"),
                          1),
              1);
    ASSERT_EQ(BuildEventLinkQuery(banner, out), 1);
    EXPECT_NE(std::string(out.GetText()).find("&date=da.2012.4.5&bdate=da.2012.3.1&RP=0&bn=1"),
              std::string::npos);
    // Without a start date there is no day to link to, so the answer is 0 even though the text
    // itself can be read.
    HVCalendarReader undated;
    ASSERT_EQ(undated.Open(Own(), CalendarMail("BEGIN:VCALENDAR\r\nSUMMARY:x\r\n"), 1), 1);
    EXPECT_EQ(BuildEventLinkQuery(undated, out), 0) << "no start date";
    HVCalendarReader unopened;
    EXPECT_EQ(BuildEventLinkQuery(unopened, out), 0);
    HSetCurrentTime(0);
}

TEST_F(VCalendarMailTest, MalformedTextsGiveNothing) {
    Login(0);
    const std::string head = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n";
    std::string many = head;
    // The two lines of the head already count, so adding the full limit of short lines goes over
    // it by two.
    for (int i = 0; i < kVCalendarPropertyMax; ++i) many += "X-A:1\r\n";
    std::string joined = head + "SUMMARY;ENCODING=QUOTED-PRINTABLE:";
    // Each physical line is 41 characters long and far from the line limit. It is the joined value
    // of 80,000 characters that must be refused, so the limit has to be checked while joining and
    // not just on the lines as they arrive.
    for (int i = 0; i < 2000; ++i) joined += std::string(40, 'j') + "=\r\n";
    joined += "end\r\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"no block", "SUMMARY:x\r\n"},
        {"empty", ""},
        {"a huge line", head + "SUMMARY:" + std::string(kVCalendarLineMax, 'h') + "\r\n"},
        {"too many lines", many},
        {"a huge joined line", joined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HVCalendarReader reader;
        ASSERT_EQ(reader.Open(Own(), CalendarMail(c.text), 1), 1);
        // Going over a limit fails the whole text. Nothing from the valid lines before it is
        // handed out, and the export gives 0 as if Parse had not been called.
        EXPECT_EQ(reader.Parse(), 0);
        EXPECT_FALSE(reader.IsParsed());
        HVCalendarRecord record;
        EXPECT_EQ(reader.ExportRecord(record), 0);
    }
    // Just within the limits.
    HVCalendarReader reader;
    // A line of 60,000 characters must still be read, which sets a floor under the line limit
    // while the cases above test its upper side.
    ASSERT_EQ(reader.Open(Own(), CalendarMail(head + "SUMMARY:" + std::string(60000, 'h') + "\r\n"),
                          1),
              1);
    EXPECT_EQ(reader.Parse(), 1);
}

// --- Independent readers. ---------------------------------------------------

std::string OraclePath() {
    return std::string(std::getenv("QORIN_SOURCE_DIR")) +
           "/tests/QorinObject/Schedule/vcalendar_oracle.py";
}

// A python3 that can import the modules: the one on the path, else the
// system's (where Debian's python3-vobject lives).
std::string PythonWith(const std::string& modules) {
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        // The import itself is the test for a usable interpreter: its exit status is 0 when all
        // the listed modules load. The list stands between single quotes in a shell command and so
        // must not contain one. An empty answer means that neither interpreter qualifies.
        const std::string command =
            std::string(python) + " -c 'import " + modules + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) return python;
    }
    return "";
}

// An empty text becomes "-" so that it still takes up a field in the output, whose fields are
// separated by blanks.
std::string Hex(const std::string& bytes) { return bytes.empty() ? "-" : oracle::Hex(bytes); }

TEST(HVCalendarOracleTest, WrittenTextsReadByPythonAndVobject) {
    const std::string python = PythonWith("quopri, codecs, vobject");
    REQUIRE_COMPONENT(!python.empty(), "python3 with vobject");
    // The Python reader's TZ value is compared with +09:00 below, so this test sets the zone
    // itself and does not rely on an earlier test having done so.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    struct Case {
        const char* detail;
        const char* memo;
        HDate startDate;
        HTime startTime;
        HDate endDate;
        HTime endTime;
        int32_t isPrivate;
    } cases[] = {
        {"Review", "line 1\r\nline 2 = two", kDay, kNine30, kDay, kTen, 1},
        {"All day", "", kDay, HTime(), HDate(2012, 3, 2), HTime(), 0},
        {"\x89\xEF\x8B\x63\x8E\xBA", "\x83\x81\x83\x82 memo", HDate(2040, 1, 2), kTen,
         HDate(2040, 1, 2), HTime(11, 45, 0, 0), 0},
    };
    std::string longMemo;
    for (int i = 0; i < 300; ++i) longMemo += static_cast<char>(i % 5 == 0 ? ' ' : 'a' + i % 26);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        HVCalendarRecord r;
        r.eventID = 5;
        r.stampDate = kDay;
        r.stampTime = kTen;
        r.detail = c.detail;
        r.memo = *c.memo != '\0' ? c.memo : longMemo.c_str();
        r.startDate = c.startDate;
        r.startTime = c.startTime;
        r.endDate = c.endDate;
        r.endTime = c.endTime;
        r.isPrivate = c.isPrivate;
        Member taro("\x91\xBE\x98\x59", "taro@example.jp"), plain("Hanako", "");
        r.members.AddTail(static_cast<HObject*>(&taro));
        r.members.AddTail(static_cast<HObject*>(&plain));
        const std::string text = Write(r);
        const std::string path = oracle::WriteTemp(text);
        int status = 0;
        // The error output is merged in so that a Python traceback appears in the failure message
        // of the status check.
        const std::string out = test_components::CommandOutput(
            python + " '" + OraclePath() + "' read " + path + " 2>&1", &status);
        // The file is removed before the status is asserted, because a failed assertion leaves the
        // test at once.
        unlink(path.c_str());
        ASSERT_EQ(status, 0) << out;
        // A multimap, because ATTENDEE comes twice under one key and both entries must be
        // countable.
        std::multimap<std::string, std::string> got;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t a = line.find(' ');
            // A key is two words, the reader and the property, as in "own SUMMARY", and the rest
            // is the value. The "order" line has a one-word key, so it is split at its first
            // blank.
            const size_t b = line.compare(0, 6, "order ") == 0 ? a : line.find(' ', a + 1);
            got.emplace(line.substr(0, b), line.substr(b + 1));
        }
        const auto one = [&](const std::string& key) {
            // Equal keys keep the order in which they were added, so lower_bound finds the first
            // of several lines. For ATTENDEE that is the member added first. The answer "(none)"
            // tells a missing property from an empty one.
            auto it = got.lower_bound(key);
            return it == got.end() || it->first != key ? std::string("(none)") : it->second;
        };
        // Builds the value without the blank at its end. The checks of the plain reader add it for
        // values with a time, while those of vobject compare without it. Seconds are fixed at 00
        // because the times in the table have none.
        const auto date = [](const HDate& d, const HTime& t) {
            char buffer[32];
            if (t.IsValid()) {
                std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d00", d.year, d.month,
                              d.day, t.hour, t.minute);
            } else {
                std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", d.year, d.month, d.day);
            }
            return std::string(buffer);
        };
        const std::string start = date(c.startDate, c.startTime);
        const std::string end = date(c.endDate, c.endTime);
        // Texts are compared as hex of their bytes, so the Shift_JIS case does not depend on the
        // character set of the shell or of Python's output.
        EXPECT_EQ(one("own SUMMARY"), Hex(c.detail));
        EXPECT_EQ(one("own DESCRIPTION"), Hex(Str(r.memo)));
        EXPECT_EQ(one("own CLASS"), Hex(c.isPrivate ? "PRIVATE" : "PUBLIC"));
        EXPECT_EQ(one("own TZ"), Hex("+09:00"));
        EXPECT_EQ(one("own DTSTART"), Hex(c.startTime.IsValid() ? start + " " : start));
        EXPECT_EQ(one("own DTEND"), Hex(c.endTime.IsValid() ? end + " " : end));
        EXPECT_EQ(one("own ATTENDEE"),
                  Hex("\x91\xBE\x98\x59") + " " + Hex("taro@example.jp"));
        EXPECT_EQ(got.count("own ATTENDEE"), 2u);
        // The record sets no event word and no repeat, so the X-VK lines must be missing from the
        // sequence. The two END entries close the event and then the calendar.
        EXPECT_EQ(one("order"),
                  "BEGIN PRODID VERSION BEGIN UID DTSTAMP SUMMARY DESCRIPTION DTSTART DTEND "
                  "CLASS ATTENDEE ATTENDEE TZ END END");
        // vobject (names only, without the addresses).
        EXPECT_EQ(one("vobject DTSTART"), Hex(start));
        EXPECT_EQ(one("vobject DTEND"), Hex(end));
        EXPECT_EQ(one("vobject CLASS"), Hex(c.isPrivate ? "PRIVATE" : "PUBLIC"));
        EXPECT_EQ(one("vobject SUMMARY"), Hex(c.detail));
        EXPECT_EQ(one("vobject DESCRIPTION"), Hex(Str(r.memo)));
        EXPECT_EQ(one("vobject ATTENDEE"), Hex("\x91\xBE\x98\x59") + " -");
        // Only the first attendee is compared by name above; the count makes sure that the one
        // without an address was not lost.
        EXPECT_EQ(got.count("vobject ATTENDEE"), 2u);
    }
}

TEST_F(VCalendarMailTest, ReadsTextsMadeByPython) {
    const std::string python = PythonWith("quopri, codecs");
    REQUIRE_COMPONENT(!python.empty(), "python3");
    Login(0);
    for (const char* kind : {"softbreaks", "perline"}) {
        SCOPED_TRACE(kind);
        int status = 0;
        const std::string out = test_components::CommandOutput(
            python + " '" + OraclePath() + "' make " + kind + " 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
        std::istringstream lines(out);
        std::string textHex, valueHex;
        // The script prints two lines of hex, first the whole calendar text and then the value
        // expected from it. Hex keeps the line breaks of the text from being taken for the end of
        // the first line.
        std::getline(lines, textHex);
        std::getline(lines, valueHex);
        const std::string value = oracle::Unhex(valueHex);
        HVCalendarReader reader;
        HVCalendarRecord in;
        ASSERT_EQ(ReadInto(reader, CalendarMail(oracle::Unhex(textHex)), Own(), in), 1);
        if (std::string(kind) == "softbreaks") {
            EXPECT_EQ(Str(in.memo), value);
            // In this kind the summary repeats the last six bytes of the long value after "plain
            // ", so a memo whose joining ran into the next line would spoil both checks.
            EXPECT_EQ(Str(in.detail), "plain " + value.substr(value.size() - 6));
        } else {
            EXPECT_EQ(Str(in.detail), value) << "quoted-printable by its ENCODING parameter";
            EXPECT_EQ(Str(in.memo), value) << "base64 by its ENCODING parameter";
            // The escape-like "=20" must stay as written, which shows that decoding follows the
            // ENCODING parameter and not the look of the value.
            EXPECT_EQ(Str(in.eventWord), "a=20b") << "7bit: not decoded";
        }
    }
}

}  // namespace
