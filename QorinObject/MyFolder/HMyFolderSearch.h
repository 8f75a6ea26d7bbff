#ifndef QORINOBJECT_MYFOLDER_HMYFOLDERSEARCH_H_
#define QORINOBJECT_MYFOLDER_HMYFOLDERSEARCH_H_

// The free-text search over the login user's personal folders (mails, sent
// mails, message elements and memos), one page of hits at a time. The module
// keeps one collection per process (GetMyFolderSearch); page templates set
// its settings by name, iterate its hits (HMyFolderHit) and read back the
// keys of the previous and next pages.
//
// Settings (names without regard to case; defaults in brackets):
//   "SearchText" (empty), "FID" folder (0: all folders), "SubFolder" (1),
//   "ElementMode" (0: folder by folder; 1: the map of all elements), "WN"
//   (1: read folders by last change, "WhatsNew"; 0: "Elements"), "Reverse"
//   (0 newest first), "MS"/"MA"/"MM" (0: messages / mails / memos), "Unread",
//   "NoContents", "NoFollow" (0), "IFLW" (1: follows are hits of their own),
//   "SearchNum" (1000 elements examined at most; 0 no limit), "Rows" (0: no
//   paging), "Head" (-1: from the start), "HFID" (0: folder "Head" counts in).
// Results: "Size", "Head", "HFID", "Prev"/"PFID", "Next"/"NFID" (-1 and 0
// when none) and "ElementMode" (1 or empty). Reading any but "ElementMode"
// runs the search once; setting "Head", "HFID", "SearchNum" or "Rows" makes
// it run again, other settings apply to a search that has not run yet.
//
// Positions count per folder from 0 in reading order: one per element, and
// with "IFLW" and the body field "DT" searched one more per follow examined
// under a message element, right after it.
//
// The hits point into the personal and message databases: the collection
// is emptied, and its settings go back to their defaults, whenever the
// system object closes (ResetMyFolderSearchForRequest through the data
// system's hook), so a long-lived process never answers one user's hits to
// the next request.
//
// Failures are HServerException: 501 an unknown folder ID, 101 adding to the
// collection, 10204 "ElementType" of a hit without element.

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HSearch.h"
#include "odb/HStoredRecord.h"

class HDatabase;

// One hit of the search; owned by the collection's page.
class HMyFolderHit : public HObject {
public:
    HMyFolderHit(HObject* element, HObject* parent, HObject* follow)
        : m_element(element), m_parent(parent), m_follow(follow) {}
    ~HMyFolderHit() override;

    // "ElementType": "Follow" when a parent is set, else the element's
    // "ElementType" (10204 without element); other names empty.
    const HValue& GetValue(const char* name) override;
    // "HitElement": the element, or for a follow hit the follow; "HitParent":
    // the message element of a follow hit; "HitFollow": the follow through
    // which a message element matched while "IFLW" is off.
    HObject* GetObject(const char* name) override;
    const HValue& Invoke(const char* name, HVector* args) override;

    HObject* GetElement() const { return m_element; }
    HObject* GetParent() const { return m_parent; }
    HObject* GetFollow() const { return m_follow; }

private:
    HObject* m_element;
    HObject* m_parent;
    HObject* m_follow;
    HValue m_result;
};

