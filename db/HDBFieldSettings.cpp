/*
 * Turns the arguments of a field form into stored settings of a database field, and adds, changes
 * and deletes such fields. AddField and ModifyField both pass through ApplyFieldSettings, which
 * handles the common keys and then branches by type to a settings helper; an argument that is
 * refused leaves by exception. A type change may first rewrite the stored values page by page with
 * a commit after each page, so the inner and the field are looked up again afterwards.
 * Recalculation, sorting, forms and list views are reached through the slots of
 * GetDBFieldServices, which are tested before use, so an unfilled slot skips its step.
 */
#include "db/HDBFieldSettings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBHelpers.h"
#include "db/HDBValueText.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "server/HFieldParsers.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "script/HScriptNames.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"
#include "server/HSystem.h"
#include "system/HQorinException.h"
#include "system/HSystemSettings.h"

namespace {

using T = HDBFieldDefs;

// Records converted per page; each page commits.
constexpr uint32_t kConvertPage = 1000;
// The largest record number and numbering value.
constexpr int64_t kMaxNumber = 999999999;
// "Decimal" places of Number and Calc fields.
constexpr int32_t kMaxDecimals = 10;

// The first argument of the name (no case), or the shared empty value.
const HValue& Arg(HCGIArgs& args, const char* name) {
    // The answer is a reference into args or to the shared empty value, so callers can chain
    // IsEmpty or GetText without a null test. It must not outlive the argument it points to.
    HProperty* found = args.Find(name, nullptr);
    return found != nullptr ? found->value : HValue::Empty;
}

// An argument that is present but empty counts as missing here. ApplyFieldSettings asks Find
// directly for "LU", because there presence alone decides.
bool HasArg(HCGIArgs& args, const char* name) { return !Arg(args, name).IsEmpty(); }

// Every argument of the name, in order.
template <class F>
void ForEachArg(HCGIArgs& args, const char* name, F f) {
    // GetNext moves p on, so the loop has no step of its own. A name sent several times, such as
    // "UID" or "OFID", calls f once per occurrence, and empty values are passed on too.
    for (HPosition p = args.GetHeadPosition(); p != nullptr;) {
        HProperty* item = args.GetNext(p);
        if (item != nullptr && HStrCmpNoCase(item->name.GetText(), name) == 0) f(item->value);
    }
}

// An integer value, or a text of an optional "-" and 1 to 18 digits whose
// full value is kept before any narrowing; false for anything else.
bool ParseInteger(const HValue& value, int64_t* out) {
    // A value that is already an integer skips the digit checks. Types other than 1 and 3, the
    // empty value among them, are refused, so callers that allow an empty argument must test for
    // it first.
    if (value.GetType() == 1) {
        *out = value.GetInt();
        return true;
    }
    if (value.GetType() != 3) return false;
    const char* text = value.GetText();
    const size_t length = std::strlen(text);
    size_t i = text[0] == '-' ? 1 : 0;
    // The first test refuses both an empty text and a lone "-". The limit of 18 digits keeps the
    // sum below within 64 bits, since 999999999999999999 is less than the largest int64_t; leading
    // zeros count towards the 18.
    if (i == length || length - i > 18) return false;
    int64_t number = 0;
    for (; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // For "-42" the loop starts at the 4, builds 4 and then 42, and the sign is applied at the
        // end, giving -42.
        number = number * 10 + (text[i] - '0');
    }
    *out = text[0] == '-' ? -number : number;
    return true;
}

// An integer that fits 32 bits, or false.
bool ParseInt32(const HValue& value, int32_t* out) {
    int64_t number = 0;
    // The range is tested on the 64-bit number, so "4294967297" is refused instead of wrapping
    // round to 1.
    if (!ParseInteger(value, &number) || number < INT32_MIN || number > INT32_MAX) return false;
    *out = static_cast<int32_t>(number);
    return true;
}

// An empty argument or an integer; stored under the same key.
void StoreOptionalInteger(HCGIArgs& args, HDBField* field, const char* name, int32_t code) {
    // The parsed number serves the check alone; what is stored is the argument as it came, so a
    // text of digits stays a text. The caller's code tells the user which setting was refused.
    const HValue& value = Arg(args, name);
    int32_t number = 0;
    if (!value.IsEmpty() && !ParseInt32(value, &number)) HTHROW(HQorinException, code);
    field->SetValue(name, value);
}

// Passes the arguments on with no check at all. A missing one hands the shared empty value to
// SetValue, so a setting left out of the form does not keep its former content.
void StoreArgs(HCGIArgs& args, HDBField* field, std::initializer_list<const char*> names) {
    for (const char* name : names) field->SetValue(name, Arg(args, name));
}

// "Decimal" 0-10 (absent counts 0); stored and answered.
int32_t StoreDecimal(HCGIArgs& args, HObject* field) {
    // The answer lets NumberSettings test its limits and default with the same number of places
    // that was just stored.
    const HValue& value = Arg(args, "Decimal");
    int32_t decimals = 0;
    if (!value.IsEmpty() && !ParseInt32(value, &decimals)) HTHROW(HQorinException, 13714);
    if (decimals < 0 || decimals > kMaxDecimals) HTHROW(HQorinException, 13714);
    field->SetInt("Decimal", decimals);
    return decimals;
}

void StoreUnit(HCGIArgs& args, HObject* field) {
    // "UnitText" is the fallback and counts only when "Unit" is missing or empty.
    const HValue& unit = Arg(args, "Unit");
    field->SetValue("Unit", unit.IsEmpty() ? Arg(args, "UnitText") : unit);
}

// The field's child value list of that name, emptied.
HVector* EmptyList(HObject* owner, const char* name) {
    // The list is created when missing and emptied when present, so the entries of a new request
    // replace the old ones instead of being added to them. A child of that name that is not a
    // value list gives 502.
    HVector* list = AsVector(GetOrCreateChild(owner, name, HTYPE_VECTOR, "Items"));
    if (list == nullptr) HTHROW(HServerException, 502);
    list->RemoveAll();
    return list;
}

void StringSettings(HCGIArgs& args, HDBField* field) {
    // URL and Image fields come through here as well, so a change to these keys reaches three
    // field types. The two codes let the caller tell a bad "Size" from a bad "MaxLength".
    StoreOptionalInteger(args, field, "Size", 13703);
    StoreOptionalInteger(args, field, "MaxLength", 13704);
    StoreArgs(args, field, {"Default"});
}

void URLSettings(HCGIArgs& args, HDBField* field) {
    // The default is tested before StringSettings runs, so a refused one stops the call before
    // "Size", "MaxLength" or "Default" is stored. An empty default needs no scheme.
    const HValue& def = Arg(args, "Default");
    if (!def.IsEmpty() && !IsAllowedURLScheme(def.GetText(), true)) HTHROW(HQorinException, 13707);
    StringSettings(args, field);
    StoreArgs(args, field, {"Alias"});
    // "DefaultAlias" is kept only together with "Alias"; switching the alias off also drops the
    // text stored for it.
    if (Arg(args, "Alias").IsEmpty()) {
        field->RemoveValue("DefaultAlias");
    } else {
        StoreArgs(args, field, {"DefaultAlias"});
    }
    StoreArgs(args, field, {"OtherWindow"});
}

// A number argument with at most `decimals` places.
bool NumberArg(const HValue& value, int32_t decimals, double* out) {
    return ValueToDBNumber(value, decimals, out);
}

void NumberSettings(HCGIArgs& args, HDBField* field) {
    // The decimals come first because "Min", "Max" and "Default" are all read with that many
    // places.
    const int32_t decimals = StoreDecimal(args, field);
    double min = 0, max = 0, def = 0;
    const HValue& minArg = Arg(args, "Min");
    const HValue& maxArg = Arg(args, "Max");
    const HValue& defArg = Arg(args, "Default");
    const bool hasMin = !minArg.IsEmpty();
    const bool hasMax = !maxArg.IsEmpty();
    if (!hasMin) {
        field->RemoveValue("Min");
    } else {
        if (!NumberArg(minArg, decimals, &min)) HTHROW(HQorinException, 13711);
        field->SetReal("Min", min);
    }
    if (!hasMax) {
        field->RemoveValue("Max");
    } else {
        if (!NumberArg(maxArg, decimals, &max)) HTHROW(HQorinException, 13710);
        // Equal limits pass: "Min" 5 with "Max" 5 is stored, while "Min" 5 with "Max" 3 raises
        // 13712. Without a "Min" there is nothing to compare.
        if (hasMin && max < min) HTHROW(HQorinException, 13712);
        field->SetReal("Max", max);
    }
    if (defArg.IsEmpty()) {
        field->RemoveValue("Default");
    } else {
        // Each limit is tested only when it was given, because min and max stay 0 otherwise.
        // Without hasMax, a default of 7 in a field with no upper limit would be refused against
        // that 0.
        if (!NumberArg(defArg, decimals, &def) || (hasMin && def < min) || (hasMax && def > max)) {
            HTHROW(HQorinException, 13713);
        }
        field->SetReal("Default", def);
    }
    StoreUnit(args, field);
    StoreArgs(args, field, {"UnitPos", "Comma", "Minus"});
}

void OptionSettings(HCGIArgs& args, HDBField* field) {
    // The options come as one text with an option per line. The lines "A", an empty one and "B"
    // give the two options A and B, and the order of the lines is kept.
    HVector* options = EmptyList(field, "Options");
    const HString text(Arg(args, "Options").GetText());
    const char* p = text.GetText();
    const char* end = p + text.GetLength();
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* lineEnd = lf != nullptr ? lf : end;
        const char* cut = lineEnd;
        // Takes off one carriage return, so texts with CR LF and with plain LF line ends give the
        // same options. The test cut > p keeps the look at the previous byte inside the line.
        if (cut > p && cut[-1] == '\r') --cut;
        if (cut > p) {
            HValue option;
            option.SetChars(p, static_cast<int32_t>(cut - p));
            options->Add(option);
        }
        // The last line may lack a line feed; p then goes to the end, which closes the loop.
        p = lf != nullptr ? lf + 1 : end;
    }
    const HValue& def = Arg(args, "Default");
    if (!def.IsEmpty()) {
        // The default is compared with the list just built, not the former one. It may therefore
        // name an option added in the same request, and a default whose line was taken out is
        // refused with 13705.
        HValue wanted;
        wanted.SetCString(def.GetText());
        if (!options->Contains(wanted)) HTHROW(HQorinException, 13705);
    }
    StoreArgs(args, field, {"Default"});
}

