#include "QorinObject/PersonalTools/HPersonalPrivateMessages.h"

#include <set>
#include <string>
#include <utility>

#include "QorinObject/Message/HMessageAlerts.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/Notify/HPrivateAlertStore.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "odb/HTimeStampMap.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"

namespace {

using WhatsNewMap = HBTreeMap<HTimeStampItem>;

// Kind of a folder's change map.
constexpr int32_t kMapKind = 4;
// Default and bounds of the row settings.
constexpr int32_t kDefaultRows = 5;
constexpr int32_t kMaxRows = 100;

int64_t g_loadCount = 0;

int32_t Seconds(const HValue& value) { return value.IsEmpty() ? 0 : value.GetInt(); }

bool IsSet(const HValue& value) { return !value.IsEmpty() && value.GetInt() != 0; }

// A row setting: 5 when empty, below 1 is 0, above 99 is 100.
int32_t RowSetting(HObject* topPage, const char* name) {
    const HValue& value = topPage->GetValue(name);
    if (value.IsEmpty()) return kDefaultRows;
    const int32_t rows = value.GetInt();
    if (rows < 1) return 0;
    return rows > 99 ? kMaxRows : rows;
}

// One merge source: a folder's change map walked lazily from its newest
// entry, with the values of the current entry's element.
struct HLastElement {
    WhatsNewMap* map = nullptr;
    HTimeStampItem* cursor = nullptr;
    HObject* element = nullptr;
    int32_t mtime = 0;
    HValue outTime;
    HValue deleteTime;

