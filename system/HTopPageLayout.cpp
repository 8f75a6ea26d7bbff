#include "system/HTopPageLayout.h"

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "odb/HCollection.h"
#include "server/HObjectPath.h"
#include "system/HSystemSettings.h"

const char* const kPortletTypes[kPortletTypeCount] = {
    "WhatsNew", "Link",     "Search",   "Calendar",      "Biz",      "BizPersonal",
    "MyFolder", "Schedule", "SchedulePersonWeek",        "ScheduleDay", "Where",
    "WherePersonal", "TimeCard", "ToDo", "Bulletin",     "File",     "Address",
    "UserList", "WorkFlow", "Report",   "Project",       "Notify",   "Custom",
    "Library",
};

const char* const kLayoutColumns[kLayoutColumnCount] = {"Top", "Left", "Middle", "Right"};

namespace {

// The three columns that SetLayoutOrder arranges, in the order in which they
// are searched.
constexpr const char* kOrderedColumns[] = {"Left", "Middle", "Right"};

bool IsOneOf(const char* text, const char* const* names, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (HStrCmpNoCase(text, names[i]) == 0) return true;
    }
    return false;
}

// The column list of that name, made when missing; one of the four columns
// is made under its own spelling whatever case the caller wrote.
HCollection* Column(const char* name) {
    for (const char* column : kLayoutColumns) {
        if (HStrCmpNoCase(name, column) == 0) name = column;
    }
    HObject* list = GetOrCreateChild(GetTopPageLayout(), name, HTYPE_COLLECTION, "List");
    return static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
}

// Takes the portlet out of `from` without deleting it and puts it at the end
// of `to`; the answer of the attach, false when `from` does not hold it.
bool Transfer(HCollection* from, uint32_t oid, HCollection* to) {
    HObject* item = from->Lookup(oid);
    if (item == nullptr || from->Unlink(item) == 0) return false;
    return to->Link(item) != 0;
}

void OrderColumn(int32_t index, const HDWordArray* ids) {
    if (ids == nullptr) return;
    HCollection* column = Column(kOrderedColumns[index]);
    for (int32_t i = 0; i < ids->GetSize(); ++i) {
        const uint32_t oid = (*ids)[i];
        if (column->ContainsOID(oid) != 0) {
            column->MoveToTail(oid);
            continue;
        }
        for (int32_t other = 0; other < 3; ++other) {
            if (other == index) continue;
            HCollection* source = Column(kOrderedColumns[other]);
            if (source->ContainsOID(oid) != 0) {
                Transfer(source, oid, column);
                break;
            }
        }
    }
}

}  // namespace

HObject* GetTopPageLayout() { return GetOrCreateChild(GetTopPage(), "Layout", 0, "Object"); }

HObject* GetDefaultTopPageLayout() { return GetTopPageLayout(); }

void ResetTopPageLayout() { GetTopPage()->RemoveObject("Layout"); }

uint32_t AddLayoutItem(const char* column, const char* type, bool hidden) {
    if (column == nullptr || type == nullptr) return 0;
    if (!IsOneOf(column, kLayoutColumns, kLayoutColumnCount)) return 0;
    if (!IsOneOf(type, kPortletTypes, kPortletTypeCount)) return 0;
    HCollection* list = Column(column);
    HObject* item = NewObjectOfClass("Object", GetTopPageLayout());
    if (list->Add(item) == 0) return 0;
    item->SetString("Type", type);
    if (hidden && HStrCmpNoCase(type, "Schedule") == 0) item->SetInt("IsHidden", 1);
    return item->GetOID();
}

bool RemoveLayoutItem(const char* column, uint32_t oid) {
    if (column == nullptr) return false;
    return Column(column)->RemoveByOID(oid) != 0;
}

bool MoveLayoutItem(const char* source, uint32_t oid, const char* target) {
    if (source == nullptr || target == nullptr) return false;
    if (HStrCmpNoCase(source, target) == 0) return true;
    // The top page shows the four columns only: a portlet moved into any
    // other list would vanish from it.
    if (!IsOneOf(source, kLayoutColumns, kLayoutColumnCount) ||
        !IsOneOf(target, kLayoutColumns, kLayoutColumnCount)) {
        return false;
    }
    HCollection* from = Column(source);
    if (from->ContainsOID(oid) == 0) return false;
    return Transfer(from, oid, Column(target));
}

void SetLayoutOrder(const HDWordArray* left, const HDWordArray* middle, const HDWordArray* right) {
    const HDWordArray* arrays[] = {left, middle, right};
    for (int32_t i = 0; i < 3; ++i) OrderColumn(i, arrays[i]);
}
