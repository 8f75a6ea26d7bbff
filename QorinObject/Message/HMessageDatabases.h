#ifndef QORINOBJECT_MESSAGE_HMESSAGEDATABASES_H_
#define QORINOBJECT_MESSAGE_HMESSAGEDATABASES_H_

// The message database pool: numbered message data files ("Message1" ...
// "Message<DatabaseMax>" in the data directory "Message") behind one
// manager store ("MessageMgr"), held by one process-wide
// HDistDatabaseManager that this module owns. A private message stored in
// one of these files is named by its file number (DBID, 1..DatabaseMax)
// and its object ID; DBID 0 means the default message database.
//
// The data system creates, commits and closes the pool through the calls of
// system/HDataSystemServices.h (CreateMessageDatabaseManager,
// CommitMessageDatabases, FinishMessageDatabasesCommit,
// CloseMessageDatabases, SetMessageDatabaseAccessMode); this module fills
// those slots at start-up. Until the manager exists the commit, close and
// access-mode calls do nothing, the Find calls answer null and the Get calls
// raise HServerException 501.

#include <cstdint>

#include "system/HDataSystemServices.h"

class HDatabase;
class HDistDatabaseManager;
class HObject;

// Fills the message slots of the data system's hooks (done at start-up;
// tests that reset the hooks call it again).
void RegisterMessageDatabaseServices();
// Deletes the manager (closing its files); the process then has none. For
// tests, which need a fresh pool per case.
void DestroyMessageDatabaseManager();

// Gives the manager its names, when it exists: manager store "MessageMgr"
// in "Message"; data files in "Message", stem "Message", root child
// "Message".
void SetMessageDatabaseNames();
// Key 0: every open data file, then the manager store; another key: that
// data file when it is open. No manager: nothing. HServerException 403
// when a close failed (what was committed to it did not reach the file).
void CloseMessageDatabases(int32_t key);

// The manager's DatabaseMax (read once per process; 10 when not stored or
// below 1); 501 without a manager.
int32_t GetMessageDatabaseMax();
// Stores n as DatabaseMax for the next processes: equal to the current
// value changes nothing; lower, negative or above
// HDistDatabaseManager::kMaxDatabaseMax raises 101. The manager store is
// made writable for it; the value is written when the pool commits. This
// process keeps the maximum it read.
void SetMessageDatabaseMax(int32_t n);

// The "Message" root object of a data file, opened on demand and never
// created: 501 without a manager; 401 when the number is outside
// 1..DatabaseMax, the file did not exist when the pool listed its files,
// it cannot be opened, or its root is not a target.
HObject* GetMessageDatabaseRoot(int32_t dbid);
// The same, null wherever GetMessageDatabaseRoot raises.
HObject* FindMessageDatabaseRoot(int32_t dbid);
// The root of a data file picked for new message data (the pool's pick,
// creating a missing file); its number goes to `dbid`. 102 when every file
// stayed busy until the wait limit, 401 when no file could be had, 501
// without a manager.
HObject* GetNewMessageDatabaseRoot(int32_t& dbid);

// The database of data file dbid as the pool lists it, neither examined
// on disk nor opened; null without a manager or such an entry.
HDatabase* FindListedMessageDatabase(int32_t dbid);

// The data file's "PrivateMessages" (collection, "TreeSet", made when
// missing).
HObject* GetDatabasePrivateMessages(int32_t dbid);
HObject* GetNewDatabasePrivateMessages(int32_t& dbid);
// The data file's "Calendar" (class "Object", made when missing): the
// follow data of schedule events.
HObject* GetMessageDatabaseCalendar(int32_t dbid);
HObject* GetNewMessageDatabaseCalendar(int32_t& dbid);
// The stored "Calendar" of the data file, never created; null when the
// root or the child is missing.
HObject* GetFollowCalendar(int32_t dbid);
// The message of that object ID in the data file's "PrivateMessages"
// (a target): 501 when it is missing.
HObject* GetDatabaseMessage(int32_t dbid, uint32_t oid);
// The same, or null when the message is missing.
HObject* FindDatabaseMessage(int32_t dbid, uint32_t oid);

#endif  // QORINOBJECT_MESSAGE_HMESSAGEDATABASES_H_
