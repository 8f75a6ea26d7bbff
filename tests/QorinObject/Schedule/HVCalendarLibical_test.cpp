// The vCalendar writer's texts read by libical's vCalendar 1.0 reader
// (libicalvcal: Parse_MIME, then icalvcal_convert), linked only into the
// tests. Two things are adapted for it, and only for it: libical refuses a
// date-time with the space this format writes before the line end, and its
// parser refuses quoted parameter values, so the ATTENDEE lines (checked by
// the Python readers instead) are left out.

#include <gtest/gtest.h>

#include <string>

#include "QorinObject/Schedule/HVCalendar.h"
#include "TestComponents.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"

#ifdef QORIN_HAVE_LIBICALVCAL
#include <libical/ical.h>
#include <libical/vcc.h>
extern "C" {
#include <libical/icalvcal.h>
}
#endif

namespace {

#ifdef QORIN_HAVE_LIBICALVCAL
// Rebuilds the text line by line at CR LF, so bytes after the last CR LF would be dropped. Taking
// one blank off a line's end touches the date-time lines but not the texts, because the writer
// encodes a blank inside a text as =20: "DTSTART:20120301T093000 " loses its last character, while
// a soft-broken memo line ends with "=" and stays as it is.
std::string ForLibical(const std::string& text) {
    std::string out;
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        std::string line = text.substr(start, end - start);
        start = end + 2;
        if (line.compare(0, 9, "ATTENDEE;") == 0) continue;
        if (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\r\n";
    }
    return out;
}

// Both sides of the memo comparison go through this, so a CR LF and a bare LF count as the same
// break while a lost LF still shows. A null text, which libical returns for an event without
// DESCRIPTION, reads as empty.
std::string WithoutCR(const char* text) {
    std::string out;
    for (const char* p = text == nullptr ? "" : text; *p != '\0'; ++p) {
        if (*p != '\r') out += *p;
    }
    return out;
}
#endif

TEST(HVCalendarLibicalTest, WrittenTextsReadByLibicalvcal) {
#ifndef QORIN_HAVE_LIBICALVCAL
    REQUIRE_COMPONENT(false, "libical-dev (libicalvcal)");
#else
    struct Case {
        const char* detail;
        const char* memo;
        HDate startDate;
        HTime startTime;
        HDate endDate;
        HTime endTime;
        int32_t isPrivate;
    } cases[] = {
        {"Review", "line 1\r\nline 2 = two", HDate(2012, 3, 1), HTime(9, 30, 0, 0),
         HDate(2012, 3, 1), HTime(10, 0, 0, 0), 1},
        {"All day", "", HDate(2012, 3, 1), HTime(), HDate(2012, 3, 2), HTime(), 0},
        {"Later", "m", HDate(2040, 2, 29), HTime(23, 15, 0, 0), HDate(), HTime(23, 45, 0, 0), 0},
    };
    std::string longMemo;
    for (int i = 0; i < 300; ++i) longMemo += static_cast<char>(i % 5 == 0 ? ' ' : 'a' + i % 26);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        HVCalendarRecord r;
        r.eventID = 5;
        r.stampDate = HDate(2012, 3, 1);
        r.stampTime = HTime(10, 0, 0, 0);
        r.detail = c.detail;
        // An empty memo in the table selects the 300-character one, so the "All day" case also
        // checks that libical joins the writer's soft breaks again.
        r.memo = *c.memo != '\0' ? c.memo : longMemo.c_str();
        r.startDate = c.startDate;
        r.startTime = c.startTime;
        r.endDate = c.endDate;
        r.endTime = c.endTime;
        r.isPrivate = c.isPrivate;
        // A repeat kind makes the writer add an X-VK-DTLOOP-START line, so the reader has to get
        // past an extension property in each case.
        r.repeatKind = 1;
        r.repeatValue = 3;
        HString out;
        ASSERT_EQ(WriteVCalendar(r, out), 1);
        const std::string text = ForLibical(out.GetText());
        VObject* parsed = Parse_MIME(text.c_str(), static_cast<unsigned long>(text.size()));
        ASSERT_NE(parsed, nullptr) << text;
        icalcomponent* calendar = icalvcal_convert(parsed);
        // The conversion builds a component tree of its own. The parsed VObject can therefore go
        // at once, while the calendar must live until the last property has been read and is freed
        // at the end of the loop.
        cleanVObjects(parsed);
        ASSERT_NE(calendar, nullptr);
        icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
        ASSERT_NE(event, nullptr);
        EXPECT_STREQ(icalcomponent_get_summary(event), c.detail);
        EXPECT_EQ(WithoutCR(icalcomponent_get_description(event)),
                  WithoutCR(r.memo.GetText()));
        const icaltimetype start = icalcomponent_get_dtstart(event);
        EXPECT_EQ(start.year, c.startDate.year);
        EXPECT_EQ(start.month, c.startDate.month);
        EXPECT_EQ(start.day, c.startDate.day);
        // A start without a time is written as VALUE=DATE, and libical must then report a date and
        // not midnight of that day.
        EXPECT_EQ(start.is_date != 0, !c.startTime.IsValid());
        if (c.startTime.IsValid()) {
            EXPECT_EQ(start.hour, c.startTime.hour);
            EXPECT_EQ(start.minute, c.startTime.minute);
        }
        icalproperty* endLine = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY);
        ASSERT_NE(endLine, nullptr);
        const icaltimetype end = icalproperty_get_dtend(endLine);
        // The "Later" case has an end time of 23:45 but no end date, and the writer then takes the
        // start date, so 29 February 2040 is expected here.
        const HDate endDate = c.endDate.IsValid() ? c.endDate : c.startDate;
        EXPECT_EQ(end.year, endDate.year);
        EXPECT_EQ(end.month, endDate.month);
        EXPECT_EQ(end.day, endDate.day);
        if (c.endTime.IsValid()) {
            EXPECT_EQ(end.hour, c.endTime.hour);
            EXPECT_EQ(end.minute, c.endTime.minute);
        }
        icalproperty* classLine = icalcomponent_get_first_property(event, ICAL_CLASS_PROPERTY);
        ASSERT_NE(classLine, nullptr);
        EXPECT_EQ(icalproperty_get_class(classLine),
                  c.isPrivate ? ICAL_CLASS_PRIVATE : ICAL_CLASS_PUBLIC);
        icalcomponent_free(calendar);
    }
#endif
}

}  // namespace
