#include "QorinObject/Address/HAddressCompany.h"

#include <cstdint>
#include <iterator>

#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "odb/HCollection.h"
#include "odb/HObjectRegister.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HSystem.h"

static HObjectRegister<HAddressCompany> s_registerCompany("AddressCompany");
static HObjectRegister<HAddressPerson> s_registerPerson("AddressPerson");

namespace {

uint32_t g_actingUser = 0;

bool Is(const char* name, const char* word) { return HStrCmpNoCase(name, word) == 0; }

// The system's address root, or null when there is no system or no root.
HObject* AddressRoot() {
    HSystem* system = HSystem::FindSystem();
    return GetKeptAddressChild(system, "Address");
}

// The login user's ID, 0 when nobody is logged in.
uint32_t LoginUserID() {
    auto* system = dynamic_cast<HGeneralSystem*>(HSystem::FindSystem());
    HTarget* user = system == nullptr ? nullptr : system->GetLoginUser();
    return user == nullptr ? 0 : user->GetOID();
}

// A private card ("Private" not empty) is readable by its owner ("UID")
// alone. Nobody (user 0) owns a card: with nobody logged in a private card
// is not readable, even one whose "UID" is missing.
bool IsReadableBy(HTarget* card, uint32_t userID) {
    if (card->GetValue("Private").IsEmpty()) return true;
    return userID != 0 && card->GetValue("UID").GetDWord() == userID;
}

const HValue& Answer(bool yes) { return yes ? HValue::True : HValue::Empty; }

const HValue& AnswerText(const HString& text) {
    HObject::SharedResult.SetString(text);
    return HObject::SharedResult;
}

// The field's settings child says "off" (search texts: "Disable" not empty).
bool IsFieldDisabled(HObject* settings, const char* field) {
    HObject* child = GetKeptAddressChild(settings, field);
    return child != nullptr && !child->GetValue("Disable").IsEmpty();
}

bool g_textsSized = true;
// A text longer than this takes its room piece by piece.
constexpr int64_t kSizedTextLimit = int64_t{1} << 20;

// A new search text gets one block for the stored texts of its values and a
// line feed each at once: appended piece by piece it moved to a larger block
// two or three times. Only the room differs, never the bytes.
void ReserveForTexts(HString& text, const HValue* const* values, size_t count) {
    if (!g_textsSized || !text.IsNull()) return;
    auto size = static_cast<int64_t>(count) + 1;
    for (size_t i = 0; i < count; ++i) {
        if (values[i]->GetType() == HValue::TYPE_STRING) size += values[i]->GetString().GetLength();
    }
    if (size < kSizedTextLimit) text.Reserve(static_cast<int>(size), false, true);
}

// Appends the value's text and a line feed when the value is not empty.
void AppendLine(HString& text, const HValue& value) {
    if (value.IsEmpty()) return;
    text += value.GetText();
    text += '\n';
}

// Calls visit(definition ID) for each of the settings' item definitions, in
// their order, leaving out "File" items (their value names an attached file,
// not text to search).
template <typename Visit>
void ForEachTextItem(HObject* settings, Visit visit) {
    HObject* items = GetKeptAddressChild(settings, "Items");
    auto* collection =
        items == nullptr ? nullptr : static_cast<HCollection*>(items->QueryType(HTYPE_COLLECTION));
    if (collection == nullptr) return;
    HIterator* it = collection->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* definition = it->GetNext();
        if (definition == nullptr || Is(definition->GetValue("Type").GetText(), "File")) continue;
        visit(definition->GetOID());
    }
}

// Appends the card's values of the settings' text item definitions.
void AppendItemValues(HRecord* card, HObject* settings, HString& text) {
    ForEachTextItem(settings, [&](uint32_t id) { AppendLine(text, card->GetItem(id)); });
}

}  // namespace

uint32_t GetAddressActingUser() { return g_actingUser; }

void SetAddressActingUser(uint32_t userID) { g_actingUser = userID; }

// ---- HAddressCompany ----

HAddressCompany::HAddressCompany(HDatabase* database) : HRecord(database) {}

HAddressCompany::~HAddressCompany() = default;

const char* HAddressCompany::GetClassName() { return "AddressCompany"; }

const HValue& HAddressCompany::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    if (Is(name, "Readable")) return Answer(IsReadableBy(this, LoginUserID()));
    if (Is(name, "SearchCompany")) return AnswerText(MakeSearchText());
    if (Is(name, "LongName")) {
        HString text = HRecord::GetValue("Name").GetText();
        HObject* root = AddressRoot();
        HObject* settings = GetKeptAddressChild(root, "Company");
        HObject* section = GetKeptAddressChild(settings, "Section");
        // Here "Disable" counts by its number, so a stored "0" keeps the
        // section in the long name while the search text leaves it out.
        if (section == nullptr || section->GetValue("Disable").GetInt() == 0) {
            text += ' ';
            text += HRecord::GetValue("Section").GetText();
        }
        return AnswerText(text);
    }
    return HRecord::GetValue(name);
}

namespace {

// The stored values a company's search text reads, in its order: the name,
// the reading, then the standard fields that the settings may switch off.
constexpr const char* kCompanyTextNames[] = {"Name",    "Yomi", "Section", "Zip",
                                             "Address", "Tel",  "Fax",     "URL"};
constexpr size_t kCompanyTextNameCount = std::size(kCompanyTextNames);

// The company's kCompanyTextNames values from one walk of its properties.
const HStoredValueNames& CompanyTextValueNames() {
    static const HStoredValueNames names(kCompanyTextNames, kCompanyTextNameCount);
    return names;
}

}  // namespace

