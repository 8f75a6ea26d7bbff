/*
 * Implements growable arrays of 32-bit numbers, pointers, strings and typed values over one shared
 * template, so the four classes differ mainly in how a slot is constructed and destroyed. Each
 * array is a block, a size and a capacity; ArrayOps works on references to these three fields, and
 * the public methods build one on the spot through a macro. Slots below the size are constructed,
 * while spare slots hold no live element. Adding and inserting first make room, which may move the
 * block, and only then assign into the new slots. The text loaders cut a string at a separator and
 * append the pieces through Add.
 */
#include "VESKTools/HDWordArray.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

namespace {

// The elements are relocated bytewise when the block grows or elements
// shift: strings and values are a text pointer plus fixed fields, so moving
// their bytes moves ownership without touching reference counts.
template <class T>
void MoveBytes(T* to, const T* from, int32_t count) {
    // The first growth of an empty array passes a null source with count 0, which must not reach
    // memmove. memmove rather than memcpy, because Open and RemoveAt shift elements within one
    // block and the ranges can overlap.
    if (count > 0) {
        std::memmove(static_cast<void*>(to), static_cast<const void*>(from),
                     sizeof(T) * static_cast<size_t>(count));
    }
}

// Gives slots their starting state: numbers become 0 and pointers null, as the base construct
// hooks of those arrays do nothing.
template <class T>
void ZeroBytes(T* first, int32_t count) {
    if (count > 0) std::memset(static_cast<void*>(first), 0, sizeof(T) * static_cast<size_t>(count));
}

// The capacity a block grows to so that it holds n elements: the shortfall,
// but at least half the capacity again (and at least 8). The database's list
// of removed records gains one element per removed object before a commit;
// growing by a fixed few slots copied the whole list every few additions, so
// 10^6 removals took half an hour. No stored form holds a capacity, so only
// the number of copies changes. Near the element limit the block takes what
// is left rather than failing while n itself still fits.
int64_t GrownCapacity(int32_t capacity, int32_t n, int64_t limit) {
    // With capacity 100, asking for 101 elements gives 150 (half again), asking for 300 gives 300
    // (the shortfall of 200 is larger), and an empty array asked for 1 gets 8. The sums are 64-bit
    // so that they cannot overflow before the limit is applied.
    int64_t step = capacity / 2;
    if (step < 8) step = 8;
    const int64_t need = static_cast<int64_t>(n) - capacity;
    int64_t grown = capacity + (need > step ? need : step);
    // For 4-byte elements the limit is 536,870,911: growing from 500,000,000 by one element would
    // ask for 750,000,000 and takes the limit instead. When n itself is above the limit, the
    // result stays above it too and SetSize refuses it.
    if (grown > limit && n <= limit) grown = limit;
    return grown;
}

// The array fields one implementation works on, with the element type's
// construct and destroy steps.
template <class T, class Construct, class Destruct>
struct ArrayOps {
    // References to the owning array's fields, so a change here is a change to the array. After a
    // call that can grow the block, data already names the new block, but a pointer taken from it
    // earlier is stale.
    T*& data;
    int32_t& size;
    int32_t& capacity;
    Construct construct;
    Destruct destruct;

    void SetSize(int32_t n) {
        if (n < 0) HTHROW(HInvalidArgumentException);
        if (n == size) return;
        if (n == 0) {
            destruct(data, size);
            std::free(data);
            data = nullptr;
            size = capacity = 0;
            return;
        }
        // A shrink to a smaller non-zero size keeps the block and its capacity, so growing back
        // needs no allocation. The dropped slots are destroyed first and zeroed after, since
        // zeroing first would lose the references they hold.
        if (n < size) {
            destruct(data + n, size - n);
            ZeroBytes(data + n, size - n);
            size = n;
            return;
        }
        if (n > capacity) {
            // Keeps the block's byte size within INT32_MAX, which also guarantees that the new
            // capacity fits the 32-bit field.
            const int64_t limit = INT32_MAX / static_cast<int64_t>(sizeof(T));
            const int64_t newCapacity = GrownCapacity(capacity, n, limit);
            if (newCapacity > limit) HTHROW(HBadAllocException);
            // The new block is obtained before any field changes, so a failed allocation raises
            // the exception with the array still as it was.
            T* block = static_cast<T*>(std::calloc(static_cast<size_t>(newCapacity), sizeof(T)));
            if (block == nullptr) HTHROW(HBadAllocException);
            MoveBytes(block, data, size);
            // The old block is released without destroying its elements: their bytes, and with
            // them the ownership, now live in the new block. Destroying them here would drop
            // references that the moved elements still use.
            std::free(data);
            data = block;
            capacity = static_cast<int32_t>(newCapacity);
        }
        ZeroBytes(data + size, n - size);
        construct(data + size, n - size);
        // The size is raised last, so that it counts only slots that have been constructed.
        size = n;
    }

