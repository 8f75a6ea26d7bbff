#include "QorinObject/Message/HForumSubscriptions.h"

#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Message/HForumBoxes.h"
#include "QorinObject/Message/HForumInt.h"
#include "QorinObject/Message/HMessageStore.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "odb/HBTreeRecord.h"
#include "odb/HChangeCount.h"
#include "odb/HDatabase.h"
#include "odb/HRecord.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

using namespace message_int;
namespace names = message_names;

constexpr int32_t kMirrorKind = 3;
// Whoever may read a box may read the files attached in it.
constexpr int32_t kFolderReadRight = 10;

HObject* PersonalData() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) throw HServerException(501);
    return personal;
}

// The login user's forum data, made when missing.
HObject* PersonalForum() {
    return GetOrCreateChild(PersonalData(), names::kPersonalForum, HTYPE_TARGET, "Object");
}

HVector* SubscriptionList(const char* name) { return GetIDList(PersonalForum(), name); }

HRecord* PersonalRecord(const char* name) {
    HRecord* record =
        AsRecord(GetOrCreateChild(PersonalForum(), name, HTYPE_RECORD, "LargeRecord"));
    if (record == nullptr) throw HServerException(501);
    return record;
}

void SetList(const char* name, const uint32_t* ids, int32_t count) {
    HVector* list = SubscriptionList(name);
    list->RemoveAll();
    for (int32_t i = 0; ids != nullptr && i < count; ++i) list->Add(IntValue(ids[i]));
}

// The forum data's list holds the integer ID.
bool Subscribed(HObject* forum, const char* name, uint32_t id) {
    HVector* list = forum != nullptr ? AsVector(forum->GetObject(name)) : nullptr;
    return list != nullptr && list->Contains(IntValue(id));
}

// The user's system entry, null when the system does not know him.
HTarget* SystemUser(uint32_t userID) {
    HCollection* users = SystemCollection("Users");
    return users != nullptr ? AsTarget(users->Lookup(userID)) : nullptr;
}

// The login user's forum data, null when there is none (readers never
// create it).
HObject* ExistingPersonalForum() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    return personal != nullptr ? personal->GetObject(names::kPersonalForum) : nullptr;
}

// Whether the user follows the posts of the box (GID, CID), posts switched
// off aside. The user must be known to the system.
bool DecideBox(uint32_t gid, uint32_t cid, uint32_t userID) {
    HTarget* user = SystemUser(userID);
    HObject* forum = ExistingPersonalForum();
    if (gid != 0) {
        HCollection* groups = AsCollection(user->GetRelationOfKind("Groups", kMirrorKind));
        // A user without a "Groups" relation follows every group's posts.
        return groups == nullptr || groups->ContainsOID(gid) != 0 ||
               Subscribed(forum, names::kSubscribeGroups, gid);
    }
    if (cid != 0) {
        HCollection* listed = AsCollection(GetForumCategoryList());
        // Unlisted categories are followed by everyone.
        return listed == nullptr || listed->ContainsOID(cid) == 0 ||
               CanUserReadCategory(cid, userID) ||
               Subscribed(forum, names::kSubscribeCategories, cid);
    }
    return true;
}

bool IsSwitchedOff(HRecord* off, uint32_t postID) {
    return off != nullptr && !off->GetItem(postID).IsEmpty();
}

// The whole question, everything looked up anew.
int32_t DecidePost(uint32_t postID, uint32_t gid, uint32_t cid, uint32_t userID) {
    if (SystemUser(userID) == nullptr) return 0;
    if (GetGeneralSystem()->GetObject("Personal") == nullptr) return 0;
    if (!DecideBox(gid, cid, userID)) return 0;
    HObject* forum = ExistingPersonalForum();
    HRecord* off = forum != nullptr ? AsRecord(forum->GetObject(names::kUnsubscribe)) : nullptr;
    return IsSwitchedOff(off, postID) ? 0 : 1;
}

using OffNode = HBTreeNode<HRecordValueItem>;

// Adds the item IDs of the subtree's leaves, those with a value to `on` and
// those holding the empty value to `empty`. False when the tree is deeper
// than a tree can be.
bool CollectItemIDs(OffNode* node, int32_t depth, std::unordered_set<uint32_t>& on,
                    std::unordered_set<uint32_t>& empty) {
    if (depth > hbtree::kMaxLevel) return false;
    HPersistItems<HRecordValueItem>& items = node->GetItems();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        HRecordValueItem* item = items.GetNext(pos);
        if (node->GetLevel() > 0) {
            if (!CollectItemIDs(node->GetChild(item), depth + 1, on, empty)) return false;
        } else {
            (item->value.IsEmpty() ? empty : on).insert(static_cast<uint32_t>(item->id));
        }
    }
    return true;
}

