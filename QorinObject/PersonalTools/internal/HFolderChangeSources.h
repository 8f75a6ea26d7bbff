// The merge sources of the lists of new folder entries (the top page's and
// the mobile one): each subscribed folder's "WhatsNew" map walked lazily from
// its newest entry, and the tests that decide whether an entry is news.
// Included only by the personal tools' list sources.
#ifndef QORINOBJECT_PERSONALTOOLS_INTERNAL_HFOLDERCHANGESOURCES_H_
#define QORINOBJECT_PERSONALTOOLS_INTERNAL_HFOLDERCHANGESOURCES_H_

#include <cstdint>
#include <vector>

#include "VESKTools/HValue.h"
#include "odb/HTimeStampMap.h"

class HObject;

namespace folder_changes {

using WhatsNewMap = HBTreeMap<HTimeStampItem>;

// One merge source: a folder's change map walked from its newest entry,
// with the values of the current entry's element.
struct HLastElement {
    WhatsNewMap* map = nullptr;
    HTimeStampItem* cursor = nullptr;
    HObject* element = nullptr;
    int32_t mtime = 0;
    HValue outTime;
    HValue deleteTime;
    // Counts the elements this source had to load (may be null).
    int64_t* loadCount = nullptr;

    // Loads the current entry's element; false when the map is exhausted.
    // An entry whose element cannot be loaded is passed over.
    bool Take();
    // Drops the current element from memory when nothing else holds it.
    void Release();
};

class SourceList {
public:
    explicit SourceList(int64_t* loadCount) : m_loadCount(loadCount) {}

    // Adds the folder when it is a target whose "WhatsNew" map has entries;
    // a map already walked by another source is not added twice (both
    // would share the map's one cursor).
    void AddFolderWhatsNew(HObject* folder);
    // The source with the greatest MTime; the earlier one on a tie.
    HLastElement* Newest();
    bool IsEmpty() const { return m_sources.empty(); }

private:
    int64_t* m_loadCount;
    std::vector<HLastElement> m_sources;
};

// The folders the user subscribed (the cabinet's "Subscribe" values: the
// texts "Inbox", "Unsent", "Sent" and folder IDs; the Sent folder after all
// others), else the Inbox and then the Sent folder.
void AddSubscribedSources(SourceList& sources, HObject* cabinet);

enum class Kind { kSkip, kMessage, kMail };

// Whether the source's current element is news: a message with activity
// the user has not seen, an unread received mail, or neither.
Kind Classify(const HLastElement& source);

}  // namespace folder_changes

#endif  // QORINOBJECT_PERSONALTOOLS_INTERNAL_HFOLDERCHANGESOURCES_H_
