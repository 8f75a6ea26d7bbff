/*
 * Decides whether objects meet field conditions made of a field (IID), an operator code (Expr) and
 * a comparison value (Text). Set turns the given text into a string, date, time stamp or number to
 * suit the code and field, and HCompareSearchValue later picks its comparison by that stored type.
 * A search fills its condition list from numbered arguments, single additions or a source object's
 * "Conditions", then judges each object against the list, joined by AND or OR. Hidden field names
 * are refused both when conditions are set or loaded and when values are read.
 */
#include "odb/HDetailedSearch.h"
#include "odb/HDetailedSearchStore.h"

#include <cstdio>

#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HMap.h"
#include "odb/HRecord.h"

namespace {

// Field kinds, from the condition's IID.
enum FieldKind { kPlain, kDateKind, kDateTimeKind };

// The text form of a value as an owned string: GetText of a non-string value
// lives in one buffer shared by all values, so two texts compared with each
// other must not both come from it.
HString TextOf(const HValue& value) {
    HString text;
    if (value.GetType() == HValue::TYPE_STRING) {
        text = value.GetString();
    } else {
        text.AssignChars(value.GetText(), -1);
    }
    return text;
}

// Parses len bytes of decimal digits (at least one, at most 9) into out.
bool ParseNumber(const char* text, int32_t len, int32_t* out) {
    // Nine digits give at most 999999999, which fits an int32, so the sum below cannot overflow.
    if (len < 1 || len > 9) return false;
    int32_t n = 0;
    for (int32_t i = 0; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + (text[i] - '0');
    }
    *out = n;
    return true;
}

int32_t FindChar(const char* text, int32_t len, char c, int32_t from) {
    for (int32_t i = from; i < len; ++i) {
        if (text[i] == c) return i;
    }
    return -1;
}

// "year/month/day": each part a decimal number, none empty; a valid date.
bool ParseDateText(const char* text, int32_t len, HDate* out) {
    // For "2024/5/31" the slashes are at 4 and 6, so the parts are 4, 1 and 2 characters long. A
    // missing or leading slash fails here, an empty part fails in ParseNumber, and a third slash
    // fails there as a non-digit in the day.
    const int32_t s1 = FindChar(text, len, '/', 0);
    if (s1 <= 0) return false;
    const int32_t s2 = FindChar(text, len, '/', s1 + 1);
    if (s2 < 0) return false;
    int32_t year = 0, month = 0, day = 0;
    if (!ParseNumber(text, s1, &year) || !ParseNumber(text + s1 + 1, s2 - s1 - 1, &month) ||
        !ParseNumber(text + s2 + 1, len - s2 - 1, &day)) {
        return false;
    }
    // Checked while the parts are still int32: a date holds its year in 16 bits and its month and
    // day in 8, where a month of 257 could wrap to 1.
    if (year > 32767 || month > 12 || day > 31) return false;
    const HDate date(year, month, day);
    if (!date.IsValid()) return false;
    *out = date;
    return true;
}

// "hour:minute" or "hour:minute:second"; hour below 24 (24:00:00 exactly is
// the end of the day), minute at most 59, second below 60.
bool ParseTimeText(const char* text, int32_t len, int32_t* hour, int32_t* minute, int32_t* second) {
    // Without a second colon the seconds stay 0: "9:05" gives 9, 5 and 0. The outputs are written
    // only when the whole text is accepted.
    const int32_t c1 = FindChar(text, len, ':', 0);
    if (c1 <= 0) return false;
    const int32_t c2 = FindChar(text, len, ':', c1 + 1);
    int32_t h = 0, m = 0, s = 0;
    if (!ParseNumber(text, c1, &h)) return false;
    if (c2 < 0) {
        if (!ParseNumber(text + c1 + 1, len - c1 - 1, &m)) return false;
    } else if (!ParseNumber(text + c1 + 1, c2 - c1 - 1, &m) ||
               !ParseNumber(text + c2 + 1, len - c2 - 1, &s)) {
        return false;
    }
    const bool endOfDay = h == 24 && m == 0 && s == 0;
    if ((h > 23 && !endOfDay) || m > 59 || s > 59) return false;
    *hour = h;
    *minute = m;
    *second = s;
    return true;
}

// "date time": the first blank neither first nor last. The local time stamp.
bool ParseDateTimeText(const char* text, int32_t len, int32_t* stamp) {
    // Splits at the first blank, so a second one ends up in the time part, where ParseNumber
    // refuses it. The time is required; Set falls back to ParseDateText for a date alone.
    const int32_t blank = FindChar(text, len, ' ', 0);
    if (blank <= 0 || blank == len - 1) return false;
    HDate date;
    int32_t h = 0, m = 0, s = 0;
    if (!ParseDateText(text, blank, &date) ||
        !ParseTimeText(text + blank + 1, len - blank - 1, &h, &m, &s)) {
        return false;
    }
    return HMakeTime(stamp, date.year, date.month, date.day, h, m, s) != 0;
}

bool IsNumber(const HValue& value) {
    return value.GetType() == HValue::TYPE_INT || value.GetType() == HValue::TYPE_REAL;
}

bool IsDay(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP || value.GetType() == HValue::TYPE_DATE;
}

// The comparable date of a time stamp or date (a copy of the shared one).
HDate DayOf(const HValue& value) { return value.GetDate(); }

// Returned by value, so the two sides of a comparison are separate objects.
HDateTime MomentOf(const HValue& value) { return value.GetDateTime(); }

// Names match without regard to case; a null name matches nothing.
bool IsName(const char* name, const char* expected) {
    return name != nullptr && HStrCmpNoCase(name, expected) == 0;
}

// The argument at index of an argument vector (empty when missing).
HValue ArgAt(HVector* args, int32_t index) {
    if (args == nullptr || index >= args->GetCount()) return HValue();
    return args->GetAt(index);
}

}  // namespace

