/*
 * Upgrades stored databases, database entries and the database root from old layouts to the 8.0
 * layout. The step classes form a chain by inheritance: a method checks whether its level is still
 * needed, calls the same method of the step below it, and then applies its own changes, so the
 * oldest conversion runs first and later ones can build on its results. The helpers edit the
 * stored objects in place and treat them as unreliable input, mostly skipping a setting of the
 * wrong kind but throwing when a new object cannot be added. Databases and the root carry their
 * own version stamp, while entries are judged by the root's version, so they have to be converted
 * before the root is stamped.
 */
#include "db/HDBVersionConverters.h"

#include <functional>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "db/HDBAccess.h"
#include "db/HDBConditionFormat.h"
#include "db/HDBCustomize.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefault.h"
#include "db/HDBField.h"
#include "db/HDBHelpers.h"
#include "db/HDBNotificationCondition.h"
#include "db/HDBViewFormat.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "server/HServerException.h"
#include "server/HSystem.h"

namespace {

// Shift_JIS: "標準ビュー", "標準入力ビュー" (names of a converted old single
// view and form), "レコード追加", "レコード編集", "レコード削除" (names of
// the notification conditions made from the old flags) and
// "マイナスは赤字にする" (the conditional format made from "Red").
constexpr const char kDefaultViewName[] = "\x95\x57\x8f\x80\x83\x72\x83\x85\x81\x5b";
constexpr const char kDefaultFormViewName[] =
    "\x95\x57\x8f\x80\x93\xfc\x97\xcd\x83\x72\x83\x85\x81\x5b";
constexpr const char kAddRecordName[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x92\xc7\x89\xc1";
constexpr const char kModifyRecordName[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x95\xd2\x8f\x57";
constexpr const char kDeleteRecordName[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x8d\xed\x8f\x9c";
constexpr const char kRedNegativeName[] =
    "\x83\x7d\x83\x43\x83\x69\x83\x58\x82\xcd\x90\xd4\x8e\x9a\x82\xc9\x82\xb7\x82\xe9";
constexpr const char kNotificationSubject[] = "[Tamvik] %L - %E";

// Default rights of converted lists: a database, query, view or folder
// list 15 (read, write, create, delete); a field list 3 (read, write).
constexpr int32_t kFullRights = 15;
constexpr int32_t kFieldRights = 3;
// Create-rights list: 3 = may create folders and databases.
constexpr int32_t kCreateRights = 3;
// Advanced-rights bit of record copy.
constexpr int32_t kRecordCopyBit = 32;

// Field type codes.
constexpr int32_t kTypeNumber = 2;
constexpr int32_t kTypeBoolean = 4;
constexpr int32_t kTypeDate = 8;
constexpr int32_t kTypeTime = 9;
constexpr int32_t kTypeDateTime = 10;
constexpr int32_t kTypeFile = 11;
constexpr int32_t kTypeCalc = 13;
constexpr int32_t kTypeRelation = 17;

// Notification condition type of a field test.
constexpr int32_t kFieldConditionType = 8;

// These strings are keys of stored data. CopyOldView builds "FormatCreater" from the third one,
// whereas form views use "FormatCreator", so harmonising the spelling would make the lookup miss
// existing settings.
const char* const kRecordItems[] = {"RNumber", "CTime", "Creater", "MTime", "Modifier"};
const char* const kFormRecordItems[] = {"FormatRNumber", "FormatCTime", "FormatCreator",
                                        "FormatMTime", "FormatModifier"};
const char* const kFormatChildren[] = {"Cell", "Font", "Style", "FieldName", "Thumbnail"};

// Compares the stored class name without regard to case and answers false for null or for an
// object that has no persistent interface. A class derived from className does not match, because
// only the name is compared.
bool IsClass(HObject* object, const char* className) {
    auto* persist = object != nullptr ? static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST))
                                      : nullptr;
    return persist != nullptr && HStrCmpNoCase(persist->GetClassName(), className) == 0;
}

// The members of a collection, taken before anything changes it; none for
// an object that is no collection (stored data may hold the wrong class).
std::vector<HObject*> Members(HObject* list) {
    std::vector<HObject*> members;
    HCollection* collection = AsCollection(list);
    if (collection == nullptr) return members;
    for (HIterator* it = collection->GetIterator(); it->HasNext();) {
        // Null members are left out, so callers can use each entry without testing it.
        if (HObject* member = it->GetNext()) members.push_back(member);
    }
    return members;
}

// The named child when it answers kind, made of className when missing;
// null when a child of that name is of another kind (stored data is outside
// input: such a setting is skipped, never a reason to stop the walk).
HObject* ChildOfKind(HObject* owner, const char* name, int32_t kind, const char* className) {
    HObject* child = owner->GetObject(name);
    if (child == nullptr) return GetOrCreateChild(owner, name, kind, className);
    return child->QueryType(kind) != nullptr ? child : nullptr;
}

// An ID of 0 means "no reference" and is answered with null without a search. Callers can pass an
// unset VID or field ID directly and need only test the result.
HObject* Lookup(HObject* list, uint32_t id) {
    HCollection* collection = AsCollection(list);
    return collection != nullptr && id != 0 ? collection->Lookup(id) : nullptr;
}

// Returns copies of the elements, so a caller may empty or extend the vector while it walks the
// result; FollowFieldOrder depends on this. A null vector gives an empty list.
std::vector<HValue> Values(HVector* vector) {
    std::vector<HValue> values;
    if (vector == nullptr) return values;
    for (int32_t i = 0; i < vector->GetCount(); ++i) values.push_back(vector->GetAt(i));
    return values;
}

// The test for an existing entry keeps menu lists free of duplicates when an entry was already
// stored or a step adds it again.
void AddMissing(HVector* vector, const char* text) {
    const HValue value(text);
    if (!vector->Contains(value)) vector->Add(value);
}

void CopyValue(HObject* target, const char* targetName, HObject* source, const char* sourceName) {
    // The local copy separates the read from the write, so changing target cannot disturb the
    // value being copied. There is no test for an empty source: whatever target held before is
    // overwritten in that case too.
    const HValue value(source->GetValue(sourceName));
    target->SetValue(targetName, value);
}

// An "Object" with its properties and the named plain children copied.
void CopyPlainObject(HObject* source, HObject* target, const char* const* children, size_t count) {
    source->CopyValuesTo(target);
    for (size_t i = 0; i < count; ++i) {
        HObject* child = source->GetObject(children[i]);
        // A child that the source lacks is not created in the target, so absent settings stay
        // absent instead of becoming empty objects.
        if (child == nullptr) continue;
        HObject* copy = GetOrCreateChild(target, children[i], 0, "Object");
        child->CopyValuesTo(copy);
    }
}

void CopyFormat(HObject* source, HObject* target) {
    CopyPlainObject(source, target, kFormatChildren, std::size(kFormatChildren));
}

void CopyItems(HObject* source, HObject* target, const char* name) {
    HVector* from = AsVector(source->GetObject(name));
    if (from == nullptr) return;
    HVector* to = AsVector(GetOrCreateChild(target, name, HTYPE_VECTOR, "Items"));
    // Values are appended, so the target's list should be new or empty; items already there would
    // stay in front of the copied ones.
    for (const HValue& value : Values(from)) to->Add(value);
}

// The "Formats" entry of a field ID; made as "Object" when missing. Null
// when "Formats" is no map.
HObject* GetOrCreateFieldFormat(HObject* view, uint32_t fid) {
    HMap* formats = AsMap(ChildOfKind(view, "Formats", HTYPE_MAP, "DWordMap"));
    if (formats == nullptr) return nullptr;
    HValue key;
    // The key must be built with SetDWord here and in FindFieldFormat alike, since both address
    // the same map entries by field ID.
    key.SetDWord(fid);
    if (HObject* entry = formats->Lookup(key)) return entry;
    HObject* entry = NewObjectOfClass("Object", view);
    // An entry that the map does not accept stops the conversion with 502, so no caller goes on to
    // write settings into an object that belongs to no view.
    if (formats->Add(key, entry) != 1) HTHROW(HServerException, 502);
    return entry;
}

// The reading counterpart of GetOrCreateFieldFormat: it creates neither "Formats" nor an entry, so
// asking about a field leaves the view unchanged.
HObject* FindFieldFormat(HObject* view, uint32_t fid) {
    HMap* formats = AsMap(view->GetObject("Formats"));
    if (formats == nullptr) return nullptr;
    HValue key;
    key.SetDWord(fid);
    return formats->Lookup(key);
}

// The old single view's settings, copied whole by their stored names:
// every property, the column lists with every format value (also those
// that later steps convert, such as "Red") and the access list.
void CopyOldView(HObject* source, HObject* target) {
    source->CopyValuesTo(target);
    CopyItems(source, target, "RIs");
    CopyItems(source, target, "FIDs");
    for (const char* item : kRecordItems) {
        HString name;
        // The child's name is the item with a prefix, for example "RNumber" gives "FormatRNumber".
        name.Format("Format%s", item);
        if (HObject* format = source->GetObject(name.GetText())) {
            CopyFormat(format, GetOrCreateChild(target, name.GetText(), 0, "Object"));
        }
    }
    // Formats are reached through the column list, so a format whose field is not listed in "FIDs"
    // is not carried over.
    for (const HValue& fid : Values(AsVector(source->GetObject("FIDs")))) {
        HObject* format = FindFieldFormat(source, fid.GetDWord());
        // The target entry is made only when the source has a format, which avoids filling the new
        // view with empty entries. A null copy means the target's "Formats" is no map, and that
        // format is skipped.
        HObject* copy = format != nullptr ? GetOrCreateFieldFormat(target, fid.GetDWord()) : nullptr;
        if (copy != nullptr) CopyFormat(format, copy);
    }
    // The target comes first here, the reverse of the copy helpers above.
    CopyDBAccess(target, source);
}

// The same for the old single input form view.
void CopyOldFormView(HObject* source, HObject* target) {
    source->CopyValuesTo(target);
    CopyItems(source, target, "FIDs");
    for (const char* name : kFormRecordItems) {
        if (HObject* format = source->GetObject(name)) {
            CopyFormat(format, GetOrCreateChild(target, name, 0, "Object"));
        }
    }
    for (const HValue& fid : Values(AsVector(source->GetObject("FIDs")))) {
        HObject* format = FindFieldFormat(source, fid.GetDWord());
        HObject* copy = format != nullptr ? GetOrCreateFieldFormat(target, fid.GetDWord()) : nullptr;
        if (copy != nullptr) CopyFormat(format, copy);
    }
    CopyDBAccess(target, source);
}

// The rule "マイナスは赤字にする" for field fid, with the cell, font and style
// settings of its format; a stored colour that is no valid style is left
// out.
void AddRedNegative(HObject* conditions, uint32_t fid, HObject* format) {
    auto* rule = dynamic_cast<HDBConditionFormat*>(NewObjectOfClass("DBConditionFormat", conditions));
    HCollection* list = AsCollection(conditions);
    // The failure is thrown before the caller removes "Red", so the old flag is not lost when the
    // rule could not be stored.
    if (rule == nullptr || list == nullptr || list->Add(rule) != 1) HTHROW(HServerException, 502);
    rule->SetName(kRedNegativeName);
    rule->SetFID(fid);
    // Together with "LT" this makes the rule apply below zero: -1 is shown in red, 0 is not.
    rule->SetCompareValue(HValue(0));
    rule->SetExpr("LT");
    if (HObject* cell = format->GetObject("Cell")) {
        const char* color = cell->GetValue("BgColor").GetText();
        if (IsDBColorText(color)) rule->SetBgColor(color);
    }
    if (HObject* font = format->GetObject("Font")) rule->SetSize(font->GetValue("Size").GetInt());
    if (HObject* style = format->GetObject("Style")) {
        rule->SetBold(style->GetValue("Bold").GetInt() != 0);
        rule->SetItalic(style->GetValue("Italic").GetInt() != 0);
        rule->SetUnderline(style->GetValue("Underline").GetInt() != 0);
    }
    // The text colour is fixed and does not come from the format; only background, size and the
    // three style flags are carried over.
    rule->SetColor("#ff0000");
}

// "Default" made (and the older values moved into it) when missing; a
// stored "Default" of another class is left as it is.
void GetOrCreateDefault(HObject* inner) {
    if (inner->GetObject("Default") == nullptr || GetDBDefault(inner) != nullptr) {
        GetOrCreateDBDefault(inner);
    }
}

// "Customize" made with its default settings when missing.
HObject* GetOrCreateCustomize(HObject* inner) { return GetOrCreateDBCustomize(inner); }

// Reorders the view's "FIDs" to follow the database's field order: entries
// are moved, none dropped; without "Fields" the list is emptied.
void FollowFieldOrder(HObject* inner, HObject* view) {
    HVector* fids = AsVector(view->GetObject("FIDs"));
    if (fids == nullptr) return;
    // The copy has to be taken before RemoveAll, because it is the only source for refilling the
    // list.
    const std::vector<HValue> old = Values(fids);
    HObject* fields = inner->GetObject("Fields");
    fids->RemoveAll();
    if (AsCollection(fields) == nullptr) return;
    // Marks positions, not IDs, so repeated IDs are all kept. With fields 1, 2, 3 and a list 3, 9,
    // 1, 3 the loops add 1, then both 3s, and at the end the unknown 9, giving 1, 3, 3, 9.
    std::vector<bool> placed(old.size(), false);
    for (HObject* field : Members(fields)) {
        for (size_t i = 0; i < old.size(); ++i) {
            // Values that are not integers are not matched with a field and therefore go to the
            // tail with the unknown IDs.
            if (!placed[i] && old[i].GetType() == HValue::TYPE_INT &&
                old[i].GetDWord() == field->GetOID()) {
                fids->Add(old[i]);
                placed[i] = true;
            }
        }
    }
    // What matched no field follows in its old relative order, so a reference to a missing field
    // is moved back rather than lost.
    for (size_t i = 0; i < old.size(); ++i) {
        if (!placed[i]) fids->Add(old[i]);
    }
}

// The old single view or form ("View"/"FormView") becomes a member of the
// list ("Views"/"FormViews"); the inner's idName names it.
struct OldSingleView {
    const char* oldName;
    const char* listName;
    const char* listClass;
    const char* memberClass;
    const char* defaultName;
    const char* idName;
};

// Moves the single object into a list in a fixed order: check the class, set the name aside, add a
// new member, copy, name it, sort its columns, record its ID and only then drop the old object.
// The copy function is passed in because views and form views keep different children.
void ConvertOldSingleView(HObject* inner, const OldSingleView& kind,
                          const std::function<void(HObject*, HObject*)>& copy) {
    HObject* old = inner->GetObject(kind.oldName);
    if (old == nullptr) return;
    // The copy refuses anything but the member class, as a duplicate would.
    if (!IsClass(old, kind.memberClass)) HTHROW(HServerException, 101);
    const HString name(old->GetValue("Name").GetText());
    // The name is taken out before the copy so that it does not travel with the other properties;
    // it is set separately below, where an empty one is replaced by the default name.
    old->RemoveValue("Name");
    HObject* list = ChildOfKind(inner, kind.listName, HTYPE_COLLECTION, kind.listClass);
    if (list == nullptr) return;
    HObject* view = NewObjectOfClass(kind.memberClass, list);
    if (AsCollection(list)->Add(view) != 1) HTHROW(HServerException, 502);
    copy(old, view);
    view->SetString("Name", name.IsEmpty() ? kind.defaultName : name.GetText());
    FollowFieldOrder(inner, view);
    // This ID is how the converted view is found again: MoveDefaultViewFormats looks up "VID" in
    // "Views".
    inner->SetDWord(kind.idName, view->GetOID());
    // Removal comes last because the copy reads from this object. It also ends the work for good,
    // since a later call finds no old child and returns at once.
    inner->RemoveObject(kind.oldName);
}

// Lets callers pass members without checking for an access list: an object without "Access"
// reaches ConvertOldAccess as null, which the cast there turns away.
void ConvertAccessOf(HObject* object, int32_t defaultBits) {
    if (object != nullptr) {
        HDBGrovlinToJuvet3::ConvertOldAccess(object->GetObject("Access"), defaultBits);
    }
}

// --- 3.0 -> 4.0 pieces. -------------------------------------------------------

void MoveDefaultViewFormats(HObject* inner) {
    // Moves display settings from the view named by "VID" to the fields themselves. It relies on
    // the 3.0 step having run, because that step turns an old single view into a list member and
    // sets "VID".
    const uint32_t vid = inner->GetValue("VID").GetDWord();
    HObject* view = Lookup(inner->GetObject("Views"), vid);
    // A view whose "Type" is not 0 keeps its formats as they are.
    if (view == nullptr || view->GetValue("Type").GetInt() != 0) return;
    HObject* fields = inner->GetObject("Fields");
    for (const HValue& id : Values(AsVector(view->GetObject("FIDs")))) {
        auto* field = dynamic_cast<HDBField*>(Lookup(fields, id.GetDWord()));
        // Column entries that name a missing field are passed over before a format would be
        // created for them.
        if (field == nullptr) continue;
        HObject* format = GetOrCreateFieldFormat(view, id.GetDWord());
        // Null means the view's "Formats" is of another kind, which holds for every column alike,
        // so there is no point in trying the next one.
        if (format == nullptr) return;
        switch (field->GetType()) {
            case kTypeNumber:
            case kTypeCalc:
                // Each value is written to the field before it is removed from the format; the
                // reverse order would lose it.
                CopyValue(field, "Comma", format, "Comma");
                CopyValue(field, "Minus", format, "Minus");
                format->RemoveValue("Comma");
                format->RemoveValue("Minus");
                break;
            case kTypeDate:
            case kTypeTime:
            case kTypeDateTime:
                // The setting changes its name as it moves: the format's "Type" becomes the
                // field's "ViewFormat".
                CopyValue(field, "ViewFormat", format, "Type");
                format->RemoveValue("Type");
                break;
            case kTypeFile:
                // A field that already has its own "Inline" setting wins, and the view's value
                // then stays where it is.
                if (field->GetValue("Inline").IsEmpty()) {
                    CopyValue(field, "Inline", format, "Inline");
                    format->RemoveValue("Inline");
                }
                break;
            default:
                break;
        }
    }
}

void ConvertCustomizeMenus(HObject* inner) {
    HObject* customize = inner->GetObject("Customize");
    if (customize == nullptr) {
        // A newly made "Customize" comes with its defaults, so there is no old flag to translate
        // and the steps below are not needed.
        GetOrCreateCustomize(inner);
        return;
    }
    // The old flag is tested for presence, not for its value. It is replaced by four separate menu
    // entries and then removed, so it is not translated a second time.
    if (!customize->GetValue("Advanced").IsEmpty()) {
        if (HVector* menus = AsVector(ChildOfKind(customize, "Menus", HTYPE_VECTOR, "Items"))) {
            const char* const entries[] = {"csv", "replace", "delete", "lookup"};
            for (const char* entry : entries) AddMissing(menus, entry);
        }
        customize->RemoveValue("Advanced");
    }
    customize->SetString("FieldLayout", "on");
}

bool IsDigits(const char* text) {
    // Null and empty texts are refused here, so the loop below cannot accept a text without a
    // single digit.
    if (text == nullptr || *text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

void CopyRecipients(HDBNotificationCondition* condition, HObject* old) {
    for (const HValue& value : Values(AsVector(old->GetObject("Addresses")))) {
        const char* text = value.GetText();
        // Stored receivers are outside input: an entry the condition
        // refuses (not one plain receiver, or one too many) is dropped.
        if (condition->HasTooManyRecipients()) break;
        // A text made only of digits is taken as a user ID and is not tried as an address. "0"
        // names no user and is dropped.
        if (IsDigits(text)) {
            const uint32_t uid = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
            if (uid != 0) condition->AddUID(uid);
        } else if (HDBNotificationCondition::IsSingleAddress(text)) {
            condition->AddAddress(text);
        }
    }
}

// Recipients stored before the data root's "ConnectTime" name users of
// another installation.
bool RecipientsAreCurrent(HObject* old) {
    const HValue& connect = HDBApplication::GetRoot()->GetValue("ConnectTime");
    const HValue& changed = old->GetValue("MTime");
    // Without both times there is nothing to compare, and the recipients are kept.
    if (connect.GetType() != HValue::TYPE_TIMESTAMP) return true;
    if (changed.GetType() != HValue::TYPE_TIMESTAMP) return true;
    // Equal times count as current: with a "ConnectTime" of 1000, a change at 1000 keeps the
    // recipients and one at 999 drops them.
    return changed.GetInt() >= connect.GetInt();
}

// Splits one settings object with three flags into up to three conditions, one for each flag set,
// which share the event, URL, footer, fields and recipients. For example, "AddRecord" and
// "DeleteRecord" set to 1 give two conditions, of types 1 and 3.
void ConvertOldNotification(HObject* inner) {
    HObject* old = inner->GetObject("Notification");
    if (old == nullptr) return;
    struct Flag {
        const char* name;
        const char* conditionName;
        int32_t type;
    };
    const Flag flags[] = {{"AddRecord", kAddRecordName, 1},
                          {"ModifyRecord", kModifyRecordName, 2},
                          {"DeleteRecord", kDeleteRecordName, 3}};
    // Decided once before the loop and before "MTime" is removed below, since the comparison needs
    // that value.
    const bool current = RecipientsAreCurrent(old);
    for (const Flag& flag : flags) {
        if (old->GetValue(flag.name).GetInt() == 0) continue;
        // The list is requested inside the loop, after the flag test, so a database with no flag
        // set gets no condition list from here.
        HCollection* list = AsCollection(GetOrCreateNotificationConditions(inner));
        auto* condition = dynamic_cast<HDBNotificationCondition*>(
            NewObjectOfClass("DBNotificationCondition", inner));
        if (list == nullptr || condition == nullptr || list->Add(condition) != 1) {
            HTHROW(HServerException, 502);
        }
        condition->SetName(flag.conditionName);
        condition->SetType(flag.type);
        condition->SetEvent(old->GetValue("Event").GetInt());
        condition->SetURL(old->GetValue("URL").GetInt());
        // The "Record" setting is not passed on to the deletion condition, type 3.
        if (flag.type != 3) condition->SetRecord(old->GetValue("Record").GetInt());
        condition->SetSubject(kNotificationSubject);
        const HString footer(old->GetValue("Footer").GetText());
        if (!footer.IsEmpty()) condition->SetFooter(footer.GetText());
        // Outdated recipients are left out, but the condition itself is still created with its
        // other settings.
        if (current) CopyRecipients(condition, old);
        for (const HValue& fid : Values(AsVector(old->GetObject("FIDs")))) {
            condition->AddFID(fid.GetDWord());
        }
    }
    const char* const oldKeys[] = {"AddRecord", "ModifyRecord", "DeleteRecord", "Event",
                                   "URL",       "Record",       "Footer",       "MTime"};
    // The old keys go even when no flag was set, and without the flags a second call creates
    // nothing. The "Notification" object itself remains.
    for (const char* key : oldKeys) old->RemoveValue(key);
    old->RemoveObject("Addresses");
    old->RemoveObject("FIDs");
}

// --- 4.0 -> 5.0 pieces. -------------------------------------------------------

// A "FormViews" of a foreign class is rebuilt as "DBFormViews" with the same
// members in the same order.
void RelinkFormViews(HObject* inner) {
    HObject* list = inner->GetObject("FormViews");
    if (list == nullptr || IsClass(list, "DBFormViews")) return;
    // Taken first because the members are unlinked one by one below, which would disturb a walk
    // over the list itself. If the stored object is no collection this is empty, so the null
    // collection pointer is not used.
    std::vector<HObject*> members = Members(list);
    HCollection* old = AsCollection(list);
    // Members are detached before their list is removed, so that removing the list does not take
    // them along.
    for (HObject* member : members) old->Unlink(member);
    // Must come before the new list is requested, otherwise GetOrCreateChild would find the
    // foreign one under the same name.
    inner->RemoveObject("FormViews");
    HCollection* fresh =
        AsCollection(GetOrCreateChild(inner, "FormViews", HTYPE_COLLECTION, "DBFormViews"));
    for (HObject* member : members) fresh->Link(member);
}

// Gives field conditions without an operator an explicit one. A boolean field with an empty
// "Value" gets "NO", with a filled one "ON"; other field types get "EQ" and keep their "Value".
void SetFieldConditionOperators(HObject* inner) {
    HObject* fields = inner->GetObject("Fields");
    for (HObject* member : Members(GetNotificationConditions(inner))) {
        auto* condition = dynamic_cast<HDBNotificationCondition*>(member);
        if (condition == nullptr || condition->GetType() != kFieldConditionType) continue;
        auto* field = dynamic_cast<HDBField*>(Lookup(fields, condition->GetFID()));
        // An operator already stored is respected, and a condition whose field is missing is left
        // alone because the choice depends on the field's type.
        if (field == nullptr || !condition->GetValue("Expr").IsEmpty()) continue;
        if (field->GetType() == kTypeBoolean) {
            const bool empty = condition->GetValue("Value").IsEmpty();
            condition->SetString("Expr", empty ? "NO" : "ON");
            // The operator now carries the whole meaning for a boolean. The value has to be read
            // before this point, since it decides between the two operators.
            condition->RemoveValue("Value");
        } else {
            condition->SetString("Expr", "EQ");
        }
    }
}

// Collects the IDs of the number, calculated and relation fields first, then tests each view's
// format for them. It has to follow the older steps, because CopyOldView carries "Red" over
// unchanged into the view made there.
void ConvertRedNegatives(HObject* inner) {
    std::vector<uint32_t> fids;
    for (HObject* member : Members(inner->GetObject("Fields"))) {
        auto* field = dynamic_cast<HDBField*>(member);
        if (field == nullptr) continue;
        const int32_t type = field->GetType();
        if (type == kTypeNumber || type == kTypeCalc || type == kTypeRelation) {
            fids.push_back(field->GetOID());
        }
    }
    for (HObject* view : Members(inner->GetObject("Views"))) {
        for (uint32_t fid : fids) {
            HObject* format = FindFieldFormat(view, fid);
            if (format == nullptr || format->GetValue("Red").IsEmpty()) continue;
            HObject* conditions =
                ChildOfKind(format, "Conditions", HTYPE_COLLECTION, "DBConditionFormats");
            // With a "Conditions" of another kind the rule has no place to go, so "Red" is kept.
            if (conditions == nullptr) continue;
            AddRedNegative(conditions, fid, format);
            // Removed only once the rule exists, which also prevents a second rule from the same
            // flag.
            format->RemoveValue("Red");
        }
    }
}

void SetHeadingNoWrap(HObject* format) {
    if (format == nullptr) return;
    GetOrCreateChild(format, "FieldName", 0, "Object")->SetInt("NoWrap", 1);
}

void ConvertTitleNoWrap(HObject* inner) {
    HObject* views = inner->GetObject("Views");
    // A missing list or one of another class is skipped entirely, unlike the other steps, which
    // accept any collection.
    if (!IsClass(views, "DBViews")) return;
    HObject* fields = inner->GetObject("Fields");
    for (HObject* view : Members(views)) {
        for (const HValue& item : Values(AsVector(view->GetObject("RIs")))) {
            HString name;
            name.Format("Format%s", item.GetText());
            // Record items get the setting regardless of a column width; the width test below
            // applies to field columns only.
            SetHeadingNoWrap(GetOrCreateChild(view, name.GetText(), 0, "Object"));
        }
        for (const HValue& id : Values(AsVector(view->GetObject("FIDs")))) {
            if (Lookup(fields, id.GetDWord()) == nullptr) continue;
            HObject* format = GetOrCreateFieldFormat(view, id.GetDWord());
            // Leaves only this view's columns, since its "Formats" is unusable; the next view may
            // have a proper one.
            if (format == nullptr) break;
            HObject* cell = format->GetObject("Cell");
            // A column with an explicit width keeps its heading as it was.
            if (cell != nullptr && cell->GetValue("Width").GetInt() != 0) continue;
            SetHeadingNoWrap(format);
        }
    }
}

// Script references to vanished views and queries are reset to 0.
void ResetScriptReferences(HObject* inner) {
    HObject* views = inner->GetObject("Views");
    HObject* queries = inner->GetObject("Queries");
    for (HObject* script : Members(inner->GetObject("Scripts"))) {
        const uint32_t vid = script->GetValue("View").GetDWord();
        // The view must exist and be a "DBView", so a reference to another kind of view is cleared
        // as well. For a query it is enough that it exists. A value of 0 already means no
        // reference and is not written again.
        if (vid != 0 && !IsClass(Lookup(views, vid), "DBView")) script->SetDWord("View", 0);
        const uint32_t qid = script->GetValue("Query").GetDWord();
        if (qid != 0 && Lookup(queries, qid) == nullptr) script->SetDWord("Query", 0);
    }
}

// Creates nothing: without a "Customize" or its "Menus" list the entry is simply not added, in
// contrast to ConvertCustomizeMenus.
void AddCustomizeMenu(HObject* inner, const char* entry) {
    HObject* customize = inner->GetObject("Customize");
    HVector* menus = customize != nullptr ? AsVector(customize->GetObject("Menus")) : nullptr;
    if (menus != nullptr) AddMissing(menus, entry);
}

// One process-wide instance of each step; the conversion itself uses only
// the last step's (HDBJuvet80ToTamvik90::Instance).
HDBGrovlinToJuvet3 s_grovlinToJuvet3;
HDBJuvet3ToJuvet4 s_juvet3ToJuvet4;
HDBJuvet4ToJuvet5 s_juvet4ToJuvet5;
HDBJuvet50ToJuvet51 s_juvet50ToJuvet51;
HDBJuvet51ToJuvet6 s_juvet51ToJuvet6;
HDBJuvet6ToJuvet61 s_juvet6ToJuvet61;
HDBJuvet61ToJuvet70 s_juvet61ToJuvet70;
HDBJuvet70ToJuvet80 s_juvet70ToJuvet80;

}  // namespace

// --- Grovlin -> 3.0. ---------------------------------------------------------------

HDBGrovlinToJuvet3::~HDBGrovlinToJuvet3() = default;

// Translates the old levels into bit masks: 10 becomes 1, 20 becomes 3, 30 becomes 7, and 100
// (full) becomes the caller's default, so 15 for a database but 3 for a field. Callers must check
// the version first, because a new mask of 10 (8 + 2) would be read as an old level and cut down
// to 1.
void HDBGrovlinToJuvet3::ConvertOldAccess(HObject* object, int32_t defaultBits) {
    auto* list = dynamic_cast<HDBBaseAccess*>(object);
    if (list == nullptr || !list->IsValid()) return;
    auto map = [defaultBits](const HValue& value, HValue& out) {
        // False means "leave as stored"; it covers empty and non-integer values as well as numbers
        // that are not an old level.
        if (value.GetType() != HValue::TYPE_INT) return false;
        switch (value.GetInt()) {
            case 10: out.SetInt(1); return true;
            case 20: out.SetInt(3); return true;
            case 30: out.SetInt(7); return true;
            case 100: out.SetInt(defaultBits); return true;
            default: return false;
        }
    };
    HValue mapped;
    const char* const names[] = {"All", "User", "Guest"};
    for (const char* name : names) {
        if (map(list->GetValue(name), mapped)) list->SetValue(name, mapped);
    }
    // Changes are gathered first and written after the walk, so SetItem does not alter the list
    // while a position in it is in use.
    std::vector<std::pair<uint32_t, HValue>> items;
    if (list->GetItemCount() > 0) {
        HPersistItems<HValueItem>& stored = list->GetItems();
        for (HPosition pos = stored.GetHeadPosition(); pos != nullptr;) {
            HValueItem* item = stored.GetNext(pos);
            if (map(item->value, mapped)) items.emplace_back(item->id, mapped);
        }
    }
    for (const auto& [id, value] : items) list->SetItem(id, value);
    TouchTime(list, "MTime");
}

void HDBGrovlinToJuvet3::ConvertDatabase(HObject* inner) {
    if (!NeedsStep(inner, 3.0)) return;
    ConvertOldAccess(inner->GetObject("Access"), kFullRights);
    HObject* advanced = inner->GetObject("AdvancedAccess");
    // Only an advanced list of the plain access class holds old levels to translate; one of
    // another class is left untouched.
    if (dynamic_cast<HDBAccess*>(advanced) != nullptr) ConvertOldAccess(advanced, kFullRights);
    for (HObject* field : Members(inner->GetObject("Fields"))) ConvertAccessOf(field, kFieldRights);
    for (HObject* query : Members(inner->GetObject("Queries"))) ConvertAccessOf(query, kFullRights);
    for (HObject* view : Members(inner->GetObject("Views"))) ConvertAccessOf(view, kFullRights);

    ConvertOldSingleView(inner,
                         {"View", "Views", "DBViews", "DBView", kDefaultViewName, "VID"},
                         CopyOldView);
    ConvertOldSingleView(
        inner,
        {"FormView", "FormViews", "DBFormViews", "DBFormView", kDefaultFormViewName, "FVID"},
        CopyOldFormView);
    // Runs after the old form has joined the list, so that it too gets the five record items
    // switched on. Stored values of these items are overwritten.
    for (HObject* form : Members(inner->GetObject("FormViews"))) {
        for (const char* item : {"RNumber", "CTime", "Creator", "MTime", "Modifier"}) {
            form->SetInt(item, 1);
        }
    }
    HObject* customize = GetOrCreateCustomize(inner);
    // Copied from the database to its "Customize"; the original value stays in place.
    CopyValue(customize, "TotalCount", inner, "TotalCount");
    // The stamp follows all the work of this step, so an exception above leaves the database
    // marked as not yet converted.
    StampVersion(inner);
    TouchTime(inner);
}

void HDBGrovlinToJuvet3::ConvertEntry(HObject* entry) {
    // An entry has no version of its own here, so the root's decides. Nothing is stamped either,
    // which lets the same test hold for the next entry.
    if (!NeedsStep(HDBApplication::GetRoot(), 3.0)) return;
    HObject* list = entry->GetObject("EditAccess");
    if (dynamic_cast<HDBAccess*>(list) != nullptr) ConvertOldAccess(list, kFullRights);
}

void HDBGrovlinToJuvet3::ConvertSystem(HObject* dbRoot) {
    if (!NeedsStep(dbRoot, 3.0)) return;
    for (HObject* folder : Members(dbRoot->GetObject("Folders"))) {
        ConvertAccessOf(folder, kFullRights);
    }
    StampVersion(dbRoot);
    TouchTime(dbRoot, "StartTime");
}

// --- 3.0 -> 4.0. -----------------------------------------------------------------

HDBJuvet3ToJuvet4::~HDBJuvet3ToJuvet4() = default;

void HDBJuvet3ToJuvet4::ConvertDatabase(HObject* inner) {
    if (!NeedsStep(inner, 4.0)) return;
    // The gate above was passed before this call, so the steps below run even though the older
    // step stamps the database on its way.
    HDBGrovlinToJuvet3::ConvertDatabase(inner);
    MoveDefaultViewFormats(inner);
    GetOrCreateDefault(inner);
    GetOrCreateDBAdvancedAccess(inner);
    ConvertCustomizeMenus(inner);
    ConvertOldNotification(inner);
    StampVersion(inner);
    TouchTime(inner);
}

void HDBJuvet3ToJuvet4::ConvertEntry(HObject* entry) {
    if (!NeedsStep(HDBApplication::GetRoot(), 4.0)) return;
    HDBGrovlinToJuvet3::ConvertEntry(entry);
}

void HDBJuvet3ToJuvet4::ConvertSystem(HObject* dbRoot) {
    if (!NeedsStep(dbRoot, 4.0)) return;
    HDBGrovlinToJuvet3::ConvertSystem(dbRoot);
    // When "System" is of another kind the create rights are skipped, but the root is still
    // stamped, so the step is not tried again.
    if (HObject* system = ChildOfKind(dbRoot, "System", HTYPE_TARGET, "Object")) {
        HDBCreateAccess* list = GetDBCreateAccess(system);
        // The old switch restricted creation: when it is set, the rights go to "User" only,
        // otherwise to "All".
        if (system->GetValue("CreateAccess").GetInt() != 0) {
            list->SetInt("User", kCreateRights);
            system->RemoveValue("CreateAccess");
        } else {
            list->SetInt("All", kCreateRights);
        }
    }
    StampVersion(dbRoot);
}

// --- 4.0 -> 5.0. -----------------------------------------------------------------

HDBJuvet4ToJuvet5::~HDBJuvet4ToJuvet5() = default;

void HDBJuvet4ToJuvet5::ConvertDatabase(HObject* inner) {
    if (!NeedsStep(inner, 5.0)) return;
    // Before the older steps: they add form views to "FormViews".
    RelinkFormViews(inner);
    HDBJuvet3ToJuvet4::ConvertDatabase(inner);
    // This and the following steps work on what the 4.0 step leaves behind, such as the
    // notification conditions and the converted views, so they cannot be moved ahead of it.
    SetFieldConditionOperators(inner);
    ConvertRedNegatives(inner);
    ConvertTitleNoWrap(inner);
    ResetScriptReferences(inner);
    AddCustomizeMenu(inner, "recordcopy");
    if (HDBAdvancedAccess* advanced = GetDBAdvancedAccess(inner)) {
        // The bit is added to the existing ones: 15 becomes 47, and a value that already has it
        // stays the same. "User", "Guest" and single items are not changed.
        advanced->SetInt("All", HDBBaseAccess::Bits(advanced->GetValue("All")) | kRecordCopyBit);
    }
    StampVersion(inner);
    TouchTime(inner);
}

void HDBJuvet4ToJuvet5::ConvertEntry(HObject* entry) {
    if (!NeedsStep(HDBApplication::GetRoot(), 5.0)) return;
    HDBJuvet3ToJuvet4::ConvertEntry(entry);
}

void HDBJuvet4ToJuvet5::ConvertSystem(HObject* dbRoot) {
    if (!NeedsStep(dbRoot, 5.0)) return;
    HDBJuvet3ToJuvet4::ConvertSystem(dbRoot);
    StampVersion(dbRoot);
}

// --- 5.0 -> 5.1. -----------------------------------------------------------------

HDBJuvet50ToJuvet51::~HDBJuvet50ToJuvet51() = default;

void HDBJuvet50ToJuvet51::ConvertDatabase(HObject* inner) {
    if (!NeedsStep(inner, 5.1)) return;
    HDBJuvet4ToJuvet5::ConvertDatabase(inner);
    // Added after the older steps, which may first have to create the "Customize" object.
    AddCustomizeMenu(inner, "feed");
    StampVersion(inner);
    TouchTime(inner);
}

void HDBJuvet50ToJuvet51::ConvertEntry(HObject* entry) {
    if (!NeedsStep(HDBApplication::GetRoot(), 5.1)) return;
    HDBJuvet4ToJuvet5::ConvertEntry(entry);
}

void HDBJuvet50ToJuvet51::ConvertSystem(HObject* dbRoot) {
    if (!NeedsStep(dbRoot, 5.1)) return;
    HDBJuvet4ToJuvet5::ConvertSystem(dbRoot);
    StampVersion(dbRoot);
}

// --- 5.1 -> 6, 6 -> 6.1, 6.1 -> 7.0: gate, older steps, stamp. --------------------

#define QORIN_PLAIN_STEP(Class, Base, level)                                  \
    Class::~Class() = default;                                                \
    void Class::ConvertDatabase(HObject* inner) {                             \
        if (!NeedsStep(inner, level)) return;                                 \
        Base::ConvertDatabase(inner);                                         \
        StampVersion(inner);                                                  \
        TouchTime(inner);                                                     \
    }                                                                         \
    void Class::ConvertEntry(HObject* entry) {                                \
        if (!NeedsStep(HDBApplication::GetRoot(), level)) return;             \
        Base::ConvertEntry(entry);                                            \
    }                                                                         \
    void Class::ConvertSystem(HObject* dbRoot) {                              \
        if (!NeedsStep(dbRoot, level)) return;                                \
        Base::ConvertSystem(dbRoot);                                          \
        StampVersion(dbRoot);                                                 \
    }

QORIN_PLAIN_STEP(HDBJuvet51ToJuvet6, HDBJuvet50ToJuvet51, 6.0)
QORIN_PLAIN_STEP(HDBJuvet6ToJuvet61, HDBJuvet51ToJuvet6, 6.1)
QORIN_PLAIN_STEP(HDBJuvet61ToJuvet70, HDBJuvet6ToJuvet61, 7.0)

#undef QORIN_PLAIN_STEP

// --- 7.0 -> 8.0. -----------------------------------------------------------------

HDBJuvet70ToJuvet80::~HDBJuvet70ToJuvet80() = default;

void HDBJuvet70ToJuvet80::ConvertDatabase(HObject* inner) {
    if (!NeedsStep(inner, 8.0)) return;
    HDBJuvet61ToJuvet70::ConvertDatabase(inner);
    HObject* customize = inner->GetObject("Customize");
    // "LibDetail" is switched on only where "Memo" is filled and "LibDetail" has no value yet, so
    // an explicit choice is kept. The object is fetched after the older steps because they may
    // have created it.
    if (customize != nullptr && !customize->GetValue("Memo").IsEmpty() &&
        customize->GetValue("LibDetail").IsEmpty()) {
        customize->SetString("LibDetail", "on");
    }
    StampVersion(inner);
    TouchTime(inner);
}

void HDBJuvet70ToJuvet80::ConvertEntry(HObject* entry) {
    if (!NeedsStep(HDBApplication::GetRoot(), 8.0)) return;
    HDBJuvet61ToJuvet70::ConvertEntry(entry);
}

// Adds no change of its own to the root beyond the stamp, which is needed so that the older steps
// are not entered again.
void HDBJuvet70ToJuvet80::ConvertSystem(HObject* dbRoot) {
    if (!NeedsStep(dbRoot, 8.0)) return;
    HDBJuvet61ToJuvet70::ConvertSystem(dbRoot);
    StampVersion(dbRoot);
}
