/*
 * Files every member under its own object ID, so the calls that take an object only resolve it to
 * a stored member and pass that member's ID on to the calls that take an ID.
 */
#include "QorinObject/Message/HMessageCategoryMap.h"

#include "VESKTools/HValue.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"

static HObjectRegister<HMessageCategoryMap> s_registerMessageCategoryMap("MessageCategoryMap");

namespace {

// Removal, test and look-up all build their key here, so an ID above 0x7FFFFFFF turns negative the
// same way in each: 0xFFFFFFFF is looked for as -1.
HValue OIDKey(uint32_t oid) { return HValue(static_cast<int32_t>(oid)); }

}  // namespace

HMessageCategoryMap::HMessageCategoryMap(HDatabase* database) : HDWordMap(database) {}

HMessageCategoryMap::~HMessageCategoryMap() = default;

const char* HMessageCategoryMap::GetClassName() { return "MessageCategoryMap"; }

int32_t HMessageCategoryMap::Add(HObject* object) { return AddUnderOwnOID(object); }

int32_t HMessageCategoryMap::RemoveMember(HObject* object) {
    HPersist* member = AsMember(object, true);
    return member != nullptr ? RemoveByOID(member->GetOID()) : 0;
}

int32_t HMessageCategoryMap::RemoveByOID(uint32_t oid) { return RemoveEntry(OIDKey(oid), oid); }

int32_t HMessageCategoryMap::Contains(HObject* object) {
    HPersist* member = AsMember(object, true);
    return member != nullptr ? ContainsOID(member->GetOID()) : 0;
}

int32_t HMessageCategoryMap::ContainsOID(uint32_t oid) {
    return FindFirst(OIDKey(oid), nullptr) != nullptr ? 1 : 0;
}

HObject* HMessageCategoryMap::Lookup(uint32_t oid) {
    // Find takes the key and the ID together, whereas ContainsOID asks for the first entry of the
    // key alone.
    HDWordItem* item = Find(OIDKey(oid), oid, nullptr);
    return item != nullptr ? hbtree::FetchItemObject(item, GetDatabase()) : nullptr;
}
