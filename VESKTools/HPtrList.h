#ifndef VESKTOOLS_HPTRLIST_H_
#define VESKTOOLS_HPTRLIST_H_

#include <cstdint>

class HString;
class HValue;

// A position in an in-memory list (or hash map): the address of a node,
// opaque to callers; null means none. Iterate with
//   for (HPosition p = list.GetHeadPosition(); p;) use(list.GetNext(p));
struct HPositionNode;
using HPosition = HPositionNode*;

struct HPtrListNode;
struct HStringListNode;
struct HValueListNode;

// Doubly linked list of untyped pointers. Nodes come from the small-block
// pool; the list never owns what its items point to.
class HPtrList {
public:
    HPtrList();
    virtual ~HPtrList();
    HPtrList(const HPtrList&) = delete;
    HPtrList& operator=(const HPtrList&) = delete;

    int32_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    HPosition GetHeadPosition() const { return reinterpret_cast<HPosition>(m_head); }
    HPosition GetTailPosition() const { return reinterpret_cast<HPosition>(m_tail); }

    HPosition AddHead(void* item);
    HPosition AddTail(void* item);
    // A null position inserts nothing and answers null.
    HPosition InsertBefore(HPosition position, void* item);
    HPosition InsertAfter(HPosition position, void* item);

    // Null position: HInvalidArgumentException (also for the getters).
    void RemoveAt(HPosition position);
    void RemoveAll();
    void* GetAt(HPosition position) const;
    void*& GetAtRef(HPosition position);
    // Answer the item at the position and move the position on (back).
    void* GetNext(HPosition& position) const;
    void*& GetNextRef(HPosition& position);
    void* GetPrev(HPosition& position) const;

    // First node after startAfter (from the head when null) holding item.
    HPosition Find(void* item, HPosition startAfter = nullptr) const;
    // index <= 0: the head; index >= count: null.
    HPosition FindIndex(int32_t index) const;
    bool ContainsPosition(HPosition position) const;

private:
    int32_t m_count;
    HPtrListNode* m_head;
    HPtrListNode* m_tail;
};

// Doubly linked list of strings; adding stores a shared copy (copy on write).
class HStringList {
public:
    HStringList();
    virtual ~HStringList();
    HStringList(const HStringList&) = delete;
    HStringList& operator=(const HStringList&) = delete;

    int32_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    HPosition GetHeadPosition() const { return reinterpret_cast<HPosition>(m_head); }
    HPosition GetTailPosition() const { return reinterpret_cast<HPosition>(m_tail); }

    HPosition AddHead(const HString& text);
    HPosition AddTail(const HString& text);
    // len -1: up to the terminating NUL.
    HPosition AddHeadChars(const char* text, int32_t len = -1);
    HPosition AddTailChars(const char* text, int32_t len = -1);
    // A null position inserts nothing and answers null ...
    HPosition InsertBefore(HPosition position, const HString& text);
    HPosition InsertAfter(HPosition position, const HString& text);
    HPosition InsertBeforeChars(HPosition position, const char* text, int32_t len = -1);
    // ... except here, where it appends at the tail.
    HPosition InsertAfterChars(HPosition position, const char* text, int32_t len = -1);

    void RemoveAt(HPosition position);
    void RemoveAll();
    HString& GetAt(HPosition position);
    const HString& GetAt(HPosition position) const;
    HString& GetNext(HPosition& position);
    const HString& GetNext(HPosition& position) const;
    HString& GetPrev(HPosition& position);
    const HString& GetPrev(HPosition& position) const;

    // Exact (case-sensitive) match after startAfter, or from the head.
    HPosition Find(const HString& text, HPosition startAfter = nullptr) const;
    HPosition FindChars(const char* text, HPosition startAfter = nullptr) const;
    HPosition FindIndex(int32_t index) const;
    bool ContainsPosition(HPosition position) const;

    // Appends shared copies of other's strings; null or this list itself
    // raises HInvalidArgumentException.
    void Append(const HStringList* other);
    // Stable sort: equal strings keep their order. Nodes are relinked.
    void Sort(bool ascending, bool noCase);

private:
    HPosition Link(HStringListNode* node, HStringListNode* before);
    HStringListNode* NewNode();

    int32_t m_count;
    HStringListNode* m_head;
    HStringListNode* m_tail;
};

// Doubly linked list of tagged values, copied on insertion.
class HValueList {
public:
    HValueList();
    ~HValueList();
    HValueList(const HValueList&) = delete;
    HValueList& operator=(const HValueList&) = delete;

    int32_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    HPosition GetHeadPosition() const { return reinterpret_cast<HPosition>(m_head); }
    HPosition GetTailPosition() const { return reinterpret_cast<HPosition>(m_tail); }

    HPosition AddHead(const HValue& value);
    HPosition AddTail(const HValue& value);
    // A null position inserts nothing and answers null.
    HPosition InsertBefore(HPosition position, const HValue& value);
    HPosition InsertAfter(HPosition position, const HValue& value);

    void RemoveAt(HPosition position);
    void RemoveAll();
    HValue& GetAt(HPosition position);
    const HValue& GetAt(HPosition position) const;
    HValue& GetNext(HPosition& position);
    const HValue& GetNext(HPosition& position) const;
    HValue& GetPrev(HPosition& position);
    const HValue& GetPrev(HPosition& position) const;

    // Equality is HValue::operator== (same type, equal content).
    HPosition Find(const HValue& value, HPosition startAfter = nullptr) const;
    HPosition FindIndex(int32_t index) const;
    bool ContainsPosition(HPosition position) const;

private:
    HPosition Link(HValueListNode* node, HValueListNode* before);
    HValueListNode* NewNode(const HValue& value);

    int32_t m_count;
    HValueListNode* m_head;
    HValueListNode* m_tail;
};

#endif  // VESKTOOLS_HPTRLIST_H_