// The IDs of the posts switched off, when a walk of the record answers
// exactly what looking each post up would: a list record's items, or a
// large record's tree that reads whole and holds each ID once. A damaged
// tree is left to the look-ups, which fail where they always did.
bool GatherSwitchedOff(HRecord* off, std::unordered_set<uint32_t>& ids) {
    ids.clear();
    auto* large = dynamic_cast<HBTreeRecord*>(off);
    if (large == nullptr) {
        HPersistItems<HValueItem>& items = off->GetItems();
        for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
            HValueItem* item = items.GetNext(pos);
            if (!item->value.IsEmpty()) ids.insert(item->id);
        }
        return true;
    }
    std::unordered_set<uint32_t> empty;
    try {
        if (large->GetRootOID() != 0 && (!large->LoadRoot() || large->GetRoot() == nullptr)) {
            return false;
        }
        if (large->GetRoot() != nullptr && !CollectItemIDs(large->GetRoot(), 0, ids, empty)) {
            return false;
        }
    } catch (const HException&) {
        return false;
    }
    if (ids.size() + empty.size() != static_cast<size_t>(large->GetItemCount())) return false;
    for (uint32_t id : empty) {
        if (ids.count(id) != 0) return false;
    }
    return true;
}

// What IsForumPostSubscribed reads, gathered once and kept while nothing
// stored changes: notifications ask it for every post of a request, and
// finding the user, his forum data, groups, subscriptions and the
// categories' readers anew for each post costs far more than the answer.
// Any change to a stored object (the user's own subscribing included), a
// closed database, another login user or another system object makes the
// facts stale; box decisions are then made again as they are asked.
struct FollowFacts {
    bool valid = false;
    uint64_t changes = 0;
    const void* system = nullptr;
    uint32_t loginUserID = 0;
    uint32_t userID = 0;
    // False: every answer is 0 (no such user, or no personal data).
    bool answers = false;
    // The "Unsubscribe" record, fetched again by ID for each post (the
    // object cache may unload it between two questions); 0 when missing.
    HDatabase* offDatabase = nullptr;
    uint32_t offOID = 0;
    // The posts switched off, read once when the record could be walked
    // unambiguously; otherwise each post is looked up in the record.
    bool offGathered = false;
    std::unordered_set<uint32_t> offPosts;
    // Box decisions by GID and by CID, filled as posts are asked.
    std::unordered_map<uint32_t, bool> groups;
    std::unordered_map<uint32_t, bool> categories;
};

FollowFacts& Facts() {
    static FollowFacts facts;
    return facts;
}

// The facts for this user, gathered when stale; null when they cannot be
// kept (the "Unsubscribe" record has no object ID to fetch it by yet).
FollowFacts* CurrentFollowFacts(uint32_t userID) {
    FollowFacts& facts = Facts();
    const void* system = GetGeneralSystem();
    const uint32_t loginUserID = LoginUserID();
    if (facts.valid && facts.changes == odb_changes::GetCount() && facts.system == system &&
        facts.loginUserID == loginUserID && facts.userID == userID) {
        return &facts;
    }
    facts = FollowFacts();
    facts.answers = SystemUser(userID) != nullptr &&
                    GetGeneralSystem()->GetObject("Personal") != nullptr;
    HObject* forum = facts.answers ? ExistingPersonalForum() : nullptr;
    HRecord* off = forum != nullptr ? AsRecord(forum->GetObject(names::kUnsubscribe)) : nullptr;
    if (off != nullptr) {
        if (off->GetOID() == 0 || off->GetDatabase() == nullptr) return nullptr;
        facts.offDatabase = off->GetDatabase();
        facts.offOID = off->GetOID();
        facts.offGathered = GatherSwitchedOff(off, facts.offPosts);
    }
    facts.changes = odb_changes::GetCount();
    facts.system = system;
    facts.loginUserID = loginUserID;
    facts.userID = userID;
    facts.valid = true;
    return &facts;
}

bool FollowsBox(FollowFacts& facts, uint32_t gid, uint32_t cid, uint32_t userID) {
    if (gid == 0 && cid == 0) return true;
    auto& decided = gid != 0 ? facts.groups : facts.categories;
    const uint32_t key = gid != 0 ? gid : cid;
    auto found = decided.find(key);
    if (found != decided.end()) return found->second;
    const bool follows = DecideBox(gid, cid, userID);
    decided.emplace(key, follows);
    return follows;
}