void UserSettings(HCGIArgs& args, HDBField* field) {
    // The list takes user IDs and group IDs alike; IsUserInFieldUIDs and IsUserNameInFieldUIDs
    // later read it that way.
    HVector* uids = EmptyList(field, "UIDs");
    ForEachArg(args, "UID", [&](const HValue& value) { uids->Add(value); });
    StoreArgs(args, field, {"Default"});
    // IsFieldNewerThanConnect compares this time with the connect time, so it is renewed at every
    // save, even when the list of users stays the same.
    TouchTime(field, "MTime");
}

void ThumbnailSettings(HCGIArgs& args, HDBField* field) {
    // Without "Thumbnail" the whole child object goes, and with it the sizes of an earlier
    // setting.
    if (Arg(args, "Thumbnail").IsEmpty()) {
        field->RemoveObject("Thumbnail");
        return;
    }
    HObject* thumbnail = GetOrCreateChild(field, "Thumbnail", 0, "Object");
    for (const char* name : {"Width", "Height"}) {
        int32_t size = 0;
        // Both sizes are required once a thumbnail is wanted: an empty, non-numeric, zero or
        // negative one raises 13719.
        if (!ParseInt32(Arg(args, name), &size) || size <= 0) HTHROW(HQorinException, 13719);
        thumbnail->SetInt(name, size);
    }
}

void SetListFromArgs(HObject* owner, HCGIArgs& args, int32_t emptyCode) {
    HVector* list = EmptyList(owner, "SumFields");
    ForEachArg(args, "OFID", [&](const HValue& value) {
        // Blank entries are dropped before the count, so a form that sends nothing but empty
        // "OFID" arguments is refused with the caller's code just like one that sends none.
        if (!value.IsEmpty()) list->Add(value);
    });
    if (list->GetCount() == 0) HTHROW(HQorinException, emptyCode);
}

// "Operation" 1, "Sum" 2, else HServerException 101.
int32_t CalcKind(const HValue& calcType) {
    if (HStrCmpNoCase(calcType.GetText(), "Operation") == 0) return 1;
    if (HStrCmpNoCase(calcType.GetText(), "Sum") == 0) return 2;
    HTHROW(HServerException, 101);
}

// One operand of an arithmetic calculation: a field reference, or a
// constant that must be a number (and, as divisor, not 0).
void CalcOperand(HCGIArgs& args, HObject* calc, const char* operand, const char* number,
                 bool divisor) {
    // A field reference wins over a constant. Whichever of the two keys is stored, the other is
    // removed, so the calculator never holds both for the same operand.
    const HValue& given = Arg(args, operand);
    if (!given.IsEmpty()) {
        calc->SetValue(operand, given);
        calc->RemoveValue(number);
        return;
    }
    const HValue& constant = Arg(args, number);
    if (constant.IsEmpty()) HTHROW(HQorinException, 13860);
    double value = 0;
    if (!ValueToDBNumber(constant, 15, &value)) HTHROW(HQorinException, 13864);
    // Only the second operand of a "Div" calculation comes with divisor set. The constant 0 is
    // fine elsewhere, for example as "Number1" or as the second number of another operator.
    if (divisor && value == 0) HTHROW(HQorinException, 13861);
    calc->RemoveValue(operand);
    // The constant is kept as it was sent; the parsed double served the checks.
    calc->SetValue(number, constant);
}

