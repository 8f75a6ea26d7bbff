#ifndef VESKTOOLS_HITEMS_H_
#define VESKTOOLS_HITEMS_H_

// Owning lists of heap-allocated items, in layers:
//   HItems<T>          the list; owns its items and deletes them
//   HPersistItems<T>   adds the stored form (count, then each item)
//   HNamedItems<T>     adds lookup by name (T's first member is an HString)
//   HNamedSortItems<T> adds name order with bisection
// HProperties and HCGIArgs are the instances on HProperty (a name and an
// HValue). T is read and written through its own Read(HDatabaseBuffer&),
// Write(HDatabaseBuffer&) and GetSize() members.
//
// Iteration and removal go through the list member (GetList()); removing a
// node from it does not delete the item.

#include <cstdint>
#include <cstring>
#include <new>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HDWordArray;
class HStringList;

template <class T>
class HItems {
public:
    HItems() = default;
    HItems(const HItems&) = delete;
    HItems& operator=(const HItems&) = delete;
    virtual ~HItems() { RemoveAll(); }

    // A default-constructed item appended at the tail.
    virtual T* NewItem() {
        T* item = new (std::nothrow) T();
        if (item == nullptr) throw HBadAllocException(__FILE__, __LINE__);
        m_list.AddTail(item);
        return item;
    }
    // The add and insert operations take over the item. A null position
    // inserts nothing, answers null, and the item stays the caller's.
    virtual HPosition Append(T* item) { return m_list.AddTail(item); }
    virtual HPosition AddTail(T* item) { return m_list.AddTail(item); }
    virtual HPosition AddHead(T* item) { return m_list.AddHead(item); }
    virtual HPosition Insert(HPosition position, T* item) {
        return m_list.InsertBefore(position, item);
    }
    virtual HPosition InsertBefore(HPosition position, T* item) {
        return m_list.InsertBefore(position, item);
    }
    virtual HPosition InsertAfter(HPosition position, T* item) {
        return m_list.InsertAfter(position, item);
    }

    // Deletes every item and empties the list.
    void RemoveAll() {
        HPosition pos = m_list.GetHeadPosition();
        while (pos != nullptr) delete static_cast<T*>(m_list.GetNext(pos));
        m_list.RemoveAll();
    }

    HPtrList& GetList() { return m_list; }
    const HPtrList& GetList() const { return m_list; }
    int32_t GetCount() const { return m_list.GetCount(); }
    HPosition GetHeadPosition() const { return m_list.GetHeadPosition(); }
    HPosition GetTailPosition() const { return m_list.GetTailPosition(); }
    T* GetNext(HPosition& pos) const { return static_cast<T*>(m_list.GetNext(pos)); }
    T* GetAt(HPosition pos) const { return static_cast<T*>(m_list.GetAt(pos)); }

protected:
    HPtrList m_list;
};

template <class T>
class HPersistItems : public HItems<T> {
public:
    // Stored form: int32 count n, then n items in list order, each as T
    // writes itself. Reading appends to what the list already holds; every
    // item is made with the virtual NewItem, so a sorted list marks itself
    // modified. An item takes at least one byte, so a count above the bytes
    // left is corrupt and reported by the buffer before anything is made.
    virtual void Read(HDatabaseBuffer& buffer) {
        int32_t n = buffer.ReadCount(1);
        for (int32_t i = 0; i < n; ++i) this->NewItem()->Read(buffer);
    }
    virtual void Write(HDatabaseBuffer& buffer) {
        buffer.WriteI32(this->GetCount());
        HPosition pos = this->GetHeadPosition();
        while (pos != nullptr) this->GetNext(pos)->Write(buffer);
    }
    // Bytes Write produces: 4 for the count plus each item's size.
    virtual int32_t GetSize() {
        int32_t size = 4;
        HPosition pos = this->GetHeadPosition();
        while (pos != nullptr) size += this->GetNext(pos)->GetSize();
        return size;
    }
};

