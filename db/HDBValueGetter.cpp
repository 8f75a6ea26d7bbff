/*
 * Reads the values search conditions test, either from a loaded record or straight from its stored
 * bytes. A field getter is built from two parts, one that picks the record and one that picks the
 * field, and takes the field's ID once; GetValue then looks that ID up in the picked record.
 * GetStoredText is the shortcut without a loaded record: true means the text is final, false sends
 * the caller to GetValue. Card, file and related-record lookups go through process-wide service
 * slots, and the factory at the end owns the getters it makes.
 */
#include "db/HDBValueGetter.h"

#include <algorithm>
#include <cstdio>
#include <typeinfo>

#include "VESKTools/HException.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBHelpers.h"
#include "db/HDBDatabase.h"
#include "db/HDBValueText.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HStoredRecord.h"

namespace {

HPersist* AsPersist(HObject* object) {
    return object != nullptr ? static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST)) : nullptr;
}

// 0 stands for "no ID": a null object and one without a persistent part both give it, and the
// getters treat a field ID of 0 as nothing to read.
uint32_t OIDOf(HObject* object) {
    HPersist* persist = AsPersist(object);
    return persist != nullptr ? persist->GetOID() : 0;
}

// A valid lookup relation of a Relation field, else null: the related
// database must exist and be readable (judged by the field-relation code).
HObject* ValidLookupRelation(HObject* field) {
    auto* definition = dynamic_cast<HDBField*>(field);
    if (definition == nullptr) return nullptr;
    HObject* relation = definition->GetLookupRelation();
    HDBLaterServices& services = GetDBLaterServices();
    // With the slot still unfilled, a relation counts as invalid. The getter's constructor asks
    // only once, so a getter made that early keeps yielding the empty value.
    if (relation == nullptr || !services.relatedInner) return nullptr;
    return services.relatedInner(relation) != nullptr ? relation : nullptr;
}

}  // namespace

void ThrowDBOutOfMemory() { HTHROW(HToolsException, 2); }

HDBApplicationServices& GetDBApplicationServices() {
    // Allocated on first use and never deleted, so modules can fill slots during static
    // initialisation and the slots still exist while other statics are destroyed at exit.
    static HDBApplicationServices* services = new HDBApplicationServices();
    return *services;
}

const HValue& GetDBHiddenItem(HObject* record, HObject* field) {
    HObject* hidden = record != nullptr ? record->GetObject("Hidden1") : nullptr;
    const uint32_t fid = OIDOf(field);
    if (hidden == nullptr || fid == 0) return HValue::Empty;
    // An HRecord keys its items by the numeric ID; another kind of object is asked by the ID's
    // decimal text, so ID 57 becomes "57". The longest, 4294967295, needs 11 bytes with its
    // terminator.
    if (HRecord* items = AsRecord(hidden)) return items->GetItem(fid);
    char name[16];
    std::snprintf(name, sizeof name, "%u", fid);
    return hidden->GetValue(name);
}

// --- Field getters. ------------------------------------------------------------------

HObject* HDBFieldValueGetter::RelationRecordGetter::Get(HObject* record) {
    HDBApplicationServices& services = GetDBApplicationServices();
    if (record == nullptr || !services.relatedRecord) return nullptr;
    return services.relatedRecord(m_inner, m_relation, record);
}

HDBFieldValueGetter::RelationFieldGetter::RelationFieldGetter(HObject* field)
    : FieldGetter(field) {
    auto* definition = dynamic_cast<HDBField*>(field);
    m_related = definition != nullptr ? definition->GetRelatedField() : nullptr;
}

HDBFieldValueGetter::HDBFieldValueGetter(HObject* field) : m_ownField(field) {
    if (field == nullptr) return;
    if (DBFieldTypeOf(field) != HDBFieldDefs::kRelation) {
        m_recordGetter = std::make_unique<RecordGetter>();
        m_fieldGetter = std::make_unique<FieldGetter>(field);
        m_fid = OIDOf(field);
        return;
    }
    // Returning early leaves both parts null and m_fid 0, the state that the read methods below
    // answer with an empty value.
    HObject* relation = ValidLookupRelation(field);
    if (relation == nullptr) return;
    m_recordGetter = std::make_unique<RelationRecordGetter>(GetDBInnerOf(field), relation);
    m_fieldGetter = std::make_unique<RelationFieldGetter>(field);
    // The ID is the related field's, not the relation field's, because the item is looked up in
    // the related record. It needs m_fieldGetter to be set first.
    m_fid = OIDOf(m_fieldGetter->Get());
}

