#ifndef DB_HDBSEARCHCONDITION_H_
#define DB_HDBSEARCHCONDITION_H_

// Search conditions of the database application: trees of condition
// objects asked record by record whether the record qualifies. The root
// and the value condition with its sixteen operators, the AND and OR sets
// (a set owns its children), the condition that never matches and the two
// emptiness tests. The typed value conditions are in
// HDBValueSearchConditions.h. Conditions live in memory only, read and
// never change records, and never change after they are made.

#include <cstdint>
#include <vector>

class HObject;
class HDBValueGetter;
class HStoredRecord;

class HDBSearchCondition {
public:
    // Operator codes, in the order of the operation slots.
    enum Operator : int32_t {
        kCO = 0, kNC, kST, kNS, kFI, kNF, kEQ, kNE, kAE, kBE, kGR, kGE, kLT, kLE, kON, kNO,
    };
    // Day-span codes.
    enum DaySpan : int32_t { kDA = 0, kDB, kMA, kMB, kYA, kYB };

    // A test of a record's stored bytes: its answer, or kUnknown when only
    // the loaded record can tell.
    enum class Stored { kNo, kYes, kUnknown };

    virtual ~HDBSearchCondition() = default;
    virtual bool Match(HObject* record) = 0;
    // The database record whose stored bytes record holds (ReadFields with
    // items answered true) tested without loading it: kYes or kNo only
    // where that is exactly what Match answers for the loaded record.
    virtual Stored MatchStored(const HStoredRecord& record);

    // "CO" 0 ... "NO" 15, ASCII case ignored; 0 when unknown or null.
    static int32_t ParseOperator(const char* keyword);
    // "DA" 0 ... "YB" 5, ASCII case ignored; 0 when unknown or null.
    static int32_t ParseDaySpanExpr(const char* keyword);
};

// A test of one value got by a borrowed getter (the getter factory owns
// it). Match calls the operation of the operator code; a code outside 0-15
// answers false, and so does every operation a subclass leaves alone.
class HDBValueSearchCondition : public HDBSearchCondition {
public:
    HDBValueSearchCondition(int32_t op, HDBValueGetter* getter) : m_operator(op), m_getter(getter) {}
    bool Match(HObject* record) override;

    virtual bool Contains(HObject* record);
    virtual bool NotContains(HObject* record);
    virtual bool StartsWith(HObject* record);
    virtual bool NotStartsWith(HObject* record);
    virtual bool EndsWith(HObject* record);
    virtual bool NotEndsWith(HObject* record);
    virtual bool Equals(HObject* record);
    virtual bool NotEquals(HObject* record);
    virtual bool AtOrAfter(HObject* record);
    virtual bool AtOrBefore(HObject* record);
    virtual bool Greater(HObject* record);
    virtual bool GreaterOrEqual(HObject* record);
    virtual bool Less(HObject* record);
    virtual bool LessOrEqual(HObject* record);
    virtual bool IsOn(HObject* record);
    virtual bool IsOff(HObject* record);

    int32_t GetOperator() const { return m_operator; }
    HDBValueGetter* GetGetter() const { return m_getter; }

protected:
    int32_t m_operator;
    HDBValueGetter* m_getter;
};

// Owns its children and deletes them with itself.
class HDBSearchConditionSet : public HDBSearchCondition {
public:
    HDBSearchConditionSet() = default;
    HDBSearchConditionSet(const HDBSearchConditionSet&) = delete;
    HDBSearchConditionSet& operator=(const HDBSearchConditionSet&) = delete;
    ~HDBSearchConditionSet() override;
    // AppendCondition; a null condition is not added.
    virtual void Add(HDBSearchCondition* condition);
    virtual void AppendCondition(HDBSearchCondition* condition);
    virtual int32_t GetCount();

protected:
    std::vector<HDBSearchCondition*> m_children;
};

// Every child matches, in the order added; an empty set matches all.
class HDBAndSearchConditionSet : public HDBSearchConditionSet {
public:
    static HDBAndSearchConditionSet* Create();
    bool Match(HObject* record) override;
    // The children in Match's order, up to the first that decides.
    Stored MatchStored(const HStoredRecord& record) override;
};

// Some child matches, in the order added; an empty set matches none.
class HDBOrSearchConditionSet : public HDBSearchConditionSet {
public:
    static HDBOrSearchConditionSet* Create();
    bool Match(HObject* record) override;
    Stored MatchStored(const HStoredRecord& record) override;
};

// Stands in for an entry that gave no condition.
class HDBFalseSearchCondition : public HDBSearchCondition {
public:
    static HDBFalseSearchCondition* Create();
    bool Match(HObject*) override { return false; }
};

// EQ: the value is empty (no value or a text of length 0); NE: it is not.
class HDBEmptySearchCondition : public HDBValueSearchCondition {
public:
    using HDBValueSearchCondition::HDBValueSearchCondition;
    // Null for codes other than EQ and NE.
    static HDBEmptySearchCondition* Create(int32_t op, HDBValueGetter* getter);
    bool Equals(HObject* record) override;
    bool NotEquals(HObject* record) override { return !Equals(record); }
};

// EQ: the record has no comment list or an empty one; NE: a list that is
// not empty.
class HDBEmptyRecordCommentSearchCondition : public HDBSearchCondition {
public:
    explicit HDBEmptyRecordCommentSearchCondition(int32_t op) : m_operator(op) {}
    static HDBEmptyRecordCommentSearchCondition* Create(int32_t op);
    bool Match(HObject* record) override;

private:
    int32_t m_operator;
};

#endif  // DB_HDBSEARCHCONDITION_H_
