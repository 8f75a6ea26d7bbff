#ifndef SERVER_HSYSTEMCALENDAR_H_
#define SERVER_HSYSTEMCALENDAR_H_

// The calendar navigation objects of the system object: "Week", "Month" and
// "Year". A template sets their properties and walks them as value vectors
// with its for-each statement; each step yields a date (type 5). Every walk
// starts with Begin, which chooses the start date: the Date property when it
// is a valid date, else the request argument "Date" when it is a date (for
// the year only a valid one), else the date of the request time.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"

class HSystem;

// The common part: the back pointer, the cursor, the chosen date and the
// step count; QueryType answers interface 3 with the vector part.
class HSystemCalendarBase : public HObject, public HVector, public HVectorIterator {
public:
    explicit HSystemCalendarBase(HSystem* system) : m_system(system) {}

    void* QueryType(int32_t type) override;
    // Runs Begin and answers the iterator.
    HVectorIterator* GetIterator() override;
    bool IsEmpty() override { return false; }

    virtual void Begin() = 0;

    const HDate& GetDate() const { return m_date; }
    const HDate& GetCursor() const { return m_cursor; }

protected:
    // Keeps Date when it is valid; else takes the request argument "Date"
    // (with validOnly only a valid date) or the request date.
    void ChooseDate(bool validOnly);

    HSystem* m_system;
    HDate m_cursor;
    HDate m_date;
    int32_t m_steps = 0;
};

// "Week": Date and the six days after it; GetAt names the weekdays.
class HSystemWeek : public HSystemCalendarBase {
public:
    using HSystemCalendarBase::HSystemCalendarBase;

    // "Date" (no case); other names are ignored.
    void SetValue(const char* name, const HValue& value) override;

    int32_t GetCount() override { return 7; }
    // "日" .. "土" (Sunday to Saturday, Shift_JIS) for 0-6, else the empty
    // value.
    const HValue& GetAt(int32_t index) override;
    void Begin() override;
    bool HasNext() override;
    const HValue& GetNext() override;

private:
    HValue m_result;
};

// "Month": the first day of each calendar row of Date's month, starting on
// the first weekday on or before the 1st; at least four rows, and one more
// for as long as a row starts inside the month.
class HSystemMonth : public HSystemCalendarBase {
public:
    using HSystemCalendarBase::HSystemCalendarBase;

    // "Date" and "Day" (the first weekday, 0 Sunday .. 6 Saturday).
    void SetValue(const char* name, const HValue& value) override;
    // "Day": the first weekday, which the date formatters read; the empty
    // value for other names.
    const HValue& GetValue(const char* name) override;

    void Begin() override;
    bool HasNext() override;
    const HValue& GetNext() override;

    int32_t GetFirstWeekday() const { return m_firstWeekday; }

private:
    int32_t m_firstWeekday = 0;
    HValue m_result;
};

// "Year": the 1st of a number of months (or every day of them with the day
// step), from Date's month or January with "Top"; in end-date mode from Date
// itself to the end date.
class HSystemYear : public HSystemCalendarBase {
public:
    static constexpr int32_t kMaxMonths = 100;

    using HSystemCalendarBase::HSystemCalendarBase;

    // "Date"/"SetDate", "EndDate" (months become -1), "Months" (at most 100),
    // "Step" ("Day" sets the day step) and "Top" (a non-zero integer).
    void SetValue(const char* name, const HValue& value) override;

    int32_t GetCount() override { return m_months; }
    void Begin() override;
    bool HasNext() override;
    // Answers the date in the shared result value.
    const HValue& GetNext() override;

    int32_t GetMonths() const { return m_months; }
    const HDate& GetEndDate() const { return m_endDate; }
    bool IsDayStep() const { return m_dayStep != 0; }
    bool IsTop() const { return m_top != 0; }

private:
    HDate m_endDate;
    int32_t m_months = 12;
    int32_t m_dayStep = 0;
    int32_t m_top = 0;
};

#endif  // SERVER_HSYSTEMCALENDAR_H_
