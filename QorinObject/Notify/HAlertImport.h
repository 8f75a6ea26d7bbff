#ifndef QORINOBJECT_NOTIFY_HALERTIMPORT_H_
#define QORINOBJECT_NOTIFY_HALERTIMPORT_H_

// The alert import: moves the login user's pending alert files into the
// user's private alert store (HPrivateAlertStore.h). It runs for one
// application group or for all three ("Message" kinds 0, 3, 1, 2;
// "Calendar" kinds 4-8; "Library" kinds 9-13, in this order), reads at most
// 100 files per import, lets the module that owns the alert's application
// look at it first through the handler table (HAlertHandlers.h), stores or
// removes the alert, and queues every file it has read for removal at the
// next commit (HAlertManager.h), whether it was stored, removed, consumed
// or found not storable. Until the commit a second import in the same
// process reads the same files again.
//
// Alert files are outside input (other processes write them): the reader
// keeps its limits (HAlertData.h); a file that cannot be read stays for a
// later import and one that is not storable is removed at commit, both
// noted in the system log. The scan lists only plain files of the user's
// own directory: subdirectories and symbolic links are passed over, so an
// entry can never lead the import out of the directory.

#include <cstdint>
#include <functional>

#include "VESKTools/HString.h"

class HObject;
class HStringList;
struct AlertHandlerRow;
struct NotifyMailData;

// Files read per import.
inline constexpr int32_t kMaxAlertFilesPerImport = 100;

// Imports the login user's files of the group whose name equals the given
// one (ASCII case ignored), or of all three groups for null; a name that
// matches no group imports nothing. Exceptions of the store and of queuing
// pass to the caller.
void ImportAlertFiles(const char* application);
// out := "<installation directory>/vesk5/data/notify/<login user ID>/" (the
// installation directory ends with "/", so the path holds "//" there);
// answers 1, or 0 (out empty) when nobody is logged in.
int32_t GetUserAlertDirectory(HString& out);
// Appends the names of the directory's alert files of one kind: names
// beginning with the kind's code (one or two letters) that hold ".msg"
// anywhere; false when the directory does not exist.
bool ScanAlertFiles(const char* directory, int32_t kind, HStringList& names);
// Reads, dispatches, stores or removes and queues the listed files of one
// kind while CanProcessMoreAlerts; 0 for a kind outside 0-13, else 1.
int32_t ProcessAlertFiles(const char* directory, int32_t kind, const HStringList& names);
// Resets the import counter and refills rows 0, 1 and 2 of the handler
// table through the modules' init functions.
void InitAlertHandlers();
// True while the import counter is below the per-import limit.
bool CanProcessMoreAlerts();
// The number of files the current (or last) import has read.
int32_t GetImportedAlertCount();

// The initialisers of the three rows of the handler table, called by every
// import: row 0 is the messages module's (InitMessageAlertHandlers), row 1
// the schedule's (InitScheduleAlertHandlers), row 2 the database application's. SetAlertRowInit
// replaces one (tests put fakes in); ResetAlertRowInits restores the
// modules' own. An empty initialiser leaves its row empty.
using HAlertRowInit = std::function<void(AlertHandlerRow* row)>;
void SetAlertRowInit(int32_t row, HAlertRowInit init);
void ResetAlertRowInits();

// Registration points filled by the database application's notification
// code at start-up: the initialiser of its row of the handler table (row 2;
// it leaves the row's name empty) and its handler of the notification mails
// that this installation's own database application sent. Empty slots: row
// 2 stays empty, and no mail counts as the application's own.
using HOwnNotifyMailHandler = std::function<int32_t(NotifyMailData* data)>;
void SetDBAlertHandlersInit(HAlertRowInit init);
void SetOwnNotifyMailHandler(HOwnNotifyMailHandler handler);
// Calls the registered initialiser; nothing without one or for a null row.
void InitDBAlertHandlerRow(AlertHandlerRow* row);
// Non-zero when the database application took the mail as its own (then
// it is not stored as an external notification); 0 without a handler.
int32_t HandleOwnNotifyMail(NotifyMailData* data);

// The notice history's entry point, reached from here: (module name, a, b,
// c, time) -> the entry written, or null. AddNoticeHistory unless a test
// puts another in; null puts AddNoticeHistory back.
using HNoticeHistoryAdder =
    std::function<HObject*(const char* module, uint32_t a, uint32_t b, uint32_t c, int32_t time)>;
void SetNoticeHistoryAdder(HNoticeHistoryAdder adder);
HObject* ForwardNoticeHistory(const char* module, uint32_t a, uint32_t b, uint32_t c,
                              int32_t time);

#endif  // QORINOBJECT_NOTIFY_HALERTIMPORT_H_
