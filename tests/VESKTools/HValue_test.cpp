/*
 * Pins down how HValue, a value that carries its own type, is parsed, printed, converted,
 * compared, copied and measured. Text is turned into a typed value and printed again, then read
 * through views of other types, where a conversion that makes no sense gives zero or an unset
 * value instead of an error. Later tests follow the ordering, the sharing of string storage
 * between copies and the rules for numeric text. The tests share no state and can run in any
 * order.
 */
#include "VESKTools/HValue.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "VESKTools/HObject.h"

namespace {

// Gives no length, so the whole text up to its NUL is taken.
HValue Parse(const char* text) {
    HValue v;
    v.SetText(text);
    return v;
}

TEST(HValueTest, SharedConstants) {
    EXPECT_EQ(HValue::Empty.GetType(), 0);
    EXPECT_TRUE(HValue::Empty.IsEmpty());
    EXPECT_EQ(HValue::True.GetType(), HValue::TYPE_INT);
    EXPECT_EQ(HValue::True.GetInt(), 1);
    EXPECT_EQ(HValue::False.GetType(), HValue::TYPE_INT);
    EXPECT_EQ(HValue::False.GetInt(), 0);
    // Emptiness is about having no content, not about being false.
    EXPECT_FALSE(HValue::False.IsEmpty());  // integer 0 is a value
}

struct ParseCase {
    const char* text;
    int32_t type;
    const char* textForm;  // GetText of the parsed value
};

// Text that narrowly misses a typed form stays a string and no error is raised. Dates are not
// checked against the calendar, so 30 February is still a date. Integers are limited to nine
// digits, so 1234567890 stays a string although it would fit 32 bits. Forms such as "-0", "007"
// and "+5" stay strings too, which keeps their exact spelling when printed.
TEST(HValueTest, SetTextParsesTypedFormsIntegersAndStrings) {
    const ParseCase cases[] = {
        {"ts.-1", HValue::TYPE_TIMESTAMP, "ts.-1"},
        {"ts.-2", HValue::TYPE_STRING, "ts.-2"},
        {"ts.1700000000", HValue::TYPE_TIMESTAMP, "ts.1700000000"},
        {"ts.x", HValue::TYPE_STRING, "ts.x"},
        {"da.2024.2.29", HValue::TYPE_DATE, "da.2024.2.29"},
        {"da.2024.2.30", HValue::TYPE_DATE, "da.2024.2.30"},
        {"da.x", HValue::TYPE_STRING, "da.x"},
        {"da.-32768.-1.-1", HValue::TYPE_STRING, "da.-32768.-1.-1"},
        {"tm.-1.-1.-1", HValue::TYPE_TIME, "tm.-1.-1.-1"},
        {"tm.9.5.7", HValue::TYPE_TIME, "tm.9.5.7"},
        {"dt.2024.1.2.3.4.5", HValue::TYPE_DATETIME, "dt.2024.1.2.3.4.5"},
        {"da.2024", HValue::TYPE_DATE, "da.2024.0.0"},  // missing fields read as 0
        {"-45", HValue::TYPE_INT, "-45"},
        {"0", HValue::TYPE_INT, "0"},
        {"123456789", HValue::TYPE_INT, "123456789"},
        {"-123456789", HValue::TYPE_INT, "-123456789"},
        {"1234567890", HValue::TYPE_STRING, "1234567890"},
        {"12abc", HValue::TYPE_STRING, "12abc"},
        {"-0", HValue::TYPE_STRING, "-0"},
        {"007", HValue::TYPE_STRING, "007"},
        {"+5", HValue::TYPE_STRING, "+5"},
        {"", HValue::TYPE_STRING, ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const HValue v = Parse(c.text);
        EXPECT_EQ(v.GetType(), c.type);
        EXPECT_STREQ(v.GetText(), c.textForm);
    }
}

TEST(HValueTest, SetTextFieldsAndLengths) {
    HValue v = Parse("tm.-1.-1.-1");
    // The fields are unsigned bytes in effect: -1 comes back as 255, the mark of an unset time.
    EXPECT_EQ(v.GetTime().hour, 255);
    EXPECT_EQ(v.GetTime().minute, 255);
    EXPECT_EQ(v.GetTime().second, 255);
    EXPECT_EQ(v.GetTime().hundredths, 0);
    v = Parse("ts.-1");
    EXPECT_EQ(v.GetInt(), -1);
    // The prefix and numbers are read up to the NUL; the integer test and the
    // empty rule look at the length.
    v.SetText("da.2024.1.15", 4);
    // Length 4 covers only "da.2", yet the day is 15 because the fields are read on to the end of
    // the text.
    EXPECT_EQ(v.GetType(), HValue::TYPE_DATE);
    EXPECT_EQ(v.GetDate().day, 15);
    // Here the length decides: the first two characters, "12", pass the integer test, while the
    // whole text would be a string.
    v.SetText("12abc", 2);
    EXPECT_EQ(v.GetType(), HValue::TYPE_INT);
    EXPECT_EQ(v.GetInt(), 12);
    v.SetText("12", 0);
    EXPECT_EQ(v.GetType(), HValue::TYPE_STRING);
    EXPECT_TRUE(v.IsEmpty());
    // A null pointer gives an empty string whatever the length says, and the value still has the
    // string type.
    v.SetText(nullptr, 5);
    EXPECT_EQ(v.GetType(), HValue::TYPE_STRING);
    EXPECT_TRUE(v.IsEmpty());
    // A string keeps its whole text even when a shorter length was given.
    v.SetText("abcdef", 2);
    EXPECT_STREQ(v.GetText(), "abcdef");
}

// The text of an integer, put together without a format parse, is the one
// "%d" gives, from the smallest to the largest.
TEST(HValueTest, TextOfIntegersIsThatOfPrintf) {
    // The extremes are listed by hand because the loop below does not reach them; INT_MIN in
    // particular has no positive counterpart to negate.
    std::vector<int32_t> numbers = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, 0};
    // The counter is 64 bits wide, so the step from 1000000000 to 10000000000 ends the loop
    // instead of overflowing.
    for (int64_t n = 1; n <= INT_MAX; n *= 10) {
        // Probes both sides of each change in digit count: for 100 these are 99, 100, 101 and 207.
        for (int64_t m : {n - 1, n, n + 1, 2 * n + 7}) {
            if (m > INT_MAX) continue;
            numbers.push_back(static_cast<int32_t>(m));
            numbers.push_back(static_cast<int32_t>(-m));
        }
    }
    for (int32_t n : numbers) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%d", n);
        EXPECT_STREQ(HValue(n).GetText(), expected);
    }
}

