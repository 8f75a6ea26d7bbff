/*
 * Edits the login user's own top-page layout, kept as named columns of box entries, and hands out
 * two message lists shared by the whole process. Layout operations start from FindLayout, which
 * makes nothing, so without a layout the edits do nothing; GetTopPageLayout and ResetTopPageLayout
 * are the ones that make it. An entry is found by trying the columns in table order, and a move
 * unlinks and relinks the same object, so its ID stays valid. Each shared list is stored beside a
 * stamp of the request it was built for, and its getter rebuilds it when the stamp no longer fits.
 */
#include "QorinObject/PersonalTools/HPersonalTopPage.h"

#include "QorinObject/PersonalTools/HPersonalPrivateMessages.h"
#include "QorinObject/PersonalTools/HPersonalPublicMessages.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HTopPageLayout.h"

namespace {

// The column table, in search order.
constexpr const char* kColumns[] = {"Top", "Left", "Middle", "Right"};
// The columns ArrangeLayout orders.
constexpr const char* kLowerColumns[] = {"Left", "Middle", "Right"};

// Throws rather than answering null, so callers can go on from the result without a check.
HObject* PersonalRoot() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) throw HServerException(501);
    return personal;
}

// The existing Layout, never made; null when there is none.
HObject* FindLayout() {
    // TopPage is only looked up here, so a mere query leaves the user's data as it was.
    HObject* topPage = PersonalRoot()->GetObject("TopPage");
    return topPage != nullptr ? topPage->GetObject("Layout") : nullptr;
}

// The name is used as given. A name outside kColumns would get a list that the searches over
// kColumns never visit, so callers taking a free name must check it first, as MoveLayoutItem does.
HCollection* MakeColumn(HObject* layout, const char* name) {
    return RequireCollection(GetOrCreateChild(layout, name, HTYPE_COLLECTION, "List"));
}

// Makes nothing, so a loop over kColumns must allow for null. After ColumnHolding has named a
// column the result can be used directly, because that call has just found the ID in it.
HCollection* FindColumn(HObject* layout, const char* name) {
    return AsCollection(layout->GetObject(name));
}

// The table's spelling of a column name (any case), or null.
const char* TableColumn(const char* name) {
    for (const char* column : kColumns) {
        // Answers the table's own pointer and not the caller's text, which lets MoveLayoutItemTo
        // compare columns by address.
        if (HStrCmpNoCase(name, column) == 0) return column;
    }
    return nullptr;
}

// Position (from 1) of the ID in the column, 0 when absent.
int32_t PositionIn(HCollection* column, uint32_t id) {
    int32_t position = 0;
    HIterator* it = column->GetIterator();
    while (it != nullptr && it->HasNext()) {
        // Counted before the entry is looked at, so a null entry still takes up a position.
        ++position;
        HObject* entry = it->GetNext();
        if (entry != nullptr && entry->GetOID() == id) return position;
    }
    return 0;
}

// Moves the member from one column to the end of another without deleting
// it; whether it arrived.
bool Transfer(HCollection* from, HObject* entry, HCollection* to) {
    if (entry == nullptr || from->Unlink(entry) == 0) return false;
    return to->Link(entry) != 0;
}

// Answers a pointer out of kColumns. When an ID stands in two columns the earlier one in the table
// wins.
const char* ColumnHolding(HObject* layout, uint32_t id) {
    for (const char* name : kColumns) {
        HCollection* column = FindColumn(layout, name);
        if (column != nullptr && column->ContainsOID(id) != 0) return name;
    }
    return nullptr;
}

// Sends the listed IDs to the column's tail one after another, so they end up last and in the
// array's order, while unlisted entries stay in front in their old order. Example: a column A, B,
// C with the array C, A first stays A, B, C and then becomes B, C, A.
void OrderColumn(HObject* layout, int32_t index, const HDWordArray* ids) {
    if (ids == nullptr) return;
    for (int32_t i = 0; i < ids->GetSize(); ++i) {
        const uint32_t id = (*ids)[i];
        // Fetched inside the loop, so an empty array does not make a missing column.
        HCollection* column = MakeColumn(layout, kLowerColumns[index]);
        if (column->ContainsOID(id) != 0) {
            column->MoveToTail(id);
            continue;
        }
        // Looks only through the other two lower columns; an ID that stands in "Top" is not found
        // and stays there.
        for (int32_t other = 0; other < 3; ++other) {
            if (other == index) continue;
            HCollection* source = MakeColumn(layout, kLowerColumns[other]);
            if (source->ContainsOID(id) == 0) continue;
            Transfer(source, source->Lookup(id), MakeColumn(layout, kLowerColumns[index]));
            break;
        }
    }
}

