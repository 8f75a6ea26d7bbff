/*
 * Takes a person form or a draft card through one pair of steps, first CheckSource, which reads
 * and tests the values, then ApplyCheckedSource, which writes them to a card. Creation makes the
 * card, fills it, and only then enters it in the key index, the owner's private index, the book,
 * the company and the mail map, because those entries are built from the stored "Key" and "Mail".
 * Changing a card reads the old key and mail addresses before the write and moves the entries
 * afterwards. The checks come first so that a refused form leaves neither a half-filled card nor a
 * stale index entry.
 */
#include "QorinObject/Address/HAddressPersonCards.h"

#include <iterator>
#include <type_traits>
#include <vector>

#include "QorinObject/Address/HAddressAccess.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressCardFields.h"
#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressDrafts.h"
#include "QorinObject/Address/HAddressFormValues.h"
#include "QorinObject/Address/HAddressKeys.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "QorinObject/Address/HPersonalAddress.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HFieldParsers.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

HValue StringValue(const char* text) {
    HValue value;
    value.SetCString(text);
    return value;
}

HValue RequestTime() {
    HValue time;
    time.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    return time;
}

const HValue& RequestValue(HProperties& request, const char* name) {
    return FindFormValue(request, name);
}

// File definitions get their content from an upload, so both field steps ask this before they read
// a text value for a definition.
bool IsFileDefinition(HObject* definition) {
    return HStrCmpNoCase(definition->GetValue("Type").GetText(), "File") == 0;
}

// A missing list gives an empty vector and null entries are dropped, so callers use each pointer
// untested. The checks and the write walk the same list and so agree on the items.
std::vector<HObject*> PersonDefinitions() {
    std::vector<HObject*> out;
    HCollection* list = AsCollection(GetAddressItemList(1));
    for (HIterator* it = list == nullptr ? nullptr : list->GetIterator();
         it != nullptr && it->HasNext();) {
        if (HObject* definition = it->GetNext()) out.push_back(definition);
    }
    return out;
}

// Where the field step reads: the person form or a draft card.
struct PersonSource {
    // Either request or card is set. When card is set it wins and request is never read; uploads
    // goes with request and stays null for a draft.
    HProperties* request = nullptr;
    HMultiPart* uploads = nullptr;
    HObject* card = nullptr;

    HValue Field(const char* name) const {
        if (card != nullptr) return HValue(card->GetValue(name));
        return HValue(RequestValue(*request, name));
    }
    // The form names an item by its decimal definition ID: definition 57 is read from the field
    // "57". A draft answers the same ID from its record.
    HValue Item(uint32_t id) const {
        if (card != nullptr) return HValue(RequireRecord(card)->GetItem(id));
        HString name;
        name.Format("%d", static_cast<int>(id));
        return HValue(RequestValue(*request, name.GetText()));
    }
    // Null for a draft, so the image check and the image step drop out there; CopyPersonFields
    // moves the draft's files instead.
    HFileItem* Image() const {
        return uploads == nullptr ? nullptr : uploads->Find("Image", nullptr);
    }
};

// A field without a setting, or with "Disable" set, is never demanded, even when "Necessary" is 1
// as well. For a demanded field a text of blanks counts as missing.
void CheckRequiredField(HObject* settings, const char* name, const HValue& value) {
    HObject* setting = GetKeptAddressChild(settings, name);
    if (setting == nullptr || setting->GetValue("Disable").GetInt() != 0) return;
    if (setting->GetValue("Necessary").GetInt() != 0 &&
        (value.IsEmpty() || HMbsIsBlank(value.GetText()))) {
        throw HServerException(10204);
    }
}

// Shared by the whole process. CheckSource copies it into its result, so a form keeps the mode it
// was checked under even if the switch changes before the write.
bool g_formReadOnce = true;

// The standard fields that the field step reads, in their order.
constexpr const char* kFormFields[] = {"LastName", "FirstName", "LastYomi", "FirstYomi",
                                       "Post",     "Tel",       "Mail",     "Memo"};
