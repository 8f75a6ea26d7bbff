#ifndef QORINOBJECT_NOTIFY_HPRIVATEALERTSTORE_H_
#define QORINOBJECT_NOTIFY_HPRIVATEALERTSTORE_H_

// The private alert store: each user's imported alerts, as stored objects of
// the user's personal database, grouped by the application that raised
// them. Retired alert objects are never deleted: their values are cleared
// and they wait in a pool from which the next new alert takes its object.
//
// Stored tree under the login user's "Personal" (each node made when
// missing by its accessor):
//   "PrivateAlert"   child, "Object": the root of the store
//     "Alerts"       child, "List": every alert object (owns them)
//     "Applications" child, "UniqueStringMap": application name -> object
//     "NewAlerts"    relation kind 2 ("Relation", back name "PrivateAlert"):
//                    the alerts in use, in the order they were taken
//     "OldAlerts"    relation kind 2 (the same): retired ones, oldest first
//   application object ("Object"): "Name" = the application name, and the
//     relation "AppAlerts" (kind 4, "UniqueStringRelation", back name
//     "Application"): alert key -> alert object
//
// An alert object ("Object") holds, from an internal (kind 1) / external
// add (kind 3) record: "AlertDataType" ("Internal" / "External"),
// "UniqueID" (- / ID), "DBType", "DBKey" (values as read / -), "OID"
// (integer / -), "AppName", "Type" (- / integer), "FileCount" (integer / -),
// "Delay", "Subject", "Data" (cut after 128 bytes, 129 when the 128th
// begins a double-byte character), "URL", "Modifier" (modifier / creator),
// "ModifierID" (integer / -), "MTime" (time stamp), "RTime" (- / arrival
// time stamp); set only when the object is taken: "Creator", "CreateorID"
// (this spelling: stored data and the other modules use it) and "CTime".
// "-" is an empty value. Modules may add properties of their own.
//
// Every operation acts on the login user's personal database; pointers
// answered stay valid until that database unloads the object. Look-ups
// answer null or false; the accessors raise what GetOrCreateChild and
// GetOrCreateRelation raise when a node has the wrong kind or cannot be
// made.

#include <cstdint>

#include "VESKTools/HString.h"

class HAlertData;
class HDWordArray;
class HInternalAlertData;
class HObject;
class HValue;

// Accessors.
HObject* GetPrivateAlertRoot();
// "PrivateAlert", or null (also without a login user's "Personal").
HObject* FindPrivateAlertRoot();
HObject* GetAlertsList();
HObject* GetAlertApplications();
HObject* FindAlertApplication(HObject* applications, const char* name);
// A new "Object" added to the map under the name, or null when the map
// refuses it.
HObject* CreateAlertApplication(HObject* applications, const char* name);
HObject* GetAppAlerts(HObject* application);
HObject* FindAppAlert(HObject* appAlerts, const char* key);
// False when the key is taken.
bool AddAppAlert(HObject* appAlerts, const char* key, HObject* alert);
bool RemoveAppAlert(HObject* appAlerts, const char* key);
// The member of that object ID through the container's collection
// interface, or null.
HObject* LookupInCollection(HObject* container, uint32_t oid);
HObject* LookupNewAlert(uint32_t oid);
HObject* LookupOldAlert(uint32_t oid);
// Removes the object from "Alerts".
bool RemoveAlertFromList(uint32_t oid);
// "<database key text>-<ID>", or the ID alone when the key value is empty.
HString MakeAlertKey(const HValue& dbKey, const char* id);
HObject* FindAlertByKey(const char* application, const char* key);
HObject* FindAlertByOID(const char* application, const HValue& dbKey, uint32_t number);
HObject* FindAlertForRecord(HInternalAlertData* record);

// Stores an internal (kind 1) or external add (kind 3) record: updates the
// alert object of its application and key, or takes a new one. Answers the
// object ID, or 0 (other kinds, or a map that refuses the entry).
uint32_t StoreAlertDataObject(HAlertData* record);
// The first retired object, or a new one added to the list; listed at the
// end of "NewAlerts".
HObject* NewAlertObject(HObject* alertsList);
// Clears the object's values, drops its "Application" relation and moves it
// from "NewAlerts" to the end of "OldAlerts".
bool RetireAlert(HObject* alertsList, uint32_t oid);
// Retires the alert under the key unless time is above 0 and the alert's
// "MTime" is later than time (the alert is newer than the removal).
bool RemoveAlertByKey(const char* application, const char* key, int32_t time);
// The record's key and application; time 0 when ignoring time, else the
// record's time.
bool RemoveAlertForRecord(HAlertData* record, bool ignoreTime);
// Retires every alert of the application; true when it has none.
bool RemoveApplicationAlerts(const char* application);
// For each alert of the application found in "Alerts": appends the
// property's value as a 32-bit number to values and its "MTime" seconds to
// times. Answers the number of values (0 for an unknown application).
int32_t CollectApplicationAlertValues(const char* application, const char* property,
                                      HDWordArray& values, HDWordArray& times);

#endif  // QORINOBJECT_NOTIFY_HPRIVATEALERTSTORE_H_
