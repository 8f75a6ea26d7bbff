/*
 * Serves one mail's stored and computed values, its decoded body and its tree of parts. GetValue
 * looks a name up in a table of functions first and falls back to the stored property. What needs
 * the raw message goes through GetSource, which takes it from the mail's own record, its "Source"
 * object or a data file. The parts point into that record, so it must stay loaded while they are
 * built. Many answers are written to the one HObject::SharedResult, so a caller has to copy such
 * an answer before asking for the next.
 */
#include "QorinObject/Mail/HMail.h"

#include <cstring>
#include <new>

#include "QorinObject/Mail/HMailAddress.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HNameTable.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "maillib/MimeBuffer.h"
#include "maillib/SmtpMessage.h"
#include "odb/HDatabase.h"
#include "odb/HDatabaseBuffer.h"
#include "odb/HDatabaseException.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectRegister.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HSystem.h"

namespace {

HObjectRegister<HMail> s_registerMail("Mail");

// The walk enters at most this many part lists below the top-level list
// (the iterator stack's depth).
constexpr int32_t kWalkStackMax = 9;

// Frees the buffer on every way out, exceptions included. It cannot be copied, because two copies
// would free the same data.
struct ScopedMimeBuffer {
    MimeBuffer b;
    ScopedMimeBuffer() { MimeBufferInit(&b); }
    ~ScopedMimeBuffer() { MimeBufferFree(&b); }
    ScopedMimeBuffer(const ScopedMimeBuffer&) = delete;
    ScopedMimeBuffer& operator=(const ScopedMimeBuffer&) = delete;
    const char* text() const {
        // A buffer that received nothing reads as "" and not as null, so callers can pass it on
        // unchecked.
        return b.data != nullptr ? reinterpret_cast<const char*>(b.data) : "";
    }
    int32_t size() const { return static_cast<int32_t>(b.length); }
};

const HValue& AnswerText(const char* text, int32_t length = -1) {
    HObject::SharedResult.SetChars(text, length);
    return HObject::SharedResult;
}

const HValue& AnswerString(const HString& text) {
    HObject::SharedResult.SetString(text);
    return HObject::SharedResult;
}

// "> " before every line; a line ends after its LF.
HString QuoteLines(const HString& text) {
    // "a\nb" becomes "> a\n> b". A final LF does not open another quoted line, and an empty text
    // stays empty. The search goes by length, so a NUL inside the text does not end it, and the CR
    // of a CRLF stays with its line.
    HString out;
    const char* p = text.GetText();
    const char* end = p + text.GetLength();
    while (p < end) {
        const char* lf =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* next = lf != nullptr ? lf + 1 : end;
        out += "> ";
        out.AppendChars(p, static_cast<int32_t>(next - p));
        p = next;
    }
    return out;
}

// The login user, or null when there is no system or nobody is logged in.
HTarget* LoginUser() {
    // The cast also gives null for a system that is no HGeneralSystem, which then counts as nobody
    // logged in.
    auto* system = dynamic_cast<HGeneralSystem*>(HSystem::FindSystem());
    return system != nullptr ? system->GetLoginUser() : nullptr;
}

// The bare address of one list entry, "" when it has none.
HString BareAddress(const HString& entry) {
    HStringList one;
    // The 0 asks for bare addresses, as in the second parse of GetReplyCc; a 1 there gives whole
    // entries.
    if (SmtpParseHeaderWords(entry.GetText(), &one, 0, 1) <= 0 || one.IsEmpty()) return HString();
    return one.GetAt(one.GetHeadPosition());
}

}  // namespace

// ---- HMailSource --------------------------------------------------------------

HMailSource::HMailSource(HDatabase* database) : HPersist(database) { MimeMessageInit(&m_record); }

HMailSource::~HMailSource() { MimeMessageFree(&m_record); }

// The 4 is the length field that WriteSource puts before the text.
int32_t HMailSource::GetSize() { return HPersist::GetSize() + 4 + m_record.length + 32; }

