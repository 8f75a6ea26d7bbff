#include "tool/HCommandSystem.h"

#include <cstdio>

#include "QorinObject/Address/HAddressRemoval.h"
#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/Schedule/HUserEventsRemoval.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "script/HScriptNames.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"
#include "system/HDataSystemServices.h"
#include "system/HDatabaseManager.h"

namespace {

HCommandSystem* g_commandSystem = nullptr;

const char kPersonalDirectoryFormat[] = "%s/vesk5/file/Personal/%d";
const char kPersonalDataDirectoryFormat[] = "%s/vesk5/data/personal";
const char kUserDataFormat[] = "%s/%s/%d";
const char kUserThumbnailFormat[] = "%s/%d";
const char kUserEntry[] = "User";
const char kHiddenPersonalFolder[] = "Personal";

bool Is(const char* name, const char* word) { return HStrCmpNoCase(name, word) == 0; }

const HValue& Answer(const HValue& value) {
    HObject::SharedResult = value;
    return HObject::SharedResult;
}

// The collection interface of an object value, or null.
HCollection* CollectionOf(const HValue& value) {
    HObject* object = value.GetObject();
    if (object == nullptr) return nullptr;
    return static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

HValue ResolveTemplateName(const char* name) {
    HCommandSystemHooks& hooks = HCommandSystem::Hooks();
    if (hooks.resolveTemplateName) return hooks.resolveTemplateName(name);
    HProperty* found = GetCGIArgs().Find(name, nullptr);
    return found != nullptr ? found->value : HValue();
}

uint32_t LoginUserOf(HGeneralSystem* system) {
    HTarget* user = system->GetLoginUser();
    return user != nullptr ? user->GetOID() : 0;
}

}  // namespace

HCommandSystemHooks& HCommandSystem::Hooks() {
    static HCommandSystemHooks hooks = [] {
        HCommandSystemHooks initial;
        // Names that ChangeOrder reads ("Up", "Down", ...) resolve as page
        // templates resolve them: variables, composed form values, System.
        initial.resolveTemplateName = [](const char* name) {
            return HValue(*ResolveScriptName(name, nullptr));
        };
        // The user's hidden cabinet folder; 0 when the run has no cabinet
        // or the folder does not exist.
        initial.findHiddenFolder = [](const char* name, uint32_t userID) -> uint32_t {
            if (GetGeneralSystem()->GetObject("Cabinet") == nullptr) return 0;
            HTarget* folder = FindHiddenFolder(name, userID);
            return folder != nullptr ? folder->GetOID() : 0;
        };
        // The folder's files leave the cabinet (no login needed: the tool
        // runs without one), then the folder once it is empty.
        initial.removeFolderFiles = [](uint32_t folderID) { RemoveFolderFiles(folderID); };
        initial.removeEmptyHiddenFolder = [](uint32_t folderID) {
            RemoveEmptyHiddenFolder(folderID);
        };
        // The user's private address cards; nothing when the run has no
        // address book.
        initial.removeUserAddressCards = [](uint32_t userID) {
            if (GetGeneralSystem()->GetObject("Address") == nullptr) return;
            RemoveUserAddressCards(userID);
        };
        // The user's schedule events; nothing when the run has no
        // schedule, or for an ID that "Users" does not list (the removal
        // tells the user's events from others' by that list).
        initial.removeUserEvents = [](uint32_t userID) {
            HGeneralSystem* system = GetGeneralSystem();
            if (system->GetObject("Calendar") == nullptr) return;
            HObject* users = system->GetObject("Users");
            auto* listed = users != nullptr
                               ? static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION))
                               : nullptr;
            if (listed == nullptr || listed->ContainsOID(userID) == 0) return;
            RemoveUserEvents(userID);
        };
        return initial;
    }();
    return hooks;
}

HCommandSystem::HCommandSystem() {
    SetMimeObject(&m_mimeFile);
    SetModulesObject(&m_modulesObject);
}

HCommandSystem::~HCommandSystem() {
    if (g_commandSystem == this) g_commandSystem = nullptr;
}

HCommandSystem* GetCommandSystem() {
    if (g_commandSystem != nullptr) return g_commandSystem;
    auto* system = dynamic_cast<HCommandSystem*>(HSystem::GetSystem());
    if (system == nullptr) throw HServerException(101);
    g_commandSystem = system;
    return system;
}

