#ifndef ODB_HSEARCH_H_
#define ODB_HSEARCH_H_

// The keyword search that page templates put over lists and maps.
//
// HSearch is a part mixed into the classes that page through data (B-tree
// row sets, list searches, the detailed search and several module classes).
// The owner sets a search text; ParseText splits it into terms (blanks and
// the full-width space 0x8140 separate them, double quotes group a phrase);
// IsMatch then decides, object by object, whether every term occurs in one
// of the search fields.
//
// HSearchItems is the set of search fields: value names and record item IDs.
// Owners expose it to templates as the object "SearchItems"; templates fill
// it through the vector interface (an integer value adds an item ID, any
// other value a name).
//
// Hidden values (names beginning with '_', such as "_Password") are never
// read by a search: a search text comes from the request, so matching on a
// hidden value would let a request probe it term by term.

#include <cstdint>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"

// True for a value name that templates and requests may not see: one that
// begins with '_'. A null name is not hidden.
inline bool HIsHiddenValueName(const char* name) { return name != nullptr && name[0] == '_'; }

class HSearchItems : public HObject, public HVector, public HVectorIterator {
public:
    HSearchItems();
    HSearchItems(const HSearchItems&) = delete;
    HSearchItems& operator=(const HSearchItems&) = delete;
    ~HSearchItems() override;

    // 3 answers the HVector part; every other number null.
    void* QueryType(int32_t type) override;

    // Number of names (item IDs are not counted).
    int32_t GetCount() override;
    // True when there are no names (item IDs are not looked at).
    bool IsEmpty() override;
    // An integer value (type 1) is appended to the item IDs, any other value
    // to the names as its text form. Answers 1.
    int32_t Add(const HValue& value) override;
    // An integer removes the first equal item ID; any other value the first
    // name equal to its text (case-sensitive). Nothing when absent.
    void RemoveEqual(const HValue& value) override;
    // The iterator part; it yields nothing.
    HVectorIterator* GetIterator() override;
    bool HasNext() override;
    const HValue& GetNext() override;

    // For the owner: the fields, in the order added.
    HStringList& GetNames() { return m_names; }
    const HStringList& GetNames() const { return m_names; }
    HDWordArray& GetItemIDs() { return m_itemIDs; }
    const HDWordArray& GetItemIDs() const { return m_itemIDs; }
    // Names and item IDs both empty: nothing can match.
    bool HasNoFields() const { return m_names.IsEmpty() && m_itemIDs.IsEmpty(); }
    // Empties names and item IDs.
    void Clear();

private:
    HStringList m_names;
    HDWordArray m_itemIDs;
};

class HSearch {
public:
    HSearch();
    HSearch(const HSearch&) = delete;
    HSearch& operator=(const HSearch&) = delete;
    // Empties the search fields and the term list and releases the text.
    virtual ~HSearch();

    // Splits the search text into the term list. With at most one term the
    // list stays empty and the search text becomes that term.
    virtual void ParseText();
    // 1 when every term occurs in a search field of the object (without
    // terms: the whole search text in one of them); 0 otherwise and for an
    // empty text or no search fields.
    virtual int32_t IsMatch(HObject* object);
    // 1 when term occurs (Shift_JIS-aware, ASCII case ignored) in the text
    // of the object's value of name, or, when that value is empty, in one
    // value of the object's vector child of that name.
    virtual int32_t MatchField(HObject* object, const char* name, const char* term);
    // 1 when term occurs in the object's record item of that ID (0 for ID 0).
    virtual int32_t MatchById(HObject* object, uint32_t itemID, const char* term);
    // The object's value of that name (its GetValue); a copy. Hidden names
    // and a null object answer the empty value.
    virtual HValue GetObjectValue(HObject* object, const char* name);
    // The object's record item of that ID; empty when the object is not a
    // record (interface number 4).
    virtual HValue GetRecordItem(HObject* object, uint32_t itemID);

    const HString& GetSearchText() const { return m_searchText; }
    void SetSearchText(const char* text) { m_searchText.AssignChars(text, -1); }
    void SetSearchText(const HBaseString& text) { m_searchText = text; }
    HStringList& GetTerms() { return m_terms; }
    HSearchItems& GetSearchItems() { return m_searchItems; }

    // Empties the search fields and the term list and sets the search text
    // to the empty string (the search part of an owner's Reset).
    void ResetSearch();

protected:
    // 1 when term occurs in the text form of a non-empty value.
    static int32_t ValueContains(const HValue& value, const char* term);
    // The term test over the search fields: names first, then (for
    // records) item IDs; the first hit gives 1.
    int32_t MatchTerm(HObject* object, const char* term);

    HString m_searchText;
    HStringList m_terms;
    HSearchItems m_searchItems;
};

#endif  // ODB_HSEARCH_H_
