/*
 * Turns one event of the shared calendar into vCalendar text, and builds the query string that
 * links to the event of a received vCalendar. For export, the event is looked up by date and
 * object ID, checked against the private-event rule, copied into plain fields, moved into an
 * exchange record and handed to the writer. The link query goes the other way: a reader callback
 * fills the same kind of fields, and the start date and two flags go into the text. A missing
 * event or an empty member list is thrown on export, while the link functions answer 0 and leave
 * the output as it was.
 */
#include "QorinObject/Schedule/HEventExport.h"

#include <cstring>

#include "QorinObject/Schedule/CalendarLogicAccess.h"
#include "QorinObject/Schedule/HCalendarWrapper.h"
#include "QorinObject/Schedule/HScheduleAccess.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "QorinObject/Schedule/HVCalendar.h"
#include "QorinObject/Schedule/HVCalendarReader.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

namespace {

// A value without text becomes an empty string, because building a std::string from a null pointer
// is undefined.
std::string Text(const HValue& value) {
    const char* text = value.GetText();
    return text == nullptr ? std::string() : std::string(text);
}

// A date-time value gives the date and the time when each is valid; a date
// value the date; a time value the time.
void TakeDateTime(const HValue& value, HDate& date, HTime& time) {
    // Parts that the value does not supply keep what the caller had, so several calls can fill one
    // date and time in turn.
    switch (value.GetType()) {
        case HValue::TYPE_DATETIME:
            if (value.GetDateTime().date.IsValid()) date = value.GetDateTime().date;
            if (value.GetDateTime().time.IsValid()) time = value.GetDateTime().time;
            break;
        case HValue::TYPE_DATE:
            date = value.GetDate();
            break;
        case HValue::TYPE_TIME:
            time = value.GetTime();
            break;
        default:
            break;
    }
}

}  // namespace

void FillVCalendarRecord(const HEventExportFields& fields, HVCalendarRecord& record) {
    record.banner = fields.banner;
    record.repeating = fields.repeating;
    record.eventID = static_cast<int32_t>(fields.eventID);
    record.eventWord.AssignChars(fields.eventWord.data(), static_cast<int>(fields.eventWord.size()));
    record.detail.AssignChars(fields.detail.data(), static_cast<int>(fields.detail.size()));
    record.memo.AssignChars(fields.memo.data(), static_cast<int>(fields.memo.size()));
    HDateTime stamp;
    // When the stamp cannot be converted, the record keeps the stamp date and time it already had.
    if (stamp.SetFromTimeT(fields.stamp)) {
        record.stampDate = stamp.date;
        record.stampTime = stamp.time;
    }
    record.startDate = fields.startDate;
    record.startTime = fields.startTime;
    record.endDate = fields.endDate;
    record.endTime = fields.endTime;
    record.repeatKind = fields.repeatKind;
    record.loopKind = fields.loopKind;
    record.repeatValue = fields.repeatValue;
    record.hasRepeatEnd = fields.hasRepeatEnd;
    record.repeatEndDate = fields.repeatEnd;
    record.isPrivate = fields.isPrivate;
    // Emptied first, so a record that is filled twice does not list the members of both events.
    record.members.RemoveAll();
    for (HTarget* member : fields.members) record.members.AddTail(static_cast<HObject*>(member));
}

int32_t ExportRepeatKind(const char* type) {
    if (type == nullptr) return -1;
    // The comparison is exact and case-sensitive: "2ndweek" gives 4, while "Week" matches no row
    // and gives -1.
    static const struct {
        const char* name;
        int32_t kind;
    } kKinds[] = {{"day", 0},     {"weekday", 9}, {"week", 1},     {"1stweek", 3}, {"2ndweek", 4},
                  {"3rdweek", 5}, {"4thweek", 6}, {"lastweek", 7}, {"month", 8}};
    for (const auto& k : kKinds) {
        if (std::strcmp(type, k.name) == 0) return k.kind;
    }
    return -1;
}

void GatherEventFields(uint32_t eventID, uint32_t oid, const HDate& date,
                       HEventExportFields& fields) {
    // The cast gives null both for a missing map and for an object of another class; the overload
    // below answers either with 501.
    GatherEventFields(dynamic_cast<HSharedCalendarMap*>(GetSharedCalendarMap()), eventID, oid,
                      date, fields);
}