// fields[i] holds the value of kFormFields[i]. The assertion guards only the length: the loops
// below also rely on the positions (0 to 1 names, 2 to 3 readings, 4 to 6 contact fields, 7 the
// memo), so a new or moved name needs them changed too.
static_assert(std::size(kFormFields) == std::extent_v<decltype(HCheckedPersonForm::fields)>);

// Every check of the field step in its order; answers the reading key and
// the standard fields read.
HCheckedPersonForm CheckSource(const PersonSource& source) {
    HCheckedPersonForm checked;
    HValue* fields = checked.fields;
    // The first failing check decides which error the user gets, so the reading order here is also
    // the order of the messages.
    for (size_t i = 0; i < 2; ++i) fields[i] = source.Field(kFormFields[i]);
    HString names(fields[0].GetText());
    names += fields[1].GetText();
    // The two names are tested joined, so one of them is enough: an empty first name with a filled
    // last name passes.
    CheckNotBlank(names);
    for (size_t i = 2; i < 4; ++i) fields[i] = source.Field(kFormFields[i]);
    // The card's computed "Yomi": last reading, a space, first reading.
    HString yomi(fields[2].GetText());
    yomi += " ";
    yomi += fields[3].GetText();
    // With only one reading given, the joining space is left at an end and goes here: "" and "abc"
    // make " abc", then "abc". With both empty only the space was there, and the test below finds
    // nothing left.
    yomi.TrimLeft();
    yomi.TrimRight();
    if (yomi.IsEmpty()) throw HServerException(10204);
    if (!HIsValidYomi(yomi.GetText())) throw HQorinException(__FILE__, __LINE__, 14003);
    // The key is made during the checks because making it can fail; the write then only stores it.
    if (!MakeReadingKey(yomi.GetText(), checked.key)) throw HServerException(10201);
    HObject* settings = GetPersonRoot();
    for (size_t i = 4; i < 7; ++i) {
        fields[i] = source.Field(kFormFields[i]);
        CheckRequiredField(settings, kFormFields[i], fields[i]);
    }
    // Tested before the memo, so a form with a bad image name and a missing memo reports the
    // image.
    if (HFileItem* image = source.Image()) CheckImageFileName(image->value.GetText());
    fields[7] = source.Field(kFormFields[7]);
    CheckRequiredField(settings, kFormFields[7], fields[7]);
    // File items are passed over even when "Necessary" is set. The other items are tested with
    // IsEmpty alone, without the blank test that CheckRequiredField adds for the standard fields.
    for (HObject* definition : PersonDefinitions()) {
        if (IsFileDefinition(definition)) continue;
        if (definition->GetValue("Necessary").GetInt() != 0 &&
            source.Item(definition->GetOID()).IsEmpty()) {
            throw HServerException(10204);
        }
    }
    checked.read = g_formReadOnce;
    return checked;
}

// The field step after CheckSource has passed the same source and answered
// checked: the checks read only the source and the settings, which nothing
// changes in between, so they are not made again, nor the fields read again.
void ApplyCheckedSource(HObject* card, const PersonSource& source,
                        const HCheckedPersonForm& checked) {
    // Takes the value kept by the checks, or asks the source again when the form was checked with
    // reading once switched off.
    const auto field = [&](size_t i) {
        return checked.read ? checked.fields[i] : source.Field(kFormFields[i]);
    };
    // Names and readings are stored directly; the later fields go through SetCardField, which is
    // also given the person settings.
    for (size_t i = 0; i < 4; ++i) card->SetValue(kFormFields[i], field(i));
    // This overwrites the key under which an existing card is indexed. A caller that changes a
    // card must have read the old key before.
    card->SetValue("Key", StringValue(checked.key.GetText()));
    // Removal comes before the new image and files are set, so a form that both removes "Image"
    // and uploads one ends with the upload.
    if (source.request != nullptr) RemoveRequestedFiles(card, *source.request);
    HObject* settings = GetPersonRoot();
    for (size_t i = 4; i < 7; ++i) SetCardField(card, kFormFields[i], field(i), settings);
    if (HFileItem* image = source.Image()) SetCardImage(card, "Image", image);
    SetCardField(card, kFormFields[7], field(7), settings);
    for (HObject* definition : PersonDefinitions()) {
        const uint32_t id = definition->GetOID();
        if (IsFileDefinition(definition)) {
            // A draft has no uploads, so its file items are left alone here.
            if (source.uploads != nullptr) {
                SetCardFileItem(card, definition,
                                source.uploads->GetItemByNumber(static_cast<int32_t>(id)));
            }
            continue;
        }
        SetCardItemValue(card, definition, source.Item(id));
    }
}

