#include "db/HDBConditionFormat.h"

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBFormView.h"
#include "db/HDBRecordInfo.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBValueGetter.h"
#include "db/HDBValueSearchConditions.h"
#include "db/HDBView.h"
#include "db/HDBViewFormat.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerException.h"

// These class names are the texts that CreateConditions and NewFormat pass when they ask for a new
// list or rule, and the ones GetClassName answers, so a change to one has to be made in all of
// those places.
static HObjectRegister<HDBConditionFormats> s_registerFormats("DBConditionFormats");
static HObjectRegister<HDBConditionFormat> s_registerFormat("DBConditionFormat");

namespace {

using T = HDBFieldDefs;

// Relation fields may name relation fields of other databases; imported
// or damaged definitions can form a cycle. A chain longer than this builds
// no condition (the rule never matches).
constexpr int32_t kMaxRelationDepth = 8;

HDBValueGetterFactory& Getters() { return GetDBValueGetterFactory(); }

// Answers false when nobody is logged in. The builders then return no condition, so a login rule
// does not match at all, instead of comparing the record's user with an empty name.
bool LoginName(HString* out) {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) return false;
    *out = user->GetValue("Name").GetText();
    return true;
}

// Off is stored as a missing value, not as 0. The flag getters read both as off, because they test
// GetInt() against 0.
void SetFlag(HObject* object, const char* name, bool on) {
    if (on) {
        object->SetInt(name, 1);
    } else {
        object->RemoveValue(name);
    }
}

// Null and empty text both remove the value, so an unset colour leaves no key behind on the rule.
void SetTextOrRemove(HObject* object, const char* name, const char* text) {
    if (text == nullptr || *text == '\0') {
        object->RemoveValue(name);
    } else {
        object->SetString(name, text);
    }
}

// Answers the existing "Conditions" child or a new one. The result is a plain HObject, so a caller
// that needs the list's own methods has to cast it and deal with null, as CopyFormatConditions
// does.
HObject* CreateConditions(HObject* format) {
    return GetOrCreateChild(format, "Conditions", HTYPE_COLLECTION, "DBConditionFormats");
}

HObject* RequireInner(uint32_t did) { return HDBDatabase::GetInner(did, 0); }

// A database without a view list and a list without this view end the same way, with exception
// 501, so callers can use the result without a null test.
HDBView* RequireView(HObject* inner, uint32_t vid) {
    HDBViews* views = GetDBViews(inner);
    HDBView* view = views != nullptr ? FindDBView(views, vid) : nullptr;
    if (view == nullptr) HTHROW(HServerException, 501);
    return view;
}

HDBFormView* RequireFormView(HObject* inner, uint32_t fvid) {
    HDBFormViews* list = GetDBFormViews(inner);
    HDBFormView* view = list != nullptr ? FindDBFormView(list, fvid) : nullptr;
    if (view == nullptr) HTHROW(HServerException, 501);
    return view;
}

HDBField* RequireField(HObject* inner, uint32_t fid) {
    HDBField* field = HDBField::FindByID(inner, fid);
    if (field == nullptr) HTHROW(HServerException, 501);
    return field;
}

}  // namespace

// --- The list. --------------------------------------------------------------------------------

HDBConditionFormats::~HDBConditionFormats() = default;
const char* HDBConditionFormats::GetClassName() { return "DBConditionFormats"; }

// The cast gives null for an entry of another class, so a caller gets either a real rule or null.
HDBConditionFormat* HDBConditionFormats::FindFormat(uint32_t id) {
    return dynamic_cast<HDBConditionFormat*>(Lookup(id));
}

// The rule is created with this list as its parent and then added. Failing to create it and any
// answer from Add other than 1 both raise 502, so callers such as CopyTo never get null.
HDBConditionFormat* HDBConditionFormats::NewFormat() {
    auto* rule = dynamic_cast<HDBConditionFormat*>(NewObjectOfClass("DBConditionFormat", this));
    if (rule == nullptr || Add(rule) != 1) HTHROW(HServerException, 502);
    return rule;
}

