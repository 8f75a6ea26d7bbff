#include "QorinObject/Address/HAddressDraftCards.h"

#include "QorinObject/Address/HAddressAccess.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressCardFields.h"
#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressDrafts.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "QorinObject/Address/HPersonalAddress.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "system/HQorinException.h"

namespace {

uint32_t BookIDOf(HObject* card) {
    HObject* book = RequireTarget(card)->GetRelation("Book");
    return book == nullptr ? 0 : book->GetOID();
}

// The draft's sign decides: numbering only when it is empty and signs are
// not typed by hand. (Testing the form's "CompanySign" here would number a
// card whose draft carries a typed sign, or store a sign nobody checked.)
bool DraftNumbered(HObject* draft) {
    return draft->GetValue("Sign").IsEmpty() && GetSignSettings()->GetValue("Manual").IsEmpty();
}

void CheckCompanyDraft(HObject* draft, HProperties& request) {
    CheckCompanyValues(draft, request);
    const HValue sign(draft->GetValue("Sign"));
    CheckNewCompanySign(DraftNumbered(draft), sign);
}

// The store steps of CreateCompanyFromDraft and CopyCompanyIntoBook, for
// callers that have run their checks already.
HObject* StoreCompanyFromDraft(uint32_t bookID, HProperties& request) {
    HObject* draft = GetCompanyDraft();
    const HValue sign(draft->GetValue("Sign"));
    const bool numbered = DraftNumbered(draft);

    HObject* card = NewCompanyCard();
    CopyCompanyFields(card, draft, request);
    IndexNewCompany(card);
    SetNewCompanySign(card, numbered, sign);
    if (bookID != 0) AddCompanyToBook(bookID, card);
    BeginCompanyDraft(0);
    return card;
}

HObject* StoreCompanyCopy(uint32_t bookID, HObject* source, HProperties& request) {
    HObject* card = NewCompanyCard();
    CopyCompanyValues(card, source, request);
    // The source is a stored card, not a draft: its files are copied (a move
    // from the personal area would find no file there).
    CopyCardFiles(card, source, 0);
    IndexNewCompany(card);
    AssignNextSign(card, GetSignIndex(), GetSignSettings());
    if (bookID != 0) AddCompanyToBook(bookID, card);
    return card;
}

}  // namespace

uint32_t CreatePersonFromDraft(uint32_t bookID, HProperties& request, int32_t noCompany) {
    CheckBookWritable(bookID);
    HObject* draft = GetPersonDraft();
    const bool isPrivate = !draft->GetValue("Private").IsEmpty();
    if (bookID != 0 && isPrivate) throw HQorinException(__FILE__, __LINE__, 15123);
    // Everything that can refuse is asked before the first card is made.
    CheckPersonValues(draft);
    HObject* company = nullptr;
    bool copyCompany = false;
    if (noCompany == 0) {
        if (draft->GetValue("CompanyID").IsEmpty()) {
            CheckCompanyDraft(GetCompanyDraft(), request);
        } else {
            company = GetCompanyCard(draft->GetValue("CompanyID").GetDWord());
            copyCompany = BookIDOf(company) != bookID;
            if (copyCompany) CheckCompanyValues(company, request);
        }
    }

    HObject* card = NewPersonCard();
    CopyPersonFields(card, draft);
    IndexNewPerson(card, bookID, isPrivate);
    if (noCompany == 0) {
        if (company == nullptr) {
            company = StoreCompanyFromDraft(bookID, request);
        } else if (copyCompany) {
            company = StoreCompanyCopy(bookID, company, request);
        }
    }
    LinkNewPersonToCompany(card, company);
    BeginPersonDraft(0);
    return card->GetOID();
}

HObject* CreateCompanyFromDraft(uint32_t bookID, HProperties& request) {
    CheckBookWritable(bookID);
    CheckCompanyDraft(GetCompanyDraft(), request);
    return StoreCompanyFromDraft(bookID, request);
}

HObject* CopyCompanyIntoBook(uint32_t bookID, HObject* source, HProperties& request) {
    CheckBookWritable(bookID);
    CheckCompanyValues(source, request);
    return StoreCompanyCopy(bookID, source, request);
}
