#ifndef SYSTEM_HSYSTEMSETTINGS_H_
#define SYSTEM_HSYSTEMSETTINGS_H_

// The suite-wide settings that the administration pages edit, kept in two
// root objects of the main database: "Tamvik" (the suite's name, address,
// memo and logo, and the objects behind the top page, the login page and
// the administrator's drafts) and "Config" (performance switches, the mail
// configuration, the password rules and the extra allowed URL schemes).
// Free functions over the run's general system; the two root objects must
// exist (HServerException 501 otherwise), their children are made with
// their stored classes on first use. Changes are kept when the run commits.
// The password rules are in HPasswordRules.h.

#include <cstdint>

class HCGIArgs;
class HFileItem;
class HObject;
class HString;
class HStringList;

// The root objects; HServerException 501 when missing.
HObject* GetTamvikObject();
HObject* GetConfigObject();

// --- Suite identity and page objects. ------------------------------------------

// Sets "Name", "Memo" (from the arguments of those names; an absent one
// removes the property) and the trimmed "URL" of "Tamvik", then the logo
// (SetTamvikLogoImage). HQorinException 14005, before anything changes,
// when the address's scheme is not allowed. Answers 1.
int32_t SetTamvikInfo(HCGIArgs& args, HFileItem* upload, bool removeLogo);
// With an upload: "ImageFile" (the client's file name, which must name an
// image: HQorinException 14002), "ImageFileVersion" (the request time), the
// creation of the logo's data file ("Tamvik", the target's ID) queued for
// the commit, and "ImageURL" removed. Without one and with removeLogo:
// "ImageFile" and "ImageFileVersion" removed and the data file's deletion
// queued. Otherwise nothing.
void SetTamvikLogoImage(HObject* target, HFileItem* upload, bool removeLogo);
// "Tamvik" > "TopPage" and "LoginPage" (class "Object").
HObject* GetTopPage();
HObject* GetLoginPage();
// "Tamvik" > "TopPageInfo" and "LoginPageInfo" (class "Object"); a
// non-empty property of the same name on "Tamvik" is removed first, and the
// child takes its place.
HObject* GetTopPageInfo();
HObject* GetLoginPageInfo();
// Replaces "Tamvik" > "AdminDraft" > "IDs" with the IDs as integers; the
// count, or 0 (the list left empty) without IDs.
int32_t SetAdminDraftIDs(const uint32_t* ids, int32_t count);
// Replaces "Tamvik" > "AdminDraft" > "CSVItems" with the strings in order:
// a run of the digits 0-9 that fits an integer as an integer, anything else
// as a string.
void SetAdminDraftCSVItems(const HStringList& items);
// text := the confirmation text with which the password form leaves a
// password unchanged (15 hyphens). Answers 1.
int32_t SetPasswordConfirmationPlaceholder(HString& text);

// --- Configuration. ------------------------------------------------------------

// "Config" "ToolMenuMTime" := the request time.
void TouchToolMenu();
// "Config" > "Performance" (class "Object").
HObject* GetPerformanceConfig();
// True unless "DisableBinaryScript" reads 1.
bool IsBinaryScriptEnabled();
// "DisableBinaryScript" := 1 for a zero flag, else 0.
void SetBinaryScriptEnabled(bool enabled);
// "Config" > "MailConfig" (class "Object"), its "URL" and "RemoteURL".
HObject* GetMailConfig();
void GetMailURL(HString& out);
void GetRemoteURL(HString& out);
void SetMailURLs(const char* url, const char* remoteURL);
// "AvailableTelmemoForward", "AvailableScheduleMail", "AvailableKURL",
// "AvailableLibraryMail": the integer 1 for a non-zero flag, else 0.
void SetMailFeatureFlags(int32_t telmemoForward, int32_t scheduleMail, int32_t kurl,
                         int32_t libraryMail);
// The e-mail module stores the system's mail settings from the arguments
// ("Config" as owner and target); nothing without that module.
void SetSystemMailSettings(HCGIArgs& args);
// Closes the system's database of that name: "Message" (no case) first
// closes every message-pool file and the pool's manager; "Tamvik" (no case)
// also clears the login user and keeps the main database closed for the
// run. 1, or 0 for an empty name or one without a database.
int32_t CloseSystemDatabase(const char* name);

// --- URL schemes. --------------------------------------------------------------

// Whether an address typed by a user may be written into a page as a link:
// an address without ":" (after leading blanks) is relative and allowed;
// otherwise its scheme must be "file:", "ftp:", "http:", "https:" or
// "mailto:" (no case), or, with useExtraList, a "Name" of "Config" >
// "ExtraWhiteList" followed by ":". Character references are decoded first,
// so a colon written as "&#58;" or "&colon;" counts as a colon.
bool IsAllowedURLScheme(const char* address, bool useExtraList);

#endif  // SYSTEM_HSYSTEMSETTINGS_H_
