#ifndef QORINOBJECT_REPORT_HREPORTMODEL_H_
#define QORINOBJECT_REPORT_HREPORTMODEL_H_

// The reports' stored classes.
//
// The report store is the "Report" database's root object (the system
// object's child "Report"). Its children: "Reports" ("TreeSet", every report
// by object ID), the relation "Calendar" ("ReportDateRelation", back link
// "Calendar", reports keyed by "SetDate"), "Form" ("Object", with the form
// items in "Items"), "Queries" ("List") and "Users" ("DWordMap": one
// report-user object per user, with "UID", "Name", the relations "Received"
// and "Sent", "Notified" and "NTS").
//
// A report ("Report") holds "UID", "Creator", "CTime", the change stamps,
// "Group", "Version", "Subject", "Partner", "SetDate", "SetTime", "EndTime",
// "Private", "EID"/"Editor"/"ETime", "SID" and "NoEvent"; it owns "Files",
// "Subscribes", "Members", "Companies", "Notify" and "Comments"; its record
// items hold the form items' values by form item ID.

#include <cstdint>

#include "VESKTools/HValue.h"
#include "odb/HContainerList.h"
#include "odb/HDateMap.h"
#include "odb/HRecord.h"
#include "QorinObject/Report/HReportViews.h"

// "Report": one report.
class HReport : public HRecord {
public:
    explicit HReport(HDatabase* database);
    ~HReport() override;
    const char* GetClassName() override;
    // Computed, names without case: "Company" (the first non-empty company
    // name, "+" appended when another company follows), "Comment" (per
    // comment in list order its contents and "(user)\n"), "Readable" (1 or
    // empty by CanRead). The texts come in HObject::SharedResult. Any other
    // name is the stored property.
    const HValue& GetValue(const char* name) override;
    // Whether the login user may see the report: nobody logged in, no;
    // a report that is not private, yes; a private one, by IsReportReader.
    bool CanRead();
};

// Where the user ID stands in the report's "Notify" (integer entries only),
// or -1 when it is not listed or the report has no "Notify".
int32_t NotifyIndexOf(HObject* report, uint32_t userID);

// Whether the user is the report's writer, is listed in its "Notify", or
// is one of its "Members".
bool IsReportReader(HObject* report, uint32_t userID);

// "ReportDateRelation": the store's index of reports by "SetDate".
class HReportDateRelation : public HDateRelation {
public:
    explicit HReportDateRelation(HDatabase* database);
    ~HReportDateRelation() override;
    const char* GetClassName() override;
    // The row set ("RowSet") is the report view of the date map: readable
    // reports only, report searches and stored-query conditions.
    HBTreeCollection<HDateItem>* GetRowSet() override;

private:
    HReportDateCollection m_reportRowSet;
};

// "ReportRelationList": a user's received reports, newest first.
class HReportRelationList : public HRelationList {
public:
    explicit HReportRelationList(HDatabase* database);
    ~HReportRelationList() override;
    const char* GetClassName() override;
    // "RowSet" (no case) answers the list's paged view; anything else none.
    HObject* GetObject(const char* name) override;

private:
    HReportCollection m_rowSet;
};

#endif  // QORINOBJECT_REPORT_HREPORTMODEL_H_
