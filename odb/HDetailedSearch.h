#ifndef ODB_HDETAILEDSEARCH_H_
#define ODB_HDETAILEDSEARCH_H_

// Detailed search: conditions of a field ("IID"), an operator ("Expr") and a
// comparison value ("Text"), combined with AND or OR and judged against
// objects, value vectors and the members of collections and maps.
//
// Search forms post the conditions as request arguments IID0, Text0, Expr0,
// IID1 ... and "OR"; templates build them in an HDetailedSearchQuery, whose
// "Conditions" collection holds them, and hand the query to a searching view
// as its "SearchExpr". HDetailedSearch is the keyword search extended by a
// condition list.
//
// Operator codes (Expr) and the form Set gives the comparison value:
//    1 contains, 2 does not contain                    string
//    3 equals, 4 differs                               time stamp, date or string
//    5 on or after, 6 on or before                     time stamp or date
//    7 greater, 8 greater or equal, 9 less, 10 less or equal   integer or real
//   11 is set, 12 is not set                           the value unchanged
// The kind of a named field comes from its name: one containing "Time" (any
// case) holds date-times, else one containing "Date" holds dates.
//
// Conditions never name a hidden value (a name beginning with '_', such as
// "_Password"): Set and Load refuse such a field, so a request cannot probe
// a hidden value through a condition.

#include <cstdint>

#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HSearch.h"

class HMap;
class HVector;

class HDetailedSearchCondition : public HObject {
public:
    // Operator codes.
    enum : int32_t {
        kContains = 1,
        kNotContains = 2,
        kEquals = 3,
        kDiffers = 4,
        kOnOrAfter = 5,
        kOnOrBefore = 6,
        kGreater = 7,
        kGreaterOrEqual = 8,
        kLess = 9,
        kLessOrEqual = 10,
        kIsSet = 11,
        kIsNotSet = 12,
    };

    HDetailedSearchCondition() = default;
    ~HDetailedSearchCondition() override;

    // "IID", "Text" and "Expr" (the operator as an integer value held in one
    // value shared by all conditions); other names the empty value.
    const HValue& GetValue(const char* name) override;
    // "IID" and "Text" copy the value unchanged; "Expr" takes its integer.
    void SetValue(const char* name, const HValue& value) override;
    // "Set" (IID, Text, Expr): 1 on success, else the empty value.
    // "Load" (object): 1 on success. "Save" (object): 1 when an object was
    // given. Other names the empty value.
    const HValue& Invoke(const char* name, HVector* args) override;

    // Takes Expr (1 to 12) and IID and brings Text into the operator's
    // comparable form. 0 when Expr is out of range (the condition unchanged),
    // when IID names a hidden value (unchanged), or when a date or number
    // text does not parse (IID and Expr then set, Text empty).
    int32_t Set(const HValue& iid, const HValue& text, const HValue& expr);
    // Reads "Expr", "IID" and "Text" from the object unchanged; Expr 0 is
    // accepted here (a condition that never holds). 0 for no object, an
    // Expr outside 0..12 or a hidden IID.
    int32_t Load(HObject* source);
    // Writes the condition, normalised again through Set, into the object as
    // "IID", "Text" and "Expr". Nothing for no object.
    void Save(HObject* target);

    const HValue& GetIID() const { return m_iid; }
    const HValue& GetText() const { return m_text; }
    int32_t GetExpr() const { return m_expr; }
    // Copies without normalisation.
    void Assign(const HValue& iid, const HValue& text, int32_t expr);

private:
    HValue m_iid;
    HValue m_text;
    int32_t m_expr = 0;
};

// The operator test of a condition: 1 when a field value satisfies operator
// `expr` against the comparison value `text` (in the form Set gives it).
int32_t HCompareSearchValue(const HValue& value, int32_t expr, const HValue& text);

// The condition type of the address-book and report searches: a value name
// or a record item ID, an operator code (0 = no condition) and the compared
// value. The modules fill it from their example objects.
struct HSearchCondition {
    HString name;         // value name; empty when the item ID names the field
    uint32_t itemID = 0;  // record item ID; 0 when the name does
    int32_t expr = 0;     // operator code, as for HDetailedSearchCondition
    HValue value;         // the compared value

    // The same test as HDetailedJudgeLogic::CompareValue.
    int32_t IsMatch(const HValue& fieldValue) const {
        return HCompareSearchValue(fieldValue, expr, value);
    }
};

// The owning list of conditions; clearing or destroying it deletes them.
class HDetailedSearchConditionItems : public HItems<HDetailedSearchCondition> {
public:
    ~HDetailedSearchConditionItems() override;

    // Deletes every condition, then reads those of the source's object
    // "Conditions" (the members of a collection, the entries of a map, or
    // that object itself); a condition whose Load fails is dropped. 0 for
    // no source, else 1.
    int32_t LoadFrom(HObject* source);
    // Appends a copy of the condition's IID, Text and Expr.
    HDetailedSearchCondition* AddCopy(const HDetailedSearchCondition& condition);
};

// The judge logic: how one condition holds for an object, a vector of values
// or the members of a container. The value readers are virtual so that a
// search can take values from elsewhere.
class HDetailedJudgeLogic {
public:
    HDetailedJudgeLogic() = default;
    virtual ~HDetailedJudgeLogic();

