/*
 * Three doubly linked lists, of untyped pointers, strings and values, built on one set of node
 * templates. Callers hold an HPosition, which is a node's address in another type, and null stands
 * for "past either end" or "not found". Adding takes a node from the pool, fills its item and then
 * passes it to LinkBefore, which keeps head, tail and count in step; removal goes through Unlink
 * and FreeNode. Nodes never move, so a position stays good across other insertions, removals and
 * Sort until its own node is removed.
 */
#include "VESKTools/HPtrList.h"

#include <memory>
#include <new>

#include "VESKTools/HException.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

// The item is the caller's pointer: the list stores it but never frees or reads what it points to.
// next is null at the tail and prev is null at the head, as in the two node types below.
struct HPtrListNode {
    HPtrListNode* next;
    HPtrListNode* prev;
    void* item;
};

// The item is a real object inside pool memory, so it has to be constructed after AllocNode and
// destroyed before HPoolFree; NewNode and FreeNode see to that.
struct HStringListNode {
    HStringListNode* next;
    HStringListNode* prev;
    HString item;
};

struct HValueListNode {
    HValueListNode* next;
    HValueListNode* prev;
    HValue item;
};

namespace {

// A plain reinterpretation with no check, so the position must come from a list with the same node
// type.
template <class Node>
Node* AsNode(HPosition position) {
    return reinterpret_cast<Node*>(position);
}

// A null node gives a null position, which is how stepping off an end and failed searches reach
// the caller.
template <class Node>
HPosition AsPosition(Node* node) {
    return reinterpret_cast<HPosition>(node);
}

// Rejects null only. A position whose node was removed, or that belongs to another list, is not
// detected, so the caller must not pass one.
template <class Node>
Node* CheckedNode(HPosition position) {
    if (position == nullptr) HTHROW(HInvalidArgumentException);
    return AsNode<Node>(position);
}

// Links node before `before` (at the tail when before is null).
template <class Node>
void LinkBefore(Node*& head, Node*& tail, int32_t& count, Node* node, Node* before) {
    // Covers the empty list too: tail is null there, so the node becomes both head and tail.
    if (before == nullptr) {
        node->next = nullptr;
        node->prev = tail;
        if (tail) tail->next = node;
        else head = node;
        tail = node;
    } else {
        node->next = before;
        node->prev = before->prev;
        if (before->prev) before->prev->next = node;
        else head = node;
        // Must come last, since the steps above still read the old before->prev to find the left
        // neighbour.
        before->prev = node;
    }
    ++count;
}

// Takes the node out of the chain without freeing it. When a sole node is unlinked both neighbours
// are null, so head and tail both become null.
template <class Node>
void Unlink(Node*& head, Node*& tail, int32_t& count, Node* node) {
    if (node->prev) node->prev->next = node->next;
    else head = node->next;
    if (node->next) node->next->prev = node->prev;
    else tail = node->prev;
    --count;
}

// The index counts from 0 at the head. With 3 nodes, index 2 takes two steps to the tail, and
// index 3 gives null without a walk.
template <class Node>
HPosition FindIndexIn(Node* head, int32_t count, int32_t index) {
    if (index >= count) return nullptr;
    Node* node = head;
    for (int32_t i = 0; i < index && node; ++i) node = node->next;
    return AsPosition(node);
}

// Compares addresses and never reads through position, so a position from elsewhere may be asked
// about. The pool reuses freed blocks, however, so an old position can match a newer node that got
// the same address.
template <class Node>
bool Contains(Node* head, HPosition position) {
    if (position == nullptr) return false;
    for (Node* node = head; node; node = node->next) {
        if (AsPosition(node) == position) return true;
    }
    return false;
}

// Returns raw memory: links and item hold nothing usable until the caller constructs or assigns
// the item and LinkBefore sets the links.
template <class Node>
Node* AllocNode() {
    // HPoolAlloc raises HBadAllocException itself when memory runs out.
    return static_cast<Node*>(HPoolAlloc(sizeof(Node)));
}

// Expects a constructed item, also on the error paths below, and a node that is not linked or
// whose list is being emptied.
template <class Node>
void FreeNode(Node* node) {
    std::destroy_at(&node->item);
    HPoolFree(node);
}

// Overload resolution prefers this non-template over the template above; a bare pointer needs no
// destruction.
void FreeNode(HPtrListNode* node) { HPoolFree(node); }

}  // namespace

