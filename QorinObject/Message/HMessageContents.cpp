/*
 * Builds and changes message records from request arguments and turns uploads or draft files into
 * their attachments. Drafts are first checked as a whole, then each becomes a cabinet file that
 * gets its rights and is listed in the message's "FileIDs"; new messages, edits and
 * AttachMessageFiles share that path. An edit takes drafts only, while the other two use drafts
 * just when the request has no uploads. The hidden folder that receives the files is found, or
 * made on first use, by the two folder functions, and failures are raised as exceptions.
 */
#include "QorinObject/Message/HMessageContents.h"

#include <string>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/Message/HForumInt.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderMemos.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "odb/HObjectCasts.h"
#include "server/HMultipart.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

using namespace message_int;

// Rights given to cabinet files: in an edit the writer gets 100 and each recipient 10, and 10 is
// also what a box's readers get on its hidden folder.
constexpr int32_t kFullRights = 100;
constexpr int32_t kReadRights = 10;

const char* Safe(const char* text) { return text != nullptr ? text : ""; }

// A missing argument and one without text both read as "", never null, so a caller may look at the
// first character without a test, as is done for "URL".
const char* ArgumentText(HProperties& request, const char* name) {
    HProperty* item = request.Find(name, nullptr);
    return item != nullptr ? Safe(item->value.GetText()) : "";
}

int32_t ArgumentInt(HProperties& request, const char* name) {
    HProperty* item = request.Find(name, nullptr);
    return item != nullptr ? item->value.GetInt() : 0;
}

// "Personal" > "Draft" > "Files" of the login user; 501 when a step is
// missing.
HCollection* DraftFiles() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    HObject* draft = personal != nullptr ? personal->GetObject("Draft") : nullptr;
    HCollection* files = AsCollection(draft != nullptr ? draft->GetObject("Files") : nullptr);
    if (files == nullptr) throw HServerException(501);
    return files;
}

// Every draft entry exists and fits the folder's limit; checked before
// anything is created, so that a refused request leaves nothing behind.
std::vector<HObject*> CheckedDrafts(const HDWordArray& ids, uint32_t folderID) {
    std::vector<HObject*> drafts;
    // Leaves before DraftFiles, which raises 501 when the user has no draft folder; a request
    // without draft files must not fail for that.
    if (ids.GetCount() == 0) return drafts;
    HCollection* files = DraftFiles();
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        // An ID of 0 is refused without a look-up. Each accepted draft is pushed in step with the
        // list, so drafts[i] always belongs to ids[i], which AttachDrafts relies on.
        HObject* draft = ids.GetAt(i) != 0 ? files->Lookup(ids.GetAt(i)) : nullptr;
        if (draft == nullptr) throw HServerException(501);
        drafts.push_back(draft);
    }
    if (HasDraftFileOverLimit(ids, GetFolderFileSizeLimit(folderID))) {
        throw HQorinException(14906);
    }
    return drafts;
}

HVector* FileIDList(HObject* message) {
    HVector* list = AsVector(GetOrCreateChild(message, "FileIDs", HTYPE_VECTOR, "Items"));
    if (list == nullptr) throw HServerException(502);
    return list;
}

void AttachFile(HObject* message, uint32_t fileID, HProperties& access) {
    // A draft whose data file is gone makes no cabinet file.
    if (fileID == 0) throw HServerException(501);
    // The module gives its own attachments their rights: the cabinet's
    // SetCabinetFileAccess would ask the writer for full rights on the
    // hidden folder, which no user holds.
    SetAccessFromArgs(GetCabinetFile(fileID), "Access", &access);
    // The ID is listed last, so a file whose rights could not be set because of an exception does
    // not appear in the message.
    FileIDList(message)->Add(IntValue(fileID));
}

