#ifndef QORINOBJECT_ADDRESS_HADDRESSSTRINGRELATION_H_
#define QORINOBJECT_ADDRESS_HADDRESSSTRINGRELATION_H_

// The key indexes of the address book ("CompanyIndex", "PersonIndex" and
// each user's private indexes): HAddressStringRelation
// ("AddressStringRelation"), a relation map from the card's "Key" to the
// card in the address key order (CompareAddressKeys), stored in nodes of
// class HAddressNode ("AddressNode"). Keys may repeat. Members carry a keyed
// back link to the index's owner. The database owns the index, its nodes and
// the cards; the index owns its embedded view HAddressCollection.
//
// HAddressCollection is the paged, searchable view that pages list cards
// through: by initial-letter range ("Head" is an index into a fixed table of
// key ranges, see AddressHeadRange), page by page ("First" names the card
// that opens a page, -1 the last page; "Prev" and "Next" answer the object
// IDs of the first cards of the pages before and after), by free text
// ("SearchText" over the "SearchItems" fields, with "SearchAll" looking
// through linked cards too) or by a stored search ("SearchExpr"). Only
// cards readable for the request are ever listed (IsReadable), on every
// path, the exact-key lookup included.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Address/HAddressItem.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HDetailedSearch.h"
#include "odb/HRelation.h"

class HTarget;

// Stored values of several names read in one walk of an object's properties
// instead of a look-up per name: a search tests a dozen values of every card
// it passes, and each look-up walks the card's short property map again.
class HStoredValueNames {
public:
    // names: ASCII only (no NUL, no byte of 0x80 or above); the array must
    // outlive this object.
    HStoredValueNames(const char* const* names, size_t count);

    // values[i] := what HTarget::GetValue(names[i]) answers (the empty value
    // for a name not held), pointing into the target's properties. False,
    // values unset, when one walk cannot be sure of that: a case-sensitive
    // map, a stored key that only the double-byte comparison can decide, or
    // a name held twice (the look-up then answers by the map's own order).
    bool Find(HTarget* target, const HValue** values) const;

private:
    const char* const* m_names;
    size_t m_count;
    // The indexes of the names of length n: m_byLength[m_starts[n] ..
    // m_starts[n + 1]).
    std::vector<size_t> m_starts;
    std::vector<size_t> m_byLength;
};

// A key range of the head-index table: [start, end) in the address key
// order. `open` ranges have no bounds (the whole index); a range that is
// neither open nor valid holds nothing.
struct HAddressKeyRange {
    bool valid = false;
    bool open = false;
    char start[2] = {0, 0};
    char end[2] = {0, 0};
};

// The range of head index `index`: 0 the whole index; 1-10 the kana rows
// (B1-B6, B6-BB, ... DC-DE); 11-46 one kana B1..D4; 48 D5; 50 D6; 51-55
// one kana D7..DB; 56 the bytes 0x41 up to 0x7B (the Latin letters and the
// six signs between Z and a). Any other index (47, 49, negative, above 56)
// is not valid.
HAddressKeyRange AddressHeadRange(int32_t index);

// Off: the free-text search loads every person card it passes to test it
// (for tests that compare both ways). On unless set.
void SetAddressSearchStoredReads(bool on);

class HAddressNode : public HBTreeNode<HAddressItem> {
public:
    explicit HAddressNode(HDatabase* database) : HBTreeNode<HAddressItem>(database) {}
    ~HAddressNode() override;

    const char* GetClassName() override;
    // The node's stored form (HBTreeNode); a damaged record (a count or a
    // key length that does not fit it) raises HDatabaseException 6
    // (invalidFile) with the node's object ID.
    void Read(HDatabaseBuffer& buffer) override;
    void FillParentItem(HAddressItem* parent) override;
    void LowerParentKey(HAddressItem* parent, HAddressItem* item) override;
    // The address key order.
    int32_t CompareKey(HAddressItem* item, const HValue& key) override;
    int32_t CompareItems(HAddressItem* a, HAddressItem* b) override;

