#include "QorinObject/Address/HAddressStore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QorinObject/Address/HAddressCompany.h"
#include "QorinObject/Address/HAddressCompanyList.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "QorinObject/Mail/HMailAddress.h"
#include "VESKTools/HException.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "odb/HChangeCount.h"
#include "odb/HCollection.h"
#include "odb/HContainerList.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"

namespace {

HAddressStringRelation* AsKeyIndex(HObject* object) {
    auto* index = dynamic_cast<HAddressStringRelation*>(object);
    if (index == nullptr) throw HServerException(501);
    return index;
}

HValue StringValue(const HString& text) {
    HValue value;
    value.SetString(text);
    return value;
}

HObject* KeyIndex(uint32_t bookID, const char* name, const char* backName) {
    return GetOrCreateRelation(GetAddressBook(bookID), name, 4, backName, "AddressStringRelation");
}

// The data files of the card's "Files", deleted once the card's removal is
// in the file: the store deletes them after the COMMIT that carries it (a
// bulk removal commits batch by batch, long before the request's file
// actions run). A store that cannot tie the two gets them queued for the
// request's commit.
void QueueFileDeletions(HObject* card) {
    HCollection* files = AsCollection(card->GetObject("Files"));
    if (files == nullptr) return;
    auto* persist = static_cast<HPersist*>(card->QueryType(HTYPE_PERSIST));
    HDatabase* database = persist != nullptr ? persist->GetDatabase() : nullptr;
    HServerFileActions& actions = GetGeneralSystem()->GetFileActions();
    HIterator* it = files->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* file = it->GetNext();
        if (file == nullptr || file->GetOID() == 0) continue;
        HDataPath path;
        if (!path.SetWithIDs("Address", static_cast<int32_t>(file->GetOID()), 0)) continue;
        if (database != nullptr && database->DeleteWithObject(card->GetOID(), path.GetText())) {
            continue;
        }
        actions.Delete(path.GetText());
    }
}

// The sign index's card for exactly this text, or null.
HObject* LookupSign(HMap* signs, const std::string& key) {
    HValue value;
    value.SetChars(key.data(), static_cast<int32_t>(key.size()));
    return signs->Lookup(value);
}

// The children the settings scopes found, by parent, name and the kind
// GetOrCreateChild checked (kPlainLookup: GetObject, null answers too).
// Each parent is the system object or a stored object whose (database, ID)
// is watched: a child added, replaced or removed there marks it changed.
//
// They are kept from one operation to the next, and checked when an
// outermost scope opens, since between operations anything may happen:
// a change naming a watched parent or no single object (a database dropped
// its objects) drops them all; so does a stored parent or child that its
// database no longer answers for its ID (unloaded, removed), or a system
// parent that is no longer the run's system or answers another child.
// Within an operation only the changes are followed: the operations unload
// no settings object.
constexpr int32_t kPlainLookup = -1;

struct KeptChild {
    HObject* parent;
    std::string name;  // a copy: callers may pass a passing buffer
    int32_t kind;
    HObject* child;
};

// A stored object the kept children name (as parent or child); a parent
// is also watched for changes.
struct KeptObject {
    HDatabase* database;
    uint32_t oid;
    HPersist* object;
    bool parent;
};

// A slot of the table that finds a kept child by parent, kind and the
// address of the caller's name (callers pass literals, so one name text
// mostly comes at one address); a name at another address is found by
// its text and gets a slot of its own.
struct KeptSlot {
    HObject* parent = nullptr;
    const char* name = nullptr;
    int32_t kind = 0;
    uint32_t index = 0;
    uint32_t stamp = 0;  // the table's stamp when filled; older: empty
};

constexpr size_t kKeptSlots = 256;  // a power of two
constexpr size_t kMaxKeptSlotsUsed = kKeptSlots / 2;
// Past this many children nothing more is kept (the settings objects of
// one address root are far fewer).
constexpr size_t kMaxKeptChildren = 96;

// The stored object behind object with an ID in a database, or null.
HPersist* StoredWithID(HObject* object) {
    auto* persist = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    if (persist == nullptr || persist->GetOID() == 0 || persist->GetDatabase() == nullptr) {
        return nullptr;
    }
    return persist;
}

// The accessors whose whole path from the run's system is kept, and their
// last answer: valid while nothing was dropped since (the same stamp) and
// the run's system is the same.
enum KeptPath {
    kRootPath,
    kCompanyPath,
    kPersonPath,
    kCompanyItemsPath,
    kPersonItemsPath,
    kCompanyCardsPath,
    kPersonCardsPath,
    kMailsPath,
    kKeptPaths
};

struct KeptStep {
    const char* name;
    int32_t kind;
    const char* className;
};

struct KeptAnswer {
    uint32_t stamp = 0;
    HObject* system = nullptr;
    HObject* child = nullptr;
};

struct KeptSettings {
    int depth = 0;
    bool on = true;
    uint64_t seen = 0;
    std::vector<KeptChild> children;
    std::vector<KeptObject> objects;
    std::vector<std::pair<HDatabase*, uint32_t>> parents;  // watched
    std::vector<uint32_t> systemChildren;  // indexes of children of the system
    KeptAnswer answers[kKeptPaths];
    std::vector<KeptSlot> slots = std::vector<KeptSlot>(kKeptSlots);
    uint32_t stamp = 1;
    size_t slotsUsed = 0;

    void Drop() {
        children.clear();
        objects.clear();
        parents.clear();
        systemChildren.clear();
        if (++stamp == 0) {
            // The stamp wrapped: every slot is emptied for real.
            std::fill(slots.begin(), slots.end(), KeptSlot());
            std::fill(std::begin(answers), std::end(answers), KeptAnswer());
            stamp = 1;
        }
        slotsUsed = 0;
    }

    KeptObject* Kept(HDatabase* database, uint32_t oid) {
        for (KeptObject& kept : objects) {
            if (kept.database == database && kept.oid == oid) return &kept;
        }
        return nullptr;
    }

    bool Watches(HDatabase* database, uint32_t oid) const {
        for (const auto& [parentDatabase, parentOID] : parents) {
            if (parentOID == oid && parentDatabase == database) return true;
        }
        return false;
    }

    // Drops everything once a change since the last look names a watched
    // parent or no single object (a database dropped its objects: every
    // kept pointer may be gone). A change of a kept child (a card added to
    // "Cards") leaves its place in the parent as it was.
    void CatchUp() {
        const uint64_t now = odb_changes::GetCount();
        if (now == seen) return;
        for (uint64_t n = seen + 1; n <= now && !children.empty(); ++n) {
            HDatabase* database = nullptr;
            uint32_t oid = 0;
            if (!odb_changes::GetChange(n, &database, &oid) || Watches(database, oid)) {
                Drop();
                break;
            }
        }
        seen = now;
    }

    // At the start of an operation: whatever the time since the last one
    // changed, unloaded or replaced drops everything.
    void Check() {
        CatchUp();
        for (const KeptObject& kept : objects) {
            if (kept.database->Load(kept.oid) != kept.object) {
                Drop();
                return;
            }
        }
        HObject* system = HSystem::FindSystem();
        for (uint32_t index : systemChildren) {
            const KeptChild& kept = children[index];
            // Asked again: the system answers the root of a database it
            // may have opened anew.
            if (kept.parent != system || system->GetObject(kept.name.c_str()) != kept.child) {
                Drop();
                return;
            }
        }
    }

    static size_t SlotOf(HObject* parent, const char* name, int32_t kind) {
        uint64_t h = reinterpret_cast<uintptr_t>(parent) * 0x9E3779B97F4A7C15ull;
        h ^= reinterpret_cast<uintptr_t>(name) * 0xC2B2AE3D27D4EB4Full;
        h ^= static_cast<uint64_t>(static_cast<uint32_t>(kind)) * 0x165667B19E3779F9ull;
        return static_cast<size_t>(h >> 32) & (kKeptSlots - 1);
    }

    void AddSlot(HObject* parent, const char* name, int32_t kind, uint32_t index) {
        if (slotsUsed >= kMaxKeptSlotsUsed) return;
        size_t at = SlotOf(parent, name, kind);
        while (slots[at].stamp == stamp) at = (at + 1) & (kKeptSlots - 1);
        slots[at] = KeptSlot{parent, name, kind, index, stamp};
        ++slotsUsed;
    }

