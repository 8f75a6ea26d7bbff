/*
 * Carries items from form definitions into requests, fills their values from the web request, and
 * copies whole requests with their items and route. NewWorkItemFromFormItem makes an item from a
 * definition, and with an owner also reads its value; SetItemValuesFromRequest later rewrites the
 * values of items that already exist. CopyWorkContent goes through CopyWorkItem for each item and
 * through CopyRoute for the steps. The value "IID" ties a request's item to its form item, and the
 * value lookups search by it. With submit set, missing or malformed input raises an error; without
 * it, as for a draft, incomplete values are accepted.
 */
#include "QorinObject/WorkFlow/HWorkFlowItems.h"

#include <cstdlib>

#include "QorinObject/WorkFlow/HWorkFlowCalc.h"
#include "QorinObject/WorkFlow/HWorkFlowException.h"
#include "QorinObject/WorkFlow/HWorkFlowFiles.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/HWorkFlowWork.h"
#include "QorinObject/WorkFlow/internal/HWorkFlowSupport.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "script/HScriptNames.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"

using namespace workflow_detail;

namespace {

// Copied for every item type, by NewWorkItemFromFormItem as well as CopyWorkItem; what belongs to
// a single type is handled in their switches.
const char* const kCommonValues[] = {"Name", "Comment", "Necessary", "Follow", "Separator",
                                     "Default"};

// Builds the name of an item's request field. The ID is written unsigned, so a large one does not
// turn into a negative number that matches no field.
HString IDText(uint32_t id) {
    HString text;
    text.Format("%u", id);
    return text;
}

// Gives the names of a file field's companions: for item 12 these are "File12" and "FC12".
HString Prefixed(const char* prefix, const HString& number) {
    HString name(prefix);
    name += number;
    return name;
}

void CopyValues(HObject* destination, HObject* source, std::initializer_list<const char*> names) {
    for (const char* name : names) CopyValue(destination, source, name);
}

// An empty value removes the old one instead of being stored.
void SetOrRemove(HObject* object, const char* name, const HValue& value) {
    if (value.GetType() == HValue::TYPE_EMPTY) {
        object->RemoveValue(name);
    } else {
        const HValue copy(value);
        object->SetValue(name, copy);
    }
}

// The destination's value list of that name, made when missing, emptied and
// given the source list's values in order.
void ReplaceList(HObject* destination, HObject* source, const char* name) {
    HVector* target = AsVector(GetOrCreateChild(destination, name, HTYPE_VECTOR, "Items"));
    target->RemoveAll();
    HVector* from = AsVector(source->GetObject(name));
    // A source without the list still leaves the destination with an empty one, since that was
    // made and emptied above.
    if (from == nullptr) return;
    const int32_t count = from->GetCount();
    for (int32_t i = 0; i < count; ++i) target->Add(HValue(from->GetAt(i)));
}

// A number from a value: integers and reals as they are, an integer or
// decimal text converted; false for anything else.
bool ToNumber(HValue& value) {
    // Converts in place, so a caller that needs the original must pass a copy, as
    // NewWorkItemFromFormItem does.
    const int32_t type = value.GetType();
    if (type == HValue::TYPE_INT || type == HValue::TYPE_REAL) return true;
    if (type != HValue::TYPE_STRING) return false;
    const char* text = value.GetText();
    if (HIsIntegerText(text, -1)) {
        value.SetInt(static_cast<int32_t>(std::strtol(text, nullptr, 10)));
        return true;
    }
    return value.ConvertToReal() != 0;
}

// The valid date the page holds under the name, or the unset date.
HDate PageDate(const HString& name) {
    const HValue* value = ResolveScriptName(name.GetText(), nullptr);
    if (value == nullptr) return HDate();
    const int32_t type = value->GetType();
    // Text is not parsed as a date here: it counts as no date, which on submit leads to 10401.
    if (type != HValue::TYPE_DATE && type != HValue::TYPE_DATETIME) return HDate();
    const HDate date = value->GetDate();
    return date.IsValid() ? date : HDate();
}

HObject* FindItemByIID(HObject* owner, uint32_t formItemID) {
    HObject* items = owner->GetObject("Items");
    if (items == nullptr) return nullptr;
    // "IID" is stored as a signed integer, so the ID gets the same cast before the comparison.
    return FindEarlierItemByValue(items, "IID", HValue(static_cast<int32_t>(formItemID)), 0);
}

// Answers a copy of the value, or an empty value both when the item is missing and when it was
// never filled.
HValue ItemValueOf(HObject* owner, uint32_t formItemID) {
    HObject* item = FindItemByIID(owner, formItemID);
    return item == nullptr ? HValue() : HValue(item->GetValue("Value"));
}

// The File item of a new request item: an upload under the form item's
// number, else a file of the request "WID" or the saved draft reused.
void FillFileItem(HObject* item, const HString& number, HCGIArgs& args, HObject* owner,
                  uint32_t draftID) {
    if (!ArgumentValue(args, number.GetText()).IsEmpty()) {
        HFileItem* upload = GetMultiPart().Find(number.GetText(), nullptr);
        // A field that was sent but has no upload part ends here without a value; the stored file
        // is not tried in its place.
        if (upload == nullptr) return;
        item->SetInt("Value", static_cast<int32_t>(AddUploadedFile(owner, upload)->GetOID()));
        return;
    }
    const HValue& fileID = ArgumentValue(args, Prefixed("File", number).GetText());
    const HValue& clear = ArgumentValue(args, Prefixed("FC", number).GetText());
    // "File" plus the number names a stored file to take over, and any value under "FC" plus the
    // number calls that off, leaving the item without a file.
    if (fileID.IsEmpty() || !clear.IsEmpty()) return;
    const HValue& workID = ArgumentValue(args, "WID");
    HObject* source = nullptr;
    // A request named by "WID" goes before the draft. Its file is copied only after the user's
    // right to read that request was tested, since the ID comes from the web request.
    if (!workID.IsEmpty()) {
        source = GetWorkByOID(workID.GetDWord());
        RequireReadableWork(source);
    } else if (draftID != 0) {
        source = GetChildByOID(GetDraftWorks(), draftID, HTYPE_TARGET);
    }
    if (source == nullptr) return;
    HObject* record = CopyAttachedFile(owner, source, fileID.GetDWord());
    // The item points to the new record made for the owner, not to the file ID that was sent,
    // which belongs to the source.
    item->SetInt("Value", static_cast<int32_t>(record->GetOID()));
}

void FillCalculation(HObject* item, HObject* formItem, bool withOwner) {
    CopyValues(item, formItem, {"Hidden", "Unit", "Decimal", "Pos", "Right"});
    // An item in a request gets only these five values; the calculation type and operands are
    // copied only from definition to definition.
    if (withOwner) return;
    CopyValue(item, formItem, "CalcType");
    if (Is(formItem->GetValue("CalcType").GetText(), "Operation")) {
        CopyValue(item, formItem, "Operator");
        // Each side takes either the constant or the item reference, never both. The reference
        // still holds the source form's ID, which CopyWorkFlowForm remaps afterwards.
        CopyValue(item, formItem,
                  formItem->GetValue("Operand1").IsEmpty() ? "Number1" : "Operand1");
        CopyValue(item, formItem,
                  formItem->GetValue("Operand2").IsEmpty() ? "Number2" : "Operand2");
        return;
    }
    ReplaceList(item, formItem, "SumTerms");
}

// A missing user list counts as an unknown user.
bool UserExists(uint32_t userID) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    return users != nullptr && users->Lookup(userID) != nullptr;
}

