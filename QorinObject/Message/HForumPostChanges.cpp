/*
 * Applies one edit request to an existing forum post: new text, added and deleted attachments,
 * modifier stamps and a new place in the forum lists. ModifyForumPost drives it, and its order
 * matters: the rights and the draft entries are checked before the post's text is touched, then
 * files are attached, then deletions run, and the stamping and refiling come last. New attachments
 * come either from uploads or from the user's stored drafts. The box found by the rights check
 * also decides which folder receives them.
 */
#include "QorinObject/Message/HForumPostChanges.h"

#include <string>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/Message/HForumBoxes.h"
#include "QorinObject/Message/HForumInt.h"
#include "QorinObject/Message/HForumOrder.h"
#include "QorinObject/Message/HForumSubscriptions.h"
#include "QorinObject/Message/HMessageContents.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderMemos.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "server/HDataPath.h"
#include "server/HMultipart.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

using namespace message_int;

constexpr int32_t kFullRights = 100;

// A missing argument and a null text both come back as "", so callers need no null check.
const char* ArgumentText(HProperties& request, const char* name) {
    HProperty* arg = request.Find(name, nullptr);
    const char* text = arg != nullptr ? arg->value.GetText() : nullptr;
    return text != nullptr ? text : "";
}

// An argument left out of the request clears the stored value: a request with only "Subject" also
// removes the post's "Data" and "HtmlData".
void SetOrRemove(HObject* post, HProperties& request, const char* name) {
    if (HProperty* arg = request.Find(name, nullptr)) {
        post->SetValue(name, arg->value);
    } else {
        post->RemoveValue(name);
    }
}

// The checks before any change: the box of the post (14814) and the rights
// (14823). True when the cabinet's own checks are to be skipped.
bool CheckRights(HObject* post, HObject*& box) {
    HTarget* target = AsTarget(post);
    HObject* filed = target != nullptr ? target->GetRelation("BoxMessages") : nullptr;
    if (filed == nullptr) throw HQorinException(14814);
    // Looked up again by its IDs instead of using the linked box, because GetForumBox refuses a
    // category that is no longer listed. This applies to administrators too.
    box = GetForumBox(filed->GetValue("GID").GetDWord(), filed->GetValue("CID").GetDWord());
    if (GetGeneralSystem()->IsAdministrator()) return true;
    HObject* access = box->GetObject("Access");
    // "DenyCreate" on the box stops even the post's own author from changing it.
    if ((access != nullptr && access->GetValue("DenyCreate").GetInt() != 0) ||
        post->GetValue("UID").GetDWord() != LoginUserID()) {
        throw HQorinException(14823);
    }
    return false;
}

// "Personal" > "Draft" > "Files" entries of the IDs, all present and within
// the folder's limit.
std::vector<HObject*> CheckedDrafts(const HDWordArray& ids, uint32_t folderID) {
    // The result keeps the order of ids, since the caller pairs both lists by index.
    std::vector<HObject*> drafts;
    if (ids.GetCount() == 0) return drafts;
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    HObject* draft = personal != nullptr ? personal->GetObject("Draft") : nullptr;
    HCollection* files = AsCollection(draft != nullptr ? draft->GetObject("Files") : nullptr);
    if (HasDraftFileOverLimit(ids, GetFolderFileSizeLimit(folderID))) {
        throw HQorinException(14906);
    }
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        HObject* entry =
            files != nullptr && ids.GetAt(i) != 0 ? files->Lookup(ids.GetAt(i)) : nullptr;
        // An ID of 0, an unknown ID and a missing "Files" collection all end here, before the post
        // has changed.
        if (entry == nullptr) throw HServerException(501);
        drafts.push_back(entry);
    }
    return drafts;
}

void Attach(HObject* post, uint32_t fileID, HProperties& access) {
    // An ID of 0 means the cabinet gave no file to attach.
    if (fileID == 0) throw HServerException(501);
    // The module gives its attachments their rights: the cabinet's own
    // SetCabinetFileAccess asks for full rights on the hidden folder.
    SetAccessFromArgs(GetCabinetFile(fileID), "Access", &access);
    GetIDList(post, "FileIDs")->Add(IntValue(fileID));
}