// ---- HDetailedSearchCondition -----------------------------------------------

HDetailedSearchCondition::~HDetailedSearchCondition() = default;

const HValue& HDetailedSearchCondition::GetValue(const char* name) {
    // One value shared by all conditions: the next read of "Expr" from any condition overwrites
    // it, so a caller must take the number out or copy it before reading again.
    static HValue s_expr;
    if (IsName(name, "IID")) return m_iid;
    if (IsName(name, "Text")) return m_text;
    if (IsName(name, "Expr")) {
        s_expr.SetInt(m_expr);
        return s_expr;
    }
    return HValue::Empty;
}

// Stores the value as given, without the checks and conversion of Set. That is why JudgeObject
// tests the name for hidden values again and Save runs the fields through Set.
void HDetailedSearchCondition::SetValue(const char* name, const HValue& value) {
    if (IsName(name, "IID")) {
        m_iid = value;
    } else if (IsName(name, "Text")) {
        m_text = value;
    } else if (IsName(name, "Expr")) {
        m_expr = value.GetInt();
    }
}

const HValue& HDetailedSearchCondition::Invoke(const char* name, HVector* args) {
    if (IsName(name, "Set")) {
        // Set needs all three arguments; with fewer the condition is left as it was. Failure is
        // answered as Empty, not as a false value.
        if (args == nullptr || args->GetCount() < 3) return HValue::Empty;
        const HValue iid = ArgAt(args, 0), text = ArgAt(args, 1), expr = ArgAt(args, 2);
        return Set(iid, text, expr) ? HValue::True : HValue::Empty;
    }
    if (IsName(name, "Load")) {
        HObject* source = ArgAt(args, 0).GetObject();
        return source != nullptr && Load(source) ? HValue::True : HValue::Empty;
    }
    if (IsName(name, "Save")) {
        HObject* target = ArgAt(args, 0).GetObject();
        if (target == nullptr) return HValue::Empty;
        Save(target);
        return HValue::True;
    }
    return HValue::Empty;
}

// Copies the fields unchecked, unlike Set; AddCopy uses it so that a copy has exactly the fields
// of its model.
void HDetailedSearchCondition::Assign(const HValue& iid, const HValue& text, int32_t expr) {
    m_iid = iid;
    m_text = text;
    m_expr = expr;
}

void StoreSearchCondition(HObject* object, const HValue& iid, const HValue& text,
                          const HValue& expr) {
    if (object == nullptr) return;
    HDetailedSearchCondition condition;
    // A refused condition stays blank, so it is stored as one that never
    // holds instead of keeping a hidden field's name.
    condition.Set(iid, text, expr);
    object->SetValue("IID", condition.GetIID());
    object->SetValue("Text", condition.GetText());
    object->SetInt("Expr", condition.GetExpr());
}

