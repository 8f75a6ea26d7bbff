/*
 * Holds a card being edited as a draft: plain values on the object, item values in its record
 * under each item definition's object ID, and uploaded files in its "Files" collection. The Begin
 * functions check access, empty the draft and, for an existing card, load it with copies of the
 * card's files; the request functions then overwrite it from the form. Saving goes through
 * MoveDraftFilesToCard, which turns draft files into card files. A file's data is found by its
 * object's ID, in the user's "Personal" area for a draft and in "Address" for a card, so object
 * and data file have to be dropped together.
 */
#include "QorinObject/Address/HAddressDrafts.h"

#include <vector>

#include "QorinObject/Address/HAddressAccess.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HPersonalAddress.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

// ClearDraft removes exactly the values named here. A value that a person draft function starts to
// write has to be added, or it survives into the next card edited.
const char* const kPersonValues[] = {"BID",  "LastName", "FirstName", "LastYomi", "FirstYomi",
                                     "Post", "Tel",      "Mail",      "Memo",     "Image",
                                     "CompanyID", "Private", "Group", "SearchCompany"};
// The same rule holds for the company draft. There is no "Image" here: the image steps below run
// for kind 1, persons, only.
const char* const kCompanyValues[] = {"BID",     "Sign",      "Name",      "Yomi",
                                      "Section", "Zip",       "Address",   "Map",
                                      "Tel",     "Fax",       "URL",       "RoutePath",
                                      "RouteTime", "RouteFare", "Code"};

HServerFileActions& Actions() { return GetGeneralSystem()->GetFileActions(); }

HValue RequestTime() {
    HValue time;
    time.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    return time;
}

HValue IntValue(uint32_t id) { return HValue(static_cast<int32_t>(id)); }

// A missing field reads as HValue::Empty. The answer refers into the request or to that shared
// constant, so callers copy it before storing it.
const HValue& RequestValue(HProperties& request, const char* name) {
    HProperty* item = request.Find(name, nullptr);
    return item == nullptr ? HValue::Empty : item->value;
}

// Decides how an item's value is read. A "File" item holds the object ID of an entry in its
// owner's "Files"; other items hold the value itself. Copying a file item as plain would leave the
// draft pointing at the card's own file.
bool IsFileDefinition(HObject* definition) {
    return HStrCmpNoCase(definition->GetValue("Type").GetText(), "File") == 0;
}

// The kind's item definitions, collected first so that loading cards while
// walking them cannot disturb the list's iteration.
std::vector<HObject*> Definitions(int32_t kind) {
    // The kind is 1 for person items and 0 for company items, as the two Load functions pass it.
    // Without a list the answer is empty and the item loops do nothing.
    std::vector<HObject*> out;
    HCollection* list = AsCollection(GetAddressItemList(kind));
    for (HIterator* it = list == nullptr ? nullptr : list->GetIterator();
         it != nullptr && it->HasNext();) {
        if (HObject* definition = it->GetNext()) out.push_back(definition);
    }
    return out;
}

// Without an "Image" object the person image counts as enabled; it is disabled only by a "Disable"
// value that is not empty.
bool ImageDisabled() {
    HObject* image = GetPersonRoot()->GetObject("Image");
    return image != nullptr && !image->GetValue("Disable").IsEmpty();
}

// Creates the collection when the first file needs it. Code that only reads or drops files uses
// GetObject("Files") and accepts null instead.
HObject* DraftFiles(HObject* draft) {
    return GetOrCreateChild(draft, "Files", HTYPE_COLLECTION, "List");
}

// Queues the deletion of the draft data file; skipped without a login user,
// whose personal area cannot be named.
void DeleteDraftData(uint32_t id) {
    const uint32_t user = LoginUserID();
    if (user == 0 || id == 0) return;
    HDataPath path;
    // The data file of draft file 52 of user 7 is named by ("Personal", 7, 52). If no path can be
    // built, no deletion is queued and the caller carries on.
    if (path.SetWithIDs("Personal", static_cast<int32_t>(user), static_cast<int32_t>(id))) {
        Actions().Delete(path.GetText());
    }
}

// Card data files are named by the file ID alone, with 0 in the last place: card file 88 is
// ("Address", 88, 0). No user or card is part of the path, so the caller has to establish whose
// file it is.
void DeleteCardData(uint32_t id) {
    HDataPath path;
    if (id != 0 && path.SetWithIDs("Address", static_cast<int32_t>(id), 0)) {
        Actions().Delete(path.GetText());
    }
}

