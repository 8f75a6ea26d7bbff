#ifndef QORINOBJECT_PERSONALTOOLS_HTODOLIST_H_
#define QORINOBJECT_PERSONALTOOLS_HTODOLIST_H_

// The login user's to-do list: the stored paths below Personal > "ToDo" and
// the operations of the web front end. Every operation works on the login
// user's personal database only; an object ID is looked up in that user's
// "Elements", so an item of another user is never reached.
//
//   ToDo > "Elements"          TreeSet   every item, open or finished
//   ToDo relation "Current"    kind 2    open items, list order ("ToDoCurrent")
//   ToDo relation "Histories"  kind 4    finished items by "EndDate" ("ToDoHistories")
//   ToDo > "Categories"        Items     the user's category names, in order
//   ToDo > "Draft" > "TIDs"    Items     item IDs kept for a page in progress
//   ToDo relation "History"    kind 4    an older history ("ToDoHistory",
//                                        "DateRelation"), see MoveToDoHistory
//
// Failures are HServerException: 10102 nobody logged in, 501 no "Personal"
// or an unknown item, 10204 a blank name, 101 a move between "Current" and
// "Histories" that failed.

#include <cstdint>

#include "VESKTools/HDate.h"

class HObject;
class HTarget;

// The paths (each made when missing).
HObject* GetToDoRoot();
HObject* GetToDoElements();
HObject* GetToDoCurrent();
HObject* GetToDoHistories();
// The item of "Elements" with that object ID; 501 when there is none.
HTarget* GetToDoItem(uint32_t oid);

// The request's date (today when the run has none).
HDate GetToDoRequestDate();

// A new item in "Elements" and "Current", finished at once with the flag;
// origin (may be null) names the application it was made from, with its
// IDs. The new item's object ID.
uint32_t AddToDo(const char* name, const char* category, const HDate& limitDate,
                 int32_t priority, const char* memo, int32_t finish, const char* origin,
                 int32_t eid, int32_t mid, int32_t dbid);
int32_t ModifyToDo(uint32_t oid, const char* name, const char* category,
                   const HDate& limitDate, int32_t priority, const char* memo, int32_t finish);
int32_t FinishToDo(uint32_t oid, int32_t finish);
// Object IDs that "Elements" does not hold are passed over.
int32_t FinishToDos(const uint32_t* oids, int32_t count, int32_t finish);
// What the removal from "Elements" answers (1 removed, 0 not there).
int32_t DeleteToDo(uint32_t oid);
int32_t DeleteToDos(const uint32_t* oids, int32_t count);
// Deletes every finished item.
int32_t DeleteToDoHistories();
// Replaces "Categories" by the non-empty lines of the text; 0.
int32_t SetToDoCategories(const char* text);
// Replaces "Draft" > "TIDs" by the IDs; the count. A null array or a count
// below 1 changes nothing and answers 0.
int32_t SetToDoDraftIDs(const uint32_t* oids, int32_t count);
// Moves every entry of the older "History" into "Histories" under its
// "EndDate", then empties "History"; 1.
int32_t MoveToDoHistory();
// The place of the name in "Categories", or -1 (also when nobody is logged
// in or the list does not exist; nothing is made). The list is read anew on
// every call: a process serves many users.
int32_t GetToDoCategoryIndex(const char* category);

// Item-level steps.
// Sets "Name", "Category", "Memo", "Priority", "LimitDate" (removed when
// the date is not valid), the origin when one is given, and "TimeStamp".
// A blank name (white space and full-width spaces only) is 10204, and the
// item is left as it was.
void SetToDoValues(HObject* item, const char* name, const char* category,
                   const HDate& limitDate, int32_t priority, const char* memo,
                   const char* origin, int32_t eid, int32_t mid, int32_t dbid);
// Finishing an open item moves it from "Current" to "Histories" under the
// end date (the request's date when the given one is not valid); reopening
// a finished item moves it back. Anything else changes nothing.
void SetToDoFinished(HObject* item, int32_t finish, const HDate& endDate);
void SetToDoFinishedToday(HObject* item, int32_t finish);

#endif  // QORINOBJECT_PERSONALTOOLS_HTODOLIST_H_