// Checks the code and field name, then stores Text in the type the comparison expects; answers 0
// when the condition is refused. Running it again on its own result keeps dates and time stamps,
// which is what lets Save pass stored fields through it.
int32_t HDetailedSearchCondition::Set(const HValue& iid, const HValue& text, const HValue& expr) {
    const int32_t code = expr.GetInt();
    if (code < kContains || code > kIsNotSet) return 0;
    const HString field = TextOf(iid);
    // A condition is how a request reads a field: hidden values stay hidden.
    if (iid.GetType() != HValue::TYPE_INT && HIsHiddenValueName(field.GetText())) return 0;
    // Copies first: the arguments may be this condition's own fields.
    const HValue given(text);
    m_expr = code;
    m_iid = iid;

    FieldKind kind = kPlain;
    // "Time" is looked for before "Date", because a name such as "DateTime" holds both and must
    // keep its time of day. An integer IID has only digits as its text, so it stays kPlain.
    if (HMbsFindNoCase(field.GetText(), "Time") >= 0) {
        kind = kDateTimeKind;
    } else if (HMbsFindNoCase(field.GetText(), "Date") >= 0) {
        kind = kDateKind;
    }

    m_text.SetEmpty();
    switch (code) {
        case kContains:
        case kNotContains:
            m_text.SetString(TextOf(given));
            break;
        case kEquals:
        case kDiffers:
        case kOnOrAfter:
        case kOnOrBefore: {
            // A plain field keeps the text for the equality codes. The ordering codes kOnOrAfter
            // and kOnOrBefore also store a string here, and HCompareSearchValue answers 0 for
            // them.
            if (kind == kPlain) {
                m_text.SetString(TextOf(given));
                break;
            }
            // A Text that already is a time stamp or a date (a condition
            // saved again, or set from a stored one) keeps its value: its
            // text form ("ts."/"da.") is no date text, and parsing it would
            // lose the condition's value.
            if (given.GetType() == HValue::TYPE_TIMESTAMP) {
                if (kind == kDateTimeKind) {
                    m_text = given;
                } else {
                    // A date field is compared by day, so the time of day is dropped.
                    m_text.SetDate(DayOf(given));
                }
                break;
            }
            // A date is kept as a date for a date-time field too, where it stands for the whole
            // day.
            if (given.GetType() == HValue::TYPE_DATE && given.GetDate().IsValid()) {
                m_text = given;
                break;
            }
            const HString t = TextOf(given);
            int32_t stamp = 0;
            // A date-time field accepts both forms. "2024/5/31 9:05" becomes a time stamp and is
            // compared to the moment; "2024/5/31" has no blank, fails this parse and becomes a
            // date below, so kEquals then holds for any time stamp on that day.
            if (kind == kDateTimeKind && ParseDateTimeText(t.GetText(), t.GetLength(), &stamp)) {
                m_text.SetTimeStamp(stamp);
                break;
            }
            HDate date;
            if (!ParseDateText(t.GetText(), t.GetLength(), &date)) return 0;
            m_text.SetDate(date);
            break;
        }
        case kGreater:
        case kGreaterOrEqual:
        case kLess:
        case kLessOrEqual: {
            HValue comparable;
            HValue::ToComparable(given, comparable);
            // The ordering operators compare numbers only, so a Text with no integer or real form
            // is refused here instead of failing at each object.
            if (!IsNumber(comparable)) return 0;
            m_text = comparable;
            break;
        }
        default:  // 11, 12
            m_text = given;
            break;
    }
    return 1;
}

// Takes over stored fields without converting them again. It accepts code 0, which Set refuses,
// and a refused source leaves this condition's fields unchanged, since all checks come before the
// first assignment.
int32_t HDetailedSearchCondition::Load(HObject* source) {
    if (source == nullptr) return 0;
    // Each value is copied at once: GetValue may answer a shared result.
    const int32_t code = source->GetValue("Expr").GetInt();
    if (code < 0 || code > kIsNotSet) return 0;
    const HValue iid(source->GetValue("IID"));
    const HValue text(source->GetValue("Text"));
    if (iid.GetType() != HValue::TYPE_INT && HIsHiddenValueName(TextOf(iid).GetText())) return 0;
    m_expr = code;
    m_iid = iid;
    m_text = text;
    return 1;
}