// Replaces the target's rules instead of merging with them. The test for the same object has to
// come before RemoveAll, or copying a list onto itself would empty it before the walk starts.
// Entries that are not rules are skipped, and each copied rule is a new object made by the target.
void HDBConditionFormats::CopyTo(HDBConditionFormats* target) {
    if (target == nullptr || target == this) return;
    target->RemoveAll();
    for (HIterator* it = GetIterator(); it->HasNext();) {
        auto* rule = dynamic_cast<HDBConditionFormat*>(it->GetNext());
        if (rule != nullptr) rule->CopyTo(target->NewFormat());
    }
}

// --- One rule. --------------------------------------------------------------------------------

HDBConditionFormat::~HDBConditionFormat() { delete m_condition; }
const char* HDBConditionFormat::GetClassName() { return "DBConditionFormat"; }

const char* HDBConditionFormat::GetName() { return GetValue("Name").GetText(); }
// The type of the stored value carries meaning: a string names a record item, any other non-empty
// value is a field ID. BuildCondition, CopyTo and SetFromSettings branch on this, so an ID stored
// as text would be taken for an item name.
const HValue& HDBConditionFormat::GetFID() { return GetValue("FID"); }
const HValue& HDBConditionFormat::GetCompareValue() { return GetValue("Value"); }
bool HDBConditionFormat::UsesLogin() { return GetValue("Login").GetInt() != 0; }
// The operator is stored as text and parsed on each call. Conditions take the parsed code when
// they are built.
int32_t HDBConditionFormat::GetOperator() {
    return HDBSearchCondition::ParseOperator(GetValue("Expr").GetText());
}
const char* HDBConditionFormat::GetBgColor() { return GetValue("BgColor").GetText(); }
const char* HDBConditionFormat::GetColor() { return GetValue("Color").GetText(); }
int32_t HDBConditionFormat::GetFontSize() { return GetValue("Size").GetInt(); }
bool HDBConditionFormat::GetBold() { return GetValue("Bold").GetInt() != 0; }
bool HDBConditionFormat::GetItalic() { return GetValue("Italic").GetInt() != 0; }
bool HDBConditionFormat::GetUnderline() { return GetValue("Underline").GetInt() != 0; }
int32_t HDBConditionFormat::GetDaySpanValue() { return GetValue("DaySpanValue").GetInt(); }
const char* HDBConditionFormat::GetDaySpanExpr() { return GetValue("DaySpanExpr").GetText(); }

void HDBConditionFormat::SetName(const char* name) { SetString("Name", name); }
void HDBConditionFormat::SetFID(uint32_t fid) { SetDWord("FID", fid); }
// Shares the key "FID" with SetFID, so setting an item replaces a field ID and the other way
// round; a rule names one or the other.
void HDBConditionFormat::SetItem(const char* name) { SetString("FID", name); }
void HDBConditionFormat::SetCompareValue(const HValue& value) { SetValue("Value", value); }
void HDBConditionFormat::SetLogin(bool on) { SetFlag(this, "Login", on); }
void HDBConditionFormat::SetExpr(const char* expr) { SetString("Expr", expr); }

// The check comes before the store, so a refused colour leaves the stored one in place. Empty text
// removes the colour.
void HDBConditionFormat::SetBgColor(const char* color) {
    CheckDBColorText(color);
    SetTextOrRemove(this, "BgColor", color);
}

void HDBConditionFormat::SetColor(const char* color) {
    CheckDBColorText(color);
    SetTextOrRemove(this, "Color", color);
}

void HDBConditionFormat::SetSize(int32_t size) { SetInt("Size", size); }
void HDBConditionFormat::SetBold(bool on) { SetFlag(this, "Bold", on); }
void HDBConditionFormat::SetItalic(bool on) { SetFlag(this, "Italic", on); }
void HDBConditionFormat::SetUnderline(bool on) { SetFlag(this, "Underline", on); }
void HDBConditionFormat::SetDaySpanValue(int32_t value) { SetInt("DaySpanValue", value); }
void HDBConditionFormat::SetDaySpanExpr(const char* expr) { SetString("DaySpanExpr", expr); }