// ---------------------------------------------------------------- HPtrList

HPtrList::HPtrList() : m_count(0), m_head(nullptr), m_tail(nullptr) {}

HPtrList::~HPtrList() { RemoveAll(); }

HPosition HPtrList::AddHead(void* item) {
    HPtrListNode* node = AllocNode<HPtrListNode>();
    node->item = item;
    // m_head goes in twice, by reference as the head to update and by value as the node to insert
    // before. On an empty list that value is null, and LinkBefore takes its tail branch.
    LinkBefore(m_head, m_tail, m_count, node, m_head);
    return AsPosition(node);
}

HPosition HPtrList::AddTail(void* item) {
    HPtrListNode* node = AllocNode<HPtrListNode>();
    node->item = item;
    // The cast is needed because Node cannot be deduced from a bare nullptr.
    LinkBefore(m_head, m_tail, m_count, node, static_cast<HPtrListNode*>(nullptr));
    return AsPosition(node);
}

// A null position inserts nothing and returns null, whereas the access methods and RemoveAt raise
// an exception for it.
HPosition HPtrList::InsertBefore(HPosition position, void* item) {
    if (position == nullptr) return nullptr;
    HPtrListNode* node = AllocNode<HPtrListNode>();
    node->item = item;
    LinkBefore(m_head, m_tail, m_count, node, AsNode<HPtrListNode>(position));
    return AsPosition(node);
}

HPosition HPtrList::InsertAfter(HPosition position, void* item) {
    if (position == nullptr) return nullptr;
    HPtrListNode* node = AllocNode<HPtrListNode>();
    node->item = item;
    // After the tail, next is null, which LinkBefore takes as an append.
    LinkBefore(m_head, m_tail, m_count, node, AsNode<HPtrListNode>(position)->next);
    return AsPosition(node);
}

// The position is dead afterwards; to remove while iterating, step on with GetNext first.
void HPtrList::RemoveAt(HPosition position) {
    HPtrListNode* node = CheckedNode<HPtrListNode>(position);
    Unlink(m_head, m_tail, m_count, node);
    FreeNode(node);
}

void HPtrList::RemoveAll() {
    HPtrListNode* node = m_head;
    while (node) {
        // Read before FreeNode, since the node's memory belongs to the pool afterwards.
        HPtrListNode* next = node->next;
        FreeNode(node);
        node = next;
    }
    // Leaves a valid empty list that can be filled again.
    m_head = m_tail = nullptr;
    m_count = 0;
}

void* HPtrList::GetAt(HPosition position) const {
    return CheckedNode<HPtrListNode>(position)->item;
}

// Gives the slot inside the node, so assigning through it replaces the stored pointer. The
// reference lasts as long as the node.
void*& HPtrList::GetAtRef(HPosition position) {
    return CheckedNode<HPtrListNode>(position)->item;
}

// Returns the item at position and moves position on, to null after the tail. A loop therefore
// runs while position is not null; a further call with null raises HInvalidArgumentException.
void* HPtrList::GetNext(HPosition& position) const {
    HPtrListNode* node = CheckedNode<HPtrListNode>(position);
    position = AsPosition(node->next);
    return node->item;
}

void*& HPtrList::GetNextRef(HPosition& position) {
    HPtrListNode* node = CheckedNode<HPtrListNode>(position);
    position = AsPosition(node->next);
    return node->item;
}

// The mirror of GetNext: position becomes null after the head's item.
void* HPtrList::GetPrev(HPosition& position) const {
    HPtrListNode* node = CheckedNode<HPtrListNode>(position);
    position = AsPosition(node->prev);
    return node->item;
}

// Compares pointer values, not what they point to. The search begins behind startAfter, so passing
// the last hit finds the next duplicate: in A, B, A the calls give the first node, the third, then
// null.
HPosition HPtrList::Find(void* item, HPosition startAfter) const {
    HPtrListNode* node = startAfter ? AsNode<HPtrListNode>(startAfter)->next : m_head;
    for (; node; node = node->next) {
        if (node->item == item) return AsPosition(node);
    }
    return nullptr;
}

HPosition HPtrList::FindIndex(int32_t index) const { return FindIndexIn(m_head, m_count, index); }

bool HPtrList::ContainsPosition(HPosition position) const { return Contains(m_head, position); }

// ------------------------------------------------------------- HStringList

