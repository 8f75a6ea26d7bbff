#ifndef DB_HDBCUSTOMIZE_H_
#define DB_HDBCUSTOMIZE_H_

// Page customisation of a user-defined database: the inner object's child
// "Customize" (stored class "Object", made with its defaults on first use)
// says what the header and footer show, the logo and its link, the header
// background, the page colour and background image, which page parts are
// shown ("on") and which menu entries the list pages offer (value list
// "Menus"). The database's icon is kept on its catalogue entry ("IconType",
// "IconOption", "IconFile", "IconFileVersion"), its file at
// "<file directory>/DB/<DID>/<IconFile>". Page templates read the settings
// by name; these functions change them.
//
// Addresses written into pages ("HeaderBgURL", "LogoURL", "LogoLink",
// "bgURL") must pass IsAllowedURLScheme without the extra list
// (HQorinException 14005), and a colour is "#" with 3 or 6 hexadecimal
// digits or a name of ASCII letters (HServerException 101), so that no
// stored setting can carry a script into a page.

#include <cstdint>

class HCGIArgs;
class HFileItem;
class HObject;

// The inner's "Customize", made with InitDBCustomize when missing.
HObject* GetOrCreateDBCustomize(HObject* inner);
HObject* GetOrCreateDBCustomize(uint32_t did);
// Writes every default: "Header" and "Footer" "Icon", "HeaderBg", "Logo"
// and "bg" "Default", the page parts "on", "LogoURL", "LogoText",
// "LogoLink", "TotalCount", "Color" and "bgURL" removed, and "Menus" (made
// when missing) holding "csv", "replace", "delete", "lookup", "recordcopy",
// "feed".
void InitDBCustomize(HObject* customize);
// From the request arguments: "Header", "Footer", "HeaderBg" (with "Icon"
// also "HeaderBgURL"), "Logo" (with "Icon" also "LogoURL" and "LogoLink",
// with "Text" "LogoText" and "LogoLink"; another logo keeps the old
// texts), "Login", "DBList", "Help". A required address or text that is
// empty gives HServerException 10204, and nothing after that step is
// stored.
void SetDBCustomizeHeader(uint32_t did, HCGIArgs& args);
// The page parts "Memo", "LibDetail", "Query", "View", "Totaling",
// "LinkList", "Search", "Detail", "TotalCount", "Print", "FieldLayout"
// from their arguments; "Menus" := the values of every argument named
// "Menus" (no case), in order, each once (menu names compared without
// case and kept in their own spelling).
void SetDBCustomizeMenus(uint32_t did, HCGIArgs& args);
// "Color" := color; with a background address "bg" "Orig" and "bgURL";
// without (null or empty) "bg" "Default" and "bgURL" removed.
void SetDBCustomizeColor(uint32_t did, const char* color, const char* backgroundURL);
// The icon settings of the catalogue entry; an upload is stored through
// the request's file actions under its name (directory parts stripped,
// censored; it must be an image file name, else HQorinException 13716 and
// nothing changes); without one, remove drops the icon and queues the
// file's deletion. HServerException 501 for a missing database, 201 when
// the file cannot be written.
void SetDBIcon(uint32_t did, const char* iconType, const char* iconOption, HFileItem* upload,
               bool remove);
// True for "csv", "replace", "delete", "lookup", "xml", "recordcopy",
// "feed" (no case).
bool IsDBMenuName(const char* name);

#endif  // DB_HDBCUSTOMIZE_H_