// Drops the draft file `id` when the draft's files hold it.
void DropDraftFile(HObject* draft, uint32_t id) {
    HCollection* files = AsCollection(draft->GetObject("Files"));
    // The membership test keeps a stale or foreign number in a value from deleting another file of
    // the user; 0, meaning no file, ends here too.
    if (files == nullptr || id == 0 || !files->ContainsOID(id)) return;
    DeleteDraftData(id);
    files->RemoveByOID(id);
}

// Drops the card file `id` with its data file. Only a file of the card's
// own "Files" loses its data file: a stray ID never deletes another card's.
void DropCardFile(HObject* card, uint32_t id) {
    HCollection* files = AsCollection(card->GetObject("Files"));
    if (files == nullptr || id == 0 || !files->ContainsOID(id)) return;
    DeleteCardData(id);
    files->RemoveByOID(id);
}

// Serves draft and card files alike. The object comes before its data file because its new object
// ID is part of the data path.
HObject* NewFileObject(HObject* files, const HValue& fileName) {
    HObject* file = NewObjectOfClass("Object", files);
    if (!AsCollection(files)->Add(file)) throw HServerException(502);
    file->SetValue("FileName", fileName);
    return file;
}

// A new draft file from an upload: the data file is made from the upload
// (queued create) under the user's personal area.
uint32_t NewDraftFileFromUpload(HObject* draft, HFileItem* upload, bool sized) {
    HObject* file = NewFileObject(DraftFiles(draft), upload->value);
    // Only one of the two is recorded: an item file (SetDraftFileItem passes true) gets its size,
    // an image (SetDraftImage passes false) gets the request time.
    if (sized) {
        file->SetValue("Size", HValue(upload->size));
    } else {
        file->SetValue("TimeStamp", RequestTime());
    }
    HDataPath path;
    if (!path.SetWithIDs("Personal", static_cast<int32_t>(LoginUserID()),
                         static_cast<int32_t>(file->GetOID()))) {
        throw HServerException(201);
    }
    Actions().Create(upload, path.GetText());
    return file->GetOID();
}

// Copies the card's file `id` (when its files hold it) into a new draft
// file; the new ID, or 0.
uint32_t CopyToDraft(HCollection* cardFiles, HObject* draft, uint32_t id) {
    // 0 tells CopyCardFilesToDraft to leave the draft's value unset, so a card file that is not in
    // the collection or cannot be loaded is passed over without an error.
    if (id == 0 || !cardFiles->ContainsOID(id)) return 0;
    HObject* source = cardFiles->Lookup(id);
    if (source == nullptr) return 0;
    HObject* file = NewFileObject(DraftFiles(draft), source->GetValue("FileName"));
    file->SetValue("TimeStamp", RequestTime());
    // Measured on the card's data file, because the draft's copy is registered only in the next
    // step.
    file->SetValue("Size", HValue(GetDataFileSizeByIDs("Address", static_cast<int32_t>(id), 0)));
    // The last argument tells a copy (false) from a move (true, in MoveToCard). The card keeps its
    // data file here, so abandoning the draft does not harm the card.
    RegisterDataFileTransfer(Actions(), "Address", static_cast<int32_t>(id), 0, "Personal",
                             static_cast<int32_t>(LoginUserID()),
                             static_cast<int32_t>(file->GetOID()), false);
    return file->GetOID();
}

// Moves the draft file `id` onto the card as a new card file; the new ID.
uint32_t MoveToCard(HObject* card, HObject* draft, uint32_t id) {
    HObject* source = AsCollection(draft->GetObject("Files"))->Lookup(id);
    // Callers have already found the ID in the draft's files, so a failed lookup is an error here,
    // unlike in CopyToDraft: going on would lose the user's file.
    if (source == nullptr) throw HServerException(501);
    HObject* cardFiles = GetOrCreateChild(card, "Files", HTYPE_COLLECTION, "List");
    HObject* file = NewFileObject(cardFiles, source->GetValue("FileName"));
    file->SetValue("TimeStamp", RequestTime());
    // The file gets a new ID on the way. Draft file 52 of user 7 that becomes card file 88 moves
    // from ("Personal", 7, 52) to ("Address", 88, 0), and the caller has to store 88, not 52.
    RegisterDataFileTransfer(Actions(), "Personal", static_cast<int32_t>(LoginUserID()),
                             static_cast<int32_t>(id), "Address",
                             static_cast<int32_t>(file->GetOID()), 0, true);
    // The draft file is gone with its move: no deletion is queued for it.
    AsCollection(draft->GetObject("Files"))->RemoveByOID(id);
    return file->GetOID();
}

