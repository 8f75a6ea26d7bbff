/*
 * Keeps the external notices of the login user in that user's personal database, with the
 * system-wide and personal settings that govern them. A Get function for a store creates what is
 * missing, while its Find counterpart answers null, so plain reading need not create stores.
 * AddExternalNotify first retires old notices, then finds or takes an object for the notice's key,
 * enters it in three indexes (key, arrival time, arrival time per application) and writes its
 * values. Retired notices wait in "OldNotifys" until a new notice reuses their object.
 */
#include "QorinObject/Notify/HExternalNotify.h"

#include <cstring>
#include <algorithm>
#include <vector>

#include "QorinObject/Notify/HNotifyMailData.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "db/HDBLibraryEntries.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"

namespace {

// Passed both when a relation is created and when it is looked up; the two must agree or an
// existing index would not be found.
constexpr int32_t kRelationMap = 4;
// These names are the keys under which the data is stored. Changing one would leave existing
// notices out of reach and start an empty store beside them.
constexpr char kRootName[] = "ExternalNotify";
// Each of the three index names also serves as the name of the back link on the notice, which
// IndexNotify uses to find the notice's earlier entry.
constexpr char kNamedNotifys[] = "NamedNotifys";
constexpr char kNewNotifys[] = "NewNotifys";
constexpr char kAppNewNotifys[] = "AppNewNotifys";
constexpr int32_t kDefaultSaveDays = 5;
constexpr int32_t kDefaultSaveMaxNum = 1000;
// The clean-up runs at most this often, only above this many live notices,
// and retires at most this many per run: a store that grows by many notices
// at once is trimmed over several arrivals instead of in one long request.
constexpr int32_t kCleanUpSeconds = 300;
// The clean-up acts when the count is above this, so the first count that retires anything is
// 1000.
constexpr int32_t kCleanUpThreshold = 999;
constexpr int32_t kCleanUpBatch = 10;

// A run started by a web request; the command line is never refused.
bool IsFromPage() {
    HServer* server = HServerContext::Instance().GetServer();
    return server != nullptr && !server->IsCommandLine();
}

// The functions that change system-wide settings call this before they read or store anything.
void RequireAdministratorFromPage() {
    if (IsFromPage()) GetGeneralSystem()->RequireAdministrator();
}

HObject* FindSystemConfig() { return GetGeneralSystem()->GetObject("Config"); }

HObject* FindPersonal() { return GetGeneralSystem()->GetObject("Personal"); }

// Null is stored as empty text, so callers can pass optional strings straight on.
HValue TextValue(const char* text) {
    HValue value;
    value.SetChars(text == nullptr ? "" : text, -1);
    return value;
}

// Times must be stored in this type: Seconds reads a value of another type as 0, and the time
// indexes are searched with the same type.
HValue TimeValue(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

// Seconds of a time-stamp value; anything else counts as 0.
int32_t Seconds(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

// The text before the first "#".
HString CutFragment(const char* url) {
    HString out;
    if (url == nullptr) return out;
    // Addresses that differ only after the "#" thus give the same key: "page?id=7#3" and
    // "page?id=7#9" both become "page?id=7".
    const char* hash = std::strchr(url, '#');
    out.AssignChars(url, hash == nullptr ? static_cast<int32_t>(std::strlen(url))
                                      : static_cast<int32_t>(hash - url));
    return out;
}

// Joins the two without a separator, so the protocol text has to bring its own "://".
HString DomainText(const char* protocol, const char* domain) {
    HString text(protocol == nullptr ? "" : protocol);
    text += domain == nullptr ? "" : domain;
    return text;
}

// The mail reader accepts an address that begins with an entry's text: an
// entry that ends right after "scheme://" (or holds nothing but slashes
// there) would let any host through.
bool HasHostPart(const char* protocol, const char* domain) {
    HString text = DomainText(protocol, domain);
    const char* host = std::strstr(text.GetText(), "://");
    // Without "://" the host is looked for at the start of the text. A protocol ending in "://"
    // with the domain "/x" fails, because the first character after the three skipped ones is a
    // slash.
    host = host == nullptr ? text.GetText() : host + 3;
    return *host != '\0' && *host != '/';
}

// The form is checked before uniqueness, so an unusable entry gives 10204 even if the same text is
// already listed. exceptOid is 0 for a new entry and the entry's own ID when it is being changed.
void CheckAllowDomain(const char* protocol, const char* domain, uint32_t exceptOid) {
    if (domain == nullptr || *domain == '\0' || !HasHostPart(protocol, domain)) {
        throw HServerException(10204);
    }
    if (!IsAllowDomainUnique(protocol, domain, exceptOid)) throw HQorinException(15201);
}

// Reads an integer setting, storing the default in place of a value below 1.
int32_t SettingAtLeastOne(const char* name, int32_t fallback) {
    // The creating form is used so that the default has a place to go; reading a setting can
    // therefore change the personal database.
    HObject* config = GetPersonalNotifyConfig();
    int32_t value = config->GetValue(name).GetInt();
    if (value < 1) {
        value = fallback;
        config->SetInt(name, value);
    }
    return value;
}

HObject* StoreRelation(const char* name, const char* className) {
    return GetOrCreateRelation(GetExternalNotifyRoot(), name, kRelationMap, name, className);
}

HObject* FindStoreRelation(const char* name) {
    HTarget* root = AsTarget(FindExternalNotifyRoot());
    return root == nullptr ? nullptr : root->GetRelationOfKind(name, kRelationMap);
}

HObject* FindStoreChild(const char* name) {
    HObject* root = FindExternalNotifyRoot();
    return root == nullptr ? nullptr : root->GetObject(name);
}

// Enters the notice in a relation map under key, after removing the
// notice's own entry in it (its back link of the index's name).
bool IndexNotify(HObject* index, const char* backName, const HValue& key, HObject* notification) {
    // The index may come from a failed lookup or creation, so both casts are checked. An object
    // with ID 0 is refused, since the indexes identify a notice by its ID.
    HTarget* target = AsTarget(notification);
    HMap* map = AsMap(index);
    if (target == nullptr || map == nullptr || target->GetOID() == 0) return false;
    // Without this, a notice that arrives again would stand in the index twice, under its old and
    // its new time.
    if (target->GetRelation(backName) != nullptr) target->RemoveRelation(backName);
    return map->Add(key, notification) != 0;
}

HObject* FindAppByName(const char* appName) {
    HObject* applications = FindApplications();
    return applications == nullptr ? nullptr : FindApplication(applications, appName);
}

// The notice object a new key takes: the head of "OldNotifys" moved back
// into "Notifys", or a new object; 502 when neither works.
HObject* TakeNotifyObject(HCollection* notifys, HObject* notifysObject) {
    HCollection* old = AsCollection(FindOldNotifys());
    if (old != nullptr && old->GetCount() > 0) {
        // Reusing a retired object keeps the store from growing with every new key. The object
        // still carries the values of its former notice until WriteNotifyValues clears them.
        HObject* head = old->GetHead();
        // The steps run left to right and stop at the first failure, so the object leaves the old
        // list before it joins the live one.
        if (head == nullptr || old->Unlink(head) == 0 || notifys->Link(head) == 0) {
            throw HServerException(502);
        }
        return head;
    }
    HObject* created = NewObjectOfClass("Object", notifysObject);
    if (created == nullptr || notifys->Add(created) == 0) throw HServerException(502);
    return created;
}

void WriteNotifyValues(HObject* notification, const NotifyMailData& data, const HString& key) {
    // The object may hold an earlier notice, either an older state of this one or a retired one,
    // so nothing of it may remain.
    notification->RemoveAllValues();
    notification->SetValue("AppName", TextValue(data.AppName.GetText()));
    notification->SetValue("AppVer", TextValue(data.AppVer.GetText()));
    notification->SetValue("AppUniqueID", TextValue(data.AppUniqueID.GetText()));
    notification->SetValue("URL", TextValue(data.AppURL.GetText()));
    notification->SetValue("Name", TextValue(data.Name.GetText()));
    notification->SetValue("Subject", TextValue(data.Subject.GetText()));
    notification->SetValue("Data", TextValue(data.Abstract.GetText()));
    // "CTime" and "MTime" both take the notice's own date, and "CTime" is what AddExternalNotify
    // compares on a repeat. "RTime" is the arrival time, the same number the time indexes use as
    // key, and decides when the notice may be retired.
    notification->SetValue("CTime", TimeValue(data.Date));
    notification->SetValue("MTime", TimeValue(data.Date));
    notification->SetValue("RTime", TimeValue(data.ReceivedTime));
    notification->SetValue("IconURL", TextValue(data.IconURL.GetText()));
    notification->SetValue("Delay", HValue(data.Delay));
    notification->SetValue("Key", TextValue(key.GetText()));
}

}  // namespace

// ------------------------------------------------------------ system settings

HObject* GetNotifyConfig() {
    HObject* config = GetOrCreateChild(GetGeneralSystem(), "Config", HTYPE_TARGET, nullptr);
    return GetOrCreateChild(config, "Notify", HTYPE_TARGET, "Object");
}

HObject* FindNotifyConfig() {
    HObject* config = FindSystemConfig();
    return config == nullptr ? nullptr : config->GetObject("Notify");
}

bool IsExternalNotifyAllowed() {
    HObject* notify = FindNotifyConfig();
    // A missing node or value counts as allowed, so the feature is on until an administrator
    // denies it.
    return notify == nullptr || notify->GetValue("DenyUse").GetInt() == 0;
}

void SetExternalNotifyDenied(bool denied) {
    RequireAdministratorFromPage();
    GetNotifyConfig()->SetInt("DenyUse", denied ? 1 : 0);
}

HObject* GetAllowDomains() {
    return GetOrCreateChild(GetNotifyConfig(), "AllowDomains", HTYPE_COLLECTION, "List");
}

HObject* FindAllowDomains() {
    HObject* notify = FindNotifyConfig();
    return notify == nullptr ? nullptr : notify->GetObject("AllowDomains");
}

uint32_t AddAllowDomain(const char* protocol, const char* domain) {
    RequireAdministratorFromPage();
    // Checked before GetAllowDomains, so a refused entry doesn't create the list either.
    CheckAllowDomain(protocol, domain, 0);
    HObject* list = GetAllowDomains();
    HCollection* collection = AsCollection(list);
    HObject* entry = NewObjectOfClass("Object", list);
    if (collection == nullptr || entry == nullptr || collection->Add(entry) == 0) {
        throw HServerException(502);
    }
    entry->SetValue("Protocol", TextValue(protocol));
    entry->SetValue("Domain", TextValue(domain));
    // The ID is what ModifyAllowDomain and RemoveAllowDomain expect.
    return entry->GetOID();
}

bool ModifyAllowDomain(uint32_t oid, const char* protocol, const char* domain) {
    RequireAdministratorFromPage();
    // Tested ahead of the lookup, so an empty domain gives 10204 even when the ID is unknown; an
    // unknown ID with a filled domain gives 501.
    if (domain == nullptr || *domain == '\0') throw HServerException(10204);
    HCollection* list = AsCollection(FindAllowDomains());
    HObject* entry = list == nullptr ? nullptr : list->Lookup(oid);
    if (entry == nullptr) throw HServerException(501);
    // Passing the entry's own ID lets it be saved unchanged or with only its letter case altered.
    CheckAllowDomain(protocol, domain, oid);
    entry->SetValue("Protocol", TextValue(protocol));
    entry->SetValue("Domain", TextValue(domain));
    return true;
}

bool IsAllowDomainUnique(const char* protocol, const char* domain, uint32_t exceptOid) {
    HCollection* list = AsCollection(FindAllowDomains());
    if (list == nullptr) return true;
    // The joined texts are compared, so entries that split the same text differently between
    // protocol and domain count as equal, as do texts that differ only in case.
    const HString wanted = DomainText(protocol, domain);
    HIterator* it = list->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* entry = it->GetNext();
        // An ID of 0 excludes no entry.
        if (entry == nullptr || (exceptOid != 0 && entry->GetOID() == exceptOid)) continue;
        if (HStrCmpNoCase(GetAllowDomainText(entry).GetText(), wanted.GetText()) == 0) return false;
    }
    return true;
}

bool RemoveAllowDomain(uint32_t oid) {
    RequireAdministratorFromPage();
    HCollection* list = AsCollection(FindAllowDomains());
    // A missing list or unknown ID is answered with false, not with an exception as in
    // ModifyAllowDomain.
    return list != nullptr && list->RemoveByOID(oid) != 0;
}

HString GetAllowDomainText(HObject* entry) {
    if (entry == nullptr) return HString();
    return DomainText(entry->GetValue("Protocol").GetText(), entry->GetValue("Domain").GetText());
}

// ---------------------------------------------------------- personal settings

HObject* GetPersonalNotifyConfig() {
    return GetOrCreateChild(GetPersonalRoot(), "Config", HTYPE_TARGET, "Object");
}

HObject* FindPersonalNotifyConfig() {
    HObject* personal = FindPersonal();
    return personal == nullptr ? nullptr : personal->GetObject("Config");
}

bool IsUserNotifyOn() {
    HObject* config = FindPersonalNotifyConfig();
    // The stored flag says "not used", so a user who has never chosen has notices on.
    return config == nullptr || config->GetValue("NoUseNotify").GetInt() == 0;
}

void SetUserNotifyOn(bool on) { GetPersonalNotifyConfig()->SetInt("NoUseNotify", on ? 0 : 1); }

int32_t GetNotifySaveDays() { return SettingAtLeastOne("NotifySaveDays", kDefaultSaveDays); }

void SetNotifySaveDays(int32_t days) {
    // A number below 1 is replaced, not refused: 0 days is stored as 5.
    GetPersonalNotifyConfig()->SetInt("NotifySaveDays", days < 1 ? kDefaultSaveDays : days);
}

int32_t GetNotifySaveMaxNum() { return SettingAtLeastOne("NotifySaveMaxNum", kDefaultSaveMaxNum); }

void SetNotifySaveMaxNum(int32_t count) {
    GetPersonalNotifyConfig()->SetInt("NotifySaveMaxNum", count < 1 ? kDefaultSaveMaxNum : count);
}

HValue GetCleanUpTime() {
    HObject* root = FindExternalNotifyRoot();
    // An empty value means that no clean-up has been recorded yet, and CleanUpExternalNotifys then
    // runs without waiting.
    return root == nullptr ? HValue() : root->GetValue("CleanUpTime");
}

void SetCleanUpTime(int32_t time) { GetExternalNotifyRoot()->SetValue("CleanUpTime", TimeValue(time)); }

// ------------------------------------------------------------ personal store

HObject* GetExternalNotifyRoot() {
    return GetOrCreateChild(GetPersonalRoot(), kRootName, HTYPE_TARGET, "Object");
}

HObject* FindExternalNotifyRoot() {
    HObject* personal = FindPersonal();
    return personal == nullptr ? nullptr : personal->GetObject(kRootName);
}

HObject* GetNotifys() {
    return GetOrCreateChild(GetExternalNotifyRoot(), "Notifys", HTYPE_COLLECTION, "List");
}

HObject* FindNotifys() { return FindStoreChild("Notifys"); }

// Keys are unique here, which is what makes a repeated notice find its earlier object.
HObject* GetNamedNotifys() { return StoreRelation(kNamedNotifys, "UniqueStringRelation"); }

HObject* FindNamedNotifys() { return FindStoreRelation(kNamedNotifys); }

// Keyed by arrival time; the clean-up depends on walking it from the oldest notice on.
HObject* GetNewNotifys() { return StoreRelation(kNewNotifys, "TimeStampRelation"); }

HObject* FindNewNotifys() { return FindStoreRelation(kNewNotifys); }

// Holds retired notices, which have left the live list and all indexes.
HObject* GetOldNotifys() {
    return GetOrCreateChild(GetExternalNotifyRoot(), "OldNotifys", HTYPE_COLLECTION, "List");
}

HObject* FindOldNotifys() { return FindStoreChild("OldNotifys"); }

HObject* GetApplications() {
    return GetOrCreateChild(GetExternalNotifyRoot(), "Applications", HTYPE_MAP, "UniqueStringMap");
}

HObject* FindApplications() { return FindStoreChild("Applications"); }

// Searches live notices only, so the ID of a retired notice gives null.
HObject* FindExternalNotify(uint32_t oid) {
    HCollection* notifys = AsCollection(FindNotifys());
    return notifys == nullptr || oid == 0 ? nullptr : notifys->Lookup(oid);
}

HObject* FindNamedNotify(const char* key) {
    HMap* map = AsMap(FindNamedNotifys());
    return map == nullptr ? nullptr : map->Lookup(TextValue(key));
}

bool SetNamedNotify(const char* key, HObject* notification) {
    // A notice without a usable key stops here, and AddExternalNotify turns the false into 502.
    if (key == nullptr || *key == '\0') return false;
    return IndexNotify(GetNamedNotifys(), kNamedNotifys, TextValue(key), notification);
}

bool SetNewNotify(int32_t time, HObject* notification) {
    // 0 stands for "no time", as in Seconds, and is not a valid index key.
    if (time == 0) return false;
    return IndexNotify(GetNewNotifys(), kNewNotifys, TimeValue(time), notification);
}

bool ContainsNewNotify(int32_t time, HObject* notification) {
    HMap* map = AsMap(FindNewNotifys());
    // Time and ID are both needed, because several notices can arrive in the same second.
    return map != nullptr && notification != nullptr &&
           map->Contains(TimeValue(time), notification->GetOID()) != 0;
}

HObject* FindApplication(HObject* applications, const char* name) {
    HMap* map = AsMap(applications);
    if (map == nullptr || name == nullptr || *name == '\0') return nullptr;
    return map->Lookup(TextValue(name));
}

HObject* AddApplication(HObject* applications, const char* name) {
    HMap* map = AsMap(applications);
    if (map == nullptr) return nullptr;
    HObject* application = NewObjectOfClass("Object", applications);
    // The name is only the map's key at this point; AddToApplication stores it as a value too.
    if (application == nullptr || map->Add(TextValue(name), application) == 0) {
        // Never attached: the database still lists it as new and frees it.
        return nullptr;
    }
    return application;
}

HObject* GetAppNewNotifys(HObject* application) {
    return GetOrCreateRelation(application, kAppNewNotifys, kRelationMap, kAppNewNotifys,
                               "TimeStampRelation");
}

HObject* FindAppNewNotifys(HObject* application) {
    HTarget* target = AsTarget(application);
    return target == nullptr ? nullptr : target->GetRelationOfKind(kAppNewNotifys, kRelationMap);
}

// The link name is the same for every application, so any entry the notice already has under it
// goes before the new one is made.
bool SetAppNewNotify(HObject* index, int32_t time, HObject* notification) {
    if (time == 0) return false;
    return IndexNotify(index, kAppNewNotifys, TimeValue(time), notification);
}

bool AddToApplication(const NotifyMailData& data, int32_t time, HObject* notification) {
    if (data.AppName.IsEmpty() || time == 0) return false;
    HObject* applications = GetApplications();
    HObject* application = FindApplication(applications, data.AppName.GetText());
    // An application gets its object with its first notice; later notices find it by the exact
    // name.
    if (application == nullptr) {
        application = AddApplication(applications, data.AppName.GetText());
        if (application == nullptr) return false;
        application->SetValue("Name", TextValue(data.AppName.GetText()));
    }
    return SetAppNewNotify(GetAppNewNotifys(application), time, notification);
}

bool ContainsAppNewNotify(const char* appName, int32_t time, HObject* notification) {
    HMap* map = AsMap(FindAppNewNotifys(FindAppByName(appName)));
    return map != nullptr && notification != nullptr &&
           map->Contains(TimeValue(time), notification->GetOID()) != 0;
}

bool RemoveAppNewNotify(const char* appName, int32_t time, HObject* notification) {
    HMap* map = AsMap(FindAppNewNotifys(FindAppByName(appName)));
    // Takes out the one entry with this time and this notice and leaves others of the same second.
    return map != nullptr && notification != nullptr &&
           map->RemoveEntry(TimeValue(time), notification->GetOID()) != 0;
}

void GetExternalNotifyAppKey(HObject* notification, HString& appName, HString& uniqueKey) {
    appName = notification->GetValue("AppName").GetText();
    uniqueKey = notification->GetValue("AppUniqueID").GetText();
    // The same fallback as in MakeExternalNotifyKey, so both describe a notice by the same pair.
    if (uniqueKey.IsEmpty()) uniqueKey = CutFragment(notification->GetValue("URL").GetText());
}

// Application "mail" with unique ID "42" gives "mail-42"; without an ID, the URL "page?id=7#3"
// gives "mail-page?id=7". The result is empty when the application is missing or neither ID nor
// URL yields text.
HString MakeExternalNotifyKey(const NotifyMailData& data) {
    HString key;
    if (data.AppName.IsEmpty()) return key;
    HString unique = data.AppUniqueID.IsEmpty() ? CutFragment(data.AppURL.GetText())
                                                : data.AppUniqueID;
    if (unique.IsEmpty()) return key;
    key = data.AppName;
    key += '-';
    key += unique;
    return key;
}

// Every change here, the clean-up's included, is to objects of the login
// user's personal database and reaches its file only at the request's
// commit: a 502 raised midway leaves the stored notices as they were.
uint32_t AddExternalNotify(const NotifyMailData& data) {
    // Has to come before the lookup: a notice retired here loses its key, and an object found
    // earlier might no longer be live. It also frees objects that this very call can reuse.
    CleanUpExternalNotifys();
    const HString key = MakeExternalNotifyKey(data);
    HObject* notifysObject = GetNotifys();
    HCollection* notifys = AsCollection(notifysObject);
    HMap* named = AsMap(GetNamedNotifys());
    // All three stores are checked before an object is taken from the old list or created.
    if (notifys == nullptr || named == nullptr || AsMap(GetNewNotifys()) == nullptr) {
        throw HServerException(502);
    }

    HObject* notification = named->Lookup(TextValue(key.GetText()));
    if (notification != nullptr) {
        const HValue stored = notification->GetValue("CTime");
        // A repeated notice that is not newer changes nothing.
        if (stored.GetType() == HValue::TYPE_TIMESTAMP && Seconds(stored) >= data.Date) {
            return notification->GetOID();
        }
    } else {
        notification = TakeNotifyObject(notifys, notifysObject);
    }

    // Each step also fails on its own bad input: no key, arrival time 0, or no application name.
    // For a known notice these calls move its entries to the new arrival time.
    if (!SetNamedNotify(key.GetText(), notification) ||
        !SetNewNotify(data.ReceivedTime, notification) ||
        !AddToApplication(data, data.ReceivedTime, notification)) {
        throw HServerException(502);
    }
    WriteNotifyValues(notification, data, key);
    return notification->GetOID();
}

bool MoveExternalNotifyToOld(HObject* notification) {
    HTarget* target = AsTarget(notification);
    HCollection* notifys = AsCollection(FindNotifys());
    if (target == nullptr || notifys == nullptr) throw HServerException(101);
    // Names first: removing a relation changes the map being walked.
    std::vector<HString> names;
    HHashMapStringToPtr& relations = target->GetRelations().m_map;
    HPosition position = relations.GetStartPosition();
    while (position != nullptr) {
        HString name;
        void* item = nullptr;
        relations.GetNextAssoc(position, name, item);
        names.push_back(name);
    }
    // Dropping the relations takes the notice out of the indexes. Its key becomes free, so the
    // same notice arriving later is treated as new.
    for (const HString& name : names) target->RemoveRelation(name.GetText());
    HCollection* old = AsCollection(GetOldNotifys());
    // Only the lists change here; the values stay on the object until it is reused.
    if (old == nullptr || notifys->Unlink(notification) == 0 || old->Link(notification) == 0) {
        throw HServerException(101);
    }
    return true;
}

int32_t CleanUpExternalNotifys() {
    const int32_t now = HGetCurrentTime();
    const HValue last = GetCleanUpTime();
    // With a last run at 1000, a call at 1299 returns at once and one at 1300 goes on.
    if (!last.IsEmpty() && now - Seconds(last) < kCleanUpSeconds) return 0;

    std::vector<HObject*> retired;
    HObject* index = FindNewNotifys();
    HMap* map = AsMap(index);
    const int32_t count = index == nullptr ? 0 : index->GetValue("Count").GetInt();
    if (map != nullptr && count > kCleanUpThreshold) {
        HDate limit;
        limit.SetToday();
        // Steps back whole days: with 5 days on the 20th the limit is the 15th, and notices that
        // arrived on the 14th or before may go. GetNotifySaveDays never answers less than 1, so
        // today's notices always stay.
        for (int32_t days = GetNotifySaveDays(); days > 0; --days) limit.PrevDay();
        // 1003 notices give min(4, 10) = 4 and 1500 give 10, so the age limit alone never takes
        // the store below the threshold.
        const size_t wanted = static_cast<size_t>(std::min(count - kCleanUpThreshold, kCleanUpBatch));
        // Both switches are set before the iterator is fetched, and iteration is turned off again
        // after the walk. The order must be oldest first for the early stop below to be right.
        index->SetValue("CanIterate", HValue(1));
        index->SetValue("Reverse", HValue(0));
        HIterator* it = map->GetIterator();
        while (it != nullptr && it->HasNext() && retired.size() < wanted) {
            HObject* notification = it->GetNext();
            if (notification == nullptr) continue;
            HDateTime arrival;
            arrival.SetFromTimeT(Seconds(notification->GetValue("RTime")));
            // The walk follows arrival time, so once one notice is recent enough those after it
            // are too.
            if (!(arrival.date < limit)) break;
            retired.push_back(notification);
        }
        index->SetValue("CanIterate", HValue(0));
    }
    // Retired only after the walk: each retirement changes the index.
    for (HObject* notification : retired) MoveExternalNotifyToOld(notification);
    // Recorded even when nothing was retired, so the next arrivals within the interval skip the
    // count and the walk. An exception during retirement leaves the old time in place.
    SetCleanUpTime(now);
    return static_cast<int32_t>(retired.size());
}

// Leaves the whole change to the general system; 1 is returned whenever that call comes back
// without an exception.
int32_t ChangeLoginPassword() {
    GetGeneralSystem()->HandleChangePassword();
    return 1;
}
