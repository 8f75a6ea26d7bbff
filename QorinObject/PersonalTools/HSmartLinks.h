#ifndef QORINOBJECT_PERSONALTOOLS_HSMARTLINKS_H_
#define QORINOBJECT_PERSONALTOOLS_HSMARTLINKS_H_

// Mobile login links and the mobile lists. A link is the mobile front end's
// base URL (the system "Smart" record's "URL") with "sa", the scrambled
// "<mobile login name>:<request time>", and "lk", the user's login key,
// which is renewed for every link. Links are mailed to the phone address of
// the user's "Smart" record, through the system's mail account when
// "Config" > "MailConfig" "AvailableKURL" allows it, else through each
// recipient's own account. The scrambling of "sa" hides nothing; the key
// is the secret, so neither goes into the system log or an error text.

#include <cstdint>

#include "VESKTools/HString.h"

class HObject;
class HPersonalPublicMessages;
class HSmartPrivateMessages;

// Cuts the text before its first "?" or "&" and stores it as the base URL
// (an empty text clears it). A non-empty URL must be an absolute http or
// https URL with a host, without blanks or control bytes, and end with
// "k.cgi"; else HSmartException 16504. Administrator only (HServerException
// 10104).
void SetMobileURL(const char* text);
// out = the base URL; true when there is one. Without a system record:
// false, or HServerException 501 with raise; an empty URL: false, or
// HSmartException 16506; a stored URL that is no absolute http(s) URL:
// false, or 16504. A hosting server builds it from "MobileFQDN" instead
// ("http://<host>/o/k.cgi"; false when that is empty).
bool GetMobileBaseURL(HString& out, bool raise);
// out = the scrambled "<Name>:<request time>"; false without a user record
// or an empty "Name"; HServerException 101 when the scrambling fails.
bool BuildMobileLoginToken(HObject* user, HString& out);
// out = "<base>?sa=<token>&lk=<URL-encoded new login key>" (an empty base
// when there is none and raise is clear). A user without a login token:
// HSmartException 16502 with raise, else false.
bool BuildMobileLoginURL(HObject* user, HString& out, bool raise);
// Mails each user of the list a new link, in order; an error stops the run
// (the users before it have been sent theirs). From = the sending account's
// address, To = the user's mobile "Mail", Subject "Brenla Tamvik", a
// "text/plain" body holding the link, X-Mailer "Brenla Tamvik 9.0".
// HServerException 10102 (nobody logged in), 10104 (another user's links
// without administrator), 501 (a user or his record missing), 10201 (a
// mobile address with CR, LF or NUL); HSmartException 16505 (no mobile
// address), 16502, 16504, 16506; HQorinException 14707 (mail use denied and
// no usable system account), 14702, 14703; HMailException 1112-1115, 11111,
// 1121 with the server's reply in "ReplyString".
void SendMobileURLs(const uint32_t* userIDs, int32_t count);

// The process-wide mobile lists, made on first use and built once per
// request: the recent messages, and the forum list of the top page with
// its "Rows" set to 10 on every call.
HSmartPrivateMessages* GetSmartPrivateMessages();
HPersonalPublicMessages* GetSmartPublicMessages();
// Drops both (tests start again from fresh lists).
void ResetSmartLists();
// Empties both lists that were made, to be built again on their next use;
// done when the data system closes: a list belongs to the request (and the
// login user) that built it.
void ClearSmartLists();
// Fills the database application's slots for a user's mobile link and
// mobile address (done at start-up with the personal tools' services).
void RegisterSmartServices();

#endif  // QORINOBJECT_PERSONALTOOLS_HSMARTLINKS_H_