// The argument is evaluated before the call, so the whole source is checked before the first value
// is written.
void ApplySource(HObject* card, const PersonSource& source) {
    ApplyCheckedSource(card, source, CheckSource(source));
}

HObject* BookOf(HObject* card) { return RequireTarget(card)->GetRelation("Book"); }

// A card without a "Book" relation passes; only a card of a book needs that book to be writable.
void CheckBookOfCard(HObject* card) {
    HObject* book = BookOf(card);
    if (book != nullptr && !IsBookWritable(book->GetOID())) {
        throw HQorinException(__FILE__, __LINE__, 15122);
    }
}

// A process without a server object counts as the command line too.
bool IsCommandLine() {
    HServer* server = HServerContext::Instance().GetServer();
    return server == nullptr || server->IsCommandLine();
}

// Only the card's owner makes it private: the card leaves the sight of
// everybody else, so nobody may take it for him.
void CheckOwnerMakesPrivate(HObject* card) {
    if (IsCommandLine()) return;
    // Login 0 is refused by itself; otherwise a card whose "UID" reads 0 would match a request
    // without a user.
    const uint32_t login = LoginUserID();
    if (login == 0 || card->GetValue("UID").GetDWord() != login) throw HServerException(10103);
}

// The private index of the card's owner: the card is his whoever switches
// it, so the login user's own index is never the one touched.
HAddressStringRelation* OwnerIndex(HObject* card) {
    return GetUserPrivatePersonIndex(card->GetValue("UID").GetDWord());
}

// Files the card under its current "Key", so the key must be stored before. MakePersonPublic takes
// the entry out by that same key.
void AddToOwnerIndex(HObject* card) {
    if (!OwnerIndex(card)->Add(HValue(card->GetValue("Key")), card)) throw HServerException(101);
}

void StampVersion(HObject* card) { card->SetValue("Version", RequestTime()); }

HObject* CompanyOf(HObject* card) { return RequireTarget(card)->GetRelation("Company"); }

// Addresses in keep are passed over, and the map is fetched only when the first address really has
// to go. An entry is found by address and card ID together, since several cards may share one
// address.
void RemoveMailEntries(HObject* card, const HStringList& addresses, const HStringList& keep) {
    HObject* mails = nullptr;
    for (HPosition pos = addresses.GetHeadPosition(); pos != nullptr;) {
        const HString& address = addresses.GetNext(pos);
        if (keep.Find(address) != nullptr) continue;
        if (mails == nullptr) mails = GetMailAddressMap();
        HObject* entry = FindMailEntry(mails, address.GetText(), card->GetOID());
        if (entry != nullptr)
            RequireMap(mails)->RemoveEntry(StringValue(address.GetText()), entry->GetOID());
    }
}

// The counterpart of RemoveMailEntries: addresses in skip already have their entry and get no
// second one. "PID" ties the entry to the card.
void AddMailEntries(HObject* card, const HStringList& addresses, const HStringList& skip) {
    HObject* mails = nullptr;
    for (HPosition pos = addresses.GetHeadPosition(); pos != nullptr;) {
        const HString& address = addresses.GetNext(pos);
        if (skip.Find(address) != nullptr) continue;
        if (mails == nullptr) mails = GetMailAddressMap();
        HObject* entry = NewObjectOfClass("Object", mails);
        if (!RequireMap(mails)->Add(StringValue(address.GetText()), entry))
            throw HServerException(502);
        entry->SetValue("PID", HValue(static_cast<int32_t>(card->GetOID())));
    }
}

HObject* OwnerGroups(uint32_t owner) {
    return GetOrCreateChild(GetUserAddressData(0, owner), "Groups", HTYPE_COLLECTION, "List");
}

}  // namespace