void CalcSettings(HCGIArgs& args, HDBField* field) {
    StoreDecimal(args, field);
    StoreUnit(args, field);
    StoreArgs(args, field, {"UnitPos", "Comma", "Minus"});
    HObject* calc = GetOrCreateChild(field, "Calc", 0, "DBCalculator");
    calc->SetValue("RoundDown", Arg(args, "RoundDown"));
    calc->SetValue("CalcType", Arg(args, "CalcType"));
    // CalcType chooses between two sets of keys. Each branch removes the keys of the other, so a
    // calculation changed from "Sum" to "Operation" leaves no "SumFields" behind, and the reverse
    // leaves no operands. An unknown name ends in 101.
    if (CalcKind(Arg(args, "CalcType")) == 1) {
        calc->RemoveObject("SumFields");
        CalcOperand(args, calc, "Operand1", "Number1", false);
        calc->SetValue("Operator", Arg(args, "Operator"));
        const bool div = HStrCmpNoCase(Arg(args, "Operator").GetText(), "Div") == 0;
        CalcOperand(args, calc, "Operand2", "Number2", div);
        return;
    }
    for (const char* name : {"Operand1", "Operand2", "Operator", "Number1", "Number2"}) {
        calc->RemoveValue(name);
    }
    SetListFromArgs(calc, args, 13862);
}

void NumberingSettings(uint32_t did, HCGIArgs& args, HDBField* field) {
    field->SetString("Prefix", Arg(args, "Prefix").GetText());
    field->SetString("Suffix", Arg(args, "Suffix").GetText());
    StoreArgs(args, field, {"ZeroSuppress"});
    HObject* inner = HDBDatabase::GetInner(did, 0);
    const HValue& start = field->GetValue("Start");
    const int32_t next = field->GetValue("NextNumber").GetInt();
    // Once the inner's "LastNumber" is not 0 and the counter has moved away from "Start", the
    // start is fixed and only "NextNumber" can be changed. While "Start" and "NextNumber" are
    // still equal, the start may be chosen anew.
    const bool givenOut = inner->GetValue("LastNumber").GetInt() != 0 && !start.IsEmpty() &&
                          start.GetInt() != next;
    int64_t number = 0;
    if (givenOut) {
        if (!ParseInteger(Arg(args, "NextNumber"), &number)) HTHROW(HQorinException, 13900);
        // The counter may stay or move forward but not back. With "NextNumber" at 105, the input
        // 103 raises 13901, while 105 and 200 are stored. An input that is no integer gives 13900
        // instead.
        if (number < next || number > kMaxNumber) HTHROW(HQorinException, 13901);
        field->SetInt("NextNumber", static_cast<int32_t>(number));
        return;
    }
    if (!ParseInteger(Arg(args, "Start"), &number) || number < 1 || number > kMaxNumber) {
        HTHROW(HQorinException, 13900);
    }
    // Both keys get the same number, and this equality is what keeps the start editable until the
    // counter moves. A "Start" of 500 makes 500 the next number as well.
    field->SetInt("Start", static_cast<int32_t>(number));
    field->SetInt("NextNumber", static_cast<int32_t>(number));
}

// Whether a Shift_JIS text holds the single-byte character c (trail bytes
// of double-byte characters are not characters).
bool HasSingleByte(const char* text, char c) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        // These two ranges are the lead bytes of Shift_JIS. In the pair 83 68 the second byte
        // equals the letter 'h', and without the skip it would wrongly switch on the hour unit.
        const bool lead = (*p >= 0x81 && *p <= 0x9f) || (*p >= 0xe0 && *p <= 0xfc);
        if (lead) {
            // A lead byte at the very end has no partner; stepping over it would carry p past the
            // terminating zero.
            if (p[1] == 0) break;
            ++p;
            continue;
        }
        if (*p == static_cast<unsigned char>(c)) return true;
    }
    return false;
}

void TimeSpanUnits(HCGIArgs& args, HObject* field) {
    // "Unit" is read here as a set of letters, unlike in StoreUnit, where it is stored as a text.
    // "dh" sets "UnitDay" and "UnitHour" to 1 and removes the other two; order and repeats do not
    // matter, but the letters must be lower case.
    const HString unit(Arg(args, "Unit").GetText());
    constexpr struct {
        char c;
        const char* key;
    } kUnits[] = {{'d', "UnitDay"}, {'h', "UnitHour"}, {'m', "UnitMinute"}, {'s', "UnitSecond"}};
    int32_t any = 0;
    for (const auto& u : kUnits) {
        if (HasSingleByte(unit.GetText(), u.c)) {
            field->SetInt(u.key, 1);
            ++any;
        } else {
            field->RemoveValue(u.key);
        }
    }
    // A time span with no unit would have nothing to show or enter, so at least one letter is
    // required.
    if (any == 0) HTHROW(HQorinException, 13910);
}

// seconds + 60 minutes + 3600 hours + 86400 days from the four arguments
// (empty parts 0); false when a part is not an integer or the sum leaves
// the 32-bit range. *given: whether any part was given.
bool SpanFromArgs(HCGIArgs& args, const char* const names[4], int32_t* out, bool* given) {
    // The factors follow the order of names: second, minute, hour, day. Callers must pass their
    // four names in that order. The parts 30, 1, 2 and an empty day give 30 + 60 + 7200 = 7290.
    static constexpr int64_t kFactors[4] = {1, 60, 3600, 86400};
    int64_t total = 0;
    *given = false;
    for (int i = 0; i < 4; ++i) {
        const HValue& value = Arg(args, names[i]);
        // An empty part adds nothing and leaves *given alone, while an entered 0 sets it. Callers
        // can so tell a span of 0 seconds from no span at all.
        if (value.IsEmpty()) continue;
        int64_t part = 0;
        if (!ParseInteger(value, &part)) return false;
        *given = true;
        total += part * kFactors[i];
        if (total < INT32_MIN || total > INT32_MAX) return false;
    }
    *out = static_cast<int32_t>(total);
    return true;
}

void TimeSpanSettings(HCGIArgs& args, HDBField* field) {
    TimeSpanUnits(args, field);
    static constexpr const char* kDefault[4] = {"DefaultSecond", "DefaultMinute", "DefaultHour",
                                                "DefaultDay"};
    int32_t seconds = 0;
    // With four empty parts SpanFromArgs succeeds but given stays false, so the default is
    // removed. A single "0" is a real default and stores 0.
    bool given = false;
    // A part that is not an integer counts as not given, as before the
    // checks: only integers reach the stored default.
    if (SpanFromArgs(args, kDefault, &seconds, &given) && given) {
        field->SetInt("Default", seconds);
    } else {
        field->RemoveValue("Default");
    }
    StoreArgs(args, field, {"ViewFormat"});
}