TEST(HValueTest, TextOfUnsetDateAndObjects) {
    // An unset date prints its marker fields. SetText does not read this text back as a date,
    // whereas the unset time below does come back as a time.
    EXPECT_STREQ(HValue(HDate()).GetText(), "da.-32768.-1.-1");
    EXPECT_STREQ(HValue(HTime()).GetText(), "tm.-1.-1.-1");
    HObject obj;
    // An object has no text form and prints like an empty value.
    EXPECT_STREQ(HValue(&obj).GetText(), "");
    EXPECT_STREQ(HValue().GetText(), "");
    EXPECT_STREQ(HValue(2.5).GetText(), "2.500000");
    HValue t;
    t.SetTimeStamp(42);
    EXPECT_STREQ(t.GetText(), "ts.42");
    // Very large reals are printed whole, never past the buffer.
    const std::string big = HValue(DBL_MAX).GetText();
    // The largest double has 309 digits before the point; the point and six decimals add 7.
    EXPECT_EQ(big.size(), 309u + 7u);
    EXPECT_STREQ(HValue(-DBL_MAX).GetText(), ("-" + big).c_str());
}

TEST(HValueTest, Conversions) {
    // Reals are cut toward zero, not rounded down, which would give -3.
    EXPECT_EQ(HValue(-2.7).GetInt(), -2);
    EXPECT_EQ(HValue("42abc").GetInt(), 42);
    EXPECT_EQ(HValue("").GetInt(), 0);
    EXPECT_EQ(HValue(HDate(2024, 1, 1)).GetInt(), 0);
    EXPECT_EQ(HValue(-1).GetDWord(), 0xFFFFFFFFu);
    // Numbers beyond the 32-bit range stop at the nearest limit, whether they come from a real or
    // from text; NaN has no nearest limit and gives 0.
    EXPECT_EQ(HValue(1e12).GetInt(), INT32_MAX);
    EXPECT_EQ(HValue(-1e12).GetInt(), INT32_MIN);
    EXPECT_EQ(HValue(std::nan("")).GetInt(), 0);
    EXPECT_EQ(HValue("99999999999").GetInt(), INT32_MAX);
    EXPECT_DOUBLE_EQ(HValue(7).GetReal(), 7.0);
    // The exponent is read and parsing stops at the x, so 2.5e1 gives 25.
    EXPECT_DOUBLE_EQ(HValue("2.5e1x").GetReal(), 25.0);
    EXPECT_DOUBLE_EQ(HValue(HTime(1, 2, 3, 4)).GetReal(), 0.0);
    HValue ts;
    ts.SetTimeStamp(1735657200);  // 2025-01-01 00:00 in Tokyo
    EXPECT_EQ(ts.GetInt(), 1735657200);
    // The date view works in Japanese time, nine hours ahead of UTC, where this moment is still
    // 15:00 on 31 December.
    EXPECT_EQ(ts.GetDate(), HDate(2025, 1, 1));
    EXPECT_EQ(ts.GetTime(), HTime(0, 0, 0, 0));
    EXPECT_EQ(ts.GetDateTime(), HDateTime(2025, 1, 1, 0, 0, 0));
}

