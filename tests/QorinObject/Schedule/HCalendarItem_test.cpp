/*
 * Checks the one-off and repeating calendar items: their unset state, stored bytes, sort keys and
 * the rules that decide on which days a repeating item occurs. Expected bytes come from Python's
 * struct module and expected occurrences from a checked-in table, so the code is not compared with
 * itself. The occurrence tests run on a store fixture, because OccursOn loads the item's event by
 * its oid to look for exceptions; an item therefore needs an oid that loads before its rule can be
 * judged. The last test covers the owning list on dates.
 */
#include "QorinObject/Schedule/HCalendarItem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "QorinObject/Schedule/ScheduleTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "odb/HValues.h"

namespace {

HSpotItem Spot(const HDateTime& start, const HDateTime& end, uint32_t oid = 0) {
    HSpotItem item;
    item.oid = oid;
    item.start = start;
    item.end = end;
    return item;
}

// Sets just the repeat range and the rule. The start and end stay unset, so a test that needs
// times assigns them afterwards.
HRegularItem Regular(const HDate& from, const HDate& to, int32_t kind = 0, int32_t value = 0) {
    HRegularItem item;
    item.repeatStart = from;
    item.repeatEnd = to;
    item.kind = kind;
    item.value = value;
    return item;
}

// The pack text lands inside a single-quoted shell argument, so it may hold double quotes but no
// single quote.
std::string PythonHex(const std::string& pack) {
    return RunCommand("python3 -c 'import struct; print(struct.pack(" + pack + ").hex())'");
}

TEST(HCalendarItemTest, NewItemsAreUnset) {
    HSpotItem spot;
    HRegularItem regular;
    // Going through base pointers checks the shared fields of both classes with the same lines.
    for (HCalendarItem* item :
         {static_cast<HCalendarItem*>(&spot), static_cast<HCalendarItem*>(&regular)}) {
        EXPECT_EQ(item->oid, 0u);
        EXPECT_EQ(item->object, nullptr);
        EXPECT_EQ(item->conflict, 0);
        // An unset date is the lowest 16-bit year with 255 for month and day, and an unset time
        // has 255 in its fields; none of these can be a real date or time.
        EXPECT_EQ(item->start.date.year, -32768);
        EXPECT_EQ(item->start.date.month, 255);
        EXPECT_EQ(item->end.date.day, 255);
        EXPECT_EQ(item->start.time.hour, 255);
        EXPECT_EQ(item->end.time.hundredths, 255);
    }
    EXPECT_EQ(regular.repeatStart.year, -32768);
    EXPECT_EQ(regular.repeatEnd.month, 255);
    EXPECT_EQ(regular.kind, 0);
    EXPECT_EQ(regular.value, 0);
    EXPECT_EQ(regular.firstDay, 0);
    EXPECT_EQ(spot.IsRegular(), 0);
    EXPECT_EQ(regular.IsRegular(), 1);
    // 20 is a 4-byte oid plus two 8-byte date-times. 36 adds two 4-byte repeat dates and two
    // 4-byte integers, the kind and the value.
    EXPECT_EQ(spot.GetSize(), 20);
    EXPECT_EQ(regular.GetSize(), 36);
}

TEST(HCalendarItemTest, StoredBytesMatchTheLayout) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 is missing";
    HSpotItem spot = Spot(HDateTime(2013, 6, 3, 9, 0, 0), HDateTime(2013, 6, 3, 10, 30, 0), 0x1234);
    std::string spotHex = StoredHex([&](HDatabaseBuffer& b) { spot.Write(b); }, 20);
    // The "<" in the format means little-endian without padding, so a gap between fields in the
    // written record would show as a difference.
    EXPECT_EQ(spotHex, PythonHex("\"<IhBBBBBBhBBBBBB\", 0x1234, 2013, 6, 3, 9, 0, 0, 0,"
                                 " 2013, 6, 3, 10, 30, 0, 0"));

    HRegularItem regular = Regular(HDate(2013, 6, 3), HDate(), 1, 1);
    regular.oid = 77;
    // Only the times are assigned, so the dates of start and end must be stored as unset: -32768,
    // 255, 255.
    regular.start.time = HTime(8, 0, 0);
    regular.end.time = HTime(9, 15, 0);
    std::string regularHex = StoredHex([&](HDatabaseBuffer& b) { regular.Write(b); }, 36);
    // The fields are oid, start, end, repeat start, repeat end, kind and value, which fill the 36
    // bytes. The firstDay mark has no place among them and is not stored.
    EXPECT_EQ(regularHex,
              PythonHex("\"<IhBBBBBBhBBBBBBhBBhBBii\", 77, -32768, 255, 255, 8, 0, 0, 0,"
                        " -32768, 255, 255, 9, 15, 0, 0, 2013, 6, 3, -32768, 255, 255, 1, 1"));