bool ValidTime(const HTime& t) {
    if (t.minute >= 60 || t.second >= 60 || t.hundredths >= 100) return false;
    // 24:00:00.00 is accepted as the end of the day, but nothing after it: 24:00:01 is refused,
    // and so is 25:00.
    return t.hour < 24 || (t.hour == 24 && t.minute == 0 && t.second == 0 && t.hundredths == 0);
}

// The constant of one operand of a time calculation.
void TimeCalcConstant(HCGIArgs& args, HObject* calc, int32_t index) {
    const char* operand = index == 1 ? "Operand1" : "Operand2";
    const char* key = index == 1 ? "Const1" : "Const2";
    const HValue& value = Arg(args, operand);
    // The operand's text names a kind of constant, such as "date" or "timespan". An operand that
    // is not a text has no constant, so one left from an earlier setting is removed.
    if (value.GetType() != 3) {
        calc->RemoveValue(key);
        return;
    }
    const char* text = value.GetText();
    const bool date = HStrCmpNoCase(text, "date") == 0;
    const bool time = HStrCmpNoCase(text, "time") == 0;
    const bool dateTime = HStrCmpNoCase(text, "datetime") == 0;
    if (date || time || dateTime) {
        bool found = false;
        // Date and time constants are not parsed from args; they are resolved by the script name
        // "Const1" or "Const2". A name that is not found raises 13866, like a value of the wrong
        // kind.
        const HValue* page = ResolveScriptName(key, &found);
        if (page == nullptr || !found) HTHROW(HQorinException, 13866);
        const int32_t type = page->GetType();
        // Value type 5 carries a date, 6 a time, and 7 and 2 both. The operand "date" therefore
        // accepts a type 7 value, while "datetime" has to pass both tests below and refuses types
        // 5 and 6.
        const bool hasDate = type == 5 || type == 7 || type == 2;
        const bool hasTime = type == 6 || type == 7 || type == 2;
        if ((date || dateTime) && (!hasDate || !page->GetDate().IsValid())) {
            HTHROW(HQorinException, 13866);
        }
        if ((time || dateTime) && (!hasTime || !ValidTime(page->GetTime()))) {
            HTHROW(HQorinException, 13866);
        }
        calc->SetValue(key, *page);
        return;
    }
    if (HStrCmpNoCase(text, "timespan") == 0) {
        static constexpr const char* kSpan1[4] = {"ConstSecond1", "ConstMinute1", "ConstHour1",
                                                  "ConstDay1"};
        static constexpr const char* kSpan2[4] = {"ConstSecond2", "ConstMinute2", "ConstHour2",
                                                  "ConstDay2"};
        int32_t seconds = 0;
        bool given = false;
        // Unlike the default of a time span field, a constant must have at least one part, so four
        // empty inputs raise 13867. An entered 0 is enough.
        if (!SpanFromArgs(args, index == 1 ? kSpan1 : kSpan2, &seconds, &given) || !given) {
            HTHROW(HQorinException, 13867);
        }
        calc->SetInt(key, seconds);
        return;
    }
    // A span in years, months and days is allowed as second operand only. It cannot be reduced to
    // seconds, since months and years differ in length, so the three parts are kept as a text.
    if (HStrCmpNoCase(text, "datespan") == 0 && index == 2) {
        int32_t parts[3] = {0, 0, 0};
        const char* names[3] = {"ConstYear2", "ConstMonth2", "ConstDay2"};
        for (int i = 0; i < 3; ++i) {
            const HValue& part = Arg(args, names[i]);
            if (part.IsEmpty()) continue;
            if (!ParseInt32(part, &parts[i]) || parts[i] < 0) HTHROW(HQorinException, 13869);
        }
        HString span;
        // Empty parts stay 0: year 1 and month 2 with no day give "1,2,0".
        span.Format("%d,%d,%d", parts[0], parts[1], parts[2]);
        calc->SetString(key, span.GetText());
    }
}

int32_t TimeCalcResultType(HObject* calc) {
    HDBFieldServices& services = GetDBFieldServices();
    // The answer -1 stands for no valid result, and also for an unfilled slot. In that state
    // TimeCalcSettings refuses each "Operation" with 13865.
    return services.timeCalcResultType ? services.timeCalcResultType(calc) : -1;
}

void TimeCalcSettings(uint32_t did, HCGIArgs& args, HDBField* field) {
    HObject* calc = GetOrCreateChild(field, "TimeCalc", 0, "DBTimeCalculator");
    calc->SetValue("CalcType", Arg(args, "CalcType"));
    if (CalcKind(Arg(args, "CalcType")) == 2) {
        for (const char* name : {"Operand1", "Operand2", "Operator", "Const1", "Const2"}) {
            calc->RemoveValue(name);
        }
        HObject* inner = HDBDatabase::GetInner(did, 0);
        // Each summed field is checked before SetListFromArgs touches the stored list. A field
        // that does not exist, or an ID that is not an integer, gives 501.
        ForEachArg(args, "OFID", [&](const HValue& value) {
            if (value.IsEmpty()) return;
            int32_t fid = 0;
            HDBField* summed = ParseInt32(value, &fid)
                                   ? HDBField::FindByID(inner, static_cast<uint32_t>(fid))
                                   : nullptr;
            if (summed == nullptr) HTHROW(HServerException, 501);
            const int32_t type = summed->GetType();
            // Only spans can be added up. A time calculation qualifies when its own result is a
            // span, for example the difference of two dates, but not when it yields a date or a
            // time.
            const bool span = type == T::kTimeSpan ||
                              (type == T::kTimeCalc &&
                               TimeCalcResultType(summed->GetObject("TimeCalc")) == T::kTimeSpan);
            if (!span) HTHROW(HQorinException, 13868);
        });
        SetListFromArgs(calc, args, 13862);
    } else {
        calc->RemoveObject("SumFields");
        for (const char* name : {"Operand1", "Operand2", "Operator"}) {
            calc->SetValue(name, Arg(args, name));
        }
        // The result type is worked out from the calculator itself, so the operands and the
        // operator have to be stored before this call.
        if (TimeCalcResultType(calc) < 0) HTHROW(HQorinException, 13865);
        TimeCalcConstant(args, calc, 1);
        TimeCalcConstant(args, calc, 2);
    }
    StoreArgs(args, field, {"ViewFormat"});
    // Asked again for both kinds of calculation, because the result decides which display keys
    // fit: "Second" for Time and DateTime, the units for TimeSpan. Keys that do not fit are
    // removed, so they cannot linger from an earlier result. A result of -1 changes none of them.
    const int32_t result = TimeCalcResultType(calc);
    if (result == T::kDate) field->RemoveValue("Second");
    if (result == T::kTime || result == T::kDateTime) StoreArgs(args, field, {"Second"});
    if (result == T::kTimeSpan) {
        TimeSpanUnits(args, field);
        field->RemoveValue("Second");
    }
    if (result == T::kDate || result == T::kTime || result == T::kDateTime) {
        for (const char* name : {"UnitDay", "UnitHour", "UnitMinute", "UnitSecond"}) {
            field->RemoveValue(name);
        }
    }
}

