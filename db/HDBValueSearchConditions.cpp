/*
 * Tests record values against one search operator and operand, and holds the date arithmetic
 * behind the relative searches. The value conditions prepare their operand when they are made
 * (fuzzy text normalised, relative dates worked out) and then, record by record, take the value
 * from their getter, bring it to the operand's form and compare. Text runs through the dbtext
 * rules, numbers through Value and dates through Compare; the last two answer false for a missing
 * value, so equality fails and NotEquals holds. Text conditions reuse their buffers, so a rendered
 * text lasts until the next call at most, and one object must not serve two threads at once.
 */
#include "db/HDBValueSearchConditions.h"

#include <cstring>
#include <typeinfo>

#include "VESKTools/HDate.h"
#include "VESKTools/HSjis.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordComment.h"
#include "db/HDBValueGetter.h"
#include "server/HSystem.h"

namespace {

// Lead bytes of Shift_JIS double-byte characters. The bytes between the two ranges, 0xA0 to 0xDF,
// count as single-byte characters.
inline bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
// Only for single bytes. The second byte of a double-byte character can fall in 'a' to 'z' as
// well, and folding it would make different characters equal, so MatchAt compares pairs without
// it.
inline unsigned char Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
inline bool IsNewline(char c) { return c == '\r' || c == '\n'; }

// T matches at the start of V: double-byte characters compare exactly,
// ASCII letters without case, and neither text may end inside a character.
bool MatchAt(const unsigned char* v, size_t vlen, const unsigned char* t, size_t tlen) {
    if (tlen > vlen) return false;
    size_t j = 0;
    while (j < tlen) {
        // The step follows V's byte alone. If T has a lead byte where V has a single byte, the two
        // bytes differ and the comparison below fails, so T never gets out of step with V.
        if (IsLead(v[j])) {
            // Half a character is left at the end of T or V. Without this test the pair comparison
            // would read past the end of that text.
            if (j + 1 >= tlen || j + 1 >= vlen) return false;
            if (v[j] != t[j] || v[j + 1] != t[j + 1]) return false;
            j += 2;
        } else {
            if (Fold(v[j]) != Fold(t[j])) return false;
            ++j;
        }
    }
    return true;
}

const unsigned char* U(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The byte index of the first occurrence of t at or after from (a
// character start), or npos.
size_t FindFrom(std::string_view v, std::string_view t, size_t from) {
    // Also protects the read of T's first byte below.
    if (t.empty()) return std::string_view::npos;
    const unsigned char* p = U(v);
    const unsigned char first = Fold(U(t)[0]);
    // Advances by whole characters, so a second byte is never taken for the start of a match. With
    // V the bytes 83 41 and T "A" (41), i goes from 0 to 2 and the 41 inside the character is not
    // found. The condition adds to i rather than subtracting from V's size, which would wrap
    // around for a T longer than V.
    for (size_t i = from; i + t.size() <= v.size(); i += IsLead(p[i]) ? 2 : 1) {
        // The first byte is a cheap filter before the full comparison. Folding leaves lead bytes
        // as they are, so it suits both kinds of character.
        if (Fold(p[i]) == first && MatchAt(p + i, v.size() - i, U(t), t.size())) return i;
    }
    return std::string_view::npos;
}

// Shared by the Create functions: make runs only for a supported operator. The callers' lambdas
// capture their arguments by reference, so make must not be kept beyond the call.
template <class T, class F>
T* MadeFor(bool supported, F make) {
    if (!supported) return nullptr;
    return DBNewOrThrow(make);
}

bool IsTextOperator(int32_t op) { return op >= 0 && op <= HDBSearchCondition::kNE; }

int32_t Sign(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Goes through a running day number, so months and years carry over by themselves: one day before
// 1 March 2024 is 29 February.
HDate AddDays(const HDate& date, int64_t days) {
    int64_t y, m, d;
    HCivilFromDays(HDaysFromCivil(date.year, date.month, date.day) + days, &y, &m, &d);
    return HDate(static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d));
}

// The counted date in 64-bit years (no limit applied).
void CountDaySpan(int32_t count, int32_t span, const HDate& start, int64_t* y, int64_t* m,
                  int64_t* d) {
    *y = start.year;
    *m = start.month;
    *d = start.day;
    // A count of zero or less and an invalid start both leave the start date in the outputs; an
    // unknown span does the same through the default case.
    if (count <= 0 || !start.IsValid()) return;
    // Widened first, so that neither adding nor negating the largest counts overflows.
    const int64_t n = count;
    switch (span) {
        case HDBSearchCondition::kDA:
        case HDBSearchCondition::kDB:
            // Returns at once, because a date made from a day number is already a real calendar
            // date and needs no clamping.
            HCivilFromDays(HDaysFromCivil(*y, *m, *d) + (span == HDBSearchCondition::kDA ? n : -n),
                           y, m, d);
            return;
        case HDBSearchCondition::kMA:
        case HDBSearchCondition::kMB: {
            // Month steps keep the start's day; only the end result clamps.
            int64_t months = *y * 12 + (*m - 1) + (span == HDBSearchCondition::kMA ? n : -n);
            // Division rounded down, so that the month stays within 1 to 12 for negative years
            // too: months = -1 gives year -1 and month 12. In the usual case, 31 January 2024 plus
            // one month gives months = 24289, year 2024 and month 2, and the clamp below turns day
            // 31 into 29.
            int64_t year = months >= 0 ? months / 12 : -((-months + 11) / 12);
            *y = year;
            *m = months - year * 12 + 1;
            break;
        }
        case HDBSearchCondition::kYA:
            *y += n;
            break;
        case HDBSearchCondition::kYB:
            *y -= n;
            break;
        default:
            return;
    }
    // Keeps the year within what the narrowing casts can hold. Beyond this range the day stays
    // unclamped, which does no harm: DaySpanDate then replaces the whole date and IsValidDBDaySpan
    // reads only the year.
    if (*y >= -32767 && *y <= 32767) {
        const int64_t days = HGetDaysInMonth(static_cast<int32_t>(*y), static_cast<int32_t>(*m));
        if (*d > days) *d = days;
    }
}

}  // namespace

// --- Text rules. -----------------------------------------------------------------------

namespace dbtext {

bool Find(std::string_view v, std::string_view t) {
    return FindFrom(v, t, 0) != std::string_view::npos;
}

bool StartsWith(std::string_view v, std::string_view t) {
    if (t.empty()) return true;
    size_t i = 0;
    while (i < v.size() && IsNewline(v[i])) ++i;
    // If V is nothing but line breaks, the remaining length is 0 and MatchAt refuses a non-empty
    // T.
    return MatchAt(U(v) + i, v.size() - i, U(t), t.size());
}

bool EndsWith(std::string_view v, std::string_view t) {
    size_t last = std::string_view::npos;
    // Walks through all occurrences to reach the last one, since searching backwards could not
    // tell a second byte from a single character. Each search resumes one character after the
    // previous hit, not after its end, so overlapping hits count: in "aaa", "aa" is found at 0 and
    // then at 1, and the hit at 1 ends the text.
    for (size_t at = FindFrom(v, t, 0); at != std::string_view::npos;) {
        last = at;
        at = FindFrom(v, t, at + (IsLead(U(v)[at]) ? 2 : 1));
    }
    // Covers an empty T too, since FindFrom never finds one.
    if (last == std::string_view::npos) return false;
    for (size_t i = last + t.size(); i < v.size(); ++i) {
        if (!IsNewline(v[i])) return false;
    }
    return true;
}

bool Equals(std::string_view v, std::string_view t) {
    // With equal lengths the prefix test of MatchAt covers the whole text. Case folding works byte
    // for byte, so texts that differ only in case have the same length.
    return v.size() == t.size() && MatchAt(U(v), v.size(), U(t), t.size());
}

}  // namespace dbtext

namespace {

// An empty value is decided here and not by Find, which never finds an empty T. So an empty search
// text selects exactly the records whose value is empty, and its negation those with some text.
bool RuleContains(std::string_view v, std::string_view t) {
    return v.empty() ? t.empty() : dbtext::Find(v, t);
}
bool RuleEquals(std::string_view v, std::string_view t) {
    return v.empty() ? t.empty() : dbtext::Equals(v, t);
}

}  // namespace

// --- Strings. ----------------------------------------------------------------------------

HDBStringSearchCondition::HDBStringSearchCondition(const char* text, int32_t op,
                                                   HDBValueGetter* getter, bool fuzzy)
    : HDBValueSearchCondition(op, getter), m_text(text != nullptr ? text : ""), m_fuzzy(fuzzy) {
    // The search text is normalised once, here; the record values are normalised one at a time in
    // Render.
    if (m_fuzzy) m_text.NormalizeForSearch();
}

HDBStringSearchCondition* HDBStringSearchCondition::Create(const char* text, int32_t op,
                                                           HDBValueGetter* getter, bool fuzzy) {
    return MadeFor<HDBStringSearchCondition>(
        IsTextOperator(op), [&] { return new HDBStringSearchCondition(text, op, getter, fuzzy); });
}

// Answers one of three things: a view straight into the string value, a plain copy in the buffer,
// or the folded text in the buffer. The view is good only until the buffer is next written or the
// value changes.
std::string_view HDBStringSearchCondition::Render(const HValue& value, std::vector<char>& buffer,
                                                  bool share) {
    const char* text;
    size_t length;
    if (value.GetType() == HValue::TYPE_STRING) {
        text = value.GetString().GetText();
        length = static_cast<size_t>(value.GetString().GetLength());
        // A caller whose value dies before the view is used must pass share as false. Alias does
        // so, because its value is a local.
        if (!m_fuzzy && share) return {text, length};
    } else {
        text = value.GetText();
        length = std::strlen(text);
    }
    // The buffer keeps its size between records, so normalising a value
    // allocates only when a longer value comes along.
    if (buffer.size() < length + 1) buffer.resize(length + 1);
    // An empty text needs no folding and ends up as a lone NUL in the buffer.
    if (!m_fuzzy || length == 0) {
        std::memcpy(buffer.data(), text, length);
        buffer[length] = 0;
        return {buffer.data(), length};
    }
    // The fold reads NUL-ended text and never lengthens it; a string value
    // may hold NUL bytes, so it goes through a copy cut at the length.
    if (m_source.size() < length + 1) m_source.resize(length + 1);
    std::memcpy(m_source.data(), text, length);
    m_source[length] = 0;
    HMbsFoldForSearch(buffer.data(), m_source.data());
    // Measured again because folding can shorten the text. A NUL byte inside the value also ends
    // the folded text here, while the plain paths keep the full length.
    return {buffer.data(), std::strlen(buffer.data())};
}

std::string_view HDBStringSearchCondition::ValueText(HObject* record) {
    // Without a getter the value reads as empty text, so Contains and Equals hold only for an
    // empty search text.
    if (m_getter == nullptr) return {};
    return Render(m_getter->GetValue(record), m_buffer, true);
}

bool HDBStringSearchCondition::Contains(HObject* record) {
    return RuleContains(ValueText(record), SearchText());
}
bool HDBStringSearchCondition::StartsWith(HObject* record) {
    return dbtext::StartsWith(ValueText(record), SearchText());
}
bool HDBStringSearchCondition::EndsWith(HObject* record) {
    return dbtext::EndsWith(ValueText(record), SearchText());
}
bool HDBStringSearchCondition::Equals(HObject* record) {
    return RuleEquals(ValueText(record), SearchText());
}

HDBSearchCondition::Stored HDBStringSearchCondition::MatchStored(const HStoredRecord& record) {
    // Only the exact class qualifies: a subclass may look at more than the one stored text, as the
    // URL condition does with its alias. Fuzzy tests are left out because the stored text is not
    // normalised here.
    if (typeid(*this) != typeid(HDBStringSearchCondition) || m_fuzzy || m_getter == nullptr) {
        return Stored::kUnknown;
    }
    // Has to come before the switch, whose default stands for kNE and would otherwise take in
    // unknown codes.
    if (m_operator < kCO || m_operator > kNE) return Stored::kUnknown;
    std::string_view value;
    if (!m_getter->GetStoredText(record, &value)) return Stored::kUnknown;
    const std::string_view text = SearchText();
    bool matched = false;
    // Must give the same answers as the Contains, StartsWith, EndsWith and Equals overrides and
    // their negations; a change to a rule there belongs here too.
    switch (m_operator) {
        case kCO: matched = RuleContains(value, text); break;
        case kNC: matched = !RuleContains(value, text); break;
        case kST: matched = dbtext::StartsWith(value, text); break;
        case kNS: matched = !dbtext::StartsWith(value, text); break;
        case kFI: matched = dbtext::EndsWith(value, text); break;
        case kNF: matched = !dbtext::EndsWith(value, text); break;
        case kEQ: matched = RuleEquals(value, text); break;
        default: matched = !RuleEquals(value, text); break;
    }
    return matched ? Stored::kYes : Stored::kNo;
}

HDBApplicationSearchCondition* HDBApplicationSearchCondition::Create(const char* text, int32_t op,
                                                                     HDBValueGetter* getter,
                                                                     bool fuzzy) {
    return MadeFor<HDBApplicationSearchCondition>(IsTextOperator(op), [&] {
        // Behaves like its base except in MatchStored, where the differing type makes the answer
        // kUnknown.
        return new HDBApplicationSearchCondition(text, op, getter, fuzzy);
    });
}

// --- URLs. ---------------------------------------------------------------------------------

HDBURLSearchCondition::HDBURLSearchCondition(const char* text, int32_t op,
                                             HDBURLValueGetter* getter, bool fuzzy)
    : HDBStringSearchCondition(text, op, getter, fuzzy), m_urlGetter(getter) {}

HDBURLSearchCondition* HDBURLSearchCondition::Create(const char* text, int32_t op,
                                                     HDBURLValueGetter* getter, bool fuzzy) {
    return MadeFor<HDBURLSearchCondition>(
        IsTextOperator(op), [&] { return new HDBURLSearchCondition(text, op, getter, fuzzy); });
}

// An empty answer has two meanings, which *shows keeps apart: the field shows no alias, or it
// shows one that is empty.
std::string_view HDBURLSearchCondition::Alias(HObject* record, bool* shows, bool trimmed) {
    *shows = m_urlGetter != nullptr && m_urlGetter->UsesAlias();
    if (!*shows) return {};
    HValue alias(m_urlGetter->GetAliasText(record));
    if (trimmed) {
        HString text(alias.GetText());
        text.TrimBlanks(true);
        alias.SetString(text);
    }
    // Uses a buffer of its own and never shares, since the local value is gone once this returns.
    return Render(alias, m_aliasBuffer, false);
}

// One of the two texts is enough, for the negated rules as well. With "abc" in the URL and "News"
// as the alias, both Contains and NotContains hold for "News": the alias has it and the URL lacks
// it. That is why the negated methods are not written as the opposite of the positive ones.
template <class Rule>
bool HDBURLSearchCondition::Either(HObject* record, Rule rule, bool negate, bool trimAlias) {
    const std::string_view t = SearchText();
    // An empty search text matches nothing here, negated or not, unlike in the base class.
    if (t.empty()) return false;
    if (rule(ValueText(record), t) != negate) return true;
    bool shows = false;
    const std::string_view alias = Alias(record, &shows, trimAlias);
    // An empty alias never counts, so it cannot satisfy a negated rule just by lacking the text.
    return shows && !alias.empty() && rule(alias, t) != negate;
}

bool HDBURLSearchCondition::Contains(HObject* record) {
    return Either(record, RuleContains, false, false);
}
bool HDBURLSearchCondition::NotContains(HObject* record) {
    return Either(record, RuleContains, true, false);
}
bool HDBURLSearchCondition::StartsWith(HObject* record) {
    // The start rules alone trim the alias, so that leading white space does not hide its first
    // word.
    return Either(record, dbtext::StartsWith, false, true);
}
bool HDBURLSearchCondition::NotStartsWith(HObject* record) {
    return Either(record, dbtext::StartsWith, true, true);
}
bool HDBURLSearchCondition::EndsWith(HObject* record) {
    return Either(record, dbtext::EndsWith, false, false);
}
bool HDBURLSearchCondition::NotEndsWith(HObject* record) {
    return Either(record, dbtext::EndsWith, true, false);
}

// Does not go through Either, because here an empty search text has a meaning: it matches an empty
// URL or a shown but empty alias.
bool HDBURLSearchCondition::Equals(HObject* record) {
    const std::string_view t = SearchText();
    if (RuleEquals(ValueText(record), t)) return true;
    bool shows = false;
    const std::string_view alias = Alias(record, &shows);
    if (!shows) return false;
    return alias.empty() ? t.empty() : dbtext::Equals(alias, t);
}

bool HDBURLSearchCondition::NotEquals(HObject* record) {
    const std::string_view t = SearchText();
    if (!RuleEquals(ValueText(record), t)) return true;
    bool shows = false;
    const std::string_view alias = Alias(record, &shows);
    // An empty alias does not count as a difference; only a shown, non-empty alias that is unlike
    // the search text does.
    return shows && !alias.empty() && !dbtext::Equals(alias, t);
}

// --- Numbers. --------------------------------------------------------------------------------

HDBNumberSearchCondition* HDBNumberSearchCondition::Create(double number, int32_t op,
                                                           HDBValueGetter* getter, bool fuzzy) {
    // The start and end operators make no sense for a number. CO and NC are accepted and act as
    // equality and its negation.
    const bool made = op == kCO || op == kNC || op == kEQ || op == kNE || (op >= kGR && op <= kLE);
    return MadeFor<HDBNumberSearchCondition>(
        made, [&] { return new HDBNumberSearchCondition(number, op, getter, fuzzy); });
}

bool HDBNumberSearchCondition::Value(HObject* record, double* out) {
    if (m_getter == nullptr) return false;
    const HValue& value = m_getter->GetValue(record);
    if (!m_fuzzy) {
        // An empty value is no number rather than 0, so a search for 0 or for anything below 5
        // passes it over, while NotEquals holds for it.
        if (value.IsEmpty()) return false;
        *out = value.GetReal();
        return true;
    }
    // The fuzzy form drops "-" with the other marks, so -5 reads as 5.
    HValue copy(value);
    HValue::NormalizeToNumber(copy);
    // Tested after normalising, so a value that normalises to nothing counts as having no number.
    if (copy.IsEmpty()) return false;
    *out = copy.GetReal();
    return true;
}

HDBNumberingSearchCondition* CreateNumberingSearchCondition(int32_t number, int32_t op,
                                                            HDBFieldValueGetter* getter) {
    using C = HDBSearchCondition;
    // Unlike the number condition, this one is not made for CO and NC.
    const bool made = op == C::kEQ || op == C::kNE || (op >= C::kGR && op <= C::kLE);
    return MadeFor<HDBNumberingSearchCondition>(
        made, [&] { return new HDBNumberingSearchCondition(number, op, getter); });
}

bool HDBNumberingSearchCondition::Value(HObject* record, int32_t* out) {
    if (m_numbering == nullptr) return false;
    // Reads the hidden item of the record directly instead of the getter's value; the getter only
    // supplies the record and the field.
    const HValue& value = GetDBHiddenItem(m_numbering->GetRecord(record), m_numbering->GetField());
    if (value.IsEmpty()) return false;
    *out = value.GetInt();
    return true;
}

HDBBooleanSearchCondition* HDBBooleanSearchCondition::Create(int32_t op, HDBValueGetter* getter) {
    return MadeFor<HDBBooleanSearchCondition>(
        op == kON || op == kNO, [&] { return new HDBBooleanSearchCondition(op, getter); });
}

bool HDBBooleanSearchCondition::IsOn(HObject* record) {
    // Without a getter the answer is off, so IsOff then holds.
    return m_getter != nullptr && m_getter->GetValue(record).GetInt() != 0;
}

// --- Dates and times. --------------------------------------------------------------------------

bool HDBOrderedSearchCondition::Equals(HObject* record) {
    int32_t order = 0;
    // order is read only after Compare has returned true; the order of the && terms matters here
    // and in the two methods below. For a named period, 0 means inside it, so AtOrAfter starts at
    // its first day and AtOrBefore runs to its last.
    return m_getter != nullptr && Compare(m_getter->GetValue(record), &order) && order == 0;
}
bool HDBOrderedSearchCondition::AtOrAfter(HObject* record) {
    int32_t order = 0;
    return m_getter != nullptr && Compare(m_getter->GetValue(record), &order) && order >= 0;
}
bool HDBOrderedSearchCondition::AtOrBefore(HObject* record) {
    int32_t order = 0;
    return m_getter != nullptr && Compare(m_getter->GetValue(record), &order) && order <= 0;
}

namespace {

// A value's date: of a date or date-time, or the local date of a time
// stamp. Any other value, and an invalid date, has none.
bool DateOf(const HValue& value, HDate* out) {
    switch (value.GetType()) {
        case HValue::TYPE_DATE:
        case HValue::TYPE_DATETIME:
        case HValue::TYPE_TIMESTAMP:
            *out = value.GetDate();
            return out->IsValid() != 0;
        default:
            return false;
    }
}

bool DateTimeOf(const HValue& value, HDateTime* out) {
    switch (value.GetType()) {
        case HValue::TYPE_DATE:
        case HValue::TYPE_DATETIME:
        case HValue::TYPE_TIMESTAMP:
            *out = value.GetDateTime();
            // Only the date part is checked for validity.
            return out->date.IsValid() != 0;
        default:
            return false;
    }
}

bool TimeOf(const HValue& value, HTime* out) {
    switch (value.GetType()) {
        // A plain date is not accepted, having no time of day to compare.
        case HValue::TYPE_TIME:
        case HValue::TYPE_DATETIME:
        case HValue::TYPE_TIMESTAMP:
            *out = value.GetTime();
            return out->IsValid() != 0;
        default:
            return false;
    }
}

// Compares from the hour down. Without seconds, 10:30:59 and 10:30:00 are equal.
int32_t CompareTimes(const HTime& a, const HTime& b, bool seconds) {
    if (int32_t c = Sign(a.hour, b.hour)) return c;
    if (int32_t c = Sign(a.minute, b.minute)) return c;
    return seconds ? Sign(a.second, b.second) : 0;
}

}  // namespace

HDBDateSearchCondition* HDBDateSearchCondition::Create(const HDate& date, int32_t op,
                                                       HDBValueGetter* getter) {
    return MadeFor<HDBDateSearchCondition>(
        IsMadeFor(op), [&] { return new HDBDateSearchCondition(date, op, getter); });
}

bool HDBDateSearchCondition::Compare(const HValue& value, int32_t* order) {
    HDate date;
    // A date-time or time stamp is reduced to its date, so 23:59 on the searched day still equals
    // that day.
    if (!DateOf(value, &date)) return false;
    *order = date.Compare(m_date);
    return true;
}

HDBDateTimeSearchCondition* HDBDateTimeSearchCondition::Create(const HDateTime& dateTime,
                                                               bool withSeconds, int32_t op,
                                                               HDBValueGetter* getter) {
    return MadeFor<HDBDateTimeSearchCondition>(IsMadeFor(op), [&] {
        return new HDBDateTimeSearchCondition(dateTime, withSeconds, op, getter);
    });
}

bool HDBDateTimeSearchCondition::Compare(const HValue& value, int32_t* order) {
    HDateTime dateTime;
    if (!DateTimeOf(value, &dateTime)) return false;
    *order = dateTime.date.Compare(m_dateTime.date);
    // The time decides only between equal dates; otherwise the order of the dates stands.
    if (*order == 0) *order = CompareTimes(dateTime.time, m_dateTime.time, m_seconds);
    return true;
}

HDBTimeSearchCondition* HDBTimeSearchCondition::Create(const HTime& time, bool withSeconds,
                                                       int32_t op, HDBValueGetter* getter) {
    return MadeFor<HDBTimeSearchCondition>(IsMadeFor(op), [&] {
        return new HDBTimeSearchCondition(time, withSeconds, op, getter);
    });
}

bool HDBTimeSearchCondition::Compare(const HValue& value, int32_t* order) {
    HTime time;
    // The date of a date-time or time stamp is dropped, so the same time on different days
    // compares equal.
    if (!TimeOf(value, &time)) return false;
    *order = CompareTimes(time, m_time, m_seconds);
    return true;
}

HDBDateExprSearchCondition::HDBDateExprSearchCondition(int32_t code, int32_t op,
                                                       HDBValueGetter* getter)
    : HDBOrderedSearchCondition(op, getter) {
    // The result is not checked here; Compare tests m_first before it relies on the period.
    HDBDateSearch::GetPeriod(code, HDBDateSearch::RequestDate(), &m_first, &m_last);
}

HDBDateExprSearchCondition* HDBDateExprSearchCondition::Create(int32_t code, int32_t op,
                                                               HDBValueGetter* getter) {
    // The keywords 12 and 13 name no period, and GetPeriod refuses them, so the condition is not
    // made for them.
    return MadeFor<HDBDateExprSearchCondition>(IsMadeFor(op) && code >= 0 && code <= 11, [&] {
        return new HDBDateExprSearchCondition(code, op, getter);
    });
}

bool HDBDateExprSearchCondition::Compare(const HValue& value, int32_t* order) {
    HDate date;
    if (!DateOf(value, &date) || !m_first.IsValid()) return false;
    *order = date.Compare(m_first) < 0 ? -1 : (date.Compare(m_last) > 0 ? 1 : 0);
    return true;
}

HDBDateDaySpanSearchCondition::HDBDateDaySpanSearchCondition(int32_t count, int32_t span,
                                                             int32_t op, HDBValueGetter* getter)
    : HDBOrderedSearchCondition(op, getter) {
    // A count of zero or less, or an unknown span, makes the request date itself the reference
    // date.
    DaySpanDate(count, span, HDBDateSearch::RequestDate(), &m_date);
}

HDBDateDaySpanSearchCondition* HDBDateDaySpanSearchCondition::Create(int32_t count, int32_t span,
                                                                     int32_t op,
                                                                     HDBValueGetter* getter) {
    return MadeFor<HDBDateDaySpanSearchCondition>(IsMadeFor(op), [&] {
        return new HDBDateDaySpanSearchCondition(count, span, op, getter);
    });
}

bool HDBDateDaySpanSearchCondition::Compare(const HValue& value, int32_t* order) {
    HDate date;
    if (!DateOf(value, &date)) return false;
    *order = date.Compare(m_date);
    return true;
}

// --- Record comments. ---------------------------------------------------------------------------

HDBRecordCommentSearchCondition::HDBRecordCommentSearchCondition(int32_t op, const char* text,
                                                                 bool fuzzy)
    : m_operator(op), m_text(text != nullptr ? text : ""), m_fuzzy(fuzzy) {
    if (m_fuzzy) m_text.NormalizeForSearch();
}

HDBRecordCommentSearchCondition* CreateRecordCommentSearchCondition(const char* text, int32_t op,
                                                                    bool fuzzy) {
    return MadeFor<HDBRecordCommentSearchCondition>(
        IsTextOperator(op), [&] { return new HDBRecordCommentSearchCondition(op, text, fuzzy); });
}

bool HDBRecordCommentSearchCondition::Qualifies(std::string_view comment) const {
    const std::string_view t(m_text.GetText(), static_cast<size_t>(m_text.GetLength()));
    // Clearing the lowest bit turns a negated code into its positive partner, for instance 7 (NE)
    // into 6 (EQ); Match applies the negation afterwards. This relies on each positive code being
    // even and its negation being the next odd number.
    switch (m_operator & ~1) {
        case HDBSearchCondition::kCO: return RuleContains(comment, t);
        case HDBSearchCondition::kST: return dbtext::StartsWith(comment, t);
        case HDBSearchCondition::kFI: return dbtext::EndsWith(comment, t);
        case HDBSearchCondition::kEQ: return RuleEquals(comment, t);
        default: return false;
    }
}

bool HDBRecordCommentSearchCondition::Match(HObject* record) {
    // Comes before the negation is worked out, so that an odd code outside the range does not
    // match every record lacking comments.
    if (!IsTextOperator(m_operator)) return false;
    const bool negated = (m_operator & 1) != 0;
    HDBRecord* dbRecord = AsDBRecord(record);
    HDBRecordComments* comments = dbRecord != nullptr ? dbRecord->GetComments() : nullptr;
    if (comments == nullptr) return negated;
    bool found = false;
    // Stops at the first qualifying comment: it already settles both the positive operator and its
    // negation.
    for (HPosition p = comments->GetItems().GetHeadPosition(); p != nullptr && !found;) {
        // GetNext also moves p forward, so the continue below cannot loop on the same item.
        const uint32_t oid = comments->GetItems().GetNext(p)->oid;
        HObject* comment = comments->Lookup(oid);
        // A listed comment that cannot be looked up is passed over, as if it did not qualify.
        if (comment == nullptr) continue;
        const HValue& value = comment->GetValue("Comment");
        HString text(value.GetText());
        if (m_fuzzy) text.NormalizeForSearch();
        found = Qualifies({text.GetText(), static_cast<size_t>(text.GetLength())});
    }
    // The negation applies to the record as a whole, not to each comment: with the comments "red"
    // and "blue", NC "red" fails although "blue" lacks the word.
    return found != negated;
}

// --- Date keywords and day spans. ------------------------------------------------------------------

int32_t HDBDateSearch::ParseExpr(const char* text) {
    // The codes are tied to the cases in GetPeriod and to kDaySpan and kDay, so they have to
    // change together. The entry with the null name ends the table.
    static const HKeyword kKeywords[] = {
        {"Today", 0, 0},      {"Yesterday", 1, 0},  {"Tomorrow", 2, 0},  {"ThisWeek", 3, 0},
        {"LastWeek", 4, 0},   {"NextWeek", 5, 0},   {"ThisMonth", 6, 0}, {"LastMonth", 7, 0},
        {"NextMonth", 8, 0},  {"ThisYear", 9, 0},   {"LastYear", 10, 0}, {"NextYear", 11, 0},
        {"DaySpan", 12, 0},   {"Day", 13, 0},       {nullptr, 0, 0},
    };
    return text != nullptr ? HLookupKeyword(kKeywords, text, kNone) : kNone;
}

HDate HDBDateSearch::RequestDate() {
    HSystem* system = HSystem::FindSystem();
    // Falls back to the current day when there is no system. The relative date conditions and
    // IsValidDBDaySpan all take their starting day from here.
    if (system != nullptr) return system->GetRequestDateTime().date;
    HDate today;
    today.SetToday();
    return today;
}

bool HDBDateSearch::GetPeriod(int32_t code, const HDate& today, HDate* first, HDate* last) {
    // On failure *first and *last are left untouched. The range check also lets the switch's
    // default stand for the year codes 9 to 11 alone.
    if (!today.IsValid() || code < 0 || code > 11) return false;
    const int32_t weekday = today.GetWeekday();
    // Counts back to the Sunday on or before today. For Wednesday 15 May 2024 the weekday is 3 and
    // sunday is 12 May, so this week is 12 to 18 May, last week 5 to 11 May and next week 19 to 25
    // May.
    const HDate sunday = AddDays(today, -weekday);
    auto month = [&](int32_t shift) {
        int32_t y = today.year, m = today.month + shift;
        // The shift is -1, 0 or 1, so a single correction is enough: January 2024 with -1 gives
        // month 0, which becomes December 2023.
        if (m < 1) m += 12, --y;
        if (m > 12) m -= 12, ++y;
        *first = HDate(y, m, 1);
        *last = HDate(y, m, HGetDaysInMonth(y, m));
    };
    switch (code) {
        case 0: *first = *last = today; break;
        case 1: *first = *last = AddDays(today, -1); break;
        case 2: *first = *last = AddDays(today, 1); break;
        case 3: *first = sunday, *last = AddDays(sunday, 6); break;
        case 4: *first = AddDays(sunday, -7), *last = AddDays(sunday, -1); break;
        case 5: *first = AddDays(sunday, 7), *last = AddDays(sunday, 13); break;
        case 6: month(0); break;
        case 7: month(-1); break;
        case 8: month(1); break;
        default: {
            const int32_t y = today.year + (code == 10 ? -1 : (code == 11 ? 1 : 0));
            *first = HDate(y, 1, 1);
            *last = HDate(y, 12, 31);
            break;
        }
    }
    return true;
}

void DaySpanDate(int32_t count, int32_t span, const HDate& start, HDate* out) {
    int64_t y, m, d;
    CountDaySpan(count, span, start, &y, &m, &d);
    // The limits replace the whole date, not just the year: 3000 years back from 2024 gives year
    // -976 and so 1 January of year 0. After this the narrowing casts below lose nothing.
    if (y < 0) {
        y = 0, m = 1, d = 1;
    } else if (y > 32767) {
        y = 32767, m = 12, d = 31;
    }
    *out = HDate(static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d));
}

bool IsValidDBDaySpan(int32_t count, int32_t span) {
    if (count <= 0) return false;
    int64_t y, m, d;
    CountDaySpan(count, span, HDBDateSearch::RequestDate(), &y, &m, &d);
    // Uses the year before any limit is applied, and refuses the limit years 0 and 32767
    // themselves. From 2024, 30742 years ahead gives 32766 and is accepted, while 30743 gives
    // 32767 and is not.
    return y > 0 && y < 32767;
}

// With prefix "No-" and suffix "/A", "No-12/A" gives "12". An empty result can also mean that
// nothing stands between the two affixes.
HString StripDBNumberingAffixes(HObject* field, const char* text) {
    const std::string_view value(text != nullptr ? text : "");
    HString prefix, suffix;
    // Without a field both affixes stay empty and the text comes back whole.
    if (field != nullptr) {
        prefix = field->GetValue("Prefix").GetText();
        suffix = field->GetValue("Suffix").GetText();
    }
    const std::string_view p(prefix.GetText(), static_cast<size_t>(prefix.GetLength()));
    const std::string_view s(suffix.GetText(), static_cast<size_t>(suffix.GetLength()));
    // substr shortens its length for a value shorter than the prefix, so this comparison simply
    // fails; once it passes, the substr below starts within the value.
    if (value.substr(0, p.size()) != p) return HString();
    std::string_view rest = value.substr(p.size());
    if (!s.empty()) {
        // The suffix is looked for only in what the prefix left over, so the two cannot share
        // characters: "ABC" with prefix "AB" and suffix "BC" leaves "C" and is refused.
        if (rest.size() < s.size() || rest.substr(rest.size() - s.size()) != s) return HString();
        rest.remove_suffix(s.size());
    }
    return HString(rest.data(), static_cast<int>(rest.size()));
}
