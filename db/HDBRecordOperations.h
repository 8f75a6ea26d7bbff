#ifndef DB_HDBRECORDOPERATIONS_H_
#define DB_HDBRECORDOPERATIONS_H_

// Record-level services shared by the record editors, the notification
// mails, the copy and conversion jobs and the list pages. Other layers
// reach FindDBRecord through the data system's service of that name
// (system/HDataSystemServices.h), which these operations fill.

#include <cstdint>

class HObject;

// The record numbered `number` in the inner's "Records", or null (also
// without a record map).
HObject* FindDBRecordInInner(HObject* inner, int32_t number);

// Fills the data system's record look-up (done at start-up).
void RegisterDBRecordOperations();

#endif  // DB_HDBRECORDOPERATIONS_H_
