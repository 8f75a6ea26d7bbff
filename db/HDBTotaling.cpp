/*
 * Stores, checks and reads back the settings of a database summary, kept as named values and two
 * value lists on a totaling object. SetDBTotaling takes them from a settings page and
 * CopyDBTotaling from another totaling, and both run the same small setters in the same order.
 * That order matters: the check of a group or cross field reads the "Type" and "FID" already
 * stored on the target. Field checks follow relation fields from database to database up to a
 * fixed number of hops. Flags count as set when their value is present, so the setters remove a
 * value to say false.
 */
#include "db/HDBTotaling.h"

#include <cerrno>
#include <cstdlib>

#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBLibraryLog.h"
#include "db/internal/HDBStoredSettings.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HServerException.h"
#include "system/HQorinException.h"

// The names registered here have to agree with GetClassName and with the names passed to
// GetOrCreateChild and NewObjectOfClass further down.
static HObjectRegister<HDBTotalings> s_registerTotalings("DBTotalings");
static HObjectRegister<HDBTotaling> s_registerTotaling("DBTotaling");

namespace {

// The position in this table is the type index that TotalingTypeFromName returns, so kCountType
// must stay the position of "Count" when entries are added or moved.
constexpr const char* kTypeNames[] = {"Total", "Ave", "Max", "Min", "Count"};
constexpr int32_t kTypeCount = static_cast<int32_t>(sizeof(kTypeNames) / sizeof(kTypeNames[0]));
constexpr int32_t kCountType = 4;
// Must match the array sizes in HDBTotalingSettings, because SetDBTotaling indexes those arrays up
// to this limit.
constexpr int32_t kMaxGroupFields = 3;
// "DateFormatH1" is spelled out where the cross format is cleared and read, so a higher limit
// needs changes there too.
constexpr int32_t kMaxCrossFields = 1;

constexpr const char* kRecordItems[] = {"Creator", "Modifier", "CTime", "MTime"};

// A null or unknown type gives index -1 and is therefore treated like a function that needs a
// totaled field.
bool IsCount(const char* type) { return TotalingTypeFromName(type) == kCountType; }

bool IsRecordItem(const HValue& field) {
    if (field.GetType() != HValue::TYPE_STRING) return false;
    for (const char* item : kRecordItems) {
        if (HStrCmpNoCase(field.GetText(), item) == 0) return true;
    }
    return false;
}

// The field ID a group or cross field value names (0 for a record item or
// a text that is no number).
uint32_t FieldIDOf(const HValue& field) {
    // An integer is taken as it is; text must consist of digits. errno is cleared first because
    // strtoull leaves it alone on success, and the range test stops wrapping: "42" gives 42, while
    // "4294967297" gives 0 and not 1.
    if (field.GetType() == HValue::TYPE_INT) return field.GetDWord();
    if (field.GetType() != HValue::TYPE_STRING || !HIsDigits(field.GetText())) return 0;
    errno = 0;
    const unsigned long long id = std::strtoull(field.GetText(), nullptr, 10);
    return errno == 0 && id <= 0xFFFFFFFFull ? static_cast<uint32_t>(id) : 0;
}

// The value stored in "SubFIDs" / "HSubFIDs": a record item as text, else
// the field ID as integer.
HValue StoredField(const HValue& field) {
    // A record item keeps the spelling it came with, since later comparisons ignore case. Digits
    // given as text become an integer, so "12" and 12 are stored alike.
    if (IsRecordItem(field)) return HValue(field);
    HValue out;
    out.SetDWord(FieldIDOf(field));
    return out;
}

// The inner of the database a relation field looks up and the field it
// names there; HServerException 501 without "LookupRelation".
HObject* FollowRelation(HDBField* field, uint32_t* relatedFieldID, int32_t hops) {
    // A chain of lookups may run through many databases or come back to
    // one already visited; past the limit the field counts as unusable.
    if (hops >= kMaxTotalingRelationHops) HTHROW(HQorinException, 13847);
    // hops starts at 0 in both checks, so eight relations can be followed and a ninth ends in
    // 13847, which also stops two databases that point at each other.
    HObject* definition = field->GetLookupRelation();
    if (definition == nullptr) HTHROW(HServerException, 501);
    *relatedFieldID = field->GetValue("RFID").GetDWord();
    return HDBDatabase::GetInner(definition->GetValue("RDID").GetDWord(), 1);
}

// Works as a list of allowed types: returning accepts the field, and leaving the switch throws
// 13847. A field type added later is refused until it gets a case here.
void CheckTotaled(HObject* inner, uint32_t fieldID, int32_t hops) {
    HDBField* field = HDBField::FindByID(inner, fieldID);
    if (field == nullptr) HTHROW(HQorinException, 13846);
    switch (field->GetType()) {
        case HDBFieldDefs::kNumber:
        case HDBFieldDefs::kCalc:
        case HDBFieldDefs::kTimeSpan:
            return;
        case HDBFieldDefs::kTimeCalc:
            // A calculation that yields a date, a time or a date-time cannot be totaled and falls
            // out to the throw below.
            if (field->GetCalcResultType() == HDBFieldDefs::kTimeSpan) return;
            break;
        case HDBFieldDefs::kRelation: {
            uint32_t related = 0;
            HObject* other = FollowRelation(field, &related, hops);
            // The related field is judged by the same rules in its own database, so a missing one
            // there also gives 13846.
            CheckTotaled(other, related, hops + 1);
            return;
        }
        default:
            break;
    }
    HTHROW(HQorinException, 13847);
}

// The reverse of CheckTotaled: only the listed types are refused and a new field type passes. A
// missing field passes too, which includes ID 0 from text that names no field.
void CheckGroup(HObject* inner, uint32_t fieldID, int32_t hops) {
    HDBField* field = HDBField::FindByID(inner, fieldID);
    if (field == nullptr) return;
    switch (field->GetType()) {
        case HDBFieldDefs::kText:
        case HDBFieldDefs::kFile:
        case HDBFieldDefs::kNumbering:
            HTHROW(HQorinException, 13847);
        case HDBFieldDefs::kRelation: {
            uint32_t related = 0;
            HObject* other = FollowRelation(field, &related, hops);
            CheckGroup(other, related, hops + 1);
            return;
        }
        default:
            return;
    }
}

// Readers and the clear functions pass create as false, so looking at a totaling does not add an
// empty list to it; they have to handle null.
HVector* ValueList(HDBTotaling* totaling, const char* name, bool create) {
    HObject* list = create ? GetOrCreateChild(totaling, name, HTYPE_VECTOR, "Items")
                           : totaling->GetObject(name);
    return AsVector(list);
}

// Levels count from 1 and list items from 0. With two group fields held, level 2 reads item 1 and
// level 3 gives the empty value.
HValue ListValue(HDBTotaling* totaling, const char* name, int32_t level, int32_t limit) {
    HVector* list = ValueList(totaling, name, false);
    if (list == nullptr || level < 1 || level > limit || list->GetCount() < level) return HValue();
    return HValue(list->GetAt(level - 1));
}

void SetOrRemove(HObject* object, const char* name, const HValue& value) {
    if (value.IsEmpty()) {
        object->RemoveValue(name);
    } else {
        object->SetValue(name, value);
    }
}

// The getters ask only whether the value is present, so false has to remove it instead of storing
// 0.
void SetFlag(HObject* object, const char* name, bool flag) {
    if (flag) {
        object->SetInt(name, 1);
    } else {
        object->RemoveValue(name);
    }
}

// The format receives the base and then the number: "%s%d" with "Graph" and 2 gives "Graph2", and
// "%sH%d" with "DateFormat" and 1 gives "DateFormatH1".
HString NumberedName(const char* format, const char* base, int32_t n) {
    HString name;
    name.Format(format, base, static_cast<int>(n));
    return name;
}

// Steps shared by the group and cross fields: the field may group, and it
// is not the totaled field (unless the function only counts).
void CheckAddedField(HDBTotaling* totaling, HObject* inner, const HValue& field) {
    // Runs first, so a field of an unsuitable type reports 13847 even when it is also the totaled
    // field.
    CheckTotalingGroupField(inner, field);
    if (IsCount(GetTotalingType(totaling)) || IsRecordItem(field)) return;
    // Compares with the stored "FID", so the type and totaled field must be set before any group
    // or cross field is added.
    const HValue& fid = totaling->GetValue("FID");
    if (!fid.IsEmpty() && fid.GetDWord() == FieldIDOf(field)) HTHROW(HQorinException, 13843);
}

}  // namespace

