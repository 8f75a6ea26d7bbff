#ifndef QORINOBJECT_NOTIFY_HALERTHANDLERS_H_
#define QORINOBJECT_NOTIFY_HALERTHANDLERS_H_

// The alert handler table of the notifications module: before an imported
// alert is stored or removed, the module that owns its application looks
// at it through one of its handlers and may consume it. Three rows, one per
// application group ("Message", "Calendar", "Library", in this order), each
// with a name text and seven handler slots, one per handler code; an empty
// slot means no handler. The table is process-wide, empty when the program
// starts, and refilled by the modules' init functions at the start of every
// import (the import code fills it through InitMessageAlertHandlers and its
// siblings).
//
// Handler codes of the internal kinds (HAlertWriters.h):
//   1  0 "c", 4 "ee", 9 "ra"              store unless consumed
//   2  1 "m", 5 "em", 10 "rm", 13 "rf"    store unless consumed
//   3  2 "d", 7 "ed", 11 "rd"             remove the stored alert
//   4  3 "a"                              store
//   5  6 "ex"                             remove the stored alert
//   6  8 "et"                             remove the stored alert
//   7  12 "rb"                            store

#include <cstdint>

#include "VESKTools/HString.h"

class HAlertData;
class HProperties;

inline constexpr int32_t kAlertHandlerCodeCount = 7;
inline constexpr int32_t kAlertHandlerRowCount = 3;

// A handler: (alert record, property list, 0, row number). Non-zero means
// the alert is consumed: the import neither stores nor removes it. The
// pairs a handler adds to the (empty) property list are set on the stored
// alert object after a store.
using HAlertHandler = int32_t (*)(HAlertData* record, HProperties* properties, int32_t reserved,
                                  int32_t row);

struct AlertHandlerRow {
    HString name;
    // Slot i holds the handler of code i + 1.
    HAlertHandler handlers[kAlertHandlerCodeCount] = {};
};

// Row 0..2 of the table; null for any other number.
AlertHandlerRow* GetAlertHandlerRow(int32_t row);
// Empties every row (names and slots).
void ClearAlertHandlerTable();
// The handler code of an internal kind (0-13); 0 for any other kind.
int32_t GetAlertHandlerCode(int32_t kind);
// The row of an application name, compared without regard to ASCII case
// with "Message", "Calendar" and "Library" (the rows' own names are not
// used for the choice); -1 when it matches none.
int32_t FindAlertHandlerRow(const char* application);
// Hands the record to the handler of its application's row for the kind's
// code; the handler's result, 0 when there is no such row or handler.
int32_t CallAlertHandler(HAlertData* record, int32_t kind, HProperties* properties);

#endif  // QORINOBJECT_NOTIFY_HALERTHANDLERS_H_