    const KeptChild* Find(HObject* parent, const char* name, int32_t kind) {
        for (size_t at = SlotOf(parent, name, kind); slots[at].stamp == stamp;
             at = (at + 1) & (kKeptSlots - 1)) {
            const KeptSlot& slot = slots[at];
            // The text is compared too: a passing buffer may hold another
            // name at an address seen before.
            if (slot.parent == parent && slot.name == name && slot.kind == kind &&
                std::strcmp(children[slot.index].name.c_str(), name) == 0) {
                return &children[slot.index];
            }
        }
        for (uint32_t i = 0; i < children.size(); ++i) {
            const KeptChild& kept = children[i];
            if (kept.parent == parent && kept.kind == kind && kept.name == name) {
                AddSlot(parent, name, kind, i);
                return &kept;
            }
        }
        return nullptr;
    }

    void KeepObject(HPersist* object, bool parent) {
        KeptObject* kept = Kept(object->GetDatabase(), object->GetOID());
        if (kept == nullptr) {
            objects.push_back(KeptObject{object->GetDatabase(), object->GetOID(), object, false});
            kept = &objects.back();
        }
        if (parent && !kept->parent) {
            kept->parent = true;
            parents.emplace_back(kept->database, kept->oid);
        }
    }

    // Keeps child when it can be checked later: a stored parent or child
    // needs an ID (a change of an object without one cannot be told from
    // another's), a parent that is not stored must be the run's system.
    void Keep(HObject* parent, const char* name, int32_t kind, HObject* child) {
        if (children.size() >= kMaxKeptChildren) return;
        HPersist* storedParent = StoredWithID(parent);
        if (storedParent == nullptr &&
            (parent != HSystem::FindSystem() || parent->QueryType(HTYPE_PERSIST) != nullptr)) {
            return;
        }
        HPersist* storedChild = nullptr;
        if (child != nullptr) {
            storedChild = StoredWithID(child);
            if (storedChild == nullptr) return;
        }
        if (storedParent != nullptr) KeepObject(storedParent, true);
        if (storedChild != nullptr) KeepObject(storedChild, false);
        children.push_back(KeptChild{parent, name, kind, child});
        const auto index = static_cast<uint32_t>(children.size() - 1);
        if (storedParent == nullptr) systemChildren.push_back(index);
        AddSlot(parent, name, kind, index);
    }
};

KeptSettings g_settingsKept;

KeptSettings& SettingsKept() { return g_settingsKept; }

// GetOrCreateChild, kept while a scope is open. Only a success is kept: a
// refusal is raised again at each call, as before.
HObject* KeptOrCreateChild(HObject* parent, const char* name, int32_t kind, const char* className) {
    KeptSettings& kept = SettingsKept();
    if (kept.depth == 0 || !kept.on || parent == nullptr) {
        return GetOrCreateChild(parent, name, kind, className);
    }
    kept.CatchUp();
    if (const KeptChild* found = kept.Find(parent, name, kind)) return found->child;
    HObject* child = GetOrCreateChild(parent, name, kind, className);
    kept.Keep(parent, name, kind, child);
    return child;
}

// The object at the end of the steps from the run's system, each step
// GetOrCreateChild; while a scope is open, the answer of a path kept whole
// is handed out again.
HObject* FollowKeptPath(KeptPath path, std::initializer_list<KeptStep> steps) {
    HObject* system = GetGeneralSystem();
    KeptSettings& kept = SettingsKept();
    if (kept.depth == 0 || !kept.on) {
        HObject* at = system;
        for (const KeptStep& step : steps) at = GetOrCreateChild(at, step.name, step.kind, step.className);
        return at;
    }
    kept.CatchUp();
    const uint32_t stamp = kept.stamp;
    KeptAnswer& answer = kept.answers[path];
    if (answer.stamp == stamp && answer.system == system) return answer.child;
    HObject* at = system;
    bool whole = true;
    for (const KeptStep& step : steps) {
        HObject* parent = at;
        at = KeptOrCreateChild(parent, step.name, step.kind, step.className);
        whole = whole && kept.Find(parent, step.name, step.kind) != nullptr;
    }
    if (whole && kept.stamp == stamp) answer = KeptAnswer{stamp, system, at};
    return at;
}

constexpr KeptStep kRootStep{"Address", 2, nullptr};
constexpr KeptStep kCompanyStep{"Company", 2, "Object"};
constexpr KeptStep kPersonStep{"Person", 2, "Object"};
constexpr KeptStep kItemsStep{"Items", 5, "List"};
constexpr KeptStep kCardsStep{"Cards", 5, "TreeSet"};

}  // namespace

HAddressSettingsScope::HAddressSettingsScope() {
    KeptSettings& kept = SettingsKept();
    if (kept.depth == 0 && kept.on) {
        try {
            kept.Check();
        } catch (const HException&) {
            // An object that no longer loads (or a system that cannot
            // answer) is not this check's to report: the operation looks
            // everything up anew and meets it where it would have.
            kept.Drop();
        }
    }
    ++kept.depth;
}

HAddressSettingsScope::~HAddressSettingsScope() { --SettingsKept().depth; }

void SetAddressSettingsKept(bool on) {
    SettingsKept().on = on;
    SettingsKept().Drop();
}

HObject* GetKeptAddressChild(HObject* parent, const char* name) {
    if (parent == nullptr) return nullptr;
    KeptSettings& kept = SettingsKept();
    if (kept.depth == 0 || !kept.on) return parent->GetObject(name);
    kept.CatchUp();
    if (const KeptChild* found = kept.Find(parent, name, kPlainLookup)) return found->child;
    HObject* child = parent->GetObject(name);
    kept.Keep(parent, name, kPlainLookup, child);
    return child;
}

HObject* GetAddressRoot() { return FollowKeptPath(kRootPath, {kRootStep}); }

HObject* GetAddressBooks() { return GetOrCreateChild(GetAddressRoot(), "Books", 5, "List"); }

HObject* GetAddressBook(uint32_t bookID) {
    if (bookID == 0) return GetAddressRoot();
    return GetChildByOID(GetAddressBooks(), bookID, 2);
}

HObject* GetCompanyRoot(uint32_t bookID) {
    if (bookID == 0) return FollowKeptPath(kCompanyPath, {kRootStep, kCompanyStep});
    return GetOrCreateChild(GetAddressBook(bookID), "Company", 2, "Object");
}

HObject* GetPersonRoot(uint32_t bookID) {
    if (bookID == 0) return FollowKeptPath(kPersonPath, {kRootStep, kPersonStep});
    return GetOrCreateChild(GetAddressBook(bookID), "Person", 2, "Object");
}

HObject* GetUserListRoot() {
    HObject* config = GetOrCreateChild(GetGeneralSystem(), "Config", 2, nullptr);
    return GetOrCreateChild(config, "UserList", 2, "Object");
}

HObject* GetAddressKindRoot(int32_t kind) {
    switch (kind) {
        case 0:
            return GetCompanyRoot();
        case 1:
            return GetPersonRoot();
        case 2:
            return GetUserListRoot();
        default:
            throw HServerException(10201);
    }
}

HObject* GetAddressItemList(int32_t kind) {
    if (kind == 0) return FollowKeptPath(kCompanyItemsPath, {kRootStep, kCompanyStep, kItemsStep});
    if (kind == 1) return FollowKeptPath(kPersonItemsPath, {kRootStep, kPersonStep, kItemsStep});
    return GetOrCreateChild(GetAddressKindRoot(kind), "Items", 5, "List");
}

HObject* GetAddressCards(uint32_t bookID) {
    if (bookID == 0) return FollowKeptPath(kCompanyCardsPath, {kRootStep, kCompanyStep, kCardsStep});
    return GetOrCreateChild(GetCompanyRoot(bookID), "Cards", 5, "TreeSet");
}

HObject* GetCompanyCard(uint32_t oid) { return GetChildByOID(GetAddressCards(), oid, 2); }