// --- The classes. ------------------------------------------------------------------------

HDBTotalings::~HDBTotalings() = default;
const char* HDBTotalings::GetClassName() { return "DBTotalings"; }

HDBTotaling::~HDBTotaling() = default;
const char* HDBTotaling::GetClassName() { return "DBTotaling"; }

int32_t HDBTotalingDefs::GetCount() { return kTypeCount; }

const char* HDBTotalingDefs::NameAt(int32_t index) {
    return index >= 0 && index < kTypeCount ? kTypeNames[index] : nullptr;
}

int32_t TotalingTypeFromName(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < kTypeCount; ++i) {
        if (HStrCmpNoCase(name, kTypeNames[i]) == 0) return i;
    }
    return -1;
}

// --- Look-up and creation. ---------------------------------------------------------------

HDBTotalings* GetDBTotalings(HObject* inner) {
    return dynamic_cast<HDBTotalings*>(FindDBChildOfClass(inner, "Totalings", "DBTotalings"));
}

HDBTotalings* GetDBTotalings(uint32_t did) {
    return GetDBTotalings(HDBDatabase::GetInner(did, 0));
}

HDBTotalings* GetOrCreateDBTotalings(HObject* inner) {
    auto* list = dynamic_cast<HDBTotalings*>(
        GetOrCreateChild(inner, "Totalings", HTYPE_COLLECTION, "DBTotalings"));
    if (list == nullptr) HTHROW(HServerException, 502);
    return list;
}

