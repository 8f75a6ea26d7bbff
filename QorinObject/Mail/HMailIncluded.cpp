/*
 * Moves message content between stored mails, the draft lists and the data files under
 * Personal/<user>. Operations on a stored mail take the login user's ID first, then find the
 * element by its ID, and only then touch parts or files. An attached message travels from the
 * mail's part into a temporary MimePart record, then to a new list member and its data file, and
 * its headers become the member's values. New files are written immediately, while deletions are
 * queued in the general system's file actions, so a run's lists change before its old files go.
 * Removing attachments also keeps the mail's "Size" and the running mail totals in step.
 */
#include "QorinObject/Mail/HMailIncluded.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "QorinObject/Mail/HMail.h"
#include "QorinObject/Mail/HMailCompose.h"
#include "QorinObject/Mail/HMailDate.h"
#include "QorinObject/Mail/HMailParts.h"
#include "QorinObject/Mail/HMailSend.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/Mail/HMailSize.h"
#include "QorinObject/Mail/internal/HMailLogicSupport.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/Schedule/HVCalendar.h"
#include "QorinObject/Schedule/HVCalendarReader.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HItems.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimePart.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

using namespace mail_detail;

namespace {

// Ties a MimeBuffer to a scope so that early returns and exceptions free it too. text() can be
// null, and the byte count is in b.length, so callers test the pointer and pass the length along
// instead of relying on a terminator.
struct ScopedBuffer {
    ScopedBuffer() { MimeBufferInit(&b); }
    ~ScopedBuffer() { MimeBufferFree(&b); }
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;
    const char* text() const { return reinterpret_cast<const char*>(b.data); }
    MimeBuffer b;
};

uint32_t LoginUserID() { return RequireLoginUser()->GetOID(); }

std::string IDText(uint32_t id) { return std::to_string(id); }

// Queues the deletion of Personal/<user>/<object> for the commit; nothing
// for user 0 or a path that cannot be made.
void QueuePersonalFileDeletion(uint32_t userID, uint32_t objectID) {
    // ClearDraftFiles relies on this test: it passes 0 to have list entries removed without any
    // file being queued.
    if (userID == 0) return;
    HDataPath path;
    if (!path.SetWithIDs("Personal", static_cast<int32_t>(userID), static_cast<int32_t>(objectID))) {
        return;
    }
    GetGeneralSystem()->GetFileActions().Delete(path.GetText());
}

// Queues the deletion of every member's data file, then removes the members.
void EmptyFileList(HObject* list, uint32_t userID) {
    HCollection* members = AsCollection(list);
    if (members == nullptr || members->GetCount() == 0) return;
    HIterator* it = members->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* member = it->GetNext();
        if (member != nullptr) QueuePersonalFileDeletion(userID, member->GetOID());
    }
    // The file names come from the members' object IDs, so the members may go only after the walk
    // has queued them all.
    members->RemoveAll();
}

// Writes the text to Personal/<user>/<object> at once (directories made);
// HServerException 502 when the directory or file cannot be made or written.
void WritePersonalFile(uint32_t userID, uint32_t objectID, const char* data, size_t length) {
    HStringList components;
    components.AddTailChars("Personal");
    components.AddTailChars(IDText(userID).c_str());
    components.AddTailChars(IDText(objectID).c_str());
    HString path;
    if (!JoinDataPath(components, path, true)) throw HServerException(502);
    if (!HWriteWholeFile(path.GetText(), data, length)) throw HServerException(502);
}

// The decoded header `name` of the record, false when it is absent.
bool DecodedHeader(MimePart* record, const char* name, HString& out) {
    ScopedBuffer value;
    if (!MimePartGetHeader(record, name, &value.b, nullptr) || value.text() == nullptr) return false;
    // The text ends at the first NUL or at the buffer's length, whichever comes first: a 10-byte
    // value with a NUL at offset 4 gives 4 characters. On a false return `out` keeps what it held
    // before.
    out.AssignChars(value.text(), static_cast<int>(strnlen(value.text(), value.b.length)));
    return true;
}

// Compares "main/sub" as one string, ignoring case. The part's ParseContentType must have run, as
// the caller does, because the two getters are read here without parsing.
bool TypeIs(HMailPart* part, const char* type) {
    HString text(part->GetMainType());
    text += "/";
    text += part->GetSubType();
    return text.CompareNoCase(type, -1) == 0;
}