// --- The shared lists ----------------------------------------------------------------

// What a built list was built for: the run's system object, its login user
// and request time. A list asked for by any other run is built again.
struct BuiltFor {
    // Only compared as an address, never followed, so it may outlive the object it points to.
    const void* system = nullptr;
    uint32_t user = 0;
    int32_t time = 0;
};

struct TopLists {
    HPersonalPrivateMessages privateList;
    HPersonalPublicMessages publicList;
    BuiltFor privateFor;
    BuiltFor publicFor;
};

// Made on first use and never deleted, so no destructor runs for the lists at process exit.
TopLists& Lists() {
    static TopLists* lists = new TopLists();
    return *lists;
}

// Needs a running system object, because the request time is read from it.
BuiltFor CurrentRequest() {
    HGeneralSystem* system = GetGeneralSystem();
    return BuiltFor{system, LoginUserID(), system->GetRequestTime()};
}

bool SameRequest(const BuiltFor& a, const BuiltFor& b) {
    return a.system == b.system && a.user == b.user && a.time == b.time;
}

}  // namespace

namespace personal {

HObject* GetTopPage() {
    return GetOrCreateChild(PersonalRoot(), "TopPage", HTYPE_TARGET, "Object");
}

// Makes TopPage as well when that is missing, since it goes through GetTopPage.
HObject* GetTopPageLayout() {
    return GetOrCreateChild(GetTopPage(), "Layout", HTYPE_TARGET, "Object");
}

// Goes through GetTopPage, so TopPage exists afterwards even when there was no layout to remove.
int32_t RemoveTopPageLayout() { return GetTopPage()->RemoveObject("Layout"); }

uint32_t AddLayoutItem(const char* column, const char* type, bool hide) {
    if (column == nullptr || type == nullptr) return 0;
    HObject* layout = FindLayout();
    if (layout == nullptr) return 0;
    HCollection* list = MakeColumn(layout, column);
    HObject* entry = NewObjectOfClass("Object", layout);
    // The entry joins the column before it gets its values, the same order as in
    // ResetTopPageLayout. If the column refuses it, the answer is 0 and no value is set.
    if (list->Add(entry) == 0) return 0;
    entry->SetString("Type", type);
    if (hide && HStrCmpNoCase(type, "Schedule") == 0) entry->SetInt("IsHidden", 1);
    return entry->GetOID();
}

int32_t RemoveLayoutItem(const char* column, uint32_t id) {
    if (column == nullptr) return 0;
    HObject* layout = FindLayout();
    if (layout == nullptr) return 0;
    // MakeColumn answers a list even for a column that did not exist yet, so the removal needs no
    // null check.
    return MakeColumn(layout, column)->RemoveByOID(id);
}

int32_t MoveLayoutItem(const char* source, uint32_t id, const char* target) {
    if (source == nullptr || target == nullptr) return 0;
    // Decided before the layout or the ID is looked at, so a 1 for equal names does not show that
    // the entry exists.
    if (HStrCmpNoCase(source, target) == 0) return 1;
    // A list of any other name would be kept but never shown: the box would
    // vanish from the page.
    if (TableColumn(target) == nullptr) return 0;
    HObject* layout = FindLayout();
    if (layout == nullptr) return 0;
    HCollection* from = MakeColumn(layout, source);
    // Only the named source is searched, unlike MoveLayoutItemTo, which finds the entry's column
    // by itself.
    if (from->ContainsOID(id) == 0) return 0;
    HObject* entry = from->Lookup(id);
    if (entry == nullptr || from->Unlink(entry) == 0) return 0;
    return MakeColumn(layout, target)->Link(entry) != 0 ? 1 : 0;
}

HObject* FindLayoutItem(uint32_t id) {
    HObject* layout = FindLayout();
    const char* name = layout != nullptr ? ColumnHolding(layout, id) : nullptr;
    return name != nullptr ? FindColumn(layout, name)->Lookup(id) : nullptr;
}

const char* FindLayoutColumn(uint32_t id) {
    HObject* layout = FindLayout();
    return layout != nullptr ? ColumnHolding(layout, id) : nullptr;
}

int32_t GetLayoutItemPosition(uint32_t id) {
    HObject* layout = FindLayout();
    const char* name = layout != nullptr ? ColumnHolding(layout, id) : nullptr;
    return name != nullptr ? PositionIn(FindColumn(layout, name), id) : 0;
}

void ArrangeLayout(const HDWordArray* left, const HDWordArray* middle, const HDWordArray* right) {
    HObject* layout = FindLayout();
    if (layout == nullptr) return;
    const HDWordArray* arrays[] = {left, middle, right};
    // The index ties arrays to kLowerColumns, so both must keep the same order. Columns are done
    // from left to right: an ID named in both left and right first goes to "Left", is then found
    // there and ends in "Right".
    for (int32_t i = 0; i < 3; ++i) OrderColumn(layout, i, arrays[i]);
}

int32_t MoveLayoutItemTo(uint32_t id, const char* column, int32_t n) {
    if (id == 0 || column == nullptr || *column == '\0' || n < 1) return 0;
    HObject* layout = FindLayout();
    if (layout == nullptr) return 0;
    const char* sourceName = ColumnHolding(layout, id);
    if (sourceName == nullptr) return 0;
    HCollection* source = FindColumn(layout, sourceName);
    HObject* entry = source->Lookup(id);
    if (entry == nullptr) return 0;
    const char* targetName = TableColumn(column);
    if (targetName == nullptr) return 0;
    HCollection* holder = source;
    // Comparing addresses is enough, as both names come from kColumns.
    if (targetName != sourceName) {
        // A target column that does not exist yet is refused here, not made, and this is tested
        // before the entry is unlinked.
        HCollection* target = FindColumn(layout, targetName);
        if (target == nullptr) return 0;
        if (!Transfer(source, entry, target)) return 0;
        holder = target;
    }
    // Position n is reached from the head with n - 1 steps down. Example: E in X, Y, Z with n = 3
    // gives E, X, Y, Z, then X, E, Y, Z, then X, Y, E, Z. An n past the end relies on MoveDown
    // leaving the last entry in place.
    holder->MoveToHead(id);
    for (int32_t i = 1; i < n; ++i) holder->MoveDown(id);
    return 1;
}

void ResetTopPageLayout() {
    // The old layout goes first, so that GetTopPageLayout makes an empty one and the copies do not
    // mix with earlier entries.
    RemoveTopPageLayout();
    HObject* layout = GetTopPageLayout();
    HObject* defaults = GetDefaultTopPageLayout();
    for (const char* name : kColumns) {
        HCollection* from = MakeColumn(defaults, name);
        HCollection* to = MakeColumn(layout, name);
        HIterator* it = from->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* entry = it->GetNext();
            if (entry == nullptr) continue;
            // The user gets objects of his own; linking the default entries instead would let his
            // later edits reach the system's layout.
            HObject* copy = NewObjectOfClass("Object", layout);
            if (to->Add(copy) == 0) throw HServerException(502);
            entry->CopyValuesTo(copy);
        }
    }
}

