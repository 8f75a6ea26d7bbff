/*
 * Stores memos as elements of the personal folders, turns draft files into attachments of an
 * element and measures stored bytes against a per-user limit. Adding or changing a memo checks
 * first, then writes the texts, then updates the places that order it by time: the memo list and
 * the folder's "WhatsNew". The variants that take request arguments store the texts first and
 * attach files afterwards, because attaching needs an element that exists. Sums are cached beside
 * the time they were taken and redone once the cabinet's "FTime" is later, so code that changes
 * sizes has to move "FTime" for the caches to notice.
 */
#include "QorinObject/MyFolder/HMyFolderMemos.h"

#include <string>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HQorinException.h"

namespace {

using namespace myfolder_names;

constexpr int32_t kBackLinkKind = 5;
constexpr int32_t kFullRights = 100;

const char* Safe(const char* text) { return text != nullptr ? text : ""; }

// An absent argument and a null text both read as "", so a request without "Subject" meets the
// same 10204 refusal as an empty one.
const char* Argument(HCGIArgs& args, const char* name) {
    HProperty* item = args.Find(name, nullptr);
    return item != nullptr ? Safe(item->value.GetText()) : "";
}

// A time stamp value as seconds; anything else counts as 0.
int64_t StampOf(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

// The personal cabinet's "FTime", stamped now when empty.
int64_t FolderSizeTime() {
    HTarget* cabinet = GetPersonalCabinet();
    if (cabinet->GetValue("FTime").IsEmpty()) cabinet->SetValue("FTime", RequestTimeValue());
    return StampOf(cabinet->GetValue("FTime"));
}

// The comparison is strict: with "FTime" at 500, a sum stamped 499 is stale and one stamped 500 is
// current. A holder that was never summed has no "UTime" and is stale whatever the folder's time.
bool IsStaleAgainstFolder(HObject* holder) {
    const int64_t changed = FolderSizeTime();
    const HValue& summed = holder->GetValue("UTime");
    return summed.IsEmpty() || StampOf(summed) < changed;
}

// "Personal" > "Draft" > "Files"; 501 when a step is missing.
HCollection* DraftFiles() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    HObject* draft = personal != nullptr ? personal->GetObject("Draft") : nullptr;
    HCollection* files = AsCollection(draft != nullptr ? draft->GetObject("Files") : nullptr);
    if (files == nullptr) throw HServerException(501);
    return files;
}

// ID 0 is refused without a lookup, and an unknown ID ends in the same 501, so callers can use the
// result without a null check.
HObject* DraftFile(HCollection* files, uint32_t id) {
    HObject* file = id != 0 ? files->Lookup(id) : nullptr;
    if (file == nullptr) throw HServerException(501);
    return file;
}

void StoreMemoTexts(HObject* memo, const char* subject, const char* data, const char* htmlData) {
    memo->SetValue("Subject", HValue(Safe(subject)));
    memo->SetValue("Data", HValue(Safe(data)));
    memo->SetValue("HtmlData", HValue(Safe(htmlData)));
}

// The "File" arguments' values as positive IDs, in request order.
void CollectFileArguments(HCGIArgs& args, HDWordArray& ids) {
    // GetNext moves the position on before the name is tested, so skipping an argument cannot
    // stall the loop. IDs of zero or below are dropped: "File" values 12, 0 and 7 give 12, 7.
    HPosition pos = args.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* item = args.GetNext(pos);
        if (HStrCmpNoCase(item->name.GetText(), "File") != 0) continue;
        const int32_t id = item->value.GetInt();
        if (id > 0) ids.Add(static_cast<uint32_t>(id));
    }
}

// Without a server, or with one run from the command line, the answer is false;
// SetUserLimitFromArgs then does not ask for an administrator.
bool IsFromPage() {
    HServer* server = HServerContext::Instance().GetServer();
    return server != nullptr && !server->IsCommandLine();
}

}  // namespace

uint32_t AddMemo(const char* subject, const char* data, const char* htmlData, uint32_t folderID) {
    if (*Safe(subject) == '\0') throw HServerException(10204);
    // Subject and folder are checked before the element is made, so a refused request leaves no
    // unfiled memo behind.
    HTarget* folder = GetMyFolderByID(folderID);
    if (IsRootFolder(folder)) throw HServerException(101);
    const HValue now = RequestTimeValue();
    HTarget* memo = NewMyFolderElement(GetMyFolderMap(), kMemo, now, now);
    StoreMemoTexts(memo, subject, data, htmlData);
    FileElementInFolder(memo, folder, false);
    if (AsCollection(GetMemoRelation())->Add(memo) == 0) throw HServerException(101);
    return memo->GetOID();
}

