#ifndef SYSTEM_HLOGRECORDS_H_
#define SYSTEM_HLOGRECORDS_H_

// The system log as the administration pages see it: one day's entries read
// newest first a page at a time (HLogRecordList), a single entry
// (HLogRecord), thin functions over the logger's settings and files, and the
// change texts that modules write into log entries.

#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"

class HMessageCatalog;
class HString;

// --- Change texts. -------------------------------------------------------------

// Compares the object's current value of `name` (as text) with newText and
// appends one piece to out, the label being the catalogue text of `name` in
// `section` (looked up with fall back):
//   both set and different:  "(label)[current]new"
//   current set, new empty:  "(label)[current]"
//   current empty, new set:  "(label)new"
// Nothing when both are empty or equal (byte comparison). A null newText
// reads as empty. True when something was appended.
bool AppendChangeText(HObject* object, const char* name, const char* newText,
                      HMessageCatalog* section, HString& out);

#endif  // SYSTEM_HLOGRECORDS_H_