// The field relation rlid of the inner's "FieldRelations" and its related
// field rfid (null when that is missing); 501 without the relation.
HDBField* RelatedField(uint32_t did, uint32_t rlid, uint32_t rfid, HObject** relation) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HCollection* relations = AsCollection(inner->GetObject("FieldRelations"));
    *relation = relations != nullptr && rlid != 0 ? relations->Lookup(rlid) : nullptr;
    // A missing list, an rlid of 0 and an unknown rlid all end here. On return *relation is
    // therefore set, and callers have only the field left to test.
    if (*relation == nullptr) HTHROW(HServerException, 501);
    const uint32_t rdid = (*relation)->GetValue("RDID").GetDWord();
    HObject* related = HDBDatabase::GetInner(rdid, 1);
    return rfid != 0 ? HDBField::FindByID(related, rfid) : nullptr;
}

bool CanLookup(int32_t type, int32_t relatedType) {
    HDBFieldServices& services = GetDBFieldServices();
    // With the slot unfilled, every pair of types is allowed.
    return !services.canLookupFieldType || services.canLookupFieldType(type, relatedType);
}

void LinkLookup(HDBField* field, HObject* relation) {
    // The relation's list must exist before the field can join it. The former link is dropped
    // first, so that choosing another relation moves the field instead of leaving it tied to the
    // old one.
    GetOrCreateRelation(relation, "LookupFields", 2, "LookupRelation", "Relation");
    field->RemoveRelation("LookupRelation");
    // The field joins the relation's "LookupFields" (a member of the
    // relation's kind-2 list), so that its "LookupRelation" is the relation.
    if (field->SetRelation("LookupRelation", relation, "LookupFields", 1) != 1) {
        HTHROW(HServerException, 502);
    }
}

uint32_t ArgID(HCGIArgs& args, const char* name) {
    // 0 stands for no usable ID: a missing argument, "abc", "-3" and "4294967296" all give it.
    // RelatedField turns a 0 for the relation into 501 and a 0 for the field into null.
    int64_t id = 0;
    return ParseInteger(Arg(args, name), &id) && id > 0 && id <= UINT32_MAX
               ? static_cast<uint32_t>(id)
               : 0;
}

void RelationSettings(uint32_t did, HCGIArgs& args, HDBField* field) {
    const uint32_t rfid = ArgID(args, "RFID");
    field->SetValue("RFID", Arg(args, "RFID"));
    HObject* relation = nullptr;
    HDBField* related = RelatedField(did, ArgID(args, "RLID"), rfid, &relation);
    // The codes 13834 and 13835 belong to fields of type Relation; SetLookupRelation reports the
    // same two conditions for other fields as 13833 and 13832.
    if (related == nullptr) HTHROW(HQorinException, 13834);
    if (!CanLookup(T::kRelation, related->GetType())) HTHROW(HQorinException, 13835);
    LinkLookup(field, relation);
}

HDBField* FieldOrThrow(HObject* inner, uint32_t fid) {
    if (inner->GetObject("Fields") == nullptr) HTHROW(HServerException, 501);
    HDBField* field = HDBField::FindByID(inner, fid);
    if (field == nullptr) HTHROW(HServerException, 501);
    return field;
}

bool IsCalculated(int32_t type) { return type == T::kCalc || type == T::kTimeCalc; }

// Types whose values can feed a calculation. ModifyField and DeleteField look for dependent fields
// when one of these, or a calculated type, is involved.
bool IsValueType(int32_t type) {
    return type == T::kNumber || type == T::kDate || type == T::kTime || type == T::kDateTime ||
           type == T::kTimeSpan;
}

void Recalculate(uint32_t did, const std::vector<uint32_t>& fids) {
    HDBFieldServices& services = GetDBFieldServices();
    // An empty list is common, for instance after deleting a field nothing depends on, and then
    // the slot is not called.
    if (!fids.empty() && services.recalculate) services.recalculate(did, fids);
}

// Extends the list in place. Callers put the field itself first and later erase the first entry,
// so whatever fills the slot must add behind it and keep the front as it is.
void AddDependants(uint32_t did, std::vector<uint32_t>& list) {
    HDBFieldServices& services = GetDBFieldServices();
    if (services.addDependentCalcFields) services.addDependentCalcFields(did, list);
}

void UpdateSort(uint32_t did, HObject* field, int32_t sort, int32_t oldType) {
    HDBFieldServices& services = GetDBFieldServices();
    if (services.updateFieldSort) services.updateFieldSort(did, field, sort, oldType);
}

void NumberExisting(uint32_t did, uint32_t fid) {
    HDBFieldServices& services = GetDBFieldServices();
    if (services.numberExistingRecords) services.numberExistingRecords(did, fid);
}

void OfferToForms(uint32_t did, uint32_t fid, int32_t necessary) {
    HDBFieldServices& services = GetDBFieldServices();
    if (services.offerFieldToForms) services.offerFieldToForms(did, fid, necessary);
}

}  // namespace

HDBFieldServices& GetDBFieldServices() {
    // One table for the whole program, built at the first call. Code that fills slots at start-up
    // can therefore run before anything else here has been used.
    static HDBFieldServices services;
    return services;
}

HDBField* CreateField(uint32_t did, int32_t type, int32_t necessary) {
    const char* name = HDBFieldDefs::NameOf(type);
    // The type is checked before anything is created, so an unknown one adds no field.
    if (name == nullptr) HTHROW(HQorinException, 13702);
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
    auto* field = dynamic_cast<HDBField*>(NewObjectOfClass("DBField", fields));
    if (field == nullptr || AsCollection(fields)->Add(field) != 1) HTHROW(HServerException, 502);
    field->SetString("Type", name);
    // The slot receives only the ID, so the field must already be in "Fields" when it is called.
    OfferToForms(did, field->GetOID(), necessary);
    return field;
}

