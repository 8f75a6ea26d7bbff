#include "odb/HRecycleList.h"

#include <typeinfo>

#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "odb/HDatabase.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "odb/HTarget.h"

static HObjectRegister<HRecycleList> s_registerRecycleList("RecycleList");

namespace {

// 501: a member cannot be moved to the spare list, or is refused.
// 502: no object can be reused, created or moved.
constexpr int32_t kMoveRefused = 501;
constexpr int32_t kNoObject = 502;

[[noreturn]] void Fail(int32_t code) { throw HServerException(code); }

}  // namespace

HRecycleList::HRecycleList(HDatabase* database) : HContainerList(database) {}

HRecycleList::~HRecycleList() = default;

const char* HRecycleList::GetClassName() { return "RecycleList"; }

void HRecycleList::SetValue(const char* name, const HValue& value) {
    if (name != nullptr && HString(name).CompareNoCase("Limit", -1) == 0) {
        m_limit = value.GetInt();
        return;
    }
    HContainerList::SetValue(name, value);
}

int32_t HRecycleList::OnRemove(HObject* /*object*/) { return 1; }

HContainerList* HRecycleList::GetRemovedList() {
    if (m_spareOID == 0) return m_spare;
    HDatabase* database = GetDatabase();
    HPersist* spare = database == nullptr ? nullptr : database->Load(m_spareOID);
    // The exact class answered without the general cast (asked on every
    // move of an entry).
    if (spare != nullptr && typeid(*spare) == typeid(HContainerList)) {
        return static_cast<HContainerList*>(spare);
    }
    return dynamic_cast<HContainerList*>(spare);
}

int32_t HRecycleList::BindRemovedList(HTarget* owner) {
    if (owner == nullptr) return 0;
    HObject* child = owner->GetObject("RemovedList");
    if (child == nullptr) child = GetOrCreateChild(owner, "RemovedList", HTYPE_COLLECTION, "List");
    HPersist* stored = static_cast<HPersist*>(child->QueryType(HTYPE_PERSIST));
    if (stored == nullptr || HString(stored->GetClassName()).CompareNoCase("List", -1) != 0) {
        return 0;
    }
    HContainerList* spare = dynamic_cast<HContainerList*>(stored);
    if (spare == nullptr) return 0;
    // A spare list with an ID is fetched again on each use (the owner may
    // be unloaded with its children while this list stays loaded).
    m_spareOID = spare->GetOID();
    m_spare = m_spareOID == 0 ? spare : nullptr;
    return 1;
}

int32_t HRecycleList::RemoveByOID(uint32_t oid) {
    HContainerList* spare = GetRemovedList();
    if (spare == nullptr) return HContainerList::RemoveByOID(oid);
    HPosition pos = FindPosition(oid);
    if (pos == nullptr) Fail(kMoveRefused);
    HPersist* member = LoadMember(GetItems().GetAt(pos));
    if (member == nullptr || !OnRemove(member)) Fail(kMoveRefused);
    // Checked before the member leaves this list, so that a spare list that
    // cannot take it never leaves the member on neither list.
    if (spare->GetOID() == 0 || spare->ContainsOID(member->GetOID())) Fail(kMoveRefused);
    if (!Unlink(member)) Fail(kMoveRefused);
    if (!spare->Link(member)) Fail(kMoveRefused);
    return 1;
}

int32_t HRecycleList::RemoveMember(HObject* object) {
    HPersist* member = AsMember(object);
    return RemoveByOID(member == nullptr ? 0 : member->GetOID());
}

int32_t HRecycleList::TrimToLimit() {
    if (m_limit <= 0 || GetCount() < m_limit) return 0;
    int32_t times = GetCount() - m_limit + 1;
    for (int32_t i = 0; i < times && GetCount() > 0; ++i) {
        RemoveByOID(GetItems().GetAt(GetItems().GetHeadPosition())->oid);
    }
    return 1;
}

int32_t HRecycleList::MoveToTail(HObject* object, HContainerList* source) {
    HContainerList* spare = GetRemovedList();
    if (source == nullptr || spare == nullptr || spare->GetCount() == 0) {
        if (!OnRemove(object)) Fail(kMoveRefused);
        source = this;
    }
    if (!source->Unlink(object)) Fail(kNoObject);
    if (!Link(object)) Fail(kNoObject);
    return 1;
}

HObject* HRecycleList::Reuse(const char* className, uint32_t oid) {
    if (oid != 0 && ContainsOID(oid)) {
        HObject* member = Lookup(oid);
        if (member == nullptr) Fail(kNoObject);
        MoveToTail(member, nullptr);
        return member;
    }
    TrimToLimit();
    HContainerList* spare = GetRemovedList();
    if (spare != nullptr && spare->GetCount() > 0) {
        HObject* reused = spare->GetTail();
        if (reused == nullptr) Fail(kNoObject);
        MoveToTail(reused, spare);
        return reused;
    }
    HDatabase* database = GetDatabase();
    HPersist* created = database == nullptr ? nullptr : database->CreateObject(className);
    if (created == nullptr || !Add(created)) Fail(kNoObject);
    return created;
}
