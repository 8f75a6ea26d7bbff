#ifndef QORINOBJECT_SCHEDULE_HSCHEDULEMAILTEXT_H_
#define QORINOBJECT_SCHEDULE_HSCHEDULEMAILTEXT_H_

// The subject and body of the plain-text schedule notification mail: an
// operation mark and the event's title, then labelled lines (date, title,
// company, participants, facilities, memo), each label nine bytes wide so
// that the values line up. All texts are Shift_JIS; body lines end with
// CR LF. The event is a calendar wrapper of one occurrence (or any object
// answering the same names: "IsRegular", "Banner", "SetTime", "EndTime",
// "Type", "Day" and the event's stored values).

#include <cstdint>

#include "VESKTools/HString.h"

class HObject;

// Composes both texts. With `candidates` the body starts with the
// candidate-dates block instead of the date line; with
// `facilitiesPerCandidate` facility names go with the candidates and the
// facilities line is left out. Mail types 0-3 mark the subject
// ("[登録] ", "[変更] ", "[削除] ", "[確定] "); others do not.
// The title is made of the event's own "Event" and "Detail" texts, not of
// its computed "Title", which is escaped for pages.
void ComposeScheduleMail(HObject* event, int32_t mailType, bool candidates,
                         bool facilitiesPerCandidate, HString& subject, HString& body);

// The date and time text of an occurrence, without a line end: the banner
// range, a one-off day or range with its times, or the repeat rule followed
// by the times; weekday names and "（終日）" as the mail shows them.
void EventDateText(HObject* event, HString& out);

// The repeat-rule text of a "Type" name and "Day" value ("毎日",
// "毎週 火曜日", "毎月 15 日", ...); empty for a kind without a text and
// for a weekday outside 0-6 where the rule names one.
void RepeatRuleText(const char* type, int32_t day, HString& out);

// The candidate-dates block of a temporary event (lines end with CR LF):
// the first candidate on the label's line, later ones after a nine-byte
// continuation; with `facilitiesPerCandidate` a candidate's first facility
// is named on its own line whenever it changes. Empty when the event is not
// temporary or has no candidates. Candidates missing from "EventList" or
// from the shared calendar are left out. Re-points the shared calendar's
// wrapper: a caller holding it reads what it needs first.
void CandidateDatesText(HObject* event, bool facilitiesPerCandidate, HString& out);

#endif  // QORINOBJECT_SCHEDULE_HSCHEDULEMAILTEXT_H_
