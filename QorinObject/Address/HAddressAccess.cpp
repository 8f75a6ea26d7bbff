/*
 * Decides whether a user may read, change or manage an address book or reach a person card, and
 * stores the settings those decisions rest on. Level checks read the book's "Access" object;
 * management checks look at "Authorize" first and then at either "Access" or the "Managers" list.
 * A person card is judged by its private owner, or through its "Book" relation by the level check
 * of that book. Both setters run the rights check before they change those settings, because the
 * values they write are the ones the check reads.
 */
#include "QorinObject/Address/HAddressAccess.h"

#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressStore.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HAccess.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

// The member of "Books", or null.
HObject* FindBook(uint32_t bookID) {
    HCollection* books = AsCollection(GetAddressBooks());
    return books == nullptr ? nullptr : books->Lookup(bookID);
}

// The access record denies the level to the user. A record that is no
// HAccess answers by its computed value for the login user.
bool Denies(HObject* access, int32_t level, uint32_t userID) {
    if (access == nullptr) return false;
    if (auto* record = dynamic_cast<HAccess*>(access)) return record->IsDenied(level, userID);
    // Each limit is inclusive, and a level between two steps takes the higher one: 10 asks
    // "DenyRead", 11 and 20 ask "DenyWrite", 30 asks "DenyCreate", 31 and 100 ask "DenyFull".
    const char* name = level <= 10 ? "DenyRead" : level <= 20 ? "DenyWrite"
                                              : level <= 30 ? "DenyCreate"
                                                            : "DenyFull";
    return access->GetValue(name).GetInt() != 0;
}

bool DeniesFull(HObject* book) {
    HObject* access = book->GetObject("Access");
    return access != nullptr && access->GetValue("DenyFull").GetInt() != 0;
}

// The "Managers" list holds the login user's ID.
bool IsManager(HObject* book) {
    HVector* managers = AsVector(book->GetObject("Managers"));
    const uint32_t login = LoginUserID();
    // A login ID of 0 is no manager even if the list holds a 0. The ID is compared as an integer
    // value, the form in which StoreManagers writes the list.
    return managers != nullptr && login != 0 &&
           managers->Contains(HValue(static_cast<int32_t>(login)));
}

bool Manages(HObject* book) {
    // Any value in "Authorize" switches to the list, whatever its number; from then on full rights
    // under "Access" no longer make a user a manager.
    if (book->GetValue("Authorize").IsEmpty()) return !DeniesFull(book);
    return IsManager(book);
}

// A request changing a book's rights needs an administrator or a manager
// of the book; the command line is never denied.
void RequireManager(uint32_t bookID) {
    HServer* server = HServerContext::Instance().GetServer();
    if (server == nullptr || server->IsCommandLine()) return;
    if (GetGeneralSystem()->IsAdministrator() || CanManageBook(bookID)) return;
    throw HQorinException(__FILE__, __LINE__, 15103);
}

// An integer user ID from a request value: an integer, or a text of digits.
bool ManagerID(const HValue& value, int32_t& id) {
    if (value.GetType() == HValue::TYPE_INT) {
        id = value.GetInt();
        return true;
    }
    if (!HIsDigits(value.GetText())) return false;
    id = value.GetInt();
    return true;
}

void StoreManagers(uint32_t bookID, int32_t flag, HProperties& request) {
    HObject* book = GetAddressBook(bookID);
    HObject* list = GetOrCreateChild(book, "Managers", 3, "Items");
    HVector* managers = AsVector(list);
    // The list is emptied before the flag is looked at, so flag 0 also forgets the old managers.
    // With the flag set, request values 7, "7" and "abc" leave the single integer 7: the second is
    // a duplicate and the third is not all digits.
    managers->RemoveAll();
    if (flag == 0) {
        book->SetValue("Authorize", HValue::Empty);
        return;
    }
    book->SetValue("Authorize", HValue(1));
    for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = request.GetNext(pos);
        if (item->name.CompareNoCase("Managers", -1) != 0) continue;
        int32_t id = 0;
        if (!ManagerID(item->value, id)) continue;
        const HValue value(id);
        if (!managers->Contains(value)) managers->Add(value);
    }
}

}  // namespace

int32_t IsBookReadable(uint32_t bookID, uint32_t userID) {
    // The main book is judged by the root's own "Access" here, while IsBookLevelAllowed lets book
    // 0 pass without reading it.
    HObject* book = bookID == 0 ? GetAddressRoot() : FindBook(bookID);
    if (book == nullptr) return 0;
    return Denies(book->GetObject("Access"), 10, userID) ? 0 : 1;
}

int32_t IsBookLevelAllowed(uint32_t bookID, int32_t level, uint32_t userID) {
    if (bookID == 0) return 1;
    HObject* book = FindBook(bookID);
    if (book == nullptr) throw HQorinException(__FILE__, __LINE__, 15120);
    return Denies(book->GetObject("Access"), level, userID) ? 0 : 1;
}

int32_t IsBookWritable(uint32_t bookID) { return DeniesFull(GetBookObject(bookID)) ? 0 : 1; }

