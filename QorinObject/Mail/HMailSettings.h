#ifndef QORINOBJECT_MAIL_HMAILSETTINGS_H_
#define QORINOBJECT_MAIL_HMAILSETTINGS_H_

// The login user's personal mail settings ("Personal" > "Mail", stored
// "Object": "Title", "AutoNewLine", "MaxRows", "SaveFiles", "UsePreview",
// "SendCard", beside the size totals and the mail being written) and the
// named signatures ("Signatures", a "List" of "Object" with "Name" and
// "Data"). Without a login user the personal objects cannot be had.

#include <cstdint>

class HCGIArgs;
class HObject;
class HString;

HObject* GetPersonalMailSettings();
HObject* GetSignatures();
// Copies the six settings as they stand; an absent argument removes one.
// HServerException 10102 without a login user.
void StorePersonalMailSettings(HCGIArgs& args);
void SetUsePreview(bool flag);
bool GetUsePreview();

// A new signature; its object ID. 10204 for a blank name.
uint32_t AddSignature(const char* name, const char* text);
// 1; 501 for an unknown ID, 10204 for a blank name.
int32_t ModifySignature(uint32_t id, const char* name, const char* text);
void RemoveSignature(uint32_t id);

// An address list as HTML: entries trimmed and escaped, joined by ",<br>",
// a final comma kept. 10102 without a login user.
void FormatAddressList(const char* text, HString& out);

#endif  // QORINOBJECT_MAIL_HMAILSETTINGS_H_
