#ifndef QORINOBJECT_CABINET_HFILELIST_H_
#define QORINOBJECT_CABINET_HFILELIST_H_

// HFileList ("FileList"): the stored list of the files of one cabinet
// folder (the folder's relation "Files"; members link back through
// "Folder"). Its stored form is the relation list's. Iterating it yields the
// members sorted by the key chosen with "Sort" ("Subject", "FileName",
// "User", "TimeStamp", "Size"; any other word: "Subject"), in the base
// list's direction ("Reverse"). The sorted array is filled once per loaded
// list; a later change of the key re-sorts the same array. Members that
// cannot be loaded are left out.

#include <cstdint>
#include <string>
#include <vector>

#include "odb/HContainerList.h"

class HFileList : public HRelationList {
public:
    enum SortKey : int32_t { kSubject = 0, kFileName = 1, kUser = 2, kTimeStamp = 3, kSize = 4 };

    explicit HFileList(HDatabase* database);
    ~HFileList() override;

    // "Sort" (no case) selects the key; other names go to the base list.
    void SetValue(const char* name, const HValue& value) override;
    const char* GetClassName() override;
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    HObject* GetNext() override;

    int32_t GetSortKey() const { return m_key; }
    // The key of a "Sort" word (no case); 0 for any other word.
    static int32_t SortKeyOf(const char* word);

private:
    // A text's order key (FileListTextKey), as its place in m_keys.
    struct Key {
        uint32_t at = 0;
        uint32_t length = 0;
    };
    struct Entry {
        // Held by ID and fetched again when yielded: the object cache may
        // unload a member between two iterations.
        uint32_t oid;
        // Sort fields, read once when the array is built; the texts are
        // held as their order keys so that a comparison is a plain byte
        // comparison.
        Key subject;
        Key fileName;
        Key user;
        int32_t timeStamp;
        int32_t size;
    };

    // Appends the order key of text (null: empty) to m_keys.
    Key AddKey(const char* text);
    // Appends the sort fields of member (nothing for null).
    void AddEntry(HPersist* member);
    void BuildAndSort();
    // Sorts m_order by the current key through items that hold each key's
    // first bytes, so that most comparisons read no entry; false, m_order
    // untouched, when there is no memory for the items.
    bool SortByPrefixes();

    int32_t m_key = kSubject;
    bool m_sorted = false;
    bool m_built = false;
    std::vector<Entry> m_entries;
    // The order keys of the entries' texts, one after another.
    std::string m_keys;
    // The entries in the order of the current key (sorting moves pointers,
    // not the entries).
    std::vector<const Entry*> m_order;
    int32_t m_cursor = 0;
};

// The members of a folder's file list (or any container list) in stored
// order, loaded now; members that do not load are left out. Unlike the
// list's sorted walk, which is filled once per loaded list, this reflects
// the members added or removed since.
std::vector<HObject*> FileListMembers(HObject* list);

// Off: the first listing walks the list's entries, loading each through
// its entry (for tests that compare both ways). On unless set.
void SetFileListListingByIDs(bool on);

// Off: the sorted array is built as before, each member's fields looked up
// by name and the order sorted over pointers, comparing the keys where they
// lie (for tests that compare both ways). On unless set.
void SetFileListQuickBuild(bool on);

// The order key of a text in the list's text orders: two keys compare (as
// std::string) the way HMbsCompareNoCase compares their texts, Shift_JIS
// aware and ASCII case ignored, equal prefixes the shorter first, and an
// empty (or null) text before any other. The key is as long as the text.
std::string FileListTextKey(const char* text);

#endif  // QORINOBJECT_CABINET_HFILELIST_H_
