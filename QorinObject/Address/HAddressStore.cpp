#include "QorinObject/Address/HAddressStore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QorinObject/Address/HAddressCompany.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "QorinObject/Mail/HMailAddress.h"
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

}  // namespace

HObject* GetAddressRoot() { return GetOrCreateChild(GetGeneralSystem(), "Address", 2, nullptr); }

HObject* GetAddressBooks() { return GetOrCreateChild(GetAddressRoot(), "Books", 5, "List"); }

HObject* GetAddressBook(uint32_t bookID) {
    if (bookID == 0) return GetAddressRoot();
    return GetChildByOID(GetAddressBooks(), bookID, 2);
}

HObject* GetCompanyRoot(uint32_t bookID) {
    return GetOrCreateChild(GetAddressBook(bookID), "Company", 2, "Object");
}

HObject* GetPersonRoot(uint32_t bookID) {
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
    return GetOrCreateChild(GetAddressKindRoot(kind), "Items", 5, "List");
}

HObject* GetAddressCards(uint32_t bookID) {
    return GetOrCreateChild(GetCompanyRoot(bookID), "Cards", 5, "TreeSet");
}

HObject* GetCompanyCard(uint32_t oid) { return GetChildByOID(GetAddressCards(), oid, 2); }

HObject* GetPersonCards(uint32_t bookID) {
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

HObject* GetMailAddressMap() { return GetOrCreateChild(GetAddressRoot(), "Mails", 7, "StringMap"); }

void ParseMailAddresses(const char* text, HStringList& list) {
    list.RemoveAll();
    const char* p = text == nullptr ? "" : text;
    for (;;) {
        const size_t length = std::strcspn(p, ", ");
        const HString piece(p, static_cast<int32_t>(length));
        HString name;
        HString address;
        SplitMailAddress(piece.GetText(), name, address);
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

namespace {

// True when the stored value is the value byte for byte (texts, numbers
// and time stamps; any other type counts as different).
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

}  // namespace

void SetPersonsCompanyText(HObject* company, const char* text) {
    HTarget* card = AsTarget(company);
    HCollection* persons = card == nullptr ? nullptr : AsCollection(card->GetRelation("Persons"));
    if (persons == nullptr) return;
    HValue searchText;
    searchText.SetCString(text);
    HValue version;
    version.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    HIterator* it = persons->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* person = it->GetNext();
        if (person == nullptr) continue;
        SetMemberValue(person, "SearchCompany", searchText);
        SetMemberValue(person, "Version", version);
    }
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

// The shares of the members of a long person list, made from the members
// themselves and kept across rebuilds only while provably what the walk
// would read: a person card's share is a function of the settings
// (compared at every rebuild) and of the card's own stored values and
// items, which change only through a change that the change count notes
// with the card's ID. At each rebuild a share is taken over only for the
// same member in the same run of the list's entries, read again from the
// list, and only when none of the noted changes since the last rebuild
// names it; a change that names no object, or one too old to be known,
// makes every share anew.
struct KeptShares {
    std::optional<HPersonSearchText> settings;
    // The entries at the last rebuild, in walk order, and their shares.
    std::vector<uint32_t> ids;
    std::vector<PersonShare> shares;
    bool reverse = false;
    uint64_t seen = 0;
    // The entries' places sorted by ID, and the places of asked shares: made
    // whenever the entries are read, so that a rebuild of the same entries
    // finds the shares to make anew without passing over every entry.
    std::vector<std::pair<uint32_t, uint32_t>> places;
    std::vector<uint32_t> askedPlaces;

    void Index() {
        places.clear();
        askedPlaces.clear();
        for (size_t i = 0; i < ids.size(); ++i) {
            places.emplace_back(ids[i], static_cast<uint32_t>(i));
            if (shares[i].asked) askedPlaces.push_back(static_cast<uint32_t>(i));
        }
        std::sort(places.begin(), places.end());
    }

    // The shares of the entries that changed names, and the asked ones,
    // made anew in the order of the entries.
    void Remake(HDatabase* database, const ChangedIDs& changed) {
        std::vector<uint32_t> at = askedPlaces;
        for (uint32_t id : changed.IDs()) {
            auto from = std::lower_bound(places.begin(), places.end(), std::make_pair(id, 0u));
            for (; from != places.end() && from->first == id; ++from) at.push_back(from->second);
        }
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        bool askedChanged = false;
        for (uint32_t i : at) {
            const bool wasAsked = shares[i].asked;
            shares[i] = MakeShare(database, ids[i], *settings);
            askedChanged = askedChanged || shares[i].asked != wasAsked;
        }
        if (askedChanged) Index();
    }

    // The IDs of database's objects that the changes since the last
    // rebuild name; false when one of those changes is not known.
    bool ChangesSince(HDatabase* database, ChangedIDs& changed) {
        const uint64_t now = odb_changes::GetCount();
        bool known = true;
        for (uint64_t n = seen + 1; n <= now && known && !ids.empty(); ++n) {
            HDatabase* where = nullptr;
            uint32_t oid = 0;
            known = odb_changes::GetChange(n, &where, &oid);
            if (known && where == database) changed.Add(oid);
        }
        changed.Finish();
        seen = now;
        return known;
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

// The public text of shares none of which is asked, written straight into
// one block of its length: each share is copied once, without an append's
// checks. Owners' texts are joined as JoinShare joins them. False (nothing
// joined) when a share is asked, whose text is known only while joining.
bool JoinUnasked(const std::vector<PersonShare>& shares, CompanyTexts& texts) {
    int64_t size = 0;
    for (const PersonShare& share : shares) {
        if (share.asked) return false;
        if (share.passedOver || share.isPrivate || !AddsText(share.text)) continue;
        size += share.text.GetLength();
    }
    if (size >= INT32_MAX || !texts.publicText.IsEmpty()) return false;
    char* out = size == 0 ? nullptr : texts.publicText.GetBuffer(static_cast<int>(size) + 1);
    size_t at = 0;
    for (const PersonShare& share : shares) {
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

// The walk's texts from the kept shares of the list's members; false (and
// nothing joined) when the list is not one whose shares are kept.
bool JoinKeptShares(HObject* persons, CompanyTexts& texts) {
    auto* list = dynamic_cast<HContainerList*>(persons);
    HDatabase* database = list == nullptr ? nullptr : list->GetDatabase();
    if (database == nullptr || list->GetOID() == 0 || list->GetCount() < kSharesFrom) return false;
    auto& kept = Kept();
    const std::pair<HDatabase*, uint32_t> key(database, list->GetOID());
    if (kept.size() >= kKeptCompanies && kept.count(key) == 0) kept.clear();
    KeptShares& company = kept[key];
    ChangedIDs changed;
    HPersonSearchText settings;
    if (!company.ChangesSince(database, changed) || !company.settings ||
        !(*company.settings == settings)) {
        company.ids.clear();
        company.shares.clear();
        company.settings = settings;
    }
    const bool reverse = list->GetReverse() != 0;
    // Every change of the list's entries is a noted change of the list: a
    // list not named since keeps the entries read last time.
    const bool sameEntries = !company.ids.empty() && !changed.Has(list->GetOID()) &&
                             reverse == company.reverse &&
                             static_cast<size_t>(list->GetCount()) == company.ids.size();
    if (sameEntries) {
        if (!changed.Empty()) company.Remake(database, changed);
    } else {
        std::vector<uint32_t> ids;
        list->GetEntryIDs(ids);
        // An entry without ID answers the object it holds, not a stored one.
        if (std::find(ids.begin(), ids.end(), 0u) != ids.end()) {
            kept.erase(key);
            return false;
        }
        if (reverse) std::reverse(ids.begin(), ids.end());
        FollowEntries(*list, company, changed, ids);
        company.Index();
        company.reverse = reverse;
    }
    if (JoinUnasked(company.shares, texts)) return true;
    for (size_t i = 0; i < company.ids.size(); ++i) {
        JoinShare(database, company.ids[i], company.shares[i], texts);
    }
    return true;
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

}  // namespace

void RebuildCompanyPersonSearch(HObject* company) {
    HTarget* card = AsTarget(company);
    if (card == nullptr) return;
    CompanyTexts texts;
    HObject* persons = card->GetRelation("Persons");
    if (!JoinKeptShares(persons, texts)) JoinByWalk(AsCollection(persons), texts);
    card->RemoveValue("Search");
    if (texts.publicText.IsEmpty()) texts.publicText = "\n";
    SetJoinedText(card, "SearchPerson", texts.publicText);
    for (const auto& [owner, text] : texts.owners) {
        HString name;
        name.Format("%s%d", "Search", static_cast<int>(owner));
        SetJoinedText(card, name.GetText(), text);
    }
}
