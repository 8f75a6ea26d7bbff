#ifndef QORINOBJECT_PERSONALTOOLS_HPERSONALTOPPAGE_H_
#define QORINOBJECT_PERSONALTOOLS_HPERSONALTOPPAGE_H_

// The login user's own top-page layout and the two shared top lists.
//
// Personal / "TopPage" ("Object") holds the box row settings and, once
// made, "Layout" ("Object") with the columns "Top", "Left", "Middle" and
// "Right" (each a "List" of box entries: "Object"s with "Type",
// "IsHidden" and whatever the default layout's entries carry). Operations
// that search every column go through them in that order.
//
// These work on the user's layout; the system's default layout, with
// operations of the same names, lives in system/HTopPageLayout.h. The
// personal ones stay in namespace `personal` so that neither set is called
// for the other by accident.
//
// Shared lists: one HPersonalPrivateMessages and one
// HPersonalPublicMessages per process, each built at most once per request:
// the data system's close empties them, and a list built for another run
// (system object, login user or request time) is built again, so a
// long-lived process never shows one request the lists of another. The
// lists keep object IDs only, never pointers into a closed database.

#include <cstdint>

class HDWordArray;
class HObject;
class HPersonalPrivateMessages;
class HPersonalPublicMessages;

namespace personal {

// Personal / TopPage, made when missing (HServerException 501 without
// "Personal").
HObject* GetTopPage();
// Personal / TopPage / Layout, made when missing.
HObject* GetTopPageLayout();
// Removes the Layout with its columns and entries; 1 when there was one.
int32_t RemoveTopPageLayout();

// Needs an existing Layout (never made here); a missing column is made
// under the given name. The new entry's ID, or 0 without column, type or
// Layout. "IsHidden" = 1 only for the type "Schedule" (any case) with hide.
uint32_t AddLayoutItem(const char* column, const char* type, bool hide);
// The column's remove-by-ID answer (the entry is deleted), or 0.
int32_t RemoveLayoutItem(const char* column, uint32_t id);
// Moves the entry from the end of source to the end of target; 1 when the
// names are equal (any case, nothing moves) or the move succeeded, else 0.
// A target that is not one of the four columns is refused (0, nothing
// moved): the page shows those four only, and the box would vanish.
int32_t MoveLayoutItem(const char* source, uint32_t id, const char* target);
// The entry of that ID in the first column holding it, or null.
HObject* FindLayoutItem(uint32_t id);
// The name of the first column holding the ID, or null.
const char* FindLayoutColumn(uint32_t id);
// Position (from 1) in the first column holding the ID; 0 when none.
int32_t GetLayoutItemPosition(uint32_t id);
// Orders "Left", "Middle", "Right" by their arrays (null: none): an ID of
// the column moves to its end, an ID of another of these columns moves over
// to its end, other IDs (those in "Top" too) are ignored.
void ArrangeLayout(const HDWordArray* left, const HDWordArray* middle, const HDWordArray* right);
// Moves the entry into the named column (any case) at position n (from 1;
// past the end: last). 1, or 0 when something is missing or invalid.
int32_t MoveLayoutItemTo(uint32_t id, const char* column, int32_t n);
// Replaces the Layout by a copy of the system's default layout: new entries
// (new IDs) with every value of the default's, in the same order.
void ResetTopPageLayout();
// True without a Layout; else whether any entry has that "Type" (any case).
bool IsLayoutTypeUsed(const char* type);

}  // namespace personal

// Row limits of the shared lists (-1: from the top-page settings). The
// value.
int32_t SetPrivateTopListRows(int32_t rows);
int32_t SetPublicTopListRows(int32_t rows);
// The shared list, built for the current request.
HPersonalPrivateMessages* GetPrivateTopList();
HPersonalPublicMessages* GetPublicTopList();
// Empties both shared lists and sets their row limits back to -1; done when
// the data system closes (its reset of the module searches), so that the
// next request builds its own lists.
void ResetTopLists();

#endif  // QORINOBJECT_PERSONALTOOLS_HPERSONALTOPPAGE_H_
