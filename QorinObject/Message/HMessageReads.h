#ifndef QORINOBJECT_MESSAGE_HMESSAGEREADS_H_
#define QORINOBJECT_MESSAGE_HMESSAGEREADS_H_

// Read times of messages that ask for confirmation (those with a
// "ReadTimes" record), answered through the process-wide message status
// store (HMessageStatusFileManager): a reader counts from his record item
// or, before a merge, from his reader file.

#include <cstdint>

class HDataObjectInfo;
class HMessageStatusFileManager;
class HObject;
class HValue;

// True when the message has a child entry "ReadTimes" (not loaded for the
// test).
bool HasReadTimes(HObject* message);
// The user's read time (a time stamp): the record's item, else the time of
// his reader file; empty without "ReadTimes" or without a read.
HValue GetMessageReadTime(HObject* message, const HValue& user);
// Readers of the message (CountMessageReaders of the status store).
int32_t GetMessageReaderCount(HObject* message);
// False without a "ReadTimes" record; else whether the user has read.
bool HasUserReadMessage(HObject* message, int32_t userID);
// Builds the process-wide message search object and status store (program
// start; each is also built on first use).
void InitMessageModuleGlobals();

// The login user confirms a message from his element (FindMyFolderElement):
// nothing for an empty time key, an element that is missing, not a message
// ("ElementType" "Message", any case) or taken out ("OutTime"), or, from a
// request, a user ID other than the login user's; else his reader file is
// queued (unless he has read), "Unconfirmed" is cleared on his copies
// under the time key (ClearMessageUnconfirmed) and the message's "Version"
// becomes the request time.
void ConfirmMessageElement(const HDataObjectInfo& message, const HValue& timeKey,
                           uint32_t elementID, uint32_t userID);
// The status store holding the reader list of the private message (DBID 0:
// the default database; 501 when missing). A user taken out of it sees the
// readers of his snapshot, in a second store that is never committed.
// From a request the login user must have a part in the message (10103).
HMessageStatusFileManager* LoadMessageReaders(int32_t dbid, uint32_t messageID);
// The second store, built on first use.
HMessageStatusFileManager& GetSnapshotStatusFileManager();
// Drops the second store (tests).
void ResetSnapshotStatusFileManager();

#endif  // QORINOBJECT_MESSAGE_HMESSAGEREADS_H_
