/*
 * Turns a stored value into mail text according to the type of its field. ValueText reads the
 * value out of a record and ValueTextOf takes one from the caller; both resolve the field's type
 * name to a number and go through ByType, which settles empty values and picks the formatter.
 * Calculated and related fields loop back into the other formatters. Results pass through Put into
 * the one buffer m_text, so two texts from the same generator can't be held side by side without
 * copying the first. The notification subclass changes only how relative dates are worded.
 */
#include "db/HDBMailRecordValueText.h"

#include "VESKTools/HDate.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBRecord.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBValueGetter.h"
#include "db/HDBValueSearchConditions.h"
#include "db/HDBValueText.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"

namespace {

// "設定を確認してください"
constexpr const char kCheckSettings[] =
    "\x90\xdd\x92\xe8\x82\xf0\x8a\x6d\x94\x46\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2";

// The date keywords 0-11: 今日 昨日 明日 今週 先週 来週 今月 先月 来月 今年 昨年 来年.
constexpr const char* kKeywordWords[] = {
    "\x8d\xa1\x93\xfa", "\x8d\xf0\x93\xfa", "\x96\xbe\x93\xfa", "\x8d\xa1\x8f\x54",
    "\x90\xe6\x8f\x54", "\x97\x88\x8f\x54", "\x8d\xa1\x8c\x8e", "\x90\xe6\x8c\x8e",
    "\x97\x88\x8c\x8e", "\x8d\xa1\x94\x4e", "\x8d\xf0\x94\x4e", "\x97\x88\x94\x4e",
};

// The day-span units DA-YB: 日後 日前 月後 月前 年後 年前.
constexpr const char* kSpanUnits[] = {
    "\x93\xfa\x8c\xe3", "\x93\xfa\x91\x4f", "\x8c\x8e\x8c\xe3",
    "\x8c\x8e\x91\x4f", "\x94\x4e\x8c\xe3", "\x94\x4e\x91\x4f",
};

// One past the last index of kKeywordWords, so the base RelativeDateText answers this code with an
// empty text and only the notification subclass puts it into words.
constexpr int32_t kDaySpanKeyword = 12;

// Hour 24 passes only as the exact end of a day: 23:59:59.99 and 24:00:00.00 are valid,
// 24:00:00.01 is not.
bool IsValidTime(const HTime& t) {
    if (t.minute > 59 || t.second > 59 || t.hundredths > 99) return false;
    return t.hour < 24 || (t.hour == 24 && t.minute == 0 && t.second == 0 && t.hundredths == 0);
}

bool WithSeconds(HObject* field) { return field->GetValue("Second").GetInt() != 0; }

// The temporary HString lives until ParseExpr has returned, so the pointer handed over stays valid
// for the whole call.
int32_t KeywordOf(const HValue& value) {
    return HDBDateSearch::ParseExpr(HString(value.GetText()).GetText());
}

}  // namespace

HDBMailRecordValueGenerator::~HDBMailRecordValueGenerator() = default;

const char* HDBMailRecordValueGenerator::CheckSettingsText() { return kCheckSettings; }

// Null is stored as an empty text, so callers get a readable string in either case. The pointer
// leads into m_text, not to the argument, which is why the formatters may pass the text of a local
// HString.
const char* HDBMailRecordValueGenerator::Put(const char* text) {
    m_text = text != nullptr ? text : "";
    return m_text.GetText();
}

// ofRecord is false when the value came without a record. A URL then has no place to take its
// title from and a relation has nothing to follow, so neither formatter is called with the null
// record.
const char* HDBMailRecordValueGenerator::ByType(int32_t type, const HValue& value, HObject* field,
                                                HObject* record, bool ofRecord) {
    // Type 17 must get past this check, because its text comes from the related record and not
    // from a value of its own. For the calculated types 13 and 16 an empty value means there is no
    // result, which is reported in words. Stopping the rest here also keeps an empty number from
    // appearing as a bare unit.
    if (value.IsEmpty()) {
        if (type == 13 || type == 16) return Put(kCheckSettings);
        if (type != 17) return Put("");
    }
    switch (type) {
        case 2: return NumberText(value, field);
        case 3: return ofRecord ? URLText(value, field, record) : PlainText(value);
        case 4: return BooleanText(value);
        case 8: return DateText(value);
        case 9: return TimeText(value, field);
        case 10: return DateTimeText(value, field);
        case 13: return CalcText(value, field);
        case 15: return TimeSpanText(value, field);
        case 16: return TimeCalcText(value, field);
        case 17: return ofRecord ? RelationText(field, record) : Put("");
        case 18: return AppAddressText(value);
        case 19: return AppFileText(value);
        // These types are listed one by one so that an unknown type number falls to the default
        // and gives no text, instead of showing its raw value.
        case 0: case 1: case 5: case 6: case 7: case 11: case 12: case 14:
            return PlainText(value);
        default:
            return Put("");
    }
}

