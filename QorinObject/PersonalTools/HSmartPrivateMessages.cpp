/*
 * Merges the change sources of the subscribed folders into a vector of element IDs and hands the
 * elements out, with the object serving as its own iterator. GetIterator triggers BuildList on
 * first use; GetNext turns one ID at a time back into an object through the personal cabinet. All
 * callers share one read position, so a second GetIterator restarts a walk still under way.
 */
#include "QorinObject/PersonalTools/HSmartPrivateMessages.h"

#include <new>
#include <set>
#include <string>
#include <utility>

#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/PersonalTools/internal/HFolderChangeSources.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HValue.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"

namespace {

using folder_changes::Classify;
using folder_changes::HLastElement;
using folder_changes::Kind;
using folder_changes::SourceList;

// The local date of an element's last change ("MTime", its "CTime" when
// that is empty); the unset date when neither converts.
HDate ChangeDate(HObject* element) {
    const HValue* stamp = &element->GetValue("MTime");
    if (stamp->IsEmpty()) stamp = &element->GetValue("CTime");
    HDateTime when;
    if (stamp->IsEmpty() || !when.SetFromTimeT(stamp->GetInt())) return HDate();
    return when.date;
}

}  // namespace

HSmartPrivateMessages::HSmartPrivateMessages() = default;
HSmartPrivateMessages::~HSmartPrivateMessages() = default;

void* HSmartPrivateMessages::QueryType(int32_t type) {
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

HIterator* HSmartPrivateMessages::GetIterator() {
    if (!m_built) BuildList();
    m_position = 0;
    return this;
}

int32_t HSmartPrivateMessages::HasNext() { return m_position < m_elements.size() ? 1 : 0; }

HObject* HSmartPrivateMessages::GetNext() {
    if (m_position >= m_elements.size()) HTHROW(HInvalidArgumentException);
    // The position moves on before the load, so after a null answer the next call goes on with the
    // following ID.
    const uint32_t id = m_elements[m_position++];
    return LoadObjectByID(GetPersonalCabinet(), id);
}

void HSmartPrivateMessages::Clear() {
    m_elements.clear();
    m_position = 0;
    m_built = false;
}

void HSmartPrivateMessages::BuildList() {
    Clear();
    // Set ahead of the early returns: an empty result counts as built too, and later GetIterator
    // calls do not try again until Clear.
    m_built = true;
    if (LoginUserID() == 0) return;
    HDate cutOff = GetGeneralSystem()->GetRequestDateTime().date;
    // For a request on the 15th this ends at the 8th; a message changed on the 8th still passes,
    // one from the 7th does not.
    for (int32_t i = 0; i < kDays; ++i) cutOff.PrevDay();
    // Message elements are resolved against the private messages.
    GetMessages(1);

    SourceList sources(nullptr);
    try {
        folder_changes::AddSubscribedSources(sources, GetPersonalCabinet());
    } catch (const std::bad_alloc&) {
        HTHROW(HBadAllocException);
    }
    if (sources.IsEmpty()) return;

    std::set<std::pair<std::string, uint32_t>> seenMessages;
    // Skipped elements use up steps as well, so the merge can end with fewer than kMaxElements
    // entries while sources still have more.
    for (int32_t step = 0; step < kMaxSteps; ++step) {
        HLastElement* source = sources.Newest();
        if (source == nullptr) break;
        HObject* element = source->element;
        // Only messages: a mobile list shows no mails, received or sent.
        bool shown = Classify(*source) == Kind::kMessage;
        if (shown) {
            auto key = std::make_pair(std::string(element->GetValue("DBID").GetText()),
                                      element->GetValue("EID").GetDWord());
            // One message can turn up in several folders. Its first, newest appearance enters the
            // set; for a repeat, insert reports false and the date is not read.
            shown = seenMessages.insert(key).second && !(ChangeDate(element) < cutOff);
        }
        if (shown) {
            m_elements.push_back(element->GetOID());
            if (static_cast<int32_t>(m_elements.size()) >= kMaxElements) break;
        } else {
            source->Release();
        }
        source->Take();
    }
}