const HValue& HCommandSystem::GetValue(const char* name) {
    if (name == nullptr) return HSystem::GetValue(name);
    if (Is(name, "QorinServer") || Is(name, "WorkFlowServer")) {
        return Answer(HValue("qorin.cgi"));
    }
    if (Is(name, "IsVersionUp") || Is(name, "ODBVersion")) {
        HObject* config = GetObject("Config");
        if (config == nullptr) return HValue::Empty;
        const HValue& version = config->GetValue("Ver");
        if (Is(name, "ODBVersion")) return Answer(HValue(version.GetInt()));
        return version.GetInt() < kDataVersion ? Answer(HValue(1)) : HValue::Empty;
    }
    if (Is(name, "BuildVersion")) {
        HString text("9001");
        text.AppendChars(GetBuildTimestamp() != nullptr ? GetBuildTimestamp() : "", -1);
        return Answer(HValue(text));
    }
    if (Is(name, "IsASP") || Is(name, "IsCloud")) return Answer(HValue(0));
    if (Is(name, "ASPVersion")) return HValue::Empty;
    return HSystem::GetValue(name);
}

HObject* HCommandSystem::GetObject(const char* name) {
    if (name != nullptr) {
        if (Is(name, "Modules")) return m_modules;
        if (Is(name, "MIME")) return m_mime;
        if (Is(name, "MessageMgr")) {
            HDistDatabaseManager* pool = GetMessageDatabaseManager();
            return pool != nullptr ? pool->GetManagerRoot() : nullptr;
        }
    }
    return HQorinDataSystem::GetObject(name);
}

const HValue& HCommandSystem::Invoke(const char* name, HVector* args) {
    if (name != nullptr) {
        const int32_t count = args != nullptr ? args->GetCount() : 0;
        if (Is(name, "AddParameter")) {
            if (count >= 2) AddParameter(args->GetAt(0), args->GetAt(1));
            return HValue::Empty;
        }
        if (Is(name, "RemoveParameter")) {
            if (count >= 1) RemoveParameter(args->GetAt(0).GetText());
            return HValue::Empty;
        }
        if (Is(name, "ChangeOrder")) {
            ChangeOrder(args);
            return HValue::Empty;
        }
        if (Is(name, "ChangeOrderAll")) {
            ChangeOrderAll(args);
            return HValue::Empty;
        }
    }
    return HQorinDataSystem::Invoke(name, args);
}

void HCommandSystem::AddParameter(const HValue& name, const HValue& value) {
    HProperty* item = GetCGIArgs().HProperties::Add(name.GetText());
    item->value = value;
}

void HCommandSystem::RemoveParameter(const char* name) {
    if (name == nullptr || name[0] == '\0') return;
    HCGIArgs& list = GetCGIArgs();
    HPtrList& items = list.GetList();
    HPosition pos = items.GetHeadPosition();
    while (pos != nullptr) {
        HPosition at = pos;
        auto* item = static_cast<HProperty*>(items.GetNext(pos));
        if (item->name.CompareNoCase(name, -1) == 0) {
            items.RemoveAt(at);
            delete item;
        }
    }
    // The by-name walk's cursor may have pointed at a removed item.
    list.cursor = nullptr;
}

void HCommandSystem::ChangeOrder(HVector* args) {
    const int32_t count = args != nullptr ? args->GetCount() : 0;
    if (count < 2) return;
    HCollection* collection = CollectionOf(args->GetAt(0));
    if (collection == nullptr) return;
    const uint32_t oid = args->GetAt(1).GetDWord();
    if (oid == 0) return;

    enum Direction { kNone, kUp, kDown, kTop, kBottom } direction = kNone;
    if (count == 2) {
        static const char* const kNames[] = {"Up", "Down", "Top", "Bottom"};
        for (int i = 0; i < 4 && direction == kNone; ++i) {
            if (!ResolveTemplateName(kNames[i]).IsEmpty())
                direction = static_cast<Direction>(i + 1);
        }
    } else {
        for (int32_t i = 2; i < count && i < 6 && direction == kNone; ++i) {
            if (!args->GetAt(i).IsEmpty()) direction = static_cast<Direction>(i - 1);
        }
    }
    switch (direction) {
        case kUp:
            collection->MoveUp(oid);
            break;
        case kDown:
            collection->MoveDown(oid);
            break;
        case kTop:
            collection->MoveToHead(oid);
            break;
        case kBottom:
            collection->MoveToTail(oid);
            break;
        case kNone:
            break;
    }
}