HObject* GetPersonCards(uint32_t bookID) {
    if (bookID == 0) return FollowKeptPath(kPersonCardsPath, {kRootStep, kPersonStep, kCardsStep});
    return GetOrCreateChild(GetPersonRoot(bookID), "Cards", 5, "TreeSet");
}

HObject* GetPersonCard(uint32_t oid) { return GetChildByOID(GetPersonCards(), oid, 2); }

HAddressStringRelation* GetCompanyKeyIndex(uint32_t bookID) {
    return AsKeyIndex(KeyIndex(bookID, "CompanyIndex", "AC"));
}

HAddressStringRelation* GetPersonKeyIndex(uint32_t bookID) {
    return AsKeyIndex(KeyIndex(bookID, "PersonIndex", "AP"));
}

HObject* GetSignIndex() {
    return GetOrCreateRelation(GetAddressRoot(), "SignIndex", 4, "SignIndex",
                               "AddressSignRelation");
}

HObject* GetAddressQueries(uint32_t bookID) {
    return GetOrCreateChild(GetAddressBook(bookID), "Queries", 5, "List");
}

HObject* GetUserAddressData(uint32_t bookID, uint32_t userID) {
    HObject* users = GetOrCreateChild(GetAddressBook(bookID), "Users", 7, "DWordMap");
    HMap* map = AsMap(users);
    const HValue key(static_cast<int32_t>(userID));
    HObject* data = map->Lookup(key);
    if (data != nullptr) return data;
    data = NewObjectOfClass("Object", users);
    if (!map->Add(key, data)) throw HServerException(502);
    return data;
}

HObject* GetLoginUserAddressData(uint32_t bookID) {
    return GetUserAddressData(bookID, LoginUserID());
}

HAddressStringRelation* GetUserPrivatePersonIndex(uint32_t userID) {
    return AsKeyIndex(GetOrCreateRelation(GetUserAddressData(0, userID), "PersonIndex", 4, "AUP",
                                          "AddressStringRelation"));
}

HAddressStringRelation* GetUserCompanyIndex(uint32_t bookID, uint32_t userID) {
    HString backName;
    backName.Format("%s%d", "User", static_cast<int>(userID));
    return AsKeyIndex(GetOrCreateRelation(GetUserAddressData(bookID, userID), "CompanyIndex", 4,
                                          backName.GetText(), "AddressStringRelation"));
}

HObject* GetPersonalGroups(uint32_t bookID) {
    return GetOrCreateChild(GetLoginUserAddressData(bookID), "Groups", 5, "List");
}

HObject* GetPersonalGroup(uint32_t bookID, uint32_t oid) {
    return GetChildByOID(GetPersonalGroups(bookID), oid, 2);
}

HObject* FindAddressByKey(const char* key, bool retry) {
    const std::string text = key == nullptr ? "" : key;
    try {
        HMap* signs = AsMap(GetSignIndex());
        if (signs == nullptr) return nullptr;
        if (HObject* card = LookupSign(signs, text)) return card;
        // Only an all-digit sign is retried: signs that the numbering hands
        // out are zero-padded numbers, and a key with any other character
        // was meant as typed.
        if (!retry || !HIsDigits(text.c_str())) return nullptr;
        std::string digits = text.substr(text.find_first_not_of('0') == std::string::npos
                                             ? text.size()
                                             : text.find_first_not_of('0'));
        if (digits.empty() || digits.size() > 8) return nullptr;
        while (digits.size() < 9) {
            digits.insert(digits.begin(), '0');
            if (HObject* card = LookupSign(signs, digits)) return card;
        }
    } catch (const HServerException&) {
        // No address store to look in: no card.
    }
    return nullptr;
}

HObject* GetMailAddressMap() {
    return FollowKeptPath(kMailsPath, {kRootStep, {"Mails", 7, "StringMap"}});
}

void ParseMailAddresses(const char* text, HStringList& list) {
    list.RemoveAll();
    const char* p = text == nullptr ? "" : text;
    for (;;) {
        const size_t length = std::strcspn(p, ", ");
        HString name;
        HString address;
        // Split where it lies: a copy of each piece cost as much as the split.
        SplitMailAddressChars(p, static_cast<int32_t>(length), name, address);
        if (!address.IsEmpty() && list.Find(address) == nullptr) list.AddTail(address);
        if (p[length] == '\0') break;
        p += length + 1;
    }
}

HObject* FindMailEntry(HObject* map, const char* address, uint32_t personID) {
    HMap* mails = AsMap(map);
    if (mails == nullptr || address == nullptr) return nullptr;
    HValue key;
    key.SetCString(address);
    HCollection* entries = AsCollection(mails->Lookup(key));
    if (entries == nullptr) return nullptr;
    HIterator* it = entries->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* entry = it->GetNext();
        if (entry != nullptr && entry->GetValue("PID").GetDWord() == personID) return entry;
    }
    return nullptr;
}

void ReindexPersonKey(HObject* person, const HValue& oldKey, const HValue& newKey) {
    HTarget* card = AsTarget(person);
    if (card == nullptr) throw HServerException(101);
    if (!card->GetValue("Private").IsEmpty()) {
        HAddressStringRelation* index =
            GetUserPrivatePersonIndex(card->GetValue("UID").GetDWord());
        if (!index->ChangeKey(oldKey, card->GetOID(), newKey)) throw HServerException(101);
    }
    HCollection* groups = AsCollection(card->GetRelationOfKind("AUGPs", 3));
    if (groups == nullptr || groups->IsEmpty()) return;
    std::vector<uint32_t> oids;
    HIterator* it = groups->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* group = it->GetNext();
        if (group != nullptr) oids.push_back(group->GetOID());
    }
    HDatabase* database = card->GetDatabase();
    for (uint32_t oid : oids) {
        HTarget* group = AsTarget(database->Load(oid));
        if (group == nullptr) throw HServerException(501);
        HCollection* members = AsCollection(group->GetRelationOfKind("PersonIndex", 3));
        if (members == nullptr) throw HServerException(501);
        // Out and in again: the sorted list places it under its new key.
        members->RemoveByOID(card->GetOID());
        members->Add(card);
    }
}

void RemovePersonLinks(HObject* person) {
    HTarget* card = AsTarget(person);
    if (card == nullptr) return;
    QueueFileDeletions(card);
    if (HObject* company = card->GetRelation("Company")) {
        card->RemoveRelation("Company");
        RebuildCompanyPersonSearch(company);
    }
    HStringList addresses;
    ParseMailAddresses(card->GetValue("Mail").GetText(), addresses);
    if (addresses.IsEmpty()) return;
    HObject* mails = GetMailAddressMap();
    HMap* map = AsMap(mails);
    for (HPosition pos = addresses.GetHeadPosition(); pos != nullptr;) {
        const HString& address = addresses.GetNext(pos);
        HObject* entry = FindMailEntry(mails, address.GetText(), card->GetOID());
        if (entry != nullptr) map->RemoveEntry(StringValue(address), entry->GetOID());
    }
}

void RemoveCompanyLinks(HObject* company) {
    if (company == nullptr) return;
    QueueFileDeletions(company);
    SetPersonsCompanyText(company, "\n");
}

bool SameStoredValue(const HValue& stored, const HValue& value) {
    if (stored.GetType() != value.GetType()) return false;
    switch (value.GetType()) {
        case HValue::TYPE_STRING: {
            const HBaseString& a = stored.GetString();
            const HBaseString& b = value.GetString();
            return a.GetLength() == b.GetLength() &&
                   std::memcmp(a.GetText(), b.GetText(), static_cast<size_t>(a.GetLength())) == 0;
        }
        case HValue::TYPE_INT:
        case HValue::TYPE_TIMESTAMP:
            return stored.Compare(value) == 0;
        default:
            return false;
    }
}

