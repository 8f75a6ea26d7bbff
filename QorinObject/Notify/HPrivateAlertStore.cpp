/*
 * Keeps a user's alerts in a tree of stored objects, filed by application and then by a text key.
 * Storing turns a record into a row of values, looks up its application and key, and overwrites
 * the alert found or takes an object for a new one, from the pool of retired objects first.
 * Removal unlinks the alert from its application, empties it and puts it at the end of the pool.
 * The object stays in "Alerts" throughout, while "NewAlerts" and "OldAlerts" show whether it is in
 * use, so a change to one list has to keep the others in step.
 */
#include "QorinObject/Notify/HPrivateAlertStore.h"

#include <cstdlib>
#include <vector>

#include "QorinObject/Notify/HAlertData.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "db/HDBLibraryEntries.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HStringOps.h"

namespace {

// These names are part of the stored data. HPrivateAlerts.cpp spells "Alerts", "Applications" and
// "AppAlerts" out again, so a name changed only here would leave the displayed lists looking for
// nodes that are no longer filled.
constexpr char kRootName[] = "PrivateAlert";
constexpr char kAlertsName[] = "Alerts";
constexpr char kApplicationsName[] = "Applications";
constexpr char kNewAlertsName[] = "NewAlerts";
constexpr char kOldAlertsName[] = "OldAlerts";
constexpr char kAppAlertsName[] = "AppAlerts";
constexpr char kApplicationBackName[] = "Application";
// Relation kinds: a relation list owned by the root, a relation map owned by
// the application object.
constexpr int32_t kRelationList = 2;
// HPrivateAlerts.cpp asks for "AppAlerts" with the literal kind 4, which has to stay equal to
// this.
constexpr int32_t kRelationMap = 4;
// "Data" keeps its first 128 bytes (a double-byte character across the
// limit whole): the lists show a short text, and older stores hold the same.
constexpr int32_t kDataBytes = 128;

// A null name or key becomes an empty text, so a look-up or addition given null works on the empty
// key.
HValue KeyValue(const char* key) {
    HValue value;
    value.SetChars(key == nullptr ? "" : key, -1);
    return value;
}

// The relation is made on first use, so even a look-up such as LookupNewAlert can create the root
// and the relation.
HObject* AlertRelation(const char* name) {
    return GetOrCreateRelation(GetPrivateAlertRoot(), name, kRelationList, kRootName, "Relation");
}

// Seconds of a time-stamp value; anything else counts as 0.
int32_t TimeStampSeconds(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

HValue StringValue(const HBaseString& text) {
    HValue value;
    value.SetChars(text.GetText(), text.GetLength());
    return value;
}

// Written as a time stamp and not as a plain integer, because TimeStampSeconds counts other types
// as 0 and the age check in RemoveAlertByKey would then see no change time.
HValue TimeValue(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

HValue DataValue(const HBaseString& data) {
    HString cut;
    TruncateSjis(data.GetText(), kDataBytes, cut, 0, false);
    return StringValue(cut);
}

// The values an alert object takes from a record, in the order they are
// set, and the creation values set only when the object is taken.
struct AlertValues {
    // values[i] is stored under kValueNames[i], so both must keep the same order: values[9] goes
    // to "Subject", values[14] to "MTime". A slot that a fill function leaves alone is stored as
    // an empty value.
    HValue values[16];
    HValue creator;
    HValue creatorID;
    HValue createTime;
    HString key;
};

constexpr const char* kValueNames[16] = {
    "AlertDataType", "UniqueID", "DBType", "DBKey", "OID",      "AppName",    "Type",  "FileCount",
    "Delay",         "Subject",  "Data",   "URL",   "Modifier", "ModifierID", "MTime", "RTime",
};

// Slots 1, 6 and 15 ("UniqueID", "Type" and "RTime") stay empty for an internal record.
void FillInternal(HInternalAlertData& record, AlertValues& out) {
    out.values[0] = HValue("Internal");
    out.values[2] = record.dbType;
    out.values[3] = record.dbKey;
    // The number comes from the leading digits, and text without any gives 0. The key below keeps
    // the ID text as it is: "045" is stored as OID 45 but under a key ending in "045".
    out.values[4] = HValue(static_cast<int32_t>(std::strtol(record.id.GetText(), nullptr, 10)));
    out.values[5] = StringValue(record.application);
    out.values[7] = HValue(record.fileCount);
    out.values[8] = HValue(record.delay);
    out.values[9] = StringValue(record.subject);
    out.values[10] = DataValue(record.data);
    out.values[11] = StringValue(record.url);
    out.values[12] = StringValue(record.modifier);
    out.values[13] = HValue(record.modifierID);
    out.values[14] = TimeValue(record.modifiedTime);
    out.creator = StringValue(record.creator);
    out.creatorID = HValue(record.creatorID);
    out.createTime = TimeValue(record.time);
    out.key = MakeAlertKey(record.dbKey, record.id.GetText());
}

// The record's creator serves as "Modifier" too, and its one time as both "CTime" and "MTime". The
// key is the bare ID without a database prefix; RemoveAlertForRecord relies on the same rule to
// find the alert again.
void FillExternal(HExternalAddAlertData& record, AlertValues& out) {
    out.values[0] = HValue("External");
    out.values[1] = StringValue(record.id);
    out.values[5] = StringValue(record.application);
    out.values[6] = HValue(record.type);
    out.values[8] = HValue(record.delay);
    out.values[9] = StringValue(record.subject);
    out.values[10] = DataValue(record.data);
    out.values[11] = StringValue(record.url);
    out.values[12] = StringValue(record.creator);
    out.values[14] = TimeValue(record.time);
    out.values[15] = TimeValue(record.arrivalTime);
    out.creator = StringValue(record.creator);
    out.createTime = TimeValue(record.time);
    out.key = record.id;
}

// The application's "AppAlerts", or null when the application is unknown.
HObject* FindAppAlerts(const char* application) {
    // An unknown application is not created here, but for a known one GetAppAlerts makes the map
    // if it is missing.
    HObject* app = FindAlertApplication(GetAlertApplications(), application);
    return app == nullptr ? nullptr : GetAppAlerts(app);
}

// The object IDs of the relation map's alerts in its walk order, taken
// before anything changes: retiring an alert takes it out of the map, and a
// walk over a map that changes under it would skip or repeat entries.
std::vector<uint32_t> CollectAlertIDs(HObject* appAlerts, HMap* map) {
    std::vector<uint32_t> ids;
    // The flag is raised before the iterator is requested and lowered once the walk is over;
    // HPrivateAlerts::Load frames its walk in the same way.
    appAlerts->SetValue("CanIterate", HValue(1));
    HIterator* iterator = map->GetIterator();
    while (iterator != nullptr && iterator->HasNext()) {
        HObject* alert = iterator->GetNext();
        if (alert != nullptr) ids.push_back(alert->GetOID());
    }
    appAlerts->SetValue("CanIterate", HValue(0));
    return ids;
}

}  // namespace

// ------------------------------------------------------------------ accessors

HObject* GetPrivateAlertRoot() {
    return GetOrCreateChild(GetPersonalRoot(), kRootName, HTYPE_TARGET, "Object");
}

// Creates nothing, unlike GetPrivateAlertRoot, so HPrivateAlerts can show an empty list without
// adding a store to the user's database.
HObject* FindPrivateAlertRoot() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    return personal == nullptr ? nullptr : personal->GetObject(kRootName);
}

HObject* GetAlertsList() {
    return GetOrCreateChild(GetPrivateAlertRoot(), kAlertsName, HTYPE_COLLECTION, "List");
}

HObject* GetAlertApplications() {
    return GetOrCreateChild(GetPrivateAlertRoot(), kApplicationsName, HTYPE_MAP, "UniqueStringMap");
}

HObject* FindAlertApplication(HObject* applications, const char* name) {
    HMap* map = AsMap(applications);
    return map == nullptr ? nullptr : map->Lookup(KeyValue(name));
}

// Does not set "Name"; StoreAlertDataObject does that once the map has accepted the object.
HObject* CreateAlertApplication(HObject* applications, const char* name) {
    HMap* map = AsMap(applications);
    if (map == nullptr) return nullptr;
    HObject* application = NewObjectOfClass("Object", applications);
    if (map->Add(KeyValue(name), application) == 0) {
        // Never attached: the database still lists it as new and frees it.
        return nullptr;
    }
    return application;
}

// The back name given here is the one RetireAlert uses to unlink an alert without knowing its
// application or key.
HObject* GetAppAlerts(HObject* application) {
    return GetOrCreateRelation(application, kAppAlertsName, kRelationMap, kApplicationBackName,
                               "UniqueStringRelation");
}

HObject* FindAppAlert(HObject* appAlerts, const char* key) {
    HMap* map = AsMap(appAlerts);
    return map == nullptr ? nullptr : map->Lookup(KeyValue(key));
}

bool AddAppAlert(HObject* appAlerts, const char* key, HObject* alert) {
    HMap* map = AsMap(appAlerts);
    return map != nullptr && map->Add(KeyValue(key), alert) != 0;
}

bool RemoveAppAlert(HObject* appAlerts, const char* key) {
    HMap* map = AsMap(appAlerts);
    return map != nullptr && map->RemoveKey(KeyValue(key)) != 0;
}

HObject* LookupInCollection(HObject* container, uint32_t oid) {
    HCollection* collection = AsCollection(container);
    return collection == nullptr ? nullptr : collection->Lookup(oid);
}

HObject* LookupNewAlert(uint32_t oid) {
    return LookupInCollection(AlertRelation(kNewAlertsName), oid);
}

HObject* LookupOldAlert(uint32_t oid) {
    return LookupInCollection(AlertRelation(kOldAlertsName), oid);
}

// Changes "Alerts" alone. RetireAlert, by contrast, leaves the object in "Alerts" and moves it
// between the other lists.
bool RemoveAlertFromList(uint32_t oid) {
    HCollection* alerts = AsCollection(GetAlertsList());
    return alerts != nullptr && alerts->RemoveByOID(oid) != 0;
}

// Key text "12" and ID "345" give "12-345"; with an empty key value the result is "345". The
// prefix keeps equal IDs from different databases apart within one application. A null ID counts
// as empty text.
HString MakeAlertKey(const HValue& dbKey, const char* id) {
    HString key;
    if (!dbKey.IsEmpty()) {
        key = dbKey.GetText();
        key += '-';
    }
    key += id == nullptr ? "" : id;
    return key;
}

HObject* FindAlertByKey(const char* application, const char* key) {
    HObject* appAlerts = FindAppAlerts(application);
    return appAlerts == nullptr ? nullptr : FindAppAlert(appAlerts, key);
}

// Finds only alerts whose record carried the ID as plain decimal text, because the key is compared
// as text: number 45 looks for "45", not "045".
HObject* FindAlertByOID(const char* application, const HValue& dbKey, uint32_t number) {
    HString id;
    id.Format("%u", number);
    return FindAlertByKey(application, MakeAlertKey(dbKey, id.GetText()).GetText());
}

// Builds the key exactly as FillInternal does, so it finds the alert that storing this record
// would update.
HObject* FindAlertForRecord(HInternalAlertData* record) {
    if (record == nullptr) return nullptr;
    return FindAlertByKey(record->application.GetText(),
                          MakeAlertKey(record->dbKey, record->id.GetText()).GetText());
}

// ---------------------------------------------------------- changing the store

uint32_t StoreAlertDataObject(HAlertData* record) {
    if (record == nullptr) return 0;
    AlertValues fill;
    // The kind decides which cast is valid, so it has to be tested before the record is read as
    // one of the derived types.
    if (record->GetKind() == HAlertData::kKindInternal) {
        FillInternal(*static_cast<HInternalAlertData*>(record), fill);
    } else if (record->GetKind() == HAlertData::kKindExternalAdd) {
        FillExternal(*static_cast<HExternalAddAlertData*>(record), fill);
    } else {
        // Withdrawals remove alerts; they are never stored.
        return 0;
    }

    const char* name = record->application.GetText();
    HObject* applications = GetAlertApplications();
    HObject* application = FindAlertApplication(applications, name);
    if (application == nullptr) {
        application = CreateAlertApplication(applications, name);
        if (application == nullptr) return 0;
        application->SetString("Name", name);
    }

    HObject* appAlerts = GetAppAlerts(application);
    HObject* alert = FindAppAlert(appAlerts, fill.key.GetText());
    if (alert == nullptr) {
        HObject* alertsList = GetAlertsList();
        alert = NewAlertObject(alertsList);
        if (!AddAppAlert(appAlerts, fill.key.GetText(), alert)) {
            // Back to the pool, so that the object taken is not left in use
            // without an application.
            RetireAlert(alertsList, alert->GetOID());
            return 0;
        }
        // Set only for an object just taken, so later records for the same key leave the first
        // creator and creation time in place.
        alert->SetValue("Creator", fill.creator);
        alert->SetValue("CreateorID", fill.creatorID);
        alert->SetValue("CTime", fill.createTime);
    }
    // All 16 are written on an update too, the empty ones included, so none of these properties
    // keeps a value from an earlier record.
    for (int i = 0; i < 16; ++i) alert->SetValue(kValueNames[i], fill.values[i]);
    return alert->GetOID();
}

HObject* NewAlertObject(HObject* alertsList) {
    HCollection* oldAlerts = AsCollection(AlertRelation(kOldAlertsName));
    HObject* alert = oldAlerts == nullptr ? nullptr : oldAlerts->GetHead();
    if (alert != nullptr) {
        // A pooled object is still a member of "Alerts" and was emptied when it was retired, so it
        // only has to change lists. Just a newly made object needs adding to "Alerts".
        oldAlerts->RemoveMember(alert);
    } else {
        HCollection* list = AsCollection(alertsList);
        alert = NewObjectOfClass("Object", alertsList);
        // RetireAlert finds alerts through this list, so an object that could not be added must
        // not be handed out.
        if (list == nullptr || list->Add(alert) == 0) throw HServerException(502);
    }
    HCollection* newAlerts = AsCollection(AlertRelation(kNewAlertsName));
    if (newAlerts != nullptr) newAlerts->AddTail(alert);
    return alert;
}

bool RetireAlert(HObject* alertsList, uint32_t oid) {
    HTarget* alert = AsTarget(LookupInCollection(alertsList, oid));
    if (alert == nullptr) return false;
    // Unlinking comes first because it can fail: the alert then keeps its values and its place in
    // the lists. An alert whose key was already removed may have no relation left, which is no
    // failure.
    if (alert->GetRelation(kApplicationBackName) != nullptr &&
        alert->RemoveRelation(kApplicationBackName) == 0) {
        return false;
    }
    alert->RemoveAllValues();
    alert->SetModified();
    HCollection* newAlerts = AsCollection(AlertRelation(kNewAlertsName));
    HCollection* oldAlerts = AsCollection(AlertRelation(kOldAlertsName));
    if (newAlerts != nullptr) newAlerts->RemoveMember(alert);
    // The test keeps an alert that is retired twice from entering the pool twice, where two later
    // alerts would share one object.
    if (oldAlerts != nullptr && !oldAlerts->ContainsOID(oid)) oldAlerts->AddTail(alert);
    return true;
}

bool RemoveAlertByKey(const char* application, const char* key, int32_t time) {
    HObject* appAlerts = FindAppAlerts(application);
    if (appAlerts == nullptr) return false;
    HObject* alert = FindAppAlert(appAlerts, key);
    if (alert == nullptr) return false;
    // A removal older than the stored alert's change leaves it.
    if (time > 0 && TimeStampSeconds(alert->GetValue("MTime")) > time) return false;
    const uint32_t oid = alert->GetOID();
    if (!RemoveAppAlert(appAlerts, key)) return false;
    return RetireAlert(GetAlertsList(), oid);
}

// Must build the key the way the fill functions do: database prefix and ID for internal records,
// the bare ID for the other kinds, withdrawals included.
bool RemoveAlertForRecord(HAlertData* record, bool ignoreTime) {
    if (record == nullptr) return false;
    HString key;
    if (record->GetKind() == HAlertData::kKindInternal) {
        auto* internal = static_cast<HInternalAlertData*>(record);
        key = MakeAlertKey(internal->dbKey, internal->id.GetText());
    } else {
        key = record->id;
    }
    return RemoveAlertByKey(record->application.GetText(), key.GetText(),
                            ignoreTime ? 0 : record->time);
}

bool RemoveApplicationAlerts(const char* application) {
    HObject* appAlerts = FindAppAlerts(application);
    if (appAlerts == nullptr) return true;
    HMap* map = AsMap(appAlerts);
    if (map == nullptr) return false;
    const std::vector<uint32_t> ids = CollectAlertIDs(appAlerts, map);
    HObject* alertsList = GetAlertsList();
    for (uint32_t oid : ids) {
        // Stops at the first failure: alerts retired so far stay retired, and the map is not
        // cleared.
        if (!RetireAlert(alertsList, oid)) return false;
    }
    map->RemoveAll();
    return true;
}

int32_t CollectApplicationAlertValues(const char* application, const char* property,
                                      HDWordArray& values, HDWordArray& times) {
    HObject* appAlerts = FindAppAlerts(application);
    HMap* map = AsMap(appAlerts);
    if (map == nullptr) return 0;
    HObject* alertsList = GetAlertsList();
    for (uint32_t oid : CollectAlertIDs(appAlerts, map)) {
        HObject* alert = LookupInCollection(alertsList, oid);
        // An alert missing from "Alerts" is skipped for both arrays, so arrays passed in with
        // equal lengths stay paired: values[i] and times[i] belong to the same alert.
        if (alert == nullptr) continue;
        values.Add(alert->GetValue(property).GetDWord());
        times.Add(static_cast<uint32_t>(TimeStampSeconds(alert->GetValue("MTime"))));
    }
    return values.GetSize();
}