void HMailSource::ReadSource(HDatabaseBuffer& buffer) {
    const int32_t length = buffer.ReadI32();
    // Checked before anything is allocated, so a damaged length can neither ask for a huge buffer
    // nor read past the stored data.
    if (length < 0 || length > buffer.GetRemaining()) {
        throw HDatabaseException(__FILE__, __LINE__, HFileException::invalidFile, GetOID());
    }
    char* text = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    if (text == nullptr) HTHROW(HToolsException, 2);
    buffer.ReadBytes(text, length);
    text[length] = '\0';
    // The object may hold an earlier text, which is released before the new one goes in.
    MimeMessageFree(&m_record);
    // An empty text leaves the record released and without a text, which LoadSourceObject takes as
    // no source.
    if (length == 0) {
        delete[] text;
        return;
    }
    // From here on the buffer belongs to the record, so it is not deleted here.
    MimePartLoadBuffer(&m_record, text, 0, length, 3);
}

// Writes what ReadSource reads: the length, then the bytes without the closing NUL. An empty
// record is the length alone.
void HMailSource::WriteSource(HDatabaseBuffer& buffer) {
    buffer.WriteI32(m_record.length);
    if (m_record.length > 0) buffer.WriteBytes(m_record.text, m_record.length);
}

// ---- HMail --------------------------------------------------------------------

HMail::HMail(HDatabase* database) : HTarget(database) { MimeMessageInit(&m_record); }

HMail::~HMail() {
    // The parts, destroyed after this body, keep pointers into the record's
    // children but never use them on the way out.
    MimeMessageFree(&m_record);
}

const char* HMail::GetClassName() { return "Mail"; }

void* HMail::QueryType(int32_t type) {
    // The pointer leaves as void*, so the conversion to the collection base must be made here; the
    // caller has no type left to convert from.
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return HTarget::QueryType(type);
}

// For locations chosen by the program itself. Clearing the flag lets ReadMailSourceFile read any
// prefix and key, whereas a location set through SetValue is held to the login user's own folder.
void HMail::SetSourceLocation(const char* prefix, const char* key) {
    m_prefix = prefix != nullptr ? prefix : "";
    m_key = key != nullptr ? key : "";
    m_locationFromRequest = false;
}

void HMail::SetValue(const char* name, const HValue& value) {
    // "Prefix" and "Key" change only where this loaded object looks for its file; they are not
    // passed on to HTarget as properties.
    const bool prefix = HStrCmpNoCase(name, "Prefix") == 0;
    if (prefix || HStrCmpNoCase(name, "Key") == 0) {
        // A text with a NUL inside would be cut where the path is built.
        const HBaseString& text = value.GetString();
        HString copy;
        // The two lengths differ when a NUL is inside: for the four characters '1', '2', NUL, 'x'
        // strlen gives 2, and the text is refused.
        if (value.GetType() == HValue::TYPE_STRING &&
            static_cast<int32_t>(std::strlen(text.GetText())) == text.GetLength()) {
            copy = text.GetText();
        } else if (value.GetType() != HValue::TYPE_STRING) {
            copy = value.GetText();
        } else {
            copy = "\x01";  // never a plain path word: no source
        }
        (prefix ? m_prefix : m_key) = copy;
        // Stays set until SetSourceLocation is called, even if only one of the two names was
        // given.
        m_locationFromRequest = true;
        return;
    }
    HTarget::SetValue(name, value);
}

bool HMail::IsOwnPersonalLocation() {
    if (m_prefix != "Personal") return false;
    HTarget* user = LoginUser();
    if (user == nullptr || user->GetOID() == 0) return false;
    HString own;
    own.Format("%u", user->GetOID());
    // The key must be the user's ID exactly as "%u" prints it: for user 42 "42" matches and "042"
    // does not.
    return m_key == own;
}

// The first place that has a text wins. The file is read into m_record, so after a successful read
// the first test answers and the file is not opened again. m_source notes which record was given
// out, which UnloadSourceObject needs to know.
MimePart* HMail::GetSource() {
    if (m_record.text != nullptr && m_record.length > 0) return m_source = &m_record;
    if (MimePart* record = LoadSourceObject()) return m_source = record;
    if (!m_prefix.IsEmpty()) return m_source = ReadMailSourceFile();
    return nullptr;
}

