/*
 * Turns the login user's alert files into stored alerts, or into removals of stored ones.
 * ImportAlertFiles first resets the counter and the handler table, then takes each chosen group
 * kind by kind: ScanAlertFiles lists bare names, and ProcessAlertFiles reads them, asks the
 * handlers, changes the store and queues the file for removal. The counter is shared by these
 * steps, so the limit spans the whole import and not one kind. The function slots near the end let
 * other modules plug in their row initialisers, mail handler and history writer.
 */
#include "QorinObject/Notify/HAlertImport.h"

#include <cstring>

#include "QorinObject/Message/HDatabaseMessageHandlers.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertHandlers.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "QorinObject/Notify/HAlertWriters.h"
#include "QorinObject/Notify/HNoticeHistoryWriters.h"
#include "QorinObject/Notify/HPrivateAlertStore.h"
#include "QorinObject/Schedule/HScheduleAlertHandlers.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HPtrList.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"

namespace {

struct AlertGroup {
    const char* name;
    int32_t kinds[5];
    int32_t count;
};

// The groups in import order, each with its kinds in scan order.
constexpr AlertGroup kGroups[3] = {
    {"Message", {0, 3, 1, 2, 0}, 4},
    {"Calendar", {4, 5, 6, 7, 8}, 5},
    {"Library", {9, 10, 11, 12, 13}, 5},
};

// Runs on across kinds and groups: after 60 files of one kind, 40 are left for the kinds that
// follow.
int32_t g_importCount = 0;
// Reached through InitDBAlertHandlerRow, which looks here when it is called, so registering after
// g_rowInits was set up still takes effect at the next import.
HAlertRowInit g_dbInit;
HOwnNotifyMailHandler g_ownMail;
HNoticeHistoryAdder g_noticeHistory = AddNoticeHistory;

void InitMessageRow(AlertHandlerRow* row) { InitMessageAlertHandlers(row); }

HAlertRowInit g_rowInits[kAlertHandlerRowCount] = {InitMessageRow, InitScheduleAlertHandlers,
                                                   InitDBAlertHandlerRow};

// An ID of 0 stands for nobody logged in; GetUserAlertDirectory relies on this to stop the import.
uint32_t LoginUserID() {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    return user == nullptr ? 0 : user->GetOID();
}

// Handler codes whose alert, when not consumed, retires the stored alert of
// the same key instead of storing it.
bool IsRemovalCode(int32_t code) { return code == 3 || code == 5 || code == 6; }

void StoreAlert(HInternalAlertData& record, HProperties& properties) {
    const uint32_t oid = StoreAlertDataObject(&record);
    // The store answers an OID, so the object must be looked up before the handler's pairs can be
    // set on it. With OID 0 or no such object the pairs are dropped.
    HObject* alert = oid == 0 ? nullptr : LookupInCollection(GetAlertsList(), oid);
    if (alert == nullptr) return;
    for (HPosition p = properties.GetList().GetHeadPosition(); p != nullptr;) {
        const HProperty* pair = properties.GetNext(p);
        alert->SetValue(pair->name.GetText(), pair->value);
    }
}

}  // namespace

void ImportAlertFiles(const char* application) {
    // Comes before the login check, so an import without a user still leaves the count at 0 and
    // not at the previous run's number.
    InitAlertHandlers();
    HString directory;
    if (GetUserAlertDirectory(directory) == 0) return;
    for (const AlertGroup& group : kGroups) {
        if (application != nullptr && HStrCmpNoCase(application, group.name) != 0) continue;
        // The count, not the array size, bounds the scan: "Message" has four kinds and its fifth
        // entry is filler. Walking all five would take kind 0 twice, and its files are still on
        // disk until the commit.
        for (int32_t i = 0; i < group.count; ++i) {
            HStringList names;
            if (ScanAlertFiles(directory.GetText(), group.kinds[i], names)) {
                ProcessAlertFiles(directory.GetText(), group.kinds[i], names);
            }
        }
    }
}

int32_t GetUserAlertDirectory(HString& out) {
    out = HString();
    const uint32_t user = LoginUserID();
    if (user == 0) return 0;
    out.Format("%s/%s/data/%s/%d/", RootDirectory().GetText(), "vesk5", "notify",
               static_cast<int32_t>(user));
    return 1;
}

bool ScanAlertFiles(const char* directory, int32_t kind, HStringList& names) {
    const char* code = nullptr;
    const char* action = nullptr;
    if (directory == nullptr || !HDirectoryExists(directory)) return false;
    // An unknown kind is still a success with nothing listed, because false is kept for a missing
    // directory.
    if (!GetAlertKindWords(kind, 0, &code, &action)) return true;
    const size_t codeLength = std::strlen(code);
    // Only names of this kind are listed (and looked at): the others are
    // every other kind's files.
    HString pattern(directory);
    pattern += code;
    pattern += "*.msg*";
    HStringList paths;
    HListFiles(pattern.GetText(), &paths, HEnumFlagFiles | HEnumFlagDirectories);
    for (HPosition p = paths.GetHeadPosition(); p != nullptr;) {
        const HString& path = paths.GetNext(p);
        HString name;
        if (!HGetFileName(path.GetText(), name)) continue;
        // No kind's code begins with another's ("m" and "em" differ at the first letter), so a
        // prefix match gives a file to a single kind.
        if (std::strncmp(name.GetText(), code, codeLength) != 0) continue;
        if (std::strstr(name.GetText(), ".msg") == nullptr) continue;
        HString full;
        full.Format("%s/%s", directory, name.GetText());
        // Only plain files of this directory: a link could point anywhere.
        if (HDirectoryExists(full.GetText()) || HIsSymbolicLink(full.GetText())) continue;
        names.AddTail(name);
    }
    return true;
}

