#ifndef QORINOBJECT_MAIL_HMAILPARTS_H_
#define QORINOBJECT_MAIL_HMAILPARTS_H_

// The MIME parts of a mail as page templates see them: HMailParts, the
// ordered list of the sub-parts of one message record, and HMailPart, one
// sub-part with its type values, decoded text, own sub-parts and, for a
// vCard attachment, the card read from it. Parts are never stored: they are
// built from the mail's raw text on first use and live as long as the mail
// or part that owns the list. The list owns its parts; a part's record
// belongs to the enclosing record.

#include <cstdint>

#include "QorinObject/Address/HVCard.h"
#include "QorinObject/Mail/HMailCore.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "odb/HCollection.h"

struct MimePart;
class HMailPart;

class HMailParts : public HObject, public HCollection, public HIterator {
public:
    HMailParts();
    ~HMailParts() override;
    HMailParts(const HMailParts&) = delete;
    HMailParts& operator=(const HMailParts&) = delete;

    // The collection view for interface 5, null for every other number.
    void* QueryType(int32_t type) override;

    // Splits the record once and makes a part of each sub-part, in order,
    // with `owner` as their owner; stops at the first sub-part that cannot
    // be had. A built list (even an empty one) is not built again.
    // HToolsException 2 when a part cannot be allocated.
    void Build(MimePart* record, HObject* owner);
    bool IsBuilt() const { return m_source != nullptr; }

    int32_t GetCount() override;
    int32_t IsEmpty() override;
    // The part at a 0-based index, null outside the list.
    virtual HMailPart* GetAt(int32_t index);
    // A walk of the list's own that leaves the iteration position alone.
    HPosition GetHeadPosition() const { return m_parts.GetHeadPosition(); }
    HMailPart* GetNextPart(HPosition& position) const {
        return static_cast<HMailPart*>(m_parts.GetNext(position));
    }
    // Lookup takes the 0-based index (as a signed number): null for
    // n < 0 or n >= count.
    HObject* Lookup(uint32_t index) override;
    // Starts a walk at the first part.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The part at the position, then the position moves on;
    // HInvalidArgumentException past the end.
    HObject* GetNext() override;

private:
    MimePart* m_source = nullptr;
    HPosition m_position = nullptr;
    HPtrList m_parts;
};

class HMailPart : public HObject, public HMailCore {
public:
    // A part on `record` (owned by the enclosing record); `owner` is the
    // mail or the enclosing part (not owned).
    HMailPart(MimePart* record, HObject* owner);
    ~HMailPart() override;

    // "ContentType", "MIMEType", "MainType", "SubType", "Type", "Name",
    // "NameNCR", "TextData", "Size", "ParentType"; others the empty value.
    const HValue& GetValue(const char* name) override;
    // "Parts" (the sub-parts) and "VCard" (the card, read once, returned
    // whether or not reading succeeded); others null.
    HObject* GetObject(const char* name) override;
    // "Contents" [type text]: writes the body (WriteContents).
    const HValue& Invoke(const char* name, HVector* args) override;

    // The sub-part list, built with this part as owner on first use.
    HMailParts* GetSubParts();
    // The content kind of the owner (the enclosing part or the mail).
    int32_t GetParentKind();
    // Keeps only the headers of this part and of its direct sub-parts;
    // answers the body bytes dropped.
    int64_t StripBodies();
    HObject* GetOwner() const { return m_owner; }

private:
    // The body decoded with UTF-8 converted into `text`; its byte count, or
    // -1 when the part has no record or the decode failed.
    int64_t DecodeText(HString& text);
    // The properties of GetValue, one handler a name.
    const HValue& ContentTypeValue();
    const HValue& MIMETypeValue();
    const HValue& MainTypeValue();
    const HValue& SubTypeValue();
    const HValue& NameValue();
    const HValue& NameNCRValue();
    const HValue& TypeValue();
    const HValue& TextDataValue();
    const HValue& SizeValue();
    const HValue& ParentTypeValue();

    HMailParts m_subParts;
    HObject* m_owner;
    HVCard m_vcard;
};

#endif  // QORINOBJECT_MAIL_HMAILPARTS_H_
