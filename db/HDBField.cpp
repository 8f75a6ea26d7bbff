/*
 * Implements one field definition of a database: its type and permitted type changes, access
 * checks, index upkeep, file extension rules and the way to its lookup source. Both setters funnel
 * a changed "Type" through TypeChanged, which keeps the cached code and the type-name list in step
 * with the stored text. Index additions, updates and the related database are reached through the
 * table from GetDBLaterServices, whose entries are tested before use because other code fills
 * them. Removal from the index works directly on the "Index" map.
 */
#include "db/HDBField.h"

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefs.h"
#include "db/HDBHelpers.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectRegister.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

static HObjectRegister<HDBFields> s_registerFields("DBFields");
static HObjectRegister<HDBField> s_registerField("DBField");

namespace {

// The types a field of each type may be changed to, in the order offered
// (-1 ends a row). AppAddress, AppFile and unknown names offer nothing.
constexpr int32_t kTypeCount = HDBFieldDefs::kCount;
// The row number is the field's present type code. Seven columns are just enough for the longest
// rows, Radio and Select with six codes and the end mark. A longer row needs a wider array, and a
// row without -1 would run on into the zero padding, which reads as String.
constexpr int8_t kChangeable[kTypeCount][7] = {
    {0, 1, 2, 3, 12, -1},      // String
    {1, -1},                   // Text
    {0, 1, 2, -1},             // Number
    {0, 1, 3, 12, -1},         // URL
    {4, -1},                   // Boolean
    {0, 1, 3, 5, 6, 12, -1},   // Radio
    {0, 1, 3, 5, 6, 12, -1},   // Select
    {0, 1, 7, -1},             // User
    {0, 1, 8, -1},             // Date
    {0, 1, 9, -1},             // Time
    {0, 1, 10, -1},            // DateTime
    {11, -1},                  // File
    {0, 1, 3, 12, -1},         // Image
    {0, 1, 2, 13, -1},         // Calc
    {0, 1, 14, -1},            // Numbering
    {0, 1, 15, -1},            // TimeSpan
    {0, 1, 16, -1},            // TimeCalc
    {17, -1},                  // Relation
    {-1},                      // AppAddress
    {-1},                      // AppFile
};

bool IsTypeName(const char* name) { return name != nullptr && HStrCmpNoCase(name, "Type") == 0; }

}  // namespace

HDBFields::~HDBFields() = default;

const char* HDBFields::GetClassName() { return "DBFields"; }

HDBField::~HDBField() = default;

const char* HDBField::GetClassName() { return "DBField"; }

int32_t HDBField::TypeFromName(const char* name) { return HDBFieldDefs::TypeFromName(name); }

const char* HDBField::TypeName(int32_t code) { return HDBFieldDefs::NameOf(code); }

void HDBField::SetValue(const char* name, const HValue& value) {
    if (!IsTypeName(name)) {
        HTarget::SetValue(name, value);
        return;
    }
    if (IsStoredType(value)) return;
    HTarget::SetValue(name, value);
    TypeChanged();
}

void HDBField::SetString(const char* name, const char* text) {
    if (!IsTypeName(name)) {
        HTarget::SetString(name, text);
        return;
    }
    // Null text is compared as an empty string, so clearing an already empty string "Type" writes
    // nothing.
    HValue value;
    value.SetCString(text != nullptr ? text : "");
    if (IsStoredType(value)) return;
    HTarget::SetString(name, text);
    TypeChanged();
}

bool HDBField::IsStoredType(const HValue& value) {
    // An unchanged type writes nothing: the field stays unmodified.
    const HValue& stored = HTarget::GetValue("Type");
    // The kinds are compared before the contents, so a missing type and an empty string type count
    // as different.
    return stored.GetType() == value.GetType() && stored.Compare(value) == 0;
}

// Reads the type back from the target instead of taking the caller's argument, so the cache
// follows what is really stored. It must run after the write.
void HDBField::TypeChanged() {
    m_type = TypeFromName(HTarget::GetValue("Type").GetText());
    RebuildTypeNames();
}

HObject* HDBField::GetObject(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "ChangableTypes") == 0) {
        // The field keeps ownership of the list and refills the same object, so a pointer from an
        // earlier request shows the new names.
        RebuildTypeNames();
        return m_typeNames.get();
    }
    if (name != nullptr && HStrCmpNoCase(name, "LookupField") == 0) return GetRelatedField();
    return HTarget::GetObject(name);
}

// Parses the stored name itself and does not rely on m_type. An unknown type leaves the list
// empty; a Calc field gets "String", "Text", "Number" and "Calc".
void HDBField::RebuildTypeNames() {
    if (m_typeNames == nullptr) m_typeNames = std::make_unique<HValues>(GetDatabase());
    m_typeNames->RemoveAll();
    const int32_t type = TypeFromName(HTarget::GetValue("Type").GetText());
    if (type < 0 || type >= kTypeCount) return;
    for (const int8_t* code = kChangeable[type]; *code >= 0; ++code) {
        m_typeNames->Add(HValue(HDBFieldDefs::NameOf(*code)));
    }
}

