// Schedule alerts, follow notices and read marks over an in-memory Calendar
// database and per-user personal roots: who gets which alert file for a
// change (files read back by the independent alert reader), the import of
// those files into follow items through the schedule's handlers, the
// follow search window, recycling, the follow-notify list (also rendered
// by a page template and shown by headless chromium) and the strict reading
// of alert lines.

#include "QorinObject/Schedule/HScheduleAlerts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertHandlers.h"
#include "QorinObject/Notify/HAlertImport.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "QorinObject/Notify/HAlertWriters.h"
#include "QorinObject/Schedule/HCalendarFollowNotifyList.h"
#include "QorinObject/Schedule/HFollowNotifyItems.h"
#include "QorinObject/Schedule/HNotifyReadMarks.h"
#include "QorinObject/Schedule/HScheduleAlertHandlers.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "QorinObject/Schedule/ScheduleAccessSupport.h"
#include "QorinObject/Schedule/ScheduleCalendarSupport.h"
#include "QorinObject/Schedule/SchedulePersonalSupport.h"
#include "TestComponents.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HPageOutput.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HValues.h"
#include "script/HScript.h"
#include "script/HScriptVariables.h"

namespace {

namespace fs = std::filesystem;
using schedule_test::AccessSystem;

using schedule_test::kToday;
using schedule_test::PersonalSystem;

// The tests share one pattern: make an event, call a notify, import or record function, then look
// at the files, the write queue or the items it left behind. The helpers keep the set-up of the
// event out of those results.
class ScheduleAlertsTest : public PersonalCalendarTest {
protected:
    // A one-off event on the date, 10:00-11:00, with the members; the
    // alerts of its adding are dropped.
    uint32_t Event(const HDate& date, std::vector<uint32_t> users) {
        // The vector's buffer is handed over as pointer and count, with no facilities and no
        // partners. The member list may name the logged-in maker too, as most tests here do with
        // D.
        const uint32_t oid = AddSpotEvent(HDateTime(date, HTime(10, 0, 0)),
                                          HDateTime(date, HTime(11, 0, 0)), "Meeting", "room", "",
                                          false, users.data(), static_cast<int32_t>(users.size()),
                                          nullptr, 0, nullptr, 0);
        // Without this reset the alerts queued by the adding would still be waiting, and a later
        // Commit would write them beside those of the call under test, so the exact file lists
        // would not match.
        GetAlertManager().Reset();
        return oid;
    }
    // Start goes in before end, and the hours are the same as in Event(), so the keys describe an
    // event whose time did not move. A test that passes them changes nothing but the member list,
    // if anything.
    void Keys(HValues& keys, const HDate& date) {
        HValue s, e;
        s.SetDateTime(HDateTime(date, HTime(10, 0, 0)));
        e.SetDateTime(HDateTime(date, HTime(11, 0, 0)));
        keys.Add(s);
        keys.Add(e);
    }
    // Rewrites the stored list in place, past the functions that change events, so no alert comes
    // from this step. The event must exist and already hold a "Users" list, because the pointers
    // are used unchecked.
    void SetUsers(uint32_t oid, std::vector<uint32_t> users) {
        HObject* event = db.Load(oid);
        auto* list = static_cast<HValues*>(event->GetObject("Users"));
        list->RemoveAll();
        for (uint32_t id : users) list->Add(HValue(static_cast<int32_t>(id)));
    }
    // Looks the item up by event ID with an empty date. Null means there is no follow item for the
    // event, which several tests expect.
    HObject* Item(uint32_t eventID) { return FindFollowItem(eventID, HDate(), false); }
};

// Members go from {B, C, D} to {C, E, D}, and the file prefix shows how a person was affected: B
// dropped out and gets "ed", E came in and gets "ee", C stayed and gets "em". D stayed as well but
// gets "et".
TEST_F(ScheduleAlertsTest, RecipientsOfAChange) {
    REQUIRE_COMPONENT(test_components::HavePython() && !SourceDir().empty(), "python3");
    const HDate day(2031, 6, 3);
    const uint32_t oid = Event(day, {B, C, D});
    SetUsers(oid, {C, E, D});
    HValues keys(nullptr);
    Keys(keys, day);
    // The notify call finds who came and who went by setting this old list against the one now
    // stored in the event, so SetUsers has to run before it.
    const uint32_t previous[] = {B, C, D};
    EXPECT_EQ(NotifyEventChange(map, oid, &keys, previous, 3, false), 1);
    // Files are looked for only after Commit; until then the alerts wait in the manager's write
    // queue.
    GetAlertManager().Commit();
    // A file name is the two-letter prefix, the module name and the event's object ID, so one
    // event gives a person a predictable name for each kind of alert.
    const std::string suffix = "-Calendar-" + std::to_string(oid) + ".msg";
    EXPECT_EQ(Files(B), (std::vector<std::string>{"ed" + suffix}));
    EXPECT_EQ(Files(E), (std::vector<std::string>{"ee" + suffix}));
    EXPECT_EQ(Files(C), (std::vector<std::string>{"em" + suffix}));
    EXPECT_EQ(Files(D), (std::vector<std::string>{"et" + suffix}));

    const std::string text = Read(C, "em" + suffix);
    EXPECT_NE(text.find("action=event_modify\n"), std::string::npos) << text;
    EXPECT_NE(text.find("AppName=Calendar\nDBType=\nDBKey=\nOID=" + std::to_string(oid) + "\n"),
              std::string::npos) << text;
    // The handler tests below build their records with the same 23 lines; a change of this count
    // has to be carried over to them.
    EXPECT_NE(text.find("lines=23"), std::string::npos) << text;
    const size_t first = text.find("extra=");
    ASSERT_NE(first, std::string::npos);
    // 21 characters cover "extra=" (6), "da.2031.6.3" (11), the line break and "ext". This checks
    // that the date is the first extra line, that month and day have no leading zeros, and that
    // another extra line follows at once.
    EXPECT_EQ(text.substr(first, 21), "extra=da.2031.6.3\next") << text;
    // Searching from the end picks the last stamp line. The digits begin 9 characters on, after
    // "extra=ts.", and stoll stops at the line break. A few seconds of tolerance allow for the
    // clock moving during the test.
    const size_t ts = text.rfind("extra=ts.");
    ASSERT_NE(ts, std::string::npos) << text;
    EXPECT_NEAR(std::stoll(text.substr(ts + 9)), kToday, 5);

    // The notice lists: E's new entry, C's entry of the change.
    HObject* entry = FindNotifyItem(GetOrCreateRelation(GetUserCalendar(E), "NotifyEvents", 2,
                                                        "Profile", "CalendarNotifyList"), oid);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->GetValue("Type").GetText(), "Entry");
    EXPECT_EQ(entry->GetValue("EID").GetDWord(), oid);
    EXPECT_TRUE(entry->GetValue("Date").GetDate() == day);
    EXPECT_NEAR(entry->GetValue("TimeStamp").GetInt(), kToday, 5);
    // GetInt would give the same number for a plain integer, so the stored type is checked
    // separately.
    EXPECT_EQ(entry->GetValue("TimeStamp").GetType(), HValue::TYPE_TIMESTAMP);
    HObject* kept = FindNotifyItem(GetOrCreateRelation(GetUserCalendar(C), "NotifyEvents", 2,
                                                       "Profile", "CalendarNotifyList"), oid);
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept->GetValue("Type").GetText(), "Modify");
    // C stayed a member, so the entry is a "Modify", and these three fields have to be filled in
    // it.
    for (const char* name : {"Title", "Regular", "SetTime"}) {
        EXPECT_FALSE(kept->GetValue(name).IsEmpty()) << name;
    }
    EXPECT_EQ(kept->GetValue("MID").GetDWord(), D) << "the event's creator changed nothing yet";
}

