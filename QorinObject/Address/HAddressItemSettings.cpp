/*
 * Maintains the item definitions and field settings that shape company cards, person cards and
 * user list entries. The entry points for one sort of card only fix the kind number and hand over
 * to a shared function, which checks the caller's right before it changes anything. Adding and
 * modifying both validate first and then write through Fill, so a refused name or menu leaves the
 * definitions as they were. Deleting first clears the files that cards hold for a "File" item,
 * then takes the definition out of its list. Changes for companies and persons also renew a
 * version stamp on the settings object.
 */
#include "QorinObject/Address/HAddressItemSettings.h"

#include "QorinObject/Address/HAddressAccess.h"
#include "QorinObject/Address/HAddressStore.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "script/HScriptItem.h"
#include "server/HDataPath.h"
#include "server/HFieldParsers.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"

namespace {

bool IsType(const HValue& type, const char* word) { return HStrCmpNoCase(type.GetText(), word) == 0; }

// Counts the entries that SetListFromValueText would make.
class EntryCounter : public HVector {
public:
    // Keeps nothing of the value and answers 1, so the parser that fills a real menu can run
    // against this list just to be counted.
    int32_t Add(const HValue&) override { return ++m_count, 1; }
    void RemoveAll() override { m_count = 0; }
    int32_t GetCount() override { return m_count; }

private:
    int32_t m_count = 0;
};

// A request changing the cards' shape needs an administrator or a manager
// of the main book; the command line is never denied.
void RequireManager() {
    // A null server passes like the command line; the rights are looked up only when a server is
    // there and not in that mode.
    HServer* server = HServerContext::Instance().GetServer();
    if (server == nullptr || server->IsCommandLine()) return;
    if (GetGeneralSystem()->IsAdministrator() || CanManageBook(0)) return;
    throw HQorinException(__FILE__, __LINE__, 15103);
}

// The name and, for a "Select" item, the menu are valid (10204 otherwise).
void CheckDefinition(const HValue& name, const HValue& type, const HValue& menuText) {
    CheckNotBlank(HString(name.GetText()));
    if (IsType(type, "Select")) {
        // A dry run of the parsing that Fill does later: a menu text yielding no entry is refused
        // here, before a stored menu is touched. For other types the menu text is not looked at.
        EntryCounter counter;
        SetListFromValueText(&counter, menuText);
        if (counter.GetCount() < 1) throw HServerException(10204);
    }
}

// Kind 2 returns without a stamp, so callers can pass their kind through unchecked.
void StampItemsVersion(int32_t kind) {
    if (kind != 0 && kind != 1) return;
    HValue now;
    now.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    GetAddressKindRoot(kind)->SetValue("ItemsVersion", now);
}

// Expects values that CheckDefinition has accepted. The type only steers what is written; storing
// "Type" is left to AddCardItem.
void Fill(int32_t kind, HObject* definition, const HValue& name, const HValue& type,
          int32_t necessary, const HValue& menuText) {
    definition->SetValue("Name", name);
    if (IsType(type, "Select")) {
        // The menu child is made at the first call and reused afterwards, so modifying an item
        // refills the same list object.
        HObject* menu = GetOrCreateChild(definition, "Menu", HTYPE_VECTOR, "Items");
        SetListFromValueText(static_cast<HVector*>(menu->QueryType(HTYPE_VECTOR)), menuText);
    }
    if (!IsType(type, "File")) {
        definition->SetValue("Necessary", necessary != 0 ? HValue(1) : HValue::Empty);
    }
    StampItemsVersion(kind);
}

// Deletes the files of a file item on every card of the kind.
void DeleteItemFiles(int32_t kind, uint32_t itemID) {
    HServerFileActions& actions = GetGeneralSystem()->GetFileActions();
    HCollection* cards = nullptr;
    if (kind == 0) {
        cards = AsCollection(GetAddressCards());
    } else if (kind == 1) {
        cards = AsCollection(GetPersonCards());
    } else {
        cards = AsCollection(GetGeneralSystem()->GetObject("Users"));
    }
    if (cards == nullptr) return;
    // Companies and persons share one data folder; user list files have their own.
    const char* component = kind == 2 ? "Tamvik" : "Address";
    for (HIterator* it = cards->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* card = it->GetNext();
        if (card == nullptr) continue;
        // A company or person card is itself the record of item values, while a user keeps them in
        // a child record, made here if it is absent.
        HObject* holder = kind == 2 ? GetOrCreateChild(card, "Items", HTYPE_RECORD, "Record") : card;
        auto* record = static_cast<HRecord*>(holder->QueryType(HTYPE_RECORD));
        if (record == nullptr) continue;
        // The value of a file item is the object ID of its file; 0 means this card has none. The
        // same ID finds the entry in "Files" and names the data file, so item value 57 on a person
        // card leads to file 57 under "Address".
        const uint32_t file = record->GetItem(itemID).GetDWord();
        if (file == 0) continue;
        HCollection* files = AsCollection(card->GetObject("Files"));
        if (files != nullptr) files->RemoveByOID(file);
        HDataPath path;
        if (path.SetWithIDs(component, static_cast<int32_t>(file), 0)) actions.Delete(path.GetText());
    }
}

int32_t DeleteCardItem(int32_t kind, uint32_t itemID) {
    RequireManager();
    HObject* definition = AsCollection(GetAddressItemList(kind))->Lookup(itemID);
    if (definition == nullptr) return 0;
    // Must come before the removal: the type is read from the definition, and once that is gone
    // nothing tells that these item values are file IDs.
    if (IsType(definition->GetValue("Type"), "File")) DeleteItemFiles(kind, itemID);
    return RemoveCardItem(kind, itemID);
}

}  // namespace

