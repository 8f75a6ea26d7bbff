#include "QorinObject/Address/HAddressRemoval.h"

#include <vector>

#include "QorinObject/Address/HAddressAccess.h"
#include "QorinObject/Address/HAddressCompany.h"
#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HStringMap.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"

namespace {

constexpr int32_t kTimeLimit = 180;
constexpr size_t kBatch = 101;

int32_t Now() {
    const auto& clock = AddressRemovalHooks().clock;
    return clock ? clock() : HGetCurrentTime();
}

bool IsCommandLine() {
    HServer* server = HServerContext::Instance().GetServer();
    return server == nullptr || server->IsCommandLine();
}

// Emptying a book deletes cards of every user: a request needs an
// administrator or a manager of the book.
void CheckManager(uint32_t bookID) {
    if (IsCommandLine() || GetGeneralSystem()->IsAdministrator()) return;
    if (CanManageBook(bookID) == 0) throw HQorinException(__FILE__, __LINE__, 15103);
}

HObject* FindBook(uint32_t bookID) { return AsCollection(GetAddressBooks())->Lookup(bookID); }

// The IDs of the cards the scope removes, in the source's order. Collecting
// first keeps the work linear: a walk that restarted at the head after each
// batch would step over every kept (private) card again and again.
std::vector<uint32_t> Collect(int32_t scope, bool persons) {
    std::vector<uint32_t> ids;
    HCollection* source = nullptr;
    if (scope > 0) {
        HTarget* book = AsTarget(FindBook(static_cast<uint32_t>(scope)));
        if (book == nullptr) return ids;
        source = AsCollection(book->GetRelationOfKind(persons ? "Persons" : "Companies", 2));
    } else {
        source = AsCollection(persons ? GetPersonCards() : GetAddressCards());
    }
    for (HIterator* it = source == nullptr ? nullptr : source->GetIterator();
         it != nullptr && it->HasNext();) {
        HObject* card = it->GetNext();
        if (card == nullptr) continue;
        if (scope <= 0 && persons && !card->GetValue("Private").IsEmpty()) continue;
        if (scope == 0) {
            HTarget* target = AsTarget(card);
            if (target != nullptr && target->GetRelation("Book") != nullptr) continue;
        }
        ids.push_back(card->GetOID());
    }
    return ids;
}

// Removes the scope's persons or companies in batches; true when the
// deadline stopped it.
bool RemoveCards(int32_t scope, bool persons, int32_t deadline) {
    const std::vector<uint32_t> ids = Collect(scope, persons);
    size_t next = 0;
    while (next < ids.size()) {
        HObject* set = persons ? GetPersonCards() : GetAddressCards();
        HCollection* cards = AsCollection(set);
        std::vector<uint32_t> batch;
        bool stopped = false;
        while (next < ids.size() && batch.size() < kBatch) {
            const uint32_t id = ids[next++];
            if (HObject* card = cards->Lookup(id)) {
                if (persons) {
                    RemovePersonLinks(card);
                } else {
                    RemoveCompanyLinks(card);
                }
                batch.push_back(id);
            }
            if (Now() > deadline) {
                stopped = true;
                break;
            }
        }
        for (uint32_t id : batch) cards->RemoveByOID(id);
        HDatabase* database = static_cast<HPersist*>(set->QueryType(HTYPE_PERSIST))->GetDatabase();
        if (!database->CommitAndReload(0)) throw HServerException(403);
        if (AddressRemovalHooks().afterCommit) AddressRemovalHooks().afterCommit();
        if (stopped || Now() > deadline) return true;
    }
    return false;
}

// The company name index and the sign index lose their last entries with
// the last cards. A map emptied entry by entry keeps its root, and an index
// that had grown a level would keep an inner node without children for
// good; emptied as a whole, the map lets its root go.
void FreeEmptiedIndexes() {
    for (HObject* index : {GetCompanyNameIndex(), GetSignIndex()}) {
        auto* map = dynamic_cast<HStringMap*>(index);
        if (map != nullptr && map->LoadRoot() && map->GetRoot()->GetLevel() > 0 &&
            map->GetRoot()->GetItemCount() == 0) {
            map->RemoveAll();
        }
    }
}

// Sets the acting user for a scope and back to 0 on every way out.
class ActingUser {
public:
    explicit ActingUser(uint32_t userID) { SetAddressActingUser(userID); }
    ~ActingUser() { SetAddressActingUser(0); }
    ActingUser(const ActingUser&) = delete;
    ActingUser& operator=(const ActingUser&) = delete;
};

// The first card of the user's private index, 0 when it is empty. Nothing
// is created: a user without private cards leaves the address database
// untouched (it may be open for reading only).
uint32_t FirstPrivateCard(uint32_t userID) {
    HObject* users = GetAddressRoot()->GetObject("Users");
    auto* map = users == nullptr ? nullptr : static_cast<HMap*>(users->QueryType(HTYPE_MAP));
    HObject* data = map == nullptr ? nullptr : map->Lookup(HValue(static_cast<int32_t>(userID)));
    HTarget* target = AsTarget(data);
    auto* index = target == nullptr
                      ? nullptr
                      : dynamic_cast<HAddressStringRelation*>(target->GetRelationOfKind("PersonIndex", 4));
    if (index == nullptr) return 0;
    index->SetValue("CanIterate", HValue(1));
    index->GetIterator();
    if (!index->HasNext()) return 0;
    HObject* card = index->GetNext();
    return card == nullptr ? 0 : card->GetOID();
}

}  // namespace

