#ifndef QORINOBJECT_PERSONALTOOLS_HPERSONALSETTINGS_H_
#define QORINOBJECT_PERSONALTOOLS_HPERSONALSETTINGS_H_

// The login user's own profile (on his record in the system's "Users") and
// personal settings (objects under his "Personal" root, each made as an
// "Object" when missing):
//   Config                          "WelcomePageLastAccessVer" and the
//                                   modules' personal switches
//   Bookmark                        "HideSystemLink" (1 hides the system
//                                   links of the bookmark menu)
//   Sync / Config / <name>          synchronisation settings
//   <module> [/ <sub>] / Search     saved searches: "Setting" and "Result",
//                                   each with "OR", "Rows" and "Conditions"
//                                   (a "List" of "Object"s with "IID",
//                                   "Text" and "Expr")
// A missing "Personal" raises HServerException 501.

#include <cstdint>

class HFileItem;
class HObject;
class HProperties;

namespace personal {

// Profile of the login user. Checks before any change: the reading
// (HQorinException 14003) and the home page, whose scheme must be one of
// the built-in ones (14005; a URL without a colon passes). Then "Yomi";
// "Mail" and the account's "Version" only while users may change their
// mail account; "URL" trimmed; "Tel"; the portrait (an upload stored as the
// data file "User"/<user ID>, 14002 for a name without an image extension;
// or, with remove and no upload, the portrait dropped), after which the
// user's thumbnails are removed (HToolsException 3 when that fails); the
// top group (0: none); the modifier stamps. 1.
int32_t SetUserProfile(const char* yomi, const char* mail, const char* url, const char* tel,
                       uint32_t topGroupID, HFileItem* image, bool removeImage);

}  // namespace personal

// SetUserTopGroup for the login user (10102 without one). 1.
int32_t SetLoginUserTopGroup(uint32_t groupID);
// "Show" (integer, absent 0): not 0 shows the system links (Bookmark
// "HideSystemLink" removed), 0 hides them (1). 1.
int32_t SetBookmarkShow(HProperties& args);
// The login user's "Config" on his system record (10102 without a login).
HObject* GetUserConfig();
// Personal / Config.
HObject* GetPersonalConfig();
// Personal / Sync / Config / name.
HObject* GetSyncConfig(const char* name);
// Personal / module / sub / Search for a non-empty sub-view name; else
// Personal / module / Search with its "Setting" and "Result" made.
HObject* GetPersonalSearch(const char* module, const char* sub);
HObject* GetModuleSearch(const char* module);
// The "Setting" (setting true) or "Result" search object, made when
// missing: "OR" and "Rows" set, "Conditions" emptied and refilled from the
// arguments IID<i>, Text<i>, Expr<i> for i below count, stopping at the
// first empty IID. A condition naming a hidden ("_") value, or with an
// operator outside 1..12, is stored blank.
HObject* SetPersonalSearch(bool setting, const char* module, int32_t rows, int32_t orFlag,
                           int32_t count, HProperties& args, const char* sub);
// The same object with its "Conditions" emptied.
HObject* ClearPersonalSearch(bool setting, const char* module, const char* sub);
// True while Config "WelcomePageLastAccessVer" is empty or absent.
bool IsWelcomePageDue();
// Stores the welcome page's version (9001) as seen. 1.
int32_t SetWelcomePageSeen();

#endif  // QORINOBJECT_PERSONALTOOLS_HPERSONALSETTINGS_H_
