#include "QorinObject/Address/HAddressCompanyList.h"

#include "QorinObject/Address/HAddressItem.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HObjectRegister.h"

static HObjectRegister<HAddressCompanyList> s_registerCompanyList("AddressCompanyList");
static HObjectRegister<HAddressPersonList> s_registerPersonList("AddressPersonList");
static HObjectRegister<HAddressDateList> s_registerDateList("AddressDateList");

namespace {

// The position of the first member that goes after the new one (null: the
// end). goesAfter(member) sees each loadable member in list order.
template <class GoesAfter>
HPosition FindPlace(HContainerList& list, HDatabase* database, GoesAfter goesAfter) {
    HPtrList& entries = list.GetItems().GetList();
    for (HPosition pos = entries.GetHeadPosition(); pos != nullptr;) {
        HPosition here = pos;
        auto* item = static_cast<HCollectionItem*>(entries.GetNext(pos));
        HPersist* member = database == nullptr ? nullptr : database->Load(item->oid);
        if (member != nullptr && goesAfter(member)) return here;
    }
    return nullptr;
}

// The object's "SetDate" as a date, or false when it is unset or invalid (a
// date-time or time stamp gives its date).
bool SetDateOf(HObject* object, HDate& date) {
    date = object->GetValue("SetDate").GetDate();
    return date.IsValid();
}

}  // namespace

// ---- HAddressCompanyList ----

HAddressCompanyList::HAddressCompanyList(HDatabase* database) : HRelationList(database) {}

HAddressCompanyList::~HAddressCompanyList() = default;

const char* HAddressCompanyList::GetClassName() { return "AddressCompanyList"; }

int32_t HAddressCompanyList::Add(HObject* object) {
    if (object == nullptr) return 0;
    const HValue key = object->GetValue("CompanyKey");
    if (key.IsEmpty()) return 0;
    HPosition place = FindPlace(*this, GetDatabase(), [&](HPersist* member) {
        const HValue& other = member->GetValue("CompanyKey");
        return !other.IsEmpty() && other.Compare(key) > 0;
    });
    return InsertBefore(place, object);
}

// ---- HAddressPersonList ----

HAddressPersonList::HAddressPersonList(HDatabase* database) : HRelationList(database) {}

HAddressPersonList::~HAddressPersonList() = default;

const char* HAddressPersonList::GetClassName() { return "AddressPersonList"; }

int32_t HAddressPersonList::Add(HObject* object) {
    if (object == nullptr) return 0;
    const HString key = object->GetValue("Key").GetText();
    if (key.IsEmpty()) return 0;
    HPosition place = FindPlace(*this, GetDatabase(), [&](HPersist* member) {
        const HString other = member->GetValue("Key").GetText();
        return !other.IsEmpty() && CompareAddressKeys(other.GetText(), key.GetText()) > 0;
    });
    return InsertBefore(place, object);
}

// ---- HAddressDateList ----

HAddressDateList::HAddressDateList(HDatabase* database) : HContainerList(database) {}

HAddressDateList::~HAddressDateList() = default;

const char* HAddressDateList::GetClassName() { return "AddressDateList"; }

int32_t HAddressDateList::Add(HObject* object) {
    HDate date;
    if (object == nullptr || !SetDateOf(object, date)) return 0;
    // Newest first; the newest addition goes before members of its date.
    HPosition place = FindPlace(*this, GetDatabase(), [&](HPersist* member) {
        HDate other;
        return SetDateOf(member, other) && other.Compare(date) <= 0;
    });
    return InsertBefore(place, object);
}