uint32_t AddCardItem(int32_t kind, const HValue& name, const HValue& type, int32_t necessary,
                     const HValue& menuText) {
    RequireManager();
    HObject* list = GetAddressItemList(kind);
    CheckDefinition(name, type, menuText);
    HObject* definition = NewObjectOfClass("Object", list);
    // The definition joins the list before its values are set; a list that refuses it raises 502
    // and nothing is filled in.
    if (!AsCollection(list)->Add(definition)) throw HServerException(502);
    definition->SetValue("Type", type);
    Fill(kind, definition, name, type, necessary, menuText);
    return definition->GetOID();
}

uint32_t AddCompanyItem(const HValue& name, const HValue& type, int32_t necessary,
                        const HValue& menuText) {
    return AddCardItem(0, name, type, necessary, menuText);
}

uint32_t AddPersonItem(const HValue& name, const HValue& type, int32_t necessary,
                       const HValue& menuText) {
    return AddCardItem(1, name, type, necessary, menuText);
}

uint32_t AddUserListItem(const HValue& name, const HValue& type, int32_t necessary,
                         const HValue& menuText) {
    return AddCardItem(2, name, type, necessary, menuText);
}

int32_t ModifyCardItem(int32_t kind, uint32_t itemID, const HValue& name, int32_t necessary,
                       const HValue& menuText) {
    RequireManager();
    HObject* definition = GetChildByOID(GetAddressItemList(kind), itemID, HTYPE_TARGET);
    // The type comes from the stored definition, not from the caller, so a "Select" item still
    // needs a valid menu on each change and other types ignore the menu text.
    const HValue type(definition->GetValue("Type"));
    CheckDefinition(name, type, menuText);
    Fill(kind, definition, name, type, necessary, menuText);
    return 1;
}

int32_t ModifyCompanyItem(uint32_t itemID, const HValue& name, int32_t necessary,
                          const HValue& menuText) {
    return ModifyCardItem(0, itemID, name, necessary, menuText);
}

int32_t ModifyPersonItem(uint32_t itemID, const HValue& name, int32_t necessary,
                         const HValue& menuText) {
    return ModifyCardItem(1, itemID, name, necessary, menuText);
}

int32_t ModifyUserListItem(uint32_t itemID, const HValue& name, int32_t necessary,
                           const HValue& menuText) {
    return ModifyCardItem(2, itemID, name, necessary, menuText);
}

int32_t DeleteCompanyItem(uint32_t itemID) { return DeleteCardItem(0, itemID); }

int32_t DeletePersonItem(uint32_t itemID) { return DeleteCardItem(1, itemID); }

int32_t DeleteUserListItem(uint32_t itemID) { return DeleteCardItem(2, itemID); }

// Takes out the definition only; the files of a "File" item are cleared by DeleteCardItem
// beforehand. The stamp is renewed even if the list does not hold the ID.
int32_t RemoveCardItem(int32_t kind, uint32_t itemID) {
    HObject* list = GetAddressItemList(kind);
    StampItemsVersion(kind);
    return AsCollection(list)->RemoveByOID(itemID);
}

int32_t SetFieldSettings(int32_t kind, const char* name, int32_t disable, int32_t necessary,
                         int32_t numbered, int32_t order) {
    // The user list has no field settings, so kind 2 is refused here although the item functions
    // accept it.
    if (kind != 0 && kind != 1) throw HServerException(10201);
    RequireManager();
    StampItemsVersion(kind);
    if (name == nullptr || HMbsIsBlank(name)) throw HServerException(10201);
    HObject* setting = GetOrCreateChild(GetAddressKindRoot(kind), name, HTYPE_TARGET, "Object");
    setting->SetValue("Disable", disable != 0 ? HValue(1) : HValue::Empty);
    setting->SetValue("Necessary", necessary != 0 ? HValue(1) : HValue::Empty);
    if (HStrCmpNoCase(name, "Sign") == 0) {
        // Stored inverted: numbered 1 with order 2 removes "Manual" and sets "Order" to 2, while
        // numbered 0 sets "Manual" to 1. An absent "Manual" therefore means numbered.
        setting->SetValue("Manual", numbered != 0 ? HValue::Empty : HValue(1));
        setting->SetValue("Order", HValue(order));
    }
    return 1;
}

int32_t SetCompanyFieldSettings(const char* name, int32_t disable, int32_t necessary,
                                int32_t numbered, int32_t order) {
    return SetFieldSettings(0, name, disable, necessary, numbered, order);
}

int32_t SetPersonFieldSettings(const char* name, int32_t disable, int32_t necessary) {
    // The two zeros are the numbering arguments, which are read only for a field named "Sign".
    return SetFieldSettings(1, name, disable, necessary, 0, 0);
}

// Creates the object at the first call, so merely asking for the configuration can add a child to
// the address root.
HObject* GetAddressConfig() {
    return GetOrCreateChild(GetAddressRoot(), "Config", HTYPE_TARGET, "Object");
}