// Copies value by value through the target's setters. The built condition is not handed over,
// since each rule deletes its own in the destructor.
void HDBConditionFormat::CopyTo(HDBConditionFormat* target) {
    if (target == nullptr || target == this) return;
    target->SetName(GetName());
    const HValue fid(GetFID());
    // Keeps the kind of the reference: an item name goes through SetItem and stays a string, a
    // field ID goes through SetFID and stays a number.
    if (fid.GetType() == HValue::TYPE_STRING) {
        target->SetItem(fid.GetText());
    } else {
        target->SetFID(fid.GetDWord());
    }
    target->SetCompareValue(GetCompareValue());
    target->SetLogin(UsesLogin());
    target->SetExpr(GetValue("Expr").GetText());
    // A stored colour that is no colour is not carried over.
    const HString bg(GetBgColor());
    const HString color(GetColor());
    // SetBgColor and SetColor check their text, so an unusable stored colour is passed as empty
    // text. That removes the target's colour and lets the rest of the rule be copied.
    target->SetBgColor(IsDBColorText(bg.GetText()) ? bg.GetText() : "");
    target->SetColor(IsDBColorText(color.GetText()) ? color.GetText() : "");
    target->SetSize(GetFontSize());
    target->SetBold(GetBold());
    target->SetItalic(GetItalic());
    target->SetUnderline(GetUnderline());
    target->SetDaySpanValue(GetDaySpanValue());
    target->SetDaySpanExpr(GetDaySpanExpr());
}

// Fills the rule from a list in fixed order: 0 name, 1 field ID or item name, 2 compare value, 3
// login, 4 operator text, 5 background colour, 6 text colour, 7 size, 8 bold, 9 italic, 10
// underline, 11 day span value, 12 day span text. Whoever builds the list has to keep these
// positions. With null settings each position reads as the empty value.
void HDBConditionFormat::SetFromSettings(HVector* settings) {
    auto at = [&](int32_t i) -> const HValue& {
        return settings != nullptr ? settings->GetAt(i) : HValue::Empty;
    };
    // The colours first: a refused colour leaves the rule as it was.
    CheckDBColorText(at(5).GetText());
    CheckDBColorText(at(6).GetText());
    SetName(at(0).GetText());
    if (at(1).GetType() == HValue::TYPE_STRING) {
        SetItem(at(1).GetText());
    } else {
        SetFID(at(1).GetDWord());
    }
    SetCompareValue(at(2));
    SetLogin(at(3).GetInt() != 0);
    SetExpr(at(4).GetText());
    SetBgColor(at(5).GetText());
    SetColor(at(6).GetText());
    SetSize(at(7).GetInt());
    SetBold(at(8).GetInt() != 0);
    SetItalic(at(9).GetInt() != 0);
    SetUnderline(at(10).GetInt() != 0);
    SetDaySpanValue(at(11).GetInt());
    SetDaySpanExpr(at(12).GetText());
}

// The condition is built when the first record is tested and then reused, so the field look-up and
// the parsing of the stored texts are not repeated for every record. Values read while building,
// the login name among them, are fixed in the condition from then on.
bool HDBConditionFormat::Match(HObject* record) {
    if (m_condition == nullptr) BuildCondition();
    return m_condition != nullptr && m_condition->Match(record);
}