TEST(HValueTest, DateAndTimeViews) {
    const HValue date(HDate(2024, 5, 6));
    // A date seen as a date-time starts at midnight.
    EXPECT_EQ(date.GetDateTime(), HDateTime(2024, 5, 6, 0, 0, 0, 0));
    EXPECT_FALSE(date.GetTime().IsValid());  // a date has no time view
    const HValue time(HTime(7, 8, 9, 10));
    EXPECT_FALSE(time.GetDate().IsValid());
    EXPECT_EQ(time.GetTime(), HTime(7, 8, 9, 10));
    // The reverse does not hold: a time alone has no day to attach to, so its date-time view is
    // wholly unset and even the hour is dropped.
    EXPECT_EQ(time.GetDateTime().Compare(HDateTime()), 0);
    const HValue dt(HDateTime(2024, 5, 6, 7, 8, 9, 10));
    EXPECT_EQ(dt.GetDate(), HDate(2024, 5, 6));
    EXPECT_EQ(dt.GetTime(), HTime(7, 8, 9, 10));
    EXPECT_EQ(HValue("x").GetDate().Compare(HDate()), 0);
}

// Values of different types are ordered by type code and their contents are not looked at, so
// integer 5 and real 5.0 are unequal. Callers may rely on the sign only, because the size varies:
// two integers give their difference, 7 against 3 being 4, while two reals give -1 here.
TEST(HValueTest, CompareOrdersByTypeFirst) {
    EXPECT_EQ(HValue(5).Compare(HValue(5.0)), -1);
    EXPECT_FALSE(HValue(5) == HValue(5.0));
    EXPECT_EQ(HValue(7).Compare(HValue(3)), 4);
    // The plain difference, 1 minus INT32_MIN, does not fit 32 bits and would come out negative if
    // it wrapped.
    EXPECT_GT(HValue(1).Compare(HValue(INT32_MIN)), 0);  // no wrap-around
    EXPECT_LT(HValue(INT32_MIN).Compare(HValue(1)), 0);
    EXPECT_EQ(HValue(1.5).Compare(HValue(2.5)), -1);
    // NaN is neither below nor above another real, so the comparison reports them as equal.
    EXPECT_EQ(HValue(std::nan("")).Compare(HValue(2.5)), 0);
    EXPECT_LT(HValue("").Compare(HValue("a")), 0);
    EXPECT_GT(HValue("b").Compare(HValue("B")), 0);  // case-sensitive
    EXPECT_EQ(HValue("x"), HValue("x"));
    HValue a, b;
    a.SetTimeStamp(-5);
    b.SetTimeStamp(5);
    EXPECT_EQ(a.Compare(b), -1);
    EXPECT_EQ(HValue(HDate(2024, 1, 2)).Compare(HValue(HDate(2024, 1, 1))), 1);
    EXPECT_EQ(HValue(HTime(1, 0, 0, 0)).Compare(HValue(HTime(2, 0, 0, 0))), -1);
    HObject o1, o2;
    EXPECT_EQ(HValue(&o1).Compare(HValue(&o1)), 0);
    EXPECT_EQ(HValue(&o1).Compare(HValue(&o2)), 1);
    // Across types the result is the gap between the two type codes, 1 being that of the integer.
    EXPECT_EQ(HValue(&o1).Compare(HValue(1)), HValue::TYPE_OBJECT - 1);
    EXPECT_EQ(HValue().Compare(HValue()), 0);
}