void RemoveAttachments(HObject* post, HProperties& request, bool skipChecks) {
    HVector* listed = AsVector(post->GetObject("FileIDs"));
    // Walks all arguments rather than using Find, so one request can name several files to delete.
    for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
        HProperty* arg = request.GetNext(pos);
        const char* name = arg->name.GetText();
        if (HStrCmpNoCase(name, "DeleteFiles") == 0) {
            HCollection* files = AsCollection(post->GetObject("Files"));
            if (files == nullptr) continue;
            const uint32_t id = arg->value.GetDWord();
            files->RemoveByOID(id);
            HDataPath path;
            if (id != 0 && path.SetWithIDs("Forum", static_cast<int32_t>(id), 0)) {
                GetGeneralSystem()->GetFileActions().Delete(path.GetText());
            }
        } else if (HStrCmpNoCase(name, "DeleteFileIDs") == 0) {
            const uint32_t id = arg->value.GetDWord();
            // Only the post's own attachments: any other hidden-folder file
            // (another post's, a message's) is not the changer's to delete.
            if (listed == nullptr || !listed->Contains(IntValue(id))) continue;
            // A listed file that is not in a hidden folder is left where it is.
            if (IsFileInHiddenFolder(id)) RemoveCabinetFile(id, "", skipChecks, false, true);
        }
    }
}

}  // namespace

uint32_t ModifyForumPost(HProperties& request, HMultiPart& uploads, uint32_t postID) {
    const HValue& canModify = GetMessageRoot(0)->GetValue("CanModify");
    // Only a stored 0 turns changes off; an empty value allows them. It comes before the rights
    // check, so administrators are refused as well.
    if (!canModify.IsEmpty() && canModify.GetInt() == 0) throw HQorinException(14824);
    const uint32_t user = RequireLoginUserID();
    HObject* post = FindMessage(postID, 0);
    if (post == nullptr) throw HServerException(501);
    HObject* box = nullptr;
    const bool skipChecks = CheckRights(post, box);

    HDWordArray draftIDs;
    CollectDraftFileIDs(request, draftIDs);
    uint32_t folderID = 0;
    HProperties access;
    if (uploads.GetCount() > 0 || draftIDs.GetCount() > 0) {
        folderID = GetForumBoxFileFolder(box)->GetOID();
        // The changer and the post's writer both get rights on new files. If user 7 edits a post
        // by user 3, access holds "7" and "3", each with 100; if 7 edits his own post, it holds
        // just "7".
        access.Add(std::to_string(user).c_str())->value = HValue(kFullRights);
        const uint32_t writer = post->GetValue("UID").GetDWord();
        if (writer != user) access.Add(std::to_string(writer).c_str())->value = HValue(kFullRights);
    }
    // Uploads take precedence: when there are any, the draft IDs are neither checked nor attached.
    const std::vector<HObject*> drafts =
        uploads.GetCount() == 0 ? CheckedDrafts(draftIDs, folderID) : std::vector<HObject*>();

    SetOrRemove(post, request, "Subject");
    SetOrRemove(post, request, "Data");
    SetOrRemove(post, request, "HtmlData");
    const char* group = ArgumentText(request, "Group");
    if (uploads.GetCount() > 0) {
        for (HPosition pos = uploads.GetHeadPosition(); pos != nullptr;) {
            HFileItem* upload = uploads.GetNext(pos);
            Attach(post, AddCabinetFileFromUpload("", "", group, 0, "", upload, folderID, true),
                   access);
        }
    } else {
        for (int32_t i = 0; i < draftIDs.GetCount(); ++i) {
            HObject* draft = drafts[static_cast<size_t>(i)];
            const char* fileName = draft->GetValue("FileName").GetText();
            Attach(post,
                   AddCabinetFileFromStoredFile(
                       "", "", group, 0, "", "Personal", user, draftIDs.GetAt(i),
                       fileName != nullptr ? fileName : "", folderID, true),
                   access);
            // Cleared only after Attach has succeeded: fileName is read from this entry, and a
            // failure above leaves the draft as it was.
            draft->RemoveValue("FileName");
            draft->RemoveValue("TimeStamp");
        }
    }
    RemoveAttachments(post, request, skipChecks);

    SetModifier(post, group);
    const HValue now = RequestTimeValue();
    post->SetValue("TimeStamp", now);
    post->SetValue("Version", now);
    post->SetValue("ContentsMTime", now);
    HTarget* login = GetGeneralSystem()->GetLoginUser();
    post->SetValue("ContentsModifier", login != nullptr ? login->GetValue("Name") : HValue());
    post->SetValue("ContentsMID", IntValue(user));
    // Kept as text even when empty, as a new post keeps it; SetValue would
    // remove it.
    post->SetString("ContentsModifierGroup", group);
    // Gives the post the next update index, so with "UpdateIndex" at 41 it is filed under 42.
    RaiseForumPost(post);
    // With boxOnly 0 the post is refiled under the new time in both its box's "WhatsNew" and the
    // forum-wide list.
    AddToWhatsNew(post, now, 0);
    MarkForumPostRead(postID);
    return postID;
}
