#ifndef SYSTEM_HACCESS_H_
#define SYSTEM_HACCESS_H_

// HAccess ("Access"): who may do what with a guarded object (a shared
// calendar, an address list, a cabinet folder, a forum), kept as the guarded
// object's child "Access". Properties "All", "Guest" and "User" hold the
// levels for everybody, for visitors who are not signed in and for every
// signed-in user; the record items hold, keyed by user or group ID, the
// level of that user or of the members of that group. A missing property or
// item is level 0. A level grants everything at or below it. The database
// owns the record; the "IDs" view lives inside it.

#include <cstdint>

#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HRecord.h"

class HAccess;

// The template view "IDs": the record's item keys in item order. Only the
// walk is offered; the count reads 0 and nothing can be changed.
class HAccessIDs : public HObject, public HVector, public HVectorIterator {
public:
    explicit HAccessIDs(HAccess* owner) : m_owner(owner) {}

    // 3 answers the vector interface.
    void* QueryType(int32_t type) override;
    // Puts the cursor on the first item.
    HVectorIterator* GetIterator() override;
    bool HasNext() override;
    // The item's key as an integer; HInvalidArgumentException past the end.
    const HValue& GetNext() override;

private:
    HAccess* m_owner;
    HPosition m_cursor = nullptr;
    HValue m_current;
};

class HAccess : public HRecord {
public:
    // Levels.
    static constexpr int32_t kRead = 10;
    static constexpr int32_t kWrite = 20;
    static constexpr int32_t kCreate = 30;
    static constexpr int32_t kFull = 100;

    explicit HAccess(HDatabase* database);
    ~HAccess() override;

    // "Deny"/"DenyFull", "DenyRead", "DenyWrite", "DenyCreate" (the current
    // user denied level 100, 10, 20, 30), "LoginDeny" and "IsValid" (no
    // case): the integer 1 when so, else the empty value. Other names are
    // the stored properties.
    const HValue& GetValue(const char* name) override;
    // "IDs" (no case) is the view of the item keys; other names as HTarget.
    HObject* GetObject(const char* name) override;
    const char* GetClassName() override;
    int32_t GetItemCount() override;
    int32_t IsItemsEmpty() override;
    const HValue& GetItem(uint32_t id) override;

    // Whether the user (0: the current login user, or a guest when nobody is
    // signed in) is denied the level.
    bool IsDenied(int32_t level, uint32_t userID);
    // True when nobody is signed in, or the login user holds the level
    // neither by an own item nor through a group ("All" and "User" do not
    // count).
    bool IsLoginDenied(int32_t level);
    // Whether the record lets some existing user in. Computed once per
    // loaded record.
    bool IsValid();

private:
    int32_t Level(const char* property);
    // The user's own item or one of its groups' items grants the level.
    bool HoldsByItem(HTarget* user, int32_t level);

    int32_t m_valid = -1;
    HAccessIDs m_ids;
};

#endif  // SYSTEM_HACCESS_H_
