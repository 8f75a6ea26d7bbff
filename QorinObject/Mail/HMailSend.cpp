/*
 * Composes an outgoing mail from request arguments, sends it over SMTP and keeps a copy in the
 * "Sent" folder. SendMail gathers the server, limits, sender, vCard and authentication first, may
 * then let go of the main database, and passes plain values to SendMailMessage. That function
 * creates and files the sent element, fills the SMTP message and the element side by side, and
 * talks to the server last. Failures are thrown as exceptions, with no local undo of what was
 * already filed. Bookkeeping that depends on a successful send, such as the unsent element, to-do
 * item, icon and history, follows in SendMail.
 */
#include "QorinObject/Mail/HMailSend.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "QorinObject/Address/HVCard.h"
#include "QorinObject/Mail/HMail.h"
#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailException.h"
#include "QorinObject/Mail/HMailHistory.h"
#include "QorinObject/Mail/HMailParts.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/Mail/HMailSize.h"
#include "QorinObject/Mail/internal/HMailLogicSupport.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/PersonalTools/HToDoList.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimePart.h"
#include "maillib/SmtpMessage.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HMimeTypes.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinException.h"

using namespace mail_detail;

namespace {

HValue TimeStampValue(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

// A display name as a quoted string: '"' and '\' become quoted pairs, so a
// name can never close the quotes and add header text of its own.
void AppendQuoted(HString& out, const HString& name) {
    // For the name A"B this yields "A\"B" and a space, so AppendBracketed can write the address
    // directly behind it.
    out.AppendChar('"');
    for (int i = 0; i < name.GetLength(); ++i) {
        const char c = name.GetAt(i);
        if (c == '"' || c == '\\') out.AppendChar('\\');
        out.AppendChar(c);
    }
    out.AppendChars("\" ", 2);
}

// The address must not be empty, because its first and last characters are looked at;
// BuildFromAddress has thrown 14702 by then. Each bracket is added only where it is missing, so an
// address stored with brackets does not get a second pair.
void AppendBracketed(HString& out, const HString& address) {
    if (address.GetAt(0) != '<') out.AppendChar('<');
    out.AppendChars(address.GetText(), address.GetLength());
    if (address.GetAt(address.GetLength() - 1) != '>') out.AppendChar('>');
}

// The mail error of a failed send: connection problems 1112, a message the
// server finds too large 1114, refused recipients 1115, anything else 1113.
int32_t SendFailureCode(int32_t libraryCode) {
    switch (libraryCode) {
        case 3:
        case 16:
        case 17:
            return 1112;
        case 34:
            return 1114;
        case 36:
            return 1115;
        default:
            return 1113;
    }
}

// A limit of 0 or less means no limit. Reaching the limit exactly is allowed: with 10240, a
// running size of 10240 passes and 10241 throws 14704.
void CheckSendLimit(int64_t sendLimit, int64_t running) {
    if (sendLimit > 0 && running > sendLimit) throw HQorinException(14704);
}

// Files the new element into the "Sent" folder: its element map by
// "CTime" and its "WhatsNew" map by "MTime".
void FileIntoSent(HTarget* element) {
    HMap* elements = AsMap(GetSentFolderElements());
    HMap* whatsNew = AsMap(GetSentFolderWhatsNew());
    // Both maps are checked before the first Add, so a missing map fails with the element in
    // neither of them.
    if (elements == nullptr || whatsNew == nullptr) throw HServerException(501);
    if (elements->Add(element->GetValue("CTime"), element) == 0 ||
        whatsNew->Add(element->GetValue("MTime"), element) == 0) {
        throw HServerException(101);
    }
}

// The bytes of a data file while it is handed to the message (which keeps
// its own copy). They are held in pages of their own that go back to the
// system as soon as the copy is made, so a send's memory is its attachments
// once, not once more for the largest of them.
class FileBytes {
public:
    FileBytes() = default;
    // The object owns its mapping; a copy would unmap the same pages a second time.
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { Release(); }
    // Room for size bytes; false when memory runs out.
    bool Allocate(size_t size) {
        // A repeated Allocate gives the earlier mapping back first, which would otherwise be lost
        // when data_ is overwritten.
        Release();
        // mmap refuses a length of 0, so an empty buffer counts as success with data() null and
        // size() 0.
        if (size == 0) return true;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        data_ = static_cast<unsigned char*>(p);
        size_ = size;
        return true;
    }
    // Clearing both fields makes a second call harmless. AttachDraftFiles relies on that: it
    // releases early and the destructor runs afterwards.
    void Release() {
        if (data_ != nullptr) munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
    unsigned char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

// Reads a whole data file of the size stat gave; a file that changed size
// meanwhile is an error (10302), never a truncated attachment.
void ReadWholeFile(const HString& path, int64_t size, FileBytes& out) {
    const int fd = open(path.GetText(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw HServerException(10302);
    // The descriptor has no owner object, so it must be closed by hand before each throw.
    if (!out.Allocate(static_cast<size_t>(size))) {
        close(fd);
        throw HToolsException(2);
    }
    size_t done = 0;
    // read may deliver fewer bytes than asked for, hence the loop. End of file and a read error
    // both just leave it; the length comparison below turns either into 10302.
    while (done < out.size()) {
        const ssize_t n = read(fd, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // One more byte is tried to notice a file that grew. If stat gave 500 and the file now has 480
    // bytes, done stays at 480 and fails; if it now has 520, the 500 are read but this extra read
    // succeeds and fails the call as well.
    char extra = 0;
    const bool longer = done == out.size() && read(fd, &extra, 1) > 0;
    close(fd);
    if (done != out.size() || longer) throw HServerException(10302);
}

// The content type of a file name by the MIME type table: "main/sub",
// "main", or none (the library then writes "application/x-unknown").
HString ContentTypeOf(const char* fileName) {
    // Only what follows the last dot counts, so "a.tar.gz" is looked up as "gz". A null name or
    // one without a dot leaves the type empty.
    const char* dot = fileName != nullptr ? std::strrchr(fileName, '.') : nullptr;
    HString mainType, subType, type;
    if (dot != nullptr && LookupMimeType(dot + 1, mainType, subType)) {
        type = mainType;
        if (!mainType.IsEmpty() && !subType.IsEmpty()) {
            type.AppendChar('/');
            type.AppendChars(subType.GetText(), subType.GetLength());
        }
    }
    return type;
}

// Byte counts of one send. The first is the mail text plus forwarded parts and draft files and is
// what the send limit is tested against; the second is the share of the files alone, so that
// SendMailMessage can take it off again when files are not kept.
struct Sizes {
    int64_t running = 0;
    int64_t attachments = 0;
};

// Attaches the parts of a forwarded mail after its text part.
void AttachForwarded(SmtpMessage* message, uint32_t userID, uint32_t forwardID,
                     HTarget* element, int64_t sendLimit, Sizes& sizes) {
    HObject* object = LoadObjectByID(GetMyFolderMap(), forwardID);
    HMail* mail = dynamic_cast<HMail*>(object);
    // The cast gives null both for an ID that was not found and for an element that is not a mail,
    // so either ends in 501.
    if (mail == nullptr) throw HServerException(501);
    // A received mail's raw text lies in "Personal/<user>/<mail ID>", so the mail is told the
    // first two path components before its parts are requested.
    mail->SetSourceLocation("Personal", std::to_string(userID).c_str());
    HMailParts* parts = mail->GetParts();
    if (parts == nullptr) return;
    HObject* files = GetOrCreateChild(element, "Files", HTYPE_COLLECTION, "List");
    int32_t number = 0;
    for (HPosition pos = parts->GetHeadPosition(); pos != nullptr;) {
        HMailPart* part = parts->GetNextPart(pos);
        // Counted before the null check, so the number is the position in the mail: a null first
        // entry does not make the second part count as the first.
        ++number;
        if (part == nullptr) continue;
        part->ParseContentType();
        HString type(part->GetMainType().GetText());
        type.AppendChar('/');
        type.AppendChars(part->GetSubType().GetText(), part->GetSubType().GetLength());
        // A leading text part is the forwarded mail's own text and is not attached. The same type
        // further down is an attachment: in a mail of text/plain, text/plain and image/png, the
        // last two are attached.
        if (number == 1 && (type.CompareNoCase("text/plain", -1) == 0 ||
                            type.CompareNoCase("multipart/alternative", -1) == 0)) {
            continue;
        }
        MimePart* record = part->GetSource();
        if (record == nullptr) continue;
        MimeBuffer buffer;
        MimeBufferInit(&buffer);
        // Frees the buffer on every way out of the loop body, including the continue for an empty
        // part and the exceptions thrown below.
        struct Free {
            MimeBuffer* b;
            ~Free() { MimeBufferFree(b); }
        } free{&buffer};
        const bool multipart = part->GetMainType().CompareNoCase("multipart", -1) == 0;
        // A multipart is taken over raw, because its nested parts can only be told apart by their
        // boundaries and headers. Other parts are decoded to their content.
        if (multipart) {
            MimePartAppendRaw(record, &buffer);
        } else {
            MimePartDecodeText(record, &buffer, 0);
        }
        if (buffer.data == nullptr || buffer.length < 1) continue;
        // Counted and tested before the part is added, so a part that breaks the limit is copied
        // neither into the message nor into a data file.
        sizes.running += buffer.length;
        sizes.attachments += buffer.length;
        CheckSendLimit(sendLimit, sizes.running);
        part->ParseFileName();
        const HString& name = part->GetFileNameNCR();
        // Each part goes two ways, into the outgoing message and into the element's own "Files"
        // list. If either fails the whole send fails, so the sent copy cannot list fewer parts
        // than the mail carried.
        if (!SmtpMessageAddAttachment(message, buffer.data, static_cast<int32_t>(buffer.length),
                                      part->GetContentType().GetText(), name.GetText(), 0) ||
            !StoreAttachedFile(userID, files, buffer.data, static_cast<int32_t>(buffer.length),
                               name.GetText())) {
            throw HServerException(10302);
        }
    }
}

// Attaches the draft files and moves their entries to the element.
void AttachDraftFiles(SmtpMessage* message, uint32_t userID, HObject* settings,
                      const uint32_t* fileIDs, int32_t fileCount, HTarget* element,
                      int64_t sendLimit, Sizes& sizes) {
    if (fileIDs == nullptr || fileCount < 1) return;
    // Without settings the files are treated as not to be kept, the same reading SendMailMessage
    // uses when it works out the element's size.
    const bool saveFiles = settings != nullptr && settings->GetValue("SaveFiles").GetInt() != 0;
    HObject* draftFiles = GetOrCreateChild(GetPersonalDraft(), "Files", HTYPE_COLLECTION, "List");
    HCollection* drafts = AsCollection(draftFiles);
    HCollection* files = AsCollection(GetOrCreateChild(element, "Files", HTYPE_COLLECTION, "List"));
    if (drafts == nullptr || files == nullptr) throw HServerException(501);
    const std::string user = std::to_string(userID);
    for (int32_t i = 0; i < fileCount; ++i) {
        // Only the login user's own draft list is searched.
        HObject* entry = drafts->Lookup(fileIDs[i]);
        if (entry == nullptr) throw HServerException(501);
        const std::string id = std::to_string(fileIDs[i]);
        HString path;
        struct stat info {};
        // Only a regular file is accepted; a missing file, a directory or a device under that name
        // ends in 10302.
        if (!DataFilePath(path, "Personal", user.c_str(), id.c_str()) ||
            stat(path.GetText(), &info) != 0 || !S_ISREG(info.st_mode)) {
            throw HServerException(10302);
        }
        if (info.st_size == 0) continue;  // stays a draft file
        // The message and the "Size" value take the length as a signed 32-bit number, so anything
        // above 2147483647 bytes is refused before the casts below.
        if (info.st_size > INT32_MAX) throw HServerException(10302);
        // The size from stat is tested before the file is read, so a file over the limit never
        // takes up memory.
        sizes.running += info.st_size;
        sizes.attachments += info.st_size;
        CheckSendLimit(sendLimit, sizes.running);
        FileBytes bytes;
        ReadWholeFile(path, info.st_size, bytes);
        const HString name(entry->GetValue("FileName").GetText());
        const HString type = ContentTypeOf(name.GetText());
        if (!SmtpMessageAddAttachment(message, bytes.data(), static_cast<int32_t>(bytes.size()),
                                      type.IsEmpty() ? nullptr : type.GetText(), name.GetText(),
                                      0)) {
            throw HServerException(10302);
        }
        bytes.Release();
        // The entry itself moves from the draft list to the sent element. It is still the object
        // whose ID names the data file, so that file needs no renaming. An ID given twice fails
        // the second time with 501, because the entry has left the draft list.
        if (drafts->Unlink(entry) == 0 || files->Link(entry) == 0) throw HServerException(101);
        entry->SetTimeStamp("TimeStamp", RequestTime());
        if (saveFiles) {
            entry->SetInt("Size", static_cast<int32_t>(info.st_size));
        } else {
            // The entry stays as a record of the file name, while size 0 says that no content is
            // kept. This fits the mail's own "Size", from which the attachment bytes are
            // subtracted in this case.
            entry->SetInt("Size", 0);
            GetGeneralSystem()->GetFileActions().Delete(path.GetText());
        }
    }
}

using SmtpMessageOwner = SmtpMessageScope;

}  // namespace

// --- From text, vCard, wrapping ------------------------------------------------------

void BuildFromAddress(HString& out) {
    HTarget* user = RequireLoginUser();
    const HString address(TextOf(user, "Mail"));
    if (address.IsEmpty()) throw HQorinException(14702);
    const HString title(TextOf(GetPersonalMailSettings(), "Title"));
    const HString name(TextOf(user, "Name"));
    // These texts go into the From header as they are.
    CheckSessionText(address);
    CheckSessionText(title);
    CheckSessionText(name);
    out.AssignChars("", 0);
    // The title from the mail settings takes precedence over the user's name. A title of Sales
    // gives "Sales" followed by the address in angle brackets; with neither text the address
    // stands alone, as stored.
    const HString& display = !title.IsEmpty() ? title : name;
    if (display.IsEmpty()) {
        out = address;
        return;
    }
    AppendQuoted(out, display);
    AppendBracketed(out, address);
}

// Builds the card from two sources, either of which may be absent: the user for the personal
// fields and the "Tamvik" object for the company fields. The result is whatever the card's Write
// returns, and earlier text in out is dropped.
int32_t BuildUserVCard(HObject* user, HString& out) {
    out.AssignChars("", 0);
    HVCard card;
    auto set = [&](const char* key, const HString& text) {
        HValue value;
        value.SetString(text);
        card.SetValue(key, value);
    };
    if (user != nullptr) {
        set("VCardFirstName", TextOf(user, "Name"));
        set("VCardFirstYomi", TextOf(user, "Yomi"));
        set("VCardPersonalMail", TextOf(user, "Mail"));
    }
    HObject* organisation = GetGeneralSystem()->GetObject("Tamvik");
    if (organisation != nullptr) {
        set("VCardCompanyName", TextOf(organisation, "Name"));
        set("VCardCompanyURL", TextOf(organisation, "URL"));
        set("VCardCompanyMemo", TextOf(organisation, "Memo"));
    }
    return card.Write(out);
}

int32_t BuildUserVCardByID(uint32_t userID, HString& out) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    // ID 0, a missing user list and an unknown user all give 0, and out is then left as the caller
    // had it.
    HObject* user = users != nullptr && userID != 0 ? users->Lookup(userID) : nullptr;
    if (user == nullptr) return 0;
    return BuildUserVCard(user, out);
}

// Appends text to out with a line feed put in wherever a line reaches width bytes; existing line
// feeds start the count afresh. With width 4, "abcdefghij" becomes "abcd", "efgh" and "ij" on
// three lines. A width of 0 or less copies the text unchanged, and null text appends nothing. The
// caller clears out if it must start empty.
void WrapMailText(HString& out, const char* text, int32_t width, bool split) {
    if (text == nullptr) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const int64_t length = static_cast<int64_t>(std::strlen(text));
    int64_t start = 0;
    bool afterLead = false;  // the byte before the current one is a lead byte
    for (int64_t i = 0; i < length; ++i) {
        const unsigned char c = bytes[i];
        // Tested before the width, so a line of exactly width bytes followed by a line feed gets
        // no second one. A line feed is never the second byte of a Shift_JIS character, so the
        // lead byte state can be reset here.
        if (c == '\n') {
            out.AppendChars(text + start, static_cast<int>(i + 1 - start));
            start = i + 1;
            afterLead = false;
            continue;
        }
        // A break never falls inside a two-byte character. Take width 3 and two such characters:
        // at i = 3 the current byte is a second byte. Without split the break waits until i = 4,
        // so the line is 4 bytes, one over the width. With split it moves back to i = 2, and the
        // line is 2 bytes.
        if (width > 0 && i - start >= width && (!afterLead || split)) {
            const int64_t end = afterLead ? i - 1 : i;
            out.AppendChars(text + start, static_cast<int>(end - start));
            out.AppendChar('\n');
            start = end;
            // A CR LF right at the break is absorbed by it. Only a CR is
            // dropped so: another byte before a line feed is text.
            if (start + 1 < length && bytes[start] == '\r' && bytes[start + 1] == '\n') {
                // With width 4, "abcd" CR LF "ef" breaks at the CR; skipping both bytes gives
                // "abcd" and "ef" without a blank line between them. The index is set one short of
                // start because the loop adds one.
                start += 2;
                i = start - 1;
                afterLead = false;
                continue;
            }
        }
        // The byte after a lead byte is a second byte whatever its value. Second bytes can lie in
        // the lead byte range, so testing the byte alone would lose track of the character
        // borders.
        afterLead = !afterLead && HIsLeadByte(c);
    }
    if (start < length) out.AppendChars(text + start, static_cast<int>(length - start));
}

void WrapBodyText(const char* text, HString& out) {
    HObject* settings = GetPersonalMailSettings();
    out.AssignChars("", 0);
    // Only the value 1 turns wrapping on; otherwise the text is handed over unchanged, with null
    // becoming an empty text.
    if (settings->GetValue("AutoNewLine").GetInt() != 1) {
        out.AssignChars(text != nullptr ? text : "", -1);
        return;
    }
    int32_t width = settings->GetValue("MaxRows").GetInt();
    // "MaxRows" serves as the line width in bytes, and 0 stands for 70. A negative value is passed
    // on, which WrapMailText treats as no wrapping.
    if (width == 0) width = 70;
    WrapMailText(out, text, width, false);
}

// --- Attachment copies and icons -------------------------------------------------------

bool StoreAttachedFile(uint32_t userID, HObject* files, const void* bytes, int32_t length,
                       const char* fileName) {
    HCollection* list = AsCollection(files);
    // Empty content is refused rather than stored, so callers must skip empty parts beforehand, as
    // AttachForwarded does.
    if (list == nullptr || bytes == nullptr || length < 1) return false;
    HObject* entry = NewObjectOfClass("Object", files);
    if (list->Add(entry) == 0) return false;
    entry->SetTimeStamp("TimeStamp", RequestTime());
    entry->SetString("FileName", fileName != nullptr ? fileName : "");
    entry->SetInt("Size", length);
    // The new entry's ID becomes the file name, "Personal/<user>/<entry ID>", the same layout in
    // which AttachDraftFiles looks up its files.
    HStringList components;
    components.AddTailChars("Personal");
    components.AddTailChars(std::to_string(userID).c_str());
    components.AddTailChars(std::to_string(entry->GetOID()).c_str());
    HString path;
    if (!JoinDataPath(components, path, true)) return false;
    // A failed write returns false with the entry already in the list; the caller has to treat
    // this as a failure of the whole operation.
    return length >= 0 && HWriteWholeFile(path.GetText(), bytes, static_cast<size_t>(length));
}

void SetElementMailIcon(uint32_t elementID, const char* type) {
    if (type == nullptr) return;
    // An unknown element is passed over silently. SendMail calls this after the mail is out, when
    // a stale ID must not turn the request into a failure.
    HTarget* element = FindMyFolderElement(elementID);
    if (element != nullptr) element->SetString("MailIconType", type);
}

// --- Sending -------------------------------------------------------------------------------

uint32_t SendMailMessage(uint32_t userID, HObject* settings, const char* host, uint16_t port,
                         int32_t encryption, int64_t sendLimit, int32_t userLimit,
                         const char* from, const char* to, const char* cc, const char* bcc,
                         const char* subject, const char* body, const char* signature,
                         const char* references, uint32_t forwardID, const uint32_t* fileIDs,
                         int32_t fileCount, const char* vcard, const HSMTPAuthSettings& auth) {
    // Null arguments become empty texts, so the checks below need only one test for "not given".
    auto text = [](const char* p) { return HString(p != nullptr ? p : ""); };
    const HString toText = text(to), ccText = text(cc), bccText = text(bcc);
    const HString subjectText = text(subject), referencesText = text(references);
    // These texts become header fields; a line break in one would add
    // header lines (or a whole message) of its own.
    for (const HString* field : {&toText, &ccText, &bccText, &subjectText, &referencesText}) {
        CheckSessionText(*field);
    }
    SmtpMessageOwner owner;
    SmtpMessage* message = &owner.message;
    if (!SmtpSetServer(message, host, port, encryption)) throw HToolsException(2);
    // The quota is tested before anything is created, so a user over the limit leaves no new
    // element in "Sent".
    if (!CheckMailQuota(userLimit)) throw HQorinException(14706);
    if (!SmtpMessageSetFrom(message, from)) throw HQorinException(14702);

    const int32_t now = RequestTime();
    // The creation and modification times are given here because FileIntoSent files the element
    // under exactly these two values.
    HTarget* element = NewMyFolderElement(GetMyFolderMap(), "SentMail", TimeStampValue(now),
                                          TimeStampValue(now), "SentMail");
    FileIntoSent(element);
    element->SetTimeStamp("TimeStamp", now);
    element->SetString("From", from != nullptr ? from : "");

    // One filled list is enough, so a mail with only BCC recipients is accepted.
    if (toText.IsEmpty() && ccText.IsEmpty() && bccText.IsEmpty()) throw HQorinException(14703);
    struct Recipients {
        const HString& text;
        const char* name;
        int (*add)(SmtpMessage*, const char*);
    } lists[] = {{toText, "To", SmtpMessageAddTo},
                 {ccText, "CC", SmtpMessageAddCc},
                 {bccText, "BCC", SmtpMessageAddBcc}};
    // Each filled list goes to the message and, under the same name, to the element. The sent copy
    // therefore records the BCC recipients too.
    for (const Recipients& list : lists) {
        if (list.text.IsEmpty()) continue;
        if (!list.add(message, list.text.GetText())) throw HQorinException(14703);
        element->SetString(list.name, list.text.GetText());
    }

    HString mailText = text(body);
    // The signature starts on a new line after the body. It is added here, after SendMail wrapped
    // the body, so its own line breaks stay as written.
    if (signature != nullptr && *signature != '\0') {
        mailText.AppendChar('\n');
        mailText.AppendChars(signature, -1);
    }
    if (!SmtpMessageSetSubject(message, subjectText.GetText()) ||
        !SmtpMessageSetBody(message, mailText.GetText(), "text/plain")) {
        throw HServerException(10201);
    }
    SmtpMessageSetMailer(message, kMailerText);
    if (!referencesText.IsEmpty()) {
        SmtpMessageSetReferences(message, referencesText.GetText());
        SmtpMessageSetInReplyTo(message, referencesText.GetText());
    }
    element->SetString("Subject", subjectText.GetText());
    element->SetString("Data", mailText.GetText());
    Sizes sizes;
    sizes.running = mailText.GetLength();
    CheckSendLimit(sendLimit, sizes.running);

    if (vcard != nullptr && *vcard != '\0' &&
        !SmtpMessageAddAttachment(message, vcard, static_cast<int32_t>(std::strlen(vcard)),
                                  "text/x-vcard", "user.vcf", 0)) {
        throw HServerException(10302);
    }
    // Forwarded parts come before draft files, and both share one running size, so the limit
    // applies to their sum together with the mail text.
    if (forwardID != 0) AttachForwarded(message, userID, forwardID, element, sendLimit, sizes);
    AttachDraftFiles(message, userID, settings, fileIDs, fileCount, element, sendLimit, sizes);

    if (auth.enabled != 0) {
        SmtpSetAuth(message, static_cast<uint32_t>(SmtpAuthKindOfType(auth.kind)),
                    auth.user.GetText(), auth.password.GetText());
    }
    if (!SmtpMessageSend(message, nullptr)) {
        // The error text is stored with the password masked, since it may be shown to the user.
        // This has to happen before the throw, while the message that holds the text still exists.
        SetReplyStringMasked(SmtpGetError(message), auth.password, HString());
        throw HMailException(SendFailureCode(message->error));
    }
    const bool saveFiles = settings != nullptr && settings->GetValue("SaveFiles").GetInt() != 0;
    // With 2000 bytes of text and 50000 of attachments, running is 52000: that is the size when
    // files are kept, and 2000 when they are not. The sum is 64-bit and is capped to what the
    // "Size" value can hold.
    const int64_t counted = saveFiles ? sizes.running : sizes.running - sizes.attachments;
    const int32_t size = counted > INT32_MAX ? INT32_MAX : static_cast<int32_t>(counted);
    element->SetInt("Size", size);
    AddMailSize(false, false, size);
    return element->GetOID();
}

uint32_t SendMail(HCGIArgs& args, bool detach) {
    if (!IsMailUseAllowed()) throw HQorinException(14707);
    HTarget* user = RequireLoginUser();
    const uint32_t userID = user->GetOID();
    HObject* settings = GetPersonalMailSettings();
    HObject* account = GetMailAccount();
    const uint32_t serverID =
        account != nullptr ? account->GetValue("MailServerID").GetDWord() : 0;

    HString host;
    uint16_t port = 0;
    int32_t encryption = 0;
    GetLoginSMTPServer(serverID, host, &port, &encryption, true);

    int32_t sendLimitKiB = 0;
    GetMailLimits(&sendLimitKiB, nullptr);
    // The setting is in KiB: 2048 becomes 2097152 bytes. A value outside 1 to kMaxSendLimitKiB
    // becomes 0, which CheckSendLimit reads as no limit. Widening before the multiplication keeps
    // a large setting from overflowing 32 bits.
    const int64_t sendLimit = sendLimitKiB >= 1 && sendLimitKiB <= kMaxSendLimitKiB
                                  ? static_cast<int64_t>(sendLimitKiB) * 1024
                                  : 0;
    FormatMailLimits(args);

    HString from;
    BuildFromAddress(from);
    HObject* config = GetSystemMailSettings();
    const int32_t userLimit = config != nullptr ? config->GetValue("UserLimit").GetInt() : 0;
    HString vcard;
    // When the setting is off the text stays empty, and SendMailMessage attaches no card.
    if (settings->GetValue("SendCard").GetInt() != 0) BuildUserVCard(user, vcard);

    HObject* server = FindMailServer(serverID);
    const bool popBeforeSMTP =
        server != nullptr && server->GetValue("POPBeforeSMTP").GetInt() != 0;
    const int32_t wait =
        popBeforeSMTP ? server->GetValue("WaitingTimeBeforeSMTP").GetInt() : 0;
    HSMTPAuthSettings auth;
    GetSMTPAuthSettings(account, auth, false);

    if (detach) {
        // No database stays locked while the server answers.
        HServerHooks& hooks = HServerContext::Instance().Hooks();
        // The values from the account, server and system settings were copied above and those
        // objects are not used again below. New reads of them belong before this point. The flag
        // is set even when no hook is registered.
        if (hooks.closeTransactionDatabase) hooks.closeTransactionDatabase();
        GetGeneralSystem()->SetMainDatabaseClosed(true);
    }
    // Waiting comes after the close, so a long wait does not hold the database either.
    if (popBeforeSMTP) WaitBeforeSMTP(wait);

    const HString to(Arg(args, "To").GetText()), cc(Arg(args, "CC").GetText());
    const HString bcc(Arg(args, "BCC").GetText()), subject(Arg(args, "Subject").GetText());
    HString body;
    WrapBodyText(Arg(args, "Data").GetText(), body);
    HString signature(Arg(args, "Signature").GetText());
    const HString references(Arg(args, "References").GetText());
    const uint32_t forward = Arg(args, "Forward").GetDWord();
    // A signature typed into the request wins. The stored one is used only when none was sent and
    // "Smart" is set; an unknown "SignatureID" leaves the mail without a signature.
    if (signature.IsEmpty() && ArgInt(args, "Smart") != 0) {
        const uint32_t signatureID = Arg(args, "SignatureID").GetDWord();
        HCollection* signatures = AsCollection(GetSignatures());
        HObject* stored =
            signatureID != 0 && signatures != nullptr ? signatures->Lookup(signatureID) : nullptr;
        if (stored != nullptr) signature = TextOf(stored, "Data");
    }
    std::vector<uint32_t> files;
    // "File" may occur several times, once for each draft file, so the whole argument list is
    // walked and the order kept. Values that are not integers are ignored.
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = args.GetNext(pos);
        if (item == nullptr || HStrCmpNoCase(item->name.GetText(), "File") != 0) continue;
        if (item->value.GetType() == HValue::TYPE_INT) files.push_back(item->value.GetDWord());
    }
    // Tested before SendMailMessage, so a missing network is reported without a sent element
    // having been created.
    if (!IsNetworkAvailable()) throw HMailException(1121);

    const uint32_t sentID = SendMailMessage(
        userID, settings, host.GetText(), port, encryption, sendLimit, userLimit, from.GetText(),
        to.GetText(), cc.GetText(), bcc.GetText(), subject.GetText(), body.GetText(),
        signature.GetText(), references.GetText(), forward, files.data(),
        static_cast<int32_t>(files.size()), vcard.GetText(), auth);

    // The server took the mail: the element it was composed from is no
    // longer unsent. It leaves the Unsent folder and is itself kept.
    const uint32_t unsentID = Arg(args, "UnsentID").GetDWord();
    if (unsentID != 0) {
        HObject* unsent = LoadObjectByID(GetMyFolderMap(), unsentID);
        // An element that no longer exists is passed over, because the mail has already been
        // delivered to the server.
        if (unsent != nullptr) TakeElementOutOfFolder(unsent, GetUnsentFolder());
    }
    // The mail is out: a to-do item that is gone meanwhile is passed over
    // rather than failing the request, which would lose the sent copy.
    const uint32_t todoID = Arg(args, "TDID").GetDWord();
    if (todoID != 0) FinishToDos(&todoID, 1, 1);
    const uint32_t iconID = Arg(args, "MailIconOID").GetDWord();
    const HString iconType(Arg(args, "MailIconType").GetText());
    if (iconID != 0 && !iconType.IsEmpty()) SetElementMailIcon(iconID, iconType.GetText());
    AddMailHistoriesByID(sentID);
    return sentID;
}