MimePart* HMail::LoadSourceObject() {
    if (m_sourceObject == nullptr) {
        // A look-up that found nothing is not repeated. UnloadSourceObject clears the mark, so
        // that an object it dropped can be loaded again.
        if (m_sourceLookedUp) return nullptr;
        m_sourceLookedUp = true;
        HObjectItem* item = FindObjectItem("Source");
        if (item == nullptr) return nullptr;
        m_sourceObject = dynamic_cast<HMailSource*>(item->GetObject(GetDatabase()));
        if (m_sourceObject == nullptr) return nullptr;
    }
    MimePart* record = m_sourceObject->GetRecord();
    // An object without text counts as no source, and GetSource goes on to the file.
    return record->text != nullptr ? record : nullptr;
}

// Drops the "Source" object to free its memory; the next GetSource can load it again. Nothing
// happens while built parts still point into its record.
void HMail::UnloadSourceObject() {
    if (m_sourceObject == nullptr) return;
    HMailSource* object = m_sourceObject;
    if (m_source == object->GetRecord()) {
        // Parts built on the record would be left pointing into it.
        if (m_parts.IsBuilt()) return;
        // m_source points into the object about to go, so it has to be dropped before the unload.
        ForgetSource();
        m_kind = -1;
    }
    m_sourceObject = nullptr;
    m_sourceLookedUp = false;
    if (HObjectItem* item = FindObjectItem("Source");
        item != nullptr && item->object == object) {
        // The item's pointer is cleared before the object is released and unloaded, so that the
        // item is not left pointing at it. The test above makes sure that it is this object the
        // item holds.
        item->object = nullptr;
        object->Release();
    }
    GetDatabase()->Unload(object);
}

// The path is made of prefix, key and the mail's ID, such as "Personal", "42", "1001"; an empty
// key is left out. A refused location, an unusable path, a file that does not open and an empty
// file all give null, so the mail just has no source.
MimePart* HMail::ReadMailSourceFile() {
    if (m_locationFromRequest && !IsOwnPersonalLocation()) return nullptr;
    HStringList components;
    components.AddTail(m_prefix);
    if (!m_key.IsEmpty()) components.AddTail(m_key);
    HString id;
    id.Format("%ld", static_cast<long>(GetOID()));
    components.AddTail(id);
    HString path;
    if (!JoinDataPath(components, path, false)) return nullptr;

    HFile file;
    if (!file.Open(path.GetText(), HFile::ModeRead | HFile::ShareDenyWrite)) return nullptr;
    char* buffer = nullptr;
    int32_t got = 0;
    try {
        const int32_t length = file.GetLength();
        if (length <= 0) return nullptr;
        buffer = new (std::nothrow) char[static_cast<size_t>(length) + 1];
        if (buffer == nullptr) HTHROW(HToolsException, 2);
        // A read may bring fewer bytes than asked for, so it is repeated until the length is
        // reached. If the file ends early, the mail is what was read up to there.
        while (got < length) {
            const int32_t n = file.Read(buffer + got, length - got);
            if (n <= 0) break;
            got += n;
        }
    } catch (const HFileException&) {
        // A read error discards the partial text as well. Deleting is harmless if the error came
        // before the allocation, as the pointer is still null.
        delete[] buffer;
        return nullptr;
    }
    file.Close();
    if (got == 0) {
        delete[] buffer;
        return nullptr;
    }
    buffer[got] = '\0';
    MimePartLoadBuffer(&m_record, buffer, 0, got, 3);
    return m_record.text != nullptr && m_record.length > 0 ? &m_record : nullptr;
}

// The parts are built once and then kept. Without a source the list stays unbuilt and the next
// call tries again; the pointer returned is never null.
HMailParts* HMail::GetParts() {
    if (!m_parts.IsBuilt()) {
        if (MimePart* record = GetSource()) m_parts.Build(record, this);
    }
    return &m_parts;
}