HAddressRemovalHooks& AddressRemovalHooks() {
    static HAddressRemovalHooks hooks;
    return hooks;
}

int32_t DeleteAllCards(int32_t scope) {
    if (scope < -1) return 0;
    CheckManager(scope > 0 ? static_cast<uint32_t>(scope) : 0);
    const int32_t deadline = Now() + kTimeLimit;
    if (RemoveCards(scope, true, deadline)) return 1;
    if (RemoveCards(scope, false, deadline)) return 1;
    if (scope == -1) {
        GetSignSettings()->SetValue("Max", HValue(0));
        FreeEmptiedIndexes();
    }
    return 0;
}

int32_t RemoveUserAddressCards(uint32_t userID) {
    if (userID == 0) {
        HTarget* user = GetGeneralSystem()->GetLoginUser();
        userID = user == nullptr ? 0 : user->GetOID();
    }
    ActingUser acting(userID);
    uint32_t previous = 0;
    for (;;) {
        const uint32_t id = FirstPrivateCard(userID);
        // An entry whose card cannot be deleted would come first again and
        // again: the removal ends rather than loop for ever.
        if (id == 0 || id == previous) break;
        previous = id;
        if (AddressRemovalHooks().beforeUserCardDelete) AddressRemovalHooks().beforeUserCardDelete(id);
        DeletePerson(id);
    }
    return 1;
}

void DeleteAllPrivateCards() {
    if (!IsCommandLine() && !GetGeneralSystem()->IsAdministrator()) throw HServerException(10104);
    HCollection* cards = AsCollection(GetPersonCards());
    // The IDs first: removing members from the set being walked would
    // invalidate the walk.
    std::vector<uint32_t> ids;
    for (HIterator* it = cards->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* card = it->GetNext();
        if (card != nullptr && !card->GetValue("Private").IsEmpty()) ids.push_back(card->GetOID());
    }
    for (uint32_t id : ids) {
        if (HObject* card = cards->Lookup(id)) {
            RemovePersonLinks(card);
            cards->RemoveByOID(id);
        }
    }
}

int32_t DeleteAddressBook(uint32_t bookID) {
    if (bookID == 0) throw HQorinException(__FILE__, __LINE__, 15120);
    if (DeleteAllCards(static_cast<int32_t>(bookID)) != 0) return 1;
    AsCollection(GetAddressBooks())->RemoveByOID(bookID);
    return 0;
}
