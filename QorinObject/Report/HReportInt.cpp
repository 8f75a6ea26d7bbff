/*
 * Helpers shared by the report module: the request and login context, tests on form fields,
 * lookups by ID, lists of IDs, and attached files. An attached file has two halves, an entry in
 * its owner's "Files" and a data file whose path is built from the entry's ID. They are created,
 * moved and deleted by separate calls, so a caller has to take care of both.
 */
#include "QorinObject/Report/HReportInt.h"

#include "QorinObject/Address/HAddressAccess.h"
#include "QorinObject/Address/HAddressCards.h"
#include "QorinObject/Report/HReportModel.h"
#include "QorinObject/Report/HReportStore.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace report_int {

// IDs are stored as signed ints. Holds and AddOnce compare in this same form, and IDsOf turns them
// back.
HValue IntValue(uint32_t id) { return HValue(static_cast<int32_t>(id)); }

HValue RequestTime() {
    HValue time;
    time.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    return time;
}

HServerFileActions& FileActions() { return GetGeneralSystem()->GetFileActions(); }

bool IsFromPage() {
    HServer* server = HServerContext::Instance().GetServer();
    // Having no server counts as not being a page, so the manager checks that depend on this do
    // not apply then.
    return server != nullptr && !server->IsCommandLine();
}

HValue LoginUserName() {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    return user == nullptr ? HValue("") : HValue(user->GetValue("Name"));
}

bool IsReadableReport(HObject* report) {
    auto* typed = dynamic_cast<HReport*>(report);
    // A null object or one that is no HReport fails the cast and counts as not readable.
    return typed != nullptr && typed->CanRead();
}

bool IsFixedFieldDisabled(const char* name) {
    HObject* field = GetReportForm()->GetObject(name);
    // The presence of "Disable" decides, not its number, which is why SetFixedFieldState removes
    // the value to enable a field.
    return field != nullptr && !field->GetValue("Disable").IsEmpty();
}

bool IsItemDisabled(HObject* item) { return item->GetValue("Disable").GetInt() != 0; }

bool IsFileItem(HObject* item) {
    return HStrCmpNoCase(item->GetValue("Type").GetText(), "File") == 0;
}

// Returns a copy of the item pointers in list order, disabled and file items included; callers
// filter for themselves. Deleting an item makes its pointer stale.
std::vector<HObject*> FormItems() {
    std::vector<HObject*> items;
    HCollection* list = AsCollection(GetReportFormItems());
    for (HIterator* it = list == nullptr ? nullptr : list->GetIterator();
         it != nullptr && it->HasNext();) {
        if (HObject* item = it->GetNext()) items.push_back(item);
    }
    return items;
}

HObject* FindUser(uint32_t userID) {
    if (userID == 0) return nullptr;
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    return users == nullptr ? nullptr : users->Lookup(userID);
}

HObject* FindCard(uint32_t cardID) {
    if (cardID == 0) return nullptr;
    HCollection* cards = AsCollection(GetAddressCards());
    return cards == nullptr ? nullptr : cards->Lookup(cardID);
}

HObject* FindReadableCard(uint32_t cardID) {
    if (cardID == 0) return nullptr;
    uint32_t bookID = 0;
    int32_t readable = 1;
    // The call reports readability through its last argument. A card that exists but may not be
    // read is answered as null, just like a missing one.
    HObject* card = GetLinkedCompanyCard(cardID, bookID, readable);
    return readable == 0 ? nullptr : card;
}

HVector* CardUsers(HObject* card) {
    return AsVector(GetOrCreateChild(card, "Users", HTYPE_VECTOR, "Items"));
}

bool Holds(HVector* list, uint32_t id) {
    return list != nullptr && list->Contains(IntValue(id));
}

bool AddOnce(HVector* list, uint32_t id) {
    // True means the ID was newly added; a null list, an ID already held and a failed add all give
    // false.
    if (list == nullptr || Holds(list, id)) return false;
    return list->Add(IntValue(id)) != 0;
}

std::vector<uint32_t> IDsOf(HVector* list) {
    std::vector<uint32_t> ids;
    for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        ids.push_back(list->GetAt(i).GetDWord());
    }
    return ids;
}

HVector* ValueList(HObject* owner, const char* name) {
    return RequireVector(GetOrCreateChild(owner, name, HTYPE_VECTOR, "Items"));
}

HObject* FilesOf(HObject* owner) {
    return GetOrCreateChild(owner, "Files", HTYPE_COLLECTION, "List");
}

HObject* NewFileEntry(HObject* files, const HValue& fileName) {
    HObject* entry = NewObjectOfClass("Object", files);
    if (entry == nullptr || RequireCollection(files)->Add(entry) == 0) {
        throw HServerException(502);
    }
    // The time is that of the request, not of the moment the entry is made.
    entry->SetValue("TimeStamp", RequestTime());
    entry->SetValue("FileName", fileName);
    return entry;
}

HObject* FindFileEntry(HObject* owner, uint32_t entryID) {
    if (entryID == 0) return nullptr;
    // Reads "Files" directly instead of through FilesOf, so a mere lookup does not create an empty
    // list.
    HCollection* files = AsCollection(owner->GetObject("Files"));
    return files == nullptr ? nullptr : files->Lookup(entryID);
}

void DeletePersonalFile(uint32_t entryID) {
    HDataPath path;
    // The path contains the login user's ID, so only files of the current user's own drafts can be
    // reached.
    if (entryID != 0 && path.SetWithIDs("Personal", static_cast<int32_t>(LoginUserID()),
                                        static_cast<int32_t>(entryID))) {
        FileActions().Delete(path.GetText());
    }
}

// Deletes the data file only; the entry goes through RemoveFileEntry, as DeleteFormItem does right
// afterwards.
void DeleteReportFile(uint32_t entryID) {
    HDataPath path;
    if (entryID != 0 && path.SetWithIDs("Report", static_cast<int32_t>(entryID), 0)) {
        FileActions().Delete(path.GetText());
    }
}

void MovePersonalToReport(uint32_t draftEntryID, uint32_t reportEntryID) {
    // The transfer is registered with the file actions. The source is named like the path in
    // DeletePersonalFile, so the draft must belong to the current login user.
    RegisterDataFileTransfer(FileActions(), "Personal", static_cast<int32_t>(LoginUserID()),
                             static_cast<int32_t>(draftEntryID), "Report",
                             static_cast<int32_t>(reportEntryID), 0, true);
}

void RemoveFileEntry(HObject* owner, uint32_t entryID) {
    HCollection* files = AsCollection(owner->GetObject("Files"));
    // Nothing happens for ID 0 or an owner without "Files"; the data file is left alone.
    if (files != nullptr && entryID != 0) files->RemoveByOID(entryID);
}

}  // namespace report_int
