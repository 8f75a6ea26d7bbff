#ifndef DB_HDBMYLINK_H_
#define DB_HDBMYLINK_H_

// Links shown on a user-defined database's pages: HDBMyLinks ("DBMyLinks"),
// the list "Links" of the inner object's "Customize" (its order is the
// order shown), and HDBMyLink ("DBMyLink"), either a link to another
// database ("DID", its catalogue ID) or to an address ("URL", trimmed) with
// its shown text ("Alias"). Links to databases deleted since are dropped
// whenever the list changes. The database file owns them.

#include <cstdint>

#include "odb/HContainerList.h"
#include "odb/HTarget.h"

class HDBMyLinks : public HContainerList {
public:
    explicit HDBMyLinks(HDatabase* database) : HContainerList(database) {}
    ~HDBMyLinks() override;
    const char* GetClassName() override;
};

class HDBMyLink : public HTarget {
public:
    explicit HDBMyLink(HDatabase* database) : HTarget(database) {}
    ~HDBMyLink() override;
    const char* GetClassName() override;
};

// The "Links" list of database did ("Customize" made with its defaults and
// the list made when missing). HServerException 501 for a missing
// database.
HObject* GetOrCreateDBLinks(uint32_t did);
// The OID of the link to targetDID: an existing one (nothing changes), else
// a new one appended after dropping the links to deleted databases; the
// inner is stamped.
uint32_t AddDBLinkToDatabase(uint32_t did, uint32_t targetDID);
// A new address link: the address (trimmed) must not be blank nor only
// "http://" (HServerException 10204), its scheme must be allowed
// (IsAllowedURLScheme without the extra list, else HQorinException 14005),
// the shown text must not be blank (10204). Links to deleted databases are
// dropped; the inner is stamped. Answers the new link's OID.
uint32_t AddDBLinkURL(uint32_t did, const char* address, const char* alias);
// Removes the link, drops the links to deleted databases, stamps.
void DeleteDBLink(uint32_t did, uint32_t linkID);
// Removes every link whose "DID" names no database of the catalogue's
// "Databases" list; nothing when the catalogue has no such list.
void RemoveDeletedDBLinks(HObject* links);
// Removes from "Customize" > "Links" (when both exist) every address link
// whose scheme is not allowed; database links stay.
void RemoveInvalidLinks(HObject* inner);

#endif  // DB_HDBMYLINK_H_