// Here the stored members equal the previous ones, so B, C and D are all people who stayed, and
// the setting or the date alone decides whether an alert is written.
TEST_F(ScheduleAlertsTest, SettingsAndPastEventsSilenceAlerts) {
    const HDate day(2031, 6, 3);
    const uint32_t oid = Event(day, {B, C, D});
    // C's "Notify" object names "Entry" and "Delete" but not "Modify". Once the object exists, a
    // kind missing from it counts as switched off.
    HObject* notify = db.CreateObject("Object");
    ASSERT_EQ(GetUserCalendar(C)->SetObject("Notify", notify), 1);
    notify->SetInt("Entry", 1);
    notify->SetInt("Delete", 1);
    HValues keys(nullptr);
    Keys(keys, day);
    const uint32_t previous[] = {B, C, D};
    NotifyEventChange(map, oid, &keys, previous, 3, false);
    GetAlertManager().Commit();
    EXPECT_EQ(Files(C).size(), 0u) << "no \"Modify\": no change alerts";
    // This test sets no "Notify" object for B, and B's alert still goes out, so the silence is C's
    // own and does not stop the change from being announced to others.
    EXPECT_EQ(Files(B).size(), 1u);

    // An event that ended yesterday: no files at all.
    const HDate past(2031, 5, 31);
    // Event() empties the queue again, so what is counted at the end can come only from the two
    // calls below.
    const uint32_t old = Event(past, {B, C, D});
    HValues pastKeys(nullptr);
    Keys(pastKeys, past);
    NotifyEventChange(map, old, &pastKeys, previous, 3, false);
    NotifyOccurrenceDelete(map, old, DateValue(past));
    // The queue is checked instead of the files because nothing is committed after these calls; an
    // alert wrongly made would still be sitting in it.
    EXPECT_EQ(GetAlertManager().GetWriteQueue().GetCount(), 0);
}