HObject* NewMember(HObject* list) {
    HObject* member = NewObjectOfClass("Object", list);
    if (AsCollection(list)->Add(member) == 0) throw HServerException(502);
    return member;
}

// Adds the source's steps behind any the destination already has; nothing is emptied first.
void CopyRoute(HObject* destination, HObject* source) {
    HCollection* steps = AsCollection(GetRouteSteps(source, nullptr));
    HObject* targetSteps = GetRouteSteps(destination, "List");
    WalkCollection(steps, [&](HObject* step) {
        HObject* copy = NewMember(targetSteps);
        CopyValues(copy, step, {"Name", "TID"});
        // The mark is carried over only as the integer 1. Any other number, or a text "1", leaves
        // the copied step without "Decision".
        if (step->GetValue("Decision").GetInt() == 1 &&
            step->GetValue("Decision").GetType() == HValue::TYPE_INT) {
            copy->SetInt("Decision", 1);
        }
        CopyValue(copy, step, "ParallelType");
        HObject* members = GetOrCreateChild(copy, "Members", HTYPE_COLLECTION, "List");
        HCollection* sourceMembers = AsCollection(step->GetObject("Members"));
        if (sourceMembers != nullptr && sourceMembers->GetCount() > 0) {
            WalkCollection(sourceMembers, [&](HObject* member) {
                HObject* entry = NewMember(members);
                CopyValues(entry, member, {"UID", "User"});
                return true;
            });
            return true;
        }
        const HValue& preset = step->GetValue("Default");
        // A step without members may name a preset at step level. A preset of 0 is kept as it is,
        // while a user ID such as 17 is kept only if that user still exists; otherwise the copy's
        // member list stays empty.
        if (!preset.IsEmpty() && (preset.GetInt() == 0 || UserExists(preset.GetDWord()))) {
            HObject* entry = NewMember(members);
            entry->SetValue("Default", HValue(preset));
        }
        return true;
    });
}

}  // namespace