void HDetailedSearchCondition::Save(HObject* target) {
    if (target == nullptr) return;
    HDetailedSearchCondition normal;
    // Works on a local condition, so the target can receive a converted Text while this condition
    // keeps its own.
    normal.Set(m_iid, m_text, HValue(m_expr));
    target->SetValue("IID", normal.m_iid);
    target->SetValue("Text", normal.m_text);
    target->SetInt("Expr", normal.m_expr);
}

// ---- HDetailedSearchConditionItems -------------------------------------------

HDetailedSearchConditionItems::~HDetailedSearchConditionItems() = default;

HDetailedSearchCondition* HDetailedSearchConditionItems::AddCopy(
    const HDetailedSearchCondition& condition) {
    HDetailedSearchCondition* copy = NewItem();
    copy->Assign(condition.GetIID(), condition.GetText(), condition.GetExpr());
    return copy;
}

// Replaces the list, also when source is null. A member that Load refuses is dropped and the
// others stay, so 1 does not mean that any condition was loaded; JudgeConditions answers 0 for a
// list left empty.
int32_t HDetailedSearchConditionItems::LoadFrom(HObject* source) {
    RemoveAll();
    if (source == nullptr) return 0;
    HObject* conditions = source->GetObject("Conditions");
    // Without "Conditions" nothing can be read; the (empty) load counts.
    if (conditions == nullptr) return 1;

    auto loadOne = [this](HObject* object) {
        if (object == nullptr) return;
        HDetailedSearchCondition* condition = NewItem();
        if (!condition->Load(object)) {
            // The new item is the tail. RemoveAt only unlinks it, so it has to be deleted
            // separately.
            GetList().RemoveAt(GetList().GetTailPosition());
            delete condition;
        }
    };
    HIterator* it = nullptr;
    // "Conditions" may be a collection, a map or a single condition object, tried in that order.
    // QueryType answers void*, so the cast must name exactly the type that was asked for.
    if (auto* collection = static_cast<HCollection*>(conditions->QueryType(HTYPE_COLLECTION))) {
        it = collection->GetIterator();
    } else if (auto* map = static_cast<HMap*>(conditions->QueryType(HTYPE_MAP))) {
        it = map->GetIterator();
    } else {
        loadOne(conditions);
        return 1;
    }
    while (it != nullptr && it->HasNext()) loadOne(it->GetNext());
    return 1;
}

// ---- HDetailedJudgeLogic -------------------------------------------------------

HDetailedJudgeLogic::~HDetailedJudgeLogic() = default;

HValue HDetailedJudgeLogic::GetObjectValue(HObject* object, const char* name) {
    // A hidden name reads as an empty value, the same as a null object or name.
    if (object == nullptr || name == nullptr || HIsHiddenValueName(name)) return HValue();
    return object->GetValue(name);
}

HValue HDetailedJudgeLogic::GetRecordItem(HObject* object, uint32_t itemID) {
    if (object == nullptr) return HValue();
    auto* record = static_cast<HRecord*>(object->QueryType(HTYPE_RECORD));
    if (record == nullptr) return HValue();
    return record->GetItem(itemID);
}

int32_t HDetailedJudgeLogic::CompareValue(const HValue& value,
                                          HDetailedSearchCondition* condition) {
    if (condition == nullptr) return 0;
    return HCompareSearchValue(value, condition->GetExpr(), condition->GetText());
}

