/*
 * Turns a statement's words into a tree of operands and nodes, evaluates that tree, and writes it
 * out as nested records. Parse fixes one operator per level and stores signs and negations as the
 * kind of each operand, so evaluation needs only the operator, the operand order and the kinds.
 * IsTrue and GetInt apply a node's kind on top of Evaluate and Sum, which work on the bare
 * operands. A node built over a record has an empty operand list and hands each evaluation to
 * HBSEvalItems instead. Arithmetic values are returned through one HValue in the script context,
 * so a caller must copy a value it wants to keep across another evaluation.
 */
#include "script/HEvalItems.h"

#include "VESKTools/HFile.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "script/HScriptContext.h"
#include "script/HScriptLimits.h"
#include "script/HScriptWordList.h"
#include "script/internal/EvalRules.h"
#include "script/internal/ScriptAlloc.h"

// ---- HEvalItem -------------------------------------------------------------

HEvalItem::HEvalItem(int32_t kind, const HString* word) : m_kind(kind), m_word(word) {}

HEvalItem::~HEvalItem() = default;

void* HEvalItem::operator new(size_t size) { return HPoolAlloc(size); }

void* HEvalItem::operator new(size_t size, const std::nothrow_t&) noexcept {
    return HPoolAllocNoThrow(size);
}

void HEvalItem::operator delete(void* p) { HPoolFree(p); }

// The language calls this form when a constructor throws after the nothrow new; without it the
// pool block would not be returned.
void HEvalItem::operator delete(void* p, const std::nothrow_t&) noexcept { HPoolFree(p); }

// The kind is not applied to the value; IsTrue and GetInt apply it to what they derive from it.
const HValue* HEvalItem::GetValue() {
    return EvalOperandValue(m_word == nullptr ? "" : m_word->GetText());
}

bool HEvalItem::IsTrue() { return EvalApplyKind(EvalValueTruth(*GetValue()), m_kind); }

int32_t HEvalItem::GetInt() { return EvalApplyKind(EvalValueInt(*GetValue()), m_kind); }

bool HEvalItem::Compile(HFile* file) {
    if (m_word == nullptr) return WriteOperandRecord(file, "", 0, m_kind);
    return WriteOperandRecord(file, m_word->GetText(), m_word->GetLength(), m_kind);
}

// ---- HEvalItems: construction and parsing ---------------------------------

HEvalItems::HEvalItems(int32_t kind, bool nested) : HEvalItem(kind, nullptr), m_nested(nested) {}

// Reads the fields at the offsets Compile writes them to. The operands stay in the record, so a
// method that evaluates must test m_record before it touches m_operands.
HEvalItems::HEvalItems(const unsigned char* record)
    : HEvalItem(RecordU16(record + 12), nullptr),
      m_nested(RecordU16(record + 14) != 0),
      m_operator(RecordI16(record + 8)) {
    // Set in the body because m_record belongs to the base class and cannot stand in this
    // initializer list.
    m_record = record;
}

// Deleting through the virtual destructor frees nested groups recursively. The words are not owned
// and stay in the word list.
HEvalItems::~HEvalItems() {
    HPosition pos = m_operands.GetHeadPosition();
    while (pos != nullptr) delete static_cast<HEvalItem*>(m_operands.GetNext(pos));
    m_operands.RemoveAll();
}

// Symbols must match exactly, while "and" and "or" match in any case, so "AND" gives 7. Only a
// whole word counts: "-" is an operator, but "-2" is an operand.
int32_t HEvalItems::OperatorCode(const HString& word) {
    struct Entry {
        const char* word;
        int32_t code;
    };
    static constexpr Entry kExact[] = {
        {"!", kNot},  {"=", kEqual},      {"==", kEqual},  {"!=", kNotEqual},
        {"<", kLess}, {"<=", kLessEqual}, {">", kGreater}, {">=", kGreaterEqual},
        {"+", kPlus}, {"-", kMinus},      {"(", kOpen},    {")", kClose},
    };
    for (const Entry& e : kExact) {
        if (word.Compare(e.word) == 0) return e.code;
    }
    if (word.CompareNoCase("and") == 0) return kAnd;
    if (word.CompareNoCase("or") == 0) return kOr;
    return kOperand;
}

// Takes ownership at once: if AddTail throws, owned deletes the item; after that the list owns it.
void HEvalItems::Append(HEvalItem* item) {
    std::unique_ptr<HEvalItem> owned(item);
    m_operands.AddTail(item);
    owned.release();
}

