/*
 * Manages relations that tie a key field of one database to a key field of another, from storing
 * and checking them to writing their links on a page. Adding and modifying check the name and both
 * fields, store the settings in the inner object's "FieldRelations" and see that the related field
 * is indexed. Validity is worked out at each call from "RDID", "RFID" and the read rights. Because
 * opening a related file may invalidate objects already fetched, adding, modifying and collecting
 * look their own objects up again by ID. Static initialisation registers the services through
 * which other code reaches relations.
 */
#include "db/HDBFieldRelation.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBHelpers.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBLibraryLog.h"
#include "db/HDBNotificationMailWriter.h"
#include "db/HDBReLookup.h"
#include "db/HDBValueGetter.h"
#include "db/HDBValueText.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"
#include "script/HScriptNames.h"
#include "server/HFieldParsers.h"
#include "server/HOutputBuffer.h"
#include "server/HPageWriters.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"
#include "server/HSystem.h"
#include "system/HQorinException.h"

static HObjectRegister<HDBFieldRelations> s_registerRelations("DBFieldRelations");
static HObjectRegister<HDBFieldRelation> s_registerRelation("DBFieldRelation");

namespace {

HCollection* AsCollection(HObject* object) {
    return object != nullptr ? static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION))
                             : nullptr;
}

// Gives null for a null inner object and, without create, for a missing list. With create the list
// is made in the database when it is missing.
HCollection* RelationList(HObject* inner, bool create) {
    if (inner == nullptr) return nullptr;
    HObject* list = create ? GetOrCreateChild(inner, "FieldRelations", HTYPE_COLLECTION,
                                              "DBFieldRelations")
                           : inner->GetObject("FieldRelations");
    return AsCollection(list);
}

bool IsOneOf(int32_t type, std::initializer_list<int32_t> types) {
    for (int32_t t : types) {
        if (t == type) return true;
    }
    return false;
}

// The name is not in use by another relation of the list (13830).
void CheckRelationName(HCollection* list, const HString& name, uint32_t exceptID) {
    // The comparison is exact, so "Parts" and "parts" can stand side by side. Passing the
    // relation's own ID as exceptID keeps it from clashing with itself; a new relation passes 0.
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        HObject* member = it->GetNext();
        if (member == nullptr || member->GetOID() == exceptID) continue;
        if (std::strcmp(member->GetValue("Name").GetText(), name.GetText()) == 0) {
            HTHROW(HQorinException, 13830);
        }
    }
}

// Both key fields exist (501) and their types may be related (13831).
void CheckKeyFields(HObject* inner, uint32_t fid, uint32_t rdid, uint32_t rfid) {
    HDBField* own = HDBField::FindByID(inner, fid);
    if (own == nullptr) HTHROW(HServerException, 501);
    HDBField* related = HDBField::FindByID(HDBDatabase::GetInner(rdid, 0), rfid);
    if (related == nullptr) HTHROW(HServerException, 501);
    // The order of the arguments matters, since the permitted pairs are not symmetric: the own
    // field comes first, the related one second.
    if (!CanRelateFieldTypes(own->GetType(), related->GetType())) {
        HTHROW(HQorinException, 13831);
    }
}

void StoreSettings(HObject* relation, uint32_t rdid, uint32_t rfid, uint32_t fid,
                   int32_t searchLookup, int32_t fuzzy, int32_t showLinkRL, int32_t showLinkFL) {
    relation->SetDWord("RDID", rdid);
    relation->SetDWord("RFID", rfid);
    relation->SetDWord("FID", fid);
    relation->SetInt("SearchLookup", searchLookup);
    // Fuzzy matching is kept only together with a search lookup. With searchLookup 0 and fuzzy 1
    // the stored value is 0, and GetRelationFuzzy then answers 0.
    relation->SetInt("Fuzzy", searchLookup != 0 ? fuzzy : 0);
    relation->SetInt("ShowLinkRL", showLinkRL);
    relation->SetInt("ShowLinkFL", showLinkFL);
}

// The related key field keeps an index: its field index, or, when creator
// read rights are valid there, the creator part of the field.
void KeepRelatedIndex(uint32_t rdid, uint32_t rfid) {
    HObject* related = HDBDatabase::GetInner(rdid, 0);
    HDBField* field = HDBField::FindByID(related, rfid);
    // A field that is gone is passed over silently; CheckKeyFields has already refused missing
    // fields for both callers.
    if (field == nullptr) return;
    // A field without an index gets a full rebuild. One that is already indexed is left alone
    // unless creator read rights apply and its creator part is missing, which avoids repeating
    // costly work for each new relation to the same field.
    if (field->IsIndexed() == 0) {
        RebuildFieldIndex(rdid, field);
    } else if (DBAccessAllowsCreatorRead(related) && !HasCreatorFieldIndex(rdid, rfid, false)) {
        RebuildCreatorIndex(rdid, rfid);
    }
}