namespace {

// A person card that already holds the value keeps it untouched: setting
// it again would only mark the card to be written with the same bytes, and
// a company change would then rewrite every one of its persons.
void SetMemberValue(HObject* person, const char* name, const HValue& value) {
    if (typeid(*person) == typeid(HAddressPerson) &&
        SameStoredValue(static_cast<HAddressPerson*>(person)->HTarget::GetValue(name), value)) {
        return;
    }
    person->SetValue(name, value);
}

// What the last walk of a company's persons left: every member, a person
// card each, holds "SearchCompany" text and "Version" version, as the walk
// found or wrote them.
struct StampedMembers {
    uint32_t list = 0;  // the object ID of the company's person list
    int32_t count = 0;  // its entries, each walked
    HValue text;
    HValue version;
    // A change since named a member (or an object taken for one).
    bool doubtful = false;
    // The changes of the list since, and the number of the last.
    int32_t listChanges = 0;
    uint64_t lastListChange = 0;
};

bool g_stampsKept = true;

// Past these many companies or watched objects everything is dropped (an
// import of a large book keeps a few megabytes).
constexpr size_t kMaxStampedCompanies = size_t{1} << 16;
constexpr size_t kMaxWatched = size_t{1} << 20;

// The companies of one database whose members' stamps are known, and the
// objects (members and person lists) whose changes concern them. Every
// change the change count notes is looked at once, in order: one that
// names a member makes its company's stamps doubtful, one of a list is
// counted for its company, and one that names no object or is no longer
// known drops everything. Only changes change stored values (an object
// is unloaded only when it holds no change, and loads again as stored),
// so stamps that no change doubted are still what the walk left.
class StampedCompanies {
public:
    // The company's stamps after every change so far, or null.
    StampedMembers* Find(HDatabase* database, uint32_t company) {
        CatchUp();
        if (database != m_database) return nullptr;
        auto found = m_companies.find(company);
        return found == m_companies.end() ? nullptr : &found->second;
    }
    void Forget(HDatabase* database, uint32_t company) {
        if (database == m_database) m_companies.erase(company);
    }
    // Stamps for the company of database, its members and list watched
    // from the changes after the present ones.
    void Keep(HDatabase* database, uint32_t company, StampedMembers stamps,
              const std::vector<uint32_t>& members) {
        CatchUp();
        if (database != m_database || m_companies.size() >= kMaxStampedCompanies ||
            m_watched.size() + members.size() + 1 > kMaxWatched) {
            Drop();
            m_database = database;
        }
        for (uint32_t member : members) Watch(member, company);
        m_watched[stamps.list] = Watched{company, true};
        m_companies[company] = std::move(stamps);
    }
    // A member that joined the company's list, found stamped. An object
    // listed by two companies leaves the stamps of the other one doubtful:
    // its later changes are no longer counted there.
    void Watch(uint32_t member, uint32_t company) {
        const auto [at, added] = m_watched.try_emplace(member, Watched{company, false});
        if (added) return;
        if (at->second.company != company) {
            auto other = m_companies.find(at->second.company);
            if (other != m_companies.end()) other->second.doubtful = true;
        }
        at->second = Watched{company, false};
    }
    void Drop() {
        m_companies.clear();
        m_watched.clear();
        m_database = nullptr;
    }

private:
    struct Watched {
        uint32_t company;
        bool list;
    };

    void CatchUp() {
        const uint64_t now = odb_changes::GetCount();
        // With no company kept the watched objects are forgotten too: a
        // change passed over meanwhile (a database closed, another opened
        // at its address) would leave them naming objects of another time.
        if (m_companies.empty()) Drop();
        for (uint64_t n = m_seen + 1; n <= now && !m_companies.empty(); ++n) {
            HDatabase* where = nullptr;
            uint32_t oid = 0;
            if (!odb_changes::GetChange(n, &where, &oid)) {
                Drop();
                break;
            }
            if (where != m_database) continue;
            auto watched = m_watched.find(oid);
            if (watched == m_watched.end()) continue;
            auto company = m_companies.find(watched->second.company);
            if (company == m_companies.end()) continue;
            StampedMembers& stamps = company->second;
            if (watched->second.list && stamps.list == oid) {
                ++stamps.listChanges;
                stamps.lastListChange = n;
            } else {
                stamps.doubtful = true;
            }
        }
        m_seen = now;
    }

    HDatabase* m_database = nullptr;
    uint64_t m_seen = 0;
    std::unordered_map<uint32_t, StampedMembers> m_companies;
    std::unordered_map<uint32_t, Watched> m_watched;
};

StampedCompanies& Stamped() {
    static StampedCompanies stamped;
    return stamped;
}

// The stored list a company's "Persons" names, or null. The person list's
// own class is tried first: a cast through the list's bases cost some 500
// instructions at each rebuild, twice.
HContainerList* AsContainerList(HObject* persons) {
    if (persons == nullptr) return nullptr;
    if (typeid(*persons) == typeid(HAddressPersonList)) {
        return static_cast<HAddressPersonList*>(persons);
    }
    return dynamic_cast<HContainerList*>(persons);
}

bool StampedAs(HObject* person, const HValue& text, const HValue& version) {
    if (person == nullptr || typeid(*person) != typeid(HAddressPerson)) return false;
    auto* card = static_cast<HAddressPerson*>(person);
    return SameStoredValue(card->HTarget::GetValue("SearchCompany"), text) &&
           SameStoredValue(card->HTarget::GetValue("Version"), version);
}

// True when a walk of the list would find every member holding the text
// and the version and so change nothing: the last walk left them so, no
// change since named a member, and the list's one change since, if any,
// added a member that holds them too (a person row's new person, stamped
// when it was made).
bool MembersStamped(HPersist* card, HContainerList* list, const HValue& text,
                    const HValue& version) {
    StampedMembers* stamps = Stamped().Find(card->GetDatabase(), card->GetOID());
    if (stamps == nullptr || stamps->doubtful || stamps->list != list->GetOID() ||
        !SameStoredValue(stamps->version, version) || !SameStoredValue(stamps->text, text)) {
        return false;
    }
    if (stamps->listChanges == 0) return list->GetCount() == stamps->count;
    const HContainerList::Insertion& added = list->GetLastInsertion();
    if (stamps->listChanges != 1 || added.change != stamps->lastListChange || added.oid == 0 ||
        list->GetCount() != stamps->count + 1 ||
        !StampedAs(card->GetDatabase()->Load(added.oid), text, version)) {
        return false;
    }
    ++stamps->count;
    stamps->listChanges = 0;
    Stamped().Watch(added.oid, card->GetOID());
    return true;
}

}  // namespace

void SetPersonsCompanyText(HObject* company, const char* text) {
    HTarget* card = AsTarget(company);
    HObject* relation = card == nullptr ? nullptr : card->GetRelation("Persons");
    HCollection* persons = AsCollection(relation);
    if (persons == nullptr) return;
    HValue searchText;
    searchText.SetCString(text);
    HValue version;
    version.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    // Stamps are kept for a non-empty text (an empty one removes the value)
    // of a stored card and list.
    HContainerList* list = g_stampsKept ? AsContainerList(relation) : nullptr;
    HDatabase* database = card->GetDatabase();
    const bool keep = list != nullptr && !searchText.IsEmpty() && card->GetOID() != 0 &&
                      database != nullptr && list->GetOID() != 0 && list->GetDatabase() == database;
    if (keep) {
        if (MembersStamped(card, list, searchText, version)) return;
        Stamped().Forget(database, card->GetOID());
    }
    std::vector<uint32_t> members;
    bool allCards = keep;
    HIterator* it = persons->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* person = it->GetNext();
        if (person == nullptr) continue;
        if (allCards) {
            allCards = typeid(*person) == typeid(HAddressPerson);
            if (allCards) members.push_back(static_cast<HAddressPerson*>(person)->GetOID());
        }
        SetMemberValue(person, "SearchCompany", searchText);
        SetMemberValue(person, "Version", version);
    }
    // Every entry walked, each a person card of this database that now
    // holds both values.
    if (!allCards || static_cast<int32_t>(members.size()) != list->GetCount()) return;
    for (uint32_t member : members) {
        if (member == 0) return;
    }
    StampedMembers stamps;
    stamps.list = list->GetOID();
    stamps.count = list->GetCount();
    stamps.text = searchText;
    stamps.version = version;
    Stamped().Keep(database, card->GetOID(), std::move(stamps), members);
}

void SetCompanyStampsKept(bool on) {
    g_stampsKept = on;
    Stamped().Drop();
}