void AttachDrafts(HObject* message, const HDWordArray& ids, const std::vector<HObject*>& drafts,
                  uint32_t folderID, const char* group, HProperties& access) {
    // Asked for even when the list is empty, so a new message without any attachment still needs a
    // logged-in user. The drafts must come from CheckedDrafts for the same ID list, because they
    // are matched by index below.
    const uint32_t user = RequireLoginUserID();
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        HObject* draft = drafts[static_cast<size_t>(i)];
        const uint32_t fileID = AddCabinetFileFromStoredFile(
            "", "", group, 0, "", "Personal", user, ids.GetAt(i),
            Safe(draft->GetValue("FileName").GetText()), folderID, true);
        // The draft loses its values only after this call returns: when the file ID is 0 the
        // exception leaves this draft's "FileName" and "TimeStamp" in place. The name has already
        // been read for the cabinet file by then.
        AttachFile(message, fileID, access);
        // A draft without these values counts as used.
        draft->RemoveValue("FileName");
        draft->RemoveValue("TimeStamp");
    }
}

void CopyArgument(HObject* message, HProperties& request, const char* name) {
    // An argument the request lacks leaves the message without that value, while one that is
    // present is copied even when it is empty.
    if (HProperty* item = request.Find(name, nullptr)) message->SetValue(name, item->value);
}

}  // namespace

void CollectDraftFileIDs(HProperties& request, HDWordArray& ids) {
    GetPropertyIDs("File", request, ids);
}

HObject* NewMessageFromRequest(HObject* messageSet, HProperties& request, HMultiPart& uploads,
                               HProperties& access, int32_t isPrivate, uint32_t folderID) {
    HCollection* set = AsCollection(messageSet);
    if (set == nullptr) throw HServerException(501);
    HDWordArray draftIDs;
    // Uploads win: the draft "File" values are then ignored.
    if (uploads.GetCount() == 0) CollectDraftFileIDs(request, draftIDs);
    const std::vector<HObject*> drafts = CheckedDrafts(draftIDs, folderID);
    HObject* message = NewObjectOfClass("Message", messageSet);
    if (set->Add(message) == 0) throw HServerException(502);
    CopyArgument(message, request, "Subject");
    CopyArgument(message, request, "Data");
    CopyArgument(message, request, "HtmlData");
    // The stored value is the reverse of the argument: "CanFollow" 1 stores 0, and 0 or a missing
    // argument stores 1, so follows must be asked for. A private message gets no such value.
    if (isPrivate == 0) message->SetInt("DisableFollow", ArgumentInt(request, "CanFollow") != 0 ? 0 : 1);
    const char* url = ArgumentText(request, "URL");
    if (*url != '\0') message->SetString("URL", url);
    const char* group = ArgumentText(request, "Group");
    SetCreator(message, group);
    // Read once and used for all three stamps, so "MTime", "TimeStamp" and "Version" of a new
    // message are equal.
    const HValue now = RequestTimeValue();
    message->SetValue("MTime", now);
    message->SetValue("TimeStamp", now);
    message->SetValue("Version", now);
    if (isPrivate != 0 && ArgumentInt(request, "UseConfirm") != 0) {
        GetOrCreateChild(message, "ReadTimes", 0, "Record");
    }
    if (uploads.GetCount() > 0) {
        HPosition pos = uploads.GetHeadPosition();
        while (pos != nullptr) {
            HFileItem* upload = uploads.GetNext(pos);
            // An upload that yields file ID 0 raises the same 501 in AttachFile as a draft does;
            // the uploads before it are attached by then.
            AttachFile(message,
                       AddCabinetFileFromUpload("", "", group, 0, "", upload, folderID, true),
                       access);
        }
    } else {
        AttachDrafts(message, draftIDs, drafts, folderID, group, access);
    }
    return message;
}

