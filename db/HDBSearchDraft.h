#ifndef DB_HDBSEARCHDRAFT_H_
#define DB_HDBSEARCHDRAFT_H_

// A search that is not a saved query: two condition groups held in memory or
// in a small text file of the database file store, answering the same names
// as a saved query so the condition factory can build from either.

#include <cstdint>
#include <memory>
#include <vector>

#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"

class HDBSearchGroupSource;

class HDBSearchDraftCondition : public HObject {
public:
    const HValue& GetValue(const char* name) override;

    // FID and Text are read as values (integer, stored date forms, text);
    // Expr and DaySpanExpr stay text; an empty text or a 0 clears.
    void SetFID(const char* text);
    void SetText(const char* text);
    void SetExpr(const char* text);
    void SetDaySpanValue(int32_t value);
    void SetDaySpanExpr(const char* text);
    const char* GetFIDText() const { return m_fid.GetText(); }
    const char* GetTextText() const { return m_text.GetText(); }
    const char* GetExprText() const { return m_expr.GetText(); }
    int32_t GetDaySpanValue() const { return m_daySpanValue.GetInt(); }
    const char* GetDaySpanExprText() const { return m_daySpanExpr.GetText(); }

private:
    HValue m_fid;
    HValue m_text;
    HValue m_expr;
    HValue m_daySpanValue;
    HValue m_daySpanExpr;
};

class HDBSearchDraftConditions : public HObject, public HCollection, public HIterator {
public:
    void* QueryType(int32_t type) override;
    int32_t GetCount() override { return static_cast<int32_t>(m_items.size()); }
    HIterator* GetIterator() override;
    HObject* GetHead() override;
    int32_t HasNext() override;
    // HInvalidArgumentException past the end.
    HObject* GetNext() override;

    HDBSearchDraftCondition* Append();
    void Clear();

private:
    std::vector<std::unique_ptr<HDBSearchDraftCondition>> m_items;
    size_t m_cursor = 0;
};

class HDBSearchDraft : public HObject {
public:
    const HValue& GetValue(const char* name) override;
    HObject* GetObject(const char* name) override;

    // A new empty condition at the end of group 1 or 2; null for another.
    virtual HDBSearchDraftCondition* NewCondition(int32_t group);
    virtual void Reserved() {}

    // Replaces the content with the file's; a file that cannot be opened
    // leaves an empty draft, a partial last condition is dropped.
    void ReadFile(const char* path);
    // Writes the draft into the file store under that name (null: a new
    // name, answered in `madeName` when given). HServerException 101 when
    // the slot directory cannot be made; a file that cannot be created is
    // skipped.
    void WriteFile(const char* name, HString* madeName = nullptr);

    // Replaces the content with at most the first two groups of the
    // source (the flag for searching the user logged in is not kept);
    // answers the number of groups taken.
    int32_t LoadFrom(HDBSearchGroupSource& source);

    void SetOR(int32_t group, int32_t value) { m_or[group == 2] = value; }
    void SetFuzzy(int32_t group, int32_t value) { m_fuzzy[group == 2] = value; }
    HDBSearchDraftConditions& Conditions(int32_t group) { return m_conditions[group == 2]; }
    void Clear();

private:
    int32_t m_or[2] = {0, 0};
    int32_t m_fuzzy[2] = {0, 0};
    HDBSearchDraftConditions m_conditions[2];
};

// The draft stored in the file store under fileName, read afresh; null
// when the name is not one the store makes. A file that is gone gives an
// empty draft (it matches no record). The draft stays owned here until the
// next call; the database ID is not needed to find it.
HObject* LoadDBSearchDraft(uint32_t did, const char* fileName);

#endif  // DB_HDBSEARCHDRAFT_H_
