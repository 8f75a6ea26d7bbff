#ifndef QORINOBJECT_REPORT_HREPORTVIEWS_H_
#define QORINOBJECT_REPORT_HREPORTVIEWS_H_

// The paged, searchable views over reports that page templates read.
//
// HReportCollection is the row set of a user's received list
// ("ReportRelationList"): pages of "Rows" reports from the report "Head"
// (empty: the first, -1: the last page), with "Prev" and "Next" naming the
// first reports of the neighbouring pages. Without a search it lists every
// entry and loads no report; with a search text or an example object
// ("SearchExpr") it lists only readable reports that match.
//
// HReportDateCollection is the row set of the store's date index
// ("ReportDateRelation"): the date map's paged view, listing only reports
// the login user may read, searched by free text or by the conditions of a
// stored query ("SearchExpr" > "Conditions").
//
// Both unload again every report they loaded only to test it, so a search
// over a long list does not hold the list's reports in memory.

#include <cstdint>
#include <span>
#include <vector>

#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HBTreeCollection.h"
#include "odb/HCollection.h"
#include "odb/HDateMap.h"
#include "odb/HDetailedSearch.h"
#include "odb/HSearch.h"

class HContainerList;
class HDatabase;

class HReportCollection : public HObject, public HCollection, public HIterator, public HSearch {
public:
    explicit HReportCollection(HContainerList* content);
    ~HReportCollection() override;
    HReportCollection(const HReportCollection&) = delete;
    HReportCollection& operator=(const HReportCollection&) = delete;

    void* QueryType(int32_t type) override;
    // "Prev", "Next" (after computing the page); others the empty value.
    const HValue& GetValue(const char* name) override;
    // "Rows", "Head" (empty the page), "SearchText", "SearchAND".
    void SetValue(const char* name, const HValue& value) override;
    void SetInt(const char* name, int32_t value) override;
    HObject* GetObject(const char* name) override;
    int32_t SetObject(const char* name, HObject* object) override;
    int32_t RemoveObject(const char* name) override;

    // The page as it stands (not computed).
    int32_t GetCount() override;
    int32_t IsEmpty() override;
    int32_t Contains(HObject* object) override;
    int32_t ContainsOID(uint32_t oid) override;
    HObject* Lookup(uint32_t oid) override;
    HObject* GetHead() override;
    HObject* GetTail() override;
    HIterator* GetIterator() override;
    // Passes over entries whose report does not load.
    int32_t HasNext() override;
    // HInvalidArgumentException at the end.
    HObject* GetNext() override;

    // Computes the page when it is empty.
    void Fetch();
    // The report test of searches.
    int32_t MatchesReport(HObject* report);
    // The free-text field matcher: "Company", "Member", "Comment" look in
    // the entries of "Companies", "Members", "Comments" first.
    int32_t MatchField(HObject* object, const char* name, const char* term) override;

    const std::vector<uint32_t>& GetPage() const { return m_page; }

private:
    bool InSearch() const { return !m_searchText.IsEmpty() || m_searchExpr != nullptr; }
    HDatabase* Database() const;
    void EntryIDs(std::vector<uint32_t>& ids) const;
    // The index of the page's first entry for Head (-1 names the Rows-th
    // entry from the end).
    size_t StartIndex(std::span<const uint32_t> ids) const;
    void FetchPlain();
    void FetchSearch();
    void FetchLastSearchPage(const std::vector<uint32_t>& ids);
    // Loads the report of that ID and tests it; a report loaded only for
    // the test that fails it is unloaded again. -1 when it does not load.
    int32_t TestEntry(uint32_t oid);
    int32_t MatchByExample(HObject* report);
    HObject* LoadReport(uint32_t oid);

    HContainerList* m_content;
    int32_t m_rows = 0;
    HValue m_head;
    HValue m_prev;
    HValue m_next;
    std::vector<uint32_t> m_page;
    size_t m_cursor = 0;
    HObject* m_searchExpr = nullptr;
    int32_t m_searchAND = 0;
};

class HReportDateCollection : public HBTreeCollection<HDateItem> {
public:
    explicit HReportDateCollection(HBTreeMap<HDateItem>* map = nullptr);
    ~HReportDateCollection() override;

    // "Last" and "LID" by this view's last-page walk; others as the base.
    const HValue& GetValue(const char* name) override;
    // As SetValue with an integer value.
    void SetInt(const char* name, int32_t value) override;
    // "SearchExpr": a blank searched field and the conditions of the
    // object; any other name answers 0.
    int32_t SetObject(const char* name, HObject* object) override;
    int32_t MatchesSearch(HObject* object) override;
    int32_t MatchField(HObject* object, const char* name, const char* term) override;
    // Only readable reports are rows of the plain pages.
    bool AcceptsItem(HDateItem* item) override;

    // Replaces the conditions by those of the object's "Conditions".
    void LoadConditions(HObject* source);
    // The test of one condition against a report.
    int32_t JudgeCondition(HObject* report, const HSearchCondition& condition);
    const std::vector<HSearchCondition>& GetConditions() const { return m_conditions; }

private:
    const HValue& ComputeLast();
    // The report form's item list, or null.
    HCollection* FormItems();

    std::vector<HSearchCondition> m_conditions;
};

// Whether the report may be listed to the login user ("Readable").
bool IsReportReadable(HObject* report);

#endif  // QORINOBJECT_REPORT_HREPORTVIEWS_H_
