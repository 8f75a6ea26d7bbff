/*
 * Applies a reader's choices to an existing report: who is told, who is subscribed, what has been
 * read and which comments it carries. A call finds the report by its ID, edits the ID lists
 * "Notify" and "Subscribes" on the report, and leaves the user's side (notifications, their times,
 * the received list) to the store functions. Whether something is unread is a comparison of two
 * times for the same report: the login user's personal "Read" record against "NTS" of his report
 * user. Adding a comment notifies the subscribers; deleting one sets notice times and last-change
 * stamps back to what remains.
 */
#include "QorinObject/Report/HReportRecipients.h"

#include <vector>

#include "QorinObject/Report/HReportInt.h"
#include "QorinObject/Report/HReportModel.h"
#include "QorinObject/Report/HReportOperations.h"
#include "QorinObject/Report/HReportStore.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "server/HDataPath.h"
#include "server/HLoginUser.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "system/HQorinDataSystem.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

using namespace report_int;

namespace {

// Reads counted before the read notifications are purged.
constexpr int32_t kReadsBeforePurge = 100;

// Lets callers use the result unchecked. ID 0 ends in the 501 as well, because FindReport answers
// null for it.
HObject* RequireReport(uint32_t reportID) {
    HObject* report = FindReport(reportID);
    if (report == nullptr) throw HServerException(501);
    return report;
}

// What readers do needs a reader: the report logic itself trusts its
// caller, a page must not.
void CheckReader(HObject* report) {
    if (IsFromPage() && !IsReadableReport(report)) throw HQorinException(16702);
}

// Keeps the request's order and its duplicates, and does not check that an ID names a user; the
// callers sort that out.
std::vector<uint32_t> NotifyEntries(HProperties& values) {
    std::vector<uint32_t> ids;
    for (HPosition pos = values.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = values.GetNext(pos);
        if (item->name.CompareNoCase("Notify", -1) == 0) ids.push_back(item->value.GetDWord());
    }
    return ids;
}

// A new recipient: told, subscribed and given the report on top.
void AddRecipient(HObject* report, uint32_t userID) {
    AddOnce(ValueList(report, "Notify"), userID);
    AddOnce(ValueList(report, "Subscribes"), userID);
    // Does nothing for the login user, so someone who adds himself gets the subscription and the
    // received entry but no notification.
    AddReportNotification(userID, report->GetOID());
    MoveReportToReceivedHead(userID, report);
}

// Times of reading by report ID. The record lies below the login user's personal root, so without
// a login user this raises 501.
HRecord* ReadTimes() {
    return RequireRecord(GetOrCreateChild(GetPersonalReportRoot(), "Read", HTYPE_RECORD,
                                          "LargeRecord"));
}

// A time stamp as seconds; any other value counts as 0.
int32_t Seconds(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

// The three names say where "from" keeps the ID, the name and the time. "from" may be the report
// itself, so the values are passed on as fresh HValue objects and not as references into the
// object being changed.
void CopyStamps(HObject* report, const char* uid, const char* name, const char* time,
                HObject* from) {
    report->SetValue("MID", HValue(from->GetValue(uid)));
    report->SetValue("Modifier", HValue(from->GetValue(name)));
    report->SetValue("MTime", HValue(from->GetValue(time)));
}

}  // namespace

void AddReportRecipients(uint32_t reportID, HProperties& values) {
    HObject* report = RequireReport(reportID);
    CheckReader(report);
    for (uint32_t uid : NotifyEntries(values)) {
        // A user who is already told is passed over, so he is not notified again. The list is
        // asked anew for each entry, which also stops an ID that the request names twice.
        if (FindUser(uid) != nullptr && !Holds(ValueList(report, "Notify"), uid)) {
            AddRecipient(report, uid);
        }
    }
}

void RemoveReportRecipients(uint32_t reportID, HProperties& values) {
    HObject* report = RequireReport(reportID);
    CheckReader(report);
    // Ignores IDs that name no user or are not in "Notify", so a repeated entry has no effect the
    // second time.
    for (uint32_t uid : NotifyEntries(values)) RemoveReportRecipient(reportID, uid);
}

int32_t SetReportRecipients(uint32_t reportID, HProperties& values) {
    HObject* report = RequireReport(reportID);
    CheckReader(report);
    // Stamped before the lists are compared, hence also when the request leaves the recipients as
    // they were.
    report->SetValue("Version", RequestTime());
    HVector* notify = ValueList(report, "Notify");
    // A copy of the list before any change, from which the requested users are struck; what is
    // left over gets removed. With "Notify" 3, 5, 8 and a request for 5, 9, user 9 is added, 5 is
    // struck, and 3 and 8 are dropped. It has to be taken before the loop, since AddRecipient
    // lengthens the list.
    std::vector<uint32_t> dropped = IDsOf(notify);
    for (uint32_t uid : NotifyEntries(values)) {
        if (FindUser(uid) == nullptr) continue;
        if (!Holds(notify, uid)) {
            AddRecipient(report, uid);
            continue;
        }
        for (auto it = dropped.begin(); it != dropped.end(); ++it) {
            if (*it == uid) {
                dropped.erase(it);
                break;
            }
        }
    }
    for (uint32_t uid : dropped) RemoveReportRecipient(reportID, uid);
    // Asked after the drops, because the login user may have been among them.
    return IsReadableReport(report) ? 1 : 0;
}

void SubscribeReport(uint32_t reportID) {
    HObject* report = RequireReport(reportID);
    CheckReader(report);
    AddOnce(ValueList(report, "Subscribes"), LoginUserID());
    PurgeReadNotifications();
}

void UnsubscribeReport(uint32_t reportID) {
    HObject* report = RequireReport(reportID);
    // "Notify" stays as it is. Comments are announced to "Subscribes", so leaving that list is
    // what ends their notifications.
    ValueList(report, "Subscribes")->RemoveEqual(IntValue(LoginUserID()));
    PurgeReadNotifications();
}

int32_t IsReportSubscriber(uint32_t reportID, uint32_t userID) {
    HObject* report = FindReport(reportID);
    return report != nullptr && Holds(AsVector(report->GetObject("Subscribes")), userID) ? 1 : 0;
}

bool CanReadReport(uint32_t reportID) {
    HObject* report = FindReport(reportID);
    return report != nullptr && !report->GetValue("Readable").IsEmpty();
}

// "Check" is read once, carried in count and written back at the end. It grows by one when the
// reading is news to the user, and reaching the limit leads to a purge.
void MarkReportRead(uint32_t reportID) {
    HObject* personal = GetPersonalReportRoot();
    int32_t count = personal->GetValue("Check").GetInt();
    // The purge writes to the shared report database: only a request that
    // has not opened it yet can still open it for writing.
    if (count >= kReadsBeforePurge && SetDatabaseOpenMode("Report", 2) != 0) {
        PurgeReadNotifications();
        // The purge has stored 0 in "Check" itself; the local count must follow, or the write at
        // the end would bring the old number back.
        count = 0;
    }
    if (!CanReadReport(reportID)) throw HQorinException(16702);
    HRecord* read = ReadTimes();
    const HValue& readAt = read->GetItem(reportID);
    HObject* user = FindReportUser(LoginUserID());
    HRecord* notices = user == nullptr ? nullptr : AsRecord(user->GetObject("NTS"));
    const HValue& noticeAt = notices == nullptr ? HValue::Empty : notices->GetItem(reportID);
    // Must come before the new time is stored, because it needs the previous reading. A report
    // read at 100 and notified at 160 counts when opened at 200; opened again at 210, it does not,
    // as 200 is later than 160.
    if (readAt.IsEmpty() || readAt.Compare(noticeAt) < 0) ++count;
    read->SetItem(reportID, RequestTime());
    personal->SetValue("Check", HValue(count));
}

// Take a subscriber who read at 100 and was notified at 160. A last change at 90 gives 1, a change
// at 150 by someone else gives 0, and a change at 150 by the login user gives 1.
int32_t IsReportNoticeOnly(uint32_t reportID) {
    HObject* report = FindReport(reportID);
    const uint32_t self = LoginUserID();
    if (report == nullptr || IsReportSubscriber(reportID, self) == 0) return 0;
    const HValue& readAt = ReadTimes()->GetItem(reportID);
    if (readAt.IsEmpty()) return 0;
    HObject* user = FindReportUser(self);
    HRecord* notices = user == nullptr ? nullptr : AsRecord(user->GetObject("NTS"));
    if (notices == nullptr) return 0;
    const int32_t read = Seconds(readAt);
    // A missing notice time counts as 0 and so can't be later than the reading.
    if (Seconds(notices->GetItem(reportID)) <= read) return 0;
    if (report->GetValue("MID").GetDWord() == self) return 1;
    return Seconds(report->GetValue("MTime")) <= read ? 1 : 0;
}

// The data file is named after the comment's object ID, so the comment must have been created
// before this is called.
void StoreCommentFile(HObject* comment, HMultiPart* parts) {
    HFileItem* part = parts == nullptr ? nullptr : parts->Find("File", nullptr);
    if (comment == nullptr || part == nullptr) return;
    comment->SetValue("FileName", HValue(part->value));
    HDataPath path;
    if (!path.SetWithIDs("Report", static_cast<int32_t>(comment->GetOID()), 0) ||
        !FileActions().Create(part, path.GetText())) {
        throw HServerException(201);
    }
}

void AddReportComment(uint32_t reportID, const HValue& contents, const char* group,
                      HMultiPart* parts) {
    const bool file = parts != nullptr && parts->Find("File", nullptr) != nullptr;
    // Decided before the report is looked up: an empty comment on a missing report raises nothing.
    if (contents.IsEmpty() && !file) return;
    HObject* report = RequireReport(reportID);
    CheckReader(report);
    SetModifier(report, nullptr);
    HObject* comments = GetOrCreateChild(report, "Comments", HTYPE_COLLECTION, "List");
    HObject* comment = NewObjectOfClass("Object", comments);
    // Adding at the head keeps the newest comment first, which DeleteReportComment relies on when
    // it takes the head for the latest activity.
    if (comment == nullptr || RequireCollection(comments)->AddHead(comment) == 0) {
        throw HServerException(502);
    }
    comment->SetValue("UID", IntValue(LoginUserID()));
    comment->SetValue("User", LoginUserName());
    comment->SetValue("TimeStamp", RequestTime());
    comment->SetValue("Contents", contents.IsEmpty() ? HValue("") : HValue(contents));
    comment->SetValue("Group", HValue(group == nullptr ? "" : group));
    StoreCommentFile(comment, parts);
    for (uint32_t uid : IDsOf(AsVector(report->GetObject("Subscribes")))) {
        // GetReportUser raises 501 for a removed user without an entry; one such subscriber would
        // otherwise break off the whole comment.
        if (FindUser(uid) == nullptr) continue;
        AddReportNotification(uid, reportID);
        MoveReportToReceivedHead(uid, report);
    }
    PurgeReadNotifications();
}

void DeleteCommentFile(HObject* comment) {
    // "FileName" marks that a data file exists. It is removed together with the file, so a second
    // call does nothing. Null is accepted for a comment that was not found.
    if (comment == nullptr || comment->GetValue("FileName").IsEmpty()) return;
    DeleteReportFile(comment->GetOID());
    comment->RemoveValue("FileName");
}

void DeleteReportComment(uint32_t reportID, uint32_t commentID) {
    HObject* report = RequireReport(reportID);
    HCollection* comments = AsCollection(report->GetObject("Comments"));
    HObject* comment = comments == nullptr || commentID == 0 ? nullptr : comments->Lookup(commentID);
    if (comment != nullptr && IsFromPage()) {
        const uint32_t self = LoginUserID();
        if (comment->GetValue("UID").GetDWord() != self &&
            report->GetValue("UID").GetDWord() != self && !IsReportManager()) {
            throw HServerException(10103);
        }
    }
    // The file goes first, since its name comes from the comment's object ID.
    DeleteCommentFile(comment);
    if (comments != nullptr && commentID != 0) comments->RemoveByOID(commentID);

    // After the removal the head is the newest comment left. Its time, or the report's creation
    // time when none is left, becomes the upper limit for the subscribers' notice times.
    HObject* head = comments == nullptr ? nullptr : comments->GetHead();
    const HValue latest(head != nullptr ? head->GetValue("TimeStamp") : report->GetValue("CTime"));
    if (!latest.IsEmpty()) {
        for (uint32_t uid : IDsOf(AsVector(report->GetObject("Subscribes")))) {
            // A deleted user has no report user to rewind.
            if (FindUser(uid) == nullptr) continue;
            HRecord* notices = RequireRecord(
                GetOrCreateChild(GetReportUser(uid), "NTS", HTYPE_RECORD, "LargeRecord"));
            const HValue& at = notices->GetItem(reportID);
            // Times are lowered, not raised, and a subscriber without a notice gets none. With
            // comments at 200 and 300, deleting the later one sets a notice of 300 to 200; a
            // subscriber who read at 250 then counts as up to date at his next purge.
            if (!at.IsEmpty() && at.Compare(latest) > 0) notices->SetItem(reportID, latest);
        }
    }
    // The last change is the later of the last edit and the newest remaining comment, and the
    // creation when there is neither. With an edit at 250, a comment at 200 leaves the editor's
    // stamps, while one at 300 puts its writer's in place. Equal times go to the editor.
    const bool edited = !report->GetValue("ETime").IsEmpty();
    if (head == nullptr) {
        if (edited) {
            CopyStamps(report, "EID", "Editor", "ETime", report);
        } else {
            CopyStamps(report, "UID", "Creator", "CTime", report);
        }
    } else if (edited && head->GetValue("TimeStamp").Compare(report->GetValue("ETime")) <= 0) {
        CopyStamps(report, "EID", "Editor", "ETime", report);
    } else {
        CopyStamps(report, "UID", "User", "TimeStamp", head);
    }
}
