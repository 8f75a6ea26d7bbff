/*
 * Maintains the start menu entries, which are children of the "StartMenus" list in the
 * configuration object. Module and database entries share the type "System" and differ in whether
 * they hold "Module" or "DID"; link entries are written without a type. The add functions append
 * an entry, fill it and return its object ID, while the modify functions find an entry by that ID
 * and rewrite its fields. Icon files are created and deleted through the system's file actions, at
 * a path derived from the entry's ID.
 */
#include "system/HStartMenus.h"

#include "VESKTools/HException.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "server/HDataPath.h"
#include "server/HFieldParsers.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"
#include "system/HSystemSettings.h"

namespace {

// The version every entry written here carries.
constexpr int32_t kEntryVersion = 6001;

const char* Text(const char* text) { return text != nullptr ? text : ""; }

// A new entry appended to the list.
HObject* AppendEntry(HObject* list) {
    HObject* entry = NewObjectOfClass("Object", list);
    // A zero from Add means the list did not take the entry.
    if (RequireCollection(list)->Add(entry) == 0) throw HServerException(502);
    return entry;
}

HObject* FindEntry(uint32_t oid) { return GetChildByOID(GetStartMenus(), oid, 0); }

void SetRequired(HObject* entry, const char* property, const char* text) {
    // Null is stored as empty text, so a missing value reaches the blank check just as an empty
    // one does.
    entry->SetString(property, Text(text));
    CheckNotBlank(HString(Text(text)));
}

// "Name" when a name is given.
void SetOptionalName(HObject* entry, const char* name) {
    // Null means "not given" and leaves a stored name alone; an empty name is given and goes
    // through the blank check.
    if (name != nullptr) SetRequired(entry, "Name", name);
}

void RequireSystemEntry(HObject* entry) {
    // Keeps the module and database functions from rewriting a link entry, which has no "System"
    // type.
    if (HStrCmpNoCase(entry->GetValue("Type").GetText(), "System") != 0)
        throw HServerException(501);
}

// A database-application ID: 10204 for 0, 501 for one without a database.
void CheckDatabaseID(uint32_t databaseID) {
    if (databaseID == 0) throw HServerException(10204);
    // Called only for its exception; the database itself is not needed here.
    GetDBDatabaseOrThrow(databaseID);
}

// The entry's icon file: "Tamvik" and the entry's object ID, nothing else.
bool IconPath(HObject* entry, HDataPath& path) {
    // One entry has one fixed path, whatever the uploaded file was called, so a replacement icon
    // goes to the same place.
    return path.SetWithIDs("Tamvik", static_cast<int32_t>(entry->GetOID()), 0);
}

void QueueIconFileDeletion(HObject* entry) {
    HDataPath path;
    if (IconPath(entry, path)) HSystem::GetSystem()->GetFileActions().Delete(path.GetText());
}

// The deletion of the icon file of an entry that has one.
void QueueIconDeletion(HObject* entry) {
    if (!entry->GetValue("ImageFile").IsEmpty()) QueueIconFileDeletion(entry);
}

void StoreIcon(HObject* entry, HFileItem* upload) {
    const char* fileName = upload->value.GetText();
    // The name and the path are both settled before any field is written or file action queued, so
    // a refused upload leaves the entry's icon fields as they were.
    CheckImageFileName(fileName);
    HDataPath path;
    if (!IconPath(entry, path)) throw HServerException(201);
    entry->SetString("ImageFile", fileName);
    // The path does not change when an icon is replaced; this field records the request that
    // stored the current one.
    entry->SetInt("ImageFileVersion", HSystem::GetSystem()->GetRequestTime());
    HSystem::GetSystem()->GetFileActions().Create(upload, path.GetText());
}

// Name, address and image of a link entry (the first three steps shared by
// adding and changing one).
void SetLinkFields(HObject* entry, const char* name, const char* url, const char* imageType,
                   const char* imageURL) {
    SetRequired(entry, "Name", name);
    // The scheme check sees the address as given; only the copy stored below is trimmed.
    if (!IsAllowedURLScheme(Text(url), true)) HTHROW(HQorinException, 14005);
    HString address(Text(url));
    address.TrimLeft();
    address.TrimRight();
    entry->SetStringValue("URL", address);
    CheckNotBlank(address);
    entry->SetString("ImageType", Text(imageType));
    // An image of type "URL" needs an address. For other types the address may be empty and still
    // replaces the stored one.
    if (HStrCmpNoCase(Text(imageType), "URL") == 0 && *Text(imageURL) == '\0') {
        throw HServerException(10204);
    }
    entry->SetString("ImageURL", Text(imageURL));
}

bool IsFileImage(const char* imageType) { return HStrCmpNoCase(Text(imageType), "File") == 0; }

}  // namespace

