#include "QorinObject/PersonalTools/HPersonalDrafts.h"

#include <cstdint>
#include <cstring>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Mail/HMailSend.h"
#include "QorinObject/Mail/HMailSize.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/Project/HProjectAccess.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "system/HSystemSettings.h"

namespace {

HObject* PersonalRoot() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) throw HServerException(501);
    return personal;
}

int32_t RequestTime() { return GetGeneralSystem()->GetRequestTime(); }

HValue TimeStampValue(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

HObject* DraftFiles() {
    return GetOrCreateChild(GetPersonalDraft(), "Files", HTYPE_COLLECTION, "List");
}

// "FileName" and "TimeStamp" of an entry just handed out.
void NameEntry(HObject* entry, const char* fileName) {
    entry->SetString("FileName", fileName != nullptr ? fileName : "");
    entry->SetTimeStamp("TimeStamp", RequestTime());
}

// The largest part an upload of that kind may be, in bytes; 0 for none.
int64_t UploadLimit(const char* kind) {
    if (kind != nullptr && HStrCmpNoCase(kind, "Mail") == 0) {
        int32_t kib = 0;
        GetMailLimits(&kib, nullptr);
        // The same reading as the send road: only 1 to the largest useful
        // value limits anything.
        return kib >= 1 && kib <= kMaxSendLimitKiB ? static_cast<int64_t>(kib) * 1024 : 0;
    }
    return GetCabinetFileLimit(true);
}

// Whether the login user may read the data file a copy would take. The
// names come from the caller; copying another user's data or a document of
// a project the user may not see into his own drafts would hand him data
// he cannot otherwise read.
bool IsReadableSource(const char* word, int32_t id1) {
    if (word == nullptr || id1 <= 0) return false;
    if (std::strcmp(word, "Personal") == 0) {
        return static_cast<uint32_t>(id1) == RequireLoginUserID();
    }
    if (std::strcmp(word, "Project") == 0) {
        HObject* root = GetGeneralSystem()->GetObject("Project");
        HObject* object = root != nullptr ? LoadObjectByID(root, static_cast<uint32_t>(id1)) : nullptr;
        HObject* project = object != nullptr ? FindOwningProject(object) : nullptr;
        return project != nullptr && CanReadProject(project->GetOID());
    }
    // Reports and other stores have no read test here yet; a source of
    // theirs is filled by the report code's own read test once it exists.
    return false;
}

HObject* MarkList(const char* kind, bool create) {
    if (kind == nullptr || *kind == '\0') return nullptr;
    HObject* marks = GetPersonalMarks();
    HObject* list = marks->GetObject(kind);
    if (list != nullptr || !create) return list;
    return GetOrCreateChild(marks, kind, HTYPE_COLLECTION, "List");
}

// A text of digits only as its number; false for any other text and for
// digits beyond the 32-bit range, which stay a text rather than becoming
// some other number.
bool DigitsValue(const char* text, int32_t& out) {
    if (!HIsDigits(text)) return false;
    int64_t number = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        number = number * 10 + (*p - '0');
        if (number > INT32_MAX) return false;
    }
    out = static_cast<int32_t>(number);
    return true;
}

// The argument's value, or the shared empty value.
const HValue& Arg(HCGIArgs& args, const char* name) {
    HProperty* item = args.Find(name, nullptr);
    return item != nullptr ? item->value : HValue::Empty;
}

}  // namespace

// --- The draft workspace ------------------------------------------------------------

HObject* AllocateDraftFileEntry() {
    HObject* files = DraftFiles();
    HCollection* list = RequireCollection(files);
    const int64_t cutOff = static_cast<int64_t>(RequestTime()) - kDraftFileKeepSeconds;
    HIterator* walk = list->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* entry = walk->GetNext();
        if (entry == nullptr) continue;
        if (entry->GetValue("FileName").IsEmpty()) return entry;
        const HValue& stamp = entry->GetValue("TimeStamp");
        if (stamp.GetType() == HValue::TYPE_TIMESTAMP && stamp.GetInt() >= cutOff) continue;
        entry->RemoveValue("FileName");
        entry->RemoveValue("TimeStamp");
        return entry;
    }
    HObject* entry = NewObjectOfClass("Object", files);
    if (list->Add(entry) == 0) throw HServerException(502);
    return entry;
}

uint32_t AddDraftUpload(HFileItem* part, bool noLimit, const char* kind) {
    if (part == nullptr) throw HServerException(501);
    if (part->size < 0) throw HServerException(10302);
    if (!noLimit) {
        const int64_t limit = UploadLimit(kind);
        if (limit > 0 && limit < part->size) return 0;
    }
    const uint32_t user = RequireLoginUserID();
    HObject* entry = AllocateDraftFileEntry();
    NameEntry(entry, part->value.GetText());
    HDataPath path;
    if (!path.SetWithIDs("Personal", static_cast<int32_t>(user),
                         static_cast<int32_t>(entry->GetOID()))) {
        throw HServerException(201);
    }
    if (!GetGeneralSystem()->GetFileActions().Create(part, path.GetText())) {
        throw HServerException(201);
    }
    return entry->GetOID();
}

uint32_t AddDraftFileCopy(const char* fileName, const char* word, int32_t id1, int32_t id2) {
    if (!IsReadableSource(word, id1)) throw HServerException(501);
    const uint32_t user = RequireLoginUserID();
    HObject* entry = AllocateDraftFileEntry();
    NameEntry(entry, fileName);
    RegisterDataFileTransfer(GetGeneralSystem()->GetFileActions(), word, id1, id2, "Personal",
                             static_cast<int32_t>(user), static_cast<int32_t>(entry->GetOID()),
                             false);
    return entry->GetOID();
}