uint32_t AddField(uint32_t did, HCGIArgs& args) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    TouchTime(inner, "MTime");
    const int32_t type = HDBFieldDefs::TypeFromName(Arg(args, "Type").GetText());
    if (type < 0) HTHROW(HQorinException, 13702);
    HDBField* field = CreateField(did, type, Arg(args, "Necessary").GetInt());
    const uint32_t fid = field->GetOID();
    field->SetString("Type", HDBFieldDefs::NameOf(type));
    ApplyFieldSettings(did, "Fields", field, type, args);
    const int32_t sort = Arg(args, "Sort").GetInt();
    HDBFieldServices& services = GetDBFieldServices();
    // The order matters: a calculated field gets its values before the sort flags are applied, and
    // records that exist are numbered before the sort is updated, so that sorting works on filled
    // values.
    if (IsCalculated(type)) {
        Recalculate(did, {fid});
        if (services.applyFieldSortFlags) services.applyFieldSortFlags(did, {fid}, sort);
    } else if (type == T::kNumbering && HasArg(args, "SetExist")) {
        NumberExisting(did, fid);
        // The field is looked up again by its ID rather than used through the pointer from before
        // the numbering.
        UpdateSort(did, FieldOrThrow(HDBDatabase::GetInner(did, 0), fid), sort, type);
    } else {
        UpdateSort(did, field, sort, type);
    }
    return fid;
}

void ModifyField(uint32_t did, uint32_t fid, HCGIArgs& args) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    TouchTime(inner, "MTime");
    HDBField* field = FieldOrThrow(inner, fid);
    int32_t oldType = HDBFieldDefs::TypeFromName(field->GetValue("Type").GetText());
    // A stored type name that is not known is treated as String, so such a field can still be
    // edited.
    if (oldType < 0) oldType = T::kString;
    int32_t newType = oldType;
    const HValue& typeArg = Arg(args, "Type");
    if (!typeArg.IsEmpty()) {
        newType = HDBFieldDefs::TypeFromName(typeArg.GetText());
        if (newType < 0) HTHROW(HQorinException, 13702);
    }
    int32_t resultType = -1;
    if (newType != oldType) {
        // A time calculation can hold dates, times or spans. Its result type has to travel along
        // so that ConvertFieldValues knows how to write the values as text.
        if (oldType == T::kTimeCalc) resultType = TimeCalcResultType(field->GetObject("TimeCalc"));
        field->SetString("Type", HDBFieldDefs::NameOf(newType));
    }
    // Read now, because ApplyFieldSettings overwrites "Necessary". The field is offered to the
    // forms only when it changes from optional to necessary, not at each save.
    const bool wasNecessary = !field->GetValue("Necessary").IsEmpty();
    if (NeedsValueConversion(oldType, newType)) {
        // Pages of a conversion commit as they go: every setting that can
        // be refused is checked first, so a refused change leaves the values
        // as they were. The conversion reads the old display settings, which
        // are put back until it is done.
        static constexpr const char* kOldSettings[] = {"Decimal",  "Second",     "UnitDay",
                                                       "UnitHour", "UnitMinute", "UnitSecond"};
        HValue old[std::size(kOldSettings)];
        for (size_t i = 0; i < std::size(kOldSettings); ++i) {
            old[i] = field->GetValue(kOldSettings[i]);
        }
        ApplyFieldSettings(did, "Fields", field, newType, args);
        // A key that was empty is removed rather than set to an empty value, which brings the
        // field back to what the conversion must see.
        for (size_t i = 0; i < std::size(kOldSettings); ++i) {
            if (old[i].IsEmpty()) {
                field->RemoveValue(kOldSettings[i]);
            } else {
                field->SetValue(kOldSettings[i], old[i]);
            }
        }
        // Position 0 means the first page on the way in and no further page on the way out, hence
        // the test after the call.
        for (uint32_t position = 0;;) {
            position = ConvertFieldValues(did, fid, oldType, newType, resultType, position);
            if (position == 0) break;
        }
        // The pages have committed in between, so the inner and the field are fetched anew and the
        // change time is set once more.
        inner = HDBDatabase::GetInner(did, 0);
        TouchTime(inner, "MTime");
        field = FieldOrThrow(inner, fid);
    }
    if (!wasNecessary && HasArg(args, "Necessary")) {
        OfferToForms(did, fid, 1);
    }
    // After a conversion this is the second run with the same arguments; it puts in place the new
    // display settings that were held back. Without a conversion it is the only run.
    ApplyFieldSettings(did, "Fields", field, newType, args);
    const int32_t sort = Arg(args, "Sort").GetInt();
    // From Number to String counts, since calculations lose an input; from String to URL does not,
    // as neither type feeds one.
    const bool valueTypeChanged =
        newType != oldType && (IsValueType(oldType) || IsValueType(newType));
    if (!IsCalculated(oldType) && !IsCalculated(newType) && !valueTypeChanged) {
        if (oldType == T::kNumbering && HasArg(args, "SetExist")) {
            NumberExisting(did, fid);
            field = FieldOrThrow(HDBDatabase::GetInner(did, 0), fid);
        }
        UpdateSort(did, field, sort, oldType);
        return;
    }
    std::vector<uint32_t> list{fid};
    AddDependants(did, list);
    // A field that is not calculated has no value of its own to work out. If calculated fields 8
    // and 9 depend on Number field 5, the list goes from 5, 8, 9 to 8, 9; for a Calc field 5 all
    // three stay.
    if (!IsCalculated(newType)) list.erase(list.begin());
    Recalculate(did, list);
    HDBFieldServices& services = GetDBFieldServices();
    if (IsCalculated(newType)) {
        if (services.applyFieldSortFlags) services.applyFieldSortFlags(did, list, sort);
        return;
    }
    // The recalculated fields have new values, so their sorted indexes are rebuilt first; the
    // changed field's own sort follows.
    if (services.rebuildSortedFieldIndexes) services.rebuildSortedFieldIndexes(did, list);
    UpdateSort(did, FieldOrThrow(HDBDatabase::GetInner(did, 0), fid), sort, oldType);
}

void DeleteField(uint32_t did, uint32_t fid) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    TouchTime(inner, "MTime");
    HDBField* field = FieldOrThrow(inner, fid);
    // A field with a "TaskRoot" relation is not deleted. The call returns without an exception, so
    // a caller cannot tell this from a deletion.
    if (field->GetRelation("TaskRoot") != nullptr) return;
    const int32_t type = field->GetType();
    std::vector<uint32_t> dependants;
    // The dependent fields are gathered while the field still exists, and are recalculated at the
    // very end, when it is gone from the list, views and forms. The field's own ID is taken out
    // again.
    if (IsValueType(type) || IsCalculated(type)) {
        dependants.push_back(fid);
        AddDependants(did, dependants);
        dependants.erase(dependants.begin());
    }
    // The type was read beforehand, so nothing below needs the field object; from here on only its
    // ID is used.
    AsCollection(inner->GetObject("Fields"))->RemoveByOID(fid);
    HDBFieldServices& services = GetDBFieldServices();
    if (services.removeFieldFromListViews) services.removeFieldFromListViews(did, fid);
    if (services.removeFieldFromForms) services.removeFieldFromForms(did, fid);
    if (type == T::kFile) {
        HString path;
        // For field 5 of database 12 the path ends in "DB/12/5". It is handed to a slot and not
        // removed here, so the files are not touched by this function itself.
        path.Format("%s/%s/%d/%d", GetFileDirectory(), "DB",
                    static_cast<int>(did), static_cast<int>(fid));
        if (services.removeDirectoryAtCommit) services.removeDirectoryAtCommit(path.GetText());
    }
    if (services.removeFieldFromCreatorIndex) services.removeFieldFromCreatorIndex(did, fid);
    Recalculate(did, dependants);
}

