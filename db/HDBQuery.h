#ifndef DB_HDBQUERY_H_
#define DB_HDBQUERY_H_

// Saved queries of a user-defined database: HDBQueries ("DBQueries"), the
// inner object's ordered list "Queries", and HDBQuery ("DBQuery"), one
// named search with the same two condition groups as a search draft:
// "OR"/"Fuzzy1" and the "List" child "Conditions" for group 1,
// "OR2"/"Fuzzy2" and "Conditions2" (absent for a one-group query) for
// group 2, and its own "Access" list. Each condition entry is a stored
// "Object" with "FID" (integer field ID, or a record-information name or
// "RComment" as text), "Text", "Expr", "Login" (1 when it searches for the
// user logged in), "DaySpanValue" and "DaySpanExpr". The database file owns
// queries and entries.

#include <cstdint>

#include "odb/HContainerList.h"
#include "odb/HTarget.h"

class HDBSearchGroupSource;

class HDBQueries : public HContainerList {
public:
    explicit HDBQueries(HDatabase* database) : HContainerList(database) {}
    ~HDBQueries() override;
    const char* GetClassName() override;
};

class HDBQuery : public HTarget {
public:
    explicit HDBQuery(HDatabase* database) : HTarget(database) {}
    ~HDBQuery() override;

    // "Deny" and "CheckAlive" (ASCII case ignored): integer 1 when
    // IsDenied / CheckAlive is true, else the empty value; other names
    // the stored property.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;

    // The current user may not use the query: its "Access" denies one of
    // the bits 15, or the first entry (group 1, then group 2) naming a
    // field by a non-zero integer names one that is gone or that the user
    // may not read.
    virtual bool IsDenied();
    // False when any entry names a field by a non-zero integer that the
    // database no longer has.
    virtual bool CheckAlive();

    // Writes the source's groups (at most two) into the query: a
    // one-group source removes group 2; each list is cut or lengthened to
    // the source's conditions. HServerException 501 when a list runs out.
    void LoadFrom(HDBSearchGroupSource& source);
    // Copies the flags, appends copies of the entries to the target's
    // groups (removes the target's group 2 when this query has none) and
    // copies the "Access" list.
    void CopyTo(HDBQuery* target);

    // The group's "List" child, or null when it is missing, of another
    // class or the group is not 1 or 2.
    HObject* GetConditionsList(int32_t group);
    // The same, made as an empty "List" when missing (a child of another
    // class is replaced); null for another group number.
    HObject* GetOrCreateConditionsList(int32_t group);
    // A new "Object" entry at the end of the group's list; null for
    // another group number.
    HObject* AddConditionEntry(int32_t group);
    // "OR"/"OR2" and "Fuzzy1"/"Fuzzy2"; other group numbers change nothing.
    void SetOR(int32_t group, int32_t value);
    void SetFuzzy(int32_t group, int32_t value);
};

// The inner's "Queries" when it is a "DBQueries" list, else null.
HDBQueries* GetDBQueries(HObject* inner);
// The same for database did (HServerException 501 when it is missing).
HDBQueries* GetDBQueriesOf(uint32_t did);
// The inner's "Queries", made as an empty "DBQueries" list when missing;
// HServerException 501 when a child of that name is of another class.
HDBQueries* GetOrCreateDBQueries(HObject* inner);
HDBQueries* GetOrCreateDBQueries(uint32_t did);
// The member of that object ID when it is a "DBQuery", else null.
HDBQuery* FindDBQuery(HObject* queries, uint32_t queryID);
// A new query at the end of the list (HServerException 502 when the list
// refuses it).
HDBQuery* NewDBQuery(HObject* queries);
// The query exists and is not denied to the current user. A missing query
// answers false, or raises HServerException 501 when mustExist.
bool IsDBQueryReadable(uint32_t did, uint32_t queryID, bool mustExist);

#endif  // DB_HDBQUERY_H_
