/*
 * Creates, changes, deletes and re-scopes reports, taking their content from the login user's
 * draft. A report is mirrored in other places: the report calendar, address card links, users'
 * received and sent lists, notifications and possibly a schedule event. Creating and modifying
 * therefore write the report's own values and lists first and distribute to the subscribers last,
 * while deletion undoes the outside traces before the object goes. "Subscribes" decides who is
 * notified; "Members" and "Notify" also decide who may read a private report. Rights are checked
 * mostly for web requests, since a command-line run passes IsFromPage checks.
 */
#include "QorinObject/Report/HReportOperations.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "QorinObject/Address/HAddressReportLinks.h"
#include "QorinObject/Report/HReportDrafts.h"
#include "QorinObject/Report/HReportInt.h"
#include "QorinObject/Report/HReportModel.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Schedule/CalendarLogicAccess.h"
#include "QorinObject/Schedule/HEventEntry.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

using namespace report_int;

namespace {

// An empty source value removes the target's value, so a field cleared in the draft is cleared in
// the report too. The value is copied before it is stored, because GetValue only lends a
// reference.
void CopyValue(HObject* source, HObject* target, const char* name) {
    const HValue& value = source->GetValue(name);
    if (value.IsEmpty()) {
        target->RemoveValue(name);
    } else {
        target->SetValue(name, HValue(value));
    }
}

// For operations that cannot go on without the report. DeleteReport uses FindReport instead,
// because a missing report is no error there.
HObject* RequireReport(uint32_t reportID) {
    HObject* report = FindReport(reportID);
    if (report == nullptr) throw HServerException(501);
    return report;
}

// Only a user who may read the report changes it from a page.
void CheckReadable(HObject* report) {
    if (IsFromPage() && !IsReadableReport(report)) throw HServerException(10103);
}

void StampEditor(HObject* report) {
    report->SetValue("EID", IntValue(LoginUserID()));
    report->SetValue("Editor", LoginUserName());
    report->SetValue("ETime", RequestTime());
}

// A new "Object" at the tail of the report's list.
HObject* AppendEntry(HObject* report, const char* list) {
    HObject* set = GetOrCreateChild(report, list, HTYPE_COLLECTION, "List");
    HObject* entry = NewObjectOfClass("Object", set);
    // An Add result of 0 counts as failure just like a null object, so callers can fill the
    // returned entry without a check.
    if (entry == nullptr || RequireCollection(set)->Add(entry) == 0) {
        throw HServerException(502);
    }
    return entry;
}

// Moves the draft's file entry onto a new report entry; its ID, or 0 when
// the draft has no such entry. The draft loses the entry and the item.
uint32_t TakeDraftFile(HObject* draft, HObject* report, uint32_t itemID) {
    HRecord* draftItems = RequireRecord(draft);
    const uint32_t draftEntryID = draftItems->GetItem(itemID).GetDWord();
    HObject* draftEntry = FindFileEntry(draft, draftEntryID);
    if (draftEntry == nullptr) return 0;
    // The new entry has to exist before the move is queued, as its ID names the move's
    // destination. For example, draft entry 30 may become report entry 41, and 41 is what the
    // caller stores in the form item.
    HObject* entry = NewFileEntry(FilesOf(report), HValue(draftEntry->GetValue("FileName")));
    MovePersonalToReport(draftEntryID, entry->GetOID());
    // The data file goes with the move: no deletion is queued for it.
    RemoveFileEntry(draft, draftEntryID);
    draftItems->RemoveItem(itemID);
    return entry->GetOID();
}

// The IDs under one name of each entry of a report's child list.
std::vector<uint32_t> EntryIDs(HObject* report, const char* list, const char* name) {
    std::vector<uint32_t> ids;
    HCollection* entries = AsCollection(report->GetObject(list));
    // A missing list gives a null iterator and so an empty result.
    for (HIterator* it = entries == nullptr ? nullptr : entries->GetIterator();
         it != nullptr && it->HasNext();) {
        if (HObject* entry = it->GetNext()) ids.push_back(entry->GetValue(name).GetDWord());
    }
    return ids;
}

std::vector<uint32_t> MemberIDs(HObject* report) { return EntryIDs(report, "Members", "UID"); }

std::vector<uint32_t> CompanyIDs(HObject* report) { return EntryIDs(report, "Companies", "CID"); }

// Drops a user who may no longer read a private report: subscription,
// notification and received entry. A subscriber whose user was deleted
// loses only the subscription: there is no report user to clean up, and
// asking for one would fail the whole change.
void DropReader(HObject* report, uint32_t userID) {
    ValueList(report, "Subscribes")->RemoveEqual(IntValue(userID));
    if (FindUser(userID) == nullptr) return;
    RemoveReportNotification(userID, report->GetOID());
    RemoveReceivedReport(userID, report->GetOID());
}

// With existingOnly, subscribers whose user was deleted are left in the list; without it they are
// tested like the others and lose their subscription. The IDs are gathered first and dropped
// afterwards, so the changes to "Subscribes" do not touch the list being examined.
void DropNonReaders(HObject* report, bool existingOnly) {
    std::vector<uint32_t> drop;
    for (uint32_t uid : IDsOf(AsVector(report->GetObject("Subscribes")))) {
        if (existingOnly && FindUser(uid) == nullptr) continue;
        if (!IsReportReader(report, uid)) drop.push_back(uid);
    }
    for (uint32_t uid : drop) DropReader(report, uid);
}

// Strikes one occurrence and leaves the rest: 3 struck from 3, 5, 3 leaves 5, 3. An ID that is not
// there changes nothing.
void StrikeFirst(std::vector<uint32_t>& ids, uint32_t id) {
    auto at = std::find(ids.begin(), ids.end(), id);
    if (at != ids.end()) ids.erase(at);
}

// The event object behind a calendar item wrapper.
HObject* InnerEvent(HObject* wrapper) {
    HObject* inner = wrapper == nullptr ? nullptr : wrapper->GetObject("Inner");
    // A wrapper without an "Inner" object is taken as the event itself; null stays null, so
    // FindEvent reports a missing event as null.
    return inner != nullptr ? inner : wrapper;
}

// The date is part of the lookup, as the calendar is searched by a date key together with the
// event ID. ReleaseReport has no such date and loads the event by ID alone.
HObject* FindEvent(uint32_t eventID, const HDate& date) {
    HValue key;
    key.SetDate(date);
    return InnerEvent(FindCalendarEvent(GetSharedCalendarMap(), key, eventID));
}

// A private event is seen only by its registrant, its members and the
// members of its groups; nobody else writes a report for it.
void CheckEventReadable(HObject* event) {
    if (!IsFromPage()) return;
    // The schedule side throws its own exception type; it is turned into the HServerException that
    // the other report checks raise, with the same code 10103.
    try {
        CalendarLogicAccess::CheckPrivateEvent(event, false, 10103);
    } catch (const HQorinException&) {
        throw HServerException(10103);
    }
}

// Brings the "Companies" entries and the address cards' links in line with the draft. With old
// companies 4 and 5, draft companies 5 and 6 and the same date, the link of 4 is removed, that of
// 5 stays and 6 gets a new one. The entries themselves are rebuilt from scratch, which also
// refreshes the stored names.
void CompanyLinks(HObject* report, HObject* draft, const HDate& date, bool dateChanged) {
    const uint32_t reportID = report->GetOID();
    HVector* wanted = AsVector(draft->GetObject("Companies"));
    // Must run before RemoveAll below: the old entries are the record of which cards were linked.
    for (uint32_t cid : CompanyIDs(report)) {
        if (!Holds(wanted, cid)) RemoveAddressReportLink(cid, reportID);
    }
    if (HCollection* companies = AsCollection(report->GetObject("Companies"))) {
        companies->RemoveAll();
    }
    for (uint32_t cid : IDsOf(wanted)) {
        HObject* card = FindCard(cid);
        if (card == nullptr) continue;
        HObject* entry = AppendEntry(report, "Companies");
        entry->SetValue("CID", IntValue(cid));
        entry->SetValue("Name", HValue(card->GetValue("LongName")));
        // A link is added with the report's date, so after a date change the old one is taken away
        // and the test below then adds it under the new date.
        if (dateChanged) RemoveAddressReportLink(cid, reportID);
        if (FindAddressReportLink(cid, reportID) == nullptr) {
            AddAddressReportLink(cid, date, reportID);
        }
    }
}

}  // namespace

