/*
 * Answers whether one record qualifies by walking a tree of condition objects: leaf conditions
 * test a value or the record's comments, and the AND and OR sets combine their children's answers
 * and stop at the first that decides. Match works on a loaded record; MatchStored asks the same of
 * the stored bytes and gives kUnknown where only the loaded record can tell. Keywords are turned
 * into the operator codes that the value condition switches on. A set deletes its children, so a
 * condition handed to one must not be deleted elsewhere or put in a second set.
 */
#include "db/HDBSearchCondition.h"

#include "VESKTools/HSjis.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordComment.h"
#include "db/HDBValueGetter.h"

namespace {

// The codes must equal HDBSearchCondition::Operator, since Match switches on them: "EQ" carries 6,
// which is kEQ.
const HKeyword kOperators[] = {
    {"CO", 0, 0},  {"NC", 1, 0},  {"ST", 2, 0},  {"NS", 3, 0},  {"FI", 4, 0},  {"NF", 5, 0},
    {"EQ", 6, 0},  {"NE", 7, 0},  {"AE", 8, 0},  {"BE", 9, 0},  {"GR", 10, 0}, {"GE", 11, 0},
    {"LT", 12, 0}, {"LE", 13, 0}, {"ON", 14, 0}, {"NO", 15, 0}, {nullptr, 0, 0},
};

const HKeyword kDaySpans[] = {
    {"DA", 0, 0}, {"DB", 1, 0}, {"MA", 2, 0}, {"MB", 3, 0}, {"YA", 4, 0}, {"YB", 5, 0},
    {nullptr, 0, 0},
};

}  // namespace

// An unknown word and a null both end as 0, which is kCO, so an entry with a misspelt operator
// acts as "contains".
int32_t HDBSearchCondition::ParseOperator(const char* keyword) {
    return keyword != nullptr ? HLookupKeyword(kOperators, keyword, 0) : 0;
}

int32_t HDBSearchCondition::ParseDaySpanExpr(const char* keyword) {
    return keyword != nullptr ? HLookupKeyword(kDaySpans, keyword, 0) : 0;
}

// Runs the one operation the code names, e.g. 9 calls AtOrBefore. A negated operator has its own
// slot and is not derived from its positive twin, so a subclass has to override both.
bool HDBValueSearchCondition::Match(HObject* record) {
    switch (m_operator) {
        case kCO: return Contains(record);
        case kNC: return NotContains(record);
        case kST: return StartsWith(record);
        case kNS: return NotStartsWith(record);
        case kFI: return EndsWith(record);
        case kNF: return NotEndsWith(record);
        case kEQ: return Equals(record);
        case kNE: return NotEquals(record);
        case kAE: return AtOrAfter(record);
        case kBE: return AtOrBefore(record);
        case kGR: return Greater(record);
        case kGE: return GreaterOrEqual(record);
        case kLT: return Less(record);
        case kLE: return LessOrEqual(record);
        case kON: return IsOn(record);
        case kNO: return IsOff(record);
        default: return false;
    }
}

bool HDBValueSearchCondition::Contains(HObject*) { return false; }
bool HDBValueSearchCondition::NotContains(HObject*) { return false; }
bool HDBValueSearchCondition::StartsWith(HObject*) { return false; }
bool HDBValueSearchCondition::NotStartsWith(HObject*) { return false; }
bool HDBValueSearchCondition::EndsWith(HObject*) { return false; }
bool HDBValueSearchCondition::NotEndsWith(HObject*) { return false; }
bool HDBValueSearchCondition::Equals(HObject*) { return false; }
bool HDBValueSearchCondition::NotEquals(HObject*) { return false; }
bool HDBValueSearchCondition::AtOrAfter(HObject*) { return false; }
bool HDBValueSearchCondition::AtOrBefore(HObject*) { return false; }
bool HDBValueSearchCondition::Greater(HObject*) { return false; }
bool HDBValueSearchCondition::GreaterOrEqual(HObject*) { return false; }
bool HDBValueSearchCondition::Less(HObject*) { return false; }
bool HDBValueSearchCondition::LessOrEqual(HObject*) { return false; }
bool HDBValueSearchCondition::IsOn(HObject*) { return false; }
bool HDBValueSearchCondition::IsOff(HObject*) { return false; }