    // Read back from the written bytes.
    HDatabaseBuffer buffer;
    buffer.Allocate(36);
    regular.Write(buffer);
    HDatabaseBuffer view;
    view.Attach(buffer.GetData(), 36);
    HRegularItem back;
    back.Read(view);
    // Nothing remaining means that Read took exactly the bytes that Write made; a field missed by
    // Read would leave some over.
    EXPECT_EQ(view.GetRemaining(), 0);
    EXPECT_EQ(back.oid, 77u);
    EXPECT_EQ(back.start.Compare(regular.start), 0);
    EXPECT_EQ(back.end.Compare(regular.end), 0);
    EXPECT_EQ(back.repeatStart, HDate(2013, 6, 3));
    EXPECT_EQ(back.repeatEnd.year, -32768);
    EXPECT_EQ(back.kind, 1);
    EXPECT_EQ(back.value, 1);

    HDatabaseBuffer spotBuffer;
    spotBuffer.Allocate(20);
    spot.Write(spotBuffer);
    HDatabaseBuffer spotView;
    spotView.Attach(spotBuffer.GetData(), 20);
    HSpotItem spotBack;
    spotBack.Read(spotView);
    EXPECT_EQ(spotBack.oid, 0x1234u);
    EXPECT_EQ(spotBack.Compare(spot), 0);
}

// The key is the start, then the end. The second pair ties at 9:00 and is decided by 10:00 against
// 9:30, while in the third pair the earlier start wins although that event ends days later.
TEST(HCalendarItemTest, OneOffKeyOrder) {
    const HDate day(2013, 6, 3);
    struct Case {
        HSpotItem a, b;
        int32_t expected;
    } cases[] = {
        // An all-day event sorts before the timed events of its day.
        {Spot(HDateTime(day, HTime()), HDateTime(day, HTime())),
         Spot(HDateTime(day, HTime(0, 0, 0)), HDateTime(day, HTime(1, 0, 0))), -1},
        {Spot(HDateTime(2013, 6, 3, 9, 0, 0), HDateTime(2013, 6, 3, 10, 0, 0)),
         Spot(HDateTime(2013, 6, 3, 9, 0, 0), HDateTime(2013, 6, 3, 9, 30, 0)), 1},
        {Spot(HDateTime(2013, 6, 2, 23, 0, 0), HDateTime(2013, 6, 9, 0, 0, 0)),
         Spot(HDateTime(2013, 6, 3, 0, 0, 0), HDateTime(2013, 6, 3, 1, 0, 0)), -1},
        {Spot(HDateTime(2013, 6, 3, 9, 0, 0), HDateTime(2013, 6, 3, 10, 0, 0)),
         Spot(HDateTime(2013, 6, 3, 9, 0, 0), HDateTime(2013, 6, 3, 10, 0, 0)), 0},
        // Unset dates before every set one.
        {Spot(HDateTime(), HDateTime()),
         Spot(HDateTime(1900, 1, 1, 0, 0, 0), HDateTime(1900, 1, 1, 0, 0, 0)), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.Compare(c.b), c.expected);
        // The swapped comparison must give the opposite sign, or a sorted tree could not rely on
        // the order.
        EXPECT_EQ(c.b.Compare(c.a), -c.expected);
    }
}

