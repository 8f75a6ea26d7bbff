/*
 * Reaches the objects of the report database and keeps the user's side of distributing reports. An
 * entry in the store's "Users" map holds the notified report IDs, their times and the received and
 * sent lists; the login user's personal object holds his reading times. Notifying writes the ID
 * list and the times together, and PurgeReadNotifications later compares those times with the
 * readings to drop what is done. Functions that change a user's lists go through GetReportUser,
 * which makes a missing entry, while FindReportUser only looks.
 */
#include "QorinObject/Report/HReportStore.h"

#include <string>
#include <vector>

#include "QorinObject/Report/HReportModel.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HMap.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"

namespace {

// The first five go to GetOrCreateChild and the last three to GetOrCreateRelation, paired at the
// call with the name of the class to be made.
constexpr int32_t kObjectKind = 1;
constexpr int32_t kVectorKind = 3;
constexpr int32_t kRecordKind = 4;
constexpr int32_t kCollectionKind = 5;
constexpr int32_t kMapKind = 7;
constexpr int32_t kOneToMany = 2;
constexpr int32_t kManyToMany = 3;
constexpr int32_t kDateRelation = 4;

// IDs are stored as signed integers, so map keys and list searches must be built the same way. An
// ID above 2147483647 becomes negative, for example 4294967295 becomes -1; readers take it back
// with GetDWord.
HValue IntValue(uint32_t id) { return HValue(static_cast<int32_t>(id)); }

HObject* UserMap() { return GetOrCreateChild(GetReportStore(), "Users", kMapKind, "DWordMap"); }

// "Notified" keeps the order, newest first, and "NTS" the time by report ID. The two describe the
// same notifications and have to be changed together.
HVector* NotifiedOf(HObject* user) {
    return AsVector(GetOrCreateChild(user, "Notified", kVectorKind, "Items"));
}
HRecord* NoticeTimesOf(HObject* user) {
    return AsRecord(GetOrCreateChild(user, "NTS", kRecordKind, "LargeRecord"));
}

// A stored time stamp, or 0 for any other value.
int32_t StampOf(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

// Puts the report first in the list (taken out of its old place); nothing
// for no list.
void MoveToHead(HCollection* list, HObject* report) {
    if (list == nullptr) return;
    if (list->ContainsOID(report->GetOID()) != 0) list->RemoveByOID(report->GetOID());
    list->AddHead(report);
}

}  // namespace

HObject* GetReportStore() {
    HObject* store = GetGeneralSystem()->GetObject("Report");
    if (store == nullptr) HTHROW(HServerException, 501);
    return store;
}

HObject* GetReports() {
    return GetOrCreateChild(GetReportStore(), "Reports", kCollectionKind, "TreeSet");
}

HObject* GetReportCalendar() {
    return GetOrCreateRelation(GetReportStore(), "Calendar", kDateRelation, "Calendar",
                               "ReportDateRelation");
}

HObject* GetReportForm() {
    return GetOrCreateChild(GetReportStore(), "Form", kObjectKind, "Object");
}

HObject* GetReportFormItems() {
    return GetOrCreateChild(GetReportForm(), "Items", kCollectionKind, "List");
}

// Goes to the system object directly and not through GetReportStore, so a missing store gives null
// here and not a 501.
HObject* FindReportUser(uint32_t userID) {
    HObject* store = GetGeneralSystem()->GetObject("Report");
    HMap* users = AsMap(store == nullptr ? nullptr : store->GetObject("Users"));
    return users == nullptr ? nullptr : users->Lookup(IntValue(userID));
}

HObject* GetReportUser(uint32_t userID) {
    HObject* mapObject = UserMap();
    HMap* users = AsMap(mapObject);
    if (users == nullptr) HTHROW(HServerException, 501);
    // An existing entry is returned without a look at the system's users, so it still answers
    // after its user was deleted. A live user is needed just for making a new entry.
    if (HObject* found = users->Lookup(IntValue(userID))) return found;
    HCollection* systemUsers = AsCollection(GetGeneralSystem()->GetObject("Users"));
    HObject* user = (systemUsers == nullptr || userID == 0) ? nullptr : systemUsers->Lookup(userID);
    if (user == nullptr) HTHROW(HServerException, 501);
    HObject* entry = NewObjectOfClass("Object", mapObject);
    if (entry == nullptr || users->Add(IntValue(userID), entry) == 0) {
        HTHROW(HServerException, 501);
    }
    entry->SetInt("UID", static_cast<int32_t>(userID));
    // Copied when the entry is made; nothing here renews it afterwards.
    entry->SetValue("Name", user->GetValue("Name"));
    return entry;
}

HObject* GetPersonalReportRoot() {
    HGeneralSystem* system = GetGeneralSystem();
    HObject* personal = system->GetLoginUser() == nullptr ? nullptr : system->GetObject("Personal");
    if (personal == nullptr) HTHROW(HServerException, 501);
    return GetOrCreateChild(personal, "Report", kObjectKind, "Object");
}

HString GetPersonalFilePath() {
    const uint32_t userID = LoginUserID();
    const std::string id = std::to_string(userID);
    HStringList components;
    components.AddTailChars("Personal");
    components.AddTailChars(id.c_str());
    // A placeholder for a file name: the helper works on the parent of the joined path. For user
    // 42 the components are Personal, 42 and 0, the directory made is that of Personal/42, and
    // "Personal/42" is returned.
    components.AddTailChars("0");
    HString directory;
    if (userID == 0 || !JoinDataPathParent(components, directory, true)) {
        HTHROW(HServerException, 101);
    }
    HString path;
    path.Format("%s/%d", "Personal", static_cast<int32_t>(userID));
    return path;
}

HObject* FindReport(uint32_t reportID) {
    if (reportID == 0) return nullptr;
    HCollection* reports = AsCollection(GetReports());
    return reports == nullptr ? nullptr : reports->Lookup(reportID);
}

void AddReportNotification(uint32_t userID, uint32_t reportID) {
    // What the login user does himself is no news to him.
    if (userID == LoginUserID()) return;
    HObject* user = GetReportUser(userID);
    HVector* notified = NotifiedOf(user);
    if (notified != nullptr) {
        // Taken out before it is put in front, so a report notified again moves up and is not
        // listed twice: 7, 4, 9 becomes 9, 7, 4 for report 9.
        notified->RemoveEqual(IntValue(reportID));
        notified->InsertAt(0, IntValue(reportID));
    }
    if (HRecord* times = NoticeTimesOf(user)) {
        HValue stamp;
        stamp.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
        // The renewed time makes an earlier reading count as outdated, which keeps the
        // notification through the next purge.
        times->SetItem(reportID, stamp);
    }
}

void RemoveReportNotification(uint32_t userID, uint32_t reportID) {
    HObject* user = GetReportUser(userID);
    if (HVector* notified = NotifiedOf(user)) notified->RemoveEqual(IntValue(reportID));
    if (HRecord* times = NoticeTimesOf(user)) times->RemoveItem(reportID);
}

void RemoveReceivedReport(uint32_t userID, uint32_t reportID) {
    HObject* user = GetReportUser(userID);
    HTarget* target = AsTarget(user);
    // Looks the relation up without creating it: a user who has received nothing needs no list to
    // remove from.
    HCollection* received =
        AsCollection(target == nullptr ? nullptr : target->GetRelation("Received"));
    if (received != nullptr) received->RemoveByOID(reportID);
}

void MoveReportToReceivedHead(uint32_t userID, HObject* report) {
    HObject* user = GetReportUser(userID);
    HCollection* received = AsCollection(
        GetOrCreateRelation(user, "Received", kManyToMany, "Receivers", "ReportRelationList"));
    // The result is not needed. The call makes sure that the report has its end of the
    // many-to-many relation before it joins the list.
    GetOrCreateRelation(report, "Receivers", kManyToMany, "Received", "Relation");
    MoveToHead(received, report);
}

void AddSentReport(uint32_t userID, HObject* report) {
    HObject* user = GetReportUser(userID);
    HCollection* sent =
        AsCollection(GetOrCreateRelation(user, "Sent", kOneToMany, "User", "Relation"));
    MoveToHead(sent, report);
}

void RemoveReportRecipient(uint32_t reportID, uint32_t userID) {
    HObject* report = FindReport(reportID);
    if (report == nullptr) HTHROW(HServerException, 501);
    HCollection* systemUsers = AsCollection(GetGeneralSystem()->GetObject("Users"));
    // A user who no longer exists ends the call quietly, before GetReportUser could raise 501 for
    // him.
    if (systemUsers == nullptr || userID == 0 || systemUsers->Lookup(userID) == nullptr) return;
    const int32_t at = NotifyIndexOf(report, userID);
    if (at < 0) return;
    // Needs no null check, as an index of 0 or more shows that the list is there.
    AsVector(report->GetObject("Notify"))->RemoveAt(at);
    // Readership is asked after the user has left "Notify", so the answer reflects the shortened
    // list. On a public report, or for someone who is still a reader, the subscription,
    // notification and received entry stay.
    if (report->GetValue("Private").IsEmpty() || IsReportReader(report, userID)) return;
    if (HVector* subscribes = AsVector(report->GetObject("Subscribes"))) {
        subscribes->RemoveEqual(IntValue(userID));
    }
    RemoveReportNotification(userID, reportID);
    RemoveReceivedReport(userID, reportID);
}

void PurgeReadNotifications() {
    HObject* personal = GetPersonalReportRoot();
    HObject* user = GetReportUser(LoginUserID());
    HRecord* read = AsRecord(GetOrCreateChild(personal, "Read", kRecordKind, "LargeRecord"));
    HVector* notified = NotifiedOf(user);
    HRecord* times = NoticeTimesOf(user);
    if (read != nullptr && notified != nullptr && times != nullptr) {
        // The IDs are gathered first and removed afterwards; removing inside the loop would shift
        // the entries and skip some.
        std::vector<uint32_t> done;
        for (int32_t i = 0; i < notified->GetCount(); ++i) {
            const uint32_t id = notified->GetAt(i).GetDWord();
            const HValue& readAt = read->GetItem(id);
            if (readAt.IsEmpty()) continue;
            // A reading at 200 settles a notice of 160 or of 200, one at 100 does not. A missing
            // notice time counts as 0, so any stored reading settles it.
            if (StampOf(readAt) >= StampOf(times->GetItem(id))) done.push_back(id);
        }
        for (uint32_t id : done) {
            notified->RemoveEqual(IntValue(id));
            times->RemoveItem(id);
        }
    }
    // Done even when a list could not be had, since MarkReportRead counts from the last purge.
    personal->SetInt("Check", 0);
}