TEST_F(ScheduleAlertsTest, ImportedAlertsBecomeOneFollowItem) {
    const HDate day(2031, 6, 3);
    const uint32_t oid = Event(day, {B, C, D});
    HValues keys(nullptr);
    Keys(keys, day);
    const uint32_t previous[] = {B, C, D};
    NotifyEventChange(map, oid, &keys, previous, 3, false);
    GetAlertManager().Commit();

    // The import works for the logged-in user, so C has to be logged in before it; C's single "em"
    // file is then the one alert counted.
    Login(C);
    ImportAlertFiles("Calendar");
    EXPECT_EQ(GetImportedAlertCount(), 1);
    EXPECT_EQ(personal->personal[C]->GetObject("PrivateAlert"), nullptr) << "consumed";
    HObject* item = Item(oid);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->GetValue("Type").GetText(), "event_modify");
    EXPECT_TRUE(item->GetValue("Date").GetDate() == day);
    // The stamp that came through the file is the baseline for the comparisons below, which try
    // the same value, one second less and 100 seconds more.
    const int32_t stamp = item->GetValue("TimeStamp").GetInt();
    EXPECT_EQ(AsCollection(GetFollowNotifyEvents())->GetCount(), 1);

    // Straight through the handler: equal stamp applies, older is ignored.
    auto alert = [&](const char* action, int32_t ts, const char* title) {
        HInternalAlertData record;
        for (int i = 1; i <= 23; ++i) record.lines.AddTail(HString(""));
        auto set = [&](int line, const std::string& text) {
            record.lines.GetAt(record.lines.FindIndex(line - 1)) = text.c_str();
        };
        set(1, action);
        set(5, std::to_string(oid));
        set(10, "Someone");
        set(11, std::to_string(ts));
        set(12, title);
        set(17, "da.2031.6.3");
        set(23, "ts." + std::to_string(ts));
        return OnEventModifyAlert(&record, nullptr, 0, 1);
    };
    EXPECT_EQ(alert("event_modify", stamp, "Equal"), 1);
    EXPECT_STREQ(Item(oid)->GetValue("Title").GetText(), "Equal");
    // The answer is 1 for an ignored alert as well, so the return value does not tell whether
    // anything was applied. The unchanged title does.
    EXPECT_EQ(alert("event_modify", stamp - 1, "Older"), 1);
    EXPECT_STREQ(Item(oid)->GetValue("Title").GetText(), "Equal");
    // Seen at or after the change: only "SkipNotify".
    MarkEventRead(DateValue(day), oid);
    EXPECT_EQ(alert("event_modify", stamp, "Seen"), 1);
    // The title stays "Equal" although the stamp is the same as the one applied before: the read
    // mark now decides, and the item's text is left alone.
    EXPECT_STREQ(Item(oid)->GetValue("Title").GetText(), "Equal");
    EXPECT_EQ(Item(oid)->GetValue("SkipNotify").GetInt(), 1);
    // A follow in capitals is a follow.
    EXPECT_EQ(alert("EVENT_FOLLOW", stamp + 100, "F"), 1);
    // The type is stored in the spelling it arrived with. After this newer follow "SkipNotify" is
    // back at 0, so the notice counts as unseen again.
    EXPECT_STREQ(Item(oid)->GetValue("Type").GetText(), "EVENT_FOLLOW");
    EXPECT_EQ(Item(oid)->GetValue("SkipNotify").GetInt(), 0);
    // Five alerts and one import for the same event still leave one item, since a later alert
    // updates the item found by its event ID.
    EXPECT_EQ(AsCollection(GetFollowNotifyEvents())->GetCount(), 1);
}

