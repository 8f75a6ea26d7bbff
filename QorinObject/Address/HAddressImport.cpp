/*
 * Turns one row of an import file into stored cards. The columns are taken strictly in order into
 * a value list with the names a card form uses, so the same form checks and card steps serve both.
 * The row's company is then found by sign, or by name and section, or marked for creation; the
 * person and company forms are checked, and only after that are cards changed or made. The company
 * is stored before the person, because the person needs its ID. Errors raised on the way become
 * the row's result code, so the caller can go on with the next row.
 */
#include "QorinObject/Address/HAddressImport.h"

#include <string>
#include <vector>

#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressCompanyRelation.h"
#include "QorinObject/Address/HAddressFormValues.h"
#include "QorinObject/Address/HAddressKeys.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "VESKTools/HException.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"

namespace {

constexpr int32_t kUnknownMember = 15112;
constexpr int32_t kOtherBook = 15124;

// Off, a person row calls CreatePerson, which is not handed the form checked earlier in the row.
bool g_checkedOnce = true;
// Off, the company form check is not handed the name key that the company search made.
bool g_nameKeyOnce = true;

// Answers 0 for a card without a "Book" relation, which is how the main book is written in the
// import options too, so the two compare directly.
uint32_t BookOf(HObject* card) {
    HObject* book = RequireTarget(card)->GetRelation("Book");
    return book == nullptr ? 0 : book->GetOID();
}

const HValue& Value(HProperties& values, const char* name) { return FindFormValue(values, name); }

bool IsFileDefinition(HObject* definition) {
    return HStrCmpNoCase(definition->GetValue("Type").GetText(), "File") == 0;
}

// One column for each item definition, in the order of the definition list; a file item has no
// column, as a row of text can't carry a file. The IDs are gathered before the first column is
// read.
void ReadItemColumns(const HStringList& columns, HPosition& position, int32_t kind,
                     HProperties& values) {
    HCollection* list = AsCollection(GetAddressItemList(kind));
    std::vector<uint32_t> ids;
    for (HIterator* it = list == nullptr ? nullptr : list->GetIterator();
         it != nullptr && it->HasNext();) {
        HObject* definition = it->GetNext();
        if (definition != nullptr && !IsFileDefinition(definition)) ids.push_back(definition->GetOID());
    }
    for (uint32_t id : ids) ReadImportItemColumn(columns, position, id, values);
}

// Read once per row from the caller's options. Two of them change the column layout: bizTool adds
// the map, route and code columns, and report adds the members column.
struct ImportOptions {
    uint32_t book = 0;
    int32_t isPrivate = 0;
    bool bizTool = false;
    bool report = false;
};

// The company columns; false at an unknown member name.
bool ReadCompanyColumns(const HStringList& columns, HPosition& position, const ImportOptions& options,
                        HProperties& values) {
    // The order of these calls is the file's column order. Each call takes the next column, so
    // moving, adding or dropping one shifts the meaning of every column after it.
    HObject* settings = GetCompanyRoot();
    ReadImportColumn(columns, position, "CompanySign", values);
    ReadImportColumn(columns, position, "CompanyName", values);
    ReadImportFieldColumn(columns, position, "CompanySection", values, settings, "Section");
    ReadImportColumn(columns, position, "CompanyYomi", values);
    ReadImportFieldColumn(columns, position, "CompanyZip", values, settings, "Zip");
    ReadImportFieldColumn(columns, position, "CompanyAddress", values, settings, "Address");
    if (options.bizTool) {
        ReadImportFieldColumn(columns, position, "CompanyMap", values, settings, "Map");
        for (const char* name : {"CompanyRoutePath", "CompanyRouteTime", "CompanyRouteFare"}) {
            ReadImportFieldColumn(columns, position, name, values, settings, "Route");
        }
    }
    ReadImportFieldColumn(columns, position, "CompanyTel", values, settings, "Tel");
    ReadImportFieldColumn(columns, position, "CompanyFax", values, settings, "Fax");
    ReadImportFieldColumn(columns, position, "CompanyURL", values, settings, "URL");
    ReadItemColumns(columns, position, 0, values);
    // Stands after the item columns and before the code; an unknown member ends the reading here,
    // with the code column unread.
    if (options.report && !ReadImportMembersColumn(columns, position, values)) return false;
    if (options.bizTool) ReadImportColumn(columns, position, "CompanyCode", values);
    return true;
}

// A person row starts with these columns; the position is then left at the first company column,
// where ReadCompanyColumns goes on.
void ReadPersonColumns(const HStringList& columns, HPosition& position, HProperties& values) {
    HObject* settings = GetPersonRoot();
    for (const char* name : {"LastName", "FirstName", "LastYomi", "FirstYomi"}) {
        ReadImportColumn(columns, position, name, values);
    }
    ReadImportFieldColumn(columns, position, "Post", values, settings, "Post");
    ReadImportFieldColumn(columns, position, "Tel", values, settings, "Tel");
    ReadImportColumn(columns, position, "Mail", values);
    ReadImportFieldColumn(columns, position, "Memo", values, settings, "Memo");
    ReadItemColumns(columns, position, 1, values);
}

// Writes over an existing item in place, which keeps the list's count and with it the index of an
// open HAddressFormScope valid. Only a missing name is added.
void SetValue(HProperties& values, const char* name, const HValue& value) {
    HProperty* item = values.Find(name, nullptr);
    if (item == nullptr) item = values.Add(name);
    item->value = value;
}

// The sign of a company the row creates: an all-digit sign loses its
// leading zeros and, while signs are numbered, is padded to "Order" digits
// the way the numbering pads.
void PadNewSign(HProperties& values, const HString& sign) {
    if (!HIsDigits(sign.GetText())) return;
    std::string digits = sign.GetText();
    digits.erase(0, digits.find_first_not_of('0') == std::string::npos ? digits.size()
                                                                        : digits.find_first_not_of('0'));
    HObject* settings = GetSignSettings();
    // A sign of zeros only has no digits left here and stays as typed, as does each sign while
    // "Manual" is set.
    if (digits.empty() || !settings->GetValue("Manual").IsEmpty()) return;
    int32_t order = settings->GetValue("Order").GetInt();
    // An "Order" of 0 counts as 5 digits.
    if (order == 0) order = 5;
    if (static_cast<int32_t>(digits.size()) >= order) return;
    // With "Order" 5, the sign "0042" becomes "42", gets three zeros in front and is stored as
    // "00042".
    digits.insert(0, static_cast<size_t>(order) - digits.size(), '0');
    HValue padded;
    padded.SetCString(digits.c_str());
    SetValue(values, "CompanySign", padded);
}

// FindImportCompany with the name's key made.
uint32_t FindCompanyUnderNameKey(uint32_t bookID, const char* name, const char* section,
                                 const HString& key) {
    // Every card of the name, not the index's row set: that lists only the
    // cards of the book the request names ("BID"), so an import into a book
    // would never find the book's own companies and would make them again.
    auto* index = dynamic_cast<HAddressCompanyRelation*>(GetCompanyNameIndex());
    HDatabase* database = index == nullptr ? nullptr : index->GetDatabase();
    if (database == nullptr) return 0;
    HValue keyValue;
    keyValue.SetString(key);
    const std::vector<uint32_t> ids = index->KeyMembers(keyValue);
    if (ids.empty()) return 0;
    // A disabled section has no column in the row, so the row's section is empty. Comparing it
    // would miss cards that still hold a section from before, and the row would make them a second
    // time.
    HObject* sectionSetting = GetKeptAddressChild(GetCompanyRoot(), "Section");
    const bool sectionOff =
        sectionSetting != nullptr && !sectionSetting->GetValue("Disable").IsEmpty();
    // The key only narrows the search: the stored name must also equal the row's name, then the
    // section, then the book. The first card that passes all three wins; a missing section
    // compares as empty text.
    for (uint32_t id : ids) {
        HObject* card = database->Load(id);
        if (card == nullptr) continue;
        if (HString(card->GetValue("Name").GetText()).Compare(name) != 0) continue;
        if (!sectionOff && HString(card->GetValue("Section").GetText())
                                   .Compare(section == nullptr ? "" : section) != 0) {
            continue;
        }
        if (BookOf(card) == bookID) return card->GetOID();
    }
    return 0;
}

// Answers 0 for a stored row, -1 without options, one of the codes returned below, or the code of
// the exception that refused the row. The phases must keep their order: read all columns, find the
// company, check both forms, then store.
int32_t ImportRow(const HStringList& row, HProperties* options, bool person) {
    if (options == nullptr) return -1;
    // The row's steps ask for the settings objects dozens of times.
    HAddressSettingsScope settingsScope;
    try {
        HProperties values;
        // These two options apply to the whole import but are read as form values, so each row's
        // list gets its own copy.
        for (HPosition pos = options->GetHeadPosition(); pos != nullptr;) {
            HProperty* option = options->GetNext(pos);
            if (option->name.CompareNoCase("Prefix", -1) == 0 ||
                option->name.CompareNoCase("PrefixSuffix", -1) == 0) {
                values.Add(option->name.GetText())->value = option->value;
            }
        }
        ImportOptions opts;
        opts.book = Value(*options, "BID").GetDWord();
        // Company rows ignore "Private".
        opts.isPrivate = person ? Value(*options, "Private").GetInt() : 0;
        opts.bizTool = !Value(*options, "UseBizTool").IsEmpty();
        const HValue& available = Value(*options, "Available");
        opts.report = !available.IsEmpty() && HStrCmpNoCase(available.GetText(), "Report") == 0;

        HPosition position = row.GetHeadPosition();
        if (person) ReadPersonColumns(row, position, values);
        if (!ReadCompanyColumns(row, position, opts, values)) return kUnknownMember;
        // The row's values are complete: from here on they are read, and a
        // sign is written over the one read (one added instead changes the
        // count, and the scope walks the list again).
        HAddressFormScope formScope(values);

        // The row's company: by sign (with the zero-padded retry), else by
        // name and section.
        const HString sign(Value(values, "CompanySign").GetText());
        const HString name(Value(values, "CompanyName").GetText());
        uint32_t companyID = 0;
        bool create = false;
        // The name key that finds the company is the one its form check
        // makes: the same name with the same lists.
        HMadeNameKey madeKey;
        if (sign.IsEmpty()) {
            if (!name.IsEmpty()) {
                // A name that yields no key refuses the row with 10201, through the catch below.
                if (!MakeNameKey(name.GetText(), madeKey.key, values, true)) {
                    throw HServerException(10201);
                }
                madeKey.name = name;
                companyID =
                    FindCompanyUnderNameKey(opts.book, name.GetText(),
                                            Value(values, "CompanySection").GetText(), madeKey.key);
                create = companyID == 0;
            } else {
                // Without sign and name, a person row simply has no company: the ID stays 0 and
                // the company steps are skipped. A company row still goes on to creation, so the
                // form check decides about it.
                create = !person;
            }
        } else if (HObject* card = FindAddressByKey(sign.GetText(), true)) {
            // A sign that belongs to a card of another book refuses the row instead of changing
            // that card.
            if (BookOf(card) != opts.book) return kOtherBook;
            // The card may have been found under a differently written sign. The row takes over
            // the card's own sign, so that the update doesn't carry the typed form.
            if (sign.Compare(card->GetValue("Sign").GetText()) != 0) {
                SetValue(values, "CompanySign", HValue(card->GetValue("Sign")));
            }
            companyID = card->GetOID();
        } else {
            create = true;
            PadNewSign(values, sign);
        }

        // Every check before the first change: a refused row stores nothing.
        HMultiPart uploads;
        HCheckedPersonForm personForm;
        if (person) {
            if (opts.book != 0 && opts.isPrivate != 0) return 15123;
            personForm = CheckPersonForm(values, uploads);
        }
        HCheckedCompanyForm checked;
        if (companyID != 0 || create) {
            // The key is empty when the row was matched by sign; then no key is passed on.
            const bool made = g_nameKeyOnce && !madeKey.key.IsEmpty();
            checked = CheckCompanyForm(values, made ? &madeKey : nullptr);
        }

        // At most one of the two steps runs. After a creation companyID holds the new card's ID,
        // so the member and person steps below need not know which one it was.
        if (companyID != 0) {
            ModifyCheckedCompany(companyID, values, uploads, checked);
        } else if (create) {
            companyID = CreateCheckedCompany(opts.book, values, uploads, checked);
        }
        // Runs for an existing company as well, so in a report import an empty members column
        // takes all users off the card.
        if (opts.report && companyID != 0) SetCompanyUsers(companyID, values);
        if (person) {
            // The company steps read the company's values and settings only:
            // the person form stands as checked above.
            const uint32_t id =
                g_checkedOnce
                    ? CreateCheckedPerson(opts.book, values, uploads, companyID, opts.isPrivate,
                                          personForm)
                    : CreatePerson(opts.book, values, uploads, companyID, opts.isPrivate, 0);
            if (opts.isPrivate != 0 && companyID != 0) SetPersonCompany(id, companyID);
        }
        return 0;
    } catch (const HToolsException& e) {
        // A refused row answers its code; every line stands alone.
        return e.GetCode();
    }
}

}  // namespace

