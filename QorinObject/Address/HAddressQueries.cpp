/*
 * Stores the saved searches of an address book, each with a name, an OR flag, a list of conditions
 * and, when limited, the members who may use it. Requests arrive as numbered fields, which
 * ReadConditions turns into checked Condition values before WriteFields or WriteConditions touches
 * the stored object. A bad name, operand or hidden value therefore leaves an existing search as it
 * was and creates no new one. The functions that take a book ID ask for the manager right first;
 * those that take a query object do not.
 */
#include "QorinObject/Address/HAddressQueries.h"

#include <vector>

#include "QorinObject/Address/HAddressAccess.h"
#include "QorinObject/Address/HAddressStore.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HSearch.h"
#include "server/HFieldParsers.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

// One condition as it will be stored.
struct Condition {
    // The card value's name as text, or an ID of another type; the type decides whether the hidden
    // name test applies.
    HValue iid;
    HValue expr;
    HValue text;
};

// A request may change the book's searches when the login user manages the
// book; the command line is never denied.
void RequireManager(uint32_t bookID) {
    HServer* server = HServerContext::Instance().GetServer();
    if (server == nullptr || server->IsCommandLine()) return;
    if (!CanManageBook(bookID)) throw HQorinException(__FILE__, __LINE__, 15103);
}

void CheckName(const HValue& name) {
    if (HMbsIsBlank(name.GetText())) throw HServerException(10204);
}

// The request value "<stem><index>", or the shared empty value.
const HValue& RequestValue(HProperties& request, const char* stem, int32_t index) {
    // With stem "IID" and index 2 this looks up "IID2".
    HString name;
    name.Format("%s%d", stem, static_cast<int>(index));
    HProperty* item = request.Find(name.GetText(), nullptr);
    return item == nullptr ? HValue::Empty : item->value;
}

// A card value's name that is hidden, also behind the "Company" and
// "Person" prefixes through which a search reaches the linked cards.
bool NamesHiddenValue(const HValue& iid) {
    // Only a text can name a value, so other types pass. One prefix is cut at most: "CompanyMemo"
    // is tested as "CompanyMemo" and as "Memo". The full name is tested too, because a hidden name
    // may itself begin with such a prefix.
    if (iid.GetType() != HValue::TYPE_STRING) return false;
    const char* name = iid.GetText();
    if (HStrNCmpNoCase(name, "Company", 7) == 0)
        name += 7;
    else if (HStrNCmpNoCase(name, "Person", 6) == 0)
        name += 6;
    return HIsHiddenValueName(iid.GetText()) || HIsHiddenValueName(name);
}

bool IsStampName(const HValue& iid) {
    const char* text = iid.GetText();
    return HStrCmpNoCase(text, "CTime") == 0 || HStrCmpNoCase(text, "MTime") == 0;
}

// Makes the value a text whatever type it came with, so that text comparisons get a text operand.
HValue StringOf(const HValue& value) {
    HValue out;
    out.SetCString(value.GetText());
    return out;
}

// A date and a time: the time stamp of that local time; a date: the date;
// else 15104.
HValue DateOperand(const HValue& text) {
    const HString source(text.GetText());
    HDateTime dateTime;
    // Date with time is tried first, and the plain date only when that fails. A plain date does
    // not go through HMakeTime and so is not bound to the range of the 32-bit stamps.
    if (ParseDateTimeText(source, dateTime)) {
        int32_t stamp = 0;
        if (!HMakeTime(stamp, dateTime.date.year, dateTime.date.month, dateTime.date.day,
                       dateTime.time.hour, dateTime.time.minute, dateTime.time.second)) {
            // A date and time the 32-bit stamps cannot hold.
            throw HQorinException(__FILE__, __LINE__, 15104);
        }
        HValue out;
        out.SetTimeStamp(stamp);
        return out;
    }
    HDate date;
    if (ParseDateText(source, date)) return HValue(date);
    throw HQorinException(__FILE__, __LINE__, 15104);
}

// The condition code decides the operand's type: 1 and 2 take text, 3 to 6 take text or, for
// "CTime" and "MTime", a date, and 7 to 10 take a number. Code 3 on "MTime" thus needs a readable
// date, while on another name the same text is kept as it is.
HValue Operand(const HValue& iid, int32_t code, const HValue& text) {
    if (code == 1 || code == 2) return StringOf(text);
    if (code >= 3 && code <= 6) return IsStampName(iid) ? DateOperand(text) : StringOf(text);
    if (code >= 7 && code <= 10) {
        HValue out;
        HValue::ToComparable(text, out);
        // A text that does not convert to a whole or real number is refused here rather than
        // stored.
        if (out.GetType() != HValue::TYPE_INT && out.GetType() != HValue::TYPE_REAL) {
            throw HQorinException(__FILE__, __LINE__, 15104);
        }
        return out;
    }
    // Any other code keeps the operand as it was given.
    return text;
}

