#ifndef SCRIPT_HEVALITEMS_H_
#define SCRIPT_HEVALITEMS_H_

// Expressions of statements ("if", "elif", "select", "case" and arithmetic on
// the right of assignments), parsed once from the statement's words into a
// tree of HEvalItem operands and HEvalItems nodes and evaluated each time the
// statement runs. There is no precedence, only grouping with "(" and ")": a
// comparison is the whole of its level, and "and", "or" and arithmetic do not
// mix on one level. A statement owns its top node; a node owns its operands.
// Operand words point into the statement's word list, which must outlive the
// expression (the statement owns both).
//
// HBSEvalItem and HBSEvalItems evaluate the same expressions from their
// compiled records (HScriptRecord.h) by the same rules.

#include <cstddef>
#include <cstdint>
#include <new>

#include "VESKTools/HPtrList.h"
#include "script/HScriptRecord.h"

class HFile;
class HScriptWordList;
class HString;
class HValue;

class HEvalItem {
public:
    // An operand of a kind (0 negated, 1 plain, 2 minus) over a word.
    HEvalItem(int32_t kind, const HString* word);
    virtual ~HEvalItem();
    HEvalItem(const HEvalItem&) = delete;
    HEvalItem& operator=(const HEvalItem&) = delete;

    // In the small-block pool, as the template tree's items are
    // (HScriptItem): the plain form raises HBadAllocException when the pool
    // is exhausted, the nothrow form answers null.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p);
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

    virtual bool IsTrue();
    virtual int32_t GetInt();
    // A value valid until the next evaluation; the caller does not own it.
    virtual const HValue* GetValue();
    // Appends the operand's record; false for a null file.
    virtual bool Compile(HFile* file);

    int32_t GetKind() const { return m_kind; }
    const HString* GetWord() const { return m_word; }

protected:
    int32_t m_kind;
    const HString* m_word;                    // null for a node
    const unsigned char* m_record = nullptr;  // the record a node was built over
};

class HEvalItems : public HEvalItem {
public:
    // Operator codes of the words ("!" 0 ... ")" 13, any other word 14).
    static constexpr int32_t kNot = 0;
    static constexpr int32_t kEqual = 1;
    static constexpr int32_t kNotEqual = 2;
    static constexpr int32_t kLess = 3;
    static constexpr int32_t kLessEqual = 4;
    static constexpr int32_t kGreater = 5;
    static constexpr int32_t kGreaterEqual = 6;
    static constexpr int32_t kAnd = 7;
    static constexpr int32_t kOr = 8;
    static constexpr int32_t kPlus = 10;
    static constexpr int32_t kMinus = 11;
    static constexpr int32_t kOpen = 12;
    static constexpr int32_t kClose = 13;
    static constexpr int32_t kOperand = 14;

    // An empty node (operator -1).
    HEvalItems(int32_t kind, bool nested);
    // A node over a compiled node record, evaluated from the record; the
    // record's image must outlive the node.
    explicit HEvalItems(const unsigned char* record);
    ~HEvalItems() override;

    // Reads words from pos on and builds the node; pos is left after the last
    // word used. HServerException 301 for a syntax error or groups nested
    // deeper than kScriptMaxExpressionDepth; HToolsException 2 when memory
    // runs out.
    void Parse(const HScriptWordList& words, HPosition& pos);
    static void Parse(HEvalItems* node, const HScriptWordList& words, HPosition& pos) {
        node->Parse(words, pos);
    }

    bool IsTrue() override;
    int32_t GetInt() override;
    const HValue* GetValue() override;
    bool Compile(HFile* file) override;

    // Truth of the node's operator over its operands (the node's kind not
    // applied); the sum of the operands' integers for operators -1 and 9.
    bool Evaluate();
    int32_t Sum();

    static int32_t OperatorCode(const HString& word);

    int32_t GetOperator() const { return m_operator; }
    bool IsNested() const { return m_nested; }
    const HPtrList& GetOperands() const { return m_operands; }

private:
    void Parse(const HScriptWordList& words, HPosition& pos, int32_t depth);
    void Append(HEvalItem* item);

    HPtrList m_operands;  // HEvalItem*, owned, in order
    bool m_nested;        // a group opened by "("
    int32_t m_operator = -1;
};

// Record evaluators. Each takes a record of its type (an operand record, type
// 8, or a node record, type 9); a record of the other type is dispatched to
// its twin. Operand records are read within their node's size; a malformed
// operand reads as an empty word.
class HBSEvalItem : public HBSBase {
public:
    using HBSBase::HBSBase;

    static bool IsTrue(const unsigned char* record);
    static int32_t GetInt(const unsigned char* record);
    static const HValue* GetValue(const unsigned char* record);
};

class HBSEvalItems : public HBSBase {
public:
    using HBSBase::HBSBase;

    static bool IsTrue(const unsigned char* record);
    static int32_t GetInt(const unsigned char* record);
    static const HValue* GetValue(const unsigned char* record);
    static bool Evaluate(const unsigned char* record);
    static int32_t Sum(const unsigned char* record);
};

#endif  // SCRIPT_HEVALITEMS_H_
