/*
 * Creates and renames the further address books and puts person and company cards into them. A new
 * book joins the root's "Books" before its name and stamps are written. Renaming and adding cards
 * find the book by its ID and fail when it is missing. Both kinds of card take the same path and
 * differ only in the name of the list they join.
 */
#include "QorinObject/Address/HAddressBooks.h"

#include "QorinObject/Address/HAddressStore.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

namespace {

// The login user's ID and name into the two stamp values; nothing without
// a login user.
void StampUser(HObject* book, const char* idName, const char* userName) {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) return;
    book->SetValue(idName, HValue(static_cast<int32_t>(user->GetOID())));
    book->SetValue(userName, HValue(user->GetValue("Name")));
}

HValue RequestTime() {
    HValue time;
    time.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    return time;
}

void AddCardToBook(uint32_t bookID, HObject* card, const char* listName) {
    HObject* book = GetBookObject(bookID);
    // The list is made on first use, with "Book" as its back link, so that SetRelation below finds
    // the list it names.
    GetOrCreateRelation(book, listName, 2, "Book", "Relation");
    auto* target = card == nullptr ? nullptr : static_cast<HTarget*>(card->QueryType(HTYPE_TARGET));
    if (target == nullptr || !target->SetRelation("Book", book, listName, 1)) {
        throw HServerException(502);
    }
}

}  // namespace

HObject* GetBookObject(uint32_t bookID) { return GetChildByOID(GetAddressBooks(), bookID, 2); }

void CreateAddressBook(const HValue& name) {
    HObject* books = GetAddressBooks();
    HObject* book = NewObjectOfClass("Object", books);
    auto* collection = static_cast<HCollection*>(books->QueryType(HTYPE_COLLECTION));
    if (collection == nullptr || !collection->Add(book)) throw HServerException(502);
    book->SetValue("Name", name);
    StampUser(book, "UID", "Creator");
    StampUser(book, "MID", "Modifier");
    // One value serves both stamps, so a new book has equal "CTime" and "MTime"; a rename moves
    // only "MTime".
    const HValue now = RequestTime();
    book->SetValue("CTime", now);
    book->SetValue("MTime", now);
}

void RenameAddressBook(uint32_t bookID, const HValue& name) {
    if (bookID == 0) throw HQorinException(__FILE__, __LINE__, 15120);
    HObject* book = GetBookObject(bookID);
    book->SetValue("Name", name);
    // Without a login user the earlier "MID" and "Modifier" stay, while "MTime" still changes.
    StampUser(book, "MID", "Modifier");
    book->SetValue("MTime", RequestTime());
}

void AddPersonToBook(uint32_t bookID, HObject* person) { AddCardToBook(bookID, person, "Persons"); }

void AddCompanyToBook(uint32_t bookID, HObject* company) {
    AddCardToBook(bookID, company, "Companies");
}