// Past the end of the row nothing is added, so a short row leaves the remaining names absent,
// while an empty column adds an empty value. The text is trimmed on both sides.
void ReadImportColumn(const HStringList& columns, HPosition& position, const char* name,
                      HProperties& values) {
    if (position == nullptr) return;
    HString text(columns.GetNext(position));
    text.TrimLeft();
    text.TrimRight();
    values.Add(name)->value.SetString(text);
}

// The value is named by the item's decimal ID, as in the card form: item 57 is stored under "57".
void ReadImportItemColumn(const HStringList& columns, HPosition& position, uint32_t itemID,
                          HProperties& values) {
    HString name;
    name.Format("%d", static_cast<int>(itemID));
    ReadImportColumn(columns, position, name.GetText(), values);
}

// A disabled field takes no column at all, and the position stays where it is. With "Section"
// disabled, the column after the company name is read as "CompanyYomi".
void ReadImportFieldColumn(const HStringList& columns, HPosition& position, const char* name,
                           HProperties& values, HObject* settings, const char* field) {
    HObject* setting = GetKeptAddressChild(settings, field);
    if (setting != nullptr && !setting->GetValue("Disable").IsEmpty()) return;
    ReadImportColumn(columns, position, name, values);
}

// Splits the column at semicolons and adds one "Members" value per user, holding the user's object
// ID. Blank pieces are skipped, so "a; b;" gives two members. An unknown name answers 0 at once,
// with the members before it already in the list; ImportRow then drops the whole row. A row that
// has already ended counts as having no members.
int32_t ReadImportMembersColumn(const HStringList& columns, HPosition& position,
                                HProperties& values) {
    if (position == nullptr) return 1;
    const HString& text = columns.GetNext(position);
    const char* p = text.GetText();
    for (;;) {
        const char* end = p;
        while (*end != '\0' && *end != ';') ++end;
        HString piece(p, static_cast<int>(end - p));
        piece.TrimLeft();
        piece.TrimRight();
        if (!piece.IsEmpty()) {
            HObject* user = FindUserByName(piece.GetText());
            if (user == nullptr) return 0;
            values.Add("Members")->value.SetInt(static_cast<int32_t>(user->GetOID()));
        }
        if (*end == '\0') break;
        p = end + 1;
    }
    return 1;
}

