/*
 * Creates and finds numbered records, stamps their changes, turns request arguments into field
 * values and numbers fields. A record's visible values are its items, while the child "Hidden1"
 * holds a second value under the same field ID, such as an alias or the plain number behind a
 * formatted one. Creation and numbering take the next number from a stored counter, "LastNumber"
 * for records and "NextNumber" for a field, and advance it. The input functions change only the
 * record, whereas renumbering also restamps it and moves its index entries, so old values must be
 * copied before they are overwritten.
 */
#include "db/HDBRecordOperations.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBHelpers.h"
#include "db/HDBIndexSearch.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBRecord.h"
#include "db/HDBValueText.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "script/HScriptNames.h"
#include "server/HServerException.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinException.h"

namespace {

// Adding, looking up and checking for a record all build the key here, so they agree on its type,
// an unsigned double word.
HValue NumberKey(int32_t number) {
    HValue key;
    key.SetDWord(static_cast<uint32_t>(number));
    return key;
}

// The request argument `format` with the field ID, or null.
const HValue* Input(HCGIArgs& input, const char* format, uint32_t fid) {
    // The format holds one "%d": field 12 with "%d_Alias" asks for "12_Alias". The result points
    // into the argument itself and is not a copy.
    HString name;
    name.Format(format, static_cast<int>(fid));
    HProperty* argument = input.Find(name.GetText(), nullptr);
    return argument != nullptr ? &argument->value : nullptr;
}

HRecord* Items(HObject* record) {
    HRecord* items = AsRecord(record);
    if (items == nullptr) HTHROW(HServerException, 101);
    return items;
}

// An unset date, time or date-time: every part at its "no value" mark.
bool IsUnsetDateValue(const HValue& value) {
    switch (value.GetType()) {
        case HValue::TYPE_DATE:
            return value.GetDate().year == HDate::kUnsetYear;
        case HValue::TYPE_TIME:
            return value.GetTime().hour == 255;
        case HValue::TYPE_DATETIME:
            // Both parts must be unset. A date without a time, or the reverse, is not treated as
            // empty and goes on to the validity check.
            return value.GetDateTime().date.year == HDate::kUnsetYear &&
                   value.GetDateTime().time.hour == 255;
        default:
            return false;
    }
}

bool IsValidDateValue(const HValue& value, int32_t type) {
    // The value's own type is tested before the matching getter is used, so a time offered for a
    // date field (8) is invalid rather than misread.
    switch (type) {
        case 8:
            return value.GetType() == HValue::TYPE_DATE && value.GetDate().IsValid() != 0;
        case 9:
            return value.GetType() == HValue::TYPE_TIME && value.GetTime().IsValid() != 0;
        case 10: {
            if (value.GetType() != HValue::TYPE_DATETIME) return false;
            const HDateTime& dt = value.GetDateTime();
            const HTime& t = dt.time;
            // A day may end at 24:00:00.00.
            const bool endOfDay = t.hour == 24 && t.minute == 0 && t.second == 0 && t.hundredths == 0;
            return dt.date.IsValid() != 0 && (t.IsValid() != 0 || endOfDay);
        }
        default:
            return false;
    }
}

int32_t DateError(int32_t type) { return type == 8 ? 10401 : type == 9 ? 10404 : 10415; }

}  // namespace

HObject* FindDBRecordInInner(HObject* inner, int32_t number) {
    HObject* records = inner != nullptr ? inner->GetObject("Records") : nullptr;
    HMap* map = records != nullptr ? AsMap(records) : nullptr;
    // Numbers start at 1. Zero and negatives stop here, since the unsigned key would turn -1 into
    // 4294967295.
    if (map == nullptr || number <= 0) return nullptr;
    return map->Lookup(NumberKey(number));
}

// --- Hidden values. ------------------------------------------------------------------

const HValue& HDBRecord::GetHiddenValue(HObject* record, uint32_t fid) {
    // Reading does not create "Hidden1"; a record without it yields the shared empty value. The
    // result is a reference, so copy it before changing the hidden value.
    HObject* hidden = record != nullptr ? record->GetObject("Hidden1") : nullptr;
    HRecord* items = hidden != nullptr ? AsRecord(hidden) : nullptr;
    return items != nullptr ? items->GetItem(fid) : HValue::Empty;
}

