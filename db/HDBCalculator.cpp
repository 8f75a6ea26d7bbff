#include "db/HDBCalculator.h"

#include <algorithm>
#include <cmath>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBTimeCalculator.h"
#include "db/HDBValueText.h"
#include "odb/HCollection.h"
#include "odb/HContainerList.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "odb/HRecord.h"
#include "server/HServer.h"
#include "server/HServerException.h"
#include "system/HQorinException.h"

static HObjectRegister<HDBCalculator> s_registerCalculator("DBCalculator");

namespace {

using T = HDBFieldDefs;

// Records per page of a recalculation; each page ends with a commit, so
// the work of a killed run is lost a page at most.
constexpr int32_t kRecalculatePage = 1000;

HDBField* FieldOf(HObject* fields, uint32_t fid) {
    HCollection* list = AsCollection(fields);
    return list != nullptr && fid != 0 ? dynamic_cast<HDBField*>(list->Lookup(fid)) : nullptr;
}

bool IsNamed(const HValue& value, const char* name) {
    return value.GetType() == HValue::TYPE_STRING && HStrCmpNoCase(value.GetText(), name) == 0;
}

// The field ID an operand names; 0 for none.
uint32_t OperandID(const HValue& operand) {
    return operand.IsEmpty() ? 0 : operand.GetDWord();
}

// Whether ids holds the field an operand or list entry names.
bool Uses(const std::vector<uint32_t>& ids, const HValue& operand) {
    const uint32_t fid = OperandID(operand);
    return fid != 0 && std::find(ids.begin(), ids.end(), fid) != ids.end();
}

// Whether a calculation (a "Calc" or "TimeCalc" child) uses a field of ids.
bool UsesAny(HObject* calc, const std::vector<uint32_t>& ids) {
    if (calc == nullptr) return false;
    const HValue& kind = calc->GetValue("CalcType");
    if (IsNamed(kind, "Operation")) {
        return Uses(ids, calc->GetValue("Operand1")) || Uses(ids, calc->GetValue("Operand2"));
    }
    if (!IsNamed(kind, "Sum")) return false;
    HVector* list = AsVector(calc->GetObject("SumFields"));
    const int32_t count = list != nullptr ? list->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        if (Uses(ids, list->GetAt(i))) return true;
    }
    return false;
}

// a op b by the operator index, empty for a division by 0, an unknown
// operator or an outcome that is not a finite number (which no format or
// comparison of numbers can show).
bool Apply(int32_t op, double a, double b, double* out) {
    switch (op) {
        case 0: *out = a + b; break;
        case 1: *out = a - b; break;
        case 2: *out = a * b; break;
        case 3:
            if (b == 0) return false;
            *out = a / b;
            break;
        default: return false;
    }
    return std::isfinite(*out);
}

// Whether the stored value already equals the new one: an unchanged record
// is not rewritten at the page's commit.
bool SameValue(const HValue& stored, const HValue& value) {
    return stored.GetType() == value.GetType() && stored.Compare(value) == 0;
}

// One operand made ready for a page of records: what Calculate reads from
// the calculator and the field list is the same for every record, so only
// the record's own value is read per record.
struct OperandPlan {
    enum Kind { kNone, kConstant, kField } kind = kNone;
    double constant = 0;
    uint32_t fid = 0;
    // A Number field's empty value counts as 0; a Calc field's is no value.
    bool emptyIsZero = false;
    int32_t places = 0;
    bool truncate = false;
};

// The operand an operation's operand key or a sum's entry names, as
// OperandValue and CalculateSum test it.
OperandPlan PlanField(HObject* fields, uint32_t ofid, uint32_t fid) {
    OperandPlan plan;
    if (!HDBCalculator::IsFieldBefore(fields, ofid, fid)) return plan;
    HDBField* field = FieldOf(fields, ofid);
    if (field == nullptr) return plan;
    const int32_t type = DBFieldTypeOf(field);
    if (type != T::kNumber && type != T::kCalc) return plan;
    plan.kind = OperandPlan::kField;
    plan.fid = field->GetOID();
    plan.emptyIsZero = type == T::kNumber;
    DBNumberRoundingOf(field, &plan.places, &plan.truncate);
    return plan;
}

