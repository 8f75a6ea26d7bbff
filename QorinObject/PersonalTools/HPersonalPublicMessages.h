#ifndef QORINOBJECT_PERSONALTOOLS_HPERSONALPUBLICMESSAGES_H_
#define QORINOBJECT_PERSONALTOOLS_HPERSONALPUBLICMESSAGES_H_

// The top page's list of new forum messages: posts with recent activity
// (new post, new follow-up, changed contents) that the login user has not
// read, from the boards he can see and follows, merged by the time of that
// activity from the boards' "WhatsNew" maps. A page may set "Rows" before
// the first iteration; otherwise Personal / "TopPage" "ForumRows" (5 when
// empty, held within 0..100) limits it. Each listed post gets "GID" and
// "FID", the group and category of the board it was found on.
//
// Built once per object, on the first GetIterator. It keeps post IDs and
// fetches each post again when handing it out.

#include <cstdint>
#include <vector>

#include "QorinObject/Schedule/HCalendarFollowNotifyList.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"

class HPersonalPublicMessages : public HCommand, public HCollection, public HIterator {
public:
    // The merge never takes more steps than this.
    static constexpr int32_t kMaxSteps = 500;
    // Activity older than this (31 days) is not news any more.
    static constexpr int32_t kMaxAgeSeconds = 2678400;

    HPersonalPublicMessages();
    ~HPersonalPublicMessages() override;

    // 5: the collection part; null for every other interface.
    void* QueryType(int32_t type) override;
    // "Rows" (any case): the row limit, any integer; other names ignored.
    void SetValue(const char* name, const HValue& value) override;
    void SetInt(const char* name, int32_t value) override;
    int32_t GetCount() override;
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The next post; HInvalidArgumentException past the end. Null for a
    // post gone from the store since the build.
    HObject* GetNext() override;

    // Missing preconditions give an empty list. Runs once per object.
    void BuildPublicTopList();
    void SetRowLimit(int32_t rows) { m_rowLimit = rows; }
    int32_t GetRowLimit() const { return m_rowLimit; }
    bool IsBuilt() const { return m_built; }
    // Forgets the entries and the built flag (the row limit stays).
    void Clear();

    // Posts the builds of this process loaded from the boards' maps.
    static int64_t GetLoadCount();
    static void ResetLoadCount();

private:
    std::vector<uint32_t> m_messages;
    size_t m_position = 0;
    bool m_built = false;
    int32_t m_rowLimit = -1;
};

#endif  // QORINOBJECT_PERSONALTOOLS_HPERSONALPUBLICMESSAGES_H_
