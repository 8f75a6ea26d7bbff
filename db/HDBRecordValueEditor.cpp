/*
 * Turns form input, a configured default or another record's value into the stored item of one
 * field of a record, and keeps that field's index in step. The base class drives the add, modify,
 * duplicate and delete events; it picks where the value comes from and leaves the reading,
 * checking and storing to steps that the editors for the field types override. On a modify the old
 * value is saved before the new one is written, since both the change test and the index update
 * need it. Refused input throws before the item is stored, so neither the item nor the index is
 * touched by it.
 */
#include "db/HDBRecordValueEditor.h"

#include <cstdint>
#include <cstdlib>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBRecord.h"
#include "db/HDBValueGetter.h"
#include "db/HDBValueText.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerException.h"
#include "server/HSystem.h"
#include "system/HQorinException.h"
#include "system/HSystemSettings.h"

// --- Base. ------------------------------------------------------------------------------

HDBRecordValueEditor::~HDBRecordValueEditor() = default;

uint32_t HDBRecordValueEditor::FieldID() const { return m_field->GetOID(); }

bool HDBRecordValueEditor::IsRequired() const { return m_field->IsNecessary() != 0; }

const HValue& HDBRecordValueEditor::Setting(const char* name) const {
    return m_field->GetValue(name);
}

// A null record, or an object that is no record, reads as the shared empty value instead of
// failing. The result is a reference, so a caller that needs the value across a write takes a copy
// first, as CopyValue does.
const HValue& HDBRecordValueEditor::Item(HObject* record, uint32_t fid) {
    HRecord* items = record != nullptr ? AsRecord(record) : nullptr;
    return items != nullptr ? items->GetItem(fid) : HValue::Empty;
}

void HDBRecordValueEditor::Store(HObject* record, const HValue& value) const {
    // An empty value removes the item; an empty text is stored.
    RequireRecord(record)->SetItem(FieldID(), value);
}

void HDBRecordValueEditor::Clear(HObject* record) const { RequireRecord(record)->RemoveItem(FieldID()); }

bool HDBRecordValueEditor::KeepsIndex() const { return m_field->HasIndex() != 0; }

// A field the user may not write gets its default even when the form sent a value for it. The
// index comes last because AddToIndex is handed just the record, which must already carry the new
// item.
void HDBRecordValueEditor::OnAdd(HObject* record, bool takesInput) {
    if (takesInput && m_field->CanWrite()) {
        SetFromInputOnAdd(record);
    } else {
        SetDefault(record);
    }
    if (KeepsIndex()) m_field->AddToIndex(record);
}

// Returns true only when the stored value really changed. Without input or write permission the
// item stays as it is; no default is applied here, unlike on an add. Entering 5 over a stored 5
// compares equal, so the result is false and the index is left alone.
bool HDBRecordValueEditor::OnModify(HObject* record, bool takesInput) {
    SaveOldValue(record);
    if (!takesInput || !m_field->CanWrite()) return false;
    SetFromInputOnModify(record);
    if (!IsChanged(record)) return false;
    // The record already holds the new value here, so the old one has to be passed along for the
    // index to replace its entry.
    if (KeepsIndex()) m_field->UpdateIndex(record, m_oldValue);
    return true;
}

// Input wins where it is allowed. Otherwise the source's value is carried over, unless "NotReuse"
// is set, in which case the copy starts from the default like a new record.
void HDBRecordValueEditor::OnDuplicate(HObject* record, HObject* source, bool takesInput) {
    if (takesInput && m_field->CanWrite()) {
        SetFromInputOnDuplicate(record, source);
    } else if (Setting("NotReuse").IsEmpty()) {
        CopyValue(record, source);
    } else {
        SetDefault(record);
    }
    if (KeepsIndex()) m_field->AddToIndex(record);
}