// Kind and value are no part of the key: the last pair differs in both and still compares equal.
// In the pair before it, 30 February makes the end invalid, so both items are open-ended and tie
// on their start.
TEST(HCalendarItemTest, RepeatingKeyOrder) {
    struct Case {
        HRegularItem a, b;
        int32_t expected;
    } cases[] = {
        // Bounded before open-ended, whatever the starts.
        {Regular(HDate(2020, 1, 1), HDate(2030, 1, 1)), Regular(HDate(2000, 1, 1), HDate()), -1},
        // Bounded: by repeat end, then repeat start.
        {Regular(HDate(2001, 1, 1), HDate(2010, 1, 1)),
         Regular(HDate(2000, 1, 1), HDate(2011, 1, 1)), -1},
        {Regular(HDate(2001, 1, 1), HDate(2010, 1, 1)),
         Regular(HDate(2000, 1, 1), HDate(2010, 1, 1)), 1},
        // Open-ended: by repeat start.
        {Regular(HDate(2001, 1, 1), HDate()), Regular(HDate(2000, 12, 31), HDate()), 1},
        {Regular(HDate(), HDate()), Regular(HDate(2000, 12, 31), HDate()), -1},
        // An end that is not a valid date is open-ended.
        {Regular(HDate(2000, 1, 1), HDate(2010, 2, 30)), Regular(HDate(2000, 1, 1), HDate()), 0},
        {Regular(HDate(2000, 1, 1), HDate(), 1, 3), Regular(HDate(2000, 1, 1), HDate(), 8, 9), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.Compare(c.b), c.expected);
        EXPECT_EQ(c.b.Compare(c.a), -c.expected);
    }
}

TEST(HCalendarItemTest, RepeatKindNamesAndLetters) {
    const char* names[] = {"day",     "week",    "twoweek",  "1stweek", "2ndweek",
                           "3rdweek", "4thweek", "lastweek", "month",   "weekday"};
    const char* letters[] = {"d", "w", "t", "1", "2", "3", "4", "l", "m", "n"};
    // A kind is the index into both tables, so name and letter must lead to the same number and
    // back again.
    for (int32_t kind = 0; kind < 10; ++kind) {
        EXPECT_EQ(FindRepeatKind(names[kind]), kind);
        EXPECT_EQ(FindRepeatKindLetter(letters[kind]), kind);
        EXPECT_STREQ(GetRepeatKindName(kind), names[kind]);
        EXPECT_STREQ(GetRepeatKindLetter(kind), letters[kind]);
    }
    // Look-ups ignore case, for names and letters alike.
    EXPECT_EQ(FindRepeatKind("LastWeek"), 7);
    EXPECT_EQ(FindRepeatKindLetter("M"), 8);
    for (const char* other :
         std::initializer_list<const char*>{"", "days", "1st", "x", "n ", nullptr}) {
        // Unknown, empty and null text all give -1. "n " fails as well, so a trailing space is not
        // trimmed away before the letter is matched.
        EXPECT_EQ(FindRepeatKind(other), -1);
        EXPECT_EQ(FindRepeatKindLetter(other), -1);
    }
    // Codes outside 0 to 9 answer null instead of reading past either end of the table.
    EXPECT_EQ(GetRepeatKindName(10), nullptr);
    EXPECT_EQ(GetRepeatKindLetter(-1), nullptr);
}

// Gives each rule an event that loads from the fixture's store, since OccursOn answers false
// without one.
class OccurrenceTest : public MemoryStoreTest {
protected:
    // An item of a loaded event (no "Exception" list unless added).
    HRegularItem Item(int32_t kind, int32_t value, const HDate& from = HDate(1970, 1, 1)) {
        HRegularItem item = Regular(from, HDate(), kind, value);
        HTarget* event = NewEvent();
        item.oid = event->GetOID();
        return item;
    }
};

// The occurrences of every rule from 1970 to 2100 against the table made by
// python3-dateutil's rrule (make_occurrence_table.py).
TEST_F(OccurrenceTest, EveryRuleAgainstRrule) {
    REQUIRE_COMPONENT(!SourceDir().empty(), "QORIN_SOURCE_DIR");
    std::ifstream table(SourceDir() + "/tests/QorinObject/Schedule/occurrence_table.txt");
    ASSERT_TRUE(table.good());
    std::string line;
    int32_t rows = 0;
    while (std::getline(table, line)) {
        // Blank lines and lines starting with # carry no rule and do not count as rows.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        int32_t kind, value, count;
        std::string first, last, md5;
        words >> kind >> value >> count >> first >> last >> md5;
        HRegularItem item = Item(kind, value);
        std::string dates, seenFirst, seenLast;
        int32_t seen = 0;
        HDate date(1970, 1, 1);
        char text[16];
        // Every day of the range is asked one by one, the last day included, so a wrong extra day
        // is found as surely as a missing one.
        while (date.Compare(HDate(2100, 12, 31)) <= 0) {
            if (item.OccursOn(&db, date)) {
                std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
                // The increment happens after the test, so only the first hit sets seenFirst,
                // while seenLast is overwritten at each hit.
                if (seen++ == 0) seenFirst = text;
                seenLast = text;
                dates += text;
                // The digest covers the dates with a newline after each, the last one too. The
                // table's digests must be made over the same text.
                dates += "\n";
            }
            date.NextDay();
        }
        HString digest;
        MakeMD5Hex(digest, dates.data(), static_cast<int>(dates.size()));
        SCOPED_TRACE("kind " + std::to_string(kind) + " value " + std::to_string(value));
        // The count and the two end dates say more about a failure than the digest, which only
        // tells that some date differs.
        EXPECT_EQ(seen, count);
        EXPECT_EQ(seenFirst, first);
        EXPECT_EQ(seenLast, last);
        EXPECT_EQ(std::string(digest.GetText()), md5);
        ++rows;
    }
    // Without this an empty or shortened table would pass, as the loop would have nothing to
    // compare.
    EXPECT_EQ(rows, 55);
}

