#include "QorinObject/Schedule/HTemporaryEvents.h"

#include "QorinObject/Schedule/HScheduleData.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"

namespace {

// "EventList" is a relation set (kind 2) that only the adding of events
// makes.
constexpr int32_t kEventListKind = 2;

}  // namespace

void CollectTemporaryEvents(HObject* event, std::vector<HObject*>& out, bool descendingIDs) {
    out.clear();
    if (event == nullptr || event->GetValue("Temporary").GetInt() == 0) return;
    HVector* ids = AsVector(event->GetObject("TempEvents"));
    if (ids == nullptr) return;
    HTarget* root = AsTarget(GetCalendarRoot());
    HCollection* list =
        root != nullptr ? AsCollection(root->GetRelationOfKind("EventList", kEventListKind))
                        : nullptr;
    if (list == nullptr) return;
    for (int32_t i = 0; i < ids->GetCount(); ++i) {
        const uint32_t id = ids->GetAt(i).GetDWord();
        HObject* candidate = id != 0 ? list->Lookup(id) : nullptr;
        if (candidate == nullptr) continue;
        if (!descendingIDs) {
            out.push_back(candidate);
            continue;
        }
        auto at = out.begin();
        while (at != out.end() && (*at)->GetOID() >= id) ++at;
        out.insert(at, candidate);
    }
}