// Empties the draft but keeps the draft object itself. Files already moved to a card have left
// "Files" by then, so clearing after a save queues no deletion for them.
void ClearDraft(HObject* draft, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i) draft->RemoveValue(names[i]);
    if (HCollection* files = AsCollection(draft->GetObject("Files"))) {
        // The IDs are gathered before RemoveAll, since they are the only link from the draft to
        // its data files.
        std::vector<uint32_t> ids;
        for (HIterator* it = files->GetIterator(); it != nullptr && it->HasNext();) {
            if (HObject* file = it->GetNext()) ids.push_back(file->GetOID());
        }
        for (uint32_t id : ids) DeleteDraftData(id);
        files->RemoveAll();
    }
    RequireRecord(draft)->RemoveAllItems();
}

// Empty card values are written too, so each named value of the draft ends up equal to the card's.
void CopyValues(HObject* draft, HObject* card, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i) draft->SetValue(names[i], HValue(card->GetValue(names[i])));
}

void CopyPlainItems(HObject* draft, HObject* card, int32_t kind) {
    HRecord* target = RequireRecord(draft);
    HRecord* source = RequireRecord(card);
    for (HObject* definition : Definitions(kind)) {
        if (IsFileDefinition(definition)) continue;
        target->SetItem(definition->GetOID(), HValue(source->GetItem(definition->GetOID())));
    }
}

// The form field of an item is its definition's ID in decimal: item 57 reads field "57". A field
// missing from the request overwrites the item with an empty value, so the request has to carry
// every plain item that should be kept.
void SetPlainItemsFromRequest(HObject* draft, HProperties& request, int32_t kind) {
    HRecord* record = RequireRecord(draft);
    for (HObject* definition : Definitions(kind)) {
        if (IsFileDefinition(definition)) continue;
        HString name;
        name.Format("%d", static_cast<int>(definition->GetOID()));
        record->SetItem(definition->GetOID(), HValue(RequestValue(request, name.GetText())));
    }
}

// File items are not taken from the request's text values. An item without an upload passes null
// to SetDraftFileItem, which keeps the file the draft already has.
void SetFileItemsFromUploads(HObject* draft, HMultiPart& uploads, int32_t kind) {
    for (HObject* definition : Definitions(kind)) {
        if (!IsFileDefinition(definition)) continue;
        SetDraftFileItem(draft, definition,
                         uploads.GetItemByNumber(static_cast<int32_t>(definition->GetOID())));
    }
}

// Every "Remove" value as an item ID: the item goes, and its draft file.
void RemoveDraftItem(HObject* draft, const HValue& value) {
    HRecord* record = RequireRecord(draft);
    const uint32_t item = value.GetDWord();
    // Copied, because the file ID is still needed after RemoveItem has dropped the record's value.
    const HValue old(record->GetItem(item));
    if (old.IsEmpty()) return;
    record->RemoveItem(item);
    DropDraftFile(draft, old.GetDWord());
}

// A company card the login user may read: public or his own, in a readable
// book (or none).
bool CanReadCompany(HObject* card) {
    if (card->GetValue("Readable").IsEmpty()) return false;
    HTarget* target = AsTarget(card);
    HObject* book = target == nullptr ? nullptr : target->GetRelation("Book");
    return book == nullptr || IsBookReadable(book->GetOID(), 0) != 0;
}

}  // namespace

// With ID 0, or an ID that finds no card, the answer is a blank draft. Access is checked before
// clearing, so a refused card leaves the current draft as it was. CreatePersonFromDraft passes 0
// to empty the draft once it is stored.
HObject* BeginPersonDraft(uint32_t cardID) {
    HObject* card = cardID == 0 ? nullptr : AsCollection(GetPersonCards())->Lookup(cardID);
    // Loading copies the card's files into the user's area: only a card the
    // user may read is loaded.
    if (card != nullptr &&
        (!IsPersonCardVisible(cardID) || !CanAccessPersonCard(cardID, 10, 0, 3))) {
        throw HServerException(10103);
    }
    HObject* draft = GetPersonDraft();
    ClearPersonDraft(draft);
    if (card != nullptr) LoadPersonDraft(draft, card);
    return draft;
}