// Builds a report from the draft and hands it to its readers. The writer and time come from the
// caller, so they need not be the login user and the present moment; a null writerName is stored
// as empty text. Failing to add the report raises 502 before any of its values are written.
uint32_t CreateReport(uint32_t writerID, const char* writerName, const HValue& time,
                      bool isPrivate) {
    HObject* draft = GetDraftReport();
    HObject* reports = GetReports();
    HObject* report = NewObjectOfClass("Report", reports);
    if (report == nullptr || RequireCollection(reports)->Add(report) == 0) {
        throw HServerException(502);
    }
    const uint32_t reportID = report->GetOID();
    const HValue name(writerName == nullptr ? "" : writerName);
    report->SetValue("CTime", time);
    report->SetValue("MTime", time);
    report->SetValue("UID", IntValue(writerID));
    report->SetValue("MID", IntValue(writerID));
    report->SetValue("Creator", name);
    report->SetValue("Modifier", name);
    CopyValue(draft, report, "Group");
    // "Version" starts out equal to "CTime" and "MTime"; ModifyReport later renews it.
    report->SetValue("Version", time);
    if (isPrivate) report->SetValue("Private", HValue(1));

    CopyValue(draft, report, "Subject");
    CopyValue(draft, report, "SetDate");
    // Files the report under its "SetDate". ModifyReport needs this same key to move the entry
    // when the date changes.
    if (HMap* calendar = AsMap(GetReportCalendar())) {
        calendar->Add(HValue(draft->GetValue("SetDate")), report);
    }
    if (!IsFixedFieldDisabled("Time")) {
        CopyValue(draft, report, "SetTime");
        CopyValue(draft, report, "EndTime");
    }
    if (!IsFixedFieldDisabled("Partner")) CopyValue(draft, report, "Partner");

    HRecord* items = RequireRecord(report);
    HRecord* draftItems = RequireRecord(draft);
    for (HObject* item : FormItems()) {
        if (item->GetValue("Disable").GetInt() != 0) continue;
        const uint32_t itemID = item->GetOID();
        if (!IsFileItem(item)) {
            // Ordinary items are copied and stay in the draft, while file items are moved out of
            // it. A file item without a draft file is left unset in the report.
            items->SetItem(itemID, HValue(draftItems->GetItem(itemID)));
        } else if (const uint32_t entryID = TakeDraftFile(draft, report, itemID)) {
            items->SetItem(itemID, IntValue(entryID));
        }
    }

    HVector* subscribes = ValueList(report, "Subscribes");
    // The writer subscribes first, then members and notified users, without repeats: writer 7,
    // members 7 and 9, notify 9 and 12 give 7, 9, 12.
    AddOnce(subscribes, writerID);
    for (uint32_t uid : IDsOf(AsVector(draft->GetObject("Members")))) {
        HObject* user = FindUser(uid);
        // The draft may still name users who no longer exist; they are left out of the report.
        if (user == nullptr) continue;
        HObject* entry = AppendEntry(report, "Members");
        entry->SetValue("UID", IntValue(uid));
        entry->SetValue("Name", HValue(user->GetValue("Name")));
        AddOnce(subscribes, uid);
    }
    const HDate date = report->GetValue("SetDate").GetDate();
    for (uint32_t cid : IDsOf(AsVector(draft->GetObject("Companies")))) {
        HObject* card = FindCard(cid);
        if (card == nullptr) continue;
        HObject* entry = AppendEntry(report, "Companies");
        entry->SetValue("CID", IntValue(cid));
        entry->SetValue("Name", HValue(card->GetValue("LongName")));
        AddAddressReportLink(cid, date, reportID);
    }
    HVector* notify = ValueList(report, "Notify");
    for (uint32_t uid : IDsOf(AsVector(draft->GetObject("Notify")))) {
        if (FindUser(uid) == nullptr) continue;
        AddOnce(notify, uid);
        AddOnce(subscribes, uid);
    }
    // Writer ID 0 stands for no user, so there are no received or sent lists to fill.
    if (writerID != 0) {
        MoveReportToReceivedHead(writerID, report);
        AddSentReport(writerID, report);
    }
    // The saved draft this one refers to is spent once the report exists. Dropping "rDID" keeps
    // the next report made from the same draft from deleting that ID again.
    if (!draft->GetValue("rDID").IsEmpty()) {
        DeleteSavedDraft(draft->GetValue("rDID").GetDWord());
        draft->RemoveValue("rDID");
    }
    for (uint32_t uid : IDsOf(subscribes)) {
        // The writer got the report in the received list above and needs no notice of it. In the
        // example of 7, 9 and 12, the users 9 and 12 are notified.
        if (uid == writerID || FindUser(uid) == nullptr) continue;
        AddReportNotification(uid, reportID);
        MoveReportToReceivedHead(uid, report);
    }
    return reportID;
}

