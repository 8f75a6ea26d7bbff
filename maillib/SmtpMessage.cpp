// The outgoing-mail record: initialisation, release and the setters.
#include "maillib/SmtpMessage.h"

#include <cstring>
#include <ctime>
#include <new>

#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "maillib/MimeCharset.h"
#include "maillib/MimeEncode.h"
#include "maillib/internal/SmtpMessageInt.h"

namespace {

// Stands in when an attachment is added with a null type. An empty type string is not null and is
// stored as it is.
const char kUnknownType[] = "application/x-unknown";

SmtpAddress* NewAddress() {
    auto* address = new (std::nothrow) SmtpAddress;
    if (address == nullptr) return nullptr;
    MimeBufferInit(&address->text);
    address->addrStart = 0;
    address->addrEnd = 0;
    return address;
}

void DeleteAddress(SmtpAddress* address) {
    if (address == nullptr) return;
    MimeBufferFree(&address->text);
    delete address;
}

// The array owns its entries, so each one is released before the array itself. Both parameters are
// references: the pointer and the count go back to null and 0 together, and a later append starts
// again from an empty list.
void DeleteAddressArray(SmtpAddress**& array, uint32_t& count) {
    if (array != nullptr) {
        for (uint32_t i = 0; i < count; ++i) DeleteAddress(array[i]);
        delete[] array;
    }
    array = nullptr;
    count = 0;
}

void DeleteBuffer(MimeBuffer*& buffer) {
    if (buffer == nullptr) return;
    MimeBufferFree(buffer);
    delete buffer;
    buffer = nullptr;
}

// A copy of `array` (count entries) with room for one more, or null.
template <typename T>
T* GrowByOne(const T* array, uint32_t count) {
    // The copy is shallow: for arrays of pointers, the old and the grown array name the same
    // objects until the old one is dropped. The extra last slot is uninitialised, so the caller
    // must fill it before raising the count. The memcpy needs element types that can be copied
    // byte by byte, as pointers and integers can.
    T* grown = new (std::nothrow) T[static_cast<size_t>(count) + 1];
    if (grown != nullptr && count != 0) std::memcpy(grown, array, sizeof(T) * count);
    return grown;
}

// Deletes only the array that field points to, never what its elements point to; that lets a grown
// array take over the entries of the old one. The value must come from new[] or be null, and
// passing null is how SmtpMessageFree releases a field.
template <typename T>
void Replace(T*& field, T* value) {
    delete[] field;
    field = value;
}

// Replaces *slot with the first address of text.
int SetAddress(SmtpMessage* message, SmtpAddress** slot, const char* text, bool skipBlanks) {
    message->error = kMailErrNone;
    // Tested before the old address is deleted, so a text with a line break leaves the present
    // address in place. Past this point the old address is gone: a null text, lack of memory or a
    // text that does not parse leaves the slot null.
    if (SmtpHasLineBreak(text)) {
        message->error = kMailErrInvalidArgument;
        return 0;
    }
    DeleteAddress(*slot);
    *slot = nullptr;
    if (text == nullptr) {
        message->error = kMailErrInvalidArgument;
        return 0;
    }
    if (skipBlanks) {
        while (*text == ' ' || *text == '\t') ++text;
    }
    SmtpAddress* address = NewAddress();
    if (address == nullptr) {
        message->error = kMailErrNoMemory;
        return 0;
    }
    // The parser moves the cursor, but only one entry is wanted here, so its final position is
    // ignored and text after the first address is not looked at.
    const char* cursor = text;
    if (!SmtpParseAddress(message, address, &cursor)) {
        DeleteAddress(address);
        return 0;
    }
    *slot = address;
    return 1;
}

// Appends every entry of a comma-separated list to the array.
int AddAddresses(SmtpMessage* message, SmtpAddress*** array, uint32_t* count, const char* text) {
    message->error = kMailErrNone;
    if (text == nullptr) return 0;
    if (SmtpHasLineBreak(text)) {
        message->error = kMailErrInvalidArgument;
        return 0;
    }
    // The result is 1 as soon as one entry was stored, even if others were skipped; the error of a
    // skipped entry is reported only when nothing was added. Lack of memory is different: it
    // returns 0 at once, while the entries appended before it stay in the list.
    int added = 0;
    int32_t lastError = kMailErrNone;
    const char* cursor = text;
    for (bool first = true;; first = false) {
        while (*cursor == ' ' || *cursor == '\t') ++cursor;
        // The end of the text after a ',' ends the list; a text without any
        // entry is parsed as one empty entry, which the parser refuses.
        if (*cursor == '\0' && !first) break;
        SmtpAddress* address = NewAddress();
        if (address == nullptr) {
            message->error = kMailErrNoMemory;
            return 0;
        }
        if (SmtpParseAddress(message, address, &cursor)) {
            SmtpAddress** grown = GrowByOne(*array, *count);
            if (grown == nullptr) {
                DeleteAddress(address);
                message->error = kMailErrNoMemory;
                return 0;
            }
            // The entry goes into the grown array before that array replaces the old one, and the
            // count rises last, so the count covers only filled slots. Each added address copies
            // the whole pointer array once.
            grown[*count] = address;
            Replace(*array, grown);
            ++*count;
            added = 1;
        } else {
            // An entry that does not parse is skipped.
            if (message->error != kMailErrNone) lastError = message->error;
            DeleteAddress(address);
            if (lastError == kMailErrNoMemory) return 0;
        }
        // The search starts where the parser left the cursor, so a comma it has already passed
        // does not split the entry. Whatever stands between that point and the next comma is
        // dropped.
        const char* comma = std::strchr(cursor, ',');
        if (comma == nullptr) break;
        cursor = comma + 1;
    }
    message->error = added ? kMailErrNone : lastError;
    return added;
}

// Both body setters end here. The new body and type are complete before the old ones are deleted,
// so a failure leaves the present body unchanged, and data may even point into it. A null data
// pointer is accepted with length 0 and gives an empty body.
int SetBodyCopy(SmtpMessage* message, const char* data, uint32_t length, const char* type) {
    message->error = kMailErrNone;
    if ((data == nullptr && length != 0) || type == nullptr || SmtpHasLineBreak(type)) {
        message->error = kMailErrInvalidArgument;
        return 0;
    }
    // The length is widened before adding 1; in 32 bits, a length of 4294967295 would wrap to 0
    // and the copy would overrun the block. The additional byte holds the terminating NUL and is
    // not part of the length.
    char* body = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    char* contentType = SmtpCopyString(type);
    if (body == nullptr || contentType == nullptr) {
        delete[] body;
        delete[] contentType;
        message->error = kMailErrNoMemory;
        return 0;
    }
    if (length != 0) std::memcpy(body, data, length);
    body[length] = '\0';
    // Scans by length rather than up to a NUL, so bytes behind an embedded NUL count too. One byte
    // of 0x80 or more settles the answer.
    int32_t has8Bit = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(body[i]) >= 0x80) {
            has8Bit = 1;
            break;
        }
    }
    Replace(message->body, body);
    Replace(message->contentType, contentType);
    message->bodyHas8Bit = has8Bit;
    // A search within the type, not a comparison, so "text/plain; charset=us-ascii" still counts
    // as plain text.
    message->bodyNotPlainText = MimeStrCaseStr(type, "text/plain") == nullptr ? 1 : 0;
    return 1;
}

