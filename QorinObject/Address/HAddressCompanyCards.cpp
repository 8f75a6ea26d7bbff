#include "QorinObject/Address/HAddressCompanyCards.h"

#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "QorinObject/Address/HAddressAccess.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressCardFields.h"
#include "QorinObject/Address/HAddressCompany.h"
#include "QorinObject/Address/HAddressDrafts.h"
#include "QorinObject/Address/HAddressFormValues.h"
#include "QorinObject/Address/HAddressKeys.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"
#include "system/HSystemSettings.h"

namespace {

const char* const kStandardFields[] = {"Section", "Zip", "Address", "Map", "Tel", "Fax", "URL"};
const char* const kRouteFields[] = {"RoutePath", "RouteTime", "RouteFare"};

HValue StringValue(const char* text) {
    HValue value;
    value.SetCString(text);
    return value;
}

const HValue& RequestValue(HProperties& request, const char* name) {
    return FindFormValue(request, name);
}

HString Trimmed(const HValue& value) {
    HString text(value.GetText());
    text.TrimLeft();
    text.TrimRight();
    return text;
}

bool IsBlank(const HValue& value) { return value.IsEmpty() || HMbsIsBlank(value.GetText()); }

bool IsFileDefinition(HObject* definition) {
    return HStrCmpNoCase(definition->GetValue("Type").GetText(), "File") == 0;
}

std::vector<HObject*> CompanyDefinitions() {
    std::vector<HObject*> out;
    HCollection* list = AsCollection(GetAddressItemList(0));
    for (HIterator* it = list == nullptr ? nullptr : list->GetIterator();
         it != nullptr && it->HasNext();) {
        if (HObject* definition = it->GetNext()) out.push_back(definition);
    }
    return out;
}

// Where the field step reads: the company form (a request) or a card.
struct CompanySource {
    HProperties* request = nullptr;
    HObject* card = nullptr;