    // Trims the capacity to the size and returns it. Like growth this moves the elements to
    // another block, so references from ElementAt and GetAt do not survive it; if the allocation
    // fails, the old block stays in use.
    int32_t FreeExtra() {
        if (size == capacity) return capacity;
        if (size == 0) {
            std::free(data);
            data = nullptr;
            capacity = 0;
            return 0;
        }
        T* block = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(size)));
        if (block == nullptr) HTHROW(HBadAllocException);
        MoveBytes(block, data, size);
        std::free(data);
        data = block;
        capacity = size;
        return capacity;
    }

    void CheckIndex(int32_t index) const {
        if (index < 0 || index >= size) HTHROW(HInvalidArgumentException);
    }

    // Opens count slots at index (constructed, ready to be assigned). At or
    // beyond the end the array grows to index + count, even for count 0.
    void Open(int32_t index, int32_t count) {
        // The callers' fill loops also do nothing for a negative count, so such an insert leaves
        // the array unchanged.
        if (count < 0) return;
        if (index < size) {
            if (count == 0) return;
            int32_t oldSize = size;
            // Inserting 3 slots at index 2 of 5 elements grows the size to 8, moves elements 2 to
            // 4 up to 5 to 7, then clears and constructs slots 2 to 4.
            SetSize(size + count);
            // The slots SetSize constructed at the top hold nothing yet, so
            // overwriting them with the moved elements loses nothing.
            MoveBytes(data + index + count, data + index, oldSize - index);
            // The gap may still hold the old bytes of elements that were moved up, so it is
            // overwritten and not destroyed. The construct step thus runs twice for one insert in
            // the middle, once at the top in SetSize and once here, with no matching destroy; an
            // overriding hook has to tolerate that.
            ZeroBytes(data + index, count);
            construct(data + index, count);
        } else {
            SetSize(index + count);
        }
    }

    // Unlike the accessors, an index out of range is no error here: nothing is removed and the
    // unchanged size is returned. The capacity stays as it is.
    int32_t RemoveAt(int32_t index, int32_t count) {
        if (index < 0 || index >= size || count <= 0) return size;
        // The sum is formed in 64 bits, so a huge count meaning "to the end" is clipped to the
        // size and does not overflow.
        int32_t end = (static_cast<int64_t>(index) + count < size) ? index + count : size;
        destruct(data + index, end - index);
        MoveBytes(data + index, data + end, size - end);
        // Removing 2 of 5 elements at index 1 moves elements 3 and 4 down to 1 and 2. Slots 3 and
        // 4 then hold bytewise duplicates, which are zeroed and not destroyed, because the moved
        // elements own what they refer to.
        ZeroBytes(data + size - (end - index), end - index);
        size -= end - index;
        return size;
    }
};

// Exists so that the types of the construct and destroy steps are deduced; a lambda's type cannot
// be written out.
template <class T, class C, class D>
ArrayOps<T, C, D> MakeOps(T*& data, int32_t& size, int32_t& capacity, C c, D d) {
    return ArrayOps<T, C, D>{data, size, capacity, c, d};
}

// Calls piece(begin, length) for every non-empty piece of text between
// single-byte separators (a separator byte inside a double-byte character
// does not split).
template <class F>
void SplitPieces(const char* text, char separator, F piece) {
    // With ',' the text "a,,b," gives the pieces "a" and "b"; empty pieces are dropped. A
    // separator of 0 gives the whole text as one piece.
    if (text == nullptr || *text == '\0') return;
    const char* p = text;
    for (;;) {
        const char* q = separator ? HMbsChr(p, static_cast<unsigned char>(separator)) : nullptr;
        size_t len = q ? static_cast<size_t>(q - p) : std::strlen(p);
        if (len > 0) piece(p, static_cast<int32_t>(len));
        if (q == nullptr) break;
        p = q + 1;
    }
}

}  // namespace

// The lambdas capture this, so construction and destruction go through the array's member hooks.
// The macro can only be used inside a non-const method of the class.
#define DWORD_OPS                                                                      \
    MakeOps(                                                                           \
        m_data, m_size, m_capacity,                                                    \
        [this](uint32_t* f, int32_t c) { ConstructElements(f, c); },                   \
        [this](uint32_t* f, int32_t c) { DestructElements(f, c); })