// RemoveFromIndex gets no old value, unlike UpdateIndex, and nothing here clears the item
// beforehand.
void HDBRecordValueEditor::OnDelete(HObject* record) {
    if (KeepsIndex()) m_field->RemoveFromIndex(record);
}

// The three event hooks share SetFromInput by default; an editor overrides one of them only if its
// input means something different for that event.
void HDBRecordValueEditor::SetFromInputOnAdd(HObject* record) { SetFromInput(record); }

void HDBRecordValueEditor::SetFromInputOnModify(HObject* record) { SetFromInput(record); }

void HDBRecordValueEditor::SetFromInputOnDuplicate(HObject* record, HObject* /*source*/) {
    SetFromInput(record);
}

void HDBRecordValueEditor::CopyValue(HObject* record, HObject* source) {
    Store(record, HValue(Item(source, FieldID())));
}

void HDBRecordValueEditor::SaveOldValue(HObject* record) { m_oldValue = Item(record, FieldID()); }

// Uses the comparison of field values, not of raw data, so two values that rank equal for this
// field are no change.
bool HDBRecordValueEditor::IsChanged(HObject* record) {
    return CompareFieldValues(m_oldValue, m_field, Item(record, FieldID()), m_field) != 0;
}

// --- Strings. ---------------------------------------------------------------------------

void HDBRecordStringValueEditor::SetFromInput(HObject* record) {
    const char* text = GetInputText();
    if (IsRequired() && (text == nullptr || *text == '\0')) HTHROW(HServerException, 10204);
    HValue hidden;
    // HTML is kept beside the plain text as a hidden value, for type 1 fields only. Saving the
    // same field in plain mode leaves this empty, and the branch below then drops the HTML of the
    // earlier save.
    if (m_field->GetType() == 1 && IsHtmlMode()) {
        if (const char* html = GetInputHtml()) hidden = HValue(html);
    }
    // Written in every case; an empty one is the absence of the item, so no
    // "Hidden1" part is made just to hold nothing.
    if (hidden.IsEmpty()) {
        HDBRecord::RemoveHiddenValue(record, FieldID());
    } else {
        HDBRecord::SetHiddenValue(record, FieldID(), hidden);
    }
    // A missing text is stored as an empty one, so the item exists; the number and date editors
    // remove the item instead.
    Store(record, HValue(text != nullptr ? text : ""));
}

void HDBRecordStringValueEditor::SetDefault(HObject* record) {
    const HValue& given = Setting("Default");
    if (given.GetType() == HValue::TYPE_STRING) {
        Store(record, HValue(given));
    } else {
        Store(record, HValue(given.IsEmpty() ? "" : given.GetText()));
    }
}

void HDBRecordImageValueEditor::SetFromInput(HObject* record) {
    const char* text = GetInputText();
    // An empty name has no extension to check; whether it may be empty is decided by the string
    // editor below.
    if (text != nullptr && *text != '\0') m_field->CheckFileExtension(text);
    HDBRecordStringValueEditor::SetFromInput(record);
}

void HDBRecordUserValueEditor::SetDefault(HObject* record) {
    // Settings made before the last change of the user base name stale IDs.
    if (!IsFieldNewerThanConnect(m_field)) return;
    const HValue& given = Setting("Default");
    // "login" stands for the signed-in user, who must be among the users the field admits. With
    // nobody signed in, or a user outside that set, no item is stored.
    if (given.GetType() == HValue::TYPE_STRING && HStrCmpNoCase(given.GetText(), "login") == 0) {
        HTarget* user = GetGeneralSystem()->GetLoginUser();
        if (user == nullptr || !IsUserInFieldUIDs(m_field, user)) return;
        Store(record, HValue(user->GetValue("Name")));
        return;
    }
    // Any other default is a user ID. The item receives the user's name, not the ID; 0 or an ID
    // without a user stores nothing.
    const uint32_t uid = given.GetDWord();
    if (uid == 0) return;
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    HObject* user = users != nullptr ? users->Lookup(uid) : nullptr;
    if (user != nullptr) Store(record, HValue(user->GetValue("Name")));
}