HObject* GetStartMenus() {
    return GetOrCreateChild(GetConfigObject(), "StartMenus", HTYPE_COLLECTION, "List");
}

uint32_t AddModuleStartMenu(const char* name, const char* module) {
    return AddModuleStartMenuTo(GetStartMenus(), name, module);
}

uint32_t AddModuleStartMenuTo(HObject* list, const char* name, const char* module) {
    // Refuses a wrong list before AppendEntry creates an object for it.
    RequireCollection(list);
    HObject* entry = AppendEntry(list);
    entry->SetString("Type", "System");
    SetRequired(entry, "Module", module);
    SetOptionalName(entry, name);
    entry->SetInt("Ver", kEntryVersion);
    return entry->GetOID();
}

int32_t ModifyModuleStartMenu(uint32_t oid, const char* name, const char* module) {
    HObject* entry = FindEntry(oid);
    RequireSystemEntry(entry);
    // Dropping the database ID turns a database entry into a module entry, so that it does not
    // name both targets.
    entry->RemoveValue("DID");
    SetRequired(entry, "Module", module);
    // Required here, while AddModuleStartMenu accepts a null name and leaves the field unset.
    SetRequired(entry, "Name", name);
    entry->SetInt("Ver", kEntryVersion);
    return 1;
}

uint32_t AddDBStartMenu(const char* name, uint32_t databaseID) {
    // Comes before the append, so a bad database ID adds no entry.
    CheckDatabaseID(databaseID);
    HObject* entry = AppendEntry(GetStartMenus());
    entry->SetString("Type", "System");
    entry->SetDWord("DID", databaseID);
    SetOptionalName(entry, name);
    entry->SetInt("Ver", kEntryVersion);
    return entry->GetOID();
}

int32_t ModifyDBStartMenu(uint32_t oid, const char* name, uint32_t databaseID) {
    CheckDatabaseID(databaseID);
    HObject* entry = FindEntry(oid);
    RequireSystemEntry(entry);
    // The reverse of ModifyModuleStartMenu: the entry now points to a database and must no longer
    // name a module.
    entry->RemoveValue("Module");
    entry->SetDWord("DID", databaseID);
    SetOptionalName(entry, name);
    entry->SetInt("Ver", kEntryVersion);
    return 1;
}

uint32_t AddLinkStartMenu(const char* name, const char* url, const char* imageType,
                          const char* imageURL, HFileItem* upload) {
    HObject* entry = AppendEntry(GetStartMenus());
    SetLinkFields(entry, name, url, imageType, imageURL);
    if (IsFileImage(imageType) && upload == nullptr) throw HServerException(10204);
    // An upload is stored whatever the image type says; the type "File" only makes it compulsory.
    if (upload != nullptr) StoreIcon(entry, upload);
    entry->SetInt("Ver", kEntryVersion);
    return entry->GetOID();
}

int32_t ModifyLinkStartMenu(uint32_t oid, const char* name, const char* url, const char* imageType,
                            const char* imageURL, HFileItem* upload, bool removeIcon) {
    HObject* entry = FindEntry(oid);
    entry->RemoveValue("Type");
    SetLinkFields(entry, name, url, imageType, imageURL);
    // A missing upload normally means "keep the present icon", so it is refused only when that
    // icon is to be removed as well.
    if (IsFileImage(imageType) && upload == nullptr && removeIcon) throw HServerException(10204);
    // An upload takes precedence over removeIcon: the new file takes the old one's path, so no
    // deletion is queued.
    if (upload != nullptr) {
        StoreIcon(entry, upload);
    } else if (removeIcon) {
        QueueIconFileDeletion(entry);
        // With this field gone, removing the entry later queues no second deletion of the icon.
        entry->RemoveValue("ImageFile");
        entry->RemoveValue("ImageFileVersion");
    }
    entry->SetInt("Ver", kEntryVersion);
    return 1;
}

bool RemoveStartMenu(uint32_t oid) {
    HObject* entry = FindEntry(oid);
    // Has to come before the removal, because the entry supplies both the "ImageFile" test and the
    // ID for the path.
    QueueIconDeletion(entry);
    return RequireCollection(GetStartMenus())->RemoveByOID(oid) != 0;
}

void RemoveAllStartMenus() {
    HCollection* entries = RequireCollection(GetStartMenus());
    // This pass only queues icon deletions; the list is emptied afterwards, so it does not change
    // under the iterator.
    for (HIterator* it = entries->GetIterator(); it != nullptr && it->HasNext();) {
        if (HObject* entry = it->GetNext()) QueueIconDeletion(entry);
    }
    entries->RemoveAll();
}