    HValue Field(const char* name) const {
        if (card != nullptr) return HValue(card->GetValue(name));
        // The form's name is "Company" and the field's: made on the stack,
        // as a card's steps ask the form for a dozen short names.
        char formName[32] = "Company";
        const size_t length = std::strlen(name);
        if (length < sizeof formName - 7) {
            std::memcpy(formName + 7, name, length + 1);
            return HValue(RequestValue(*request, formName));
        }
        HString longName("Company");
        longName += name;
        return HValue(RequestValue(*request, longName.GetText()));
    }
    HValue Item(uint32_t id) const {
        if (card != nullptr) return HValue(RequireRecord(card)->GetItem(id));
        HString name;
        name.Format("%d", static_cast<int>(id));
        return HValue(RequestValue(*request, name.GetText()));
    }
    bool IsCopy() const { return card != nullptr; }
};

// The required-field rule of SetCardField, checked without storing.
void CheckRequiredField(HObject* settings, const char* name, const HValue& value) {
    HObject* setting = GetKeptAddressChild(settings, name);
    if (setting == nullptr || setting->GetValue("Disable").GetInt() != 0) return;
    if (setting->GetValue("Necessary").GetInt() != 0 && IsBlank(value)) {
        throw HServerException(10204);
    }
}

void CheckURL(const HValue& url) {
    if (!IsAllowedURLScheme(url.GetText(), false)) throw HQorinException(__FILE__, __LINE__, 14005);
}

using CompanyKeys = HCheckedCompanyForm;

bool g_formReadOnce = true;

static_assert(std::size(kStandardFields) + 2 == std::extent_v<decltype(HCheckedCompanyForm::fields)>);

// Every check of the field step, in the step's order; nothing is stored.
// The form's name, reading and standard fields are kept as read. made: a
// name key that MakeNameKey made with this request's lists, taken when the
// name is the one it was made of.
CompanyKeys CheckSource(const CompanySource& source, HProperties& request,
                        const HMadeNameKey* made = nullptr) {
    CompanyKeys keys;
    HValue* fields = keys.fields;
    fields[0] = source.Field("Name");
    const HString name = Trimmed(fields[0]);
    if (name.IsEmpty()) throw HServerException(10204);
    if (made != nullptr && !source.IsCopy() && !made->key.IsEmpty() &&
        std::strcmp(made->name.GetText(), name.GetText()) == 0) {
        keys.nameKey = made->key;
    } else if (!MakeNameKey(name.GetText(), keys.nameKey, request, true)) {
        throw HServerException(10201);
    }
    if (!source.IsCopy()) CheckURL(source.Field("URL"));
    fields[1] = source.Field("Yomi");
    const HString yomi = Trimmed(fields[1]);
    if (yomi.IsEmpty()) throw HServerException(10204);
    if (!HIsValidYomi(yomi.GetText())) throw HQorinException(__FILE__, __LINE__, 14003);
    if (!MakeReadingKey(yomi.GetText(), keys.key)) throw HServerException(10201);
    HObject* settings = GetCompanyRoot();
    for (size_t i = 0; i < std::size(kStandardFields); ++i) {
        const char* field = kStandardFields[i];
        if (source.IsCopy() && HStrCmpNoCase(field, "URL") == 0) continue;
        fields[2 + i] = source.Field(field);
        CheckRequiredField(settings, field, fields[2 + i]);
    }
    if (source.IsCopy()) {
        const HValue url = StringValue(Trimmed(source.Field("URL")).GetText());
        CheckURL(url);
        CheckRequiredField(settings, "URL", url);
    }
    for (HObject* definition : CompanyDefinitions()) {
        if (IsFileDefinition(definition)) continue;
        if (definition->GetValue("Necessary").GetInt() != 0 &&
            source.Item(definition->GetOID()).IsEmpty()) {
            throw HServerException(10204);
        }
    }
    // A card's values are read where they stand; a form's are kept, as
    // nothing changes the form before the field step writes them.
    keys.read = g_formReadOnce && !source.IsCopy();
    return keys;
}

bool RouteAllowed() {
    HObject* route = GetCompanyRoot()->GetObject("Route");
    return route == nullptr || route->GetValue("Disable").GetInt() == 0;
}

// The field step of a source that passed CheckSource with these keys:
// every value is written.
void ApplyCheckedSource(HObject* card, const CompanySource& source, const CompanyKeys& keys,
                        HProperties& request, HMultiPart* uploads) {
    const bool read = keys.read && !source.IsCopy();
    const auto field = [&](size_t i, const char* name) {
        return read ? keys.fields[i] : source.Field(name);
    };
    card->SetValue("Name", field(0, "Name"));
    card->SetValue("NameKey", StringValue(keys.nameKey.GetText()));
    card->SetValue("Yomi", field(1, "Yomi"));
    card->SetValue("Key", StringValue(keys.key.GetText()));
    if (!source.IsCopy()) RemoveRequestedFiles(card, request);
    HObject* settings = GetCompanyRoot();
    for (size_t i = 0; i < std::size(kStandardFields); ++i) {
        const char* name = kStandardFields[i];
        if (source.IsCopy() && HStrCmpNoCase(name, "URL") == 0) continue;
        SetCardField(card, name, field(2 + i, name), settings);
    }
    if (source.IsCopy()) {
        SetCardField(card, "URL", StringValue(Trimmed(source.Field("URL")).GetText()), settings);
    }
    if (RouteAllowed()) {
        for (const char* field : kRouteFields) card->SetValue(field, source.Field(field));
    }
    for (HObject* definition : CompanyDefinitions()) {
        const uint32_t id = definition->GetOID();
        if (IsFileDefinition(definition)) {
            if (uploads != nullptr) {
                SetCardFileItem(card, definition, uploads->GetItemByNumber(static_cast<int32_t>(id)));
            }
            continue;
        }
        SetCardItemValue(card, definition, source.Item(id));
    }
    card->SetValue("Code", source.Field("Code"));
}

bool g_unchangedLeft = true;

// The card values the field step of a form writes, in its order.
constexpr const char* kWrittenNames[] = {"Name", "NameKey",   "Yomi",      "Key",       "Section",
                                         "Zip",  "Address",   "Map",       "Tel",       "Fax",
                                         "URL",  "RoutePath", "RouteTime", "RouteFare", "Code"};
constexpr size_t kWrittenCount = std::size(kWrittenNames);
// Where the standard fields, the route fields and "Code" lie among them.
constexpr size_t kFirstStandard = 4;
constexpr size_t kFirstRoute = kFirstStandard + std::size(kStandardFields);
constexpr size_t kCodeAt = kFirstRoute + std::size(kRouteFields);
static_assert(kCodeAt + 1 == kWrittenCount);

const HStoredValueNames& WrittenNames() {
    static const HStoredValueNames names(kWrittenNames, kWrittenCount);
    return names;
}

// SetValue would leave the card as it is: stored is what HTarget::GetValue
// answers for the name (HValue::Empty itself when the card holds none). An
// empty value then finds nothing to remove, any other value the same type
// and bytes.
bool Holds(const HValue& stored, const HValue& value) {
    if (value.IsEmpty()) return &stored == &HValue::Empty;
    return SameStoredValue(stored, value);
}

// SetItem(id, value) would leave the card as it is.
bool HoldsItem(HAddressCompany* card, uint32_t id, const HValue& value) {
    if (value.GetType() == HValue::TYPE_EMPTY) return card->HasItem(id) == 0;
    return SameStoredValue(card->GetItem(id), value);
}

// SetCardField would neither refuse the value nor change the card.
bool HoldsField(const HValue& stored, const char* name, const HValue& value, HObject* settings) {
    HObject* setting = GetKeptAddressChild(settings, name);
    if (setting != nullptr && setting->GetValue("Disable").GetInt() != 0) return true;
    if (IsBlank(value) && setting != nullptr && setting->GetValue("Necessary").GetInt() != 0) {
        return false;
    }
    return Holds(stored, value);
}

bool IsRemoveName(const HString& name) {
    return name.GetLength() == 6 && name.CompareNoCase("Remove", -1) == 0;
}

// True when the field step of a checked form (ApplyCheckedSource, which
// it follows step by step) would write only what the card already holds:
// no "Remove" value, no upload, no value that a rule of the step refuses,
// every value, key and item as stored. A company named again with the
// values it has, as an import names it on every row of its persons, then
// costs reads instead of writes. Any doubt (a lookup that raises, a map
// that one walk cannot read) answers false, and the step runs as it would.
bool LeavesCardAsItIs(HAddressCompany* card, const CompanySource& source, const CompanyKeys& keys,
                      HProperties& request, HMultiPart* uploads) {
    const HValue* stored[kWrittenCount] = {};
    if (!keys.read || !WrittenNames().Find(card, stored)) return false;
    try {
        if (!Holds(*stored[0], keys.fields[0]) ||
            !Holds(*stored[1], StringValue(keys.nameKey.GetText())) ||
            !Holds(*stored[2], keys.fields[1]) ||
            !Holds(*stored[3], StringValue(keys.key.GetText()))) {
            return false;
        }
        for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
            if (IsRemoveName(request.GetNext(pos)->name)) return false;
        }
        HObject* settings = GetCompanyRoot();
        for (size_t i = 0; i < std::size(kStandardFields); ++i) {
            if (!HoldsField(*stored[kFirstStandard + i], kStandardFields[i], keys.fields[2 + i],
                            settings)) {
                return false;
            }
        }
        if (RouteAllowed()) {
            for (size_t i = 0; i < std::size(kRouteFields); ++i) {
                if (!Holds(*stored[kFirstRoute + i], source.Field(kRouteFields[i]))) return false;
            }
        }
        for (HObject* definition : CompanyDefinitions()) {
            const uint32_t id = definition->GetOID();
            if (IsFileDefinition(definition)) {
                if (uploads != nullptr &&
                    uploads->GetItemByNumber(static_cast<int32_t>(id)) != nullptr) {
                    return false;
                }
                continue;
            }
            const HValue value = source.Item(id);
            if (value.IsEmpty() && definition->GetValue("Necessary").GetInt() != 0) return false;
            if (!HoldsItem(card, id, value)) return false;
        }
        return Holds(*stored[kCodeAt], source.Field("Code"));
    } catch (const HException&) {
        return false;
    }
}