template <class T>
class HNamedItems : public HPersistItems<T> {
public:
    // NewItem with the item's name set to the whole of name.
    virtual T* Add(const char* name) {
        T* item = this->NewItem();
        item->name.AssignChars(name, -1);
        return item;
    }
    // The first item in list order whose name equals name without regard to
    // ASCII case; *out (when given) receives its position. No match: null,
    // and *out is left as it was.
    virtual T* Find(const char* name, HPosition* out) {
        // Names equal without regard to case end at the same byte (the
        // compare folds single bytes and matches the rest exactly), so an
        // item whose text does not end where name does is passed over
        // without the compare.
        const int32_t length = name == nullptr ? 0 : static_cast<int32_t>(std::strlen(name));
        HPosition pos = this->GetHeadPosition();
        while (pos != nullptr) {
            HPosition here = pos;
            T* item = this->GetNext(pos);
            if (item->name.GetLength() >= length && item->name.GetText()[length] == '\0' &&
                item->name.CompareNoCase(name, -1) == 0) {
                if (out != nullptr) *out = here;
                return item;
            }
        }
        return nullptr;
    }
};

template <class T>
class HNamedSortItems : public HNamedItems<T> {
public:
    // Every insertion that does not keep the name order marks the list
    // modified; bisection is used only while sorted is set and modified clear.
    T* NewItem() override {
        m_modified = 1;
        return HNamedItems<T>::NewItem();
    }
    HPosition Append(T* item) override {
        m_modified = 1;
        return HNamedItems<T>::Append(item);
    }
    HPosition AddTail(T* item) override {
        m_modified = 1;
        return HNamedItems<T>::AddTail(item);
    }
    HPosition AddHead(T* item) override {
        m_modified = 1;
        return HNamedItems<T>::AddHead(item);
    }
    HPosition Insert(HPosition position, T* item) override {
        m_modified = 1;
        return HNamedItems<T>::Insert(position, item);
    }
    HPosition InsertBefore(HPosition position, T* item) override {
        m_modified = 1;
        return HNamedItems<T>::InsertBefore(position, item);
    }
    HPosition InsertAfter(HPosition position, T* item) override {
        m_modified = 1;
        return HNamedItems<T>::InsertAfter(position, item);
    }

    // In a sorted list the new item goes after every item of equal or lower
    // name, so equal names keep the order in which they were added.
    T* Add(const char* name) override {
        if (!IsBisecting()) return HNamedItems<T>::Add(name);
        T* item = new (std::nothrow) T();
        if (item == nullptr) throw HBadAllocException(__FILE__, __LINE__);
        HPosition before = FindInsertPosition(this->m_list, name);
        if (before == nullptr) {
            this->m_list.AddTail(item);
        } else {
            this->m_list.InsertBefore(before, item);
        }
        item->name.AssignChars(name, -1);
        return item;
    }

    T* Find(const char* name, HPosition* out) override {
        if (IsBisecting()) return FindSorted(name, out);
        return HNamedItems<T>::Find(name, out);
    }

    // The first of the items whose name equals name (no case), by bisection;
    // *out receives its position, or null when there is none.
    T* FindSorted(const char* name, HPosition* out) {
        HPosition pos = Bisect(this->m_list, name, /*forInsert=*/false);
        if (out != nullptr) *out = pos;
        return pos == nullptr ? nullptr : static_cast<T*>(this->m_list.GetAt(pos));
    }

    // The first item of a name-ordered list of T whose name sorts strictly
    // after name (no case); null means append at the tail.
    static HPosition FindInsertPosition(const HPtrList& list, const char* name) {
        return Bisect(list, name, /*forInsert=*/true);
    }

    int32_t IsSorted() const { return m_sorted; }
    void SetSorted(int32_t sorted) { m_sorted = sorted; }
    int32_t IsModified() const { return m_modified; }
    void SetModified(int32_t modified) { m_modified = modified; }

private:
    bool IsBisecting() const { return m_sorted != 0 && m_modified == 0; }