HObject* HDBFieldValueGetter::GetRecord(HObject* record) {
    return m_recordGetter ? m_recordGetter->Get(record) : nullptr;
}

HObject* HDBFieldValueGetter::GetField() { return m_fieldGetter ? m_fieldGetter->Get() : nullptr; }

bool HDBValueGetter::GetStoredText(const HStoredRecord&, std::string_view*) { return false; }

// The view points into bytes without a copy, so it lasts no longer than that buffer.
bool DBStoredValueText(bool found, int32_t type, const char* bytes, int32_t length,
                       std::string_view* text) {
    *text = {};
    // A missing item is a final answer, the empty text, hence true and not false.
    if (!found || type == HValue::TYPE_EMPTY) return true;
    if (type != HValue::TYPE_STRING) return false;
    // The loaded string is empty when its first byte is null, else it keeps
    // every stored byte.
    if (bytes != nullptr && length > 0 && bytes[0] != 0) {
        *text = std::string_view(bytes, static_cast<size_t>(length));
    }
    return true;
}

bool HDBFieldValueGetter::GetStoredText(const HStoredRecord& record, std::string_view* text) {
    // Subclasses inherit this method but may override GetValue, as the application getter does to
    // return a name instead of the stored ID. Only the exact class may answer from the bytes.
    if (typeid(*this) != typeid(HDBFieldValueGetter)) return false;
    // No record getter (a relation without its lookup) and no field ID:
    // the empty value.
    if (!m_recordGetter || m_fid == 0) {
        *text = {};
        return true;
    }
    // A relation's value lies in another record, whose bytes are not the ones passed in.
    if (typeid(*m_recordGetter) != typeid(RecordGetter)) return false;
    int32_t type = 0;
    const char* bytes = nullptr;
    int32_t length = 0;
    const bool found = record.FindItem(m_fid, &type, &bytes, &length);
    return DBStoredValueText(found, type, bytes, length, text);
}

const HValue& HDBFieldValueGetter::GetValue(HObject* record) {
    HRecord* items = AsRecord(GetRecord(record));
    if (items == nullptr || m_fid == 0) return HValue::Empty;
    return items->GetItem(m_fid);
}

// The item holds only an object ID, which is exchanged here for a display text. The result lives
// in m_text, so the next call that finds a text overwrites it.
const HValue& HDBApplicationValueGetter::GetValue(HObject* record) {
    const HValue& item = HDBFieldValueGetter::GetValue(record);
    const uint32_t id = item.GetDWord();
    if (item.IsEmpty() || id == 0) return HValue::Empty;
    HDBApplicationServices& services = GetDBApplicationServices();
    switch (DBFieldTypeOf(GetField())) {
        case HDBFieldDefs::kAppAddress: {
            HString name;
            bool readable = true;
            // The slot is tested first because calling an empty std::function throws. An
            // unreadable card ends like a missing one, as the empty value.
            if (!services.findCard || !services.findCard(id, &name, &readable) || !readable) break;
            m_text.SetString(name);
            return m_text;
        }
        case HDBFieldDefs::kAppFile: {
            HString subject, fileName;
            bool removed = false, readable = true;
            if (!services.findFile ||
                !services.findFile(id, &subject, &fileName, &removed, &readable) || removed ||
                !readable) {
                break;
            }
            m_text.SetString(subject.IsEmpty() ? fileName : subject);
            return m_text;
        }
        default:
            break;
    }
    return HValue::Empty;
}

const HValue& HDBRecordInfoGetter::GetValue(HObject* record) {
    static const char* const kNames[] = {nullptr,    "RNumber",  "CTime",
                                         "Creater",  "MTime",    "Modifier",
                                         "LatestCommentTime"};
    // The bounds match kNames, whose entry 0 is only a filler; a new name needs the upper bound
    // raised too.
    if (record == nullptr || m_code < 1 || m_code > 6) return HValue::Empty;
    return record->GetValue(kNames[m_code]);
}