void ApplyFieldSettings(uint32_t did, const char* fields, HDBField* field, int32_t type,
                        HCGIArgs& args) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    const HString name(Arg(args, "Name").GetText());
    CheckNotBlank(name);  // full-width spaces count as blank too
    // The field's own ID is passed along so that saving a field under its present name does not
    // count as a duplicate.
    CheckUniqueName(inner->GetObject(fields), name.GetText(), 13717, field->GetOID());
    field->SetString("Name", name.GetText());
    field->SetString("Comment", Arg(args, "Comment").GetText());
    if (type < 0 || type >= HDBFieldDefs::kCount) HTHROW(HQorinException, 13702);
    switch (type) {
        case T::kString: StringSettings(args, field); break;
        case T::kText: StoreArgs(args, field, {"Cols", "Rows", "Default", "RichEdit"}); break;
        case T::kNumber: NumberSettings(args, field); break;
        case T::kURL: URLSettings(args, field); break;
        case T::kBoolean: StoreArgs(args, field, {"Default"}); break;
        case T::kRadio:
        case T::kSelect: OptionSettings(args, field); break;
        case T::kUser: UserSettings(args, field); break;
        case T::kDate: StoreArgs(args, field, {"Current", "Text", "ViewFormat"}); break;
        case T::kTime: StoreArgs(args, field, {"Second", "Current", "ViewFormat"}); break;
        case T::kDateTime:
            StoreArgs(args, field, {"Second", "Current", "Text", "ViewFormat"});
            break;
        case T::kFile:
            StoreArgs(args, field, {"Ext", "Inline"});
            ThumbnailSettings(args, field);
            break;
        case T::kImage:
            StringSettings(args, field);
            StoreArgs(args, field, {"Ext"});
            ThumbnailSettings(args, field);
            break;
        case T::kCalc: CalcSettings(args, field); break;
        case T::kNumbering: NumberingSettings(did, args, field); break;
        case T::kTimeSpan: TimeSpanSettings(args, field); break;
        case T::kTimeCalc: TimeCalcSettings(did, args, field); break;
        case T::kRelation: RelationSettings(did, args, field); break;
        default: break;  // AppAddress, AppFile: nothing of their own
    }
    // Boolean is the one type in this list that is missing from the next: it cannot be necessary
    // but still keeps "NotReuse". For the other four types both keys are removed, which also
    // clears them after a type change.
    const bool noNecessary = type == T::kBoolean || type == T::kCalc || type == T::kNumbering ||
                             type == T::kTimeCalc || type == T::kRelation;
    const bool noReuse = type == T::kCalc || type == T::kNumbering || type == T::kTimeCalc ||
                         type == T::kRelation;
    if (noNecessary) {
        field->RemoveValue("Necessary");
    } else {
        field->SetValue("Necessary", Arg(args, "Necessary"));
    }
    if (noReuse) {
        field->RemoveValue("NotReuse");
    } else {
        field->SetValue("NotReuse", Arg(args, "NotReuse"));
    }
    // RelationSettings has already linked the field. Going on without an "LU" argument would call
    // SetLookupRelation with 0 and remove that link and "RFID" again.
    if (type == T::kRelation) return;
    if (args.Find("LU", nullptr) == nullptr) {
        SetLookupRelation(field, 0);
    } else {
        SetLookupRelation(field, 1, did, ArgID(args, "RLID"), ArgID(args, "RFID"));
    }
}

void SetLookupRelation(HDBField* field, int32_t on, uint32_t did, uint32_t rlid, uint32_t rfid) {
    if (on == 0) {
        field->RemoveValue("RFID");
        field->RemoveRelation("LookupRelation");
        return;
    }
    // The ID is stored before the checks, so a refused lookup leaves by exception with "RFID"
    // already changed on the field object.
    field->SetDWord("RFID", rfid);
    HObject* relation = nullptr;
    HDBField* related = RelatedField(did, rlid, rfid, &relation);
    if (related == nullptr) HTHROW(HQorinException, 13833);
    if (!CanLookup(field->GetType(), related->GetType())) HTHROW(HQorinException, 13832);
    LinkLookup(field, relation);
}

void SetFieldLookup(uint32_t did, uint32_t fid, uint32_t rlid, uint32_t rfid) {
    HDBField* field = FieldOrThrow(HDBDatabase::GetInner(did, 0), fid);
    SetLookupRelation(field, 1, did, rlid, rfid);
}

bool NeedsValueConversion(int32_t oldType, int32_t newType) {
    // The rule is not symmetric: String to Number rewrites the values, String to Date leaves them,
    // while Date to String rewrites them. A newType of -1 means no type and converts nothing.
    if (newType == -1 || newType == oldType) return false;
    switch (oldType) {
        case T::kNumber:
        case T::kURL:
        case T::kDate:
        case T::kTime:
        case T::kDateTime:
        case T::kTimeSpan:
        case T::kTimeCalc: return true;
        case T::kString: return newType == T::kNumber;
        case T::kCalc: return newType == T::kString || newType == T::kText;
        default: return false;
    }
}