// Every condition of the request, checked.
std::vector<Condition> ReadConditions(int32_t count, HProperties& request) {
    std::vector<Condition> conditions;
    // Conditions beyond the limit are dropped without an error. A count of zero or less gives an
    // empty list.
    if (count > kMaxQueryConditions) count = kMaxQueryConditions;
    for (int32_t i = 0; i < count; ++i) {
        Condition condition;
        condition.iid = RequestValue(request, "IID", i);
        condition.expr = RequestValue(request, "Expr", i);
        // The search reads a text IID as a card value's name: hidden
        // values stay out of reach of a request.
        if (NamesHiddenValue(condition.iid)) throw HServerException(10103);
        condition.text =
            Operand(condition.iid, condition.expr.GetInt(), RequestValue(request, "Text", i));
        conditions.push_back(condition);
    }
    return conditions;
}

void WriteConditions(HObject* query, int32_t orFlag, const std::vector<Condition>& conditions) {
    query->SetValue("OR", HValue(orFlag));
    HObject* list = GetOrCreateChild(query, "Conditions", HTYPE_COLLECTION, "List");
    HCollection* collection = RequireCollection(list);
    // The list is reused between changes, so the old conditions must go or they would stay beside
    // the new ones.
    collection->RemoveAll();
    for (const Condition& condition : conditions) {
        HObject* object = NewObjectOfClass("Object", list);
        if (!collection->Add(object)) throw HServerException(502);
        object->SetValue("IID", condition.iid);
        object->SetValue("Expr", condition.expr);
        object->SetValue("Text", condition.text);
    }
}

void WriteFields(HObject* query, const HValue& name, int32_t orFlag,
                 const std::vector<Condition>& conditions, int32_t limited, HProperties& request) {
    query->SetValue("Name", StringOf(name));
    WriteConditions(query, orFlag, conditions);
    auto* users = static_cast<HVector*>(
        GetOrCreateChild(query, "Users", HTYPE_VECTOR, "Items")->QueryType(HTYPE_VECTOR));
    // Emptied in both cases: a search that is no longer limited also forgets its members.
    users->RemoveAll();
    if (limited == 0) {
        query->SetValue("Limited", HValue::Empty);
        return;
    }
    query->SetValue("Limited", HValue(1));
    // "Member" may occur several times, so the whole request is walked instead of using Find,
    // which answers one item. Members 3, 5 and 3 are stored as 3 and 5.
    for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = request.GetNext(pos);
        if (item->name.CompareNoCase("Member", -1) != 0) continue;
        if (!users->Contains(item->value)) users->Add(item->value);
    }
}

}  // namespace

uint32_t AddAddressQuery(uint32_t bookID, const HValue& name, int32_t orFlag, int32_t count,
                         int32_t limited, HProperties& request) {
    RequireManager(bookID);
    CheckName(name);
    // Read before the query object is made, so a refused condition adds nothing to the book.
    const std::vector<Condition> conditions = ReadConditions(count, request);
    HObject* queries = GetAddressQueries(bookID);
    HObject* query = NewObjectOfClass("Object", queries);
    if (!RequireCollection(queries)->Add(query)) throw HServerException(502);
    SetCreator(query, nullptr);
    SetModifier(query, nullptr);
    WriteFields(query, name, orFlag, conditions, limited, request);
    return query->GetOID();
}

void ModifyAddressQuery(uint32_t bookID, uint32_t queryID, const HValue& name, int32_t orFlag,
                        int32_t count, int32_t limited, HProperties& request) {
    RequireManager(bookID);
    // The ID is looked up among this book's searches only, so the ID of another book's search
    // raises 501.
    HObject* query = RequireCollection(GetAddressQueries(bookID))->Lookup(queryID);
    if (query == nullptr) throw HServerException(501);
    CheckName(name);
    const std::vector<Condition> conditions = ReadConditions(count, request);
    SetModifier(query, nullptr);
    WriteFields(query, name, orFlag, conditions, limited, request);
}

int32_t RemoveAddressQuery(uint32_t bookID, uint32_t queryID) {
    RequireManager(bookID);
    return RequireCollection(GetAddressQueries(bookID))->RemoveByOID(queryID);
}

// The caller must settle who may change the query. The conditions are an argument of WriteFields
// and so are checked in full before it writes.
void SetQueryFields(HObject* query, const HValue& name, int32_t orFlag, int32_t count,
                    int32_t limited, HProperties& request) {
    CheckName(name);
    WriteFields(query, name, orFlag, ReadConditions(count, request), limited, request);
}

// Replaces only the OR flag and the conditions; name, members and "Limited" stay.
void SetQueryConditions(HObject* query, int32_t orFlag, int32_t count, HProperties& request) {
    WriteConditions(query, orFlag, ReadConditions(count, request));
}
