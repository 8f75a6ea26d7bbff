#include "QorinObject/Address/HAddressCompanyList.h"

#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "QorinObject/Address/HAddressCompany.h"
#include "QorinObject/Address/HAddressItem.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HChangeCount.h"
#include "odb/HDatabase.h"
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

// The key order of a person list. The place of a new member is before the
// first member, in list order, that can be loaded and whose "Key" sorts after
// the new key. While the members with a key are in ascending key order, that
// is the first of them past every key not after the new one: the upper
// bound of the key among them, which this order finds in a balanced tree.
//
// It holds, in list order, each member that has a key with that key and its
// list position, and the members passed over (not loadable, or no key). It
// is made from the members themselves in one walk of the list, and kept only
// while it is provably what a walk would read: every change of a stored
// object is noted with the object it names (odb_changes), and at each use
// the changes since the last one are taken in. A change of the list itself
// (other than the insertion Add just made), of a member passed over, one
// that names no object, or one too old to be known drops the order, as does
// a member whose new key would leave the order; a member whose key moved
// within its neighbours' keys, or lost its key, is brought up to date. Only
// members of exactly the person card class are held: their "Key" is a
// stored value, which changes only through a noted change of the member.
// A list with a member of another class, a repeated member or keys out of
// order keeps no order, and its additions walk the list as before.
struct HAddressPersonList::KeyOrder {
    struct Less {
        bool operator()(const std::string& a, const std::string& b) const {
            return CompareAddressKeys(a.c_str(), b.c_str()) < 0;
        }
    };
    // Equal keys lie in list order: a multimap inserts at the end of their
    // run, which is also where Add puts a new member.
    using Keys = std::multimap<std::string, HPosition, Less>;

    Keys keys;
    std::unordered_map<uint32_t, Keys::iterator> byOID;
    std::unordered_set<uint32_t> passedOver;
    // The change count up to which the order is taken in.
    uint64_t seen = 0;
    // The upper bound that the last PlaceOf answered.
    Keys::iterator next;

    bool Known(uint32_t oid) const { return byOID.count(oid) != 0 || passedOver.count(oid) != 0; }

    bool PassOver(uint32_t oid) { return !Known(oid) && passedOver.insert(oid).second; }

    // The member at (before the member of `before`, at the end for none)
    // joins with key, when that keeps the keys in order.
    bool Place(uint32_t oid, std::string key, HPosition at, Keys::iterator before) {
        if (Known(oid) || !Fits(key, before, keys.end())) return false;
        byOID.emplace(oid, keys.emplace_hint(before, std::move(key), at));
        return true;
    }

    // The upper bound PlaceOf answered, as a list position (null: the end).
    HPosition NextPosition() const { return next == keys.end() ? nullptr : next->second; }

    // The new member oid (loaded: what a walk reads of it) at list position
    // `at`, just before the upper bound's entry: false when it does not fit.
    bool Join(HPersist* member, uint32_t oid, HPosition at) {
        if (member == nullptr) return PassOver(oid);
        if (typeid(*member) != typeid(HAddressPerson)) return false;
        const HString key = member->GetValue("Key").GetText();
        if (key.IsEmpty()) return PassOver(oid);
        return Place(oid, key.GetText(), at, next);
    }

    // The number of kept changes since `seen` that name the object oid of
    // database; -1 when one of them is not known.
    int32_t ChangesOf(HDatabase* database, uint32_t oid) const {
        int32_t count = 0;
        for (uint64_t n = seen + 1; n <= odb_changes::GetCount(); ++n) {
            HDatabase* changed = nullptr;
            uint32_t named = 0;
            if (!odb_changes::GetChange(n, &changed, &named)) return -1;
            if (changed == database && named == oid) ++count;
        }
        return count;
    }

    // Takes in the changes since `seen` (of the list `self` of database, the
    // first allowOwn changes of the list being its own): false when the
    // order may no longer be what a walk would read.
    bool TakeIn(HDatabase* database, uint32_t self, int32_t allowOwn) {
        const uint64_t now = odb_changes::GetCount();
        for (uint64_t n = seen + 1; n <= now; ++n) {
            HDatabase* changed = nullptr;
            uint32_t oid = 0;
            if (!odb_changes::GetChange(n, &changed, &oid)) return false;
            if (changed != database || oid == 0) continue;
            if (oid == self && allowOwn-- > 0) continue;
            if (oid == self || passedOver.count(oid) != 0) return false;
            auto member = byOID.find(oid);
            if (member != byOID.end() && !Refresh(database->Load(oid), member->second)) return false;
        }
        seen = now;
        return true;
    }

