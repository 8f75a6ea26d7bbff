/*
 * Turns a submitted column form into stored per-user list settings. The two list setters fetch the
 * login user's view objects and pass each column through one copy path, which reads the form value
 * and writes it even when it is empty. Item columns take the same path, with form names built from
 * the definitions' object IDs. The last two functions write single values straight to the personal
 * address object.
 */
#include "QorinObject/Address/HAddressViews.h"

#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HPersonalAddress.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"

namespace {

// The result refers into the request or to the shared empty value, so a missing name and an empty
// one look alike to callers.
const HValue& Value(HProperties& request, const char* name) {
    HProperty* item = request.Find(name, nullptr);
    return item == nullptr ? HValue::Empty : item->value;
}

void Copy(HObject* view, const char* name, HProperties& request, const char* formName) {
    view->SetValue(name, HValue(Value(request, formName)));
}

// Every item definition of the kind: the view's item := the form value
// named by the format and the definition's object ID.
void CopyItems(HObject* view, int32_t kind, HProperties& request, const char* format) {
    // A list that does not answer as a collection gives a null iterator below, and nothing is
    // copied.
    auto* list = static_cast<HCollection*>(GetAddressItemList(kind)->QueryType(HTYPE_COLLECTION));
    HRecord* record = RequireRecord(view);
    for (HIterator* it = list == nullptr ? nullptr : list->GetIterator();
         it != nullptr && it->HasNext();) {
        HObject* definition = it->GetNext();
        if (definition == nullptr) continue;
        HString name;
        // With format "C%d", definition 12 reads the form value "C12" but is stored under the bare
        // ID 12.
        name.Format(format, static_cast<int>(definition->GetOID()));
        record->SetItem(definition->GetOID(), HValue(Value(request, name.GetText())));
    }
}

}  // namespace

void SetAddressListViews(HProperties& request) {
    const HValue& available = Value(request, "Available");
    // Without this the user columns are skipped altogether, because copying an absent value would
    // overwrite the stored choice.
    const bool withUser = !available.IsEmpty() && HStrCmpNoCase(available.GetText(), "Report") == 0;
    HObject* view = GetPersonalView();
    HObject* companyView = GetPersonalCompanyView();
    // The person list uses prefixed form names here and for "Tel", since plain "Yomi" and "Tel"
    // carry the company list's columns.
    Copy(view, "Yomi", request, "PersonYomi");
    Copy(view, "CompanySign", request, "CompanySign");
    // A form value of 1 stores 0.
    view->SetValue("CompanyName", HValue(Value(request, "CompanyName").GetInt() == 0 ? 1 : 0));
    for (const char* name : {"CompanyYomi", "CompanySection", "CompanyZip", "CompanyAddress",
                             "CompanyMap", "CompanyRoute", "CompanyTel", "CompanyFax",
                             "CompanyURL"}) {
        Copy(view, name, request, name);
    }
    if (withUser) Copy(view, "CompanyUser", request, "CompanyUser");
    for (const char* name :
         {"Yomi", "Sign", "Section", "Zip", "Address", "Map", "Route", "Tel", "Fax", "URL"}) {
        Copy(companyView, name, request, name);
    }
    if (withUser) Copy(companyView, "User", request, "User");
    Copy(companyView, "Member", request, "Member");
    CopyItems(view, 0, request, "%d");
    // The same definitions as the line before; the "C" keeps the two lists' choices apart within
    // one form.
    CopyItems(companyView, 0, request, "C%d");
    Copy(companyView, "QID", request, "QID");
    Copy(view, "Post", request, "Post");
    Copy(view, "Tel", request, "PersonTel");
    for (const char* name : {"Mail", "Image", "Memo"}) Copy(view, name, request, name);
    CopyItems(view, 1, request, "%d");
    Copy(view, "GID", request, "GID");
}

void SetUserListView(HProperties& request) {
    HObject* view = GetPersonalUserView();
    Copy(view, "Yomi", request, "UYomi");
    Copy(view, "Mail", request, "UMail");
    Copy(view, "URL", request, "UURL");
    Copy(view, "Tel", request, "UTel");
    CopyItems(view, 2, request, "U%d");
}

HObject* SetPersonalAddressValue(const char* name, int32_t value) {
    HObject* settings = GetPersonalAddress();
    // A null or empty name stores nothing, which lets a caller just fetch the object.
    if (name != nullptr && *name != '\0') settings->SetValue(name, HValue(value));
    return settings;
}

void SetPersonalAddressArgument(const HValue& value) {
    GetPersonalAddress()->SetValue("Argument", value);
}
