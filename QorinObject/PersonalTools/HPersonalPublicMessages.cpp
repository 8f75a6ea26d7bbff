#include "QorinObject/PersonalTools/HPersonalPublicMessages.h"

#include <vector>

#include "QorinObject/Message/HForumBoxes.h"
#include "QorinObject/Message/HMessageStore.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "odb/HTimeStampMap.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"

namespace {

using WhatsNewMap = HBTreeMap<HTimeStampItem>;

constexpr int32_t kMapKind = 4;
constexpr int32_t kMirrorKind = 3;
constexpr int32_t kDefaultRows = 5;

int64_t g_loadCount = 0;

int32_t Seconds(const HValue& value) { return value.IsEmpty() ? 0 : value.GetInt(); }

// One merge source: a board's change map walked lazily from its newest
// entry.
struct HLastMessage {
    uint32_t gid = 0;
    uint32_t cid = 0;
    WhatsNewMap* map = nullptr;
    HTimeStampItem* cursor = nullptr;
    HObject* message = nullptr;

    bool Take() {
        message = nullptr;
        HBTreeNode<HTimeStampItem>* root = map->GetRoot();
        while (root != nullptr && root->SeekItem(map->GetReverse())) {
            cursor = root->StepForward(nullptr);
            if (cursor == nullptr) continue;
            const bool loaded = cursor->object != nullptr;
            HPersist* object = hbtree::FetchItemObject(cursor, map->GetDatabase());
            if (object == nullptr) continue;
            if (!loaded) ++g_loadCount;
            message = static_cast<HObject*>(object);
            return true;
        }
        cursor = nullptr;
        return false;
    }
    void Release() {
        if (cursor != nullptr) map->UnloadItemObject(cursor);
        message = nullptr;
    }
};

// The activity a source's current post stands for.
struct Candidate {
    HObject* object = nullptr;  // the post, or its last follow-up
    int32_t writer = 0;
    int32_t kind = 0;  // 1 new post, 2 follow-up, 3 changed contents
    int32_t time = 0;
    HLastMessage* source = nullptr;
};

Candidate MakeCandidate(HLastMessage& source) {
    Candidate c;
    c.source = &source;
    HObject* message = source.message;
    c.object = message;
    HObject* follow = message->GetObject("LastFollow");
    const HValue& contents = message->GetValue("ContentsMTime");
    const bool contentsChanged = !contents.IsEmpty() && contents == message->GetValue("MTime");
    if (follow != nullptr && !contentsChanged) {
        c.object = follow;
        c.writer = follow->GetValue("UID").GetInt();
        c.kind = 2;
        c.time = Seconds(follow->GetValue("CTime"));
    } else if (follow != nullptr || !contents.IsEmpty()) {
        c.writer = message->GetValue("ContentsMID").GetInt();
        c.kind = 3;
        c.time = Seconds(contents);
    } else {
        c.writer = message->GetValue("UID").GetInt();
        c.kind = 1;
        c.time = Seconds(message->GetValue("CTime"));
    }
    return c;
}

class SourceList {
public:
    // The board of (gid, cid) becomes a source when it exists, is a target
    // whose "Access" does not deny reading and has entries in "WhatsNew";
    // never twice.
    void AddForumWhatsNew(uint32_t gid, uint32_t cid) {
        HTarget* board = AsTarget(FindForumBox(gid, cid));
        if (board == nullptr) return;
        HObject* access = board->GetObject("Access");
        if (access != nullptr && access->GetValue("DenyRead").GetInt() != 0) return;
        auto* map = dynamic_cast<WhatsNewMap*>(board->GetRelationOfKind("WhatsNew", kMapKind));
        if (map == nullptr || map->GetCount() == 0) return;
        for (const HLastMessage& source : m_sources) {
            if (source.map == map) return;
        }
        map->SetValue("CanIterate", HValue(1));
        if (!map->LoadRoot() || map->GetRoot() == nullptr) return;
        if (!map->GetRoot()->FindKey(HValue::Empty, 0)) return;
        HLastMessage source;
        source.gid = gid;
        source.cid = cid;
        source.map = map;
        if (source.Take()) m_sources.push_back(source);
    }
    bool IsEmpty() const { return m_sources.empty(); }
    std::vector<HLastMessage>& Sources() { return m_sources; }

private:
    std::vector<HLastMessage> m_sources;
};

bool Contains(HVector* list, uint32_t id) {
    return list != nullptr && list->Contains(HValue(static_cast<int32_t>(id)));
}

void AddSources(SourceList& sources, HTarget* user, HObject* forum) {
    const uint32_t userID = user->GetOID();
    HVector* subscribedGroups = forum != nullptr ? AsVector(forum->GetObject("SubscribeGroups"))
                                                 : nullptr;
    HVector* subscribedCategories =
        forum != nullptr ? AsVector(forum->GetObject("SubscribeCategories")) : nullptr;
    sources.AddForumWhatsNew(0, 0);
    // The user's groups; a subscribed one comes with the subscriptions.
    if (HCollection* groups = AsCollection(user->GetRelationOfKind("Groups", kMirrorKind))) {
        std::vector<uint32_t> ids;
        HIterator* it = groups->GetIterator();
        while (it != nullptr && it->HasNext()) {
            if (HObject* group = it->GetNext()) ids.push_back(group->GetOID());
        }
        for (uint32_t gid : ids) {
            if (!Contains(subscribedGroups, gid)) sources.AddForumWhatsNew(gid, 0);
        }
    }
    // The categories the user belongs to.
    std::vector<uint32_t> categories;
    if (HCollection* list = AsCollection(GetForumCategoryList())) {
        HIterator* it = list->GetIterator();
        while (it != nullptr && it->HasNext()) {
            if (HObject* category = it->GetNext()) categories.push_back(category->GetOID());
        }
    }
    for (uint32_t cid : categories) {
        if (CanUserReadCategory(cid, userID)) sources.AddForumWhatsNew(0, cid);
    }
    for (int32_t i = 0; subscribedGroups != nullptr && i < subscribedGroups->GetCount(); ++i) {
        const uint32_t gid = subscribedGroups->GetAt(i).GetDWord();
        if (IsExistingGroup(gid)) sources.AddForumWhatsNew(gid, 0);
    }
    for (int32_t i = 0; subscribedCategories != nullptr && i < subscribedCategories->GetCount();
         ++i) {
        const uint32_t cid = subscribedCategories->GetAt(i).GetDWord();
        if (IsForumCategoryListed(cid) && !CanUserReadCategory(cid, userID)) {
            sources.AddForumWhatsNew(0, cid);
        }
    }
}

bool HasRecordItem(HRecord* record, uint32_t id) {
    return record != nullptr && record->HasItem(id) != 0;
}

}  // namespace