// Follows the same order as BeginPersonDraft: look up, check, clear, load. A refusal throws before
// the draft is touched.
HObject* BeginCompanyDraft(uint32_t cardID) {
    HObject* card = cardID == 0 ? nullptr : AsCollection(GetAddressCards())->Lookup(cardID);
    if (card != nullptr && !CanReadCompany(card)) throw HServerException(10103);
    HObject* draft = GetCompanyDraft();
    ClearCompanyDraft(draft);
    if (card != nullptr) LoadCompanyDraft(draft, card);
    return draft;
}

void ClearPersonDraft(HObject* draft) {
    ClearDraft(draft, kPersonValues, sizeof kPersonValues / sizeof *kPersonValues);
}

void ClearCompanyDraft(HObject* draft) {
    ClearDraft(draft, kCompanyValues, sizeof kCompanyValues / sizeof *kCompanyValues);
}

// Expects a cleared draft. "CompanyID" and the file values are written only when the card has
// them, so leftovers of an earlier card would otherwise remain.
void LoadPersonDraft(HObject* draft, HObject* card) {
    static const char* const names[] = {"Private", "LastName", "FirstName", "LastYomi", "FirstYomi",
                                        "Post",    "Tel",      "Mail",      "Memo"};
    CopyValues(draft, card, names, sizeof names / sizeof *names);
    CopyPlainItems(draft, card, 1);
    HTarget* target = AsTarget(card);
    if (HObject* company = target == nullptr ? nullptr : target->GetRelation("Company")) {
        draft->SetValue("CompanyID", IntValue(company->GetOID()));
    }
    CopyCardFilesToDraft(card, draft, 1);
}

// Expects a cleared draft, as LoadPersonDraft does. The card's sign is copied along, and a draft
// with a sign is not numbered when it is stored (DraftNumbered).
void LoadCompanyDraft(HObject* draft, HObject* card) {
    static const char* const names[] = {"Name", "Yomi", "Sign",      "Section",   "Zip",
                                        "Address", "Map", "Tel",     "Fax",       "URL",
                                        "RoutePath", "RouteTime", "RouteFare"};
    CopyValues(draft, card, names, sizeof names / sizeof *names);
    CopyPlainItems(draft, card, 0);
    CopyCardFilesToDraft(card, draft, 0);
}

// Leaves "BID", "Private" and "CompanyID" to PreparePersonDraft. Files come last, so a "Remove"
// naming an item wins over a value the form sent for it.
void SetPersonDraftFromRequest(HObject* draft, HProperties& request, HMultiPart& uploads) {
    static const char* const names[] = {"LastName", "FirstName", "LastYomi", "FirstYomi", "Post",
                                        "Tel",      "Mail",      "Memo",     "Group"};
    for (const char* name : names) draft->SetValue(name, HValue(RequestValue(request, name)));
    SetPlainItemsFromRequest(draft, request, 1);
    ApplyPersonDraftFiles(draft, request, uploads);
}

void SetCompanyDraftFromRequest(HObject* draft, HProperties& request, HMultiPart& uploads) {
    // Draft value first, form field second. The prefix lets a person and a company arrive in one
    // request: "Tel" goes to the person draft and "CompanyTel" to the company's "Tel". "BID" has
    // no prefix and is read for both.
    static const char* const fields[][2] = {
        {"Name", "CompanyName"},           {"Yomi", "CompanyYomi"},
        {"Sign", "CompanySign"},           {"Section", "CompanySection"},
        {"Zip", "CompanyZip"},             {"Address", "CompanyAddress"},
        {"Map", "CompanyMap"},             {"Tel", "CompanyTel"},
        {"Fax", "CompanyFax"},             {"URL", "CompanyURL"},
        {"RoutePath", "CompanyRoutePath"}, {"RouteTime", "CompanyRouteTime"},
        {"RouteFare", "CompanyRouteFare"}};
    draft->SetValue("BID", HValue(RequestValue(request, "BID")));
    for (const auto& field : fields) {
        draft->SetValue(field[0], HValue(RequestValue(request, field[1])));
    }
    SetPlainItemsFromRequest(draft, request, 0);
    draft->SetValue("Code", HValue(RequestValue(request, "CompanyCode")));
    ApplyCompanyDraftFiles(draft, request, uploads);
}