// A record that is otherwise complete gets one bad line per case, and no follow item may result.
TEST_F(ScheduleAlertsTest, MalformedLinesDropTheAlert) {
    const uint32_t oid = Event(HDate(2031, 6, 3), {C, D});
    struct Case {
        int line;
        const char* text;
    } cases[] = {{5, "12x"}, {5, "0"}, {17, ""}, {17, "da.2031.2.30"}, {17, "2031.6.3"},
                 {23, "ts.abc"}, {23, "99"}, {20, "one"}};
    for (const Case& c : cases) {
        // The record is built afresh for each case and the bad line is written last, over the good
        // value, so the alert can fail only for that one line.
        HInternalAlertData record;
        for (int i = 1; i <= 23; ++i) record.lines.AddTail(HString(""));
        auto set = [&](int line, const std::string& text) {
            record.lines.GetAt(record.lines.FindIndex(line - 1)) = text.c_str();
        };
        set(1, "event_entry");
        set(5, std::to_string(oid));
        set(17, "da.2031.6.3");
        set(23, "ts.100");
        set(c.line, c.text);
        // A dropped alert is answered with 1 just like an applied one, so the check for an item
        // below is the one that matters. The event is shared by the cases, so an item let through
        // once would fail the later cases too.
        EXPECT_EQ(OnEventEntryAlert(&record, nullptr, 0, 1), 1) << c.line << c.text;
        EXPECT_EQ(Item(oid), nullptr) << c.line << " " << c.text;
    }
    // The terminate handler takes a different record class from the other handlers, one with no
    // alert lines set here, and still has to answer 1.
    HExternalDeleteAlertData external;
    EXPECT_EQ(OnEventTerminateAlert(&external, nullptr, 0, 1), 1);
    AlertHandlerRow row;
    InitScheduleAlertHandlers(&row);
    EXPECT_STREQ(row.name.GetText(), "Calendar");
    // Slots 3 and 6 of the handler row stay null, so code that calls through the row must be ready
    // for an empty slot.
    EXPECT_EQ(row.handlers[3], nullptr);
    EXPECT_EQ(row.handlers[6], nullptr);
    EXPECT_EQ(row.handlers[5], &OnEventTerminateAlert);
}