void HEvalItems::Parse(const HScriptWordList& words, HPosition& pos) { Parse(words, pos, 0); }

namespace {

[[noreturn]] void SyntaxError() { HTHROW(HServerException, 301); }

bool IsComparison(int32_t code) { return code >= 1 && code <= 6; }

}  // namespace

// A state machine that alternates operands and operators. A group is read by a recursive call that
// shares pos, so the outer level goes on with the word after ")". Since ")" is not accepted where
// an operand is due, "( )" is a syntax error.
void HEvalItems::Parse(const HScriptWordList& words, HPosition& pos, int32_t depth) {
    if (depth >= kScriptMaxExpressionDepth) SyntaxError();
    enum State { kWantOperand, kWantOperator, kWantClose, kWantEnd };
    State state = kWantOperand;
    int32_t pending = kOperandPlain;
    bool notAllowed = true;  // "!" until a comparison or "+"/"-" is read
    bool lastNegated = false;
    while (pos != nullptr) {
        const HString& word = words.GetNext(pos);
        const int32_t code = OperatorCode(word);
        if (state == kWantOperand) {
            if (code == kNot) {
                if (!notAllowed) SyntaxError();
                // Each "!" flips the kind, so "! ! a" is plain again.
                pending = pending == kOperandPlain ? kOperandNegated : kOperandPlain;
                continue;
            }
            if (code == kOpen) {
                HEvalItems* group = NewScriptNode<HEvalItems>(pending, true);
                Append(group);
                // The group is appended before it is parsed, so that if a syntax error is thrown
                // inside it, this node already owns it and frees it.
                group->Parse(words, pos, depth + 1);  // up to and including ")"
            } else if (code == kOperand) {
                Append(NewScriptNode<HEvalItem>(pending, &word));
            } else {
                SyntaxError();
            }
            // Must be taken before pending is reset on the next line; the operator that follows is
            // checked against it.
            lastNegated = pending == kOperandNegated;
            pending = kOperandPlain;
            // An equality test is complete: only the end, or ")" in a group.
            if (m_operator == kEqual || m_operator == kNotEqual) {
                state = m_nested ? kWantClose : kWantEnd;
            } else {
                state = kWantOperator;
            }
            continue;
        }
        if (state == kWantEnd) SyntaxError();
        if (state == kWantClose) {
            if (code != kClose) SyntaxError();
            return;
        }
        // Expecting an operator.
        if (IsComparison(code)) {
            // Allows one comparison per level and none after a negated operand: "a < b < c" fails
            // at the second "<", and "! a = b" fails at "=", while "( ! a ) = b" parses.
            if (m_operator != kOperatorSingle || lastNegated) SyntaxError();
            m_operator = code;
            notAllowed = false;
        } else if (code == kAnd || code == kOr) {
            // The first "and" or "or" settles the level: "a and b or c" fails at "or", while "( a
            // and b ) or c" parses.
            if (m_operator != kOperatorSingle && m_operator != code) SyntaxError();
            m_operator = code;
        } else if (code == kPlus || code == kMinus) {
            if ((m_operator != kOperatorSingle && m_operator != kOperatorArithmetic) ||
                lastNegated) {
                SyntaxError();
            }
            // Both signs become the one arithmetic operator, and the sign moves into the kind of
            // the next operand. "5 - 2 + 1" stores 5 plain, 2 minus and 1 plain, which Sum adds up
            // to 4.
            m_operator = kOperatorArithmetic;
            pending = code == kPlus ? kOperandPlain : kOperandMinus;
            notAllowed = false;
        } else if (code == kClose) {
            // At the top level there is no open group for ")" to end.
            if (!m_nested) SyntaxError();
            return;
        } else {
            SyntaxError();
        }
        state = kWantOperand;
    }
    // The words ended: only at the top level, right after an operand.
    if (m_nested || state == kWantOperand) SyntaxError();
}

// ---- HEvalItems: evaluation ------------------------------------------------

