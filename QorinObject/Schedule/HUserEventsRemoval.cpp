#include "QorinObject/Schedule/HUserEventsRemoval.h"

#include <set>
#include <vector>

#include "QorinObject/Message/HEventFollows.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Report/HReportEvents.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "QorinObject/Schedule/HNotifyReadMarks.h"
#include "QorinObject/Schedule/HRegularMap.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HSpotMap.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

namespace {

constexpr int32_t kRelationList = 2;
// The access kind of HSystem::OpenDatabase that opens read-write.
constexpr int32_t kReadWriteKind = 2;

HCollection* SystemCollection(const char* name) {
    return AsCollection(GetGeneralSystem()->GetObject(name));
}

// The unset date searches a calendar tree at any date.
HValue AnyDateKey() {
    HDate any;
    any.year = HDate::kUnsetYear;
    any.month = 255;
    any.day = 255;
    return HValue(any);
}

HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

HDatabase* DatabaseOf(HObject* object) {
    auto* persist = object == nullptr ? nullptr
                                      : static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    return persist == nullptr ? nullptr : persist->GetDatabase();
}

// Makes a batch's changes durable. A read-write store keeps one SQLite
// transaction open until it is closed, so a commit alone would leave every
// batch of a long removal to be lost together by a kill; the store is
// closed (the transaction ends) and opened again on its next use. A failed
// commit ends the step: the batch it held is not reported done.
void CommitDurably(HDatabase* database) {
    if (database == nullptr || !database->IsOpen() || database->GetMode() < HDatabase::kReadWrite) {
        return;
    }
    if (!database->Commit(0)) HTHROW(HServerException, 403);
    if (!database->Close()) HTHROW(HServerException, 403);
}

// The members of a relation whose "EID" is the event's, gathered before any
// is changed: moving a member changes the relation being walked.
std::vector<HObject*> MembersOfEvent(HObject* relation, uint32_t eventID) {
    std::vector<HObject*> found;
    HCollection* members = AsCollection(relation);
    HIterator* it = members == nullptr ? nullptr : members->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        if (item != nullptr && item->GetValue("EID").GetDWord() == eventID) found.push_back(item);
    }
    return found;
}

// One step's state: the deadline, the removed user's personal database,
// and the databases a batch changed outside the calendar.
class UserEventsStep {
public:
    explicit UserEventsStep(uint32_t userID)
        : m_userID(userID),
          m_deadline(HGetCurrentTime() + kUserEventsStepSeconds),
          m_users(SystemCollection("Users")),
          m_groups(SystemCollection("Groups")) {}

    // Batches over one tree of the shared calendar from the cursor on; true
    // when the tree ran out or does not exist (false: the time did). The
    // tree is looked up again for every batch: committing a batch reloads
    // the Calendar store.
    template <class Map>
    bool RunPhase(const char* treeName, const char* keyName, bool direct, uint32_t& resumeEvent,
                  HValue& resumeKey) {
        for (;;) {
            Map* map = FindTree<Map>(treeName);
            if (map == nullptr) return true;
            OpenPersonal();
            map->SetValue("CanIterate", HValue(1));
            if (direct) map->SetValue("Direct", HValue(1));
            const bool more = RunBatch(map, keyName, resumeEvent, resumeKey);
            CommitBatch(map->GetDatabase());
            if (m_timeUp) return false;
            if (!more) return true;
        }
    }

private:
    struct Removal {
        HValue key;
        uint32_t oid;
    };