// The checked-in table is what its script makes.
TEST(OccurrenceTableTest, TableIsUpToDate) {
    REQUIRE_COMPONENT(!SourceDir().empty() && test_components::PythonHas("dateutil"),
                      "python3-dateutil");
    const std::string dir = SourceDir() + "/tests/QorinObject/Schedule/";
    std::ifstream file(dir + "occurrence_table.txt");
    std::stringstream stored;
    stored << file.rdbuf();
    std::string expected = stored.str();
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    // The output is compared without final newlines, which is why they were taken off the stored
    // text above.
    EXPECT_EQ(RunCommand("python3 '" + dir + "make_occurrence_table.py'"), expected);
}

// The items start in 1970, yet dates in 1969 and 1900 match: OccursOn judges the rule and leaves
// the repeat range to its caller. Kind 6 with value 5 is the fourth Friday, 22 March, and kind 7
// the last, 29 March, as that month has five. A weekday value of 7 is not taken for Sunday, so 3
// March fails.
TEST_F(OccurrenceTest, RuleEdges) {
    struct Case {
        int32_t kind, value;
        HDate date;
        bool occurs;
    } cases[] = {
        // March 2013: Fridays 1, 8, 15, 22, 29.
        {7, 5, HDate(2013, 3, 29), true},
        {7, 5, HDate(2013, 3, 22), false},
        {6, 5, HDate(2013, 3, 22), true},
        {6, 5, HDate(2013, 3, 29), false},
        // The last day of the month, unclamped days.
        {8, 0, HDate(2012, 2, 29), true},
        {8, 0, HDate(2012, 2, 28), false},
        {8, 0, HDate(2013, 2, 28), true},
        {8, 31, HDate(2013, 1, 31), true},
        {8, 31, HDate(2013, 2, 28), false},
        {8, 31, HDate(2013, 4, 30), false},
        // Weekdays outside 1970-2037 too.
        {9, 0, HDate(1969, 12, 29), true},
        {9, 0, HDate(2038, 1, 23), false},
        {9, 0, HDate(2038, 1, 25), true},
        {1, 1, HDate(1900, 1, 1), true},
        // Codes outside the table, weekday values outside 0-6.
        {10, 0, HDate(2013, 3, 1), false},
        {-1, 0, HDate(2013, 3, 1), false},
        {1, 7, HDate(2013, 3, 3), false},
        // Invalid dates never match a weekday or month rule.
        {9, 0, HDate(2013, 2, 30), false},
        {8, 30, HDate(2013, 2, 30), false},
    };
    for (const Case& c : cases) {
        HRegularItem item = Item(c.kind, c.value);
        EXPECT_EQ(item.OccursOn(&db, c.date), c.occurs)
            << c.kind << "/" << c.value << " on " << c.date.year << "-" << int(c.date.month) << "-"
            << int(c.date.day);
    }
}

TEST_F(OccurrenceTest, EveryOtherWeekCountsFromTheFirstWeek) {
    // Repeat start Wednesday 2013-06-05: its week starts Sunday 2 June.
    HRegularItem item = Item(2, 1, HDate(2013, 6, 5));
    // 3 June is before the repeat start but in its week, week 0, so it matches. 10 June is in week
    // 1 and is skipped, and 17 June is in week 2.
    EXPECT_TRUE(item.OccursOn(&db, HDate(2013, 6, 3)));
    EXPECT_FALSE(item.OccursOn(&db, HDate(2013, 6, 10)));
    EXPECT_TRUE(item.OccursOn(&db, HDate(2013, 6, 17)));
    // The week is right here but the day is a Tuesday, so both conditions have to hold.
    EXPECT_FALSE(item.OccursOn(&db, HDate(2013, 6, 18)));
    HRegularItem unset = Item(2, 1, HDate());
    // Without a repeat start there is no week to count from, so no day matches.
    EXPECT_FALSE(unset.OccursOn(&db, HDate(2013, 6, 3)));
}

