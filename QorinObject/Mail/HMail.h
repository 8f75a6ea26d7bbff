#ifndef QORINOBJECT_MAIL_HMAIL_H_
#define QORINOBJECT_MAIL_HMAIL_H_

// HMail (stored class "Mail"): a received mail in the user's personal
// database. The header values and the size taken on receipt are stored
// properties; the raw RFC 822 text stays in the data file
// "Personal/<user ID>/<mail ID>" and is read, whole and once, when a page
// needs the body, a part or a header in another decoding. Page templates
// reach computed values ("FromName", "Data", ...), the part list "Parts" and
// a depth-first walk over the leaf parts through the name-based interface.
// The database owns the object; the mail owns its message record and parts.
//
// HMailSource (stored form "MailSource") is the abstract persistent holder
// of a raw message text; no class derived from it is registered, so no mail
// has a "Source" child.

#include <cstdint>

#include "QorinObject/Mail/HMailCore.h"
#include "QorinObject/Mail/HMailParts.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "maillib/MimePart.h"
#include "odb/HCollection.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"

class HObjectItem;
class HVector;

class HMailSource : public HPersist {
public:
    explicit HMailSource(HDatabase* database);
    ~HMailSource() override;

    // The HPersist header + 4 + length + 32.
    int32_t GetSize() override;
    // Stored form after the HPersist header:
    //   i32 length (little-endian) | length bytes of raw RFC 822 text
    // A length below 0 or beyond the record raises HDatabaseException.
    virtual void ReadSource(HDatabaseBuffer& buffer);
    virtual void WriteSource(HDatabaseBuffer& buffer);

    MimePart* GetRecord() { return &m_record; }

protected:
    MimePart m_record;
};

class HMail : public HTarget, public HMailCore, public HCollection, public HIterator {
public:
    explicit HMail(HDatabase* database);
    ~HMail() override;

    // Interface 5 gives the collection view; others as HTarget.
    void* QueryType(int32_t type) override;
    const HValue& GetValue(const char* name) override;
    // "Prefix" and "Key" set where the raw text lies. Set through this
    // interface (templates, request values) only the own personal data is
    // reachable: the prefix "Personal" and a key equal to the login user's
    // ID; anything else leaves the mail without a source. Other names are
    // stored properties.
    void SetValue(const char* name, const HValue& value) override;
    // "Parts": the top-level part list; other names as HTarget.
    HObject* GetObject(const char* name) override;
    // "Contents" [type text] writes a body to standard output; "Preload"
    // records the charset flags.
    const HValue& Invoke(const char* name, HVector* args) override;
    const char* GetClassName() override;

    // Where the raw text lies, for code that reads another tree (the
    // calendar-file reader, included mails): any plain path words; the data
    // path rules still apply.
    void SetSourceLocation(const char* prefix, const char* key);

    // The leaf part with that 0-based number in document order, null when
    // there are fewer.
    virtual HObject* GetPart(int32_t index);
    // Starts the walk over the leaf parts; answers the iterator view.
    virtual HIterator* Iterate();
    int32_t HasNext() override;
    // The pending part (null when none), which is then cleared.
    HObject* GetNext() override;
    // The message record of the whole mail, read on first use; null when
    // the mail has no reachable raw text. HToolsException 2 when the buffer
    // for the text cannot be allocated.
    MimePart* GetSource() override;

    // HCollection view: Lookup(n) is GetPart(n); the iterator is Iterate.
    HObject* Lookup(uint32_t index) override;
    HIterator* GetIterator() override;

    // The top-level part list (built on first use; empty without source).
    HMailParts* GetParts();
    // "Data": the stored text, or the decoded body stored as "Data".
    const HValue& GetBodyText();
    // Sets "CharSet" = "UTF-8" and "ConvertFailure" = 1 from a core's state.
    void StoreCharsetFlags(const HMailCore& core);
    const HValue& Preload();
    // Sets the location to the personal data of `key` and answers the size
    // of the body of the kind named by `typeText`.
    int32_t GetPersonalContentSize(const char* key, const char* typeText);
    // "ReplyTo", else the raw "Reply-To" header, else "From".
    const HValue& GetReplyAddress();
    // The To and Cc entries without the login user's own address.
    const HValue& GetReplyCc();
    // Header and body with characters Shift_JIS lacks as "&#x%X;" (UTF-8
    // mails only; others answer the stored value).
    const HValue& GetHeaderNCR(const char* name);
    const HValue& GetBodyNCR();

private:
    // Step 2 of GetSource: the owned "Source" object, looked up once.
    MimePart* LoadSourceObject();
    // Step 3: the raw text file.
    MimePart* ReadMailSourceFile();
    // True when a location set through the name interface names the login
    // user's own personal data.
    bool IsOwnPersonalLocation();
    // Unloads a "Source" object that was loaded only for a decode.
    void UnloadSourceObject();
    const HValue& ComputedValue(const char* name, bool& answered);

    HObjectItem* m_sourceItem = nullptr;
    HMailSource* m_sourceObject = nullptr;
    bool m_sourceLookedUp = false;
    HMailParts m_parts;
    HObject* m_pending = nullptr;
    HIterator* m_current = nullptr;
    HPtrList m_iteratorStack;
    HString m_prefix;
    HString m_key;
    // Set when the location came through the name interface.
    bool m_locationFromRequest = false;
    MimePart m_record;
};

#endif  // QORINOBJECT_MAIL_HMAIL_H_
