#ifndef QORINOBJECT_MESSAGE_HMESSAGEREADS_H_
#define QORINOBJECT_MESSAGE_HMESSAGEREADS_H_

// Read times of messages that ask for confirmation (those with a
// "ReadTimes" record), answered through the process-wide message status
// store (HMessageStatusFileManager): a reader counts from his record item
// or, before a merge, from his reader file.

#include <cstdint>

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

#endif  // QORINOBJECT_MESSAGE_HMESSAGEREADS_H_