void GatherEventFields(HSharedCalendarMap* map, uint32_t eventID, uint32_t oid,
                       const HDate& date, HEventExportFields& fields) {
    if (map == nullptr) HTHROW(HServerException, 501);
    HValue key;
    key.SetDate(date);
    auto* wrapper = static_cast<HCalendarWrapper*>(map->LookupItem(key, oid));
    HPersist* event = wrapper == nullptr ? nullptr : wrapper->GetEvent();
    if (event == nullptr) HTHROW(HServerException, 501);
    // Title, memo and members leave the system here: a private event goes
    // out only to those who may see it.
    CalendarLogicAccess::CheckPrivateEvent(event, false, 14304);
    // Reset only after the look-up and the privacy check, so those errors leave the caller's
    // fields alone. From here on nothing from an earlier event can remain; an error thrown further
    // down leaves the fields partly filled.
    fields = HEventExportFields();
    fields.banner = wrapper->GetValue("Banner").GetInt();
    fields.eventID = eventID;
    fields.stamp = HGetCurrentTime();
    fields.eventWord = Text(wrapper->GetValue("Event"));
    fields.detail = Text(wrapper->GetValue("Detail"));
    fields.memo = Text(wrapper->GetValue("Memo"));
    // "SetTime" is read first and "SetDate" second, so a valid date in "SetDate" wins. With 09:30
    // as a plain time in "SetTime" and 10 May as a date in "SetDate", the start becomes 10 May,
    // 09:30.
    TakeDateTime(wrapper->GetValue("SetTime"), fields.startDate, fields.startTime);
    TakeDateTime(wrapper->GetValue("SetDate"), fields.startDate, fields.startTime);
    TakeDateTime(wrapper->GetValue("EndTime"), fields.endDate, fields.endTime);
    fields.repeating = wrapper->GetValue("Regular").IsEmpty() ? 0 : 1;
    // A banner keeps the repeat kind -1 whatever its "Type" says; so does another event whose
    // "Type" is empty or not in the table.
    if (fields.banner == 0) {
        const std::string type = Text(wrapper->GetValue("Type"));
        if (!type.empty()) fields.repeatKind = ExportRepeatKind(type.c_str());
    }
    fields.repeatValue = wrapper->GetValue("Day").GetInt();
    // A limit counts only on a repeating event; without one, hasRepeatEnd stays 0 and the end date
    // stays unset.
    if (fields.repeating && !wrapper->GetValue("Limit").IsEmpty()) {
        fields.hasRepeatEnd = 1;
        fields.repeatEnd = wrapper->GetValue("LimitDate").GetDate();
    }
    fields.isPrivate = wrapper->GetValue("Private").GetInt() != 0 ? 1 : 0;
    // The empty test must come before the test for 0, since the two cases are reported with
    // different errors. A negative count is no error: the fields are complete except for the
    // member list, which stays empty.
    const HValue members = wrapper->GetValue("MembersCount");
    // No "Users" list at all: the event is not one the schedule made.
    if (members.IsEmpty()) HTHROW(HServerException, 501);
    if (members.GetInt() == 0) HTHROW(HQorinException, 14309);
    if (members.GetInt() < 0) return;
    HObject* list = wrapper->GetObject("Users");
    auto* vector = AsVector(list);
    if (vector == nullptr) HTHROW(HServerException, 501);
    HObject* users = GetGeneralSystem()->GetObject("Users");
    auto* collection = AsCollection(users);
    if (collection == nullptr) return;
    const int32_t count = vector->GetCount();
    // An ID of 0, an ID that is no longer in the user collection and an object that is not a
    // target are skipped without an error. With the list 5, 0, 8 and no user 8, only user 5 is
    // exported, so the result can be shorter than "MembersCount" or even empty.
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = vector->GetAt(i).GetDWord();
        HObject* user = id == 0 ? nullptr : collection->Lookup(id);
        auto* target = AsTarget(user);
        if (target != nullptr) fields.members.push_back(target);
    }
}

// The gathering step does not set loopKind, so the record gets its default of -1. Errors thrown
// while gathering pass through to the caller before anything is written to out.
int32_t ExportEventVCalendar(uint32_t eventID, uint32_t oid, const HDate& date, HString& out) {
    HEventExportFields fields;
    GatherEventFields(eventID, oid, date, fields);
    HVCalendarRecord record;
    FillVCalendarRecord(fields, record);
    return WriteVCalendar(record, out);
}

int32_t BuildEventLinkQuery(const HVCalendarRecordReader& reader, HString& out) {
    // Tested before the reader runs, so without a login nothing is parsed.
    HTarget* login = GetGeneralSystem()->GetLoginUser();
    if (login == nullptr) return 0;
    HEventExportFields fields;
    // An empty std::function has to be caught before the call, because calling it would throw
    // std::bad_function_call.
    if (!reader || !reader(fields)) return 0;
    if (!fields.startDate.IsValid()) return 0;
    HObject* group = login->GetRelation("Group");
    auto* stored = group == nullptr ? nullptr : static_cast<HPersist*>(group->QueryType(HTYPE_PERSIST));
    // A login user without a stored group is written as gid=0; this does not stop the link.
    const uint32_t gid = stored == nullptr ? 0 : stored->GetOID();
    HDate today;
    today.SetToday();
    // For user 12 in group 3, a repeating event on 7 May 2024 and 1 May as today, the text is
    // "id=12&gid=3&date=da.2024.5.7&bdate=da.2024.5.1&RP=1&bn=0". Only the year of bdate is padded
    // to four digits, and the flags are reduced to 0 or 1.
    out.Format("id=%d&gid=%d&date=da.%d.%d.%d&bdate=da.%04d.%d.%d&RP=%d&bn=%d",
               static_cast<int>(login->GetOID()), static_cast<int>(gid), fields.startDate.year,
               fields.startDate.month, fields.startDate.day, today.year, today.month, today.day,
               fields.repeating ? 1 : 0, fields.banner ? 1 : 0);
    return 1;
}

int32_t BuildEventLinkQuery(HVCalendarReader& reader, HString& out) {
    // Wraps the vCalendar reader as a callback, so both overloads share the checks and the format.
    // The callback holds the reader by reference, which is enough because it is used only during
    // this call.
    return BuildEventLinkQuery(
        [&reader](HEventExportFields& fields) {
            // A reader that is already parsed is used as it is; a failed parse makes the whole
            // function answer 0.
            if (!reader.IsParsed() && reader.Parse() == 0) return false;
            HVCalendarRecord record;
            if (reader.ExportRecord(record) == 0) return false;
            // Only the flags and the start are copied, since the query is built from nothing else
            // of the event.
            fields.banner = record.banner;
            fields.repeating = record.repeating;
            fields.startDate = record.startDate;
            fields.startTime = record.startTime;
            return true;
        },
        out);
}
