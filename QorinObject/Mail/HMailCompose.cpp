/*
 * Takes the values of compose requests and files them in the login user's personal area, as form
 * state to be read back or as a mail memo in a folder. The state savers share one pattern: fetch
 * or create the object, then copy a fixed list of arguments; the input and preview forms also swap
 * in the request's file IDs. Attachment bytes take another path: a draft entry is allocated first,
 * because its ID names the data file, and the bytes follow. Forwarding repeats that for the parts
 * it keeps.
 */
#include "QorinObject/Mail/HMailCompose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "QorinObject/Mail/HMail.h"
#include "QorinObject/Mail/HMailParts.h"
#include "QorinObject/Mail/HMailSend.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/Mail/internal/HMailLogicSupport.h"
#include "QorinObject/MyFolder/HMyFolderMemos.h"
#include "QorinObject/MyFolder/HMyFolderOperations.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/PersonalTools/HPersonalDrafts.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimePart.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

using namespace mail_detail;

namespace {

// Asks for the login before touching the settings, so a request without a user creates nothing.
// The child is made on first use, so the savers need no separate first-time case.
HObject* MailChild(const char* name) {
    RequireLoginUser();
    return GetOrCreateChild(GetPersonalMailSettings(), name, HTYPE_TARGET, "Object");
}

void CopyArgs(HObject* target, HCGIArgs& args, std::initializer_list<const char*> names) {
    for (const char* name : names) CopyArg(target, args, name);
}

// Replaces the object's "FileIDs" by the request's "File" IDs; with any,
// the draft file list exists afterwards (the send road looks them up there).
void StoreFileIDs(HObject* target, HCGIArgs& args) {
    HVector* list = RequireVector(GetOrCreateChild(target, "FileIDs", HTYPE_VECTOR, "Items"));
    // Emptied before the request is read: a form sent without files drops the IDs of the previous
    // save.
    list->RemoveAll();
    HDWordArray ids;
    GetPropertyIDs("File", args, ids);
    if (ids.GetCount() == 0) return;
    GetOrCreateChild(GetPersonalDraft(), "Files", HTYPE_COLLECTION, "List");
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        list->Add(HValue(static_cast<int32_t>(ids.GetAt(i))));
    }
}

// Writes the bytes to the data file of a draft entry at once (directories
// made); false when the file cannot be written whole.
bool WriteDraftData(uint32_t userID, uint32_t entryID, const void* bytes, int64_t length) {
    HStringList components;
    components.AddTailChars("Personal");
    components.AddTailChars(std::to_string(userID).c_str());
    components.AddTailChars(std::to_string(entryID).c_str());
    HString path;
    if (!JoinDataPath(components, path, true)) return false;
    // A negative length must stop here, since the cast to size_t would turn -1 into a huge count.
    return length >= 0 && HWriteWholeFile(path.GetText(), bytes, static_cast<size_t>(length));
}

// Compares the whole MIME type without regard to case. The part's ParseContentType must have run
// before; until then the type is empty and nothing matches.
bool IsType(HMailPart* part, const char* type) {
    return part->GetMIMEType().CompareNoCase(type, -1) == 0;
}

// Ties the buffer to a scope, so each continue in the part loop releases it too. Copying is off
// because two owners would free the same bytes.
struct DecodedBody {
    DecodedBody() { MimeBufferInit(&buffer); }
    ~DecodedBody() { MimeBufferFree(&buffer); }
    DecodedBody(const DecodedBody&) = delete;
    DecodedBody& operator=(const DecodedBody&) = delete;
    MimeBuffer buffer;
};

}  // namespace

// --- Compose state ---------------------------------------------------------------------

int32_t SaveMailInput(HCGIArgs& args) {
    HObject* data = MailChild("SaveData");
    data->RemoveAllValues();
    CopyArgs(data, args,
             {"To", "CC", "BCC", "Subject", "Data", "Signature", "SignatureID", "SigID",
              "References", "InReplyTo", "MailIconOID", "MailIconType", "MessageDBID",
              "MessageMID", "MessageEID"});
    StoreFileIDs(data, args);
    return 1;
}

int32_t SavePreviewData(HCGIArgs& args) {
    HObject* data = MailChild("PreviewData");
    CopyArgs(data, args,
             {"To", "CC", "BCC", "Subject", "Data", "Signature", "SigID", "References",
              "InReplyTo", "MailIconOID", "MailIconType"});
    StoreFileIDs(data, args);
    return 1;
}

void SaveMailDraft(HCGIArgs& args) {
    HObject* draft = MailChild("Draft");
    CopyArgs(draft, args,
             {"To", "CC", "BCC", "Subject", "Data", "SignatureID", "Signature", "FromSusp",
              "MailIconOID", "MailIconType"});
    if (ArgInt(args, "FromSusp") != 0) CopyArg(draft, args, "MID");
    CopyArgs(draft, args, {"References", "TDID"});
}