// Turns the null of FindFieldRelation into exception 501, so callers can use the result untested.
// ID 0 and a missing list end here too.
HDBFieldRelation* ExistingRelation(HObject* inner, uint32_t rlid) {
    HDBFieldRelation* relation = FindFieldRelation(inner, rlid);
    if (relation == nullptr) HTHROW(HServerException, 501);
    return relation;
}

// A request argument's value by name, or the empty value.
const HValue& Arg(HCGIArgs& args, const char* name) {
    // A missing argument yields the shared empty value, so callers can read a number or text from
    // the result without a null test.
    HProperty* found = args.Find(name, nullptr);
    return found != nullptr ? found->value : HValue::Empty;
}

}  // namespace

// --- Stored classes. ------------------------------------------------------------------

HDBFieldRelations::~HDBFieldRelations() = default;

const char* HDBFieldRelations::GetClassName() { return "DBFieldRelations"; }

HDBFieldRelation::~HDBFieldRelation() = default;

const char* HDBFieldRelation::GetClassName() { return "DBFieldRelation"; }

HObject* HDBFieldRelation::GetObject(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "RelationLib") == 0) {
        // No exception is caught here, unlike in GetRelatedDatabase, so asking for "RelationLib"
        // of a missing database fails instead of giving null.
        return HDBApplication::GetDatabaseOrThrow(HTarget::GetValue("RDID").GetDWord());
    }
    return HTarget::GetObject(name);
}

HObject* HDBFieldRelation::GetRelatedDatabase() {
    try {
        return HDBDatabase::GetInner(HTarget::GetValue("RDID").GetDWord(), 1);
    } catch (const HServerException& e) {
        // Only 501, the missing database, becomes null. Other failures are passed on so that they
        // are not mistaken for a deleted database.
        if (e.GetCode() == 501) return nullptr;
        throw;
    }
}

HDBField* HDBFieldRelation::GetRelatedField() {
    HObject* related = GetRelatedDatabase();
    return related != nullptr ? HDBField::FindByID(related, HTarget::GetValue("RFID").GetDWord())
                              : nullptr;
}

// Looks in the relation's own database, whereas GetRelatedField looks in the one named by "RDID".
HDBField* HDBFieldRelation::GetField() {
    return HDBField::FindByID(GetDBInnerOf(this), HTarget::GetValue("FID").GetDWord());
}

// Shared by both validity tests. The cheap checks come first: a missing database, or one related
// to itself, is refused before any rights are examined.
bool HDBFieldRelation::TestRelated(HObject* related) {
    if (related == nullptr || related == GetDBInnerOf(this)) return false;
    if (!CanReadDBObject(related, true)) return false;
    HObject* folder = GetDBFolderOfObject(related);
    // The folder's read right counts in addition to the database's own. A database without a
    // folder skips this check.
    if (folder != nullptr && !DBAccessAllowsRead(folder)) return false;
    HDBField* own = GetField();
    HDBField* field = HDBField::FindByID(related, HTarget::GetValue("RFID").GetDWord());
    // Both key fields must still exist and both must be readable. Removing a field or withdrawing
    // its read right therefore invalidates the relation without changing its stored settings.
    return own != nullptr && field != nullptr && own->CanRead() && field->CanRead();
}

bool HDBFieldRelation::IsValid() { return TestRelated(GetRelatedDatabase()); }

bool HDBFieldRelation::IsLinkValid() {
    // The result is not used. The call is there for its exception: a missing database throws here,
    // while IsValid just answers false.
    HDBApplication::GetDatabaseOrThrow(HTarget::GetValue("RDID").GetDWord());
    return TestRelated(GetRelatedDatabase());
}

// --- Functions on a database. ---------------------------------------------------------

bool CanRelateFieldTypes(int32_t type, int32_t relatedType) {
    // The first type is the own field's, the second the related one's. A String field (0) may
    // point to a Numbering field (14), but Numbering as own type falls to the default and is
    // refused. Number (2) accepts Number and Calc (13); Date, Time, DateTime and TimeSpan accept
    // only their own type.
    switch (type) {
        case 0: case 5: case 6:
            return IsOneOf(relatedType, {0, 3, 5, 6, 7, 12, 14});
        case 2:
            return IsOneOf(relatedType, {2, 13});
        case 3: case 12:
            return IsOneOf(relatedType, {0, 3, 5, 6, 12});
        case 7:
            return IsOneOf(relatedType, {0, 5, 6, 7});
        case 8: case 9: case 10: case 15:
            return relatedType == type;
        default:
            return false;
    }
}