void UpdateMessageContents(HObject* message, HProperties& request, int32_t time,
                           const char* subject, const char* data, const char* htmlData,
                           const char* group) {
    HVector* uids = AsVector(message != nullptr ? message->GetObject("UIDs") : nullptr);
    if (uids == nullptr) throw HServerException(501);
    std::vector<uint32_t> recipients;
    for (int32_t i = 0; i < uids->GetCount(); ++i) recipients.push_back(uids->GetAt(i).GetDWord());
    const uint32_t user = RequireLoginUserID();
    HVector* deleted = AsVector(message->GetObject("DeleteUIDs"));
    // Both tests stand before the first change to the record. User 5 passes only when "UID" is 5
    // and "DeleteUIDs" is missing or does not hold 5.
    if (message->GetValue("UID").GetDWord() != user ||
        (deleted != nullptr && deleted->Contains(IntValue(user)))) {
        throw HQorinException(14817);
    }
    // A null text is stored as an empty one, so passing null clears the old text and does not keep
    // it.
    message->SetString("Subject", Safe(subject));
    message->SetString("Data", Safe(data));
    message->SetString("HtmlData", Safe(htmlData));
    HVector* fileIDs = FileIDList(message);
    // Runs from the end because RemoveAt shifts the later entries down: removing index 1 of [4, 5,
    // 6] moves 6 to index 1, and 6 has been looked at already. A forward loop would skip it.
    for (int32_t i = fileIDs->GetCount() - 1; i >= 0; --i) {
        if (IsCabinetFileRemoved(fileIDs->GetAt(i).GetDWord())) fileIDs->RemoveAt(i);
    }
    HDWordArray draftIDs;
    CollectDraftFileIDs(request, draftIDs);
    // The folder is asked for only when there are drafts, since GetMessageFileFolder may create it
    // and a change of the texts alone has no need of it.
    if (draftIDs.GetCount() > 0) {
        const uint32_t folderID = GetMessageFileFolder()->GetOID();
        const std::vector<HObject*> drafts = CheckedDrafts(draftIDs, folderID);
        // The rights are the writer's and the recipients' only: arguments
        // of the request ("All", other user IDs) never reach the files.
        HProperties access;
        // Each entry is named by the user ID in decimal, so recipient 12 becomes "12" with the
        // value 10.
        for (uint32_t id : recipients) {
            access.Add(std::to_string(id).c_str())->value = HValue(kReadRights);
        }
        access.Add(std::to_string(user).c_str())->value = HValue(kFullRights);
        AttachDrafts(message, draftIDs, drafts, folderID, Safe(group), access);
    }
    SetModifier(message, group);
    message->SetTimeStamp("TimeStamp", time);
    message->SetTimeStamp("Version", time);
    // The "Contents" values are kept apart from the message's last change so that
    // SetLastChangeAfterFollowRemoved can restore them when the follows that came later are gone.
    message->SetTimeStamp("ContentsMTime", time);
    HTarget* login = GetGeneralSystem()->GetLoginUser();
    message->SetValue("ContentsModifier", login->GetValue("Name"));
    message->SetValue("ContentsMID", IntValue(user));
    message->SetString("ContentsModifierGroup", Safe(group));
}

bool SetLastChangeAfterFollowRemoved(HObject* message, HObject* next) {
    const HValue contents = message->GetValue("ContentsMTime");
    // The contents' change must be strictly later than the follow: contents at 300 win over a
    // follow made at 200, but at equal times the follow wins. Without a follow this is false even
    // when "ContentsMTime" is set, and the last branch applies.
    const bool contentsWin =
        !contents.IsEmpty() && next != nullptr &&
        (next->GetValue("CTime").IsEmpty() || next->GetValue("CTime").Compare(contents) < 0);
    if (contentsWin) {
        message->SetValue("MTime", contents);
        message->SetValue("MID", message->GetValue("ContentsMID"));
        message->SetValue("Modifier", message->GetValue("ContentsModifier"));
        message->SetValue("ModifierGroup", message->GetValue("ContentsModifierGroup"));
    } else if (next != nullptr) {
        // The follow counts by its creation, so its creator's values become the message's modifier
        // values: "UID" goes to "MID", "Creator" to "Modifier" and "Group" to "ModifierGroup".
        message->SetValue("MTime", next->GetValue("CTime"));
        message->SetValue("MID", next->GetValue("UID"));
        message->SetValue("Modifier", next->GetValue("Creator"));
        message->SetValue("ModifierGroup", next->GetValue("Group"));
    } else {
        message->RemoveValue("MID");
        message->RemoveValue("Modifier");
        message->RemoveValue("ModifierGroup");
        message->SetValue("MTime", message->GetValue("CTime"));
    }
    return contentsWin;
}

