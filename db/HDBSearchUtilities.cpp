/*
 * Provides helpers for database searches: a sorted list of texts, a look-up of users by name, and
 * access to an item's text in a stored record. The text list is a vector kept in byte order, with
 * LowerBound giving both the insertion place and the membership test. ReadStoredItemText relies on
 * ReadStoredDBRecordItems to check the class and read the fields before it looks for an item.
 */
#include "db/HDBSearchUtilities.h"

#include <cstring>
#include <string_view>

#include "db/HDBValueGetter.h"
#include "db/HDBValueSearchConditions.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HStoredRecord.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

// Answers the first index whose text is not less than the given one, or the size if there is none.
// With "a", "c", "e", both "d" and "e" give 2. The text must not be null; the callers check that.
size_t HDBStringBinarySearchTree::LowerBound(const char* text) const {
    size_t low = 0, high = m_texts.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (std::strcmp(m_texts[mid].GetText(), text) < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

bool HDBStringBinarySearchTree::Add(const char* text) {
    if (text == nullptr) return false;
    const size_t at = LowerBound(text);
    // Without m_unique an equal text is inserted in front of those already there.
    if (m_unique && at < m_texts.size() && std::strcmp(m_texts[at].GetText(), text) == 0) {
        return false;
    }
    DBNewOrThrow([&] {
        m_texts.insert(m_texts.begin() + static_cast<std::ptrdiff_t>(at), HString(text));
        return true;
    });
    return true;
}

bool HDBStringBinarySearchTree::Contains(const char* text) const {
    if (text == nullptr) return false;
    const size_t at = LowerBound(text);
    return at < m_texts.size() && std::strcmp(m_texts[at].GetText(), text) == 0;
}

// The index is a position in sorted order, so a later Add can shift it.
const char* HDBStringBinarySearchTree::GetAt(int32_t index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_texts[static_cast<size_t>(index)].GetText();
}

// Scans the users in turn and answers the first match; null also covers a missing user list.
HObject* HDBUserTable::FindUserByName(const char* name) {
    if (name == nullptr) return nullptr;
    HObject* users = GetGeneralSystem()->GetObject("Users");
    HCollection* list = AsCollection(users);
    if (list == nullptr) return nullptr;
    const std::string_view wanted(name);
    for (HIterator* it = list->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* user = it->GetNext();
        if (user == nullptr) continue;
        HString userName(user->GetValue("Name").GetText());
        if (dbtext::Equals({userName.GetText(), static_cast<size_t>(userName.GetLength())},
                           wanted)) {
            return user;
        }
    }
    return nullptr;
}

HDBUserTable& GetDBUserTable() {
    // Built on the first call and shared by all callers.
    static HDBUserTable table;
    return table;
}

bool ReadStoredDBRecordItems(HStoredRecord& record) {
    // A database record reads as HRecord reads (its class adds no data).
    return record.IsClass("DBRecord") && record.ReadFields(true, nullptr, nullptr);
}

bool ReadStoredItemText(HStoredRecord& record, uint32_t fid, const char** text, int32_t* length) {
    *text = nullptr;
    *length = 0;
    if (!ReadStoredDBRecordItems(record)) return false;
    int32_t type = 0;
    const char* bytes = nullptr;
    int32_t stored = 0;
    const bool found = record.FindItem(fid, &type, &bytes, &stored);
    std::string_view value;
    // A missing item is not rejected here: found is passed on and DBStoredValueText decides. An
    // empty value answers true with null text and length 0.
    if (!DBStoredValueText(found, type, bytes, stored, &value)) return false;
    // GetText() ends at the loaded string's first null byte.
    if (!value.empty()) {
        *length = static_cast<int32_t>(::strnlen(value.data(), value.size()));
        *text = value.data();
    }
    return true;
}
