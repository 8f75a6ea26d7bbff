/*
 * Writes values into an address card and keeps its attached files in step with them. A file has
 * three parts: the ID held in a card value or record item, the file object in "Files", and the
 * data file named after that object's ID. For a replacement or a copy the object is therefore made
 * first, its ID gives the data file's path, and the caller then stores the ID on the card. Removal
 * goes the other way: the card's reference is cleared, then the data file and the object are
 * dropped.
 */
#include "QorinObject/Address/HAddressCardFields.h"

#include "QorinObject/Address/HAddressStore.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"

namespace {

HServerFileActions& Actions() { return GetGeneralSystem()->GetFileActions(); }

HValue RequestTime() {
    HValue time;
    time.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    return time;
}

bool DataFilePath(uint32_t id, HDataPath& path) {
    return path.SetWithIDs("Address", static_cast<int32_t>(id), 0);
}

// A new file object in the files list.
HObject* NewFile(HObject* files, const char* fileName) {
    HObject* file = NewObjectOfClass("Object", files);
    if (!AsCollection(files)->Add(file)) throw HServerException(502);
    file->SetValue("TimeStamp", RequestTime());
    HValue name;
    name.SetCString(fileName);
    file->SetValue("FileName", name);
    return file;
}

// Replaces the file named by `old` with one made from the upload; answers
// the new file's ID.
uint32_t ReplaceFile(HObject* card, const HValue& old, HFileItem* upload) {
    HObject* files = GetOrCreateChild(card, "Files", HTYPE_COLLECTION, "List");
    if (!old.IsEmpty()) DropCardFile(files, old.GetDWord(), "Address");
    HObject* file = NewFile(files, upload->value.GetText());
    HDataPath path;
    if (!DataFilePath(file->GetOID(), path)) throw HServerException(201);
    Actions().Create(upload, path.GetText());
    return file->GetOID();
}

// Copies the source's file `id` (when its files hold it) onto the card;
// the new file's ID, or 0.
uint32_t CopyFile(HObject* files, HCollection* sourceFiles, uint32_t id) {
    // An answer of 0 tells CopyCardFiles to leave the card's value alone, so the card never names
    // a file it does not hold.
    if (id == 0 || !sourceFiles->ContainsOID(id)) return 0;
    HObject* source = sourceFiles->Lookup(id);
    if (source == nullptr) return 0;
    HObject* file = NewFile(files, source->GetValue("FileName").GetText());
    // The copy gets its own data file: if source file 12 becomes object 40 on the card, Address/12
    // is copied to Address/40, and either card can later drop its file without touching the
    // other's.
    RegisterDataFileTransfer(Actions(), "Address", static_cast<int32_t>(id), 0, nullptr,
                             static_cast<int32_t>(file->GetOID()), 0, false);
    return file->GetOID();
}

}  // namespace

void DropCardFile(HObject* files, uint32_t id, const char* folder) {
    HCollection* list = AsCollection(files);
    // The list test protects other cards: an ID that this list does not hold queues no deletion,
    // even if a data file of that ID exists.
    if (list == nullptr || id == 0 || !list->ContainsOID(id)) return;
    HDataPath path;
    if (path.SetWithIDs(folder, static_cast<int32_t>(id), 0)) Actions().Delete(path.GetText());
    list->RemoveByOID(id);
}

void SetCardField(HObject* card, const char* name, const HValue& value, HObject* settings) {
    HObject* setting = GetKeptAddressChild(settings, name);
    // "Disable" is tested before "Necessary", so a field with both set is skipped without an
    // error.
    if (setting != nullptr && setting->GetValue("Disable").GetInt() != 0) return;
    if ((value.IsEmpty() || HMbsIsBlank(value.GetText())) && setting != nullptr &&
        setting->GetValue("Necessary").GetInt() != 0) {
        throw HServerException(10204);
    }
    card->SetValue(name, value);
}

void SetCardItemValue(HObject* card, HObject* definition, const HValue& value) {
    // Only an empty value is refused here; a text of blanks passes, unlike in SetCardField.
    if (value.IsEmpty() && definition->GetValue("Necessary").GetInt() != 0) {
        throw HServerException(10204);
    }
    RequireRecord(card)->SetItem(definition->GetOID(), value);
}

void SetCardFileItem(HObject* card, HObject* definition, HFileItem* upload) {
    if (upload == nullptr) return;
    HRecord* record = RequireRecord(card);
    const uint32_t id = definition->GetOID();
    // The ID is copied out because the item is removed before ReplaceFile needs it to drop the old
    // file.
    const HValue old(record->GetItem(id));
    if (!old.IsEmpty()) record->RemoveItem(id);
    const uint32_t file = ReplaceFile(card, old, upload);
    record->SetItem(id, HValue(static_cast<int32_t>(file)));
}

void SetCardImage(HObject* card, const char* name, HFileItem* upload) {
    if (upload == nullptr) return;
    const HValue old(card->GetValue(name));
    if (!old.IsEmpty()) card->SetValue(name, HValue::Empty);
    const uint32_t file = ReplaceFile(card, old, upload);
    card->SetValue(name, HValue(static_cast<int32_t>(file)));
}

void RemoveRequestedFiles(HObject* card, HProperties& request) {
    HRecord* record = RequireRecord(card);
    for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = request.GetNext(pos);
        if (item->name.CompareNoCase("Remove", -1) != 0) continue;
        uint32_t id = 0;
        if (HStrCmpNoCase(item->value.GetText(), "Image") == 0) {
            // The ID has to be read before the value is cleared, or the file could no longer be
            // found for DropCardFile below.
            id = card->GetValue("Image").GetDWord();
            card->SetValue("Image", HValue::Empty);
        } else {
            const uint32_t itemID = item->value.GetDWord();
            id = record->GetItem(itemID).GetDWord();
            record->RemoveItem(itemID);
        }
        DropCardFile(card->GetObject("Files"), id, "Address");
    }
}

void CopyCardFiles(HObject* card, HObject* source, int32_t kind) {
    HCollection* sourceFiles = AsCollection(source->GetObject("Files"));
    if (sourceFiles == nullptr) return;
    HObject* files = GetOrCreateChild(card, "Files", HTYPE_COLLECTION, "List");
    if (kind == 1) {
        HObject* image = GetPersonRoot()->GetObject("Image");
        // Any stored "Disable" stops the image copy, even a 0, while SetCardField goes by its
        // number.
        if (image == nullptr || image->GetValue("Disable").IsEmpty()) {
            const uint32_t copy =
                CopyFile(files, sourceFiles, source->GetValue("Image").GetDWord());
            if (copy != 0) card->SetValue("Image", HValue(static_cast<int32_t>(copy)));
        }
    }
    HRecord* record = RequireRecord(card);
    HRecord* sourceRecord = RequireRecord(source);
    HCollection* definitions = AsCollection(GetAddressItemList(kind));
    for (HIterator* it = definitions->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* definition = it->GetNext();
        // Only "File" items are handled; the card's other item values are not copied here.
        if (definition == nullptr ||
            HStrCmpNoCase(definition->GetValue("Type").GetText(), "File") != 0) {
            continue;
        }
        const uint32_t id = definition->GetOID();
        const uint32_t copy = CopyFile(files, sourceFiles, sourceRecord->GetItem(id).GetDWord());
        if (copy != 0) record->SetItem(id, HValue(static_cast<int32_t>(copy)));
    }
}