// The card joins the shared set without names, key or index entries. The caller must fill it and
// then call IndexNewPerson and LinkNewPersonToCompany, in that order after the fields.
HObject* NewPersonCard() {
    HObject* cards = GetPersonCards();
    HObject* card = NewObjectOfClass("AddressPerson", cards);
    if (!AsCollection(cards)->Add(card)) throw HServerException(502);
    SetCreator(card, nullptr);
    SetModifier(card, nullptr);
    StampVersion(card);
    return card;
}

// Skips nothing, so it suits only a card that has no entries yet; a second call would enter every
// address again.
void AddPersonMailEntries(HObject* person) {
    HStringList addresses;
    ParseMailAddresses(person->GetValue("Mail").GetText(), addresses);
    AddMailEntries(person, addresses, HStringList());
}

void ApplyPersonRequest(HObject* person, HProperties& request, HMultiPart& uploads) {
    PersonSource source;
    source.request = &request;
    source.uploads = &uploads;
    ApplySource(person, source);
}

void CheckPersonValues(HObject* source) {
    PersonSource from;
    from.card = source;
    CheckSource(from);
}

void CheckPersonRequest(HProperties& request, HMultiPart& uploads) {
    CheckPersonForm(request, uploads);
}

// The fields are checked and written first, and the files move only after that, so a draft that
// fails a check keeps its files.
void CopyPersonFields(HObject* person, HObject* source) {
    PersonSource from;
    from.card = source;
    ApplySource(person, from);
    MoveDraftFilesToCard(person, source, 1);
}

// The company's list is made when missing, because the relation set next names "Persons" as its
// other end. Callers treat the answer 0 as a failure and raise 101.
int32_t LinkPersonToCompany(HObject* person, HObject* company) {
    GetOrCreateRelation(company, "Persons", 2, "Company", "AddressPersonList");
    return RequireTarget(person)->SetRelation("Company", company, "Persons", 1);
}

namespace {

// CreatePerson; checked: what the checks of the form made and read when it
// was checked before.
uint32_t CreateCard(uint32_t bookID, HProperties& request, HMultiPart& uploads, uint32_t companyID,
                    int32_t isPrivate, uint32_t sourceID, const HCheckedPersonForm* checked) {
    HAddressSettingsScope settingsScope;
    // The steps below ask the form for its fields a few dozen times and
    // add nothing to it.
    HAddressFormScope formScope(request);
    if (bookID != 0 && isPrivate != 0) throw HQorinException(__FILE__, __LINE__, 15123);
    CheckBookWritable(bookID);
    HObject* company = companyID == 0 ? nullptr : GetCompanyCard(companyID);
    // An ID that finds no card gives null, and the new card is then made without copied files.
    HObject* source = sourceID == 0 ? nullptr : AsCollection(GetPersonCards())->Lookup(sourceID);
    // Copying a card's files reads the card: only a card the user may read.
    if (source != nullptr &&
        (!IsPersonCardVisible(sourceID) || !CanAccessPersonCard(sourceID, 10, 0, 3))) {
        throw HServerException(10103);
    }
    PersonSource form;
    form.request = &request;
    form.uploads = &uploads;
    // Checked here at the latest, before NewPersonCard, so that a refused form makes no card.
    const HCheckedPersonForm keys = checked != nullptr ? *checked : CheckSource(form);

    HObject* card = NewPersonCard();
    // The copies come before the form is applied, so the form's "Remove" and its uploads act on
    // them: the user can drop or replace a copied image.
    if (source != nullptr) CopyCardFiles(card, source, 1);
    ApplyCheckedSource(card, form, keys);
    // Needs the "Key" that the line above stored.
    IndexNewPerson(card, bookID, isPrivate != 0);
    LinkNewPersonToCompany(card, company);
    return card->GetOID();
}

}  // namespace

uint32_t CreatePerson(uint32_t bookID, HProperties& request, HMultiPart& uploads,
                      uint32_t companyID, int32_t isPrivate, uint32_t sourceID) {
    return CreateCard(bookID, request, uploads, companyID, isPrivate, sourceID, nullptr);
}

void SetPersonFormReadOnce(bool on) { g_formReadOnce = on; }