    // Steps a position n nodes forward (n > 0) or back (n < 0); a broken
    // list (a null node on the way) raises HInvalidArgumentException.
    static HPosition Step(const HPtrList& list, HPosition pos, int32_t n) {
        while (n > 0) {
            if (pos == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
            list.GetNext(pos);
            --n;
        }
        while (n < 0) {
            if (pos == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
            list.GetPrev(pos);
            ++n;
        }
        if (pos == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
        return pos;
    }

    static int CompareAt(const HPtrList& list, HPosition pos, const char* name) {
        return static_cast<const T*>(list.GetAt(pos))->name.CompareNoCase(name, -1);
    }

    static HPosition Bisect(const HPtrList& list, const char* name, bool forInsert) {
        int32_t n = list.GetCount();
        if (n <= 0) return nullptr;
        int32_t lo = 0, hi = n, size = n, half = n / 2;
        HPosition probe = Step(list, list.GetHeadPosition(), half);
        while (lo != hi) {
            int d = CompareAt(list, probe, name);
            if (d == 0) {
                if (forInsert) {
                    HPosition pos = probe;
                    while (pos != nullptr && CompareAt(list, pos, name) == 0) list.GetNext(pos);
                    return pos;
                }
                HPosition first = probe;
                HPosition prev = probe;
                list.GetPrev(prev);
                while (prev != nullptr && CompareAt(list, prev, name) == 0) {
                    first = prev;
                    list.GetPrev(prev);
                }
                return first;
            }
            if (d < 0) {
                lo = lo + half + 1;
                size = size - half - 1;
                if (size <= 0) {
                    if (!forInsert) return nullptr;
                    HPosition next = probe;
                    list.GetNext(next);
                    if (next != nullptr && CompareAt(list, next, name) > 0) return next;
                    return nullptr;
                }
                half = size / 2;
                probe = Step(list, probe, half + 1);
            } else {
                hi = lo + half;
                size = half;
                if (size <= 0) return forInsert ? probe : nullptr;
                half = size / 2;
                probe = Step(list, probe, -(size - half));
            }
        }
        return nullptr;
    }

    int32_t m_sorted = 0;
    int32_t m_modified = 0;
};

// A name and a value. Stored as the name (counted text) followed by the value
// in its stored form; 4 + name length + value size bytes.
struct HProperty {
    HString name;
    HValue value;

    void Read(HDatabaseBuffer& buffer);
    void Write(HDatabaseBuffer& buffer);
    int32_t GetSize();
};

// Name/value property list; a sorted one finds names by bisection.
class HProperties : public HNamedSortItems<HProperty> {
public:
    ~HProperties() override;
};

// The argument list of a run. The search name and cursor belong to the
// request framework's by-name walk over the arguments.
class HCGIArgs : public HProperties {
public:
    ~HCGIArgs() override;

    // The by-name walk: StartFind once, then FindNextMatch and TakeCurrent
    // in turn until FindNextMatch answers false; this visits every argument
    // of that name (no case) in list order. The name and the cursor live in
    // the list, so one walk at a time.
    // Keeps the name (null: empty) and puts the cursor on the first item.
    void StartFind(const char* name);
    // From the cursor on, leaves the cursor on the next item of the kept
    // name; false when the name is empty or no such item remains.
    bool FindNextMatch();
    // The item at the cursor; the cursor moves on. HInvalidArgumentException
    // with the cursor at the end.
    HProperty* TakeCurrent();

    // Reads an option and its value from words that stand one after another
    // as command-line words do ("-e", "30", "-s"). From position on, finds
    // the argument named option (no case; a null name is the empty text)
    // and leaves position just after it; false when the list runs out
    // first. With value given, *value is reset to empty; when the next
    // argument is not itself an option (its name begins with "-") and, with
    // a type other than 0, its value is of that type, *value takes that
    // argument's name parsed as HValue::SetText parses text and position
    // moves past it too.
    bool FindOption(HPosition& position, const char* option, HValue* value, int32_t type);

    HString searchName;
    HPosition cursor = nullptr;
};

// Appends, in list order, the integer value (type 1) of every item named
// name (no case); items of other types are skipped.
void GetPropertyIDs(const char* name, HItems<HProperty>& items, HDWordArray& out);
// Appends the text form of the value of every item named name (no case);
// with stringsOnly only string values (type 3) are taken.
void GetPropertyStrings(const char* name, HItems<HProperty>& items, HStringList& out,
                        int32_t stringsOnly);

#endif  // VESKTOOLS_HITEMS_H_