#define PTR_OPS                                                                        \
    MakeOps(                                                                           \
        m_data, m_size, m_capacity, [this](void** f, int32_t c) { ConstructElements(f, c); }, \
        [this](void** f, int32_t c) { DestructElements(f, c); })
#define VALUE_OPS                                                                      \
    MakeOps(                                                                           \
        m_data, m_size, m_capacity, [this](HValue* f, int32_t c) { ConstructElements(f, c); }, \
        [this](HValue* f, int32_t c) { DestructElements(f, c); })

// ------------------------------------------------------------- HDWordArray

HDWordArray::HDWordArray() : m_data(nullptr), m_size(0), m_capacity(0) {}

HDWordArray::~HDWordArray() {
    // The hooks are this class's own here: a derived part is already gone.
    DWORD_OPS.SetSize(0);
}

void HDWordArray::ConstructElements(uint32_t*, int32_t) {}
void HDWordArray::DestructElements(uint32_t*, int32_t) {}

uint32_t HDWordArray::GetAt(int32_t index) const {
    if (index < 0 || index >= m_size) HTHROW(HInvalidArgumentException);
    return m_data[index];
}

uint32_t& HDWordArray::ElementAt(int32_t index) {
    if (index < 0 || index >= m_size) HTHROW(HInvalidArgumentException);
    return m_data[index];
}

// Only replaces an existing element; an index at or past the end raises the exception from
// ElementAt. SetAtGrow is the variant that extends the array.
void HDWordArray::SetAt(int32_t index, uint32_t value) { ElementAt(index) = value; }

void HDWordArray::SetSize(int32_t n) { DWORD_OPS.SetSize(n); }

int32_t HDWordArray::FreeExtra() { return DWORD_OPS.FreeExtra(); }

void HDWordArray::SetAtGrow(int32_t index, uint32_t value) {
    if (index < 0) HTHROW(HInvalidArgumentException);
    // Slots between the old end and index read as 0: setting index 5 in an array of 2 makes the
    // size 6 with zeros at 2 to 4.
    if (index >= m_size) SetSize(index + 1);
    m_data[index] = value;
}

int32_t HDWordArray::Add(uint32_t value) {
    SetSize(m_size + 1);
    m_data[m_size - 1] = value;
    return m_size - 1;
}

void HDWordArray::InsertAt(int32_t index, uint32_t value, int32_t count) {
    if (index < 0) HTHROW(HInvalidArgumentException);
    DWORD_OPS.Open(index, count);
    for (int32_t i = 0; i < count; ++i) m_data[index + i] = value;
}

void HDWordArray::InsertAt(int32_t index, const HDWordArray& other) {
    // Inserting an array into itself does nothing, as does inserting one without a block; both
    // return before the index is checked.
    if (other.m_data == nullptr || &other == this) return;
    if (index < 0) HTHROW(HInvalidArgumentException);
    int32_t count = other.m_size;
    DWORD_OPS.Open(index, count);
    for (int32_t i = 0; i < count; ++i) m_data[index + i] = other.m_data[i];
}

int32_t HDWordArray::RemoveAt(int32_t index, int32_t count) { return DWORD_OPS.RemoveAt(index, count); }

int32_t HDWordArray::AddNumbers(const char* text, char separator) {
    int32_t added = 0;
    SplitPieces(text, separator, [&](const char* p, int32_t len) {
        HString piece(p, len);
        char* end = nullptr;
        // Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is 8. A negative number
        // wraps in the cast, so "-1" is stored as 0xFFFFFFFF.
        long number = std::strtol(piece.GetText(), &end, 0);
        // A piece counts only if it was consumed to its end: "12a", "12 " and a lone blank are
        // skipped without an error, while " 12" is accepted because strtol skips leading blanks.
        // The return value is the number of elements added, not of pieces seen.
        if (end == piece.GetText() + piece.GetLength()) {
            Add(static_cast<uint32_t>(number));
            ++added;
        }
    });
    return added;
}

int32_t HDWordArray::Find(uint32_t value) const { return FindDWord(m_data, m_size, value); }

// Linear search for the first match. The null check covers an array that has no block yet.
int32_t FindDWord(const uint32_t* values, int32_t count, uint32_t value) {
    if (values == nullptr) return -1;
    for (int32_t i = 0; i < count; ++i) {
        if (values[i] == value) return i;
    }
    return -1;
}

// --------------------------------------------------------------- HPtrArray

HPtrArray::HPtrArray() : m_data(nullptr), m_size(0), m_capacity(0) {}