HCheckedPersonForm CheckPersonForm(HProperties& request, HMultiPart& uploads) {
    PersonSource form;
    form.request = &request;
    form.uploads = &uploads;
    return CheckSource(form);
}

uint32_t CreateCheckedPerson(uint32_t bookID, HProperties& request, HMultiPart& uploads,
                             uint32_t companyID, int32_t isPrivate,
                             const HCheckedPersonForm& checked) {
    return CreateCard(bookID, request, uploads, companyID, isPrivate, 0, &checked);
}

// Reads "Key" from the card, which must already be filled. The private entry uses the same key.
void IndexNewPerson(HObject* card, uint32_t bookID, bool isPrivate) {
    if (!GetPersonKeyIndex()->Add(HValue(card->GetValue("Key")), card)) {
        throw HServerException(101);
    }
    if (isPrivate) {
        card->SetValue("Private", HValue(1));
        AddToOwnerIndex(card);
    }
    if (bookID != 0) AddPersonToBook(bookID, card);
}

void LinkNewPersonToCompany(HObject* card, HObject* company) {
    HString text("\n");
    if (company != nullptr) {
        // The link is made before the company rebuilds its search text, so that the new person is
        // among those it covers.
        if (!LinkPersonToCompany(card, company)) throw HServerException(101);
        text = company->GetValue("SearchCompany").GetText();
        RebuildCompanyPersonSearch(company);
    }
    SetPersonCompanyText(card, StringValue(text.GetText()));
    AddPersonMailEntries(card);
}

// Access, form and the switch to private are all settled before the first value changes; from
// SetModifier on, the card is being written.
int32_t ModifyPerson(uint32_t cardID, HProperties& request, HMultiPart& uploads) {
    HAddressSettingsScope settingsScope;
    HAddressFormScope formScope(request);
    HObject* card = GetPersonCard(cardID);
    CheckBookOfCard(card);
    CheckCardOwnerAccess(card);
    PersonSource form;
    form.request = &request;
    form.uploads = &uploads;
    const HCheckedPersonForm checked = CheckSource(form);
    const bool hasBook = BookOf(card) != nullptr;
    const bool wantPrivate = RequestValue(request, "Private").GetInt() != 0;
    const bool isPrivate = card->GetValue("Private").GetInt() != 0;
    // MakePersonPrivate asks this again, but only after the fields are stored. Asking now keeps a
    // refused request from changing the card.
    if (!hasBook && wantPrivate && !isPrivate) CheckOwnerMakesPrivate(card);

    // Key and mail are saved here because ApplyCheckedSource overwrites both, and the old index
    // and mail entries can be found only by the old values.
    const HValue oldKey(card->GetValue("Key"));
    const HString oldMail(card->GetValue("Mail").GetText());
    SetModifier(card, nullptr);
    StampVersion(card);
    ApplyCheckedSource(card, form, checked);
    const HValue newKey(card->GetValue("Key"));
    // An unchanged key leaves the indexes alone. The move must come before the private switch
    // below, which looks in the owner's index under the card's new key.
    if (oldKey.Compare(newKey) != 0) {
        if (!GetPersonKeyIndex()->ChangeKey(oldKey, card->GetOID(), newKey)) {
            throw HServerException(101);
        }
        ReindexPersonKey(card, oldKey, newKey);
    }
    if (HObject* company = CompanyOf(card)) {
        RebuildCompanyPersonSearch(company);
    } else {
        card->SetValue("SearchCompany", StringValue("\n"));
    }
    // A card in a book is never switched. Otherwise only a difference acts: wanted 1 on a public
    // card makes it private, wanted 0 on a private card makes it public, and equal values do
    // nothing.
    if (!hasBook) {
        if (wantPrivate && !isPrivate) {
            MakePersonPrivate(cardID);
        } else if (!wantPrivate && isPrivate) {
            MakePersonPublic(cardID);
        }
    }
    const HString newMail(card->GetValue("Mail").GetText());
    // Each list serves as the other's exception: from "a,b" to "b,c" the entry of a goes, c gets a
    // new one, and the entry of b is left as it is.
    if (oldMail.Compare(newMail.GetText()) != 0) {
        HStringList before;
        HStringList after;
        ParseMailAddresses(oldMail.GetText(), before);
        ParseMailAddresses(newMail.GetText(), after);
        RemoveMailEntries(card, before, after);
        AddMailEntries(card, after, before);
    }
    return 1;
}