// Fills the draft without clearing it first, so files uploaded in an earlier step stay until a
// "Remove" or a new upload replaces them. The check on book and privacy comes before the first
// write; CreatePersonFromDraft repeats it when storing.
HObject* PreparePersonDraft(HProperties& request, HMultiPart& uploads, uint32_t companyID,
                            int32_t isPrivate) {
    const uint32_t book = RequestValue(request, "BID").GetDWord();
    // A card of an address book is shared by the book's rules: it cannot
    // belong to one user.
    if (book != 0 && isPrivate != 0) throw HQorinException(__FILE__, __LINE__, 15123);
    HObject* draft = GetPersonDraft();
    draft->SetValue("BID", IntValue(book));
    SetPersonDraftFromRequest(draft, request, uploads);
    if (isPrivate != 0) {
        draft->SetValue("Private", HValue(1));
    } else {
        // Removed instead of set to 0, because CreatePersonFromDraft takes any "Private" value
        // that is not empty as private.
        draft->RemoveValue("Private");
    }
    // No company is stored as an empty value: CreatePersonFromDraft tests "CompanyID" with IsEmpty
    // to decide whether to make a company from the company draft.
    draft->SetValue("CompanyID", companyID != 0 ? IntValue(companyID) : HValue::Empty);
    return draft;
}

// Passing 0 also empties the company draft with its files, so a new company starts blank. Any
// other ID leaves the company draft alone.
void SetPersonDraftCompany(uint32_t companyID) {
    GetPersonDraft()->SetValue("CompanyID", IntValue(companyID));
    if (companyID == 0) ClearCompanyDraft(GetCompanyDraft());
}

// Does not clear first, so file items from earlier uploads survive a form that sends no new file
// for them.
HObject* FillCompanyDraft(HProperties& request, HMultiPart& uploads) {
    HObject* draft = GetCompanyDraft();
    SetCompanyDraftFromRequest(draft, request, uploads);
    return draft;
}

// Removals run before uploads, so a request that removes an item and uploads a file for it ends
// with the new file. In the other order the new file would be dropped.
void ApplyPersonDraftFiles(HObject* draft, HProperties& request, HMultiPart& uploads) {
    HRecord* record = RequireRecord(draft);
    // "Remove" can occur several times in one request, so the whole list is walked instead of
    // asking Find for one field.
    for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = request.GetNext(pos);
        if (item->name.CompareNoCase("Remove", -1) != 0) continue;
        uint32_t id = 0;
        if (HStrCmpNoCase(item->value.GetText(), "Image") == 0) {
            id = draft->GetValue("Image").GetDWord();
            draft->SetValue("Image", HValue::Empty);
        } else {
            const uint32_t n = item->value.GetDWord();
            // The ID is read before the item goes. With "Remove" = 12 and item 12 holding 52, item
            // 12 is removed and draft file 52 dropped; an item without a file gives 0, which
            // DropDraftFile ignores.
            id = record->GetItem(n).GetDWord();
            record->RemoveItem(n);
        }
        DropDraftFile(draft, id);
    }
    if (HFileItem* image = uploads.Find("Image", nullptr)) {
        // Checked before SetDraftImage, which gives up the old image before it makes the new one.
        CheckImageFileName(image->value.GetText());
        SetDraftImage(draft, "Image", image);
    }
    SetFileItemsFromUploads(draft, uploads, 1);
}

// Same order as for persons, removals first, but without a case for "Image": each "Remove" value
// is read as an item ID.
void ApplyCompanyDraftFiles(HObject* draft, HProperties& request, HMultiPart& uploads) {
    for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = request.GetNext(pos);
        if (item->name.CompareNoCase("Remove", -1) == 0) RemoveDraftItem(draft, item->value);
    }
    SetFileItemsFromUploads(draft, uploads, 0);
}

// No upload means no change. Otherwise the previous draft image is dropped first, since the draft
// would lose the only reference to it once the value is overwritten.
void SetDraftImage(HObject* draft, const char* name, HFileItem* upload) {
    if (upload == nullptr) return;
    const HValue old(draft->GetValue(name));
    if (!old.IsEmpty()) {
        DropDraftFile(draft, old.GetDWord());
        draft->SetValue(name, HValue::Empty);
    }
    draft->SetValue(name, IntValue(NewDraftFileFromUpload(draft, upload, false)));
}