    // Prefix hints (AddressKeyHint): a search step decides by the first 8
    // bytes of the keys and calls CompareKey only when they are equal.
    // This class's own nodes only.
    int32_t GetHintKind() override;
    uint64_t ItemHint(HAddressItem* item) override;
    uint64_t KeyHint(const HValue& key) override;
};

// Off: address nodes indexed from then on search by CompareKey alone (for
// tests that compare both ways). On unless set.
void SetAddressNodeHints(bool on);

class HAddressStringRelation;

class HAddressCollection : public HBTreeCollection<HAddressItem> {
public:
    explicit HAddressCollection(HBTreeMap<HAddressItem>* map);
    ~HAddressCollection() override;

    // "First", "Company", "Mail", "SearchAll" set the address fields without
    // emptying the page; other names as the row set takes them.
    void SetValue(const char* name, const HValue& value) override;
    // "SearchExpr": a stored search (an object with a "Conditions"
    // collection and a value "OR"); its conditions are read at once. Any
    // other name is refused (0).
    int32_t SetObject(const char* name, HObject* object) override;
    int32_t RemoveObject(const char* name) override;
    // Collects the page (the search when a text or SearchExpr is set).
    void Fetch() override;
    void ExecuteSearch() override;
    int32_t MatchesSearch(HObject* object) override;
    // The field test of the free-text search ("Person", "Company", "All" and
    // the plain value names).
    int32_t MatchField(HObject* object, const char* name, const char* term) override;
    // "Last" and "LID" count only the cards that the page would list (the
    // readable ones, and in search mode those the search accepts); other
    // names as the row set answers them.
    const HValue& GetValue(const char* name) override;

    // The "Key" of the card "First" names (looked up in the root's company
    // or person "Cards"), or the empty value for First 0 or no such card.
    virtual HValue StartKey();
    // Loads the item's card and answers IsReadable; a refused card is
    // unloaded when unchanged and the index allows unloading.
    virtual int32_t AcceptItem(HAddressItem* item);
    // The card is readable for this request (book access, the request's
    // "BID", the card's "Readable", and in Mail mode a non-empty "Mail").
    virtual int32_t IsReadable(HObject* card);

    int32_t GetFirst() const { return m_first; }
    size_t GetConditionCount() const { return m_conditions.size(); }

private:
    // What one backward or forward step decides about an item.
    enum class Verdict { kTake, kPass, kStop };

    void FetchExact();
    void LastPage();
    void FetchRange(const HAddressKeyRange& range, bool search);
    // Positions the walk at the page's start; false when there is nothing.
    bool SeekStart(Node* root, const HAddressKeyRange& range, const HValue& startKey);
    // Steps backwards from the cursor: counts up to `limit` items that the
    // range and the tests take, setting "Prev" to each; with `collect`
    // the first `rows` of them are returned (in backward order, pinned).
    void StepBack(Node* root, const HAddressKeyRange& range, bool search, int32_t limit,
                  std::vector<std::pair<HAddressItem*, Node*>>* collect, int32_t rows);
    Verdict Judge(HAddressItem* item, const HAddressKeyRange& range, bool search,
                  bool backwards);
    // The card passes the listing tests and, in search mode, the search.
    bool Takes(HAddressItem* item, bool search);

    class PersonValues;
    int32_t MatchPerson(HObject* person, const char* term);
    int32_t MatchPerson(const PersonValues& person, const char* term);
    int32_t MatchCompany(HObject* company, const char* term);
    int32_t MatchAnyPerson(HObject* company, const char* term);
    int32_t MatchCondition(HObject* card, const HSearchCondition& condition);
    int32_t TestValue(HObject* card, const char* name, uint32_t itemID, const char* kind,
                      const HSearchCondition& condition);
    // The request's "BID" selector (kept for one fetch).
    int32_t BookSelector();
    // What the field tests of one kind look at, gathered once per fetch:
    // whether there is an address root, the standard fields the settings
    // leave on, and the non-"File" item definitions.
    struct FieldPlan {
        bool ready = false;
        bool hasRoot = false;
        std::vector<const char*> fields;
        // Each of fields as its place in the kind's standard field list.
        std::vector<size_t> fieldSlots;
        std::vector<uint32_t> items;
    };
    const FieldPlan& Plan(bool company);
    // person: the card's values read once (person plans only), or null.
    int32_t MatchPlan(HObject* card, bool company, const char* term,
                      const PersonValues* person = nullptr);
    // Forgets the plans and the selector: settings or arguments may have
    // changed since the last fetch.
    void ForgetRunState();