OperandPlan PlanOperand(HObject* calc, const char* operand, const char* number, HObject* fields,
                        uint32_t fid) {
    const HValue& given = calc->GetValue(operand);
    if (!given.IsEmpty()) return PlanField(fields, OperandID(given), fid);
    OperandPlan plan;
    const HValue& constant = calc->GetValue(number);
    if (constant.IsEmpty()) return plan;
    plan.kind = OperandPlan::kConstant;
    plan.constant = constant.GetReal();
    return plan;
}

// The operand's value in one record, as OperandValue gives it.
bool PlannedValue(const OperandPlan& plan, HRecord* items, double* out) {
    switch (plan.kind) {
        case OperandPlan::kConstant: *out = plan.constant; return true;
        case OperandPlan::kField: {
            if (items == nullptr) return false;
            const HValue& value = items->GetItem(plan.fid);
            if (value.IsEmpty()) {
                if (!plan.emptyIsZero) return false;
                *out = RoundDBNumberPlaces(0.0, plan.places, plan.truncate);
                return true;
            }
            *out = RoundDBNumberPlaces(value.GetReal(), plan.places, plan.truncate);
            return true;
        }
        default: return false;
    }
}

// One field of a recalculation made ready for a page of records.
struct FieldPlan {
    enum Kind { kEmpty, kOperation, kSum, kSumWithoutList, kTimeCalc } kind = kEmpty;
    uint32_t fid = 0;
    OperandPlan first, second;
    int32_t op = -1;
    std::vector<OperandPlan> summed;
    // The Calc field's own rounding of the outcome.
    int32_t places = 0;
    bool truncate = false;
};

// The plan of Calc field field: what its calculator asks, or kEmpty when it
// has none or of a kind that computes nothing.
void PlanCalcField(HObject* fields, HDBField* field, FieldPlan* plan) {
    plan->fid = field->GetOID();
    HObject* calc = HDBCalculator::Find(field);
    if (calc == nullptr) return;
    const uint32_t own = field->GetOID();
    DBNumberRoundingOf(field, &plan->places, &plan->truncate);
    const HValue& kind = calc->GetValue("CalcType");
    if (IsNamed(kind, "Operation")) {
        plan->kind = FieldPlan::kOperation;
        plan->first = PlanOperand(calc, "Operand1", "Number1", fields, own);
        plan->second = PlanOperand(calc, "Operand2", "Number2", fields, own);
        plan->op = HDBOperatorDefs::IndexOf(calc->GetValue("Operator").GetText());
    } else if (IsNamed(kind, "Sum")) {
        HVector* list = AsVector(calc->GetObject("SumFields"));
        // The calculation raises for every record, so the plan raises there.
        if (list == nullptr) {
            plan->kind = FieldPlan::kSumWithoutList;
            return;
        }
        plan->kind = FieldPlan::kSum;
        const int32_t count = list->GetCount();
        for (int32_t i = 0; i < count; ++i) {
            plan->summed.push_back(PlanField(fields, OperandID(list->GetAt(i)), own));
        }
    }
}

// The plan of field fid, or nothing for a field the recalculation passes
// over (missing from the list, or neither Calc nor TimeCalc).
bool PlanCalculation(HObject* fields, uint32_t fid, FieldPlan* plan) {
    HDBField* field = FieldOf(fields, fid);
    if (field == nullptr) return false;
    switch (field->GetType()) {
        case T::kCalc: PlanCalcField(fields, field, plan); return true;
        case T::kTimeCalc:
            plan->fid = fid;
            plan->kind = FieldPlan::kTimeCalc;
            return true;
        default: return false;
    }
}

