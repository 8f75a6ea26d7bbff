/*
 * Keeps named values, child pointers and value lists in standard containers, so that search code
 * can run against the HObject and HVector interfaces with no database behind it. A test fills an
 * object through chained Set and Child calls, and the code under test reads it back by name. A
 * missing name or an index out of range answers HValue::Empty or a null child. Each vector class
 * hands itself out as its own iterator.
 */
#ifndef TESTS_ODB_SEARCHTESTOBJECTS_H_
#define TESTS_ODB_SEARCHTESTOBJECTS_H_

// Small in-memory objects for the search tests: named values and named child
// objects, answered the way stored objects answer them.

#include <map>
#include <string>
#include <vector>

#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"

class FakeObject : public HObject {
public:
    FakeObject& Set(const char* name, const HValue& value) {
        m_values[name] = value;
        return *this;
    }
    FakeObject& Set(const char* name, const char* text) { return Set(name, HValue(text)); }
    FakeObject& Set(const char* name, int32_t number) { return Set(name, HValue(number)); }
    FakeObject& Child(const char* name, HObject* child) {
        // Only the pointer is kept and nothing here deletes it, so the child must outlive its use
        // through this object.
        m_children[name] = child;
        return *this;
    }

    const HValue& GetValue(const char* name) override {
        // A find, not operator[], keeps a look-up of an unknown name from adding an entry.
        auto it = m_values.find(name);
        return it == m_values.end() ? HValue::Empty : it->second;
    }
    void SetValue(const char* name, const HValue& value) override { m_values[name] = value; }
    void SetInt(const char* name, int32_t value) override { m_values[name] = HValue(value); }
    HObject* GetObject(const char* name) override {
        auto it = m_children.find(name);
        return it == m_children.end() ? nullptr : it->second;
    }

private:
    std::map<std::string, HValue> m_values;
    std::map<std::string, HObject*> m_children;
};

// A read-only vector of values (interface number 3).
class FakeVector : public HObject, public HVector, public HVectorIterator {
public:
    FakeVector() = default;
    explicit FakeVector(std::vector<std::string> texts) {
        for (const std::string& t : texts) m_values.emplace_back(t.c_str());
    }
    void* QueryType(int32_t type) override {
        // The cast comes before the conversion to void*, because the HVector base may lie at
        // another address than the object itself.
        return type == HTYPE_VECTOR ? static_cast<HVector*>(this) : nullptr;
    }
    int32_t GetCount() override { return static_cast<int32_t>(m_values.size()); }
    bool IsEmpty() override { return m_values.empty(); }
    const HValue& GetAt(int32_t index) override {
        if (index < 0 || index >= GetCount()) return HValue::Empty;
        return m_values[static_cast<size_t>(index)];
    }
    HVectorIterator* GetIterator() override {
        // The position belongs to the vector, so a second GetIterator restarts a walk in progress.
        m_at = 0;
        return this;
    }
    bool HasNext() override { return m_at < m_values.size(); }
    // Has no bounds check, so HasNext must answer true first: with two values, the third call
    // would read past the end.
    const HValue& GetNext() override { return m_values[m_at++]; }

private:
    std::vector<HValue> m_values;
    size_t m_at = 0;
};

// An argument vector for Invoke.
class ArgVector : public HVector, public HVectorIterator {
public:
    explicit ArgVector(std::vector<HValue> values) : m_values(std::move(values)) {}
    int32_t GetCount() override { return static_cast<int32_t>(m_values.size()); }
    bool IsEmpty() override { return m_values.empty(); }
    const HValue& GetAt(int32_t index) override {
        if (index < 0 || index >= GetCount()) return HValue::Empty;
        return m_values[static_cast<size_t>(index)];
    }
    // A walk by iterator yields nothing here; the values are reached through GetCount and GetAt.
    HVectorIterator* GetIterator() override { return this; }
    bool HasNext() override { return false; }
    const HValue& GetNext() override { return HValue::Empty; }

private:
    std::vector<HValue> m_values;
};

#endif  // TESTS_ODB_SEARCHTESTOBJECTS_H_
