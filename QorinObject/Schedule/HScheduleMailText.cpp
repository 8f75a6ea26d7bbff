/*
 * Builds the subject and body of a schedule notice as Shift_JIS text. ComposeScheduleMail joins
 * labelled lines for the date or the candidate dates, the title, the company, the users, the
 * facilities and the memo. DateText chooses between the one-off and the repeating wording, and
 * serves the date line, the candidate lines and EventDateText alike. The helpers work on
 * std::string, and Assign copies the finished text into the caller's HString. Candidate look-ups
 * re-point the calendar's wrapper, so what is needed from an object is read before the next
 * look-up.
 */
#include "QorinObject/Schedule/HScheduleMailText.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "QorinObject/Address/HAddressCards.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HTemporaryEvents.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

// The texts below are Shift_JIS; each comment shows the text.

// 日 月 火 水 木 金 土, Sunday first.
constexpr const char* kWeekdayNames[7] = {"\x93\xFA", "\x8C\x8E", "\x89\xCE", "\x90\x85",
                                          "\x96\xD8", "\x8B\xE0", "\x93y"};
// [登録] / [変更] / [削除] / [確定] , each with its trailing space.
constexpr const char* kMarks[4] = {"[\x93o\x98^] ", "[\x95\xCF\x8DX] ", "[\x8D\xED\x8F\x9C] ",
                                   "[\x8Am\x92\xE8] "};

// Every label is nine bytes, so the values after it line up.
constexpr char kLabelDate[] = "\x93\xFA\x8E\x9E\x81@\x81@:";           // 日時　　:
constexpr char kLabelTitle[] = "\x97\x5C\x92\xE8\x81@\x81@:";          // 予定　　:
constexpr char kLabelCompany[] = "\x89\xEF\x8E\xD0\x96\xBC\x81@:";     // 会社名　:
constexpr char kLabelZip[] = "\x97X\x95\xD6\x94\xD4\x8D\x86:";         // 郵便番号:
constexpr char kLabelAddress[] = "\x8FZ\x8F\x8A\x81@\x81@:";           // 住所　　:
// "Tel" and its space take four bytes, the two wide spaces four and the colon one, which makes the
// same nine as the other labels.
constexpr char kLabelTel[] = "Tel \x81@\x81@:";                        // Tel 　　:
constexpr char kLabelUsers[] = "\x8EQ\x89\xC1\x8E\xD2\x81@:";          // 参加者　:
constexpr char kLabelFacilities[] = "\x90\xDD\x94\xF5\x81@\x81@:";     // 設備　　:
constexpr char kLabelMemo[] = "\x83\x81\x83\x82\x81@\x81@:";           // メモ　　:
constexpr char kLabelCandidates[] = "\x93\xFA\x95t\x8C\xF3\x95\xE2:";  // 日付候補:
// 　　　 　: the width of a label, before each later candidate line.
constexpr char kContinuation[] = "\x81@\x81@\x81@ \x81@";
// （終日）
constexpr char kAllDay[] = "\x81i\x8FI\x93\xFA\x81j";
// （設備なし）
constexpr char kNoFacility[] = "\x81i\x90\xDD\x94\xF5\x82\xC8\x82\xB5\x81j";
//  %d 月 %d 日（%s）
constexpr char kMonthDay[] = " %d \x8C\x8E %d \x93\xFA\x81i%s\x81j";
//  ～ (between the two ends of a range)
constexpr char kRangeMark[] = " \x81`";
// 毎日 / 毎日（土日を除く） / 毎月 / 毎週 / 曜日 / 日
constexpr char kEveryDay[] = "\x96\x88\x93\xFA";
constexpr char kEveryWeekday[] = "\x96\x88\x93\xFA\x81i\x93y\x93\xFA\x82\xF0\x8F\x9C\x82\xAD\x81j";
constexpr char kEveryMonth[] = "\x96\x88\x8C\x8E";
constexpr char kEveryWeek[] = "\x96\x88\x8FT";
constexpr char kWeekdaySuffix[] = "\x97j\x93\xFA";
constexpr char kDaySuffix[] = "\x93\xFA";

// The week-of-month rules: 第１ 第２ 第３ 第４ 最終.
struct WeekRule {
    // Compared with the event's repeat type without regard to case.
    const char* type;
    const char* ordinal;
};
constexpr WeekRule kWeekRules[] = {{"1stweek", "\x91\xE6\x82P"},
                                   {"2ndweek", "\x91\xE6\x82Q"},
                                   {"3rdweek", "\x91\xE6\x82R"},
                                   {"4thweek", "\x91\xE6\x82S"},
                                   {"lastweek", "\x8D\xC5\x8FI"}};

constexpr char kLineEnd[] = "\r\n";