HStringList::HStringList() : m_count(0), m_head(nullptr), m_tail(nullptr) {}

HStringList::~HStringList() { RemoveAll(); }

// The string is constructed empty at once, so FreeNode can destroy the node even if filling it
// fails.
HStringListNode* HStringList::NewNode() {
    HStringListNode* node = AllocNode<HStringListNode>();
    new (&node->item) HString();
    return node;
}

HPosition HStringList::Link(HStringListNode* node, HStringListNode* before) {
    LinkBefore(m_head, m_tail, m_count, node, before);
    return AsPosition(node);
}

HPosition HStringList::AddHead(const HString& text) {
    HStringListNode* node = NewNode();
    node->item = text;
    return Link(node, m_head);
}

HPosition HStringList::AddTail(const HString& text) {
    HStringListNode* node = NewNode();
    node->item = text;
    return Link(node, nullptr);
}

// The text is assigned before linking: if AssignChars throws, the node is freed, the exception
// passes on and the list is unchanged. The other Chars methods work the same way.
HPosition HStringList::AddHeadChars(const char* text, int32_t len) {
    HStringListNode* node = NewNode();
    try {
        node->item.AssignChars(text, len);
    } catch (...) {
        FreeNode(node);
        throw;
    }
    return Link(node, m_head);
}

HPosition HStringList::AddTailChars(const char* text, int32_t len) {
    HStringListNode* node = NewNode();
    try {
        node->item.AssignChars(text, len);
    } catch (...) {
        FreeNode(node);
        throw;
    }
    return Link(node, nullptr);
}

HPosition HStringList::InsertBefore(HPosition position, const HString& text) {
    if (position == nullptr) return nullptr;
    HStringListNode* node = NewNode();
    node->item = text;
    return Link(node, AsNode<HStringListNode>(position));
}

HPosition HStringList::InsertAfter(HPosition position, const HString& text) {
    if (position == nullptr) return nullptr;
    HStringListNode* node = NewNode();
    node->item = text;
    return Link(node, AsNode<HStringListNode>(position)->next);
}

HPosition HStringList::InsertBeforeChars(HPosition position, const char* text, int32_t len) {
    if (position == nullptr) return nullptr;
    HStringListNode* node = NewNode();
    try {
        node->item.AssignChars(text, len);
    } catch (...) {
        FreeNode(node);
        throw;
    }
    return Link(node, AsNode<HStringListNode>(position));
}

// Here a null position means append at the tail, unlike InsertAfter, which returns null and adds
// nothing.
HPosition HStringList::InsertAfterChars(HPosition position, const char* text, int32_t len) {
    if (position == nullptr) return AddTailChars(text, len);
    HStringListNode* node = NewNode();
    try {
        node->item.AssignChars(text, len);
    } catch (...) {
        FreeNode(node);
        throw;
    }
    return Link(node, AsNode<HStringListNode>(position)->next);
}

void HStringList::RemoveAt(HPosition position) {
    HStringListNode* node = CheckedNode<HStringListNode>(position);
    Unlink(m_head, m_tail, m_count, node);
    FreeNode(node);
}