// The field step of a change: left out when it would leave the card as it
// is. Only for a card that its change stamps have already marked to be
// written: the writes left out would only mark it again.
void ApplyCheckedChange(HObject* card, const CompanySource& source, const CompanyKeys& keys,
                        HProperties& request, HMultiPart* uploads) {
    if (g_unchangedLeft && !source.IsCopy() && typeid(*card) == typeid(HAddressCompany)) {
        auto* company = static_cast<HAddressCompany*>(card);
        if (company->IsModified() != 0 &&
            LeavesCardAsItIs(company, source, keys, request, uploads)) {
            return;
        }
    }
    ApplyCheckedSource(card, source, keys, request, uploads);
}

// The field step: checks first, then every value is written.
void ApplySource(HObject* card, const CompanySource& source, HProperties& request,
                 HMultiPart* uploads) {
    ApplyCheckedSource(card, source, CheckSource(source, request), request, uploads);
}

bool Numbered(const HValue& typed) {
    return typed.IsEmpty() && GetSignSettings()->GetValue("Manual").IsEmpty();
}

bool NecessarySign() { return !GetSignSettings()->GetValue("Necessary").IsEmpty(); }

// The sign the padding rule gives n with d digits: one "0" for every k from
// 1 to d - 1 with n < 10^k, so a longer number is never cut.
std::string PaddedSign(int64_t n, int32_t d) {
    int64_t zeros = 0;
    int64_t power = 1;
    for (int32_t k = 1; k < d; ++k) {
        if (k >= 19) {  // 10^19 is beyond any 32-bit number
            zeros += d - k;
            break;
        }
        power *= 10;
        if (n < power) ++zeros;
    }
    return std::string(static_cast<size_t>(zeros), '0') + std::to_string(n);
}