uint32_t AddMemoFromArgs(HCGIArgs& args, uint32_t folderID) {
    const uint32_t id = AddMemo(Argument(args, "Subject"), Argument(args, "Data"),
                                Argument(args, "HtmlData"), folderID);
    AttachDraftFilesToElement(GetMyFolderElementByID(id), args);
    return id;
}

int32_t ModifyMemo(uint32_t memoID, const char* subject, const char* data, const char* htmlData) {
    if (*Safe(subject) == '\0') throw HServerException(10204);
    HTarget* memo = GetMyFolderElementByID(memoID);
    if (!IsMemoElement(memo)) throw HServerException(501);
    // The folder is found through the memo's back link and is needed for the re-keying at the end;
    // looking it up before the first write means a memo without one is refused unchanged.
    HObject* folder = memo->GetRelationOfKind(kWhatsNewLink, kBackLinkKind);
    if (folder == nullptr) throw HServerException(501);
    // Taken as a copy, not a reference, because "MTime" is overwritten below while ChangeKey still
    // needs the old time to find the entry.
    const HValue old = memo->GetValue("MTime");
    const HValue now = RequestTimeValue();
    StoreMemoTexts(memo, subject, data, htmlData);
    memo->SetValue("MTime", now);
    HCollection* memos = AsCollection(GetMemoRelation());
    // The list keeps the latest change last, so a listed memo moves to the tail; one that is
    // missing from the list is added.
    if (memos->ContainsOID(memoID) != 0) {
        memos->MoveToTail(memoID);
    } else {
        memos->Add(memo);
    }
    HMap* whatsNew = static_cast<HMap*>(GetFolderWhatsNew(folder)->QueryType(HTYPE_MAP));
    return whatsNew != nullptr ? whatsNew->ChangeKey(old, memoID, now) : 0;
}

bool ModifyMemoFromArgs(uint32_t memoID, HCGIArgs& args) {
    // A result of 0 means the "WhatsNew" entry was not re-keyed. The drafts are then left
    // unattached, although the new texts are already stored.
    if (ModifyMemo(memoID, Argument(args, "Subject"), Argument(args, "Data"),
                   Argument(args, "HtmlData")) == 0) {
        return false;
    }
    AttachDraftFilesToElement(GetMyFolderElementByID(memoID), args);
    return true;
}

void AttachDraftFilesToElement(HObject* element, HCGIArgs& args) {
    if (element == nullptr) throw HServerException(501);
    HVector* fileIDs = AsVector(GetOrCreateChild(element, "FileIDs", HTYPE_VECTOR, "Items"));
    if (fileIDs == nullptr) throw HServerException(502);
    // Runs from the end because removing an entry shifts the later ones down: taking out index 1
    // of three leaves index 0 still to be checked in its place. This happens even when the request
    // names no files.
    for (int32_t i = fileIDs->GetCount() - 1; i >= 0; --i) {
        if (IsCabinetFileRemoved(fileIDs->GetAt(i).GetDWord())) fileIDs->RemoveAt(i);
    }
    HDWordArray ids;
    CollectFileArguments(args, ids);
    if (ids.GetCount() == 0) return;
    HCollection* drafts = DraftFiles();
    const uint32_t user = RequireLoginUserID();
    HTarget* hidden = FindHiddenFolder("Personal", user);
    // Rights are set only when the folder is made here; an existing folder keeps the access it
    // has.
    if (hidden == nullptr) {
        hidden = GetOrCreateHiddenFolder("Personal", user);
        HProperties access;
        access.Add(std::to_string(user).c_str())->value = HValue(kFullRights);
        SetCabinetFolderAccess(hidden->GetOID(), &access, true);
    }
    const uint32_t hiddenID = hidden->GetOID();
    // The zeros select the login user and the configured limit. Only usage already recorded is
    // tested, not the size of the drafts about to be added.
    if (IsUserOverLimit(0, 0)) throw HQorinException(14601);
    if (HasDraftFileOverLimit(ids, GetFolderFileSizeLimit(hiddenID))) throw HQorinException(14906);
    const char* group = Argument(args, "Group");
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        HObject* draft = DraftFile(drafts, ids.GetAt(i));
        const uint32_t fileID = AddCabinetFileFromStoredFile(
            "", "", group, 0, "", "Personal", user, ids.GetAt(i),
            Safe(draft->GetValue("FileName").GetText()), hiddenID, true);
        // A draft that yielded no cabinet file keeps its "FileName" and "TimeStamp" and is
        // skipped; the others are still attached.
        if (fileID == 0) continue;
        fileIDs->Add(HValue(static_cast<int32_t>(fileID)));
        // Cleared only after the cabinet file exists, since its name was read from this value. The
        // draft object itself stays in the collection.
        draft->RemoveValue("FileName");
        draft->RemoveValue("TimeStamp");
    }
}

