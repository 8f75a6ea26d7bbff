// The date texts of the schedule notification mail over an occurrence that
// answers the calendar wrapper's names: one-off days and ranges, banners,
// the repeat rules of every kind with their times, and the time-of-day
// validity (24:00 valid, 24:01 not). Expected texts are written in UTF-8
// and converted with the C library's iconv (CP932).

#include "QorinObject/Schedule/HScheduleMailText.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cctype>
#include <map>
#include <string>

#include "QorinObject/Schedule/HCalendarItem.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

namespace {

// Converts one expected text in a single iconv call. The buffer has room for any input: a UTF-8
// character takes at least one byte and a CP932 character at most two, so twice the size is
// enough. A text that can't be converted fails the running test through EXPECT_NE, with the text
// in the message, but the function still returns what was converted up to there.
std::string Sjis(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    std::string in = utf8;
    std::string out(in.size() * 2 + 8, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t left = in.size();
    size_t room = out.size();
    const size_t done = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    EXPECT_NE(done, static_cast<size_t>(-1)) << utf8;
    // iconv lowers room by each byte it writes, so size minus room is the converted length.
    // Without this cut the unused NUL bytes would stay in the string and no comparison would
    // match.
    out.resize(out.size() - room);
    return out;
}

std::string Str(const HString& text) {
    return std::string(text.GetText(), static_cast<size_t>(text.GetLength()));
}

// An occurrence as the calendar wrapper shows it.
class Occurrence : public HObject {
public:
    // A name that was not set reads as the shared empty value, and find adds no entry for it. The
    // returned reference stays good while other names are added, since std::map does not move its
    // nodes.
    const HValue& GetValue(const char* name) override {
        auto found = values.find(name);
        return found == values.end() ? HValue::Empty : found->second;
    }
    std::map<std::string, HValue> values;
};

// A negative hour stands for a day without a time: the HTime is then left empty and mi is ignored.
// Hour 24 is passed on as it is, which the 24:00 and 24:01 cases need.
HValue At(int y, int mo, int d, int h, int mi) {
    HValue v;
    v.SetDateTime(HDateTime(HDate(y, mo, d), h < 0 ? HTime() : HTime(h, mi, 0)));
    return v;
}

// The same rule for a value that holds a time and no date, as the repeat cases use it.
HValue Clock(int h, int mi) {
    HValue v;
    v.SetTime(h < 0 ? HTime() : HTime(h, mi, 0));
    return v;
}

std::string DateText(Occurrence& o) {
    HString out;
    EventDateText(&o, out);
    return Str(out);
}

TEST(ScheduleMailDateText, OneOffDaysRangesAndBanners) {
    struct Case {
        const char* what;
        HValue start, end;
        int banner;
        const char* expected;
    } cases[] = {
        {"one day with times", At(2026, 6, 1, 10, 0), At(2026, 6, 1, 11, 30), 0,
         " 6 月 1 日（月） 10:00 ～ 11:30"},
        {"start time only", At(2026, 6, 1, 9, 5), At(2026, 6, 1, -1, 0), 0,
         " 6 月 1 日（月） 9:05 "},
        {"all day", At(2026, 6, 1, -1, 0), At(2026, 6, 1, -1, 0), 0, " 6 月 1 日（月）（終日）"},
        {"end at 24:00 is a time", At(2026, 6, 1, 22, 0), At(2026, 6, 1, 24, 0), 0,
         " 6 月 1 日（月） 22:00 ～ 24:00"},
        {"end at 24:01 is none", At(2026, 6, 1, 22, 0), At(2026, 6, 1, 24, 1), 0,
         " 6 月 1 日（月） 22:00 "},
        {"two days with times", At(2026, 6, 1, 10, 0), At(2026, 6, 2, 9, 15), 0,
         " 6 月 1 日（月） 10:00 ～ 6 月 2 日（火） 9:15"},
        {"two days without times", At(2026, 6, 1, -1, 0), At(2026, 6, 3, -1, 0), 0,
         " 6 月 1 日（月） ～ 6 月 3 日（水）（終日）"},
        {"two days, one time", At(2026, 6, 1, 10, 0), At(2026, 6, 3, -1, 0), 0,
         " 6 月 1 日（月） ～ 6 月 3 日（水）（終日）"},
        {"banner", At(2026, 12, 28, -1, 0), At(2027, 1, 4, -1, 0), 1,
         " 12 月 28 日（月） ～ 1 月 4 日（月）"},
        {"after 2038: the weekday still shows", At(2038, 1, 20, -1, 0), At(2038, 1, 20, -1, 0), 0,
         " 1 月 20 日（水）（終日）"},
    };
    for (const Case& c : cases) {
        Occurrence o;
        o.values["SetTime"] = c.start;
        o.values["EndTime"] = c.end;
        // The name is set for banners only, so the other cases also cover an occurrence that has
        // no "Banner" at all.
        if (c.banner) o.values["Banner"] = HValue(1);
        EXPECT_EQ(Sjis(c.expected), DateText(o)) << c.what;
    }
}

TEST(ScheduleMailDateText, RepeatRulesOfEveryKindWithTheirTimes) {
    // Kinds in stored order, as the wrapper names them in "Type".
    const char* expected[kRepeatKindCount] = {
        "毎日",                // day
        "毎週 火曜日",         // week
        "",                    // twoweek: no text of its own
        "毎月 第１ 火曜日",    // 1stweek
        "毎月 第２ 火曜日",    // 2ndweek
        "毎月 第３ 火曜日",    // 3rdweek
        "毎月 第４ 火曜日",    // 4thweek
        "毎月 最終 火曜日",    // lastweek
        "毎月 2 日",           // month
        "毎日（土日を除く）",  // weekday
    };
    // Day 2 is passed for every kind. The week kinds read it as Tuesday, "month" reads it as the
    // 2nd, and "day" and "weekday" show no trace of it.
    for (int32_t kind = 0; kind < kRepeatKindCount; ++kind) {
        HString rule;
        RepeatRuleText(GetRepeatKindName(kind), 2, rule);
        EXPECT_EQ(Sjis(expected[kind]), Str(rule)) << kind;
        // The type is compared without case.
        std::string upper = GetRepeatKindName(kind);
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        RepeatRuleText(upper.c_str(), 2, rule);
        EXPECT_EQ(Sjis(expected[kind]), Str(rule)) << upper;
    }
    HString rule;
    // With 2 as Tuesday and 5 as Friday, 7 lies past the last weekday, so the whole rule text
    // stays empty.
    RepeatRuleText("week", 7, rule);
    EXPECT_EQ("", Str(rule)) << "a day that is no weekday names none";
    RepeatRuleText("fortnight", 1, rule);
    EXPECT_EQ("", Str(rule));

    // These cases go through EventDateText, which puts the times straight after the rule with no
    // space between. In the "weekday" case the end of 24:01 is dropped and only 8:00 is left.
    struct Case {
        const char* type;
        int day;
        HValue start, end;
        const char* expected;
    } cases[] = {
        {"week", 2, Clock(9, 0), Clock(9, 30), "毎週 火曜日9:00 ～ 9:30"},
        {"month", 15, Clock(-1, 0), Clock(-1, 0), "毎月 15 日（終日）"},
        {"day", 0, Clock(7, 45), Clock(-1, 0), "毎日7:45"},
        {"lastweek", 5, Clock(23, 0), Clock(24, 0), "毎月 最終 金曜日23:00 ～ 24:00"},
        {"weekday", 0, Clock(8, 0), Clock(24, 1), "毎日（土日を除く）8:00"},
    };
    for (const Case& c : cases) {
        Occurrence o;
        // Makes EventDateText take the repeat rule from "Type" and "Day"; the times here carry no
        // date.
        o.values["IsRegular"] = HValue(1);
        o.values["Type"].SetCString(c.type);
        o.values["Day"] = HValue(c.day);
        o.values["SetTime"] = c.start;
        o.values["EndTime"] = c.end;
        EXPECT_EQ(Sjis(c.expected), DateText(o)) << c.type;
    }
}

}  // namespace
