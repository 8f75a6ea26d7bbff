#ifndef VESKTOOLS_HVECTOR_H_
#define VESKTOOLS_HVECTOR_H_

#include <cstdint>

class HValue;
class HVectorIterator;

// Interface through which page templates read a vector of values. A class
// that exposes a vector derives from HVector and HVectorIterator and
// overrides what it supports; the defaults describe an empty, read-only
// vector. Not deleted through this interface.
class HVector {
public:
    virtual int32_t GetCount();
    virtual bool IsEmpty();
    // Each answers 0 when nothing changed.
    virtual int32_t Add(const HValue& value);
    virtual int32_t InsertAt(int32_t index, const HValue& value);
    virtual int32_t SetAt(int32_t index, const HValue& value);
    virtual int32_t RemoveAt(int32_t index);
    virtual void RemoveEqual(const HValue& value);
    virtual void RemoveAll();
    virtual bool Contains(const HValue& value);
    // Index of the first equal element, or -1.
    virtual int32_t Find(const HValue& value);
    // The element, or the shared empty value (HValue::Empty).
    virtual const HValue& GetAt(int32_t index);
    // Calls GetAt, so an override of GetAt applies.
    virtual const HValue& ElementAt(int32_t index);
    // The iterator (usually the implementer itself), reset to the start.
    // Every implementer provides one; the default answers none (null).
    virtual HVectorIterator* GetIterator();

protected:
    ~HVector() = default;
};

class HVectorIterator {
public:
    virtual bool HasNext() = 0;
    virtual const HValue& GetNext() = 0;

protected:
    ~HVectorIterator() = default;
};

#endif  // VESKTOOLS_HVECTOR_H_
