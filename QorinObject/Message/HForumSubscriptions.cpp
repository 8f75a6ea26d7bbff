#include "QorinObject/Message/HForumSubscriptions.h"

#include <cstdlib>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Message/HForumBoxes.h"
#include "QorinObject/Message/HForumInt.h"
#include "QorinObject/Message/HMessageStore.h"
#include "VESKTools/HItems.h"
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
    HCollection* users = SystemCollection("Users");
    HTarget* user = users != nullptr ? AsTarget(users->Lookup(userID)) : nullptr;
    if (user == nullptr) return 0;
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) return 0;
    HObject* forum = personal->GetObject(names::kPersonalForum);
    if (gid != 0) {
        HCollection* groups = AsCollection(user->GetRelationOfKind("Groups", kMirrorKind));
        if (groups != nullptr && groups->ContainsOID(gid) == 0 &&
            !Subscribed(forum, names::kSubscribeGroups, gid)) {
            return 0;
        }
    } else if (cid != 0) {
        HCollection* listed = AsCollection(GetForumCategoryList());
        if (listed != nullptr && listed->ContainsOID(cid) != 0 &&
            !CanUserReadCategory(cid, userID) &&
            !Subscribed(forum, names::kSubscribeCategories, cid)) {
            return 0;
        }
    }
    HRecord* off = forum != nullptr ? AsRecord(forum->GetObject(names::kUnsubscribe)) : nullptr;
    if (off != nullptr && !off->GetItem(postID).IsEmpty()) return 0;
    return 1;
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