// Tests one value against a code and a Text already prepared by Set; the type of Text, not that of
// the value, selects the kind of comparison. A value of an unsuitable type answers 0, and so does
// an unknown code.
int32_t HCompareSearchValue(const HValue& value, int32_t code, const HValue& text) {
    switch (code) {
        case HDetailedSearchCondition::kContains:
        case HDetailedSearchCondition::kNotContains: {
            const HString pattern = TextOf(text);
            const HString subject = TextOf(value);
            // An empty pattern asks for an empty subject: with Text "", kContains holds for "" but
            // not for "abc". kNotContains is the exact opposite in each case.
            const bool found = pattern.IsEmpty()
                                   ? subject.IsEmpty()
                                   : HMbsFindNoCase(subject.GetText(), pattern.GetText()) >= 0;
            return code == HDetailedSearchCondition::kContains ? found : !found;
        }
        case HDetailedSearchCondition::kEquals:
        case HDetailedSearchCondition::kDiffers:
        case HDetailedSearchCondition::kOnOrAfter:
        case HDetailedSearchCondition::kOnOrBefore: {
            int32_t order = 0;
            if (text.GetType() == HValue::TYPE_DATE) {
                // A value that is no day fails kDiffers as well, so an object without the date is
                // not reported as having a different one.
                if (!IsDay(value)) return 0;
                order = DayOf(value).Compare(DayOf(text));
            } else if (text.GetType() == HValue::TYPE_TIMESTAMP) {
                // A plain date has no time of day to set against a moment, so it fails all four
                // codes.
                if (value.GetType() != HValue::TYPE_TIMESTAMP) return 0;
                order = MomentOf(value).Compare(MomentOf(text));
            } else {
                if (code == HDetailedSearchCondition::kOnOrAfter ||
                    code == HDetailedSearchCondition::kOnOrBefore) {
                    return 0;
                }
                const HString expected = TextOf(text);
                const HString actual = TextOf(value);
                // Here the whole text must match, ignoring case: "abc" equals "ABC" but not
                // "abcd". kDiffers is the plain opposite, so a missing value does differ from a
                // non-empty Text.
                const bool equal = expected.IsEmpty()
                                       ? actual.IsEmpty()
                                       : HStrCmpNoCase(actual.GetText(), expected.GetText()) == 0;
                return code == HDetailedSearchCondition::kEquals ? equal : !equal;
            }
            switch (code) {
                case HDetailedSearchCondition::kEquals:
                    return order == 0;
                case HDetailedSearchCondition::kDiffers:
                    return order != 0;
                case HDetailedSearchCondition::kOnOrAfter:
                    return order >= 0;
                default:
                    return order <= 0;
            }
        }
        case HDetailedSearchCondition::kGreater:
        case HDetailedSearchCondition::kGreaterOrEqual:
        case HDetailedSearchCondition::kLess:
        case HDetailedSearchCondition::kLessOrEqual: {
            HValue number;
            HValue::ToComparable(value, number);
            // A value without a numeric form satisfies none of the four, kLess included.
            if (!IsNumber(number)) return 0;
            int32_t order = 0;
            // Two integers are compared directly, not subtracted: 2000000000 minus -2000000000
            // would overflow an int32. With a real on either side both go through double, which
            // holds every int32 exactly.
            if (number.GetType() == HValue::TYPE_INT && text.GetType() == HValue::TYPE_INT) {
                const int32_t a = number.GetInt(), b = text.GetInt();
                order = a < b ? -1 : (a > b ? 1 : 0);
            } else {
                const double a = number.GetReal(), b = text.GetReal();
                if (a < b) {
                    order = -1;
                } else if (a > b) {
                    order = 1;
                } else if (a == b) {
                    order = 0;
                } else {
                    return 0;  // NaN orders with nothing
                }
            }
            switch (code) {
                case HDetailedSearchCondition::kGreater:
                    return order > 0;
                case HDetailedSearchCondition::kGreaterOrEqual:
                    return order >= 0;
                case HDetailedSearchCondition::kLess:
                    return order < 0;
                default:
                    return order <= 0;
            }
        }
        case HDetailedSearchCondition::kIsSet:
            // Text plays no part in these two codes. The test is on the integer value, so a stored
            // 0 counts as not set.
            return value.GetInt() != 0;
        case HDetailedSearchCondition::kIsNotSet:
            return value.GetInt() == 0;
        default:
            return 0;
    }
}

// Judges one object by one condition. With containerMode set, the object itself must be a
// collection or map and its members are judged instead; they are judged with mode 0, so a
// container inside a container is treated as a plain object.
int32_t HDetailedJudgeLogic::JudgeObject(HObject* object, HDetailedSearchCondition* condition,
                                         int32_t containerMode) {
    if (object == nullptr || condition == nullptr) return 0;
    const HValue& iid = condition->GetIID();
    if (iid.IsEmpty()) return 0;
    if (containerMode) {
        if (auto* collection = static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION))) {
            return JudgeCollection(collection, condition);
        }
        if (auto* map = static_cast<HMap*>(object->QueryType(HTYPE_MAP))) {
            return JudgeMap(map, condition);
        }
        return 0;
    }
    // An integer IID names a record item. A missing item never holds, not even for kNotContains or
    // kIsNotSet, whereas an empty value read by name below still goes through the comparison.
    if (iid.GetType() == HValue::TYPE_INT) {
        if (object->QueryType(HTYPE_RECORD) == nullptr) return 0;
        const HValue value = GetRecordItem(object, iid.GetDWord());
        if (value.IsEmpty()) return 0;
        return CompareValue(value, condition);
    }
    const HString name = TextOf(iid);
    // A condition set directly by name (SetValue) may still name a hidden
    // value; it never holds.
    if (HIsHiddenValueName(name.GetText())) return 0;
    const HValue value = GetObjectValue(object, name.GetText());
    // A vector that has no value of that name is judged by its elements.
    if (value.IsEmpty()) {
        if (auto* vector = static_cast<HVector*>(object->QueryType(HTYPE_VECTOR))) {
            return JudgeVector(vector, condition);
        }
    }
    return CompareValue(value, condition);
}

