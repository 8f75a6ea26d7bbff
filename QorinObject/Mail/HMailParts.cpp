/*
 * Gives page templates an on-demand tree over a parsed MIME message. A list splits its record once
 * and wraps each child record in a part; a part builds its own sub-list when first asked, so
 * deeper levels cost nothing until visited. Property reads go through a name table to handlers
 * that parse what they need and answer in the shared HObject::SharedResult, which the next read
 * overwrites. Records belong to the enclosing message, so parts must not outlive it.
 */
#include "QorinObject/Mail/HMailParts.h"

#include <cstring>
#include <new>

#include "VESKTools/HException.h"
#include "VESKTools/HNameTable.h"
#include "VESKTools/HVector.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimePart.h"

namespace {

// Frees the decode buffer on the failure returns as well as after use.
struct ScopedMimeBuffer {
    MimeBuffer b;
    ScopedMimeBuffer() { MimeBufferInit(&b); }
    ~ScopedMimeBuffer() { MimeBufferFree(&b); }
    ScopedMimeBuffer(const ScopedMimeBuffer&) = delete;
    ScopedMimeBuffer& operator=(const ScopedMimeBuffer&) = delete;
};

// Replaces the record's text by its header alone; answers the body bytes
// dropped, -1 when the copy cannot be made.
int64_t KeepHeaderOnly(MimePart* record) {
    // A record without text counts as 0 bytes dropped, which callers can tell from the -1 of a
    // failed copy.
    if (record == nullptr || record->text == nullptr) return 0;
    const int32_t header = record->headerLength;
    // Taken before the reload replaces the text. A record of length 1000 with a 200-byte header
    // gets a 201-byte copy, and the answer is 800.
    const int64_t body = static_cast<int64_t>(record->length) - header;
    char* copy = new (std::nothrow) char[static_cast<size_t>(header) + 1];
    if (copy == nullptr) return -1;
    std::memcpy(copy, record->text, static_cast<size_t>(header));
    copy[header] = '\0';
    // The copy is handed over to the record and is not freed here. The record's charset is passed
    // along so that the reload keeps it.
    MimePartLoadBuffer(record, copy, 0, header, record->localCharset);
    return body;
}

}  // namespace

// ---- HMailParts -------------------------------------------------------------

HMailParts::HMailParts() = default;

// Deletes through HMailPart, the type Build put in, because the pointer list does not delete its
// entries as parts by itself.
HMailParts::~HMailParts() {
    for (HPosition pos = m_parts.GetHeadPosition(); pos != nullptr;) {
        delete static_cast<HMailPart*>(m_parts.GetNext(pos));
    }
}