// An address entry on the stack that frees its text.
struct ScopedAddress {
    SmtpAddress address;
    // SmtpParseHeaderWords leaves its loop body by break, by return and by exception; the
    // destructor frees the parsed text on every one of these paths.
    ScopedAddress() {
        MimeBufferInit(&address.text);
        address.addrStart = 0;
        address.addrEnd = 0;
    }
    ~ScopedAddress() { MimeBufferFree(&address.text); }
    ScopedAddress(const ScopedAddress&) = delete;
    ScopedAddress& operator=(const ScopedAddress&) = delete;
};

}  // namespace

// Null comes back both for a null text and when memory runs out, so a caller that must tell them
// apart tests its argument first, as SetBodyCopy does with the type. The copy is released with
// delete[].
char* SmtpCopyString(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = new (std::nothrow) char[n + 1];
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}

// A CR or LF inside a value would end its header or command line early and start another one. Null
// counts as having no break, which suits optional arguments; callers that require a text need a
// null test of their own.
bool SmtpHasLineBreak(const char* text) {
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

// Overwrites the record without releasing anything, so it is meant for a new record or one already
// passed to SmtpMessageFree. The zeroing gives every pointer and count the empty state that the
// setters and the release rely on.
void SmtpMessageInit(SmtpMessage* message) {
    if (message == nullptr) return;
    std::memset(static_cast<void*>(message), 0, sizeof *message);
    message->base64LineWidth = kSmtpBase64LineWidth;
    message->localCharset = kMimeLocalSjis;
    message->mailCharset = kMimeMailJis;
    message->localHostName = new (std::nothrow) char[kSmtpLocalHostNameSize];
    if (message->localHostName != nullptr) {
        message->localHostName[0] = '\0';
    } else {
        // The record stays usable for its setters, but SmtpClientConnect later fails at the local
        // host name step. Setters reset the error field, so this code has to be read straight
        // after initialisation.
        message->error = kMailErrNoMemory;
    }
    // The offset is in seconds east of UTC and is the one in force at this moment, summer time
    // included. It is not refreshed later, and it stays 0 if the local time cannot be worked out.
    const time_t now = std::time(nullptr);
    tm local;
    if (localtime_r(&now, &local) != nullptr) message->utcOffset = static_cast<int32_t>(local.tm_gmtoff);
}

void SmtpMessageFree(SmtpMessage* message) {
    if (message == nullptr) return;
    // QUIT comes first because it still needs the record: a failed exchange stores a new error
    // text, which would leak if that field had already been released.
    if (message->connection != nullptr) SmtpClientQuit(message);
    Replace(message->host, static_cast<char*>(nullptr));
    DeleteAddress(message->sender);
    message->sender = nullptr;
    DeleteAddress(message->from);
    message->from = nullptr;
    DeleteAddressArray(message->to, message->toCount);
    DeleteAddressArray(message->cc, message->ccCount);
    DeleteAddressArray(message->bcc, message->bccCount);
    DeleteBuffer(message->subject);
    DeleteBuffer(message->comments);
    DeleteBuffer(message->mailer);
    DeleteBuffer(message->references);
    DeleteBuffer(message->inReplyTo);
    DeleteBuffer(message->extraHeaders);
    Replace(message->body, static_cast<char*>(nullptr));
    Replace(message->contentType, static_cast<char*>(nullptr));
    // The strings and data blocks are reached through the arrays, so they go first, and the count
    // must remain valid until this loop is done.
    for (uint32_t i = 0; i < message->attachmentCount; ++i) {
        if (message->attachmentData != nullptr) delete[] message->attachmentData[i];
        if (message->attachmentTypes != nullptr) delete[] message->attachmentTypes[i];
        if (message->attachmentNames != nullptr) delete[] message->attachmentNames[i];
    }
    Replace(message->attachmentData, static_cast<unsigned char**>(nullptr));
    Replace(message->attachmentTypes, static_cast<char**>(nullptr));
    Replace(message->attachmentNames, static_cast<char**>(nullptr));
    Replace(message->attachmentSizes, static_cast<uint32_t*>(nullptr));
    Replace(message->attachmentInline, static_cast<int32_t*>(nullptr));
    message->attachmentCount = 0;
    Replace(message->errorText, static_cast<char*>(nullptr));
    if (message->password != nullptr) {
        std::memset(message->password, 0, std::strlen(message->password));
    }
    Replace(message->user, static_cast<char*>(nullptr));
    Replace(message->password, static_cast<char*>(nullptr));
    Replace(message->localHostName, static_cast<char*>(nullptr));
}

// Matches the charset name anywhere in the text and in either case. An unknown name returns 0 and
// keeps the charset chosen before.
int SmtpMessageSetCharset(SmtpMessage* message, const char* name) {
    message->error = kMailErrNone;
    if (MimeStrCaseStr(name, "us-ascii") != nullptr) {
        message->mailCharset = kMimeMailAscii;
    } else if (MimeStrCaseStr(name, "iso-2022-jp") != nullptr) {
        message->mailCharset = kMimeMailJis;
    } else {
        message->error = kMailErrInvalidArgument;
        return 0;
    }
    return 1;
}

int SmtpMessageSetLocalCharset(SmtpMessage* message, const char* name) {
    message->error = kMailErrNone;
    // The code 0 means the name is unknown; it is caught before the assignment, so the former
    // charset is kept.
    const int32_t code = MimeLocalCharsetFromName(name);
    if (code == 0) {
        message->error = kMailErrInvalidArgument;
        return 0;
    }
    message->localCharset = code;
    return 1;
}

int SmtpMessageSetTimezone(SmtpMessage* message, int32_t offset) {
    message->error = kMailErrNone;
    // The offset is written as in a Date header, hours times 100 plus minutes. Division and
    // remainder both round toward zero, so the two parts share the sign: -330 gives -3 and -30,
    // stored as -10800 - 1800 = -12600 seconds.
    const int32_t hours = offset / 100;
    const int32_t minutes = offset % 100;
    if (hours < -12 || hours > 12 || minutes < -60 || minutes > 60) {
        message->error = kMailErrInvalidArgument;
        return 0;
    }
    message->utcOffset = hours * 3600 + minutes * 60;
    return 1;
}

int SmtpMessageSetFrom(SmtpMessage* message, const char* text) {
    // Leading blanks are skipped for From, while Sender hands its text to the parser unchanged.
    return SetAddress(message, &message->from, text, true);
}

int SmtpMessageSetSender(SmtpMessage* message, const char* text) {
    return SetAddress(message, &message->sender, text, false);
}

int SmtpMessageAddTo(SmtpMessage* message, const char* text) {
    return AddAddresses(message, &message->to, &message->toCount, text);
}

int SmtpMessageAddCc(SmtpMessage* message, const char* text) {
    return AddAddresses(message, &message->cc, &message->ccCount, text);
}

int SmtpMessageAddBcc(SmtpMessage* message, const char* text) {
    return AddAddresses(message, &message->bcc, &message->bccCount, text);
}

// This and the next four setters share one encoder and differ only in the buffer they fill. The
// record owns these buffers and SmtpMessageFree releases them.
int SmtpMessageSetSubject(SmtpMessage* message, const char* text) {
    return SmtpEncodeHeaderText(message, &message->subject, text);
}

int SmtpMessageSetComments(SmtpMessage* message, const char* text) {
    return SmtpEncodeHeaderText(message, &message->comments, text);
}

int SmtpMessageSetMailer(SmtpMessage* message, const char* text) {
    return SmtpEncodeHeaderText(message, &message->mailer, text);
}

int SmtpMessageSetReferences(SmtpMessage* message, const char* text) {
    return SmtpEncodeHeaderText(message, &message->references, text);
}

int SmtpMessageSetInReplyTo(SmtpMessage* message, const char* text) {
    return SmtpEncodeHeaderText(message, &message->inReplyTo, text);
}

int SmtpMessageSetPriority(SmtpMessage* message, uint32_t value) {
    message->error = kMailErrNone;
    // A negative number passed by a caller arrives as a huge unsigned one and is refused as well.
    // The 0 left by initialisation cannot be set again here.
    if (value < 1 || value > 5) {
        message->error = kMailErrInvalidArgument;
        return 0;
    }
    message->priority = static_cast<int32_t>(value);
    return 1;
}

int SmtpMessageAddXHeader(SmtpMessage* message, const char* name, const char* value) {
    message->error = kMailErrNone;
    if (name == nullptr || value == nullptr || SmtpHasLineBreak(name) || SmtpHasLineBreak(value)) {
        message->error = kMailErrInvalidArgument;
        return 0;
    }
    if (message->extraHeaders == nullptr) {
        message->extraHeaders = new (std::nothrow) MimeBuffer;
        if (message->extraHeaders == nullptr) {
            message->error = kMailErrNoMemory;
            return 0;
        }
        MimeBufferInit(message->extraHeaders);
    }
    MimeBuffer* headers = message->extraHeaders;
    const uint32_t before = headers->length;
    // Each header is stored as one NUL-terminated entry behind the previous one, and the prefix is
    // added here, so the name is given without it. The name "Mailer-Id" with the value "7" becomes
    // "X-Mailer-Id: 7" and its NUL, 15 bytes. The last append has length 1 to store that NUL.
    const bool ok = MimeBufferAppend(headers, "X-", 2) &&
                    MimeBufferAppend(headers, name, static_cast<uint32_t>(std::strlen(name))) &&
                    MimeBufferAppend(headers, ": ", 2) &&
                    MimeBufferAppend(headers, value, static_cast<uint32_t>(std::strlen(value))) &&
                    MimeBufferAppend(headers, "", 1);
    if (!ok) {
        // A half-written header is taken back, so the list stays whole.
        if (headers->data != nullptr) headers->length = before;
        message->error = kMailErrNoMemory;
        return 0;
    }
    return 1;
}

int SmtpMessageSetBody(SmtpMessage* message, const char* text, const char* type) {
    if (text == nullptr) {
        message->error = kMailErrInvalidArgument;
        return 0;
    }
    // The body ends at the first NUL of the text; data with embedded NULs has to go through
    // SmtpMessageSetBodyBytes. A null text is an error here, whereas that method takes null with
    // length 0.
    return SetBodyCopy(message, text, static_cast<uint32_t>(std::strlen(text)), type);
}

int SmtpMessageSetBodyBytes(SmtpMessage* message, const void* data, uint32_t length,
                            const char* type) {
    return SetBodyCopy(message, static_cast<const char*>(data), length, type);
}

int SmtpMessageAddAttachment(SmtpMessage* message, const void* data, int32_t length,
                             const char* type, const char* name, int32_t inlined) {
    message->error = kMailErrNone;
    // The type and the name may be null, which the line break test lets through; both get a
    // default further down.
    if (length < 0 || (data == nullptr && length != 0) || SmtpHasLineBreak(type) ||
        SmtpHasLineBreak(name)) {
        message->error = kMailErrInvalidArgument;
        return 0;
    }
    // 1. The name, encoded like a header text.
    char* encodedName = nullptr;
    if (name != nullptr && *name != '\0') {
        MimeBuffer* encoded = nullptr;
        if (!SmtpEncodeHeaderText(message, &encoded, name)) return 0;
        encodedName = new (std::nothrow) char[encoded->length + 1];
        if (encodedName != nullptr) {
            std::memcpy(encodedName, encoded->data, encoded->length);
            encodedName[encoded->length] = '\0';
        }
        DeleteBuffer(encoded);
    } else {
        // A missing name is stored as an empty string, so the name entry is never null, and a null
        // encodedName below can only mean that memory ran out.
        encodedName = SmtpCopyString("");
    }
    // 2.-3. The type, the data copy and the five grown arrays; nothing is
    // committed until every allocation has succeeded.
    char* typeCopy = SmtpCopyString(type != nullptr ? type : kUnknownType);
    // An empty attachment still gets a block of one byte, while its recorded size stays 0.
    auto* dataCopy = new (std::nothrow) unsigned char[length > 0 ? length : 1];
    const uint32_t count = message->attachmentCount;
    char** names = GrowByOne(message->attachmentNames, count);
    char** types = GrowByOne(message->attachmentTypes, count);
    int32_t* inlineFlags = GrowByOne(message->attachmentInline, count);
    unsigned char** blocks = GrowByOne(message->attachmentData, count);
    uint32_t* sizes = GrowByOne(message->attachmentSizes, count);
    // One test covers all eight allocations, since delete[] accepts null. Deleting the grown
    // arrays does not touch the existing attachments: they hold mere copies of those pointers, and
    // the record still has its own arrays.
    if (encodedName == nullptr || typeCopy == nullptr || dataCopy == nullptr || names == nullptr ||
        types == nullptr || inlineFlags == nullptr || blocks == nullptr || sizes == nullptr) {
        delete[] encodedName;
        delete[] typeCopy;
        delete[] dataCopy;
        delete[] names;
        delete[] types;
        delete[] inlineFlags;
        delete[] blocks;
        delete[] sizes;
        message->error = kMailErrNoMemory;
        return 0;
    }
    if (length > 0) std::memcpy(dataCopy, data, static_cast<size_t>(length));
    names[count] = encodedName;
    types[count] = typeCopy;
    inlineFlags[count] = inlined;
    blocks[count] = dataCopy;
    sizes[count] = static_cast<uint32_t>(length);
    // From here on nothing can fail. The old arrays are dropped, and their entries live on through
    // the grown ones.
    Replace(message->attachmentNames, names);
    Replace(message->attachmentTypes, types);
    Replace(message->attachmentInline, inlineFlags);
    Replace(message->attachmentData, blocks);
    Replace(message->attachmentSizes, sizes);
    // 4. The count rises once all five arrays hold the entry.
    message->attachmentCount = count + 1;
    return 1;
}

int32_t SmtpParseHeaderWords(const char* text, HStringList* out, int32_t fullEntries, int32_t raw) {
    if (text == nullptr) return 0;
    if (out == nullptr) return -1;
    int32_t parsed = 0;
    const char* cursor = text;
    try {
        for (;;) {
            while (*cursor == ' ' || *cursor == '\t') ++cursor;
            // Unlike AddAddresses, this also ends the loop on the first pass, so an empty or blank
            // text gives 0 and no error.
            if (*cursor == '\0') break;
            ScopedAddress scoped;
            SmtpAddress& address = scoped.address;
            int32_t error = kMailErrNone;
            const int ok = SmtpParseAddressEntry(kMimeMailJis, kMimeLocalSjis, &address, &cursor,
                                                 &error, raw);
            // Only lack of memory ends the call; an entry that fails for another reason is left
            // out of the count and the loop goes on behind the next comma.
            if (!ok && error == kMailErrNoMemory) return -1;
            if (ok) {
                ++parsed;
                const char* entry = reinterpret_cast<const char*>(address.text.data);
                if (fullEntries != 0) {
                    out->AddTailChars(entry != nullptr ? entry : "",
                                      static_cast<int32_t>(address.text.length));
                } else {
                    const int32_t length = address.addrEnd - address.addrStart;
                    // When bare addresses are asked for, an entry without one makes the whole call
                    // fail; with full entries the same text would be added as it stands.
                    if (length <= 0 || entry == nullptr) return -1;
                    const HString spec(entry + address.addrStart, length);
                    if (out->Find(spec) == nullptr) out->AddTail(spec);
                }
            }
            const char* comma = std::strchr(cursor, ',');
            if (comma == nullptr) break;
            cursor = comma + 1;
        }
    } catch (...) {
        // The string list raises when its memory runs out; this library
        // answers with a result instead.
        return -1;
    }
    return parsed;
}
