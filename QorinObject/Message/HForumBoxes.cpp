/*
 * Manages the forum's boxes below message root 0 (one "BroadCast" box, one box per group, and the
 * categories) and decides who may read a category. SetCategoryMembers writes a category's members
 * in two forms, as ID lists on the category and as mirrored links to user entries, and
 * CanUserReadCategory relies on both. Membership in "CategoryList" is what makes a category
 * usable: GetForumBox and GetForumCategory refuse an unlisted one, although it may still lie in
 * "Categories" with its messages. HasOrphanedForumPosts looks for such leftovers and for boxes
 * whose group is gone.
 */
#include "QorinObject/Message/HForumBoxes.h"

#include "QorinObject/Message/HForumInt.h"
#include "QorinObject/Message/HMessageCategoryMap.h"
#include "QorinObject/Message/HMessageStore.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "odb/HObjectCasts.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

using namespace message_int;

// A relation is made and read back with the same kind: "CategoryList" with 2, "Users" and
// "Categories" with 3. "Messages" is read with 4.
constexpr int32_t kListKind = 2;
constexpr int32_t kMirrorKind = 3;
constexpr int32_t kMapKind = 4;

HObject* ForumRoot() { return GetMessageRoot(0); }

HObject* GroupBoxes() {
    return GetOrCreateChild(ForumRoot(), "Groups", HTYPE_MAP, "DWordMap");
}

// The category filed under cid in "Categories", listed or not; null when
// "Categories" or the entry is missing.
HTarget* FindCategory(uint32_t cid) {
    HMap* categories = AsMap(ForumRoot()->GetObject("Categories"));
    return categories != nullptr ? AsTarget(categories->Lookup(IntValue(cid))) : nullptr;
}

// Listed categories carry the back link of "CategoryList".
bool IsListed(HTarget* category) {
    return category != nullptr && category->GetRelationOfKind("CategoryList", 1) != nullptr;
}

// An unknown category and one that is filed but no longer listed end in the same 14814.
HTarget* ListedCategory(uint32_t cid) {
    HTarget* category = FindCategory(cid);
    if (!IsListed(category)) throw HQorinException(14814);
    return category;
}

// 0 in a category's "Groups" opens it to everyone.
bool ListHoldsZero(HVector* list) { return list != nullptr && list->Contains(HValue(0)); }

// Reads the stored "Count" and walks no messages. A box that is no target or has no "Messages" yet
// counts as 0.
int32_t MessageCount(HObject* box) {
    HTarget* target = AsTarget(box);
    HObject* messages = target != nullptr ? target->GetRelationOfKind("Messages", kMapKind) : nullptr;
    return messages != nullptr ? messages->GetValue("Count").GetInt() : 0;
}

// The visitor returns true to stop the walk and false to go on. An object that is no map is
// skipped without a call.
template <typename Visit>
void WalkMap(HObject* mapObject, Visit visit) {
    HMap* map = AsMap(mapObject);
    if (map == nullptr) return;
    // Set before the iterator is asked for. The value is written to the map itself, so even a pure
    // question such as HasOrphanedForumPosts touches the object.
    mapObject->SetValue("CanIterate", HValue(1));
    HIterator* walk = map->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        if (visit(walk->GetNext())) return;
    }
}

}  // namespace

bool IsExistingGroup(uint32_t gid) {
    HCollection* groups = SystemCollection("Groups");
    // 0 is ruled out first, because in a category's "Groups" it stands for everyone and not for a
    // group.
    return gid != 0 && groups != nullptr && groups->ContainsOID(gid) != 0;
}

// The group wins when both IDs are given: (12, 5) is the box of group 12, (0, 5) is category 5,
// and (0, 0) is the broadcast box. Group and broadcast boxes are made on first use; a category has
// to exist and be listed, else 14814.
HObject* GetForumBox(uint32_t gid, uint32_t cid) {
    if (gid != 0) {
        HObject* boxes = GroupBoxes();
        HMap* map = AsMap(boxes);
        const HValue key = IntValue(gid);
        if (HObject* box = map->Lookup(key)) return box;
        if (map->Add(key, NewObjectOfClass("Object", boxes)) == 0) throw HServerException(502);
        HObject* box = map->Lookup(key);
        if (box == nullptr) throw HServerException(502);
        // HasOrphanedForumPosts reads the group from this value and passes over a box without it.
        box->SetValue("GID", key);
        return box;
    }
    if (cid == 0) return GetOrCreateChild(ForumRoot(), "BroadCast", HTYPE_TARGET, "Object");
    return ListedCategory(cid);
}