// Only parts without sub-parts are counted. For A, a container with B and C, then D, the indexes 0
// to 3 give A, B, C and D. An index past the last part gives null.
HObject* HMail::GetPart(int32_t index) {
    if (index < 0) return nullptr;
    // Depth-first over the part tree with an explicit stack. Lists are
    // entered as deep as the walk enters them, so that part n is the n-th
    // part the walk yields, and hostile nesting cannot make this unbounded.
    struct Level {
        HMailParts* list;
        HPosition next;
    };
    Level stack[kWalkStackMax + 1];
    int32_t depth = 0;
    HMailParts* top = GetParts();
    stack[0] = {top, top->GetHeadPosition()};
    int32_t leaf = 0;
    while (depth >= 0) {
        Level& level = stack[depth];
        if (level.next == nullptr) {
            --depth;
            continue;
        }
        // Moves the level's position on before a sub-list is entered, so that on coming back the
        // walk goes on after the container and does not enter it again.
        HMailPart* part = level.list->GetNextPart(level.next);
        // At the deepest level a container is not entered but counted as a part itself, just as
        // HasNext does when its stack is full. The two must agree, or indexes and iteration would
        // number the parts differently.
        if (depth < kWalkStackMax) {
            HMailParts* sub = part->GetSubParts();
            if (sub->GetCount() > 0) {
                stack[++depth] = {sub, sub->GetHeadPosition()};
                continue;
            }
        }
        if (leaf++ == index) return part;
    }
    return nullptr;
}

// The mail is its own iterator, so it has one walk at a time: starting a second one resets the
// first.
HIterator* HMail::Iterate() {
    m_pending = nullptr;
    m_iteratorStack.RemoveAll();
    m_current = GetParts()->GetIterator();
    return this;
}

// This method does the stepping, and GetNext merely hands out the part found. Repeated calls do
// not move on while a part is pending. GetNext without a HasNext before it gives null, so the two
// must be called in turn.
int32_t HMail::HasNext() {
    if (m_pending != nullptr) return 1;
    if (m_current == nullptr) return 0;
    // A finished list hands back to the one that contained it, possibly through several levels.
    // The walk is over when the finished list has none above it.
    while (!m_current->HasNext()) {
        if (m_iteratorStack.IsEmpty()) return 0;
        const HPosition tail = m_iteratorStack.GetTailPosition();
        m_current = static_cast<HIterator*>(m_iteratorStack.GetAt(tail));
        m_iteratorStack.RemoveAt(tail);
    }
    for (;;) {
        HObject* part = m_current->GetNext();
        HObject* parts = part != nullptr ? part->GetObject("Parts") : nullptr;
        HCollection* collection = AsCollection(parts);
        if (collection != nullptr && m_iteratorStack.GetCount() < kWalkStackMax) {
            HIterator* sub = collection->GetIterator();
            // A container with an empty list is yielded itself instead of being entered, which
            // matches the count test in GetPart.
            if (sub->HasNext()) {
                m_iteratorStack.AddTail(m_current);
                m_current = sub;
                continue;
            }
        }
        m_pending = part;
        return 1;
    }
}

HObject* HMail::GetNext() {
    HObject* part = m_pending;
    m_pending = nullptr;
    return part;
}

// An index beyond the int32_t range arrives as a negative number, which GetPart answers with null.
HObject* HMail::Lookup(uint32_t index) { return GetPart(static_cast<int32_t>(index)); }

HIterator* HMail::GetIterator() { return Iterate(); }

// The body is decoded on the first request and stored as "Data", which later requests return. Only
// a value of type empty leads to decoding; a stored text of length 0 is an answer.
const HValue& HMail::GetBodyText() {
    const HValue& stored = HTarget::GetValue("Data");
    if (stored.GetType() != HValue::TYPE_EMPTY) return stored;
    const bool hadSourceObject = m_sourceObject != nullptr;
    ScopedMimeBuffer body;
    const bool decoded = DecodeBody(&body.b, 0);
    // The source is unloaded only if this call brought it in. One that was loaded before may still
    // be in use by whoever loaded it.
    if (!hadSourceObject && m_sourceObject != nullptr) UnloadSourceObject();
    if (!decoded || !ValidateValueName("Data")) return HValue::Empty;
    HValue text;
    text.SetChars(body.text(), body.size());
    HTarget::SetValue("Data", text);
    // Read back from the store because the local value ends with this call and the answer is a
    // reference.
    return HTarget::GetValue("Data");
}

