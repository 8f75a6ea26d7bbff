/*
 * Maintains a database's list of links, whose entries hold either "DID", the ID of another
 * database, or "URL" with "Alias". The list hangs below the customize object of the database's
 * inner object and is made on first use. Adding or deleting a link also drops entries whose target
 * database is gone, then updates the time of the inner object. RemoveInvalidLinks is a separate
 * clean-up for addresses with a scheme that isn't allowed.
 */
#include "db/HDBMyLink.h"

#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "db/HDBCustomize.h"
#include "db/HDBDatabase.h"
#include "db/HDBHelpers.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerException.h"
#include "system/HQorinException.h"
#include "system/HSystemSettings.h"

// The registered names must agree with the class names that LinksOf and NewLink pass when they
// make these objects.
static HObjectRegister<HDBMyLinks> s_registerLinks("DBMyLinks");
static HObjectRegister<HDBMyLink> s_registerLink("DBMyLink");

namespace {

HObject* LinksOf(HObject* inner) {
    return GetOrCreateChild(GetOrCreateDBCustomize(inner), "Links", HTYPE_COLLECTION, "DBMyLinks");
}

// The entry is already in the list when it is returned, still without values; the caller fills it
// in. An Add that answers anything but 1 ends in 502.
HObject* NewLink(HObject* links) {
    HObject* link = NewObjectOfClass("DBMyLink", links);
    if (RequireCollection(links)->Add(link) != 1) HTHROW(HServerException, 502);
    return link;
}

// Removes the members the predicate picks (collected first: removing while
// walking would move the walk).
template <class Pick>
void RemoveLinksWhere(HObject* links, Pick pick) {
    HCollection* list = AsCollection(links);
    if (list == nullptr) return;
    std::vector<uint32_t> doomed;
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        HObject* link = it->GetNext();
        if (link != nullptr && pick(link)) doomed.push_back(link->GetOID());
    }
    for (uint32_t oid : doomed) list->RemoveByOID(oid);
}

}  // namespace

HDBMyLinks::~HDBMyLinks() = default;
const char* HDBMyLinks::GetClassName() { return "DBMyLinks"; }

HDBMyLink::~HDBMyLink() = default;
const char* HDBMyLink::GetClassName() { return "DBMyLink"; }

HObject* GetOrCreateDBLinks(uint32_t did) { return LinksOf(HDBDatabase::GetInner(did, 0)); }

uint32_t AddDBLinkToDatabase(uint32_t did, uint32_t targetDID) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HObject* links = LinksOf(inner);
    HCollection* list = RequireCollection(links);
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        HObject* link = it->GetNext();
        const HValue& target = link != nullptr ? link->GetValue("DID") : HValue::Empty;
        // A database that is already linked gets its existing entry back, and neither the clean-up
        // nor TouchTime runs because nothing is added. URL entries have an empty "DID" and are
        // passed over.
        if (!target.IsEmpty() && target.GetDWord() == targetDID) return link->GetOID();
    }
    RemoveDeletedDBLinks(links);
    HObject* link = NewLink(links);
    link->SetDWord("DID", targetDID);
    TouchTime(inner);
    return link->GetOID();
}

uint32_t AddDBLinkURL(uint32_t did, const char* address, const char* alias) {
    // All checks on the input come before the list is fetched, so a refused address or alias
    // leaves the database unchanged.
    if (HMbsIsBlank(address)) HTHROW(HServerException, 10204);
    HString trimmed(address);
    trimmed.TrimLeft();
    trimmed.TrimRight();
    if (!IsAllowedURLScheme(trimmed.GetText(), false)) HTHROW(HQorinException, 14005);
    // A bare scheme is what an untouched address box holds.
    if (trimmed.CompareNoCase("http://") == 0) HTHROW(HServerException, 10204);
    if (HMbsIsBlank(alias)) HTHROW(HServerException, 10204);
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HObject* links = LinksOf(inner);
    HObject* link = NewLink(links);
    // The new entry is already in the list but has no "DID", so this clean-up keeps it.
    RemoveDeletedDBLinks(links);
    link->SetString("URL", trimmed.GetText());
    link->SetString("Alias", alias);
    TouchTime(inner);
    return link->GetOID();
}

// Nothing here checks whether linkID was in the list; the clean-up and TouchTime follow
// regardless.
void DeleteDBLink(uint32_t did, uint32_t linkID) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HObject* links = LinksOf(inner);
    RequireCollection(links)->RemoveByOID(linkID);
    RemoveDeletedDBLinks(links);
    TouchTime(inner);
}

void RemoveDeletedDBLinks(HObject* links) {
    HObject* root = GetGeneralSystem()->GetObject("DB");
    HCollection* databases = AsCollection(root != nullptr ? root->GetObject("Databases") : nullptr);
    // Without the collection of databases no target can be checked, so nothing is removed rather
    // than every database link being taken for dead.
    if (databases == nullptr) return;
    RemoveLinksWhere(links, [databases](HObject* link) {
        const HValue& target = link->GetValue("DID");
        return !target.IsEmpty() && databases->ContainsOID(target.GetDWord()) == 0;
    });
}

// Walks down with GetObject, so a database that has no link list doesn't get one made by the
// clean-up. Entries without a "URL", such as links to databases, are kept, and the time of the
// inner object is not touched.
void RemoveInvalidLinks(HObject* inner) {
    HObject* customize = inner != nullptr ? inner->GetObject("Customize") : nullptr;
    HObject* links = customize != nullptr ? customize->GetObject("Links") : nullptr;
    RemoveLinksWhere(links, [](HObject* link) {
        const HValue& url = link->GetValue("URL");
        return !url.IsEmpty() && !IsAllowedURLScheme(url.GetText(), false);
    });
}
