#ifndef QORINOBJECT_MYFOLDER_HMESSAGEELEMENTSYNC_H_
#define QORINOBJECT_MYFOLDER_HMESSAGEELEMENTSYNC_H_

// Private messages reach the login user's personal folders lazily: sending
// only notes the message ID in the user's entry of the Message database
// ("RIDs", "WIDs", "SIDs", "DIDs", "AIDs"/"AIDTimes", "OIDs"/"OIDTimes");
// the user's own next request turns those notes into folder elements here.
//
// The personal cabinet keeps what was already applied: "RIDs" (message IDs
// filed, "Items") and "AIDTimes"/"OIDTimes" ("Record": message ID to the
// event time last applied), so every run applies each event once.
//
// Failures are HServerException: 10102 without a login user, 101 an element
// that cannot be moved in its folder's "WhatsNew", 501 a missing message of
// CollectMessageElements; errors of filing pass through. The page lookups
// GetRecipientName/GetRecipientUID raise 10103 for a message the login user
// neither wrote, received nor was taken out of.

#include <cstdint>
#include <vector>

#include "VESKTools/HValue.h"

class HObject;
class HVector;

// Files the newly delivered messages, applies re-additions and take-outs,
// copies changes into existing elements and deletes the elements of
// messages deleted for good. 1.
int32_t SyncMessageElements();
// RefreshMessageElement for each ID of the list whose message exists.
void RefreshMessageElements(HVector* ids, bool sent);
// Copies the message's changed values into the login user's element of it
// (sent: his own sent element, else the received one).
void RefreshMessageElement(HObject* message, bool sent);
// 1 when the login user's received element of the message was marked read.
int32_t MarkReceivedMessageRead(uint32_t messageID);
// Empties the login user's message lists and the cabinet's filing records.
void ClearMessageIndexes();
// The recipient shown for the message in lists: the first other recipient
// the system still knows, else the login user's own name (a message only to
// himself), else the stored name of the first recipient who has gone.
int32_t GetRecipientName(uint32_t messageID, HValue& name);
int32_t GetRecipientUID(uint32_t messageID, uint32_t& userID);

// --- Re-added and taken-out messages. -----------------------------------------
// Applies the "AIDs" events, then the "OIDs" events, the later event of a
// message winning.
void ApplyRecipientChanges();
// 1 when the re-addition was applied, 0 when nothing was to do.
int32_t FileReaddedMessage(HObject* message);
// 1 when the take-out was applied, 0 when nothing was to do.
int32_t ApplyMessageTakeOut(HObject* message);

struct HMessageElementHolder {
    int32_t dbid = 0;
    uint32_t messageID = 0;
    HObject* message = nullptr;
    HValue ctime;                      // the message's "CTime"
    std::vector<uint32_t> elementIDs;  // received element first
};

// The login user's elements of the message (the received one; both: also
// the sent one). True when at least one was found.
bool CollectMessageElements(int32_t dbid, uint32_t messageID, bool both,
                            HMessageElementHolder& holder);
// The element to show for a message element ID: the given one when it is the
// received or sent element, else the received one unless that is missing or
// lies in the Trash while the sent one does not. 0 when none.
uint32_t ResolveMessageElement(uint32_t elementID, int32_t dbid, uint32_t messageID);

#endif  // QORINOBJECT_MYFOLDER_HMESSAGEELEMENTSYNC_H_
