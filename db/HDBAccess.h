#ifndef DB_HDBACCESS_H_
#define DB_HDBACCESS_H_

// Access lists of the database application: who may read, write, create and
// delete records of a database, read or write a field, see a query, view or
// form, run the advanced operations, or create folders and databases. A list
// is a stored record: the named values "All" (everyone), "User" (every
// signed-in user), "Guest" (visitors), "Creator" (the creator of a record,
// database lists only) and "MTime" (last change), and one item per user or
// group ID holding that subject's right bits. Lists belong to the database
// file that holds them; the functions here find, make and change them.
//
// Right bits: databases 1 read, 2 write, 4 create, 8 delete; fields 1 read,
// 2 write; advanced lists 1 CSV export, 2 replace, 4 delete all, 8
// re-lookup, 16 XML export, 32 record copy; create lists 1 folder, 2
// database. A request for several bits is granted only when one source holds
// all of them; bits are never added up across sources.

#include <cstdint>
#include <memory>

#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HVector.h"
#include "odb/HRecord.h"
#include "system/HDataSystemServices.h"

class HDBBaseAccess;
class HProperties;

// The template object "IDs" of a list: its item keys in list order as
// integer values (none while the list's entries are stale). Owned by its
// list.
class HDBAccessIDs : public HObject, public HVector, public HVectorIterator {
public:
    explicit HDBAccessIDs(HDBBaseAccess* owner) : m_owner(owner) {}

    // 3 answers the vector part; nothing else.
    void* QueryType(int32_t type) override;
    int32_t GetCount() override;
    bool IsEmpty() override;
    HVectorIterator* GetIterator() override;
    bool HasNext() override;
    // HInvalidArgumentException past the end.
    const HValue& GetNext() override;

private:
    HDBBaseAccess* m_owner;
    HPosition m_position = nullptr;
    HValue m_current;
};

// The common list. Stored only through its derived classes; its own stored
// class name stays the record's ("Record").
class HDBBaseAccess : public HRecord {
public:
    explicit HDBBaseAccess(HDatabase* database);
    ~HDBBaseAccess() override;

    // "IsValid", "IsUserValid", "Count", else the stored named value.
    const HValue& GetValue(const char* name) override;
    // "IDs" gives the item-key enumerator; other names as the record.
    HObject* GetObject(const char* name) override;
    // While the entries are stale (IsUserValid false) the list shows none.
    int32_t GetItemCount() override;
    int32_t IsItemsEmpty() override;
    const HValue& GetItem(uint32_t id) override;
    // Also sets both caches back to "not computed".
    void RemoveAllItems() override;

    // 1 when the current user lacks one of the bits: a command-line run is
    // never denied; then "All", then for a signed-in user "User" and the
    // user's own and group entries, for a guest "Guest", each alone.
    int32_t IsDenied(int32_t bits);
    // The entry part of IsDenied alone (1 without a signed-in user).
    int32_t IsDeniedByEntries(int32_t bits);
    // The list grants anything to anybody (cached for the loaded object).
    bool IsValid();
    // False when the list was last changed before the data root's
    // "ConnectTime": its entries name users of another installation and
    // are ignored (cached for the loaded object).
    bool IsUserValid();
    // 1 when the list is not valid or "Creator" lacks one of the bits.
    int32_t IsCreatorDenied(int32_t bits);
    bool IsCreatorValid();
    // Removes every entry, "User", "Guest" and "Creator"; "All" := bits
    // (removed for 0).
    void Reset(int32_t bits);
    // Replaces the content from a named-value list: "All", "User", "Guest"
    // (removed when absent) and an item per all-digit name above 0 with a
    // non-empty value; stamps "MTime".
    void SetFromProperties(HProperties& properties);

    // The right bits a stored value carries: an integer as it is, anything
    // else (stored lists are outside input) 0.
    static int32_t Bits(const HValue& value);
    int32_t NamedBits(const char* name) { return Bits(HRecord::GetValue(name)); }

protected:
    static const HValue& Answer(bool flag);

private:
    // Cache states.
    static constexpr int8_t kUnknown = -1;

    bool HasUserItem(uint32_t id, int32_t bits);

    int8_t m_valid = kUnknown;
    int8_t m_userValid = kUnknown;
    std::unique_ptr<HDBAccessIDs> m_ids;
};

// "DBAccess": rights of a database, field, query, view, form, feed or the
// record-comment settings.
class HDBAccess : public HDBBaseAccess {
public:
    explicit HDBAccess(HDatabase* database) : HDBBaseAccess(database) {}
    ~HDBAccess() override;
    // "Deny", "DenyFull", "DenyRead" ... "DenyDelete", "LoginDeny",
    // "DenyCreatorRead/Write/Delete", "IsCreatorValid", else the base.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;
};

// "DBAdvancedAccess": rights of the advanced operations.
class HDBAdvancedAccess : public HDBBaseAccess {
public:
    explicit HDBAdvancedAccess(HDatabase* database) : HDBBaseAccess(database) {}
    ~HDBAdvancedAccess() override;
    // "DenyCSVExport" ... "DenyRecordCopy", else the base.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;
    // Removes every entry, "User" and "Guest"; "All" := 63.
    void ResetToDefault();
};

// "DBCreateAccess": who may create folders and databases.
class HDBCreateAccess : public HDBBaseAccess {
public:
    explicit HDBCreateAccess(HDatabase* database) : HDBBaseAccess(database) {}
    ~HDBCreateAccess() override;
    // "DenyCreateFolder", "DenyCreateLibrary", else the base.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;
};