void* HMailParts::QueryType(int32_t type) {
    // The cast picks the HCollection base before the pointer becomes void*. With several bases
    // that address can differ from `this`, and a caller casting back to HCollection* needs the
    // adjusted one.
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

void HMailParts::Build(MimePart* record, HObject* owner) {
    if (m_source != nullptr || record == nullptr) return;
    // Set before splitting, so IsBuilt is true even for a message with no parts. A null record
    // leaves the list unbuilt, and a later call can still build it.
    m_source = record;
    const int32_t count = MimeMessageParse(record);
    for (int32_t i = 0; i < count; ++i) {
        MimePart* child = nullptr;
        if (!MimeMessageGetPart(record, static_cast<uint32_t>(i), &child)) break;
        auto* part = new (std::nothrow) HMailPart(child, owner);
        if (part == nullptr) HTHROW(HToolsException, 2);
        // Until AddTail succeeds nobody owns the part, so it is deleted here if the list throws.
        try {
            m_parts.AddTail(part);
        } catch (...) {
            delete part;
            throw;
        }
    }
    // Lets HasNext and GetNext work right after building, without a GetIterator call.
    m_position = m_parts.GetHeadPosition();
}

int32_t HMailParts::GetCount() { return m_parts.GetCount(); }

int32_t HMailParts::IsEmpty() { return m_parts.IsEmpty() ? 1 : 0; }

// Walks from the head, so the cost grows with the index: index 2 takes two steps. For a full pass
// use a position walk instead.
HMailPart* HMailParts::GetAt(int32_t index) {
    if (index < 0 || index >= m_parts.GetCount()) return nullptr;
    HPosition pos = m_parts.GetHeadPosition();
    for (int32_t i = 0; i < index; ++i) m_parts.GetNext(pos);
    return static_cast<HMailPart*>(m_parts.GetAt(pos));
}

// An index of 0xFFFFFFFF turns into -1 and is answered with null by GetAt's range check.
HObject* HMailParts::Lookup(uint32_t index) { return GetAt(static_cast<int32_t>(index)); }

// The list is its own iterator with a single position, so a second call restarts a walk already
// under way. Nested walks need GetHeadPosition and GetNextPart.
HIterator* HMailParts::GetIterator() {
    m_position = m_parts.GetHeadPosition();
    return this;
}

int32_t HMailParts::HasNext() { return m_position != nullptr ? 1 : 0; }

HObject* HMailParts::GetNext() {
    if (m_position == nullptr) HTHROW(HInvalidArgumentException);
    return static_cast<HMailPart*>(m_parts.GetNext(m_position));
}

// ---- HMailPart --------------------------------------------------------------

HMailPart::HMailPart(MimePart* record, HObject* owner) : HMailCore(record), m_owner(owner) {
    // Only binds the card to this part; the card is read when "VCard" is asked for.
    m_vcard.SetSource(this);
}

HMailPart::~HMailPart() = default;

int64_t HMailPart::DecodeText(HString& text) {
    MimePart* record = GetSource();
    if (record == nullptr) return -1;
    // The mode has to reach the record before decoding, and TakeSourceFlags copies the record's
    // flags back only after a decode that succeeded.
    record->utf8Mode = m_utf8Mode;
    ScopedMimeBuffer body;
    if (!MimePartDecodeText(record, &body.b, 1)) return -1;
    TakeSourceFlags(record);
    const char* data = body.b.data != nullptr ? reinterpret_cast<const char*>(body.b.data) : "";
    text.AssignChars(data, static_cast<int32_t>(body.b.length));
    return body.b.length;
}

namespace {

// Callers must use or copy the answer before the next property read, of this or another part,
// since the result object is shared.
const HValue& AnswerString(const HString& text) {
    HObject::SharedResult.SetString(text);
    return HObject::SharedResult;
}

}  // namespace

const HValue& HMailPart::ContentTypeValue() {
    ParseContentType();
    return AnswerString(m_contentType);
}

const HValue& HMailPart::MIMETypeValue() {
    ParseContentType();
    return AnswerString(m_mimeType);
}

const HValue& HMailPart::MainTypeValue() {
    ParseContentType();
    return AnswerString(m_mainType);
}

const HValue& HMailPart::SubTypeValue() {
    ParseContentType();
    return AnswerString(m_subType);
}

const HValue& HMailPart::NameValue() {
    ParseFileName();
    return AnswerString(m_fileName);
}

const HValue& HMailPart::NameNCRValue() { return AnswerString(GetFileNameNCR()); }

const HValue& HMailPart::TypeValue() {
    ParseContentType();
    HObject::SharedResult.SetCString(GetKindName());
    return HObject::SharedResult;
}

const HValue& HMailPart::TextDataValue() {
    ParseContentType();
    if (HStrCmpNoCase(m_mainType.GetText(), "text") != 0) return HValue::Empty;
    HString body;
    const int64_t length = DecodeText(body);
    // A text holding a NUL byte is no text to show.
    if (length < 0 || static_cast<int64_t>(std::strlen(body.GetText())) != length) {
        return HValue::Empty;
    }
    return AnswerString(body);
}

// This is the size of the decoded text, not of the raw part, and each call decodes the body anew.
// A failed decode reads as 0.
const HValue& HMailPart::SizeValue() {
    ParseContentType();
    HString body;
    const int64_t length = DecodeText(body);
    HObject::SharedResult.SetInt(length < 0 ? 0 : static_cast<int32_t>(length));
    return HObject::SharedResult;
}

const HValue& HMailPart::ParentTypeValue() {
    if (m_owner == nullptr) return HValue::Empty;
    return m_owner->GetValue("Type");
}

const HValue& HMailPart::GetValue(const char* name) {
    struct Property {
        const char* name;
        const HValue& (HMailPart::*get)();
    };
    static constexpr Property kProperties[] = {
        {"ContentType", &HMailPart::ContentTypeValue},
        {"MIMEType", &HMailPart::MIMETypeValue},
        {"MainType", &HMailPart::MainTypeValue},
        {"SubType", &HMailPart::SubTypeValue},
        {"Name", &HMailPart::NameValue},
        {"NameNCR", &HMailPart::NameNCRValue},
        {"Type", &HMailPart::TypeValue},
        {"TextData", &HMailPart::TextDataValue},
        {"Size", &HMailPart::SizeValue},
        {"ParentType", &HMailPart::ParentTypeValue},
    };
    // Built on the first call and shared by all parts. A new property needs a row above and a
    // handler.
    static const HNameTable<Property> table(kProperties);
    const Property* property = table.Find(name);
    if (property == nullptr) return HValue::Empty;
    return (this->*property->get)();
}

HObject* HMailPart::GetObject(const char* name) {
    if (HStrCmpNoCase(name, "Parts") == 0) return GetSubParts();
    if (HStrCmpNoCase(name, "VCard") == 0) {
        m_vcard.Read();
        return &m_vcard;
    }
    return nullptr;
}

const HValue& HMailPart::Invoke(const char* name, HVector* args) {
    if (HStrCmpNoCase(name, "Contents") == 0) {
        const char* type = nullptr;
        if (args != nullptr && args->GetCount() > 0) type = args->GetAt(0).GetText();
        // The type is copied so that WriteContents does not depend on the argument's storage.
        // Without an argument it receives null, not an empty string.
        HString copy(type != nullptr ? type : "");
        WriteContents(type != nullptr ? copy.GetText() : nullptr);
    }
    return HValue::Empty;
}

HMailParts* HMailPart::GetSubParts() {
    if (!m_subParts.IsBuilt()) m_subParts.Build(GetSource(), this);
    return &m_subParts;
}

int32_t HMailPart::GetParentKind() {
    // A cross cast: the owner is held as an HObject, and its HMailCore side is another base of the
    // same object. A null owner, or one without that base, gives the unknown kind.
    auto* core = dynamic_cast<HMailCore*>(m_owner);
    if (core == nullptr) return kMailKindUnknown;
    core->ParseContentType();
    return core->GetKind();
}

int64_t HMailPart::StripBodies() {
    MimePart* record = GetSource();
    if (record == nullptr || record->text == nullptr) return 0;
    // The sub-parts are counted while the record still has its body, since KeepHeaderOnly leaves
    // nothing to split.
    const int32_t count = MimeMessageParse(record);
    const int64_t own = KeepHeaderOnly(record);
    if (own < 0) return 0;
    int64_t dropped = own;
    for (int32_t i = 0; i < count; ++i) {
        MimePart* child = nullptr;
        if (!MimeMessageGetPart(record, static_cast<uint32_t>(i), &child)) break;
        const int64_t body = KeepHeaderOnly(child);
        if (body < 0) break;
        // The record's own body and its children's are added up: 800 for the record and 300 and
        // 250 for two children give 1350. A child that cannot be copied ends the loop with the sum
        // so far.
        dropped += body;
    }
    return dropped;
}
