#ifndef QORINOBJECT_PERSONALTOOLS_HPERSONALPRIVATEMESSAGES_H_
#define QORINOBJECT_PERSONALTOOLS_HPERSONALPRIVATEMESSAGES_H_

// The top page's list of new mails and messages: unread received mails and
// messages with activity the login user has not looked at, merged newest
// first from the "WhatsNew" maps of the folders he subscribed to the top
// page (Personal / "Cabinet" "Subscribe"), under two row limits (Personal /
// "TopPage" "MailRows" and "CabinetRows", 5 each by default, held within
// 0..100). The list then brings the user's message notifications in line
// with the messages it shows. Nothing of it is stored.
//
// The list is built once per object, on the first GetIterator. It keeps
// element IDs and fetches each element again when handing it out, so an
// element the database unloaded in between is never used.

#include <cstdint>
#include <vector>

#include "QorinObject/Schedule/HCalendarFollowNotifyList.h"
#include "VESKTools/HObject.h"
#include "odb/HCollection.h"

class HPersonalPrivateMessages : public HCommand, public HCollection, public HIterator {
public:
    // The merge never takes more steps than this, however large the folders.
    static constexpr int32_t kMaxSteps = 1000;

    HPersonalPrivateMessages();
    ~HPersonalPrivateMessages() override;

    // 5: the collection part; null for every other interface.
    void* QueryType(int32_t type) override;
    // Entries listed (0 before the first GetIterator).
    int32_t GetCount() override;
    // Builds on the first call; starts at the first entry.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The next element; HInvalidArgumentException past the end. Null for an
    // element gone from the store since the build.
    HObject* GetNext() override;

    // Any missing precondition (login, "Personal", "Cabinet") leaves the
    // list empty. Runs once per object.
    void BuildPrivateTopList();
    // -1: limits from the top-page settings; any other value is both the
    // mail and the message limit, unclamped.
    void SetRowLimit(int32_t rows) { m_rowLimit = rows; }
    int32_t GetRowLimit() const { return m_rowLimit; }
    bool IsBuilt() const { return m_built; }
    // Forgets the entries and the built flag (the row limit stays).
    void Clear();

    // Elements the builds of this process loaded from the folders' maps
    // (for tests and benchmarks).
    static int64_t GetLoadCount();
    static void ResetLoadCount();

private:
    std::vector<uint32_t> m_elements;
    size_t m_position = 0;
    bool m_built = false;
    int32_t m_rowLimit = -1;
};

#endif  // QORINOBJECT_PERSONALTOOLS_HPERSONALPRIVATEMESSAGES_H_