bool HDBRecordInfoGetter::GetStoredText(const HStoredRecord& record, std::string_view* text) {
    if (typeid(*this) != typeid(HDBRecordInfoGetter)) return false;
    const char* name = m_code == 3 ? "Creater" : m_code == 5 ? "Modifier" : nullptr;
    if (name == nullptr) return false;
    int32_t type = 0;
    const char* bytes = nullptr;
    int32_t length = 0;
    const HStoredRecord::Found found = record.FindProperty(name, &type, &bytes, &length);
    // Unknown differs from not found: the first falls back to GetValue, the second gives the empty
    // text.
    if (found == HStoredRecord::Found::kUnknown) return false;
    return DBStoredValueText(found == HStoredRecord::Found::kYes, type, bytes, length, text);
}

// The pointer refers to m_alias and holds until the next call that reads an alias. For a relation,
// both the record and the "Alias" setting are the related ones.
const char* HDBURLValueGetter::GetAliasText(HObject* record) {
    if (!UsesAlias()) return "";
    m_alias = GetDBHiddenItem(GetRecord(record), GetField()).GetText();
    return m_alias.GetText();
}

bool HDBURLValueGetter::UsesAlias() {
    HObject* field = GetField();
    return field != nullptr && field->GetValue("Alias").GetInt() != 0;
}

bool HDBURLValueGetter::OpensOtherWindow() {
    HObject* field = GetField();
    return field != nullptr && field->GetValue("OtherWindow").GetInt() != 0;
}

// --- The factory. --------------------------------------------------------------------

HDBValueGetterFactory::~HDBValueGetterFactory() {
    for (HDBValueGetter* getter : m_getters) delete getter;
}

template <class T, class... A>
T* HDBValueGetterFactory::Keep(A&&... args) {
    // Capacity goes 16, 32, 64 and so on. If the reserve or the new runs out of memory, the list
    // keeps its getters and the caller gets HToolsException 2.
    return DBNewOrThrow([&]() -> T* {
        // Room first, growing geometrically, so the push cannot throw once
        // the getter exists.
        if (m_getters.size() == m_getters.capacity()) {
            m_getters.reserve(m_getters.empty() ? 16 : m_getters.size() * 2);
        }
        T* getter = new T(std::forward<A>(args)...);
        m_getters.push_back(getter);
        return getter;
    });
}

HDBRecordInfoGetter* HDBValueGetterFactory::CreateRecordInfoGetter(int32_t code) {
    return Keep<HDBRecordInfoGetter>(code);
}
HDBFieldValueGetter* HDBValueGetterFactory::CreateFieldGetter(HObject* field) {
    return Keep<HDBFieldValueGetter>(field);
}
HDBURLValueGetter* HDBValueGetterFactory::CreateURLGetter(HObject* field) {
    return Keep<HDBURLValueGetter>(field);
}
HDBNumberingValueGetter* HDBValueGetterFactory::CreateNumberingGetter(HObject* field) {
    return Keep<HDBNumberingValueGetter>(field);
}
HDBCalculateValueGetter* HDBValueGetterFactory::CreateCalculateGetter(HObject* field) {
    return Keep<HDBCalculateValueGetter>(field);
}
HDBApplicationValueGetter* HDBValueGetterFactory::CreateApplicationGetter(HObject* field) {
    return Keep<HDBApplicationValueGetter>(field);
}

bool HDBValueGetterFactory::DeleteGetter(HDBValueGetter* getter) {
    // The pointer is compared by address and not dereferenced until found, so one this factory
    // does not hold just gives false.
    auto it = std::find(m_getters.begin(), m_getters.end(), getter);
    if (getter == nullptr || it == m_getters.end()) return false;
    m_getters.erase(it);
    delete getter;
    return true;
}

HDBValueGetterFactory& GetDBValueGetterFactory() {
    // Destroyed at exit together with the getters still listed, so borrowed pointers must not be
    // used after that.
    static HDBValueGetterFactory factory;
    return factory;
}