namespace {

// The answer for a container that is missing, or present with an empty Text.
int32_t JudgeWithoutMembers(int32_t code, bool present, bool textEmpty) {
    if (present) return code == HDetailedSearchCondition::kNotContains ? 1 : 0;
    if (code == HDetailedSearchCondition::kContains) return textEmpty ? 1 : 0;
    if (code == HDetailedSearchCondition::kNotContains) return textEmpty ? 0 : 1;
    return 0;
}

}  // namespace

int32_t HDetailedJudgeLogic::JudgeVector(HVector* vector, HDetailedSearchCondition* condition) {
    if (condition == nullptr) return 0;
    const int32_t code = condition->GetExpr();
    const bool textEmpty = TextOf(condition->GetText()).IsEmpty();
    // An empty vector counts as missing, unlike an empty collection or map, which goes on to
    // JudgeMembers.
    if (vector == nullptr || vector->IsEmpty()) return JudgeWithoutMembers(code, false, textEmpty);
    if (textEmpty) return JudgeWithoutMembers(code, true, textEmpty);
    // kContains needs one element that holds; every other code needs all of them, so the first
    // deciding element ends the walk. For "red" and "blue" with Text "re", "red" alone settles
    // both kContains (1) and kNotContains (0).
    const bool any = code == HDetailedSearchCondition::kContains;
    HVectorIterator* it = vector->GetIterator();
    while (it != nullptr && it->HasNext()) {
        const HValue element(it->GetNext());
        const int32_t holds = CompareValue(element, condition);
        if (any && holds) return 1;
        if (!any && !holds) return 0;
    }
    return any ? 0 : 1;
}

// Applies the one-or-all rule of JudgeVector to objects, reading the condition's field from each
// member. Without members kContains gives 0 and the other codes give 1. The condition must not be
// null; JudgeCollection and JudgeMap check it first.
int32_t HDetailedJudgeLogic::JudgeMembers(HIterator* iterator,
                                          HDetailedSearchCondition* condition) {
    const bool any = condition->GetExpr() == HDetailedSearchCondition::kContains;
    while (iterator != nullptr && iterator->HasNext()) {
        const int32_t holds = JudgeObject(iterator->GetNext(), condition, 0);
        if (any && holds) return 1;
        if (!any && !holds) return 0;
    }
    return any ? 0 : 1;
}

int32_t HDetailedJudgeLogic::JudgeCollection(HCollection* collection,
                                             HDetailedSearchCondition* condition) {
    if (condition == nullptr) return 0;
    const int32_t code = condition->GetExpr();
    const bool textEmpty = TextOf(condition->GetText()).IsEmpty();
    // Handled before the walk, so JudgeMembers runs only with a container and a non-empty Text.
    if (collection == nullptr || textEmpty) {
        return JudgeWithoutMembers(code, collection != nullptr, textEmpty);
    }
    return JudgeMembers(collection->GetIterator(), condition);
}

int32_t HDetailedJudgeLogic::JudgeMap(HMap* map, HDetailedSearchCondition* condition) {
    if (condition == nullptr) return 0;
    const int32_t code = condition->GetExpr();
    const bool textEmpty = TextOf(condition->GetText()).IsEmpty();
    if (map == nullptr || textEmpty) return JudgeWithoutMembers(code, map != nullptr, textEmpty);
    return JudgeMembers(map->GetIterator(), condition);
}

