/*
 * Lists the login user's newest messages and mails from the subscribed sources and hands them out
 * as a collection that is its own iterator. GetIterator builds the list on first use and rewinds
 * it; only element IDs are kept, and GetNext loads each object when asked. The build takes
 * elements newest first until the rows are full, then brings the stored "Message" notifications in
 * line with the listed messages. The result stays until Clear, and all walks over one object share
 * a single position.
 */
#include "QorinObject/PersonalTools/HPersonalPrivateMessages.h"

#include <set>
#include <string>
#include <utility>

#include "QorinObject/Message/HMessageAlerts.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/Notify/HPrivateAlertStore.h"
#include "QorinObject/PersonalTools/internal/HFolderChangeSources.h"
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

using folder_changes::Classify;
using folder_changes::HLastElement;
using folder_changes::Kind;
using folder_changes::SourceList;

// Default and bounds of the row settings.
constexpr int32_t kDefaultRows = 5;
constexpr int32_t kMaxRows = 100;

// Shared by all lists and handed by address to the SourceList of each build; Clear leaves it
// alone, only ResetLoadCount sets it back.
int64_t g_loadCount = 0;

// A row setting: 5 when empty, below 1 is 0, above 99 is 100.
int32_t RowSetting(HObject* topPage, const char* name) {
    const HValue& value = topPage->GetValue(name);
    if (value.IsEmpty()) return kDefaultRows;
    const int32_t rows = value.GetInt();
    // So -3 gives 0, 42 stays 42 and 250 becomes 100. A result of 0 switches that kind of row off.
    if (rows < 1) return 0;
    return rows > 99 ? kMaxRows : rows;
}

// A message element that names neither its pool file nor its writer gets
// the "MID" that its notification shows.
void FillMessageWriter(HObject* element) {
    if (!element->GetValue("DBID").IsEmpty() || !element->GetValue("MID").IsEmpty()) return;
    HObject* message = FindMessage(element->GetValue("EID").GetDWord(), 1);
    if (message == nullptr) return;
    const HValue& contents = element->GetValue("ContentsMTime");
    int32_t writer = 0;
    // The message's "MID" counts only for a read or sent element whose "ContentsMTime" is empty or
    // differs from "MTime". With 100 and 160 a read element takes "MID"; with 100 in both it takes
    // "UID", as it also does when "MID" is 0.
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
    // Order does not matter: listed (7, 100), (9, 120) equals stored (9, 120), (7, 100), but a new
    // time of 130 for 7 causes a rewrite. An empty list against stored entries differs in size, so
    // those are removed.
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
    // The cast is needed because a void pointer loses the type: the caller must get the address of
    // the HCollection part, and the class is an HIterator as well.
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
    // Walking past the end raises an exception, so callers ask HasNext before each step.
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
    // Set before the early returns, so that an empty result is kept too and not built again by the
    // next GetIterator.
    m_built = true;
    if (LoginUserID() == 0) return;
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) return;

    int32_t messageRows = m_rowLimit;
    int32_t mailRows = m_rowLimit;
    // -1 means the user's own settings, or 5 rows each without a "TopPage"; any other limit
    // applies to messages and mails alike.
    if (m_rowLimit == -1) {
        messageRows = mailRows = kDefaultRows;
        if (HObject* topPage = personal->GetObject("TopPage")) {
            messageRows = RowSetting(topPage, "CabinetRows");
            mailRows = RowSetting(topPage, "MailRows");
        }
    }
    // This and the other early returns skip SyncNotifications, so the stored notifications stay as
    // they are.
    if (messageRows <= 0 && mailRows <= 0) return;

    HObject* cabinet = personal->GetObject("Cabinet");
    if (AsTarget(cabinet) == nullptr) return;
    SourceList sources(&g_loadCount);
    folder_changes::AddSubscribedSources(sources, cabinet);
    if (sources.IsEmpty()) return;

    HDWordArray notifiedIDs;
    HDWordArray notifiedTimes;
    CollectApplicationAlertValues("Message", "EID", notifiedIDs, notifiedTimes);

    std::set<std::pair<std::string, uint32_t>> seenMessages;
    std::vector<std::pair<uint32_t, int32_t>> listedMessages;
    int32_t mails = 0;
    // The bound ends the walk even when skipped elements keep the rows from filling.
    for (int32_t step = 0; step < kMaxSteps; ++step) {
        HLastElement* source = sources.Newest();
        if (source == nullptr) break;
        HObject* element = source->element;
        Kind kind = Classify(*source);
        if (kind == Kind::kMessage) {
            auto key = std::make_pair(std::string(element->GetValue("DBID").GetText()),
                                      element->GetValue("EID").GetDWord());
            // The same message can turn up as several elements; as the walk runs from new to old,
            // the newest one is kept and later ones are skipped.
            if (!seenMessages.insert(key).second) kind = Kind::kSkip;
        }
        bool shown = false;
        // A full kind does not end the walk: with 5 message and 2 mail rows, a sixth message is
        // passed over while older mails can still fill their rows.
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
        // Only elements that were not listed are released, and this must come before Take moves
        // the source on.
        if (!shown) source->Release();
        source->Take();
    }
    // Compares against the notifications collected before the walk, using the element IDs and
    // source times recorded for the listed messages; mails play no part.
    SyncNotifications(listedMessages, notifiedIDs, notifiedTimes);
}