uint32_t CreateReportFromDraft(bool isPrivate) {
    HObject* draft = GetDraftReport();
    // An event ID in the draft leads to the event path unless "NoEvent" is set. That path purges
    // the read notifications itself, so both ways do it once.
    if (!draft->GetValue("EID").IsEmpty() && draft->GetValue("NoEvent").IsEmpty()) {
        return CreateReportForEvent(draft->GetValue("EID").GetDWord(),
                                    draft->GetValue("Date").GetDate(), isPrivate);
    }
    const uint32_t id = CreateReport(LoginUserID(), LoginUserName().GetText(), RequestTime(),
                                     isPrivate);
    PurgeReadNotifications();
    return id;
}

// Writes a report for one event on one date and ties the two together: the report keeps the event
// ID in "SID", the event keeps the report ID in "ReportID". ReleaseReport later follows "SID" to
// undo the tie.
uint32_t CreateReportForEvent(uint32_t eventID, const HDate& date, bool isPrivate) {
    // The rights are checked on the event as asked for, before the schedule
    // is changed by the split.
    HObject* asked = FindEvent(eventID, date);
    if (asked == nullptr) throw HQorinException(16720);
    CheckEventReadable(asked);
    // A non-zero result is the ID to go on with, and the event is then looked up afresh under it.
    // With 0 the event keeps the ID that was asked for.
    if (const uint32_t split = SplitRepeatingOccurrence(date, eventID)) eventID = split;
    HObject* event = FindEvent(eventID, date);
    if (event == nullptr) throw HQorinException(16720);
    // An event carries one report at most. The test stands before CreateReport, so a refusal
    // leaves no second report and the draft's files stay where they are.
    if (!event->GetValue("ReportID").IsEmpty()) throw HQorinException(16722);
    const uint32_t reportID = CreateReport(LoginUserID(), LoginUserName().GetText(),
                                           RequestTime(), isPrivate);
    PurgeReadNotifications();
    HObject* report = RequireReport(reportID);
    report->SetValue("SID", IntValue(eventID));
    // Looked up again: the report's distribution may have moved the
    // calendar's shared item wrapper.
    event = FindEvent(eventID, date);
    if (event == nullptr) throw HQorinException(16720);
    event->SetValue("ReportID", IntValue(reportID));
    return reportID;
}