uint32_t ModifyPrivateMessage(HProperties& request, uint32_t messageID, int32_t time,
                              const char* subject, const char* data, const char* htmlData,
                              const char* group) {
    HObject* message = GetMessage(messageID, 1);
    UpdateMessageContents(message, request, time, subject, data, htmlData, group);
    // Reached only when the update raised nothing, so a refused change does not mark the message
    // as changed.
    MarkMessageChanged(message);
    return messageID;
}

HTarget* GetMessageFileFolder() {
    HTarget* folder = FindHiddenFolder("Message", 0);
    if (folder == nullptr) folder = GetOrCreateHiddenFolder("Message", 0);
    // Callers use the result without a null test, for example to take its object ID, so a missing
    // folder has to be raised here.
    if (folder == nullptr) throw HToolsException(2);
    return folder;
}

HTarget* GetForumBoxFileFolder(HObject* box) {
    const uint32_t boxID = box != nullptr ? box->GetOID() : 0;
    // The box ID tells one box's folder from another's, so a null box or one with ID 0 cannot have
    // a folder.
    if (boxID == 0) throw HToolsException(2);
    if (HTarget* folder = FindHiddenFolder("Forum", boxID)) return folder;
    HTarget* folder = GetOrCreateHiddenFolder("Forum", boxID);
    if (folder == nullptr) throw HToolsException(2);
    HProperties readers;
    SetArgsFromAccess(box, "Access", &readers);
    // The box's readers may read the attachments: every granted right
    // becomes 10, but a right of 0 (a closed box's "All") stays 0, so a
    // closed box's files are not opened to everyone.
    HPosition pos = readers.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* item = readers.GetNext(pos);
        // Rights of 100, 10 and 1 all end as 10, and 0 or a negative value ends as 0.
        item->value = HValue(item->value.GetInt() > 0 ? kReadRights : 0);
    }
    SetCabinetFolderAccess(folder->GetOID(), &readers, true);
    return folder;
}

void CheckMessageAttachments(HProperties& request, HMultiPart& uploads, uint32_t folderID) {
    // With uploads the drafts of the request are ignored later, so a bad draft ID must not refuse
    // the request here.
    if (uploads.GetCount() > 0) return;
    HDWordArray draftIDs;
    CollectDraftFileIDs(request, draftIDs);
    // The returned drafts are not needed; only the exceptions matter.
    CheckedDrafts(draftIDs, folderID);
}

void AttachMessageFiles(HObject* message, HProperties& request, HMultiPart& uploads,
                        HProperties& access, uint32_t folderID, const char* group) {
    if (uploads.GetCount() > 0) {
        HPosition pos = uploads.GetHeadPosition();
        while (pos != nullptr) {
            AttachFile(message,
                       AddCabinetFileFromUpload("", "", Safe(group), 0, "", uploads.GetNext(pos),
                                                folderID, true),
                       access);
        }
        return;
    }
    HDWordArray draftIDs;
    CollectDraftFileIDs(request, draftIDs);
    // Checked here even if CheckMessageAttachments ran before, because AttachDrafts needs the
    // draft objects in the order of the IDs.
    const std::vector<HObject*> drafts = CheckedDrafts(draftIDs, folderID);
    AttachDrafts(message, draftIDs, drafts, folderID, Safe(group), access);
}