class HMyFolderSearchCollection : public HObject,
                                  public HCollection,
                                  public HIterator,
                                  public HSearch {
public:
    HMyFolderSearchCollection();
    HMyFolderSearchCollection(const HMyFolderSearchCollection&) = delete;
    HMyFolderSearchCollection& operator=(const HMyFolderSearchCollection&) = delete;
    ~HMyFolderSearchCollection() override;

    // 5: the HCollection part.
    void* QueryType(int32_t type) override;
    const HValue& GetValue(const char* name) override;
    void SetValue(const char* name, const HValue& value) override;
    // "SearchItems": the searched field codes ("SB", "DT", "FR", "TO", "CC",
    // "BCC"); other names null.
    HObject* GetObject(const char* name) override;

    // The page: runs the search once, then answers its hits.
    int32_t GetCount() override;
    int32_t IsEmpty() override;
    HIterator* GetIterator() override;
    // A hit remains and, with "Rows" set, fewer than "Rows" were handed out.
    int32_t HasNext() override;
    // HToolsException 1 past the page.
    HObject* GetNext() override;
    // Adding is refused (101); removing all resets the search.
    int32_t Add(HObject* object) override;
    int32_t AddHead(HObject* object) override;
    int32_t AddTail(HObject* object) override;
    void RemoveAll() override;

    // Empties the page and the examined count; the next read searches again.
    void Reset();
    // Reset, and every setting, the search text and fields back to their
    // defaults.
    void ResetForRequest();
    // Searches once until the next Reset.
    void RunSearch();

    // Field tests by code and element kind; a follow is tested on its "Data"
    // for "DT" only.
    int32_t MatchField(HObject* object, const char* name, const char* term) override;

private:
    // The handlers of GetValue's and SetValue's names.
    friend struct HMyFolderSearchValues;

    enum class Mode { kLocate, kScan };
    // The walk over one folder's element map: where it is and what for.
    struct Walk {
        Mode mode;
        uint32_t folderID;
        int32_t position = 0;
        int32_t elementIndex = 0;
    };

    void SearchFolderTree(uint32_t folderID);
    void SearchFolder(uint32_t folderID);
    void SearchAllElements();
    // The folder's map read here, or null when it has none.
    HObject* ElementMapOf(HObject* folder);
    // Walks the map up to the head, making no hits: true when found.
    bool LocateHead(HObject* map, uint32_t folderID);
    // Collects hits from the head (fromHead) or the start.
    void ScanElements(HObject* map, uint32_t folderID, bool fromHead);
    // visit(element, item index, hit) for every item from `skip` on; false
    // from visit ends the walk. An item whose stored record shows it is no
    // hit and has no follows to expand is visited with a null element, and
    // so (with passMatches) is one that shows it is a match with no follows
    // to expand; the item at loadAt (-1: none) is always loaded.
    template <class Visit>
    void WalkElements(HObject* map, int32_t skip, int32_t loadAt, bool passMatches, Visit visit);
    // One element: tested and, as the settings say, its follows. False ends
    // the walk; hit: the element stays on the page. A null element is one
    // passed over on its stored record: it only takes its position (a
    // match, m_passedMatch, also its place among the matches).
    bool VisitElement(Walk& walk, HObject* element, bool& hit);
    bool ExpandFollows(Walk& walk, HObject* element, int32_t elementPosition, int32_t resumeFollows,
                       bool& hit);
    // A match at a position: the head or a ring pair while locating, else a
    // hit or "Next". False ends the walk.
    bool OnMatch(Walk& walk, int32_t position, HObject* element, HObject* parent, HObject* follow,
                 int32_t followsPassed, bool& hit);

    bool IsElementMatch(HObject* element);
    bool IsFollowMatch(HObject* follow);
    bool KindAllowed(HObject* element);
    // The message a message element shows: the snapshot for a user taken
    // out of it. Null when missing.
    HObject* MessageOf(HObject* element);
    bool PageFull() const;
    bool LimitReached() const;
    bool IsSearchedCode(const char* code);
    void ClearPage();

    // The element kinds the search tells apart.
    enum class Kind { kNone, kMail, kSentMail, kMessage, kMemo };
    // A stored answer: kUnknown when only the loaded element can tell.
    enum class Stored { kNo, kYes, kUnknown };
    // What the stored record of an element in memory nowhere tells the
    // walk: no match, or a match, either with no follows to expand, or
    // nothing certain (the element is loaded and tested).
    enum class StoredVerdict { kLoad, kMiss, kMatch };
    StoredVerdict JudgeStored(HDatabase* database, uint32_t oid);
    StoredVerdict JudgeStoredRecord(HStoredRecord& record);
    Stored IsStoredMatch(HStoredRecord& record, Kind kind);
    Stored StoredMatchTerm(HStoredRecord& record, Kind kind, const char* term);
    // MatchField's answer for an element (not a follow) from its record.
    Stored StoredMatchField(HStoredRecord& record, Kind kind, const char* name, const char* term);
    // TextContains over the stored value of the field (a place in
    // m_fields).
    Stored StoredContains(HStoredRecord& record, int32_t field, const char* term);

    // Settings.
    uint32_t m_fid = 0;
    int32_t m_subFolder = 1;
    int32_t m_elementMode = 0;
    int32_t m_wn = 1;
    int32_t m_reverse = 0;
    int32_t m_ms = 0;
    int32_t m_ma = 0;
    int32_t m_mm = 0;
    int32_t m_unread = 0;
    int32_t m_noContents = 0;
    int32_t m_noFollow = 0;
    int32_t m_iflw = 1;
    int32_t m_searchNum = 1000;
    int32_t m_rows = 0;
    int32_t m_head = -1;
    uint32_t m_hfid = 0;

    // Results.
    int32_t m_prev = -1;
    uint32_t m_pfid = 0;
    int32_t m_next = -1;
    uint32_t m_nfid = 0;

    // Working state.
    bool m_searched = false;
    bool m_stopped = false;
    int32_t m_examined = 0;
    std::vector<HMyFolderHit*> m_page;
    size_t m_cursor = 0;
    int32_t m_handedOut = 0;
    bool m_headFound = false;
    bool m_inRange = false;
    bool m_bodySearch = false;
    bool m_matchingFollow = false;
    // Where the head lies in its folder: its position, the elements before
    // its element and the follows of that element before it.
    int32_t m_headPosition = 0;
    int32_t m_headElements = 0;
    int32_t m_headFollows = 0;
    bool m_headInFollows = false;
    // The last "Rows" matches before the head: (folder ID, position).
    std::deque<std::pair<uint32_t, int32_t>> m_ring;
    size_t m_ringSize = 0;
    // The element under test and its message (and the message itself when
    // that is a snapshot), looked up once per element.
    HObject* m_testedElement = nullptr;
    HObject* m_testedMessage = nullptr;
    HObject* m_testedLive = nullptr;
    bool m_messageLooked = false;
    HValue m_result;
    // The record the walk reads elements from.
    std::unique_ptr<HStoredRecord> m_stored;
    // The walk's current null element was a stored match.
    bool m_passedMatch = false;
    // The entries of the fields the search items compare, found by the
    // record's read (m_fieldsFound) in the order the search's field names
    // have.
    static constexpr int32_t kStoredFields = 7;
    HStoredRecord::PropertyEntry m_fields[kStoredFields];
    bool m_fieldsFound = false;
};

// The process-wide search collection.
HMyFolderSearchCollection* GetMyFolderSearch();
// Empties the process-wide collection and restores its defaults (the data
// system calls it when the system object closes).
void ResetMyFolderSearchForRequest();
// Puts ResetMyFolderSearchForRequest into the data system's hook (done at
// start-up; tests that clear the hooks call it again).
void RegisterMyFolderSearchHooks();
// Off: the walk loads every element it passes over to test it (for tests
// that compare both ways). On unless set.
void SetMyFolderSearchStoredReads(bool on);
// Off: the stored fields are looked for after the record's read, one walk
// each (for tests that compare both ways). On unless set.
void SetMyFolderSearchFieldsInOneRead(bool on);

#endif  // QORINOBJECT_MYFOLDER_HMYFOLDERSEARCH_H_