void HDBRecord::SetHiddenValue(HObject* record, uint32_t fid, const HValue& value) {
    // Unlike reading and removing, setting creates the "Hidden1" child when it is missing.
    HRecord* items = AsRecord(GetOrCreateChild(record, "Hidden1", 0, "Record"));
    if (items == nullptr) HTHROW(HServerException, 101);
    items->SetItem(fid, value);
}

void HDBRecord::RemoveHiddenValue(HObject* record, uint32_t fid) {
    HObject* hidden = record != nullptr ? record->GetObject("Hidden1") : nullptr;
    if (HRecord* items = hidden != nullptr ? AsRecord(hidden) : nullptr) items->RemoveItem(fid);
}

// --- Creation and stamps. --------------------------------------------------------------

HDBRecord* CreateDBRecord(HObject* inner, HObject* records, int32_t number) {
    HMap* map = records != nullptr ? AsMap(records) : nullptr;
    const int32_t last = inner->GetValue("LastNumber").GetInt();
    if (map == nullptr || last < 0) HTHROW(HServerException, 101);
    if (number != 0) {
        if (number < 0 || number > kMaxDBRecordNumber) HTHROW(HQorinException, 13727);
        // The map refuses a number it holds, which would leave the new record
        // outside the map for ever: refused before anything is made.
        if (map->ContainsKey(NumberKey(number)) != 0) HTHROW(HQorinException, 13727);
    } else {
        // The last automatic number is 999999999, given when "LastNumber" is 999999998. Testing
        // before adding also keeps the sum within range.
        if (last > kMaxDBRecordNumber - 1) HTHROW(HQorinException, 13727);
        number = last + 1;
    }
    HDBRecord* record = AsDBRecord(NewObjectOfClass("DBRecord", records));
    if (record == nullptr) HTHROW(HServerException, 101);
    // The record enters the map before "LastNumber" is raised, so a refusal here leaves the
    // counter as it was.
    if (map->Add(NumberKey(number), record) == 0) HTHROW(HServerException, 101);
    // The counter only rises. With "LastNumber" 9, an explicit 5 leaves it at 9, while an explicit
    // 20 sets it to 20 and the next automatic number is 21.
    if (number > last) inner->SetInt("LastNumber", number);
    record->SetInt("RNumber", number);
    return record;
}