// Replaces the file of one item. If item 12 holds draft file 52 and the upload becomes file 53,
// file 52 and its data go and item 12 holds 53.
void SetDraftFileItem(HObject* draft, HObject* definition, HFileItem* upload) {
    if (upload == nullptr) return;
    HRecord* record = RequireRecord(draft);
    const uint32_t item = definition->GetOID();
    const HValue old(record->GetItem(item));
    if (!old.IsEmpty()) {
        DropDraftFile(draft, old.GetDWord());
        record->RemoveItem(item);
    }
    record->SetItem(item, IntValue(NewDraftFileFromUpload(draft, upload, true)));
}

// Gives the draft files of its own, so removing or replacing one while editing leaves the card
// untouched until it is saved.
void CopyCardFilesToDraft(HObject* card, HObject* draft, int32_t kind) {
    HCollection* cardFiles = AsCollection(card->GetObject("Files"));
    if (cardFiles == nullptr) return;
    if (kind == 1 && !ImageDisabled()) {
        const uint32_t copy = CopyToDraft(cardFiles, draft, card->GetValue("Image").GetDWord());
        if (copy != 0) draft->SetValue("Image", IntValue(copy));
    }
    HRecord* source = RequireRecord(card);
    HRecord* target = RequireRecord(draft);
    for (HObject* definition : Definitions(kind)) {
        if (!IsFileDefinition(definition)) continue;
        const uint32_t id = definition->GetOID();
        const uint32_t copy = CopyToDraft(cardFiles, draft, source->GetItem(id).GetDWord());
        // An unset item is not neutral: MoveDraftFilesToCard takes it to mean that the card should
        // have no file there.
        if (copy != 0) target->SetItem(id, IntValue(copy));
    }
}

// Makes the card's file slots match the draft's. A slot filled in the draft is moved over and
// replaces the card's file; a slot empty in the draft also empties the card's. When updating an
// existing card, the draft therefore has to have been loaded from it first. The result is 0 on
// both returns; failures are thrown.
int32_t MoveDraftFilesToCard(HObject* card, HObject* draft, int32_t kind) {
    HCollection* draftFiles = AsCollection(draft->GetObject("Files"));
    // A draft without a "Files" collection changes nothing on the card, whereas an existing but
    // empty collection empties the card's slots.
    if (draftFiles == nullptr) return 0;
    GetOrCreateChild(card, "Files", HTYPE_COLLECTION, "List");
    // While images are disabled neither side is touched, so the card keeps its image.
    // CopyCardFilesToDraft applies the same test, so the missing draft image is not mistaken for a
    // removal.
    if (kind == 1 && !ImageDisabled()) {
        const uint32_t g = draft->GetValue("Image").GetDWord();
        // Read before the new ID overwrites it. If the card has image 30 and draft image 52
        // becomes card file 88, the card is set to 88 and file 30 is then dropped.
        const uint32_t old = card->GetValue("Image").GetDWord();
        if (g != 0 && draftFiles->ContainsOID(g)) {
            card->SetValue("Image", IntValue(MoveToCard(card, draft, g)));
            draft->SetValue("Image", HValue::Empty);
            // The card file the draft's copy replaces would be left without
            // an owner: it goes with its data file.
            DropCardFile(card, old);
        } else if (!card->GetValue("Image").IsEmpty()) {
            DropCardFile(card, old);
            card->SetValue("Image", HValue::Empty);
        }
    }
    HRecord* target = RequireRecord(card);
    HRecord* source = RequireRecord(draft);
    for (HObject* definition : Definitions(kind)) {
        if (!IsFileDefinition(definition)) continue;
        const uint32_t item = definition->GetOID();
        const uint32_t t = source->GetItem(item).GetDWord();
        // A copy, because SetItem or RemoveItem replaces the record's value before the old file is
        // dropped.
        const HValue old(target->GetItem(item));
        if (t != 0 && draftFiles->ContainsOID(t)) {
            target->SetItem(item, IntValue(MoveToCard(card, draft, t)));
            // The draft file left the collection in MoveToCard, so the item would otherwise keep
            // the ID of a file that is gone.
            source->RemoveItem(item);
            if (!old.IsEmpty()) DropCardFile(card, old.GetDWord());
        } else if (!old.IsEmpty()) {
            DropCardFile(card, old.GetDWord());
            target->RemoveItem(item);
        }
    }
    return 0;
}