    // The object's GetValue of the name (a copy); hidden names answer empty.
    virtual HValue GetObjectValue(HObject* object, const char* name);
    // The object's record item of that ID; empty when not a record.
    virtual HValue GetRecordItem(HObject* object, uint32_t itemID);
    // 1 when the field value satisfies the condition.
    virtual int32_t CompareValue(const HValue& value, HDetailedSearchCondition* condition);
    // 1 when the condition holds for the object; with containerMode a
    // collection or map object is judged by its members.
    virtual int32_t JudgeObject(HObject* object, HDetailedSearchCondition* condition,
                                int32_t containerMode);
    // Operator 1 holds when one member holds, every other operator when
    // all members hold.
    virtual int32_t JudgeCollection(HCollection* collection, HDetailedSearchCondition* condition);
    virtual int32_t JudgeVector(HVector* vector, HDetailedSearchCondition* condition);
    virtual int32_t JudgeMap(HMap* map, HDetailedSearchCondition* condition);

    // The conditions combined: none gives 0; with searchAND the first
    // failing condition gives 0 (else 1), without it the first holding one
    // gives 1 (else 0). Each is judged with JudgeObject, containerMode 0.
    int32_t JudgeConditions(HObject* object, HDetailedSearchConditionItems& conditions,
                            int32_t searchAND);

private:
    // The answer for a container's members judged one by one.
    int32_t JudgeMembers(HIterator* iterator, HDetailedSearchCondition* condition);
};

// The conditions offered to templates as a collection (interface number 5).
class HDetailedSearchConditionColl : public HObject, public HCollection, public HIterator {
public:
    HDetailedSearchConditionColl() = default;
    ~HDetailedSearchConditionColl() override;

    void* QueryType(int32_t type) override;

    int32_t GetCount() override;
    int32_t IsEmpty() override;
    // Appends a new condition loaded from the object with Load; the
    // condition stays even when Load fails (a blank one for no object).
    // Answers 1.
    int32_t Add(HObject* object) override;
    // Deletes the conditions and clears the iteration position.
    void RemoveAll() override;
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The condition, moving on; HInvalidArgumentException past the end.
    HObject* GetNext() override;

    // Appends a copy of the condition.
    HDetailedSearchCondition* AddCopy(const HDetailedSearchCondition& condition);
    HDetailedSearchConditionItems& GetItems() { return m_items; }

private:
    HDetailedSearchConditionItems m_items;
    HPosition m_position = nullptr;
};

// A query built by templates: named values and the object "Conditions".
// Not stored.
class HDetailedSearchQuery : public HObject {
public:
    HDetailedSearchQuery() = default;
    ~HDetailedSearchQuery() override;

    // The named value (ASCII case ignored), or the empty value.
    const HValue& GetValue(const char* name) override;
    // An empty value removes the name, an object reference is ignored,
    // anything else is stored under the name.
    void SetValue(const char* name, const HValue& value) override;
    void SetString(const char* name, const char* text) override;
    void SetStringValue(const char* name, const HString& text) override;
    void SetInt(const char* name, int32_t value) override;
    void SetReal(const char* name, double value) override;
    void SetTimeStamp(const char* name, const int32_t& seconds) override;
    void SetDate(const char* name, const HDate& date) override;
    void SetTime(const char* name, const HTime& time) override;
    void SetDateTime(const char* name, const HDateTime& dateTime) override;
    void SetStringN(const char* name, const char* text, int32_t len) override;
    // SetDWord keeps the HObject default (does nothing).
    void RemoveValue(const char* name) override;
    // "Conditions" answers the condition collection; other names null.
    HObject* GetObject(const char* name) override;

    HDetailedSearchConditionColl& GetConditions() { return m_conditions; }
    HProperties& GetValues() { return m_values; }

private:
    HProperties m_values;
    HDetailedSearchConditionColl m_conditions;
};

// The keyword search extended by conditions. With a condition source set,
// IsMatch judges the loaded conditions instead of the keywords.
class HDetailedSearch : public HSearch, public HDetailedJudgeLogic {
public:
    HDetailedSearch() = default;
    ~HDetailedSearch() override;

    // The keyword parse; then, with a source set and no condition loaded,
    // the source's conditions are loaded.
    void ParseText() override;
    // Without a source the keyword test; with one the conditions combined
    // by SearchAND (no condition gives 0).
    int32_t IsMatch(HObject* object) override;

    // Sets the source and loads its conditions; 1. A null source clears the
    // source and leaves the list unchanged.
    virtual int32_t LoadConditions(HObject* source);
    // Appends a condition and runs Set; on failure every condition is
    // deleted and the answer is 0.
    virtual int32_t AddCondition(const HValue& iid, const HValue& text, const HValue& expr);
    // SearchAND = 0 when "OR" has a nonzero integer, else 1. Replaces the
    // conditions by `count` conditions set from the arguments "IID<i>",
    // "Text<i>" and "Expr<i>" (missing ones count as empty). When one is
    // refused every condition is deleted and the answer is 0.
    virtual int32_t LoadConditionArgs(int32_t count, HProperties& args);
    virtual int32_t GetConditionCount();
    // The conditions become those of the source (none for null), and the
    // source is remembered.
    virtual void SetConditionSource(HObject* source);

    // The judge logic reads values through the keyword search's readers.
    HValue GetObjectValue(HObject* object, const char* name) override;
    HValue GetRecordItem(HObject* object, uint32_t itemID) override;

    HDetailedSearchConditionItems& GetConditions() { return m_conditions; }
    HObject* GetConditionSource() const { return m_conditionSource; }
    int32_t GetSearchAND() const { return m_searchAND; }
    void SetSearchAND(int32_t searchAND) { m_searchAND = searchAND; }

protected:
    HDetailedSearchConditionItems m_conditions;
    int32_t m_searchAND = 1;
    HObject* m_conditionSource = nullptr;
};

#endif  // ODB_HDETAILEDSEARCH_H_
