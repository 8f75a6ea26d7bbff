// Relations of HTarget: named links to other stored objects whose other end
// is kept consistent (a back link), in six kinds (see HRelationItem). The
// relation containers (kinds 2-4) maintain their members' back links through
// HRelation; this file keeps the owner's side and the links of kinds 0, 1
// and 5.

#include <cstdint>
#include <cstring>

#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HRelation.h"
#include "odb/HTarget.h"
#include "odb/internal/HRelationUpkeep.h"

using odb_internal::BackLinksOff;
using odb_internal::FetchItemObject;
using odb_internal::SameName;

namespace {

constexpr int32_t kLink = 0;
constexpr int32_t kMember = 1;
constexpr int32_t kList = 2;
constexpr int32_t kMap = 4;
constexpr int32_t kKeyedLink = 5;

bool IsContainerKind(int32_t kind) { return kind >= kList && kind <= kMap; }

HRelation* AsRelation(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HRelation*>(object->QueryType(HTYPE_RELATION));
}

bool g_shareMemberNames = true;

}  // namespace

void odb_internal::AssignMemberName(HString& out, HDatabase* database, const char* text) {
    const size_t length = std::strlen(text);
    const HString* shared = nullptr;
    if (g_shareMemberNames && database != nullptr && length > 0 && length <= INT32_MAX) {
        shared = database->ShareName(text, static_cast<int32_t>(length));
    }
    if (shared != nullptr) {
        out = *shared;
    } else {
        out.AssignChars(text, -1);
    }
}

void odb_internal::SetShareMemberNamesForTesting(bool on) { g_shareMemberNames = on; }

HPersist* HTarget::LoadRelated(HRelationItem* item) {
    HPersist* object = FetchItemObject(item, GetDatabase());
    if (object == nullptr || !IsContainerKind(item->kind)) return object;
    // A container relation must lead to a relation container. The binding
    // to its owner is not stored, so every load makes it again (a container
    // already bound keeps its binding).
    HRelation* relation = AsRelation(object);
    if (relation == nullptr) {
        item->object = nullptr;
        return nullptr;
    }
    relation->SetOwner(this, item);
    return object;
}

HObject* HTarget::GetRelation(const char* name) {
    HRelationItem* item = FindRelationItem(name);
    if (item == nullptr) return nullptr;
    return LoadRelated(item);
}

HObject* HTarget::GetRelationOfKind(const char* name, int32_t kind, HRelationItem** out) {
    HRelationItem* item = FindRelationItem(name);
    if (item == nullptr || item->kind != kind) return nullptr;
    if (out != nullptr) *out = item;
    return LoadRelated(item);
}

int32_t HTarget::AddRelationEntry(const char* name, HPersist* target, const char* backName,
                                  int32_t kind, const HValue& key) {
    if (!IsMemberName(name)) return 0;
    if (m_properties.m_map.FindAssocChars(name) != nullptr || FindObjectItem(name) != nullptr ||
        FindRelationItem(name) != nullptr) {
        return 0;
    }
    HRelationItem* item = new HRelationItem();
    odb_internal::AssignMemberName(item->name, GetDatabase(), name);
    odb_internal::AssignMemberName(item->backName, GetDatabase(),
                                   backName == nullptr ? "" : backName);
    item->kind = kind;
    item->key = key;
    item->oid = target->GetOID();
    item->object = target;
    GetRelations().Add(item);
    SetModified();
    return 1;
}

int32_t HTarget::MakeBackLink(HTarget* other, const char* name, const char* backName,
                              int32_t kind) {
    if (kind == kLink) return other->AddRelationEntry(backName, this, name, kLink, HValue());
    // kMember: this object joins the other's kind-2 container, whose hook
    // must not answer with a back link of its own (this side makes it).
    HObject* container = other->GetRelationOfKind(backName, kList);
    HRelation* relation = AsRelation(container);
    HCollection* collection =
        container == nullptr ? nullptr
                             : static_cast<HCollection*>(container->QueryType(HTYPE_COLLECTION));
    if (relation == nullptr || collection == nullptr) return 0;
    BackLinksOff off(relation);
    return collection->Add(this);
}

void HTarget::DropBackLink(const char* name, const char* backName, int32_t kind, HPersist* target) {
    HRelationItem* item = FindRelationItem(name);
    if (item != nullptr && item->kind == kind && SameName(item->backName, backName)) {
        HPersist* pointed = FetchItemObject(item, GetDatabase());
        if (pointed == nullptr || pointed == target) m_relations->Remove(name);
    }
    SetModified();
}