bool IsLayoutTypeUsed(const char* type) {
    HObject* layout = FindLayout();
    if (layout == nullptr) return true;
    for (const char* name : kColumns) {
        HCollection* column = FindColumn(layout, name);
        HIterator* it = column != nullptr ? column->GetIterator() : nullptr;
        while (it != nullptr && it->HasNext()) {
            HObject* entry = it->GetNext();
            // A null type is compared as the empty text.
            if (entry != nullptr &&
                HStrCmpNoCase(entry->GetValue("Type").GetText(), type != nullptr ? type : "") ==
                    0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace personal

int32_t SetPrivateTopListRows(int32_t rows) {
    Lists().privateList.SetRowLimit(rows);
    return rows;
}

int32_t SetPublicTopListRows(int32_t rows) {
    Lists().publicList.SetRowLimit(rows);
    return rows;
}

HPersonalPrivateMessages* GetPrivateTopList() {
    TopLists& lists = Lists();
    const BuiltFor now = CurrentRequest();
    // Rebuilt when never built or when system, user or time differs. Example: a list built for
    // user 7 at time 1000 is reused by user 7 at 1000, but built again for user 8 or at time 1001.
    if (!lists.privateList.IsBuilt() || !SameRequest(lists.privateFor, now)) {
        lists.privateList.BuildPrivateTopList();
        // Stamped only after the build has returned, so a build that throws does not mark the list
        // as made for this request.
        lists.privateFor = now;
    }
    return &lists.privateList;
}

HPersonalPublicMessages* GetPublicTopList() {
    TopLists& lists = Lists();
    const BuiltFor now = CurrentRequest();
    if (!lists.publicList.IsBuilt() || !SameRequest(lists.publicFor, now)) {
        lists.publicList.BuildPublicTopList();
        lists.publicFor = now;
    }
    return &lists.publicList;
}

void ResetTopLists() {
    TopLists& lists = Lists();
    lists.privateList.Clear();
    lists.privateList.SetRowLimit(-1);
    lists.publicList.Clear();
    lists.publicList.SetRowLimit(-1);
    // An empty stamp holds a null system, which CurrentRequest never gives, so it matches no
    // request.
    lists.privateFor = BuiltFor();
    lists.publicFor = BuiltFor();
}