// The notice's date is 1 June. The event is searched from that day on: June adds 30 days and July
// 31, so 1 August is day 61 and is found, while 2 August is day 62 and is not.
TEST_F(ScheduleAlertsTest, FollowSearchWindowAndRecycling) {
    FollowNotice n;
    n.date = HDate(2031, 6, 1);
    n.action = "event_entry";
    n.stamp = 100;
    const uint32_t in = Event(HDate(2031, 8, 1), {C, D});   // 61 days on
    const uint32_t out = Event(HDate(2031, 8, 2), {C, D});  // 62 days on
    n.eventID = in;
    RecordFollowEntry(n);
    ASSERT_NE(Item(in), nullptr);
    // The item takes the date on which the event was found, not the date given in the notice.
    EXPECT_TRUE(Item(in)->GetValue("Date").GetDate() == HDate(2031, 8, 1));
    n.eventID = out;
    RecordFollowEntry(n);
    EXPECT_EQ(Item(out), nullptr);

    // Yesterday stays; the day before is recycled and its object reused.
    const uint32_t y = Event(HDate(2031, 6, 1), {C, D});
    const uint32_t yy = Event(HDate(2031, 6, 1), {C, D});
    n.eventID = y;
    RecordFollowEntry(n);
    n.eventID = yy;
    RecordFollowEntry(n);
    // The ID has to be taken now, because once the item is recycled Item(yy) finds nothing.
    const uint32_t reusedID = Item(yy)->GetOID();
    // The items are aged by hand after they were recorded. Today is 1 June in this test, so 31 May
    // is yesterday and 30 May is the day before.
    Item(y)->SetValue("Date", DateValue(HDate(2031, 5, 31)));
    Item(yy)->SetValue("Date", DateValue(HDate(2031, 5, 30)));
    const uint32_t next = Event(HDate(2031, 6, 2), {C, D});
    n.eventID = next;
    // Recording another notice is what sets off the recycling, and the new item then takes over
    // the object just freed, as the equal ID shows.
    RecordFollowEntry(n);
    EXPECT_NE(Item(y), nullptr);
    EXPECT_EQ(Item(yy), nullptr);
    EXPECT_EQ(Item(next)->GetOID(), reusedID);
    EXPECT_EQ(Item(next)->GetValue("SkipNotify").GetInt(), 0);
}

// Stamps are made out of order, at 10, 12 and 11 o'clock, so neither the order of creation nor its
// reverse would pass: the list has to sort by stamp, giving the second, third and first event.
TEST_F(ScheduleAlertsTest, FollowNotifyListOrderAndCount) {
    FollowNotice n;
    n.date = HDate(2031, 6, 1);
    n.action = "event_fix";
    const int32_t base = HDateTime(2031, 6, 1, 10, 0, 0).GetTimeT();
    std::vector<uint32_t> ids;
    for (int hour : {10, 12, 11}) {
        ids.push_back(Event(HDate(2031, 6, 1), {C, D}));
        // Adding marked it read by its maker; this user has not seen it.
        ClearEventRead(DateValue(HDate(2031, 6, 1)), ids.back());
        n.eventID = ids.back();
        n.stamp = base + (hour - 10) * 3600;
        RecordFollowFix(n);
    }
    Item(ids[2])->SetValue("Date", DateValue(HDate(2031, 5, 31)));  // yesterday: listed only
    // The count is asked before the iteration in one pass and only after it in the other, with a
    // fresh list each time, so neither order of use may disturb the other.
    for (bool countFirst : {true, false}) {
        HCalendarFollowNotifyList list;
        if (countFirst) {
            // Three rows are listed but two are counted, because the item moved to yesterday is
            // shown without adding to the count.
            EXPECT_EQ(list.GetValue("DataCount").GetInt(), 2);
        }
        std::vector<uint32_t> order;
        HIterator* it = list.GetIterator();
        while (it->HasNext()) order.push_back(it->GetNext()->GetValue("EID").GetDWord());
        EXPECT_EQ(order, (std::vector<uint32_t>{ids[1], ids[2], ids[0]}));
        // Going past the last row throws instead of returning null, so callers have to ask HasNext
        // first.
        EXPECT_THROW(it->GetNext(), HInvalidArgumentException);
        EXPECT_EQ(list.GetValue("DataCount").GetInt(), 2) << "asked after iterating";
    }
    MarkEventRead(DateValue(HDate(2031, 6, 1)), ids[0]);  // read after its change
    HCalendarFollowNotifyList list;
    // Of the two that counted, ids[0] is now read and ids[1] is left; ids[2] was out of the count
    // already.
    EXPECT_EQ(list.GetValue("DataCount").GetInt(), 1);
    EXPECT_TRUE(GetEventReadTime(ids[1]).IsEmpty());

    // With nobody logged in the list is simply empty and raises no error.
    system->SetLoginUser(nullptr);
    HCalendarFollowNotifyList none;
    EXPECT_EQ(none.GetIterator()->HasNext(), 0);
}