// Only sets the two properties and never clears them, so calls for the body and several parts add
// up: one part in UTF-8 is enough to mark the whole mail.
void HMail::StoreCharsetFlags(const HMailCore& core) {
    if (core.GetCharsetCode() == kMailCharsetUtf8 && ValidateValueName("CharSet")) {
        HTarget::SetValue("CharSet", HValue("UTF-8"));
    }
    if (core.GetConvertFailure() != 0 && ValidateValueName("ConvertFailure")) {
        HTarget::SetValue("ConvertFailure", HValue(1));
    }
}

const HValue& HMail::Preload() {
    if (m_convertFailure != 0) return HValue::Empty;
    {
        ScopedMimeBuffer body;
        // The decoded text is thrown away. The decoding is run for the charset and the conversion
        // failure, which are stored right after it.
        DecodeBody(&body.b, 0);
    }
    StoreCharsetFlags(*this);
    if (m_convertFailure != 0) return HValue::Empty;
    HMailParts* parts = GetParts();
    for (int32_t i = 0; i < parts->GetCount(); ++i) {
        HMailPart* part = parts->GetAt(i);
        part->ParseContentType();
        StoreCharsetFlags(*part);
        // One failure marks the mail, so the remaining parts need no look. The parts are those of
        // the top-level list; nested ones are not visited.
        if (part->GetConvertFailure() != 0) break;
    }
    return HValue::Empty;
}

int32_t HMail::GetPersonalContentSize(const char* key, const char* typeText) {
    // The location stays set after this call, so a later GetSource on this object uses it too.
    SetSourceLocation("Personal", key);
    return GetContentSize(KindOfTypeText(typeText));
}

// The stored "ReplyTo" comes first, then the header of the source, then "From" as the address that
// is left.
const HValue& HMail::GetReplyAddress() {
    const HValue& replyTo = HTarget::GetValue("ReplyTo");
    if (!replyTo.IsEmpty()) return replyTo;
    if (MimePart* record = GetSource()) {
        record->utf8Mode = m_utf8Mode;
        ScopedMimeBuffer value;
        if (MimePartGetHeader(record, "Reply-To", &value.b, nullptr) && value.size() > 0) {
            return AnswerText(value.text(),
                              static_cast<int32_t>(strnlen(value.text(), value.b.length)));
        }
    }
    return HTarget::GetValue("From");
}

// Joins "To" and "Cc" and leaves out the login user's own entry: from A and B in "To" and C in
// "Cc", with B the user's, comes "A, C". Entries keep their full form, display name included. With
// nobody logged in, or a user without "Mail", nothing is left out.
const HValue& HMail::GetReplyCc() {
    HString joined(HTarget::GetValue("To").GetText());
    const HString cc(HTarget::GetValue("Cc").GetText());
    if (!cc.IsEmpty()) {
        if (!joined.IsEmpty()) joined += ", ";
        joined += cc;
    }
    HString own;
    if (HTarget* user = LoginUser()) own = user->GetValue("Mail").GetText();

    HStringList entries;
    HStringList addresses;
    const int32_t whole = SmtpParseHeaderWords(joined.GetText(), &entries, 1, 1);
    const int32_t bare = SmtpParseHeaderWords(joined.GetText(), &addresses, 0, 1);
    // A failed parse, or two parses that count differently, gives an empty answer and no partial
    // list.
    if (whole != bare || whole < 0) return HValue::Empty;
    HString out;
    for (HPosition pos = entries.GetHeadPosition(); pos != nullptr;) {
        const HString& entry = entries.GetNext(pos);
        // Each entry is judged by its own address: the address list skips
        // repeated addresses, so its positions need not match the entries'.
        if (!own.IsEmpty() && BareAddress(entry) == own) continue;
        if (!out.IsEmpty()) out += ", ";
        out += entry;
    }
    return AnswerString(out);
}

// A mail not marked as UTF-8 answers with its stored value. For a UTF-8 one the header is decoded
// again from the source with utf8Mode on, and without a source the answer is an empty text.
const HValue& HMail::GetHeaderNCR(const char* name) {
    if (HStrCmpNoCase(HTarget::GetValue("CharSet").GetText(), "UTF-8") != 0) {
        return AnswerText(HTarget::GetValue(name).GetText());
    }
    MimePart* record = GetSource();
    if (record == nullptr) return AnswerText("");
    const int32_t saved = record->utf8Mode;
    record->utf8Mode = 1;
    ScopedMimeBuffer value;
    MimePartGetHeader(record, name, &value.b, nullptr);
    // The record is shared with the mail's other readers, so the mode must go back to what it was,
    // or their headers would be decoded in this one.
    record->utf8Mode = saved;
    return AnswerText(value.text(), static_cast<int32_t>(strnlen(value.text(), value.b.length)));
}