// Rewrites a report from the draft. The old date, members and notified users are noted before they
// are overwritten, because the calendar, the links and the subscriptions are adjusted by the
// difference between old and new. Returns 1 when the login user can still read the report
// afterwards, else 0.
int32_t ModifyReport(uint32_t reportID) {
    HObject* report = RequireReport(reportID);
    CheckReadable(report);
    HObject* draft = GetDraftReport();
    SetModifier(report, nullptr);
    StampEditor(report);
    report->SetValue("Version", RequestTime());
    // Comes early because the clean-up of readers further down goes by the new private state.
    CopyValue(draft, report, "Private");
    CopyValue(draft, report, "Subject");

    // A copy, not a reference: "SetDate" is overwritten just below, and ChangeKey needs the old
    // key to find the calendar entry.
    const HValue oldKey(report->GetValue("SetDate"));
    const HDate oldDate = oldKey.GetDate();
    const HDate newDate = draft->GetValue("SetDate").GetDate();
    CopyValue(draft, report, "SetDate");
    const bool dateChanged = oldDate.Compare(newDate) != 0;
    if (dateChanged) {
        if (HMap* calendar = AsMap(GetReportCalendar())) {
            calendar->ChangeKey(oldKey, reportID, HValue(report->GetValue("SetDate")));
        }
    }
    CompanyLinks(report, draft, newDate, dateChanged);

    HVector* subscribes = ValueList(report, "Subscribes");
    // Starts as all former members; those the draft still names are struck off, so the removed
    // ones remain. From 3 and 5 with 5 and 8 in the draft, 3 remains and 8 is newly subscribed.
    std::vector<uint32_t> droppedMembers = MemberIDs(report);
    if (HCollection* members = AsCollection(report->GetObject("Members"))) members->RemoveAll();
    for (uint32_t uid : IDsOf(AsVector(draft->GetObject("Members")))) {
        HObject* user = FindUser(uid);
        if (user == nullptr) continue;
        HObject* entry = AppendEntry(report, "Members");
        entry->SetValue("UID", IntValue(uid));
        entry->SetValue("Name", HValue(user->GetValue("Name")));
        // A member who stays is not subscribed again, so someone who had left "Subscribes" is not
        // put back by an edit.
        if (std::find(droppedMembers.begin(), droppedMembers.end(), uid) != droppedMembers.end()) {
            StrikeFirst(droppedMembers, uid);
        } else {
            AddOnce(subscribes, uid);
        }
    }
    HVector* notify = ValueList(report, "Notify");
    // Same scheme as for the members, but "Notify" is changed in place instead of being rebuilt. A
    // user who was deleted is skipped in the loop, stays in this list and is removed with the
    // others.
    std::vector<uint32_t> droppedNotify = IDsOf(notify);
    for (uint32_t uid : IDsOf(AsVector(draft->GetObject("Notify")))) {
        if (FindUser(uid) == nullptr) continue;
        if (Holds(notify, uid)) {
            StrikeFirst(droppedNotify, uid);
        } else {
            AddOnce(notify, uid);
            AddOnce(subscribes, uid);
        }
    }
    for (uint32_t uid : droppedNotify) RemoveReportRecipient(reportID, uid);
    // Has to follow the rebuilding of "Members" and "Notify", since IsReportReader reads both. A
    // former member who is still the writer or still in "Notify" keeps access. On a report that is
    // not private this step is skipped, and former members keep their subscriptions.
    if (!report->GetValue("Private").IsEmpty()) {
        for (uint32_t uid : droppedMembers) {
            // Done for former members by name, because one who no longer subscribes would not be
            // met by DropNonReaders, which walks "Subscribes".
            if (!IsReportReader(report, uid)) DropReader(report, uid);
        }
        DropNonReaders(report, false);
    }

    if (!IsFixedFieldDisabled("Partner")) CopyValue(draft, report, "Partner");
    if (!IsFixedFieldDisabled("Time")) {
        CopyValue(draft, report, "SetTime");
        CopyValue(draft, report, "EndTime");
    }
    HRecord* items = RequireRecord(report);
    HRecord* draftItems = RequireRecord(draft);
    for (HObject* item : FormItems()) {
        const uint32_t itemID = item->GetOID();
        // A disabled item is skipped only when the report has no value for it; one that was filled
        // in before the item was disabled can still be edited. CreateReport skips disabled items
        // altogether.
        if (IsItemDisabled(item) && items->HasItem(itemID) == 0) continue;
        if (!IsFileItem(item)) {
            items->SetItem(itemID, HValue(draftItems->GetItem(itemID)));
            continue;
        }
        const uint32_t oldEntry = items->GetItem(itemID).GetDWord();
        // The old file goes first, and the item with it, so an item whose draft has no file ends
        // up empty. The lookup makes sure that the ID belongs to this report's "Files" before a
        // deletion is queued.
        if (FindFileEntry(report, oldEntry) != nullptr) {
            DeleteReportFile(oldEntry);
            RemoveFileEntry(report, oldEntry);
            items->RemoveItem(itemID);
        }
        if (const uint32_t entryID = TakeDraftFile(draft, report, itemID)) {
            items->SetItem(itemID, IntValue(entryID));
        }
    }
    // Unlike after creation, the writer is not left out: existing users among the subscribers, the
    // editor included, are notified and find the report at the head of their received list.
    for (uint32_t uid : IDsOf(subscribes)) {
        if (FindUser(uid) == nullptr) continue;
        AddReportNotification(uid, reportID);
        MoveReportToReceivedHead(uid, report);
    }
    return IsReadableReport(report) ? 1 : 0;
}

