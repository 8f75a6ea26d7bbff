#ifndef SYSTEM_HTOPPAGELAYOUT_H_
#define SYSTEM_HTOPPAGELAYOUT_H_

// The suite's default top-page layout: which portlets stand in which column
// of the top page. "Tamvik" > "TopPage" > "Layout" (class "Object") holds the
// columns "Top", "Left", "Middle" and "Right" (class "List", made on first
// use), whose members are portlet objects (class "Object") with "Type" (one
// of the portlet types below) and, for a hidden portlet, "IsHidden" = 1.
// Free functions over the run's system object; nothing is written before the
// run commits.

#include <cstdint>

class HDWordArray;
class HObject;

// The portlet types, in the order in which they are tested, and the four
// column names.
constexpr int32_t kPortletTypeCount = 24;
extern const char* const kPortletTypes[kPortletTypeCount];
constexpr int32_t kLayoutColumnCount = 4;
extern const char* const kLayoutColumns[kLayoutColumnCount];

// "Tamvik" > "TopPage" > "Layout", made when missing.
HObject* GetTopPageLayout();
// The same object under the name the modules use for the system's default
// layout (a user's personal layout is the personal tools' own).
HObject* GetDefaultTopPageLayout();
// Removes "Layout" from "TopPage" with every column and portlet in it.
void ResetTopPageLayout();

// A new portlet of that type (the text stored as given) at the end of the
// column; for "Schedule" the hide flag also sets "IsHidden" = 1. 0, with
// nothing made, when the column is not one of the four or the type is not a
// portlet type (both compared with ASCII case ignored); else its object ID.
uint32_t AddLayoutItem(const char* column, const char* type, bool hidden);
// Removes (and deletes) the portlet from the column; whether it was there. A
// null column answers false; any other column name is accepted, its list
// made empty when missing.
bool RemoveLayoutItem(const char* column, uint32_t oid);
// Detaches the portlet from the source column and attaches it at the end of
// the target one (the object and its ID stay). False for a null name or when
// the source does not hold the ID; true at once for the same column (case
// ignored); else the answer of the attach. Both must be one of the four
// columns (else false, nothing moved): the page shows no other.
bool MoveLayoutItem(const char* source, uint32_t oid, const char* target);
// Orders "Left", "Middle" and "Right" by their arrays (null: no IDs): an ID
// of the column moves to its end; an ID of another of these columns (looked
// for in "Left", "Middle", "Right" order) moves over to its end; other IDs
// are ignored. "Top" is never touched.
void SetLayoutOrder(const HDWordArray* left, const HDWordArray* middle, const HDWordArray* right);

#endif  // SYSTEM_HTOPPAGELAYOUT_H_