// Stops at the first condition that settles the answer: a failing one for AND, a holding one for
// OR.
int32_t HDetailedJudgeLogic::JudgeConditions(HObject* object,
                                             HDetailedSearchConditionItems& conditions,
                                             int32_t searchAND) {
    // Without this test an AND search with no conditions would reach the end and match every
    // object.
    if (conditions.GetCount() == 0) return 0;
    HPosition pos = conditions.GetHeadPosition();
    while (pos != nullptr) {
        const int32_t holds = JudgeObject(object, conditions.GetNext(pos), 0);
        if (searchAND && !holds) return 0;
        if (!searchAND && holds) return 1;
    }
    return searchAND ? 1 : 0;
}

// ---- HDetailedSearchConditionColl ---------------------------------------------

HDetailedSearchConditionColl::~HDetailedSearchConditionColl() = default;

// Lets LoadFrom recognise this object as a collection. The cast to HCollection* precedes the
// conversion to void* because callers cast the result straight back to that type.
void* HDetailedSearchConditionColl::QueryType(int32_t type) {
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return nullptr;
}

int32_t HDetailedSearchConditionColl::GetCount() { return m_items.GetCount(); }

int32_t HDetailedSearchConditionColl::IsEmpty() { return m_items.GetCount() == 0 ? 1 : 0; }

int32_t HDetailedSearchConditionColl::Add(HObject* object) {
    m_items.NewItem()->Load(object);
    return 1;
}

void HDetailedSearchConditionColl::RemoveAll() {
    m_items.RemoveAll();
    // The position pointed into the list just emptied, so a walk in progress has to end here.
    m_position = nullptr;
}

// The collection is its own iterator with a single position: a second call restarts the walk for
// whoever still uses the first, so walks cannot be nested.
HIterator* HDetailedSearchConditionColl::GetIterator() {
    m_position = m_items.GetHeadPosition();
    return this;
}

int32_t HDetailedSearchConditionColl::HasNext() { return m_position != nullptr ? 1 : 0; }

HObject* HDetailedSearchConditionColl::GetNext() {
    // Going past the end raises an exception, so HasNext must be asked first.
    if (m_position == nullptr) throw HInvalidArgumentException(__FILE__, __LINE__);
    return m_items.GetNext(m_position);
}

HDetailedSearchCondition* HDetailedSearchConditionColl::AddCopy(
    const HDetailedSearchCondition& condition) {
    return m_items.AddCopy(condition);
}

// ---- HDetailedSearchQuery ------------------------------------------------------

HDetailedSearchQuery::~HDetailedSearchQuery() = default;

const HValue& HDetailedSearchQuery::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    HProperty* property = m_values.Find(name, nullptr);
    return property != nullptr ? property->value : HValue::Empty;
}

// An empty value removes the property, and an object value is ignored, leaving any earlier value
// in place. The typed setters below build an HValue and come through here, so the same rules apply
// to them.
void HDetailedSearchQuery::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    if (value.IsEmpty()) {
        RemoveValue(name);
        return;
    }
    if (value.GetType() == HValue::TYPE_OBJECT) return;
    HProperty* property = m_values.Find(name, nullptr);
    if (property == nullptr) property = m_values.Add(name);
    property->value = value;
}

void HDetailedSearchQuery::SetString(const char* name, const char* text) {
    HValue value;
    value.SetCString(text);
    SetValue(name, value);
}

void HDetailedSearchQuery::SetStringValue(const char* name, const HString& text) {
    HValue value;
    value.SetString(text);
    SetValue(name, value);
}

void HDetailedSearchQuery::SetInt(const char* name, int32_t number) {
    SetValue(name, HValue(number));
}

void HDetailedSearchQuery::SetReal(const char* name, double number) {
    SetValue(name, HValue(number));
}

void HDetailedSearchQuery::SetTimeStamp(const char* name, const int32_t& seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    SetValue(name, value);
}

void HDetailedSearchQuery::SetDate(const char* name, const HDate& date) {
    SetValue(name, HValue(date));
}

void HDetailedSearchQuery::SetTime(const char* name, const HTime& time) {
    SetValue(name, HValue(time));
}

void HDetailedSearchQuery::SetDateTime(const char* name, const HDateTime& dateTime) {
    SetValue(name, HValue(dateTime));
}

void HDetailedSearchQuery::SetStringN(const char* name, const char* text, int32_t len) {
    HValue value;
    value.SetChars(text, len);
    SetValue(name, value);
}

