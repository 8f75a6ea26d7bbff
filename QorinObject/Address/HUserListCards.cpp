/*
 * Saves a submitted user-list form onto the user object. The work runs in a fixed order: find the
 * user, check the right to change the card, validate the fields, then store the plain fields, the
 * removals, the items with their uploads and finally the change stamps. Item definitions drive
 * both the validation and the storing, and a definition's ID links its form field, its upload and
 * its place in the item record.
 */
#include "QorinObject/Address/HUserListCards.h"

#include <vector>

#include "QorinObject/Address/HAddressCardFields.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Mail/HMailAccount.h"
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
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"
#include "system/HSystemSettings.h"

namespace {

// Answers a reference into the request, or to the shared empty value when the field is absent, so
// callers need no null check.
const HValue& Value(HProperties& request, const char* name) {
    HProperty* item = request.Find(name, nullptr);
    return item == nullptr ? HValue::Empty : item->value;
}

bool IsFileDefinition(HObject* definition) {
    return HStrCmpNoCase(definition->GetValue("Type").GetText(), "File") == 0;
}

// The form field of an item is its definition's ID in decimal: definition 12 is read from "12".
HString ItemName(HObject* definition) {
    HString name;
    name.Format("%d", static_cast<int>(definition->GetOID()));
    return name;
}

bool IsCommandLine() {
    HServer* server = HServerContext::Instance().GetServer();
    // Having no server object counts as the command line too.
    return server == nullptr || server->IsCommandLine();
}

// Uses the request's time, so the card and the files saved with it carry the same stamp.
HValue RequestTime() {
    HValue time;
    time.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    return time;
}

}  // namespace

int32_t SetUserListCard(uint32_t userID, HProperties& request, HMultiPart& uploads) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    HObject* user = users == nullptr ? nullptr : users->Lookup(userID);
    if (user == nullptr) return 0;
    const uint32_t login = LoginUserID();
    if (!IsCommandLine() && login != userID && !GetGeneralSystem()->IsAdministrator()) {
        throw HServerException(10103);
    }
    // Collected once, because the definitions are walked twice: for the required-item check and
    // again for storing.
    std::vector<HObject*> definitions;
    HCollection* list = AsCollection(GetAddressItemList(2));
    for (HIterator* it = list == nullptr ? nullptr : list->GetIterator();
         it != nullptr && it->HasNext();) {
        if (HObject* definition = it->GetNext()) definitions.push_back(definition);
    }
    // Every check first, so that a refused form stores nothing.
    const HValue& yomi = Value(request, "Yomi");
    if (!HIsValidYomi(yomi.GetText())) throw HQorinException(__FILE__, __LINE__, 14003);
    HString url(Value(request, "URL").GetText());
    if (!IsAllowedURLScheme(url.GetText(), false)) throw HQorinException(__FILE__, __LINE__, 14005);
    url.TrimLeft();
    url.TrimRight();
    for (HObject* definition : definitions) {
        // File items are exempt from the required check; their content comes in uploads, not in
        // the request.
        if (IsFileDefinition(definition) || definition->GetValue("Necessary").IsEmpty()) continue;
        if (Value(request, ItemName(definition).GetText()).IsEmpty()) throw HServerException(10204);
    }

    user->SetValue("Yomi", HValue(yomi));
    // On another user's card "Mail" is stored regardless of the account setting, which restricts
    // only the user's own card.
    if (login != userID || IsMailAccountChangeAllowed()) {
        user->SetValue("Mail", HValue(Value(request, "Mail")));
    }
    HValue urlValue;
    urlValue.SetString(url);
    user->SetValue("URL", urlValue);
    user->SetValue("Tel", HValue(Value(request, "Tel")));
    HRecord* items = RequireRecord(GetOrCreateChild(user, "Items", HTYPE_TARGET, "Record"));
    HObject* files = GetOrCreateChild(user, "Files", HTYPE_COLLECTION, "List");
    // Removals run before the items are stored, so a form that removes a file and uploads its
    // replacement ends with the new one.
    for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = request.GetNext(pos);
        if (item->name.CompareNoCase("Remove", -1) != 0) continue;
        const uint32_t n = item->value.GetDWord();
        // The file ID has to be read before RemoveItem, as the item is the only place here that
        // gives it.
        const uint32_t file = items->GetItem(n).GetDWord();
        items->RemoveItem(n);
        DropCardFile(files, file, "Tamvik");
    }
    for (HObject* definition : definitions) {
        const HString name = ItemName(definition);
        if (!IsFileDefinition(definition)) {
            // A field missing from the form is stored as an empty value, so a form must send every
            // plain item it wants to keep.
            items->SetItem(definition->GetOID(), HValue(Value(request, name.GetText())));
            continue;
        }
        HFileItem* upload = uploads.Find(name.GetText(), nullptr);
        // Without a new upload the item keeps its present file.
        if (upload == nullptr) continue;
        // A copy, since the file ID is still needed after the item is removed.
        const HValue old(items->GetItem(definition->GetOID()));
        if (!old.IsEmpty()) {
            items->RemoveItem(definition->GetOID());
            DropCardFile(files, old.GetDWord(), "Tamvik");
        }
        HObject* file = NewObjectOfClass("Object", files);
        if (!AsCollection(files)->Add(file)) throw HServerException(502);
        file->SetValue("TimeStamp", RequestTime());
        file->SetValue("FileName", upload->value);
        HDataPath path;
        if (!path.SetWithIDs("Tamvik", static_cast<int32_t>(file->GetOID()), 0)) {
            throw HServerException(201);
        }
        GetGeneralSystem()->GetFileActions().Create(upload, path.GetText());
        // The item is pointed at the new file only after its content has been handed to Create, so
        // an exception before this line leaves no item naming a file without data.
        items->SetItem(definition->GetOID(), HValue(static_cast<int32_t>(file->GetOID())));
    }
    user->SetValue("MTime", RequestTime());
    // Without a login user, as can happen on the command line, "MID" and "Modifier" keep their
    // earlier values while "MTime" still changes.
    if (HTarget* modifier = GetGeneralSystem()->GetLoginUser()) {
        user->SetValue("MID", HValue(static_cast<int32_t>(modifier->GetOID())));
        user->SetValue("Modifier", HValue(modifier->GetValue("Name")));
    }
    return 1;
}