    // Member oid's key, read again: false when it no longer fits its place.
    bool Refresh(HPersist* member, Keys::iterator node) {
        if (member == nullptr || typeid(*member) != typeid(HAddressPerson)) return false;
        const HString text = member->GetValue("Key").GetText();
        const uint32_t oid = member->GetOID();
        if (text.IsEmpty()) {
            keys.erase(node);
            byOID.erase(oid);
            return passedOver.insert(oid).second;
        }
        std::string key(text.GetText());
        if (CompareAddressKeys(key.c_str(), node->first.c_str()) == 0) return true;
        Keys::iterator after = std::next(node);
        if (!Fits(key, after, node)) return false;
        Keys::node_type handle = keys.extract(node);
        handle.key() = std::move(key);
        byOID[oid] = keys.insert(after, std::move(handle));
        return true;
    }

private:
    // key sorts between the key before `before` (skipping `self`) and the
    // key of `before` (none at the end).
    bool Fits(const std::string& key, Keys::iterator before, Keys::iterator self) const {
        if (before != keys.end() && CompareAddressKeys(key.c_str(), before->first.c_str()) > 0) {
            return false;
        }
        Keys::const_iterator prior = before;
        if (prior != keys.begin() && std::prev(prior) == Keys::const_iterator(self)) --prior;
        if (prior == keys.begin()) return true;
        return CompareAddressKeys(std::prev(prior)->first.c_str(), key.c_str()) <= 0;
    }
};

namespace {

// Shorter lists are walked: their order would cost more than the walk.
constexpr int32_t kKeyOrderFrom = 32;

bool g_keysReadInPlace = true;

}  // namespace

HAddressPersonList::HAddressPersonList(HDatabase* database) : HRelationList(database) {}

HAddressPersonList::~HAddressPersonList() = default;

const char* HAddressPersonList::GetClassName() { return "AddressPersonList"; }

int32_t HAddressPersonList::Add(HObject* object) {
    if (object == nullptr) return 0;
    const HString key = object->GetValue("Key").GetText();
    if (key.IsEmpty()) return 0;
    HPosition place = PlaceOf(key);
    const int32_t added = InsertBefore(place, object);
    if (m_order != nullptr) {
        if (added != 0) {
            OrderNewMember(object, place);
        } else {
            FollowChanges(0);
        }
    }
    return added;
}

HPosition HAddressPersonList::PlaceOf(const HString& key) {
    if (m_order == nullptr || !FollowChanges(0)) return WalkAndOrder(key);
    m_order->next = m_order->keys.upper_bound(std::string(key.GetText()));
    return m_order->next == m_order->keys.end() ? nullptr : m_order->next->second;
}

HPosition HAddressPersonList::WalkAndOrder(const HString& key) {
    m_order.reset();
    HDatabase* database = GetDatabase();
    auto order = std::make_unique<KeyOrder>();
    order->seen = odb_changes::GetCount();
    bool ordering = database != nullptr && GetOID() != 0 && GetCount() >= kKeyOrderFrom;
    HPtrList& entries = GetItems().GetList();
    HPosition place = nullptr;
    bool found = false;
    for (HPosition pos = entries.GetHeadPosition(); pos != nullptr && (!found || ordering);) {
        HPosition here = pos;
        auto* item = static_cast<HCollectionItem*>(entries.GetNext(pos));
        HPersist* member = database == nullptr ? nullptr : database->Load(item->oid);
        if (member == nullptr) {
            ordering = ordering && order->PassOver(item->oid);
            continue;
        }
        // The key's text where the value keeps it (a copy per member cost
        // an allocation at every member walked); nothing below reads
        // another value before it is used.
        HString copy;
        const char* other = member->GetValue("Key").GetText();
        if (!g_keysReadInPlace) {
            copy = other;
            other = copy.GetText();
        }
        const bool noKey = other[0] == '\0';
        if (!found && !noKey && CompareAddressKeys(other, key.GetText()) > 0) {
            place = here;
            found = true;
        }
        if (!ordering) continue;
        if (typeid(*member) != typeid(HAddressPerson)) {
            ordering = false;
        } else if (noKey) {
            ordering = order->PassOver(item->oid);
        } else {
            ordering = order->Place(item->oid, other, here, order->keys.end());
        }
    }
    if (ordering) {
        m_order = std::move(order);
        // A walk only loads; should a load have changed anything, it is
        // taken in like any other change.
        if (FollowChanges(0)) m_order->next = m_order->keys.upper_bound(std::string(key.GetText()));
    }
    return place;
}

bool HAddressPersonList::FollowChanges(int32_t allowOwn) {
    if (!m_order->TakeIn(GetDatabase(), GetOID(), allowOwn)) m_order.reset();
    return m_order != nullptr;
}

void HAddressPersonList::OrderNewMember(HObject* object, HPosition place) {
    KeyOrder& order = *m_order;
    // The entry before place is the new member's, unless the insertion
    // changed the list more than once (its own change): a hook may then
    // have dropped the entry at place.
    HPtrList& entries = GetItems().GetList();
    HPosition at = place;
    if (order.ChangesOf(GetDatabase(), GetOID()) != 1 || order.NextPosition() != place) {
        at = nullptr;
    } else if (at == nullptr) {
        at = entries.GetTailPosition();
    } else {
        entries.GetPrev(at);
    }
    HPersist* member = AsMember(object);
    const bool joined =
        at != nullptr && member != nullptr &&
        static_cast<HCollectionItem*>(entries.GetAt(at))->oid == member->GetOID() &&
        order.Join(GetDatabase()->Load(member->GetOID()), member->GetOID(), at);
    if (!joined) {
        m_order.reset();
        return;
    }
    FollowChanges(1);
}

void SetPersonListKeysReadInPlace(bool on) { g_keysReadInPlace = on; }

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