int32_t ProcessAlertFiles(const char* directory, int32_t kind, const HStringList& names) {
    const int32_t code = GetAlertHandlerCode(kind);
    if (code == 0) return 0;
    const uint32_t user = LoginUserID();
    // The limit is tested before each name is taken; names beyond it are neither read nor queued
    // and stay on disk for a later import.
    for (HPosition p = names.GetHeadPosition(); p != nullptr && CanProcessMoreAlerts();) {
        const HString& name = names.GetNext(p);
        // No separator is added here, so the directory must already end with "/".
        HString path(directory);
        path += name;
        HInternalAlertData record;
        if (!record.Read(path.GetText())) {
            // Left for a later import: another process may still be writing it.
            WriteSystemLog("Notify", "AlertImport", "unreadable: %s", path.GetText());
            continue;
        }
        // The item holds no full path: the commit adds the user ID as last part and builds
        // vesk5/data/notify/<user ID>/<name> under the root. The directory passed in must
        // therefore be the login user's own, or another file would be removed than the one read.
        HUniversalFileItem removal;
        removal.AddPart("vesk5");
        removal.AddPart("data");
        removal.AddPart("notify");
        removal.SetName(name.GetText());
        removal.AddUser(user);

        bool storable = record.IsValid();
        if (!storable) {
            WriteSystemLog("Notify", "AlertImport", "not storable: %s", path.GetText());
        }
        HProperties properties;
        // A consumed alert skips both the store and the removal below but still reaches the
        // queuing, as an invalid one does.
        if (storable && CallAlertHandler(&record, kind, &properties) != 0) storable = false;
        if (storable) {
            // Kinds 2, 6, 7, 8 and 11 take this branch; pairs a handler added for them are not
            // used.
            if (IsRemovalCode(code)) {
                RemoveAlertForRecord(&record, false);
            } else {
                StoreAlert(record, properties);
            }
        }
        // The file goes only at the data system's commit, after the stored
        // alerts it changed are written: a run that fails before that leaves
        // the file for the next import, which reads it again.
        QueueAlertFileRemoval(removal);
        // Counts invalid and consumed files too, but not unreadable ones. An exception from the
        // store leaves the loop earlier, so that file is neither queued nor counted.
        ++g_importCount;
    }
    return 1;
}

void InitAlertHandlers() {
    g_importCount = 0;
    // Must precede the initialisers: a row whose initialiser is empty would otherwise keep the
    // handlers of the import before.
    ClearAlertHandlerTable();
    for (int32_t row = 0; row < kAlertHandlerRowCount; ++row) {
        if (g_rowInits[row]) g_rowInits[row](GetAlertHandlerRow(row));
    }
}

void SetAlertRowInit(int32_t row, HAlertRowInit init) {
    if (row >= 0 && row < kAlertHandlerRowCount) g_rowInits[row] = std::move(init);
}

void ResetAlertRowInits() {
    g_rowInits[0] = InitMessageRow;
    g_rowInits[1] = InitScheduleAlertHandlers;
    // Restores the forwarding function and leaves g_dbInit as it was, so a registered database
    // initialiser stays in force.
    g_rowInits[2] = InitDBAlertHandlerRow;
}

bool CanProcessMoreAlerts() { return g_importCount < kMaxAlertFilesPerImport; }

int32_t GetImportedAlertCount() { return g_importCount; }

void SetDBAlertHandlersInit(HAlertRowInit init) { g_dbInit = std::move(init); }

void SetOwnNotifyMailHandler(HOwnNotifyMailHandler handler) { g_ownMail = std::move(handler); }

void InitDBAlertHandlerRow(AlertHandlerRow* row) {
    if (row != nullptr && g_dbInit) g_dbInit(row);
}

int32_t HandleOwnNotifyMail(NotifyMailData* data) {
    return data != nullptr && g_ownMail ? g_ownMail(data) : 0;
}

void SetNoticeHistoryAdder(HNoticeHistoryAdder adder) {
    // An empty function is swapped for the default, since calling an empty std::function throws.
    g_noticeHistory = adder ? std::move(adder) : HNoticeHistoryAdder(AddNoticeHistory);
}

HObject* ForwardNoticeHistory(const char* module, uint32_t a, uint32_t b, uint32_t c,
                              int32_t time) {
    return g_noticeHistory ? g_noticeHistory(module, a, b, c, time) : nullptr;
}