HDBFieldRelation* FindFieldRelation(HObject* inner, uint32_t rlid) {
    // Looking up never creates the list. ID 0 stands for no relation and gives null without a
    // search.
    HCollection* list = RelationList(inner, false);
    return list != nullptr && rlid != 0 ? dynamic_cast<HDBFieldRelation*>(list->Lookup(rlid))
                                        : nullptr;
}

uint32_t AddFieldRelation(const char* name, uint32_t did, uint32_t fid, uint32_t rdid,
                          uint32_t rfid, int32_t searchLookup, int32_t fuzzy, int32_t showLinkRL,
                          int32_t showLinkFL) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    TouchTime(inner);
    HCollection* list = RelationList(inner, true);
    const HString text(name != nullptr ? name : "");
    // The blank, duplicate and key field checks all come before the relation is made, so a refused
    // request leaves no half-filled entry in the list.
    CheckNotBlank(text);
    CheckRelationName(list, text, 0);
    CheckKeyFields(inner, fid, rdid, rfid);
    // The key-field test may have opened another file: the own inner is
    // asked for again.
    inner = HDBDatabase::GetInner(did, 0);
    list = RelationList(inner, true);
    HObject* relation = NewObjectOfClass("DBFieldRelation", inner);
    // The relation must be accepted by the list before anything is stored on it; any result of Add
    // other than 1 ends with 502.
    if (relation == nullptr || list->Add(relation) != 1) HTHROW(HServerException, 502);
    relation->SetString("Name", text.GetText());
    StoreSettings(relation, rdid, rfid, fid, searchLookup, fuzzy, showLinkRL, showLinkFL);
    // The ID is taken before the index work, which may open the related file. After that call the
    // relation pointer is no longer touched.
    const uint32_t rlid = relation->GetOID();
    KeepRelatedIndex(rdid, rfid);
    return rlid;
}

// Works like AddFieldRelation on an existing entry, but a missing list or relation gives 501 and
// nothing is created. The ID stays the same, so references to the relation keep working.
uint32_t ModifyFieldRelation(uint32_t rlid, const char* name, uint32_t did, uint32_t fid,
                             uint32_t rdid, uint32_t rfid, int32_t searchLookup, int32_t fuzzy,
                             int32_t showLinkRL, int32_t showLinkFL) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HCollection* list = RelationList(inner, false);
    if (list == nullptr) HTHROW(HServerException, 501);
    HDBFieldRelation* relation = ExistingRelation(inner, rlid);
    TouchTime(inner);
    const HString text(name != nullptr ? name : "");
    CheckNotBlank(text);
    // An unchanged name skips the duplicate search.
    if (std::strcmp(text.GetText(), relation->GetValue("Name").GetText()) != 0) {
        CheckRelationName(list, text, rlid);
    }
    CheckKeyFields(inner, fid, rdid, rfid);
    // CheckKeyFields may have opened another file, so the relation fetched above is replaced by a
    // fresh lookup before anything is written to it.
    relation = ExistingRelation(HDBDatabase::GetInner(did, 0), rlid);
    if (std::strcmp(text.GetText(), relation->GetValue("Name").GetText()) != 0) {
        relation->SetString("Name", text.GetText());
    }
    // Must be worked out before StoreSettings overwrites the old IDs. If "RDID" goes from 7 to 9,
    // moved is true and the new target's index is checked; a change of only the name or the link
    // switches leaves the indexes alone.
    const bool moved = relation->GetValue("RDID").GetDWord() != rdid ||
                       relation->GetValue("RFID").GetDWord() != rfid;
    StoreSettings(relation, rdid, rfid, fid, searchLookup, fuzzy, showLinkRL, showLinkFL);
    if (moved) KeepRelatedIndex(rdid, rfid);
    return rlid;
}

void RemoveFieldRelation(uint32_t did, uint32_t rlid) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HCollection* list = RelationList(inner, false);
    // An ID that is not in the list raises no error here, and the database is stamped in either
    // case.
    if (list != nullptr) list->RemoveByOID(rlid);
    TouchTime(inner);
}

bool IsFieldRelationValid(uint32_t did, uint32_t rlid) {
    return ExistingRelation(HDBDatabase::GetInner(did, 0), rlid)->IsValid();
}

