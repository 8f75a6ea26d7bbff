#ifndef SERVER_HMIMETYPES_H_
#define SERVER_HMIMETYPES_H_

// MIME types of file names: a built-in table of extensions and the
// installation's overrides (the "MIME" section of the configuration file),
// and the template object "MIME" that names the type of a file name.

#include <cstdint>

#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"

// One row of the built-in table.
struct HMimeTypeEntry {
    const char* mainType;
    const char* subType;
    const char* extension;
};
// The built-in (main type, subtype, extension) rows in lookup order; the
// first row of an extension wins (mpeg is audio).
const HMimeTypeEntry* GetBuiltinMimeTypes(int32_t& count);

// Sets the override of an extension (exact key) to a "main/sub" text.
void SetMimeOverride(const char* extension, const char* type);
// Empties the override map (process exit, tests).
void ClearMimeOverrides();
// Registers SetMimeOverride as the server's MIME hook for the configuration
// reading.
void RegisterMimeOverrideHook();

// The type of an extension: an override whose value splits into two
// non-empty parts at its first "/", else the built-in table (extension
// compared without case). False (types emptied) when neither knows it; a null
// or empty extension answers false and leaves the out texts alone.
bool LookupMimeType(const char* extension, HString& mainType, HString& subType);

// One file's MIME record.
struct HMimeRecord {
    HString mainType;
    HString subType;
    HString extension;
    int32_t named = 0;
};
// Fills the record from a file name; an unknown or missing extension gives
// "application" / "octet-stream" and an empty extension; an empty name
// leaves the record empty.
void SetMimeFromFileName(HMimeRecord& record, const char* fileName);

// True when the text is one media type as HTTP writes it (RFC 7231):
// type "/" subtype, each a token, then any number of parameters
// `OWS ";" OWS name "=" value`, the name a token and the value a token or a
// quoted string. Nothing else: no list, no blanks elsewhere, no empty
// parameter. A type stored from an upload's part header is kept verbatim,
// so a download must not trust it to be one type.
bool IsWellFormedMediaType(const char* type);

// Template object "MIME": set "FileName", read "Type", "MainType",
// "SubType" and "Ext" (names without case).
class HMIMEFile : public HObject {
public:
    const HValue& GetValue(const char* name) override;
    void SetValue(const char* name, const HValue& value) override;

    const HMimeRecord& GetRecord() const { return m_record; }

private:
    HMimeRecord m_record;
    HValue m_answer;
};

#endif  // SERVER_HMIMETYPES_H_