// The draft is searched for only in the list GetDraftWorks answers, so an ID from elsewhere is not
// found.
HValue GetDraftWorkItemValue(uint32_t formItemID, uint32_t draftID) {
    RequireLoginUserID();
    HObject* draft = GetChildByOID(GetDraftWorks(), draftID, HTYPE_TARGET);
    return ItemValueOf(draft, formItemID);
}

HValue GetWorkItemValue(uint32_t formItemID, uint32_t workID) {
    RequireLoginUserID();
    HObject* work = GetWorkByOID(workID);
    // The right to read is tested before the value is fetched, so a refused user learns nothing
    // about the item.
    RequireReadableWork(work);
    return ItemValueOf(work, formItemID);
}

int32_t NewWorkItemFromFormItem(HObject* item, HObject* formItem, HCGIArgs& args, HObject* owner,
                                int32_t submit, uint32_t draftID) {
    const HValue type(formItem->GetValue("Type"));
    const int32_t kind = GetItemKind(type.GetText());
    // An unknown type is refused before anything is written to the new item.
    if (kind == kItemUnknown) throw HServerException(10201);
    item->SetValue("Type", type);
    for (const char* name : kCommonValues) CopyValue(item, formItem, name);
    // The request field is named after the form item's ID because the new item is not yet known to
    // the page. SetItemValuesFromRequest, working on existing items, uses the item's own ID
    // instead.
    const HString number = IDText(formItem->GetOID());
    const HValue& argument = ArgumentValue(args, number.GetText());
    const bool withOwner = owner != nullptr;
    switch (kind) {
        case kItemString:
            CopyValue(item, formItem, "Size");
            if (withOwner) SetOrRemove(item, "Value", argument);
            break;
        case kItemText:
            CopyValues(item, formItem, {"Cols", "Rows"});
            if (withOwner) SetOrRemove(item, "Value", argument);
            break;
        case kItemDate:
            CopyValue(item, formItem, "Current");
            if (withOwner) {
                // The date comes from the page scope, not from the arguments. Without a valid one
                // a draft simply gets no "Value", while a submit fails even when the item is not
                // marked necessary.
                const HDate date = PageDate(number);
                if (date.IsValid()) {
                    item->SetDate("Value", date);
                } else if (submit != 0) {
                    throw HServerException(10401);
                }
            }
            break;
        case kItemBoolean:
            if (withOwner) SetOrRemove(item, "Value", argument);
            break;
        case kItemRadio:
        case kItemSelect:
            ReplaceList(item, formItem, "Items");
            if (withOwner) {
                SetOrRemove(item, "Value", argument);
                // Find tells a missing "Default" argument from an empty one: a missing one keeps
                // the default copied from the form item, an empty one removes it.
                if (kind == kItemSelect && args.Find("Default", nullptr) != nullptr) {
                    SetOrRemove(item, "Default", ArgumentValue(args, "Default"));
                }
            }
            break;
        case kItemFile:
            if (withOwner) FillFileItem(item, number, args, owner, draftID);
            break;
        case kItemNumber:
            CopyValues(item, formItem, {"Size", "Unit", "Pos", "Right"});
            if (withOwner) {
                SetOrRemove(item, "Value", argument);
                // The conversion runs on a copy and serves only as a test; the item keeps the
                // value as it was sent.
                HValue converted(argument);
                if (submit != 0 && !argument.IsEmpty() && !ToNumber(converted)) {
                    throw HWorkFlowException(kWorkFlowNotANumber);
                }
            }
            break;
        case kItemCalculation:
            FillCalculation(item, formItem, withOwner);
            break;
        default:
            break;
    }
    if (withOwner) {
        item->SetInt("IID", static_cast<int32_t>(formItem->GetOID()));
        // This has to follow the switch, because only then is "Value" filled for every type, files
        // included.
        if (submit != 0 && item->GetValue("Necessary").GetInt() != 0 &&
            item->GetValue("Value").IsEmpty()) {
            throw HServerException(10204);
        }
    }
    // CopyWorkFlowForm uses the kind to decide which items are remapped and which enter its ID
    // map.
    return kind;
}

