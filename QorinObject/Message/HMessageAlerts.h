#ifndef QORINOBJECT_MESSAGE_HMESSAGEALERTS_H_
#define QORINOBJECT_MESSAGE_HMESSAGEALERTS_H_

// Alerts of private messages on the top page: one Message element of the
// login user's personal folders becomes an internal alert record (the
// notifications module's HInternalAlertData) with a link to the message
// view and an anchor, and is stored in the user's private alert store with
// the element's own keys ("FID", "EID", "URL", "Suffix", "Read").
//
// The news an element reports: for the default message store, a change of
// the message's contents (element "MTime" equal to "ContentsMTime"), the
// newest follow-up (the element is read or the user's own sent copy), or
// the message itself (unread and received). A message of the pool is not
// opened: the element carries what its notice brought ("AlertData",
// "Modifier", "FileCount").
//
// The link is the query tail of the page "MyFolderMessageView":
// "&mDBID=<file>" for a pool message, then "&mDID=<message>&mEID=<element>".
// The pool number is written only as a decimal number within
// 1..DatabaseMax: an element's stored "DBID" of any other form builds no
// link at all, so a damaged or forged value never reaches a page as text.

#include <cstdint>

class HInternalAlertData;
class HObject;
class HString;
class HValue;

// Clears the record and fills it from the element; false for an element
// that is not a Message element, for a message of the default store that
// no longer exists, and when no link can be built (the record's url and
// suffix then stay empty).
bool FillMessageAlertData(HInternalAlertData& alert, HObject* element);
// The link and the anchor ("&dummy=1#Follow" when the element is read or
// sent and the news is not a contents change, else empty). False, outputs
// untouched, when the message or element ID is 0 or a non-empty DBID is not
// a pool number. The database type text is not used.
bool BuildMessageAlertLink(HString& link, HString& anchor, const char* databaseType,
                           const HValue& dbid, uint32_t messageID, uint32_t elementID, bool read,
                           bool sent, bool changed);
// Stores the element's alert in the login user's alert store and completes
// the stored alert object; false when nothing was stored.
bool StoreMessageElementAlert(HObject* element);
// The pool number of a stored or read DBID: an integer, or a text of
// digits only, within 1..DatabaseMax; 0 for anything else (also without a
// pool).
int32_t ParseMessagePoolNumber(const HValue& dbid);
// Drops everything up to and including "?page=MyFolderMessageView" (case
// sensitive) from the link; a link without it stays as it is.
void StripMessageViewPage(HString& link);

#endif  // QORINOBJECT_MESSAGE_HMESSAGEALERTS_H_
