#ifndef DB_HDBVIEW_H_
#define DB_HDBVIEW_H_

// List views of a user-defined database: HDBViews ("DBViews"), the inner
// object's list "Views", and HDBView ("DBView"): "Name", "Type" (1 form
// layout, 2 calendar, 3 category, else plain list), "Count", "FVID",
// "ViewIcon", the calendar settings "DateFID", "DateUnit", "TitleFID",
// "TitleFID2", "DefaultCalendar", "StartMonth", "StartPos", the category
// field "CategoryFID"; the columns "FIDs" (field IDs) and "RIs" (record
// item names "RNumber", "CTime", "Creater", "MTime", "Modifier"), their
// formats "Formats" (keyed by field ID) and "Format" + item name, and
// "Access". The inner's "VID" names the default view.
//
// HDBViewFieldIterator walks the fields and dividers of an input form view
// (or all fields) in display order; every iterator made here is kept in a
// process-wide list until FreeDBViewFieldIterator or exit.

#include <cstdint>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HObject.h"
#include "odb/HCollection.h"
#include "odb/HContainerList.h"
#include "odb/HTarget.h"

class HDate;

class HDBViews : public HContainerList {
public:
    explicit HDBViews(HDatabase* database) : HContainerList(database) {}
    ~HDBViews() override;
    const char* GetClassName() override;
};

class HDBView : public HTarget {
public:
    explicit HDBView(HDatabase* database) : HTarget(database) {}
    ~HDBView() override;
    // "EnableAccess": 1 when not IsDisabled(false), else empty; "UseFVID":
    // GetUseFVID when not 0, else empty; other names the stored property.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;

    virtual const HValue& GetDateFID();
    virtual int32_t GetDateUnit();
    virtual uint32_t GetTitleFID();
    virtual uint32_t GetTitleFID2();
    // The input form view a Type 1 view uses: its ID, or 0 for all fields.
    // HServerException 501 (form view gone), HQorinException 13852 (not
    // allowed).
    virtual uint32_t GetUseFVID();
    virtual const char* GetDefaultCalendar();
    virtual const char* GetStartMonth();
    virtual HDate GetStartPos();
    virtual const HValue& GetCategoryFID();
    virtual void SetDateFID(uint32_t fid);
    virtual void SetDateItem(const char* name);
    virtual void SetDateUnit(int32_t unit);
    virtual void SetTitleFID(uint32_t fid);
    virtual void SetTitleFID2(uint32_t fid);
    virtual void SetDefaultCalendar(const char* text);
    virtual void SetStartMonth(const char* text);
    virtual void SetStartPos(int32_t year, int32_t month);
    virtual void NoOperation();
    virtual void SetCategoryFID(uint32_t fid);
    // True when the view cannot be used; with throwWhenMissing a missing
    // form view or calendar field is HServerException 501 and a bad
    // category field HQorinException 13755 / 13756.
    virtual bool IsDisabled(bool throwWhenMissing);
    virtual void CopySettingsTo(HDBView* target);
    virtual void CopyAs(HDBView* target, HObject* list);
};

class HDBViewFieldIterator : public HObject, public HCollection, public HIterator {
public:
    HDBViewFieldIterator(HObject* inner, HObject* dividers);
    ~HDBViewFieldIterator() override;
    void* QueryType(int32_t type) override;
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The field with the next ID, else the divider of that OID (or null);
    // HServerException 501 past the end.
    HObject* GetNext() override;
    int32_t GetCount() override { return m_ids.GetCount(); }
    // The ID at the position the next GetNext reads (0 past the end).
    uint32_t PeekID() const;
    void AddID(uint32_t id) { m_ids.Add(id); }

private:
    HObject* m_inner;
    HDWordArray m_ids;
    int32_t m_position = 0;
    HObject* m_dividers;
};

// --- Look-ups. ------------------------------------------------------------------------------
// vid 0: the inner's "VID". HServerException 501 when missing.
HDBView* GetDBView(HObject* inner, uint32_t vid);
HDBViews* GetDBViews(HObject* inner);
HDBViews* GetDBViews(uint32_t did);
HDBView* FindDBView(HObject* views, uint32_t vid);

// --- Operations on a database ID. -------------------------------------------------------------
uint32_t CreateDBView(uint32_t did, const char* name);
void AddDBViewItem(uint32_t did, uint32_t vid, const HValue& value);
void RemoveDBViewItem(uint32_t did, uint32_t vid, const HValue& value);
void MoveDBViewFieldToEnd(uint32_t did, uint32_t vid, uint32_t fid);
void RenameDBView(uint32_t did, uint32_t vid, const char* name);
uint32_t DuplicateDBView(uint32_t did, uint32_t vid);
void DeleteDBView(uint32_t did, uint32_t vid);
void RemoveFieldFromDBViews(uint32_t did, uint32_t fid);
bool IsDBViewEnabled(uint32_t did, uint32_t vid, bool throwWhenMissing);
bool IsCategoryFieldType(HObject* field);
bool HasDBCategoryField(uint32_t did);
bool IsDBCategoryField(uint32_t did, uint32_t fid);

// --- Column formats. --------------------------------------------------------------------------
// Item codes 1 "RNumber", 2 "CTime", 3 "Creater", 4 "MTime", 5 "Modifier";
// null for another code.
const char* GetViewItemName(int32_t code);
HObject* GetViewItemFormat(HObject* view, int32_t code);
// HServerException 502 for another code.
HObject* GetOrCreateViewItemFormat(HObject* view, int32_t code);
HObject* GetViewFieldFormat(HObject* view, HObject* field);
HObject* GetOrCreateViewFieldFormat(HObject* view, HObject* field);
HObject* GetViewItemConditions(HObject* view, int32_t code);
HObject* GetViewFieldConditions(HObject* view, HObject* field);

// --- Iterators. -------------------------------------------------------------------------------
// fvid 0: the inner's "FVID", all fields when it is empty.
HDBViewFieldIterator* NewDBViewFieldIterator(HObject* inner, uint32_t fvid, bool includeUnreadable);
HDBViewFieldIterator* NewDBAllFieldsIterator(HObject* inner, bool includeUnreadable);
void FreeDBViewFieldIterator(HDBViewFieldIterator* iterator);
// The number of iterators not yet freed.
int32_t GetLiveDBViewFieldIteratorCount();

// Fills the field-deletion slot that reaches the list views.
void RegisterDBViews();

#endif  // DB_HDBVIEW_H_
