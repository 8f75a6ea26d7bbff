#include "QorinObject/Message/HMessageDeletion.h"

#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/Message/HMessageReads.h"
#include "QorinObject/Message/HMessageStatusFileManager.h"
#include "QorinObject/Message/HMessageStore.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

const char* DataDirectory(int32_t isPrivate) { return isPrivate != 0 ? "Message" : "Forum"; }

// Deletes <directory>/<ID> once the removal of the message is in the file:
// its store deletes it after the COMMIT that carries the removal (a purge
// commits database by database, long before the request's file actions
// run), so that neither a death before that COMMIT leaves a stored message
// without its file nor one after it a file without its message. A store
// that cannot tie the two gets it queued for the request's commit. The
// path holds only the fixed word and the object ID.
void DeleteDataFileWith(HObject* message, int32_t isPrivate, uint32_t id) {
    HDataPath path;
    if (!path.SetWithIDs(DataDirectory(isPrivate), static_cast<int32_t>(id), 0)) return;
    auto* persist = static_cast<HPersist*>(message->QueryType(HTYPE_PERSIST));
    HDatabase* database = persist != nullptr ? persist->GetDatabase() : nullptr;
    if (database != nullptr && database->DeleteWithObject(message->GetOID(), path.GetText())) {
        return;
    }
    GetGeneralSystem()->GetFileActions().Delete(path.GetText());
}

// A cabinet file of a hidden folder goes; any other file is left alone.
void RemoveHiddenAttachment(const HValue& id, bool noLogin) {
    const uint32_t fileID = id.GetDWord();
    if (fileID == 0 || !IsFileInHiddenFolder(fileID)) return;
    RemoveCabinetFile(fileID, "", true, noLogin, true);
}

}  // namespace

int32_t DeleteMessageForGood(uint32_t messageID, int32_t isPrivate, bool noLogin) {
    HCollection* set = AsCollection(GetMessages(isPrivate));
    HObject* message = FindMessage(messageID, isPrivate);
    if (set == nullptr || message == nullptr) return 0;
    if (isPrivate != 0) RecordMessageDeletion(message);

    WalkMessageFiles(
        message, [&](uint32_t id) { DeleteDataFileWith(message, isPrivate, id); },
        [noLogin](const HValue& id) { RemoveHiddenAttachment(id, noLogin); },
        [&](HObject* follow) {
            const char* fileName = follow->GetValue("FileName").GetText();
            if (fileName != nullptr && *fileName != '\0') {
                DeleteDataFileWith(message, isPrivate, follow->GetOID());
            }
        });
    if (HasReadTimes(message)) GetMessageStatusFileManager().RemoveStatusDirectory(message);
    return set->RemoveByOID(messageID) != 0 ? 1 : 0;
}

void WalkMessageFiles(HObject* message, const std::function<void(uint32_t)>& attachment,
                      const std::function<void(const HValue&)>& hiddenFile,
                      const std::function<void(HObject*)>& follow) {
    HCollection* files = AsCollection(message->GetObject("Files"));
    if (files != nullptr && files->GetCount() > 0) {
        HIterator* walk = files->GetIterator();
        while (walk != nullptr && walk->HasNext()) {
            if (HObject* member = walk->GetNext()) attachment(member->GetOID());
        }
    }
    if (HVector* ids = AsVector(message->GetObject("FileIDs"))) {
        for (int32_t i = 0; i < ids->GetCount(); ++i) hiddenFile(ids->GetAt(i));
    }
    HObject* followSet = message->GetObject("Follows");
    HCollection* follows = AsCollection(followSet);
    if (follows == nullptr || follows->GetCount() == 0) return;
    followSet->SetValue("CanIterate", HValue(1));
    HIterator* walk = follows->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* each = walk->GetNext();
        if (each == nullptr) continue;
        follow(each);
        const HValue& fileID = each->GetValue("FileID");
        if (!fileID.IsEmpty()) hiddenFile(fileID);
    }
}