HDBTotalings* GetOrCreateDBTotalings(uint32_t did) {
    return GetOrCreateDBTotalings(HDBDatabase::GetInner(did, 0));
}

HDBTotaling* FindDBTotaling(HObject* totalings, uint32_t totalingID) {
    HCollection* list = AsCollection(totalings);
    // ID 0 gives null without a look-up, and the cast turns a member of another class into null.
    return list != nullptr && totalingID != 0 ? dynamic_cast<HDBTotaling*>(list->Lookup(totalingID))
                                              : nullptr;
}

HDBTotaling* NewDBTotalingIn(HObject* totalings) {
    auto* totaling = dynamic_cast<HDBTotaling*>(NewObjectOfClass("DBTotaling", totalings));
    HCollection* list = AsCollection(totalings);
    // The tests run left to right, so Add is reached only with a valid object and list; any result
    // other than 1 counts as a refusal.
    if (totaling == nullptr || list == nullptr || list->Add(totaling) != 1) {
        HTHROW(HServerException, 502);
    }
    return totaling;
}

// --- Checks. -----------------------------------------------------------------------------

void CheckTotaledField(HObject* inner, uint32_t fieldID) { CheckTotaled(inner, fieldID, 0); }

void CheckTotalingGroupField(HObject* inner, const HValue& field) {
    if (IsRecordItem(field)) return;
    CheckGroup(inner, FieldIDOf(field), 0);
}

// --- Setters. ----------------------------------------------------------------------------

void SetTotalingName(HDBTotaling* totaling, const char* name, bool checkName) {
    // Thrown before anything is written, so a refused name leaves the old one in place.
    if (checkName && HMbsIsBlank(name)) HTHROW(HServerException, 10204);
    totaling->SetString("Name", name != nullptr ? name : "");
}