// For short fixed forms only: the result is cut at 255 bytes, and a cut could fall inside a
// two-byte character. Names, titles and memos are therefore appended directly instead of through
// here.
void AppendFormat(std::string& out, const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf answers the length the whole text would have had, so a larger number means the
    // buffer holds only its first 255 bytes. A negative answer, a formatting error, appends
    // nothing.
    if (n > 0) out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

// The weekday name of a date or of a weekday number; empty outside the
// table (an unset date, a repeat day that is no weekday).
const char* WeekdayName(int32_t weekday) {
    return weekday >= 0 && weekday < 7 ? kWeekdayNames[weekday] : "";
}

// A value of another type gives an unset date instead of an error.
HDate DateOf(const HValue& value) {
    if (value.GetType() == HValue::TYPE_DATETIME) return value.GetDateTime().date;
    if (value.GetType() == HValue::TYPE_DATE) return value.GetDate();
    return HDate();
}

// A value that carries no time gives an unset time, which the wording below shows as all day when
// it is the start.
HTime TimeOf(const HValue& value) {
    if (value.GetType() == HValue::TYPE_DATETIME) return value.GetDateTime().time;
    if (value.GetType() == HValue::TYPE_TIME) return value.GetTime();
    return HTime();
}

std::string TextOf(HObject* object, const char* name) {
    if (object == nullptr) return std::string();
    const HValue& value = object->GetValue(name);
    if (value.GetType() == HValue::TYPE_STRING) {
        const HBaseString& text = value.GetString();
        // Copied by length, and as a string of its own, so the result does not depend on the
        // object after the call.
        return std::string(text.GetText(), static_cast<size_t>(text.GetLength()));
    }
    return value.IsEmpty() ? std::string() : std::string(value.GetText());
}

// The format starts with a space, which parts the date from a label or range mark before it: 5
// March on a Tuesday becomes " 3 月 5 日（火）".
void AppendMonthDay(std::string& out, const HDate& date) {
    AppendFormat(out, kMonthDay, date.month, date.day, WeekdayName(date.GetWeekday()));
}

// The format must take two integers, hour then minute; the caller decides on the spaces around
// them.
void AppendClock(std::string& out, const char* format, const HTime& time) {
    AppendFormat(out, format, time.hour, time.minute);
}

void OneOffText(HObject* event, std::string& out) {
    const HValue& setValue = event->GetValue("SetTime");
    const HDate startDate = DateOf(setValue);
    const HTime startTime = TimeOf(setValue);
    const HValue& endValue = event->GetValue("EndTime");
    const HDate endDate = DateOf(endValue);
    const HTime endTime = TimeOf(endValue);
    const bool banner = event->GetValue("Banner").GetInt() != 0;
    AppendMonthDay(out, startDate);
    // A banner is shown as two dates whatever times it holds, and even when both dates are the
    // same.
    if (banner) {
        out += kRangeMark;
        AppendMonthDay(out, endDate);
        return;
    }
    const bool startValid = startTime.IsValid() != 0;
    const bool endValid = endTime.IsValid() != 0;
    // On a single day the date is written once and only the times can form a range.
    if (startDate == endDate) {
        if (startValid && endValid) {
            AppendClock(out, " %d:%02d", startTime);
            out += kRangeMark;
            AppendClock(out, " %d:%02d", endTime);
        } else if (startValid) {
            // A start without an end is shown alone, with no range mark.
            AppendClock(out, " %d:%02d ", startTime);
        } else {
            // Also reached when only the end time is set: without a start the event reads as all
            // day.
            out += kAllDay;
        }
        return;
    }
    // Across days both times are needed. From 1 April 22:00, a Monday, to 2 April 6:00 gives " 4 月
    // 1 日（月） 22:00 ～ 4 月 2 日（火） 6:00"; if either time is unset, both are dropped and the all-day
    // mark follows the second date.
    if (startValid && endValid) {
        AppendClock(out, " %d:%02d", startTime);
        out += kRangeMark;
        AppendMonthDay(out, endDate);
        AppendClock(out, " %d:%02d", endTime);
    } else {
        out += kRangeMark;
        AppendMonthDay(out, endDate);
        out += kAllDay;
    }
}

// The meaning of day depends on type: a day of the month for "month", a weekday number with Sunday
// as 0 for "week" and the week-of-month rules, and unused for "day" and "weekday". A type that
// matches nothing appends nothing.
void RepeatRule(const std::string& type, int32_t day, std::string& out) {
    const char* name = type.c_str();
    if (HStrCmpNoCase(name, "day") == 0) {
        out += kEveryDay;
    } else if (HStrCmpNoCase(name, "weekday") == 0) {
        out += kEveryWeekday;
    } else if (HStrCmpNoCase(name, "month") == 0) {
        AppendFormat(out, "%s %d %s", kEveryMonth, day, kDaySuffix);
    } else if (HStrCmpNoCase(name, "week") == 0) {
        // A day outside 0 to 6 has no name, so the whole rule is left out instead of ending in a
        // bare suffix.
        if (*WeekdayName(day) != '\0') {
            AppendFormat(out, "%s %s%s", kEveryWeek, WeekdayName(day), kWeekdaySuffix);
        }
    } else {
        for (const WeekRule& rule : kWeekRules) {
            if (HStrCmpNoCase(name, rule.type) != 0) continue;
            if (*WeekdayName(day) != '\0') {
                // Type "2ndweek" with day 3 gives "毎月 第２ 水曜日".
                AppendFormat(out, "%s %s %s%s", kEveryMonth, rule.ordinal, WeekdayName(day),
                             kWeekdaySuffix);
            }
            break;
        }
    }
}

// The repeat rule stands where a one-off event has its date. As there, a start alone is shown
// without a range mark and an end alone counts as all day.
void RepeatingText(HObject* event, std::string& out) {
    RepeatRule(TextOf(event, "Type"), event->GetValue("Day").GetInt(), out);
    const HTime start = TimeOf(event->GetValue("SetTime"));
    const HTime end = TimeOf(event->GetValue("EndTime"));
    if (start.IsValid() && end.IsValid()) {
        AppendClock(out, "%d:%02d", start);
        out += kRangeMark;
        AppendClock(out, " %d:%02d", end);
    } else if (start.IsValid()) {
        AppendClock(out, "%d:%02d", start);
    } else {
        out += kAllDay;
    }
}

std::string DateText(HObject* event) {
    std::string out;
    // Without an event the text is empty, so a date line built from it consists of the label only.
    if (event == nullptr) return out;
    if (event->GetValue("IsRegular").GetInt() != 0) {
        RepeatingText(event, out);
    } else {
        OneOffText(event, out);
    }
    return out;
}

// "Event" ":" "Detail", either alone when the other is empty, "--" when
// both are: the event's title rule, without the escaping pages need.
std::string PlainTitle(HObject* event) {
    const std::string word = TextOf(event, "Event");
    const std::string detail = TextOf(event, "Detail");
    if (word.empty() && detail.empty()) return "--";
    if (detail.empty()) return word;
    if (word.empty()) return detail;
    return word + ":" + detail;
}

HCollection* SystemCollection(const char* name) {
    return AsCollection(GetGeneralSystem()->GetObject(name));
}

// The member of that ID, or null when the collection holds none.
HObject* Member(HCollection* members, uint32_t id) {
    return members == nullptr || id == 0 ? nullptr : members->Lookup(id);
}

// Copies the IDs in list order, so callers can go on to other look-ups without holding the event's
// list. A missing event or list gives no IDs.
std::vector<uint32_t> ListIDs(HObject* event, const char* name) {
    std::vector<uint32_t> ids;
    HVector* list = AsVector(event == nullptr ? nullptr : event->GetObject(name));
    if (list == nullptr) return ids;
    for (int32_t i = 0; i < list->GetCount(); ++i) ids.push_back(list->GetAt(i).GetDWord());
    return ids;
}

// Names of the listed IDs that the system collection holds, joined by ",";
// other IDs (groups among the users) are left out.
std::string MemberNames(HObject* event, const char* list, const char* collection) {
    std::string out;
    HCollection* members = SystemCollection(collection);
    // A flag of its own, not a test for empty output, because a member with an empty name still
    // counts as written. If the first ID is a group and two users A and B follow, the result is
    // "A,B" without a leading comma.
    bool first = true;
    for (uint32_t id : ListIDs(event, list)) {
        HObject* member = Member(members, id);
        if (member == nullptr) continue;
        if (!first) out += ',';
        out += TextOf(member, "Name");
        first = false;
    }
    return out;
}

void CompanyLines(HObject* event, std::string& out) {
    const uint32_t companyID = event->GetValue("CompanyID").GetDWord();
    // ID 0 means no company. That case and an ID without a card add no lines at all, whereas a
    // card that is found gives all four lines, even where a value is empty.
    if (companyID == 0) return;
    HObject* card = Member(AsCollection(GetAddressCards()), companyID);
    if (card == nullptr) return;
    const struct {
        const char* label;
        const char* name;
    } lines[] = {{kLabelCompany, "Name"},
                 {kLabelZip, "Zip"},
                 {kLabelAddress, "Address"},
                 {kLabelTel, "Tel"}};
    for (const auto& line : lines) out += line.label + TextOf(card, line.name) + kLineEnd;
}

// Lists the candidate dates under one label, optionally with a facility name above each run of
// candidates that share it. The first line follows the label and later ones start with
// kContinuation, so they line up below it.
std::string CandidateBlock(HObject* event, bool facilitiesPerCandidate) {
    std::string out;
    std::vector<HObject*> candidates;
    CollectTemporaryEvents(event, candidates, false);
    if (candidates.empty()) return out;
    HMap* calendar = AsMap(GetSharedCalendarMap());
    HCollection* facilities = SystemCollection("Facilities");
    out = kLabelCandidates;
    bool written = false;
    std::string lastFacility;
    bool facilityWritten = false;
    for (HObject* candidate : candidates) {
        // Read before the look-up below re-points the calendar's wrapper.
        const uint32_t id = candidate->GetOID();
        const HDate date = DateOf(candidate->GetValue("Date"));
        const std::vector<uint32_t> own = ListIDs(candidate, "Facilities");
        std::string facility;
        if (facilitiesPerCandidate && !own.empty()) {
            // Only the first facility of a candidate is named; an ID that the collection does not
            // hold is shown as kNoFacility.
            HObject* found = Member(facilities, own.front());
            facility = found != nullptr ? TextOf(found, "Name") : kNoFacility;
        }
        HObject* occurrence = calendar != nullptr
                                  ? calendar->LookupItem(schedule_steps::DateValue(date), id)
                                  : nullptr;
        // A candidate that no longer lies in the calendar has no date to
        // show; it is left out rather than shown with an empty date.
        if (occurrence == nullptr) continue;
        // Compared with the last name written, not with all earlier ones: facilities A, A, B give
        // two headings, but A, B, A give three. This stands after the look-up, so a candidate that
        // was left out leaves no heading behind.
        if (!facility.empty() &&
            (!facilityWritten || HStrCmpNoCase(facility.c_str(), lastFacility.c_str()) != 0)) {
            if (written) out += kContinuation;
            out += facility + kLineEnd;
            lastFacility = facility;
            facilityWritten = true;
            written = true;
        }
        // False only when this is the very first line of the block, which stands right after the
        // label.
        if (written) out += kContinuation;
        out += DateText(occurrence) + kLineEnd;
        written = true;
    }
    // When every candidate was left out, only the label remains; clearing it gives the same empty
    // result as having no candidates.
    if (!written) out.clear();
    return out;
}

void Assign(HString& out, const std::string& text) {
    out.AssignChars(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

void EventDateText(HObject* event, HString& out) { Assign(out, DateText(event)); }

void RepeatRuleText(const char* type, int32_t day, HString& out) {
    std::string text;
    // A null type is treated like an unknown one and gives an empty text.
    RepeatRule(type != nullptr ? type : "", day, text);
    Assign(out, text);
}

void CandidateDatesText(HObject* event, bool facilitiesPerCandidate, HString& out) {
    Assign(out, CandidateBlock(event, facilitiesPerCandidate));
}

void ComposeScheduleMail(HObject* event, int32_t mailType, bool candidates,
                         bool facilitiesPerCandidate, HString& subject, HString& body) {
    // The wrapper of the occurrence answers the dates; the event record
    // behind it answers everything else and stays put while the candidate
    // look-ups re-point the wrapper.
    HObject* inner = event != nullptr ? event->GetObject("Inner") : nullptr;
    // An event that has no "Inner" object serves as its own record.
    HObject* record = inner != nullptr ? inner : event;
    const std::string title = PlainTitle(record);
    std::string mark;
    // Types 0 to 3 pick a mark; another number leaves the subject as the bare title. Type 2 with
    // the title "Meeting" gives "[削除] Meeting".
    if (mailType >= 0 && mailType < 4) mark = kMarks[mailType];
    Assign(subject, mark + title);

    std::string text;
    if (candidates) {
        // May come back empty, in which case the body starts with the title line.
        text = CandidateBlock(record, facilitiesPerCandidate);
    } else {
        text = kLabelDate + DateText(event) + kLineEnd;
    }
    text += kLabelTitle + title + kLineEnd;
    // CompanyLines reads the record without a null test, unlike the other helpers used here.
    if (record != nullptr) CompanyLines(record, text);
    text += kLabelUsers + MemberNames(record, "Users", "Users") + kLineEnd;
    // When facilities are given per candidate, their names already stand in the candidate block.
    if (!facilitiesPerCandidate) {
        text += kLabelFacilities + MemberNames(record, "Facilities", "Facilities") + kLineEnd;
    }
    // The memo begins on a line below its label, so its own line breaks do not disturb the label
    // column. The label is made a std::string first because two character arrays cannot be joined
    // with +.
    text += std::string(kLabelMemo) + kLineEnd + TextOf(record, "Memo") + kLineEnd;
    Assign(body, text);
}
