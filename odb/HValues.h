#ifndef ODB_HVALUES_H_
#define ODB_HVALUES_H_

// HValues ("Items"): a stored ordered vector of values, seen by templates
// through the vector interface (interface number 3). Elements keep their
// order; none is empty (type 0) or an object reference; an empty text is a
// valid element. Stored form: int32 count, then the values.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "VESKTools/HItems.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HPersist.h"

class HValues : public HPersist, public HVector, public HVectorIterator {
public:
    explicit HValues(HDatabase* database);
    ~HValues() override;

    // 3 answers the HVector part; other numbers as HPersist.
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetSize() override;

    // Add, InsertAt and SetAt refuse an empty value or an object reference
    // (0); every change marks the vector modified.
    int32_t GetCount() override;
    bool IsEmpty() override;
    int32_t Add(const HValue& value) override;
    // An index below 0 or at or past the end appends.
    int32_t InsertAt(int32_t index, const HValue& value) override;
    int32_t SetAt(int32_t index, const HValue& value) override;
    int32_t RemoveAt(int32_t index) override;
    // Equality is HValue::Compare giving 0 (types must match).
    void RemoveEqual(const HValue& value) override;
    void RemoveAll() override;
    bool Contains(const HValue& value) override;
    int32_t Find(const HValue& value) override;
    // HValue::Empty outside 0 .. count - 1.
    const HValue& GetAt(int32_t index) override;
    // Position at the first element.
    HVectorIterator* GetIterator() override;
    bool HasNext() override;
    // HInvalidArgumentException at the end.
    const HValue& GetNext() override;

private:
    static bool IsStorable(const HValue& value);
    // False when surely no element equals value: an integer that the
    // integer counts do not hold. The counts are made when a long vector is
    // first searched for an integer (a user's notification list grows with
    // every report and is searched before each insert), and kept by every
    // change after.
    bool MayHold(const HValue& value);
    void NoteAdded(const HValue& value);
    void NoteRemoved(const HValue& value);

    HPersistItems<HValue> m_values;
    HPosition m_position = nullptr;
    std::unique_ptr<std::unordered_map<int32_t, int32_t>> m_intCounts;
};

#endif  // ODB_HVALUES_H_