void CheckBookWritable(uint32_t bookID) {
    if (bookID == 0) return;
    // Looked up first so that a missing book raises 15120; IsBookWritable alone would raise
    // GetBookObject's 501.
    if (FindBook(bookID) == nullptr) throw HQorinException(__FILE__, __LINE__, 15120);
    if (!IsBookWritable(bookID)) throw HQorinException(__FILE__, __LINE__, 15122);
}

int32_t CanManageBook(uint32_t bookID) { return Manages(GetAddressBook(bookID)) ? 1 : 0; }

int32_t CanManageAnyBook() {
    HObject* root = GetAddressRoot();
    // An empty "Authorize" on the root settles the answer before "Access" is read, so this can be
    // 1 where CanManageBook(0) is 0 because full rights are denied.
    if (root->GetValue("Authorize").IsEmpty()) return 1;
    if (IsManager(root)) return 1;
    HCollection* books = AsCollection(GetAddressBooks());
    for (HIterator* it = books->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* book = it->GetNext();
        if (book != nullptr && Manages(book)) return 1;
    }
    return 0;
}

int32_t CanAccessPersonCard(uint32_t cardID, int32_t level, uint32_t userID, int32_t mode) {
    HObject* card = AsCollection(GetPersonCards())->Lookup(cardID);
    if (card == nullptr) return 0;
    const uint32_t user = userID != 0 ? userID : LoginUserID();
    const bool isPrivate = card->GetValue("Private").GetDWord() == 1;
    // The test for user 0 keeps a private card without a "UID" from matching when there is no
    // user.
    if ((mode == 1 || mode == 3) && isPrivate && user != 0 &&
        card->GetValue("UID").GetDWord() == user) {
        return 1;
    }
    if (mode != 2 && mode != 3) return 0;
    auto* target = static_cast<HTarget*>(card->QueryType(HTYPE_TARGET));
    HObject* book = target == nullptr ? nullptr : target->GetRelation("Book");
    // A card in a book follows the book's rights even when it is private. Without a book the level
    // plays no part: in mode 3 a private card with "UID" 5 answers 1 to user 5 above and 0 to user
    // 6 below.
    if (book != nullptr) return IsBookLevelAllowed(book->GetOID(), level, userID);
    return isPrivate ? 0 : 1;
}

void SetBookManagers(uint32_t bookID, int32_t flag, HProperties& request) {
    RequireManager(bookID);
    StoreManagers(bookID, flag, request);
}

void SetBookAccess(uint32_t bookID, int32_t flag, HProperties& request) {
    if (bookID != 0) {
        HObject* book = FindBook(bookID);
        if (book == nullptr) throw HQorinException(__FILE__, __LINE__, 15120);
        // Must come before SetAccessFromArgs: while "Authorize" is empty, the check reads the very
        // access record that call rebuilds.
        RequireManager(bookID);
        SetAccessFromArgs(book, nullptr, &request);
    } else {
        RequireManager(bookID);
    }
    StoreManagers(bookID, flag, request);
}

void AddUserIDsOfMember(HObject* list, uint32_t id) {
    HVector* ids = AsVector(list);
    if (ids == nullptr || id == 0) return;
    auto add = [ids](uint32_t user) {
        const HValue value(static_cast<int32_t>(user));
        if (!ids->Contains(value)) ids->Add(value);
    };
    HGeneralSystem* system = GetGeneralSystem();
    HCollection* groups = AsCollection(system->GetObject("Groups"));
    HObject* group = groups == nullptr ? nullptr : groups->Lookup(id);
    if (group != nullptr) {
        auto* target = static_cast<HTarget*>(group->QueryType(HTYPE_TARGET));
        HCollection* users =
            target == nullptr ? nullptr : AsCollection(target->GetRelationOfKind("Users", 3));
        for (HIterator* it = users == nullptr ? nullptr : users->GetIterator();
             it != nullptr && it->HasNext();) {
            HObject* user = it->GetNext();
            if (user != nullptr) add(user->GetOID());
        }
        // An ID found among the groups is never tried as a user, even when the group has no users
        // to add.
        return;
    }
    HCollection* users = AsCollection(system->GetObject("Users"));
    if (users != nullptr && users->ContainsOID(id)) add(id);
}

// Both output values are left untouched for a missing card or one without a book, and readable is
// never set to 1, so the caller must preset them, as FindCardForDBApplication does with 0 and 1.
HObject* GetLinkedCompanyCard(uint32_t cardID, uint32_t& bookID, int32_t& readable) {
    HObject* card = AsCollection(GetAddressCards())->Lookup(cardID);
    if (card == nullptr) return nullptr;
    auto* target = static_cast<HTarget*>(card->QueryType(HTYPE_TARGET));
    HObject* book = target == nullptr ? nullptr : target->GetRelation("Book");
    if (book == nullptr) return card;
    bookID = book->GetOID();
    HObject* access = book->GetObject("Access");
    if (access != nullptr && access->GetValue("DenyRead").GetInt() != 0) readable = 0;
    return card;
}
