#ifndef QORINOBJECT_MESSAGE_HMESSAGEELEMENTLOOKUP_H_
#define QORINOBJECT_MESSAGE_HMESSAGEELEMENTLOOKUP_H_

// Finding the Message element of a message again in a user's my-folder map,
// where it is filed under the message's "CTime": the writer's own copy has
// "Sent" 1, a recipient's copy "Sent" 0. A message of the default store is
// named by its object ID ("EID"); one of the message database pool also by
// its pool number ("DBID", with "DatabaseType" "Distributed").
//
// A key under which nothing is filed, or whose entries do not answer the
// collection interface, raises HServerException 101; a key whose elements
// do not match answers null.

#include <cstdint>

class HObject;
class HValue;

// The first Message element under key with that "EID" and the asked "Sent"
// (sent: non-zero; received: 0).
HObject* FindMessageElementAt(HObject* map, uint32_t messageID, const HValue& key, bool sent);
// FindMessageElementAt with the message's object ID and "CTime".
HObject* FindMessageElementByTime(HObject* map, HObject* message, bool sent);
// The notification modules' form of FindMessageElementByTime: sent non-zero
// for the writer's copy; null (never 101) when nothing is filed under the
// message's "CTime", and for a null map or message.
HObject* FindMessageElementOf(HObject* map, HObject* message, int32_t sent);
// DBID 0: FindMessageElementAt; otherwise only pool ("Distributed")
// elements with that "DBID".
HObject* FindMessageElement(HObject* map, int32_t dbid, uint32_t messageID, const HValue& key,
                            bool sent);

#endif  // QORINOBJECT_MESSAGE_HMESSAGEELEMENTLOOKUP_H_
