// HObject: root of every object class.  It carries a reference count and the
// name-based interface through which templates, the persistence layer and
// the modules reach objects without knowing their classes.  Every operation
// has a harmless default; a class answers the names it knows and passes all
// others to its base class.  Releasing the last reference never deletes an
// object: its owner (the database, or the object that made it) does.
#ifndef VESKTOOLS_HOBJECT_H_
#define VESKTOOLS_HOBJECT_H_

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HValue.h"

class HString;
class HVector;

// Interface numbers answered by QueryType.
enum HInterfaceType : int32_t {
    HTYPE_PERSIST = 1,     // HPersist: stored object
    HTYPE_TARGET = 2,      // HTarget: named properties, children, relations
    HTYPE_VECTOR = 3,      // HVector: indexable value vector
    HTYPE_RECORD = 4,      // HRecord: numbered value items
    HTYPE_COLLECTION = 5,  // HCollection: ordered member collection
    HTYPE_RELATION = 6,    // HRelation: keeps back links to its owner
    HTYPE_MAP = 7,         // HMap: keyed map of stored objects
    HTYPE_CALENDAR = 8,    // HCalendar: map with calendar operations
};

class HObject {
public:
    // The one shared value in which computed results (and object results, as
    // object references) are returned.  The next such result overwrites it:
    // callers copy it at once.
    static HValue SharedResult;

    HObject() : m_refCount(0) {}
    // A copy is a new object: its count starts at 0.
    HObject(const HObject&) : m_refCount(0) {}
    HObject& operator=(const HObject&) { return *this; }
    virtual ~HObject() = default;

    // Address of the part of this object that implements interface `type`
    // (a base sub-object for classes with several interface bases), or null.
    virtual void* QueryType(int32_t type);
    // Object ID; 0 when this is not a stored object.
    virtual uint32_t GetOID();

    // Named value; HValue::Empty (never a null reference) when unanswered.
    virtual const HValue& GetValue(const char* name);
    virtual void SetValue(const char* name, const HValue& value);
    // Typed setters: store the value as the matching value type.
    virtual void SetString(const char* name, const char* text);
    virtual void SetStringValue(const char* name, const HString& text);
    virtual void SetInt(const char* name, int32_t value);
    virtual void SetDWord(const char* name, uint32_t value);
    virtual void SetReal(const char* name, double value);
    virtual void SetTimeStamp(const char* name, const int32_t& seconds);
    virtual void SetDate(const char* name, const HDate& date);
    virtual void SetTime(const char* name, const HTime& time);
    virtual void SetDateTime(const char* name, const HDateTime& dateTime);
    virtual void SetStringN(const char* name, const char* text, int32_t len);
    virtual void RemoveValue(const char* name);
    virtual void RemoveAllValues();
    virtual int32_t CopyValuesTo(HObject* destination);

    // Named object, null when there is none.
    virtual HObject* GetObject(const char* name);
    // 1 when stored / removed, else 0.
    virtual int32_t SetObject(const char* name, HObject* object);
    virtual int32_t RemoveObject(const char* name);
    // Runs a named operation; `args` is a vector of HValue arguments (may be
    // null).  HValue::Empty when unanswered.
    virtual const HValue& Invoke(const char* name, HVector* args);

    // Reference count.  Release never deletes, also at 0 or below.
    HObject* AddRef() {
        ++m_refCount;
        return this;
    }
    int32_t Release() { return --m_refCount; }
    int32_t GetRefCount() const { return m_refCount; }

private:
    int32_t m_refCount;
};

#endif  // VESKTOOLS_HOBJECT_H_