TEST(HValueTest, StringsAreCopyOnWrite) {
    HValue a("first");
    HValue b(a);
    EXPECT_EQ(a.GetString().GetRefCount(), 2);  // shared into an empty value
    // Writing through b must first part it from the shared text, or a would change as well.
    b.SetCString("second");
    EXPECT_STREQ(a.GetText(), "first");
    EXPECT_STREQ(b.GetText(), "second");
    // Into a value that already holds text: the bytes are copied.
    HValue c("third");
    c = a;
    EXPECT_STREQ(c.GetText(), "first");
    // Takes the first two characters only. As c has its own copy, a keeps its text.
    c.SetChars("xyz", 2);
    EXPECT_STREQ(c.GetText(), "xy");
    EXPECT_STREQ(a.GetText(), "first");
    // Retyping releases the text.
    HValue d(a);
    d.SetInt(3);
    // A count of 1 shows that no other value still shares the text: b was rewritten, c holds
    // copied bytes and d let go when it became an integer.
    EXPECT_EQ(a.GetString().GetRefCount(), 1);
    // Moving hands the text over.
    HValue e(std::move(d = a));
    EXPECT_STREQ(e.GetText(), "first");
    // Assigning a value to itself must not release the text before it is copied.
    a = a;
    EXPECT_STREQ(a.GetText(), "first");
}

TEST(HValueTest, CopyOfNonStringCopiesThePayload) {
    HObject obj;
    HValue s("text");
    // The target held a string, so its text has to give way before the pointer takes its place.
    s = HValue(&obj);
    EXPECT_EQ(s.GetType(), HValue::TYPE_OBJECT);
    EXPECT_EQ(s.GetObject(), &obj);
    s = HValue(HDateTime(2024, 1, 2, 3, 4, 5, 6));
    EXPECT_EQ(s.GetDateTime(), HDateTime(2024, 1, 2, 3, 4, 5, 6));
    // Asking for an object from a value of another type gives null, not the old pointer.
    EXPECT_EQ(s.GetObject(), nullptr);
}

TEST(HValueTest, EmptyValues) {
    EXPECT_TRUE(HValue().IsEmpty());
    EXPECT_TRUE(HValue("").IsEmpty());
    EXPECT_FALSE(HValue(0).IsEmpty());
    // An unset date still has a type, so it does not count as empty; only a value without a type
    // or a string without characters does.
    EXPECT_FALSE(HValue(HDate()).IsEmpty());
    HObject obj;
    EXPECT_FALSE(HValue(&obj).IsEmpty());
}