HValue PlannedResult(const FieldPlan& plan, double number) {
    const double rounded = RoundDBNumberPlaces(number, plan.places, plan.truncate);
    return std::isfinite(rounded) ? HValue(rounded) : HValue();
}

// HDBCalculator::Calculate of a Calc field, from its plan.
HValue CalculatePlanned(const FieldPlan& plan, HRecord* items) {
    switch (plan.kind) {
        case FieldPlan::kOperation: {
            double a = 0, b = 0, outcome = 0;
            if (!PlannedValue(plan.first, items, &a)) return HValue();
            if (!PlannedValue(plan.second, items, &b)) return HValue();
            if (!Apply(plan.op, a, b, &outcome)) return HValue();
            return PlannedResult(plan, outcome);
        }
        case FieldPlan::kSum: {
            double total = 0;
            for (const OperandPlan& summed : plan.summed) {
                double value = 0;
                if (!PlannedValue(summed, items, &value)) return HValue();
                total += value;
            }
            return PlannedResult(plan, total);
        }
        case FieldPlan::kSumWithoutList: HTHROW(HQorinException, 13863);
        default: return HValue();
    }
}

std::vector<FieldPlan> PlanRecalculation(HObject* fields, const std::vector<uint32_t>& ids) {
    std::vector<FieldPlan> plans;
    for (const uint32_t fid : ids) {
        FieldPlan plan;
        if (PlanCalculation(fields, fid, &plan)) plans.push_back(std::move(plan));
    }
    return plans;
}

void RecalculateRecord(HObject* inner, HObject* record, const std::vector<FieldPlan>& plans) {
    HRecord* items = AsRecord(record);
    if (items == nullptr) return;
    for (const FieldPlan& plan : plans) {
        const HValue value = plan.kind == FieldPlan::kTimeCalc
                                 ? HDBTimeCalculator::Calculate(inner, record, plan.fid)
                                 : CalculatePlanned(plan, items);
        if (!SameValue(items->GetItem(plan.fid), value)) items->SetItem(plan.fid, value);
    }
}

}  // namespace

HDBCalculator::~HDBCalculator() = default;

const char* HDBCalculator::GetClassName() { return "DBCalculator"; }

const HValue& HDBCalculator::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "IsValid") == 0) {
        return IsValid() ? HValue::True : HValue::Empty;
    }
    return HTarget::GetValue(name);
}

HObject* HDBCalculator::Inner() {
    if (m_inner == nullptr) m_inner = GetDBInnerOf(this);
    return m_inner;
}

HDBCalculator* HDBCalculator::Find(HObject* field) {
    // Only a child of the stored class "DBCalculator" is the calculator.
    HObject* child = field != nullptr ? field->GetObject("Calc") : nullptr;
    return dynamic_cast<HDBCalculator*>(child);
}

HDBCalculator* HDBCalculator::GetOrCreate(HObject* field) {
    if (HDBCalculator* found = Find(field)) return found;
    // A "Calc" child of another class is replaced by the calculator.
    if (field->GetObject("Calc") != nullptr) field->RemoveObject("Calc");
    auto* calc = dynamic_cast<HDBCalculator*>(GetOrCreateChild(field, "Calc", 0, "DBCalculator"));
    if (calc == nullptr) HTHROW(HServerException, 502);
    return calc;
}

HDBCalculator* HDBCalculator::FindByFieldID(HObject* inner, uint32_t fid) {
    return Find(HDBField::FindByID(inner, fid));
}

HDBCalculator* HDBCalculator::GetOrCreateByFieldID(HObject* inner, uint32_t fid) {
    HDBField* field = HDBField::FindByID(inner, fid);
    if (field == nullptr) HTHROW(HServerException, 501);
    return GetOrCreate(field);
}