// The counterpart of GetForumBox that adds no box and gives null instead. It does not ask whether
// a category is listed, so an unlisted one is returned too.
HObject* FindForumBox(uint32_t gid, uint32_t cid) {
    HObject* root = ForumRoot();
    if (gid == 0 && cid == 0) return root->GetObject("BroadCast");
    HMap* map = AsMap(root->GetObject(gid != 0 ? "Groups" : "Categories"));
    return map != nullptr ? map->Lookup(IntValue(gid != 0 ? gid : cid)) : nullptr;
}

HObject* GetForumCategory(uint32_t cid) {
    if (cid == 0) throw HQorinException(14805);
    return ListedCategory(cid);
}

// Null as long as no category was ever created, since CreateForumCategory is what makes the
// relation; the callers here take that as an empty list.
HObject* GetForumCategoryList() {
    HTarget* root = AsTarget(ForumRoot());
    return root != nullptr ? root->GetRelationOfKind("CategoryList", kListKind) : nullptr;
}

bool IsForumCategoryListed(uint32_t cid) {
    HCollection* list = AsCollection(GetForumCategoryList());
    return list != nullptr && list->ContainsOID(cid) != 0;
}

HObject* CreateForumCategory(const char* name, HProperties& request) {
    RequireAdministratorFromPage();
    HObject* root = ForumRoot();
    HObject* categories = GetOrCreateChild(root, "Categories", HTYPE_MAP, "MessageCategoryMap");
    // The cast is needed for the Add that takes the category alone, without a key. "Categories" of
    // another class ends in 501 before a category is made.
    auto* categoryMap = dynamic_cast<HMessageCategoryMap*>(categories);
    if (categoryMap == nullptr) throw HServerException(501);
    HCollection* list =
        AsCollection(GetOrCreateRelation(root, "CategoryList", kListKind, "CategoryList", "Relation"));
    if (list == nullptr) throw HServerException(501);
    HObject* category = NewObjectOfClass("Object", categories);
    if (categoryMap->Add(category) == 0) throw HServerException(502);
    category->SetValue("CID", IntValue(category->GetOID()));
    category->SetString("Name", name != nullptr ? name : "");
    SetCategoryMembers(category, request);
    // Listing comes after the name and the members are set, so a category whose members could not
    // be stored does not enter the list.
    if (list->Add(category) == 0) throw HServerException(502);
    // Without a login (the command line) only the times are stamped.
    SetCreator(category, nullptr);
    SetModifier(category, nullptr);
    return category;
}

void ModifyForumCategory(uint32_t cid, HProperties& request) {
    RequireAdministratorFromPage();
    if (cid == 0) throw HQorinException(14805);
    HProperty* name = request.Find("Name", nullptr);
    const char* text = name != nullptr ? name->value.GetText() : nullptr;
    // The name is checked before the category is fetched, so an empty one gives 10204 even for an
    // unlisted category, and nothing has been changed.
    if (text == nullptr || *text == '\0') throw HServerException(10204);
    HObject* category = GetForumCategory(cid);
    category->SetString("Name", text);
    SetCategoryMembers(category, request);
    SetModifier(category, nullptr);
}