void HStringList::RemoveAll() {
    HStringListNode* node = m_head;
    while (node) {
        HStringListNode* next = node->next;
        FreeNode(node);
        node = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
}

// The reference points into the node. Changing the string through it does not reorder a list
// sorted earlier.
HString& HStringList::GetAt(HPosition position) {
    return CheckedNode<HStringListNode>(position)->item;
}

const HString& HStringList::GetAt(HPosition position) const {
    return CheckedNode<HStringListNode>(position)->item;
}

HString& HStringList::GetNext(HPosition& position) {
    HStringListNode* node = CheckedNode<HStringListNode>(position);
    position = AsPosition(node->next);
    return node->item;
}

// The list is const, but the caller's position still moves on.
const HString& HStringList::GetNext(HPosition& position) const {
    HStringListNode* node = CheckedNode<HStringListNode>(position);
    position = AsPosition(node->next);
    return node->item;
}

HString& HStringList::GetPrev(HPosition& position) {
    HStringListNode* node = CheckedNode<HStringListNode>(position);
    position = AsPosition(node->prev);
    return node->item;
}

const HString& HStringList::GetPrev(HPosition& position) const {
    HStringListNode* node = CheckedNode<HStringListNode>(position);
    position = AsPosition(node->prev);
    return node->item;
}

HPosition HStringList::Find(const HString& text, HPosition startAfter) const {
    HStringListNode* node = startAfter ? AsNode<HStringListNode>(startAfter)->next : m_head;
    for (; node; node = node->next) {
        // The length test comes first, so Compare runs only on strings of equal length.
        if (node->item.GetLength() == text.GetLength() && node->item.Compare(text.GetText()) == 0) {
            return AsPosition(node);
        }
    }
    return nullptr;
}

// With no length to test, a match rests on Compare alone.
HPosition HStringList::FindChars(const char* text, HPosition startAfter) const {
    HStringListNode* node = startAfter ? AsNode<HStringListNode>(startAfter)->next : m_head;
    for (; node; node = node->next) {
        if (node->item.Compare(text) == 0) return AsPosition(node);
    }
    return nullptr;
}

HPosition HStringList::FindIndex(int32_t index) const { return FindIndexIn(m_head, m_count, index); }

bool HStringList::ContainsPosition(HPosition position) const { return Contains(m_head, position); }

// Copies each string and leaves other as it was. Appending a list to itself is refused because the
// loop would keep reaching the nodes it had just added and never end.
void HStringList::Append(const HStringList* other) {
    if (other == nullptr || other == this) HTHROW(HInvalidArgumentException);
    for (HStringListNode* node = other->m_head; node; node = node->next) AddTail(node->item);
}

namespace {

// Comparison of the probe's string with the node's string, negated for a
// descending sort: > 0 means the probe sorts after the string.
int SortCompare(const HString& probe, const HString& text, bool ascending, bool noCase) {
    // Negating the result turns the order round but keeps 0 as 0, so equal strings are treated
    // alike in both directions.
    int d = noCase ? probe.CompareNoCase(text.GetText()) : probe.Compare(text.GetText());
    return ascending ? d : -d;
}

// Stops early with null when the chain ends before the steps are used up.
HStringListNode* Forward(HStringListNode* node, int32_t steps) {
    for (int32_t i = 0; i < steps && node; ++i) node = node->next;
    return node;
}

HStringListNode* Backward(HStringListNode* node, int32_t steps) {
    for (int32_t i = 0; i < steps && node; ++i) node = node->prev;
    return node;
}

// The first node of the sorted list that sorts strictly after text (the
// upper bound), found by bisection over the linked list; null for none.
HStringListNode* UpperBound(HStringListNode* head, int32_t n, const HString& text, bool ascending,
                            bool noCase) {
    if (n <= 0) return nullptr;
    // Throughout the loop, size is hi - lo and probe is the node at index lo + half. Keeping to
    // this lets the search move by relative steps instead of walking from the head again.
    int32_t lo = 0, hi = n, size = n, half = n / 2;
    HStringListNode* probe = Forward(head, half);
    while (lo != hi && probe) {
        int d = SortCompare(probe->item, text, ascending, noCase);
        if (d == 0) {
            // Going past the whole run of equal strings puts a new one behind those already there,
            // which keeps Sort stable.
            HStringListNode* node = probe->next;
            while (node && SortCompare(node->item, text, ascending, noCase) == 0) node = node->next;
            return node;
        }
        if (d < 0) {
            // Drops the probe and all before it. In b, d, f with text e, the probe d leaves size 3
            // - 1 - 1 = 1; the next probe is f, which sorts after e and is returned.
            size = size - half - 1;
            if (size <= 0) {
                HStringListNode* next = probe->next;
                if (next && SortCompare(next->item, text, ascending, noCase) > 0) return next;
                return nullptr;
            }
            lo = lo + half + 1;
            half = size / 2;
            // The extra step skips the old probe. With 7 nodes, going right from index 3 gives lo
            // 4, size 3 and half 1, so two steps lead to index 5.
            probe = Forward(probe, half + 1);
        } else {
            hi = lo + half;
            size = half;
            // Nothing is left before the probe, so it is the first node that sorts after text.
            if (size < 1) return probe;
            // The old probe is at lo + size and the new one belongs at lo + size / 2. With 7
            // nodes, going left from index 3 gives size 3, so 3 - 1 = 2 steps back lead to index
            // 1.
            probe = Backward(probe, size - size / 2);
            half = size / 2;
        }
    }
    return nullptr;
}

}  // namespace

// An insertion sort that relinks the existing nodes: no string is copied, no memory is allocated
// and positions stay valid. Bisection saves comparisons, though reaching each probe still means
// walking links.
void HStringList::Sort(bool ascending, bool noCase) {
    HStringListNode* chain = m_head;
    // The list restarts empty and serves as the sorted part, while chain holds the nodes still to
    // place.
    m_head = m_tail = nullptr;
    m_count = 0;
    while (chain) {
        HStringListNode* node = chain;
        // Must precede LinkBefore, which overwrites node->next.
        chain = chain->next;
        // Null, for an empty list or when no string sorts later, appends at the tail. For c, a, b:
        // c is appended, a goes before c, then b goes before c.
        HStringListNode* before = UpperBound(m_head, m_count, node->item, ascending, noCase);
        LinkBefore(m_head, m_tail, m_count, node, before);
    }
}

// -------------------------------------------------------------- HValueList

HValueList::HValueList() : m_count(0), m_head(nullptr), m_tail(nullptr) {}

HValueList::~HValueList() { RemoveAll(); }

HValueListNode* HValueList::NewNode(const HValue& value) {
    HValueListNode* node = AllocNode<HValueListNode>();
    // Assignment needs a live object, and so does FreeNode if the assignment throws.
    new (&node->item) HValue();
    try {
        node->item = value;
    } catch (...) {
        FreeNode(node);
        throw;
    }
    return node;
}

HPosition HValueList::Link(HValueListNode* node, HValueListNode* before) {
    LinkBefore(m_head, m_tail, m_count, node, before);
    return AsPosition(node);
}

// NewNode does not touch the list, so it makes no difference whether it or m_head is evaluated
// first.
HPosition HValueList::AddHead(const HValue& value) { return Link(NewNode(value), m_head); }

HPosition HValueList::AddTail(const HValue& value) { return Link(NewNode(value), nullptr); }

HPosition HValueList::InsertBefore(HPosition position, const HValue& value) {
    if (position == nullptr) return nullptr;
    return Link(NewNode(value), AsNode<HValueListNode>(position));
}

// The null test comes before NewNode, so a refused call allocates nothing.
HPosition HValueList::InsertAfter(HPosition position, const HValue& value) {
    if (position == nullptr) return nullptr;
    return Link(NewNode(value), AsNode<HValueListNode>(position)->next);
}

void HValueList::RemoveAt(HPosition position) {
    HValueListNode* node = CheckedNode<HValueListNode>(position);
    Unlink(m_head, m_tail, m_count, node);
    FreeNode(node);
}

// Destroys each value with its node, so references obtained from GetAt or GetNext end here.
void HValueList::RemoveAll() {
    HValueListNode* node = m_head;
    while (node) {
        HValueListNode* next = node->next;
        FreeNode(node);
        node = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
}

HValue& HValueList::GetAt(HPosition position) { return CheckedNode<HValueListNode>(position)->item; }

const HValue& HValueList::GetAt(HPosition position) const {
    return CheckedNode<HValueListNode>(position)->item;
}

HValue& HValueList::GetNext(HPosition& position) {
    HValueListNode* node = CheckedNode<HValueListNode>(position);
    position = AsPosition(node->next);
    return node->item;
}

const HValue& HValueList::GetNext(HPosition& position) const {
    HValueListNode* node = CheckedNode<HValueListNode>(position);
    position = AsPosition(node->next);
    return node->item;
}

HValue& HValueList::GetPrev(HPosition& position) {
    HValueListNode* node = CheckedNode<HValueListNode>(position);
    position = AsPosition(node->prev);
    return node->item;
}

const HValue& HValueList::GetPrev(HPosition& position) const {
    HValueListNode* node = CheckedNode<HValueListNode>(position);
    position = AsPosition(node->prev);
    return node->item;
}

// Equality is whatever HValue's operator== decides; startAfter itself is not examined.
HPosition HValueList::Find(const HValue& value, HPosition startAfter) const {
    HValueListNode* node = startAfter ? AsNode<HValueListNode>(startAfter)->next : m_head;
    for (; node; node = node->next) {
        if (node->item == value) return AsPosition(node);
    }
    return nullptr;
}

HPosition HValueList::FindIndex(int32_t index) const { return FindIndexIn(m_head, m_count, index); }

bool HValueList::ContainsPosition(HPosition position) const { return Contains(m_head, position); }