bool HDBCalculator::IsFieldBefore(HObject* fields, uint32_t operandFid, uint32_t fid) {
    if (operandFid == 0 || operandFid == fid) return false;
    // The entries of the list are read without loading the fields and
    // without the list's own walk, which a caller may be in the middle of.
    if (auto* list = dynamic_cast<HContainerList*>(fields)) {
        auto& items = list->GetItems();
        for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
            const uint32_t oid = items.GetNext(pos)->oid;
            if (oid == operandFid) return true;
            if (oid == fid) return false;
        }
        return false;
    }
    HCollection* collection = AsCollection(fields);
    if (collection == nullptr) return false;
    for (HIterator* it = collection->GetIterator(); it->HasNext();) {
        const uint32_t oid = it->GetNext()->GetOID();
        if (oid == operandFid) return true;
        if (oid == fid) return false;
    }
    return false;
}

HValue HDBCalculator::GetFieldOperandValue(HObject* record, HObject* field) {
    HRecord* items = AsRecord(record);
    if (items == nullptr || field == nullptr) return HValue();
    const HValue& value = items->GetItem(field->GetOID());
    switch (DBFieldTypeOf(field)) {
        case T::kNumber: return value.IsEmpty() ? HValue(0.0) : value;
        case T::kCalc: return value;
        default: return HValue();
    }
}

HValue HDBCalculator::Calculate(HObject* record, uint32_t fid, HObject* fields) {
    HDBField* field = FieldOf(fields, fid);
    if (field == nullptr) return HValue();
    // One field's plan, made for this record alone; a recalculation makes
    // it once for a page of records.
    FieldPlan plan;
    PlanCalcField(fields, field, &plan);
    return CalculatePlanned(plan, AsRecord(record));
}

bool HDBCalculator::IsValid() { return IsValidAt(0); }

bool HDBCalculator::IsValidAt(int32_t depth) {
    // Chains of Calc fields are followed; a stored cycle of them ends as
    // not valid instead of recursing without end.
    if (depth > kDBMaxCalcChain) return false;
    const HValue& kind = HTarget::GetValue("CalcType");
    if (IsNamed(kind, "Operation")) {
        return IsOperandValid("Operand1", "Number1", depth) &&
               IsOperandValid("Operand2", "Number2", depth);
    }
    if (!IsNamed(kind, "Sum")) return false;
    HVector* list = AsVector(HTarget::GetObject("SumFields"));
    if (list == nullptr) return false;
    const int32_t count = list->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        if (!IsNumericField(OperandID(list->GetAt(i)), depth)) return false;
    }
    return true;
}

bool HDBCalculator::IsOperandValid(const char* operand, const char* number, int32_t depth) {
    const HValue& given = HTarget::GetValue(operand);
    if (given.IsEmpty()) return !HTarget::GetValue(number).IsEmpty();
    return IsNumericField(OperandID(given), depth);
}

bool HDBCalculator::IsNumericField(uint32_t fid, int32_t depth) {
    HDBField* field = fid != 0 ? HDBField::FindByID(Inner(), fid) : nullptr;
    if (field == nullptr) return false;
    const int32_t type = field->GetType();
    if (type == T::kNumber) return true;
    if (type != T::kCalc) return false;
    HDBCalculator* calc = Find(field);
    return calc != nullptr && calc->IsValidAt(depth + 1);
}

void HDBCalculator::CollectDependentFields(HObject* fields, uint32_t fid,
                                           std::vector<uint32_t>& ids) {
    auto* list = dynamic_cast<HContainerList*>(fields);
    if (list == nullptr) return;
    // The IDs first: looking the fields up below must not disturb a walk.
    std::vector<uint32_t> order;
    auto& items = list->GetItems();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        order.push_back(items.GetNext(pos)->oid);
    }
    auto start = std::find(order.begin(), order.end(), fid);
    if (start == order.end()) return;
    for (auto it = start + 1; it != order.end(); ++it) {
        HDBField* field = FieldOf(fields, *it);
        if (field == nullptr) continue;
        HObject* calc = nullptr;
        switch (field->GetType()) {
            case T::kCalc: calc = Find(field); break;
            case T::kTimeCalc: calc = HDBTimeCalculator::FromField(field); break;
            default: continue;
        }
        if (UsesAny(calc, ids) && std::find(ids.begin(), ids.end(), *it) == ids.end()) {
            ids.push_back(*it);
        }
    }
}