bool IsFieldRelationLinkValid(uint32_t did, uint32_t rlid) {
    return ExistingRelation(HDBDatabase::GetInner(did, 0), rlid)->IsLinkValid();
}

int32_t GetRelationFuzzy(HObject* inner, uint32_t rlid) {
    return ExistingRelation(inner, rlid)->GetValue("Fuzzy").GetInt();
}

// Clears the relations and then "RFID" on each field, since that ID names a field of another
// database and would otherwise outlive the relation it was chosen through. The fields themselves
// stay.
void ResetFieldRelations(HObject* inner) {
    if (HCollection* list = RelationList(inner, false)) list->RemoveAll();
    HCollection* fields = AsCollection(inner != nullptr ? inner->GetObject("Fields") : nullptr);
    if (fields == nullptr) return;
    for (HIterator* it = fields->GetIterator(); it->HasNext();) {
        if (HObject* field = it->GetNext()) field->RemoveValue("RFID");
    }
}

void CollectLinkRelations(uint32_t did, HDBField* field, int32_t linkSwitch, HPtrList& out) {
    out.RemoveAll();
    HCollection* list = RelationList(HDBDatabase::GetInner(did, 0), true);
    // A linkSwitch of 0 selects "ShowLinkRL"; every other value selects "ShowLinkFL".
    const char* key = linkSwitch == 0 ? "ShowLinkRL" : "ShowLinkFL";
    std::vector<uint32_t> ids;
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        // The IDs are gathered in a first pass because the second may open other files. An ID
        // stays usable after that, while the iterator and the object pointers may not.
        if (HObject* relation = it->GetNext()) ids.push_back(relation->GetOID());
    }
    for (uint32_t rlid : ids) {
        // The link test may open the related file; the relation is asked
        // for again each time.
        HDBFieldRelation* relation = FindFieldRelation(HDBDatabase::GetInner(did, 0), rlid);
        // The switch and the key field are tested before the link, so a related database is opened
        // only for relations that could be shown.
        if (relation == nullptr || relation->GetValue(key).GetInt() == 0) continue;
        if (relation->GetValue("FID").GetDWord() != field->GetOID()) continue;
        // A related database deleted since counts as an invalid link here:
        // one stale relation must not fail the whole record page.
        bool valid = false;
        try {
            valid = IsFieldRelationLinkValid(did, rlid);
        } catch (const HServerException& e) {
            if (e.GetCode() != 501) throw;
        }
        if (!valid) continue;
        out.AddTail(FindFieldRelation(HDBDatabase::GetInner(did, 0), rlid));
    }
}

// Writes one link that opens in a new window. The relation's own ID travels along as rlid, so the
// target page can tell which relation it was reached through.
void WriteRelationLink(uint32_t did, int32_t number, HObject* relation) {
    HSystem* system = HSystem::FindSystem();
    // Without a system object the script name is empty and the address starts with "?page=", which
    // a browser resolves against the current page.
    const HString script(system != nullptr ? system->GetValue("Server").GetText() : "");
    HString address;
    // A search lookup leads to the result list, any other relation straight to a record. For
    // database 12, number 5 and relation 9 without search lookup, the query is
    // page=DBRecord&did=12&rid=5&rlid=9.
    address.Format(relation->GetValue("SearchLookup").GetInt() != 0
                       ? "%s?page=DBSearchResult&did=%d&rid=%d&rlid=%d"
                       : "%s?page=DBRecord&did=%d&rid=%d&rlid=%d",
                   script.GetText(), static_cast<int>(did), static_cast<int>(number),
                   static_cast<int>(relation->GetOID()));
    const HString image(ResolveScriptName("IMG_PATH", nullptr)->GetText());
    const HString name(relation->GetValue("Name").GetText());
    WriteOutputFormat("%s", "<a href=\"");
    WriteHtmlEscaped(address.GetText());
    WriteOutputFormat("%s", "\" target=\"_blank\"><img border=\"0\" src=\"");
    WriteHtmlEscaped(image.GetText());
    WriteOutputFormat("%s", "/zup_relation16.png\" align=\"absMiddle\">"
                            "<span style=\"font-weight:normal;font-size:80%\">");
    // The name is the user's text: written escaped, "&" included, so that
    // no markup of it reaches the page.
    WriteHtmlEscaped(name.GetText(), true, true);
    WriteOutputFormat("%s", "</span></a>");
}