// Leaves m_condition set in every case that returns: a missing field, an empty "FID" or an
// unsupported comparison gets the false condition. Without it Match would try the build again for
// each record. The old condition is deleted after the new one exists, so an exception during the
// build leaves the old one usable.
void HDBConditionFormat::BuildCondition() {
    const HValue fid(GetFID());
    HDBSearchCondition* condition = nullptr;
    if (fid.GetType() == HValue::TYPE_STRING) {
        condition = BuildItemCondition(GetDBRecordInfo().GetCode(fid.GetText()));
    } else if (!fid.IsEmpty()) {
        HDBField* field = HDBField::FindByID(GetDBInnerOf(this), fid.GetDWord());
        // The field is passed twice because at the start the field read from the record and the
        // field that describes its type are the same. They part once a relation is followed.
        if (field != nullptr) condition = BuildFieldCondition(field->GetType(), field, field);
    }
    if (condition == nullptr) condition = HDBFalseSearchCondition::Create();
    delete m_condition;
    m_condition = condition;
}

namespace {

// The date keyword path of date-like tests: "DaySpan" with the rule's
// span, no condition for "Day" and unknown texts, else the keyword test.
HDBSearchCondition* DateKeywordCondition(HDBConditionFormat* rule, const HValue& value, int32_t op,
                                         HDBValueGetter* getter) {
    // Reached when the compare value is not of the date type the caller handles itself; its text
    // is then read as a keyword. Only the day span keyword uses the rule's "DaySpanValue" and
    // "DaySpanExpr".
    const int32_t code = HDBDateSearch::ParseExpr(value.GetText());
    if (code == HDBDateSearch::kDaySpan) {
        return HDBDateDaySpanSearchCondition::Create(
            rule->GetDaySpanValue(), HDBSearchCondition::ParseDaySpanExpr(rule->GetDaySpanExpr()),
            op, getter);
    }
    if (code == HDBDateSearch::kDay || code == HDBDateSearch::kNone) return nullptr;
    return HDBDateExprSearchCondition::Create(code, op, getter);
}

// Whether the field's "Second" setting is on; a null field counts as without seconds.
bool WithSeconds(HDBField* field) {
    return field != nullptr && field->GetValue("Second").GetInt() != 0;
}

}  // namespace

// Conditions on data of the record itself, such as its number, times and users, instead of on a
// field. An empty compare value gives no condition for the number and the times, so the rule does
// not match, while for the users it becomes a test for emptiness.
HDBSearchCondition* HDBConditionFormat::BuildItemCondition(int32_t code) {
    const HValue value(GetCompareValue());
    const int32_t op = GetOperator();
    switch (code) {
        case HDBRecordInfo::kRNumber:
            if (value.IsEmpty()) return nullptr;
            return HDBNumberSearchCondition::Create(value.GetReal(), op,
                                                    Getters().CreateRecordInfoGetter(code), false);
        case HDBRecordInfo::kCTime:
        case HDBRecordInfo::kMTime: {
            if (value.IsEmpty()) return nullptr;
            HDBValueGetter* getter = Getters().CreateRecordInfoGetter(code);
            if (value.GetType() == HValue::TYPE_DATE) {
                return HDBDateSearchCondition::Create(value.GetDate(), op, getter);
            }
            if (value.GetType() == HValue::TYPE_DATETIME) {
                // There is no field here whose "Second" setting could be read, so the seconds
                // argument is a fixed false, unlike the date and time case for fields.
                return HDBDateTimeSearchCondition::Create(value.GetDateTime(), false, op, getter);
            }
            return DateKeywordCondition(this, value, op, getter);
        }
        case HDBRecordInfo::kCreater:
        case HDBRecordInfo::kModifier: {
            HDBValueGetter* getter = Getters().CreateRecordInfoGetter(code);
            // The login flag takes precedence: the stored compare value is not looked at when it
            // is on.
            if (UsesLogin()) {
                HString name;
                if (!LoginName(&name)) return nullptr;
                return HDBStringSearchCondition::Create(name.GetText(), op, getter, false);
            }
            if (value.IsEmpty()) return HDBEmptySearchCondition::Create(op, getter);
            return HDBStringSearchCondition::Create(value.GetText(), op, getter, false);
        }
        default:
            return nullptr;
    }
}