// Clearing answers 1 when a mark was there to remove and 0 otherwise, and asking for marks that do
// not exist must not create the object that holds them.
TEST_F(ScheduleAlertsTest, ReadMarks) {
    EXPECT_EQ(ClearEventRead(DateValue(HDate(2031, 6, 1)), 5), 0);
    EXPECT_EQ(GetEventReadTimes(), nullptr) << "nothing created";
    EXPECT_EQ(MarkLoginUserNotifyRead(0), nullptr);
    const uint32_t oid = Event(HDate(2031, 6, 3), {C, D});
    MarkEventRead(DateValue(HDate(2031, 6, 3)), oid);
    EXPECT_EQ(GetEventReadTime(oid).GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(ClearEventRead(DateValue(HDate(2031, 6, 3)), oid), 1);
    EXPECT_TRUE(GetEventReadTime(oid).IsEmpty());

    // Looking at one candidate of a temporary event marks all three.
    std::vector<uint32_t> candidates;
    for (int day : {4, 5, 6}) candidates.push_back(Event(HDate(2031, 6, day), {C, D}));
    for (uint32_t id : candidates) {
        HObject* event = db.Load(id);
        event->SetInt("Temporary", 1);
        auto* list = static_cast<HValues*>(db.CreateObject("Items"));
        ASSERT_EQ(event->SetObject("TempEvents", list), 1);
        // Each candidate's list names all three events, itself included, which is how a mark on
        // one reaches the others.
        for (uint32_t other : candidates) list->Add(HValue(static_cast<int32_t>(other)));
        // Adding an event marks it read for its maker, so the marks are cleared here; otherwise
        // the check after MarkEventRead would pass on the old ones.
        ClearEventRead(HValue(), id);
    }
    // The mark carries the request's time, not the clock's.
    HSetCurrentTime(kToday + 600);
    MarkEventRead(DateValue(HDate(2031, 6, 5)), candidates[1]);
    for (uint32_t id : candidates) {
        EXPECT_EQ(GetEventReadTime(id).GetInt(), GetScheduleRequestTime()) << id;
    }
    // Clearing works through the candidates as marking does: removing the mark of the first one
    // removes all three.
    EXPECT_EQ(ClearEventRead(DateValue(HDate(2031, 6, 4)), candidates[0]), 1);
    for (uint32_t id : candidates) EXPECT_TRUE(GetEventReadTime(id).IsEmpty()) << id;

    // Notice list purge: only leading members before yesterday.
    HObject* relation = GetLoginUserNotifyEvents();
    HObject* recycles = GetOrCreateRelation(GetUserCalendar(D), "Recycled", 2, "Back", "Relation");
    // The notices are added as 29 May, 1 June, 28 May. The purge takes 29 May off the front and
    // stops at 1 June, so 28 May stays behind it although it is older: two remain and one is
    // recycled.
    for (int day : {29, 1, 28}) {
        HObject* item = NewEvent();
        item->SetValue("Date", DateValue(day == 1 ? HDate(2031, 6, 1) : HDate(2031, 5, day)));
        item->SetInt("EID", day);
        AsCollection(relation)->Add(item);
    }
    PurgeOldNotifyItems(relation, recycles);
    EXPECT_EQ(AsCollection(relation)->GetCount(), 2);
    EXPECT_EQ(AsCollection(recycles)->GetCount(), 1);
    // The lookup needs both the date and the event ID; with an empty date it gives 0 even though
    // an entry with that event ID exists.
    EXPECT_EQ(FindNotifyItemID(HDate(2031, 6, 1), 1), AsCollection(relation)->GetHead()->GetOID());
    EXPECT_EQ(FindNotifyItemID(HDate(), 1), 0u);
    HObject* marked = MarkLoginUserNotifyRead(1);
    ASSERT_NE(marked, nullptr);
    HRecord* read = AsRecord(GetPersonalCalendar()->GetObject("Read"));
    ASSERT_NE(read, nullptr);
    // The read time is filed under the object ID of the notice entry, not under the event's ID.
    EXPECT_EQ(read->GetItem(marked->GetOID()).GetType(), HValue::TYPE_TIMESTAMP);
}

// The list rendered by a page template and loaded in headless chromium: rows
// newest first, the count written after the rows, a title with markup shown
// as text.
TEST_F(ScheduleAlertsTest, FollowNotifyListShownByChromium) {
    FollowNotice n;
    n.date = HDate(2031, 6, 1);
    n.action = "event_fix";
    const int32_t base = HDateTime(2031, 6, 1, 10, 0, 0).GetTimeT();
    const char* titles[] = {"<i>ten</i>", "noon & after", "eleven"};
    int k = 0;
    for (int hour : {10, 12, 11}) {
        const uint32_t id = Event(HDate(2031, 6, 1), {C, D});
        ClearEventRead(DateValue(HDate(2031, 6, 1)), id);
        n.eventID = id;
        n.title = titles[k++];
        n.stamp = base + (hour - 10) * 3600;
        RecordFollowFix(n);
        // The title is set on the item directly, so the markup under test is certain to be in the
        // row whatever was copied from the notice.
        Item(id)->SetValue("Title", HValue(n.title));
    }
    // The page's script packs the result into its title: the number of i elements, the rows joined
    // by semicolons and the count. An unescaped "<i>ten</i>" would become an element and make the
    // first number 1.
    const std::string text =
        "<html><head><title>follow</title><script>\n"
        "addEventListener('DOMContentLoaded', () => {\n"
        "  const rows = Array.from(document.querySelectorAll('#rows li'), e => e.textContent);\n"
        "  document.title = [document.getElementsByTagName('i').length, rows.join(';'),\n"
        "    document.getElementById('count').textContent].join('|');\n"
        "});\n"
        "</script></head><body><ul id=\"rows\">\n"
        "'for each $f in $follow\n"
        "<li>$f.Title</li>\n"
        "'next\n"
        "</ul><p id=\"count\">$follow.DataCount</p></body></html>\n";
    const std::string templateFile = root_ + "/follow.html";
    std::ofstream(templateFile, std::ios::binary) << text;
    HCalendarFollowNotifyList list;
    // Script engine and page output are single shared instances, so the engine is reset before and
    // after the run, and the capture buffer is cleared first to keep earlier output out of the
    // page.
    HScript::Instance().Reset();
    HStdioFile file;
    ASSERT_TRUE(file.Open(templateFile.c_str(), HFile::ModeRead | HFile::TypeText));
    HScript::Instance().Load(&file);
    file.Close();
    SetVariableObject("follow", &list);
    HPageOutput::Instance().SetCapture(true);
    HPageOutput::Instance().ClearCaptured();
    HScript::Instance().Run();
    const std::string page = HPageOutput::Instance().TakeCaptured().GetText();
    HPageOutput::Instance().SetCapture(false);
    HScript::Instance().Reset();

    // Chromium is asked for only after capture is off and the engine is reset, so leaving the test
    // at this point does not leave the shared instances in a changed state.
    REQUIRE_COMPONENT(test_components::HaveChromium(), "chromium");
    const std::string pageFile = root_ + "/page.html";
    std::ofstream(pageFile, std::ios::binary) << page;
    std::string dom;
    ASSERT_TRUE(test_components::ChromiumDom(pageFile, root_, &dom)) << "chromium did not finish";
    // The dump is markup again, so the title's text appears escaped. The count is 3 here because
    // no item was read or moved to yesterday.
    EXPECT_NE(dom.find("<title>0|noon &amp; after;eleven;&lt;i&gt;ten&lt;/i&gt;|3</title>"),
              std::string::npos)
        << page << dom;
}

}  // namespace