void CopyAccessToFolder(HObject* box) {
    HTarget* folder = FindHiddenFolder("Forum", box->GetOID());
    if (folder == nullptr) return;
    HProperties rights;
    SetArgsFromAccess(box, nullptr, &rights);
    for (HPosition pos = rights.GetHeadPosition(); pos != nullptr;) {
        HProperty* right = rights.GetNext(pos);
        // A closed box ("All" 0, or 0 for somebody) keeps its files closed.
        right->value.SetInt(right->value.GetInt() > 0 ? kFolderReadRight : 0);
    }
    SetAccessFromArgs(folder, nullptr, &rights);
}

int32_t SetBoxAccess(HObject* box, HProperties& request) {
    SetAccessFromArgs(box, nullptr, &request);
    CopyAccessToFolder(box);
    return 1;
}

}  // namespace

void SubscribeGroup(const HValue& gid) {
    SubscriptionList(names::kSubscribeGroups)->Add(HValue(gid.GetInt()));
}

void SubscribeCategory(const HValue& cid) {
    SubscriptionList(names::kSubscribeCategories)->Add(HValue(cid.GetInt()));
}

void UnsubscribeGroup(const HValue& gid) {
    SubscriptionList(names::kSubscribeGroups)->RemoveEqual(HValue(gid.GetInt()));
}

void UnsubscribeCategory(const HValue& cid) {
    SubscriptionList(names::kSubscribeCategories)->RemoveEqual(HValue(cid.GetInt()));
}

void SetSubscribedGroups(const uint32_t* gids, int32_t count) {
    SetList(names::kSubscribeGroups, gids, count);
}

void SetSubscribedCategories(const uint32_t* cids, int32_t count) {
    SetList(names::kSubscribeCategories, cids, count);
}

void UnsubscribeForumPost(uint32_t postID) {
    PersonalRecord(names::kUnsubscribe)->SetItem(postID, HValue(1));
}

void ResubscribeForumPost(uint32_t postID) {
    PersonalRecord(names::kUnsubscribe)->RemoveItem(postID);
}

bool IsForumMessageSubscribed(uint32_t messageID, uint32_t gid, uint32_t cid, uint32_t userID) {
    return IsForumPostSubscribed(messageID, gid, cid, userID) != 0;
}

int32_t IsForumPostSubscribed(uint32_t postID, uint32_t gid, uint32_t cid, uint32_t userID) {
    FollowFacts* facts = CurrentFollowFacts(userID);
    if (facts == nullptr) return DecidePost(postID, gid, cid, userID);
    if (!facts->answers || !FollowsBox(*facts, gid, cid, userID)) return 0;
    if (facts->offOID == 0) return 1;
    if (facts->offGathered) return facts->offPosts.count(postID) != 0 ? 0 : 1;
    // The ID was a record's when the facts were gathered, and stays so until
    // something is removed (which makes the facts stale).
    HPersist* off = facts->offDatabase->Load(facts->offOID);
    return IsSwitchedOff(static_cast<HRecord*>(off), postID) ? 0 : 1;
}

void MarkForumPostRead(uint32_t postID) {
    PersonalRecord(names::kRead)->SetItem(postID, RequestTimeValue());
}

HObject* GetForumReadMarks() { return PersonalRecord(names::kRead); }

int32_t SetGroupForumAccess(uint32_t gid, HProperties& request) {
    RequireAdministratorFromPage();
    return SetBoxAccess(GetForumBox(gid, 0), request);
}

int32_t SetForumAccess(uint32_t gid, uint32_t cid, HProperties& request) {
    if (cid == 0) return SetGroupForumAccess(gid, request);
    RequireAdministratorFromPage();
    return SetBoxAccess(GetForumBox(0, cid), request);
}

int32_t DeleteForumCategory(uint32_t cid) {
    RequireAdministratorFromPage();
    HMap* categories = AsMap(GetMessageRoot(0)->GetObject("Categories"));
    HTarget* category =
        categories != nullptr ? AsTarget(categories->Lookup(IntValue(cid))) : nullptr;
    if (category == nullptr) throw HQorinException(14814);
    for (const char* name : {"Members", "Groups"}) {
        if (HVector* list = AsVector(category->GetObject(name))) list->RemoveAll();
    }
    if (HCollection* users = AsCollection(category->GetRelationOfKind("Users", kMirrorKind))) {
        users->RemoveAll();
    }
    category->RemoveRelation("CategoryList");
    return 1;
}