int32_t DeletePerson(uint32_t cardID) {
    HCollection* cards = AsCollection(GetPersonCards());
    HObject* card = cards->Lookup(cardID);
    if (card == nullptr) return 0;
    CheckBookOfCard(card);
    CheckCardOwnerAccess(card);
    // The links go while the card still exists, since its key, company and mail are needed to find
    // them.
    RemovePersonLinks(card);
    return cards->RemoveByOID(cardID);
}

int32_t SetPersonCompany(uint32_t cardID, uint32_t companyID) {
    HObject* card = GetPersonCard(cardID);
    CheckCardOwnerAccess(card);
    // Read before the new link is set, as afterwards the relation answers the new company.
    HObject* old = CompanyOf(card);
    if (companyID != 0) {
        HObject* company = GetCompanyCard(companyID);
        if (!LinkPersonToCompany(card, company)) throw HServerException(101);
        const HString text(company->GetValue("SearchCompany").GetText());
        card->SetValue("SearchCompany", StringValue(text.GetText()));
        RebuildCompanyPersonSearch(company);
        // The company the person left must not go on finding him.
        if (old != nullptr && old != company) RebuildCompanyPersonSearch(old);
    } else {
        // Without a company there is nothing to unlink: the answer is still 1, but the card gets
        // no new modifier or "Version".
        if (old == nullptr) return 1;
        // Unlinked first, so that the company's rebuilt text no longer covers this person.
        RequireTarget(card)->RemoveRelation("Company");
        RebuildCompanyPersonSearch(old);
        card->SetValue("SearchCompany", StringValue("\n"));
    }
    SetModifier(card, nullptr);
    StampVersion(card);
    return 1;
}

// A card that is already public answers 0 before any access check. Groups the card left when it
// became private are not restored.
int32_t MakePersonPublic(uint32_t cardID) {
    HObject* card = GetPersonCard(cardID);
    if (card->GetValue("Private").GetInt() == 0) return 0;
    CheckCardOwnerAccess(card);
    card->RemoveValue("Private");
    OwnerIndex(card)->RemoveEntry(HValue(card->GetValue("Key")), card->GetOID());
    if (HObject* company = CompanyOf(card)) RebuildCompanyPersonSearch(company);
    return 1;
}

// A card that is already private answers 0 before the owner check and is not indexed a second
// time.
int32_t MakePersonPrivate(uint32_t cardID) {
    HObject* card = GetPersonCard(cardID);
    if (card->GetValue("Private").GetInt() != 0) return 0;
    CheckOwnerMakesPrivate(card);
    card->SetValue("Private", HValue(1));
    HTarget* target = RequireTarget(card);
    // Null when the card has no group relation; the group step is then skipped.
    if (HCollection* memberOf = AsCollection(target->GetRelationOfKind("AUGPs", 3))) {
        // The first of the owner's groups that lists the card keeps it; every
        // other group, other users' included, loses it.
        HObject* keep = nullptr;
        // The group to keep must be found before RemoveAll below, which takes the card out of the
        // very lists searched here. The card is then added again to that one group.
        HCollection* groups = AsCollection(OwnerGroups(card->GetValue("UID").GetDWord()));
        for (HIterator* it = groups->GetIterator(); it != nullptr && it->HasNext();) {
            HObject* group = it->GetNext();
            HCollection* list =
                group == nullptr
                    ? nullptr
                    : AsCollection(RequireTarget(group)->GetRelationOfKind("PersonIndex", 3));
            if (list != nullptr && list->ContainsOID(card->GetOID())) {
                keep = group;
                break;
            }
        }
        memberOf->RemoveAll();
        if (keep != nullptr) {
            AsCollection(RequireTarget(keep)->GetRelationOfKind("PersonIndex", 3))->Add(card);
        }
    }
    AddToOwnerIndex(card);
    if (HObject* company = CompanyOf(card)) RebuildCompanyPersonSearch(company);
    return 1;
}
