#ifndef QORINOBJECT_PERSONALTOOLS_HSMARTPRIVATEMESSAGES_H_
#define QORINOBJECT_PERSONALTOOLS_HSMARTPRIVATEMESSAGES_H_

// The mobile top page's list of recent messages: messages with activity
// the login user has not looked at, changed within the last seven days,
// merged newest first from the "WhatsNew" maps of the folders he
// subscribed (as the top page's list does), at most 100 of them. Received
// and sent mails are not listed, and the user's notifications are left as
// they are. Nothing of it is stored.
//
// The list is built once per object, on the first GetIterator. It keeps
// element IDs and fetches each element again when handing it out. Through
// the collection view only the iterator is answered (the count reads 0).

#include <cstdint>
#include <vector>

#include "QorinObject/Schedule/HCalendarFollowNotifyList.h"
#include "VESKTools/HObject.h"
#include "odb/HCollection.h"

class HSmartPrivateMessages : public HCommand, public HCollection, public HIterator {
public:
    // The list never holds more elements, nor takes more merge steps.
    static constexpr int32_t kMaxElements = 100;
    static constexpr int32_t kMaxSteps = 1000;
    // Messages last changed before today minus this many days are old.
    static constexpr int32_t kDays = 7;

    HSmartPrivateMessages();
    ~HSmartPrivateMessages() override;

    // 5: the collection part; null for every other interface.
    void* QueryType(int32_t type) override;
    // Builds on the first call; starts at the first entry.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The next element; HInvalidArgumentException past the end. Null for an
    // element gone from the store since the build.
    HObject* GetNext() override;

    // Nobody logged in: an empty list. A missing "Cabinet" is made; the
    // message database's "PrivateMessages" is made to exist first.
    // HBadAllocException when a source cannot be allocated. Runs once per
    // object.
    void BuildList();
    bool IsBuilt() const { return m_built; }
    // The entries listed (the collection's count stays 0).
    int32_t GetListedCount() const { return static_cast<int32_t>(m_elements.size()); }
    // Forgets the entries and the built flag.
    void Clear();

private:
    bool m_built = false;
    std::vector<uint32_t> m_elements;
    size_t m_position = 0;
};

#endif  // QORINOBJECT_PERSONALTOOLS_HSMARTPRIVATEMESSAGES_H_
