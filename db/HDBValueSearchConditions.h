#ifndef DB_HDBVALUESEARCHCONDITIONS_H_
#define DB_HDBVALUESEARCHCONDITIONS_H_

// The typed value conditions: each tests the value a getter yields for one
// operator code, as text (search texts are Shift_JIS; a match never starts
// or ends inside a double-byte character, ASCII case is ignored), number,
// boolean, date, time, date-time, named period or day span; and the search
// over a record's comments. Each Create answers a new condition owned by
// the caller, or null for an operator the class is not made for
// (HToolsException 2 when memory runs out). The date searches' keyword
// table and the day-span arithmetic are here too.

#include <cstdint>
#include <string_view>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBValueGetter.h"

// The text rules over a value text V and a search text T (both already
// normalised when fuzzy).
namespace dbtext {
// T occurs in V at a character start; an empty T is never found.
bool Find(std::string_view v, std::string_view t);
// After V's leading CR and LF bytes, V begins with T; an empty T always.
bool StartsWith(std::string_view v, std::string_view t);
// The last occurrence of T ends V or is followed only by CR and LF; an
// empty T never.
bool EndsWith(std::string_view v, std::string_view t);
bool Equals(std::string_view v, std::string_view t);
}  // namespace dbtext

class HDBStringSearchCondition : public HDBValueSearchCondition {
public:
    HDBStringSearchCondition(const char* text, int32_t op, HDBValueGetter* getter, bool fuzzy);
    // Codes 0-7.
    static HDBStringSearchCondition* Create(const char* text, int32_t op, HDBValueGetter* getter,
                                            bool fuzzy);
    bool Contains(HObject* record) override;
    bool NotContains(HObject* record) override { return !Contains(record); }
    bool StartsWith(HObject* record) override;
    bool NotStartsWith(HObject* record) override { return !StartsWith(record); }
    bool EndsWith(HObject* record) override;
    bool NotEndsWith(HObject* record) override { return !EndsWith(record); }
    bool Equals(HObject* record) override;
    bool NotEquals(HObject* record) override { return !Equals(record); }
    // A plain text test (not fuzzy, no subclass) of a getter that reads the
    // stored text.
    Stored MatchStored(const HStoredRecord& record) override;

    // The search text as compared (normalised when fuzzy).
    std::string_view SearchText() const { return {m_text.GetText(), size_t(m_text.GetLength())}; }

protected:
    // The value's text, normalised when fuzzy, in a buffer reused from
    // record to record; valid until the next call.
    std::string_view ValueText(HObject* record);
    // share: a string value is answered in place (it outlives the call).
    std::string_view Render(const HValue& value, std::vector<char>& buffer, bool share);

    HString m_text;
    bool m_fuzzy;
    std::vector<char> m_buffer;
    std::vector<char> m_source;
};

// A URL field: the URL, and the link's display text when the field shows
// one.
class HDBURLSearchCondition : public HDBStringSearchCondition {
public:
    HDBURLSearchCondition(const char* text, int32_t op, HDBURLValueGetter* getter, bool fuzzy);
    static HDBURLSearchCondition* Create(const char* text, int32_t op, HDBURLValueGetter* getter,
                                         bool fuzzy);
    bool Contains(HObject* record) override;
    bool NotContains(HObject* record) override;
    bool StartsWith(HObject* record) override;
    bool NotStartsWith(HObject* record) override;
    bool EndsWith(HObject* record) override;
    bool NotEndsWith(HObject* record) override;
    bool Equals(HObject* record) override;
    bool NotEquals(HObject* record) override;

private:
    // *shows := the field shows an alias; the alias text, normalised when
    // fuzzy (leading white space removed when trimmed).
    std::string_view Alias(HObject* record, bool* shows, bool trimmed = false);
    // The text rule over the URL and the alias, positive or negated.
    template <class Rule>
    bool Either(HObject* record, Rule rule, bool negate, bool trimAlias);

    HDBURLValueGetter* m_urlGetter;
    std::vector<char> m_aliasBuffer;
};

// The display text of a card or cabinet file (application getter).
class HDBApplicationSearchCondition : public HDBStringSearchCondition {
public:
    using HDBStringSearchCondition::HDBStringSearchCondition;
    static HDBApplicationSearchCondition* Create(const char* text, int32_t op,
                                                 HDBValueGetter* getter, bool fuzzy);
};