void HDetailedSearchQuery::RemoveValue(const char* name) {
    if (name == nullptr) return;
    HPosition pos = nullptr;
    HProperty* property = m_values.Find(name, &pos);
    if (property == nullptr) return;
    // RemoveAt takes the property off the list without freeing it, hence the delete that follows.
    m_values.GetList().RemoveAt(pos);
    delete property;
}

HObject* HDetailedSearchQuery::GetObject(const char* name) {
    // LoadFrom asks its source for this name, which is how a query passes its conditions on to a
    // search. They are not among the named values, so GetValue does not answer them.
    if (IsName(name, "Conditions")) return &m_conditions;
    return nullptr;
}

// ---- HDetailedSearch -----------------------------------------------------------

HDetailedSearch::~HDetailedSearch() = default;

void HDetailedSearch::ParseText() {
    HSearch::ParseText();
    // Loads only into an empty list, because LoadFrom starts by clearing it and would discard
    // conditions that are already there.
    if (m_conditionSource != nullptr && m_conditions.GetCount() == 0) {
        m_conditions.LoadFrom(m_conditionSource);
    }
}

int32_t HDetailedSearch::IsMatch(HObject* object) {
    // The condition list counts only while a source is set; otherwise the base search decides,
    // whatever the list holds.
    if (m_conditionSource == nullptr) return HSearch::IsMatch(object);
    return JudgeConditions(object, m_conditions, m_searchAND);
}

// A null source clears the pointer but leaves the list alone, while SetConditionSource(nullptr)
// empties the list too. The answer is 1 in either case.
int32_t HDetailedSearch::LoadConditions(HObject* source) {
    m_conditionSource = source;
    if (source != nullptr) m_conditions.LoadFrom(source);
    return 1;
}

int32_t HDetailedSearch::AddCondition(const HValue& iid, const HValue& text, const HValue& expr) {
    HDetailedSearchCondition* condition = m_conditions.NewItem();
    if (condition->Set(iid, text, expr)) return 1;
    // A refused condition discards the whole list, not just the new entry, so conditions added
    // earlier have to be added again.
    m_conditions.RemoveAll();
    return 0;
}

// Reads numbered arguments: a count of 2 takes IID0, Text0, Expr0 and IID1, Text1, Expr1. The list
// is replaced as a whole; one refused condition leaves it empty and answers 0, while a count of 0
// gives an empty list and 1.
int32_t HDetailedSearch::LoadConditionArgs(int32_t count, HProperties& args) {
    auto argument = [&args](const char* base, int32_t index) {
        // Large enough: the longest base has 4 characters and an int32 at most 11, so a name takes
        // up to 16 bytes with its NUL.
        char name[32];
        std::snprintf(name, sizeof name, "%s%d", base, index);
        HProperty* property = args.Find(name, nullptr);
        return property != nullptr ? property->value : HValue();
    };
    HProperty* orArg = args.Find("OR", nullptr);
    // AND is the default; only an "OR" argument with a non-zero integer value switches it off.
    m_searchAND = orArg != nullptr && orArg->value.GetInt() != 0 ? 0 : 1;
    m_conditions.RemoveAll();
    for (int32_t i = 0; i < count; ++i) {
        HDetailedSearchCondition* condition = m_conditions.NewItem();
        if (!condition->Set(argument("IID", i), argument("Text", i), argument("Expr", i))) {
            m_conditions.RemoveAll();
            return 0;
        }
    }
    return 1;
}

int32_t HDetailedSearch::GetConditionCount() { return m_conditions.GetCount(); }

void HDetailedSearch::SetConditionSource(HObject* source) {
    if (source == nullptr) {
        m_conditions.RemoveAll();
    } else {
        // Loads at once, replacing the old list; ParseText reads the source again only if this
        // left no conditions.
        m_conditions.LoadFrom(source);
    }
    m_conditionSource = source;
}

// For this class, fields are read the way HSearch reads them and not by the version in
// HDetailedJudgeLogic; GetRecordItem does the same for record items.
HValue HDetailedSearch::GetObjectValue(HObject* object, const char* name) {
    return HSearch::GetObjectValue(object, name);
}

HValue HDetailedSearch::GetRecordItem(HObject* object, uint32_t itemID) {
    return HSearch::GetRecordItem(object, itemID);
}