// The typed sign of a change: equal to the card's own sign passes; held by
// another card: 15102; blank: 10204 when required.
void CheckChangedSign(HObject* card, const HValue& typed) {
    if (Numbered(typed)) return;
    if (IsBlank(typed)) {
        if (NecessarySign()) throw HServerException(10204);
        return;
    }
    const HString text(typed.GetText());
    if (text.Compare(card->GetValue("Sign").GetText()) == 0) return;
    if (RequireMap(GetSignIndex())->ContainsKey(StringValue(text.GetText()))) {
        throw HQorinException(__FILE__, __LINE__, 15102);
    }
}

void ChangeSign(HObject* card, const HValue& typed) {
    HObject* signIndex = GetSignIndex();
    HMap* signs = RequireMap(signIndex);
    const HValue old(card->GetValue("Sign"));
    if (Numbered(typed)) {
        if (old.IsEmpty()) AssignNextSign(card, signIndex, GetSignSettings());
        return;
    }
    if (IsBlank(typed)) {
        if (!old.IsEmpty()) signs->RemoveEntry(old, card->GetOID());
        card->RemoveValue("Sign");
        return;
    }
    const HValue text = StringValue(typed.GetText());
    if (text.Compare(old) == 0) return;
    const bool moved = !old.IsEmpty() && signs->Contains(old, card->GetOID()) &&
                       signs->ChangeKey(old, card->GetOID(), text);
    if (!moved && !signs->Add(text, card)) throw HServerException(101);
    card->SetValue("Sign", text);
}

// A changed reading key: the key index entry moves, and every member user's
// personal company index files the card anew.
void MoveCompanyKey(HObject* card, const HValue& oldKey, const HValue& newKey) {
    if (!GetCompanyKeyIndex()->ChangeKey(oldKey, card->GetOID(), newKey)) {
        throw HServerException(101);
    }
    HTarget* target = AsTarget(card);
    HObject* book = target->GetRelation("Book");
    const uint32_t bookID = book == nullptr ? 0 : book->GetOID();
    HObject* usersObject = card->GetObject("Users");
    auto* users = usersObject == nullptr
                      ? nullptr
                      : static_cast<HVector*>(usersObject->QueryType(HTYPE_VECTOR));
    const int32_t count = users == nullptr ? 0 : users->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t user = users->GetAt(i).GetDWord();
        HString backName;
        backName.Format("%s%d", "User", static_cast<int>(user));
        target->RemoveRelation(backName.GetText());
        if (!GetUserCompanyIndex(bookID, user)->Add(newKey, card)) throw HServerException(101);
    }
}

// A company that the login user may read (for copying its files).
bool IsReadableCompany(HObject* card) { return !card->GetValue("Readable").IsEmpty(); }

}  // namespace

