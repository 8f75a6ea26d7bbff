#ifndef DB_HDBSCRIPT_H_
#define DB_HDBSCRIPT_H_

// Scripts of a user-defined database: named shortcuts that open the record
// list with a list view, a saved query, a sort field and a sort order.
// HDBScripts ("DBScripts") is the inner object's ordered list "Scripts"
// (its order is the order shown); HDBScript ("DBScript") holds "Name"
// (unique in the list), "Query" and "View" (IDs, 0 = none), "SortField" (a
// field ID as integer or a record-item name as text) and "Order" (1 or
// absent). The database file owns them.

#include <cstdint>

#include "odb/HContainerList.h"
#include "odb/HTarget.h"

class HDBScripts : public HContainerList {
public:
    explicit HDBScripts(HDatabase* database) : HContainerList(database) {}
    ~HDBScripts() override;
    const char* GetClassName() override;
};

class HDBScript : public HTarget {
public:
    explicit HDBScript(HDatabase* database) : HTarget(database) {}
    ~HDBScript() override;

    // "Deny" and "CheckAlive" (no case): integer 1 when IsDenied / IsAlive
    // is true, else the empty value; other names the stored property.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;

    virtual const char* GetName();
    virtual uint32_t GetQuery();
    virtual uint32_t GetView();
    virtual const HValue& GetSortField();
    virtual int32_t GetOrder();
    // The current user may not use the script: its view is missing or
    // disabled (without a view: some view is closed to the user), or its
    // query is missing or denied (without a query: some query is closed).
    virtual bool IsDenied();
    // False when the view or query it names no longer exists.
    virtual bool IsAlive();
    virtual void SetName(const char* name);
    virtual void SetQuery(uint32_t queryID);
    virtual void SetView(uint32_t viewID);
    virtual void SetSortField(uint32_t fieldID);
    virtual void SetSortItem(const char* itemName);
    virtual void RemoveSortField();
    // 1 when set, else removed.
    virtual void SetOrder(bool order);
};

// The inner's "Scripts" when it is a "DBScripts" list, else null.
HDBScripts* GetDBScripts(HObject* inner);
HDBScripts* GetDBScripts(uint32_t did);
// The member of that object ID when it is a "DBScript", else null.
HDBScript* FindDBScript(HObject* scripts, uint32_t scriptID);

// Writes a script of the list: the name must not be blank (HServerException
// 10204) nor another script's (HQorinException 13880); "Name", "Query",
// "View"; a sort field text of digits only is stored as a field ID, another
// text as an item name, an empty one removes "SortField"; "Order".
void SetDBScript(HObject* scripts, HDBScript* script, const char* name, uint32_t queryID,
                 uint32_t viewID, const char* sortField, bool order);
// A new script at the end of "Scripts" (made when missing); the inner is
// stamped. HServerException 501 for a missing database.
HDBScript* CreateDBScript(uint32_t did, const char* name, uint32_t queryID, uint32_t viewID,
                          const char* sortField, bool order);
// HServerException 501 when the script is not in "Scripts".
void EditDBScript(uint32_t did, uint32_t scriptID, const char* name, uint32_t queryID,
                  uint32_t viewID, const char* sortField, bool order);
void DeleteDBScript(uint32_t did, uint32_t scriptID);

#endif  // DB_HDBSCRIPT_H_