bool HDBRecordURLValueEditor::AliasOn() const { return Setting("Alias").GetInt() != 0; }

void HDBRecordURLValueEditor::SetFromInput(HObject* record) {
    const char* text = GetInputText();
    if (text != nullptr && !IsAllowedURLScheme(text, true)) HTHROW(HQorinException, 13707);
    HDBRecordStringValueEditor::SetFromInput(record);
    // The alias occupies the same hidden value that the string editor has just written or removed,
    // so it must be set after that call, or it would be lost.
    const char* alias = GetInputAlias();
    if (alias == nullptr || *alias == '\0') {
        HDBRecord::RemoveHiddenValue(record, FieldID());
    } else {
        HDBRecord::SetHiddenValue(record, FieldID(), HValue(alias));
    }
}

void HDBRecordURLValueEditor::SetDefault(HObject* record) {
    HDBRecordStringValueEditor::SetDefault(record);
    if (AliasOn()) HDBRecord::SetHiddenValue(record, FieldID(), HValue(Setting("DefaultAlias")));
}

void HDBRecordURLValueEditor::CopyValue(HObject* record, HObject* source) {
    HDBRecordValueEditor::CopyValue(record, source);
    if (!AliasOn()) return;
    const HValue alias(HDBRecord::GetHiddenValue(source, FieldID()));
    if (!alias.IsEmpty()) HDBRecord::SetHiddenValue(record, FieldID(), alias);
}

// The alias lies outside the item, so it needs its own saved copy, taken before the input
// overwrites it.
void HDBRecordURLValueEditor::SaveOldValue(HObject* record) {
    HDBRecordValueEditor::SaveOldValue(record);
    m_oldAlias = AliasOn() ? HDBRecord::GetHiddenValue(record, FieldID()).GetText() : "";
}

// A new alias alone counts as a change, so OnModify reports it even when the URL is the same.
// Letter case is ignored in the alias comparison.
bool HDBRecordURLValueEditor::IsChanged(HObject* record) {
    if (HDBRecordValueEditor::IsChanged(record)) return true;
    if (!AliasOn()) return false;
    const HString now(HDBRecord::GetHiddenValue(record, FieldID()).GetText());
    return HStrCmpNoCase(m_oldAlias.GetText(), now.GetText()) != 0;
}

// --- Numbers and spans. -------------------------------------------------------------------

void HDBRecordNumberValueEditor::SetFromInput(HObject* record) {
    const HValue given = GetInputValue();
    if (given.IsEmpty()) {
        if (IsRequired()) HTHROW(HServerException, 10204);
        Clear(record);
        return;
    }
    double number = 0;
    if (!ValueToDBNumber(given, Setting("Decimal").GetInt(), &number)) {
        HTHROW(HQorinException, 13715);
    }
    // Only a real bound is a bound (a text left by an older form is none).
    const HValue& min = Setting("Min");
    const HValue& max = Setting("Max");
    // Both bounds are inclusive: with "Max" 100, an input of 100 passes and 100.5 throws.
    if (min.GetType() == HValue::TYPE_REAL && min.GetReal() > number) HTHROW(HQorinException, 13715);
    if (max.GetType() == HValue::TYPE_REAL && max.GetReal() < number) HTHROW(HQorinException, 13715);
    Store(record, HValue(number));
}

void HDBRecordNumberValueEditor::SetDefault(HObject* record) {
    const HValue& given = Setting("Default");
    if (given.GetType() == HValue::TYPE_REAL) Store(record, HValue(given));
}

