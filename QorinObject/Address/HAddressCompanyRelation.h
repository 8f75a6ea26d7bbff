#ifndef QORINOBJECT_ADDRESS_HADDRESSCOMPANYRELATION_H_
#define QORINOBJECT_ADDRESS_HADDRESSCOMPANYRELATION_H_

// The company name index and the company sign index, string-keyed relation
// maps whose members (company cards) keep a keyed back link to the map's
// owner:
//   HAddressCompanyRelation ("AddressCompanyRelation"): "NameKey" -> card,
//     keys may repeat; its row set is the paged name search
//     HAddressCompanyCollection.
//   HAddressSignRelation ("AddressSignRelation"): "Sign" -> card; a sign
//     looks up the card filed first under it.
// Both keep the stored form of HStringMap. The database owns the maps and
// the cards; each map owns its embedded row set.

#include <cstdint>
#include <vector>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HRelation.h"
#include "odb/HStringMap.h"

// The name search over a company name index. "Head" is the searched name,
// turned into a name key (MakeNameKey with the run's arguments) on the first
// fetch: the page lists the readable cards whose name key begins with it.
// "Rows" below 1 lists them all; otherwise a page of "Rows" cards starts at
// the card "HID" (0 the first page, -1 the last page) and "Prev"/"PID" and
// "Next"/"NID" name the first cards of the pages before and after. "Last"
// and "LID" are those of every row set: the first entry of the final page
// counted from the end of the whole index, not of the name's range.
class HAddressCompanyCollection : public HBTreeCollection<HStringItem> {
public:
    explicit HAddressCompanyCollection(HBTreeMap<HStringItem>* map) : HBTreeCollection(map) {}
    ~HAddressCompanyCollection() override;

    // "Size": the number of cards on the page (fetched first), as an
    // integer. Other names as the row set answers them.
    const HValue& GetValue(const char* name) override;
    // Collects the page when it is empty (see the class comment).
    void Fetch() override;

    // One page of "Rows" cards within the prefix; the paging values are
    // emptied first.
    virtual void FetchPage(const HString& prefix);
    // Seeks the map to the first entry not before key; with oid 0 answers 0.
    // Otherwise walks on to the entry of that object ID and leaves it next
    // (1), or answers 0 once an entry leaves the prefix or the map ends.
    virtual int32_t SeekEntry(const HValue& key, uint32_t oid, const HString& prefix);
    // Loads the item's card and answers whether it is readable; a refused
    // card is unloaded (when unchanged and the map allows it).
    virtual int32_t AcceptItem(HStringItem* item);
    // Readable: the card's "Readable" is not empty, and either its "Book"
    // is the request's "BID" and that book's "Access" does not deny reading,
    // or it has no book and the request names no book ("BID" 0 or missing).
    virtual int32_t IsReadable(HObject* card);

private:
    // The three pages of FetchPage: every card of the name ("Rows" below 0),
    // the last page ("HID" -1), and the page at "HID".
    void FetchWholeName(Node* root, const HValue& prefixKey, const HString& prefix);
    void FetchLastPage(Node* root, const HValue& prefixKey, const HString& prefix);
    void FetchPageAt(Node* root, const HValue& prefixKey, const HString& prefix);
    // Sets "Prev"/"PID" to the first card of the page before the page at
    // hid; true when any card of the name lies before it.
    bool FindPreviousPage(Node* root, const HValue& prefixKey, uint32_t hid,
                          const HString& prefix);
    void FindPreviousPageBeforeEnd(Node* root, const HValue& prefixKey, uint32_t hid,
                                   const HString& prefix);
};

class HAddressCompanyRelation : public HStringMap, public HRelation {
public:
    explicit HAddressCompanyRelation(HDatabase* database);
    ~HAddressCompanyRelation() override;

    // 6: the relation part; 7: the map part; others as HPersist.
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    // The name search, in place of the string map's own row set.
    HAddressCompanyCollection* GetRowSet() override;
    // The member's keyed back link follows its entry.
    bool OnAdd(HPersist* object, const HValue& key) override;
    bool OnRemove(HPersist* object) override;
    bool OnChangeKey(HStringItem* item, const HValue& newKey) override;

    // The object IDs of every card filed under exactly this key, in index
    // order, whatever the request may read: the row set (Lookup) lists only
    // the request's readable cards of the request's book.
    std::vector<uint32_t> KeyMembers(const HValue& key);

private:
    HAddressCompanyCollection m_companies;
};

class HAddressSignRelation : public HStringMap, public HRelation {
public:
    explicit HAddressSignRelation(HDatabase* database);
    ~HAddressSignRelation() override;

    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    bool OnAdd(HPersist* object, const HValue& key) override;
    bool OnRemove(HPersist* object) override;
    bool OnChangeKey(HStringItem* item, const HValue& newKey) override;
    // The first card filed under exactly this sign (the one added first),
    // loaded; null when there is none. The row set is left holding every
    // card of the sign.
    HObject* Lookup(const HValue& key) override;
    // Removes the first entry of the sign (its card loses the back link);
    // 1, or 0 when the sign has no entry.
    int32_t RemoveKey(const HValue& key) override;
};

#endif  // QORINOBJECT_ADDRESS_HADDRESSCOMPANYRELATION_H_
