/*
 * Ties the member's side of a relation to changes in a container. Each hook loads the owner by its
 * saved ID, finds the owner's entry by its saved name, and takes from that entry the kind that
 * picks the branch and the two names handed to the member. SetOwner must have succeeded first,
 * since without an owner every hook answers 0. Switching back links off skips the change to the
 * member, but not the owner and entry checks before it.
 */
#include "odb/HRelation.h"

#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "odb/internal/HRelationUpkeep.h"

using odb_internal::BackLinksOff;
using odb_internal::FetchItemObject;
using odb_internal::SameName;

namespace {

// While true, a hook reuses the owner it has just loaded; false makes OwnEntry load it again
// through GetEntry.
bool g_ownerFetchedOnce = true;

// EntryOf accepts the range kList to kMap, so the container kinds must stay adjacent. kMember and
// kKeyedLink are the member-side counterparts of kList and kMap.
constexpr int32_t kMember = 1;
constexpr int32_t kList = 2;
constexpr int32_t kManyToMany = 3;
constexpr int32_t kMap = 4;
constexpr int32_t kKeyedLink = 5;

}  // namespace

HRelation::HRelation(HPersist* container) : m_container(container) {}

HRelation::~HRelation() = default;

// A second call answers 0 even for the same owner. The entry's kind is not tested here but on each
// use, in EntryOf.
int32_t HRelation::SetOwner(HTarget* owner, HRelationItem* entry) {
    if (m_ownerOID != 0) return 0;
    if (owner == nullptr || entry == nullptr || owner->GetOID() == 0) return 0;
    m_ownerOID = owner->GetOID();
    m_entryName = entry->name;
    return 1;
}

void HRelation::EnableBackLinks(int32_t on) { m_backLinks = on; }

HTarget* HRelation::GetOwner() {
    HDatabase* database = m_container->GetDatabase();
    if (m_ownerOID == 0 || database == nullptr) return nullptr;
    HPersist* owner = database->Load(m_ownerOID);
    return owner == nullptr ? nullptr : AsTarget(owner);
}

HRelationItem* HRelation::GetEntry() { return EntryOf(GetOwner()); }

HRelationItem* HRelation::EntryOf(HTarget* owner) {
    if (owner == nullptr) return nullptr;
    HRelationItem* entry = owner->FindRelationItem(m_entryName.GetText());
    // The entry must still be this container's: a container kind, and this
    // container's object ID once it has one.
    if (entry == nullptr || entry->kind < kList || entry->kind > kMap) return nullptr;
    if (entry->oid != 0 && entry->oid != m_container->GetOID()) return nullptr;
    return entry;
}

// Within one hook the owner is the object the database answered a moment
// ago: asking it again finds the same cached object (a first load caches
// what it read), so the entry is looked up on the owner already held.
HRelationItem* HRelation::OwnEntry(HTarget* owner) {
    return g_ownerFetchedOnce ? EntryOf(owner) : GetEntry();
}

int32_t HRelation::AddBackLink(HObject* member, const HValue& key) {
    HTarget* owner = GetOwner();
    HRelationItem* entry = OwnEntry(owner);
    if (owner == nullptr || entry == nullptr || member == nullptr || member->GetOID() == 0) {
        return 0;
    }
    if (!m_backLinks) return 1;
    HTarget* target = AsTarget(member);
    if (target == nullptr) return 0;
    HString name = entry->name;
    HString backName = entry->backName;
    switch (entry->kind) {
        case kList:
            return target->AddRelationEntry(backName.GetText(), owner, name.GetText(), kMember,
                                            HValue());
        case kManyToMany: {
            HObject* container = target->GetRelationOfKind(backName.GetText(), kManyToMany);
            if (container == nullptr) return 0;
            HRelation* relation = static_cast<HRelation*>(container->QueryType(HTYPE_RELATION));
            HCollection* collection =
                static_cast<HCollection*>(container->QueryType(HTYPE_COLLECTION));
            if (relation == nullptr || collection == nullptr) return 0;
            // The member's container has hooks of its own. With its switch off, Add(owner) gets as
            // far as that container's AddBackLink, which answers 1 without adding this member back
            // here; otherwise the two sides would call each other.
            BackLinksOff off(relation);
            return collection->Add(owner);
        }
        case kMap:
            return target->AddRelationEntry(backName.GetText(), owner, name.GetText(), kKeyedLink,
                                            key);
        default:
            return 0;
    }
}

// Once the checks pass, a known kind answers 1 whatever the member's side did, so a back link that
// is already gone does not block the removal.
int32_t HRelation::RemoveBackLink(HObject* member) {
    HTarget* owner = GetOwner();
    HRelationItem* entry = OwnEntry(owner);
    if (owner == nullptr || entry == nullptr || member == nullptr) return 0;
    HTarget* target = AsTarget(member);
    if (target == nullptr) return 0;
    if (!m_backLinks) return 1;
    HString name = entry->name;
    HString backName = entry->backName;
    switch (entry->kind) {
        case kList:
            target->DropBackLink(backName.GetText(), name.GetText(), kMember, owner);
            return 1;
        case kManyToMany:
            target->RemoveFromContainer(backName.GetText(), name.GetText(), kManyToMany, owner,
                                        HValue());
            return 1;
        case kMap:
            target->DropBackLink(backName.GetText(), name.GetText(), kKeyedLink, owner);
            return 1;
        default:
            return 0;
    }
}

int32_t HRelation::UpdateBackLink(HCollectionItem* item, const HValue& newKey) {
    HTarget* owner = GetOwner();
    HRelationItem* entry = OwnEntry(owner);
    if (owner == nullptr || entry == nullptr || item == nullptr) return 0;
    HTarget* target = AsTarget(FetchItemObject(item, m_container->GetDatabase()));
    if (target == nullptr) return 0;
    if (!m_backLinks) return 1;
    if (entry->kind != kMap) return 0;
    HRelationItem* link = target->FindRelationItem(entry->backName.GetText());
    if (link == nullptr || link->kind != kKeyedLink ||
        !SameName(link->backName, entry->name.GetText())) {
        return 0;
    }
    HPersist* pointed = FetchItemObject(link, target->GetDatabase());
    // A link whose object cannot be fetched is still re-keyed; one that leads to another object is
    // refused. Comparing pointers works because the database answers the same cached object for an
    // ID.
    if (pointed != nullptr && pointed != owner) return 0;
    link->key = newKey;
    // The key was written straight into the member's entry, so the member must be marked or the
    // next commit would not store it.
    target->SetModified();
    return 1;
}

void odb_internal::SetRelationOwnerFetchedOnceForTesting(bool on) { g_ownerFetchedOnce = on; }