// Works in a fixed order: name the source location, list the parts, recompute the size, secure the
// body text, queue the raw file's deletion, and write the new total last. The parts and the body
// come from that raw file, so its deletion may not be queued before they have been read.
void RemoveReceivedAttachments(HMail* mail, uint32_t userID) {
    const uint64_t received = GetReceivedTotal();
    const std::string key = IDText(userID);
    mail->SetSourceLocation("Personal", key.c_str());
    HMailParts* parts = mail->GetParts();
    HObject* files = nullptr;
    int32_t number = 0;
    for (HPosition pos = parts->GetHeadPosition(); pos != nullptr;) {
        HMailPart* part = parts->GetNextPart(pos);
        ++number;
        if (part == nullptr) continue;
        part->ParseContentType();
        // Only the first part can count as the body. A text/plain part in second place, or a
        // text/html part in first place, is listed under "Files" like any attachment.
        if (number == 1 && (TypeIs(part, "text/plain") || TypeIs(part, "multipart/alternative"))) {
            continue;  // the body stays
        }
        // The list is made at the first attachment, so a mail that has only its body gets no
        // "Files" from this loop.
        if (files == nullptr) files = GetOrCreateChild(mail, "Files", HTYPE_COLLECTION, "List");
        HObject* entry = NewObjectOfClass("Object", files);
        if (RequireCollection(files)->Add(entry) == 0) throw HServerException(502);
        // The part's getters answer through one shared result object, so each value is handed to
        // the entry before the next is asked for. The entry's "Type" receives the main type, such
        // as "image", not the part's own "Type", which is its kind name.
        entry->SetValue("FileName", part->GetValue("Name"));
        entry->SetValue("Type", part->GetValue("MainType"));
        entry->SetValue("SubType", part->GetValue("SubType"));
    }
    const int64_t oldSize = mail->GetValue("Size").GetInt();
    const int32_t newSize = mail->GetPersonalContentSize(key.c_str(), "text/plain");
    mail->SetInt("Size", newSize);
    // Takes the old size out of the total without letting the unsigned subtraction wrap. With a
    // total of 10000, an old size of 3000 and a new size of 500, this gives 7000 and the final
    // total is 7500. An old size of 12000 gives 0 here, and an old size of 0 or less leaves the
    // 10000 as it is.
    const uint64_t lowered = oldSize > 0 && static_cast<uint64_t>(oldSize) < received
                                 ? received - static_cast<uint64_t>(oldSize)
                                 : (oldSize <= 0 ? received : 0);
    const uint64_t total = lowered + static_cast<uint64_t>(std::max(newSize, 0));
    // The body is read from the raw text until it was once shown; it is
    // kept as "Data" now, as the raw text goes at the commit.
    mail->GetBodyText();
    QueuePersonalFileDeletion(userID, mail->GetOID());
    // The total is stored as a low and a high 32-bit half: 4294967301 is passed as 5 and 1.
    SetReceivedTotal(static_cast<uint32_t>(total & 0xffffffffu), static_cast<uint32_t>(total >> 32));
}

// Entries stay in "Files", so the names of the sent files remain visible; only their "Size" and
// data files go. Entries whose size reads 0 are passed over and have no deletion queued.
void RemoveSentAttachments(HObject* element, uint32_t userID) {
    HCollection* files = AsCollection(element->GetObject("Files"));
    if (files == nullptr) return;
    int64_t sum = 0;
    HIterator* it = files->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* entry = it->GetNext();
        if (entry == nullptr) continue;
        const int32_t size = entry->GetValue("Size").GetInt();
        if (size == 0) continue;
        sum += size;
        entry->RemoveValue("Size");
        QueuePersonalFileDeletion(userID, entry->GetOID());
    }
    if (sum == 0) return;
    const int64_t oldSize = element->GetValue("Size").GetInt();
    // With an old size of 5000 and files of 1200 and 800, the element is left at 3000. The result
    // stops at 0 when the files add up to the old size or more.
    element->SetInt("Size", sum < oldSize ? static_cast<int32_t>(oldSize - sum) : 0);
    // The sum is 64-bit because several int32 sizes can exceed one; it is capped at INT32_MAX for
    // the call.
    AddMailSize(false, true, static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX)));
}

}  // namespace

