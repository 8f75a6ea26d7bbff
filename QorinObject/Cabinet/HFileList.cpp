#include "QorinObject/Cabinet/HFileList.h"

#include <algorithm>
#include <new>
#include <string>

#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HDatabase.h"
#include "odb/HObjectRegister.h"

static HObjectRegister<HFileList> s_registerFileList("FileList");

namespace {

std::string TextOf(HObject* object, const char* name) {
    const char* text = object->GetValue(name).GetText();
    return text == nullptr ? std::string() : std::string(text);
}

bool Blank(HObject* object, const char* name) {
    const HValue& value = object->GetValue(name);
    if (value.IsEmpty()) return true;
    const char* text = value.GetText();
    return text == nullptr || text[0] == '\0';
}

int32_t StampOf(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

// Shift_JIS-aware, ASCII case ignored; equal prefixes: the shorter first.
int32_t CompareText(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) {
        return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
    }
    return HMbsCompareNoCase(a.data(), b.data(), static_cast<int32_t>(a.size()),
                             static_cast<int32_t>(b.size()));
}

}  // namespace

HFileList::HFileList(HDatabase* database) : HRelationList(database) {}

HFileList::~HFileList() = default;

const char* HFileList::GetClassName() { return "FileList"; }

int32_t HFileList::SortKeyOf(const char* word) {
    if (word == nullptr) return kSubject;
    if (HStrCmpNoCase(word, "Subject") == 0) return kSubject;
    if (HStrCmpNoCase(word, "FileName") == 0) return kFileName;
    if (HStrCmpNoCase(word, "User") == 0) return kUser;
    if (HStrCmpNoCase(word, "TimeStamp") == 0) return kTimeStamp;
    if (HStrCmpNoCase(word, "Size") == 0) return kSize;
    return kSubject;
}

void HFileList::SetValue(const char* name, const HValue& value) {
    if (name != nullptr && HStrCmpNoCase(name, "Sort") == 0) {
        const int32_t key = SortKeyOf(value.GetText());
        if (key != m_key) {
            m_key = key;
            m_sorted = false;
        }
        return;
    }
    HRelationList::SetValue(name, value);
}

void HFileList::BuildAndSort() {
    if (m_sorted) return;
    m_sorted = true;
    if (!m_built) {
        m_built = true;
        const int32_t count = GetCount();
        if (count <= 0) return;
        try {
            m_entries.reserve(static_cast<size_t>(count));
            for (HPosition pos = GetItems().GetHeadPosition(); pos != nullptr;) {
                HCollectionItem* item = GetItems().GetNext(pos);
                HPersist* member = LoadMember(item);
                if (member == nullptr) continue;
                Entry entry;
                entry.oid = member->GetOID();
                entry.subject = TextOf(member, Blank(member, "Subject") ? "FileName" : "Subject");
                entry.fileName = TextOf(member, "FileName");
                const bool modified = !Blank(member, "MTime");
                entry.user = TextOf(member, modified ? "Modifier" : "Creator");
                entry.timeStamp = StampOf(member->GetValue(modified ? "MTime" : "CTime"));
                entry.size = member->GetValue("Size").GetInt();
                m_entries.push_back(std::move(entry));
            }
            m_order.reserve(m_entries.size());
            for (const Entry& entry : m_entries) m_order.push_back(&entry);
        } catch (const std::bad_alloc&) {
            m_entries.clear();
            m_order.clear();
            throw HToolsException(2);
        }
    }
    switch (m_key) {
        case kFileName:
            std::sort(m_order.begin(), m_order.end(), [](const Entry* a, const Entry* b) {
                return CompareText(a->fileName, b->fileName) < 0;
            });
            break;
        case kUser:
            std::sort(m_order.begin(), m_order.end(), [](const Entry* a, const Entry* b) {
                return CompareText(a->user, b->user) < 0;
            });
            break;
        case kTimeStamp:
            std::sort(m_order.begin(), m_order.end(),
                      [](const Entry* a, const Entry* b) { return a->timeStamp < b->timeStamp; });
            break;
        case kSize:
            std::sort(m_order.begin(), m_order.end(),
                      [](const Entry* a, const Entry* b) { return a->size < b->size; });
            break;
        default:
            std::sort(m_order.begin(), m_order.end(), [](const Entry* a, const Entry* b) {
                return CompareText(a->subject, b->subject) < 0;
            });
            break;
    }
}

HIterator* HFileList::GetIterator() {
    BuildAndSort();
    const int32_t count = static_cast<int32_t>(m_order.size());
    m_cursor = GetReverse() != 0 ? count - 1 : 0;
    return static_cast<HIterator*>(this);
}

int32_t HFileList::HasNext() {
    if (GetReverse() != 0) return m_cursor >= 0 ? 1 : 0;
    return m_cursor < static_cast<int32_t>(m_order.size()) ? 1 : 0;
}

HObject* HFileList::GetNext() {
    const int32_t count = static_cast<int32_t>(m_order.size());
    if (m_cursor < 0 || m_cursor >= count) return nullptr;
    const uint32_t oid = m_order[static_cast<size_t>(m_cursor)]->oid;
    m_cursor += GetReverse() != 0 ? -1 : 1;
    return GetDatabase()->Load(oid);
}

std::vector<HObject*> FileListMembers(HObject* list) {
    std::vector<HObject*> members;
    auto* container = dynamic_cast<HContainerList*>(list);
    if (container == nullptr || container->GetDatabase() == nullptr) return members;
    HPersistItems<HCollectionItem>& items = container->GetItems();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        HCollectionItem* item = items.GetNext(pos);
        if (HPersist* member = container->GetDatabase()->Load(item->oid)) members.push_back(member);
    }
    return members;
}