// A record that AsRecord can't convert is treated as holding an empty value, not as an error: a
// field of type 13 then still answers the check-settings text, while a null record or field gives
// an empty one.
const char* HDBMailRecordValueGenerator::ValueText(HObject* record, HObject* field) {
    if (record == nullptr || field == nullptr) return Put("");
    HRecord* items = AsRecord(record);
    const HValue value(items != nullptr ? items->GetItem(field->GetOID()) : HValue::Empty);
    const int32_t type = HDBFieldDefs::TypeFromName(HString(field->GetValue("Type").GetText()).GetText());
    return ByType(type, value, field, record, true);
}

const char* HDBMailRecordValueGenerator::ValueTextOf(const HValue& value, HObject* field) {
    if (field == nullptr) return Put("");
    const int32_t type = HDBFieldDefs::TypeFromName(HString(field->GetValue("Type").GetText()).GetText());
    return ByType(type, value, field, nullptr, false);
}

const char* HDBMailRecordValueGenerator::PlainText(const HValue& value) {
    return Put(value.IsEmpty() ? "" : HString(value.GetText()).GetText());
}

// "UnitPos" is a flag: any non-empty value puts the unit in front. With the number text 12 and the
// unit "kg" the result is "12kg", or "kg12" when the flag is set; no space is added.
const char* HDBMailRecordValueGenerator::NumberText(const HValue& value, HObject* field) {
    HString number;
    FormatDBNumber(number, value, field->GetValue("Decimal").GetInt());
    const HString unit(field->GetValue("Unit").GetText());
    HString text;
    if (!field->GetValue("UnitPos").IsEmpty()) {
        text.Format("%s%s", unit.GetText(), number.GetText());
    } else {
        text.Format("%s%s", number.GetText(), unit.GetText());
    }
    return Put(text.GetText());
}

// The title is the hidden value kept for the same field. When there is one, the text has two
// lines, title first and address second; otherwise it is the address alone.
const char* HDBMailRecordValueGenerator::URLText(const HValue& value, HObject* field,
                                                 HObject* record) {
    const HString address(value.GetText());
    const HValue& hidden = HDBRecord::GetHiddenValue(record, field->GetOID());
    if (hidden.IsEmpty()) return Put(address.GetText());
    const HString title(hidden.GetText());
    HString text;
    text.Format("%s\n%s", title.GetText(), address.GetText());
    return Put(text.GetText());
}

const char* HDBMailRecordValueGenerator::BooleanText(const HValue& value) {
    return Put(value.IsEmpty() ? "off" : "on");
}

// A string in a date field is a keyword expression, not a written date, so it goes to the virtual
// RelativeDateText, where a subclass can step in. Anything else must be a valid TYPE_DATE before
// it reaches the formatter; the type is tested first because GetDate is only meant for that type.
const char* HDBMailRecordValueGenerator::DateText(const HValue& value) {
    if (value.GetType() == HValue::TYPE_STRING) return RelativeDateText(value);
    if (value.GetType() != HValue::TYPE_DATE || value.GetDate().IsValid() == 0) return Put("");
    HString text;
    return Put(FormatDBDate(text, value.GetDate()).GetText());
}

const char* HDBMailRecordValueGenerator::TimeText(const HValue& value, HObject* field) {
    if (value.GetType() != HValue::TYPE_TIME || !IsValidTime(value.GetTime())) return Put("");
    HString text;
    return Put(FormatDBTime(text, value.GetTime(), WithSeconds(field)).GetText());
}

// Accepts keyword strings as DateText does. Otherwise both halves must hold: a valid date with an
// invalid time gives an empty text, not the date alone.
const char* HDBMailRecordValueGenerator::DateTimeText(const HValue& value, HObject* field) {
    if (value.GetType() == HValue::TYPE_STRING) return RelativeDateText(value);
    if (value.GetType() != HValue::TYPE_DATETIME) return Put("");
    const HDateTime& dt = value.GetDateTime();
    if (dt.date.IsValid() == 0 || !IsValidTime(dt.time)) return Put("");
    HString text;
    return Put(FormatDBDateTime(text, dt, WithSeconds(field)).GetText());
}

// The number is formatted once just to see whether it yields any text. If it doesn't, NumberText
// would leave only the unit, so the check-settings text is given instead; if it does, NumberText
// formats it again with the unit.
const char* HDBMailRecordValueGenerator::CalcText(const HValue& value, HObject* field) {
    HString number;
    FormatDBNumber(number, value, field->GetValue("Decimal").GetInt());
    if (number.IsEmpty()) return Put(kCheckSettings);
    return NumberText(value, field);
}