// Undoes what the report left elsewhere: card links, notifications, data files and the event's
// reference. It does not remove the report itself, and it must run while the report's lists and
// items can still be read.
void ReleaseReport(HObject* report) {
    const uint32_t reportID = report->GetOID();
    for (uint32_t cid : CompanyIDs(report)) RemoveAddressReportLink(cid, reportID);
    for (uint32_t uid : IDsOf(AsVector(report->GetObject("Subscribes")))) {
        // Subscribers may have been deleted since; as in DropReader, no notification is removed
        // for a user who does not exist.
        if (FindUser(uid) != nullptr) RemoveReportNotification(uid, reportID);
    }
    HRecord* items = RequireRecord(report);
    for (HObject* item : FormItems()) {
        if (!IsFileItem(item)) continue;
        const uint32_t entryID = items->GetItem(item->GetOID()).GetDWord();
        if (FindFileEntry(report, entryID) == nullptr) continue;
        DeleteReportFile(entryID);
        RemoveFileEntry(report, entryID);
    }
    HCollection* comments = AsCollection(report->GetObject("Comments"));
    for (HIterator* it = comments == nullptr ? nullptr : comments->GetIterator();
         it != nullptr && it->HasNext();) {
        HObject* comment = it->GetNext();
        // A comment's attached file is stored under the comment's own ID, not under an entry in
        // "Files". A comment without "FileName" has no file to delete.
        if (comment != nullptr && !comment->GetValue("FileName").IsEmpty()) {
            DeleteReportFile(comment->GetOID());
        }
    }
    const uint32_t eventID = report->GetValue("SID").GetDWord();
    // The report was not written for an event, so nothing refers back to it.
    if (eventID == 0) return;
    HObject* calendar = GetSharedCalendarMap();
    // The calendar serves only as the way to its database, from which the event is loaded by ID.
    auto* map = calendar == nullptr ? nullptr
                                    : static_cast<HPersist*>(calendar->QueryType(HTYPE_PERSIST));
    HDatabase* database = map == nullptr ? nullptr : map->GetDatabase();
    HPersist* event = database == nullptr ? nullptr : database->Load(eventID);
    // "SID" names a schedule event; any other object of that ID is left
    // alone.
    if (event != nullptr && std::strcmp(event->GetClassName(), "CalendarEvent") == 0) {
        event->RemoveValue("ReportID");
    }
}

