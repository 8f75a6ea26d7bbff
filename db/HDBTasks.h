#ifndef DB_HDBTASKS_H_
#define DB_HDBTASKS_H_

// Task databases. A database with tasks on holds, under its inner's
// "TaskRoot" ("Object"), kind-0 links to its worker (User), status
// (Select), subject (String) and deadline (Date) fields (back link
// "TaskRoot" on each), the statuses "Statuses" ("UniqueStringMap" of
// status objects: "Name", "Active", "DefaultNextStatus",
// "DefaultNextWorker", relation "InputFields" / "TaskStatuses"), the
// handlers "Users" ("DWordMap" by user ID; relation "HandleRecords" /
// "HandleUsers", newest first, at most 100) and every activity in
// "Activities" ("TreeSet"). Records list their activities in
// "ActivitiesSubset" / "ActivityRecord" and their task activities in
// "TaskActivitiesSubset" / "TaskActivityRecord" (both "DWordRelation").
// The worker field keeps "UIDs" (user and group IDs) and "Default"; the
// status field "Options" (working names, then done names) and "Default".
// The DB root's "TaskWorkers" ("DWordMap" by user or group ID; "UID" and
// relation "Databases" / "Workers") finds a user's task databases; the
// catalogue entry carries "Task" 1 while tasks are on.
//
// Every operation that finds no "TaskRoot" treats the database as having
// no tasks, except GetTaskRoot (HServerException 501). An exception leaves
// what was changed so far in memory; the run is not committed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "QorinObject/Schedule/HCalendarFollowNotifyList.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"

class HDBField;
class HDBRecordEditor;
class HDBSearchDraft;
class HDWordArray;
class HObject;
class HStringList;
class HTarget;

// --- Accessors. -----------------------------------------------------------------------
// The inner's "TaskRoot"; HServerException 501 when missing.
HTarget* GetTaskRoot(HObject* inner);
// The inner's "TaskRoot", or null (tasks off).
HTarget* FindTaskRoot(HObject* inner);
// The field of that relation of "TaskRoot", null when missing.
HDBField* GetTaskWorkerField(HObject* inner);
HDBField* GetTaskStatusField(HObject* inner);
HDBField* GetTaskSubjectField(HObject* inner);
HDBField* GetTaskDeadlineField(HObject* inner);
// "Statuses", created as "UniqueStringMap" when missing (501 without
// "TaskRoot").
HObject* GetTaskStatuses(HObject* inner);
HObject* FindTaskStatus(HObject* inner, const char* name);
// The status's "InputFields", created when missing.
HObject* GetStatusInputFields(HObject* status);
// "Users", created as "DWordMap" when missing (501 without "TaskRoot").
HObject* GetTaskHandlers(HObject* inner);
HObject* FindTaskHandler(HObject* inner, uint32_t userID);
// The DB root's "TaskWorkers", created when missing.
HObject* GetTaskWorkers();
HObject* FindTaskWorker(uint32_t id);
// The "Index" of the field related under relationName ("WorkerField",
// "StatusField", "DeadlineField", ...) when the field exists and the
// current user may read it; else null.
HObject* GetTaskFieldIndex(uint32_t did, const char* relationName);

// --- Settings. ------------------------------------------------------------------------
// HServerException 10204 for a field ID of 0, 501 for a missing field or
// one of the wrong type. Nothing changes when tasks are on already.
void EnableDBTasks(uint32_t did, uint32_t workerFID, uint32_t statusFID, uint32_t subjectFID,
                   uint32_t deadlineFID);