bool HEvalItems::Evaluate() {
    if (m_record != nullptr) return HBSEvalItems::Evaluate(m_record);
    HPosition pos = m_operands.GetHeadPosition();
    switch (m_operator) {
        case kOperatorSingle:
            // A node without an operator holds at most one parsed operand; an empty node is false.
            return pos != nullptr && static_cast<HEvalItem*>(m_operands.GetAt(pos))->IsTrue();
        case kAnd:
            while (pos != nullptr) {
                if (!static_cast<HEvalItem*>(m_operands.GetNext(pos))->IsTrue()) return false;
            }
            return true;
        case kOr:
            while (pos != nullptr) {
                if (static_cast<HEvalItem*>(m_operands.GetNext(pos))->IsTrue()) return true;
            }
            return false;
        default:
            break;
    }
    // Arithmetic also ends here with false; IsTrue asks Sum for it instead.
    if (!IsComparison(m_operator) || pos == nullptr) return false;
    // The left value is copied: the right one may overwrite a shared value.
    const HValue left(*static_cast<HEvalItem*>(m_operands.GetAt(pos))->GetValue());
    // Parse lets a comparison have exactly two operands, so the tail is the right side.
    HPosition last = m_operands.GetTailPosition();
    const HValue right(*static_cast<HEvalItem*>(m_operands.GetAt(last))->GetValue());
    return EvalCompare(m_operator, left, right);
}

// Signs are already in the operands' kinds, so GetInt returns signed terms and adding is enough.
// Comparisons, "and" and "or" give 0.
int32_t HEvalItems::Sum() {
    if (m_record != nullptr) return HBSEvalItems::Sum(m_record);
    if (m_operator != kOperatorSingle && m_operator != kOperatorArithmetic) return 0;
    int32_t sum = 0;
    HPosition pos = m_operands.GetHeadPosition();
    while (pos != nullptr)
        sum = EvalAdd(sum, static_cast<HEvalItem*>(m_operands.GetNext(pos))->GetInt());
    return sum;
}

// The kind is applied last, to the whole group: "! ( a and b )" evaluates the "and" first and then
// negates it.
bool HEvalItems::IsTrue() {
    if (m_record != nullptr) return HBSEvalItems::IsTrue(m_record);
    const bool truth = m_operator == kOperatorArithmetic ? Sum() != 0 : Evaluate();
    return EvalApplyKind(truth, m_kind);
}

int32_t HEvalItems::GetInt() {
    if (m_record != nullptr) return HBSEvalItems::GetInt(m_record);
    return EvalApplyKind(Sum(), m_kind);
}

// A node without an operator passes its operand's value through with no kind applied, so text
// survives grouping: "( name )" has the value of "name". The other operators produce an integer or
// a truth value, with the kind applied.
const HValue* HEvalItems::GetValue() {
    if (m_record != nullptr) return HBSEvalItems::GetValue(m_record);
    if (m_operator == kOperatorSingle) {
        HPosition pos = m_operands.GetHeadPosition();
        if (pos == nullptr) return &HValue::Empty;
        return static_cast<HEvalItem*>(m_operands.GetAt(pos))->GetValue();
    }
    if (m_operator == kOperatorArithmetic) {
        HValue& shared = HScriptContext::Instance().SumValue();
        shared.SetInt(GetInt());
        return &shared;
    }
    return IsTrue() ? &HValue::True : &HValue::False;
}

// ---- HEvalItems: records ---------------------------------------------------

// Node record: the 16-byte header is written with size 0, the operands
// follow, then the size is filled in. No padding follows a node record.
bool HEvalItems::Compile(HFile* file) {
    if (file == nullptr) return false;
    // The node's start is kept so the size can be filled in later. The node has to begin at the
    // end of the file, as the final SeekToEnd assumes.
    const int32_t start = file->GetPosition();
    unsigned char header[kNodeRecordHeaderSize] = {};
    const uint16_t type = kRecordNode;
    const int16_t op = static_cast<int16_t>(m_operator);
    const uint16_t count = static_cast<uint16_t>(m_operands.GetCount());
    const uint16_t kind = static_cast<uint16_t>(m_kind);
    const uint16_t nested = m_nested ? 1 : 0;
    std::memcpy(header + 4, &type, 2);
    std::memcpy(header + 8, &op, 2);
    std::memcpy(header + 10, &count, 2);
    std::memcpy(header + 12, &kind, 2);
    std::memcpy(header + 14, &nested, 2);
    file->Write(header, sizeof header);
    HPosition pos = m_operands.GetHeadPosition();
    while (pos != nullptr) {
        // Nested nodes write their whole record here. On failure the header already in the file
        // keeps size 0.
        if (!static_cast<HEvalItem*>(m_operands.GetNext(pos))->Compile(file)) return false;
    }
    // Covers the header and all nested records: a node starting at 100 with 40 bytes of operands
    // ends at 156 and gets size 56.
    const int32_t size = file->GetPosition() - start;
    std::memcpy(header, &size, 4);
    file->Seek(start, 0);
    file->Write(header, sizeof header);
    // Without this, the next record of an enclosing node would be written over this node's
    // operands.
    file->SeekToEnd();
    return true;
}