HDBRecord* CreateDBRecordInDatabase(HObject* inner, int32_t number) {
    return CreateDBRecord(inner, GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords"), number);
}

void TouchRecordModified(HObject* inner, HObject* record, bool isNew) {
    TouchRecordModified(inner, GetOrCreateChild(inner, "WhatsNew", HTYPE_MAP, "DBIndexMap"),
                        record, isNew);
}

void TouchRecordModified(HObject* inner, HObject* whatsNew, HObject* record, bool isNew) {
    // A database record answers "MTime" from its stored values: read there
    // directly, past the checks for the session names.
    auto* stored = typeid(*record) == typeid(HDBRecord) ? static_cast<HDBRecord*>(record) : nullptr;
    auto modifiedTime = [&]() -> const HValue& {
        return stored != nullptr ? stored->GetModifiedTime() : record->GetValue("MTime");
    };
    // A copy, because the stamp below overwrites the stored time and the old key is still needed
    // to find the "WhatsNew" entry to move. A new record has no entry yet, hence the empty key.
    const HValue oldKey = isNew ? HValue() : HValue(modifiedTime());
    TouchTime(record, "MTime");
    SetUserStamp(record, "MID", "Modifier", nullptr, nullptr);
    // A stored "MTime" is overwritten in place, so the new key is the stamp
    // itself; a record without one is asked again (a child object of that
    // name keeps the value from being set).
    HValue newKey;
    if (stored != nullptr && !oldKey.IsEmpty()) {
        newKey.SetTimeStamp(HSystem::GetSystem()->GetRequestTime());
    } else {
        newKey = modifiedTime();
    }
    SetIndexKey(inner, whatsNew, record, oldKey, newKey);
}

// --- Inputs. ------------------------------------------------------------------------------

void SetRecordItemFromInput(HObject* record, uint32_t fid, HCGIArgs& input, bool required) {
    const HValue* value = Input(input, "%d", fid);
    HValue item;
    if (value != nullptr && !value->IsEmpty()) {
        item = value->GetType() == HValue::TYPE_STRING ? *value : HValue(value->GetText());
    }
    HRecord* items = Items(record);
    // The item is replaced before the required check, which reads it back. When 10204 is thrown,
    // the record has therefore already been changed.
    items->SetItem(fid, item);
    if (required && items->GetItem(fid).IsEmpty()) HTHROW(HServerException, 10204);
}

void SetRecordItemAndAliasFromInput(HObject* record, uint32_t fid, HCGIArgs& input,
                                    bool required) {
    SetRecordItemFromInput(record, fid, input, required);
    const HValue* alias = Input(input, "%d_Alias", fid);
    if (alias != nullptr && !alias->IsEmpty()) {
        HDBRecord::SetHiddenValue(record, fid, *alias);
    } else {
        // A missing or empty alias removes the earlier one, so an alias does not outlive the value
        // it belonged to.
        HDBRecord::RemoveHiddenValue(record, fid);
    }
}

void SetRecordItemWithEditMode(HObject* record, HDBField* field, HCGIArgs& input) {
    const uint32_t fid = field->GetOID();
    const HValue* mode = Input(input, "EditMode%d", fid);
    const HValue* value = Input(input, "%d", fid);
    // A missing argument counts as empty text, so both the item and the hidden value are
    // overwritten in either mode.
    const HValue given = value != nullptr ? *value : HValue("");
    if (mode != nullptr && mode->GetInt() != 0) {
        HDBRecord::SetHiddenValue(record, fid, given);
        Items(record)->SetItem(fid, HValue(""));
    } else {
        Items(record)->SetItem(fid, given);
        HDBRecord::SetHiddenValue(record, fid, HValue(""));
    }
}

void SetRecordDateFromInput(HObject* record, uint32_t fid, int32_t type, HCGIArgs& input,
                            bool required) {
    HValue value;
    // The presence of "Text%d" decides, not its content: an empty text clears the date and does
    // not fall back to the template value.
    if (const HValue* text = Input(input, "Text%d", fid)) {
        TextToDateValue(text->IsEmpty() ? "" : text->GetText(), type, value, true);
    } else {
        HString name;
        name.Format("%d", static_cast<int>(fid));
        const HValue* templateValue = ResolveScriptName(name.GetText(), nullptr);
        if (templateValue != nullptr) value = *templateValue;
    }
    HRecord* items = Items(record);
    // Tested before validity, so an unset date clears the item, or raises 10204 when required,
    // instead of being reported as an invalid date.
    if (value.IsEmpty() || IsUnsetDateValue(value)) {
        if (required) HTHROW(HServerException, 10204);
        items->RemoveItem(fid);
        return;
    }
    if (!IsValidDateValue(value, type)) HTHROW(HServerException, DateError(type));
    items->SetItem(fid, value);
}

void SetRecordTimeSpanFromInput(HObject* record, HDBField* field, HCGIArgs& input) {
    struct Unit {
        const char* setting;
        const char* input;
        int64_t seconds;
    } const units[] = {{"UnitDay", "%d_Day", 86400},
                       {"UnitHour", "%d_Hour", 3600},
                       {"UnitMinute", "%d_Minute", 60},
                       {"UnitSecond", "%d_Second", 1}};
    const uint32_t fid = field->GetOID();
    int64_t total = 0;
    bool given = false;
    for (const Unit& unit : units) {
        // A unit the field does not use is skipped even when the request supplies it.
        if (field->GetValue(unit.setting).IsEmpty()) continue;
        const HValue* value = Input(input, unit.input, fid);
        if (value == nullptr || value->IsEmpty()) continue;
        const HString text(value->GetText());
        if (text.IsEmpty()) continue;
        // Digits only, and a total that a stored span (32 bits) can hold.
        if (!HIsDigits(text.GetText()) || text.GetLength() > 10) HTHROW(HQorinException, 13911);
        // Ten digits times 86400 fits easily in 64 bits, and the total is checked after each unit,
        // so the sum cannot overflow. One day and two hours give 86400 + 7200 = 93600; 24855 days
        // still fit, 24856 days raise 13911.
        total += std::strtoll(text.GetText(), nullptr, 10) * unit.seconds;
        if (total > INT32_MAX) HTHROW(HQorinException, 13911);
        given = true;
    }
    // An entered 0 is stored as a span of zero seconds, which differs from the empty value stored
    // when no unit was filled in.
    Items(record)->SetItem(fid, given ? HValue(static_cast<int32_t>(total)) : HValue());
}

// --- Numbering. -----------------------------------------------------------------------------

void AssignNumbering(HObject* record, HObject* field) {
    const int32_t next = field->GetValue("NextNumber").GetInt();
    // Checked before anything is written. The number 999999999 is still assigned and moves
    // "NextNumber" to 1000000000, which makes the following call throw.
    if (next > kMaxDBRecordNumber) HTHROW(HQorinException, 13728);
    const HString text(FormatDBNumbering(field, next));
    const uint32_t fid = field->GetOID();
    Items(record)->SetItem(fid, HValue(text.GetText()));
    HDBRecord::SetHiddenValue(record, fid, HValue(next));
    field->SetInt("NextNumber", next + 1);
}

int32_t ReformatFieldStep(uint32_t did, uint32_t fid, HValue* position) {
    // The database and field are looked up from their IDs in each step; only the position value is
    // carried across the commit between steps.
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBField* field = HDBField::FindByID(inner, fid);
    if (field == nullptr) return 0;
    const bool indexed = field->IsIndexed() != 0;
    auto* records = dynamic_cast<HDBRecords*>(
        GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords"));
    if (records == nullptr) return 0;
    records->SetValue("Reverse", HValue(0));
    HObject* rowSet = records->GetObject("RowSet");
    if (rowSet == nullptr) return 0;
    constexpr int32_t kStep = 1000;
    rowSet->SetValue("Rows", HValue(kStep));
    // An empty position starts at the first record. "Next" is read right after this, before the
    // records change, and becomes the start of the following step.
    rowSet->SetValue("Head", *position);
    *position = HValue(rowSet->GetValue("Next"));
    // The page first, then the changes: the walk must not see the maps it
    // changes.
    std::vector<HObject*> page;
    auto* rows = static_cast<HCollection*>(rowSet->QueryType(HTYPE_COLLECTION));
    for (HIterator* it = rows->GetIterator(); it->HasNext();) {
        if (HObject* record = it->GetNext()) page.push_back(record);
    }
    for (HObject* record : page) {
        // Copied before the new number replaces it, because the index update needs the old value
        // to find the existing entry.
        const HValue old = indexed ? HValue(Items(record)->GetItem(fid)) : HValue();
        // "NextNumber" is not reset here, so numbering runs on from what the field holds, across
        // steps as well.
        AssignNumbering(record, field);
        TouchRecordModified(inner, record, false);
        if (indexed) UpdateFieldIndex(inner, field, record, old, 0);
    }
    // The last page returns without committing. With 2500 records, two steps of 1000 commit and
    // return 1; the third handles 500, returns 0 and leaves its changes for a later commit.
    if (static_cast<int32_t>(page.size()) < kStep || position->IsEmpty()) return 0;
    CommitDatabaseByID(did);
    return 1;
}

void ReformatFieldInAllRecords(uint32_t did, uint32_t fid) {
    HValue position;
    // The step does all the work and advances the position, so the body stays empty.
    while (ReformatFieldStep(did, fid, &position) != 0) {
    }
}

void RegisterDBRecordOperations() {
    HDataSystemContext::Instance().Hooks().findDBRecord = FindDBRecordInInner;
    HDBFieldServices& fields = GetDBFieldServices();
    // The functions stored in these slots capture nothing, so they stay usable after this call
    // returns.
    fields.numberExistingRecords = [](uint32_t did, uint32_t fid) {
        ReformatFieldInAllRecords(did, fid);
    };
    fields.removeHiddenValue = [](HObject* record, uint32_t fid) {
        HDBRecord::RemoveHiddenValue(record, fid);
    };
}