void CheckCardOwnerAccess(HObject* card) {
    if (card->GetValue("Private").IsEmpty()) return;
    HServer* server = HServerContext::Instance().GetServer();
    if (server == nullptr || server->IsCommandLine()) return;
    const uint32_t owner = card->GetValue("UID").GetDWord();
    const uint32_t login = LoginUserID();
    if (login != 0 && login == owner) return;
    if (GetGeneralSystem()->IsAdministrator()) return;
    const uint32_t acting = GetAddressActingUser();
    if (acting != 0 && acting == owner) return;
    throw HServerException(10103);
}

HObject* GetSignSettings() { return GetOrCreateChild(GetCompanyRoot(), "Sign", 2, "Object"); }

HObject* GetCompanyNameIndex() {
    return GetOrCreateRelation(GetCompanyRoot(), "Index", 4, "ACI", "AddressCompanyRelation");
}

HObject* NewCompanyCard() {
    HObject* cards = GetAddressCards();
    HObject* card = NewObjectOfClass("AddressCompany", cards);
    if (!AsCollection(cards)->Add(card)) throw HServerException(502);
    SetCreator(card, nullptr);
    SetModifier(card, nullptr);
    return card;
}

void IndexNewCompany(HObject* card) {
    if (!GetCompanyKeyIndex()->Add(HValue(card->GetValue("Key")), card) ||
        !RequireMap(GetCompanyNameIndex())->Add(HValue(card->GetValue("NameKey")), card)) {
        throw HServerException(101);
    }
}

void CheckNewCompanySign(bool numbered, const HValue& typed) {
    if (numbered) return;
    if (IsBlank(typed)) {
        if (NecessarySign()) throw HServerException(10204);
        return;
    }
    if (RequireMap(GetSignIndex())->ContainsKey(StringValue(typed.GetText()))) {
        throw HQorinException(__FILE__, __LINE__, 15102);
    }
}

void SetNewCompanySign(HObject* card, bool numbered, const HValue& typed) {
    if (numbered) {
        AssignNextSign(card, GetSignIndex(), GetSignSettings());
        return;
    }
    CheckNewCompanySign(false, typed);
    if (IsBlank(typed)) return;
    const HValue text = StringValue(typed.GetText());
    if (!RequireMap(GetSignIndex())->Add(text, card)) throw HServerException(101);
    card->SetValue("Sign", text);
}

void AssignNextSign(HObject* card, HObject* signIndex, HObject* signSettings) {
    HMap* signs = RequireMap(signIndex);
    int64_t n = signSettings->GetValue("Max").GetInt();
    HValue sign;
    do {
        // "Max" is stored as a 32-bit integer: numbering stops rather than
        // wrapping to negative numbers.
        if (n >= INT32_MAX) throw HServerException(10201);
        ++n;
        signSettings->SetValue("Max", HValue(static_cast<int32_t>(n)));
        int32_t d = signSettings->GetValue("Order").GetInt();
        if (d == 0) d = 5;
        sign = StringValue(PaddedSign(n, d).c_str());
        card->SetValue("Sign", sign);
    } while (signs->ContainsKey(sign));
    if (!signs->Add(sign, card)) throw HServerException(101);
}

void ApplyCompanyRequest(HObject* card, HProperties& request, HMultiPart& uploads) {
    CompanySource source;
    source.request = &request;
    ApplySource(card, source, request, &uploads);
}

void CopyCompanyValues(HObject* card, HObject* source, HProperties& request) {
    CompanySource from;
    from.card = source;
    ApplySource(card, from, request, nullptr);
}

void CopyCompanyFields(HObject* card, HObject* source, HProperties& request) {
    CopyCompanyValues(card, source, request);
    MoveDraftFilesToCard(card, source, 0);
}

void CheckCompanyValues(HObject* source, HProperties& request) {
    CompanySource from;
    from.card = source;
    CheckSource(from, request);
}

void CheckCompanyRequest(HProperties& request) {
    CompanySource form;
    form.request = &request;
    CheckSource(form, request);
}