// Replaces the members with the request's "UID" values. For 12, 7, 0 with 12 a group and 7 a user,
// "Members" becomes 0, 12, 7 and "Groups" 0, 12, and user 7 is linked to the category. With no IDs
// the lists stay empty and the category is open to nobody.
void SetCategoryMembers(HObject* category, HProperties& request) {
    HVector* members = GetIDList(category, "Members");
    HCollection* users = AsCollection(
        GetOrCreateRelation(category, "Users", kMirrorKind, "Categories", "Relation"));
    HVector* groups = GetIDList(category, "Groups");
    // Tested before the lists are emptied, so that this failure leaves the old members in place.
    if (users == nullptr) throw HServerException(501);
    members->RemoveAll();
    // Removing a member of "Users" also takes the category out of that
    // user's "Categories": the two lists mirror each other.
    users->RemoveAll();
    groups->RemoveAll();
    HDWordArray ids;
    GetPropertyIDs("UID", request, ids);
    HCollection* systemGroups = SystemCollection("Groups");
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        const uint32_t id = ids.GetAt(i);
        if (id == 0) {
            // Goes to the front wherever it stood in the request, and needs no link to a user.
            groups->InsertAt(0, HValue(0));
            members->InsertAt(0, HValue(0));
            continue;
        }
        members->Add(IntValue(id));
        // An ID found among the system's groups is a group; whatever is left is handled as a user.
        if (systemGroups != nullptr && systemGroups->ContainsOID(id) != 0) {
            groups->Add(IntValue(id));
            continue;
        }
        HCollection* userCategories = AsCollection(GetOrCreateRelation(
            GetMessageUser(id, 0), "Categories", kMirrorKind, "Users", "Relation"));
        if (userCategories == nullptr) throw HServerException(501);
        // The link is added from the user's side and the mirror fills the category's "Users". An
        // ID sent twice finds the category already there and skips the Add, whose refusal would
        // throw 502.
        if (userCategories->Contains(category) == 0 && userCategories->Add(category) == 0) {
            throw HServerException(502);
        }
    }
}

// Goes from the widest right to the narrowest: open to everyone, shared group, own link. An
// unlisted category is closed whatever its lists say, and an open one is readable even for a user
// ID the system does not know.
bool CanUserReadCategory(uint32_t cid, uint32_t userID) {
    HCollection* list = AsCollection(GetForumCategoryList());
    if (list == nullptr || list->ContainsOID(cid) == 0) return false;
    HTarget* category = AsTarget(list->Lookup(cid));
    if (category == nullptr) return false;
    HVector* categoryGroups = AsVector(category->GetObject("Groups"));
    if (ListHoldsZero(categoryGroups)) return true;
    HCollection* systemUsers = SystemCollection("Users");
    HTarget* user = systemUsers != nullptr ? AsTarget(systemUsers->Lookup(userID)) : nullptr;
    if (user == nullptr) return false;
    HCollection* userGroups = AsCollection(user->GetRelationOfKind("Groups", kMirrorKind));
    if (categoryGroups != nullptr && userGroups != nullptr) {
        for (int32_t i = 0; i < categoryGroups->GetCount(); ++i) {
            if (userGroups->ContainsOID(categoryGroups->GetAt(i).GetDWord()) != 0) return true;
        }
    }
    HMap* forumUsers = AsMap(ForumRoot()->GetObject("Users"));
    HTarget* entry = forumUsers != nullptr ? AsTarget(forumUsers->Lookup(IntValue(userID))) : nullptr;
    HCollection* linked =
        entry != nullptr ? AsCollection(entry->GetRelationOfKind("Categories", kMirrorKind)) : nullptr;
    // Users named one by one are not in "Groups", so the link made by SetCategoryMembers decides.
    // A user without a forum entry has no link and is refused.
    return linked != nullptr && linked->ContainsOID(cid) != 0;
}

// True as soon as one leftover box holds a message: a box of the deleted group 12 with 3 messages
// ends the walk, an empty one lets it go on. Categories are looked at only when the group boxes
// gave nothing.
bool HasOrphanedForumPosts() {
    HObject* root = ForumRoot();
    HObject* groupBoxes = root->GetObject("Groups");
    HObject* categories = root->GetObject("Categories");
    if (AsMap(groupBoxes) == nullptr) groupBoxes = nullptr;
    if (groupBoxes == nullptr && categories == nullptr) return false;
    bool found = false;
    if (groupBoxes != nullptr) {
        HCollection* systemGroups = SystemCollection("Groups");
        // Without the system's groups no box could be told from an orphan, so this throws instead
        // of answering.
        if (systemGroups == nullptr) throw HServerException(101);
        WalkMap(groupBoxes, [&](HObject* box) {
            const uint32_t gid = AsTarget(box) != nullptr ? box->GetValue("GID").GetDWord() : 0;
            if (gid == 0 || systemGroups->ContainsOID(gid) != 0) return false;
            found = MessageCount(box) > 0;
            return found;
        });
        if (found) return true;
    }
    WalkMap(categories, [&](HObject* category) {
        HTarget* target = AsTarget(category);
        if (target == nullptr || IsListed(target)) return false;
        found = MessageCount(target) > 0;
        return found;
    });
    return found;
}
