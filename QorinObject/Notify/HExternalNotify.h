#ifndef QORINOBJECT_NOTIFY_HEXTERNALNOTIFY_H_
#define QORINOBJECT_NOTIFY_HEXTERNALNOTIFY_H_

// External notifications: short notices that other applications (the
// maker's sibling products, mostly by notification mail) send to a user of
// this system. This unit keeps the system-wide switch and the list of
// allowed sender addresses, the login user's own settings, and the user's
// store of notices with its indexes, its replacement rule for repeated
// notices, the periodic retirement of old notices and the reuse of retired
// objects. Objects are never deleted: a retired notice waits in
// "OldNotifys" until a new one takes it.
//
// System settings, under the system object's "Config":
//   "Notify" ("Object"): "DenyUse" (integer, non-zero: switched off) and
//     "AllowDomains" ("List" of "Object" entries with the strings
//     "Protocol" and "Domain").
// Personal settings, under the login user's "Personal":
//   "Config" ("Object"): "NoUseNotify" (1: no notification mails),
//     "NotifySaveDays" (below 1 or missing: 5), "NotifySaveMaxNum" (below
//     1 or missing: 1000).
// Personal store, under the login user's "Personal":
//   "ExternalNotify" ("Object"): "CleanUpTime" (time stamp),
//     "Notifys" ("List": every live notice, owns them),
//     relation "NamedNotifys" (kind 4, "UniqueStringRelation"): key -> notice,
//     relation "NewNotifys" (kind 4, "TimeStampRelation"): "RTime" -> notice,
//     "OldNotifys" ("List": retired notices, kept for reuse),
//     "Applications" ("UniqueStringMap"): name -> application object
//       ("Object": "Name" and the relation "AppNewNotifys", kind 4,
//       "TimeStampRelation": that application's live notices by "RTime").
//   Each relation's back name on the notice is the relation's own name.
// A notice ("Object") holds, in this order: "AppName", "AppVer",
// "AppUniqueID", "URL", "Name", "Subject", "Data", "CTime", "MTime" (both
// the notice's date), "RTime" (arrival), "IconURL", "Delay", "Key"; the
// alert list adds "Index".
//
// "Get" accessors create a missing node (and raise what GetOrCreateChild
// raises); "Find" accessors answer null instead. Every personal operation
// acts on the login user's personal database.

#include <cstdint>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HObject;
struct NotifyMailData;

// ------------------------------------------------------------ system settings

HObject* GetNotifyConfig();
HObject* FindNotifyConfig();
// True when "Notify" is missing or its "DenyUse" is 0.
bool IsExternalNotifyAllowed();
// Stores "DenyUse" (1 when denied). A page caller must be an administrator
// (HServerException 10104); the command line is never refused.
void SetExternalNotifyDenied(bool denied);
HObject* GetAllowDomains();
HObject* FindAllowDomains();
// Adds an entry and answers its object ID. Page callers must be
// administrators (10104). An empty domain, or one that leaves no host part
// after the protocol (it would allow every address under the prefix test of
// the mail reader), is HServerException 10204; an entry whose "Protocol" +
// "Domain" equals protocol + domain (ASCII case ignored) is HQorinException
// 15201.
uint32_t AddAllowDomain(const char* protocol, const char* domain);
// Changes an entry; true. 10104, 10204 and 15201 as for AddAllowDomain
// (another entry being the duplicate); a missing list or entry is 501.
bool ModifyAllowDomain(uint32_t oid, const char* protocol, const char* domain);
// True when no entry other than exceptOid (0: none) has the same
// "Protocol" + "Domain" text (ASCII case ignored); true without a list.
bool IsAllowDomainUnique(const char* protocol, const char* domain, uint32_t exceptOid);
// Removes the entry; the list's answer (false without a list). Page callers
// must be administrators (10104).
bool RemoveAllowDomain(uint32_t oid);
// "Protocol" followed directly by "Domain": the text the mail reader
// matches sender addresses against.
HString GetAllowDomainText(HObject* entry);

// ---------------------------------------------------------- personal settings

