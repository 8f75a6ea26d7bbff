#include "QorinObject/Message/HForumOrder.h"

#include <unordered_map>
#include <unordered_set>

#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/Message/HForumBoxes.h"
#include "QorinObject/Message/HForumInt.h"
#include "QorinObject/Message/HMessageContents.h"
#include "QorinObject/Message/HMessageStore.h"
#include "odb/HBTreeMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTimeStampMap.h"

namespace {

using namespace message_int;

constexpr int32_t kMapKind = 4;
constexpr int32_t kBackLinkKind = 5;
// Stored update indexes are signed 32-bit: the last one that can be given.
constexpr int32_t kLastUpdateIndex = 2147483647;

HObject* ForumRoot() { return GetMessageRoot(0); }

HObject* PublicWhatsNew() {
    return GetOrCreateRelation(ForumRoot(), "PublicWhatsNew", kMapKind, "TopWhatsNew",
                               "TimeStampRelation");
}

HTarget* BoxOf(HObject* post) {
    HTarget* target = AsTarget(post);
    HTarget* box = target != nullptr ? AsTarget(target->GetRelationOfKind("BoxMessages", kBackLinkKind))
                                     : nullptr;
    if (box == nullptr) throw HServerException(501);
    return box;
}

bool IsDeniedRead(HObject* box) {
    HObject* access = box->GetObject("Access");
    return access != nullptr && access->GetValue("DenyRead").GetInt() != 0;
}

void AddUnder(HObject* relation, const HValue& key, HObject* post) {
    HMap* map = AsMap(relation);
    if (map == nullptr || map->Add(key, post) == 0) throw HServerException(101);
}

// What a walk over "PublicWhatsNew" decides about each box, remembered per
// box so that a long walk asks each box once.
class BoxFilter {
public:
    BoxFilter(bool checkAccess, bool vanishedOnly)
        : m_checkAccess(checkAccess), m_vanishedOnly(vanishedOnly) {
        m_reader = LoginUserID();
        if (vanishedOnly) {
            m_systemGroups = SystemCollection("Groups");
            m_categoryList = AsCollection(GetForumCategoryList());
        }
    }

    bool Counts(HTarget* box) {
        auto [it, added] = m_seen.try_emplace(box->GetOID(), false);
        if (added) it->second = Decide(box);
        return it->second;
    }

private:
    bool Decide(HTarget* box) {
        const uint32_t gid = box->GetValue("GID").GetDWord();
        const uint32_t cid = box->GetValue("CID").GetDWord();
        if (m_vanishedOnly && !IsVanished(gid, cid)) return false;
        if (!m_checkAccess) return true;
        if (IsDeniedRead(box)) return false;
        // A category the reader may not see keeps its posts out of his
        // forum-wide list too, not only out of the category's own page.
        return gid != 0 || cid == 0 || CanUserReadCategory(cid, m_reader);
    }

    bool IsVanished(uint32_t gid, uint32_t cid) {
        if (gid != 0) return m_systemGroups != nullptr && m_systemGroups->ContainsOID(gid) == 0;
        if (cid == 0) return false;
        return m_categoryList != nullptr && m_categoryList->ContainsOID(cid) == 0;
    }

