// Evaluation of expressions from their compiled records, by the rules of the
// parsed form (internal/EvalRules.h).
#include "VESKTools/HValue.h"
#include "script/HEvalItems.h"
#include "script/HScriptContext.h"
#include "script/HScriptLimits.h"
#include "script/internal/EvalRules.h"

namespace {

// One record with the end of the bytes it may use.
struct RecordSpan {
    const unsigned char* start;
    const unsigned char* end;
};

// The record's own span, trusting its size: the top node handed in by the
// caller lies inside a checked image.
RecordSpan OwnSpan(const unsigned char* record) {
    // A size below the operand header is raised to it, so the header fields can be read. If the
    // span is still too short for a node header, IsNodeSpan refuses it and the record is read as
    // an operand.
    const int32_t size = RecordSize(record);
    return {record, record + (size < kOperandRecordHeaderSize ? kOperandRecordHeaderSize : size)};
}

// The operand records of a node: from the first after its header to its end.
// A record whose size does not fit inside the node ends the walk.
class OperandWalk {
public:
    // Needs a span of at least a node header, or m_next would start beyond m_end. Callers get here
    // only after IsNodeSpan has accepted the span.
    explicit OperandWalk(RecordSpan node)
        : m_next(node.start + kNodeRecordHeaderSize), m_end(node.end) {}

