#include "QorinObject/Mail/HMailHistory.h"

#include <cstring>

#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/Mail/internal/HMailLogicSupport.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "maillib/SmtpMessage.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"

using namespace mail_detail;

namespace {

HCollection* CollectionOf(HObject* object) {
    return object != nullptr ? static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION))
                             : nullptr;
}

HMap* MapOf(HObject* object) {
    return object != nullptr ? static_cast<HMap*>(object->QueryType(HTYPE_MAP)) : nullptr;
}

HObject* ElementsOf(HObject* record) {
    return GetOrCreateRelation(record, "Elements", 3, "Histories", "Relation");
}

// A record found without create: no "Elements" collection is 501, an empty
// one drops the key and answers null.
HObject* CheckedRecord(HObject* record, const HString& key) {
    auto* target = static_cast<HTarget*>(record->QueryType(HTYPE_TARGET));
    HObject* relation = target != nullptr ? target->GetRelationOfKind("Elements", 3) : nullptr;
    HCollection* elements = CollectionOf(relation);
    if (elements == nullptr) throw HServerException(501);
    if (elements->GetCount() > 0) return record;
    HMap* map = MapOf(GetMailHistories());
    HValue value;
    value.SetString(key);
    if (map != nullptr) map->RemoveKey(value);
    return nullptr;
}

// An address is one line of text; CR, LF (or an embedded NUL cutting it)
// would make a key no mail carries.
bool IsUsableAddress(const char* address) {
    if (address == nullptr || *address == '\0') return false;
    return std::strpbrk(address, "\r\n") == nullptr;
}

// The element with the oldest "CTime" (ties: the lower object ID).
HObject* OldestElement(HCollection* elements) {
    HObject* oldest = nullptr;
    int32_t oldestTime = 0;
    HIterator* it = elements->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* element = it->GetNext();
        if (element == nullptr) continue;
        const int32_t time = element->GetValue("CTime").GetInt();
        if (oldest == nullptr || time < oldestTime ||
            (time == oldestTime && element->GetOID() < oldest->GetOID())) {
            oldest = element;
            oldestTime = time;
        }
    }
    return oldest;
}

}  // namespace

HObject* GetMailHistories() {
    return GetOrCreateChild(GetPersonalMailSettings(), "Histories", 7, "UniqueStringMap");
}

HObject* GetMailHistory(const char* address, bool create) {
    if (!IsUsableAddress(address)) return nullptr;
    HObject* mapObject = GetMailHistories();
    HMap* map = MapOf(mapObject);
    if (map == nullptr) throw HServerException(501);
    HValue key;
    key.SetCString(address);
    HObject* record = map->Lookup(key);
    if (record == nullptr) {
        if (!create) return nullptr;
        HDatabase* database = static_cast<HPersist*>(mapObject)->GetDatabase();
        record = database->CreateObject("Object");
        if (record == nullptr) throw HServerException(101);
        record->SetString("Mail", address);
        record->SetInt("CTime", RequestTime());
        record->SetInt("MTime", RequestTime());
        if (map->Add(key, record) == 0) throw HServerException(101);
        return record;
    }
    if (create) return record;
    return CheckedRecord(record, HString(address));
}

HObject* GetMailHistoryByID(uint32_t oid) {
    HObject* mapObject = GetMailHistories();
    HDatabase* database = static_cast<HPersist*>(mapObject)->GetDatabase();
    if (oid == 0 || database == nullptr || !database->ContainsOID(oid)) return nullptr;
    HObject* record = database->Load(oid);
    if (record == nullptr || record->QueryType(HTYPE_TARGET) == nullptr) return nullptr;
    if (record == nullptr) return nullptr;
    const HString key(record->GetValue("Mail").GetText());
    // Only a record this user's map holds under its address counts.
    HMap* map = MapOf(mapObject);
    HValue value;
    value.SetString(key);
    if (key.IsEmpty() || map == nullptr || map->Lookup(value) != record) return nullptr;
    return CheckedRecord(record, key);
}

int32_t AddMailHistory(const char* address, HObject* element) {
    if (element == nullptr) return 0;
    HObject* record = GetMailHistory(address, true);
    if (record == nullptr) return 0;
    HCollection* elements = CollectionOf(ElementsOf(record));
    GetOrCreateRelation(element, "Histories", 3, "Elements", "Relation");
    if (elements == nullptr) throw HServerException(501);
    elements->Add(element);
    while (elements->GetCount() > kMaxMailHistoryElements) {
        HObject* oldest = OldestElement(elements);
        if (oldest == nullptr || elements->RemoveByOID(oldest->GetOID()) == 0) break;
    }
    record->SetInt("MTime", RequestTime());
    return 1;
}

int32_t AddMailHistories(HObject* element) {
    if (element == nullptr) return 0;
    const HString type(element->GetValue("ElementType").GetText());
    const char* fields[3] = {nullptr, nullptr, nullptr};
    if (type.CompareNoCase("Mail", -1) == 0) {
        if (element->GetValue("Read").GetInt() == 0) return 0;
        fields[0] = "From";
    } else if (type.CompareNoCase("SentMail", -1) == 0) {
        fields[0] = "To";
        fields[1] = "CC";
        fields[2] = "BCC";
    } else {
        return 0;
    }
    HStringList addresses;
    for (const char* field : fields) {
        if (field == nullptr) continue;
        const HString text(element->GetValue(field).GetText());
        if (!text.IsEmpty()) SmtpParseHeaderWords(text.GetText(), &addresses, 0, 1);
    }
    if (addresses.GetCount() == 0) return 0;
    for (HPosition pos = addresses.GetHeadPosition(); pos != nullptr;) {
        AddMailHistory(addresses.GetNext(pos).GetText(), element);
    }
    return 1;
}

void PurgeMailHistories() {
    HObject* mapObject = GetMailHistories();
    HMap* map = MapOf(mapObject);
    if (map == nullptr) return;
    HValue flag;
    flag.SetInt(1);
    mapObject->SetValue("CanIterate", flag);
    // The keys to drop are gathered first and removed after the walk, so
    // removing never disturbs the walk's position.
    HStringList emptied;
    HIterator* it = map->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* record = it->GetNext();
        auto* target =
            record != nullptr ? static_cast<HTarget*>(record->QueryType(HTYPE_TARGET)) : nullptr;
        if (target == nullptr) continue;
        HCollection* elements = CollectionOf(target->GetRelationOfKind("Elements", 3));
        if (elements == nullptr || elements->GetCount() == 0) {
            emptied.AddTailChars(record->GetValue("Mail").GetText());
        }
    }
    for (HPosition pos = emptied.GetHeadPosition(); pos != nullptr;) {
        HValue key;
        key.SetString(emptied.GetNext(pos));
        map->RemoveKey(key);
    }
}