    bool m_checkAccess;
    bool m_vanishedOnly;
    uint32_t m_reader = 0;
    HCollection* m_systemGroups = nullptr;
    HCollection* m_categoryList = nullptr;
    std::unordered_map<uint32_t, bool> m_seen;
};

using WhatsNewMap = HBTreeMap<HTimeStampItem>;

// Walks the entries of "PublicWhatsNew" in its current order, giving
// visit the map and each entry (its post not loaded unless it was before).
// visit answers false to stop.
template <typename Visit>
void WalkEntries(HObject* relation, Visit visit) {
    relation->SetValue("CanIterate", HValue(1));
    auto* map = dynamic_cast<WhatsNewMap*>(relation);
    if (map == nullptr || !map->LoadRoot() || map->GetRoot() == nullptr) return;
    HBTreeNode<HTimeStampItem>* root = map->GetRoot();
    if (!root->FindKey(HValue::Empty, 0)) return;
    const int32_t reverse = map->GetReverse();
    // At most one visit per entry, so a damaged tree cannot make it endless.
    int32_t guard = map->GetCount() + 1;
    while (guard-- > 0 && root->SeekItem(reverse)) {
        if (!visit(map, root->StepForward(nullptr))) break;
    }
}

// Visits the entry's post, loading it for the visit when it was not in
// memory and unloading it after, so that a walk over a large forum does not
// keep it. An entry whose post cannot be loaded is passed over (true).
template <typename Visit>
bool VisitPost(WhatsNewMap* map, HTimeStampItem* item, Visit visit) {
    const bool loadedHere = item->object == nullptr;
    HPersist* post = hbtree::FetchItemObject(item, map->GetDatabase());
    if (post == nullptr) return true;
    const bool go = visit(static_cast<HObject*>(post));
    if (loadedHere) map->UnloadItemObject(item);
    return go;
}

// Walks the posts of "PublicWhatsNew" in its current order (VisitPost for
// each). visit answers false to stop.
template <typename Visit>
void WalkPosts(HObject* relation, Visit visit) {
    WalkEntries(relation, [&](WhatsNewMap* map, HTimeStampItem* item) {
        return VisitPost(map, item, visit);
    });
}

// Whether the posts of the forum-wide list count for a BoxFilter, learnt a
// box at a time: a box's posts are the entries of its "Messages", the
// mirror of each post's "BoxMessages" link, so their object IDs answer for
// posts that are not loaded. A long walk thus reads each box's entries
// once instead of loading every post only to find its box.
class PostBoxIndex {
public:
    // The decision for the post of the ID when its box is indexed.
    const bool* Find(uint32_t postID) const {
        auto it = m_counts.find(postID);
        return it != m_counts.end() ? &it->second : nullptr;
    }
    // Notes every post of the box (once per box) with the box's decision.
    void AddBox(HObject* box, bool counts) {
        if (!m_boxes.insert(box->GetOID()).second) return;
        auto* posts = dynamic_cast<WhatsNewMap*>(AsTarget(box) != nullptr
                                                     ? AsTarget(box)->GetRelationOfKind("Messages", kMapKind)
                                                     : nullptr);
        if (posts == nullptr || !posts->LoadRoot() || posts->GetRoot() == nullptr) return;
        HBTreeNode<HTimeStampItem>* root = posts->GetRoot();
        if (!root->FindKey(HValue::Empty, 0)) return;
        int32_t guard = posts->GetCount() + 1;
        while (guard-- > 0 && root->SeekItem(posts->GetReverse())) {
            m_counts.try_emplace(root->StepForward(nullptr)->oid, counts);
        }
    }

private:
    std::unordered_set<uint32_t> m_boxes;
    std::unordered_map<uint32_t, bool> m_counts;
};

// Posts loaded by a counting walk before it starts reading whole boxes:
// the first pages stay as cheap as their few posts.
constexpr int64_t kLoadsBeforeBoxIndex = 64;

}  // namespace

HObject* GetForumUpdateRelation() {
    return GetOrCreateRelation(ForumRoot(), "Update", kMapKind, "Top", "DWordRelation");
}

void RaiseForumPost(HObject* post) {
    HTarget* target = AsTarget(post);
    if (target == nullptr) throw HServerException(501);
    HObject* root = ForumRoot();
    const HValue& stored = root->GetValue("UpdateIndex");
    const int32_t index = stored.GetType() == HValue::TYPE_INT ? stored.GetInt() : 0;
    // Checked before anything changes: a full index leaves the post as it was.
    if (index == kLastUpdateIndex) throw HServerException(101);
    const int32_t now = GetGeneralSystem()->GetRequestTime();
    target->SetTimeStamp("TimeStamp", now);
    target->SetTimeStamp("Version", now);
    target->RemoveRelation("Top");
    AddUnder(GetForumUpdateRelation(), HValue(index + 1), target);
    root->SetValue("UpdateIndex", HValue(index + 1));
}

void FileIntoBox(HObject* box, const HValue& key, HObject* post) {
    AddUnder(GetOrCreateRelation(box, "Messages", kMapKind, "BoxMessages", "TimeStampRelation"),
             key, post);
    GetOrCreateRelation(box, "WhatsNew", kMapKind, "BoxWhatsNew", "TimeStampRelation");
}

void AddToWhatsNew(HObject* post, const HValue& key, int32_t boxOnly) {
    HTarget* target = AsTarget(post);
    if (target == nullptr) throw HServerException(501);
    target->RemoveRelation("BoxWhatsNew");
    HObject* whatsNew = BoxOf(target)->GetRelationOfKind("WhatsNew", kMapKind);
    if (whatsNew == nullptr) throw HServerException(501);
    AddUnder(whatsNew, key, target);
    if (boxOnly != 0) return;
    target->RemoveRelation("TopWhatsNew");
    AddUnder(PublicWhatsNew(), key, target);
}

