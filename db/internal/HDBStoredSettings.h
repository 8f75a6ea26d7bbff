#ifndef DB_INTERNAL_HDBSTOREDSETTINGS_H_
#define DB_INTERNAL_HDBSTOREDSETTINGS_H_

// Private helpers of the per-database settings (defaults, scripts, totals,
// customisation, links): children found by stored class, and the look-ups
// of list views and input form views that these settings name by ID.

#include <cstdint>

class HObject;

// The named child of owner when its stored class is className (ASCII case
// ignored), else null.
HObject* FindDBChildOfClass(HObject* owner, const char* name, const char* className);

// --- Views and form views. -----------------------------------------------------------
// Seams: these read the stored objects by their stored names (the inner's
// "Views" and "FormViews" collections, members by object ID, a view's
// "Access" list). They are replaced by the list-view code's GetDBViews and
// FindDBView, HDBView::IsDisabled, and the form-view code's GetDBFormViews
// and FindDBFormView when those land.

// The inner's "Views" collection, or null (filled when GetDBViews lands).
HObject* FindDBViewsList(HObject* inner);
// The member of "Views" with that ID, or null (filled when FindDBView
// lands).
HObject* FindDBViewByID(HObject* inner, uint32_t vid);
// The member of "FormViews" with that ID, or null (filled when
// FindDBFormView lands).
HObject* FindDBFormViewByID(HObject* inner, uint32_t fvid);
// Whether the user may not use the view, without throwing (filled when
// HDBView::IsDisabled lands; until then only the view's "Access" list
// decides).
bool IsDBViewDisabledNoThrow(HObject* view);

#endif  // DB_INTERNAL_HDBSTOREDSETTINGS_H_