const HValue& HMail::GetBodyNCR() {
    if (HStrCmpNoCase(HTarget::GetValue("CharSet").GetText(), "UTF-8") != 0) {
        return AnswerText(HTarget::GetValue("Data").GetText());
    }
    // Decodes directly instead of through GetBodyText, which would return the stored "Data" or
    // store this form of the text in its place. The mode is switched on for this one decoding
    // only.
    const int32_t saved = m_utf8Mode;
    m_utf8Mode = 1;
    ScopedMimeBuffer body;
    const bool decoded = DecodeBody(&body.b, 0);
    m_utf8Mode = saved;
    return decoded ? AnswerText(body.text(), body.size()) : AnswerText("");
}

namespace {

// A stored property, read past the computed names.
const HValue& Stored(HMail& mail, const char* name) { return mail.HTarget::GetValue(name); }

const HValue& Unread(HMail& mail) {
    return Stored(mail, "Read").GetInt() == 0 ? HValue::True : HValue::Empty;
}

const HValue& FileAttached(HMail& mail) {
    HString type(Stored(mail, "CT").GetText());
    // Content types may be written in any case, so the text is lowered before the search. Only the
    // stored text is looked at; the source is not loaded for this.
    type.MakeLower();
    return type.Find("multipart/mixed") >= 0 ? HValue::True : HValue::Empty;
}

const HValue& SizeKB(HMail& mail) {
    const HValue& size = Stored(mail, "Size");
    if (size.GetType() == HValue::TYPE_EMPTY) return HValue::Empty;
    HObject::SharedResult.SetInt(
        static_cast<int32_t>((static_cast<int64_t>(size.GetInt()) - 1) / 1024 + 1));
    return HObject::SharedResult;
}

const HValue& ContentType(HMail& mail) {
    // The type has to be parsed before it is read; the two functions after this one keep the same
    // order.
    mail.ParseContentType();
    return AnswerString(mail.GetContentType());
}

const HValue& MIMEType(HMail& mail) {
    mail.ParseContentType();
    return AnswerString(mail.GetMIMEType());
}

const HValue& Type(HMail& mail) {
    mail.ParseContentType();
    return AnswerText(mail.GetKindName());
}

const HValue& FileName(HMail& mail) {
    mail.ParseFileName();
    return AnswerString(mail.GetFileName());
}

const HValue& Data(HMail& mail) { return mail.GetBodyText(); }

// The address alone, or the display name where the "From" entry has one.
const HValue& FromAddress(HMail& mail, bool addressOnly) {
    HString display;
    HString address;
    // An entry without a display name shows its address, so "FromName" is blank only when the
    // address is blank too.
    SplitMailAddress(Stored(mail, "From").GetText(), display, address);
    if (addressOnly || display.IsEmpty()) return AnswerString(address);
    return AnswerString(display);
}

const HValue& FromName(HMail& mail) { return FromAddress(mail, false); }
const HValue& FromMail(HMail& mail) { return FromAddress(mail, true); }

const HValue& OrgName(HMail& mail) { return AnswerText(Stored(mail, "Organization").GetText()); }
const HValue& ReplyTo(HMail& mail) { return mail.GetReplyAddress(); }
const HValue& ReplyCc(HMail& mail) { return mail.GetReplyCc(); }

// The subject with the prefix before it, unless it already starts with it
// (in any case).
const HValue& PrefixedSubject(HMail& mail, const char* prefix) {
    const HString subject(Stored(mail, "Subject").GetText());
    // The space belongs to the prefix: "RE: Plan" stays as it is, "Plan" becomes "Re: Plan", and
    // "Re:Plan" becomes "Re: Re:Plan".
    if (HStrNCmpNoCase(subject.GetText(), prefix, static_cast<int>(std::strlen(prefix))) == 0)
        return AnswerString(subject);
    return AnswerString(prefix + subject);
}

const HValue& ReplySubject(HMail& mail) { return PrefixedSubject(mail, "Re: "); }
const HValue& ForwardSubject(HMail& mail) { return PrefixedSubject(mail, "Fwd: "); }

const HValue& ReplyContents(HMail& mail) {
    const HValue& data = mail.GetBodyText();
    // Without a decoded text there is nothing to quote. The copy below is made with its length, so
    // that a NUL inside the body does not cut it.
    if (data.GetType() != HValue::TYPE_STRING) return HValue::Empty;
    return AnswerString(
        QuoteLines(HString(data.GetString().GetText(), data.GetString().GetLength())));
}

const HValue& ForwardContents(HMail& mail) { return mail.GetBodyText(); }

const HValue& SubjectNCR(HMail& mail) { return mail.GetHeaderNCR("Subject"); }
const HValue& FromNCR(HMail& mail) { return mail.GetHeaderNCR("From"); }
const HValue& ToNCR(HMail& mail) { return mail.GetHeaderNCR("To"); }
const HValue& CcNCR(HMail& mail) { return mail.GetHeaderNCR("CC"); }
const HValue& DataNCR(HMail& mail) { return mail.GetBodyNCR(); }
const HValue& FileNameNCR(HMail& mail) { return AnswerString(mail.GetFileNameNCR()); }

// A value computed from the stored ones; any other name is a stored property.
struct ComputedProperty {
    const char* name;
    const HValue& (*get)(HMail& mail);
};

// A name listed here hides a stored property of the same name, such as "Data" or "ReplyTo".
// Functions that need the stored one must read it through Stored or HTarget::GetValue; asking the
// mail's GetValue for their own name would call them again.
constexpr ComputedProperty kComputedProperties[] = {
    {"Unread", Unread},
    {"FileAttached", FileAttached},
    {"SizeKB", SizeKB},
    {"ContentType", ContentType},
    {"MIMEType", MIMEType},
    {"Type", Type},
    {"FileName", FileName},
    {"Data", Data},
    {"FromName", FromName},
    {"FromMail", FromMail},
    {"OrgName", OrgName},
    {"ReplyTo", ReplyTo},
    {"ReplyCc", ReplyCc},
    {"ReplySubject", ReplySubject},
    {"ForwardSubject", ForwardSubject},
    {"ReplyContents", ReplyContents},
    {"ForwardContents", ForwardContents},
    {"SubjectNCR", SubjectNCR},
    {"FromNCR", FromNCR},
    {"ToNCR", ToNCR},
    {"CcNCR", CcNCR},
    {"DataNCR", DataNCR},
    {"FileNameNCR", FileNameNCR},
};

}  // namespace