namespace {

// The search texts of a company being rebuilt: the public text and each
// owner's, owners in the order they first appear.
struct CompanyTexts {
    HString publicText;
    std::vector<std::pair<uint32_t, HString>> owners;
    std::unordered_map<uint32_t, size_t> ownerAt;

    HString& For(bool isPrivate, uint32_t owner) {
        if (!isPrivate) return publicText;
        // Looked up before adding: an owner seen before costs no new node.
        const auto [at, added] = ownerAt.try_emplace(owner, owners.size());
        if (added) owners.emplace_back(owner, HString());
        return owners[at->second].second;
    }
};

// The class is final: its exact type is the only one to test.
HAddressPerson* AsPersonCard(HObject* person) {
    return typeid(*person) == typeid(HAddressPerson) ? static_cast<HAddressPerson*>(person) : nullptr;
}

bool IsPrivateCard(HObject* person) { return !person->GetValue("Private").IsEmpty(); }

uint32_t OwnerOf(HObject* person) { return person->GetValue("UID").GetDWord(); }

// The walk of every person of the list, each asked for its text.
void JoinByWalk(HCollection* persons, CompanyTexts& texts) {
    // The settings are read at the first person, where each person's text
    // would read them first.
    std::optional<HPersonSearchText> searchText;
    HIterator* it = persons == nullptr ? nullptr : persons->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* person = it->GetNext();
        if (person == nullptr) continue;
        HAddressPerson* address = AsPersonCard(person);
        const bool isPrivate = IsPrivateCard(person);
        HString& text = texts.For(isPrivate, isPrivate ? OwnerOf(person) : 0);
        if (address == nullptr) {
            // A member of another class answers its stored "SearchPerson".
            text += person->GetValue("SearchPerson").GetText();
            continue;
        }
        if (!searchText) searchText.emplace();
        searchText->AppendTo(address, text);
    }
}

// The changes numbered (from, to], each naming the person card `oid` of
// `database`, that set its "SearchCompany" and nothing else: a value that
// no share reads, so the kept shares pass them over. A new person takes the
// text after the rebuild that made its share (the text set first would be
// stored even when the rebuild fails), and reading the card again at the
// next rebuild only gave the same share.
struct CompanyTextChanges {
    HDatabase* database = nullptr;
    uint32_t oid = 0;
    uint64_t from = 0;
    uint64_t to = 0;

    bool Passes(uint64_t n, HDatabase* where, uint32_t id) const {
        return n > from && n <= to && id == oid && where == database;
    }
};

bool g_companyTextKeepsShares = true;

CompanyTextChanges& PassedChanges() {
    static CompanyTextChanges passed;
    return passed;
}

// The object IDs named by the changes between two rebuilds: mostly a few
// (the company's own last write and the members changed since), asked for
// every entry when the list's entries are read again.
class ChangedIDs {
public:
    void Add(uint32_t oid) { m_ids.push_back(oid); }
    // Call once after the last Add, before the first Has.
    void Finish() {
        std::sort(m_ids.begin(), m_ids.end());
        m_ids.erase(std::unique(m_ids.begin(), m_ids.end()), m_ids.end());
    }
    bool Empty() const { return m_ids.empty(); }
    const std::vector<uint32_t>& IDs() const { return m_ids; }
    bool Has(uint32_t oid) const {
        if (m_ids.size() > kScanned) return std::binary_search(m_ids.begin(), m_ids.end(), oid);
        return std::find(m_ids.begin(), m_ids.end(), oid) != m_ids.end();
    }

private:
    static constexpr size_t kScanned = 8;
    std::vector<uint32_t> m_ids;
};

// A member's share of its company's texts, as the walk reads it.
struct PersonShare {
    // The walk passes over the entry (its object cannot be loaded).
    bool passedOver = false;
    // A member of another class, asked at every rebuild as by the walk.
    bool asked = false;
    bool isPrivate = false;
    uint32_t owner = 0;
    HString text;
};

PersonShare MakeShare(HDatabase* database, uint32_t id, const HPersonSearchText& settings);

// Two shares add the same to the same texts.
bool SameShare(const PersonShare& a, const PersonShare& b) {
    return a.passedOver == b.passedOver && a.asked == b.asked && a.isPrivate == b.isPrivate &&
           a.owner == b.owner && a.text.GetLength() == b.text.GetLength() &&
           std::memcmp(a.text.GetText(), b.text.GetText(),
                       static_cast<size_t>(a.text.GetLength())) == 0;
}

// The changes of the list itself among those since the last rebuild.
struct ListChanges {
    int count = 0;
    uint64_t last = 0;
};

// The bytes a share adds to the public text.
int PublicBytes(const PersonShare& share);

// Whether a share adds to the public text alone (no owner's text, and its
// text known without asking its member).
bool IsPublic(const PersonShare& share) {
    return !share.asked && (!share.isPrivate || share.passedOver);
}

// The shares of the members of a long person list, made from the members
// themselves and kept across rebuilds only while provably what the walk
// would read: a person card's share is a function of the settings
// (compared at every rebuild) and of the card's own stored values and
// items, which change only through a change that the change count notes
// with the card's ID. At each rebuild a share is taken over only for the
// same member in the same run of the list's entries, read again from the
// list, and only when none of the noted changes since the last rebuild
// names it; a change that names no object, or one too old to be known,
// makes every share anew. A list whose only change is the one entry it
// added takes that member's share in its place without reading its
// entries, and when no other share differs the texts are the last ones
// with that share inserted.
struct KeptShares {
    std::optional<HPersonSearchText> settings;
    // The entries at the last rebuild, in walk order, and their shares.
    std::vector<uint32_t> ids;
    std::vector<PersonShare> shares;
    bool reverse = false;
    uint64_t seen = 0;
    // The texts the last rebuild joined from these shares: the public one
    // (null when it was empty; its block is also the one the company was
    // handed) and the owners' in the order written.
    HString written;
    std::vector<std::pair<uint32_t, HString>> ownerTexts;
    // The entries' places sorted by ID, and the places of asked shares: made
    // whenever the entries are read, so that a rebuild of the same entries
    // finds the shares to make anew without passing over every entry.
    std::vector<std::pair<uint32_t, uint32_t>> places;
    std::vector<uint32_t> askedPlaces;
    // The bytes each share adds to the public text, in walk order: summed
    // where a new share goes without reaching into every share's text.
    std::vector<int32_t> publicBytes;

    void Index() {
        places.clear();
        askedPlaces.clear();
        publicBytes.clear();
        for (size_t i = 0; i < ids.size(); ++i) {
            places.emplace_back(ids[i], static_cast<uint32_t>(i));
            if (shares[i].asked) askedPlaces.push_back(static_cast<uint32_t>(i));
            publicBytes.push_back(PublicBytes(shares[i]));
        }
        std::sort(places.begin(), places.end());
    }

    // Forgets every entry and text, for shares made with settings.
    void Reset(const HPersonSearchText& with) {
        ids.clear();
        shares.clear();
        places.clear();
        askedPlaces.clear();
        publicBytes.clear();
        written.Release();
        ownerTexts.clear();
        settings = with;
    }

    // A share made anew that differs from what it was: its walk place, and
    // whether it added public bytes only, and how many, before.
    struct Remade {
        size_t place = 0;
        bool wasPublic = false;
        int bytesBefore = 0;
    };

    // The shares of the entries that changed names (but `fresh`, whose
    // share was just made), and the asked ones, made anew in the order of
    // the entries; answers how many differ from what they were (a change of
    // a value outside the search texts leaves a share as it was), the last
    // of them in `last` when given.
    size_t Remake(HDatabase* database, const ChangedIDs& changed, uint32_t fresh,
                  Remade* last = nullptr) {
        std::vector<uint32_t> at = askedPlaces;
        for (uint32_t id : changed.IDs()) {
            if (id == fresh) continue;
            auto from = std::lower_bound(places.begin(), places.end(), std::make_pair(id, 0u));
            for (; from != places.end() && from->first == id; ++from) at.push_back(from->second);
        }
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        bool askedChanged = false;
        size_t differ = 0;
        for (uint32_t i : at) {
            PersonShare share = MakeShare(database, ids[i], *settings);
            askedChanged = askedChanged || share.asked != shares[i].asked;
            if (share.asked || !SameShare(share, shares[i])) {
                ++differ;
                if (last != nullptr) *last = Remade{i, IsPublic(shares[i]), publicBytes[i]};
            }
            shares[i] = std::move(share);
            publicBytes[i] = PublicBytes(shares[i]);
        }
        if (askedChanged) Index();
        return differ;
    }