bool LoadAttachedMessage(MimePart* record, HMail* mail, int32_t partNumber) {
    if (record == nullptr || mail == nullptr || mail->QueryType(HTYPE_COLLECTION) == nullptr) {
        return false;
    }
    auto* part = dynamic_cast<HMailPart*>(mail->GetPart(partNumber));
    if (part == nullptr) return false;
    part->ParseContentType();
    if (part->GetMIMEType().CompareNoCase("message/rfc822", -1) != 0) return false;
    MimePart* source = part->GetSource();
    if (source == nullptr) return false;
    ScopedBuffer body;
    // The decoded body is preferred, since an attached message may itself be transfer-encoded. The
    // raw text below is used only when decoding fails.
    if (MimePartDecodeText(source, &body.b, 0)) {
        const char* text = body.text() != nullptr ? body.text() : "";
        return MimePartLoad(record, text, static_cast<int32_t>(body.b.length), source->localCharset) != 0;
    }
    ScopedBuffer raw;
    if (!MimePartAppendRaw(source, &raw.b) || raw.text() == nullptr) return false;
    const std::string_view all(raw.text(), raw.b.length);
    // The part's own header ends at the first blank line. For "A: b", CRLF, CRLF, "Hi" the match
    // is at 4, so loading starts at 8 and takes 2 bytes. Without a blank line the whole text is
    // loaded.
    const size_t end = all.find("\r\n\r\n");
    const size_t start = end == std::string_view::npos ? 0 : end + 4;
    return MimePartLoad(record, all.data() + start, static_cast<int32_t>(all.size() - start),
                        source->localCharset) != 0;
}

HMail* IncludeAttachedMail(uint32_t elementID, int32_t partNumber) {
    const uint32_t userID = LoginUserID();
    // Only the login user's own folder elements are found, so an included
    // mail is always made from his own received mail.
    HTarget* element = FindMyFolderElement(elementID);
    if (element == nullptr || IsSentMailElement(element)) return nullptr;
    auto* source = dynamic_cast<HMail*>(element);
    if (source == nullptr) return nullptr;
    const std::string key = IDText(userID);
    // The source location must be in place before LoadAttachedMessage asks the mail for its parts.
    source->SetValue("Prefix", HValue("Personal"));
    source->SetValue("Key", HValue(key.c_str()));

    MimePart record;
    MimePartInit(&record);
    // Frees the record on each way out below, including the exceptions thrown while the draft
    // object is being made.
    struct RecordOwner {
        MimePart* p;
        ~RecordOwner() { MimePartFree(p); }
    } owner{&record};
    // Loading comes before any change to the draft, so a part that holds no message adds no member
    // to "IncludedMails".
    if (!LoadAttachedMessage(&record, source, partNumber)) return nullptr;

    HObject* list = GetOrCreateChild(GetPersonalDraft(), "IncludedMails", 0, "List");
    HCollection* members = AsCollection(list);
    if (members == nullptr) throw HServerException(502);
    HObject* object = NewObjectOfClass("Mail", list);
    if (object == nullptr || members->Add(object) == 0) throw HServerException(502);

    ScopedBuffer raw;
    if (!MimePartAppendRaw(&record, &raw.b) || raw.text() == nullptr) return nullptr;
    // The file is named by the new object's ID, the same ID EmptyFileList later uses to queue its
    // deletion.
    WritePersonalFile(userID, object->GetOID(), raw.text(), raw.b.length);

    object->SetString("ElementType", "Mail");
    HString value;
    if (DecodedHeader(&record, "Date", value)) {
        object->SetStringValue("Date", value);
        int32_t stamp = 0;
        // The "Date" text is kept even when it cannot be parsed; "TimeStamp" is set only from a
        // parsed date.
        if (ParseMailDate(stamp, value)) object->SetTimeStamp("TimeStamp", stamp);
    }
    const struct {
        const char* header;
        const char* name;
    } copies[] = {{"To", "To"},           {"Cc", "CC"},
                  {"From", "From"},       {"Subject", "Subject"},
                  {"Message-Id", "MessageId"}, {"Content-Type", "CT"}};
    // `value` is reused from round to round, which is sound because it is stored only when
    // DecodedHeader has just filled it. An absent header therefore sets nothing on the object.
    for (const auto& copy : copies) {
        if (DecodedHeader(&record, copy.header, value)) object->SetStringValue(copy.name, value);
    }
    auto* mail = dynamic_cast<HMail*>(object);
    if (mail == nullptr) throw HServerException(101);
    // The flags are taken while the record is still alive, then stored on the mail object itself
    // so that they outlast it.
    mail->TakeSourceFlags(&record);
    mail->StoreCharsetFlags(*mail);
    return mail;
}