// Compares without regard to case and answers the first match in the list's order, or null if
// there is none.
HObject* FindUserByName(const char* name) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    for (HIterator* it = users == nullptr ? nullptr : users->GetIterator();
         it != nullptr && it->HasNext();) {
        HObject* user = it->GetNext();
        if (user != nullptr && HStrCmpNoCase(user->GetValue("Name").GetText(), name) == 0) return user;
    }
    return nullptr;
}

// Makes the key itself and raises 10201 when the name yields none; answers 0 when no company of
// the book matches.
uint32_t FindImportCompany(uint32_t bookID, const char* name, const char* section,
                           HProperties& values) {
    HString key;
    if (!MakeNameKey(name, key, values, true)) throw HServerException(10201);
    return FindCompanyUnderNameKey(bookID, name, section, key);
}

// Replaces the card's users by the "Members" values; without such values the card ends up with
// none. The card must already be stored with its final "Key", since the card is filed under that
// key in each user's company index.
void SetCompanyUsers(uint32_t cardID, HProperties& values) {
    HObject* card = GetCompanyCard(cardID);
    HTarget* target = RequireTarget(card);
    const uint32_t book = BookOf(card);
    HObject* list = GetOrCreateChild(card, "Users", HTYPE_VECTOR, "Items");
    auto* users = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
    // The relation names are built from the IDs in the old list, for example "User12" for user 12,
    // so the relations have to go before the list is emptied.
    for (int32_t i = 0; i < users->GetCount(); ++i) {
        HString backName;
        backName.Format("%s%d", "User", static_cast<int>(users->GetAt(i).GetDWord()));
        target->RemoveRelation(backName.GetText());
    }
    users->RemoveAll();
    const HValue key(card->GetValue("Key"));
    for (HPosition pos = values.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = values.GetNext(pos);
        // A user named twice in the column is entered once.
        if (item->name.CompareNoCase("Members", -1) != 0 || users->Contains(item->value)) continue;
        users->Add(item->value);
        if (!GetUserCompanyIndex(book, item->value.GetDWord())->Add(key, card)) {
            throw HServerException(101);
        }
    }
}

void SetImportPersonCheckedOnce(bool on) { g_checkedOnce = on; }

void SetImportNameKeyOnce(bool on) { g_nameKeyOnce = on; }

int32_t ImportPersonRow(const HStringList& row, HProperties* options) {
    return ImportRow(row, options, true);
}

int32_t ImportCompanyRow(const HStringList& row, HProperties* options) {
    return ImportRow(row, options, false);
}
