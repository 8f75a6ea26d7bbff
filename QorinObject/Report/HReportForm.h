#ifndef QORINOBJECT_REPORT_HREPORTFORM_H_
#define QORINOBJECT_REPORT_HREPORTFORM_H_

// The report form, the report managers, stored report queries and each
// user's list settings.
//
// The store's "Form" holds the fixed fields "Partner" and "Time" ("Object"s
// with "Disable" and "Necessary") and the form items in "Items": "Object"s
// with "Name", "Type" ("String", "Text", "Select", "Check", "File"),
// "Default", "Necessary", "Cols"/"Rows" (a "Text" item), "Menu" (an "Items"
// list, a "Select" item) and "Disable" (int 1 or 0). The store's
// "Authorize" (int 1) restricts the administration to its "Managers" (int
// user IDs). Stored queries are "Object"s of the store's "Queries" with
// the record stamps, "Name", search conditions, "Users" and "Limited".
//
// Search conditions, written into any target: "OR" (int) and "Conditions"
// ("List") of "Object"s with "IID" (a fixed name or a form item ID), "Expr"
// (the detailed search's operator code) and "Text" (the operand, typed by
// the operator). The request names them "IID<i>", "Expr<i>", "Text<i>".
//
// The login user's personal report object holds "Search" (an "Object" with
// search conditions), "View" (a record of the shown list columns) and
// "Argument" (an "Object" of the last search arguments).
//
// The administration of the form, the managers and the queries needs a
// report manager when it comes from a web request (HServerException 10103).

#include <cstdint>

#include "VESKTools/HValue.h"

class HDetailedSearchQuery;
class HObject;
class HProperties;

// Most conditions a request may ask for: each one is a stored object.
constexpr int32_t kMaxReportConditions = 1000;

// "Partner" or "Time" (another name: HServerException 10201). Disabling
// removes "Necessary"; enabling sets it by the flag.
void SetFixedFieldState(const char* name, bool disable, bool necessary);
// A new form item of the request's "Type"; its ID.
uint32_t AddFormItem(HProperties& values);
// HServerException 501 for a missing item; its type never changes.
void ModifyFormItem(uint32_t itemID, HProperties& values);
// A "File" item takes every report's files of it along; the reports keep
// their item values. Nothing for a missing item.
void DeleteFormItem(uint32_t itemID);
// HServerException 10204 (no name, a "Select" without choices), 10201 (a
// "Text" without positive "Cols" and "Rows"), HQorinException 16704 (an
// unknown type). Values set before a failing check stay.
void SetFormItemFromInput(HObject* item, const char* type, HProperties& values);

// Without restrict: "Authorize" removed and "Managers" emptied. With it:
// "Authorize" := 1 and "Managers" := the request's "Managers" entries.
void SetReportManagers(bool restrict, HProperties& values);

HObject* GetReportQueries();
uint32_t AddReportQuery(const HValue& name, int32_t orFlag, int32_t count, bool limited,
                        HProperties& values);
// HServerException 501 for a missing query.
void ModifyReportQuery(uint32_t queryID, const HValue& name, int32_t orFlag, int32_t count,
                       bool limited, HProperties& values);
// Nothing for a missing query.
void DeleteReportQuery(uint32_t queryID);
// A blank name: HServerException 10204. Limited: "Users" := the request's
// "Member" entries and "Limited" := 1.
void SetQueryFromInput(HObject* query, const HValue& name, int32_t orFlag, int32_t count,
                       bool limited, HProperties& values);
// A condition text that does not fit its operator: HQorinException 16705,
// a field name of a hidden value ("_..."): HServerException 10103; the
// conditions before it stay written.
void SetSearchConditions(HObject* target, int32_t orFlag, int32_t count, HProperties& values);

HObject* GetPersonalReportSearch();
HObject* GetReportListView();
HObject* GetReportSearchArguments();
void SetPersonalReportSearch(int32_t orFlag, int32_t count, HProperties& values);
void SetReportListView(HProperties& values);
// The view's value of the name := the request value, int 0 when empty.
void SetViewFlag(HObject* view, const char* name, HProperties& values);
void ClearSearchArguments();
const HValue& GetSearchArgument(const char* name);
// Nothing for a blank name.
void SetSearchArgument(const char* name, const HValue& value);

// The module's one shared detailed search query, with no conditions / with
// the one condition "UID" equals the user.
HDetailedSearchQuery* GetReportSearchQuery();
HDetailedSearchQuery* GetUserReportSearch(uint32_t userID);

#endif  // QORINOBJECT_REPORT_HREPORTFORM_H_