bool IsMemoSizeStale(uint32_t memoID) {
    return IsStaleAgainstFolder(GetMyFolderElementByID(memoID));
}

int64_t GetMemoTotalSize(uint32_t memoID) {
    HTarget* memo = GetMyFolderElementByID(memoID);
    if (!IsMemoElement(memo)) return 0;
    if (!IsStaleAgainstFolder(memo)) return memo->GetValue("TotalSize").GetInt();
    int64_t total = 0;
    if (HVector* ids = AsVector(memo->GetObject("FileIDs"))) {
        for (int32_t i = 0; i < ids->GetCount(); ++i) {
            const uint32_t id = ids->GetAt(i).GetDWord();
            // Only files in a hidden folder count; an attached ID that lies elsewhere adds nothing
            // to the memo's size.
            if (id != 0 && IsFileInHiddenFolder(id)) total += GetCabinetFile(id)->GetValue("Size").GetInt();
        }
    }
    // The cached value is 32 bits wide, so a sum of 3000000000 is stored as 2147483647, while this
    // call still returns the full sum.
    memo->SetInt("TotalSize", static_cast<int32_t>(total > INT32_MAX ? INT32_MAX : total));
    memo->SetValue("UTime", RequestTimeValue());
    return total;
}

bool IsUserMemoSizeStale() { return IsStaleAgainstFolder(GetPersonalCabinet()); }

int64_t GetUserMemoTotalSize(uint32_t userID) {
    HTarget* cabinet = GetPersonalCabinet();
    if (!IsUserMemoSizeStale()) return cabinet->GetValue("MemoTotalSize").GetInt();
    const uint32_t user = userID != 0 ? userID : RequireLoginUserID();
    HTarget* hidden = FindHiddenFolder("Personal", user);
    // Usage comes from the hidden folder's own total instead of adding up memos; a user without
    // that folder has used 0.
    const int32_t total = hidden != nullptr ? hidden->GetValue("TotalSize").GetInt() : 0;
    cabinet->SetInt("MemoTotalSize", total);
    cabinet->SetValue("UTime", RequestTimeValue());
    return total;
}

HObject* GetMyFolderConfig() {
    HObject* config = GetGeneralSystem()->GetObject("Config");
    if (config == nullptr) throw HServerException(501);
    return GetOrCreateChild(config, "MyFolder", 0, "Object");
}

void SetUserLimitFromArgs(HCGIArgs& args) {
    // A system-wide setting: from a page only an administrator changes it.
    if (IsFromPage()) GetGeneralSystem()->RequireAdministrator();
    // A missing "UserLimit" reads as 0, which removes the limit. The range is checked before the
    // configuration is touched.
    HProperty* item = args.Find("UserLimit", nullptr);
    const int32_t limit = item != nullptr ? item->value.GetInt() : 0;
    if (limit < 0 || limit > kUserLimitMax) throw HServerException(10201);
    GetMyFolderConfig()->SetInt("UserLimit", limit);
}

int64_t GetUserLimitBytes() {
    // A setting of 5 gives 5242880 bytes; 0 stays 0, which IsUserOverLimit takes as no limit.
    return static_cast<int64_t>(GetMyFolderConfig()->GetValue("UserLimit").GetInt()) *
           kUserLimitUnit;
}

bool IsUserOverLimit(uint32_t userID, int64_t limitBytes) {
    const int64_t used = GetUserMemoTotalSize(userID);
    const int64_t limit = limitBytes >= 1 ? limitBytes : GetUserLimitBytes();
    // Usage exactly at the limit is still accepted; one byte more is over.
    return limit >= 1 && used > limit;
}

bool HasDraftFileOverLimit(const HDWordArray& fileIDs, int64_t limitBytes) {
    // Fetched before the limit is looked at, so a missing draft collection fails with 501 even
    // when no limit applies.
    HCollection* drafts = DraftFiles();
    if (limitBytes < 1) return false;
    const uint32_t user = RequireLoginUserID();
    for (int32_t i = 0; i < fileIDs.GetCount(); ++i) {
        HObject* draft = DraftFile(drafts, fileIDs.GetAt(i));
        const int32_t size = GetDataFileSizeByIDs("Personal", static_cast<int32_t>(user),
                                                  static_cast<int32_t>(draft->GetOID()));
        if (size >= 0 && size > limitBytes) return true;
    }
    return false;
}