int32_t HDBField::GetType() {
    // Here -1 means both "not parsed yet" and "unknown name". Once a code is known, only
    // TypeChanged replaces it.
    if (m_type == -1) m_type = TypeFromName(HTarget::GetValue("Type").GetText());
    return m_type;
}

int32_t HDBField::IsNecessary() { return HTarget::GetValue("Necessary").GetInt(); }

bool HDBField::CanRead() {
    HDBAccess* list = FindDBAccessChild(this, "Access");
    return list == nullptr || list->IsDenied(1) == 0;
}

bool HDBField::CanWrite() {
    HDBAccess* list = FindDBAccessChild(this, "Access");
    return list == nullptr || list->IsDenied(2) == 0;
}

int32_t HDBField::IsIndexed() {
    const int32_t sort = HTarget::GetValue("Sort").GetInt();
    return sort != 0 ? sort : HTarget::GetValue("ValidIndex").GetInt();
}

int32_t HDBField::HasIndex() { return IsIndexed(); }

// Passes an empty old value and true, where UpdateIndex passes the value being replaced and false.
void HDBField::AddToIndex(HObject* record) {
    // Filled by the index upkeep code; nothing is indexed until then.
    HDBLaterServices& services = GetDBLaterServices();
    if (services.updateFieldIndex) {
        services.updateFieldIndex(GetDBInnerOf(record), this, record, HValue::Empty, true);
    }
}

void HDBField::UpdateIndex(HObject* record, const HValue& oldValue) {
    HDBLaterServices& services = GetDBLaterServices();
    if (services.updateFieldIndex) {
        services.updateFieldIndex(GetDBInnerOf(record), this, record, oldValue, false);
    }
}

// The entry is found by the record's present value of this field together with the record's ID.
// Call it while the record still holds the indexed value; after a change the lookup would use the
// wrong key.
void HDBField::RemoveFromIndex(HObject* record) {
    HObject* index = HTarget::GetObject("Index");
    auto* map = index != nullptr ? static_cast<HMap*>(index->QueryType(HTYPE_MAP)) : nullptr;
    auto* values = record != nullptr ? static_cast<HRecord*>(record->QueryType(HTYPE_RECORD))
                                     : nullptr;
    if (map == nullptr || values == nullptr) return;
    map->RemoveEntry(values->GetItem(GetOID()), record->GetOID());
}

// For "jpg;;png;" the loop adds "jpg", an empty piece and "png". After the last separator start
// equals the length 9, so the final step adds nothing.
void HDBField::GetAllowedExtensions(HStringList& list) {
    list.RemoveAll();
    const HString ext(HTarget::GetValue("Ext").GetText());
    const char* text = ext.GetText();
    const int length = ext.GetLength();
    int start = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] != ';') continue;
        list.AddTailChars(text + start, i - start);
        start = i + 1;
    }
    if (start < length) list.AddTailChars(text + start, length - start);
}

void HDBField::CheckFileExtension(const char* fileName) {
    HStringList allowed;
    GetAllowedExtensions(allowed);
    // An empty "Ext" admits every file name. A lone ";" does not: it yields one empty piece, so
    // the count is 1.
    if (allowed.GetCount() == 0) return;
    HString extension;
    if (GetFileExtension(fileName, extension)) {
        for (HPosition p = allowed.GetHeadPosition(); p != nullptr;) {
            if (allowed.GetNext(p).CompareNoCase(extension.GetText(), -1) == 0) return;
        }
    }
    HTHROW(HQorinException, 13716);
}

HObject* HDBField::GetLookupRelation() { return GetRelation("LookupRelation"); }

HObject* HDBField::GetRelatedField() {
    HObject* definition = GetLookupRelation();
    HDBLaterServices& services = GetDBLaterServices();
    // Filled by the field-relation code, which judges the definition.
    if (definition == nullptr || !services.relatedInner) return nullptr;
    HObject* inner = services.relatedInner(definition);
    // "RFID" is an object ID in the related database, so it is looked up in that inner object and
    // not in this field's own.
    return inner != nullptr ? FindByID(inner, HTarget::GetValue("RFID").GetDWord()) : nullptr;
}

// Accepts a null inner object, so callers can pass on a failed lookup untested. A member of
// another class also gives null.
HDBField* HDBField::FindByID(HObject* inner, uint32_t fid) {
    HObject* fields = inner != nullptr ? inner->GetObject("Fields") : nullptr;
    auto* list = fields != nullptr ? static_cast<HCollection*>(fields->QueryType(HTYPE_COLLECTION))
                                   : nullptr;
    return list != nullptr ? dynamic_cast<HDBField*>(list->Lookup(fid)) : nullptr;
}