int32_t GetPublicWhatsNewPage(int32_t start, int32_t rows, int32_t* previous, int32_t* next,
                              int32_t checkAccess, int32_t vanishedOnly) {
    if (checkAccess != 0) RequireLoginUserID();
    int32_t before = -1;
    int32_t after = -1;
    if (previous != nullptr) *previous = -1;
    if (next != nullptr) *next = -1;
    if (rows < 1) return 1;
    if (start < 0) start = 0;
    HObject* relation = PublicWhatsNew();
    if (AsMap(relation) == nullptr) return 0;
    BoxFilter filter(checkAccess != 0, vanishedOnly != 0);
    // 64-bit: start + rows of a page near the end of the int range.
    const int64_t stop = static_cast<int64_t>(start) + rows;
    int64_t count = 0;
    int64_t loads = 0;
    PostBoxIndex index;
    WalkEntries(relation, [&](WhatsNewMap* map, HTimeStampItem* item) {
        const bool* known = item->object == nullptr ? index.Find(item->oid) : nullptr;
        bool counts = known != nullptr && *known;
        if (known == nullptr) {
            bool loaded = false;
            VisitPost(map, item, [&](HObject* post) {
                HTarget* box = BoxOf(post);
                counts = filter.Counts(box);
                if (++loads > kLoadsBeforeBoxIndex) index.AddBox(box, counts);
                loaded = true;
                return true;
            });
            if (!loaded) return true;
        }
        if (!counts) return true;
        ++count;
        return count <= stop;
    });
    if (count == 0) return 1;
    if (start < rows) {
        before = start > 0 ? 0 : -1;
    } else if (count > start - rows) {
        before = start - rows;
    } else {
        before = count < rows ? 0 : static_cast<int32_t>(count - rows);
    }
    after = count > stop ? static_cast<int32_t>(stop) : -1;
    if (previous != nullptr) *previous = before;
    if (next != nullptr) *next = after;
    return 1;
}

int32_t GetPublicWhatsNewNeighbours(uint32_t postID, int32_t* previous, int32_t* next,
                                    int32_t skip) {
    RequireLoginUserID();
    if (skip != 0) return 0;
    if (previous != nullptr) *previous = -1;
    if (next != nullptr) *next = -1;
    HObject* relation = PublicWhatsNew();
    if (AsMap(relation) == nullptr) return 0;
    BoxFilter filter(true, false);
    bool found = false;
    WalkPosts(relation, [&](HObject* post) {
        const uint32_t id = post->GetOID();
        const bool readable = filter.Counts(BoxOf(post));
        if (id == postID) {
            found = true;
            return true;
        }
        if (!readable) return true;
        if (!found) {
            if (previous != nullptr) *previous = static_cast<int32_t>(id);
            return true;
        }
        if (next != nullptr) *next = static_cast<int32_t>(id);
        return false;
    });
    return 1;
}

int32_t MoveForumPost(uint32_t postID, uint32_t gid, uint32_t cid, int32_t skipAccessCheck) {
    // Moving posts is the forum administrator's work. Once that is settled
    // the attachments are the module's own files in its hidden folders,
    // which a page could not reach through the cabinet's page checks.
    if (IsFromPage()) {
        GetGeneralSystem()->RequireAdministrator();
        skipAccessCheck = 1;
    }
    HTarget* post = AsTarget(FindMessage(postID, 0));
    if (post == nullptr) throw HServerException(501);
    if (post->GetRelationOfKind("BoxMessages", kBackLinkKind) == nullptr ||
        post->GetRelationOfKind("BoxWhatsNew", kBackLinkKind) == nullptr) {
        throw HServerException(501);
    }
    post->RemoveRelation("BoxMessages");
    post->RemoveRelation("BoxWhatsNew");
    const HValue key(post->GetValue("MTime"));
    HObject* box = GetForumBox(gid, cid);
    FileIntoBox(box, key, post);
    AddToWhatsNew(post, key, 1);
    HTarget* folder = nullptr;
    auto moveHidden = [&](const HValue& fileID) {
        const uint32_t id = fileID.GetDWord();
        if (id == 0 || !IsFileInHiddenFolder(id)) return;
        if (folder == nullptr) folder = GetForumBoxFileFolder(box);
        MoveCabinetFile(id, folder->GetOID(), skipAccessCheck != 0);
    };
    if (HVector* files = AsVector(post->GetObject("FileIDs"))) {
        for (int32_t i = 0; i < files->GetCount(); ++i) moveHidden(files->GetAt(i));
    }
    HObject* followSet = post->GetObject("Follows");
    HCollection* follows = AsCollection(followSet);
    if (follows != nullptr && follows->GetCount() > 0) {
        followSet->SetValue("CanIterate", HValue(1));
        HIterator* walk = follows->GetIterator();
        while (walk != nullptr && walk->HasNext()) {
            if (HObject* follow = walk->GetNext()) moveHidden(follow->GetValue("FileID"));
        }
    }
    return 1;
}

int32_t MoveForumPosts(uint32_t gid, uint32_t cid, const uint32_t* postIDs, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (MoveForumPost(postIDs[i], gid, cid, 1) == 0) return 0;
    }
    return 1;
}