void DisableDBTasks(uint32_t did);
// ids: user and group IDs in order; invalid ones are kept in "UIDs" but
// index nothing.
void SetTaskWorkers(uint32_t did, const HDWordArray& ids);
// The request's "UID" arguments.
void SetTaskWorkersFromRequest(uint32_t did);
// For a database made from a template: "Task" 1 and no workers.
void ResetTaskWorkers(uint32_t did);
void SetTaskDefaultWorker(uint32_t did, const HValue& value);
// One name per line; HServerException 10204 when either text has none.
void SetTaskStatuses(uint32_t did, const char* working, const char* done);
// The request's "StatusWorking" and "StatusDone".
void SetTaskStatusesFromRequest(uint32_t did);
// HQorinException 13705 for a non-empty name not among "Options".
void SetTaskDefaultStatus(uint32_t did, const char* name);
// 1 done, 0 for a done status (nothing changed). HServerException 501 for
// a missing status or field; HQorinException 13950 when the status or the
// worker field is not among fids.
int32_t SetTaskStatusFlow(uint32_t did, const char* name, const char* nextStatus,
                          const char* nextWorker, const HDWordArray& fids);
// Appends each status name in key order to working or done.
void ListTaskStatusNames(uint32_t did, HStringList& working, HStringList& done);
// The "Statuses" map, or null (tasks off or no statuses yet).
HObject* FindTaskStatuses(uint32_t did);
// A new field of the type (HQorinException 13702 for an unknown name)
// named name, or "name - N" with the first N that makes it unique.
uint32_t AddTaskField(uint32_t did, const char* typeName, const char* name);

// --- Records. -------------------------------------------------------------------------
// Copies of the record's worker, status and deadline values (unchanged
// outputs without tasks).
void GetRecordTaskValues(uint32_t did, HObject* record, HValue& worker, HValue& status,
                         HValue& deadline);
// The user whose "Name" is the record's worker text (trimmed, ASCII case
// ignored); 0 without tasks, worker field or match.
uint32_t GetRecordTaskWorker(uint32_t did, HObject* record);
// Records a task change of the record: the activity, the handler's list.
// prevWorker / prevStatus null: not known (a new record). 1 when a listed
// worker was newly given an unfinished task, else 0. HServerException 501
// for a missing record.
int32_t AddTaskHandling(uint32_t did, int32_t rnumber, int32_t byHandling, uint32_t commentID,
                        const HValue* prevWorker, const HValue* prevStatus);
int32_t UpdateTaskOfAddedRecord(uint32_t did, int32_t rnumber, uint32_t commentID);
// A handler's change from the request through the web-form record editor
// (see HDBTaskServices::makeFormEditor); the overload takes the editor.
void ChangeTaskOfRecord(uint32_t did, int32_t rnumber, const char* commentText);
void ChangeTaskOfRecord(HDBRecordEditor& editor, int32_t rnumber, const char* commentText);
// type "Task" (any case) or "Comment"; commentID 0: no comment.
void AddTaskActivity(uint32_t did, int32_t rnumber, const char* type, uint32_t commentID,
                     const char* prevUser, const char* prevStatus, const char* currUser,
                     const char* currStatus);
void RemoveTaskActivity(HObject* inner, uint32_t activityID);
void ClearTaskActivities(HObject* inner);
void ClearTaskHandlers(HObject* inner);

// --- Task lists. ----------------------------------------------------------------------
// Fills groups 1 and 2 of the draft (see the source for the rules);
// nothing without tasks.
void BuildTaskListQuery(uint32_t did, HDBSearchDraft* draft, const char* uid, const char* utext,
                        const char* status, const char* stext, const HValue& startDate,
                        const HValue& endDate);
// From "UID", "UText", "Status", "SText", "SDate", "EDate" (UText and
// SText URL-decoded).
void BuildTaskListQueryFromRequest(uint32_t did, HDBSearchDraft* draft);
// The request's "DID" names a task database and "QID" is a non-empty text
// other than "all" (no case).
bool IsTaskListQuery();

// --- Counts and the user's task databases. ---------------------------------------------
// Unfinished tasks of the user; 0 when nobody is logged in.
int32_t CountUserTasks(uint32_t did, uint32_t userID);
// Those due on the date, or by it when it is the request's date; 0 for an
// invalid date or nobody logged in.
int32_t CountUserTasksDue(uint32_t did, uint32_t userID, const HDate& date);