// Finds the relation whose argument was sent with the request: relation 9 answers to "RL9". Only
// the presence of the argument counts, not its value. The first match in list order wins, and 0,
// which is no relation's ID for FindFieldRelation, means none was sent.
uint32_t GetReLookupRelationFromArgs(uint32_t did, HCGIArgs& args) {
    HCollection* list = RelationList(HDBDatabase::GetInner(did, 0), true);
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        HObject* relation = it->GetNext();
        if (relation == nullptr) continue;
        HString name;
        name.Format("RL%u", relation->GetOID());
        if (args.Find(name.GetText(), nullptr) != nullptr) return relation->GetOID();
    }
    return 0;
}

void GetLookupDateInput(uint32_t fid, int32_t type, HValue& out) {
    HString name;
    name.Format("Text%u", fid);
    HProperty* text = GetCGIArgs().Find(name.GetText(), nullptr);
    // For field 31 the typed text is looked for as "Text31". Only when that argument is absent
    // does the value named "31" serve instead.
    if (text == nullptr) {
        name.Format("%u", fid);
        out = *ResolveScriptName(name.GetText(), nullptr);
        return;
    }
    const HString input(text->value.GetText());
    out.SetEmpty();
    // A text that was sent but left blank gives the empty value and does not fall back to the
    // other name.
    if (input.IsEmpty()) return;
    HDate date;
    HTime time;
    HDateTime dateTime;
    if (type == 8 && ParseDBDate(input.GetText(), &date)) {
        out.SetDate(date);
    } else if (type == 9 && ParseDBTime(input.GetText(), &time)) {
        out.SetTime(time);
    } else if (type == 10 && ParseDBDateTime(input.GetText(), &dateTime, false)) {
        out.SetDateTime(dateTime);
    } else {
        // Text that does not parse, and text for any type other than 8, 9 and 10, comes back as a
        // string. Callers must therefore check the kind of the value before treating it as a date
        // or time.
        out.SetCString(input.GetText());
    }
}

// Adds up the parts of a time span in seconds, reading one argument for each unit. For field 31,
// "31_Day" 1, "31_Hour" 2 and "31_Minute" 30 give 86400 + 7200 + 1800 = 95400.
void GetLookupTimeSpanInput(uint32_t fid, HDBField* field, HValue& out) {
    static const struct {
        const char* setting;
        const char* suffix;
        int64_t seconds;
    } kUnits[] = {{"UnitDay", "Day", 86400},
                  {"UnitHour", "Hour", 3600},
                  {"UnitMinute", "Minute", 60},
                  {"UnitSecond", "Second", 1}};
    int64_t total = 0;
    bool present = false;
    for (const auto& unit : kUnits) {
        // A unit whose setting is empty on the field is left out, even if the request carries an
        // argument for it.
        if (field->GetValue(unit.setting).IsEmpty()) continue;
        HString name;
        name.Format("%u_%s", fid, unit.suffix);
        const int64_t number = Arg(GetCGIArgs(), name.GetText()).GetInt();
        // A negative part is skipped, not subtracted: -1 hour with 30 minutes gives 1800. Zero
        // does count as input.
        if (number < 0) continue;
        total += number * unit.seconds;
        present = true;
    }
    out.SetEmpty();
    // When no unit contributed, the result stays empty, which keeps "nothing entered" apart from a
    // span of 0 seconds.
    if (present) out.SetInt(static_cast<int32_t>(total));
}

// --- Registration. ----------------------------------------------------------------------

void RegisterDBFieldRelationServices() {
    // This is the service HDBField::GetRelatedField calls. A definition of another class or a
    // relation that fails IsValid gives null, so a lookup field shows no source the user may not
    // read.
    GetDBLaterServices().relatedInner = [](HObject* definition) -> HObject* {
        auto* relation = dynamic_cast<HDBFieldRelation*>(definition);
        return relation != nullptr && relation->IsValid() ? relation->GetRelatedDatabase()
                                                          : nullptr;
    };
    GetDBApplicationServices().relatedRecord = [](HObject* inner, HObject* relation,
                                                  HObject* record) -> HObject* {
        return PrepareReLookup(inner, relation, record);
    };
    auto find = [](uint32_t did, uint32_t rlid) -> HObject* {
        return FindFieldRelation(HDBDatabase::GetInner(did, 1), rlid);
    };
    GetDBMailWriterServices().findFieldRelation = find;
}

namespace {

// The constant exists only so that its initialiser runs the registration during static
// initialisation. The order between source files is not fixed at that time, so the service tables
// must already be usable when they are first asked for.
const bool kFieldRelationServicesRegistered = (RegisterDBFieldRelationServices(), true);

}  // namespace