    // The user's ID and no other ID that "Users" or "Groups" knows; IDs
    // known to neither (users and groups deleted before) do not count.
    bool BelongsToUserAlone(HObject* event) {
        HVector* members = AsVector(event == nullptr ? nullptr : event->GetObject("Users"));
        if (members == nullptr) return false;
        bool listed = false;
        const int32_t count = members->GetCount();
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t id = members->GetAt(i).GetDWord();
            if (id == m_userID) {
                listed = true;
            } else if (IsKnown(id)) {
                return false;
            }
        }
        return listed;
    }

    bool IsKnown(uint32_t id) {
        if (id == 0) return false;
        return (m_users != nullptr && m_users->ContainsOID(id) != 0) ||
               (m_groups != nullptr && m_groups->ContainsOID(id) != 0);
    }

    // Places the walk at the resume event: a search by its key's date, and
    // at any date when the date search misses it (a repeating event whose
    // repeat start is not an occurrence). False when it is not found.
    template <class Map>
    bool PlaceAtResume(Map* map, uint32_t resumeEvent, const HValue& resumeKey) {
        if (resumeEvent == 0 || map->GetRoot() == nullptr) return false;
        if (map->FindItem(resumeKey.GetDate(), resumeEvent, nullptr) != nullptr) return true;
        return map->FindItem(AnyDateKey().GetDate(), resumeEvent, nullptr) != nullptr;
    }

    // The shared calendar's tree of that name; null without one. The
    // shared calendar is looked at, never made: an installation without one
    // holds no events to remove.
    template <class Map>
    static Map* FindTree(const char* treeName) {
        auto* calendar = dynamic_cast<HCalendarMap*>(GetCalendarRoot()->GetObject("SharedCalendar"));
        return calendar == nullptr ? nullptr : dynamic_cast<Map*>(calendar->GetObject(treeName));
    }

    // The removed user's personal database, opened for writing: opened as
    // the look-up opens it, it would be read-only outside a POST request
    // (every command-line run), and its read marks and cleared follow
    // notices would be dropped while the step reported them done. A file
    // that is missing or held by another process leaves the handle closed;
    // the personal part of the clean-up is then skipped.
    void OpenPersonal() {
        if (m_personal.IsOpen()) return;
        try {
            GetGeneralSystem()->OpenDatabase(&m_personal, "Personal", kReadWriteKind,
                                             static_cast<int32_t>(m_userID), nullptr, false, 0,
                                             false);
        } catch (const HServerException&) {
            if (m_personal.IsOpen()) m_personal.Close();
        }
    }

    // One batch: at most kUserEventsBatch events examined, then the events
    // of the user removed from the tree. True when events are left after it.
    template <class Map>
    bool RunBatch(Map* map, const char* keyName, uint32_t& resumeEvent, HValue& resumeKey) {
        std::vector<Removal> removals;
        HIterator* it = map->GetIterator();
        const bool placed = map->LoadRoot() && PlaceAtResume(map, resumeEvent, resumeKey);
        int32_t examined = 0;
        bool more = false;
        bool first = true;
        while (it != nullptr && it->HasNext()) {
            if (examined == kUserEventsBatch) {
                more = true;
                break;
            }
            HObject* wrapper = it->GetNext();
            const uint32_t oid = wrapper == nullptr ? 0 : wrapper->GetOID();
            // The walk resumes on the event it was placed at, which the
            // previous batch kept already.
            if (first && placed && oid == resumeEvent) {
                first = false;
                continue;
            }
            first = false;
            ++examined;
            if (wrapper == nullptr) continue;
            const HValue key = wrapper->GetValue(keyName);
            HObject* event = wrapper->GetObject("Inner");
            if (BelongsToUserAlone(event)) {
                ReleaseLinks(event, oid);
                removals.push_back({key, oid});
            } else {
                resumeKey = key;
                resumeEvent = oid;
            }
            if (UserEventsRemovalProbe()) UserEventsRemovalProbe()();
            if (HGetCurrentTime() > m_deadline) {
                m_timeUp = true;
                break;
            }
        }
        // Every change of the tree ends the walk, so removals wait for it.
        for (const Removal& r : removals) {
            // A repeating event whose key date is not an occurrence (an
            // exception, a rule that skips its first day) is not found by
            // date; it is searched at any date rather than left behind.
            if (map->RemoveEntry(r.key, r.oid) == 0) map->RemoveEntry(AnyDateKey(), r.oid);
        }
        return more;
    }

    // What refers to an event about to go: its report, the user's notices
    // and follow notices, its follow entry in the message pool.
    void ReleaseLinks(HObject* event, uint32_t oid) {
        const uint32_t reportID = event->GetValue("ReportID").GetDWord();
        if (reportID != 0 && GetGeneralSystem()->GetObject("Report") != nullptr) {
            if (HObject* report = FindReport(reportID)) {
                MarkReportWithoutEvent(reportID);
                m_changed.insert(DatabaseOf(report));
            }
        }
        RemoveUserEventLinks(m_userID, oid, &m_personal);
        const int32_t followDB = event->GetValue("FollowDBID").GetInt();
        if (followDB == 0) return;
        HObject* calendar = GetFollowCalendar(followDB);
        if (calendar == nullptr) return;
        m_changed.insert(DatabaseOf(calendar));
        if (HCollection* follows = AsCollection(GetEventFollows(calendar))) {
            follows->RemoveByOID(event->GetValue("EventFollowID").GetDWord());
        }
    }

    // The message files first, then the report and the calendar, then the
    // personal database: a crash between them leaves an event whose links
    // are partly gone, which the next removal finds and finishes.
    void CommitBatch(HDatabase* calendar) {
        for (HDatabase* database : m_changed) {
            if (database != calendar) CommitDurably(database);
        }
        m_changed.clear();
        CommitDurably(calendar);
        CommitDurably(&m_personal);
    }

    uint32_t m_userID;
    int32_t m_deadline;
    HCollection* m_users;
    HCollection* m_groups;
    HSQLiteDatabase m_personal;
    std::set<HDatabase*> m_changed;
    bool m_timeUp = false;
};

}  // namespace

