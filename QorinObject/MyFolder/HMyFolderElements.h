#ifndef QORINOBJECT_MYFOLDER_HMYFOLDERELEMENTS_H_
#define QORINOBJECT_MYFOLDER_HMYFOLDERELEMENTS_H_

// Predicates over personal-folder elements. An element is any object with
// named values; its "ElementType" is compared without regard to ASCII case,
// and any other text (or none) is simply no type: stored data of any case
// or garbage never fails here. A "Message element" is one whose type is
// "Message".

#include <cstdint>

class HObject;
class HTarget;
class HValue;

// "Read" as an integer (0 for a null element).
int32_t IsElementRead(HObject* element);
bool IsMailElement(HObject* element);
bool IsSentMailElement(HObject* element);
bool IsMessageElement(HObject* element);
bool IsMemoElement(HObject* element);
// Exactly "Message" (case-sensitive); false for null.
bool IsMessageTypeName(const char* text);
// A Message element with "Sent" set: the user's own copy of a message he
// sent.
bool IsSentMessageElement(HObject* element);
// An unread Mail element, or an unread Message element that is not the
// user's own sent copy.
bool IsCountedUnread(HObject* element);
// A Message element with "Unconfirmed" 0 (or none).
bool IsMessageConfirmed(HObject* element);
bool IsUseConfirm(HObject* element);
bool IsMessageOut(HObject* element);
// 0 for the default message store, 1 for the message pool ("DatabaseType"
// "Distributed", any case); 0 for anything else and for non-message
// elements.
int32_t GetMessageDatabaseType(HObject* element);
// GetMessageDatabaseType of the element of that ID; 501 when there is no
// such element.
int32_t GetMessageDatabaseTypeByID(uint32_t elementID);

// A new "Message" element for a stored message, made in the map by
// NewMyFolderElement (ctime, mtime) and given the message's ID as "EID" and
// its "Subject", "UID" and "Creator"; filed in no folder. 502 as
// NewMyFolderElement.
HTarget* NewMessageElement(HObject* map, HObject* message, const HValue& ctime,
                           const HValue& mtime);
// The number of the message's attachments ("FileIDs"; 0 when none).
int32_t MessageFileCount(HObject* message);

#endif  // QORINOBJECT_MYFOLDER_HMYFOLDERELEMENTS_H_