    // Loads the current entry's element; false when the map is exhausted.
    // An entry whose element cannot be loaded is passed over.
    bool Take() {
        element = nullptr;
        HBTreeNode<HTimeStampItem>* root = map->GetRoot();
        while (root != nullptr && root->SeekItem(map->GetReverse())) {
            cursor = root->StepForward(nullptr);
            if (cursor == nullptr) continue;
            const bool loaded = cursor->object != nullptr;
            HPersist* object = hbtree::FetchItemObject(cursor, map->GetDatabase());
            if (object == nullptr) continue;
            if (!loaded) ++g_loadCount;
            element = static_cast<HObject*>(object);
            mtime = Seconds(element->GetValue("MTime"));
            outTime = element->GetValue("OutTime");
            deleteTime = element->GetValue("DeleteTime");
            return true;
        }
        cursor = nullptr;
        return false;
    }
    // Drops the current element from memory when nothing else holds it.
    void Release() {
        if (cursor != nullptr) map->UnloadItemObject(cursor);
        element = nullptr;
    }
};

// The folder's "WhatsNew" map when it is a source (a target whose map has
// entries), positioned before its newest entry; null otherwise.
WhatsNewMap* ChangeMapOf(HObject* folder) {
    HTarget* target = AsTarget(folder);
    if (target == nullptr) return nullptr;
    auto* map = dynamic_cast<WhatsNewMap*>(target->GetRelationOfKind(myfolder_names::kWhatsNew,
                                                                     kMapKind));
    if (map == nullptr || map->GetCount() == 0) return nullptr;
    if (!map->LoadRoot() || map->GetRoot() == nullptr) return nullptr;
    if (!map->GetRoot()->FindKey(HValue::Empty, 0)) return nullptr;
    return map;
}

class SourceList {
public:
    // Adds the folder when it is a source; a map already walked by another
    // source is not added twice (both would share the map's one cursor).
    void AddFolderWhatsNew(HObject* folder) {
        WhatsNewMap* map = ChangeMapOf(folder);
        if (map == nullptr) return;
        for (const HLastElement& source : m_sources) {
            if (source.map == map) return;
        }
        HLastElement source;
        source.map = map;
        if (source.Take()) m_sources.push_back(source);
    }
    // The source with the greatest MTime; the earlier one on a tie.
    HLastElement* Newest() {
        HLastElement* best = nullptr;
        for (HLastElement& source : m_sources) {
            if (source.element == nullptr) continue;
            if (best == nullptr || source.mtime > best->mtime) best = &source;
        }
        return best;
    }
    bool IsEmpty() const { return m_sources.empty(); }

private:
    std::vector<HLastElement> m_sources;
};

void AddSources(SourceList& sources, HObject* cabinet) {
    HVector* subscribe = AsVector(cabinet->GetObject("Subscribe"));
    if (subscribe == nullptr) {
        sources.AddFolderWhatsNew(GetInboxFolder());
        sources.AddFolderWhatsNew(GetSentFolder());
        return;
    }
    HCollection* folders = AsCollection(cabinet->GetObject("Folders"));
    bool sent = false;
    for (int32_t i = 0; i < subscribe->GetCount(); ++i) {
        const HValue& value = subscribe->GetAt(i);
        if (value.GetType() == HValue::TYPE_INT) {
            if (folders != nullptr) sources.AddFolderWhatsNew(folders->Lookup(value.GetDWord()));
            continue;
        }
        const char* name = value.GetText();
        if (HStrCmpNoCase(name, "Inbox") == 0) {
            sources.AddFolderWhatsNew(GetInboxFolder());
        } else if (HStrCmpNoCase(name, "Unsent") == 0) {
            sources.AddFolderWhatsNew(GetUnsentFolder());
        } else if (HStrCmpNoCase(name, "Sent") == 0) {
            sent = true;
        }
    }
    // The Sent folder comes after all the others.
    if (sent) sources.AddFolderWhatsNew(GetSentFolder());
}

enum class Kind { kSkip, kMessage, kMail };

Kind Classify(HLastElement& source) {
    HObject* e = source.element;
    if (IsSentMailElement(e)) return Kind::kSkip;
    const HValue& atime = e->GetValue("ATime");
    const bool seenSince = !atime.IsEmpty() && Seconds(atime) >= source.mtime;
    if (IsSentMessageElement(e)) {
        // Nothing happened since sending, switched off, or looked at since.
        if (Seconds(e->GetValue("CTime")) == source.mtime) return Kind::kSkip;
        if (IsSet(e->GetValue("Unsubscribe")) || seenSince) return Kind::kSkip;
        return Kind::kMessage;
    }
    if (IsMessageElement(e)) {
        if (IsElementRead(e) == 0) return Kind::kMessage;
        if (IsSet(e->GetValue("Unsubscribe")) || IsMessageOut(e)) return Kind::kSkip;
        if (source.outTime.IsEmpty() && source.deleteTime.IsEmpty() && seenSince) {
            return Kind::kSkip;
        }
        return Kind::kMessage;
    }
    if (IsMailElement(e)) return IsElementRead(e) == 0 ? Kind::kMail : Kind::kSkip;
    return Kind::kSkip;
}

// A message element that names neither its pool file nor its writer gets
// the "MID" that its notification shows.
void FillMessageWriter(HObject* element) {
    if (!element->GetValue("DBID").IsEmpty() || !element->GetValue("MID").IsEmpty()) return;
    HObject* message = FindMessage(element->GetValue("EID").GetDWord(), 1);
    if (message == nullptr) return;
    const HValue& contents = element->GetValue("ContentsMTime");
    int32_t writer = 0;
    if ((IsElementRead(element) != 0 || IsSentMessageElement(element)) &&
        (contents.IsEmpty() || !(contents == element->GetValue("MTime")))) {
        writer = message->GetValue("MID").GetInt();
    }
    if (writer == 0) writer = message->GetValue("UID").GetInt();
    element->SetInt("MID", writer);
}

// The user's "Message" notifications are rewritten unless they already are
// exactly the listed messages (element ID and MTime each).
void SyncNotifications(const std::vector<std::pair<uint32_t, int32_t>>& listed,
                       const HDWordArray& ids, const HDWordArray& times) {
    bool same = ids.GetSize() == static_cast<int32_t>(listed.size());
    for (size_t i = 0; same && i < listed.size(); ++i) {
        bool found = false;
        for (int32_t j = 0; j < ids.GetSize() && !found; ++j) {
            found = ids[j] == listed[i].first &&
                    static_cast<int32_t>(times[j]) == listed[i].second;
        }
        same = found;
    }
    if (same) return;
    RemoveApplicationAlerts("Message");
    HObject* cabinet = GetPersonalCabinet();
    for (const auto& entry : listed) {
        if (HObject* element = LoadObjectByID(cabinet, entry.first)) {
            StoreMessageElementAlert(element);
        }
    }
}

}  // namespace