TEST(HValueTest, IntegerAndDecimalTexts) {
    struct Case {
        const char* text;
        int32_t integer;
        int32_t decimal;
    };
    // An integer text has at most nine digits, no plus sign, no leading zeros and no "-0". A
    // decimal text allows 14 digits, not counting sign or point, so 12345678901234 passes and one
    // digit more fails. A point needs a digit after it; it may start the text, as in ".5", but not
    // follow a minus sign.
    const Case cases[] = {
        {"0", 1, 1},
        {"5", 1, 1},
        {"-45", 1, 1},
        {"123456789", 1, 1},
        {"1234567890", 0, 1},
        {"-0", 0, 0},
        {"007", 0, 0},
        {"+5", 0, 0},
        {"00", 0, 0},
        {"0.5", 0, 1},
        {"-0.25", 0, 1},
        {".5", 0, 1},
        {"12.75", 0, 1},
        {"5.", 0, 0},
        {"1.2.3", 0, 0},
        {"-.5", 0, 0},
        {"-", 0, 0},
        {"", 0, 0},
        {"1e5", 0, 0},
        {"12345678901234", 0, 1},
        {"123456789012345", 0, 0},
        {"-12345678901234", 0, 1},
        {".12345678901234", 0, 1},
        {"-0.", 0, 0},
        {".5.5", 0, 0},
        {"1.", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A length of -1 means up to the NUL.
        EXPECT_EQ(HIsIntegerText(c.text, -1), c.integer);
        EXPECT_EQ(HIsDecimalText(c.text, -1), c.decimal);
    }
    // With a length given, the x beyond it is not looked at.
    EXPECT_EQ(HIsIntegerText("12x", 2), 1);
    EXPECT_EQ(HIsDecimalText("3.2x", 3), 1);
    EXPECT_EQ(HIsIntegerText(nullptr, 3), 0);
    EXPECT_EQ(HIsDecimalText(nullptr, 3), 0);
}

TEST(HValueTest, ConvertToReal) {
    HValue v("3.25");
    // Returns 1 only when a string was converted. A text that is not decimal, such as "3.", and a
    // value that is already a number are left as they were, with 0 returned.
    EXPECT_EQ(v.ConvertToReal(), 1);
    EXPECT_EQ(v.GetType(), HValue::TYPE_REAL);
    EXPECT_DOUBLE_EQ(v.GetReal(), 3.25);
    HValue w("3.");
    EXPECT_EQ(w.ConvertToReal(), 0);
    EXPECT_EQ(w.GetType(), HValue::TYPE_STRING);
    EXPECT_STREQ(w.GetText(), "3.");
    HValue i(3);
    EXPECT_EQ(i.ConvertToReal(), 0);
    EXPECT_EQ(i.GetType(), HValue::TYPE_INT);
}

TEST(HValueTest, NormalizeToNumber) {
    HValue v("-12");
    HValue::NormalizeToNumber(v);
    EXPECT_EQ(v.GetType(), HValue::TYPE_REAL);
    // The minus sign does not survive: "-12" becomes 12.
    EXPECT_DOUBLE_EQ(v.GetReal(), 12.0);
    // Full-width digits and blanks fold before the conversion.
    HValue w("\x82\x50\x82\x51 \x81\x44\x82\x54");  // "１２ ．５"
    HValue::NormalizeToNumber(w);
    // The blank between the digits is dropped, so the two parts join to 12.5.
    EXPECT_DOUBLE_EQ(w.GetReal(), 12.5);
    HValue x("abc");
    HValue::NormalizeToNumber(x);
    // What cannot become a number, here a word and then a date, ends up as an empty value, so the
    // original content is lost.
    EXPECT_EQ(x.GetType(), HValue::TYPE_EMPTY);
    HValue y(HDate(2024, 1, 1));
    HValue::NormalizeToNumber(y);
    EXPECT_EQ(y.GetType(), HValue::TYPE_EMPTY);
    HValue z(250);
    HValue::NormalizeToNumber(z);
    // An integer does not stay one: the result is a real whenever there is a number.
    EXPECT_EQ(z.GetType(), HValue::TYPE_REAL);
    EXPECT_DOUBLE_EQ(z.GetReal(), 250.0);
}

TEST(HValueTest, StoredSizes) {
    // Four bytes are the base of each size, and the payload is added: 4 for an integer, 8 for a
    // real.
    EXPECT_EQ(HValue().GetSize(), 4);
    EXPECT_EQ(HValue(1).GetSize(), 8);
    EXPECT_EQ(HValue(1.0).GetSize(), 12);
    // Five characters take 13 bytes: the base of 4, the text itself and 4 more.
    EXPECT_EQ(HValue("abcde").GetSize(), 13);
    EXPECT_EQ(HValue(HDate(2024, 1, 1)).GetSize(), 8);
    EXPECT_EQ(HValue(HTime(1, 1, 1, 1)).GetSize(), 8);
    EXPECT_EQ(HValue(HDateTime(2024, 1, 1, 1, 1, 1)).GetSize(), 12);
    HObject obj;
    // An object adds nothing to the base, so its size equals that of an empty value.
    EXPECT_EQ(HValue(&obj).GetSize(), 4);
}

}  // namespace