// From a page, the report's writer or a report manager may delete. A report that is already gone
// is passed over in silence, before any rights are asked.
void DeleteReport(uint32_t reportID) {
    HObject* report = FindReport(reportID);
    if (report == nullptr) return;
    if (IsFromPage() && report->GetValue("UID").GetDWord() != LoginUserID() &&
        !IsReportManager()) {
        throw HServerException(10103);
    }
    // The release comes before the removal, since it reads the companies, subscribers and files
    // from the report.
    ReleaseReport(report);
    RequireCollection(GetReports())->RemoveByOID(reportID);
}

void DeleteAllReports() {
    if (IsFromPage()) GetGeneralSystem()->RequireAdministrator();
    HCollection* reports = AsCollection(GetReports());
    while (reports != nullptr) {
        // A new iterator is taken on every pass, as the previous pass removed an entry from the
        // collection.
        HIterator* it = reports->GetIterator();
        HObject* first = (it != nullptr && it->HasNext()) ? it->GetNext() : nullptr;
        if (first == nullptr) break;
        const uint32_t id = first->GetOID();
        ReleaseReport(first);
        // A report that cannot be removed would be taken again for ever.
        if (reports->RemoveByOID(id) == 0) break;
    }
}

// Whoever may read the report may open it to others. Subscriptions stay as they are, since opening
// the report takes reading rights from nobody.
void MakeReportPublic(uint32_t reportID) {
    HObject* report = RequireReport(reportID);
    CheckReadable(report);
    report->RemoveValue("Private");
    SetModifier(report, nullptr);
    StampEditor(report);
}

void MakeReportPrivate(uint32_t reportID) {
    HObject* report = RequireReport(reportID);
    // An already private report is left untouched, stamps included.
    if (!report->GetValue("Private").IsEmpty()) return;
    // Asked on command-line runs too, and stricter than CanRead: being able to read an open report
    // is not enough, the user must be its writer, a member or in "Notify". Otherwise the user
    // would shut themselves out.
    if (!IsReportReader(report, LoginUserID())) throw HQorinException(16703);
    // Subscribers who would lose access lose the subscription, notification and received entry.
    // Those whose user was deleted stay in the list here; a later ModifyReport of the private
    // report drops them if they are no readers.
    DropNonReaders(report, true);
    report->SetValue("Private", HValue(1));
    SetModifier(report, nullptr);
    StampEditor(report);
}

// Not the same as being able to read: for an open report, a user who is neither writer, member nor
// in "Notify" gets 0 here although CanRead says yes. A missing report gives 0 as well.
int32_t IsLoginUserReportReader(uint32_t reportID) {
    HObject* report = FindReport(reportID);
    return report != nullptr && IsReportReader(report, LoginUserID()) ? 1 : 0;
}

bool IsReportManager() {
    HObject* store = GetReportStore();
    // With "Authorize" empty, management is not restricted and everybody counts as a manager;
    // otherwise the "Managers" list decides.
    if (store->GetValue("Authorize").IsEmpty()) return true;
    return Holds(AsVector(store->GetObject("Managers")), LoginUserID());
}