namespace {

// CreateCompany; checked: the keys of the form when it was checked before.
uint32_t CreateCard(uint32_t bookID, HProperties& request, HMultiPart& uploads, uint32_t sourceID,
                    const CompanyKeys* checked) {
    HAddressSettingsScope settingsScope;
    CheckBookWritable(bookID);
    HObject* source = sourceID == 0 ? nullptr : AsCollection(GetAddressCards())->Lookup(sourceID);
    // Copying a card's files reads the card: another user's private card is
    // not a source.
    if (source != nullptr && !IsReadableCompany(source)) throw HServerException(10103);
    CompanySource form;
    form.request = &request;
    // Nothing below changes the form or the settings before its values
    // are written: the keys of the one check serve the writing.
    const CompanyKeys keys = checked != nullptr ? *checked : CheckSource(form, request);
    const HValue typed(RequestValue(request, "CompanySign"));
    const bool numbered = Numbered(typed);
    CheckNewCompanySign(numbered, typed);

    HObject* card = NewCompanyCard();
    if (source != nullptr) CopyCardFiles(card, source, 0);
    ApplyCheckedSource(card, form, keys, request, &uploads);
    IndexNewCompany(card);
    SetNewCompanySign(card, numbered, typed);
    if (bookID != 0) AddCompanyToBook(bookID, card);
    return card->GetOID();
}

// ModifyCompany; checked as for CreateCard.
int32_t ModifyCard(uint32_t cardID, HProperties& request, HMultiPart& uploads,
                   const CompanyKeys* checked) {
    HAddressSettingsScope settingsScope;
    HObject* card = GetCompanyCard(cardID);
    HTarget* target = AsTarget(card);
    HObject* book = target == nullptr ? nullptr : target->GetRelation("Book");
    if (book != nullptr && !IsBookWritable(book->GetOID())) {
        throw HQorinException(__FILE__, __LINE__, 15122);
    }
    CheckCardOwnerAccess(card);
    CompanySource form;
    form.request = &request;
    const CompanyKeys keys = checked != nullptr ? *checked : CheckSource(form, request);
    const HValue typed(RequestValue(request, "CompanySign"));
    CheckChangedSign(card, typed);

    const HValue oldKey(card->GetValue("Key"));
    const HValue oldNameKey(card->GetValue("NameKey"));
    SetModifier(card, nullptr);
    ApplyCheckedChange(card, form, keys, request, &uploads);
    const HValue newKey(card->GetValue("Key"));
    if (oldKey.Compare(newKey) != 0) MoveCompanyKey(card, oldKey, newKey);
    const HValue newNameKey(card->GetValue("NameKey"));
    if (oldNameKey.Compare(newNameKey) != 0 &&
        !RequireMap(GetCompanyNameIndex())->ChangeKey(oldNameKey, card->GetOID(), newNameKey)) {
        throw HServerException(101);
    }
    const HString text(card->GetValue("SearchCompany").GetText());
    SetPersonsCompanyText(card, text.GetText());
    ChangeSign(card, typed);
    return 1;
}

}  // namespace

uint32_t CreateCompany(uint32_t bookID, HProperties& request, HMultiPart& uploads,
                       uint32_t sourceID) {
    return CreateCard(bookID, request, uploads, sourceID, nullptr);
}

int32_t ModifyCompany(uint32_t cardID, HProperties& request, HMultiPart& uploads) {
    return ModifyCard(cardID, request, uploads, nullptr);
}

void SetCompanyFormReadOnce(bool on) { g_formReadOnce = on; }

void SetUnchangedCompanyLeft(bool on) { g_unchangedLeft = on; }

HCheckedCompanyForm CheckCompanyForm(HProperties& request, const HMadeNameKey* made) {
    CompanySource form;
    form.request = &request;
    return CheckSource(form, request, made);
}

uint32_t CreateCheckedCompany(uint32_t bookID, HProperties& request, HMultiPart& uploads,
                              const HCheckedCompanyForm& checked) {
    return CreateCard(bookID, request, uploads, 0, &checked);
}

int32_t ModifyCheckedCompany(uint32_t cardID, HProperties& request, HMultiPart& uploads,
                             const HCheckedCompanyForm& checked) {
    return ModifyCard(cardID, request, uploads, &checked);
}

int32_t DeleteCompany(uint32_t cardID) {
    HCollection* cards = AsCollection(GetAddressCards());
    HObject* card = cards->Lookup(cardID);
    HTarget* target = AsTarget(card);
    if (target == nullptr) return 0;
    HObject* book = target->GetRelation("Book");
    if (book != nullptr && !IsBookWritable(book->GetOID())) {
        throw HQorinException(__FILE__, __LINE__, 15122);
    }
    CheckCardOwnerAccess(card);
    RemoveCompanyLinks(card);
    return cards->RemoveByOID(cardID);
}
