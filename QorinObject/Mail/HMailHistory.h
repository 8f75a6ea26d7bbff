#ifndef QORINOBJECT_MAIL_HMAILHISTORY_H_
#define QORINOBJECT_MAIL_HMAILHISTORY_H_

// Mail histories: per address, the mails the login user exchanged with it.
// Personal > "Mail" > "Histories" maps the address text to a record
// ("Mail", "CTime", "MTime") whose relation "Elements" holds the mail
// elements, each with the back link "Histories". A history keeps the newest
// 100 mails.

#include <cstdint>
#include <vector>

#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "odb/HCollection.h"

class HDatabase;

// Most elements one history keeps.
constexpr int32_t kMaxMailHistoryElements = 100;

// The login user's map of histories, made when missing.
HObject* GetMailHistories();
// The history of the address (null for an empty one). With create a missing
// one is made; without, one whose "Elements" is empty is removed and null
// answered, one without "Elements" is HServerException 501.
HObject* GetMailHistory(const char* address, bool create);
// The history record of that object ID in the login user's database, with
// the same rules as GetMailHistory without create; null when there is none.
HObject* GetMailHistoryByID(uint32_t oid);
// Links the element to the address's history (made when missing), drops
// the oldest elements beyond the limit, stamps "MTime"; 1, or 0 for an
// empty address or one holding CR, LF or NUL.
int32_t AddMailHistory(const char* address, HObject* element);
// A read received mail ("ElementType" "Mail") is linked to its "From", a
// sent mail ("SentMail") to every address of "To", "CC" and "BCC"; 1 when
// an address was linked.
int32_t AddMailHistories(HObject* element);

// Removes every history whose "Elements" is missing or empty.
void PurgeMailHistories();

// AddMailHistories for the my-folder element of that ID; 0 when there is
// no such element.
int32_t AddMailHistoriesByID(uint32_t elementID);

// The mails of one history as page templates list them: setting "Mail"
// loads the history of that address, "Sort" ("EventTime" or "Subject") and
// "Reverse" choose the order GetIterator sorts into. Not stored; the mail
// elements stay the database's. The list keeps their object IDs and fetches
// each through the database when it is asked for, so an element the
// database unloaded in between is loaded again, never used freed.
class HMailHistoryList : public HObject, public HCollection, public HIterator {
public:
    HMailHistoryList();
    HMailHistoryList(const HMailHistoryList&) = delete;
    HMailHistoryList& operator=(const HMailHistoryList&) = delete;
    ~HMailHistoryList() override;

    // 5 answers the collection interface; any other number null.
    void* QueryType(int32_t type) override;
    // "Mail" (the address), "Sort", "Reverse" (integer); others empty.
    const HValue& GetValue(const char* name) override;
    // "Mail": the address part of the value (SplitMailAddress); the list is
    // emptied and filled with the elements of that address's history.
    // "Sort", "Reverse": the order. Other names are ignored.
    void SetValue(const char* name, const HValue& value) override;
    void SetInt(const char* name, int32_t value) override;

    int32_t GetCount() override;
    int32_t IsEmpty() override;
    // Empties the list (address, sort key and reverse flag stay).
    void RemoveAll() override;
    // By object ID.
    int32_t Contains(HObject* object) override;
    int32_t ContainsOID(uint32_t oid) override;
    HObject* Lookup(uint32_t oid) override;
    // HMemoryException on an empty list.
    HObject* GetHead() override;
    HObject* GetTail() override;
    // Sorts the list by the sort key (nothing for another key) and starts a
    // walk from its first element.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The element at the position, moving on; HServerException 501 past
    // the end or for an element that no longer loads.
    HObject* GetNext() override;

    // Forgets the elements and the database they live in (the database is
    // being closed); address, sort key and reverse flag stay.
    void Clear();

private:
    HObject* ElementAt(size_t index);

    std::vector<uint32_t> m_elements;
    HDatabase* m_database = nullptr;
    HString m_address;
    HString m_sort;
    int32_t m_reverse = 0;
    size_t m_position = 0;
};

// The process-wide history list with its "Mail" set to the address (the
// sort key and reverse flag keep their last values).
HMailHistoryList* GetMailHistoryList(const char* address);
// Empties the process-wide list, if any; the system object calls it before
// it closes the databases the list points into.
void ClearMailHistoryList();

#endif  // QORINOBJECT_MAIL_HMAILHISTORY_H_