    // The IDs of database's objects that the changes since the last
    // rebuild name, and those of the list `self` counted in own; false
    // when one of those changes is not known.
    bool ChangesSince(HDatabase* database, uint32_t self, ChangedIDs& changed, ListChanges& own) {
        const uint64_t now = odb_changes::GetCount();
        bool known = true;
        for (uint64_t n = seen + 1; n <= now && known && !ids.empty(); ++n) {
            HDatabase* where = nullptr;
            uint32_t oid = 0;
            known = odb_changes::GetChange(n, &where, &oid);
            if (!known || where != database || PassedChanges().Passes(n, where, oid)) continue;
            changed.Add(oid);
            if (oid == self) {
                ++own.count;
                own.last = n;
            }
        }
        changed.Finish();
        seen = now;
        return known;
    }

    // The walk place of the entry the list added since the last rebuild,
    // when that addition is the list's only change since (so that its
    // entries are the last rebuild's and the new one) and the entry after
    // it is held once; nullopt otherwise.
    std::optional<size_t> AddedPlace(HContainerList& list, const ListChanges& own) const {
        const HContainerList::Insertion& added = list.GetLastInsertion();
        if (ids.empty() || reverse || list.GetReverse() != 0 || added.change == 0 ||
            own.count != 1 || own.last != added.change || added.oid == 0 ||
            static_cast<size_t>(list.GetCount()) != ids.size() + 1 || PlacesOf(added.oid) != 0) {
            return std::nullopt;
        }
        if (added.next == 0) return ids.size();
        if (PlacesOf(added.next) != 1) return std::nullopt;
        return std::lower_bound(places.begin(), places.end(), std::make_pair(added.next, 0u))
            ->second;
    }

    // The walk place of the entry the list took out since the last rebuild,
    // when that removal is the list's only change since (so that its
    // entries are the last rebuild's but that one) and the entry was held
    // once; nullopt otherwise.
    std::optional<size_t> RemovedPlace(HContainerList& list, const ListChanges& own) const {
        const HContainerList::Removal& removed = list.GetLastRemoval();
        if (ids.empty() || reverse != (list.GetReverse() != 0) || removed.change == 0 ||
            own.count != 1 || own.last != removed.change || removed.oid == 0 ||
            static_cast<size_t>(list.GetCount()) + 1 != ids.size() || PlacesOf(removed.oid) != 1) {
            return std::nullopt;
        }
        return std::lower_bound(places.begin(), places.end(), std::make_pair(removed.oid, 0u))
            ->second;
    }

    // The entry at walk place `at` leaves with its share.
    void Erase(size_t at) {
        const auto place = static_cast<uint32_t>(at);
        places.erase(
            std::lower_bound(places.begin(), places.end(), std::make_pair(ids[at], place)));
        for (auto& entry : places) entry.second -= entry.second > place ? 1 : 0;
        const auto asked = std::lower_bound(askedPlaces.begin(), askedPlaces.end(), place);
        if (asked != askedPlaces.end() && *asked == place) askedPlaces.erase(asked);
        for (uint32_t& later : askedPlaces) later -= later > place ? 1 : 0;
        const auto offset = static_cast<std::ptrdiff_t>(at);
        ids.erase(ids.begin() + offset);
        shares.erase(shares.begin() + offset);
        publicBytes.erase(publicBytes.begin() + offset);
    }

    // The member id joins at walk place `at` with its share made.
    void Insert(HDatabase* database, size_t at, uint32_t id) {
        PersonShare share = MakeShare(database, id, *settings);
        const auto place = static_cast<uint32_t>(at);
        if (at < ids.size()) {
            for (auto& entry : places) entry.second += entry.second >= place ? 1 : 0;
            for (uint32_t& asked : askedPlaces) asked += asked >= place ? 1 : 0;
        }
        places.insert(std::lower_bound(places.begin(), places.end(), std::make_pair(id, place)),
                      std::make_pair(id, place));
        if (share.asked) {
            askedPlaces.insert(std::lower_bound(askedPlaces.begin(), askedPlaces.end(), place),
                               place);
        }
        ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(at), id);
        publicBytes.insert(publicBytes.begin() + static_cast<std::ptrdiff_t>(at),
                           PublicBytes(share));
        shares.insert(shares.begin() + static_cast<std::ptrdiff_t>(at), std::move(share));
    }

    // The public text's bytes before walk place `at`.
    int64_t PublicBytesBefore(size_t at) const {
        return std::accumulate(publicBytes.begin(),
                               publicBytes.begin() + static_cast<std::ptrdiff_t>(at), int64_t{0});
    }

private:
    size_t PlacesOf(uint32_t id) const {
        const auto [from, to] =
            std::equal_range(places.begin(), places.end(), std::make_pair(id, 0u),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        return static_cast<size_t>(to - from);
    }
};

// Shorter lists are walked: keeping their shares would cost more.
constexpr int32_t kSharesFrom = 32;
// The companies whose shares are kept at most; past them all are dropped.
constexpr size_t kKeptCompanies = 64;

std::map<std::pair<HDatabase*, uint32_t>, KeptShares>& Kept() {
    static std::map<std::pair<HDatabase*, uint32_t>, KeptShares> kept;
    return kept;
}

PersonShare MakeShare(HDatabase* database, uint32_t id, const HPersonSearchText& settings) {
    PersonShare share;
    HPersist* person = database->Load(id);
    HAddressPerson* address = person == nullptr ? nullptr : AsPersonCard(person);
    share.passedOver = person == nullptr;
    share.asked = person != nullptr && address == nullptr;
    if (address != nullptr) {
        share.isPrivate = IsPrivateCard(address);
        share.owner = share.isPrivate ? OwnerOf(address) : 0;
        settings.AppendTo(address, share.text);
    }
    return share;
}

// An append adds nothing from a text whose first byte is NUL.
bool AddsText(const HString& text) { return !text.IsEmpty() && text.GetText()[0] != '\0'; }

int PublicBytes(const PersonShare& share) {
    if (share.passedOver || share.asked || share.isPrivate || !AddsText(share.text)) return 0;
    return share.text.GetLength();
}

// The public text of shares none of which is asked, written straight into
// one block of its length: each share is copied once, without an append's
// checks. Owners' texts are joined as JoinShare joins them. False (nothing
// joined) when a share is asked, whose text is known only while joining.
const PersonShare& ShareOf(const PersonShare& share) { return share; }
const PersonShare& ShareOf(const PersonShare* share) { return *share; }

template <typename Shares>
bool JoinUnasked(const Shares& shares, CompanyTexts& texts) {
    int64_t size = 0;
    for (const auto& entry : shares) {
        const PersonShare& share = ShareOf(entry);
        if (share.asked) return false;
        if (share.passedOver || share.isPrivate || !AddsText(share.text)) continue;
        size += share.text.GetLength();
    }
    if (size >= INT32_MAX || !texts.publicText.IsEmpty()) return false;
    char* out = size == 0 ? nullptr : texts.publicText.GetBuffer(static_cast<int>(size) + 1);
    size_t at = 0;
    for (const auto& entry : shares) {
        const PersonShare& share = ShareOf(entry);
        if (share.passedOver) continue;
        if (share.isPrivate) {
            texts.For(true, share.owner) += share.text;
        } else if (AddsText(share.text)) {
            const auto length = static_cast<size_t>(share.text.GetLength());
            std::memcpy(out + at, share.text.GetText(), length);
            at += length;
        }
    }
    if (out != nullptr) texts.publicText.ReleaseBuffer(static_cast<int>(at));
    return true;
}