HPtrArray::~HPtrArray() { PTR_OPS.SetSize(0); }

void HPtrArray::ConstructElements(void**, int32_t) {}
// Removing a pointer does not free what it points to; that stays with the caller unless a derived
// class overrides this hook.
void HPtrArray::DestructElements(void**, int32_t) {}

void* HPtrArray::GetAt(int32_t index) const {
    if (index < 0 || index >= m_size) HTHROW(HInvalidArgumentException);
    return m_data[index];
}

void*& HPtrArray::ElementAt(int32_t index) {
    if (index < 0 || index >= m_size) HTHROW(HInvalidArgumentException);
    return m_data[index];
}

void HPtrArray::SetAt(int32_t index, void* value) { ElementAt(index) = value; }

void HPtrArray::SetSize(int32_t n) { PTR_OPS.SetSize(n); }

int32_t HPtrArray::FreeExtra() { return PTR_OPS.FreeExtra(); }

void HPtrArray::SetAtGrow(int32_t index, void* value) {
    if (index < 0) HTHROW(HInvalidArgumentException);
    if (index >= m_size) SetSize(index + 1);
    m_data[index] = value;
}

int32_t HPtrArray::Add(void* value) {
    SetSize(m_size + 1);
    m_data[m_size - 1] = value;
    return m_size - 1;
}

void HPtrArray::InsertAt(int32_t index, void* value, int32_t count) {
    if (index < 0) HTHROW(HInvalidArgumentException);
    PTR_OPS.Open(index, count);
    for (int32_t i = 0; i < count; ++i) m_data[index + i] = value;
}

void HPtrArray::InsertAt(int32_t index, const HPtrArray& other) {
    if (other.m_data == nullptr || &other == this) return;
    if (index < 0) HTHROW(HInvalidArgumentException);
    int32_t count = other.m_size;
    PTR_OPS.Open(index, count);
    for (int32_t i = 0; i < count; ++i) m_data[index + i] = other.m_data[i];
}

int32_t HPtrArray::RemoveAt(int32_t index, int32_t count) { return PTR_OPS.RemoveAt(index, count); }

// ------------------------------------------------------------ HStringArray

HStringArray::HStringArray() : m_data(nullptr), m_size(0), m_capacity(0) {}

HStringArray::~HStringArray() { SetSize(0); }

namespace {

// Placement new starts a string's lifetime in memory the array already owns; the assignments that
// follow an opened slot need a constructed string to work on.
void ConstructStrings(HString* first, int32_t count) {
    for (int32_t i = 0; i < count; ++i) new (first + i) HString();
}

void DestroyStrings(HString* first, int32_t count) {
    // Runs the destructor only; the memory belongs to the block and is released with it.
    for (int32_t i = 0; i < count; ++i) std::destroy_at(first + i);
}

}  // namespace

// Passes the two free functions directly, so the string array has no member hooks in this path.
#define STRING_OPS MakeOps(m_data, m_size, m_capacity, ConstructStrings, DestroyStrings)

const HString& HStringArray::GetAt(int32_t index) const {
    if (index < 0 || index >= m_size) HTHROW(HInvalidArgumentException);
    return m_data[index];
}

HString& HStringArray::ElementAt(int32_t index) {
    if (index < 0 || index >= m_size) HTHROW(HInvalidArgumentException);
    return m_data[index];
}

void HStringArray::SetAt(int32_t index, const HString& value) { ElementAt(index) = value; }

void HStringArray::SetSize(int32_t n) { STRING_OPS.SetSize(n); }

int32_t HStringArray::FreeExtra() { return STRING_OPS.FreeExtra(); }

void HStringArray::SetAtGrow(int32_t index, const HString& value) {
    if (index < 0) HTHROW(HInvalidArgumentException);
    HString copy(value);  // value may be an element that growth relocates
    if (index >= m_size) SetSize(index + 1);
    m_data[index] = copy;
}

void HStringArray::SetAtGrow(int32_t index, const char* text, int32_t len) {
    if (index < 0) HTHROW(HInvalidArgumentException);
    HString copy(text, len);
    if (index >= m_size) SetSize(index + 1);
    m_data[index] = copy;
}

int32_t HStringArray::Add(const HString& value) {
    // The parameter may refer to an element of this very array, and SetSize can free the block it
    // lies in.
    HString copy(value);
    SetSize(m_size + 1);
    m_data[m_size - 1] = copy;
    return m_size - 1;
}

int32_t HStringArray::Add(const char* text) {
    HString copy(text);
    SetSize(m_size + 1);
    m_data[m_size - 1] = copy;
    return m_size - 1;
}

