/*
 * Walks a week, a month or a year of dates for a template loop. GetIterator calls Begin, which
 * settles the start date and sets the cursor; then HasNext and GetNext alternate until HasNext
 * answers false. The object is its own iterator, so cursor and step count belong to it and a
 * second GetIterator restarts a walk still in progress. GetNext answers a reference to a reused
 * value, which the next step overwrites.
 */
#include "server/HSystemCalendar.h"

#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

bool Is(const char* name, const char* key) {
    return name != nullptr && HStrCmpNoCase(name, key) == 0;
}

}  // namespace

// --- Common part. -----------------------------------------------------------

void* HSystemCalendarBase::QueryType(int32_t type) {
    // The cast matters: the vector base lies at another address than the object's start, and a
    // void pointer can't correct that later.
    if (type == HTYPE_VECTOR) return static_cast<HVector*>(this);
    return nullptr;
}

HVectorIterator* HSystemCalendarBase::GetIterator() {
    Begin();
    return this;
}

void HSystemCalendarBase::ChooseDate(bool validOnly) {
    // A valid date taken from the request or the clock also stays in m_date, so later walks reuse
    // it until Date is set again.
    if (m_date.IsValid()) return;
    HProperty* argument = GetCGIArgs().Find("Date", nullptr);
    if (argument != nullptr && argument->value.GetType() == HValue::TYPE_DATE) {
        const HDate& date = argument->value.GetDate();
        if (!validOnly || date.IsValid()) {
            m_date = date;
            return;
        }
    }
    if (m_system != nullptr) m_date = m_system->GetRequestDateTime().date;
}

// --- Week. ------------------------------------------------------------------

void HSystemWeek::SetValue(const char* name, const HValue& value) {
    if (Is(name, "Date")) m_date = value.GetDate();
}

const HValue& HSystemWeek::GetAt(int32_t index) {
    // Sunday to Saturday in Shift_JIS.
    static const char* const kNames[7] = {"\x93\xfa", "\x8c\x8e", "\x89\xce", "\x90\x85",
                                          "\x96\xd8", "\x8b\xe0", "\x93\x79"};
    if (index < 0 || index > 6) return HValue::Empty;
    m_result.SetCString(kNames[index]);
    return m_result;
}

void HSystemWeek::Begin() {
    ChooseDate(false);
    m_cursor = m_date;
    m_steps = 0;
}

bool HSystemWeek::HasNext() { return m_steps < 7; }

const HValue& HSystemWeek::GetNext() {
    // Moves before answering, except on the first step, so the cursor stays on the date last given
    // out.
    if (m_steps != 0) m_cursor.NextDay();
    ++m_steps;
    m_result.SetDate(m_cursor);
    return m_result;
}

// --- Month. -----------------------------------------------------------------

void HSystemMonth::SetValue(const char* name, const HValue& value) {
    if (Is(name, "Date")) {
        m_date = value.GetDate();
    } else if (Is(name, "Day")) {
        m_firstWeekday = value.GetInt();
    }
}

const HValue& HSystemMonth::GetValue(const char* name) {
    if (Is(name, "Day")) {
        m_result.SetInt(m_firstWeekday);
        return m_result;
    }
    return HValue::Empty;
}

void HSystemMonth::Begin() {
    ChooseDate(false);
    m_cursor = m_date;
    m_cursor.day = 1;
    // GetWeekday is right for every Gregorian date; -1 only for an invalid
    // one, which then counts as the day before Sunday.
    int32_t weekday = m_cursor.GetWeekday();
    // Keeps the distance back within one week: with Monday (1) first and the 1st on a Sunday (0),
    // 7 - 1 goes back six days.
    if (weekday < m_firstWeekday) weekday += 7;
    for (int32_t back = weekday - m_firstWeekday; back > 0; --back) m_cursor.PrevDay();
    m_steps = 0;
}

bool HSystemMonth::HasNext() {
    if (m_steps <= 3) return true;
    // Looks one row ahead on a copy. A 28-day February starting on the first weekday stops after
    // four rows, as the next would be 1 March.
    HDate next = m_cursor;
    for (int i = 0; i < 7; ++i) next.NextDay();
    return next.year == m_date.year && next.month == m_date.month;
}

const HValue& HSystemMonth::GetNext() {
    if (m_steps != 0) {
        for (int i = 0; i < 7; ++i) m_cursor.NextDay();
    }
    ++m_steps;
    m_result.SetDate(m_cursor);
    return m_result;
}

// --- Year. ------------------------------------------------------------------

void HSystemYear::SetValue(const char* name, const HValue& value) {
    if (Is(name, "Date") || Is(name, "SetDate")) {
        m_date = value.GetDate();
    } else if (Is(name, "EndDate")) {
        m_endDate = value.GetDate();
        // -1 selects end-date mode; setting Months afterwards leaves it again, so the later of the
        // two wins.
        m_months = -1;
    } else if (Is(name, "Months")) {
        int32_t months = value.GetInt();
        m_months = months > kMaxMonths ? kMaxMonths : months;
    } else if (Is(name, "Step")) {
        m_dayStep = HStrCmpNoCase(value.GetText(), "Day") == 0 ? 1 : 0;
    } else if (Is(name, "Top")) {
        m_top = value.GetType() == HValue::TYPE_INT && value.GetInt() != 0 ? 1 : 0;
    }
}

void HSystemYear::Begin() {
    ChooseDate(true);
    m_cursor = m_date;
    if (m_months != -1) {
        m_cursor.day = 1;
        if (m_top != 0) m_cursor.month = 1;
    }
    m_steps = 0;
}

bool HSystemYear::HasNext() {
    if (m_months == -1) {
        if (!m_endDate.IsValid()) return false;
        // The end date itself is included.
        return m_cursor.Compare(m_endDate) <= 0;
    }
    return m_steps < m_months;
}

const HValue& HSystemYear::GetNext() {
    // Answers before moving, so the cursor is already one step ahead, which is the date HasNext
    // compares with the end date.
    HObject::SharedResult.SetDate(m_cursor);
    if (m_dayStep != 0) {
        m_cursor.NextDay();
        // Day steps count a month only on reaching the next 1st: with Months 1, January gives 31
        // dates.
        if (m_cursor.day == 1) ++m_steps;
    } else {
        m_cursor.NextMonth(1);
        ++m_steps;
    }
    return HObject::SharedResult;
}
