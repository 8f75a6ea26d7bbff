/*
 * Keeps the login user's mail preferences and signatures below "Personal" > "Mail" and turns a
 * comma-separated address list into HTML. The getters create the objects they return when these
 * are missing, so even reading a preference can add one. Signatures are reached through the
 * preferences object, and without "Personal" both fail with 10102.
 */
#include "QorinObject/Mail/HMailSettings.h"

#include "QorinObject/Mail/internal/HMailLogicSupport.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

using namespace mail_detail;

namespace {

HCollection* SignatureList() { return RequireCollection(GetSignatures()); }

// The name is checked before either write, so a blank one leaves an existing signature as it was.
// A null text is stored as an empty one.
void SetSignature(HObject* signature, const char* name, const char* text) {
    if (HMbsIsBlank(name != nullptr ? name : "")) throw HServerException(10204);
    signature->SetString("Name", name);
    signature->SetString("Data", text != nullptr ? text : "");
}

// One address entry: "<" and ">" as the address list always showed them,
// and '"' and "'" too, so that an entry cannot close an attribute of the
// page it is shown in. "&" stays, as in every value the pages show.
void AppendEscaped(const HString& entry, HString& out) {
    // Going byte by byte is enough for Shift_JIS: the four characters replaced lie below 0x40,
    // where no second byte of a double-byte character falls.
    for (int i = 0; i < entry.GetLength(); ++i) {
        const char c = entry.GetAt(i);
        switch (c) {
            case '<': out.AppendChars("&lt;", 4); break;
            case '>': out.AppendChars("&gt;", 4); break;
            case '"': out.AppendChars("&quot;", 6); break;
            case '\'': out.AppendChars("&#39;", 5); break;
            default: out.AppendChar(c); break;
        }
    }
}

}  // namespace

HObject* GetPersonalMailSettings() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) throw HServerException(10102);
    return GetOrCreateChild(personal, "Mail", 0, "Object");
}

HObject* GetSignatures() {
    return GetOrCreateChild(GetPersonalMailSettings(), "Signatures", HTYPE_COLLECTION, "List");
}

void StorePersonalMailSettings(HCGIArgs& args) {
    RequireLoginUser();
    HObject* settings = GetPersonalMailSettings();
    // This list decides which arguments reach the record; a new preference has to be named here to
    // be stored.
    for (const char* name :
         {"Title", "AutoNewLine", "MaxRows", "SaveFiles", "UsePreview", "SendCard"}) {
        CopyArg(settings, args, name);
    }
}

void SetUsePreview(bool flag) { GetPersonalMailSettings()->SetInt("UsePreview", flag ? 1 : 0); }

// Whatever is not 0 counts as on, since the form's value may have been stored without passing
// through SetUsePreview.
bool GetUsePreview() { return GetPersonalMailSettings()->GetValue("UsePreview").GetInt() != 0; }

uint32_t AddSignature(const char* name, const char* text) {
    // SetSignature makes the same check, but only after the element has joined the list; testing
    // here keeps a blank name from leaving an unnamed entry behind.
    if (HMbsIsBlank(name != nullptr ? name : "")) throw HServerException(10204);
    HCollection* list = SignatureList();
    HObject* signature = NewObjectOfClass("Object", GetSignatures());
    if (list->Add(signature) == 0) throw HServerException(502);
    SetSignature(signature, name, text);
    return signature->GetOID();
}

int32_t ModifySignature(uint32_t id, const char* name, const char* text) {
    HObject* signature = SignatureList()->Lookup(id);
    if (signature == nullptr) throw HServerException(501);
    SetSignature(signature, name, text);
    return 1;
}

void RemoveSignature(uint32_t id) { SignatureList()->RemoveByOID(id); }

void FormatAddressList(const char* text, HString& out) {
    RequireLoginUser();
    // `text` must not point into `out`, which is emptied before the text is copied.
    out.SetLength(0);
    HString rest(text != nullptr ? text : "");
    rest.TrimLeft();
    rest.TrimRight();
    for (;;) {
        // "a, b" gives "a", a comma with a break, then "b". An empty entry between two commas
        // still gets its own comma and break, and an empty text gives an empty result.
        const int comma = rest.FindChar(',', 0);
        HString entry = comma < 0 ? rest : rest.Left(comma);
        entry.TrimLeft();
        entry.TrimRight();
        AppendEscaped(entry, out);
        if (comma < 0) return;
        out.AppendChars(",<br>", 5);
        // A comma at the very end closes the list after its break, so Mid is not asked for a start
        // beyond the last character.
        if (comma == rest.GetLength() - 1) return;
        rest = rest.Mid(comma + 1, rest.GetLength() - comma - 1);
    }
}