// Each step down to the list is tested for null, and EmptyFileList accepts a missing list.
void ClearIncludedMails() {
    const uint32_t userID = LoginUserID();
    HObject* draft = GetGeneralSystem()->GetObject("Personal");
    draft = draft != nullptr ? draft->GetObject("Draft") : nullptr;
    if (draft == nullptr) return;
    EmptyFileList(draft->GetObject("IncludedMails"), userID);
}

void ClearDraftFiles(uint32_t userID) {
    const uint32_t login = LoginUserID();
    // With user 7 passed while user 5 is logged in, user 5's entries are still removed, but 0 goes
    // down as the user and no file is queued.
    HObject* files = GetPersonalDraft()->GetObject("Files");
    // The entries are the login user's: files of another user's tree under
    // these IDs are not his to delete.
    EmptyFileList(files, userID == login ? userID : 0);
}

bool AttachScheduleFile(const char* text, uint32_t userID) {
    if (userID != LoginUserID()) return false;
    // The user check stands before this, so a refused call leaves the draft as it was. From here
    // on the old entries are gone, even if storing the new file then fails.
    ClearDraftFiles(userID);
    HObject* files = GetOrCreateChild(GetPersonalDraft(), "Files", HTYPE_COLLECTION, "List");
    const char* bytes = text != nullptr ? text : "";
    if (!StoreAttachedFile(userID, files, bytes, static_cast<int32_t>(std::strlen(bytes)),
                           kScheduleFileName)) {
        return false;
    }
    // The subject goes to the "Draft" under the mail settings, a different object from the
    // personal draft that holds "Files".
    HObject* draft = GetOrCreateChild(GetPersonalMailSettings(), "Draft", HTYPE_TARGET, "Object");
    draft->SetString("Subject", kScheduleForwardSubject);
    return true;
}

// Unlike AttachScheduleFile, this neither empties the draft's "Files" nor sets a subject. A null
// text is passed on as zero bytes.
uint32_t StoreScheduleDraftFile(const char* text, uint32_t userID) {
    const char* bytes = text != nullptr ? text : "";
    return StoreDraftFile(userID, bytes, static_cast<int32_t>(std::strlen(bytes)), kScheduleFileName);
}

bool RemoveAttachments(uint32_t elementID) {
    const uint32_t userID = LoginUserID();
    HTarget* element = FindMyFolderElement(elementID);
    if (element == nullptr) return false;
    // Sent mails are sorted out first because they are handled as plain objects; only the received
    // branch needs an HMail.
    if (IsSentMailElement(element)) {
        RemoveSentAttachments(element, userID);
        return true;
    }
    auto* mail = dynamic_cast<HMail*>(element);
    if (mail == nullptr) throw HServerException(501);
    RemoveReceivedAttachments(mail, userID);
    return true;
}

bool ImportScheduleFromMailPart(uint32_t elementID, int32_t partNumber, HVCalendarReader& reader,
                                HVCalendarRecord& target) {
    const uint32_t userID = LoginUserID();
    // The cast gives null for a missing element as well as for one of another class, so both end
    // in the 501.
    auto* mail = dynamic_cast<HMail*>(FindMyFolderElement(elementID));
    if (mail == nullptr) throw HServerException(501);
    // The reader must be opened, parsed and exported in this order. `target` is handed over only
    // in the last step, so a false from the first two leaves it untouched.
    if (reader.Open(userID, mail, partNumber) == 0) return false;
    if (reader.Parse() == 0) return false;
    return reader.ExportRecord(target) != 0;
}