HObject* GetPersonalNotifyConfig();
HObject* FindPersonalNotifyConfig();
// True when "NoUseNotify" is 0 (or missing).
bool IsUserNotifyOn();
// Stores "NoUseNotify": 0 when on, 1 when off.
void SetUserNotifyOn(bool on);
// The value, or 5 for one below 1 (then stored as 5).
int32_t GetNotifySaveDays();
void SetNotifySaveDays(int32_t days);
// The value, or 1000 for one below 1 (then stored as 1000).
int32_t GetNotifySaveMaxNum();
void SetNotifySaveMaxNum(int32_t count);
// "CleanUpTime", or the empty value when "ExternalNotify" is missing.
HValue GetCleanUpTime();
void SetCleanUpTime(int32_t time);

// ------------------------------------------------------------ personal store

HObject* GetExternalNotifyRoot();
HObject* FindExternalNotifyRoot();
HObject* GetNotifys();
HObject* FindNotifys();
HObject* GetNamedNotifys();
HObject* FindNamedNotifys();
HObject* GetNewNotifys();
HObject* FindNewNotifys();
HObject* GetOldNotifys();
HObject* FindOldNotifys();
HObject* GetApplications();
HObject* FindApplications();

// The live notice with that object ID, or null.
HObject* FindExternalNotify(uint32_t oid);
// The live notice under the key, or null.
HObject* FindNamedNotify(const char* key);
// Index a notice: its own entry in that index is removed first, then it is
// added under the key / arrival time. False for an empty key (time 0) or a
// notice that is no stored target.
bool SetNamedNotify(const char* key, HObject* notification);
bool SetNewNotify(int32_t time, HObject* notification);
bool ContainsNewNotify(int32_t time, HObject* notification);
// Null for an empty name.
HObject* FindApplication(HObject* applications, const char* name);
// A new "Object" entered under the name; null when the map refuses it.
HObject* AddApplication(HObject* applications, const char* name);
HObject* GetAppNewNotifys(HObject* application);
HObject* FindAppNewNotifys(HObject* application);
bool SetAppNewNotify(HObject* index, int32_t time, HObject* notification);
// False for an empty application name or time 0; finds or adds the
// application (setting its "Name") and indexes the notice in its
// "AppNewNotifys".
bool AddToApplication(const NotifyMailData& data, int32_t time, HObject* notification);
// Look-up and removal of one entry of an application's index; false when
// the application or its index is missing.
bool ContainsAppNewNotify(const char* appName, int32_t time, HObject* notification);
bool RemoveAppNewNotify(const char* appName, int32_t time, HObject* notification);
// The stored "AppName", and "AppUniqueID" or, when that is empty, "URL" cut
// before its first "#".
void GetExternalNotifyAppKey(HObject* notification, HString& appName, HString& uniqueKey);
// Empty without an application name; else the name, "-", and the unique ID
// or, without one, the address cut before its first "#"; empty when both
// are empty.
HString MakeExternalNotifyKey(const NotifyMailData& data);

// Stores a notice and answers its object ID. A stored notice of the same
// key whose "CTime" is not earlier than the new date is left as it is (its
// object ID answered); an earlier one is rewritten in place; a new notice
// takes the head of "OldNotifys" or a new object. HServerException 502 when
// a node does not answer its interface or the notice cannot be created,
// moved or indexed (an empty key included).
uint32_t AddExternalNotify(const NotifyMailData& data);
// Retires a notice: every relation it holds removed (its index entries),
// moved from "Notifys" to "OldNotifys"; its values stay until reuse. True;
// HServerException 101 when "Notifys" is missing or the move fails.
bool MoveExternalNotifyToOld(HObject* notification);
// At most every 300 seconds ("CleanUpTime"), and only above 999 live
// notices: retires up to 10 of the oldest arrivals dated before today less
// "NotifySaveDays" days. Answers how many it retired.
int32_t CleanUpExternalNotifys();

// Runs the system's change-password form for the login user; answers 1.
int32_t ChangeLoginPassword();

#endif  // QORINOBJECT_NOTIFY_HEXTERNALNOTIFY_H_
