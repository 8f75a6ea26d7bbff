#include "QorinObject/Message/HMessageDrafts.h"

#include "QorinObject/Message/HForumInt.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderMemos.h"
#include "QorinObject/MyFolder/HMyFolderOperations.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"

namespace {

using namespace message_int;
namespace names = message_names;

const char* const kCommonValues[] = {"BC", "Subject", "Data", "HtmlData", "Group"};

void CopyArgument(HObject* target, HCGIArgs& request, const char* name) {
    if (HProperty* arg = request.Find(name, nullptr)) target->SetValue(name, arg->value);
}

bool IntArgument(HCGIArgs& request, const char* name) {
    HProperty* arg = request.Find(name, nullptr);
    return arg != nullptr && arg->value.GetInt() != 0;
}

bool IsPost(HCGIArgs& request) { return IntArgument(request, "BC"); }

// Empties the target's value list of that name and appends every integer
// argument of the argument name, in request order.
void FillIDs(HObject* target, const char* listName, HCGIArgs& request, const char* argName) {
    HVector* list = GetIDList(target, listName);
    list->RemoveAll();
    HDWordArray ids;
    GetPropertyIDs(argName, request, ids);
    for (int32_t i = 0; i < ids.GetCount(); ++i) list->Add(IntValue(ids.GetAt(i)));
}

// The values every saved form keeps, and those of a post.
void CopyForm(HObject* target, HCGIArgs& request) {
    for (const char* name : kCommonValues) CopyArgument(target, request, name);
}

void CopyPostValues(HObject* target, HCGIArgs& request) {
    CopyArgument(target, request, "GID");
    CopyArgument(target, request, "CID");
    target->SetValue("DisableFollow", HValue(IntArgument(request, "CanFollow") ? 0 : 1));
}

}  // namespace

int32_t SaveMessageDraft(HCGIArgs& request) {
    RequireLoginUserID();
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) throw HServerException(501);
    HObject* data = GetOrCreateChild(personal, names::kPersonalMessage, HTYPE_TARGET, "Object");
    HTarget* saved = AsTarget(GetOrCreateChild(data, names::kSaveData, HTYPE_TARGET, "Object"));
    if (saved == nullptr) throw HServerException(501);
    // Only the values go: a post saved after a message keeps its recipients.
    saved->RemoveAllValues();
    CopyForm(saved, request);
    if (IsPost(request)) {
        CopyPostValues(saved, request);
    } else {
        saved->SetValue("UseConfirm", HValue(IntArgument(request, "UseConfirm") ? 1 : 0));
        FillIDs(saved, "UIDs", request, "UID");
    }
    FillIDs(saved, "FileIDs", request, "File");
    return 1;
}

uint32_t SaveMessageMemo(HCGIArgs& request) {
    RequireLoginUserID();
    HProperty* named = request.Find("MemoFID", nullptr);
    uint32_t folderID = ResolveMyFolderID(named != nullptr ? named->value : HValue(), false);
    if (folderID == 0) folderID = GetUnsentFolder()->GetOID();
    const uint32_t memoID = AddMemoFromArgs(request, folderID);
    HTarget* memo = GetTargetByID(GetMyFolderMap(), memoID);
    memo->SetString("DataType", "Message");
    CopyForm(memo, request);
    GetIDList(memo, "UIDs")->RemoveAll();
    if (IsPost(request)) {
        CopyPostValues(memo, request);
        memo->RemoveValue("UseConfirm");
    } else {
        // A message memo keeps the category the form carries (the page
        // offers it again when the memo becomes a post); only the group and
        // the follow switch belong to posts alone.
        CopyArgument(memo, request, "CID");
        memo->RemoveValue("GID");
        memo->RemoveValue("DisableFollow");
        memo->SetValue("UseConfirm", HValue(IntArgument(request, "UseConfirm") ? 1 : 0));
        FillIDs(memo, "UIDs", request, "UID");
    }
    return memoID;
}