void HTarget::RemoveFromContainer(const char* name, const char* backName, int32_t kind,
                                  HPersist* member, const HValue& key) {
    HRelationItem* item = nullptr;
    HObject* container = GetRelationOfKind(name, kind, &item);
    HRelation* relation = AsRelation(container);
    if (relation == nullptr || !SameName(item->backName, backName)) return;
    BackLinksOff off(relation);
    if (kind == kMap) {
        HMap* map = static_cast<HMap*>(container->QueryType(HTYPE_MAP));
        if (map != nullptr) map->RemoveEntry(key, member->GetOID());
    } else {
        HCollection* collection = static_cast<HCollection*>(container->QueryType(HTYPE_COLLECTION));
        if (collection != nullptr) collection->RemoveMember(member);
    }
}

void HTarget::UnlinkRelation(HRelationItem* item) {
    HPersist* related = LoadRelated(item);
    if (related == nullptr) return;
    if (IsContainerKind(item->kind)) {
        // Deleting the container removes every member's back link through
        // its removal hook; the container is gone afterwards.
        item->object = nullptr;
        related->Remove();
        return;
    }
    HTarget* other = AsTarget(related);
    if (other == nullptr) return;
    // Copies: the other side may drop entries of this object (a relation to
    // itself) while it works.
    HString name = item->name;
    HString backName = item->backName;
    HValue key = item->key;
    switch (item->kind) {
        case kLink:
            other->DropBackLink(backName.GetText(), name.GetText(), kLink, this);
            break;
        case kMember:
            other->RemoveFromContainer(backName.GetText(), name.GetText(), kList, this, key);
            break;
        case kKeyedLink:
            other->RemoveFromContainer(backName.GetText(), name.GetText(), kMap, this, key);
            break;
        default:
            break;
    }
}

int32_t HTarget::SetRelation(const char* name, HObject* other, const char* backName, int32_t kind) {
    if (GetOID() == 0 || QueryType(HTYPE_RELATION) != nullptr) return 0;
    if (!IsMemberName(name) || other == nullptr) return 0;
    HPersist* stored = static_cast<HPersist*>(other->QueryType(HTYPE_PERSIST));
    if (stored == nullptr || stored->GetDatabase() != GetDatabase()) return 0;
    if (backName == nullptr || backName[0] == '\0') return 0;
    if (m_properties.m_map.FindAssocChars(name) != nullptr || FindObjectItem(name) != nullptr) {
        return 0;
    }
    if (kind < kLink || kind > kMap) return 0;

    if (kind == kLink || kind == kMember) {
        HTarget* target = AsTarget(other);
        if (stored->GetOID() == 0 || target == nullptr || AsRelation(other) != nullptr) return 0;
        // A link from an object to itself whose back link would take the
        // relation's own name cannot hold both ends.
        if (target == this && HString(name).CompareNoCase(backName, -1) == 0) return 0;
        HRelationItem* item = FindRelationItem(name);
        if (item != nullptr) {
            if (item->kind != kind) return 0;
            UnlinkRelation(item);
            if (!MakeBackLink(target, name, backName, kind)) {
                m_relations->Remove(name);
                SetModified();
                return 0;
            }
            // Making the back link may have re-entered this object.
            item = FindRelationItem(name);
            if (item == nullptr) return 0;
            item->backName.AssignChars(backName, -1);
        } else {
            if (!MakeBackLink(target, name, backName, kind)) return 0;
            if (FindRelationItem(name) != nullptr) return 0;
            item = new HRelationItem();
            item->name.AssignChars(name, -1);
            item->backName.AssignChars(backName, -1);
            item->kind = kind;
            GetRelations().Add(item);
        }
        item->oid = stored->GetOID();
        item->object = stored;
        SetModified();
        return 1;
    }

    // Kinds 2-4: other is a new relation container that this object owns.
    HRelation* relation = AsRelation(other);
    if (stored->GetOID() != 0 || relation == nullptr) return 0;
    int32_t part = kind == kMap ? HTYPE_MAP : HTYPE_COLLECTION;
    if (other->QueryType(part) == nullptr) return 0;
    if (FindRelationItem(name) != nullptr) return 0;
    HRelationItem* item = new HRelationItem();
    item->name.AssignChars(name, -1);
    item->backName.AssignChars(backName, -1);
    item->kind = kind;
    GetRelations().Add(item);
    if (!relation->SetOwner(this, item)) {
        m_relations->Remove(name);
        return 0;
    }
    stored->Attach();
    item->oid = stored->GetOID();
    item->object = stored;
    SetModified();
    return 1;
}

int32_t HTarget::RemoveRelation(const char* name) {
    HRelationItem* item = FindRelationItem(name);
    if (item == nullptr) return 0;
    HString key = item->name;
    UnlinkRelation(item);
    m_relations->Remove(key.GetText());
    SetModified();
    return 1;
}
