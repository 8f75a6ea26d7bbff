#ifndef QORINOBJECT_ADDRESS_HADDRESSQUERIES_H_
#define QORINOBJECT_ADDRESS_HADDRESSQUERIES_H_

// Stored address searches. The searches of a book (0: the main book) are
// the members of its "Queries" list (GetAddressQueries), each an "Object":
//   "Name"        the search's name (string, not blank)
//   "OR"          integer: 0 every condition must hold, else one suffices
//   "Conditions"  ("List") condition objects in form order, each with
//                 "IID" (an item definition's ID, or a card value's name),
//                 "Expr" (comparison code, 0: unused) and "Text" (the
//                 operand, typed by the code)
//   "Limited"     integer 1: meant for the users in "Users" only; empty:
//                 for everybody
//   "Users"       ("Items") the user IDs of a limited search
//   "CTime", "UID", "Creator", "MTime", "MID", "Modifier"  record stamps
// The address collection applies a search through its "SearchExpr".
//
// The form values come from the request: "IID<i>", "Expr<i>" and "Text<i>"
// for condition i counting from 0, and one "Member" per user of a limited
// search (names without case). Operands by code:
//   1, 2    the text, as a string
//   3 - 6   on "CTime"/"MTime": a time stamp when the text is a date and a
//           time, else a date when it is a date, else HQorinException
//           15104; on any other IID the text, as a string
//   7 - 10  the comparable form of the text (HValue::ToComparable), which
//           must be an integer or a real, else 15104
//   other   the request value as it came
// The name and every condition are checked before anything is created or
// changed, so a refused form leaves no half-made search behind. At most
// kMaxQueryConditions conditions are read; a negative count reads none. A
// condition may not name a hidden value ("_..."): HServerException 10103.
//
// Managing a book's searches needs CanManageBook (HQorinException 15103);
// a command-line run is never denied.

#include <cstdint>

class HObject;
class HProperties;
class HValue;

constexpr int32_t kMaxQueryConditions = 1000;

// A new search in the book's "Queries": creation and change stamps, then
// the fields as SetQueryFields. Answers its object ID.
uint32_t AddAddressQuery(uint32_t bookID, const HValue& name, int32_t orFlag, int32_t count,
                         int32_t limited, HProperties& request);
// The search of that ID in the book's "Queries" (HServerException 501 when
// there is none) gets change stamps and its fields anew.
void ModifyAddressQuery(uint32_t bookID, uint32_t queryID, const HValue& name, int32_t orFlag,
                        int32_t count, int32_t limited, HProperties& request);
// Removes the search from the book's "Queries"; answers what the removal
// answers (0 when it is not there).
int32_t RemoveAddressQuery(uint32_t bookID, uint32_t queryID);

// A blank name (ASCII blanks and full-width spaces only) raises
// HServerException 10204. "Name", the conditions (SetQueryConditions),
// then "Users" emptied and, for a limited search, "Limited" := 1 and each
// request "Member" value added once in request order; otherwise "Limited"
// := empty.
void SetQueryFields(HObject* query, const HValue& name, int32_t orFlag, int32_t count,
                    int32_t limited, HProperties& request);
// "OR" := the flag; "Conditions" emptied and filled with `count` conditions
// from the request.
void SetQueryConditions(HObject* query, int32_t orFlag, int32_t count, HProperties& request);

#endif  // QORINOBJECT_ADDRESS_HADDRESSQUERIES_H_