void HCommandSystem::ChangeOrderAll(HVector* args) {
    if (args == nullptr || args->GetCount() < 2) return;
    HObject* object = args->GetAt(0).GetObject();
    if (object == nullptr) return;
    const HString argumentName(args->GetAt(1).GetText());
    HCGIArgs& request = GetCGIArgs();

    if (auto* values = static_cast<HVector*>(object->QueryType(HTYPE_VECTOR))) {
        // Values the list does not hold are not added, and a value named a
        // second time stays where its first naming put it, so the list keeps
        // exactly its values; values the request does not name follow the
        // named ones in their old order.
        int32_t counter = 0;
        HPosition pos = request.GetHeadPosition();
        while (pos != nullptr) {
            HProperty* item = request.GetNext(pos);
            if (item->name.CompareNoCase(argumentName.GetText(), -1) != 0) continue;
            const int32_t at = values->Find(item->value);
            if (at < counter) continue;  // absent (-1) or placed already
            const HValue value = values->GetAt(at);
            values->RemoveAt(at);
            if (counter >= values->GetCount() || values->InsertAt(counter, value) == 0) {
                values->Add(value);
            }
            ++counter;
        }
        return;
    }
    if (auto* collection = static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION))) {
        HPosition pos = request.GetHeadPosition();
        while (pos != nullptr) {
            HProperty* item = request.GetNext(pos);
            if (item->name.CompareNoCase(argumentName.GetText(), -1) != 0) continue;
            collection->MoveToTail(item->value.GetDWord());
        }
    }
}

void HCommandSystem::RemoveUserData(uint32_t userID) {
    // 1. The login user's record is about to lose its data: log it out
    // first, so that nothing below works on its behalf.
    if (IsLoggedIn() && LoginUserOf(this) == userID) SetLoginUser(nullptr);

    // 2. The personal database file with its mirror, and its file
    // directory, go when the system commits.
    HString path;
    GetDatabasePath(path, "personal", static_cast<int32_t>(userID), nullptr);
    HString directory;
    directory.Format(kPersonalDirectoryFormat, ProgramDirectory().GetText(),
                     static_cast<int>(userID));
    SetPendingPersonalFile(path.GetText());
    SetRemoveSideFile(true);
    SetPendingPersonalDirectory(directory.GetText());

    // 3. The user's data files.
    HString dataFiles;
    dataFiles.Format(kUserDataFormat, GetFileDirectory(), kUserEntry, static_cast<int>(userID));
    if (Hooks().queueFileRemoval) {
        Hooks().queueFileRemoval(dataFiles.GetText());
    } else {
        GetFileActions().Delete(dataFiles.GetText());
    }

    // 4. Thumbnails go at once.
    HString thumbnails;
    thumbnails.Format(kUserThumbnailFormat, kUserEntry, static_cast<int>(userID));
    RemoveThumbnailDirectory(thumbnails.GetText(), false);

    // The user's schedule events, while the user is still listed in
    // "Users" (removing the user from it comes after this call).
    if (Hooks().removeUserEvents) Hooks().removeUserEvents(userID);

    // 5 to 8.
    RemoveUserModuleData(userID);
}

void HCommandSystem::RemoveAllUserData() {
    if (IsLoggedIn()) SetLoginUser(nullptr);

    HString directory;
    directory.Format(kPersonalDataDirectoryFormat, ProgramDirectory().GetText());
    SetPendingPersonalDataDirectory(directory.GetText());

    RemoveThumbnailDirectory(kUserEntry, false);

    HObject* users = GetObject("Users");
    auto* collection =
        users != nullptr ? static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION)) : nullptr;
    if (collection == nullptr) return;
    HIterator* walk = collection->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        auto* user = dynamic_cast<HPersist*>(walk->GetNext());
        if (user != nullptr) RemoveUserModuleData(user->GetOID());
    }
}

void HCommandSystem::RemoveUserModuleData(uint32_t userID) {
    HCommandSystemHooks& hooks = Hooks();
    // 5. The user's hidden cabinet folder "Personal": its files, then the
    // folder once it is empty.
    if (hooks.findHiddenFolder) {
        const uint32_t folder = hooks.findHiddenFolder(kHiddenPersonalFolder, userID);
        if (folder != 0) {
            if (hooks.removeFolderFiles) hooks.removeFolderFiles(folder);
            if (hooks.removeEmptyHiddenFolder) hooks.removeEmptyHiddenFolder(folder);
        }
    }
    // 6. Address cards.
    if (hooks.removeUserAddressCards) hooks.removeUserAddressCards(userID);
    // 7. Time-card and whereabouts status directories, at commit.
    ClearTimeCardUser(userID);
    ClearWhereUser(userID);
    // 8. Alerts, at commit.
    RemoveUserAlertDirectory(userID);
}
