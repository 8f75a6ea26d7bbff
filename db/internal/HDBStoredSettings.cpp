#include "db/internal/HDBStoredSettings.h"

#include "VESKTools/HString.h"
#include "db/HDBAccess.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"

HObject* FindDBChildOfClass(HObject* owner, const char* name, const char* className) {
    HObject* child = owner != nullptr ? owner->GetObject(name) : nullptr;
    auto* persist = child != nullptr ? static_cast<HPersist*>(child->QueryType(HTYPE_PERSIST))
                                     : nullptr;
    if (persist == nullptr || HStrCmpNoCase(persist->GetClassName(), className) != 0) {
        return nullptr;
    }
    return child;
}

HObject* FindDBViewsList(HObject* inner) {
    HObject* views = inner != nullptr ? inner->GetObject("Views") : nullptr;
    return AsCollection(views) != nullptr ? views : nullptr;
}

HObject* FindDBViewByID(HObject* inner, uint32_t vid) {
    HCollection* views = AsCollection(FindDBViewsList(inner));
    return views != nullptr && vid != 0 ? views->Lookup(vid) : nullptr;
}

HObject* FindDBFormViewByID(HObject* inner, uint32_t fvid) {
    HCollection* forms = AsCollection(inner != nullptr ? inner->GetObject("FormViews") : nullptr);
    return forms != nullptr && fvid != 0 ? forms->Lookup(fvid) : nullptr;
}

bool IsDBViewDisabledNoThrow(HObject* view) {
    HDBAccess* access = FindDBAccessChild(view, "Access");
    return access != nullptr && access->IsDenied(15) != 0;
}