uint32_t SaveMailToFolder(HCGIArgs& args, uint32_t elementID) {
    RequireLoginUser();
    HValue now;
    now.SetTimeStamp(RequestTime());
    HTarget* element = nullptr;
    if (elementID == 0) {
        uint32_t folderID = ResolveMyFolderID(Arg(args, "MemoFID"), false);
        if (folderID == 0) folderID = GetUnsentFolder()->GetOID();
        element = GetMyFolderElementByID(AddMemoFromArgs(args, folderID));
    } else {
        element = FindMyFolderElement(elementID);
        // Refused before anything is changed: the writes below would otherwise turn a memo of
        // another type into a mail.
        if (element == nullptr || TextOf(element, "DataType").CompareNoCase("Mail", -1) != 0) {
            throw HServerException(501);
        }
        HObject* folder = element->GetRelationOfKind(myfolder_names::kWhatsNewLink, 5);
        HMap* whatsNew = RequireMap(folder != nullptr ? GetFolderWhatsNew(folder) : nullptr);
        // The map is keyed by modification time, so the old time is kept before MTime is
        // overwritten; ChangeKey needs it to find the entry it moves.
        const HValue old(element->GetValue("MTime"));
        element->SetValue("MTime", now);
        AttachDraftFilesToElement(element, args);
        whatsNew->ChangeKey(old, elementID, now);
    }
    // Both branches meet here. A later save by ID relies on this type to pass the check above.
    element->SetString("DataType", "Mail");
    CopyArgs(element, args, {"To", "CC", "BCC", "Subject"});
    HString body;
    WrapBodyText(Arg(args, "Data").GetText(), body);
    element->SetStringValue("Data", body);
    CopyArgs(element, args, {"Signature", "SigID", "MailIconOID", "MailIconType"});
    return element->GetOID();
}

// --- Draft files -------------------------------------------------------------------------

HObject* CopyForwardFiles(uint32_t elementID) {
    const uint32_t user = RequireLoginUser()->GetOID();
    HMail* mail = dynamic_cast<HMail*>(FindMyFolderElement(elementID));
    if (mail == nullptr) return nullptr;
    HObject* list =
        GetOrCreateChild(GetPersonalMailSettings(), "ForwardFileIDs", HTYPE_VECTOR, "Items");
    HVector* ids = RequireVector(list);
    // Cleared only once the mail is found, so a wrong ID leaves the list of an earlier forward as
    // it was.
    ids->RemoveAll();
    mail->SetSourceLocation("Personal", std::to_string(user).c_str());

    int32_t number = 0;
    bool plainInAlternative = false;
    mail->Iterate();
    while (mail->HasNext()) {
        auto* part = dynamic_cast<HMailPart*>(mail->GetNext());
        // Counted before the null check, so the number is the position in the walk, and an item
        // that is no HMailPart still takes one.
        ++number;
        if (part == nullptr) continue;
        part->ParseContentType();
        const bool inAlternative = part->GetParentKind() == kMailKindAlternative;
        // The body of the mail is the forward's own text: its plain text,
        // and its HTML form when that stands first or beside the plain text.
        if (number == 1 && IsType(part, "text/plain")) {
            plainInAlternative = inAlternative;
            continue;
        }
        // For an alternative of text/plain and text/html followed by a PDF, part 1 sets the flag,
        // part 2 is skipped as the same text in HTML, and part 3 becomes a file. If part 1 is
        // plain text outside an alternative, the flag stays false and an HTML part 2 is copied as
        // an attachment.
        if (IsType(part, "text/html") &&
            (number == 1 || (number == 2 && inAlternative && plainInAlternative))) {
            continue;
        }
        MimePart* record = part->GetSource();
        if (record == nullptr) continue;
        DecodedBody body;
        // Tested before an entry is allocated, so a part that cannot be decoded or has no bytes
        // uses up no entry.
        if (!MimePartDecodeText(record, &body.buffer, 0) || body.buffer.data == nullptr ||
            body.buffer.length < 1) {
            continue;
        }
        HObject* entry = AllocateDraftFileEntry();
        if (!WriteDraftData(user, entry->GetOID(), body.buffer.data,
                            static_cast<int64_t>(body.buffer.length))) {
            continue;
        }
        // Fills the name that GetFileName returns, with notitle or notitle.eml for a nameless
        // part.
        part->ParseFileName();
        entry->SetStringValue("FileName", part->GetFileName());
        entry->SetTimeStamp("TimeStamp", RequestTime());
        // Added last, so an ID enters the list only after its bytes were written whole.
        ids->Add(HValue(static_cast<int32_t>(entry->GetOID())));
    }
    return list;
}

uint32_t StoreDraftFile(uint32_t userID, const void* bytes, int32_t length, const char* fileName) {
    if (bytes == nullptr || length < 1) return 0;
    // Draft entries are the login user's: bytes written under another
    // user's ID would land in that user's tree, over one of his files.
    if (userID != RequireLoginUser()->GetOID()) return 0;
    HObject* entry = AllocateDraftFileEntry();
    if (!WriteDraftData(userID, entry->GetOID(), bytes, length)) return 0;
    entry->SetTimeStamp("TimeStamp", RequestTime());
    entry->SetString("FileName", fileName != nullptr ? fileName : "");
    entry->SetInt("Size", length);
    return entry->GetOID();
}

int64_t GetPersonalFileSize(uint32_t userID, uint32_t objectID) {
    // Only the login user's own files: the size of another user's data
    // would tell whether he keeps a file of that ID.
    if (userID == 0 || userID != RequireLoginUser()->GetOID()) throw HServerException(10302);
    HDataPath path;
    if (!path.SetWithIDs("Personal", static_cast<int32_t>(userID),
                         static_cast<int32_t>(objectID))) {
        throw HServerException(10302);
    }
    struct stat info {};
    // A directory also passes stat, so the file type is checked as well.
    if (stat(path.GetText(), &info) != 0 || !S_ISREG(info.st_mode)) throw HServerException(10302);
    return static_cast<int64_t>(info.st_size);
}