void SetTotalingFID(HDBTotaling* totaling, HObject* inner, uint32_t fieldID, const char* type) {
    // Counting needs no field, so fieldID is not checked here and may be 0. Removing "FID" also
    // keeps an earlier totaled field from lingering.
    if (IsCount(type)) {
        totaling->RemoveValue("FID");
        return;
    }
    CheckTotaledField(inner, fieldID);
    totaling->SetDWord("FID", fieldID);
}

void AddTotalingGroupField(HDBTotaling* totaling, HObject* inner, const HValue& field, bool graph,
                           const HValue& dateFormat) {
    // The check comes before the limit test, so an unsuitable fourth field still throws, while a
    // suitable one is dropped silently.
    CheckAddedField(totaling, inner, field);
    HVector* list = ValueList(totaling, "SubFIDs", true);
    if (list->GetCount() >= kMaxGroupFields) return;
    list->Add(StoredField(field));
    // The count after Add is the new field's level. With one field already held, the new one is
    // level 2 and writes "Graph2" and "DateFormat2".
    const int32_t n = list->GetCount();
    SetFlag(totaling, NumberedName("%s%d", "Graph", n).GetText(), graph);
    SetOrRemove(totaling, NumberedName("%s%d", "DateFormat", n).GetText(), dateFormat);
}

void AddTotalingCrossField(HDBTotaling* totaling, HObject* inner, const HValue& field,
                           const HValue& dateFormat) {
    CheckAddedField(totaling, inner, field);
    HVector* list = ValueList(totaling, "HSubFIDs", true);
    if (list->GetCount() >= kMaxCrossFields) return;
    list->Add(StoredField(field));
    const int32_t n = list->GetCount();
    SetOrRemove(totaling, NumberedName("%sH%d", "DateFormat", n).GetText(), dateFormat);
}

void ClearTotalingGroupFields(HDBTotaling* totaling) {
    if (HVector* list = ValueList(totaling, "SubFIDs", false)) list->RemoveAll();
    // Goes through all three levels whatever the list held, so no flag or format is left for a
    // field added later at that level.
    for (int32_t n = 1; n <= kMaxGroupFields; ++n) {
        totaling->RemoveValue(NumberedName("%s%d", "Graph", n).GetText());
        totaling->RemoveValue(NumberedName("%s%d", "DateFormat", n).GetText());
    }
}

void ClearTotalingCrossFields(HDBTotaling* totaling) {
    if (HVector* list = ValueList(totaling, "HSubFIDs", false)) list->RemoveAll();
    totaling->RemoveValue("DateFormatH1");
}

void SetTotalingSort(HDBTotaling* totaling, const char* sortKey, bool order) {
    totaling->SetString("SID", sortKey != nullptr ? sortKey : "");
    SetFlag(totaling, "Order", order);
}

void SetTotalingCrossTable(HDBTotaling* totaling, bool crossTable) {
    SetFlag(totaling, "CrossTable", crossTable);
}

void SetDBTotaling(HDBTotaling* totaling, HObject* inner, const HDBTotalingSettings& settings,
                   bool checkName) {
    const HString type(settings.type.GetText());
    SetTotalingName(totaling, HString(settings.name.GetText()).GetText(), checkName);
    totaling->SetString("Type", type.GetText());
    // Must precede the group fields. With type "Total" and field 12, grouping by 12 then throws
    // 13843; with "Count" there is no "FID" and it is accepted.
    SetTotalingFID(totaling, inner, FieldIDOf(settings.fid), type.GetText());
    ClearTotalingGroupFields(totaling);
    for (int32_t n = 0; n < kMaxGroupFields; ++n) {
        // Empty slots are skipped and the rest move up: with only slots 0 and 2 filled, slot 2
        // becomes level 2 and its graph flag is stored as "Graph2".
        if (settings.groupFields[n].IsEmpty()) continue;
        AddTotalingGroupField(totaling, inner, settings.groupFields[n], settings.graphs[n],
                              settings.dateFormats[n]);
    }
    ClearTotalingCrossFields(totaling);
    SetTotalingCrossTable(totaling, settings.crossTable);
    // The cross field is stored whether or not the cross-table flag is set.
    if (!settings.crossField.IsEmpty()) {
        AddTotalingCrossField(totaling, inner, settings.crossField, settings.crossDateFormat);
    }
    SetTotalingSort(totaling, HString(settings.sortKey.GetText()).GetText(), settings.order);
}