// Adds the share of the member id to the texts.
void JoinShare(HDatabase* database, uint32_t id, const PersonShare& share, CompanyTexts& texts) {
    if (share.passedOver) return;
    if (!share.asked) {
        texts.For(share.isPrivate, share.owner) += share.text;
        return;
    }
    // Loadable when its share was made, and not removed since (a removal
    // is a noted change); checked all the same.
    HObject* person = database->Load(id);
    if (person == nullptr) return;
    const bool isPrivate = IsPrivateCard(person);
    texts.For(isPrivate, isPrivate ? OwnerOf(person) : 0) += person->GetValue("SearchPerson").GetText();
}

// The shares of the members of short lists, by member ID, for one database:
// a company of a few persons is rebuilt whenever one of them is made or
// changed, and walking every other one again made most of that work. A
// share is made from the member itself and taken over only while none of
// the changes noted since names the member, under equal settings; a change
// that names no object, or one too old to be known, drops every share.
// Asked shares and members that cannot be loaded are never kept.
struct MemberShares {
    HDatabase* database = nullptr;
    std::optional<HPersonSearchText> settings;
    uint64_t seen = 0;
    std::unordered_map<uint32_t, PersonShare> shares;

    // Drops the shares of the members that the changes since name.
    void CatchUp() {
        const uint64_t now = odb_changes::GetCount();
        if (now == seen) return;
        for (uint64_t n = seen + 1; n <= now && !shares.empty(); ++n) {
            HDatabase* where = nullptr;
            uint32_t oid = 0;
            if (!odb_changes::GetChange(n, &where, &oid)) {
                shares.clear();
            } else if (where == database && !PassedChanges().Passes(n, where, oid)) {
                shares.erase(oid);
            }
        }
        seen = now;
    }
};

// The members whose shares are kept at most; past them all are dropped.
constexpr size_t kKeptMembers = size_t{1} << 15;

bool g_keptMemberShares = true;
bool g_memberSharesJoinedOnce = true;

MemberShares& KeptMembers() {
    static MemberShares kept;
    return kept;
}

// The walk's texts of a short list from the members' kept shares, made for
// those that have none; false, nothing joined, when the list is not one
// whose entries name stored members.
bool JoinMemberShares(HContainerList* list, CompanyTexts& texts) {
    HDatabase* database = list == nullptr ? nullptr : list->GetDatabase();
    if (!g_keptMemberShares || database == nullptr || list->GetOID() == 0) return false;
    std::vector<uint32_t> ids;
    list->GetEntryIDs(ids);
    // An entry without ID answers the object it holds, not a stored one.
    if (std::find(ids.begin(), ids.end(), 0u) != ids.end()) return false;
    if (list->GetReverse() != 0) std::reverse(ids.begin(), ids.end());
    MemberShares& kept = KeptMembers();
    HPersonSearchText settings;
    if (kept.database != database || !kept.settings || !(*kept.settings == settings)) {
        kept.shares.clear();
        kept.database = database;
        kept.settings = settings;
    }
    kept.CatchUp();
    if (kept.shares.size() + ids.size() > kKeptMembers) kept.shares.clear();
    if (!g_memberSharesJoinedOnce) {
        for (uint32_t id : ids) {
            const auto found = kept.shares.find(id);
            if (found != kept.shares.end()) {
                JoinShare(database, id, found->second, texts);
                continue;
            }
            PersonShare share = MakeShare(database, id, settings);
            JoinShare(database, id, share, texts);
            if (!share.asked && !share.passedOver) kept.shares.emplace(id, std::move(share));
        }
        return true;
    }
    // The shares in walk order, joined at the end into one block of the
    // public text's length: appended one by one, the text grew through a
    // copy for about every other member. An asked share is joined where the
    // walk asks it, so from the first one on each share is joined as it
    // comes (the members are loaded and asked in the walk's order).
    std::vector<std::pair<uint32_t, PersonShare>> made;
    made.reserve(ids.size());  // the pointers below stay valid
    std::vector<const PersonShare*> order;
    order.reserve(ids.size());
    size_t joined = 0;
    bool asking = false;
    for (uint32_t id : ids) {
        const auto found = kept.shares.find(id);
        if (found != kept.shares.end()) {
            order.push_back(&found->second);
        } else {
            made.emplace_back(id, MakeShare(database, id, settings));
            order.push_back(&made.back().second);
            asking = asking || made.back().second.asked;
        }
        for (; asking && joined < order.size(); ++joined) {
            JoinShare(database, ids[joined], *order[joined], texts);
        }
    }
    if (!asking && !JoinUnasked(order, texts)) {
        for (; joined < order.size(); ++joined) {
            JoinShare(database, ids[joined], *order[joined], texts);
        }
    }
    // Kept only now: the pointers into `made` were in use until here. A
    // member listed twice made its share twice, alike.
    for (auto& [id, share] : made) {
        if (!share.asked && !share.passedOver) kept.shares.emplace(id, std::move(share));
    }
    return true;
}

// The shares of the list's entries, taken over from the last rebuild where
// the entry and its member are the same.
void FollowEntries(HContainerList& list, KeptShares& company, const ChangedIDs& changed,
                   std::vector<uint32_t>& ids) {
    HDatabase* database = list.GetDatabase();
    std::vector<PersonShare> shares;
    shares.reserve(ids.size());
    size_t old = 0;
    for (uint32_t id : ids) {
        // One entry taken out since: the old run goes on after it.
        if (old + 1 < company.ids.size() && company.ids[old] != id && company.ids[old + 1] == id) {
            ++old;
        }
        const bool same = old < company.ids.size() && company.ids[old] == id;
        if (same && !company.shares[old].asked && !changed.Has(id)) {
            shares.push_back(std::move(company.shares[old]));
        } else {
            shares.push_back(MakeShare(database, id, *company.settings));
        }
        if (same) ++old;
    }
    company.ids = std::move(ids);
    company.shares = std::move(shares);
}

// A rebuild from the kept shares of a long list: the company's shares,
// brought up to the list's entries, and what changed in the public text
// since the last rebuild when that is one share's bytes.
struct KeptRebuild {
    KeptShares* company = nullptr;
    HDatabase* database = nullptr;
    // When the one change among the shares since is a public share added,
    // taken out or made anew: where its bytes are in the public text, how
    // many were there (none when added), and the share now (null when taken
    // out); when none changed, nothing at 0.
    struct Replaced {
        int64_t offset = 0;
        int bytes = 0;
        const PersonShare* share = nullptr;
    };
    std::optional<Replaced> replaced;
};

// The kept shares of the list's members made what the walk would read; no
// company when the list is not one whose shares are kept.
KeptRebuild FollowKeptShares(HContainerList* list) {
    KeptRebuild rebuild;
    HDatabase* database = list == nullptr ? nullptr : list->GetDatabase();
    if (database == nullptr || list->GetOID() == 0 || list->GetCount() < kSharesFrom) {
        return rebuild;
    }
    auto& kept = Kept();
    const std::pair<HDatabase*, uint32_t> key(database, list->GetOID());
    if (kept.size() >= kKeptCompanies && kept.count(key) == 0) kept.clear();
    KeptShares& company = kept[key];
    try {
        ChangedIDs changed;
        ListChanges own;
        HPersonSearchText settings;
        if (!company.ChangesSince(database, list->GetOID(), changed, own) || !company.settings ||
            !(*company.settings == settings)) {
            company.Reset(settings);
        }
        const bool reverse = list->GetReverse() != 0;
        // Every change of the list's entries is a noted change of the list:
        // a list not named since keeps the entries read last time.
        const bool sameEntries = !company.ids.empty() && !changed.Has(list->GetOID()) &&
                                 reverse == company.reverse &&
                                 static_cast<size_t>(list->GetCount()) == company.ids.size();
        if (sameEntries) {
            // No share that differs leaves the texts as written last time.
            KeptShares::Remade remade;
            const size_t differ =
                changed.Empty() ? 0 : company.Remake(database, changed, 0, &remade);
            if (differ == 0) {
                rebuild.replaced = KeptRebuild::Replaced{};
            } else if (differ == 1 && remade.wasPublic && IsPublic(company.shares[remade.place])) {
                rebuild.replaced =
                    KeptRebuild::Replaced{company.PublicBytesBefore(remade.place),
                                          remade.bytesBefore, &company.shares[remade.place]};
            }
        } else if (const std::optional<size_t> at = company.AddedPlace(*list, own)) {
            const uint32_t oid = list->GetLastInsertion().oid;
            company.Insert(database, *at, oid);
            const PersonShare& share = company.shares[*at];
            if (company.Remake(database, changed, oid) == 0 && IsPublic(share)) {
                // At the end, where a list in key order takes a new member,
                // the offset is the text's length and nothing moves.
                const int64_t offset = *at + 1 == company.shares.size()
                                           ? company.written.GetLength()
                                           : company.PublicBytesBefore(*at);
                rebuild.replaced = KeptRebuild::Replaced{offset, 0, &share};
            }
        } else if (const std::optional<size_t> at = company.RemovedPlace(*list, own)) {
            const PersonShare& share = company.shares[*at];
            const KeptRebuild::Replaced removed{company.PublicBytesBefore(*at), PublicBytes(share)};
            const bool wasPublic = IsPublic(share);
            company.Erase(*at);
            if (company.Remake(database, changed, 0) == 0 && wasPublic) rebuild.replaced = removed;
        } else {
            std::vector<uint32_t> ids;
            list->GetEntryIDs(ids);
            // An entry without ID answers the object it holds, not a stored one.
            if (std::find(ids.begin(), ids.end(), 0u) != ids.end()) {
                kept.erase(key);
                return rebuild;
            }
            if (reverse) std::reverse(ids.begin(), ids.end());
            FollowEntries(*list, company, changed, ids);
            company.Index();
            company.reverse = reverse;
        }
    } catch (...) {
        // Half brought up to date, the shares would no longer be the walk's.
        kept.erase(key);
        throw;
    }
    rebuild.company = &company;
    rebuild.database = database;
    return rebuild;
}