HDBSearchConditionSet::~HDBSearchConditionSet() {
    for (HDBSearchCondition* child : m_children) delete child;
}

void HDBSearchConditionSet::Add(HDBSearchCondition* condition) { AppendCondition(condition); }

// Null is dropped silently, which lets callers pass a builder's result straight in.
void HDBSearchConditionSet::AppendCondition(HDBSearchCondition* condition) {
    if (condition == nullptr) return;
    try {
        // A push_back that throws leaves the vector unchanged, so the delete below is not repeated
        // by the destructor.
        m_children.push_back(condition);
    } catch (const std::bad_alloc&) {
        // The set owns what it was handed, even when it cannot keep it.
        delete condition;
        ThrowDBOutOfMemory();
    }
}

int32_t HDBSearchConditionSet::GetCount() { return static_cast<int32_t>(m_children.size()); }

HDBAndSearchConditionSet* HDBAndSearchConditionSet::Create() {
    return DBNewOrThrow([] { return new HDBAndSearchConditionSet(); });
}

bool HDBAndSearchConditionSet::Match(HObject* record) {
    for (HDBSearchCondition* child : m_children) {
        if (!child->Match(record)) return false;
    }
    return true;
}

HDBOrSearchConditionSet* HDBOrSearchConditionSet::Create() {
    return DBNewOrThrow([] { return new HDBOrSearchConditionSet(); });
}

bool HDBOrSearchConditionSet::Match(HObject* record) {
    for (HDBSearchCondition* child : m_children) {
        if (child->Match(record)) return true;
    }
    return false;
}

HDBSearchCondition::Stored HDBSearchCondition::MatchStored(const HStoredRecord&) {
    return Stored::kUnknown;
}

// A child that cannot tell before the deciding one leaves the whole test to
// the loaded record.
HDBSearchCondition::Stored HDBAndSearchConditionSet::MatchStored(const HStoredRecord& record) {
    for (HDBSearchCondition* child : m_children) {
        const Stored answer = child->MatchStored(record);
        // With the answers kYes, kUnknown, kNo the result is kUnknown: the later kNo is never
        // asked for.
        if (answer != Stored::kYes) return answer;
    }
    return Stored::kYes;
}

HDBSearchCondition::Stored HDBOrSearchConditionSet::MatchStored(const HStoredRecord& record) {
    for (HDBSearchCondition* child : m_children) {
        const Stored answer = child->MatchStored(record);
        // Mirror of the AND set: kNo, kUnknown, kYes gives kUnknown, while a kYes in first place
        // settles the test.
        if (answer != Stored::kNo) return answer;
    }
    return Stored::kNo;
}

// Each call makes a new object, because the set it goes into deletes it.
HDBFalseSearchCondition* HDBFalseSearchCondition::Create() {
    return DBNewOrThrow([] { return new HDBFalseSearchCondition(); });
}

HDBEmptySearchCondition* HDBEmptySearchCondition::Create(int32_t op, HDBValueGetter* getter) {
    // For other codes the null lets the caller choose between a condition that never matches and
    // leaving the test out.
    if (op != kEQ && op != kNE) return nullptr;
    return DBNewOrThrow([&] { return new HDBEmptySearchCondition(op, getter); });
}

bool HDBEmptySearchCondition::Equals(HObject* record) {
    // Without a getter the value counts as empty: EQ then matches and NE does not.
    return m_getter == nullptr || m_getter->GetValue(record).IsEmpty();
}

HDBEmptyRecordCommentSearchCondition* HDBEmptyRecordCommentSearchCondition::Create(int32_t op) {
    if (op != kEQ && op != kNE) return nullptr;
    return DBNewOrThrow([&] { return new HDBEmptyRecordCommentSearchCondition(op); });
}

bool HDBEmptyRecordCommentSearchCondition::Match(HObject* record) {
    HDBRecord* dbRecord = AsDBRecord(record);
    HDBRecordComments* comments = dbRecord != nullptr ? dbRecord->GetComments() : nullptr;
    // An object that is not a database record counts as having no comments, so it matches EQ.
    const bool none = comments == nullptr || comments->GetCount() == 0;
    if (m_operator == kEQ) return none;
    if (m_operator == kNE) return !none;
    return false;
}
