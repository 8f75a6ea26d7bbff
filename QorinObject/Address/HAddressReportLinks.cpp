#include "QorinObject/Address/HAddressReportLinks.h"

#include "QorinObject/Address/HAddressStore.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HContainerList.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "server/HObjectPath.h"

namespace {

// The company card of that ID in the company card set, or null.
HObject* FindCompanyCard(uint32_t cardID) {
    HCollection* cards = AsCollection(GetAddressCards());
    return cards == nullptr ? nullptr : cards->Lookup(cardID);
}

HContainerList* ReportList(HObject* card) {
    auto* list = dynamic_cast<HContainerList*>(
        GetOrCreateChild(card, "Reports", HTYPE_COLLECTION, "AddressDateList"));
    if (list == nullptr) throw HServerException(501);
    return list;
}

// The card's report list when it has one; look-ups never create it.
HContainerList* ExistingReportList(HObject* card) {
    HObject* reports = card->GetObject("Reports");
    if (reports == nullptr) return nullptr;
    auto* list = dynamic_cast<HContainerList*>(reports);
    if (list == nullptr) throw HServerException(501);
    return list;
}

// The first link of the report from the head of the list, or null. The
// walk goes over the stored entries, whatever walk direction the list was
// last given.
HObject* FirstLink(HContainerList* list, uint32_t reportID) {
    HDatabase* database = list->GetDatabase();
    if (database == nullptr) return nullptr;
    HPtrList& entries = list->GetItems().GetList();
    for (HPosition pos = entries.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HCollectionItem*>(entries.GetNext(pos));
        HPersist* link = database->Load(item->oid);
        if (link != nullptr && link->GetValue("RID").GetDWord() == reportID) return link;
    }
    return nullptr;
}

}  // namespace

int32_t AddAddressReportLink(uint32_t cardID, const HDate& date, uint32_t reportID) {
    if (date.year == -32768 || date.month < 1 || date.month > 12 || !date.IsValid()) {
        throw HServerException(10401);
    }
    HObject* card = FindCompanyCard(cardID);
    if (card == nullptr) return 0;
    HContainerList* list = ReportList(card);
    HObject* link = NewObjectOfClass("Object", list);
    link->SetValue("RID", HValue(static_cast<int32_t>(reportID)));
    link->SetValue("SetDate", HValue(date));
    return list->Add(link);
}

int32_t RemoveAddressReportLink(uint32_t cardID, uint32_t reportID) {
    HObject* card = FindCompanyCard(cardID);
    if (card == nullptr) return 0;
    HContainerList* list = ExistingReportList(card);
    HObject* link = list == nullptr ? nullptr : FirstLink(list, reportID);
    return link == nullptr ? 0 : list->RemoveByOID(link->GetOID());
}

HObject* FindAddressReportLink(uint32_t cardID, uint32_t reportID) {
    HObject* card = FindCompanyCard(cardID);
    HContainerList* list = card == nullptr ? nullptr : ExistingReportList(card);
    return list == nullptr ? nullptr : FirstLink(list, reportID);
}