// Adds up the units the field has switched on, in seconds: 1 day, 2 hours and 30 minutes give
// 86400 + 7200 + 1800 = 95400. A required field needs every switched-on unit filled; otherwise an
// empty unit adds nothing.
void HDBRecordTimeSpanValueEditor::SetFromInput(HObject* record) {
    struct Unit {
        const char* setting;
        HValue (HDBRecordTimeSpanValueEditor::*input)();
        int64_t seconds;
    } const units[] = {{"UnitDay", &HDBRecordTimeSpanValueEditor::GetInputDays, 86400},
                       {"UnitHour", &HDBRecordTimeSpanValueEditor::GetInputHours, 3600},
                       {"UnitMinute", &HDBRecordTimeSpanValueEditor::GetInputMinutes, 60},
                       {"UnitSecond", &HDBRecordTimeSpanValueEditor::GetInputSeconds, 1}};
    int64_t total = 0;
    bool given = false;
    for (const Unit& unit : units) {
        if (Setting(unit.setting).IsEmpty()) continue;
        const HValue value = (this->*unit.input)();
        if (value.IsEmpty()) {
            if (IsRequired()) HTHROW(HServerException, 10204);
            continue;
        }
        const HString text(value.GetText());
        // Digits only, so a minus sign is refused and the total can never shrink from one unit to
        // the next.
        if (!HIsDigits(text.GetText())) HTHROW(HQorinException, 13911);
        // A stored span is 32 bits: a longer input is refused like any
        // other it cannot hold, never wrapped.
        if (text.GetLength() > 10) HTHROW(HQorinException, 13911);
        // Ten digits times 86400 stay far below the 64-bit limit, so the sum is exact when it is
        // tested. 24855 days make 2147472000 and fit; 24856 days exceed INT32_MAX and throw.
        total += std::strtoll(text.GetText(), nullptr, 10) * unit.seconds;
        if (total > INT32_MAX) HTHROW(HQorinException, 13911);
        given = true;
    }
    // Tells a typed 0, stored as a span of zero, from no input at all, which removes the item.
    if (given) {
        Store(record, HValue(static_cast<int32_t>(total)));
    } else {
        Clear(record);
    }
}

void HDBRecordTimeSpanValueEditor::SetDefault(HObject* record) {
    const HValue& given = Setting("Default");
    if (given.GetType() == HValue::TYPE_INT) Store(record, HValue(given));
}

// --- Dates and times. ----------------------------------------------------------------------

namespace {

// Every part at its unset marker means the form's date was left blank, as opposed to filled in
// wrongly.
bool IsUnsetDate(const HDate& d) { return d.year == HDate::kUnsetYear && d.month == 255 && d.day == 255; }

bool IsUnsetTime(const HTime& t) {
    return t.hour == 255 && t.minute == 255 && t.second == 255 && t.hundredths == 255;
}

}  // namespace

// A valid value is stored, an empty or wholly unset one counts as no input, and a malformed one
// never gets past IsUnsetValue, which throws.
void HDBRecordDateTimeBaseValueEditor::SetFromInput(HObject* record) {
    const HValue given = GetInputValue();
    if (!given.IsEmpty() && !IsUnsetValue(given)) {
        Store(record, given);
        return;
    }
    if (IsRequired()) HTHROW(HServerException, 10204);
    Clear(record);
}

void HDBRecordDateTimeBaseValueEditor::SetDefault(HObject* record) {
    if (Setting("Current").GetInt() != 0) Store(record, CurrentValue());
}

// False for a valid date and true for a blank one; everything else throws, including a value of
// another type. A year given with month and day still 255 is neither valid nor blank, so it is
// refused.
bool HDBRecordDateValueEditor::IsUnsetValue(const HValue& value) {
    if (value.GetType() == HValue::TYPE_DATE) {
        const HDate& d = value.GetDate();
        if (d.IsValid() != 0) return false;
        if (IsUnsetDate(d)) return true;
    }
    HTHROW(HServerException, 10401);
}

HValue HDBRecordDateValueEditor::CurrentValue() {
    // Takes the time of the request rather than reading the clock here, as the time and date-time
    // editors do too.
    return HValue(HSystem::GetSystem()->GetRequestDateTime().date);
}