// Source and target must be different objects, because the target's lists are cleared before the
// source's are read. The fields are checked again against inner, so settings that were once
// accepted can throw if a field has changed since.
void CopyDBTotaling(HDBTotaling* source, HObject* inner, HDBTotaling* target, bool copyName) {
    // The name is checked here, so copying a blank one throws 10204 before anything else is
    // changed.
    if (copyName) SetTotalingName(target, HString(GetTotalingName(source)).GetText(), true);
    const HString type(GetTotalingType(source));
    target->SetString("Type", type.GetText());
    SetTotalingFID(target, inner, GetTotalingFID(source), type.GetText());
    ClearTotalingGroupFields(target);
    for (int32_t level = 1; level <= kMaxGroupFields; ++level) {
        const HValue field = GetTotalingGroupField(source, level);
        if (field.IsEmpty()) continue;
        AddTotalingGroupField(target, inner, field, GetTotalingGraph(source, level),
                              GetTotalingDateFormat(source, level));
    }
    ClearTotalingCrossFields(target);
    SetTotalingCrossTable(target, GetTotalingCrossTable(source));
    const HValue cross = GetTotalingCrossField(source, 1);
    if (!cross.IsEmpty()) {
        AddTotalingCrossField(target, inner, cross, GetTotalingCrossDateFormat(source));
    }
    SetTotalingSort(target, HString(GetTotalingSID(source)).GetText(), GetTotalingOrder(source));
}

// --- Getters. ----------------------------------------------------------------------------

const char* GetTotalingName(HDBTotaling* totaling) { return totaling->GetValue("Name").GetText(); }
const char* GetTotalingType(HDBTotaling* totaling) { return totaling->GetValue("Type").GetText(); }
uint32_t GetTotalingFID(HDBTotaling* totaling) { return totaling->GetValue("FID").GetDWord(); }

HValue GetTotalingGroupField(HDBTotaling* totaling, int32_t level) {
    return ListValue(totaling, "SubFIDs", level, kMaxGroupFields);
}

bool GetTotalingGraph(HDBTotaling* totaling, int32_t level) {
    if (level < 1 || level > kMaxGroupFields) return false;
    // Tests presence only, matching SetFlag.
    return !totaling->GetValue(NumberedName("%s%d", "Graph", level).GetText()).IsEmpty();
}

HValue GetTotalingDateFormat(HDBTotaling* totaling, int32_t level) {
    if (level < 1 || level > kMaxGroupFields) return HValue();
    return HValue(totaling->GetValue(NumberedName("%s%d", "DateFormat", level).GetText()));
}

HValue GetTotalingCrossField(HDBTotaling* totaling, int32_t level) {
    return ListValue(totaling, "HSubFIDs", level, kMaxCrossFields);
}

HValue GetTotalingCrossDateFormat(HDBTotaling* totaling) {
    return HValue(totaling->GetValue("DateFormatH1"));
}

const char* GetTotalingSID(HDBTotaling* totaling) {
    const HValue& sid = totaling->GetValue("SID");
    return sid.IsEmpty() ? "r" : sid.GetText();
}

bool GetTotalingOrder(HDBTotaling* totaling) { return !totaling->GetValue("Order").IsEmpty(); }

bool GetTotalingCrossTable(HDBTotaling* totaling) {
    return !totaling->GetValue("CrossTable").IsEmpty();
}

// --- Registration. -----------------------------------------------------------------------

void RegisterDBTotalings() {
    // The database is looked up on each call, so none needs to exist when this is registered.
    GetDBLibraryLogServices().findTotaling = [](uint32_t did, uint32_t totalingID) -> HObject* {
        return FindDBTotaling(GetDBTotalings(did), totalingID);
    };
}