const char* HDBMailRecordValueGenerator::TimeSpanText(const HValue& value, HObject* field) {
    HString text;
    return Put(FormatDBFieldTimeSpan(text, value.GetInt(), field).GetText());
}

// The result type of the calculation picks the formatter, using the same type numbers as ByType. A
// field that is not an HDBField counts as -1 and ends in the default with no text.
const char* HDBMailRecordValueGenerator::TimeCalcText(const HValue& value, HObject* field) {
    auto* definition = dynamic_cast<HDBField*>(field);
    switch (definition != nullptr ? definition->GetCalcResultType() : -1) {
        case 8: return DateText(value);
        case 9: return TimeText(value, field);
        case 10: return DateTimeText(value, field);
        case 15: return TimeSpanText(value, field);
        default: return Put("");
    }
}

// A string value is shown as it stands; any other value is taken as a card ID and looked up. An
// unset findCard or a failed lookup gives an empty text.
const char* HDBMailRecordValueGenerator::AppAddressText(const HValue& value) {
    if (value.IsEmpty()) return Put("");
    if (value.GetType() == HValue::TYPE_STRING) return PlainText(value);
    HDBApplicationServices& services = GetDBApplicationServices();
    HString name;
    // Starts as true, so a lookup that leaves it untouched counts as readable.
    bool readable = true;
    if (!services.findCard || !services.findCard(value.GetDWord(), &name, &readable)) return Put("");
    // A card of a book that denies reading is not named in mails and logs.
    return Put(readable ? name.GetText() : "");
}

const char* HDBMailRecordValueGenerator::AppFileText(const HValue& value) {
    if (value.IsEmpty()) return Put("");
    if (value.GetType() == HValue::TYPE_STRING) return PlainText(value);
    HDBApplicationServices& services = GetDBApplicationServices();
    HString subject;
    HString fileName;
    bool removed = false;
    bool readable = true;
    if (!services.findFile ||
        !services.findFile(value.GetDWord(), &subject, &fileName, &removed, &readable) ||
        !readable) {
        return Put("");
    }
    // A file without a subject is named by its file name.
    return Put(subject.IsEmpty() ? fileName.GetText() : subject.GetText());
}

// The related value is rendered by the type of its own field, so a related number keeps its unit
// and a related field that is itself a relation is followed in turn.
const char* HDBMailRecordValueGenerator::RelationText(HObject* field, HObject* record) {
    auto* definition = dynamic_cast<HDBField*>(field);
    HObject* relation = definition != nullptr ? definition->GetLookupRelation() : nullptr;
    HDBApplicationServices& services = GetDBApplicationServices();
    // The lookup's related record and field, judged by the field-relation
    // code; any missing piece gives no text.
    if (relation == nullptr || !services.relatedRecord) return Put("");
    HObject* related = services.relatedRecord(m_inner, relation, record);
    // definition can't be null here, since a non-null relation could only have come from it.
    HObject* relatedField = definition->GetRelatedField();
    if (related == nullptr || relatedField == nullptr) return Put("");
    return ValueText(related, relatedField);
}

// The code is the index into kKeywordWords, so 3 gives 今週. The range check keeps codes outside 0
// to 11 from reading beyond the table.
const char* HDBMailRecordValueGenerator::RelativeDateText(const HValue& value) {
    const int32_t code = KeywordOf(value);
    return Put(code >= 0 && code <= 11 ? kKeywordWords[code] : "");
}

HDBNotificationMailRecordValueGenerator::~HDBNotificationMailRecordValueGenerator() = default;

// Words only the day span and leaves the other codes to the base class. The count and unit come
// from the condition, not from the value: "DaySpanValue" 3 with unit index 1 gives 3日前. Without a
// condition the count is 0.
const char* HDBNotificationMailRecordValueGenerator::RelativeDateText(const HValue& value) {
    if (KeywordOf(value) != kDaySpanKeyword) {
        return HDBMailRecordValueGenerator::RelativeDateText(value);
    }
    const int32_t count = m_condition != nullptr ? m_condition->GetValue("DaySpanValue").GetInt() : 0;
    const HString expr(m_condition != nullptr ? m_condition->GetValue("DaySpanExpr").GetText() : "");
    int32_t unit = HDBSearchCondition::ParseDaySpanExpr(expr.GetText());
    // An expression without a usable unit falls back to index 0, 日後, which also keeps the index
    // inside kSpanUnits.
    if (unit < 0 || unit > 5) unit = 0;
    m_spanText.Format("%d%s", static_cast<int>(count), kSpanUnits[unit]);
    return Put(m_spanText.GetText());
}