TEST_F(OccurrenceTest, ExceptionsAndTheFirstDayMark) {
    // Weekly on Monday from Wednesday 2013-06-05, excepted on 10 June and on
    // its repeat start.
    HRegularItem item = Item(1, 1, HDate(2013, 6, 5));
    // The list is put on the event and not on the item, because OccursOn reads the exceptions from
    // the event it loads by oid.
    HTarget* event = static_cast<HTarget*>(db.Load(item.oid));
    HValues* exceptions = static_cast<HValues*>(db.CreateObject("Items"));
    ASSERT_EQ(event->SetObject("Exception", exceptions), 1);
    for (HDate d : {HDate(2013, 6, 10), HDate(2013, 6, 5)}) {
        HValue v;
        v.SetDate(d);
        exceptions->Add(v);
    }
    EXPECT_TRUE(item.OccursOn(&db, HDate(2013, 6, 17)));
    EXPECT_FALSE(item.OccursOn(&db, HDate(2013, 6, 10)));
    // 5 June is a Wednesday, so the Monday rule alone would already refuse it, even without the
    // exception.
    EXPECT_FALSE(item.OccursOn(&db, HDate(2013, 6, 5)));
    item.firstDay = 1;
    // With the mark set the repeat start counts as an occurrence, against both the weekday rule
    // and the exception. Other dates gain nothing, as 10 June below shows.
    EXPECT_TRUE(item.OccursOn(&db, HDate(2013, 6, 5)));
    EXPECT_FALSE(item.OccursOn(&db, HDate(2013, 6, 10)));
}

TEST_F(OccurrenceTest, AnExceptionObjectWithoutVectorIsNoException) {
    HRegularItem item = Item(0, 0);
    HTarget* event = static_cast<HTarget*>(db.Load(item.oid));
    // A plain object under the name has no list of values to search, so it must be passed over and
    // not be read as one.
    ASSERT_EQ(event->SetObject("Exception", db.CreateObject("Object")), 1);
    EXPECT_TRUE(item.OccursOn(&db, HDate(2013, 6, 10)));
}

TEST_F(OccurrenceTest, AnEventThatDoesNotLoadNeverOccurs) {
    HRegularItem item = Regular(HDate(2013, 1, 1), HDate(), 0, 0);
    // No event in this store has the oid 999, so loading it fails, and even a daily rule then
    // gives false.
    item.oid = 999;
    EXPECT_FALSE(item.OccursOn(&db, HDate(2013, 6, 10)));
    // The first-day mark needs no event.
    item.firstDay = 1;
    // The date asked for is the repeat start itself, which is the one day the mark speaks for.
    EXPECT_TRUE(item.OccursOn(&db, HDate(2013, 1, 1)));
}

// A list of dates owns each date and frees them all (AddressSanitizer
// reports a leak otherwise).
TEST(HCalendarItemTest, DateLists) {
    HItems<HDate> dates;
    *dates.NewItem() = HDate(2013, 6, 3);
    dates.Append(new HDate(2013, 6, 4));
    dates.AddHead(new HDate(2013, 6, 2));
    dates.InsertAfter(dates.GetHeadPosition(), new HDate(2013, 6, 5));
    // Step by step the days are 3, then 34, then 234, then 2534 after inserting behind the head,
    // and 25364 after inserting before the tail.
    dates.InsertBefore(dates.GetTailPosition(), new HDate(2013, 6, 6));
    ASSERT_EQ(dates.GetCount(), 5);
    std::string order;
    for (HPosition pos = dates.GetHeadPosition(); pos;)
        order += std::to_string(dates.GetNext(pos)->day);
    EXPECT_EQ(order, "25364");
    dates.RemoveAll();
    EXPECT_EQ(dates.GetCount(), 0);
    // This date is left in the list on purpose, so that the list's destructor has something to
    // free as well as RemoveAll.
    dates.AddTail(new HDate(2013, 6, 7));
}

}  // namespace