    // Leaves out unchanged when it answers false; NodeEvaluate relies on that to keep the last
    // operand.
    bool Next(RecordSpan& out) {
        if (m_end - m_next < kRecordHeaderSize) return false;
        const int32_t size = RecordSize(m_next);
        const uint16_t type = RecordType(m_next);
        const int32_t minimum =
            type == kRecordNode ? kNodeRecordHeaderSize : kOperandRecordHeaderSize;
        // The minimum size also keeps the walk moving, since a size of 0 would yield the same
        // record for ever. With 24 bytes left in the node, a record claiming 40 ends the walk.
        if ((type != kRecordNode && type != kRecordOperand) || size < minimum ||
            size > m_end - m_next) {
            return false;
        }
        out = {m_next, m_next + size};
        m_next += size;
        return true;
    }

private:
    const unsigned char* m_next;
    const unsigned char* m_end;
};

bool IsNodeSpan(const RecordSpan& r) {
    return r.end - r.start >= kNodeRecordHeaderSize && RecordType(r.start) == kRecordNode;
}

// The offsets must match what HEvalItems::Compile writes for a node: operator at byte 8, kind at
// byte 12. An operand record keeps its kind in the single byte 10.
int32_t OperandKind(const RecordSpan& r) { return r.start[10]; }
int32_t NodeKind(const RecordSpan& r) { return RecordU16(r.start + 12); }
int32_t NodeOperator(const RecordSpan& r) { return RecordI16(r.start + 8); }

const char* OperandWord(const RecordSpan& r) {
    return RecordStringText(r.start + kOperandRecordHeaderSize, r.end);
}

bool NodeIsTrue(const RecordSpan& r, int32_t depth);
int32_t NodeGetInt(const RecordSpan& r, int32_t depth);
const HValue* NodeGetValue(const RecordSpan& r, int32_t depth);

// Records nested deeper than any parse could produce read as empty.
bool TooDeep(int32_t depth) { return depth >= kScriptMaxExpressionDepth; }

// Depth grows only on entering a node: the top node runs at 0 and a group directly inside it at 1,
// the same count HEvalItems::Parse keeps.
bool EitherIsTrue(const RecordSpan& r, int32_t depth) {
    if (IsNodeSpan(r)) return NodeIsTrue(r, depth + 1);
    return EvalApplyKind(EvalValueTruth(*EvalOperandValue(OperandWord(r))), OperandKind(r));
}

int32_t EitherGetInt(const RecordSpan& r, int32_t depth) {
    if (IsNodeSpan(r)) return NodeGetInt(r, depth + 1);
    return EvalApplyKind(EvalValueInt(*EvalOperandValue(OperandWord(r))), OperandKind(r));
}

// The kind is left out here: a negated operand yields its word's value unchanged, while
// EitherIsTrue and EitherGetInt apply the kind.
const HValue* EitherGetValue(const RecordSpan& r, int32_t depth) {
    if (IsNodeSpan(r)) return NodeGetValue(r, depth + 1);
    return EvalOperandValue(OperandWord(r));
}

bool NodeEvaluate(const RecordSpan& r, int32_t depth) {
    if (TooDeep(depth)) return false;
    const int32_t op = NodeOperator(r);
    OperandWalk walk(r);
    RecordSpan operand;
    if (op == kOperatorSingle) return walk.Next(operand) && EitherIsTrue(operand, depth);
    // Stops at the first false operand, so later ones are not evaluated. With no operands the
    // answer is true; for "or" below it is false.
    if (op == 7) {
        while (walk.Next(operand)) {
            if (!EitherIsTrue(operand, depth)) return false;
        }
        return true;
    }
    if (op == 8) {
        while (walk.Next(operand)) {
            if (EitherIsTrue(operand, depth)) return true;
        }
        return false;
    }
    if (op < 1 || op > 6 || !walk.Next(operand)) return false;
    // Ends on the node's last operand. With a single operand, last stays equal to operand and the
    // value is compared with itself.
    RecordSpan last = operand;
    while (walk.Next(last)) {
    }
    // Both sides may point to the one SumValue. In (1 + 2) = (4 + 5), without this copy the left
    // side would read 9 by the time it is compared, and the test would be true.
    const HValue left(*EitherGetValue(operand, depth));
    const HValue right(*EitherGetValue(last, depth));
    return EvalCompare(op, left, right);
}

int32_t NodeSum(const RecordSpan& r, int32_t depth) {
    if (TooDeep(depth)) return 0;
    const int32_t op = NodeOperator(r);
    // Comparisons, "and" and "or" have no sum, so such a group counts as 0 before its kind is
    // applied.
    if (op != kOperatorSingle && op != kOperatorArithmetic) return 0;
    int32_t sum = 0;
    OperandWalk walk(r);
    RecordSpan operand;
    while (walk.Next(operand)) sum = EvalAdd(sum, EitherGetInt(operand, depth));
    return sum;
}

bool NodeIsTrue(const RecordSpan& r, int32_t depth) {
    // NodeEvaluate answers false for arithmetic, so its truth has to come from the sum: 3 - 3 is
    // false, 3 - 4 is true.
    const bool truth =
        NodeOperator(r) == kOperatorArithmetic ? NodeSum(r, depth) != 0 : NodeEvaluate(r, depth);
    return EvalApplyKind(truth, NodeKind(r));
}

int32_t NodeGetInt(const RecordSpan& r, int32_t depth) {
    return EvalApplyKind(NodeSum(r, depth), NodeKind(r));
}

const HValue* NodeGetValue(const RecordSpan& r, int32_t depth) {
    if (TooDeep(depth)) return &HValue::Empty;
    const int32_t op = NodeOperator(r);
    if (op == kOperatorSingle) {
        OperandWalk walk(r);
        RecordSpan operand;
        return walk.Next(operand) ? EitherGetValue(operand, depth) : &HValue::Empty;
    }
    if (op == kOperatorArithmetic) {
        // The result lives in the context and lasts until the next arithmetic node is asked for
        // its value. Groups inside a sum go through NodeGetInt and leave it alone.
        HValue& shared = HScriptContext::Instance().SumValue();
        shared.SetInt(NodeGetInt(r, depth));
        return &shared;
    }
    return NodeIsTrue(r, depth) ? &HValue::True : &HValue::False;
}

}  // namespace

bool HBSEvalItem::IsTrue(const unsigned char* record) { return EitherIsTrue(OwnSpan(record), 0); }

int32_t HBSEvalItem::GetInt(const unsigned char* record) {
    return EitherGetInt(OwnSpan(record), 0);
}

const HValue* HBSEvalItem::GetValue(const unsigned char* record) {
    return EitherGetValue(OwnSpan(record), 0);
}

bool HBSEvalItems::IsTrue(const unsigned char* record) { return EitherIsTrue(OwnSpan(record), 0); }

int32_t HBSEvalItems::GetInt(const unsigned char* record) {
    return EitherGetInt(OwnSpan(record), 0);
}

const HValue* HBSEvalItems::GetValue(const unsigned char* record) {
    return EitherGetValue(OwnSpan(record), 0);
}

// Unlike IsTrue, this ignores the node's own kind, and an operand record gives false.
bool HBSEvalItems::Evaluate(const unsigned char* record) {
    const RecordSpan r = OwnSpan(record);
    return IsNodeSpan(r) && NodeEvaluate(r, 0);
}

int32_t HBSEvalItems::Sum(const unsigned char* record) {
    const RecordSpan r = OwnSpan(record);
    return IsNodeSpan(r) ? NodeSum(r, 0) : 0;
}