// The walk's texts from the kept shares.
void JoinKeptShares(const KeptRebuild& rebuild, CompanyTexts& texts) {
    const KeptShares& company = *rebuild.company;
    if (JoinUnasked(company.shares, texts)) return;
    for (size_t i = 0; i < company.ids.size(); ++i) {
        JoinShare(rebuild.database, company.ids[i], company.shares[i], texts);
    }
}

// SetValue of a joined text. A company card, whose SetValue is the
// target's, that holds the property already takes the text's block instead
// of having it copied into the block of the value it holds: the card is
// marked and its value replaced just as that assignment would, with the
// same bytes (a text whose first byte is NUL would be stored empty there,
// and goes that way).
void SetJoinedText(HTarget* card, const char* name, const HString& text) {
    HValue value = StringValue(text);
    if (typeid(*card) == typeid(HAddressCompany) && !text.IsEmpty() && text.GetText()[0] != '\0') {
        HHashMapStringToValue& map = card->GetProperties().m_map;
        HHashMapStringToValue::Assoc* assoc = map.IsEmpty() ? nullptr : map.FindAssocChars(name);
        if (assoc != nullptr) {
            card->SetModified();
            map.GetValueRefAt(assoc) = std::move(value);
            return;
        }
    }
    card->SetValue(name, value);
}

// Writes the last rebuild's public text changed by `change` (in place when
// no one else holds its block: a company card holding it lets go of it for
// the change, as SetJoinedText replaces its value without asking the card)
// and the owners' texts as written then.
template <typename Change>
void WriteChangedText(HTarget* card, const KeptShares& company, HString& written, Change change) {
    card->RemoveValue("Search");
    HValue* held = nullptr;
    if (typeid(*card) == typeid(HAddressCompany)) {
        HHashMapStringToValue& map = card->GetProperties().m_map;
        auto* assoc = map.IsEmpty() ? nullptr : map.FindAssocChars("SearchPerson");
        held = assoc == nullptr ? nullptr : &map.GetValueRefAt(assoc);
        if (held != nullptr && held->GetString().GetText() != written.GetText()) held = nullptr;
    }
    if (held != nullptr) held->SetEmpty();
    try {
        change();
    } catch (...) {
        if (held != nullptr) held->SetString(written);
        throw;
    }
    SetJoinedText(card, "SearchPerson", written);
    for (const auto& [owner, text] : company.ownerTexts) {
        HString name;
        name.Format("%s%d", "Search", static_cast<int>(owner));
        SetJoinedText(card, name.GetText(), text);
    }
}

// What a rebuild writes when the only change among the kept shares since
// the last one is a public share added, taken out or made anew: the last
// rebuild's public text with the share's old bytes replaced by its new ones
// (one copy of the text after them). False, with nothing changed, when
// there is no such text, a share's text is known only by asking its member,
// or nothing of the text would be left (the rebuild writes "\n" then).
bool WriteWithReplacedShare(HTarget* card, KeptShares& company,
                            const KeptRebuild::Replaced& replaced, HString& written) {
    const int bytes = replaced.share == nullptr ? 0 : PublicBytes(*replaced.share);
    if (written.IsNull() || !company.askedPlaces.empty() || replaced.offset < 0 ||
        replaced.offset + replaced.bytes > written.GetLength() ||
        written.GetLength() - int64_t{replaced.bytes} + bytes <= 0 ||
        written.GetLength() - int64_t{replaced.bytes} + bytes >= INT32_MAX) {
        return false;
    }
    WriteChangedText(card, company, written, [&] {
        const auto offset = static_cast<int>(replaced.offset);
        if (replaced.bytes > 0) written.Delete(offset, replaced.bytes);
        if (bytes > 0) written.InsertChars(offset, replaced.share->text.GetText(), bytes);
    });
    return true;
}

}  // namespace

void SetPersonCompanyText(HObject* person, const HValue& text) {
    const uint64_t from = odb_changes::GetCount();
    person->SetValue("SearchCompany", text);
    auto* card = g_companyTextKeepsShares ? AsPersonCard(person) : nullptr;
    if (card == nullptr || card->GetOID() == 0 || card->GetDatabase() == nullptr) return;
    // Only when every change since names the card: anything else the set
    // may have touched is read again as before.
    const uint64_t to = odb_changes::GetCount();
    for (uint64_t n = from + 1; n <= to; ++n) {
        HDatabase* where = nullptr;
        uint32_t oid = 0;
        if (!odb_changes::GetChange(n, &where, &oid) || where != card->GetDatabase() ||
            oid != card->GetOID()) {
            return;
        }
    }
    PassedChanges() = CompanyTextChanges{card->GetDatabase(), card->GetOID(), from, to};
}

void SetCompanyTextKeepsShares(bool on) {
    g_companyTextKeepsShares = on;
    PassedChanges() = CompanyTextChanges{};
}

void SetCompanySearchMemberShares(bool on) {
    g_keptMemberShares = on;
    KeptMembers().shares.clear();
}

void SetCompanySearchSharesJoinedOnce(bool on) { g_memberSharesJoinedOnce = on; }

void RebuildCompanyPersonSearch(HObject* company) {
    HTarget* card = AsTarget(company);
    if (card == nullptr) return;
    HObject* persons = card->GetRelation("Persons");
    HContainerList* list = AsContainerList(persons);
    KeptRebuild kept = FollowKeptShares(list);
    // Taken until this rebuild has written its texts: one cut short by an
    // exception leaves no text that a later rebuild would build on.
    HString written;
    if (kept.company != nullptr) written = std::move(kept.company->written);
    if (kept.replaced && WriteWithReplacedShare(card, *kept.company, *kept.replaced, written)) {
        kept.company->written = std::move(written);
        return;
    }
    CompanyTexts texts;
    if (kept.company != nullptr) {
        JoinKeptShares(kept, texts);
    } else if (!JoinMemberShares(list, texts)) {
        JoinByWalk(AsCollection(persons), texts);
    }
    card->RemoveValue("Search");
    const bool joinedNone = texts.publicText.IsEmpty();
    if (joinedNone) texts.publicText = "\n";
    SetJoinedText(card, "SearchPerson", texts.publicText);
    for (const auto& [owner, text] : texts.owners) {
        HString name;
        name.Format("%s%d", "Search", static_cast<int>(owner));
        SetJoinedText(card, name.GetText(), text);
    }
    if (kept.company != nullptr) {
        if (!joinedNone) kept.company->written = std::move(texts.publicText);
        kept.company->ownerTexts = std::move(texts.owners);
    }
}