// "DBAllAccess": holder of the lists "Query", "View" and "FieldLayout" that
// say who sees every saved query and view and who edits the shared field
// layouts.
class HDBAllAccess : public HTarget {
public:
    explicit HDBAllAccess(HDatabase* database) : HTarget(database) {}
    ~HDBAllAccess() override;
    const char* GetClassName() override;

    // The child, or null when missing or not a "DBAccess".
    HDBAccess* GetQueryAccess();
    HDBAccess* GetViewAccess();
    HDBAccess* GetFieldLayoutAccess();
    // The child, made as "DBAccess" when missing.
    HDBAccess* GetOrCreateQueryAccess();
    HDBAccess* GetOrCreateViewAccess();
    HDBAccess* GetOrCreateFieldLayoutAccess();
};

// --- Look-up and creation. ---------------------------------------------------
// Children are judged by their stored class name, compared without case
// except by GetDBAdvancedAccess. Creation raises HServerException 502 when
// the owner is not stored or refuses the child. GetDBAccess (the "Access"
// child, never made), GetDBAdvancedAccessByID, CanCreateDBFolder and
// CanCreateDatabase are the data system's entry points
// (system/HDataSystemServices.h), answered by the functions here.
HDBAccess* FindDBAccessChild(HObject* object, const char* name);
HDBAccess* GetOrCreateDBAccess(HObject* object);
HDBAccess* GetOrCreateDBAccessChild(HObject* object, const char* name);
HDBAdvancedAccess* GetDBAdvancedAccess(HObject* inner);
// Makes the list (with "All" = 63) when missing; converts an older
// "DBAccess" list (HServerException 502 for any other class).
HDBAdvancedAccess* GetOrCreateDBAdvancedAccess(HObject* inner);
HDBAdvancedAccess* GetOrCreateDBAdvancedAccessByID(uint32_t did);
HDBAllAccess* GetDBAllAccess(HObject* inner);
HDBAllAccess* GetDBAllAccessByID(uint32_t did);
HDBAllAccess* GetOrCreateDBAllAccess(HObject* inner);
HDBAllAccess* GetOrCreateDBAllAccessByID(uint32_t did);
HDBCreateAccess* FindDBCreateAccess(HObject* object);
HDBCreateAccess* GetDBCreateAccess(HObject* object);
// The same on the data root's "System" (made as "Object" when missing).
HDBCreateAccess* FindSystemDBCreateAccess();
HDBCreateAccess* GetSystemDBCreateAccess();

// --- Setters. ------------------------------------------------------------------
// The subject is a text "All", "User", "Guest" (and "Creator" where said) or
// a number, the ID of a user or group. No bits remove the entry or value.
// ID 0 changes nothing and stamps nothing; another text changes nothing
// but stamps. Each stamps "MTime" of the list and of the database's inner
// object (the create list alone).
void SetDBAccessRight(uint32_t did, const HValue& subject, bool read, bool write, bool create,
                      bool remove);
void SetDBFieldAccessRight(uint32_t did, uint32_t fieldID, const HValue& subject, bool read,
                           bool write);
// Nothing when the object does not lie in a database file.
void SetDBObjectAccessRight(HObject* object, const HValue& subject, bool read, bool write);
void SetDBAdvancedRight(uint32_t did, const HValue& subject, bool csvExport, bool replace,
                        bool deleteAll, bool reLookup, bool xmlExport, bool recordCopy);
void SetDBCreateRight(const HValue& subject, bool createFolder, bool createDatabase);
// destination "Access" := source "Access" with its "MTime"; nothing when the
// source has none.
void CopyDBAccess(HObject* destination, HObject* source);
// Every list of the database back to its default (a database made from a
// template starts open).
void ResetDBAccessRights(HObject* inner);

// --- Predicates (true = allowed). --------------------------------------------------
// A missing "Access" allows these four ...
bool DBAccessAllowsRead(HObject* object);
bool DBAccessAllowsWrite(HObject* object);
bool AllowsAccessBit8(HObject* object);
bool DBAccessAllowsAll(HObject* object);
// ... but grants the creator nothing.
bool DBAccessAllowsCreatorRead(HObject* object);
bool CreatorAllowsAccessBit2(HObject* object);
bool CreatorAllowsAccessBit8(HObject* object);
// Read allowed by the list, else by administering the database, else (for
// the record's creator) by the creator bits.
bool CanReadDBObjectOfDatabase(uint32_t did, HObject* object, bool isCreator);
// The records of the database (its inner object) that a search under the
// access bit may walk: every record (1 read: by the list or by
// administering the database; 2 write and 8 by the list; 15 always), only
// those of their creator (the creator's bit allows it), or none (another
// bit). `did` serves the read bit alone.
enum class DBRecordReach { kNone, kAll, kOwn };
DBRecordReach GetDBRecordReach(uint32_t did, HObject* inner, int32_t access);
bool CanReadDBObject(HObject* object, bool isCreator);
bool CanReadDatabase(uint32_t did, bool isCreator);
// Creation of a folder (bit 1) or a database (bit 2): allowed without the
// data root's "System"; else by its "AccessCreate" list; else, without one,
// to a signed-in user or when "System"."CreateAccess" reads 0.
bool CanCreateDBApplicationItem(int32_t bit);
// The user administers the database, or no "AllAccess" or no such child
// restricts, or its list allows all four bits.
bool AllQueriesAccessible(HObject* inner);
bool AllViewsAccessible(HObject* inner);
bool CanEditSharedFieldLayouts(HObject* inner);
bool AllQueriesAccessibleByID(uint32_t did);
bool AllViewsAccessibleByID(uint32_t did);
bool CanEditSharedFieldLayoutsByID(uint32_t did);

// Whether the run has no request method (a command-line run, or no server
// at all), in which the database application denies nothing.
bool IsDBCommandLineRun();

#endif  // DB_HDBACCESS_H_