void HStringArray::InsertAt(int32_t index, const HString& value, int32_t count) {
    if (index < 0) HTHROW(HInvalidArgumentException);
    // Besides growth, opening the gap shifts elements, so a reference into this array could
    // afterwards name a different or a cleared slot. The copy keeps the value stable for the whole
    // fill loop.
    HString copy(value);
    STRING_OPS.Open(index, count);
    for (int32_t i = 0; i < count; ++i) m_data[index + i] = copy;
}

void HStringArray::InsertAt(int32_t index, const char* text, int32_t count) {
    InsertAt(index, HString(text), count);
}

void HStringArray::InsertAt(int32_t index, const HStringArray& other) {
    if (other.m_data == nullptr || &other == this) return;
    if (index < 0) HTHROW(HInvalidArgumentException);
    int32_t count = other.m_size;
    STRING_OPS.Open(index, count);
    for (int32_t i = 0; i < count; ++i) m_data[index + i] = other.m_data[i];
}

int32_t HStringArray::RemoveAt(int32_t index, int32_t count) {
    return STRING_OPS.RemoveAt(index, count);
}

// Appends to what the array already holds and returns how many pieces were added. Pieces are
// stored as they stand, with surrounding blanks kept.
int32_t HStringArray::AddTokens(const char* text, char separator) {
    int32_t added = 0;
    SplitPieces(text, separator, [&](const char* p, int32_t len) {
        HString piece(p, len);
        Add(piece);
        ++added;
    });
    return added;
}

// ------------------------------------------------------------- HValueArray

HValueArray::HValueArray() : m_data(nullptr), m_size(0), m_capacity(0) {}

HValueArray::~HValueArray() { VALUE_OPS.SetSize(0); }

void HValueArray::ConstructElements(HValue* first, int32_t count) {
    for (int32_t i = 0; i < count; ++i) new (first + i) HValue();
}

void HValueArray::DestructElements(HValue* first, int32_t count) {
    for (int32_t i = 0; i < count; ++i) std::destroy_at(first + i);
}

const HValue& HValueArray::GetAt(int32_t index) const {
    if (index < 0 || index >= m_size) HTHROW(HInvalidArgumentException);
    return m_data[index];
}

HValue& HValueArray::ElementAt(int32_t index) {
    if (index < 0 || index >= m_size) HTHROW(HInvalidArgumentException);
    return m_data[index];
}

void HValueArray::SetAt(int32_t index, const HValue& value) { ElementAt(index) = value; }

void HValueArray::SetSize(int32_t n) { VALUE_OPS.SetSize(n); }

int32_t HValueArray::FreeExtra() { return VALUE_OPS.FreeExtra(); }

void HValueArray::SetAtGrow(int32_t index, const HValue& value) {
    if (index < 0) HTHROW(HInvalidArgumentException);
    // Taken before growth for the same reason as with strings: value may lie in the block that
    // SetSize releases.
    HValue copy(value);
    if (index >= m_size) SetSize(index + 1);
    m_data[index] = copy;
}

int32_t HValueArray::Add(const HValue& value) {
    HValue copy(value);
    SetSize(m_size + 1);
    m_data[m_size - 1] = copy;
    return m_size - 1;
}

void HValueArray::InsertAt(int32_t index, const HValue& value, int32_t count) {
    if (index < 0) HTHROW(HInvalidArgumentException);
    // Holds the value while Open moves the elements, in case it refers to one of them.
    HValue copy(value);
    VALUE_OPS.Open(index, count);
    for (int32_t i = 0; i < count; ++i) m_data[index + i] = copy;
}

void HValueArray::InsertAt(int32_t index, const HValueArray& other) {
    if (other.m_data == nullptr || &other == this) return;
    if (index < 0) HTHROW(HInvalidArgumentException);
    int32_t count = other.m_size;
    VALUE_OPS.Open(index, count);
    for (int32_t i = 0; i < count; ++i) m_data[index + i] = other.m_data[i];
}

int32_t HValueArray::RemoveAt(int32_t index, int32_t count) { return VALUE_OPS.RemoveAt(index, count); }

int32_t HValueArray::AddValues(const char* text, char separator) {
    int32_t added = 0;
    SplitPieces(text, separator, [&](const char* p, int32_t len) {
        // SetText reads typed and string forms up to the NUL: each piece is
        // parsed from its own copy, never into the pieces after it.
        HString piece;
        piece.AssignChars(p, len);
        HValue value;
        value.SetText(piece.GetText(), len);
        Add(value);
        ++added;
    });
    return added;
}
