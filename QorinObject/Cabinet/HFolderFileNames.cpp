#include "QorinObject/Cabinet/HFolderFileNames.h"

#include "QorinObject/Cabinet/HFileList.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HChangeCount.h"
#include "odb/HPersist.h"

namespace {

// The member's display name as the name check compares it: "Subject", or
// "FileName" when "Subject" is empty, as C text.
std::string DisplayName(HObject* member) {
    const HValue& subject = member->GetValue("Subject");
    const char* shown =
        subject.IsEmpty() ? member->GetValue("FileName").GetText() : subject.GetText();
    return shown != nullptr ? shown : "";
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

bool HFolderFileNames::Contains(HObject* fileList, const char* name, uint32_t ownID) {
    if (name == nullptr) return false;
    if (!IsFor(fileList)) Read(fileList);
    const auto found = m_members.find(name);
    if (found == m_members.end()) return false;
    const Members& members = found->second;
    if (members.first != ownID) return true;
    for (uint32_t id : members.more) {
        if (id != ownID) return true;
    }
    return false;
}

void HFolderFileNames::Added(HObject* fileList, HObject* record) {
    if (!m_current || fileList == nullptr || record == nullptr) return;
    if (DatabaseOf(fileList) != m_database || fileList->GetOID() != m_listID) return;
    Enter(record);
    m_changes = odb_changes::GetCount();
}

void HFolderFileNames::Clear() {
    m_current = false;
    m_database = nullptr;
    m_listID = 0;
    m_members.clear();
}

bool HFolderFileNames::IsFor(HObject* fileList) const {
    return m_current && fileList != nullptr && m_changes == odb_changes::GetCount() &&
           DatabaseOf(fileList) == m_database && fileList->GetOID() == m_listID;
}

void HFolderFileNames::Read(HObject* fileList) {
    Clear();
    const uint64_t before = odb_changes::GetCount();
    // The walk of the list as the name check made it; a member that does not
    // load is left out there too.
    for (HObject* member : FileListMembers(fileList)) Enter(member);
    if (fileList == nullptr) return;
    m_database = DatabaseOf(fileList);
    m_listID = fileList->GetOID();
    m_changes = odb_changes::GetCount();
    // A list without an object ID cannot be told from another one; and a
    // read during which something changed may hold a name from before.
    m_current = m_database != nullptr && m_listID != 0 && m_changes == before;
}

void HFolderFileNames::Enter(HObject* member) {
    const uint32_t id = member->GetOID();
    const auto [at, added] = m_members.try_emplace(DisplayName(member), Members{id, {}});
    if (!added) at->second.more.push_back(id);
}