// The process-wide cache of unfinished tasks: per database and user the
// set of task records (by object ID, which names a record as well as its
// number and is known without loading it). An entry is filled on first use
// and never refreshed: a process that changes tasks and then counts sees
// the counts of its first look.
class HDBTasks : public HCommand {
public:
    // The entry of (did, userID), filled on first use.
    const std::set<uint32_t>& GetTasks(uint32_t did, uint32_t userID);
    // How many of tasks the deadline index's walk from date takes (each
    // entry counted): down to the first empty deadline when today, else
    // the entries of that date only.
    int32_t CountDue(uint32_t did, const std::set<uint32_t>& tasks, HObject* deadlineIndex,
                     const HDate& date, bool today);
    // Forgets every entry (tests; a new process starts empty).
    void Clear() {
        m_tasks.clear();
        m_scans.clear();
        m_unkept.clear();
    }

private:
    // The record object IDs that one walk over a database's status or
    // deadline index took, sorted (an ID once per entry taken). A walk's
    // result is kept while no stored object of any database changes, so
    // the next users' entries and due counts look up their own records
    // instead of walking the whole index again.
    struct Scan {
        uint32_t did = 0;
        uint32_t index = 0;  // the index's object ID
        int32_t kind = 0;    // kOpenScan or kDueScan
        HDate date;
        bool today = false;
        std::vector<uint32_t> oids;
    };
    static constexpr int32_t kOpenScan = 0;  // entries whose status is not a done status
    static constexpr int32_t kDueScan = 1;   // entries due by or on the date
    static constexpr size_t kMaxScans = 16;

    void Fill(uint32_t did, uint32_t userID, std::set<uint32_t>& out);
    // The kept scan of that key, else walk(oids) run now and kept.
    const std::vector<uint32_t>& Scanned(Scan key,
                                         const std::function<void(std::vector<uint32_t>&)>& walk);

    std::map<uint32_t, std::map<uint32_t, std::set<uint32_t>>> m_tasks;
    std::vector<Scan> m_scans;
    std::vector<uint32_t> m_unkept;  // a scan that could not be kept
    uint64_t m_scanChanges = 0;      // the stored-object change count the scans were taken at
};
HDBTasks& GetDBTasks();

// The databases in which one user (0: the login user) is a task worker,
// loaded on the first IsEmpty, GetIterator or Lookup after the user was
// set: the user's own entry's databases, then those of the user's groups
// not yet listed. Entries are kept by object ID and fetched from the
// catalogue when handed out.
class HDBTaskDatabases : public HCommand, public HCollection, public HIterator {
public:
    // 5: the collection part; null for every other interface.
    void* QueryType(int32_t type) override;
    int32_t IsEmpty() override;
    // The listed catalogue entry of that object ID, or null.
    HObject* Lookup(uint32_t oid) override;
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // HInvalidArgumentException past the end.
    HObject* GetNext() override;

    // A different user ID forgets what was loaded.
    void SetUserID(uint32_t userID);
    int32_t GetCount() override;
    // Forgets the list and the user (tests).
    void Reset();

private:
    void Load();

    bool m_loaded = false;
    uint32_t m_userID = 0;
    std::vector<uint32_t> m_databases;
    size_t m_cursor = 0;
};
HDBTaskDatabases* GetTaskDatabasesOfUser(uint32_t userID);

// --- Seams. ----------------------------------------------------------------------------
struct HDBTaskServices {
    // The web-form record editor of database did for ChangeTaskOfRecord;
    // filled by the web-form editor code. While empty, ChangeTaskOfRecord
    // without an editor changes nothing.
    std::function<std::unique_ptr<HDBRecordEditor>(uint32_t did)> makeFormEditor;
};
HDBTaskServices& GetDBTaskServices();

// Fills the record editor's and the bulk removal's task slots (done at
// start-up; tests call it again after resetting them).
void RegisterDBTaskServices();

#endif  // DB_HDBTASKS_H_