HDBSearchCondition* HDBConditionFormat::BuildFieldCondition(int32_t type, HDBField* field,
                                                            HDBField* valueField) {
    return BuildFieldConditionAt(type, field, valueField, 0);
}

// type selects the kind of comparison, field is the one whose value is read from the record, and
// valueField supplies the settings that go with the type. For a relation field A that leads to a
// Number field B, the second call has B's type and B as valueField, but the getter still reads A.
HDBSearchCondition* HDBConditionFormat::BuildFieldConditionAt(int32_t type, HDBField* field,
                                                              HDBField* valueField,
                                                              int32_t depth) {
    if (field == nullptr || valueField == nullptr) return nullptr;
    const HValue value(GetCompareValue());
    const int32_t op = GetOperator();
    // With an empty compare value the rule asks whether the record's value is empty, and the
    // operator is handed on to that test.
    auto emptyTest = [&] {
        return HDBEmptySearchCondition::Create(op, Getters().CreateFieldGetter(field));
    };
    switch (type) {
        case T::kRelation: {
            // Relation and TimeCalc steps share one depth count. It starts at 0, so eight steps
            // are followed (depths 0 to 7) and a further one at depth 8 gives up. This is what
            // ends a cycle of relations.
            if (depth >= kMaxRelationDepth) return nullptr;
            auto* related = dynamic_cast<HDBField*>(valueField->GetRelatedField());
            if (related == nullptr) return nullptr;
            return BuildFieldConditionAt(related->GetType(), field, related, depth + 1);
        }
        case T::kNumber:
        case T::kCalc:
        case T::kTimeSpan:
            if (value.IsEmpty()) return emptyTest();
            return HDBNumberSearchCondition::Create(value.GetReal(), op,
                                                    Getters().CreateFieldGetter(field), false);
        case T::kURL:
            // No test for an empty compare value here: empty text goes into the URL condition as
            // it is. The application types below do the same.
            return HDBURLSearchCondition::Create(value.GetText(), op,
                                                 Getters().CreateURLGetter(field), false);
        case T::kBoolean:
            // The compare value is not used for a Boolean field; the operator alone says what is
            // tested.
            return HDBBooleanSearchCondition::Create(op, Getters().CreateFieldGetter(field));
        case T::kDate:
            if (value.IsEmpty()) return emptyTest();
            if (value.GetType() == HValue::TYPE_DATE) {
                return HDBDateSearchCondition::Create(value.GetDate(), op,
                                                      Getters().CreateFieldGetter(field));
            }
            return DateKeywordCondition(this, value, op, Getters().CreateFieldGetter(field));
        case T::kTime:
            if (value.IsEmpty()) return emptyTest();
            // Times have no keywords, so a compare value of another type gives no condition.
            if (value.GetType() != HValue::TYPE_TIME) return nullptr;
            return HDBTimeSearchCondition::Create(value.GetTime(), WithSeconds(valueField), op,
                                                  Getters().CreateFieldGetter(field));
        case T::kDateTime:
            if (value.IsEmpty()) return emptyTest();
            if (value.GetType() == HValue::TYPE_DATETIME) {
                return HDBDateTimeSearchCondition::Create(value.GetDateTime(),
                                                          WithSeconds(valueField), op,
                                                          Getters().CreateFieldGetter(field));
            }
            return DateKeywordCondition(this, value, op, Getters().CreateFieldGetter(field));
        case T::kNumbering:
            if (value.IsEmpty()) return emptyTest();
            return CreateNumberingSearchCondition(value.GetInt(), op,
                                                  Getters().CreateNumberingGetter(field));
        case T::kTimeCalc:
            // A TimeCalc field is compared as the type its calculation yields. When there is no
            // defined result the type is -1, which reaches the default case and gives no
            // condition.
            if (depth >= kMaxRelationDepth) return nullptr;
            return BuildFieldConditionAt(valueField->GetCalcResultType(), field, valueField,
                                         depth + 1);
        case T::kAppAddress:
        case T::kAppFile:
            return HDBApplicationSearchCondition::Create(
                value.GetText(), op, Getters().CreateApplicationGetter(field), false);
        case T::kUser:
            if (UsesLogin()) {
                HString name;
                if (!LoginName(&name)) return nullptr;
                return HDBStringSearchCondition::Create(name.GetText(), op,
                                                        Getters().CreateFieldGetter(field), false);
            }
            [[fallthrough]];
        default:
            // Types without a case of their own are compared as text, as is a User field without
            // the login flag. The range test comes first, so a type code outside the known fields
            // gives no condition instead of a text comparison.
            if (type < 0 || type > T::kAppFile) return nullptr;
            if (value.IsEmpty()) return emptyTest();
            return HDBStringSearchCondition::Create(value.GetText(), op,
                                                    Getters().CreateFieldGetter(field), false);
    }
}