void HDBCalculator::RecalculateRecords(uint32_t did, const std::vector<uint32_t>& ids) {
    if (ids.empty()) return;
    uint32_t head = 0;
    do {
        head = RecalculateStep(did, head, ids);
    } while (head != 0);
}

uint32_t HDBCalculator::RecalculateStep(uint32_t did, uint32_t head,
                                        const std::vector<uint32_t>& ids) {
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did);
    HObject* inner = HDBDatabase::GetInner(did, 0);
    // The record map "Records" and its row set are filled by the record-map
    // and row-set code; a database without them has nothing to walk.
    HObject* records = inner->GetObject("Records");
    HObject* rowSet = records != nullptr ? records->GetObject("RowSet") : nullptr;
    HCollection* page = AsCollection(rowSet);
    if (page == nullptr) return 0;
    rowSet->SetValue("Rows", HValue(kRecalculatePage));
    if (head != 0) rowSet->SetValue("Head", HValue(static_cast<int32_t>(head)));
    // The field definitions do not change within a page: their look-ups
    // and the calculators' keys are read once for its records.
    const std::vector<FieldPlan> plans = PlanRecalculation(inner->GetObject("Fields"), ids);
    {
        // The page's records come in number order, mostly the order they
        // were stored in.
        auto* file = static_cast<HPersist*>(inner->QueryType(HTYPE_PERSIST));
        HSequentialLoads loads(file != nullptr ? file->GetDatabase() : nullptr);
        for (HIterator* it = page->GetIterator(); it->HasNext();) {
            RecalculateRecord(inner, it->GetNext(), plans);
        }
    }
    const uint32_t next = rowSet->GetValue("Next").GetDWord();
    // The head of the next page is read before the commit reloads the file.
    // From its first commit on, the batch must not be cut between a commit
    // and the position it hands to the next step.
    IgnoreTerminationSignals();
    CommitDatabaseFile(static_cast<HPersist*>(inner->QueryType(HTYPE_PERSIST))->GetDatabase(),
                       entry);
    return next;
}

int32_t HDBCalculator::GetFieldResultType(HObject* inner, HObject* field) {
    if (DBFieldTypeOf(field) != T::kTimeCalc) return -1;
    HDBTimeCalculator* calc = HDBTimeCalculator::FromField(field);
    return calc != nullptr ? calc->GetCalcResultType(inner) : -1;
}

int32_t HDBField::GetCalcResultType() {
    return HDBCalculator::GetFieldResultType(GetDBInnerOf(this), this);
}

void RegisterDBCalculatorServices() {
    HDBFieldServices& services = GetDBFieldServices();
    services.recalculate = [](uint32_t did, const std::vector<uint32_t>& fids) {
        HDBCalculator::RecalculateRecords(did, fids);
    };
    services.addDependentCalcFields = [](uint32_t did, std::vector<uint32_t>& list) {
        if (list.empty()) return;
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HDBCalculator::CollectDependentFields(inner->GetObject("Fields"), list.front(), list);
    };
    services.timeCalcResultType = [](HObject* timeCalc) -> int32_t {
        auto* calc = dynamic_cast<HDBTimeCalculator*>(timeCalc);
        return calc != nullptr ? calc->GetCalcResultType(GetDBInnerOf(calc)) : -1;
    };
}

namespace {

// Start-up registration: every program that links the modules recalculates
// through the field settings.
const bool kCalculatorServicesRegistered = (RegisterDBCalculatorServices(), true);

}  // namespace