std::function<void()>& UserEventsRemovalProbe() {
    static std::function<void()> probe;
    return probe;
}

uint32_t RemoveUserEventsStep(uint32_t userID, int32_t& phase, uint32_t& resumeEvent,
                              HValue& resumeKey, bool* finished) {
    if (finished != nullptr) *finished = false;
    HCollection* users = SystemCollection("Users");
    if (userID == 0 || users == nullptr || users->ContainsOID(userID) == 0) {
        HTHROW(HQorinException, 14307);
    }
    UserEventsStep step(userID);
    if (phase == 0) {
        if (!step.RunPhase<HSpotMap>("Spot", "SetTime", false, resumeEvent, resumeKey)) {
            return resumeEvent;
        }
        resumeKey.SetEmpty();
        resumeEvent = 0;
    }
    phase = 1;
    if (!step.RunPhase<HRegularMap>("Regular", "SetDate", true, resumeEvent, resumeKey)) {
        return resumeEvent;
    }
    resumeEvent = 0;
    if (finished != nullptr) *finished = true;
    return 0;
}

int32_t RemoveUserEventLinks(uint32_t userID, uint32_t eventID, HDatabase* personal) {
    if (userID == 0 || eventID == 0) return 0;
    // 1. The user's notices of the event count as read. The user's calendar
    // entry is looked up, never made for a user who is going.
    HMap* usersMap = AsMap(GetCalendarRoot()->GetObject("Users"));
    HObject* entry = usersMap == nullptr ? nullptr
                                         : usersMap->Lookup(HValue(static_cast<int32_t>(userID)));
    HTarget* target = AsTarget(entry);
    HObject* notices = target == nullptr ? nullptr
                                         : target->GetRelationOfKind("NotifyEvents", kRelationList);
    for (HObject* notice : MembersOfEvent(notices, eventID)) {
        HObject* calendar = GetUserPersonalCalendar(userID, personal);
        if (calendar == nullptr) break;
        HRecord* read = AsRecord(GetOrCreateChild(calendar, "Read", HTYPE_RECORD, "Record"));
        if (read != nullptr) read->SetItem(notice->GetOID(), Stamp(GetScheduleRequestTime()));
    }

    // 2. The user's follow notices of the event are cleared for reuse.
    HObject* calendar = GetUserPersonalCalendar(userID, personal);
    if (calendar == nullptr) return 1;
    GetOrCreateChild(calendar, "FollowNotifyItems", HTYPE_COLLECTION, "List");
    HObject* events =
        GetOrCreateRelation(calendar, "FollowNotifyEvents", kRelationList, "Personal", "Relation");
    HObject* recycles = GetOrCreateRelation(calendar, "FollowNotifyRecycles", kRelationList,
                                            "Personal", "Relation");
    HCollection* live = AsCollection(events);
    HCollection* free = AsCollection(recycles);
    if (live == nullptr || free == nullptr) return 1;
    for (HObject* item : MembersOfEvent(events, eventID)) {
        item->RemoveAllValues();
        if (HTarget* cleared = AsTarget(item)) cleared->SetModified();
        live->RemoveByOID(item->GetOID());
        free->Add(item);
    }
    return 1;
}

void RemoveUserEvents(uint32_t userID) {
    int32_t phase = 0;
    uint32_t resumeEvent = 0;
    HValue resumeKey;
    bool finished = false;
    while (!finished) RemoveUserEventsStep(userID, phase, resumeEvent, resumeKey, &finished);
}