const HValue& HMail::ComputedValue(const char* name, bool& answered) {
    // Built on the first call and then shared by all mails.
    static const HNameTable<ComputedProperty> table(kComputedProperties);
    const ComputedProperty* property = table.Find(name);
    // Tells a name that is not computed from a computed value that happens to be empty. Without
    // it, GetValue would look in the store for the latter as well.
    answered = property != nullptr;
    return answered ? property->get(*this) : HValue::Empty;
}

const HValue& HMail::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    bool answered = false;
    const HValue& value = ComputedValue(name, answered);
    return answered ? value : HTarget::GetValue(name);
}

HObject* HMail::GetObject(const char* name) {
    // Asking for the list builds it if needed, which may load the mail's source.
    if (HStrCmpNoCase(name, "Parts") == 0) return GetParts();
    return HTarget::GetObject(name);
}

const HValue& HMail::Invoke(const char* name, HVector* args) {
    if (HStrCmpNoCase(name, "Contents") == 0) {
        HString type;
        const bool given = args != nullptr && args->GetCount() > 0;
        // Copied, so that the text passed to WriteContents does not depend on the argument list.
        if (given) type = args->GetAt(0).GetText();
        // Null stands for "no type given" and is kept apart from a type given as an empty text.
        WriteContents(given ? type.GetText() : nullptr);
        return HValue::Empty;
    }
    if (HStrCmpNoCase(name, "Preload") == 0) return Preload();
    return HValue::Empty;
}