// --- The list functions. ----------------------------------------------------------------------

HObject* GetDBViewFieldConditions(uint32_t did, uint32_t vid, uint32_t fid) {
    // The view is looked up before the field, and either one missing raises 501. A missing list of
    // conditions is not an error of this function; it passes on what GetViewFieldConditions
    // answers.
    HObject* inner = RequireInner(did);
    HDBView* view = RequireView(inner, vid);
    return GetViewFieldConditions(view, RequireField(inner, fid));
}

HObject* GetDBViewItemConditions(uint32_t did, uint32_t vid, int32_t code) {
    return GetViewItemConditions(RequireView(RequireInner(did), vid), code);
}

HObject* GetOrCreateDBViewFieldConditions(uint32_t did, uint32_t vid, uint32_t fid) {
    HObject* inner = RequireInner(did);
    HDBView* view = RequireView(inner, vid);
    // The field is resolved before the format is asked for, so an unknown field ID raises without
    // leaving a new format object in the view. The format is created first because the list is its
    // child.
    return CreateConditions(GetOrCreateViewFieldFormat(view, RequireField(inner, fid)));
}

HObject* GetOrCreateDBViewItemConditions(uint32_t did, uint32_t vid, int32_t code) {
    return CreateConditions(GetOrCreateViewItemFormat(RequireView(RequireInner(did), vid), code));
}

HObject* GetDBFormViewFieldConditions(uint32_t did, uint32_t fvid, uint32_t fid) {
    HObject* inner = RequireInner(did);
    HDBFormView* view = RequireFormView(inner, fvid);
    return GetFormViewFieldConditions(view, RequireField(inner, fid));
}

HObject* GetDBFormViewItemConditions(uint32_t did, uint32_t fvid, int32_t code) {
    return GetFormViewItemConditions(RequireFormView(RequireInner(did), fvid), code);
}

HObject* GetOrCreateDBFormViewFieldConditions(uint32_t did, uint32_t fvid, uint32_t fid) {
    HObject* inner = RequireInner(did);
    HDBFormView* view = RequireFormView(inner, fvid);
    // For form views the called function makes the list itself, so CreateConditions is not needed
    // here as it is for views.
    return GetOrCreateFormViewFieldConditions(view, RequireField(inner, fid));
}

HObject* GetOrCreateDBFormViewItemConditions(uint32_t did, uint32_t fvid, int32_t code) {
    return GetOrCreateFormViewItemConditions(RequireFormView(RequireInner(did), fvid), code);
}

// A source without a list leaves the target's rules alone, but a source with an empty list clears
// them. The target's list is created when needed, and 502 is raised when its "Conditions" child is
// of another class.
void CopyFormatConditions(HObject* target, HObject* source) {
    auto* from = source != nullptr ? dynamic_cast<HDBConditionFormats*>(source->GetObject("Conditions"))
                                   : nullptr;
    if (from == nullptr || target == nullptr) return;
    auto* to = dynamic_cast<HDBConditionFormats*>(CreateConditions(target));
    if (to == nullptr) HTHROW(HServerException, 502);
    from->CopyTo(to);
}