    // What the stored record of a card in memory nowhere tells the
    // free-text search without the card being made: kUnreadable (the
    // listing tests refuse it), kMiss (readable, the search refuses it), or
    // kUnknown (in memory, a hit, or a record the read cannot answer
    // exactly as the loaded card would: the caller loads it as before).
    enum class StoredLook { kUnknown, kUnreadable, kMiss };
    // A stored value's text as the search compares it, in place in the
    // record: a string's bytes up to its first null byte (none when the
    // loaded value is empty); `known` false for a value of another type.
    struct StoredText {
        const char* text = nullptr;
        int32_t length = 0;
        bool known = true;
    };
    StoredLook LookStored(HAddressItem* item);
    // The search is one a person's stored record can answer: a free-text
    // search of persons over the field "All" alone.
    bool StoredSearchFits();
    // LookStored's test of the record read (its bytes are valid only during
    // the call, so nothing may be loaded in it). Terms that the card's
    // company decides are left in m_companyTerms, its object ID in
    // *companyOID.
    StoredLook JudgeStored(uint32_t oid, const uint8_t* record, int32_t length,
                           const FieldPlan& plan, int32_t selector, uint32_t user,
                           uint32_t* companyOID);
    // The company of that object ID, loaded for one test and let go again
    // after it, matches term (0 without one).
    int32_t LinkedCompanyMatches(uint32_t companyOID, const char* term);

    int32_t m_first = 0;
    int32_t m_company = 0;
    int32_t m_mail = 0;
    int32_t m_searchAll = 0;
    std::vector<HSearchCondition> m_conditions;
    FieldPlan m_plans[2];
    int32_t m_selector = 0;
    bool m_selectorReady = false;
    // StoredSearchFits and the user a private card must belong to, kept
    // for one fetch as the selector is.
    bool m_storedReady = false;
    bool m_storedFits = false;
    uint32_t m_storedUser = 0;
    HString m_joined;
    // JudgeStored's scratch: the record read and its entries (made once,
    // not for every card), the joined names, the item texts, the terms left
    // to the company.
    struct StoredScratch;
    std::unique_ptr<StoredScratch> m_stored;
    std::string m_storedJoined;
    std::vector<StoredText> m_storedItems;
    std::vector<const char*> m_companyTerms;
};

class HAddressStringRelation : public HBTreeMap<HAddressItem>, public HRelation {
public:
    explicit HAddressStringRelation(HDatabase* database);
    ~HAddressStringRelation() override;

    // 6: the relation part; 7: the map part; others as HPersist.
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    // The embedded HAddressCollection.
    HAddressCollection* GetRowSet() override;
    // Only string values are keys.
    bool IsValidKey(const HValue& key) override;
    int32_t CompareKey(HAddressItem* item, const HValue& key) override;
    void SetItemKey(HAddressItem* item, const HValue& key) override;
    // A new "AddressNode" of the index's database, or null.
    Node* CreateNode() override;
    // The member's keyed back link follows its entry.
    bool OnAdd(HPersist* object, const HValue& key) override;
    bool OnRemove(HPersist* object) override;
    bool OnChangeKey(HAddressItem* item, const HValue& newKey) override;

private:
    HAddressCollection m_rowSet;
};

#endif  // QORINOBJECT_ADDRESS_HADDRESSSTRINGRELATION_H_