HObject* GetDraftMessage() {
    HObject* message = GetOrCreateChild(GetPersonalDraft(), "Message", HTYPE_TARGET, "Object");
    GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, "Items");
    GetOrCreateChild(message, "FileIDs", HTYPE_VECTOR, "Items");
    return message;
}

int32_t SetDraftIDs(const uint32_t* ids, int32_t count) {
    HVector* list =
        RequireVector(GetOrCreateChild(GetPersonalDraft(), "IDs", HTYPE_VECTOR, "Items"));
    list->RemoveAll();
    if (ids == nullptr || count < 1) return 0;
    for (int32_t i = 0; i < count; ++i) list->Add(HValue(static_cast<int32_t>(ids[i])));
    return count;
}

void SetDraftCSVItems(const HStringList& texts) {
    HVector* list =
        RequireVector(GetOrCreateChild(GetPersonalDraft(), "CSVItems", HTYPE_VECTOR, "Items"));
    list->RemoveAll();
    for (HPosition pos = texts.GetHeadPosition(); pos != nullptr;) {
        const HString& text = texts.GetNext(pos);
        HValue value;
        int32_t number = 0;
        if (DigitsValue(text.GetText(), number)) {
            value.SetInt(number);
        } else {
            value.SetChars(text.GetText(), text.GetLength());
        }
        list->Add(value);
    }
}

// --- Marks -----------------------------------------------------------------------------

HObject* GetPersonalMarks() {
    return GetOrCreateChild(PersonalRoot(), "Marks", HTYPE_TARGET, "Object");
}

HObject* FindMark(const char* kind, uint32_t dataID, uint32_t subID) {
    HObject* list = MarkList(kind, false);
    if (list == nullptr) return nullptr;
    HIterator* walk = RequireCollection(list)->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* entry = walk->GetNext();
        if (entry == nullptr || entry->GetValue("DataID").GetDWord() != dataID) continue;
        // A sub ID names one mark of the data item: only that one matches,
        // so that removing (5, 4) never removes (5, 3).
        if (subID != 0 && entry->GetValue("SubID").GetDWord() != subID) continue;
        return entry;
    }
    return nullptr;
}

uint32_t AddMark(const char* kind, uint32_t dataID, uint32_t subID, const HValue& supplement) {
    if (HObject* found = FindMark(kind, dataID, subID)) return found->GetOID();
    HObject* list = MarkList(kind, true);
    if (list == nullptr) throw HServerException(501);
    HObject* entry = NewObjectOfClass("Object", list);
    entry->SetInt("DataID", static_cast<int32_t>(dataID));
    entry->SetInt("SubID", static_cast<int32_t>(subID));
    entry->SetValue("Supl", supplement);
    entry->SetTimeStamp("Version", RequestTime());
    if (RequireCollection(list)->Add(entry) == 0) throw HServerException(502);
    return entry->GetOID();
}

int32_t RemoveMark(const char* kind, uint32_t dataID, uint32_t subID) {
    HObject* entry = FindMark(kind, dataID, subID);
    if (entry == nullptr) return 0;
    return RequireCollection(MarkList(kind, false))->RemoveByOID(entry->GetOID());
}

int32_t RemoveAllMarks() { return PersonalRoot()->RemoveObject("Marks"); }

// --- Assistant notices -------------------------------------------------------------------

int32_t AddAssistantMessage(HCGIArgs& args) {
    HObject* assistant = GetOrCreateChild(PersonalRoot(), "Assistant", HTYPE_TARGET, "Object");
    HObject* messages = GetOrCreateChild(assistant, "Messages", HTYPE_MAP, "UniqueStringMap");
    HMap* whatsNew =
        RequireMap(GetOrCreateRelation(assistant, "WhatsNew", 4, "Assistant", "TimeStampRelation"));
    HValue key;
    key.SetChars(Arg(args, "MessageId").GetText(), -1);
    const HValue& stamp = Arg(args, "TimeStamp");
    const HValue time =
        stamp.GetType() == HValue::TYPE_TIMESTAMP ? stamp : TimeStampValue(RequestTime());
    const HValue& expireArg = Arg(args, "Expire");
    // The default expiry counts from the request, not from a given stamp.
    const HValue expire = expireArg.GetType() == HValue::TYPE_TIMESTAMP
                              ? expireArg
                              : TimeStampValue(RequestTime() + kAssistantExpireSeconds);

    HMap* map = RequireMap(messages);
    HObject* notice = map->Lookup(key);
    if (notice != nullptr) {
        // Renewed in place: the notice leaves the time index, to re-enter
        // it under its new time.
        auto* target = static_cast<HTarget*>(notice->QueryType(HTYPE_TARGET));
        if (target != nullptr) target->RemoveRelation("Assistant");
    } else {
        notice = NewObjectOfClass("Object", messages);
        if (map->Add(key, notice) == 0) throw HServerException(502);
    }
    if (whatsNew->Add(time, notice) == 0) throw HServerException(502);

    notice->SetValue("Subject", Arg(args, "Subject"));
    // A link is shown to the user as it stands: a script or data scheme
    // would run in the page, so only the allowed schemes are kept.
    const HValue& url = Arg(args, "URL");
    const bool allowed = !url.IsEmpty() && IsAllowedURLScheme(url.GetText(), false);
    notice->SetValue("URL", allowed ? url : HValue::Empty);
    notice->SetValue("MessageId", key);
    for (const char* name : {"CategoryId", "Category", "Extract"}) {
        notice->SetValue(name, Arg(args, name));
    }
    notice->SetValue("TimeStamp", time);
    notice->SetValue("Expire", expire);
    return 1;
}