uint32_t ConvertFieldValues(uint32_t did, uint32_t fid, int32_t oldType, int32_t newType,
                            int32_t resultType, uint32_t position) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HObject* records = inner->GetObject("Records");
    HObject* rowSet = records != nullptr ? records->GetObject("RowSet") : nullptr;
    if (rowSet == nullptr) return 0;
    // Through SetValue: a row set takes its paging values as values.
    rowSet->SetValue("Rows", HValue(static_cast<int32_t>(kConvertPage)));
    // "Head" is set for later pages only; position 0 leaves it alone.
    if (position != 0) {
        HValue head;
        head.SetDWord(position);
        rowSet->SetValue("Head", head);
    }
    // The number of decimals, the seconds and the units are read from this field, so its old
    // display settings must still be in place while the pages run.
    HDBField* field = FieldOrThrow(inner, fid);
    const int32_t decimals = field->GetValue("Decimal").GetInt();
    const int32_t shown = oldType == T::kTimeCalc ? resultType : oldType;
    (void)newType;
    // The page's rows: the row set's "Rows" collection, or the row set
    // itself where it is the collection of its page.
    HCollection* page = AsCollection(rowSet->GetObject("Rows"));
    if (page == nullptr) page = AsCollection(rowSet);
    HIterator* it = page != nullptr ? page->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        HObject* record = it->GetNext();
        auto* items = record != nullptr
                          ? static_cast<HRecord*>(record->QueryType(HTYPE_RECORD))
                          : nullptr;
        if (items == nullptr) continue;
        const HValue& value = items->GetItem(fid);
        // Empty values stay empty, so a String field without input does not become the number 0.
        if (value.IsEmpty()) continue;
        HValue converted;
        HString text;
        switch (oldType) {
            case T::kString: {
                double number = 0;
                // A text that is no valid database number is still converted, with whatever
                // GetReal makes of it, so one odd record does not stop the whole conversion.
                converted.SetReal(ValueToDBNumber(value, 15, &number) ? number
                                                                       : value.GetReal());
                break;
            }
            case T::kURL: {
                HDBFieldServices& services = GetDBFieldServices();
                // A URL value is already a text and stays as it is; only the slot is called for
                // the record, and the item is not set again.
                if (services.removeHiddenValue) services.removeHiddenValue(record, fid);
                continue;
            }
            case T::kNumber:
            case T::kCalc:
                converted.SetCString(FormatDBNumber(text, value, decimals).GetText());
                break;
            default:
                switch (shown) {
                    case T::kDate: FormatDBDate(text, value.GetDate()); break;
                    case T::kTime: FormatDBFieldTime(text, value.GetTime(), field); break;
                    case T::kDateTime:
                        FormatDBFieldDateTime(text, value.GetDateTime(), field);
                        break;
                    case T::kTimeSpan: FormatDBFieldTimeSpan(text, value.GetInt(), field); break;
                    default:
                        // A time calculation with an unknown result goes on with the empty text,
                        // which replaces its value. Any other type that reaches this point keeps
                        // its value.
                        if (oldType != T::kTimeCalc) continue;
                        break;
                }
                converted.SetCString(text.GetText());
                break;
        }
        items->SetItem(fid, converted);
    }
    // Read before the commit, after which the row set is not used any more. The caller passes this
    // position to the next call.
    const uint32_t next = rowSet->GetValue("Next").GetDWord();
    CommitDatabaseFile(static_cast<HPersist*>(inner->QueryType(HTYPE_PERSIST))->GetDatabase(), HDBApplication::GetDatabaseOrThrow(did));
    return next;
}

bool IsUserInFieldUIDs(HObject* field, HObject* user) {
    HVector* uids = field != nullptr ? AsVector(field->GetObject("UIDs")) : nullptr;
    // Without a user or a list the answer is no, so an empty list admits nobody.
    if (uids == nullptr || user == nullptr) return false;
    HValue id;
    id.SetDWord(user->GetOID());
    if (uids->Contains(id)) return true;
    HTarget* target = AsTarget(user);
    // The user's own ID did not match, so the IDs of the user's groups are tried against the same
    // list.
    HCollection* groups = target != nullptr ? AsCollection(target->GetRelation("Groups")) : nullptr;
    if (groups == nullptr) return false;
    for (HIterator* it = groups->GetIterator(); it->HasNext();) {
        HObject* group = it->GetNext();
        if (group == nullptr) continue;
        id.SetDWord(group->GetOID());
        if (uids->Contains(id)) return true;
    }
    return false;
}

bool IsUserNameInFieldUIDs(HObject* field, const char* name) {
    HVector* uids = field != nullptr ? AsVector(field->GetObject("UIDs")) : nullptr;
    if (uids == nullptr || name == nullptr) return false;
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    HCollection* groups = AsCollection(GetGeneralSystem()->GetObject("Groups"));
    auto named = [name](HObject* user) {
        return user != nullptr && HStrCmpNoCase(user->GetValue("Name").GetText(), name) == 0;
    };
    const int32_t count = uids->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = uids->GetAt(i).GetDWord();
        // Each ID is first tried as a user and then as a group, whose members are searched by
        // name. An ID that is neither is passed over, so entries of deleted users do no harm.
        if (users != nullptr && named(users->Lookup(id))) return true;
        HTarget* group = groups != nullptr ? AsTarget(groups->Lookup(id)) : nullptr;
        HCollection* members = group != nullptr ? AsCollection(group->GetRelation("Users"))
                                                : nullptr;
        if (members == nullptr) continue;
        for (HIterator* it = members->GetIterator(); it->HasNext();) {
            if (named(it->GetNext())) return true;
        }
    }
    return false;
}

bool IsFieldNewerThanConnect(HObject* field) {
    HObject* root = HDBApplication::GetRoot();
    const HValue& connect = root->GetValue("ConnectTime");
    const HValue& changed = field->GetValue("MTime");
    // When either value is not of type 4 the field counts as newer, which is the answer that leads
    // callers to treat it as changed.
    if (connect.GetType() != 4 || changed.GetType() != 4) return true;
    // Equal times count as newer too: a change at 1000 with a connect time of 1000 gives true,
    // because the order within the same unit of time cannot be told.
    return changed.GetInt() >= connect.GetInt();
}

namespace {

template <class F>
void ForEachFieldOfType(HObject* inner, int32_t type, F f) {
    // A null inner and a missing "Fields" list are both accepted and simply visit nothing. The
    // iterator is open while f runs, so f may change a field but should not take it out of the
    // list.
    HCollection* fields = inner != nullptr ? AsCollection(inner->GetObject("Fields")) : nullptr;
    if (fields == nullptr) return;
    for (HIterator* it = fields->GetIterator(); it->HasNext();) {
        auto* field = dynamic_cast<HDBField*>(it->GetNext());
        if (field != nullptr && field->GetType() == type) f(field);
    }
}

}  // namespace

void ClearUserFieldUIDs(HObject* inner) {
    ForEachFieldOfType(inner, T::kUser, [](HDBField* field) {
        // The list itself stays and is only emptied; fields that never had one get none.
        if (HVector* uids = AsVector(field->GetObject("UIDs"))) uids->RemoveAll();
    });
}

void ClearBadURLDefaults(HObject* inner) {
    ForEachFieldOfType(inner, T::kURL, [](HDBField* field) {
        const HValue& def = field->GetValue("Default");
        // The same test as in URLSettings, so what goes is a stored default that would be refused
        // if it were entered now. The reference def is not used after the value has been removed.
        if (!def.IsEmpty() && !IsAllowedURLScheme(def.GetText(), true)) {
            field->RemoveValue("Default");
        }
    });
}