HString HAddressCompany::MakeSearchText() {
    HString text;
    HObject* root = AddressRoot();
    if (root == nullptr) return text;
    HObject* settings = GetKeptAddressChild(root, "Company");
    // Stored values all: none of these names is computed for a company.
    const HValue* values[kCompanyTextNameCount] = {};
    if (!CompanyTextValueNames().Find(this, values)) {
        for (size_t i = 0; i < kCompanyTextNameCount; ++i) {
            values[i] = &HRecord::GetValue(kCompanyTextNames[i]);
        }
    }
    ReserveForTexts(text, values, kCompanyTextNameCount);
    AppendLine(text, *values[0]);
    AppendLine(text, *values[1]);
    for (size_t i = 2; i < kCompanyTextNameCount; ++i) {
        if (IsFieldDisabled(settings, kCompanyTextNames[i])) continue;
        AppendLine(text, *values[i]);
    }
    AppendItemValues(this, settings, text);
    return text;
}

void HAddressCompany::RemoveValue(const char* name) {
    if (name != nullptr && Is(name, "Search")) {
        HHashMapStringToValue& map = GetProperties().m_map;
        auto* assoc = map.FindAssocChars(name);
        if (assoc != nullptr) map.RemoveAssoc(assoc);
        return;
    }
    HRecord::RemoveValue(name);
}

// ---- HAddressPerson ----

HAddressPerson::HAddressPerson(HDatabase* database) : HRecord(database) {}

HAddressPerson::~HAddressPerson() = default;

const char* HAddressPerson::GetClassName() { return "AddressPerson"; }

const HValue& HAddressPerson::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    // A search reads a dozen stored values of every card it passes: a name
    // whose first letter (ASCII case ignored) begins none of the computed
    // names below is a stored value without comparing it with each of them.
    switch (name[0] | 0x20) {
        case 'n': case 'r': case 's': case 't': case 'y': break;
        default: return HRecord::GetValue(name);
    }
    if (Is(name, "Name")) {
        HString last = HRecord::GetValue("LastName").GetText();
        const HString first = HRecord::GetValue("FirstName").GetText();
        if (!last.IsEmpty() && !first.IsEmpty()) last += ' ';
        last += first;
        return AnswerText(last);
    }
    if (Is(name, "Yomi")) {
        HString text = HRecord::GetValue("LastYomi").GetText();
        text += ' ';
        text += HRecord::GetValue("FirstYomi").GetText();
        return AnswerText(text);
    }
    if (Is(name, "Readable")) {
        const uint32_t acting = GetAddressActingUser();
        return Answer(IsReadableBy(this, acting != 0 ? acting : LoginUserID()));
    }
    if (Is(name, "TimeStamp")) {
        HValue stamp = HRecord::GetValue("MTime");
        HObject* company = GetRelation("Company");
        if (company != nullptr) {
            HValue companyStamp = company->GetValue("MTime");
            if (companyStamp.Compare(stamp) > 0) stamp = companyStamp;
        }
        HObject::SharedResult = stamp;
        return HObject::SharedResult;
    }
    if (Is(name, "SearchPerson")) return AnswerText(MakeSearchText());
    return HRecord::GetValue(name);
}

HString HAddressPerson::MakeSearchText() {
    HString text;
    HPersonSearchText().AppendTo(this, text);
    return text;
}

// ---- HPersonSearchText ----

namespace {

const char* const kPersonFields[] = {"Post", "Tel", "Mail", "Memo"};

// The stored values a person's search text reads, in its order: the names,
// the readings, then kPersonFields.
constexpr const char* kTextNames[] = {"LastName", "FirstName", "LastYomi", "FirstYomi",
                                      "Post",     "Tel",       "Mail",     "Memo"};
constexpr size_t kTextNameCount = std::size(kTextNames);

// The person's kTextNames values from one walk of its properties.
const HStoredValueNames& TextValueNames() {
    static const HStoredValueNames names(kTextNames, kTextNameCount);
    return names;
}

}  // namespace

void SetSearchTextsSized(bool on) { g_textsSized = on; }

HPersonSearchText::HPersonSearchText() {
    HObject* root = AddressRoot();
    if (root == nullptr) return;
    m_hasRoot = true;
    HObject* settings = GetKeptAddressChild(root, "Person");
    for (size_t i = 0; i < std::size(kPersonFields); ++i) {
        m_disabled[i] = IsFieldDisabled(settings, kPersonFields[i]);
    }
    ForEachTextItem(settings, [this](uint32_t id) { m_items.push_back(id); });
}

void HPersonSearchText::AppendTo(HAddressPerson* person, HString& text) const {
    if (!m_hasRoot) return;
    // HRecord's values: none of these names is computed for a person.
    const HValue* values[kTextNameCount] = {};
    if (!TextValueNames().Find(person, values)) {
        for (size_t i = 0; i < kTextNameCount; ++i) {
            values[i] = &person->HRecord::GetValue(kTextNames[i]);
        }
    }
    ReserveForTexts(text, values, kTextNameCount);
    text += values[0]->GetText();
    text += values[1]->GetText();
    text += '\n';
    text += values[2]->GetText();
    text += values[3]->GetText();
    text += '\n';
    for (size_t i = 0; i < std::size(kPersonFields); ++i) {
        if (!m_disabled[i]) AppendLine(text, *values[4 + i]);
    }
    for (uint32_t id : m_items) AppendLine(text, person->GetItem(id));
}
