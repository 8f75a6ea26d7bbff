#ifndef VESKTOOLS_HDWORDARRAY_H_
#define VESKTOOLS_HDWORDARRAY_H_

#include <cstdint>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

// Growable arrays of 32-bit words, untyped pointers, strings and tagged
// values. Each owns its element block (general heap). Growth: the block grows
// by the shortfall, but at least by half its capacity (and at least 8), so an
// array grown one element at a time copies each element a bounded number of
// times; FreeExtra trims it to the size. Element access outside 0 .. size-1,
// a negative size or a negative SetAtGrow index raise
// HInvalidArgumentException; allocation failure raises HBadAllocException
// and leaves the array unchanged.

class HDWordArray {
public:
    HDWordArray();
    virtual ~HDWordArray();
    HDWordArray(const HDWordArray&) = delete;
    HDWordArray& operator=(const HDWordArray&) = delete;

    int32_t GetSize() const { return m_size; }
    int32_t GetCount() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }
    int32_t GetCapacity() const { return m_capacity; }
    const uint32_t* GetData() const { return m_data; }
    uint32_t* GetData() { return m_data; }

    uint32_t GetAt(int32_t index) const;
    uint32_t& ElementAt(int32_t index);
    void SetAt(int32_t index, uint32_t value);
    uint32_t operator[](int32_t index) const { return GetAt(index); }
    uint32_t& operator[](int32_t index) { return ElementAt(index); }

    void SetSize(int32_t n);
    int32_t FreeExtra();
    void SetAtGrow(int32_t index, uint32_t value);
    // Appends one element; answers its index.
    int32_t Add(uint32_t value);
    void InsertAt(int32_t index, uint32_t value, int32_t count = 1);
    // Nothing when other has no block or is this very array.
    void InsertAt(int32_t index, const HDWordArray& other);
    // Answers the new size.
    int32_t RemoveAt(int32_t index, int32_t count = 1);
    void RemoveAll() { SetSize(0); }

    // Splits text at every single-byte separator (never inside a double-byte
    // character) and appends each piece that is wholly a number (strtol base
    // 0). Answers the number appended.
    int32_t AddNumbers(const char* text, char separator);
    // Index of the first element equal to value, or -1.
    int32_t Find(uint32_t value) const;

protected:
    virtual void ConstructElements(uint32_t* first, int32_t count);
    virtual void DestructElements(uint32_t* first, int32_t count);

private:
    uint32_t* m_data;
    int32_t m_size;
    int32_t m_capacity;
};

class HPtrArray {
public:
    HPtrArray();
    virtual ~HPtrArray();
    HPtrArray(const HPtrArray&) = delete;
    HPtrArray& operator=(const HPtrArray&) = delete;

    int32_t GetSize() const { return m_size; }
    int32_t GetCount() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }
    int32_t GetCapacity() const { return m_capacity; }
    void* const* GetData() const { return m_data; }
    void** GetData() { return m_data; }

    void* GetAt(int32_t index) const;
    void*& ElementAt(int32_t index);
    void SetAt(int32_t index, void* value);
    void* operator[](int32_t index) const { return GetAt(index); }
    void*& operator[](int32_t index) { return ElementAt(index); }

    void SetSize(int32_t n);
    int32_t FreeExtra();
    void SetAtGrow(int32_t index, void* value);
    int32_t Add(void* value);
    void InsertAt(int32_t index, void* value, int32_t count = 1);
    void InsertAt(int32_t index, const HPtrArray& other);
    int32_t RemoveAt(int32_t index, int32_t count = 1);
    void RemoveAll() { SetSize(0); }

protected:
    virtual void ConstructElements(void** first, int32_t count);
    virtual void DestructElements(void** first, int32_t count);

private:
    void** m_data;
    int32_t m_size;
    int32_t m_capacity;
};

// Array of strings: a new element is an empty string, a dropped element
// releases its text; stored strings share their text with the source.
class HStringArray {
public:
    HStringArray();
    virtual ~HStringArray();
    HStringArray(const HStringArray&) = delete;
    HStringArray& operator=(const HStringArray&) = delete;

    int32_t GetSize() const { return m_size; }
    int32_t GetCount() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }
    int32_t GetCapacity() const { return m_capacity; }
    const HString* GetData() const { return m_data; }

    const HString& GetAt(int32_t index) const;
    HString& ElementAt(int32_t index);
    void SetAt(int32_t index, const HString& value);
    const HString& operator[](int32_t index) const { return GetAt(index); }
    HString& operator[](int32_t index) { return ElementAt(index); }

    void SetSize(int32_t n);
    int32_t FreeExtra();
    void SetAtGrow(int32_t index, const HString& value);
    void SetAtGrow(int32_t index, const char* text, int32_t len = -1);
    int32_t Add(const HString& value);
    int32_t Add(const char* text);
    void InsertAt(int32_t index, const HString& value, int32_t count = 1);
    void InsertAt(int32_t index, const char* text, int32_t count = 1);
    void InsertAt(int32_t index, const HStringArray& other);
    int32_t RemoveAt(int32_t index, int32_t count = 1);
    void RemoveAll() { SetSize(0); }

    // Splits as HDWordArray::AddNumbers and appends every non-empty piece.
    int32_t AddTokens(const char* text, char separator);

private:
    HString* m_data;
    int32_t m_size;
    int32_t m_capacity;
};

// Array of tagged values; zeroed memory is an empty value, and the destroy
// step releases string values.
class HValueArray {
public:
    HValueArray();
    virtual ~HValueArray();
    HValueArray(const HValueArray&) = delete;
    HValueArray& operator=(const HValueArray&) = delete;

    int32_t GetSize() const { return m_size; }
    int32_t GetCount() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }
    int32_t GetCapacity() const { return m_capacity; }
    const HValue* GetData() const { return m_data; }

    const HValue& GetAt(int32_t index) const;
    HValue& ElementAt(int32_t index);
    void SetAt(int32_t index, const HValue& value);
    const HValue& operator[](int32_t index) const { return GetAt(index); }
    HValue& operator[](int32_t index) { return ElementAt(index); }

    void SetSize(int32_t n);
    int32_t FreeExtra();
    void SetAtGrow(int32_t index, const HValue& value);
    int32_t Add(const HValue& value);
    void InsertAt(int32_t index, const HValue& value, int32_t count = 1);
    void InsertAt(int32_t index, const HValueArray& other);
    int32_t RemoveAt(int32_t index, int32_t count = 1);
    void RemoveAll() { SetSize(0); }

    // Splits as HDWordArray::AddNumbers and appends every non-empty piece
    // parsed with HValue::SetText.
    int32_t AddValues(const char* text, char separator);

protected:
    virtual void ConstructElements(HValue* first, int32_t count);
    virtual void DestructElements(HValue* first, int32_t count);

private:
    HValue* m_data;
    int32_t m_size;
    int32_t m_capacity;
};

// Index of the first of count values equal to value, or -1.
int32_t FindDWord(const uint32_t* values, int32_t count, uint32_t value);

#endif  // VESKTOOLS_HDWORDARRAY_H_