HPersonalPublicMessages::HPersonalPublicMessages() = default;
HPersonalPublicMessages::~HPersonalPublicMessages() = default;

void* HPersonalPublicMessages::QueryType(int32_t type) {
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

void HPersonalPublicMessages::SetValue(const char* name, const HValue& value) {
    if (name != nullptr && HStrCmpNoCase(name, "Rows") == 0) m_rowLimit = value.GetInt();
}

void HPersonalPublicMessages::SetInt(const char* name, int32_t value) {
    SetValue(name, HValue(value));
}

int32_t HPersonalPublicMessages::GetCount() { return static_cast<int32_t>(m_messages.size()); }

HIterator* HPersonalPublicMessages::GetIterator() {
    if (!m_built) BuildPublicTopList();
    m_position = 0;
    return this;
}

int32_t HPersonalPublicMessages::HasNext() { return m_position < m_messages.size() ? 1 : 0; }

HObject* HPersonalPublicMessages::GetNext() {
    if (m_position >= m_messages.size()) HTHROW(HInvalidArgumentException);
    return FindMessage(m_messages[m_position++], 0);
}

void HPersonalPublicMessages::Clear() {
    m_messages.clear();
    m_position = 0;
    m_built = false;
}

int64_t HPersonalPublicMessages::GetLoadCount() { return g_loadCount; }
void HPersonalPublicMessages::ResetLoadCount() { g_loadCount = 0; }

void HPersonalPublicMessages::BuildPublicTopList() {
    Clear();
    m_built = true;
    HTarget* user = LoginUserID() != 0 ? GetGeneralSystem()->GetLoginUser() : nullptr;
    if (user == nullptr) return;
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    HObject* topPage = personal != nullptr ? personal->GetObject("TopPage") : nullptr;
    int32_t limit = m_rowLimit;
    if (limit == -1 && topPage != nullptr && !topPage->GetValue("ForumRows").IsEmpty()) {
        limit = topPage->GetValue("ForumRows").GetInt();
        if (limit < 1) return;
        if (limit > 99) limit = 100;
    }
    if (limit == -1) limit = kDefaultRows;

    HObject* forum = personal != nullptr ? personal->GetObject("Forum") : nullptr;
    SourceList sources;
    try {
        AddSources(sources, user, forum);
    } catch (const HServerException&) {
        // An installation without a forum database: nothing to list.
        return;
    }
    if (sources.IsEmpty()) return;
    HRecord* unsubscribed = forum != nullptr ? AsRecord(forum->GetObject("Unsubscribe")) : nullptr;
    HRecord* reads = forum != nullptr ? AsRecord(forum->GetObject("Read")) : nullptr;
    const int32_t now = GetGeneralSystem()->GetRequestTime();
    const int32_t loginID = static_cast<int32_t>(user->GetOID());

    for (int32_t step = 0; step < kMaxSteps; ++step) {
        Candidate best;
        for (HLastMessage& source : sources.Sources()) {
            if (source.message == nullptr) continue;
            Candidate c = MakeCandidate(source);
            if (best.source == nullptr || c.time > best.time ||
                (c.time == best.time && c.object->GetOID() > best.object->GetOID())) {
                best = c;
            }
        }
        if (best.source == nullptr) break;
        HObject* message = best.source->message;
        const uint32_t id = message->GetOID();
        const HValue& mtime = message->GetValue("MTime");
        const bool shown =
            best.kind >= 1 && best.kind <= 3 && best.writer != loginID &&
            !HasRecordItem(unsubscribed, id) &&
            (!HasRecordItem(reads, id) || Seconds(reads->GetItem(id)) < best.time) &&
            (mtime.IsEmpty() || Seconds(mtime) >= now - kMaxAgeSeconds);
        if (shown) {
            m_messages.push_back(id);
            message->SetValue("GID", HValue(static_cast<int32_t>(best.source->gid)));
            message->SetValue("FID", HValue(static_cast<int32_t>(best.source->cid)));
            // A limit of 0 or less set through "Rows" still lists one post.
            if (static_cast<int32_t>(m_messages.size()) >= limit) break;
        } else {
            best.source->Release();
        }
        best.source->Take();
    }
}
