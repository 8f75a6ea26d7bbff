/*
 * Resolves the pointer pair an event carries ("FollowDBID", "EventFollowID") to its follow object
 * in a pool data file. Finding and removing go through StoredEventFollows and create no follow
 * data, while GetEventFollowObject falls back to CreateEventFollowObject, which makes the object
 * and writes the pair onto the event and its temporary siblings. Both values have to change
 * together, since the ID is looked up in the file the number names.
 */
#include "QorinObject/Message/HEventFollows.h"

#include <vector>

#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Schedule/HTemporaryEvents.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "server/HObjectPath.h"

namespace {

int32_t FollowDBID(HObject* event) { return event->GetValue("FollowDBID").GetInt(); }

uint32_t FollowID(HObject* event) { return event->GetValue("EventFollowID").GetDWord(); }

// The event's stored "EventFollows" set, or null (nothing made).
HCollection* StoredEventFollows(HObject* event) {
    // A null event is treated like one with file number 0, so finding gives null and removing
    // gives 1.
    const int32_t dbid = event != nullptr ? FollowDBID(event) : 0;
    HObject* calendar = dbid != 0 ? GetFollowCalendar(dbid) : nullptr;
    return calendar != nullptr ? AsCollection(GetEventFollows(calendar)) : nullptr;
}

}  // namespace

HObject* GetOrCreateEventFollows(HObject* calendar) {
    return GetOrCreateChild(calendar, "EventFollows", HTYPE_COLLECTION, "TreeSet");
}

HObject* GetEventFollows(HObject* object) {
    return object != nullptr ? object->GetObject("EventFollows") : nullptr;
}

HObject* GetOrCreateFollows(HObject* object) {
    return GetOrCreateChild(object, "Follows", HTYPE_COLLECTION, "TreeSet");
}

HObject* GetFollows(HObject* object) {
    return object != nullptr ? object->GetObject("Follows") : nullptr;
}

HObject* GetEventFollowObject(HObject* event, int32_t dbid) {
    if (event == nullptr) throw HServerException(501);
    // A dbid from the caller wins over the event's own; when both are 0, a new object is made in a
    // picked file.
    if (dbid == 0) dbid = FollowDBID(event);
    if (dbid == 0) return CreateEventFollowObject(event, 0);
    if (HObject* calendar = GetFollowCalendar(dbid)) {
        HCollection* follows = RequireCollection(GetOrCreateEventFollows(calendar));
        const uint32_t id = FollowID(event);
        if (HObject* found = id != 0 ? follows->Lookup(id) : nullptr) return found;
    }
    // Reached when the file has no calendar to offer, the event has no ID, or the ID is not in the
    // set. The new object goes into the same file and the event is pointed to it.
    return CreateEventFollowObject(event, dbid);
}

HObject* FindEventFollowObject(HObject* event) {
    HCollection* follows = StoredEventFollows(event);
    const uint32_t id = follows != nullptr ? FollowID(event) : 0;
    return id != 0 ? follows->Lookup(id) : nullptr;
}

HObject* CreateEventFollowObject(HObject* event, int32_t dbid) {
    if (event == nullptr) throw HServerException(501);
    HObject* calendar =
        dbid != 0 ? GetMessageDatabaseCalendar(dbid) : GetNewMessageDatabaseCalendar(dbid);
    HObject* set = GetOrCreateEventFollows(calendar);
    HCollection* follows = RequireCollection(set);
    HObject* follow = NewObjectOfClass("Object", set);
    // The pointers are written after the set has accepted the object, so a refusal leaves the
    // event's old pair in place.
    if (follows->Add(follow) == 0) throw HServerException(101);
    const HValue file(dbid);
    const HValue id(static_cast<int32_t>(follow->GetOID()));
    event->SetValue("FollowDBID", file);
    event->SetValue("EventFollowID", id);
    // Every candidate of a temporary entry shares the one follow object.
    std::vector<HObject*> siblings;
    CollectTemporaryEvents(event, siblings, false);
    for (HObject* sibling : siblings) {
        // The event already has the pair; it is recognised by its ID too, in case the list holds
        // it as another object.
        if (sibling == event || sibling->GetOID() == event->GetOID()) continue;
        sibling->SetValue("FollowDBID", file);
        sibling->SetValue("EventFollowID", id);
    }
    return follow;
}

int32_t RemoveEventFollowObject(HObject* event) {
    HCollection* follows = StoredEventFollows(event);
    if (follows == nullptr) return 1;
    return follows->RemoveByOID(FollowID(event));
}
