#include "QorinObject/Cabinet/HFolderFileNames.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "QorinObject/Cabinet/HFileList.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HChangeCount.h"
#include "odb/HDatabase.h"
#include "odb/HPersist.h"

namespace {

constexpr size_t kFirstSlots = 64;

bool g_oneHash = false;

// The member's display name as the name check compares it: "Subject", or
// "FileName" when "Subject" is empty, as C text.
const char* DisplayName(HObject* member) {
    const HValue& subject = member->GetValue("Subject");
    const char* shown =
        subject.IsEmpty() ? member->GetValue("FileName").GetText() : subject.GetText();
    return shown != nullptr ? shown : "";
}

uint32_t HashOf(const char* name, size_t length) {
    if (g_oneHash) return 1;
    const uint64_t h = std::hash<std::string_view>()(std::string_view(name, length));
    const uint32_t folded = static_cast<uint32_t>(h ^ (h >> 32));
    return folded != 0 ? folded : 1;
}

HDatabase* DatabaseOf(HObject* object) {
    auto* persist = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    return persist != nullptr ? persist->GetDatabase() : nullptr;
}

}  // namespace

HFolderFileNames& HFolderFileNames::Instance() {
    static HFolderFileNames index;
    return index;
}

void HFolderFileNames::SetOneHashForTesting(bool on) {
    g_oneHash = on;
    Instance().Clear();
}

bool HFolderFileNames::Contains(HObject* fileList, const char* name, uint32_t ownID) {
    if (name == nullptr) return false;
    if (!IsFor(fileList)) Read(fileList);
    const size_t length = std::strlen(name);
    bool known = m_complete;
    const Slot* slot = known ? Find(name, length, HashOf(name, length), &known) : nullptr;
    if (!known) {
        // Names that could not be kept or compared: the walk answers.
        m_current = false;
        return WalkContains(fileList, name, ownID);
    }
    if (slot == nullptr || slot->hash == 0) return false;
    if (slot->first != ownID) return true;
    const auto more = m_more.find(slot->first);
    if (more == m_more.end()) return false;
    for (uint32_t id : more->second) {
        if (id != ownID) return true;
    }
    return false;
}

void HFolderFileNames::Added(HObject* fileList, HObject* record) {
    if (!m_current || fileList == nullptr || record == nullptr) return;
    if (DatabaseOf(fileList) != m_database || fileList->GetOID() != m_listID) return;
    if (!Enter(record)) {
        Clear();
        return;
    }
    m_changes = odb_changes::GetCount();
}

void HFolderFileNames::Clear() {
    m_current = false;
    m_complete = false;
    m_database = nullptr;
    m_listID = 0;
    m_slots.clear();
    m_used = 0;
    m_more.clear();
}

bool HFolderFileNames::IsFor(HObject* fileList) const {
    return m_current && fileList != nullptr && m_changes == odb_changes::GetCount() &&
           DatabaseOf(fileList) == m_database && fileList->GetOID() == m_listID;
}

void HFolderFileNames::Read(HObject* fileList) {
    Clear();
    if (fileList == nullptr) return;
    m_database = DatabaseOf(fileList);
    m_listID = fileList->GetOID();
    // Names are compared again through their members' IDs in the list's
    // database: a list of none is walked for each question.
    if (m_database == nullptr) return;
    const uint64_t before = odb_changes::GetCount();
    // The walk of the list as the name check made it; a member that does not
    // load is left out there too.
    bool known = true;
    for (HObject* member : FileListMembers(fileList)) {
        if (known) known = Enter(member);
    }
    m_changes = odb_changes::GetCount();
    m_complete = known;
    // A list without an object ID cannot be told from another one; and a
    // read during which something changed may hold a name from before: such
    // a read answers the question it was made for only.
    m_current = known && m_listID != 0 && m_changes == before;
}

bool HFolderFileNames::WalkContains(HObject* fileList, const char* name, uint32_t ownID) {
    for (HObject* member : FileListMembers(fileList)) {
        if (member->GetOID() != ownID && std::strcmp(DisplayName(member), name) == 0) return true;
    }
    return false;
}

HFolderFileNames::Slot* HFolderFileNames::Find(const char* name, size_t length, uint32_t hash,
                                               bool* known) {
    *known = true;
    if (m_slots.empty()) return nullptr;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (slot.hash == 0) return &slot;
        if (slot.hash != hash) continue;
        HPersist* member = m_database->Load(slot.first);
        if (member == nullptr) {
            *known = false;
            return nullptr;
        }
        const char* shown = DisplayName(member);
        if (std::strlen(shown) == length && std::memcmp(shown, name, length) == 0) return &slot;
    }
}

bool HFolderFileNames::Enter(HObject* member) {
    if ((m_used + 1) * 2 > m_slots.size()) Grow();
    // A copy: reading another member's name may reuse the buffer that a
    // computed value is answered in.
    const std::string name = DisplayName(member);
    const uint32_t hash = HashOf(name.data(), name.size());
    bool known = true;
    Slot* slot = Find(name.data(), name.size(), hash, &known);
    if (!known) return false;
    const uint32_t id = member->GetOID();
    if (slot->hash != 0) {
        m_more[slot->first].push_back(id);
        return true;
    }
    *slot = Slot{hash, id};
    ++m_used;
    return true;
}

void HFolderFileNames::Grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? kFirstSlots : old.size() * 2, Slot{0, 0});
    const size_t mask = m_slots.size() - 1;
    // Every slot holds a name of its own: each goes to the first free slot
    // from its home without comparing names.
    for (const Slot& slot : old) {
        if (slot.hash == 0) continue;
        size_t i = slot.hash & mask;
        while (m_slots[i].hash != 0) i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}