void SetItemValuesFromRequest(HObject* work, int32_t submit, HCGIArgs& args) {
    HCollection* items = AsCollection(work->GetObject("Items"));
    // A value under "Submit2" lifts only the test for necessary items; the date and number tests
    // still apply on submit.
    const bool skipRequired = !ArgumentValue(args, "Submit2").IsEmpty();
    WalkCollection(items, [&](HObject* item) {
        const int32_t kind = GetItemKind(item->GetValue("Type").GetText());
        if (kind == kItemUnknown) throw HServerException(10201);
        const HString number = IDText(item->GetOID());
        bool checkRequired = true;
        if (kind == kItemDate) {
            const HDate date = PageDate(number);
            if (date.IsValid()) {
                // Without a valid date a draft keeps the date stored earlier, since neither branch
                // below removes it.
                item->SetDate("Value", date);
            } else if (submit != 0) {
                throw HServerException(10401);
            } else {
                checkRequired = false;
            }
        } else if (kind == kItemFile) {
            HFileItem* upload = GetMultiPart().Find(number.GetText(), nullptr);
            if (upload != nullptr) {
                // A new upload goes before the clear mark. With neither of them the item keeps the
                // file it has.
                item->SetInt("Value", static_cast<int32_t>(AddUploadedFile(work, upload)->GetOID()));
            } else if (!ArgumentValue(args, Prefixed("FC", number).GetText()).IsEmpty()) {
                RemoveAttachedFile(work, item->GetValue("Value").GetDWord());
                item->RemoveValue("Value");
            }
        } else {
            // A copy is taken because ToNumber changes it: on submit the text "12" of a Number
            // item is stored as the integer 12, while a draft keeps the text. A field missing from
            // the request removes the stored value.
            HValue value(ArgumentValue(args, number.GetText()));
            if (submit != 0 && kind == kItemNumber && !value.IsEmpty() && !ToNumber(value)) {
                throw HWorkFlowException(kWorkFlowNotANumber);
            }
            SetOrRemove(item, "Value", value);
        }
        // The test runs item by item within the walk, so items ahead of a failing one already hold
        // their new values when 10204 is raised.
        if (submit != 0 && checkRequired && !skipRequired &&
            item->GetValue("Necessary").GetInt() != 0 && item->GetValue("Value").IsEmpty()) {
            throw HServerException(10204);
        }
        return true;
    });
}

// Adds copies of the source's items to the destination, with the route on demand. The
// destination's own items are not removed, so it is expected to start empty.
void CopyWorkContent(HObject* destination, HObject* source, int32_t withRoute) {
    HCollection* items = AsCollection(GetOrCreateChild(source, "Items", HTYPE_COLLECTION, "List"));
    HObject* targetItems = GetOrCreateChild(destination, "Items", HTYPE_COLLECTION, "List");
    WalkCollection(items, [&](HObject* item) {
        HObject* copy = NewMember(targetItems);
        CopyWorkItem(copy, item, destination, source);
        return true;
    });
    if (withRoute != 0) CopyRoute(destination, source);
    // "TimeStamp" and "Version" get the same moment, and neither is taken from the source.
    const int32_t now = RequestTime();
    destination->SetTimeStamp("TimeStamp", now);
    CopyValues(destination, source, {"Name", "UID", "User", "Subject", "FID", "FileItem"});
    destination->SetTimeStamp("Version", now);
}

int32_t CopyWorkItem(HObject* item, HObject* sourceItem, HObject* destination, HObject* source) {
    CopyValue(item, sourceItem, "Type");
    for (const char* name : kCommonValues) CopyValue(item, sourceItem, name);
    // An unknown type raises nothing here, unlike in NewWorkItemFromFormItem: the common values
    // and "IID" are copied and the kind is handed back.
    const int32_t kind = GetItemKind(sourceItem->GetValue("Type").GetText());
    switch (kind) {
        case kItemString:
            CopyValue(item, sourceItem, "Size");
            break;
        case kItemText:
            CopyValues(item, sourceItem, {"Cols", "Rows"});
            break;
        case kItemDate:
            CopyValue(item, sourceItem, "Current");
            break;
        case kItemRadio:
        case kItemSelect:
            ReplaceList(item, sourceItem, "Items");
            break;
        case kItemNumber:
            CopyValues(item, sourceItem, {"Size", "Unit", "Pos", "Right"});
            break;
        case kItemCalculation:
            CopyValues(item, sourceItem, {"Hidden", "Unit", "Decimal", "Pos", "Right"});
            break;
        default:
            break;
    }
    // The range test relies on the numeric order of the kinds from String to Calculation; a kind
    // placed outside it would be copied without its value.
    if (kind >= kItemString && kind != kItemFile && kind <= kItemCalculation) {
        CopyValue(item, sourceItem, "Value");
        if (kind == kItemSelect) CopyValue(item, sourceItem, "Default");
    } else if (kind == kItemFile) {
        const uint32_t recordID = sourceItem->GetValue("Value").GetDWord();
        HCollection* files = AsCollection(source->GetObject("Files"));
        // A file is taken along only if its record is really among the source's "Files"; otherwise
        // the new item stays without a value. The ID is read anew from the answered record.
        if (recordID != 0 && files != nullptr && files->ContainsOID(recordID)) {
            HObject* record = MoveAttachedFile(destination, source, recordID);
            item->SetInt("Value", static_cast<int32_t>(record->GetOID()));
        }
    }
    // Keeps the tie to the form item, so that lookups by form item also find the value in the
    // copy.
    CopyValue(item, sourceItem, "IID");
    return kind;
}