// The number conditions' common part: Equals and the four orderings compare
// the record's number (Value; a record without one matches none of them)
// with the number searched.
template <class T>
class HDBNumericSearchCondition : public HDBValueSearchCondition {
public:
    bool Equals(HObject* record) override { return Holds(record, [](T v, T n) { return v == n; }); }
    bool Greater(HObject* record) override { return Holds(record, [](T v, T n) { return v > n; }); }
    bool GreaterOrEqual(HObject* record) override {
        return Holds(record, [](T v, T n) { return v >= n; });
    }
    bool Less(HObject* record) override { return Holds(record, [](T v, T n) { return v < n; }); }
    bool LessOrEqual(HObject* record) override {
        return Holds(record, [](T v, T n) { return v <= n; });
    }

protected:
    HDBNumericSearchCondition(T number, int32_t op, HDBValueGetter* getter)
        : HDBValueSearchCondition(op, getter), m_number(number) {}
    // False when the record has no number to compare.
    virtual bool Value(HObject* record, T* out) = 0;

    T m_number;

private:
    template <class Rule>
    bool Holds(HObject* record, Rule rule) {
        T v{};
        return Value(record, &v) && rule(v, m_number);
    }
};

class HDBNumberSearchCondition : public HDBNumericSearchCondition<double> {
public:
    HDBNumberSearchCondition(double number, int32_t op, HDBValueGetter* getter, bool fuzzy)
        : HDBNumericSearchCondition(number, op, getter), m_fuzzy(fuzzy) {}
    // Codes 0, 1, 6, 7, 10-13.
    static HDBNumberSearchCondition* Create(double number, int32_t op, HDBValueGetter* getter,
                                            bool fuzzy);
    bool Contains(HObject* record) override { return Equals(record); }
    bool NotContains(HObject* record) override { return !Equals(record); }
    bool NotEquals(HObject* record) override { return !Equals(record); }
    double GetNumber() const { return m_number; }

private:
    // False for an empty value (after fuzzy normalisation).
    bool Value(HObject* record, double* out) override;

    bool m_fuzzy;
};

// The plain sequence number a numbering field keeps in the record's
// "Hidden1".
class HDBNumberingSearchCondition : public HDBNumericSearchCondition<int32_t> {
public:
    HDBNumberingSearchCondition(int32_t number, int32_t op, HDBFieldValueGetter* getter)
        : HDBNumericSearchCondition(number, op, getter), m_numbering(getter) {}
    // The negation of Equals, so that a record without a number differs.
    bool NotEquals(HObject* record) override { return !Equals(record); }

private:
    bool Value(HObject* record, int32_t* out) override;

    HDBFieldValueGetter* m_numbering;
};
// Codes 6, 7, 10-13.
HDBNumberingSearchCondition* CreateNumberingSearchCondition(int32_t number, int32_t op,
                                                            HDBFieldValueGetter* getter);

class HDBBooleanSearchCondition : public HDBValueSearchCondition {
public:
    using HDBValueSearchCondition::HDBValueSearchCondition;
    // Codes 14, 15.
    static HDBBooleanSearchCondition* Create(int32_t op, HDBValueGetter* getter);
    bool IsOn(HObject* record) override;
    bool IsOff(HObject* record) override { return !IsOn(record); }
};

// The date conditions' common part: Equals, AtOrAfter and AtOrBefore from
// Compare (negative before, 0 inside, positive after); a value without a
// valid date, time or date-time matches none of them. Made for 0, 1, 6-9.
class HDBOrderedSearchCondition : public HDBValueSearchCondition {
public:
    using HDBValueSearchCondition::HDBValueSearchCondition;
    bool Contains(HObject* record) override { return Equals(record); }
    bool NotContains(HObject* record) override { return !Equals(record); }
    bool Equals(HObject* record) override;
    bool NotEquals(HObject* record) override { return !Equals(record); }
    bool AtOrAfter(HObject* record) override;
    bool AtOrBefore(HObject* record) override;
    static bool IsMadeFor(int32_t op) { return op == kCO || op == kNC || (op >= kEQ && op <= kBE); }

protected:
    // False when the value has nothing to compare.
    virtual bool Compare(const HValue& value, int32_t* order) = 0;
};

class HDBDateSearchCondition : public HDBOrderedSearchCondition {
public:
    HDBDateSearchCondition(const HDate& date, int32_t op, HDBValueGetter* getter)
        : HDBOrderedSearchCondition(op, getter), m_date(date) {}
    static HDBDateSearchCondition* Create(const HDate& date, int32_t op, HDBValueGetter* getter);

protected:
    bool Compare(const HValue& value, int32_t* order) override;

private:
    HDate m_date;
};