bool HDBRecordTimeValueEditor::IsUnsetValue(const HValue& value) {
    if (value.GetType() == HValue::TYPE_TIME) {
        const HTime& t = value.GetTime();
        if (t.IsValid() != 0) return false;
        if (IsUnsetTime(t)) return true;
    }
    HTHROW(HServerException, 10404);
}

HValue HDBRecordTimeValueEditor::CurrentValue() {
    return HValue(HSystem::GetSystem()->GetRequestDateTime().time);
}

bool HDBRecordDateTimeValueEditor::IsUnsetValue(const HValue& value) {
    if (value.GetType() == HValue::TYPE_DATETIME) {
        const HDateTime& dt = value.GetDateTime();
        // HTime::IsValid takes 24:00:00.00 as the end of the day.
        if (dt.date.IsValid() != 0 && dt.time.IsValid() != 0) return false;
        // Both halves must be blank together: a valid date with an unset time throws instead of
        // passing as no input.
        if (IsUnsetDate(dt.date) && IsUnsetTime(dt.time)) return true;
    }
    HTHROW(HServerException, 10415);
}

HValue HDBRecordDateTimeValueEditor::CurrentValue() {
    return HValue(HSystem::GetSystem()->GetRequestDateTime());
}

// --- Boolean, application links, empty fields. ----------------------------------------------

void HDBRecordBooleanValueEditor::SetFromInput(HObject* record) {
    if (IsInputChecked()) {
        Store(record, HValue(1));
    } else {
        // Unchecked is the absence of the item, not a stored 0, and so there is no test for a
        // required field.
        Clear(record);
    }
}

void HDBRecordBooleanValueEditor::SetDefault(HObject* record) {
    if (Setting("Default").GetInt() != 0) {
        Store(record, HValue(1));
    } else {
        Clear(record);
    }
}

// Type 18 links to a card, other types to a file. A file marked as removed is no valid target, and
// neither is anything whose lookup service has not been registered.
bool HDBRecordApplicationValueEditor::IsValidTarget(const HValue& value) const {
    if (value.GetType() != HValue::TYPE_INT) return false;
    HDBApplicationServices& services = GetDBApplicationServices();
    HString name;
    HString fileName;
    bool readable = true;
    if (m_field->GetType() == 18) {
        return services.findCard && services.findCard(value.GetDWord(), &name, &readable);
    }
    bool removed = false;
    return services.findFile &&
           services.findFile(value.GetDWord(), &name, &fileName, &removed, &readable) && !removed;
}

void HDBRecordApplicationValueEditor::SetFromInput(HObject* record) {
    const HValue given = GetInputValue();
    if (given.IsEmpty()) {
        if (IsRequired()) HTHROW(HServerException, 10204);
        Clear(record);
        return;
    }
    if (given.GetType() != HValue::TYPE_INT) HTHROW(HQorinException, 13729);
    if (IsValidTarget(given)) {
        Store(record, given);
        return;
    }
    // A well-formed ID whose target is gone is treated like an empty input: an error for a
    // required field, otherwise the item is removed. A value that is no integer was already
    // refused above.
    if (IsRequired()) HTHROW(HServerException, 10204);
    Clear(record);
}

void HDBRecordApplicationValueEditor::SetDefault(HObject* /*record*/) {}

// A link whose target no longer exists is not carried into the duplicate, which then gets no item
// from here.
void HDBRecordApplicationValueEditor::CopyValue(HObject* record, HObject* source) {
    const HValue& value = Item(source, FieldID());
    if (value.IsEmpty() || !IsValidTarget(value)) return;
    HDBRecordValueEditor::CopyValue(record, source);
}

// Input and default alike leave this kind of field without an item.
void HDBRecordNullValueEditor::SetFromInput(HObject* record) { Clear(record); }

void HDBRecordNullValueEditor::SetDefault(HObject* record) { Clear(record); }