HPersonalPrivateMessages::HPersonalPrivateMessages() = default;
HPersonalPrivateMessages::~HPersonalPrivateMessages() = default;

void* HPersonalPrivateMessages::QueryType(int32_t type) {
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

int32_t HPersonalPrivateMessages::GetCount() { return static_cast<int32_t>(m_elements.size()); }

HIterator* HPersonalPrivateMessages::GetIterator() {
    if (!m_built) BuildPrivateTopList();
    m_position = 0;
    return this;
}

int32_t HPersonalPrivateMessages::HasNext() { return m_position < m_elements.size() ? 1 : 0; }

HObject* HPersonalPrivateMessages::GetNext() {
    if (m_position >= m_elements.size()) HTHROW(HInvalidArgumentException);
    const uint32_t id = m_elements[m_position++];
    return LoadObjectByID(GetPersonalCabinet(), id);
}

void HPersonalPrivateMessages::Clear() {
    m_elements.clear();
    m_position = 0;
    m_built = false;
}

int64_t HPersonalPrivateMessages::GetLoadCount() { return g_loadCount; }
void HPersonalPrivateMessages::ResetLoadCount() { g_loadCount = 0; }

void HPersonalPrivateMessages::BuildPrivateTopList() {
    Clear();
    m_built = true;
    if (LoginUserID() == 0) return;
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) return;

    int32_t messageRows = m_rowLimit;
    int32_t mailRows = m_rowLimit;
    if (m_rowLimit == -1) {
        messageRows = mailRows = kDefaultRows;
        if (HObject* topPage = personal->GetObject("TopPage")) {
            messageRows = RowSetting(topPage, "CabinetRows");
            mailRows = RowSetting(topPage, "MailRows");
        }
    }
    if (messageRows <= 0 && mailRows <= 0) return;

    HObject* cabinet = personal->GetObject("Cabinet");
    if (AsTarget(cabinet) == nullptr) return;
    SourceList sources;
    AddSources(sources, cabinet);
    if (sources.IsEmpty()) return;

    HDWordArray notifiedIDs;
    HDWordArray notifiedTimes;
    CollectApplicationAlertValues("Message", "EID", notifiedIDs, notifiedTimes);

    std::set<std::pair<std::string, uint32_t>> seenMessages;
    std::vector<std::pair<uint32_t, int32_t>> listedMessages;
    int32_t mails = 0;
    for (int32_t step = 0; step < kMaxSteps; ++step) {
        HLastElement* source = sources.Newest();
        if (source == nullptr) break;
        HObject* element = source->element;
        Kind kind = Classify(*source);
        if (kind == Kind::kMessage) {
            auto key = std::make_pair(std::string(element->GetValue("DBID").GetText()),
                                      element->GetValue("EID").GetDWord());
            if (!seenMessages.insert(key).second) kind = Kind::kSkip;
        }
        bool shown = false;
        if (kind == Kind::kMessage && static_cast<int32_t>(listedMessages.size()) < messageRows) {
            FillMessageWriter(element);
            listedMessages.emplace_back(element->GetOID(), source->mtime);
            shown = true;
        } else if (kind == Kind::kMail && mails < mailRows) {
            ++mails;
            shown = true;
        }
        if (shown) m_elements.push_back(element->GetOID());
        if (static_cast<int32_t>(m_elements.size()) >= messageRows + mailRows) break;
        if (!shown) source->Release();
        source->Take();
    }
    SyncNotifications(listedMessages, notifiedIDs, notifiedTimes);
}