// Date, hour, minute, and the second only with the flag; never hundredths.
class HDBDateTimeSearchCondition : public HDBOrderedSearchCondition {
public:
    HDBDateTimeSearchCondition(const HDateTime& dateTime, bool withSeconds, int32_t op,
                               HDBValueGetter* getter)
        : HDBOrderedSearchCondition(op, getter), m_dateTime(dateTime), m_seconds(withSeconds) {}
    static HDBDateTimeSearchCondition* Create(const HDateTime& dateTime, bool withSeconds,
                                              int32_t op, HDBValueGetter* getter);

protected:
    bool Compare(const HValue& value, int32_t* order) override;

private:
    HDateTime m_dateTime;
    bool m_seconds;
};

class HDBTimeSearchCondition : public HDBOrderedSearchCondition {
public:
    HDBTimeSearchCondition(const HTime& time, bool withSeconds, int32_t op, HDBValueGetter* getter)
        : HDBOrderedSearchCondition(op, getter), m_time(time), m_seconds(withSeconds) {}
    static HDBTimeSearchCondition* Create(const HTime& time, bool withSeconds, int32_t op,
                                          HDBValueGetter* getter);

protected:
    bool Compare(const HValue& value, int32_t* order) override;

private:
    HTime m_time;
    bool m_seconds;
};

// A named period (keyword codes 0-11) around the request date, fixed when
// the condition is made.
class HDBDateExprSearchCondition : public HDBOrderedSearchCondition {
public:
    HDBDateExprSearchCondition(int32_t code, int32_t op, HDBValueGetter* getter);
    static HDBDateExprSearchCondition* Create(int32_t code, int32_t op, HDBValueGetter* getter);

protected:
    bool Compare(const HValue& value, int32_t* order) override;

private:
    HDate m_first;
    HDate m_last;
};

// The date counted from the request date by DaySpanDate, fixed when made.
// CO and NC are made but answer false.
class HDBDateDaySpanSearchCondition : public HDBOrderedSearchCondition {
public:
    HDBDateDaySpanSearchCondition(int32_t count, int32_t span, int32_t op, HDBValueGetter* getter);
    static HDBDateDaySpanSearchCondition* Create(int32_t count, int32_t span, int32_t op,
                                                 HDBValueGetter* getter);
    bool Contains(HObject*) override { return false; }
    bool NotContains(HObject*) override { return false; }
    const HDate& GetReferenceDate() const { return m_date; }

protected:
    bool Compare(const HValue& value, int32_t* order) override;

private:
    HDate m_date;
};

// The comments of a record ("Comment" of each), codes 0-7: the positive
// operators need one qualifying comment; the negations hold when none
// qualifies (so a record without comments satisfies them).
class HDBRecordCommentSearchCondition : public HDBSearchCondition {
public:
    HDBRecordCommentSearchCondition(int32_t op, const char* text, bool fuzzy);
    bool Match(HObject* record) override;

private:
    bool Qualifies(std::string_view comment) const;

    int32_t m_operator;
    HString m_text;
    bool m_fuzzy;
    std::vector<char> m_buffer;
};
HDBRecordCommentSearchCondition* CreateRecordCommentSearchCondition(const char* text, int32_t op,
                                                                    bool fuzzy);

// The date keywords: 0 "Today", 1 "Yesterday", 2 "Tomorrow", 3 "ThisWeek",
// 4 "LastWeek", 5 "NextWeek", 6 "ThisMonth", 7 "LastMonth", 8 "NextMonth",
// 9 "ThisYear", 10 "LastYear", 11 "NextYear", 12 "DaySpan", 13 "Day".
class HDBDateSearch {
public:
    enum : int32_t { kDaySpan = 12, kDay = 13, kNone = 15 };
    // ASCII case ignored; 15 for any other text.
    static int32_t ParseExpr(const char* text);
    // The first and last day of period 0-11 around today (weeks run Sunday
    // to Saturday); false for other codes.
    static bool GetPeriod(int32_t code, const HDate& today, HDate* first, HDate* last);
    // The request date of the run.
    static HDate RequestDate();
};

// Counts from start: days, months (keeping the start's day) or years, then
// clamps the day to the resulting month; count <= 0 leaves the date. A
// result beyond the years 0-32767 stops at the nearest of those limits.
void DaySpanDate(int32_t count, int32_t span, const HDate& start, HDate* out);
// The count is positive and the date counted from the request date lies
// in a year above 0 and below 32767.
bool IsValidDBDaySpan(int32_t count, int32_t span);
// The text without the numbering field's "Prefix" and "Suffix" (compared
// exactly); empty when the prefix or a non-empty suffix is not there.
HString StripDBNumberingAffixes(HObject* field, const char* text);

#endif  // DB_HDBVALUESEARCHCONDITIONS_H_
